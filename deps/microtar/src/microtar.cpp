// Tar records: 512-byte headers, data padded to 512 bytes, and two zero records at the end.
#include "microtar.h"

#include <stdio.h>
#include <string.h>

#include <array>
#include <limits>
#include <span>

namespace {

using Record = std::array<uint8_t, MTAR_RECORD_SIZE>;

// Header field offsets and sizes.
struct Field {
    size_t offset;
    size_t size;
};
// The V7 fields end at 257, and magic, version and prefix belong to ustar headers. Bytes not named
// here are never read, and they stay zero in written headers.
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kOwner{108, 8};
constexpr Field kGroup{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kMtime{136, 12};
constexpr Field kChecksum{148, 8};
constexpr Field kType{156, 1};
constexpr Field kLinkname{157, 100};
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kPrefix{345, 155};
// The prefix ends at byte 500, inside the 512-byte record.
static_assert(kPrefix.offset + kPrefix.size <= MTAR_RECORD_SIZE);
// Ties the header's name buffer to a full ustar name: 155 + '/' + 100 + NUL = 257.
static_assert(MTAR_NAME_SIZE == kPrefix.size + 1 + kName.size + 1);

constexpr unsigned kFileMode = 0664;
constexpr unsigned kDirMode = 0775;

std::span<const uint8_t> field(const Record& r, Field f) {
    return {r.data() + f.offset, f.size};
}
std::span<uint8_t> field(Record& r, Field f) {
    return {r.data() + f.offset, f.size};
}

// Gives the number of zero bytes that bring a size to a record boundary. For example, 700 gives
// (512 − 188) % 512 = 324, 512 gives (512 − 0) % 512 = 0, and 0 gives 0.
unsigned padding_of(unsigned size) {
    return (MTAR_RECORD_SIZE - size % MTAR_RECORD_SIZE) % MTAR_RECORD_SIZE;
}

// A numeric field: octal digits with optional leading spaces, ended by the field's end, a NUL
// or a space (an empty field is 0); or GNU base-256, a first byte with bit 7 set followed by a
// big-endian number (only non-negative values are accepted).
bool parse_number(std::span<const uint8_t> f, uint64_t* value) {
    if (!f.empty() && (f[0] & 0x80) != 0) {
        // Bit 6 of the first byte is the sign of a base-256 number; only the low six bits join the
        // value.
        if ((f[0] & 0x40) != 0) return false;  // negative
        uint64_t v = f[0] & 0x3F;
        for (size_t i = 1; i < f.size(); ++i) {
            // Guards each shift by 8 so the 64-bit value cannot overflow; a longer number is
            // refused rather than truncated.
            if (v > (std::numeric_limits<uint64_t>::max() >> 8)) return false;
            // For example, a 12-byte size field 80 00 … 00 01 00 gives 256.
            v = (v << 8) | f[i];
        }
        *value = v;
        return true;
    }
    size_t i = 0;
    while (i < f.size() && f[i] == ' ') ++i;
    uint64_t v = 0;
    for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) {
        // The same overflow guard for octal digits, 3 bits each.
        if (v > (std::numeric_limits<uint64_t>::max() >> 3)) return false;
        v = (v << 3) | static_cast<uint64_t>(f[i] - '0');
    }
    // After the digits only spaces and NULs may follow. "0000644\0" reads as 420, while "12a" is
    // refused.
    for (; i < f.size(); ++i) {
        if (f[i] != ' ' && f[i] != '\0') return false;
    }
    *value = v;
    return true;
}

unsigned parse_unsigned_or_zero(std::span<const uint8_t> f) {
    uint64_t v = 0;
    // An unreadable field and a value above the range of unsigned both give 0; this serves fields
    // whose value is only reported.
    if (!parse_number(f, &v) || v > std::numeric_limits<unsigned>::max()) return 0;
    return static_cast<unsigned>(v);
}

// Text of a field that may fill it without a closing zero.
size_t field_text(std::span<const uint8_t> f, char* out, size_t out_size) {
    size_t n = 0;
    while (n < f.size() && f[n] != '\0') ++n;
    // out_size must be at least 1. Longer text is cut to out_size − 1 bytes so that the closing
    // zero always fits.
    if (n > out_size - 1) n = out_size - 1;
    memcpy(out, f.data(), n);
    out[n] = '\0';
    return n;
}

bool is_zero_record(const Record& r) {
    for (uint8_t b : r) {
        if (b != 0) return false;
    }
    return true;
}

// The checksum is computed with the checksum field read as eight spaces. Writers differ on
// whether bytes are signed; both sums are accepted.
void checksums(const Record& r, unsigned* unsigned_sum, int* signed_sum) {
    unsigned u = 0;
    int s = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        // The eight checksum bytes count as spaces (8 × 32 = 256) whatever they hold, so the same
        // sum serves for checking a read header and for writing a new one.
        const bool in_field = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.size;
        const uint8_t b = in_field ? ' ' : r[i];
        u += b;
        // Bytes at 0x80 and above count as negative here: 0xFF adds 255 to u and −1 to s.
        s += static_cast<int8_t>(b);
    }
    *unsigned_sum = u;
    *signed_sum = s;
}

