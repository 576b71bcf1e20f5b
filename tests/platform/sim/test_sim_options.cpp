// The simulator's options, as its parts register them: every value they accept, clear refusals
// of the rest, and the arguments the simulator re-executes itself with after a reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <debug_probe.h>
#include <log_port.h>
#include <sim_options.h>
#include <sim_process.h>

namespace {

// The options of every part, registered as the host main registers them.
struct Parsed {
    // The fields are registered by address, so a Parsed must stay in place for as long as the
    // registry refers to it.
    SimProcessOptions process;
    LogPortOptions log_port;
    DebugProbeOptions probe;
    bool help = false;

    // The registry is cleared before registering, so each Parsed starts from an empty registry
    // whatever an earlier test left in it.
    Parsed() {
        sim_options_reset();
        sim_process_register_options(&process);
        log_port_register_options(&log_port);
        debug_probe_register_options(&probe);
    }
    // The registry is cleared again on destruction, so it no longer refers to the fields of an
    // object that is gone.
    ~Parsed() { sim_options_reset(); }
    // The argv pointers point into the strings of args, so args must outlive the call. No program
    // name is put first: the first element is parsed as an option, which is why {"state"} counts
    // as an unexpected argument.
    bool parse(const std::vector<std::string>& args, std::string* error) {
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        return sim_options_parse(static_cast<int>(argv.size()), argv.data(), &help, error);
    }
};

}  // namespace

TEST(SimOptions, Defaults) {
    Parsed o;
    std::string error;
    // An empty list gives an argc of zero, so every field keeps the default its part registered.
    ASSERT_TRUE(o.parse({}, &error)) << error;
    EXPECT_EQ(o.process.state_dir, "state");
    EXPECT_EQ(o.log_port.kind, SimLogPort::Stdout);
    EXPECT_FALSE(o.probe.has_log_level);
    EXPECT_EQ(o.process.clock, VeskPortClockWall);
    EXPECT_EQ(o.process.on_crash, McuHostHaltStay);
    EXPECT_EQ(o.process.reset, SimResetMode::Reexec);
    EXPECT_EQ(o.process.max_resets, 0u);
    EXPECT_FALSE(o.help);
}

TEST(SimOptions, AcceptedValues) {
    {
        Parsed o;
        std::string error;
        // Both forms are covered: "--state-dir=..." with the value attached, and "--log-port
        // tcp:2323" with the value as the next argument. The state directory keeps its space.
        // 4294967000 lies just under 2^32, so it fits the 32-bit tick.
        ASSERT_TRUE(o.parse({"--state-dir=/tmp/x y", "--log-port", "tcp:2323", "--log-level=trace",
                             "--clock=virtual", "--tick-start=4294967000", "--on-crash=exit",
                             "--reset=exit", "--max-resets=3", "-h"},
                            &error))
            << error;
        EXPECT_EQ(o.process.state_dir, "/tmp/x y");
        EXPECT_EQ(o.log_port.kind, SimLogPort::Tcp);
        EXPECT_EQ(o.log_port.tcp_port, 2323);
        EXPECT_TRUE(o.probe.has_log_level);
        EXPECT_EQ(o.probe.log_level, VeskLogLevelTrace);
        EXPECT_EQ(o.process.clock, VeskPortClockVirtual);
        EXPECT_EQ(o.process.tick_start, 4294967000u);
        EXPECT_EQ(o.process.on_crash, McuHostHaltExit);
        EXPECT_EQ(o.process.reset, SimResetMode::Exit);
        EXPECT_EQ(o.process.max_resets, 3u);
        EXPECT_TRUE(o.help);
    }
    Parsed o;
    std::string error;
    // A second, fresh Parsed covers the values the first block leaves out: pty, abort and the
    // default log level.
    ASSERT_TRUE(o.parse({"--log-port=pty", "--on-crash=abort", "--log-level=default"}, &error))
        << error;
    EXPECT_EQ(o.log_port.kind, SimLogPort::Pty);
    EXPECT_EQ(o.process.on_crash, McuHostHaltAbort);
    EXPECT_EQ(o.probe.log_level, VeskLogLevelDefault);
}

