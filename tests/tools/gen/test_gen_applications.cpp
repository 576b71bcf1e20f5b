// The table generator: what it makes of a list, the providers it names for the build, and the
// list mistakes it refuses with the line.
#include <gtest/gtest.h>

#include "gen_test_support.h"

using namespace gen_test;

namespace {

Result generate(const TempDir& dir, const std::string& list, const std::string& extra = "") {
    write_file(dir.file("apps.list"), list);
    return run("python3 " VESK_TOOLS_DIR "/gen_applications.py " + quote(dir.file("apps.list")) +
               " --tables " + quote(dir.file("tables.cpp")) + " --stand-ins " +
               quote(dir.file("stand_ins.cpp")) + extra);
}

Result providers(const TempDir& dir, const std::string& list, const std::string& extra = "") {
    write_file(dir.file("apps.list"), list);
    return run("python3 " VESK_TOOLS_DIR "/gen_applications.py " + quote(dir.file("apps.list")) +
               " --print-providers" + extra);
}

const char kList[] =
    "# comment\n"
    "[services]\n"
    "first_srv - \"First Srv\" first 1024\n"
    "second_srv vesk_second \"Second\" second 0x800 InsomniaSafe\n"
    "[on_system_start]\n"
    "some_hook -\n"
    "other_hook vesk_second\n"
    "[cli_commands]\n"
    "some_command vesk_commands \"word\" 2048 ParallelSafe|Exclusive\n";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(GenApplications, RowsFlagsAndStandIns) {
    TempDir dir;
    Result r = generate(dir, kList);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string tables = read_file(dir.file("tables.cpp"));
    // 0x800 is written as 2048, and a row without flags gets the Default flag.
    EXPECT_TRUE(
        has(tables,
            "{first_srv, \"First Srv\", \"first\", 1024, MorlundInternalApplicationFlagDefault},\n"
            "    {second_srv, \"Second\", \"second\", 2048, "
            "MorlundInternalApplicationFlagInsomniaSafe},"))
        << tables;
    // Several flags are or-ed together and cast back to the flag type.
    EXPECT_TRUE(has(tables,
                    "{some_command, \"word\", 2048, "
                    "static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | "
                    "CliCommandFlagExclusive)},"))
        << tables;
    // Start-up hooks are listed by function name only, in list order.
    EXPECT_TRUE(has(tables, "    some_hook,\n    other_hook,\n")) << tables;
    // Tables without rows still exist, with a count of 0.
    EXPECT_TRUE(has(tables,
                    "const MorlundInternalApplication MORLUND_APPS[1] = {};\nconst size_t "
                    "MORLUND_APPS_COUNT = 0;"));
    // Stand-ins, ordinary definitions, only for the entries no target provides.
    const std::string stand_ins = read_file(dir.file("stand_ins.cpp"));
    EXPECT_TRUE(has(stand_ins,
                    "\nint32_t first_srv(void* context) {\n"
                    "    return morlund_stand_in_service(\"first_srv\", context);"))
        << stand_ins;
    EXPECT_TRUE(has(stand_ins, "\nvoid some_hook(void) {")) << stand_ins;
    EXPECT_FALSE(has(stand_ins, "second_srv")) << stand_ins;
    EXPECT_FALSE(has(stand_ins, "other_hook")) << stand_ins;
    EXPECT_FALSE(has(stand_ins, "some_command")) << stand_ins;
    EXPECT_FALSE(has(stand_ins, "weak")) << stand_ins;

    // The same list again leaves the outputs untouched, so nothing is rebuilt.
    const long long before = mtime_ns(dir.file("tables.cpp"));
    // The time was taken after the first run; the second run with the same list must not rewrite
    // the file.
    r = generate(dir, kList);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(mtime_ns(dir.file("tables.cpp")), before);
}

// The providers, each once in list order, for the build to link; --provide names another one for
// a row in one build, and the row then gets no stand-in, or "-", and it gets one.
TEST(GenApplications, ProvidersAndOverrides) {
    TempDir dir;
    // vesk_second serves two rows but is printed once, and rows with "-" add no provider.
    Result r = providers(dir, kList);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "vesk_second\nvesk_commands\n");

