# Layers and back ends: what each library may use, and how a build chooses the implementations
# behind the firmware's facades.
#
# Firmware code (deps, wqt_layers, targets, lib, applications) is built as it would be for the
# device.
# Every firmware library names its rank and its dependencies in one line, after add_library and
# its include folders:
#
#   vesk_firmware_library(<target> <rank> [THIRD_PARTY] [PUBLIC <deps>...] [PRIVATE <deps>...]
#                         [INTERFACE <deps>...])
#
# The ranks, from the ground up: base < core < hal < driver < lib < service < app
#
#   base     the facades (kernel API, MCU ports, checks) and what stands on them alone: the
#            hardware layer's base modules, our FAT, tar, heatshrink and GUI libraries
#   core     the core runtime, its printf formatter, the toolbox's text and number utilities
#   hal      the hardware layer's peripheral modules
#   driver   chip drivers, and the hardware-layer modules built on them
#   lib      libraries over the core and the hardware layer (CLI, containers, network)
#   service  services and the libraries that work through their client APIs (the widgets and
#            the themes that style them, over the storage and GUI services)
#   app      applications, the tables and the start-up
#
# A library links only libraries of its own rank or below, facades, and never a host library.
# The call also adds the firmware's compiler flags (vesk_firmware_flags); THIRD_PARTY, for an
# outside library compiled from its source, adds its own warning flags instead
# (vesk_third_party_flags: warnings that are no errors). Either way the library is checked as
# any other.
#
# Host code (platform/ back ends and glue, tools, tests) names no rank:
#
#   vesk_host_library(<target>)     linked only by executables, platform/ and tests
#
# Facades and back ends. A facade is an API whose implementation the build chooses: its headers
# are all that its users see, and it links its back end for linking only, so no user gets the back
# end's headers or depends on it in the target graph:
#
#   vesk_facade(<name> <rank> INCLUDE <folders>... [HEADERS <files>...] [SYSTEM])
#       HEADERS (relative to the first folder, or absolute) are the API; without it every header of the
#       folders is. The link check below accepts what the API declares as provided. SYSTEM for
#       an outside library's headers.
#   vesk_set_backend(<facade> <backend>|NONE [TARGET <executables>...])
#       The build's back end (cmake/VeskBackends.cmake says it once for each facade and build):
#       a target, or NONE when the build leaves it out (on the device, what its start-up code
#       will bring; tables, which each executable links). With TARGET, the back end of those
#       executables only: a test or a host tool that runs the API on another implementation.
#
# Checks:
# - At the end of the configuration: every firmware library's links (a link upward, to a host
#   library or to a library that names no layer is an error), what reaches its compiler (no host
#   library's usage requirements), and no cycle among the firmware libraries.
# - In the build, for every firmware library:
#   - the include lint (tools/check_includes.py) before it compiles: no `#include "../` that
#     leaves the library's folder, and no host library's include folder on its include path;
#   - a link of the library alone (vesk_link_alone_<library>): the library whole, relocatable,
#     with its declared dependencies and without any back end; what it then leaves undefined must
#     be declared by a facade it links (tools/check_device_link.py), or be the C and C++ runtime
#     the device has. A call into a library it does not declare fails here, as does a host call.
# The folders that hold each rank are cmake/VeskFolders.cmake's.
# tests/layers plants a violation of each rule and expects the build to fail.

set(VESK_RANKS base core hal driver lib service app)

function(_vesk_rank_index rank out_var)
    list(FIND VESK_RANKS "${rank}" index)
    if(index LESS 0)
        message(FATAL_ERROR "Unknown rank \"${rank}\": one of ${VESK_RANKS}")
    endif()
    set(${out_var} ${index} PARENT_SCOPE)
endfunction()

function(vesk_firmware_library target rank)
    _vesk_rank_index(${rank} index)
    set_property(TARGET ${target} PROPERTY VESK_LAYER firmware)
    set_property(TARGET ${target} PROPERTY VESK_RANK ${rank})
    set_property(GLOBAL APPEND PROPERTY VESK_FIRMWARE_LIBRARIES ${target})
    set(links ${ARGN})
    set(flags vesk_firmware_flags)
    if(links AND "${ARGV2}" STREQUAL "THIRD_PARTY")
        list(POP_FRONT links)
        set(flags vesk_third_party_flags)
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
        target_link_libraries(${target} PRIVATE ${flags})
    endif()
    if(links)
        target_link_libraries(${target} ${links})
    endif()
