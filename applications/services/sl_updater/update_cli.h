// The command line's "update": a bundle installed through the updater ("install" a manifest,
// "install_tar" a bundle file, "install_web" a link), or the co-processor flashed through its ROM
// bootloader ("917" an MCU image, "917_ta" a network-processor image, "917_probe" its version
// line, debug flag only).
#pragma once

#include <containers/pipe.h>
#include <vesk/core/vesk_string.h>

void update_cli_command(PipeSide* pipe, VeskString* args, void* context);
