// The command registry: the dictionary's order, replacing and deleting commands, what an entry
// keeps, the misuses that stop the system, the lock, and that nothing is left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cli/cli_registry.h>
#include <vesk/core/memmgr.h>

#include "firmware_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;

namespace {

// These are two distinct empty handlers, so a lookup can tell by function pointer which of two
// adds is kept.
void first_handler(PipeSide*, VeskString*, void*) {}
void second_handler(PipeSide*, VeskString*, void*) {}

// One log is shared by the tests. Each test that uses it resets count first and compares
// g_trace.list() once the firmware has run.
Trace g_trace;

// Walks the dictionary under the registry lock and logs each name, so the trace shows the order in
// which the commands are kept.
void trace_names(CliRegistry* registry) {
    cli_registry_lock(registry);
    cli_registry_get_commands(registry)->for_each(
        [](CliRegistryEntry* entry) { g_trace.add(vesk_string_get_cstr(entry->name)); });
    cli_registry_unlock(registry);
}

// Commands are kept in the order of their names whatever the order they came in; a second add
// of a name replaces the first; a deleted name is trimmed and its blanks read as "_".
TEST(CliRegistry, OrderReplaceAndDelete) {
    g_trace.count = 0;
    // These statics carry the checks out of the firmware lambda to the expectations below it.
    static bool replaced_is_second;
    static size_t count_after_replace;
    static bool found_after_delete, deleted_absent_ok;
    run_firmware(
        [] {
            CliRegistry* registry = cli_registry_alloc();
            // The names are added out of order, so the first trace (echo, free, my_cmd, storage,
            // top) shows the dictionary sorts them by name.
            for (const char* name : {"storage", "echo", "my_cmd", "top", "free"}) {
                cli_registry_add_command(registry, name, CliCommandFlagDefault, first_handler,
                                         nullptr);
            }
            trace_names(registry);
            // Re-adding "echo" with another handler, context and flags must leave the size at 5,
            // and the lookup must return all three new values.
            cli_registry_add_command(registry, "echo", CliCommandFlagParallelSafe, second_handler,
                                     &g_trace);
            count_after_replace = cli_registry_get_commands(registry)->size();
            CliRegistryCommand command;
            replaced_is_second = cli_registry_get_command(registry, "echo", &command) &&
                                 command.execute_callback == second_handler &&
                                 command.context == &g_trace &&
                                 command.flags == CliCommandFlagParallelSafe;
            // The name has a leading blank, an inner blank and a trailing CR LF. Trimmed, with the
            // inner blank read as "_", it becomes "my_cmd", so the next lookup fails.
            cli_registry_delete_command(registry, " my cmd\r\n");
            found_after_delete = cli_registry_get_command(registry, "my_cmd", &command);
            // Deleting a name that was never added is tolerated: nothing stops, and the size stays
            // 4.
            cli_registry_delete_command(registry, "absent");
            deleted_absent_ok = cli_registry_get_commands(registry)->size() == 4;
            g_trace.add("--");
            trace_names(registry);
            cli_registry_free(registry);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(), ElementsAre("echo", "free", "my_cmd", "storage", "top", "--",
                                            "echo", "free", "storage", "top"));
    EXPECT_TRUE(replaced_is_second);
    EXPECT_EQ(count_after_replace, 5u);
    EXPECT_FALSE(found_after_delete);
    EXPECT_TRUE(deleted_absent_ok);
}

// An entry keeps its flags and stack (4096 bytes unless given); only an Exclusive command gets
// its run semaphore, full.
TEST(CliRegistry, EntryKeepsFlagsStackAndRunSemaphore) {
    // Whole entries are copied out. The expectations compare only these copies and pointer values,
    // after the registry has been freed.
    static CliRegistryCommand plain, sized, exclusive;
    static uint32_t exclusive_count;
    static bool missing;
    run_firmware(
        [] {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, "plain", CliCommandFlagDefault, first_handler,
                                     nullptr);
            // The _ex form takes the stack depth explicitly. Its 2048 replaces the 4096 that plain
            // gets by default.
            cli_registry_add_command_ex(registry, "sized", CliCommandFlagInsomniaSafe,
                                        first_handler, nullptr, 2048);
            // The flags are ORed and cast back, because the OR of two CliCommandFlag values is an
            // int.
            cli_registry_add_command(
                registry, "exclusive",
                static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagExclusive),
                first_handler, nullptr);
            cli_registry_get_command(registry, "plain", &plain);
            cli_registry_get_command(registry, "sized", &sized);
            cli_registry_get_command(registry, "exclusive", &exclusive);
            // The count is read while the registry still exists. A count of 1 means the run
            // semaphore starts available.
            exclusive_count = vesk_semaphore_get_count(exclusive.run_semaphore);
            CliRegistryCommand none;
            missing = !cli_registry_get_command(registry, "absent", &none);
            cli_registry_free(registry);
        },
        virtual_time());
    EXPECT_EQ(plain.stack_depth, 4096u);
    EXPECT_EQ(plain.run_semaphore, nullptr);
    EXPECT_EQ(sized.stack_depth, 2048u);
    EXPECT_EQ(sized.flags, CliCommandFlagInsomniaSafe);
    EXPECT_NE(exclusive.run_semaphore, nullptr);
    EXPECT_EQ(exclusive_count, 1u);
    EXPECT_TRUE(missing);
}

