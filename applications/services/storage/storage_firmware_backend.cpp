// The storage service as the firmware runs it: the thread entry of the service table's row
// "StorageSrv" on the binding storage_firmware_backend, which puts the FAT back end on the card
// of the SD/eMMC driver and the real-time clock. The FAT library's clock for the time stamps of
// entries is the same real-time clock.
#include <datetime/datetime.h>
#include <ff.h>
#include <vesk_hal_rtc.h>

#include "storage_ext.h"
#include "storage_posix.h"
#include "storage_service.h"

namespace {

constexpr uint16_t kFatFirstYear = 1980;

}  // namespace

const StorageBackend storage_firmware_backend = {
    storage_ext_init_bsp,       storage_ext_init,       storage_ext_mk_partititons,
    vesk_hal_rtc_get_timestamp, storage_posix_api_init,
};

int32_t storage_srv(void*) {
    storage_srv_run(&storage_firmware_backend);
}

// The real-time clock in the FAT time-stamp form (whose years run from 1980 to 2107, past the
// clock's 2106); a time before 1980 is 1980-01-01 00:00:00.
extern "C" DWORD get_fattime(void) {
    DateTime now;
    datetime_timestamp_to_datetime(&now, vesk_hal_rtc_get_timestamp());
    if (now.date.year < kFatFirstYear) return DWORD{1} << 21 | DWORD{1} << 16;
    return DWORD(now.date.year - kFatFirstYear) << 25 | DWORD{now.date.month} << 21 |
           DWORD{now.date.dayofmonth} << 16 | DWORD{now.time.hour} << 11 |
           DWORD{now.time.minute} << 5 | DWORD{now.time.second} / 2;
}
