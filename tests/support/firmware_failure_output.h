// Failure messages of assertions made in a firmware context. The host runtime's link routes the
// C library's standard streams of a firmware context (the reset context before the scheduler, a
// firmware thread) to the firmware's own streams and so to the log; GoogleTest prints a failed
// assertion with those calls, so a test that asserts there and sends its log nowhere would fail
// without saying why. This listener writes each such failure to the process's standard output
// itself (where the log goes to standard error too, the message shows there as well).
#pragma once

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>
#include <vesk_port.h>

namespace vesk_test {

class FirmwareContextFailureOutput : public ::testing::EmptyTestEventListener {
  public:
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed() || !vesk_port_in_firmware_context()) return;
        std::string text = result.file_name() ? result.file_name() : "unknown file";
        if (result.line_number() >= 0) text += ":" + std::to_string(result.line_number());
        text += ": Failure\n";
        text += result.message();
        text += "\n";
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
};

// Adds the listener once per process.
inline void show_failures_of_firmware_contexts() {
    static const bool added = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new FirmwareContextFailureOutput);
        return true;
    }();
    (void)added;
}

}  // namespace vesk_test