bool is_posix_ustar(const Record& r) {
    // Requires "ustar\0" and version "00". The "ustar " magic with a trailing space does not
    // match, so such a header's prefix bytes are not joined to the name.
    return memcmp(field(r, kMagic).data(), "ustar\0", 6) == 0 &&
           memcmp(field(r, kVersion).data(), "00", 2) == 0;
}

// Record types that never carry data records, whatever their size field says.
bool type_has_no_data(unsigned type) {
    return type == MTAR_TLNK || type == MTAR_TSYM || type == MTAR_TCHR || type == MTAR_TBLK ||
           type == MTAR_TDIR || type == MTAR_TFIFO;
}

int parse_header(const Record& r, mtar_header_t* h, unsigned* data_size) {
    uint64_t stored_checksum = 0;
    // An unreadable checksum field counts as a bad checksum, not as a bad header.
    if (!parse_number(field(r, kChecksum), &stored_checksum)) return MTAR_EBADCHKSUM;
    unsigned unsigned_sum = 0;
    int signed_sum = 0;
    checksums(r, &unsigned_sum, &signed_sum);
    if (stored_checksum != unsigned_sum &&
        static_cast<int64_t>(stored_checksum) != static_cast<int64_t>(signed_sum)) {
        return MTAR_EBADCHKSUM;
    }

    uint64_t size = 0;
    // The size is the only field whose failure refuses the header; mode, owner and mtime fall back
    // to 0 below.
    if (!parse_number(field(r, kSize), &size) || size > std::numeric_limits<unsigned>::max()) {
        return MTAR_EBADHEADER;
    }
    *h = mtar_header_t{};
    h->size = static_cast<unsigned>(size);
    h->mode = parse_unsigned_or_zero(field(r, kMode));
    h->owner = parse_unsigned_or_zero(field(r, kOwner));
    h->mtime = parse_unsigned_or_zero(field(r, kMtime));
    h->type = r[kType.offset] == '\0' ? unsigned{MTAR_TREG} : r[kType.offset];

    size_t n = 0;
    // The prefix is taken only when it is not empty, so a ustar header with no prefix gives the
    // plain name with no leading '/'.
    if (is_posix_ustar(r) && r[kPrefix.offset] != '\0') {
        n = field_text(field(r, kPrefix), h->name, sizeof h->name);
        // n is at most 155 before the '/', which leaves 257 − 156 = 101 bytes for the 100-byte
        // name and its zero.
        h->name[n++] = '/';
    }
    field_text(field(r, kName), h->name + n, sizeof h->name - n);
    field_text(field(r, kLinkname), h->linkname, sizeof h->linkname);

    *data_size = type_has_no_data(h->type) ? 0 : h->size;
    return MTAR_ESUCCESS;
}

