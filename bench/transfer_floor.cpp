// The floor of the bootstrapper's transfer design, a contender of the
// benchmark: every listed file fetched as the bootstrapper fetches one, and
// nothing else (no manifest, window, foreign files, intact checks or launch).
// min(4, cores) threads take the files in the list's order (path order, as
// the bootstrapper's table; the benchmark writes it so); each thread keeps one
// access manager, each file gets a local event loop, an HTTP/1.1 GET with the
// client token as User-Agent and a 64 KiB reply buffer, its chunks written as
// they arrive, and its digest read back from the file; the program's own
// platform choices (main/platform.h) come first.
//
//   vqn-transfer-floor LIST ROOT
//
// LIST holds one file a line: MD5 (hex), relative path, https URL, separated
// by tabs. Exit status: 0 every file arrived intact, 1 one did not, 2 usage.

#include "build_config.h"
#include "main/platform.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] = "usage: vqn-transfer-floor LIST ROOT\n";
constexpr qint64 kReplyBufferBytes = 64 * 1024;  // as the bootstrapper's
constexpr qint64 kWriteChunkBytes = 256 * 1024;
constexpr qint64 kDigestReadBytes = 64 * 1024;

struct Entry {
    std::string md5;
    QUrl url;
};

std::string md5Hex(QFile& file)
{
    static thread_local std::vector<char> buffer(static_cast<std::size_t>(kDigestReadBytes));
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    for (qint64 count = file.read(buffer.data(), kDigestReadBytes); count > 0;
         count = file.read(buffer.data(), kDigestReadBytes)) {
        EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(count));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0x0f];
    }
    return text;
}

// One file, on the calling pool thread. False when it did not arrive intact.
bool fetch(QNetworkAccessManager& manager, const fs::path& path, const Entry& entry)
{
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        return false;
    }
    QEventLoop loop;
    QNetworkRequest request(entry.url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(config::kClientToken));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply* reply = manager.get(request);
    reply->setReadBufferSize(kReplyBufferBytes);
    bool intact = false;
    QObject::connect(
        reply, &QNetworkReply::readyRead, reply,
        [reply, &file] {
            static thread_local std::vector<char> buffer(
                static_cast<std::size_t>(kWriteChunkBytes));
            for (qint64 count = reply->read(buffer.data(), kWriteChunkBytes); count > 0;
                 count = reply->read(buffer.data(), kWriteChunkBytes)) {
                file.write(buffer.data(), count);
            }
        },
        Qt::DirectConnection);
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [reply, &file, &entry, &loop, &intact] {
            intact = reply->error() == QNetworkReply::NoError && file.seek(0) &&
                     md5Hex(file) == entry.md5;
            file.close();
            reply->deleteLater();
            loop.quit();
        },
        Qt::DirectConnection);
    loop.exec();
    return intact;
}

// The list as it is, without a sorted table's path comparisons: the
// bootstrapper pays those while it reads its manifest.
bool readList(const char* listPath, const fs::path& root,
              std::vector<std::pair<fs::path, Entry>>& files)
{
    std::ifstream list(listPath);
    std::string line;
    while (std::getline(list, line)) {
        const std::size_t first = line.find('\t');
        const std::size_t second = line.find('\t', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            return false;
        }
        files.emplace_back(
            root / line.substr(first + 1, second - first - 1),
            Entry{line.substr(0, first), QUrl(QString::fromStdString(line.substr(second + 1)))});
    }
    return list.eof();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The bootstrapper's own choices for this system (its event dispatchers,
    // its memory allocator's settings).
    preparePlatform();
    QCoreApplication application(argc, argv);

    std::vector<std::pair<fs::path, Entry>> order;
    if (!readList(argv[1], fs::path(argv[2]), order)) {
        std::fprintf(stderr, "vqn-transfer-floor: %s: cannot read the list\n", argv[1]);
        return 2;
    }

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (int i = 0; i < std::min(4, QThread::idealThreadCount()); ++i) {
        pool.emplace_back([&] {
            // Never destroyed, as the bootstrapper's: the process ends first.
            auto* manager = new QNetworkAccessManager;
            for (std::size_t at = next++; at < order.size(); at = next++) {
                if (!fetch(*manager, order[at].first, order[at].second)) {
                    std::fprintf(stderr, "vqn-transfer-floor: %s: not intact\n",
                                 order[at].first.c_str());
                    failed = true;
                }
            }
        });
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    std::fflush(nullptr);
    // As the bootstrapper leaves: no exit handlers while Qt's threads run.
    std::_Exit(failed ? 1 : 0);
}
