#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// The language is fixed once per process, so each locale runs in a probe.
QStringList textsUnder(const QString& lang, bool initLocale = true)
{
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LANGUAGE"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    env.insert(QStringLiteral("LC_ALL"), lang);
    env.insert(QStringLiteral("LANG"), lang);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(LOCALE_PROBE),
                  initLocale ? QStringList() : QStringList{QStringLiteral("--no-init")});
    EXPECT_TRUE(process.waitForFinished());
    QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    lines.removeLast();
    return lines;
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
        EXPECT_EQ(textsUnder(QString::fromLatin1(row.lang)), row.texts);
    }
}

TEST(Messages, RussianUntilTheLocaleIsRead)
{
    EXPECT_EQ(textsUnder(QStringLiteral("en_US.UTF-8"), false), kRussian);
}

}  // namespace
