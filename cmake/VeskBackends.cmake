# The back end of every facade (cmake/VeskLayers.cmake), once for each build. A test or a host
# tool that runs a facade on another implementation says so for its own executable where it is
# defined: vesk_set_backend(<facade> <backend>|NONE TARGET <executable>).
#
#   facade               simulator and host builds          device build
#   vesk_kernel_api      vesk_kernel_host (POSIX threads)    NONE: the device's kernel, to come
#   vesk_mcu_api         vesk_mcu_host (the chip's models)   NONE: the register back ends, to come
#   vesk_check           vesk_core (the crash routine)       vesk_core
#   vesk_fatfs_disk      vesk_hal_sdmmc_fatfs (the card)     vesk_hal_sdmmc_fatfs
#   vesk_fatfs_clock     vesk_hal_sdmmc_fatfs (the RTC)      vesk_hal_sdmmc_fatfs
#   vesk_fatfs_memory    vesk_fatfs_heap (the system heap)   vesk_fatfs_heap
#   vesk_hash            vesk_hash_${VESK_HASH_BACKEND}      vesk_hash_${VESK_HASH_BACKEND}
#   vesk_mbedcrypto      Debian's libmbedcrypto              NONE: the device's mbedTLS, to come
#   vesk_zlib            Debian's zlib                       NONE: the device's zlib, to come
#   vesk_cjson           Debian's libcjson                   NONE: the device's cJSON, to come
#   vesk_lottie          vesk_lottie_rlottie (Debian's       vesk_lottie_none (refuses every
#                        rlottie)                            load: the widget shows nothing)
#   vesk_lwip            vesk_lwip_stack (lwIP from Debian's source, built for each)
#   vesk_lwip_port       vesk_lwip_glue (the stack's OS layer on the core runtime)
#   vesk_lvgl_binding    vesk_lvgl_posix (POSIX threads)     NONE: the GUI service, to come
#   vesk_lvgl_qrcode_api vesk_lvgl_qrcode (libqrencode)      NONE: the device's encoder, to come
#                        (the device link's check lets the image leave it to that)
#   vesk_power_api       NONE: the power service comes with the tables (its row's provider);
#                        tests of its callers link a double
#   vesk_mqtt_api, vorn_app_api
#                        NONE: the MQTT client and the timer application, to come (tests link
#                        doubles; the tables link their calls' stand-ins,
#                        lib/firmware_applications_u5/morlund_services_to_come.cpp)
#   vorn_widgets_api     NONE: the focus timer's widget headers, for their classes' rows in
#                        gui_classes.cpp (weak callbacks there: the programs with the focus
#                        timer link vorn_widgets, whose own replace them)
#   vesk_desktop_api, vesk_input_api  NONE: the desktop and the input service come with the
#                        tables (their rows' providers); tests of their callers link doubles
#   canvas_app_api, vesk_loader_api  NONE: the Canvas application and the loader come with the
#                        tables (their rows' providers); tests of their callers link them
#   vesk_light_sensor_api  NONE: the light sensor service comes with the tables (its row's
#                        provider); tests of its subscribers publish the events through a double
#   vesk_gui_api         NONE: the GUI service comes with the tables (its row's provider); the
#                        widgets' tests link a double
#   vesk_front_display_api, vesk_back_display_api  NONE: the display services come with the
#                        tables (their rows' providers); the GUI's tests link doubles
#   vesk_led_matrix_driver_api  vesk_drv_led_matrix (its register   vesk_drv_led_matrix
#                        code on the models of OCTOSPI1, TIM5/TIM8 and SPI2; the front display
#                        service's tests link a recording double)
#   vesk_firmware_tables_api  NONE: each executable links its set of tables (vesk_firmware_tables)
#   vesk_tinyusb_app     NONE: the USB device stack's application callbacks come with the USB
#                        network service (usb_network), which each executable links
#   vesk_tally_counter_api  vesk_tally_counter_model   NONE: the module template's imaginary
#                        peripheral (docs/adding_a_module.md) has no registers
#   vesk_mongoose_tls_port  vesk_tls_openssl (the host's       NONE: the device's TLS library,
#                        OpenSSL 3, platform/tls)            to come
set(VESK_HASH_BACKEND mbedtls2 CACHE STRING
    "Back end of the hash facade: lib/toolbox/hash_<name>.cpp (mbedtls2: mbedTLS 2.28)")

if(VESK_FIRMWARE_ONLY)
    vesk_set_backend(vesk_kernel_api NONE)
    vesk_set_backend(vesk_mcu_api NONE)
    vesk_set_backend(vesk_mbedcrypto NONE)
    vesk_set_backend(vesk_zlib NONE)
    vesk_set_backend(vesk_cjson NONE)
    vesk_set_backend(vesk_lottie vesk_lottie_none)
    vesk_set_backend(vesk_lvgl_binding NONE)
    vesk_set_backend(vesk_lvgl_qrcode_api NONE)
    vesk_set_backend(vesk_led_matrix_driver_api vesk_drv_led_matrix)
    vesk_set_backend(vesk_tally_counter_api NONE)
    vesk_set_backend(vesk_mongoose_tls_port NONE)
else()
    vesk_set_backend(vesk_kernel_api vesk_kernel_host)
    vesk_set_backend(vesk_mcu_api vesk_mcu_host)
    vesk_set_backend(vesk_mbedcrypto vesk_mbedcrypto_host)
    vesk_set_backend(vesk_zlib vesk_zlib_host)
    vesk_set_backend(vesk_cjson vesk_cjson_host)
    vesk_set_backend(vesk_lottie vesk_lottie_rlottie)
    vesk_set_backend(vesk_lvgl_binding vesk_lvgl_posix)
    vesk_set_backend(vesk_lvgl_qrcode_api vesk_lvgl_qrcode)
    vesk_set_backend(vesk_led_matrix_driver_api vesk_drv_led_matrix)
    vesk_set_backend(vesk_tally_counter_api vesk_tally_counter_model)
    vesk_set_backend(vesk_mongoose_tls_port vesk_tls_openssl)
endif()
vesk_set_backend(vesk_check vesk_core)
vesk_set_backend(vesk_fatfs_disk vesk_hal_sdmmc_fatfs)
vesk_set_backend(vesk_fatfs_clock vesk_hal_sdmmc_fatfs)
vesk_set_backend(vesk_fatfs_memory vesk_fatfs_heap)
vesk_set_backend(vesk_hash vesk_hash_${VESK_HASH_BACKEND})
vesk_set_backend(vesk_lwip vesk_lwip_stack)
vesk_set_backend(vesk_lwip_port vesk_lwip_glue)
vesk_set_backend(vesk_mongoose_platform vesk_mongoose_glue)
vesk_set_backend(vesk_power_api NONE)
vesk_set_backend(vesk_mqtt_api NONE)
vesk_set_backend(vesk_desktop_api NONE)
vesk_set_backend(vesk_input_api NONE)
vesk_set_backend(vorn_app_api NONE)
vesk_set_backend(vorn_widgets_api NONE)
vesk_set_backend(canvas_app_api NONE)
vesk_set_backend(vesk_loader_api NONE)
vesk_set_backend(vesk_light_sensor_api NONE)
vesk_set_backend(vesk_gui_api NONE)
vesk_set_backend(vesk_front_display_api NONE)
vesk_set_backend(vesk_back_display_api NONE)
vesk_set_backend(vesk_firmware_tables_api NONE)
vesk_set_backend(vesk_tinyusb_app NONE)
