// The board's configuration file: settings, comments and blanks, the lines it refuses, the keys
// no one read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <sim_board_config.h>

#include "host_test_support.h"

namespace {

// Overwrites board.conf in the temporary directory and loads it. The temporary ofstream closes at
// the end of its statement, so the text is flushed before the load reads it.
bool load(const vesk_test::HostTempDir& dir, const std::string& text, std::string* error) {
    std::ofstream(dir.file("board.conf")) << text;
    return sim_board_config_load(dir.file("board.conf"), error);
}

}  // namespace

TEST(SimBoardConfig, SettingsCommentsAndUnreadKeys) {
    vesk_test::HostTempDir dir;
    std::string error, value;
    // Covers a comment, a blank line, padding, a value holding '=', a CRLF ending and an empty
    // value. Only the first '=' splits, and the trailing CR is dropped.
    ASSERT_TRUE(load(dir, "# the board\n\n  uid = 0011  \nsecond=a = b\r\nthird =\n", &error))
        << error;
    EXPECT_TRUE(sim_board_config_get("uid", &value));
    EXPECT_EQ(value, "0011");
    // uid has already been read, so only the two keys not yet fetched are unread; reading them
    // empties the list.
    EXPECT_THAT(sim_board_config_unread(), ::testing::ElementsAre("second", "third"));
    EXPECT_TRUE(sim_board_config_get("second", &value));
    EXPECT_EQ(value, "a = b");
    EXPECT_TRUE(sim_board_config_get("third", &value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(sim_board_config_get("fourth", &value));
    EXPECT_TRUE(sim_board_config_unread().empty());

    // A missing file loads successfully and replaces the earlier settings with none.
    ASSERT_TRUE(sim_board_config_load(dir.file("missing.conf"), &error));
    EXPECT_FALSE(sim_board_config_get("uid", &value)) << "a missing file has no settings";
    sim_board_config_reset();
}

TEST(SimBoardConfig, RefusedLinesNameTheirNumber) {
    vesk_test::HostTempDir dir;
    std::string error, value;
    ASSERT_TRUE(load(dir, "uid = 00\n", &error));
    EXPECT_FALSE(load(dir, "uid = 00\njust words\n", &error));
    EXPECT_THAT(error, ::testing::EndsWith("board.conf line 2: not a setting (key = value)"));
    EXPECT_TRUE(sim_board_config_get("uid", &value)) << "the earlier settings are kept";
    EXPECT_FALSE(load(dir, "= 1\n", &error));
    EXPECT_THAT(error, ::testing::EndsWith("line 1: not a setting (key = value)"));
    EXPECT_FALSE(load(dir, "a = 1\nb = 2\na = 3\n", &error));
    EXPECT_THAT(error, ::testing::EndsWith("line 3: 'a' is set twice"));
    sim_board_config_reset();
}
