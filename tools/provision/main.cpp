// provision: writes a simulated board's identity records into its OTP area, as the factory
// programs a device: the model and hardware numbers, the quality check with colour and region,
// the public key, and the signatures over records 1 and 2.
//
//   provision [options] STATE_DIR
//
// The records go into otp.bin of the state directory (created blank when missing), with the
// layouts the firmware reads them with (vesk_hal_otp_records.h). As on the device each block is
// written once: a block whose quad words are not all blank refuses its record, and then nothing
// is written. Record 4 holds the chip's unique id as the board's configuration (board.conf) gives
// it. The firmware reads the records at its start: provision before starting the simulator, or
// reset it afterwards.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "sim_board_config.h"
#include "vesk_hal_otp_records.h"

namespace {

// Only the printed report uses this address: it shows the base plus the block's offset in otp.bin,
// so a block at file offset 0x40 is reported at 0x0bfa0040.
constexpr uint32_t kOtpAddress = 0x0BFA0000u;  // on the device, for the report
// The whole of otp.bin. The read, the blank padding and every block offset fall within this many
// bytes.
constexpr size_t kOtpSize = VESK_HAL_OTP_BLOCK_COUNT * VESK_HAL_OTP_BLOCK_SIZE;
// Blank checks cover whole 16-byte units, so a record's size is rounded up to a multiple of this.
constexpr size_t kQuadWord = 16;

// The %d in the text is filled with VESK_VERSION_TARGET, so the help shows the same default that
// Options gives hw_target.
void usage(FILE* to) {
    std::fprintf(
        to,
        "usage: provision [options] STATE_DIR\n"
        "Writes the identity records into the OTP area of the simulated board in STATE_DIR\n"
        "(otp.bin), each block once.\n"
        "\n"
        "Record 1, production (written with --model):\n"
        "  --model TEXT           model code, 1 to 8 characters\n"
        "  --hw-version N         hardware version, 0 to 255 (default 1)\n"
        "  --hw-target N          hardware target number (default %d)\n"
        "  --hw-body N            body variant (default 0)\n"
        "  --hw-connect N         connectivity variant (default 0)\n"
        "  --usb-mac MAC          the USB network's MAC, as 02:4b:45:00:00:01 (default: 02 and\n"
        "                         the last five bytes of the unique id)\n"
        "  --timestamp SECONDS    production time since 1970 (default: now)\n"
        "Record 2, quality check (written with --color or --region):\n"
        "  --color COLOR          unknown, white or a number (default white)\n"
        "  --region N             region, 0 to 255 (default 0)\n"
        "  --qc-timestamp SECONDS quality-check time since 1970 (default: now)\n"
        "Record 3, public key (written with --public-key):\n"
        "  --public-key HEX       56 bytes, 112 hexadecimal digits\n"
        "  --curve CURVE          none or secp224r1 (default secp224r1)\n"
        "Record 4, signatures (written with both signatures; the unique id from board.conf):\n"
        "  --otp1-signature HEX   signature over record 1, 56 bytes\n"
        "  --otp2-signature HEX   signature over record 2, 56 bytes\n"
        "Every record:\n"
        "  --record-version N     format version in each record's header (default 1)\n"
        "  --help                 this text\n",
        VESK_VERSION_TARGET);
}

// Each record is asked for by a different field: a non-empty model for record 1, record2 for
// record 2, a non-empty public_key for record 3 and a non-empty otp1_signature for record 4.
struct Options {
    std::string dir;
    std::string model;
    uint32_t hw_version = 1, hw_target = VESK_VERSION_TARGET, hw_body = 0, hw_connect = 0;
    std::vector<uint8_t> usb_mac;
    // Zero means "now": build_records replaces it with the run's time, so an explicit --timestamp
    // 0 also becomes now. qc_timestamp works the same way.
    uint32_t timestamp = 0;
    // Only --color and --region set this. --qc-timestamp alone does not ask for record 2.
    bool record2 = false;
    uint32_t color = VeskHalVersionColorWhite, region = 0, qc_timestamp = 0;
    std::vector<uint8_t> public_key;
    uint32_t curve = VeskHalVersionKeyCurveSecp224r1;
    std::vector<uint8_t> otp1_signature, otp2_signature;
    uint32_t record_version = 1;
};

// Accepts plain decimal digits only, with no sign or spaces. With at most 10 digits, v stays below
// 10^10 and cannot overflow 64 bits before the bound check. For example, "256" with max 255 is
// refused, and "4294967295" passes with UINT32_MAX.
bool parse_number(const std::string& text, uint32_t max, uint32_t* value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Gives -1 for any character that is not a hex digit, which parse_hex treats as a refusal.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `size` bytes as hexadecimal digits, with `separator` between the bytes when it is not '\0'.
bool parse_hex(const std::string& text, size_t size, char separator, std::vector<uint8_t>* out) {
    // Each byte takes two digits plus a separator when one is used. The length check subtracts the
    // missing trailing separator: 3 bytes with ':' need 3*3-1 = 8 characters ("aa:bb:cc"), and 56
    // bytes without need 112.
    const size_t step = separator ? 3 : 2;
    if (size == 0 || text.size() != size * step - (separator ? 1 : 0)) return false;
    // Clearing first means a repeated option replaces the earlier value. A failed parse may leave
    // some bytes here, but parse stops with a usage error then.
    out->clear();
    for (size_t i = 0; i < size; ++i) {
        const int high = hex_digit(text[i * step]), low = hex_digit(text[i * step + 1]);
        if (high < 0 || low < 0) return false;
        // No separator is checked after the last byte, because the length check already leaves no
        // character there.
        if (separator && i + 1 < size && text[i * step + 2] != separator) return false;
        out->push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

// Allows 1 to VESK_HAL_OTP_MODEL_SIZE printable ASCII characters (0x20 to 0x7E).
bool parse_model(const std::string& text, std::string* out) {
    if (text.empty() || text.size() > VESK_HAL_OTP_MODEL_SIZE) return false;
    for (char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    *out = text;
    return true;
}

// The comma expressions store the named value and return true. Any other text must be a number
// from 0 to 255.
bool parse_color(const std::string& text, uint32_t* out) {
    if (text == "unknown") return *out = VeskHalVersionColorUnknown, true;
    if (text == "white") return *out = VeskHalVersionColorWhite, true;
    return parse_number(text, 255, out);
}

// Only the two names are accepted; numbers are not.
bool parse_curve(const std::string& text, uint32_t* out) {
    if (text == "none") return *out = VeskHalVersionKeyCurveNone, true;
    if (text == "secp224r1") return *out = VeskHalVersionKeyCurveSecp224r1, true;
    return false;
}

// 0: parsed; 2: a usage error (reported).
int parse(int argc, char** argv, Options* o) {
    // Arguments are read left to right, and a later option overrides an earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        }
        // Anything not starting with "--" (other than -h, handled above) is taken as the state
        // directory.
        if (a.rfind("--", 0) != 0) {
            if (!o->dir.empty()) {
                std::fprintf(stderr, "provision: more than one state directory\n");
                return 2;
            }
            o->dir = a;
            continue;
        }
        // Every "--" option except --help takes the next argument as its value, even when that
        // argument starts with "--".
        if (i + 1 >= argc) {
            std::fprintf(stderr, "provision: %s needs a value\n", a.c_str());
            return 2;
        }
        const std::string v = argv[++i];
        bool ok = true;
        if (a == "--model") {
            ok = parse_model(v, &o->model);
        } else if (a == "--hw-version") {
            ok = parse_number(v, 255, &o->hw_version);
        } else if (a == "--hw-target") {
            ok = parse_number(v, 255, &o->hw_target);
        } else if (a == "--hw-body") {
            ok = parse_number(v, 255, &o->hw_body);
        } else if (a == "--hw-connect") {
            ok = parse_number(v, 255, &o->hw_connect);
        } else if (a == "--usb-mac") {
            ok = parse_hex(v, VESK_HAL_OTP_MAC_SIZE, ':', &o->usb_mac);
        } else if (a == "--timestamp") {
            ok = parse_number(v, UINT32_MAX, &o->timestamp);
        } else if (a == "--color") {
            ok = parse_color(v, &o->color);
            o->record2 = true;
        } else if (a == "--region") {
            ok = parse_number(v, 255, &o->region);
            o->record2 = true;
        } else if (a == "--qc-timestamp") {
            ok = parse_number(v, UINT32_MAX, &o->qc_timestamp);
        } else if (a == "--public-key") {
            ok = parse_hex(v, VESK_HAL_OTP_KEY_SIZE, '\0', &o->public_key);
        } else if (a == "--curve") {
            ok = parse_curve(v, &o->curve);
        } else if (a == "--otp1-signature") {
            ok = parse_hex(v, VESK_HAL_OTP_SIGNATURE_SIZE, '\0', &o->otp1_signature);
        } else if (a == "--otp2-signature") {
            ok = parse_hex(v, VESK_HAL_OTP_SIGNATURE_SIZE, '\0', &o->otp2_signature);
        } else if (a == "--record-version") {
            ok = parse_number(v, 255, &o->record_version);
        } else {
            std::fprintf(stderr, "provision: unknown option %s\n", a.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "provision: invalid value '%s' for %s\n", v.c_str(), a.c_str());
            return 2;
        }
    }
    if (o->dir.empty()) {
        std::fprintf(stderr, "provision: no state directory\n");
        return 2;
    }
    // build_records tests only otp1_signature before writing record 4, so this check makes sure
    // both signatures are there.
    if (o->otp1_signature.empty() != o->otp2_signature.empty()) {
        std::fprintf(stderr,
                     "provision: record 4 needs both --otp1-signature and "
                     "--otp2-signature\n");
        return 2;
    }
    return 0;
}

// The cast keeps the value, because parse limits record_version to 255.
VeskHalFlashOtpHeader header(VeskHalFlashOtpBlock block, const Options& o) {
    return {VESK_HAL_OTP_MAGIC, block, static_cast<uint8_t>(o.record_version)};
}

// A block number and the exact bytes to write at the start of that block.
struct Record {
    VeskHalFlashOtpBlock block;
    std::vector<uint8_t> bytes;
};

// The bytes are the struct's in-memory image, so otp.bin gets the layout and byte order the host
// compiler gives the struct.
template <typename T>
Record record_of(VeskHalFlashOtpBlock block, const T& data) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&data);
    return {block, std::vector<uint8_t>(p, p + sizeof data)};
}

// The records the options ask for; false (reported) when the board's unique id is malformed.
bool build_records(const Options& o, uint32_t now, std::vector<Record>* records) {
    // Reads the id from the configuration that main loaded before, so sim_board_config_load must
    // run first.
    uint8_t uid[kSimBoardUidSize];
    std::string error;
    if (!sim_board_config_uid(uid, &error)) {
        std::fprintf(stderr, "provision: %s\n", error.c_str());
        return false;
    }
    static_assert(kSimBoardUidSize == VESK_HAL_OTP_UID_SIZE);
    if (!o.model.empty()) {
        Otp1Data r;
        memset(&r, 0, sizeof r);
        r.header = header(VeskHalOtpBlockOtp1, o);
        r.hw_timestamp = o.timestamp ? o.timestamp : now;
        // The default MAC is 0x02 followed by the last five id bytes: an id ending in 11 22 33 44
        // 55 gives 02:11:22:33:44:55.
        if (o.usb_mac.empty()) {
            r.u5_usb_mac[0] = 0x02;
            memcpy(r.u5_usb_mac + 1, uid + kSimBoardUidSize - 5, 5);
        } else {
            memcpy(r.u5_usb_mac, o.usb_mac.data(), VESK_HAL_OTP_MAC_SIZE);
        }
        // The model is copied without a terminator. The memset above zero-fills a shorter one,
        // while a model of full field size fills the field completely.
        memcpy(r.hw_model, o.model.data(), o.model.size());
        r.hw_version = static_cast<uint8_t>(o.hw_version);
        r.hw_target = static_cast<uint8_t>(o.hw_target);
        r.hw_body = static_cast<uint8_t>(o.hw_body);
        r.hw_connect = static_cast<uint8_t>(o.hw_connect);
        records->push_back(record_of(VeskHalOtpBlockOtp1, r));
    }
    if (o.record2) {
        Otp2Data r;
        r.header = header(VeskHalOtpBlockOtp2, o);
        r.hw_timestamp_qc = o.qc_timestamp ? o.qc_timestamp : now;
        r.hw_color = static_cast<uint8_t>(o.color);
        r.hw_region = static_cast<uint8_t>(o.region);
        records->push_back(record_of(VeskHalOtpBlockOtp2, r));
    }
    if (!o.public_key.empty()) {
        Otp3Data r;
        r.header = header(VeskHalOtpBlockOtp3, o);
        r.hw_otp3_curve = static_cast<uint8_t>(o.curve);
        memcpy(r.hw_otp3_pkey, o.public_key.data(), VESK_HAL_OTP_KEY_SIZE);
        records->push_back(record_of(VeskHalOtpBlockOtp3, r));
    }
    if (!o.otp1_signature.empty()) {
        Otp4Data r;
        r.header = header(VeskHalOtpBlockOtp4, o);
        memcpy(r.hw_otp4_mcu_uid, uid, VESK_HAL_OTP_UID_SIZE);
        memcpy(r.hw_otp1_signature, o.otp1_signature.data(), VESK_HAL_OTP_SIGNATURE_SIZE);
        memcpy(r.hw_otp2_signature, o.otp2_signature.data(), VESK_HAL_OTP_SIGNATURE_SIZE);
        records->push_back(record_of(VeskHalOtpBlockOtp4, r));
    }
    return true;
}

// The quad words a record takes at the start of its block are blank.
bool blank(const std::vector<uint8_t>& otp, const Record& r) {
    // The check covers the record's size rounded up to 16 bytes: a 20-byte record checks 32 bytes
    // from the block's offset. Every one of them must be 0xFF. The otp vector must hold kOtpSize
    // bytes.
    const size_t start = vesk_hal_otp_block_offset(r.block);
    const size_t end = start + (r.bytes.size() + kQuadWord - 1) / kQuadWord * kQuadWord;
    for (size_t i = start; i < end; ++i) {
        if (otp[i] != 0xFF) return false;
    }
    return true;
}

// Retries after EINTR and continues after a short write at the advanced offset. A write of 0 bytes
// counts as failure, so the loop cannot spin forever.
bool write_all(int fd, const uint8_t* data, size_t size, off_t at) {
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

// Reports the errno of the last failing call, so it must be called right after that call.
int fail(const std::string& what) {
    std::fprintf(stderr, "provision: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // rc is 2 for a usage error, and it becomes the exit status after the usage text.
    if (const int rc = parse(argc, argv, &o)) {
        usage(stderr);
        return rc;
    }
    std::string error;
    // This must come before build_records, which takes record 4's id and the default MAC from this
    // configuration.
    if (!sim_board_config_load(o.dir + "/" + kSimBoardConfigFile, &error)) {
        std::fprintf(stderr, "provision: %s\n", error.c_str());
        return 1;
    }
    std::vector<Record> records;
    // One clock reading serves both default timestamps, so records 1 and 2 get the same time when
    // neither is given.
    if (!build_records(o, static_cast<uint32_t>(std::time(nullptr)), &records)) return 1;
    // The run stops here, before otp.bin is opened or created.
    if (records.empty()) {
        std::fprintf(stderr, "provision: no record asked for (see --help)\n");
        return 2;
    }

    const std::string path = o.dir + "/otp.bin";
    // There is no O_TRUNC, so the blocks already programmed in an existing file are kept.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(path);
    // Starting from 0xFF makes any bytes past a short read count as blank.
    std::vector<uint8_t> otp(kOtpSize, 0xFF);
    const ssize_t have = pread(fd, otp.data(), kOtpSize, 0);
    if (have < 0) return fail(path);
    // For a new, empty file, have is 0 and the whole area is written as 0xFF, so later runs read a
    // full-size file.
    if (static_cast<size_t>(have) < kOtpSize) {
        // A new or short area: the rest is blank.
        std::fill(otp.begin() + have, otp.end(), 0xFF);
        if (!write_all(fd, otp.data() + have, kOtpSize - static_cast<size_t>(have), have))
            return fail(path);
    }
    // Every block is checked before anything is written, so one refused block leaves otp.bin
    // without any of the records.
    for (const Record& r : records) {
        if (!blank(otp, r)) {
            std::fprintf(stderr, "provision: block %d of %s is already programmed\n", r.block,
                         path.c_str());
            close(fd);
            return 1;
        }
    }
    // Only the record's own bytes are written. The rest of its last 16-byte unit stays 0xFF.
    for (const Record& r : records) {
        if (!write_all(fd, r.bytes.data(), r.bytes.size(),
                       static_cast<off_t>(vesk_hal_otp_block_offset(r.block))))
            return fail(path);
        std::printf("record %d: %zu bytes at 0x%08x\n", r.block, r.bytes.size(),
                    static_cast<unsigned>(kOtpAddress + vesk_hal_otp_block_offset(r.block)));
    }
    // Success is reported only once the records are on disk.
    if (fsync(fd) != 0) return fail(path);
    close(fd);
    return 0;
}
