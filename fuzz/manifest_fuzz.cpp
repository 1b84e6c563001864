// libFuzzer target for the manifest reader: no input may crash it, hang it,
// or give a path that leads out of the runtime folder.
#include "bootstrapper/manifest.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>

namespace fs = std::filesystem;

namespace {

const fs::path kRoot("/fuzz/runtime");

void requireUnderRoot(const fs::path& path)
{
    const std::string& text = path.native();
    const fs::path relative = path.lexically_normal().lexically_relative(kRoot);
    if (text.find('\0') != std::string::npos || relative.empty() || *relative.begin() == "..") {
        std::fprintf(stderr, "path outside the runtime folder: %s\n", text.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20) {
        return 0;
    }
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const auto result = readManifest(text, "osx-x64", kRoot);
    if (const auto* manifest = std::get_if<RuntimeManifest>(&result)) {
        for (const auto& [path, file] : manifest->files) {
            requireUnderRoot(path);
        }
        for (const fs::path& folder : manifest->directories) {
            requireUnderRoot(folder);
        }
    }
    return 0;
}
