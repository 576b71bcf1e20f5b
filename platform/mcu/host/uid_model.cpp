// Host model of the unique device id: 12 bytes that never change, taken from the board's
// configuration (board.conf, key "uid") when the simulator attaches its models, or the default id
// of a board without one.
#include "uid_model.h"

#include <string.h>

#include <array>
#include <string>

#include "sim_board_config.h"

namespace {

static_assert(kSimBoardUidSize == kMcuUidSize);

std::array<uint8_t, kMcuUidSize> g_uid = std::to_array(kSimBoardDefaultUid);

bool attach(std::string* error) {
    return sim_board_config_uid(g_uid.data(), error);
}

}  // namespace

SIM_MODEL(uid_model) = {
    .name = "uid",
    .attach = attach,
};

const volatile uint8_t* mcu_uid_base(void) {
    return g_uid.data();
}

void uid_model_set(const uint8_t uid[kMcuUidSize]) {
    memcpy(g_uid.data(), uid, kMcuUidSize);
}
