// The packet-error-rate tests' counters; see per_counters.h.
#include "per_counters.h"

#include <string.h>

#include <string_view>

namespace {

constexpr std::string_view kKeys[PerCounterCount] = {
    "start_app:", "tx_dones:", "crc_fail_cnt:", "crc_pass_cnt:", "rssi:"};
constexpr char kEsc = 0x1B;

std::string_view next_word(std::string_view* rest) {
    const size_t start = rest->find_first_not_of(' ');
    if (start == std::string_view::npos) {
        *rest = {};
        return {};
    }
    rest->remove_prefix(start);
    const size_t end = rest->find(' ');
    const std::string_view word = rest->substr(0, end);
    rest->remove_prefix(end == std::string_view::npos ? rest->size() : end);
    return word;
}

bool parse_i32(std::string_view text, int32_t* out) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > int64_t{INT32_MAX} + 1) return false;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

}  // namespace

void per_counters_reset(PerCounters* counters) {
    memset(counters, 0, sizeof *counters);
}

bool per_counters_parse_line(PerCounters* counters, const char* line, size_t length) {
    std::string_view rest(line, length);
    const size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return false;
    rest.remove_prefix(blank + 1);
    const std::string_view key = next_word(&rest);
    const std::string_view value_text = next_word(&rest);
    for (size_t i = 0; i < PerCounterCount; ++i) {
        if (key != kKeys[i]) continue;
        int32_t value = 0;
        if (!parse_i32(value_text, &value)) return false;
        if (i == PerCounterRssi) {
            counters->values[i] = value;
        } else {
            // Sums wrap as the device's 32-bit counters do, never overflowing into a fault.
            counters->values[i] = static_cast<int32_t>(static_cast<uint32_t>(counters->values[i]) +
                                                       static_cast<uint32_t>(value));
        }
        return true;
    }
    return false;
}

bool per_counters_feed(PerCounters* counters, PerLine* line, const char* data, size_t size) {
    bool changed = false;
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\r') continue;
        if (c == '\n' || c == kEsc) {
            changed |= per_counters_parse_line(counters, line->text, line->length);
            line->length = 0;
            continue;
        }
        if (line->length < sizeof line->text - 1) line->text[line->length++] = c;
    }
    return changed;
}
