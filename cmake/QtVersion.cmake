# The Qt major version of the build: VQN_QT_MAJOR, 5 (default) or 6. Every
# target links the versionless Qt::Core, Qt::Network, Qt::Gui, Qt::Widgets,
# Qt::Svg and Qt::SvgWidgets, which exist under both; what differs in the
# sources is kept in src/utils/qt_compat.h (the engine) and
# src/bootstrap_frame/qt_gui_compat.h (the window). Without the client
# (VQN_BUILD_CLIENT OFF) only Core and Network are looked for: the
# publishing tool and the engine need no more.
set(VQN_QT_MAJOR 5 CACHE STRING "Qt major version to build against: 5 or 6")
set_property(CACHE VQN_QT_MAJOR PROPERTY STRINGS 5 6)

set(_vqn_qt_window_modules "")
if(VQN_BUILD_CLIENT)
  set(_vqn_qt_window_modules Gui Widgets Svg)
endif()
if(VQN_QT_MAJOR STREQUAL "5")
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core Network ${_vqn_qt_window_modules})
  # Qt 5 keeps QSvgWidget in Qt Svg; Qt 6 moved it to a module of its own.
  if(VQN_BUILD_CLIENT AND NOT TARGET Qt::SvgWidgets)
    add_library(Qt::SvgWidgets INTERFACE IMPORTED)
    set_target_properties(Qt::SvgWidgets PROPERTIES INTERFACE_LINK_LIBRARIES Qt5::Svg)
  endif()
  set(VQN_QT_VERSION "${Qt5Core_VERSION}")
elseif(VQN_QT_MAJOR STREQUAL "6")
  if(VQN_BUILD_CLIENT)
    list(APPEND _vqn_qt_window_modules SvgWidgets)
  endif()
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network ${_vqn_qt_window_modules})
  set(VQN_QT_VERSION "${Qt6Core_VERSION}")
else()
  message(FATAL_ERROR "VQN_QT_MAJOR must be 5 or 6 (got '${VQN_QT_MAJOR}')")
endif()
unset(_vqn_qt_window_modules)
message(STATUS "Qt ${VQN_QT_VERSION}")

# The same program built against the other Qt major version, if any: the
# end-to-end tests check that its window reports what this build's does.
set(VQN_QT_PEER_PROGRAM "" CACHE FILEPATH
    "The program as built against the other Qt major version (for the tests)")

# vqn_import_static_platform_plugin(<target> <source>)
# A static Qt has no plugin loader. Qt 5 needs the Cocoa platform plugin
# linked and imported by hand (<source> holds the Q_IMPORT_PLUGIN); Qt 6
# links and imports a static build's default plugins itself.
function(vqn_import_static_platform_plugin target source)
  # Qt 5 sets no QT_FEATURE_static: a static Qt shows in its library type.
  get_target_property(qt_type Qt${VQN_QT_MAJOR}::Core TYPE)
  if(VQN_QT_MAJOR STREQUAL "5" AND qt_type STREQUAL "STATIC_LIBRARY")
    target_sources(${target} PRIVATE "${source}")
    target_link_libraries(${target} PRIVATE Qt5::QCocoaIntegrationPlugin)
  endif()
endfunction()
