// The simulator process: the device's firmware on the host kernel.
//
// The host main does what the device's reset path and board do before the firmware's main: it
// reads the options, lays out the state directory (the backup SRAM is file-backed there), opens
// the log port, sets what a crash, a reset and a power removal do, starts the kernel's reset
// context, runs SystemInit and then the firmware's main, which never returns: the host main
// thread becomes the kernel's supervisor once the scheduler starts.
//
// How the process ends:
// - power removal (Ctrl+C, SIGTERM, SIGHUP): the state files are written, exit code 0;
// - system reset: the state files are written, then the binary is executed again with the same
//   options (--reset=reexec) or the process exits with 87 (--reset=exit);
// - crash: per --on-crash; with exit, crash.txt in the state directory holds the report and the
//   exit code is 86.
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

#include "debug_probe.h"
#include "log_port.h"
#include "sim_options.h"
#include "sim_process.h"

namespace {

constexpr int kUsageExitCode = 2;
constexpr int kDrainMs = 2000;

constexpr char kUsageHead[] =
    "Usage: firmware_host [options]\n"
    "The simulated device: the firmware running on the host kernel.\n"
    "\n";
constexpr char kUsageTail[] =
    "  --help                 this text\n"
    "\n"
    "Ctrl+C removes power: the state files are written and the process exits with 0.\n";

SimProcessOptions g_options;
LogPortOptions g_log_port;
DebugProbeOptions g_probe;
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
    mcu_host_bkpsram_flush();
}

// A system reset: the world is already stopped and the backup SRAM written.
void on_reset(void) {
    log_port_drain(kDrainMs);
    if (g_options.reset == SimResetMode::Exit) _exit(kMcuHostResetExitCode);
    if (g_options.max_resets != 0 && g_options.reset_count + 1 >= g_options.max_resets) {
        say("firmware_host: too many resets in a row, exiting\n");
        _exit(kMcuHostResetExitCode);
    }
    log_port_prepare_exec();
    execv("/proc/self/exe", g_reexec_argv.data());
    say("firmware_host: re-execution failed\n");
    _exit(kMcuHostResetExitCode);
}

// Power removal: the signals are blocked in every thread and taken here.
void power_watch(sigset_t set) {
    int signo = 0;
    while (sigwait(&set, &signo) != 0) {
    }
    // Freeze the firmware so the state is written as it stood (unless a crash already did).
    if (!vesk_port_is_halted()) vesk_port_halt_world();
    log_port_drain(kDrainMs);
    mcu_host_bkpsram_flush();
    _exit(0);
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

}  // namespace

int main(int argc, char** argv) {
    sim_process_register_options(&g_options);
    log_port_register_options(&g_log_port);
    debug_probe_register_options(&g_probe);
    std::string error;
    bool help = false;
    if (!sim_options_parse(argc - 1, argv + 1, &help, &error)) {
        fprintf(stderr, "firmware_host: %s\n%s", error.c_str(), usage().c_str());
        return kUsageExitCode;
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
        fprintf(stderr, "firmware_host: cannot use the state directory %s: %s\n",
                g_options.state_dir.c_str(), strerror(errno));
        return 1;
    }
    const std::string bkpsram = g_options.state_dir + "/bkpsram.bin";
    if (!mcu_host_bkpsram_attach_file(bkpsram.c_str())) {
        fprintf(stderr, "firmware_host: cannot map %s: %s\n", bkpsram.c_str(), strerror(errno));
        return 1;
    }
    g_crash_path = g_options.state_dir + "/crash.txt";

    if (!log_port_open(g_log_port, &error)) {
        fprintf(stderr, "firmware_host: %s\n", error.c_str());
        return 1;
    }
    log_port_attach();

    std::vector<std::string> carried = {sim_process_reset_count_arg(g_options)};
    if (const std::string fds = log_port_fds_arg(); !fds.empty()) carried.push_back(fds);
    g_reexec_strings = sim_options_reexec_args({argv + 1, argv + argc}, carried);
    g_reexec_argv.push_back(argv[0]);
    for (std::string& s : g_reexec_strings) g_reexec_argv.push_back(s.data());
    g_reexec_argv.push_back(nullptr);

    mcu_host_set_halt_policy(g_options.on_crash, before_crash_exit);
    mcu_host_set_reset_handler(on_reset);
    vesk_port_set_assert_handler(kernel_assert);

    VeskPortConfig config;
    vesk_port_config_default(&config);
    config.clock = g_options.clock;
    config.tick_start = g_options.tick_start;
    vesk_port_init(&config);
    mcu_host_install_fault_handlers();
    debug_probe_attach(&g_probe);

    SystemInit();
    firmware_main();
}
