// Sizes as the tool shows them.
#include "publish/common/progress.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

using namespace publish;

namespace {

// A nonzero size never shows as 0.0 MB: one byte shows as 0.000001 MB, while zero bytes shows as
// 0.0 MB.
TEST(Megabytes, AreMillionsOfBytesAndNeverShowNothingForSomething)
{
    // A megabyte here is one million bytes, so 1048576 bytes shows as 1.0 MB and 52600000 as 52.6
    // MB.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0.0 MB"},       {1, "0.000001 MB"},    {49, "0.00005 MB"},      {4999, "0.005 MB"},
        {7446, "0.01 MB"},   {49999, "0.05 MB"},    {50000, "0.1 MB"},       {400005, "0.4 MB"},
        {1048576, "1.0 MB"}, {52600000, "52.6 MB"}, {150001234, "150.0 MB"},
    };
    for (const auto& [bytes, shown] : cases) {
        EXPECT_EQ(megabytes(bytes), QString::fromLatin1(shown)) << bytes;
    }
    // Arguments run files done, files in all, bytes done, bytes in all.
    EXPECT_EQ(countText(0, 2, 0, 7446), QStringLiteral("0/2 files, 0.0 of 0.01 MB"));
}

}  // namespace
