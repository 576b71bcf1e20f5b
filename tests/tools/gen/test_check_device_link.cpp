// The device links' check against objects the host compiler makes: each symbol an object uses
// without defining must be declared by an allowed provider's headers.
#include <gtest/gtest.h>

#include "gen_test_support.h"

using namespace gen_test;

namespace {

// An object that calls a C function, a C++ function in a namespace, a function declared in
// zlib's OF((...)) form and one nothing declares, reads an array, writes through the C library's
// system call and has a weak reference.
const char* const kUser = R"(
extern "C" int kernel_take(int);
namespace port { int port_read(unsigned); }
extern "C" int old_style(int);
extern "C" int nobody_declares(void);
extern "C" const int TABLE[];
extern "C" int _write(int, const void*, unsigned);
extern "C" __attribute__((weak)) int optional_hook(void);
int use() {
    return kernel_take(1) + port::port_read(2) + old_style(3) + nobody_declares() + TABLE[0] +
           _write(1, "", 0) + (optional_hook ? optional_hook() : 0);
}
)";

// dir is declared before object, so object's initializer can use the folder, since members are
// initialized in declaration order.
struct Fixture {
    TempDir dir;
    std::string object = dir.file("user.o");

    Fixture() {
        write_file(dir.file("user.cpp"), kUser);
        const Result r =
            run("c++ -fno-pic -c -o " + quote(object) + " " + quote(dir.file("user.cpp")));
        // The object must build, or every check below runs against nothing.
        EXPECT_EQ(r.status, 0) << r.output;
        run("mkdir -p " + quote(dir.file("kernel")));
        // kernel.h names kernel_take and nobody_declares inside a comment; the failing test shows
        // that only the real declarations, of kernel_take and TABLE, count.
        write_file(dir.file("kernel/kernel.h"),
                   "// kernel_take(x) in a comment declares nothing: nobody_declares(void);\n"
                   "int kernel_take(int count);\nextern const int TABLE[];\n");
        // port.h puts a space before the parenthesis and wraps the declaration in namespace port
        // to match port::port_read; old.h declares old_style in the OF((...)) form.
        write_file(dir.file("port.h"), "namespace port {\nint port_read (unsigned reg);\n}\n");
        write_file(dir.file("old.h"), "int old_style OF((int value));\n");
    }

    // --c-library-calls is passed unless asked otherwise; each provider is one quoted argument of
    // the form --provider=NAME=paths, where the paths are a folder or a comma-separated list of
    // headers.
    Result check(const std::string& providers, bool c_library_calls = true) const {
        return run("python3 " VESK_TOOLS_DIR
                   "/check_device_link.py --nm nm --cxxfilt c++filt"
                   " --name 'test image' " +
                   std::string(c_library_calls ? "--c-library-calls " : "") + providers + " " +
                   quote(object));
    }
};

}  // namespace

TEST(CheckDeviceLink, EverySymbolDeclaredByAProviderPasses) {
    Fixture f;
    write_file(f.dir.file("more.h"), "int nobody_declares(void);\n");
    // Six symbols are counted by provider: kernel_take and TABLE under kernel API, port_read,
    // old_style and nobody_declares under ports, and _write as a system call; the weak
    // optional_hook is not among them.
    const Result r = f.check("'--provider=kernel API=" + f.dir.file("kernel") +
                             "' '--provider=ports=" + f.dir.file("port.h") + "," +
                             f.dir.file("old.h") + "," + f.dir.file("more.h") + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(
        r.output.find("test image: 6 symbols left to others: kernel API 2, ports 3, C library "
                      "system calls 1"),
        std::string::npos)
        << r.output;
}

TEST(CheckDeviceLink, ASymbolNoProviderDeclaresFailsWithItsName) {
    Fixture f;
    const Result r =
        f.check("'--provider=kernel API=" + f.dir.file("kernel") +
                "' '--provider=ports=" + f.dir.file("port.h") + "," + f.dir.file("old.h") + "'");
    // Without more.h, nobody_declares has no declaration: exit status 1, a count, and the name on
    // its own indented line.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("test image uses 1 symbol(s)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  nobody_declares\n"), std::string::npos) << r.output;
}

TEST(CheckDeviceLink, TheCLibrarysSystemCallsOnlyWhenAllowed) {
    Fixture f;
    write_file(f.dir.file("more.h"), "int nobody_declares(void);\n");
    // One provider declares everything, but without --c-library-calls _write has no provider, and
    // the check fails naming it.
    const Result r =
        f.check("'--provider=all=" + f.dir.file("kernel") + "," + f.dir.file("port.h") + "," +
                    f.dir.file("old.h") + "," + f.dir.file("more.h") + "'",
                false);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("  _write\n"), std::string::npos) << r.output;
}
