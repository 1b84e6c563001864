#pragma once

#include "bootstrapper/jvm_file.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

// The engine: brings the runtime folder into the manifest's state and starts
// the runtime. bootstrap() runs once, on one worker thread; report() and
// blockInError() may be called from any thread.
class Bootstrapper {
public:
    virtual int launch(int argc, char** argv) = 0;
    // Shows a status or error text. Any thread; must not wait for the display.
    virtual void update(const std::wstring& text) = 0;

    // Fatal: the first report of the process shows its text, waits five
    // seconds and ends the process with status 1; later reporters park.
    [[noreturn]] void report(const std::wstring& text);
    [[noreturn]] void report(const std::string& text);  // UTF-8
    [[noreturn]] void report(const std::error_code& error);
    [[noreturn]] void report(const std::exception& error);

    // Parks the calling thread for good once an error has been reported.
    void blockInError();

    // Runs work, turning anything it throws into an ordinary report.
    void reportExceptions(const std::function<void()>& work);

    // The whole run; ends the process with status 0 or through a report.
    [[noreturn]] void bootstrap();

    // Deletes everything under root that neither table lists.
    void deleteForeignFiles(const std::filesystem::path& root, const FileTable& files,
                            const DirectorySet& directories);

    Bootstrapper(const Bootstrapper&) = delete;
    Bootstrapper& operator=(const Bootstrapper&) = delete;

protected:
    Bootstrapper() = default;
    ~Bootstrapper() = default;

private:
    std::atomic<bool> errorReported{false};
};
