/*
 * Splits captured log text into lines and takes each line apart into timestamp, request id and the
 * rest, for tests that match request logs.
 */
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

// One request log line taken apart: "[<timestamp>] [REQ <id>] <rest>".
struct LogLine {
    std::string timestamp;
    std::string id;
    std::string rest;
};

inline std::vector<LogLine> logLines(const std::string& text)
{
    // Compiled once and reused on every call.
    static const std::regex pattern(
        R"(\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)\] \[REQ (\d+)\] (.*))");
    std::vector<LogLine> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        std::smatch match;
        if (std::regex_match(line, match, pattern)) {
            lines.push_back({match[1], match[2], match[3]});
        } else {
            // A line that does not match is kept with empty fields, so line counts and pattern
            // checks still see it.
            lines.push_back({"", "", "unparsable: " + line});
        }
    }
    return lines;
}
