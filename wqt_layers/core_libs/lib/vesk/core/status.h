// Status codes, wait constants, flag options and errors, and thread signals of the core runtime.
#pragma once

#include <stdint.h>

typedef enum : int32_t {
    VeskStatusOk = 0,
    VeskStatusError = -1,
    VeskStatusErrorTimeout = -2,
    VeskStatusErrorResource = -3,
    VeskStatusErrorParameter = -4,
    VeskStatusErrorNoMemory = -5,
    VeskStatusErrorISR = -6,
    VeskStatusReserved = 0x7FFFFFFF,
} VeskStatus;

// Every time-out of the core runtime is a count of kernel ticks (1 ms).
typedef enum : uint32_t {
    VeskWaitForever = 0xFFFFFFFFu,
} VeskWait;

// Options of event-flag and thread-flag waits (bits that may be combined).
typedef enum : uint32_t {
    VeskFlagWaitAny = 0x00000000u,
    VeskFlagWaitAll = 0x00000001u,
    VeskFlagNoClear = 0x00000002u,
} VeskFlag;

// A flags result with this bit set is an error, never a set of flags.
constexpr uint32_t VeskFlagError = 0x80000000u;
constexpr uint32_t VeskFlagErrorUnknown = 0xFFFFFFFFu;
constexpr uint32_t VeskFlagErrorTimeout = 0xFFFFFFFEu;
constexpr uint32_t VeskFlagErrorResource = 0xFFFFFFFDu;
constexpr uint32_t VeskFlagErrorParameter = 0xFFFFFFFCu;
constexpr uint32_t VeskFlagErrorISR = 0xFFFFFFFAu;

typedef enum : uint32_t {
    VeskSignalExit = 0,
    VeskSignalAboutToExit = 1,
    VeskSignalCustom = 100,  // first value free for the program's own signals
} VeskSignal;
