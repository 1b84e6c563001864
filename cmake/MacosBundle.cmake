# The macOS application bundle of the program: Info.plist, icon, identifier
# and version. Included on Apple platforms only.
set(VQN_BUNDLE_ID "com.vellquarn.bootstrapper" CACHE STRING "macOS bundle identifier")

function(vqn_macos_bundle target)
  set(icon "${PROJECT_SOURCE_DIR}/resources/macos/vellquarn.icns")
  # Copied into <bundle>/Contents/Resources.
  target_sources(${target} PRIVATE "${icon}")
  set_source_files_properties("${icon}" PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  set_target_properties(${target} PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_INFO_PLIST "${PROJECT_SOURCE_DIR}/resources/macos/Info.plist.in"
    MACOSX_BUNDLE_BUNDLE_NAME "Vellquarn"
    MACOSX_BUNDLE_GUI_IDENTIFIER "${VQN_BUNDLE_ID}"
    MACOSX_BUNDLE_ICON_FILE "vellquarn.icns"
    MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}"
    MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}"
    XCODE_ATTRIBUTE_PRODUCT_BUNDLE_IDENTIFIER "${VQN_BUNDLE_ID}")
endfunction()
