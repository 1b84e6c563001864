# What `cmake --install` puts in place, in two components:
#   client   the bootstrapper and what it runs: on Linux our xattr beside it,
#            on macOS the bundle
#   publish  vellquarn-publish
# A plain install puts both. CMake itself would install nothing, and say so
# nowhere, for a component a build has no rules for, and stop halfway on a
# program not built with "cannot find". Here an install that cannot be done
# stops before it has put anything in place, with one message saying which
# component and what to do: the checks run first, from a file written at
# generate time (vqn_write_install_checks, once every program is declared).
#
# Included before the programs' folders, so that its install code comes first.
set(VQN_INSTALL_CHECKS "${PROJECT_BINARY_DIR}/install-checks.cmake")
foreach(_vqn_component client publish)
  install(CODE "include(\"${VQN_INSTALL_CHECKS}\")" COMPONENT ${_vqn_component})
endforeach()
unset(_vqn_component)
# Code for every component (CMake 3.21): a misspelt one is refused.
if(NOT CMAKE_VERSION VERSION_LESS 3.21)
  install(CODE "
if(CMAKE_INSTALL_COMPONENT AND NOT CMAKE_INSTALL_COMPONENT MATCHES \"^(client|publish)$\")
  message(FATAL_ERROR \"install component '\${CMAKE_INSTALL_COMPONENT}': there is none \"
                      \"(they are client and publish)\")
endif()" ALL_COMPONENTS)
endif()

set_property(GLOBAL PROPERTY VQN_INSTALL_CHECK_CODE "")
if(NOT VQN_BUILD_CLIENT)
  set_property(GLOBAL PROPERTY VQN_INSTALL_CHECK_CODE "
if(CMAKE_INSTALL_COMPONENT STREQUAL \"client\")
  message(FATAL_ERROR \"install component 'client': this build has no client \"
                      \"(configured with VQN_BUILD_CLIENT=OFF)\")
endif()")
endif()

# vqn_install_program(<target> <component>): the program in bin/ (a macOS
# bundle at the prefix), once the checks have found it built. A plain
# install that stops there names the other component, which installs alone.
function(vqn_install_program target component)
  set(alone "")
  if(component STREQUAL "client")
    set(alone ", or install the other component alone (--component publish)")
  elseif(VQN_BUILD_CLIENT)
    set(alone ", or install the other component alone (--component client)")
  endif()
  set_property(GLOBAL APPEND_STRING PROPERTY VQN_INSTALL_CHECK_CODE "
if((NOT CMAKE_INSTALL_COMPONENT OR CMAKE_INSTALL_COMPONENT STREQUAL \"${component}\")
   AND NOT EXISTS \"$<TARGET_FILE:${target}>\")
  set(_vqn_alone \"\")
  if(NOT CMAKE_INSTALL_COMPONENT)
    set(_vqn_alone \"${alone}\")
  endif()
  message(FATAL_ERROR \"install component '${component}': ${target} is not built \"
                      \"(cmake --build ${PROJECT_BINARY_DIR} --target ${target})\${_vqn_alone}\")
endif()")
  install(TARGETS ${target}
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT ${component}
    BUNDLE DESTINATION . COMPONENT ${component})
endfunction()

function(vqn_write_install_checks)
  get_property(code GLOBAL PROPERTY VQN_INSTALL_CHECK_CODE)
  file(GENERATE OUTPUT "${VQN_INSTALL_CHECKS}" CONTENT
    "# What an install checks before it puts anything in place (cmake/InstallComponents.cmake).${code}\n")
endfunction()