endfunction()

function(vesk_host_library target)
    set_property(TARGET ${target} PROPERTY VESK_LAYER host)
    set_property(GLOBAL APPEND PROPERTY VESK_HOST_TARGETS ${target})
endfunction()

# The compiler flags' targets are the ground of both layers.
set_target_properties(vesk_firmware_flags vesk_third_party_flags PROPERTIES VESK_LAYER firmware
                      VESK_RANK base)
vesk_host_library(vesk_platform_flags)

function(vesk_facade name rank)
    cmake_parse_arguments(F "SYSTEM" "" "INCLUDE;HEADERS" ${ARGN})
    if(NOT F_INCLUDE)
        message(FATAL_ERROR "vesk_facade(${name}): INCLUDE names the folder of its headers")
    endif()
    add_library(${name} INTERFACE)
    if(F_SYSTEM)
        target_include_directories(${name} SYSTEM INTERFACE ${F_INCLUDE})
    else()
        target_include_directories(${name} INTERFACE ${F_INCLUDE})
    endif()
    vesk_firmware_library(${name} ${rank})
    set_property(TARGET ${name} PROPERTY VESK_FACADE TRUE)
    set(api)
    if(F_HEADERS)
        list(GET F_INCLUDE 0 folder)
        foreach(header IN LISTS F_HEADERS)
            cmake_path(ABSOLUTE_PATH header BASE_DIRECTORY ${folder} OUTPUT_VARIABLE file)
            list(APPEND api ${file})
        endforeach()
    else()
        set(api ${F_INCLUDE})
    endif()
    set_property(TARGET ${name} PROPERTY VESK_FACADE_API ${api})
    set_property(GLOBAL APPEND PROPERTY VESK_FACADES ${name})
    # The back end: the linking executable's own choice (vesk_set_backend ... TARGET), else the
    # build's, filled in once the configuration has read every choice.
    set(own "$<TARGET_PROPERTY:VESK_BACKEND_${name}>")
    set(chosen "$<IF:$<BOOL:${own}>,${own},$<TARGET_PROPERTY:${name},VESK_BUILD_BACKEND>>")
    target_link_libraries(${name} INTERFACE
        "$<LINK_ONLY:$<$<NOT:$<STREQUAL:${chosen},NONE>>:${chosen}>>")
endfunction()

function(vesk_set_backend facade backend)
    cmake_parse_arguments(B "" "" "TARGET" ${ARGN})
    if(B_TARGET)
        set_property(TARGET ${B_TARGET} PROPERTY VESK_BACKEND_${facade} ${backend})
    else()
        set_property(GLOBAL PROPERTY VESK_BACKEND_OF_${facade} ${backend})
    endif()
endfunction()

