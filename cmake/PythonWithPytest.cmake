# The end-to-end tests need a Python 3 interpreter with pytest (Debian:
# python3-pytest). The first python3 on the PATH (pyenv, a virtual
# environment) may lack it: then take the first one on the PATH that has it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(_vqn_has_pytest python result)
  execute_process(COMMAND "${python}" -c "import pytest"
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(status EQUAL 0)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

_vqn_has_pytest("${Python3_EXECUTABLE}" _vqn_ok)
if(NOT _vqn_ok)
  string(REPLACE ":" ";" _vqn_path "$ENV{PATH}")
  foreach(_vqn_dir IN LISTS _vqn_path)
    if(EXISTS "${_vqn_dir}/python3")
      _vqn_has_pytest("${_vqn_dir}/python3" _vqn_ok)
      if(_vqn_ok)
        set(Python3_EXECUTABLE "${_vqn_dir}/python3" CACHE FILEPATH
            "Python 3 interpreter of the tests (with pytest)" FORCE)
        break()
      endif()
    endif()
  endforeach()
endif()
if(NOT _vqn_ok)
  message(FATAL_ERROR "No Python 3 with pytest on the PATH: install python3-pytest "
                      "(scripts/install-deps.sh), or pass -DPython3_EXECUTABLE=<python>")
endif()
unset(_vqn_ok)
unset(_vqn_path)
unset(_vqn_dir)
