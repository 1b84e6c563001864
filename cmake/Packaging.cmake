# The Debian package of vellquarn-publish (Linux only): the install
# component "publish" alone, the tool in /usr/bin, its Depends computed by
# dpkg-shlibdeps from the libraries it links. `cmake --build <dir> --target
# package` (or cpack in <dir>) writes <dir>/vellquarn-publish_<version>_<arch>.deb.
# The program holds the client token, as the client does; nothing else in
# the package names it.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(VQN_PACKAGE_CONTACT "Vellquarn operators <operators@vellquarn.test>" CACHE STRING
    "The Debian package's Maintainer")

set(CPACK_GENERATOR "DEB")
# One project, one component: the package holds the tool and nothing else.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};publish;/")
set(CPACK_PACKAGE_NAME "vellquarn-publish")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VQN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "prepares and checks what the Vellquarn content hosts serve")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vellquarn-publish lints a runtime folder, writes its manifest and object\n"
    "store, lists what an update downloads, checks both content hosts as the\n"
    "Vellquarn bootstrapper sees them, and prunes objects no manifest uses.\n"
    "Built for the content hosts of one bootstrapper build; --version names them.")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
