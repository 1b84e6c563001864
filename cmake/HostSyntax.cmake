# A content host as the build accepts it: a host name, optionally with :port
# (1 to 65535), as the publishing tool's isValidHost accepts it too.
function(vqn_is_valid_host out host)
  set(valid FALSE)
  if("${host}" MATCHES "^[A-Za-z0-9.-]+(:([0-9]+))?$")
    set(port "${CMAKE_MATCH_2}")
    string(LENGTH "${port}" digits)
    if(port STREQUAL "" OR (digits LESS_EQUAL 5 AND port GREATER 0 AND port LESS_EQUAL 65535))
      set(valid TRUE)
    endif()
  endif()
  set(${out} ${valid} PARENT_SCOPE)
endfunction()
