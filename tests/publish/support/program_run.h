#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// Runs the shipped vellquarn-publish (PUBLISH_PROGRAM) as an operator would,
// within a time limit.
inline constexpr int kRunLimitMs = 120000;

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program, through sh when a shell line is given ("$@" are the
// program and its arguments), with more variables in its environment.
inline ProgramRun run(const std::vector<std::string>& args,
                      const std::string& shell = std::string(),
                      const std::vector<std::pair<QString, std::string>>& environment = {})
{
    QStringList arguments;
    for (const std::string& arg : args) {
        arguments << QString::fromStdString(arg);
    }
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : environment) {
        variables.insert(name, QString::fromStdString(value));
    }
    process.setProcessEnvironment(variables);
    if (shell.empty()) {
        process.start(QStringLiteral(PUBLISH_PROGRAM), arguments);
    } else {
        arguments.prepend(QStringLiteral(PUBLISH_PROGRAM));
        arguments.prepend(QStringLiteral("sh"));
        arguments.prepend(QString::fromStdString(shell));
        arguments.prepend(QStringLiteral("-c"));
        process.start(QStringLiteral("/bin/sh"), arguments);
    }
    ProgramRun result;
    if (!process.waitForFinished(kRunLimitMs)) {
        process.kill();
        process.waitForFinished(5000);
        ADD_FAILURE() << "the program did not finish in time";
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

// The text's lines, without their newlines.
inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return result;
}

// The text without the lint's warning lines.
inline std::string withoutWarnings(const std::string& text)
{
    std::string kept;
    for (const std::string& line : lines(text)) {
        if (line.find(": warning: ") == std::string::npos) {
            kept += line + '\n';
        }
    }
    return kept;
}