# A link item as a target name: $<LINK_ONLY:x> (a static library's private dependency) is x;
# other generator expressions (a facade's back end) are no target.
function(_vesk_link_item item out_var)
    set(name "")
    if(item MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
        set(name ${CMAKE_MATCH_1})
    elseif(NOT item MATCHES "\\$<" AND TARGET ${item})
        set(name ${item})
    endif()
    if(name AND TARGET ${name})
        get_target_property(aliased ${name} ALIASED_TARGET)
        if(aliased)
            set(name ${aliased})
        endif()
    endif()
    set(${out_var} ${name} PARENT_SCOPE)
endfunction()

# The targets a target links directly, for linking or for its usage requirements.
function(_vesk_direct_links target out_var)
    set(links)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(items ${target} ${property})
        if(items)
            foreach(item IN LISTS items)
                _vesk_link_item("${item}" name)
                if(name)
                    list(APPEND links ${name})
                endif()
            endforeach()
        endif()
    endforeach()
    list(REMOVE_DUPLICATES links)
    set(${out_var} ${links} PARENT_SCOPE)
endfunction()

# The targets whose usage requirements (include folders above all) reach the sources of
# `target`: what it links, and what those pass on to their consumers. Links for linking only
# (a facade's back end, a static library's private dependencies) pass nothing on.
function(_vesk_compile_closure target out_var)
    set(seen)
    get_target_property(pending ${target} LINK_LIBRARIES)
    if(NOT pending)
        set(pending)
    endif()
    list(LENGTH pending left)
    while(left GREATER 0)
        list(POP_FRONT pending current)
        if(TARGET ${current} AND NOT current IN_LIST seen)
            list(APPEND seen ${current})
            get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
            if(interface)
                foreach(item IN LISTS interface)
                    if(NOT item MATCHES "^\\$<")
                        list(APPEND pending ${item})
                    endif()
                endforeach()
            endif()
        endif()
        list(LENGTH pending left)
    endwhile()
    set(${out_var} ${seen} PARENT_SCOPE)
endfunction()

# The firmware libraries and facades a firmware library links, directly or through others, for
# any purpose but a facade's back end.
function(_vesk_firmware_closure target out_var)
    set(seen)
    set(pending ${target})
    list(LENGTH pending left)
    while(left GREATER 0)
        list(POP_FRONT pending current)
        if(NOT current IN_LIST seen)
            list(APPEND seen ${current})
            get_target_property(facade ${current} VESK_FACADE)
            if(NOT facade)
                _vesk_direct_links(${current} links)
                foreach(link IN LISTS links)
                    get_target_property(layer ${link} VESK_LAYER)
                    if(layer STREQUAL "firmware")
                        list(APPEND pending ${link})
                    endif()
                endforeach()
            endif()
        endif()
        list(LENGTH pending left)
    endwhile()
    list(REMOVE_ITEM seen ${target})
    set(${out_var} ${seen} PARENT_SCOPE)
endfunction()

# Each firmware library's direct links: firmware libraries or facades of its rank or below.
function(_vesk_check_links target)
    get_target_property(rank ${target} VESK_RANK)
    _vesk_rank_index(${rank} own)
    get_target_property(facade ${target} VESK_FACADE)
    if(facade)
        return()  # its links are its back end's
    endif()
    _vesk_direct_links(${target} links)
    foreach(link IN LISTS links)
        get_target_property(layer ${link} VESK_LAYER)
        get_target_property(imported ${link} IMPORTED)
        if(layer STREQUAL "host")
            message(FATAL_ERROR "Firmware library ${target} links the host library ${link}: "
                                "firmware sees the kernel API and the port facades only")
        elseif(layer STREQUAL "firmware")
            get_target_property(their_rank ${link} VESK_RANK)
            _vesk_rank_index(${their_rank} theirs)
            if(theirs GREATER own)
                message(FATAL_ERROR "Firmware library ${target} (rank ${rank}) links ${link} "
                                    "(rank ${their_rank}), which stands above it")
            endif()
        elseif(imported)
            message(FATAL_ERROR "Firmware library ${target} links the outside library ${link}: "
                                "a facade (vesk_facade) wraps it and the build picks it as a back end")
        else()
            message(FATAL_ERROR "Firmware library ${target} links ${link}, which names no layer "
                                "(vesk_firmware_library or vesk_host_library)")
        endif()
    endforeach()
    _vesk_compile_closure(${target} closure)
    foreach(linked IN LISTS closure)
        get_target_property(layer ${linked} VESK_LAYER)
        if(layer STREQUAL "host")
            message(FATAL_ERROR "Firmware library ${target} gets the headers of the host library ${linked}: "
                                "firmware sees the kernel API and the port facades only")
        endif()
    endforeach()
endfunction()

# No cycle among the firmware libraries: a depth-first walk over their links, with the path
# that led to each library.
function(_vesk_visit target path)
    get_property(done GLOBAL PROPERTY _VESK_VISITED_${target})
    if(done)
        return()
    endif()
    if(target IN_LIST path)
        list(FIND path ${target} at)
        list(SUBLIST path ${at} -1 loop)
        list(APPEND loop ${target})
        list(JOIN loop " -> " text)
        message(FATAL_ERROR "The firmware libraries link in a circle: ${text}")
    endif()
    list(APPEND path ${target})
    get_target_property(facade ${target} VESK_FACADE)
    if(NOT facade)
        _vesk_direct_links(${target} links)
        foreach(link IN LISTS links)
            get_target_property(layer ${link} VESK_LAYER)
            if(layer STREQUAL "firmware")
                _vesk_visit(${link} "${path}")
            endif()
        endforeach()
    endif()
    set_property(GLOBAL PROPERTY _VESK_VISITED_${target} TRUE)
endfunction()

function(_vesk_check_cycles)
    get_property(firmware GLOBAL PROPERTY VESK_FIRMWARE_LIBRARIES)
    foreach(target IN LISTS firmware)
        _vesk_visit(${target} "")
    endforeach()
endfunction()

# The back end each facade gets in this build.
function(_vesk_apply_backends)
    get_property(facades GLOBAL PROPERTY VESK_FACADES)
    foreach(facade IN LISTS facades)
        get_property(backend GLOBAL PROPERTY VESK_BACKEND_OF_${facade})
        if(NOT backend)
            message(FATAL_ERROR "No back end for the facade ${facade} in this build: "
                                "vesk_set_backend(${facade} <backend>|NONE) in cmake/VeskBackends.cmake")
        endif()
        if(NOT backend STREQUAL "NONE" AND NOT TARGET ${backend})
            message(FATAL_ERROR "The back end ${backend} of the facade ${facade} is no target")
        endif()
        set_property(TARGET ${facade} PROPERTY VESK_BUILD_BACKEND ${backend})
    endforeach()
endfunction()

# The include folders of host libraries, but those of facades (a host back end offers its
# facade's folder too).
function(_vesk_host_include_folders out_var)
    get_property(facades GLOBAL PROPERTY VESK_FACADES)
    set(allowed)
    foreach(target IN LISTS facades)
        get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
        if(dirs)
            list(APPEND allowed ${dirs})
        endif()
    endforeach()
    get_property(hosts GLOBAL PROPERTY VESK_HOST_TARGETS)
    set(refused)
    foreach(target IN LISTS hosts)
        get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
        if(dirs)
            foreach(dir IN LISTS dirs)
                if(NOT dir MATCHES "\\$<" AND NOT dir IN_LIST allowed)
                    list(APPEND refused ${dir})
                endif()
            endforeach()
        endif()
    endforeach()
    list(REMOVE_DUPLICATES refused)
    set(${out_var} ${refused} PARENT_SCOPE)
endfunction()

# The sources of a library that are files of their own, absolute: neither generated nor given by
# a generator expression.
function(vesk_written_sources target out_var)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(files)
    foreach(source IN LISTS sources)
        if(source MATCHES "\\$<")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE file)
        get_source_file_property(generated ${file} TARGET_DIRECTORY ${target} GENERATED)
        if(NOT generated)
            list(APPEND files ${file})
        endif()
    endforeach()
    set(${out_var} ${files} PARENT_SCOPE)
