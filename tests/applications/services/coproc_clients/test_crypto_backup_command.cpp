// The "crypto_backup" command against the co-processor model's user-data area over the device's
// link, with the storage service on the RAM card: a sealed backup that verifies and restores, a
// byte changed in the area, a tampered file refused before any frame, a plain file from an older
// firmware, the remove confirmation, a refused and a late answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <cli_crypto_backup_command.h>
#include <coproc_crypto_backup.h>
#include <coproc_link.h>

#include "cli_session_support.h"
#include "intercom_test_support.h"
#include "storage_test_support.h"

using namespace intercom_test;
using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

constexpr size_t kRuns = 16;

struct Run {
    vesk_test::CliTranscript* output;
    uint32_t requests_before = 0;
    uint32_t requests_after = 0;
};

vesk_test::CliTranscript g_output[kRuns];
Run g_runs[kRuns];
size_t g_count;
uint8_t g_area_start[kCoprocUserDataSize];
uint8_t g_area_end[kCoprocUserDataSize];
char g_file_start[16];
bool g_file_exists_end;
size_t g_file_size_end;
bool g_late_dropped;

storage_test::Card* g_card_ptr;

// Runs "crypto_backup <args>", answering "y" to a question when `answer` is given.
void command(const char* args, const char* answer = nullptr) {
    Run& run = g_runs[g_count];
    run.output = &g_output[g_count];
    ++g_count;
    run.requests_before = coproc_crypto_backup_requests();
    {
        vesk_test::CliSession::Options options;
        options.stack_size = 4096;
        vesk_test::CliSession session(run.output, crypto_backup_client_command, args, options);
        if (answer != nullptr && session.wait_for("y/n")) session.send(answer);
        session.finish();
    }
    run.requests_after = coproc_crypto_backup_requests();
}

std::string text(size_t i) {
    return g_output[i].text();
}
uint32_t frames(size_t i) {
    return g_runs[i].requests_after - g_runs[i].requests_before;
}

void model_reset() {
    coproc_crypto_backup_reset();
    coproc_link_set_receiver(
        [](uint8_t channel, const uint8_t* data, size_t size, void*) {
            if (channel == kCoprocCryptoBackupChannel) coproc_crypto_backup_receive(data, size);
        },
        nullptr);
}

template <typename Body>
void with_card(Body body) {
    g_count = 0;
    static Body* s_body;
    s_body = &body;
    run_intercom(
        [](Intercom*) {
            storage_test::Card card;
            g_card_ptr = &card;
            Storage* storage = storage_test::start_storage(&card);
            storage_backup_set_readonly(storage, false);
            (*s_body)(card);
            vesk_record_close(RECORD_STORAGE);
        },
        model_reset, Clock::Virtual);
}

}  // namespace

TEST(CryptoBackupCommand, SealedBackupVerifiesRestoresAndIsKept) {
    with_card([](storage_test::Card& card) {
        coproc_crypto_backup_area(g_area_start);
        command("create");  // 0
        const std::string file = card.bkp.content("crypto_backup.bin");
        snprintf(g_file_start, sizeof g_file_start, "%s", file.substr(0, 7).c_str());
        command("verify");        // 1
        command("restore", "y");  // 2
        command("create");        // 3: the file is there
        uint8_t changed[kCoprocUserDataSize];
        coproc_crypto_backup_area(changed);
        changed[100] ^= 0x01;
        coproc_crypto_backup_set_area(changed);
        command("verify");  // 4
        changed[100] ^= 0x01;
        coproc_crypto_backup_set_area(changed);
        command("remove");      // 5
        command("remove yes");  // 6
        g_file_exists_end = card.bkp.exists("crypto_backup.bin");
        command("remove Yes");  // 7
        command("restore");     // 8: no file
        command("");            // 9
        coproc_crypto_backup_area(g_area_end);
        g_file_size_end = card.bkp.exists("crypto_backup.bin");
    });
    EXPECT_THAT(text(0), HasSubstr("\033[32mData successfully created to /bkp/crypto_backup.bin"));
    EXPECT_THAT(text(0), EndsWith("RET: 0\r\n"));
    EXPECT_EQ(frames(0), 3u);  // NwpInit, Read, NwpDeinit
    EXPECT_STREQ(g_file_start, "sealed:");
    EXPECT_THAT(text(1), HasSubstr("Data verification successful to /bkp/crypto_backup.bin"));
    EXPECT_THAT(text(1), EndsWith("RET: 0\r\n"));
    EXPECT_THAT(text(2), HasSubstr("y/n"));
    EXPECT_THAT(text(2), HasSubstr("\rProgress: 2%, write: 512 bytes "));
    EXPECT_THAT(text(2), HasSubstr("\rProgress: 100%, write: 20480 bytes\r\n"));
    EXPECT_THAT(text(2), EndsWith("RET: 0\r\n"));
    EXPECT_EQ(frames(2), 43u);  // NwpInit, wipe, 40 writes, NwpDeinit
    EXPECT_THAT(text(3), EndsWith("RET: 1\r\n"));
    EXPECT_EQ(frames(3), 0u);
    EXPECT_THAT(text(4), HasSubstr("Error: Data verification failed to /bkp/crypto_backup.bin"));
    EXPECT_THAT(text(4), EndsWith("RET: 1\r\n"));
    for (size_t i : {5u, 6u}) {
        EXPECT_THAT(text(i), HasSubstr("Deleting this file in the future may result")) << i;
        EXPECT_THAT(text(i), EndsWith("RET: 1\r\n")) << i;
    }
    EXPECT_TRUE(g_file_exists_end);
    EXPECT_THAT(text(7), HasSubstr("File /bkp/crypto_backup.bin removed successfully"));
    EXPECT_THAT(text(8), HasSubstr("Error: Failed to read data from /bkp/crypto_backup.bin"));
    EXPECT_THAT(text(8), EndsWith("RET: 1\r\n"));
    EXPECT_EQ(frames(8), 0u);
    EXPECT_EQ(text(9),
              "Usage:\r\ncrypto_backup <cmd> <args>\r\nCmd list:\r\n"
              "\tcreate\t\t - create user_data NWP\r\n\tremove\t\t - remove user_data NWP\r\n"
              "\trestore\t\t - restore user_data NWP\r\n\tverify\t\t - verify user_data NWP\r\n");
    EXPECT_FALSE(g_file_size_end);
    EXPECT_EQ(memcmp(g_area_start, g_area_end, kCoprocUserDataSize), 0);
}

