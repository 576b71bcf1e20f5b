# Toolchain of the device's compile check: Debian's arm-none-eabi GCC for the STM32U595's
# Cortex-M33 with its single-precision FPU and newlib. Configure with -DVESK_FIRMWARE_ONLY=ON: the
# firmware's libraries, compiled against the kernel API and the port facades, the device links that
# check what the firmware leaves to the kernel (targets/k45/device) and the pure-logic test image
# for QEMU's Cortex-M33 board (tests/device).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(_vesk_cpu "-mcpu=cortex-m33 -mthumb -mfpu=fpv5-sp-d16 -mfloat-abi=hard")
# Every function and object in a section of its own, so that a link drops what nothing reaches.
set(_vesk_sections "-ffunction-sections -fdata-sections")

# newlib declares the POSIX functions the firmware uses (strdup, strnlen) only when asked. Its
# fd_set, which the IP stack's select takes, holds FD_SETSIZE sockets (64 unless set): room for
# the stack's sockets (lwipopts.h MEMP_NUM_NETCONN; the stack refuses to build with fewer).
set(_vesk_libc "-D_POSIX_C_SOURCE=200809L -DFD_SETSIZE=128")
set(CMAKE_C_FLAGS_INIT "${_vesk_cpu} ${_vesk_sections} ${_vesk_libc}")
set(CMAKE_CXX_FLAGS_INIT "${_vesk_cpu} ${_vesk_sections} ${_vesk_libc} -fno-exceptions -fno-rtti")
# Executables bring their own start-up code and linker script; newlib-nano is the C library.
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_vesk_cpu} -nostartfiles --specs=nano.specs")
