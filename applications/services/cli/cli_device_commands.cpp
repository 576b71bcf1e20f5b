/*
 * Registers the device's own commands in the main CLI registry and implements each handler.
 * Handlers take words from `args` through ArgWord and open a service record only for the call that
 * needs it. The debug-only commands gpio, factory_reset and otp are added or removed by
 * cli_command_update_debug_mode. That runs at start, after every "sysctl debug", and whenever the
 * NVM flag pubsub reports the debug flag. Commands that touch hardware, OTP or the debug state
 * first refuse sessions that came over the network. Irreversible actions wait for a y/n byte
 * through confirm.
 */
#include "cli_device_commands.h"

#include <stdio.h>
#include <string.h>

#include <audio.h>
#include <back_display.h>
#include <cli/cli_args.h>
#include <cli/cli_handler.h>
#include <datetime/datetime.h>
#include <factory_reset.h>
#include <front_display.h>
#include <gui.h>
#include <image.h>
#include <sl_info.h>
#include <sntp.h>
#include <status_lights.h>
#include <storage.h>
#include <storage_path.h>
#include <toolbox/hex.h>
#include <utz/utz.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>
#include <vesk_hal_flash.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_i2c_config.h>
#include <vesk_hal_info.h>
#include <vesk_hal_light_sensor.h>
#include <vesk_hal_nvm.h>
#include <vesk_hal_resources.h>
#include <vesk_hal_rtc.h>

#include "cli_session_origin.h"

namespace {

// Stack size given to every command this file registers, base and debug-only alike.
constexpr size_t kStackSize = 4096;
constexpr const char kProductName[] = "VORN Bar";
constexpr const char kNotOverNetwork[] = "Not allowed over the network\r\n";
// Passed through to the display services for "auto"; it lies outside the 0 to 100 range that
// parse_brightness gives for numbers.
constexpr uint8_t kBrightnessAuto = 255;
constexpr uint8_t kBrightnessMax = 100;
// Interval at which display_show checks for Ctrl+C or a broken pipe while the image stays up.
constexpr uint32_t kShowPollMs = 50;
// otp_program rejects data shorter than this, then reads magic, index and version from the first
// four bytes.
constexpr size_t kOtpHeaderSize = sizeof(VeskHalFlashOtpHeader);

// A handler's argument words, each freed with the reader.
class ArgWord {
  public:
    // Each ArgWord owns one string, allocated here and freed by the destructor; copying is deleted
    // so it is never freed twice.
    ArgWord() : word_(vesk_string_alloc()) {}
    ~ArgWord() { vesk_string_free(word_); }
    ArgWord(const ArgWord&) = delete;
    ArgWord& operator=(const ArgWord&) = delete;
    // Takes the next word off the front of `args`, so successive reads walk through the arguments
    // in order; false when none is left.
    bool read(VeskString* args) { return args_read_string_and_trim(args, word_); }
    bool is(const char* text) const { return vesk_string_equal_str(word_, text); }
    // Case-insensitive match, used for OTP block names, otp subcommands and factory_reset options.
    bool is_nocase(const char* text) const { return vesk_string_cmpi_str(word_, text) == 0; }
    const char* cstr() const { return vesk_string_get_cstr(word_); }
    VeskString* get() { return word_; }

  private:
    VeskString* word_;
};

// Reads the persistent flag on each call, so a change is seen at once without caching.
bool debug_mode(void) {
    return vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDebug);
}

// The debug-only commands and the debug flag itself: not from a session admitted over Wi-Fi.
bool refuse_over_network(PipeSide* pipe) {
    // Local sessions pass with no output; network sessions get the refusal line and the caller
    // returns.
    if (!cli_session_origin_is_network(pipe)) return false;
    printf("%s", kNotOverNetwork);
    return true;
}

// Reads single bytes until y/Y (true) or n/N (false, after "\r\n" and `cancelled`); a broken pipe
// is "no" without a word.
bool confirm(PipeSide* pipe, const char* cancelled) {
    // Any byte other than y/Y/n/N, Enter included, is ignored and the loop waits for the next one.
    for (;;) {
        char c = 0;
        if (pipe_receive(pipe, &c, 1) != 1) return false;
        if (c == 'y' || c == 'Y') return true;
        if (c == 'n' || c == 'N') {
            printf("\r\n%s\r\n", cancelled);
            return false;
        }
    }
}