// Puts the archive in the error state, so every later read call returns err until mtar_rewind.
int fail(mtar_t* tar, int err) {
    tar->state = MTAR_STATE_ERROR;
    tar->error = err;
    return err;
}

// The operation's result as a code: exactly `size` is success.
int transfer_result(int result, unsigned size, int failure) {
    if (result < 0) return result;
    // A short transfer becomes the given failure code; a negative result from the operation is
    // passed through unchanged.
    return static_cast<unsigned>(result) == size ? MTAR_ESUCCESS : failure;
}

int read_bytes(mtar_t* tar, void* data, unsigned size) {
    if (size == 0) return MTAR_ESUCCESS;
    if (tar->ops == nullptr || tar->ops->read == nullptr) return MTAR_EFAILURE;
    const int err = transfer_result(tar->ops->read(tar, data, size), size, MTAR_EREADFAIL);
    // pos advances only on a complete read.
    if (err == MTAR_ESUCCESS) tar->pos += size;
    return err;
}

int write_bytes(mtar_t* tar, const void* data, unsigned size) {
    if (size == 0) return MTAR_ESUCCESS;
    if (tar->ops == nullptr || tar->ops->write == nullptr) return MTAR_EFAILURE;
    // Refuses a write that would carry pos past the 32-bit range.
    if (size > std::numeric_limits<unsigned>::max() - tar->pos) return MTAR_EFAILURE;
    const int err = transfer_result(tar->ops->write(tar, data, size), size, MTAR_EWRITEFAIL);
    if (err == MTAR_ESUCCESS) tar->pos += size;
    return err;
}

int write_zeros(mtar_t* tar, unsigned size) {
    static constexpr Record zeros{};
    while (size > 0) {
        // Writes in chunks of at most one record from a static zero record, so 1024 bytes go out
        // as two writes of 512.
        const unsigned n = size < zeros.size() ? size : static_cast<unsigned>(zeros.size());
        const int err = write_bytes(tar, zeros.data(), n);
        if (err != MTAR_ESUCCESS) return err;
        size -= n;
    }
    return MTAR_ESUCCESS;
}

// Reads the header at the current position, unless it has been read already.
int ensure_header(mtar_t* tar) {
    // A header is read once. Repeated calls return the same header, end or error without touching
    // the stream.
    switch (tar->state) {
        case MTAR_STATE_HEADER:
            return MTAR_ESUCCESS;
        case MTAR_STATE_END:
            return MTAR_ENULLRECORD;
        case MTAR_STATE_ERROR:
            return tar->error;
        case MTAR_STATE_NEXT_HEADER:
            break;
    }
    Record r;
    int err = read_bytes(tar, r.data(), static_cast<unsigned>(r.size()));
    if (err != MTAR_ESUCCESS) return fail(tar, err);
    // One zero record is enough to end reading; in the end state the second is never read.
    if (is_zero_record(r)) {
        tar->state = MTAR_STATE_END;
        return MTAR_ENULLRECORD;
    }
    unsigned data_size = 0;
    err = parse_header(r, &tar->header, &data_size);
    if (err != MTAR_ESUCCESS) return fail(tar, err);
    const unsigned padding = padding_of(data_size);
    // The record must end inside the 32-bit positions.
    if (static_cast<uint64_t>(tar->pos) + data_size + padding >
        std::numeric_limits<unsigned>::max()) {
        return fail(tar, MTAR_EBADHEADER);
    }
    // Data and padding are counted separately, so mtar_read_data stops at the end of the data
    // while mtar_next skips both.
    tar->remaining_data = data_size;
    tar->remaining_padding = padding;
    tar->state = MTAR_STATE_HEADER;
    return MTAR_ESUCCESS;
}

