#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct ProbeRun {
    const char* mode;
    std::string shown;  // the one text expected on screen
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
};

std::string fileSystemErrorText()
{
    return std::filesystem::filesystem_error("walk", "/runtime/a",
                                             std::make_error_code(std::errc::permission_denied))
        .what();
}

TEST(Reports, FirstReportIsShownFiveSecondsThenExitsWithStatusOne)
{
    std::vector<ProbeRun> runs;
    runs.push_back({"wide", "Ошибка: wide"});
    runs.push_back({"narrow", "Нет доступа к /tmp/папка"});  // UTF-8, not widened byte by byte
    runs.push_back({"error-code", std::make_error_code(std::errc::directory_not_empty).message()});
    runs.push_back({"exception", "raised"});
    runs.push_back({"worker-throws", fileSystemErrorText()});
    runs.push_back({"race", ""});  // any one of the reporters

    // Every run sleeps five seconds: let them sleep side by side.
    for (auto& run : runs) {
        run.process->start(QStringLiteral(REPORT_PROBE), {QString::fromLatin1(run.mode)});
    }
    for (auto& run : runs) {
        SCOPED_TRACE(run.mode);
        ASSERT_TRUE(run.process->waitForFinished(20000));
        const auto exitedAt = Clock::now().time_since_epoch();
        EXPECT_EQ(run.process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.process->exitCode(), 1);

        const QString err = QString::fromUtf8(run.process->readAllStandardError());
        QStringList shown;
        for (const QString& line : err.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("SHOWN "))) {
                shown << line;
            }
        }
        ASSERT_EQ(shown.size(), 1) << err.toStdString();
        const QString text = shown[0].section(QLatin1Char(' '), 2);
        if (run.shown.empty()) {
            EXPECT_TRUE(text.startsWith(QLatin1String("reporter "))) << text.toStdString();
        } else {
            EXPECT_EQ(text.toStdString(), run.shown);
        }

        const auto shownAt =
            std::chrono::nanoseconds(shown[0].section(QLatin1Char(' '), 1, 1).toLongLong());
        EXPECT_GE(exitedAt - shownAt, std::chrono::seconds(5));

        EXPECT_FALSE(err.contains(QLatin1String("CHECKPOINT PASSED")))
            << "a checkpoint after the report returned";
        EXPECT_FALSE(err.contains(QLatin1String("EXIT HANDLER RAN")));
        EXPECT_FALSE(err.contains(QLatin1String("STATIC DESTRUCTOR RAN")));
    }
}

TEST(Reports, CheckpointPassesWhileNoErrorWasReported)
{
    QProcess process;
    process.start(QStringLiteral(REPORT_PROBE), {QStringLiteral("no-error")});
    ASSERT_TRUE(process.waitForFinished());
    EXPECT_EQ(process.exitCode(), 0);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains(QLatin1String("CHECKPOINT PASSED")));
    // The witnesses do fire on an ordinary exit.
    EXPECT_TRUE(err.contains(QLatin1String("EXIT HANDLER RAN")));
    EXPECT_TRUE(err.contains(QLatin1String("STATIC DESTRUCTOR RAN")));
}

}  // namespace
