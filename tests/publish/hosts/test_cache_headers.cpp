/*
 * Table-driven tests for two things: how Cache-Control values are judged for how long a cache may
 * keep a response, and how a URL is recognised as the object for an MD5 digest. Each row feeds one
 * header value to both manifestCacheWarning and keptForLong.
 */
#include "publish/hosts/cache_headers.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace publish;

namespace {

struct HeaderCase {
    const char* cacheControl;
    // Empty or heuristic-only values count as warned.
    bool manifestWarned;  // a cache may keep the manifest too long
    bool keptForLong;     // long enough for an object
};

TEST(CacheControl, JudgesHowLongACacheMayKeepAResponse)
{
    // Rows show the limit: max-age=300 passes and 301 warns. Directive names ignore case. A quoted
    // or non-numeric max-age warns. s-maxage counts over a shorter max-age. no-cache wins over any
    // max-age.
    const HeaderCase cases[] = {
        {"", true, false},
        {"no-cache", false, false},
        {"No-Cache", false, false},
        {"no-store", false, false},
        {"public", true, false},  // heuristics: the cache chooses
        {"max-age=0, must-revalidate", false, false},
        {"max-age=300", false, false},
        {"max-age=301", true, false},
        {"public, max-age=3600", true, false},
        {"max-age=60, s-maxage=86400", true, false},  // a CDN takes s-maxage
        {"max-age=\"600\"", true, false},
        {"max-age=soon", true, false},
        {"max-age=604800", true, true},
        {"public, max-age=31536000, immutable", true, true},
        {"no-cache, max-age=31536000", false, false},
    };
    for (const HeaderCase& c : cases) {
        // Failures are labelled with the header value under test.
        SCOPED_TRACE(c.cacheControl);
        const std::optional<QString> warning = manifestCacheWarning(c.cacheControl);
        EXPECT_EQ(warning.has_value(), c.manifestWarned);
        if (warning) {
            // The warning text must equal the message built from the same header.
            EXPECT_EQ(*warning, cache_text::manifestNotRevalidated(c.cacheControl));
        }
        EXPECT_EQ(keptForLong(c.cacheControl), c.keptForLong);
    }
}

TEST(ObjectUrl, EndsInTheDigestsObjectName)
{
    const utils::Md5Digest md5 = utils::parseHex("0123456789abcdef0123456789abcdef");
    // A match needs the full digest as the last segment, in either case, under a directory named
    // by the digest's first hex pair.
    const std::pair<const char*, bool> cases[] = {
        {"https://cdn.example/objects/01/0123456789abcdef0123456789abcdef", true},
        {"https://cdn.example/01/0123456789ABCDEF0123456789ABCDEF", true},
        {"https://cdn.example/0123456789abcdef0123456789abcdef", false},
        {"https://cdn.example/ff/0123456789abcdef0123456789abcdef", false},
        {"https://cdn.example/objects/01/ffff456789abcdef0123456789abcdef", false},
        {"https://cdn.example/runtime/lib/modules", false},
    };
    for (const auto& [url, object] : cases) {
        EXPECT_EQ(isObjectUrl(QUrl(QString::fromLatin1(url)), md5), object) << url;
    }
}

}  // namespace