endfunction()

# The include lint and the link alone of one firmware library.
function(_vesk_add_library_checks target refused_folders)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY")
        return()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    vesk_written_sources(${target} files)
    list(FILTER files INCLUDE REGEX "\\.(c|cc|cpp|h|hpp)$")

    list(JOIN refused_folders ":" refused_text)
    set(dir ${CMAKE_BINARY_DIR}/layers/${target})
    set(stamp ${dir}/includes.stamp)
    set(include_dirs "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_includes.py
                --target ${target} --folder ${source_dir} --stamp ${stamp} --depfile ${stamp}.d
                "--include-dirs=$<JOIN:${include_dirs},:>" "--refused-dirs=${refused_text}"
                ${files}
        DEPENDS ${files} ${PROJECT_SOURCE_DIR}/tools/check_includes.py
        DEPFILE ${stamp}.d
        COMMENT "Checking the includes of ${target}"
        VERBATIM)
    add_custom_target(vesk_includes_${target} DEPENDS ${stamp})
    add_dependencies(${target} vesk_includes_${target})

    # The link alone: a relocatable link of the library whole with its declared dependencies,
    # every facade's back end left out.
    set(alone vesk_link_alone_${target})
    add_executable(${alone} ${_VESK_EMPTY_SOURCE})
    if(excluded)
        set_target_properties(${alone} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
    set_target_properties(${alone} PROPERTIES SUFFIX .o RUNTIME_OUTPUT_DIRECTORY ${dir}
                          LINK_OPTIONS "")
    get_property(facades GLOBAL PROPERTY VESK_FACADES)
    foreach(facade IN LISTS facades)
        set_property(TARGET ${alone} PROPERTY VESK_BACKEND_${facade} NONE)
    endforeach()
    target_link_libraries(${alone} PRIVATE ${target})
    target_link_options(${alone} PRIVATE -r ${_VESK_ALONE_LINK_OPTIONS}
                        LINKER:--whole-archive $<TARGET_FILE:${target}> LINKER:--no-whole-archive)

    _vesk_firmware_closure(${target} closure)
    set(providers)
    foreach(linked IN LISTS closure)
        get_target_property(facade ${linked} VESK_FACADE)
        if(facade)
            get_target_property(api ${linked} VESK_FACADE_API)
            list(JOIN api "," api)
            list(APPEND providers "--provider=${linked}=${api}")
        endif()
    endforeach()
    add_custom_command(TARGET ${alone} POST_BUILD
        COMMAND ${_VESK_LINK_CHECK} --name "${target} linked alone" ${providers}
                $<TARGET_FILE:${alone}>
        VERBATIM)
endfunction()

function(vesk_check_layers)
    _vesk_apply_backends()
    get_property(firmware GLOBAL PROPERTY VESK_FIRMWARE_LIBRARIES)
    foreach(target IN LISTS firmware)
        _vesk_check_links(${target})
    endforeach()
    _vesk_check_cycles()
    # The list of firmware libraries, for the check of CMake's target graph (tests/layers).
    list(JOIN firmware "\n" text)
    file(WRITE ${CMAKE_BINARY_DIR}/layers/firmware_libraries.txt "${text}\n")
    if(NOT CMAKE_CXX_COMPILER)
        return()  # a project that only configures (tests/layers/configure)
    endif()

    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    _vesk_host_include_folders(refused)
    set(_VESK_EMPTY_SOURCE ${CMAKE_BINARY_DIR}/layers/link_alone.cpp)
    file(WRITE ${_VESK_EMPTY_SOURCE}.new "// The link-alone checks' own object: empty.\n")
    file(COPY_FILE ${_VESK_EMPTY_SOURCE}.new ${_VESK_EMPTY_SOURCE} ONLY_IF_DIFFERENT)
    set(check ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check_device_link.py)
    if(CMAKE_CROSSCOMPILING)
        # newlib and the C++ runtime are linked: what stays undefined of them are the system
        # calls the device's run-time glue provides.
        find_program(VESK_DEVICE_CXXFILT NAMES arm-none-eabi-c++filt REQUIRED)
        set(_VESK_LINK_CHECK ${check} --nm ${CMAKE_NM} --cxxfilt ${VESK_DEVICE_CXXFILT}
            --c-library-calls)
        set(_VESK_ALONE_LINK_OPTIONS)
        # After everything else on the link line (the links alone are this folder's executables).
        set(CMAKE_CXX_STANDARD_LIBRARIES "-Wl,--start-group -lstdc++ -lc -lm -lgcc -Wl,--end-group"
            PARENT_SCOPE)
    else()
        # The host's C library is not linked: the ISO C functions its headers declare stand for
        # what the device's C library will provide (tools/c_library_functions.c).
        find_program(VESK_HOST_CXXFILT NAMES c++filt REQUIRED)
        set(functions ${CMAKE_BINARY_DIR}/layers/c_library_functions.txt)
        add_custom_command(
            OUTPUT ${functions}
            COMMAND ${CMAKE_C_COMPILER} -std=c11 -fsyntax-only -aux-info ${functions}
                    ${PROJECT_SOURCE_DIR}/tools/c_library_functions.c
            DEPENDS ${PROJECT_SOURCE_DIR}/tools/c_library_functions.c
            COMMENT "Listing the C library's functions"
            VERBATIM)
        add_custom_target(vesk_c_library_functions DEPENDS ${functions})
        set(_VESK_LINK_CHECK ${check} --nm ${CMAKE_NM} --cxxfilt ${VESK_HOST_CXXFILT}
            --c-library-declarations ${functions} --host-runtime)
        set(_VESK_ALONE_LINK_OPTIONS -nostdlib)
    endif()
    foreach(target IN LISTS firmware)
        _vesk_add_library_checks(${target} "${refused}")
        if(TARGET vesk_link_alone_${target} AND TARGET vesk_c_library_functions)
            add_dependencies(vesk_link_alone_${target} vesk_c_library_functions)
        endif()
    endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vesk_check_layers)
