// Reading a large manifest and walking a large runtime folder.
//   engine_bench [--benchmark_filter=...]

#include "bootstrapper/foreign_files.h"
#include "bootstrapper/manifest.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 200;
// Together with kFolders this gives 200 × 99 = 19,800 files plus 200 folders on disk, while the
// manifest text uses 100 files a folder.
constexpr int kFilesPerFolder = 99;  // with the folders: 20,000 entries

// Shared by the manifest text and the tree on disk, so both name the same files; folder 3, file 7
// gives "f3_7.bin".
std::string fileName(int folder, int file)
{
    return "f" + std::to_string(folder) + "_" + std::to_string(file) + ".bin";
}

// A manifest of 20,000 files (kFolders * 100): the runtime's usual shape,
// files in folders.
QByteArray manifestText()
{
    // One platform key holds an object per folder, and each folder maps file names to a [digest,
    // size, URL] array.
    std::string json = "{\"osx-x64\": {";
    for (int folder = 0; folder < kFolders; ++folder) {
        // The comma is written only before the second and later folders, which keeps the JSON
        // valid.
        json += (folder ? ", " : "") + std::string("\"/dir") + std::to_string(folder) + "\": {";
        for (int file = 0; file < 100; ++file) {
            json += (file ? ", " : "") + std::string("\"") + fileName(folder, file) +
                    "\": [\"00112233445566778899aabbccddeeff\", 4096, "
                    "\"https://cdn.vellquarn.test/runtime/osx-x64/dir" +
                    std::to_string(folder) + "/" + fileName(folder, file) + "\"]";
        }
        json += "}";
    }
    json += "}}";
    return QByteArray::fromStdString(json);
}

// The text is built once, before the timed loop, so only the reading is measured.
void BM_ReadManifest(benchmark::State& state)
{
    const QByteArray text = manifestText();
    const fs::path root = "/Users/ann/Library/Application Support/vellquarn/runtime";
    for (auto _ : state) {
        auto result = readManifest(text, "osx-x64", root);
        // Keeps the compiler from dropping the call whose result goes unused.
        benchmark::DoNotOptimize(result);
        // Checked on each pass: an error alternative or a count other than 200 × 100 = 20,000
        // stops the run as an error instead of timing a wrong result.
        if (!std::holds_alternative<RuntimeManifest>(result) ||
            std::get<RuntimeManifest>(result).files.size() != kFolders * 100) {
            state.SkipWithError("unexpected manifest result");
            break;
        }
    }
}
BENCHMARK(BM_ReadManifest)->Unit(benchmark::kMillisecond);

// Creates kFolders folders of kFilesPerFolder empty files under root.
void buildRuntime(const fs::path& root, FileTable* files, DirectorySet* directories)
{
    fs::create_directories(root);
    for (int folder = 0; folder < kFolders; ++folder) {
        const fs::path dir = root / ("dir" + std::to_string(folder));
        fs::create_directory(dir);
        if (directories) {
            directories->insert(dir);
        }
        for (int file = 0; file < kFilesPerFolder; ++file) {
            const fs::path path = dir / fileName(folder, file);
            std::ofstream{path};
            if (files) {
                files->try_emplace(path, utils::Md5Digest{}, 0, QUrl());
            }
        }
    }
}

// Every built file and folder is in the tables, so the walk finds nothing to remove and one tree
// serves every iteration.
void BM_WalkRuntimeNothingForeign(benchmark::State& state)
{
    // The temporary base folder, and the tree under it, is removed when this object goes out of
    // scope.
    QTemporaryDir base;
    const fs::path root = fs::path(base.path().toStdString()) / "runtime";
    FileTable files;
    // The root is listed as a known folder from the start.
    DirectorySet directories{root};
    buildRuntime(root, &files, &directories);
    for (auto _ : state) {
        // A true result is treated as a failed removal.
        if (removeForeignEntries(root, files, directories)) {
            state.SkipWithError("removal failed");
            break;
        }
    }
}
BENCHMARK(BM_WalkRuntimeNothingForeign)->Unit(benchmark::kMillisecond);

// The tables list only the root, so every file and folder is foreign and is deleted on each pass.
void BM_WalkRuntimeAllForeign(benchmark::State& state)
{
    QTemporaryDir base;
    const fs::path root = fs::path(base.path().toStdString()) / "runtime";
    const FileTable files;
    const DirectorySet directories{root};
    for (auto _ : state) {
        // The tree has to be rebuilt before each pass because the previous pass removed it;
        // pausing the timer keeps the 19,800 file creations out of the measurement.
        state.PauseTiming();
        buildRuntime(root, nullptr, nullptr);
        state.ResumeTiming();
        if (removeForeignEntries(root, files, directories)) {
            state.SkipWithError("removal failed");
            break;
        }
    }
}
// Fixed at 5 iterations because each one writes the whole tree again.
BENCHMARK(BM_WalkRuntimeAllForeign)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// Supplies main(), which parses flags such as --benchmark_filter and runs every registered
// benchmark.
BENCHMARK_MAIN();
