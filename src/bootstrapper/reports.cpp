#include "bootstrapper/bootstrapper.h"

#include "utils/process_exit.h"
#include "utils/text.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

void Bootstrapper::report(const std::wstring& text)
{
    if (errorReported.exchange(true)) {
        blockInError();
    }
    update(text);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    utils::exitNow(1);
}

void Bootstrapper::report(const std::string& text)
{
    report(utils::fromUtf8(text));
}

void Bootstrapper::report(const std::error_code& error)
{
    report(error.message());
}

void Bootstrapper::report(const std::exception& error)
{
    report(std::string(error.what()));
}

void Bootstrapper::blockInError()
{
    if (!errorReported.load()) {
        return;
    }
    // Never destroyed: parked threads may outlive main() when the user quits.
    static auto* parkMutex = new std::mutex;
    static auto* never = new std::condition_variable;
    std::unique_lock<std::mutex> lock(*parkMutex);
    never->wait(lock, [] { return false; });
}

void Bootstrapper::reportExceptions(const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        report(error);
    } catch (...) {
        report(std::string("Unexpected error"));
    }
}