// Command paths are outside input: only files under /ext or /bkp, with no "." or ".." segment.
bool path_is_allowed(VeskString* path) {
    // Canonicalized in place first, so the storage-type and dot-segment checks and every later use
    // of the path see the normalized form.
    storage_path_canonicalize(path);
    return storage_get_type_by_path(path) != ST_MAX &&
           storage_path_has_no_dot_segments(vesk_string_get_cstr(path));
}

// The next word as a file path: true when it is allowed and names an existing file.
bool read_existing_file(VeskString* args, ArgWord* path) {
    // The read result is not checked; an absent word is left to the path checks below to reject.
    path->read(args);
    if (!path_is_allowed(path->get())) return false;
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    // The record is held only for this check; the file could still change before the caller opens
    // it.
    const bool exists = storage_file_exists(storage, path->cstr());
    vesk_record_close(RECORD_STORAGE);
    return exists;
}

void device_info_print(const char* key, const char* value, bool last, void* context) {
    (void)last;
    (void)context;
    // Keys are left-aligned and padded to 30 columns so the values line up.
    printf("%-30s: %s\r\n", key, value);
}

void cli_command_device_info(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    device_info_print("name", kProductName, false, nullptr);
    // Hardware info comes after the product name line and before the co-processor values.
    vesk_hal_info_get(device_info_print, '_', nullptr);
    auto* info = static_cast<SlInfo*>(vesk_record_open(RECORD_SL_INFO));
    // A captureless lambda converts to the plain function pointer that sl_info_get_values takes.
    const SlInfoStatus status = sl_info_get_values(
        info,
        [](const char* key, const char* value, bool last, void* ctx) {
            device_info_print(key, value, last, ctx);
        },
        nullptr);
    vesk_record_close(RECORD_SL_INFO);
    // Always printed last, so "error" may follow values that were already printed.
    device_info_print("sl_intercom_status", status == SlInfoStatusOk ? "ok" : "error", true,
                      nullptr);
}

void sysctl_print_usage(void) {
    printf("Usage:\r\n");
    printf("sysctl <cmd>\r\n");
    printf("Cmd list:\r\n");
    printf("\tdebug - enables or disables debug mode\r\n");
    // Listed only in debug mode, which matches the dispatch in cli_command_sysctl.
    if (debug_mode()) printf("\tstorage_bkp_unlock - locks or unlocks backup storage\r\n");
}

// The registry follows the flag through its change events; updated here as well for a flag that
// already had the value asked for.
void sysctl_debug(PipeSide* pipe, VeskString* args) {
    // Refused before parsing, so a network session gets no usage text either.
    if (refuse_over_network(pipe)) return;
    if (vesk_string_equal_str(args, "1")) {
        vesk_hal_nvm_set_flag(VeskHalNvmFlagDebug);
        printf("Debug enabled.\r\n");
    } else if (vesk_string_equal_str(args, "0")) {
        vesk_hal_nvm_reset_flag(VeskHalNvmFlagDebug);
        printf("Debug disabled.\r\n");
    } else {
        cli_print_usage("sysctl debug", vesk_string_get_cstr(args), "<1|0>");
    }
    // Runs on every path, the usage path included, so the registry is resynced with the flag each
    // time.
    cli_command_update_debug_mode();
}

void sysctl_storage_bkp_unlock(PipeSide* pipe, VeskString* args) {
    if (refuse_over_network(pipe)) return;
    // "0" locks (read-only true) and "1" unlocks; for example "sysctl storage_bkp_unlock 0" calls
    // storage_backup_set_readonly(storage, true).
    const bool lock = vesk_string_equal_str(args, "0");
    if (!lock && !vesk_string_equal_str(args, "1")) {
        cli_print_usage("sysctl storage_bkp_unlock", vesk_string_get_cstr(args), "<1|0>");
        return;
    }
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    storage_backup_set_readonly(storage, lock);
    vesk_record_close(RECORD_STORAGE);
    printf(lock ? "Backup storage locked.\r\n" : "Backup storage unlocked.\r\n");
}

