#include "utils/stack_thread.h"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace utils {

namespace {

// Anything the work throws ends the process, as with std::thread.
void* runWork(void* argument) noexcept
{
    const std::unique_ptr<std::function<void()>> work(
        static_cast<std::function<void()>*>(argument));
    (*work)();
    return nullptr;
}

void check(int status, const char* what)
{
    if (status != 0) {
        throw std::system_error(status, std::generic_category(), what);
    }
}

}  // namespace

StackThread::StackThread(std::function<void()> work, std::size_t stackBytes)
{
    pthread_attr_t attributes;
    check(::pthread_attr_init(&attributes), "pthread_attr_init");
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    int status = ::pthread_attr_setstacksize(&attributes, stackBytes);
    if (status == 0) {
        status = ::pthread_create(&handle, &attributes, runWork, owned.get());
    }
    ::pthread_attr_destroy(&attributes);
    check(status, "pthread_create");
    owned.release();  // the thread owns it now
    joinable = true;
}

StackThread::StackThread(StackThread&& other) noexcept
    : handle(other.handle), joinable(std::exchange(other.joinable, false))
{
}

StackThread::~StackThread()
{
    if (joinable) {
        std::terminate();
    }
}

void StackThread::join()
{
    if (!joinable) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "join");
    }
    check(::pthread_join(handle, nullptr), "pthread_join");
    joinable = false;
}

void StackThread::detach()
{
    if (!joinable) {
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "detach");
    }
    check(::pthread_detach(handle), "pthread_detach");
    joinable = false;
}

}  // namespace utils