// Ends the current file's data before the next header: it must be complete, and is padded.
int finish_written_file(mtar_t* tar) {
    // The file's data must have been written in full before anything follows it. The padding is
    // then written and cleared, so a second call writes nothing.
    if (tar->remaining_data != 0) return MTAR_EDATASIZE;
    const int err = write_zeros(tar, tar->remaining_padding);
    if (err == MTAR_ESUCCESS) tar->remaining_padding = 0;
    return err;
}

void put_octal(Record& r, Field f, uint64_t value) {
    // Zero-padded digits filling the field but its last byte, which stays NUL.
    char text[16];
    // The width is the field size less one: 7 digits for mode and 11 for size and mtime, so 0664
    // becomes "0000664".
    snprintf(text, sizeof text, "%0*llo", static_cast<int>(f.size - 1),
             static_cast<unsigned long long>(value));
    // Only the digits are copied, so the field's last byte keeps the record's zero.
    memcpy(field(r, f).data(), text, f.size - 1);
}

int write_header(mtar_t* tar, const char* name, unsigned size, unsigned type, unsigned mode) {
    if (name == nullptr) return MTAR_EFAILURE;
    const size_t length = strlen(name);
    // Checked before the previous file is finished, so a refused name leaves the archive as it
    // was. A name of 100 bytes is refused, so the zeroed record always leaves a NUL after the
    // name.
    if (length >= kName.size) return MTAR_ENAMETOOLONG;
    int err = finish_written_file(tar);
    if (err != MTAR_ESUCCESS) return err;

    // Zero-initialised, so the link name, magic and prefix stay empty.
    Record r{};
    memcpy(field(r, kName).data(), name, length);
    put_octal(r, kMode, mode);
    put_octal(r, kOwner, 0);
    put_octal(r, kGroup, 0);
    put_octal(r, kSize, size);
    put_octal(r, kMtime, 0);
    r[kType.offset] = static_cast<uint8_t>(type);
    unsigned sum = 0;
    int signed_sum = 0;
    // The checksum is summed over the finished record; the signed sum is not used when writing.
    checksums(r, &sum, &signed_sum);
    // Six digits, a NUL and a space.
    char text[8];
    // The largest possible sum, 512 × 255 = 130560, fits in six octal digits, so the mask never
    // changes it.
    snprintf(text, sizeof text, "%06o", sum & 0777777);
    memcpy(field(r, kChecksum).data(), text, 7);
    r[kChecksum.offset + 7] = ' ';

    err = write_bytes(tar, r.data(), static_cast<unsigned>(r.size()));
    if (err != MTAR_ESUCCESS) return err;
    // The announced size bounds mtar_write_data, and its padding is owed by the next
    // finish_written_file.
    tar->remaining_data = size;
    tar->remaining_padding = padding_of(size);
    return MTAR_ESUCCESS;
}

}  // namespace

void mtar_init(mtar_t* tar, const mtar_ops_t* ops, void* stream) {
    *tar = mtar_t{};
    tar->ops = ops;
    tar->stream = stream;
    tar->state = MTAR_STATE_NEXT_HEADER;
}

int mtar_close(mtar_t* tar) {
    // An archive without a close operation closes successfully.
    if (tar->ops == nullptr || tar->ops->close == nullptr) return MTAR_ESUCCESS;
    return tar->ops->close(tar);
}

int mtar_rewind(mtar_t* tar) {
    if (tar->ops == nullptr || tar->ops->seek == nullptr) return MTAR_ESEEKFAIL;
    const int result = tar->ops->seek(tar, 0);
    // A positive result from seek is also a failure and is reported as MTAR_ESEEKFAIL; the error
    // state then holds until a rewind succeeds.
    if (result != 0) return fail(tar, result < 0 ? result : MTAR_ESEEKFAIL);
    tar->pos = 0;
    tar->state = MTAR_STATE_NEXT_HEADER;
    // Clearing the error here is the only way out of the error state.
    tar->error = MTAR_ESUCCESS;
    tar->remaining_data = 0;
    tar->remaining_padding = 0;
    return MTAR_ESUCCESS;
}

