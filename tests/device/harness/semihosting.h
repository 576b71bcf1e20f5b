// Output and exit of the pure-logic test image through semihosting: the debugger (here QEMU)
// serves the requests the image makes with a breakpoint instruction.
#pragma once

// Writes a zero-terminated text to the debugger's console.
void semihosting_write(const char* text);

// Ends the run: QEMU exits with status 0 when `success`, 1 otherwise.
[[noreturn]] void semihosting_exit(bool success);
