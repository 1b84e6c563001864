#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Variables = std::vector<std::pair<const char*, const char*>>;

// The language is fixed once per process, so each locale runs in a probe,
// with none of the locale variables but these.
QStringList textsWith(const Variables& variables, bool initLocale = true)
{
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LANG"}) {
        env.remove(QString::fromLatin1(name));
    }
    for (const auto& [name, value] : variables) {
        env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(LOCALE_PROBE),
                  initLocale ? QStringList() : QStringList{QStringLiteral("--no-init")});
    EXPECT_TRUE(process.waitForFinished());
    QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    lines.removeLast();
    return lines;
}

QStringList textsUnder(const char* lang, bool initLocale = true)
{
    return textsWith({{"LC_ALL", lang}, {"LANG", lang}}, initLocale);
}

const QStringList kRussian = {
    QStringLiteral("Ожидание данных"),
    QStringLiteral("Загрузка файлов"),
    QStringLiteral("Проверка файлов"),
    QStringLiteral("Обновление прав"),
    QStringLiteral("Ошибка создания главной директорию"),
    QStringLiteral("Запуск"),
    QStringLiteral("??"),
    QStringLiteral("Файл  не прошел проверку"),
    QStringLiteral("Файл a b/ф не прошел проверку"),
};

const QStringList kEnglish = {
    QStringLiteral("Waiting for data"),
    QStringLiteral("Downloading files"),
    QStringLiteral("Verifying file integrity"),
    QStringLiteral("Updating permissions"),
    QStringLiteral("Error creating root directory"),
    QStringLiteral("Launching"),
    QStringLiteral("??"),
    QStringLiteral("File  didn't pass integrity checks"),
    QStringLiteral("File a b/ф didn't pass integrity checks"),
};

TEST(Messages, RussianOnlyForRussianLocales)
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

TEST(Messages, RussianUntilTheLocaleIsRead)
{
    EXPECT_EQ(textsUnder("en_US.UTF-8", false), kRussian);
}

// Where the variables disagree, the messages' own setting decides, under
// Qt 5 and Qt 6 alike.
TEST(Messages, LanguageFollowsTheMessagesSetting)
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
