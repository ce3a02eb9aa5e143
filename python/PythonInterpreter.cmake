# Which Python the module is built for, and what to say when it cannot be.

# FindPython3 takes the first interpreter on the PATH even when NumPy is not
# importable there (a version manager's shim ahead of the system's Python,
# which has Debian's python3-numpy). Unless Python3_EXECUTABLE is given, the
# first python3 on the PATH that imports NumPy is taken instead; when none
# does, FindPython3 chooses as usual and reports NumPy missing.
function(mcflow_choose_python_interpreter)
  if(DEFINED Python3_EXECUTABLE)
    return()
  endif()
  string(REPLACE ":" ";" directories "$ENV{PATH}")
  foreach(directory IN LISTS directories)
    set(candidate "${directory}/python3")
    if(NOT IS_DIRECTORY "${candidate}" AND EXISTS "${candidate}")
      execute_process(COMMAND "${candidate}" -c "import numpy"
                      RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)
      if(status EQUAL 0)
        message(STATUS "Python module: ${candidate} (the first python3 on the PATH with NumPy)")
        set(Python3_EXECUTABLE "${candidate}" CACHE FILEPATH "The Python interpreter the module is built for")
        return()
      endif()
    endif()
  endforeach()
endfunction()

function(mcflow_report_missing_python)
  set(missing "")
  if(Python3_FOUND AND NOT pybind11_FOUND)
    list(APPEND missing "pybind11 (pybind11-dev)")
  endif()
  if(NOT Python3_Interpreter_FOUND)
    list(APPEND missing "a Python 3 interpreter (python3)")
  endif()
  if(NOT Python3_Development_FOUND)
    list(APPEND missing "the Python headers and library (python3-dev)")
  endif()
  if(NOT Python3_NumPy_FOUND)
    list(APPEND missing "NumPy for ${Python3_EXECUTABLE} (python3-numpy)")
  endif()
  list(JOIN missing ", " missing)
  if(NOT Python3_FOUND)
    string(APPEND missing " (pybind11, pybind11-dev, is looked for once these are found)")
  endif()
  message(WARNING "The Python module mcflow is not built: missing ${missing}. "
                  "tools/install_deps.sh installs them; -DPython3_EXECUTABLE=... chooses the interpreter; "
                  "-DMCFLOW_BUILD_PYTHON=OFF builds without the module.")
endfunction()
