# Test suites, grouped into one GoogleTest executable per library or service area.
#
#   vesk_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [FUZZ]
#                 [OWN_EXECUTABLE])
#       One suite. Its sources build as the object library <name>: target_compile_definitions,
#       target_include_directories, target_link_libraries and add_dependencies on <name> concern
#       this suite, and so do vesk_set_backend(... TARGET <name>) and target_link_options. Once
#       every folder is read, the suites of an area that link alike go into one executable with
#       the common main (tests/support/test_main.cpp: every death test in the thread-safe style):
#       alike means the same labels, the same back ends chosen for them, the same link options and
#       the same firmware tables (object libraries among LIBS); a suite that chooses no back end
#       for a facade (NONE: it defines the functions itself) links alone. The first group of an
#       area is tests_<area>, the others tests_<area>_<first suite of the group>. The labels of a
#       suite are LABELS, the folder's VESK_TEST_LABELS (the loaded-machine run of dev.sh picks the
#       timing-heavy suites by them) and its area's. FUZZ puts a bounded mutation run (a fixed
#       count of inputs from a fixed seed) into the fuzz area: its cases are labelled fuzz and
#       each has the time budget VESK_FUZZ_BUDGET. OWN_EXECUTABLE gives the suite an executable
#       of its own, for a suite that cannot share a link with its area's (a definition that
#       replaces a library's for the suite alone).
#
#   vesk_test_area(<area> [LABELS <labels...>] [REPLACES <functions...>])
#       The suites vesk_add_test adds after this line, in this folder and the folders below it,
#       belong to <area>; LABELS mark every case of the area. A folder without an area (here or
#       above) gets one named after its path below tests/, or, below tests/applications/services,
#       the service's area with the label threads. An area's link fails when a suite
#       defines a function or object a library of the link defines too (tools/link_test_area.py),
#       since the other suites linked with it would run with it (a suite alone in its executable
#       may); REPLACES names the library functions the area's suites all replace on purpose.
#
# ctest lists and runs every case on its own, by name (gtest discovery), so each case still has
# a process of its own and ctest -j runs cases, not executables, side by side. Each label also
# names a build target, vesk_tests_<label>, that builds the executables with it: the
# ThreadSanitizer run builds and runs the label threads only (the kernel, the core and the
# suites of every service that runs threads: an area opts in with `LABELS threads`).

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The seconds each case of the fuzz area may take: a run that outgrows its budget fails, so a
# fuzz target that grows shows (the runs of today take a tenth of it on a loaded 2-core machine).
set(VESK_FUZZ_BUDGET 120 CACHE STRING "Time budget of each bounded fuzz run, in seconds")

# The code under test builds with the build's optimisation (-O2 in the test build, where the
# optimiser exposes its faults to the sanitizers); the suites' own sources, which hold no code
# the device runs, build with these flags: at -O0 they compile in a third of the time -O2 takes,
# and their compilation is most of the build's.
set(VESK_TEST_SOURCE_FLAGS -O0 CACHE STRING "Compiler flags of the test suites' own sources")
set(_vesk_test_flags -Wall -Wextra -Werror -Wno-missing-field-initializers ${VESK_TEST_SOURCE_FLAGS})
# The suites' own sources leave out four of the undefined-behaviour sanitizer's checks, a quarter
# of their compile time, which would find nothing more in them: the dynamic type (vptr) applies
# only to classes with run-time type information, which the firmware is built without (in the
# suites it checks GoogleTest's fixtures at every member access); an object's size is what
# AddressSanitizer checks already; a null pointer a suite follows stops the case all the same;
# the host takes misaligned accesses. The firmware's code keeps every check.
if("${VESK_SANITIZE}" MATCHES "undefined")
    list(APPEND _vesk_test_flags -fno-sanitize=vptr,object-size,null,alignment)
endif()

# The gtest and gmock headers, parsed once for the build rather than once per suite.
set(_vesk_test_pch <gtest/gtest.h> <gmock/gmock.h>)

macro(vesk_test_area area)
    cmake_parse_arguments(_vesk_area "" "" "LABELS;REPLACES" ${ARGN})
    if(NOT "${area}" MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "Test area '${area}': letters, digits and underscores only (it names "
                            "targets and files)")
    endif()
    set(VESK_TEST_AREA ${area})
    get_property(_vesk_area_known GLOBAL PROPERTY VESK_TEST_AREA_${area} SET)
    if(_vesk_area_known)
        get_property(_vesk_area_was GLOBAL PROPERTY VESK_TEST_AREA_${area})
        if(NOT "${_vesk_area_was}" STREQUAL "${_vesk_area_LABELS}|${_vesk_area_REPLACES}")
            message(FATAL_ERROR "Test area ${area} named again with other labels or "
                                "replacements: an area's are given once")
        endif()
    else()
        set_property(GLOBAL PROPERTY VESK_TEST_AREA_${area}
                     "${_vesk_area_LABELS}|${_vesk_area_REPLACES}")
        set_property(GLOBAL PROPERTY VESK_TEST_AREA_LABELS_${area} "${_vesk_area_LABELS}")
        set_property(GLOBAL PROPERTY VESK_TEST_AREA_REPLACES_${area} "${_vesk_area_REPLACES}")
    endif()
