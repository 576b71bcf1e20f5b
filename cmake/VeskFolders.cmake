# The folders of the ranks: which rank each firmware folder stands at, so that the tree shows the
# layers that cmake/VeskLayers.cmake enforces.
#
# A folder stands at the rank the table below gives its longest listed prefix. Its libraries stand
# at that rank, or lower when they are parts of its own module (a service's pure logic, a
# facade's headers); never higher ("." in the table stands for the project's root). At the end of
# the configuration every firmware library's folder (the deepest folder with a CMakeLists.txt, or
# listed in the table, that holds all its own sources or its facade's headers) is held against
# the table, and the configuration fails on a library above its folder's rank, on a folder the table
# does not list, and on a host library with sources outside platform/, tools/ and tests/. The
# map of ranks, folders and libraries is printed, and written, with each library's sources and
# include path, to layers/folders.json of the build folder for the include graph's check
# (tools/check_folder_graph.py: no include from a folder into a folder of a higher rank).
# Libraries of tests/ (the layer probes, the tests' tables) stand outside the map.
set(VESK_FOLDER_RANKS
    deps                                base
    deps/mongoose                       lib
    deps/tinyusb                        lib
    platform/kernel                     base
    platform/mcu                        base
    platform/tally_counter              base
    wqt_layers                          core
    targets/k45/vesk_hal/base           base
    targets/k45/vesk_hal                hal
    targets/k45/vesk_hal/board          driver
    targets/k45                         lib
    targets/k45/mongoose                service
    targets/k45/src                     app
    lib/toolbox                         core
    lib/drivers                         driver
    lib                                 lib
    lib/toolbox/storage                 service
    lib/anim_file                       service
    lib/gui_widgets                     service
    lib/lvgl_addons                     service
    lib/settings_views                  service
    lib/firmware_applications_u5        app
    applications/services               service
    applications/services/cli           app
    applications/services/loader        app
    applications/services/desktop       app
    applications                        app)

# The rank of a folder (relative to the project's root): the table's longest prefix of it, or
# NOTFOUND.
function(_vesk_folder_rank folder out_var)
    set(best_length -1)
    set(best NOTFOUND)
    set(table ${VESK_FOLDER_RANKS})
    while(table)
        list(POP_FRONT table prefix rank)
        if(prefix STREQUAL ".")
            set(length 0)  # the project's root holds every folder
        else()
            string(LENGTH "${prefix}" length)
        endif()
        if((prefix STREQUAL "." OR folder STREQUAL prefix OR folder MATCHES "^${prefix}/")
           AND length GREATER best_length)
            set(best_length ${length})
            set(best ${rank})
        endif()
    endwhile()
    set(${out_var} ${best} PARENT_SCOPE)
endfunction()

# Appends a file to the list when it is the project's own: in the source tree, but neither in a
# build folder nor among the outside sources the setup fetches into build/third_party.
macro(_vesk_own_file file list_var)
    if("${file}" MATCHES "^${PROJECT_SOURCE_DIR}/" AND NOT "${file}" MATCHES "^${CMAKE_BINARY_DIR}/"
       AND NOT "${file}" MATCHES "^${PROJECT_SOURCE_DIR}/build/")
        list(APPEND ${list_var} ${file})
    endif()
endmacro()

