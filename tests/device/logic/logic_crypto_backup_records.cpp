// The crypto backup channel's event on the device's compiler: its byte layout (the command is a
// 32-bit field whatever the compiler makes of the enumeration) and a refused payload.
#include <string.h>

#include <intercom_records/crypto_backup_records.h>

#include "logic_test.h"

LOGIC_CASE(CryptoBackupRecords, LayoutAndRefusals) {
    static CryptoBackupEvent event;
    memset(&event, 0, sizeof event);
    event.cmd = CryptoBackupCmdError;
    event.address = 0x01020304;
    event.data_size = 1;
    event.data[0] = 0x5A;
    static uint8_t wire[kCryptoBackupEventSize];
    crypto_backup_event_write(event, wire);
    const uint8_t head[] = {0xFF, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1, 1, 0, 0, 0, 0x5A, 0};
    LOGIC_EXPECT(memcmp(wire, head, sizeof head) == 0);
    static CryptoBackupEvent back;
    LOGIC_EXPECT(!crypto_backup_event_read(wire, &back));  // Error is not sent
    wire[0] = CryptoBackupCmdAsk;
    wire[1] = wire[2] = wire[3] = 0;
    LOGIC_EXPECT(crypto_backup_event_read(wire, &back));
    LOGIC_EXPECT_EQ(static_cast<uint32_t>(back.cmd), 5u);
    LOGIC_EXPECT_EQ(back.address, 0x01020304u);
    LOGIC_EXPECT(!crypto_backup_event_read({wire, kCryptoBackupEventSize - 1}, &back));
}
