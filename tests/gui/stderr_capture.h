#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Collects what is written to std::cerr while it lives. Only for code that
// writes from the test's own thread.
class StderrCapture {
public:
    StderrCapture() : previous(std::cerr.rdbuf(buffer.rdbuf())) {}
    ~StderrCapture() { std::cerr.rdbuf(previous); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream text(buffer.str());
        for (std::string line; std::getline(text, line);) {
            result.push_back(line);
        }
        return result;
    }

private:
    std::ostringstream buffer;
    std::streambuf* previous;
};