endmacro()

# The object library carrying the suites' precompiled headers, which every suite reuses: they
# all build with the same flags, so the headers are compiled once for the whole build.
function(_vesk_test_pch)
    if(TARGET tests_pch)
        return()
    endif()
    add_library(tests_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/pch_anchor.cpp)
    target_link_libraries(tests_pch PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(tests_pch PRIVATE ${_vesk_test_flags})
    target_precompile_headers(tests_pch PRIVATE ${_vesk_test_pch})
endfunction()

function(vesk_add_test name)
    cmake_parse_arguments(T "FUZZ;OWN_EXECUTABLE" "" "SOURCES;LIBS;LABELS" ${ARGN})
    if(T_FUZZ)
        set(area fuzz)
        get_property(known GLOBAL PROPERTY VESK_TEST_AREA_fuzz SET)
        if(NOT known)
            vesk_test_area(fuzz LABELS fuzz)
        endif()
    elseif(VESK_TEST_AREA)
        set(area ${VESK_TEST_AREA})
    else()
        file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
        set(default_labels)
        if(folder MATCHES "^applications/services/([^/]+)")
            # A service's suites: the area of the service, whose threads ThreadSanitizer watches.
            set(area ${CMAKE_MATCH_1})
            set(default_labels threads)
        else()
            set(area "${folder}")
        endif()
        # An area names targets and files (its executable, its case list): letters, digits and
        # underscores only, whatever the folders are called.
        string(MAKE_C_IDENTIFIER "${area}" area)
        get_property(known GLOBAL PROPERTY VESK_TEST_AREA_${area} SET)
        if(NOT known)
            vesk_test_area(${area} LABELS ${default_labels})
        endif()
    endif()
    get_property(area_labels GLOBAL PROPERTY VESK_TEST_AREA_LABELS_${area})
    set(labels ${T_LABELS} ${VESK_TEST_LABELS} ${area_labels})
    list(REMOVE_DUPLICATES labels)
    list(SORT labels)

    _vesk_test_pch()
    add_library(${name} OBJECT ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
    target_compile_options(${name} PRIVATE ${_vesk_test_flags})
    target_precompile_headers(${name} REUSE_FROM tests_pch)
    # An object library's objects reach only the targets that name it (a set of firmware
    # tables): the executable names it too, and only suites with the same tables share one.
    set(tables)
    foreach(lib IN LISTS T_LIBS)
        if(TARGET ${lib})
            get_target_property(type ${lib} TYPE)
            if(type STREQUAL "OBJECT_LIBRARY")
                list(APPEND tables ${lib})
            endif()
        endif()
    endforeach()
    set_target_properties(${name} PROPERTIES VESK_TEST_AREA ${area} VESK_TEST_LABELS "${labels}"
                          VESK_TEST_TABLES "${tables}" VESK_TEST_OWN "${T_OWN_EXECUTABLE}")
    set_property(GLOBAL APPEND PROPERTY VESK_TEST_SUITES ${name})
endfunction()

# What decides which suites share an executable: everything the link takes from the suite.
function(_vesk_test_link_key suite out_var)
    get_target_property(area ${suite} VESK_TEST_AREA)
    get_target_property(labels ${suite} VESK_TEST_LABELS)
    get_target_property(tables ${suite} VESK_TEST_TABLES)
    get_target_property(own ${suite} VESK_TEST_OWN)
    get_target_property(options ${suite} LINK_OPTIONS)
    set(key "${area}|${labels}|${tables}|${options}")
    if(own)
        string(APPEND key "|own ${suite}")
    endif()
    get_property(facades GLOBAL PROPERTY VESK_FACADES)
    foreach(facade IN LISTS facades)
        get_target_property(backend ${suite} VESK_BACKEND_${facade})
        if(backend STREQUAL "NONE")
            # No back end: the suite defines the facade's functions itself, which a second
            # suite doing the same would define again in a shared link.
            string(APPEND key "|own ${suite}")
        elseif(backend)
            string(APPEND key "|${facade}=${backend}")
        endif()
    endforeach()
    set(${out_var} "${key}" PARENT_SCOPE)
endfunction()

function(_vesk_test_executable exe area first_suite)
    # In the folder of its first suite, which its cases also run in.
    get_target_property(folder ${first_suite} BINARY_DIR)
    add_executable(${exe})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder})
    target_link_libraries(${exe} PRIVATE tests_pch GTest::gtest GTest::gmock vesk_test_main)
    get_target_property(labels ${first_suite} VESK_TEST_LABELS)
    get_target_property(tables ${first_suite} VESK_TEST_TABLES)
    get_target_property(options ${first_suite} LINK_OPTIONS)
    target_link_libraries(${exe} PRIVATE ${tables})
    if(options)
        target_link_options(${exe} PRIVATE ${options})
    endif()
    get_property(facades GLOBAL PROPERTY VESK_FACADES)
    foreach(facade IN LISTS facades)
        get_target_property(backend ${first_suite} VESK_BACKEND_${facade})
        if(backend)
            set_property(TARGET ${exe} PROPERTY VESK_BACKEND_${facade} ${backend})
        endif()
    endforeach()
    set(timeout 300)
    if(area STREQUAL "fuzz")
        set(timeout ${VESK_FUZZ_BUDGET})
    endif()
    # Parameterised tests are named by their suites' name generators, not by a dump of the value.
    gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES WORKING_DIRECTORY ${folder}
        TEST_LIST ${exe}_cases
        PROPERTIES TIMEOUT ${timeout}
                   ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:allow_user_segv_handler=1")
    # The labels are set once the cases are known: discovery's PROPERTIES would flatten a list of
    # labels into separate arguments and keep only the first one (a kernel case would lose its
    # label threads, and the ThreadSanitizer run would skip it). The same step puts the build's
    # Python interpreter first on the cases' PATH (cmake/VeskPython.cmake).
    set(label_script ${CMAKE_BINARY_DIR}/${exe}_labels.cmake)
    file(WRITE ${label_script} "if(${exe}_cases)\n"
         "  set_tests_properties(\${${exe}_cases} PROPERTIES LABELS \"${labels}\"\n"
         "    ENVIRONMENT_MODIFICATION \"PATH=path_list_prepend:${VESK_TEST_PYTHON_DIR}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
    foreach(label IN LISTS labels)
        if(NOT TARGET vesk_tests_${label})
            add_custom_target(vesk_tests_${label})
        endif()
        add_dependencies(vesk_tests_${label} ${exe})
    endforeach()
endfunction()

# Once every folder is read: the executables, each suite in the first of its area that links
# alike.
function(_vesk_test_executables)
    get_property(suites GLOBAL PROPERTY VESK_TEST_SUITES)
    set(ids)
    foreach(suite IN LISTS suites)
        _vesk_test_link_key(${suite} key)
        string(MD5 id "${key}")
        if(NOT DEFINED exe_${id})
            get_target_property(area ${suite} VESK_TEST_AREA)
            if(NOT TARGET tests_${area})
                set(exe tests_${area})
            else()
                string(REGEX REPLACE "^tests?_" "" short ${suite})
                set(exe tests_${area}_${short})
            endif()
            set(exe_${id} ${exe})
            _vesk_test_executable(${exe} ${area} ${suite})
        endif()
        target_link_libraries(${exe_${id}} PRIVATE ${suite})
        list(APPEND suites_of_${id} ${suite})
        list(APPEND ids ${id})
    endforeach()
    # Where suites share an executable, its link is followed by the check that none of them
    # replaces a library's definition for the others (a suite alone may: nothing else runs with
    # its replacement).
    list(REMOVE_DUPLICATES ids)
    foreach(id IN LISTS ids)
        list(LENGTH suites_of_${id} count)
        if(count LESS 2)
            continue()
        endif()
        list(GET suites_of_${id} 0 first)
        get_target_property(area ${first} VESK_TEST_AREA)
        get_property(replaces GLOBAL PROPERTY VESK_TEST_AREA_REPLACES_${area})
        set(check ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/link_test_area.py)
        foreach(function IN LISTS replaces)
            list(APPEND check --replaces ${function})
        endforeach()
        list(JOIN check " " check)
        set_property(TARGET ${exe_${id}} PROPERTY RULE_LAUNCH_LINK "${check} --")
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _vesk_test_executables)

