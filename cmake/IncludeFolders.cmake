# Each library publishes only its own folders of headers: an include folder
# in the build tree holds a link to each, so that the engine cannot include a
# window header at all.
#
#   vqn_public_folders(<target> <folder under src>...)
function(vqn_public_folders target)
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  file(MAKE_DIRECTORY "${root}")
  foreach(folder IN LISTS ARGN)
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC "${root}")
endfunction()