void cli_command_sysctl(PipeSide* pipe, VeskString* args, void* context) {
    (void)context;
    ArgWord cmd;
    if (!cmd.read(args)) {
        sysctl_print_usage();
    } else if (cmd.is("debug")) {
        sysctl_debug(pipe, args);
    } else if (cmd.is("storage_bkp_unlock") && debug_mode()) {
        sysctl_storage_bkp_unlock(pipe, args);
    } else {
        sysctl_print_usage();
    }
}

void display_print_usage(void) {
    printf("Incorect arguments\r\nUsage: display <front|back> <action> <action_args>\r\n");
    printf("Actions:\r\n");
    printf("\tshow <path_file> - show image from path_file\r\n");
    printf("\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n");
}

// "auto" or a number (above 100 taken as 100); false for anything else.
bool parse_brightness(VeskString* args, uint8_t* brightness) {
    if (vesk_string_equal_str(args, "auto")) {
        *brightness = kBrightnessAuto;
        return true;
    }
    const char* text = vesk_string_get_cstr(args);
    // An empty word is rejected rather than read as 0.
    if (text[0] == '\0') return false;
    uint32_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        // Accumulation stops once the value passes 100, so long inputs cannot overflow, while
        // every remaining character is still checked. For "99999", the value grows 9, 99, 999,
        // stops there and is clamped to 100.
        if (value <= kBrightnessMax) value = value * 10 + static_cast<uint32_t>(*c - '0');
    }
    *brightness = static_cast<uint8_t>(value > kBrightnessMax ? kBrightnessMax : value);
    return true;
}

void display_brightness(bool front, VeskString* args) {
    uint8_t brightness = 0;
    // Numbers end up in 0 to 100, or kBrightnessAuto for "auto".
    if (!parse_brightness(args, &brightness)) {
        printf("Error! Unable to parse '%s' as brightness value \r\n", vesk_string_get_cstr(args));
        return;
    }
    if (front) {
        auto* display = static_cast<FrontDisplaySrv*>(vesk_record_open(RECORD_FRONT_DISPLAY));
        front_display_set_brightness(display, brightness);
        vesk_record_close(RECORD_FRONT_DISPLAY);
    } else {
        auto* display = static_cast<BackDisplaySrv*>(vesk_record_open(RECORD_BACK_DISPLAY));
        back_display_set_brightness(display, brightness);
        vesk_record_close(RECORD_BACK_DISPLAY);
    }
}

// The image on the System layer until the session ends or Ctrl+C comes.
void display_show(PipeSide* pipe, GuiDisplayId display_id, VeskString* args) {
    ArgWord path;
    // On failure the message shows the path in its canonical form.
    if (!read_existing_file(args, &path)) {
        printf("Error! File not found '%s'\r\n", path.cstr());
        return;
    }
    auto* gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    // The lock is held while the System layer's widget tree is changed, and again when the image
    // is freed.
    gui_lock(gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display_id);
    // The image is created as a child of the root widget for the chosen display on the System
    // layer.
    Image* image = image_alloc(&root->base);
    const bool shown = image_set_source(image, path.cstr());
    // A failed source is freed at once under the same lock, so no empty widget is left in the
    // tree.
    if (!shown) image_free(image);
    gui_unlock(gui);
    if (!shown) {
        printf("Error! Unable to set '%s' as image source\r\n", path.cstr());
    } else {
        // Flushed so earlier output reaches the terminal before the command blocks.
        fflush(stdout);
        while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) vesk_delay_ms(kShowPollMs);
        gui_lock(gui);
        image_free(image);
        gui_unlock(gui);
    }
    // Closed last because `gui` is used until the image is freed.
    vesk_record_close(RECORD_GUI);
}

