// The encoder tool: its exact output on the known text, the stream header, and its refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Prefixes the arguments with the built encoder's path.
std::string tool(const std::string& args) {
    return std::string(VESK_HEATSHRINK_ENCODE) + " " + args;
}

TEST(HeatshrinkEncode, KnownOutputAndHeader) {
    HostTempDir dir;
    const std::string in = dir.file("in.txt"), out = dir.file("out.hs");
    const std::string text = "this is a test";
    write_whole_file(in, std::vector<uint8_t>(text.begin(), text.end()));
    // The 14 input bytes must encode to exactly these 14 bytes with a window of 8 bits and a
    // look-ahead of 4 bits, so any change to the output bits shows up here.
    auto r = run_command(tool("-w 8 -l 4 " + shell_quote(in) + " " + shell_quote(out)));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(read_whole_file(out), ElementsAre(0xba, 0x5a, 0x2d, 0x37, 0x39, 0x00, 0x08, 0xac,
                                                  0x32, 0x0b, 0xa5, 0x96, 0xe7, 0x74));

    // With --header, the output starts with 7 bytes: "HSDS", 1, then the window and look-ahead
    // sizes. Only those 7 bytes are checked.
    r = run_command(tool("--header -w 13 -l 5 " + shell_quote(in) + " " + shell_quote(out)));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::vector<uint8_t> with_header = read_whole_file(out);
    ASSERT_GE(with_header.size(), 7u);
    EXPECT_THAT(std::vector<uint8_t>(with_header.begin(), with_header.begin() + 7),
                ElementsAre('H', 'S', 'D', 'S', 1, 13, 5));

    write_whole_file(in, {});
    // With no -w or -l, the header shows the defaults of 8 and 4. Empty input yields the header
    // alone.
    r = run_command(tool("--header " + shell_quote(in) + " " + shell_quote(out)));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(read_whole_file(out), ElementsAre('H', 'S', 'D', 'S', 1, 8, 4));
}

TEST(HeatshrinkEncode, Refusals) {
    HostTempDir dir;
    const std::string in = shell_quote(dir.file("in")), out = shell_quote(dir.file("out"));
    write_whole_file(dir.file("in"), {1, 2, 3});
    // A look-ahead of 2 or 8 is refused with a window of 8, while 4 with window 8 and 5 with
    // window 13 pass above. The case with only one path checks for the missing output.
    const std::pair<std::string, const char*> cases[] = {
        {"-w 3 " + in + " " + out, "window is 4 to 15"},
        {"-w 16 " + in + " " + out, "window is 4 to 15"},
        {"-w 8 -l 8 " + in + " " + out, "look-ahead is 3 bits"},
        {"-w 8 -l 2 " + in + " " + out, "look-ahead is 3 bits"},
        {"-w x " + in + " " + out, "numbers"},
        {"--bogus " + in + " " + out, "unknown option"},
        {in, "an input and an output"},
        {shell_quote(dir.file("missing")) + " " + out, "cannot read"},
        {in + " " + shell_quote(dir.file("no/such/folder/out")), "cannot write"},
    };
    // Each case must exit nonzero and print its message. Its arguments name the case in any
    // failure.
    for (const auto& [args, message] : cases) {
        const auto r = run_command(tool(args));
        EXPECT_NE(r.status, 0) << args;
        EXPECT_THAT(r.output, HasSubstr(message)) << args;
    }
}

}  // namespace
