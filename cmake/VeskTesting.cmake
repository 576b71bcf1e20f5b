# vesk_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest executable with the common main (tests/support/test_main.cpp: every death test
# in the thread-safe style); every test case becomes a CTest test with the labels given. Each
# label also names a build target, vesk_tests_<label>, that builds the executables with it (the
# ThreadSanitizer run builds and runs the suites labelled kernel, core and concurrency only). A
# folder's VESK_TEST_LABELS are added to the labels of every test it adds (the loaded-machine run
# of dev.sh picks the timing-heavy suites by them).
function(vesk_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    list(APPEND T_LABELS ${VESK_TEST_LABELS})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock vesk_test_main)
    target_compile_options(${name} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
    # Parameterised tests are named by their suites' name generators, not by a dump of the value.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
        PROPERTIES TIMEOUT 300 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:allow_user_segv_handler=1"
                   LABELS "${T_LABELS}")
    foreach(label IN LISTS T_LABELS)
        if(NOT TARGET vesk_tests_${label})
            add_custom_target(vesk_tests_${label})
        endif()
        add_dependencies(vesk_tests_${label} ${name})
    endforeach()
endfunction()

# vesk_add_benchmark(<name> SOURCES <files...> LIBS <targets...>), in tests/bench (added only
# with VESK_BUILD_BENCHMARKS).
function(vesk_add_benchmark name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
