#include "utils/digest.h"

#include "md5.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// A closed temporary file holding content, ready to be reopened.
std::unique_ptr<QTemporaryFile> fileWith(const QByteArray& content)
{
    auto file = std::make_unique<QTemporaryFile>();
    EXPECT_TRUE(file->open());
    EXPECT_EQ(file->write(content), content.size());
    file->close();
    return file;
}

TEST(ParseHex, DecodesPairsInOrder)
{
    const utils::Md5Digest expected = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(utils::parseHex("00112233445566778899aabbccddeeff"), expected);
    // Only the first 32 characters count.
    EXPECT_EQ(utils::parseHex("00112233445566778899aabbccddeeffXYZ"), expected);
    EXPECT_EQ(utils::parseHex("d41d8cd98f00b204e9800998ecf8427e"), md5Of({}));
}

TEST(HashMatches, DigestsFromTheCurrentPositionToTheEnd)
{
    // Longer than several 4096-byte reads, with a partial last one.
    QByteArray large(3 * 4096 + 17, '\0');
    for (int i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 7);
    }
    struct Case {
        const char* name;
        QByteArray content;
        qint64 start;
        QByteArray digestedPart;
    };
    const Case cases[] = {
        {"empty file", {}, 0, {}},
        {"whole file", QByteArrayLiteral("abc"), 0, QByteArrayLiteral("abc")},
        {"from the middle", QByteArrayLiteral("xxabc"), 2, QByteArrayLiteral("abc")},
        {"at the end", QByteArrayLiteral("abc"), 3, {}},
        {"several reads", large, 0, large},
        {"several reads from the middle", large, 4095, large.mid(4095)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto temporary = fileWith(c.content);
        QFile file(temporary->fileName());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(file.seek(c.start));
        EXPECT_TRUE(utils::hashMatches(file, md5Of(c.digestedPart)));
        EXPECT_TRUE(file.atEnd());
        if (!c.digestedPart.isEmpty()) {
            // A second run without repositioning digests nothing.
            EXPECT_FALSE(utils::hashMatches(file, md5Of(c.digestedPart)));
            EXPECT_TRUE(utils::hashMatches(file, md5Of({})));
        }
    }
}

TEST(HashMatches, EveryByteOfTheDigestCounts)
{
    const auto temporary = fileWith(QByteArrayLiteral("runtime file"));
    const utils::Md5Digest right = md5Of(QByteArrayLiteral("runtime file"));
    for (std::size_t i = 0; i < right.size(); ++i) {
        SCOPED_TRACE(i);
        utils::Md5Digest wrong = right;
        wrong[i] ^= 0x01;
        QFile file(temporary->fileName());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(utils::hashMatches(file, wrong));
    }
}

TEST(HashMatches, FailedReadIsNoMatch)
{
    // A write-only file fails every read with -1; even the digest of empty
    // input must not match then.
    const auto temporary = fileWith({});
    QFile file(temporary->fileName());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_FALSE(utils::hashMatches(file, md5Of({})));
}

}  // namespace
