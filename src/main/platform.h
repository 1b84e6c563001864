#pragma once

// What differs between the systems we build for before the application
// object exists; CMake picks the file that defines it. Main thread, first.
void preparePlatform();
