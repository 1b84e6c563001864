# Compile settings shared by every target of the project: link vqn_common.
add_library(vqn_common INTERFACE)
target_compile_features(vqn_common INTERFACE cxx_std_17)
set(CMAKE_CXX_EXTENSIONS OFF)

target_compile_options(vqn_common INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  $<$<BOOL:${VQN_WERROR}>:-Werror>)

# Qt's deprecation fence: what Qt 5.15 or earlier deprecated, most of what
# Qt 6 removed, does not compile, so the Qt 5 build refuses it as Qt 6 does.
# The fence would also silence the warnings for what Qt 6 deprecated since;
# the second line keeps them.
target_compile_definitions(vqn_common INTERFACE
  QT_DISABLE_DEPRECATED_BEFORE=0x050F00
  QT_DEPRECATED_WARNINGS_SINCE=QT_VERSION
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH
  QT_USE_QSTRINGBUILDER)

if(VQN_ASAN AND VQN_TSAN)
  message(FATAL_ERROR "VQN_ASAN and VQN_TSAN cannot be combined")
endif()
if(VQN_ASAN)
  set(_vqn_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(VQN_TSAN)
  set(_vqn_san -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(_vqn_san)
  target_compile_options(vqn_common INTERFACE ${_vqn_san})
  target_link_options(vqn_common INTERFACE ${_vqn_san})
endif()
