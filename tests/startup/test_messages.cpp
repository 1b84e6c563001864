// The message language on every system. How a system's locale chooses it
// differs: Linux reads the locale variables (test_messages_linux.cpp), macOS
// takes it from the user's preferences (CFLocale), whatever the variables say.
#include "locale_texts.h"

#include <gtest/gtest.h>

namespace {

using namespace locale_texts;

TEST(Messages, RussianUntilTheLocaleIsRead)
{
    EXPECT_EQ(textsUnder("en_US.UTF-8", false), kRussian);
}

}  // namespace