# vesk_add_benchmark(<name> SOURCES <files...> LIBS <targets...>), in tests/bench (added only
# with VESK_BUILD_BENCHMARKS), on Google Benchmark's shared library and so on the shared C++
# runtime; the target vesk_benchmarks builds them all. Each also gets a smoke run
# (vesk_benchmark_smoke_run).
function(vesk_add_benchmark name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
    set_property(TARGET ${name} PROPERTY VESK_SHARED_CXX_RUNTIME ON)
    vesk_benchmark_smoke_run(${name} --benchmark_min_time=0.01)
endfunction()

# vesk_benchmark_smoke_run(<target> [args...]): the benchmark joins vesk_benchmarks, and runs once,
# briefly, with `args` as the test "benchmark.<target>" labelled benchmark_smoke of the build's
# CTest (`./dev.sh check sim` runs them): no figure is judged, but a benchmark that crashes or
# fails fails it.
function(vesk_benchmark_smoke_run name)
    if(NOT TARGET vesk_benchmarks)
        add_custom_target(vesk_benchmarks)
    endif()
    add_dependencies(vesk_benchmarks ${name})
    add_test(NAME benchmark.${name} COMMAND ${name} ${ARGN})
    set_tests_properties(benchmark.${name} PROPERTIES LABELS benchmark_smoke TIMEOUT 300)
endfunction()
