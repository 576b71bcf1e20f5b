# Layers the build enforces.
#
# Firmware code (wqt_layers, targets, lib, applications) is built as it would be for the device:
# it sees the kernel API and the MCU port facades, never the host kernel, the host back ends, the
# host glue or the simulator. Each library names its layer:
#
#   vesk_firmware_library(<target>)  code that runs on the device
#   vesk_host_library(<target>)      host back ends and glue, linked only by executables,
#                                    platform/ and tests
#
# At the end of the configuration every firmware library's sources are checked: a host library
# whose headers would reach them is an error. A firmware source therefore never gets a host header's folder on its
# include path, and including one fails to compile (tests/layers proves it).

function(vesk_firmware_library target)
    set_property(TARGET ${target} PROPERTY VESK_LAYER firmware)
    set_property(GLOBAL APPEND PROPERTY VESK_FIRMWARE_LIBRARIES ${target})
endfunction()

function(vesk_host_library target)
    set_property(TARGET ${target} PROPERTY VESK_LAYER host)
endfunction()

# The targets whose usage requirements (include folders above all) reach the sources of
# `target`: what it links, and what those pass on to their consumers. Links for linking only
# ($<LINK_ONLY:...>: a facade's back end, a static library's private dependencies) pass nothing
# on and are not followed.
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
                    if(NOT item MATCHES "^\\$<LINK_ONLY:")
                        list(APPEND pending ${item})
                    endif()
                endforeach()
            endif()
        endif()
        list(LENGTH pending left)
    endwhile()
    set(${out_var} ${seen} PARENT_SCOPE)
endfunction()

function(vesk_check_layers)
    get_property(firmware GLOBAL PROPERTY VESK_FIRMWARE_LIBRARIES)
    foreach(target IN LISTS firmware)
        _vesk_compile_closure(${target} closure)
        foreach(linked IN LISTS closure)
            get_target_property(layer ${linked} VESK_LAYER)
            if(layer STREQUAL "host")
                message(FATAL_ERROR "Firmware library ${target} gets the headers of the host library ${linked}: "
                                    "firmware sees the kernel API and the port facades only")
            endif()
        endforeach()
    endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vesk_check_layers)
