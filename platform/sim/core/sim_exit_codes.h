// How the simulator process ends: every exit code in one place. The host back ends and the
// simulator's main use these; the README lists them.
#pragma once

enum SimExitCode : int {
    // Power removed (Ctrl+C, SIGTERM, SIGHUP, the control channel's "power off" and
    // "backup-loss"): the state is written first.
    SimExitPowerRemoved = 0,
    // The simulator could not start: its state directory, a state file, the log port.
    SimExitSetupFailed = 1,
    // The command line was refused.
    SimExitUsage = 2,
    // The firmware crashed and the halt policy is "exit"; crash.txt holds the report.
    SimExitCrash = 86,
    // A system reset with --reset=exit (or one re-execution too many).
    SimExitReset = 87,
    // The firmware jumped to the chip's system bootloader (its firmware update mode).
    SimExitJumpSystemBootloader = 88,
    // The firmware jumped to an image in SRAM (the update stage).
    SimExitJumpSram = 89,
    // The firmware jumped to the start of its own flash image.
    SimExitJumpFlash = 90,
    // An interrupt fired whose vector is the default handler (no handler linked).
    SimExitUnhandledInterrupt = 91,
    // The charger's power switch put the device into ship mode (the battery disconnected).
    SimExitShipMode = 92,
};
