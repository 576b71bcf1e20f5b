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
constexpr uint16_t kFatLastYear = 2107;

}  // namespace

const StorageBackend storage_firmware_backend = {
    storage_ext_init_bsp,       storage_ext_init,       storage_ext_mk_partititons,
    vesk_hal_rtc_get_timestamp, storage_posix_api_init,
};

int32_t storage_srv(void*) {
    storage_srv_run(&storage_firmware_backend);
}

// The real-time clock in the FAT time-stamp form; times outside its years 1980 to 2107 are held
// at their ends.
extern "C" DWORD get_fattime(void) {
    DateTime now;
    datetime_timestamp_to_datetime(&now, vesk_hal_rtc_get_timestamp());
    if (now.date.year < kFatFirstYear) return DWORD{1} << 21 | DWORD{1} << 16;
    if (now.date.year > kFatLastYear) {
        now = {{kFatLastYear, 12, 31, UTZ_MONDAY}, {23, 59, 59}};
    }
    return DWORD(now.date.year - kFatFirstYear) << 25 | DWORD{now.date.month} << 21 |
           DWORD{now.date.dayofmonth} << 16 | DWORD{now.time.hour} << 11 |
           DWORD{now.time.minute} << 5 | DWORD{now.time.second} / 2;
}
