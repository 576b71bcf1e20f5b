// The global lock: one mutex of the operating-system binding.
#include "lv_internal.h"
#include "lv_os.h"

namespace {

// The one mutex behind lv_lock, lv_lock_timeout and lv_unlock. lv_lock_init must run before any of
// them.
constinit lv_mutex_t global_lock{};

}  // namespace

void lv_lock_init(void) {
    const lv_result_t result = lv_mutex_init(&global_lock);
    LV_ASSERT(result == LV_RESULT_OK);
}

void lv_lock_deinit(void) {
    lv_mutex_delete(&global_lock);
}

void lv_lock(void) {
    const lv_result_t result = lv_mutex_lock(&global_lock);
    LV_ASSERT(result == LV_RESULT_OK);
}

// Unlike lv_lock and lv_unlock, a failure here is returned to the caller instead of being
// asserted.
lv_result_t lv_lock_timeout(uint32_t timeout_ms) {
    return lv_mutex_lock_timeout(&global_lock, timeout_ms);
}

void lv_unlock(void) {
    const lv_result_t result = lv_mutex_unlock(&global_lock);
    LV_ASSERT(result == LV_RESULT_OK);
}
