// The "power" command. Properties are printed one a line, "%-30s: %s" with the key's parts
// joined by ".". A word that is missing or out of range prints the usage line of its
// sub-command.
#include "power_cli.h"

#include <stdio.h>

#include <cli/cli_args.h>
#include <cli/cli_handler.h>
#include <toolbox/property.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>

#include "power.h"

namespace {

// The highest charge current limit `power ch_current` accepts, in mA. It has the same value as the
// service's kPowerChargeCurrentMaxMa, so a value the command lets through also meets the service's
// own check.
constexpr uint32_t kChargeCurrentMaxMa = 1500;
// The highest voltage `power pd_set` accepts, in mV. The accepted range is 1 to 20000 inclusive.
constexpr int32_t kPdVoltageMaxMv = 20000;
// The pause after the "Disconnect USB" message, before the first power-off attempt.
constexpr uint32_t kOffFirstWaitMs = 100;
// The time between power-off attempts. It is waited out in 10 ms steps so that Ctrl+C is still
// noticed during the wait.
constexpr uint32_t kOffRetryMs = 1000;

// Printed when the first word is missing or unknown. puts adds "\n" after each string, so each
// line ends in "\r\n".
void print_usage() {
    puts("Usage:\r");
    puts("power <cmd> <args>\r");
    puts("Cmd list:\r");
    puts("\tinfo\t - power information\r");
    puts("\toff\t - shutdown power\r");
    puts("\treboot\t - reboot\r");
    puts("\tboot\t - reboot to DFU bootloader\r");
    puts("\tch\t - charge on/off\r");
    puts("\tch_current\t - charge current limit\r");
    puts("\tpd_info\t - USB PD info\r");
    puts("\tpd_set\t - Request USB PD profile\r");
}

// The property context's output callback. It ignores the last-flag and context arguments. The key
// is left-aligned in 30 columns, so "BAT.level" with value "87%" prints as "BAT.level", padding,
// then ": 87%".
void print_property(const char* key, const char* value, bool, void*) {
    printf("%-30s: %s\r\n", key, value);
}

// One property list's work buffers, freed with it.
class Properties {
  public:
    // The context holds the two buffers, print_property as its output and '.' as the key
    // separator. Its last flag starts false.
    Properties() : key_(vesk_string_alloc()), value_(vesk_string_alloc()) {
        ctx_ = {key_, value_, print_property, '.', false, nullptr};
    }
    // The context points at these strings, so it is usable only while this object lives. Copying
    // is deleted so that no two objects free the same strings.
    ~Properties() {
        vesk_string_free(key_);
        vesk_string_free(value_);
    }
    Properties(const Properties&) = delete;
    Properties& operator=(const Properties&) = delete;
    // Gives callers write access to the context's fields, such as `last`.
    PropertyValueContext* operator->() { return &ctx_; }
    PropertyValueContext* get() { return &ctx_; }

