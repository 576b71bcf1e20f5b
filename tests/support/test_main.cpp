// The entry of every test executable: GoogleTest's, with death tests in the thread-safe style.
//
// Most suites run the firmware on the simulated board, whose models, kernel and log keep host
// threads of their own. A death test in the default style forks the process as it stands, and a
// lock one of those threads held at that moment stays taken for ever in the child, which then
// hangs now and then. The thread-safe style starts the test afresh in a new process instead. The
// command line (--gtest_death_test_style) can still choose another.
#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
#include <link.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace {

// The leak checker reads every page of the executable's static data at the end of each process
// (every test case is one): most of a test executable's tens of MiB of it (the sanitizers' own
// records, the suites' static buffers) is never touched, and each page read then is a page
// fault of its own, most of the time a case without leaks takes to end. Mapping them in one call
// first spares those faults; what the checker reads and finds is the same.
int map_writable_segments(dl_phdr_info* info, size_t, void*) {
    constexpr uintptr_t kPage = 4096;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W)) continue;
        const uintptr_t begin = (info->dlpi_addr + ph.p_vaddr) & ~(kPage - 1);
        const uintptr_t end =
            (info->dlpi_addr + ph.p_vaddr + ph.p_memsz + kPage - 1) & ~(kPage - 1);
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ);
    }
    return 0;
}

// Registered after the sanitizer's own handler, so it runs before the leak check.
void map_static_data() {
    dl_iterate_phdr(map_writable_segments, nullptr);
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef __SANITIZE_ADDRESS__
    atexit(map_static_data);
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
