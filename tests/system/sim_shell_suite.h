// One simulator for a whole suite, reached through its command line's TCP port: started once in
// SetUpTestSuite on a state folder of its own (with a card holding the suite's files, when it
// names any), stopped in TearDownTestSuite. A start that loses its port to another program is
// tried again with a new one.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "card_image.h"
#include "host_test_support.h"
#include "sim_process.h"

namespace sim_test {

class SimShellSuite : public ::testing::Test {
  protected:
    // `files`: (local path, path on /ext) put on a new card first; `extra`: more options.
    static void start(const std::vector<std::pair<std::string, std::string>>& files,
                      const std::vector<std::string>& extra, const char* mkimage = nullptr) {
        state_ = new StateDir;
        if (!files.empty()) {
            std::vector<std::pair<std::string, std::string>> placed;
            for (const auto& [content, path] : files) {
                const std::string local = state_->file("card_" + std::to_string(placed.size()));
                write_file(local, content);
                placed.emplace_back(local, path);
            }
            if (!make_card_with_files(mkimage, state_->file("emmc.img"), placed).empty()) return;
        }
        for (int attempt = 0; attempt < 3 && sim_ == nullptr; ++attempt) {
            port_ = vesk_test::free_loopback_port();
            std::vector<std::string> args = {
                "--network=user", "--state-dir=" + state_->path, "--on-crash=exit",
                "--telnet-port=" + std::to_string(port_),
                "--http-port=" + std::to_string(vesk_test::free_loopback_port())};
            args.insert(args.end(), extra.begin(), extra.end());
            auto sim = std::make_unique<SimProcess>(VESK_FIRMWARE_HOST, args);
            if (sim->wait_for("CliSocketServer] \x1b[0mStarted") && sim->running())
                sim_ = sim.release();
        }
    }
    static void TearDownTestSuite() {
        if (sim_ != nullptr) {
            sim_->signal(SIGINT);
            sim_->wait_exit();
        }
        delete sim_;
        sim_ = nullptr;
        delete state_;
        state_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(sim_, nullptr) << "the simulator did not start its shell port";
        ASSERT_TRUE(sim_->running()) << sim_->errors();
    }
    static std::vector<std::string> nc() { return {"nc", "127.0.0.1", std::to_string(port_)}; }

    static inline StateDir* state_ = nullptr;
    static inline SimProcess* sim_ = nullptr;
    static inline uint16_t port_ = 0;
};

}  // namespace sim_test
