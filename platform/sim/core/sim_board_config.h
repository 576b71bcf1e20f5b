// The board's configuration: what makes this simulated board the one it is rather than another of
// its kind (the chip's unique id, how its chips came from their makers). It is the file board.conf
// of the state directory, written by people and tools and never by the simulator: one setting a
// line as "key = value", blank lines and lines starting with '#' ignored. A missing file is a
// board with every default.
//
// Extension point: a model reads its keys with sim_board_config_get when it attaches (sim_model.h)
// and parses the value itself; after every model has attached, a key that none of them read is a
// set-up error, so a misspelt key is never silently a default.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

constexpr char kSimBoardConfigFile[] = "board.conf";

// Reads `path` as the board's configuration (a missing file: no settings). False with a message
// naming the line on a line that is no setting or a key given twice.
bool sim_board_config_load(const std::string& path, std::string* error);
// Forgets every setting.
void sim_board_config_reset(void);

// The value of `key` (blanks around it removed); false when the board does not set it. Marks the
// key as read.
bool sim_board_config_get(const char* key, std::string* value);
// The keys set that no one has read, in file order.
std::vector<std::string> sim_board_config_unread(void);

// The chip's unique id, key "uid": 24 hexadecimal digits, the bytes in the order the chip stores
// them; without the key, kSimBoardDefaultUid. False with a message when the value is malformed.
constexpr size_t kSimBoardUidSize = 12;
constexpr uint8_t kSimBoardDefaultUid[kSimBoardUidSize] = {0x27, 0x00, 0x3C, 0x00, 0x0D, 0x51,
                                                           0x32, 0x33, 0x33, 0x35, 0x38, 0x37};
bool sim_board_config_uid(uint8_t uid[kSimBoardUidSize], std::string* error);
