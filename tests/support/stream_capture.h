#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Collects what is written to std::cout and std::cerr while it lives. Only
// for code that writes from the test's own thread.
class StreamCapture {
public:
    StreamCapture() : savedOut(std::cout.rdbuf(out.rdbuf())), savedErr(std::cerr.rdbuf(err.rdbuf()))
    {
    }
    ~StreamCapture()
    {
        std::cout.rdbuf(savedOut);
        std::cerr.rdbuf(savedErr);
    }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string standardOutput() const { return out.str(); }
    std::string standardError() const { return err.str(); }

    // Standard error, a line each.
    std::vector<std::string> errorLines() const
    {
        std::vector<std::string> result;
        std::istringstream text(err.str());
        for (std::string line; std::getline(text, line);) {
            result.push_back(line);
        }
        return result;
    }

private:
    std::ostringstream out;
    std::ostringstream err;
    std::streambuf* savedOut;
    std::streambuf* savedErr;
};