void cli_command_display(PipeSide* pipe, VeskString* args, void* context) {
    (void)context;
    ArgWord which;
    ArgWord action;
    // Short-circuit order means `action` is read only after `which` is valid; whatever words
    // remain go to the action.
    if (!which.read(args) || (!which.is("front") && !which.is("back")) || !action.read(args) ||
        (!action.is("brightness") && !action.is("show"))) {
        display_print_usage();
        return;
    }
    if (action.is("show")) {
        display_show(pipe, which.is("front") ? GuiDisplayIdFront : GuiDisplayIdBack, args);
    } else {
        display_brightness(which.is("front"), args);
    }
}

void cli_command_status_lights(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)context;
    // The three values are read in order. Any missing value or one outside 0 to 255 prints usage
    // and leaves the lights unchanged.
    int32_t rgb[3] = {};
    for (int32_t& value : rgb) {
        if (!args_read_int_and_trim(args, &value) || value < 0 || value > 255) {
            printf("Usage:\r\n");
            printf("status_lights <0-255> <0-255> <0-255>\r\n");
            return;
        }
    }
    Color color;
    color.red = static_cast<uint8_t>(rgb[0]);
    color.green = static_cast<uint8_t>(rgb[1]);
    color.blue = static_cast<uint8_t>(rgb[2]);
    color.alpha = 255;
    auto* lights = static_cast<StatusLights*>(vesk_record_open(RECORD_STATUS_LIGHTS));
    status_lights_run_preset(lights, StatusLightsPresetStaticColor, color);
    vesk_record_close(RECORD_STATUS_LIGHTS);
}

void cli_command_light_sensor(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    uint16_t data0 = 0;
    uint16_t data1 = 0;
    float lux = 0;
    // Short-circuit order: a failed read skips the remaining ones, and nothing is printed but the
    // error.
    if (!vesk_hal_light_sensor_read_raw(&vesk_hal_i2c_handle_1,
                                        VeskHalLightSensorLightWavelength600nm, &data0) ||
        !vesk_hal_light_sensor_read_raw(&vesk_hal_i2c_handle_1,
                                        VeskHalLightSensorLightWavelength840nm, &data1) ||
        !vesk_hal_light_sensor_read_lux(&vesk_hal_i2c_handle_1, &lux)) {
        printf("Error: Can't reach sensor via I2C.\r\n");
        return;
    }
    printf("data0: %d\r\n", data0);
    printf("data1: %d\r\n", data1);
    printf("lux  : %.2f\r\n", static_cast<double>(lux));
}

void audio_print_usage(void) {
    printf("Usage:\r\n");
    printf("audio start <path>\r\n");
    printf("audio stop\r\n");
}

void audio_start(VeskString* args) {
    ArgWord path;
    if (!read_existing_file(args, &path)) {
        printf("File %s does not exist\r\n", path.cstr());
        return;
    }
    auto* audio = static_cast<Audio*>(vesk_record_open(RECORD_AUDIO));
    if (!audio_play_file(audio, path.cstr())) printf("Failed to play file %s\r\n", path.cstr());
    vesk_record_close(RECORD_AUDIO);
}

void cli_command_audio(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)context;
    ArgWord cmd;
    // With no subcommand the command returns without any output.
    if (!cmd.read(args)) return;
    if (cmd.is("start")) {
        audio_start(args);
    } else if (cmd.is("stop")) {
        auto* audio = static_cast<Audio*>(vesk_record_open(RECORD_AUDIO));
        audio_stop(audio);
        vesk_record_close(RECORD_AUDIO);
    } else {
        printf("Invalid command %s\r\n", cmd.cstr());
        audio_print_usage();
    }
}

// The local time in the time service's zone (UTC when the service does not run in this build).
void format_local_time(char* text) {
    // Zeroed, so in the RTC branch every field except `dt` stays zero.
    LocalTime local = {};
    if (vesk_record_exists(RECORD_SNTP)) {
        auto* sntp = static_cast<Sntp*>(vesk_record_open(RECORD_SNTP));
        local = sntp_get_local_time(sntp);
        vesk_record_close(RECORD_SNTP);
    } else {
        local.dt = vesk_hal_rtc_get_datetime().dt;
    }
    datetime_format_timestamp(&local, text);
}

