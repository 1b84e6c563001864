# The oldest macOS the program runs on, in one place: VQN_MACOS_MINIMUM, the
# newer of Qt's own minimum and what the C++ library features we use need
# (std::filesystem: macOS 10.15 in Apple's libc++). A macOS build compiles
# for it (CMAKE_OSX_DEPLOYMENT_TARGET) and its Info.plist claims the same
# variable (LSMinimumSystemVersion). A lower deployment target stops the
# configure; a higher one is used in both.
#
# Included twice by the top CMakeLists.txt. Before project(): the default
# deployment target, as a cache entry, because CMake reads it there (the
# compiler checks of project() run with it) unless the user or
# MACOSX_DEPLOYMENT_TARGET gives one. After project() and Qt
# (VQN_QT_VERSION): the minimum; a default of ours is raised to Qt's when
# Qt asks for more.
set(VQN_CXX_LIBRARY_MACOS_MINIMUM "10.15")

if(NOT PROJECT_NAME AND NOT CMAKE_SCRIPT_MODE_FILE)
  if(CMAKE_SYSTEM_NAME STREQUAL "Darwin"
     OR (NOT CMAKE_SYSTEM_NAME AND CMAKE_HOST_SYSTEM_NAME STREQUAL "Darwin"))
    if(NOT DEFINED CMAKE_OSX_DEPLOYMENT_TARGET AND "$ENV{MACOSX_DEPLOYMENT_TARGET}" STREQUAL "")
      set(CMAKE_OSX_DEPLOYMENT_TARGET "${VQN_CXX_LIBRARY_MACOS_MINIMUM}" CACHE STRING
        "The oldest macOS the program runs on (default: the project's minimum)")
      set(VQN_DEPLOYMENT_TARGET_DEFAULT "${VQN_CXX_LIBRARY_MACOS_MINIMUM}" CACHE INTERNAL
        "The deployment target this file set, when it did")
    endif()
  endif()
  return()
endif()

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

# cmake -DVQN_QT_VERSION=5.15.2 -P cmake/MacosMinimum.cmake prints the
# minimum, for scripts that need it before a configure (the macOS workflow).
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  message("${VQN_MACOS_MINIMUM}")
  return()
endif()

if(APPLE)
  if(NOT CMAKE_OSX_DEPLOYMENT_TARGET OR (DEFINED VQN_DEPLOYMENT_TARGET_DEFAULT
     AND CMAKE_OSX_DEPLOYMENT_TARGET STREQUAL VQN_DEPLOYMENT_TARGET_DEFAULT))
    # Ours: Qt may ask for more than the default set before project(). (No
    # default there when a toolchain file names the system.)
    set(CMAKE_OSX_DEPLOYMENT_TARGET "${VQN_MACOS_MINIMUM}" CACHE STRING
      "The oldest macOS the program runs on (default: the project's minimum)" FORCE)
    set(VQN_DEPLOYMENT_TARGET_DEFAULT "${VQN_MACOS_MINIMUM}" CACHE INTERNAL
      "The deployment target this file set, when it did")
  elseif(CMAKE_OSX_DEPLOYMENT_TARGET VERSION_LESS VQN_MACOS_MINIMUM)
    message(FATAL_ERROR
      "CMAKE_OSX_DEPLOYMENT_TARGET is ${CMAKE_OSX_DEPLOYMENT_TARGET}, older than this build "
      "can run on: macOS ${VQN_MACOS_MINIMUM} or later (Qt ${VQN_QT_VERSION} needs "
      "${VQN_QT_MACOS_MINIMUM}, std::filesystem ${VQN_CXX_LIBRARY_MACOS_MINIMUM}). Leave it "
      "unset to get ${VQN_MACOS_MINIMUM}.")
  endif()
  message(STATUS "macOS ${CMAKE_OSX_DEPLOYMENT_TARGET} or later")
endif()
