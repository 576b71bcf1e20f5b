// The simulator process: the device's firmware on the host kernel, on the simulated board.
//
// The host main does what the device's reset path and board do before the firmware's main: it
// reads the options (its own and those of every model), lays out the state directory (the models
// attach their files there), opens the log port, the control socket and the trace, sets what a
// crash, a reset and a power event do, starts the kernel's reset context, runs SystemInit and
// then the firmware's main, which never returns: the host main thread becomes the kernel's
// supervisor once the scheduler starts.
//
// How the process ends (exit codes: core/sim_exit_codes.h):
// - power removal (Ctrl+C, SIGTERM, SIGHUP, "power off" or "backup-loss" on the control
//   channel): the state files are written (and, for a backup-domain loss, its files removed),
//   exit code 0;
// - system reset (the firmware's, or "reset" on the control channel): the state files are
//   written, then the binary is executed again with the same options (--reset=reexec) or the
//   process exits with 87 (--reset=exit);
// - crash: per --on-crash; with exit, crash.txt in the state directory holds the report and the
//   exit code is 86;
// - a jump out of the firmware: 88 (system bootloader), 89 (SRAM), 90 (flash); an interrupt with
//   no handler: 91. With --reset=reexec a jump into SRAM runs the image loaded there instead
//   (sram_stage.h: the update stage), which resets into the firmware it installed;
//
// Everything that allocates happens here before the kernel starts: from then on the main thread
// is firmware and allocates from the firmware's heap, and the reset and crash paths run in
// firmware threads of a halted system, where nothing may allocate.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <firmware_main.h>
#include <mcu_host.h>
#include <mcu_host_models.h>
#include <system_init.h>
#include <vesk/core/check.h>
#include <vesk_port.h>

#include "board_power.h"
#include "control_socket.h"
#include "debug_probe.h"
#include "log_port.h"
#include "sim_events.h"
#include "sim_exit_codes.h"
#include "sim_model.h"
#include "sim_network.h"
#include "sim_options.h"
#include "sim_power.h"
#include "sim_process.h"
#include "sim_state.h"
#include "sim_trace.h"
#include "sram_stage.h"

namespace {

constexpr int kDrainMs = 2000;

constexpr char kUsageHead[] =
    "Usage: firmware_host [options]\n"
    "The simulated device: the firmware running on the host kernel.\n"
    "\n";
constexpr char kUsageTail[] =
    "  --help                 this text\n"
    "\n"
    "Ctrl+C removes power: the state files are written and the process exits with 0.\n"
    "The control channel is the socket control.sock in the state directory (tools/simctl).\n";

SimProcessOptions g_options;
LogPortOptions g_log_port;
DebugProbeOptions g_probe;
ControlSocketOptions g_control;
SimNetworkOptions g_network;
std::string g_crash_path;
std::vector<std::string> g_reexec_strings;
std::vector<char*> g_reexec_argv;

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void say(const char* text) {
    write_all(2, text, strlen(text));
}

// Halt policy "exit": the report into crash.txt, then the log port's queue out.
void before_crash_exit(void) {
    static char report[64 * 1024];
    const size_t n = log_port_copy_crash_report(report, sizeof report);
    const int fd = open(g_crash_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (n > 0) {
            write_all(fd, report, n);
        } else {
            // The crash came before the log reached its port: only the message is known.
            const char* message = __vesk_check_message;
            if (message == VESK_CRASH_MESSAGE_ASSERT) message = "vesk_assert failed";
            if (message == VESK_CRASH_MESSAGE_CHECK) message = "vesk_check failed";
            if (message == nullptr) message = "Fatal Error";
            const char* head = "[CRASH] (before the log port was up) ";
            write_all(fd, head, strlen(head));
            write_all(fd, message, strlen(message));
            write_all(fd, "\n", 1);
        }
        close(fd);
    }
    log_port_drain(kDrainMs);
    sim_models_flush();
}

// What a reset keeps across the re-execution: the log port and the control socket, which it
// passes on; every other descriptor (the network back end's host connections among them) ends
// with the old run, as a reset drops the device's connections.
void prepare_exec(void) {
    close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    log_port_prepare_exec();
    control_socket_prepare_exec();
}

// A power event: the world is already stopped, the state written and the lifetimes applied.
void on_power_event(SimPowerEvent event) {
    log_port_drain(kDrainMs);
    if (event != SimPowerEventSystemReset) _exit(SimExitPowerRemoved);
    if (g_options.reset == SimResetMode::Exit) _exit(SimExitReset);
    if (g_options.max_resets != 0 && g_options.reset_count + 1 >= g_options.max_resets) {
        say("firmware_host: too many resets in a row, exiting\n");
        _exit(SimExitReset);
    }
    prepare_exec();
    execv("/proc/self/exe", g_reexec_argv.data());
    say("firmware_host: re-execution failed\n");
    _exit(SimExitReset);
}

// The firmware left (a jump, an unhandled interrupt): the log port's queue out, then the code. A
// jump into SRAM with --reset=reexec runs the image there (sram_stage.h), which ends in a reset.
void on_end_of_run(int exit_code) {
    log_port_drain(kDrainMs);
    if (exit_code == SimExitJumpSram && g_options.reset == SimResetMode::Reexec &&
        (g_options.max_resets == 0 || g_options.reset_count + 1 < g_options.max_resets)) {
        sim_state_apply(SimPowerEventSystemReset);
        prepare_exec();
        sram_stage_run();
    }
    _exit(exit_code);
}

// Power removal by signal: the signals are blocked in every thread and taken here.
void power_watch(sigset_t set) {
    int signo = 0;
    while (sigwait(&set, &signo) != 0) {
    }
    sim_power_event(SimPowerEventPowerRemoval, "signal");
}

void kernel_assert(const char* file, int line) {
    (void)file;
    (void)line;
    vesk_crash("FreeRTOS Assert");
}

bool make_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

std::string usage() {
    return kUsageHead + sim_options_usage() + kUsageTail;
}

int setup_failed(const std::string& what) {
    fprintf(stderr, "firmware_host: %s\n", what.c_str());
    return SimExitSetupFailed;
}

}  // namespace