void cli_command_date(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)context;
    char text[DateTimeTimestampTextSize];
    // With no argument the command only prints the current local time.
    if (vesk_string_empty(args)) {
        format_local_time(text);
        printf("%s\r\n", text);
        return;
    }
    DateTimeMs datetime = {};
    if (!datetime_parse_timestamp(vesk_string_get_cstr(args), &datetime.dt)) {
        printf("Invalid datetime format, use ISO 8601 timestamp\r\n");
        return;
    }
    datetime.millis = 0;
    // The parsed timestamp goes to the RTC unchanged; the confirmation is then printed through
    // format_local_time in the local zone.
    vesk_hal_rtc_set_datetime(&datetime);
    format_local_time(text);
    printf("New datetime is: %s\r\n", text);
}

void cli_command_timezone(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)context;
    // Without the time service, both reading and setting report this line.
    if (!vesk_record_exists(RECORD_SNTP)) {
        printf("Error saving timezone\r\n");
        return;
    }
    auto* sntp = static_cast<Sntp*>(vesk_record_open(RECORD_SNTP));
    SntpSettings settings;
    // Current settings are fetched first, so saving changes only the timezone.
    sntp_get_settings(sntp, &settings);
    if (vesk_string_empty(args)) {
        printf("%s\r\n", settings.timezone.name);
    } else if (utz_get_zone_by_name(vesk_string_get_cstr(args), &settings.timezone)) {
        if (sntp_set_settings(sntp, &settings)) {
            printf("Timezone set OK, new timezone: %s\r\n", settings.timezone.name);
        } else {
            printf("Error saving timezone\r\n");
        }
    } else {
        printf("Invalid timezone. Possible values:\r\n");
        // Walks the zone list from nullptr until nullptr comes back.
        for (const char* name = utz_next_zone_name(nullptr); name != nullptr;
             name = utz_next_zone_name(name)) {
            printf("%s\r\n", name);
        }
    }
    vesk_record_close(RECORD_SNTP);
}

struct GpioCommandPin {
    const char* name;
    const GpioPin* pin;
};

// One table drives both the usage list and the name lookup, so a new row serves both.
constexpr GpioCommandPin kGpioPins[] = {
    {"en_back_disp", &gpio_back_display_vcc_en},
    {"en_front_disp", &gpio_front_display_power_en},
    {"en_audio", &gpio_audio_en},
};

void gpio_print_usage(void) {
    printf("Usage:\r\n");
    printf("gpio <pin_name> <0|1>\t - Set gpio value\r\n");
    printf("Pins: ");
    for (size_t i = 0; i < sizeof kGpioPins / sizeof kGpioPins[0]; ++i)
        printf("%s%s", i ? ", " : "", kGpioPins[i].name);
    printf("\r\n");
}

void cli_command_gpio(PipeSide* pipe, VeskString* args, void* context) {
    (void)context;
    if (refuse_over_network(pipe)) return;
    ArgWord name;
    // The read result is unchecked; an absent name matches no row and leads to usage.
    name.read(args);
    const GpioCommandPin* found = nullptr;
    for (const GpioCommandPin& pin : kGpioPins)
        if (name.is(pin.name)) found = &pin;
    // The rest of `args` must be exactly "1" or "0".
    const bool high = vesk_string_equal_str(args, "1");
    if (!found || (!high && !vesk_string_equal_str(args, "0"))) {
        gpio_print_usage();
        return;
    }
    vesk_hal_gpio_write(found->pin, high);
    printf("Pin %s => %u\r\n", found->name, high ? 1u : 0u);
}

// "OTP1" to "OTP4" in any case.
bool otp_parse_block(ArgWord* word, VeskHalFlashOtpBlock* block) {
    static const char* const kNames[] = {"OTP1", "OTP2", "OTP3", "OTP4"};
    for (uint8_t i = 0; i < VESK_HAL_OTP_BLOCK_COUNT; ++i) {
        if (word->is_nocase(kNames[i])) {
            *block = static_cast<VeskHalFlashOtpBlock>(i + 1);
            return true;
        }
    }
    return false;
}