// Each case checks the refusal and that the message names the option. The bounds shown are: a TCP
// port outside 1..65535, a tick of 2^32, case-sensitive level names and an empty state directory.
TEST(SimOptions, RefusedWithTheOptionNamed) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--log-port=serial"}, "invalid value 'serial' for --log-port"},
        {{"--log-port=tcp:0"}, "invalid value 'tcp:0' for --log-port"},
        {{"--log-port=tcp:65536"}, "invalid value 'tcp:65536' for --log-port"},
        {{"--log-port=tcp:80x"}, "invalid value 'tcp:80x' for --log-port"},
        {{"--log-level=verbose"}, "invalid value 'verbose' for --log-level"},
        {{"--log-level=Debug"}, "invalid value 'Debug' for --log-level"},
        {{"--clock=manual"}, "invalid value 'manual' for --clock"},
        {{"--tick-start=-1"}, "invalid value '-1' for --tick-start"},
        {{"--tick-start=4294967296"}, "invalid value '4294967296' for --tick-start"},
        {{"--on-crash=reset"}, "invalid value 'reset' for --on-crash"},
        {{"--reset=halt"}, "invalid value 'halt' for --reset"},
        {{"--state-dir="}, "invalid value '' for --state-dir"},
        {{"--state-dir"}, "option --state-dir needs a value"},
        {{"--colour=on"}, "unknown option --colour"},
        {{"state"}, "unexpected argument 'state'"},
        {{"--log-port-fds=3,x"}, "invalid value '3,x' for --log-port-fds"},
    };
    for (const Case& c : cases) {
        Parsed o;
        std::string error;
        EXPECT_FALSE(o.parse(c.args, &error)) << c.args[0];
        // rfind(prefix, 0) == 0 checks only that the error starts with the expected text, so the
        // parser may append more detail after it.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.args[0] << ": " << error;
    }
}

// --help lists what the parts registered, without the options the simulator passes itself.
TEST(SimOptions, UsageListsTheRegisteredOptions) {
    Parsed o;
    // The usage text is built from what the parts registered, so it is read only once o exists.
    const std::string usage = sim_options_usage();
    for (const char* name :
         {"--state-dir=DIR", "--log-port=PORT", "--log-level=LEVEL", "--clock=SOURCE",
          "--tick-start=N", "--on-crash=POLICY", "--reset=MODE", "--max-resets=N"}) {
        // Each option is looked for with its two-space indent, as a line of the listing.
        EXPECT_NE(usage.find(std::string("  ") + name), std::string::npos) << name << "\n" << usage;
    }
    // The parser accepts these two, as ReexecutionArguments shows, yet the usage text leaves them
    // out.
    EXPECT_EQ(usage.find("reset-count"), std::string::npos);
    EXPECT_EQ(usage.find("log-port-fds"), std::string::npos);
}

// After a reset the same options come back, with the reset count one higher and the log port's
// descriptors handed over; the previous run's own additions are not repeated.
TEST(SimOptions, ReexecutionArguments) {
    {
        Parsed o;
        std::string error;
        const std::vector<std::string> given = {"--state-dir",   "s", "--log-port=pty",
                                                "--reset-count", "4", "--log-port-fds=5,6"};
        ASSERT_TRUE(o.parse(given, &error)) << error;
        EXPECT_EQ(o.process.reset_count, 4u);
        EXPECT_THAT(o.log_port.fds, ::testing::ElementsAre(5, 6));
        // The old "--reset-count 4" pair and "--log-port-fds=5,6" are dropped in favour of the
        // replacements. The other arguments keep their order and form, and the replacements come
        // last. The reset count goes from 4 to "--reset-count=5".
        EXPECT_THAT(sim_options_reexec_args(
                        given, {sim_process_reset_count_arg(o.process), "--log-port-fds=7,8"}),
                    ::testing::ElementsAre("--state-dir", "s", "--log-port=pty", "--reset-count=5",
                                           "--log-port-fds=7,8"));
    }
    Parsed o;
    std::string error;
    ASSERT_TRUE(o.parse({"--state-dir=s"}, &error));
    // No --reset-count was given, so the count stays 0 and the argument built from it is
    // "--reset-count=1".
    EXPECT_THAT(
        sim_options_reexec_args({"--state-dir=s"}, {sim_process_reset_count_arg(o.process)}),
        ::testing::ElementsAre("--state-dir=s", "--reset-count=1"));
}
