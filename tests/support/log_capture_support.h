// A log handler that keeps what the firmware logs in a fixed buffer outside the system heap, so
// a test can read it after the run.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace vesk_test {

struct LogCapture {
    static constexpr size_t kMax = 256 * 1024;
    char bytes[kMax];
    size_t size = 0;

    static void handler(const uint8_t* data, size_t n, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        const size_t room = kMax - self->size;
        const size_t take = n < room ? n : room;
        memcpy(self->bytes + self->size, data, take);
        self->size += take;
    }
    std::string text() const { return std::string(bytes, size); }
    // The messages of the log lines (header and colour codes removed), in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        const std::string all = text();
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find("\r\n", pos);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(pos, end - pos);
            const size_t reset = line.find("\x1b[0m");
            if (reset != std::string::npos) line = line.substr(reset + 4);
            out.push_back(line);
            pos = end + 2;
        }
        return out;
    }
};

}  // namespace vesk_test
