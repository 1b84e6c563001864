#pragma once

#include "bootstrapper/bootstrapper.h"
#include "utils/text.h"

#include <chrono>
#include <iostream>
#include <string>

// The engine with its texts on standard error, where a death test or the
// parent of a probe process reads them: "SHOWN <steady clock ns> <text>".
class StderrBootstrapper final : public Bootstrapper {
public:
    int launch(int, char**) override { return 0; }
    void update(const std::wstring& text) override
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::cerr << "SHOWN " << std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()
                  << ' ' << utils::toUtf8(text) << std::endl;
    }
};