const char* mtar_strerror(int err) {
    switch (err) {
        case MTAR_ESUCCESS:
            return "success";
        case MTAR_EFAILURE:
            return "failure";
        case MTAR_EOPENFAIL:
            return "could not open";
        case MTAR_EREADFAIL:
            return "could not read";
        case MTAR_EWRITEFAIL:
            return "could not write";
        case MTAR_ESEEKFAIL:
            return "could not seek";
        case MTAR_EBADCHKSUM:
            return "bad checksum";
        case MTAR_ENULLRECORD:
            return "null record";
        case MTAR_ENOTFOUND:
            return "file not found";
        case MTAR_EBADHEADER:
            return "bad header field";
        case MTAR_ENAMETOOLONG:
            return "name too long";
        case MTAR_EDATASIZE:
            return "data size differs from the header";
        default:
            return "unknown error";
    }
}

int mtar_read_header(mtar_t* tar, mtar_header_t* header) {
    const int err = ensure_header(tar);
    // header may be null, which only checks for a current record.
    if (err == MTAR_ESUCCESS && header != nullptr) *header = tar->header;
    return err;
}

int mtar_read_data(mtar_t* tar, void* data, unsigned size) {
    int err = ensure_header(tar);
    if (err != MTAR_ESUCCESS) return err;
    unsigned n = size < tar->remaining_data ? size : tar->remaining_data;
    // Limits one read so that the count fits the int result.
    if (n > static_cast<unsigned>(std::numeric_limits<int>::max())) {
        n = static_cast<unsigned>(std::numeric_limits<int>::max());
    }
    // 0 marks the end of this record's data; the padding is left for mtar_next.
    if (n == 0) return 0;
    err = read_bytes(tar, data, n);
    if (err != MTAR_ESUCCESS) return fail(tar, err);
    tar->remaining_data -= n;
    return static_cast<int>(n);
}

int mtar_next(mtar_t* tar) {
    int err = ensure_header(tar);
    if (err != MTAR_ESUCCESS) return err;
    // Skips the unread data plus its padding with one forward absolute seek. When nothing remains,
    // no seek happens.
    const unsigned skip = tar->remaining_data + tar->remaining_padding;
    if (skip > 0) {
        if (tar->ops->seek == nullptr) return fail(tar, MTAR_ESEEKFAIL);
        const int result = tar->ops->seek(tar, tar->pos + skip);
        if (result != 0) return fail(tar, result < 0 ? result : MTAR_ESEEKFAIL);
        tar->pos += skip;
    }
    tar->remaining_data = 0;
    tar->remaining_padding = 0;
    tar->state = MTAR_STATE_NEXT_HEADER;
    return MTAR_ESUCCESS;
}

int mtar_write_file_header(mtar_t* tar, const char* name, unsigned size) {
    return write_header(tar, name, size, MTAR_TREG, kFileMode);
}

int mtar_write_dir_header(mtar_t* tar, const char* name) {
    // A folder has size 0, so its header is followed by no data and no padding.
    return write_header(tar, name, 0, MTAR_TDIR, kDirMode);
}

int mtar_write_data(mtar_t* tar, const void* data, unsigned size) {
    // The data may come in several calls, each checked against what is still owed. A 1000-byte
    // file accepts 600 then 400, but not 600 then 600.
    if (size > tar->remaining_data) return MTAR_EDATASIZE;
    const int err = write_bytes(tar, data, size);
    // A failed write deducts nothing.
    if (err != MTAR_ESUCCESS) return err;
    tar->remaining_data -= size;
    return MTAR_ESUCCESS;
}

int mtar_end_data(mtar_t* tar) {
    return finish_written_file(tar);
}

int mtar_finalize(mtar_t* tar) {
    const int err = finish_written_file(tar);
    if (err != MTAR_ESUCCESS) return err;
    // The current file's padding has been written, so the two zero records start on a record
    // boundary.
    return write_zeros(tar, 2 * MTAR_RECORD_SIZE);
}
