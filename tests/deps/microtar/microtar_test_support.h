// An archive in memory behind the operations table, which records any backward seek other
// than a rewind to 0, and helpers that read every record of an archive.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include <microtar.h>

namespace microtar_test {

struct MemoryStream {
    std::vector<uint8_t> data;
    size_t pos = 0;
    size_t rewinds = 0;
    size_t backward_seeks = 0;
    size_t write_limit = SIZE_MAX;  // writes that would pass it fail
    bool closed = false;
};

inline MemoryStream* stream_of(mtar_t* tar) {
    return static_cast<MemoryStream*>(tar->stream);
}

inline int memory_read(mtar_t* tar, void* out, unsigned size) {
    MemoryStream* s = stream_of(tar);
    if (s->pos > s->data.size() || size > s->data.size() - s->pos) return MTAR_EREADFAIL;
    memcpy(out, s->data.data() + s->pos, size);
    s->pos += size;
    return static_cast<int>(size);
}

inline int memory_write(mtar_t* tar, const void* in, unsigned size) {
    MemoryStream* s = stream_of(tar);
    if (s->pos + size > s->write_limit) return MTAR_EWRITEFAIL;
    if (s->data.size() < s->pos + size) s->data.resize(s->pos + size);
    memcpy(s->data.data() + s->pos, in, size);
    s->pos += size;
    return static_cast<int>(size);
}

inline int memory_seek(mtar_t* tar, unsigned pos) {
    MemoryStream* s = stream_of(tar);
    if (pos == 0) {
        ++s->rewinds;
    } else if (pos < s->pos) {
        ++s->backward_seeks;
    }
    s->pos = pos;  // past the end is allowed; reads there fail
    return 0;
}

inline int memory_close(mtar_t* tar) {
    stream_of(tar)->closed = true;
    return 0;
}

inline constexpr mtar_ops_t kMemoryOps = {memory_read, memory_write, memory_seek, memory_close};

struct Entry {
    std::string name;
    unsigned type;
    unsigned size;
    unsigned mode;
    std::string linkname;
    std::vector<uint8_t> data;
};

struct Listing {
    std::vector<Entry> entries;
    int end;  // the code that ended the iteration: MTAR_ENULLRECORD for a clean end
};

// Every record with its data, read in pieces of `piece` bytes.
inline Listing read_all(MemoryStream* stream, unsigned piece = 16384, size_t max_records = 10000) {
    mtar_t tar;
    mtar_init(&tar, &kMemoryOps, stream);
    Listing listing;
    std::vector<uint8_t> buffer(piece);
    for (size_t i = 0; i < max_records; ++i) {
        mtar_header_t h;
        int err = mtar_read_header(&tar, &h);
        if (err != MTAR_ESUCCESS) {
            listing.end = err;
            return listing;
        }
        Entry e{h.name, h.type, h.size, h.mode, h.linkname, {}};
        int n;
        while ((n = mtar_read_data(&tar, buffer.data(), piece)) > 0) {
            e.data.insert(e.data.end(), buffer.begin(), buffer.begin() + n);
        }
        listing.entries.push_back(std::move(e));
        if (n < 0) {
            listing.end = n;
            return listing;
        }
        err = mtar_next(&tar);
        if (err != MTAR_ESUCCESS) {
            listing.end = err;
            return listing;
        }
    }
    listing.end = MTAR_EFAILURE;
    return listing;
}

}  // namespace microtar_test
