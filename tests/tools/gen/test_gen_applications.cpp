// The table generator: what it makes of a list, and the list mistakes it refuses with the line.
#include <gtest/gtest.h>

#include "gen_test_support.h"

using namespace gen_test;

namespace {

Result generate(const TempDir& dir, const std::string& list) {
    write_file(dir.file("apps.list"), list);
    return run("python3 " VESK_TOOLS_DIR "/gen_applications.py " + quote(dir.file("apps.list")) +
               " --tables " + quote(dir.file("tables.cpp")) + " --stand-ins " +
               quote(dir.file("stand_ins.cpp")));
}

}  // namespace

TEST(GenApplications, RowsFlagsAndStandIns) {
    TempDir dir;
    const std::string list =
        "# comment\n"
        "[services]\n"
        "first_srv \"First Srv\" first 1024\n"
        "second_srv \"Second\" second 0x800 InsomniaSafe\n"
        "[on_system_start]\n"
        "some_hook\n"
        "[cli_commands]\n"
        "some_command \"word\" 2048 ParallelSafe|Exclusive\n";
    Result r = generate(dir, list);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string tables = read_file(dir.file("tables.cpp"));
    EXPECT_NE(
        tables.find(
            "{first_srv, \"First Srv\", \"first\", 1024, MorlundInternalApplicationFlagDefault},\n"
            "    {second_srv, \"Second\", \"second\", 2048, "
            "MorlundInternalApplicationFlagInsomniaSafe},"),
        std::string::npos)
        << tables;
    EXPECT_NE(tables.find("{some_command, \"word\", 2048, "
                          "static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | "
                          "CliCommandFlagExclusive)},"),
              std::string::npos)
        << tables;
    // Tables without rows still exist, with a count of 0.
    EXPECT_NE(tables.find("const MorlundInternalApplication MORLUND_APPS[1] = {};\nconst size_t "
                          "MORLUND_APPS_COUNT = 0;"),
              std::string::npos);
    const std::string stand_ins = read_file(dir.file("stand_ins.cpp"));
    EXPECT_NE(stand_ins.find("__attribute__((weak)) int32_t first_srv(void* context) {\n"
                             "    return morlund_stand_in_service(\"first_srv\", context);"),
              std::string::npos);
    EXPECT_NE(stand_ins.find("__attribute__((weak)) void some_hook(void) {"), std::string::npos);
    EXPECT_NE(stand_ins.find("morlund_stand_in_command(\"word\", pipe, args, context);"),
              std::string::npos);

    // The same list again leaves the outputs untouched, so nothing is rebuilt.
    const long long before = mtime_ns(dir.file("tables.cpp"));
    r = generate(dir, list);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(mtime_ns(dir.file("tables.cpp")), before);
}

TEST(GenApplications, RefusesMistakesWithTheirLine) {
    struct Case {
        const char* list;
        const char* message;
    };
    const Case cases[] = {
        {"[nope]\n", "apps.list:1: unknown section [nope]"},
        {"first_srv \"F\" f 1024\n", "apps.list:1: row outside a section"},
        {"[services]\nf \"F\" f 1002\n", "apps.list:2: stack size 1002 must be 4 to 262140 bytes"},
        {"[services]\nf \"F\" f 0x40000\n", "apps.list:2: stack size 262144 must be"},
        {"[services]\nf \"F\" f many\n", "apps.list:2: stack size 'many' is not a number"},
        {"[services]\nf \"F\" f 1024\n[apps]\nf \"G\" g 1024\n",
         "apps.list:4: entry f is listed twice"},
        {"[services]\n9f \"F\" f 1024\n", "apps.list:2: entry '9f' is not a function name"},
        {"[services]\nf \"F\" f 1024 Sleepy\n", "apps.list:2: unknown flag 'Sleepy'"},
        {"[services]\nf \"F f 1024\n", "apps.list:2: No closing quotation"},
        {"[services]\nf \"F\" 1024\n", "apps.list:2: expected: entry \"name\" appid stack [flags]"},
        {"[cli_commands]\nc \"two words\" 2048\n",
         "apps.list:2: command word 'two words' must be one word"},
        {"[on_system_start]\nhook extra\n", "apps.list:2: a start-up hook row is only its entry"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Result r = generate(dir, c.list);
        EXPECT_EQ(r.status, 1) << c.list;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.list << "\n" << r.output;
        EXPECT_EQ(mtime_ns(dir.file("tables.cpp")), -1) << "no output from a refused list";
    }
}
