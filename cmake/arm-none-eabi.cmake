# Toolchain of the device's compile check: Debian's arm-none-eabi GCC for the STM32U595's
# Cortex-M33 with its single-precision FPU. Configure with -DVESK_FIRMWARE_ONLY=ON: the firmware's
# libraries are compiled against the kernel API and the port facades, and nothing is linked.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(_vesk_cpu "-mcpu=cortex-m33 -mthumb -mfpu=fpv5-sp-d16 -mfloat-abi=hard")

# newlib declares the POSIX functions the firmware uses (strdup, strnlen) only when asked.
set(CMAKE_C_FLAGS_INIT "${_vesk_cpu} -D_POSIX_C_SOURCE=200809L")
set(CMAKE_CXX_FLAGS_INIT "${_vesk_cpu} -D_POSIX_C_SOURCE=200809L -fno-exceptions -fno-rtti")