// A file changed by one character is refused before any frame; a plain one from an older
// firmware restores.
TEST(CryptoBackupCommand, TamperedFileRefusedPlainFileRestores) {
    with_card([](storage_test::Card& card) {
        command("create");  // 0
        std::string file = card.bkp.content("crypto_backup.bin");
        file[5000] = file[5000] == '0' ? '1' : '0';
        card.bkp.put_file("crypto_backup.bin", file);
        command("restore", "y");  // 1
        std::string plain(kCoprocUserDataSize, '\0');
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i % 251);
        card.bkp.put_file("crypto_backup.bin", plain);
        command("restore", "y");  // 2
        coproc_crypto_backup_area(g_area_end);
    });
    EXPECT_THAT(text(1), HasSubstr("Error: Failed to read data from /bkp/crypto_backup.bin"));
    EXPECT_THAT(text(1), EndsWith("RET: 1\r\n"));
    EXPECT_EQ(frames(1), 0u);
    EXPECT_THAT(text(2), EndsWith("RET: 0\r\n"));
    for (size_t i = 0; i < kCoprocUserDataSize; ++i)
        ASSERT_EQ(g_area_end[i], static_cast<uint8_t>(i % 251)) << i;
}

// A refused NwpInit ends the transfer at once; an answer that comes after the wait is dropped
// with a log line, and so is an answer of the wrong size.
TEST(CryptoBackupCommand, RefusedAndLateAnswers) {
    with_card([](storage_test::Card&) {
        on_model([] { coproc_crypto_backup_set_answer(CoprocCryptoBackupAnswerNack, 0); });
        command("create");  // 0
        on_model([] { coproc_crypto_backup_set_answer(CoprocCryptoBackupAnswerAsk, 16000); });
        command("verify");  // 1
        g_late_dropped =
            wait_until([] { return !log_lines_with("Dropped a late frame").empty(); }, 5000);
        on_model([] { coproc_crypto_backup_set_answer(CoprocCryptoBackupAnswerWrongSize, 0); });
        command("create");  // 2
    });
    EXPECT_THAT(text(0), HasSubstr("\033[31mError: NWP initialization failed\r\n"));
    EXPECT_THAT(text(0), EndsWith("RET: 1\r\n"));
    EXPECT_EQ(frames(0), 1u);
    EXPECT_THAT(text(1), HasSubstr("Error: NWP initialization timeout"));
    EXPECT_THAT(text(1), EndsWith("RET: 1\r\n"));
    EXPECT_TRUE(g_late_dropped);
    // A frame of the wrong size is logged and dropped: the request times out, nothing halts.
    EXPECT_THAT(text(2), HasSubstr("Error: NWP initialization timeout"));
    EXPECT_THAT(text(2), EndsWith("RET: 1\r\n"));
    EXPECT_FALSE(log_lines_with("that is no event").empty());
}
