# The Python interpreter of the build's own steps (the include lint, the link checks, the
# generators) and of the tests that run the tools.
#
# A version manager's shim on the PATH is a shell script that picks the interpreter anew on every
# call, which costs seconds of processor time a start; the build starts Python hundreds of times
# and some tests dozens of times each. The build takes the interpreter the PATH's python3 leads
# to (its own sys.executable), once, at configure time; -DPython3_EXECUTABLE=... still chooses
# another. The tests find it first on their PATH through tools_python/python3 in the build folder
# (see cmake/VeskTesting.cmake), so a `python3` they start is the same interpreter.
if(NOT DEFINED Python3_EXECUTABLE)
    find_program(_vesk_python3_on_path NAMES python3)
    if(_vesk_python3_on_path)
        execute_process(COMMAND ${_vesk_python3_on_path} -c "import sys; print(sys.executable)"
                        OUTPUT_VARIABLE _vesk_python3_real OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE _vesk_python3_status ERROR_QUIET)
        if(_vesk_python3_status EQUAL 0 AND IS_ABSOLUTE "${_vesk_python3_real}"
           AND EXISTS "${_vesk_python3_real}")
            set(Python3_EXECUTABLE "${_vesk_python3_real}" CACHE FILEPATH
                "The Python interpreter of the build's steps and the tests")
        endif()
    endif()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(VESK_TEST_PYTHON_DIR ${CMAKE_BINARY_DIR}/tools_python)
file(MAKE_DIRECTORY ${VESK_TEST_PYTHON_DIR})
file(CREATE_LINK ${Python3_EXECUTABLE} ${VESK_TEST_PYTHON_DIR}/python3 SYMBOLIC)