// The debug probe's stop after the core runtime's initialisation: the link routes the firmware's
// call of vesk_init here (CMakeLists.txt: --wrap=_Z9vesk_initv).
extern "C" void __real__Z9vesk_initv(void);
extern "C" void __wrap__Z9vesk_initv(void) {
    __real__Z9vesk_initv();
    debug_probe_core_ready();
}

int main(int argc, char** argv) {
    sim_process_register_options(&g_options);
    log_port_register_options(&g_log_port);
    debug_probe_register_options(&g_probe);
    control_socket_register_options(&g_control);
    sim_network_register_options(&g_network);
    sim_trace_register_options();
    board_power_add_verbs();
    log_port_add_verbs();
    sim_network_add_verbs();
    std::string error;
    if (!sim_models_register(&error)) return setup_failed(error);
    bool help = false;
    if (!sim_options_parse(argc - 1, argv + 1, &help, &error)) {
        fprintf(stderr, "firmware_host: %s\n%s", error.c_str(), usage().c_str());
        return SimExitUsage;
    }
    if (help) {
        fputs(usage().c_str(), stdout);
        return 0;
    }

    sigset_t power;
    sigemptyset(&power);
    sigaddset(&power, SIGINT);
    sigaddset(&power, SIGTERM);
    sigaddset(&power, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &power, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::thread(power_watch, power).detach();

    if (!make_dir(g_options.state_dir)) {
        return setup_failed("cannot use the state directory " + g_options.state_dir + ": " +
                            strerror(errno));
    }
    sim_state_set_dir(g_options.state_dir);
    // A start that is no re-execution follows a power removal: what lives on the board's power
    // alone is gone.
    if (g_options.reset_count == 0) sim_state_apply(SimPowerEventPowerRemoval);
    const char* trace_error = nullptr;
    if (!sim_trace_start_from_options(&trace_error)) {
        return setup_failed(std::string("cannot open the trace: ") + trace_error);
    }
    SimTrace("board", "start").u32("reset_count", g_options.reset_count).emit();
    if (!sim_models_attach(&error)) return setup_failed(error);
    if (!sim_network_open(g_network, &error)) return setup_failed(error);
    if (!debug_probe_open_capture(&g_probe, &error)) return setup_failed(error);
    g_crash_path = g_options.state_dir + "/crash.txt";

    if (!log_port_open(g_log_port, &error)) return setup_failed(error);
    log_port_attach();
    if (!control_socket_open(g_control, g_options.state_dir + "/control.sock", &error))
        return setup_failed(error);

    std::vector<std::string> carried = {sim_process_reset_count_arg(g_options)};
    if (const std::string fds = log_port_fds_arg(); !fds.empty()) carried.push_back(fds);
    if (const std::string fd = control_socket_fd_arg(); !fd.empty()) carried.push_back(fd);
    g_reexec_strings = sim_options_reexec_args({argv + 1, argv + argc}, carried);
    g_reexec_argv.push_back(argv[0]);
    for (std::string& s : g_reexec_strings) g_reexec_argv.push_back(s.data());
    g_reexec_argv.push_back(nullptr);
    sram_stage_prepare(g_options.state_dir, {g_reexec_argv.begin() + 1, g_reexec_argv.end()});

    mcu_host_set_halt_policy(g_options.on_crash, before_crash_exit);
    sim_power_set_handler(on_power_event);
    sim_power_set_exit_handler(on_end_of_run);
    vesk_port_set_assert_handler(kernel_assert);

    // Under the virtual clock board time jumps with the kernel's tick.
    vesk_port_set_time_jump(sim_events_jump);
    VeskPortConfig config;
    vesk_port_config_default(&config);
    config.clock = g_options.clock;
    config.tick_start = g_options.tick_start;
    vesk_port_init(&config);
    mcu_host_attach_kernel();
    mcu_host_install_fault_handlers();
    debug_probe_attach(&g_probe);
    control_socket_serve();

    SystemInit();
    firmware_main();
}