# A target's own files, absolute: its non-generated sources, or a facade's headers.
function(_vesk_target_files target out_var)
    set(files)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
        vesk_written_sources(${target} sources)
        foreach(file IN LISTS sources)
            _vesk_own_file(${file} files)
        endforeach()
    else()
        get_target_property(facade ${target} VESK_FACADE)
        if(facade)
            get_target_property(api ${target} VESK_FACADE_API)
            foreach(path IN LISTS api)
                if(IS_DIRECTORY ${path})
                    # A facade without a list of headers: every header of its folders.
                    file(GLOB_RECURSE headers LIST_DIRECTORIES false ${path}/*.h)
                    foreach(header IN LISTS headers)
                        _vesk_own_file(${header} files)
                    endforeach()
                else()
                    _vesk_own_file(${path} files)
                endif()
            endforeach()
        endif()
    endif()
    set(${out_var} ${files} PARENT_SCOPE)
endfunction()

# Whether a folder (absolute) is a module's: it has a CMakeLists.txt, or the table lists it.
function(_vesk_module_folder folder out_var)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${folder})
    set(listed FALSE)
    set(table ${VESK_FOLDER_RANKS})
    while(table)
        list(POP_FRONT table prefix rank)
        if(relative STREQUAL prefix)
            set(listed TRUE)
        endif()
    endwhile()
    if(listed OR EXISTS ${folder}/CMakeLists.txt)
        set(${out_var} TRUE PARENT_SCOPE)
    else()
        set(${out_var} FALSE PARENT_SCOPE)
    endif()
endfunction()

# A target's folder, relative to the project's root: the deepest module folder (above) that holds
# all its own files, or the folder of its CMakeLists.txt when it has none (an interface library,
# a facade of an outside library).
function(_vesk_target_folder target out_var)
    _vesk_target_files(${target} files)
    if(files)
        list(POP_FRONT files first)
        cmake_path(GET first PARENT_PATH folder)
        foreach(file IN LISTS files)
            while(NOT file MATCHES "^${folder}/")
                cmake_path(GET folder PARENT_PATH folder)
            endwhile()
        endforeach()
        _vesk_module_folder(${folder} module)
        while(NOT module AND folder MATCHES "^${PROJECT_SOURCE_DIR}/")
            cmake_path(GET folder PARENT_PATH folder)
            _vesk_module_folder(${folder} module)
        endwhile()
    else()
        get_target_property(folder ${target} SOURCE_DIR)
    endif()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    if(folder STREQUAL "")
        set(folder .)
    endif()
    set(${out_var} ${folder} PARENT_SCOPE)
endfunction()

function(vesk_check_folders)
    get_property(firmware GLOBAL PROPERTY VESK_FIRMWARE_LIBRARIES)
    set(rows)
    set(errors)
    set(json_libraries)
    foreach(target IN LISTS firmware)
        get_target_property(defined_in ${target} SOURCE_DIR)
        file(RELATIVE_PATH defined_in ${PROJECT_SOURCE_DIR} ${defined_in})
        _vesk_target_folder(${target} folder)
        if(folder MATCHES "^tests(/|$)" OR defined_in MATCHES "^tests(/|$)")
            continue()
        endif()
        get_target_property(rank ${target} VESK_RANK)
        _vesk_folder_rank(${folder} folder_rank)
        if(NOT folder_rank)
            list(APPEND errors "Firmware library ${target} lies in ${folder}, which has no rank")
            continue()
        endif()
        _vesk_rank_index(${rank} own)
        _vesk_rank_index(${folder_rank} folder_index)
        if(own GREATER folder_index)
            list(APPEND errors "Firmware library ${target} (rank ${rank}) lies in ${folder}, a "
                               "folder of rank ${folder_rank}")
        endif()
        list(APPEND rows "${folder_index}|${folder}|${folder_rank}|${target}|${rank}")

        _vesk_target_files(${target} files)
        list(TRANSFORM files REPLACE "^(.+)$" "\"\\1\"")
        list(JOIN files ", " files)
        get_target_property(facade ${target} VESK_FACADE)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            set(include_dirs "$<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>")
        else()
            set(include_dirs "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
        endif()
        set(include_dirs "\"$<JOIN:$<REMOVE_DUPLICATES:${include_dirs}>,\"$<COMMA> \">\"")
        if(facade)
            set(facade true)
        else()
            set(facade false)
        endif()
        list(APPEND json_libraries "    {\"name\": \"${target}\", \"rank\": \"${rank}\", \"folder\": \"${folder}\", \"facade\": ${facade},\n     \"files\": [${files}],\n     \"include_dirs\": [${include_dirs}]}")
    endforeach()

    get_property(hosts GLOBAL PROPERTY VESK_HOST_TARGETS)
    foreach(target IN LISTS hosts)
        _vesk_target_files(${target} files)
        if(NOT files)
            continue()  # it only names an outside library, or flags
        endif()
        _vesk_target_folder(${target} folder)
        if(NOT folder MATCHES "^(platform|tools|tests)(/|$)")
            list(APPEND errors "Host library ${target} lies in ${folder}: host code lives in "
                               "platform/, tools/ or tests/")
        endif()
    endforeach()
    if(errors)
        list(JOIN errors "\n  " text)
        message(FATAL_ERROR "The folders do not show the ranks (cmake/VeskFolders.cmake: a "
                            "library stands at its folder's rank or below):\n  ${text}")
    endif()

    # The map, folder by folder from the ground up.
    list(SORT rows COMPARE NATURAL)
    set(last "")
    set(line "")
    foreach(row IN LISTS rows)
        string(REPLACE "|" ";" row "${row}")
        list(GET row 1 folder)
        list(GET row 2 folder_rank)
        list(GET row 3 target)
        list(GET row 4 rank)
        if(NOT folder STREQUAL last)
            if(line)
                message(STATUS "${line}")
            endif()
            string(REPEAT " " 8 pad)
            string(SUBSTRING "${folder_rank}${pad}" 0 8 shown)
            set(line "Layers: ${shown}${folder}:")
            set(last ${folder})
        endif()
        if(rank STREQUAL folder_rank)
            string(APPEND line " ${target}")
        else()
            string(APPEND line " ${target} (${rank})")
        endif()
    endforeach()
    if(line)
        message(STATUS "${line}")
    endif()

    set(table ${VESK_FOLDER_RANKS})
    set(json_folders)
    while(table)
        list(POP_FRONT table prefix rank)
        list(APPEND json_folders "    \"${prefix}\": \"${rank}\"")
    endwhile()
    list(JOIN json_folders ",\n" json_folders)
    list(TRANSFORM VESK_RANKS REPLACE "^(.+)$" "\"\\1\"" OUTPUT_VARIABLE ranks)
    list(JOIN ranks ", " ranks)
    list(JOIN json_libraries ",\n" json_libraries)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layers/folders.json CONTENT
         "{\n  \"root\": \"${PROJECT_SOURCE_DIR}\",\n  \"ranks\": [${ranks}],\n  \"folders\": {\n${json_folders}\n  },\n  \"libraries\": [\n${json_libraries}\n  ]\n}\n")
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vesk_check_folders)
