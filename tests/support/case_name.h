#pragma once

#include <cctype>
#include <string>

// Turns a case description into a test name: letters and digits, the rest "_".
inline std::string caseName(const char* description)
{
    std::string name;
    for (const char* c = description; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}