    // An override takes its row's place in the order, so vesk_test_first comes first.
    r = providers(dir, kList,
                  " --provide first_srv=vesk_test_first --provide some_command=vesk_other");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "vesk_test_first\nvesk_second\nvesk_other\n");

    r = generate(dir, kList, " --provide first_srv=vesk_test_first");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(has(read_file(dir.file("stand_ins.cpp")), "first_srv"));
    EXPECT_TRUE(has(read_file(dir.file("stand_ins.cpp")), "some_hook"));

    // "-" takes a provided row back to its stand-in in one build.
    r = providers(dir, kList, " --provide some_command=-");
    ASSERT_EQ(r.status, 0) << r.output;
    // "-" drops vesk_commands, which served only that row.
    EXPECT_EQ(r.output, "vesk_second\n");
    r = generate(dir, kList, " --provide some_command=-");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(read_file(dir.file("stand_ins.cpp")), "some_command"));
}

TEST(GenApplications, RefusesMistakesWithTheirLine) {
    struct Case {
        const char* list;
        const char* extra;
        const char* message;
    };
    // Each case is a list, an extra argument and part of the expected message; line numbers count
    // from 1 and include section lines, stack sizes are reported in decimal (0x40000 as 262144),
    // and an entry repeated in another section is reported at its second line.
    const Case cases[] = {
        {"[nope]\n", "", "apps.list:1: unknown section [nope]"},
        {"first_srv - \"F\" f 1024\n", "", "apps.list:1: row outside a section"},
        {"[services]\nf - \"F\" f 1002\n", "",
         "apps.list:2: stack size 1002 must be 4 to 262140 bytes"},
        {"[services]\nf - \"F\" f 0x40000\n", "", "apps.list:2: stack size 262144 must be"},
        {"[services]\nf - \"F\" f many\n", "", "apps.list:2: stack size 'many' is not a number"},
        {"[services]\nf - \"F\" f 1024\n[apps]\nf - \"G\" g 1024\n", "",
         "apps.list:4: entry f is listed twice"},
        {"[services]\n9f - \"F\" f 1024\n", "", "apps.list:2: entry '9f' is not a function name"},
        {"[services]\nf - \"F\" f 1024 Sleepy\n", "", "apps.list:2: unknown flag 'Sleepy'"},
        {"[services]\nf - \"F f 1024\n", "", "apps.list:2: No closing quotation"},
        {"[services]\nf - \"F\" 1024\n", "",
         "apps.list:2: expected: entry provider \"name\" appid stack [flags]"},
        {"[services]\nf vesk/f \"F\" f 1024\n", "",
         "apps.list:2: provider 'vesk/f' is not a target name"},
        {"[cli_commands]\nc - \"two words\" 2048\n", "",
         "apps.list:2: command word 'two words' must be one word"},
        {"[on_system_start]\nhook\n", "", "apps.list:2: entry hook names no provider"},
        {"[on_system_start]\nhook - extra\n", "",
         "apps.list:2: a start-up hook row is its entry and its provider"},
        {"[on_system_start]\nhook -\n", " --provide gone=vesk_x",
         "--provide names entries the list does not have: gone"},
        {"[on_system_start]\nhook -\n", " --provide hook",
         "--provide 'hook': expected ENTRY=TARGET"},
    };
    // A fresh folder per case, so a time of -1 shows the refused run wrote no tables at all.
    for (const Case& c : cases) {
        TempDir dir;
        const Result r = generate(dir, c.list, c.extra);
        EXPECT_EQ(r.status, 1) << c.list;
        EXPECT_TRUE(has(r.output, c.message)) << c.list << "\n" << r.output;
        EXPECT_EQ(mtime_ns(dir.file("tables.cpp")), -1) << "no output from a refused list";
    }
}