  private:
    VeskString* key_;
    VeskString* value_;
    PropertyValueContext ctx_;
};

// The fault bits `power info` names: the first fault byte's bits 7 to 0, then the second's.
struct FaultBit {
    // The index into info.debug.charger_fault, 0 or 1.
    uint8_t byte;
    // The bit position within that byte, 7 down to 0.
    uint8_t bit;
    const char* name;
};
// The table order is the print order. Each name becomes a key's third part, as in
// "charger.fault.VBUS_OVP".
constexpr FaultBit kFaultBits[] = {
    {0, 7, "IBAT_REG"},   {0, 6, "VBUS_OVP"}, {0, 5, "VBAT_OVP"}, {0, 4, "IBUS_OCP"},
    {0, 3, "IBAT_OCP"},   {0, 2, "CONV_OCP"}, {0, 1, "VAC2_OVP"}, {0, 0, "VAC1_OVP"},
    {1, 7, "VSYS_SHORT"}, {1, 6, "VSYS_OVP"}, {1, 5, "OTG_OVP"},  {1, 4, "OTG_UVP"},
    {1, 2, "THERM_SHUT"},
};

// Reads "charged" only when both flags are set. Without is_charging, the result is "discharging"
// whatever is_full_charged says.
const char* state_text(const PowerInfo& info) {
    if (info.is_charging && info.is_full_charged) return "charged";
    return info.is_charging ? "charging" : "discharging";
}

// Prints one snapshot taken by power_get_info. The number after the format is the count of key
// parts that follow, so 2 with "BAT", "level" gives the key "BAT.level".
void print_info(Power* power) {
    PowerInfo info;
    power_get_info(power, &info);
    Properties p;
    const uint8_t* status = info.debug.charger_status;
    const uint8_t* fault = info.debug.charger_fault;
    property_value_out(p.get(), "%s", 1, "state", state_text(info));
    property_value_out(p.get(), "%u%%", 2, "BAT", "level", static_cast<unsigned>(info.charge));
    property_value_out(p.get(), "%u mV", 2, "BAT", "voltage",
                       static_cast<unsigned>(info.voltage_battery));
    property_value_out(p.get(), "%d mA", 2, "BAT", "current",
                       static_cast<int>(info.current_battery));
    property_value_out(p.get(), "%.1f%%", 2, "BAT", "NTC",
                       static_cast<double>(info.temperature_battery));
    property_value_out(p.get(), "%u mV", 2, "USB", "voltage",
                       static_cast<unsigned>(info.voltage_usb));
    property_value_out(p.get(), "%u mA", 2, "USB", "current",
                       static_cast<unsigned>(info.current_usb));
    property_value_out(p.get(), "%u mA", 2, "USB", "current_limit",
                       static_cast<unsigned>(info.charge_ilim_usb));
    property_value_out(p.get(), "%u", 2, "charger", "enabled",
                       static_cast<unsigned>(info.charge_enabled));
    property_value_out(p.get(), "%u mA", 2, "charger", "current_limit",
                       static_cast<unsigned>(info.charge_ilim_battery));
    property_value_out(p.get(), "%.1fC", 2, "charger", "temperature",
                       static_cast<double>(info.temperature_charger));
    // The five charger status bytes as two-digit hex, for example "0A, 00, 1F, 80, 03".
    property_value_out(p.get(), "%02X, %02X, %02X, %02X, %02X", 2, "charger", "status_raw",
                       status[0], status[1], status[2], status[3], status[4]);
    property_value_out(p.get(), "%02X, %02X", 2, "charger", "fault_raw", fault[0], fault[1]);
    // Each entry prints as 0 or 1. For example, fault[0] = 0x40 prints VBUS_OVP as 1 and the rest
    // of byte 0 as 0.
    for (const FaultBit& f : kFaultBits) {
        // Sets the context's last flag only when `f` is the table's final element, checked by
        // address.
        if (&f == &kFaultBits[sizeof kFaultBits / sizeof kFaultBits[0] - 1]) p->last = true;
        property_value_out(p.get(), "%u", 3, "charger", "fault", f.name,
                           static_cast<unsigned>((fault[f.byte] >> f.bit) & 1u));
    }
}

void print_pd_info(Power* power) {
    PowerPdInfo info;
    power_get_pd_info(power, &info);
    Properties p;
    property_value_out(p.get(), "%u", 2, "PD", "cc_line", static_cast<unsigned>(info.cc_line));
    property_value_out(p.get(), "%u mA", 2, "PD", "passive_current_limit",
                       static_cast<unsigned>(info.passive_mode_current));
    property_value_out(p.get(), "%u mV", 2, "PD", "voltage",
                       static_cast<unsigned>(info.voltage_set));
    property_value_out(p.get(), "%u mA", 2, "PD", "current",
                       static_cast<unsigned>(info.current_max));
    property_value_out(p.get(), "%u", 2, "PD", "mode_id", static_cast<unsigned>(info.cap_id));
    property_value_out(p.get(), "%u", 2, "PD", "capabilities_number",
                       static_cast<unsigned>(info.cap_number));
    // Clamps the reported count to kPowerPdCapsMax so the loop never indexes past info.cap. The
    // unclamped number is still printed as capabilities_number.
    const uint8_t count = info.cap_number < kPowerPdCapsMax ? info.cap_number : kPowerPdCapsMax;
    for (uint8_t i = 0; i < count; ++i) {
        const auto& cap = info.cap[i];
        char key[16];
        // The key comes from the PDO's own id rather than the loop index, for example pdo_id 3
        // gives "PD.cap_3". snprintf truncates to fit the 16-byte buffer.
        snprintf(key, sizeof key, "cap_%u", static_cast<unsigned>(cap.pdo_id));
        // True only for the final capability. With a count of 0 the loop never runs and the flag
        // stays false.
        p->last = i + 1 == count;
        // A fixed supply prints its one voltage. A PPS range prints as, for example, "PPS
        // 3300-11000 mV 3000 mA".
        if (cap.is_fixed) {
            property_value_out(p.get(), "FIX %u mV %u mA", 2, "PD", key,
                               static_cast<unsigned>(cap.voltage_max),
                               static_cast<unsigned>(cap.current_max));
        } else {
            property_value_out(
                p.get(), "PPS %u-%u mV %u mA", 2, "PD", key, static_cast<unsigned>(cap.voltage_min),
                static_cast<unsigned>(cap.voltage_max), static_cast<unsigned>(cap.current_max));
        }
    }
}

// Retries once a second while USB power keeps the device on; Ctrl+C or the end of the session
// stops trying.
void power_off_command(PipeSide* pipe, Power* power) {
    // The message comes first, because power_off reports false and nothing happens while USB power
    // is present.
    puts("Disconnect USB for shutdown\r");
    vesk_delay_ms(kOffFirstWaitMs);
    while (!power_off(power)) {
        // About 100 checks of 10 ms each per attempt. A broken pipe or a pending Ctrl+C returns
        // within roughly 10 ms.
        for (uint32_t waited = 0; waited < kOffRetryMs; waited += 10) {
            if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) return;
            vesk_delay_ms(10);
        }
    }
}

