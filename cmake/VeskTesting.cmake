# vesk_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable; every test case becomes a CTest test.
function(vesk_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_options(${name} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:allow_user_segv_handler=1")
endfunction()

# vesk_add_benchmark(<name> SOURCES <files...> LIBS <targets...>), in tests/bench (added only
# with VESK_BUILD_BENCHMARKS).
function(vesk_add_benchmark name)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
