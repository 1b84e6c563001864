#pragma once

#include "bootstrapper/bootstrapper.h"

// The windowed bootstrapper: owns the application object and the status
// window. launch() runs on the main thread; update() on any thread.
class GuiBootstrapper final : public Bootstrapper {
public:
    int launch(int argc, char** argv) override;
    void update(const std::wstring& text) override;
};
