// Port of the chip's unique device id: 96 bits written by the chip's maker, read as memory.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kMcuUidAddress = 0x0BFA0700u;
constexpr size_t kMcuUidSize = 12;

// Its first byte (device address kMcuUidAddress); the bytes in the order they are stored.
const volatile uint8_t* mcu_uid_base(void);
