// Helpers for tests on the simulated board: the reset context of main (a fresh kernel, the MCU
// models at power-on, the log up), host threads for the model side, the trace of a run read back
// as lines, and the backup domain kept in a state directory across starts.
#pragma once

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <backup_domain_model.h>
#include <bkpsram_model.h>
#include <mcu/pwr.h>
#include <mcu/rcc.h>
#include <mcu_host.h>
#include <mcu_host_models.h>
#include <rtc_model.h>
#include <sim_state.h>
#include <sim_trace.h>
#include <tamp_model.h>
#include <vesk/core/log.h>

#include "crash_test_support.h"
#include "firmware_failure_output.h"
#include "host_test_support.h"
#include "kernel_test_support.h"

namespace board_test {

// The reset context of main, before the scheduler: every MCU model at power-on, a fresh kernel
// with the models attached, the log up (on standard error unless asked otherwise). The test's
// thread is then firmware context, whose standard output goes to the log: its failed assertions
// are written to standard output as well (firmware_failure_output.h).
inline void boot_reset_context(bool log_to_stderr = true) {
    vesk_test::show_failures_of_firmware_contexts();
    mcu_host_power_on();
    mcu_host_set_halt_policy(McuHostHaltExit, nullptr);
    VeskPortConfig config = vesk_test::port_config(VeskPortClockManual);
    vesk_port_init(&config);
    mcu_host_attach_kernel();
    vesk_log_init();
    if (log_to_stderr) vesk_log_add_handler({vesk_test::stderr_log_handler, nullptr});
}

inline void end_reset_context() {
    vesk_port_deinit();
}

// The power controller clocked and the backup domain open for writes, as the start-up leaves
// them: BDCR (the LSE and its clock security, the RTC's clock) takes writes only then.
inline void open_backup_domain() {
    mcu_rcc_write(McuRccRegisterAhb3enr, mcu_rcc_read(McuRccRegisterAhb3enr) | kRccAhb3enrPwren);
    mcu_pwr_set_backup_write_enabled(true);
}

// Runs `f` on a host thread (model context: fault injection, the control channel's side) and
// waits for it. A plain POSIX thread, so that a firmware context may call this without
// allocating.
template <typename F>
void on_host_thread(F f) {
    pthread_t thread;
    pthread_create(
        &thread, nullptr,
        [](void* p) -> void* {
            (*static_cast<F*>(p))();
            return nullptr;
        },
        &f);
    pthread_join(thread, nullptr);
}

// A trace file of its own, removed at the end. A death test's child (which runs the test again)
// finds the parent's file through the environment.
struct TraceFile {
    static constexpr char kVariable[] = "VESK_TEST_TRACE_FILE";
    std::string path;
    bool owner = false;
    TraceFile() {
        if (const char* given = getenv(kVariable)) {
            path = given;
            return;
        }
        char tmpl[] = "/tmp/vesk_trace_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        path = tmpl;
        owner = true;
        setenv(kVariable, path.c_str(), 1);
    }
    ~TraceFile() {
        if (!owner) return;
        unlink(path.c_str());
        unsetenv(kVariable);
    }
    void start() const { sim_trace_open(path.c_str()); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream f(path);
        for (std::string line; std::getline(f, line);) out.push_back(line);
        return out;
    }
};

// The backup domain's files (backup SRAM, tamper registers, RTC, BDCR) in a state directory of
// their own, as the simulator keeps them between its starts: attach() maps them at a start (after
// the models' power-on), after(event) ends a start the way the power event does (the files
// written back, those the event does not keep removed). Removed with the folder at the end.
class BackupDomainState {
  public:
    BackupDomainState() {
        sim_state_set_dir(dir_.path());
        static const bool registered = [] {
            for (const SimModel* m :
                 {&bkpsram_model, &backup_domain_model, &tamp_model, &rtc_model})
                sim_state_register(m->state_files);
            return true;
        }();
        (void)registered;
    }
    ~BackupDomainState() { backup_domain_model_detach_state(); }
    BackupDomainState(const BackupDomainState&) = delete;
    BackupDomainState& operator=(const BackupDomainState&) = delete;

    bool attach() {
        std::string error;
        return backup_domain_model_attach_state(&error);
    }
    void after(SimPowerEvent event) {
        backup_domain_model_detach_state();
        sim_state_apply(event);
    }
    std::string file(const char* name) const { return dir_.file(name); }

  private:
    vesk_test::HostTempDir dir_{"vesk_backup_domain"};
};

// The bytes of a control-channel reply's base64 field; empty for malformed text.
inline std::vector<uint8_t> base64_decode(const std::string& text) {
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    if (text.size() % 4 != 0) return {};
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int d = static_cast<int>(k) >= 4 - pad ? 0 : digit(text[i + k]);
            if (d < 0) return {};
            group = group << 6 | static_cast<uint32_t>(d);
        }
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (pad < 2) out.push_back(static_cast<uint8_t>(group >> 8));
        if (pad < 1) out.push_back(static_cast<uint8_t>(group));
    }
    return out;
}

// The words of a line separated by blanks.
inline std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    while ((start = line.find_first_not_of(' ', start)) != std::string::npos) {
        const size_t end = line.find(' ', start);
        out.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        start = end;
    }
    return out;
}

}  // namespace board_test
