# The content hosts and the client token are fixed per build. The defaults
# name reserved .test hosts, which only the local test hosts answer for.
set(VQN_PRIMARY_HOST "cdn.vellquarn.test" CACHE STRING
    "Primary content host, optionally with :port")
set(VQN_FALLBACK_HOST "cdn-fallback.vellquarn.test" CACHE STRING
    "Fallback content host, optionally with :port")
set(VQN_CLIENT_TOKEN "Vq7Rk2Lm9Pz4Xc8Nb3Td6Hs1Jw5Fy0Ga2Qe7Ui4Oo9Mp3Zr8Kt" CACHE STRING
    "Client token sent as User-Agent: 50 ASCII letters and digits")

include(HostSyntax)
foreach(var VQN_PRIMARY_HOST VQN_FALLBACK_HOST)
  vqn_is_valid_host(_vqn_valid "${${var}}")
  if(NOT _vqn_valid)
    message(FATAL_ERROR
      "${var} must be a host name, optionally with :port from 1 to 65535 (got '${${var}}')")
  endif()
endforeach()
unset(_vqn_valid)

# The product's fixed facts, in one place for the programs (build_config.h)
# and the scripts (build-facts.json); not settings.
set(VQN_MANIFEST_PATH "/launcher/launcher_runtime.json")
set(VQN_PLATFORM_KEY "osx-x64")

string(LENGTH "${VQN_CLIENT_TOKEN}" _vqn_token_length)
if(NOT _vqn_token_length EQUAL 50 OR NOT "${VQN_CLIENT_TOKEN}" MATCHES "^[A-Za-z0-9]+$")
  # Never echo the token itself.
  message(FATAL_ERROR
    "VQN_CLIENT_TOKEN must be exactly 50 ASCII letters and digits "
    "(the given value has ${_vqn_token_length} characters)")
endif()
unset(_vqn_token_length)
