#pragma once

// The texts the locale probe prints under chosen locale variables, and the
// two sets it can print.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace locale_texts {

using Variables = std::vector<std::pair<const char*, const char*>>;

// The language is fixed once per process, so each locale runs in a probe,
// with none of the locale variables but these.
inline QStringList textsWith(const Variables& variables, bool initLocale = true)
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

inline QStringList textsUnder(const char* lang, bool initLocale = true)
{
    return textsWith({{"LC_ALL", lang}, {"LANG", lang}}, initLocale);
}

inline const QStringList kRussian = {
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

inline const QStringList kEnglish = {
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

}  // namespace locale_texts
