// Drives the fatal report path in a process of its own, so a test can watch
// what is shown, the exit status and its timing.
//   report_probe <mode>
// Every shown text is written to stderr as "SHOWN <steady-ns> <text>".

#include "bootstrapper/bootstrapper.h"
#include "stderr_bootstrapper.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Witness {
    ~Witness() { std::cerr << "STATIC DESTRUCTOR RAN" << std::endl; }
} witness;

}  // namespace

int main(int argc, char** argv)
{
    std::atexit([] { std::cerr << "EXIT HANDLER RAN" << std::endl; });
    const std::string mode = argc > 1 ? argv[1] : "";
    static StderrBootstrapper bootstrapper;

    if (mode == "wide") {
        bootstrapper.report(std::wstring(L"Ошибка: wide"));
    } else if (mode == "narrow") {
        bootstrapper.report(std::string("Нет доступа к /tmp/папка"));
    } else if (mode == "error-code") {
        bootstrapper.report(std::make_error_code(std::errc::directory_not_empty));
    } else if (mode == "exception") {
        bootstrapper.report(std::runtime_error("raised"));
    } else if (mode == "worker-throws") {
        // A file system call that raises on the worker thread.
        std::thread([] {
            bootstrapper.reportExceptions([] {
                throw std::filesystem::filesystem_error(
                    "walk", "/runtime/a", std::make_error_code(std::errc::permission_denied));
            });
        }).join();
    } else if (mode == "race") {
        // Many threads report at once: exactly one text is shown, the others
        // park; a checkpoint reached afterwards parks too.
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([i] { bootstrapper.report("reporter " + std::to_string(i)); });
        }
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            bootstrapper.blockInError();
            std::cerr << "CHECKPOINT PASSED" << std::endl;
        }).detach();
        for (auto& thread : threads) {
            thread.join();
        }
    } else if (mode == "no-error") {
        bootstrapper.blockInError();
        std::cerr << "CHECKPOINT PASSED" << std::endl;
        return 0;
    }
    return 2;
}
