#pragma once

#include <string>

// Localised status texts. init_locale() runs once on the main thread before
// any other thread exists; everything else may be called from any thread.
namespace utils {

enum Message {
    WaitingForData,
    DownloadingFiles,
    VerifyingFiles,
    UpdatingPermissions,
    RootDirectoryError,
    Launching,
};

void init_locale();
std::wstring translation(Message message);
std::wstring verificationFailed(const std::wstring& name);

}  // namespace utils
