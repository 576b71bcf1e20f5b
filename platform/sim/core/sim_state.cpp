/*
 * Keeps the state directory and the list of registered state files. One table, indexed first by
 * lifetime and then by power event, decides which files a power event deletes. A file's path is
 * the directory, a slash and its name.
 */
#include "sim_state.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

struct Rule {
    SimLifetime lifetime;
    bool kept[SimPowerEventCount];  // system reset, power removal, backup-domain loss
};

// Rows must follow the SimLifetime order, which the assert below checks. For example, a chip file
// under power removal reads kRules[1].kept[1], which is false, so the file is deleted.
constexpr Rule kRules[SimLifetimeCount] = {
    {SimLifetimeProcess, {false, false, false}},
    {SimLifetimeChip, {true, false, false}},
    {SimLifetimeBackupDomain, {true, true, false}},
    {SimLifetimeNonVolatile, {true, true, true}},
};
static_assert(kRules[SimLifetimeProcess].lifetime == SimLifetimeProcess &&
              kRules[SimLifetimeChip].lifetime == SimLifetimeChip &&
              kRules[SimLifetimeBackupDomain].lifetime == SimLifetimeBackupDomain &&
              kRules[SimLifetimeNonVolatile].lifetime == SimLifetimeNonVolatile);

constexpr const char* kEventNames[SimPowerEventCount] = {"system-reset", "power-removal",
                                                         "backup-domain-loss"};

std::string g_dir = "state";
std::vector<SimStateFile> g_files;

}  // namespace

// An out-of-range lifetime or event counts as not kept, so such a file is deleted.
bool sim_lifetime_survives(SimLifetime lifetime, SimPowerEvent event) {
    return lifetime < SimLifetimeCount && event < SimPowerEventCount &&
           kRules[lifetime].kept[event];
}

const char* sim_power_event_name(SimPowerEvent event) {
    return event < SimPowerEventCount ? kEventNames[event] : "?";
}

void sim_state_set_dir(const std::string& dir) {
    g_dir = dir;
}

const std::string& sim_state_dir(void) {
    return g_dir;
}

std::string sim_state_path(const char* name) {
    return g_dir + "/" + name;
}

void sim_state_register(const SimStateFile* files, size_t count) {
    // Entries are copied but names stay pointers, so each name string must outlive the
    // registration. A repeated registration is appended again.
    g_files.insert(g_files.end(), files, files + count);
}

// Without allocating: a power event may come from any context, with the world already halted.
void sim_state_apply(SimPowerEvent event) {
    char path[PATH_MAX];
    for (const SimStateFile& f : g_files) {
        if (sim_lifetime_survives(f.lifetime, event)) continue;
        const size_t dir = g_dir.size(), name = strlen(f.name);
        // A path that, with its terminator, exceeds PATH_MAX cannot be built in the buffer, so
        // that file is left in place.
        if (dir + 1 + name + 1 > sizeof path) continue;
        memcpy(path, g_dir.data(), dir);
        path[dir] = '/';
        memcpy(path + dir + 1, f.name, name + 1);
        // A failing unlink, such as for a file that was never created, is ignored.
        unlink(path);
    }
}
