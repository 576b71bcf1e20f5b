/*
 * Turns the SRAM image kept in the state directory into an executable and replaces the simulator
 * process with it. sram_stage_prepare must run first: it fixes the paths and the argument vector
 * while allocation is still allowed, so sram_stage_run only copies the file through a static
 * buffer and calls execv.
 */
#include "sram_stage.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "sim_state.h"

namespace {

constexpr size_t kPrefixBytes = 8;
constexpr size_t kMaxImageBytes = 0x200000;

std::string g_image_path;
std::string g_stage_path;
std::string g_state_dir;
std::string g_firmware;
// Its entries point into the strings above, so those must not change after preparation.
std::vector<char*> g_argv;
char g_buffer[kMaxImageBytes];

// The kept image less its prefix into the stage file; false when there is no program in it.
bool write_stage(void) {
    const int in = open(g_image_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    size_t size = 0;
    for (;;) {
        const ssize_t n = read(in, g_buffer + size, sizeof g_buffer - size);
        if (n <= 0) break;
        size += static_cast<size_t>(n);
    }
    close(in);
    // Eight bytes or fewer is only the two-word prefix, with no program after it.
    if (size <= kPrefixBytes) return false;
    const int out = open(g_stage_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0) return false;
    size_t done = kPrefixBytes;
    while (done < size) {
        const ssize_t n = write(out, g_buffer + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(out);
    return done == size;
}

}  // namespace

void sram_stage_prepare(const std::string& state_dir, const std::vector<char*>& reexec_args) {
    g_state_dir = state_dir;
    g_image_path = sim_state_path("sram_image.bin");
    g_stage_path = sim_state_path("sram_stage");
    char self[PATH_MAX];
    // readlink writes no terminating NUL, so its count sets the length; on failure FIRMWARE stays
    // empty and the run does nothing.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    g_firmware = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    g_argv = {g_stage_path.data(), g_state_dir.data(), g_firmware.data()};
    for (char* arg : reexec_args)
        if (arg != nullptr) g_argv.push_back(arg);
    g_argv.push_back(nullptr);
}

void sram_stage_run(void) {
    if (g_firmware.empty() || !write_stage()) return;
    // execv returns only when it fails.
    execv(g_stage_path.c_str(), g_argv.data());
}
