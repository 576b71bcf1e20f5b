// The simulator's options: every value it accepts, clear refusals of the rest, and the arguments
// it re-executes itself with after a reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sim_options.h>

namespace {

bool parse(const std::vector<std::string>& args, SimOptions* o, std::string* error) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return sim_options_parse(static_cast<int>(argv.size()), argv.data(), o, error);
}

}  // namespace

TEST(SimOptions, Defaults) {
    SimOptions o;
    std::string error;
    ASSERT_TRUE(parse({}, &o, &error)) << error;
    EXPECT_EQ(o.state_dir, "state");
    EXPECT_EQ(o.log_port, SimLogPort::Stdout);
    EXPECT_FALSE(o.has_log_level);
    EXPECT_EQ(o.clock, VeskPortClockWall);
    EXPECT_EQ(o.on_crash, McuHostHaltStay);
    EXPECT_EQ(o.reset, SimResetMode::Reexec);
    EXPECT_EQ(o.max_resets, 0u);
}

TEST(SimOptions, AcceptedValues) {
    SimOptions o;
    std::string error;
    ASSERT_TRUE(parse(
        {"--state-dir=/tmp/x y", "--log-port", "tcp:2323", "--log-level=trace", "--clock=virtual",
         "--tick-start=4294967000", "--on-crash=exit", "--reset=exit", "--max-resets=3"},
        &o, &error))
        << error;
    EXPECT_EQ(o.state_dir, "/tmp/x y");
    EXPECT_EQ(o.log_port, SimLogPort::Tcp);
    EXPECT_EQ(o.log_tcp_port, 2323);
    EXPECT_TRUE(o.has_log_level);
    EXPECT_EQ(o.log_level, VeskLogLevelTrace);
    EXPECT_EQ(o.clock, VeskPortClockVirtual);
    EXPECT_EQ(o.tick_start, 4294967000u);
    EXPECT_EQ(o.on_crash, McuHostHaltExit);
    EXPECT_EQ(o.reset, SimResetMode::Exit);
    EXPECT_EQ(o.max_resets, 3u);

    ASSERT_TRUE(parse({"--log-port=pty", "--on-crash=abort", "--log-level=default"}, &o, &error))
        << error;
    EXPECT_EQ(o.log_port, SimLogPort::Pty);
    EXPECT_EQ(o.on_crash, McuHostHaltAbort);
    EXPECT_EQ(o.log_level, VeskLogLevelDefault);
}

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
        SimOptions o;
        std::string error;
        EXPECT_FALSE(parse(c.args, &o, &error)) << c.args[0];
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.args[0] << ": " << error;
    }
}

// After a reset the same options come back, with the reset count one higher and the log port's
// descriptors handed over; the previous run's own additions are not repeated.
TEST(SimOptions, ReexecutionArguments) {
    SimOptions o;
    std::string error;
    ASSERT_TRUE(
        parse({"--state-dir", "s", "--log-port=pty", "--reset-count", "4", "--log-port-fds=5,6"},
              &o, &error))
        << error;
    EXPECT_EQ(o.reset_count, 4u);
    EXPECT_THAT(o.log_port_fds, ::testing::ElementsAre(5, 6));
    EXPECT_THAT(sim_options_reexec_args(o, {7, 8}),
                ::testing::ElementsAre("--state-dir", "s", "--log-port=pty", "--reset-count=5",
                                       "--log-port-fds=7,8"));
    ASSERT_TRUE(parse({"--state-dir=s"}, &o, &error));
    EXPECT_THAT(sim_options_reexec_args(o, {}),
                ::testing::ElementsAre("--state-dir=s", "--reset-count=1"));
}