// The next word, or "" when there is none.
const char* next_word(VeskString* args, VeskString* word) {
    // Reset first so that when no word remains, `word` is empty instead of keeping the previous
    // word.
    vesk_string_reset(word);
    args_read_string_and_trim(args, word);
    return vesk_string_get_cstr(word);
}

bool word_is(VeskString* word, const char* text) {
    return vesk_string_equal_str(word, text);
}

void reboot_command(Power* power, VeskString* args, VeskString* word) {
    next_word(args, word);
    // With no word the default is a normal reboot. Any unknown word prints this sub-command's
    // usage line with that word.
    if (vesk_string_empty(word) || word_is(word, "sw")) {
        power_reboot(power, PowerRebootNormal);
    } else if (word_is(word, "hw")) {
        power_reboot(power, PowerRebootHardware);
    } else if (word_is(word, "u5")) {
        power_reboot(power, PowerRebootNormalU5);
    } else if (word_is(word, "917")) {
        power_reboot(power, PowerRebootNormal917);
    } else {
        cli_print_usage("power reboot", vesk_string_get_cstr(word), "<sw|hw|u5|917>");
    }
}

void boot_command(Power* power, VeskString* args, VeskString* word) {
    next_word(args, word);
    // Unlike reboot, boot has no default: an empty word prints the usage line.
    if (word_is(word, "u5")) {
        power_reboot(power, PowerRebootDfuU5);
    } else if (word_is(word, "917")) {
        power_reboot(power, PowerRebootDfu917);
    } else {
        cli_print_usage("power boot", vesk_string_get_cstr(word), "<u5|917>");
    }
}

// The next word into `word` (for the usage line), read as a number in [min, max].
bool read_number(VeskString* args, VeskString* word, int32_t min, int32_t max, int32_t* value) {
    next_word(args, word);
    // The number is parsed from a copy, so `word` keeps the typed text for the caller's usage
    // line.
    VeskString* number = vesk_string_alloc_set(word);
    const bool read = args_read_int_and_trim(number, value);
    vesk_string_free(number);
    // The bounds are inclusive. For `ch`, "1" passes, while "2" and "abc" fail. When parsing
    // fails, the && stops before `*value` is compared.
    return read && *value >= min && *value <= max;
}

void charge_command(Power* power, VeskString* args, VeskString* word) {
    int32_t value = 0;
    if (read_number(args, word, 0, 1, &value)) {
        // Range 0 to 1, so only "1" enables charging and "0" disables it.
        power_charge_enable(power, value == 1);
    } else {
        cli_print_usage("power ch", vesk_string_get_cstr(word), "<1|0>");
    }
}

void charge_current_command(Power* power, VeskString* args, VeskString* word) {
    int32_t value = 0;
    // The range starts at 1, so a limit of 0 mA is rejected here.
    if (read_number(args, word, 1, static_cast<int32_t>(kChargeCurrentMaxMa), &value)) {
        power_set_charge_current(power, static_cast<uint32_t>(value));
    } else {
        cli_print_usage("power ch_current", vesk_string_get_cstr(word), "<ma>");
    }
}

void pd_set_command(Power* power, VeskString* args, VeskString* word) {
    int32_t value = 0;
    // Accepts 1 to kPdVoltageMaxMv mV. The value is passed on unchanged as the requested voltage.
    if (read_number(args, word, 1, kPdVoltageMaxMv, &value)) {
        power_set_pd_mode(power, static_cast<uint32_t>(value));
    } else {
        cli_print_usage("power", "pd_set", "<mv>");
    }
}

}  // namespace

// Opens the power record for the length of one command and closes it on every path. A single
// `word` string is shared: it holds the sub-command name, then the sub-command reads its own
// argument into it for a possible usage line.
void power_cli_command(PipeSide* pipe, VeskString* args, void* context) {
    (void)context;
    auto* power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    VeskString* word = vesk_string_alloc();
    next_word(args, word);
    if (word_is(word, "info")) {
        print_info(power);
    } else if (word_is(word, "off")) {
        power_off_command(pipe, power);
    } else if (word_is(word, "reboot")) {
        reboot_command(power, args, word);
    } else if (word_is(word, "boot")) {
        boot_command(power, args, word);
    } else if (word_is(word, "ch")) {
        charge_command(power, args, word);
    } else if (word_is(word, "ch_current")) {
        charge_current_command(power, args, word);
    } else if (word_is(word, "pd_info")) {
        print_pd_info(power);
    } else if (word_is(word, "pd_set")) {
        pd_set_command(power, args, word);
    } else if (!word_is(word, "pd_list")) {
        print_usage();
    }
    vesk_string_free(word);
    vesk_record_close(RECORD_POWER);
}
