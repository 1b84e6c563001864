# The oldest macOS the program runs on, in one place: VQN_MACOS_MINIMUM, the
# newer of Qt's own minimum and what the C++ library features we use need
# (std::filesystem: macOS 10.15 in Apple's libc++). A macOS build compiles
# for it (CMAKE_OSX_DEPLOYMENT_TARGET, set here when not given) and its
# Info.plist claims the same variable (LSMinimumSystemVersion). A lower
# deployment target stops the configure; a higher one is used in both.
# Needs VQN_QT_VERSION (cmake/QtVersion.cmake).
set(VQN_CXX_LIBRARY_MACOS_MINIMUM "10.15")

# Qt's own minimum, from "Qt for macOS" of each release.
if(VQN_QT_VERSION VERSION_LESS 6)
  set(VQN_QT_MACOS_MINIMUM "10.13")
elseif(VQN_QT_VERSION VERSION_LESS 6.5)
  set(VQN_QT_MACOS_MINIMUM "10.14")
elseif(VQN_QT_VERSION VERSION_LESS 6.8)
  set(VQN_QT_MACOS_MINIMUM "11.0")
elseif(VQN_QT_VERSION VERSION_LESS 6.10)
  set(VQN_QT_MACOS_MINIMUM "12.0")
elseif(VQN_QT_VERSION VERSION_LESS 6.12)
  set(VQN_QT_MACOS_MINIMUM "13.0")
else()
  set(VQN_QT_MACOS_MINIMUM "14.4")
endif()

set(VQN_MACOS_MINIMUM "${VQN_CXX_LIBRARY_MACOS_MINIMUM}")
if(VQN_QT_MACOS_MINIMUM VERSION_GREATER VQN_MACOS_MINIMUM)
  set(VQN_MACOS_MINIMUM "${VQN_QT_MACOS_MINIMUM}")
endif()

if(APPLE)
  if(NOT CMAKE_OSX_DEPLOYMENT_TARGET)
    # Set before the targets: CMake adds the compiler's flag when it
    # generates each of them.
    set(CMAKE_OSX_DEPLOYMENT_TARGET "${VQN_MACOS_MINIMUM}")
  elseif(CMAKE_OSX_DEPLOYMENT_TARGET VERSION_LESS VQN_MACOS_MINIMUM)
    message(FATAL_ERROR
      "CMAKE_OSX_DEPLOYMENT_TARGET is ${CMAKE_OSX_DEPLOYMENT_TARGET}, older than this build "
      "can run on: macOS ${VQN_MACOS_MINIMUM} or later (Qt ${VQN_QT_VERSION} needs "
      "${VQN_QT_MACOS_MINIMUM}, std::filesystem ${VQN_CXX_LIBRARY_MACOS_MINIMUM}). Leave it "
      "unset to get ${VQN_MACOS_MINIMUM}.")
  endif()
  message(STATUS "macOS ${CMAKE_OSX_DEPLOYMENT_TARGET} or later")
endif()
