# Compiler settings shared by every target.
#
# vesk_firmware_flags: code that would run on the device. Warnings are errors, no exceptions,
# no RTTI, and the standard-stream functions are never turned into builtins (their calls are
# routed to the calling thread's streams at link time, so the compiler must keep them as calls).
# vesk_platform_flags: the host stand-ins under platform/.
# vesk_third_party_flags: outside libraries built from their source for the device (the IP
# stack): their own warnings, shown but never errors, since their code is not ours to change.

add_library(vesk_firmware_flags INTERFACE)
target_compile_options(vesk_firmware_flags INTERFACE
    -Wall -Wextra -Werror -Wformat=2 -Werror=format
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
    -fno-builtin-printf -fno-builtin-puts -fno-builtin-putchar -fno-builtin-fprintf
    -U_FORTIFY_SOURCE)

add_library(vesk_third_party_flags INTERFACE)
target_compile_options(vesk_third_party_flags INTERFACE
    -Wall -Wextra -Wno-unused-parameter
    -fno-builtin-printf -fno-builtin-puts -fno-builtin-putchar -fno-builtin-fprintf
    -U_FORTIFY_SOURCE)

add_library(vesk_platform_flags INTERFACE)
target_compile_options(vesk_platform_flags INTERFACE
    -Wall -Wextra -Werror -Wformat=2
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
    -U_FORTIFY_SOURCE)

if(VESK_SANITIZE)
    string(REPLACE "," ";" _vesk_sanitizers "${VESK_SANITIZE}")
    foreach(s IN LISTS _vesk_sanitizers)
        add_compile_options(-fsanitize=${s})
        add_link_options(-fsanitize=${s})
    endforeach()
    add_compile_options(-fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fno-sanitize-recover=all)
endif()

# GCC 12 reports overlapping copies inside the standard library's string concatenation once -O3
# inlines it (a false positive of that release, gone in GCC 13), which -Werror turns into a
# failed optimised build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()

# The host builds without sanitizers (the simulator's) carry the C++ runtime and libgcc inside
# each executable and shared library: loading them as shared objects, their symbols looked up and
# relocated at every start, took the simulator 4 of the 11 ms a bare `firmware_host --help` took.
# The sanitized builds keep them shared, as their runtimes expect, and so does a target that links
# a shared C++ library built against the shared runtime (the benchmark library: the target property
# VESK_SHARED_CXX_RUNTIME): two runtimes in one process give two operator new and delete, and the
# memory one allocates the other frees (the system heap's routing only replaces the executable's).
if(NOT CMAKE_CROSSCOMPILING AND NOT VESK_SANITIZE)
    set(_vesk_static_runtime "$<NOT:$<BOOL:$<TARGET_PROPERTY:VESK_SHARED_CXX_RUNTIME>>>")
    add_link_options("$<$<AND:$<LINK_LANGUAGE:CXX>,${_vesk_static_runtime}>:-static-libstdc++>"
                     "$<${_vesk_static_runtime}:-static-libgcc>")
endif()

# Host links with LLVM's linker where it is installed (Debian's lld; VESK_HOST_LINKER=default
# keeps the compiler's own): the test executables each link most of the firmware with the
# sanitizers, and lld links them several times faster than the GNU linker, in a fraction of its
# memory. The device's links keep the cross toolchain's linker, whose map and size the device
# checks read. (A project that only configures, without C++, links nothing.)
set(VESK_HOST_LINKER lld CACHE STRING "Linker of the host builds: lld, or default")
if(NOT CMAKE_CROSSCOMPILING AND VESK_HOST_LINKER STREQUAL "lld" AND CMAKE_CXX_COMPILER_LOADED)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld VESK_HAVE_LLD)
    if(VESK_HAVE_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()
