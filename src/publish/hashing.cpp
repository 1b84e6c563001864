#include "publish/hashing.h"

#include "thread_pool/thread_pool.h"

#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fs = std::filesystem;

namespace publish {

namespace {

constexpr std::size_t kReadSize = 256 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

class FileHandle {
public:
    explicit FileHandle(int descriptor) : fd(descriptor) {}
    ~FileHandle()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

}  // namespace

namespace hashing_text {

QString md5Unavailable()
{
    return QStringLiteral("MD5 is not available (disabled by the system's crypto policy?)");
}

}  // namespace hashing_text

int workerCount()
{
    return std::max(1, QThread::idealThreadCount());
}

std::vector<Problem> runInParallel(std::size_t items, std::uint64_t totalBytes, const ItemJob& job,
                                   int workers, const ProgressCallback& progress)
{
    // Declared before the pool, so that it outlives every worker.
    std::mutex mutex;
    std::condition_variable condition;
    std::size_t finished = 0;
    std::vector<std::optional<Problem>> results(items);
    ByteMeter meter;

    const auto count = [&] {
        WorkCount work;
        work.files = finished;
        work.totalFiles = items;
        work.bytes = meter.value();
        work.totalBytes = totalBytes;
        return work;
    };
    {
        ThreadPool pool(static_cast<int>(std::min<std::size_t>(
            static_cast<std::size_t>(std::max(1, workers)), std::max<std::size_t>(items, 1))));
        for (std::size_t i = 0; i < items; ++i) {
            pool.execute([&, i] {
                std::optional<Problem> result = job(i, meter);
                std::lock_guard<std::mutex> lock(mutex);
                results[i] = std::move(result);
                ++finished;
                condition.notify_one();
            });
        }
        std::unique_lock<std::mutex> lock(mutex);
        while (!condition.wait_for(lock, kProgressInterval, [&] { return finished == items; })) {
            const WorkCount work = count();
            lock.unlock();
            if (progress) {
                progress(work);
            }
            lock.lock();
        }
    }
    if (progress) {
        progress(count());
    }

    std::vector<Problem> problems;
    for (auto& result : results) {
        if (result) {
            problems.push_back(std::move(*result));
        }
    }
    return problems;
}

std::optional<FileDigest> hashFile(const fs::path& path, ByteMeter& meter, Problem& problem)
{
    const auto fail = [&](int error) {
        problem = {displayName(path.native()), systemErrorText(error)};
        return std::nullopt;
    };
    const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return fail(errno);
    }
    std::vector<char> buffer(kReadSize);
    utils::Md5Stream md5;
    FileDigest digest;
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        if (count == 0) {
            break;
        }
        md5.update(buffer.data(), static_cast<std::size_t>(count));
        digest.size += static_cast<std::uint64_t>(count);
        meter.add(static_cast<std::uint64_t>(count));
    }
    const std::optional<utils::Md5Digest> result = md5.finish();
    if (!result) {
        problem = {displayName(path.native()), hashing_text::md5Unavailable()};
        return std::nullopt;
    }
    digest.md5 = *result;
    return digest;
}

HashResult hashFiles(const std::vector<fs::path>& paths, const std::vector<std::uint64_t>& sizes,
                     int workers, const ProgressCallback& progress)
{
    HashResult result;
    result.digests.resize(paths.size());
    std::uint64_t totalBytes = 0;
    for (const std::uint64_t size : sizes) {
        totalBytes += size;
    }
    result.errors = runInParallel(
        paths.size(), totalBytes,
        [&](std::size_t i, ByteMeter& meter) -> std::optional<Problem> {
            Problem problem;
            if (auto digest = hashFile(paths[i], meter, problem)) {
                result.digests[i] = *digest;
                return std::nullopt;
            }
            return problem;
        },
        workers, progress);
    return result;
}

}  // namespace publish
