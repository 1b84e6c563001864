// The message language as Linux's locale variables choose it.
#include "locale_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace locale_texts;

TEST(MessagesLinux, RussianOnlyForRussianLocales)
{
    const struct {
        const char* lang;
        const QStringList& texts;
    } rows[] = {
        {"ru_RU.UTF-8", kRussian}, {"ru_UA.UTF-8", kRussian},
        {"uk_UA.UTF-8", kEnglish},  // Cyrillic, but not Russian
        {"be_BY.UTF-8", kEnglish}, {"de_DE.UTF-8", kEnglish},
        {"en_US.UTF-8", kEnglish}, {"C", kEnglish},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lang);
        EXPECT_EQ(textsUnder(row.lang), row.texts);
    }
}

// Where the variables disagree, the messages' own setting decides, under
// Qt 5 and Qt 6 alike.
TEST(MessagesLinux, LanguageFollowsTheMessagesSetting)
{
    const struct {
        Variables variables;
        const QStringList& texts;
    } rows[] = {
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, kRussian},
        {{{"LANG", "ru_RU.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, kEnglish},
        {{{"LANG", "ru_RU.UTF-8"}, {"LC_NUMERIC", "en_US.UTF-8"}}, kRussian},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "ru"}}, kRussian},
        {{{"LANG", "C"}, {"LANGUAGE", "ru"}}, kEnglish},  // LANGUAGE is ignored under C
    };
    for (const auto& row : rows) {
        std::string shown;
        for (const auto& [name, value] : row.variables) {
            shown += std::string(name) + "=" + value + " ";
        }
        SCOPED_TRACE(shown);
        EXPECT_EQ(textsWith(row.variables), row.texts);
    }
}

}  // namespace