// An even number of hex digits, 1 to 128 bytes; false for anything else.
bool otp_parse_data(const char* text, uint8_t* data, size_t* length) {
    const size_t digits = strlen(text);
    // An odd or empty digit count is rejected; for example "abc" has 3 digits and fails.
    if (digits == 0 || digits % 2 != 0 || digits / 2 > VESK_HAL_OTP_BLOCK_SIZE) return false;
    for (size_t i = 0; i < digits / 2; ++i) {
        const int high = hex_digit_value(text[2 * i]);
        const int low = hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // "A5" gives high 10 and low 5, so the byte is 0xA5.
        data[i] = static_cast<uint8_t>(high << 4 | low);
    }
    *length = digits / 2;
    return true;
}

void otp_print_usage(void) {
    printf("Usage:\r\n");
    printf("otp <cmd>\r\n");
    printf("Cmd list:\r\n");
    printf("\tdump - dump OTP content\r\n");
    printf("\tprogram - program OTP\r\n");
}

void otp_dump(VeskString* args) {
    ArgWord name;
    VeskHalFlashOtpBlock block;
    if (!name.read(args) || !otp_parse_block(&name, &block)) {
        printf("Usage:\r\n");
        printf("otp dump <OTP1/OTP2/OTP3/OTP4>\r\n");
        return;
    }
    uint8_t data[VESK_HAL_OTP_BLOCK_SIZE];
    // Always reads and prints the whole block as lowercase hex on one line.
    vesk_hal_flash_otp_read(block, data);
    for (uint8_t byte : data) printf("%02x", byte);
    printf("\r\n");
}

void otp_program(PipeSide* pipe, VeskString* args) {
    if (refuse_over_network(pipe)) return;
    ArgWord name;
    ArgWord hex;
    VeskHalFlashOtpBlock block;
    uint8_t data[VESK_HAL_OTP_BLOCK_SIZE];
    size_t length = 0;
    if (!name.read(args) || !otp_parse_block(&name, &block) || !hex.read(args) ||
        !otp_parse_data(hex.cstr(), data, &length)) {
        printf("Usage:\r\n");
        printf("otp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n");
        return;
    }
    if (length < kOtpHeaderSize) {
        printf("Error: Data too short for OTP header (min %zu bytes)\r\n", kOtpHeaderSize);
        return;
    }
    // Little-endian: data bytes 34 12 give magic 0x1234.
    const uint16_t magic = static_cast<uint16_t>(data[0] | data[1] << 8);
    const uint8_t index = data[2];
    const uint8_t version = data[3];
    if (magic != VESK_HAL_OTP_MAGIC) {
        printf("Error: Invalid magic value 0x%04X, expected 0x%04X\r\n", magic, VESK_HAL_OTP_MAGIC);
        return;
    }
    // The header's index must name the block being written; for example writing OTP2 needs data[2]
    // == 2.
    if (index != block) {
        printf("Error: OTP index mismatch - data contains index %d, but writing to OTP%d\r\n",
               index, block);
        return;
    }
    printf("OTP header validated: magic=0x%04X, index=%d, version=%d\r\n", magic, index, version);
    printf("Warning! This operation is irreversible! Are you sure? y/n\r\n");
    fflush(stdout);
    // On "n" it prints "Cancelled." and nothing is written.
    if (!confirm(pipe, "Cancelled.")) return;
    printf("Programming OTP...\r\n");
    fflush(stdout);
    // Only the `length` parsed bytes are programmed, not the whole block.
    printf(vesk_hal_flash_otp_program(block, data, length) ? "Done\r\n" : "Programming error\r\n");
}

void cli_command_otp(PipeSide* pipe, VeskString* args, void* context) {
    (void)context;
    ArgWord cmd;
    if (!cmd.read(args)) {
        otp_print_usage();
    } else if (cmd.is_nocase("dump")) {
        otp_dump(args);
    } else if (cmd.is_nocase("program")) {
        otp_program(pipe, args);
    } else {
        otp_print_usage();
    }
}

void factory_reset_print_usage(void) {
    printf("Usage: factory_reset [options]\r\n");
    printf("Options:\r\n");
    printf("  -s, --shipping-mode    Enter shipping mode after performing reset\r\n");
    printf("  -h, --help             Show this help message\r\n");
}

