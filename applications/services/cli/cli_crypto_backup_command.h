// The command line's "crypto_backup" command (the command table's row
// crypto_backup_client_command): copies the co-processor's 20480-byte user-data area over the
// intercom's crypto backup channel to "/bkp/crypto_backup.bin", writes it back, compares the two
// or deletes the file, ending with the result line "RET: 0" or "RET: 1".
//
// The area holds the co-processor's keys, so the file keeps it sealed to this device
// (device_seal.h, purpose "crypto_backup") together with its SHA-256: restore and verify check it
// before anything is sent, and a plain 20480-byte file from an older firmware is still taken.
// Restore, like remove, asks before the area is replaced.
#pragma once

#include <containers/pipe.h>
#include <vesk/core/vesk_string.h>

void crypto_backup_client_command(PipeSide* pipe, VeskString* args, void* context);