// A registry with replaced, deleted and Exclusive commands gives back every byte when freed.
TEST(CliRegistry, FreeLeavesNothingBehind) {
    static size_t before, after;
    run_firmware(
        [] {
            // A first alloc and free before the reading, so anything kept after a registry's first
            // use is not counted as a loss.
            CliRegistry* warm = cli_registry_alloc();
            cli_registry_free(warm);
            before = memmgr_get_free_heap();
            CliRegistry* registry = cli_registry_alloc();
            const auto exclusive = CliCommandFlagExclusive;
            // "a" is added twice as Exclusive, so the replaced entry and its semaphore must be
            // given back. "c" is deleted before the free, which covers the delete path as well.
            cli_registry_add_command(registry, "a", exclusive, first_handler, nullptr);
            cli_registry_add_command(registry, "a", exclusive, second_handler, nullptr);
            cli_registry_add_command(registry, "b", CliCommandFlagDefault, first_handler, nullptr);
            cli_registry_add_command(registry, "c", exclusive, first_handler, nullptr);
            cli_registry_delete_command(registry, "c");
            cli_registry_free(registry);
            after = memmgr_get_free_heap();
        },
        virtual_time());
    // Exact equality: a single leaked byte from a name, entry or semaphore fails the test.
    EXPECT_EQ(after, before);
}

// The lock is recursive, and another thread's lookup waits while it is held.
TEST(CliRegistry, LookupsWaitForTheHolderOfTheLock) {
    g_trace.count = 0;
    run_firmware(
        [] {
            // This is static so the thread's captureless lambda can reach the registry.
            static CliRegistry* registry;
            registry = cli_registry_alloc();
            cli_registry_add_command(registry, "echo", CliCommandFlagDefault, first_handler,
                                     nullptr);
            // The same thread takes the lock twice. A non-recursive lock would block here.
            cli_registry_lock(registry);
            cli_registry_lock(registry);
            // The other thread's lookup must wait, because this thread holds the lock.
            VeskThread* other = vesk_thread_alloc_ex(
                "Other", 2048,
                [](void*) -> int32_t {
                    CliRegistryCommand command;
                    g_trace.addf("other found %d",
                                 cli_registry_get_command(registry, "echo", &command));
                    return 0;
                },
                nullptr);
            vesk_thread_start(other);
            // Under the virtual clock, 50 ms lets the other thread start and block. The holder's
            // own lookup still succeeds because the lock is recursive.
            vesk_delay_ms(50);
            CliRegistryCommand command;
            g_trace.addf("holder found %d", cli_registry_get_command(registry, "echo", &command));
            // After this first unlock the lock is still held once. The other thread's line
            // therefore comes only after the second unlock, as the expected trace shows.
            cli_registry_unlock(registry);
            g_trace.add("holder unlocked once");
            vesk_delay_ms(50);
            cli_registry_unlock(registry);
            vesk_thread_join(other);
            vesk_thread_free(other);
            cli_registry_free(registry);
        },
        virtual_time());
    EXPECT_THAT(g_trace.list(),
                ElementsAre("holder found 1", "holder unlocked once", "other found 1"));
}

// One misuse per case, given a fresh registry.
struct MisuseCase {
    const char* name;
    void (*misuse)(CliRegistry* registry);
};

class CliRegistryMisuse : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(CliRegistryMisuse, IsACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // c is static because the lambda passed to run_firmware captures nothing, and it is reassigned
    // from GetParam on each run.
    static MisuseCase c;
    c = GetParam();
    // Each misuse must end the process with kCrashExitCode and print "vesk_check failed". The
    // registry is never freed because the process dies.
    EXPECT_EXIT(run_firmware([] { c.misuse(cli_registry_alloc()); }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRegistryMisuse,
    ::testing::Values(MisuseCase{"BlankInName",
                                 [](CliRegistry* r) {
                                     // A blank in a name is a crash at add, whereas delete trims
                                     // its name and reads inner blanks as "_".
                                     cli_registry_add_command(r, "my cmd", CliCommandFlagDefault,
                                                              first_handler, nullptr);
                                 }},
                      MisuseCase{"ShellThreadWithoutStdio",
                                 [](CliRegistry* r) {
                                     // Running on the shell thread while asking not to attach
                                     // stdio is rejected.
                                     cli_registry_add_command(
                                         r, "cmd",
                                         static_cast<CliCommandFlag>(CliCommandFlagUseShellThread |
                                                                     CliCommandFlagDontAttachStdio),
                                         first_handler, nullptr);
                                 }},
                      MisuseCase{"NullCallback",
                                 [](CliRegistry* r) {
                                     cli_registry_add_command(r, "cmd", CliCommandFlagDefault,
                                                              nullptr, nullptr);
                                 }},
                      MisuseCase{"NullName",
                                 [](CliRegistry* r) {
                                     cli_registry_add_command(r, nullptr, CliCommandFlagDefault,
                                                              first_handler, nullptr);
                                 }}),
    [](const ::testing::TestParamInfo<MisuseCase>& info) { return std::string(info.param.name); });

}  // namespace