// factory_reset [-s|--shipping-mode] [-h|--help], debug only: the reset after a y/n question,
// inside an updater session.
void cli_command_factory_reset(PipeSide* pipe, VeskString* args, void* context) {
    (void)context;
    if (refuse_over_network(pipe)) return;
    bool shipping_mode = false;
    // One ArgWord is reused for every word; options may come in any order, and a repeated -s is
    // accepted.
    for (ArgWord option; option.read(args);) {
        if (option.is_nocase("-s") || option.is_nocase("--shipping-mode")) {
            shipping_mode = true;
        } else if (option.is_nocase("-h") || option.is_nocase("--help")) {
            factory_reset_print_usage();
            return;
        } else {
            printf("Unknown argument: %s\r\n", option.cstr());
            factory_reset_print_usage();
            return;
        }
    }
    auto* updater = static_cast<Updater*>(vesk_record_open(RECORD_UPDATER));
    // The reset runs only inside an updater session; when the session cannot start, its status
    // text explains why.
    const UpdaterStatus status = updater_session_start(updater);
    if (status != UpdaterStatusOk) {
        printf("Factory reset is not allowed: %s\r\n", updater_get_status_string(status));
    } else {
        printf("Warning! This will wipe all the data from the device! Are you sure? y/n\r\n");
        fflush(stdout);
        if (confirm(pipe, "Cancelled")) {
            printf("\r\n");
            factory_reset_perform(updater, shipping_mode);
        }
        // Stopped on both the cancelled and the confirmed path, whenever control gets back here.
        updater_session_stop(updater);
    }
    vesk_record_close(RECORD_UPDATER);
}

void on_nvm_flag_changed(const void* message, void* context) {
    (void)context;
    // The message is a VeskHalNvmFlag; only changes to the debug flag resync the registry.
    if (*static_cast<const VeskHalNvmFlag*>(message) == VeskHalNvmFlagDebug)
        cli_command_update_debug_mode();
}

}  // namespace

void cli_device_commands_on_system_start(void) {
    auto* registry = static_cast<CliRegistry*>(vesk_record_open(RECORD_CLI));
    struct Row {
        const char* name;
        CliCommandExecuteCallback callback;
    };
    static const Row kRows[] = {
        {"device_info", cli_command_device_info},
        {"sysctl", cli_command_sysctl},
        {"display", cli_command_display},
        {"status_lights", cli_command_status_lights},
        {"light_sensor", cli_command_light_sensor},
        {"audio", cli_command_audio},
        {"date", cli_command_date},
        {"timezone", cli_command_timezone},
    };
    // All base commands are ParallelSafe, use kStackSize and take no context.
    for (const Row& row : kRows)
        cli_registry_add_command_ex(registry, row.name, CliCommandFlagParallelSafe, row.callback,
                                    nullptr, kStackSize);
    // Closed before the update call, which opens the record again itself.
    vesk_record_close(RECORD_CLI);
    // The debug-only commands are brought in line with the flag as it stands at start.
    cli_command_update_debug_mode();
    VeskPubSub* changes = vesk_hal_nvm_get_flag_pubsub();
    // Without a flag pubsub, only "sysctl debug" keeps the registry in sync.
    if (changes != nullptr) vesk_pubsub_subscribe(changes, on_nvm_flag_changed, nullptr);
}

// Reached from both sysctl_debug and the flag subscription, so a single change may run it twice.
void cli_command_update_debug_mode(void) {
    auto* registry = static_cast<CliRegistry*>(vesk_record_open(RECORD_CLI));
    if (debug_mode()) {
        cli_registry_add_command_ex(registry, "gpio", CliCommandFlagParallelSafe, cli_command_gpio,
                                    nullptr, kStackSize);
        cli_registry_add_command_ex(registry, "factory_reset", CliCommandFlagParallelSafe,
                                    cli_command_factory_reset, nullptr, kStackSize);
        cli_registry_add_command_ex(registry, "otp", CliCommandFlagParallelSafe, cli_command_otp,
                                    nullptr, kStackSize);
    } else {
        cli_registry_delete_command(registry, "gpio");
        cli_registry_delete_command(registry, "factory_reset");
        cli_registry_delete_command(registry, "otp");
    }
    vesk_record_close(RECORD_CLI);
}
