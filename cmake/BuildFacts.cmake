# The few facts the scripts need about this build, in one small file beside
# it, so that nothing parses CMakeCache.txt: build/<preset>/build-facts.json.
# A build without the client (VQN_BUILD_CLIENT OFF) names no program.
set(_vqn_xattr_dir "")
if(TARGET xattr)
  set(_vqn_xattr_dir "$<TARGET_FILE_DIR:xattr>")
endif()
# The sources only one system's build compiles, for the cross-compile check.
list(JOIN VQN_LINUX_ONLY_SOURCES "\", \"" _vqn_linux_only)
list(JOIN VQN_MACOS_ONLY_SOURCES "\", \"" _vqn_macos_only)
file(GENERATE OUTPUT "${PROJECT_BINARY_DIR}/build-facts.json" CONTENT "{
  \"program\": \"$<$<TARGET_EXISTS:vellquarn-bootstrapper>:$<TARGET_FILE:vellquarn-bootstrapper>>\",
  \"publish\": \"$<TARGET_FILE:vellquarn-publish>\",
  \"xattr_dir\": \"${_vqn_xattr_dir}\",
  \"primary_host\": \"${VQN_PRIMARY_HOST}\",
  \"fallback_host\": \"${VQN_FALLBACK_HOST}\",
  \"client_token\": \"${VQN_CLIENT_TOKEN}\",
  \"version\": \"${PROJECT_VERSION}\",
  \"manifest_path\": \"${VQN_MANIFEST_PATH}\",
  \"platform_key\": \"${VQN_PLATFORM_KEY}\",
  \"exit_marker\": \"$<$<TARGET_EXISTS:vqn_exit_marker>:$<TARGET_FILE:vqn_exit_marker>>\",
  \"transfer_floor\": \"$<$<TARGET_EXISTS:vqn-transfer-floor>:$<TARGET_FILE:vqn-transfer-floor>>\",
  \"qt_major\": ${VQN_QT_MAJOR},
  \"peer_program\": \"${VQN_QT_PEER_PROGRAM}\",
  \"build_type\": \"$<CONFIG>\",
  \"linux_only_sources\": [\"${_vqn_linux_only}\"],
  \"macos_only_sources\": [\"${_vqn_macos_only}\"],
  \"openssl_include_dir\": \"${OPENSSL_INCLUDE_DIR}\"
}
")
unset(_vqn_xattr_dir)
unset(_vqn_linux_only)
unset(_vqn_macos_only)
