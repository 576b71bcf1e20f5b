// Streams: the clamping seek, copies that count whole chunks, and the edit that deletes and
// inserts at the position, each on a file stream (over the storage service on its RAM back end)
// and on a memory stream; then what only file streams do: their scratch file, their errors, a
// full volume.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <toolbox/storage/file_stream.h>
#include <toolbox/stream/memory_stream.h>
#include <toolbox/stream/stream.h>

#include "storage_test_support.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

typedef enum : uint8_t {
    KindFile,
    KindMemory,
} StreamKind;

const char* kind_name(StreamKind kind) {
    return kind == KindFile ? "File" : "Memory";
}

// A stream of `kind` holding `content`, at position 0; file streams are "/ext/<name>", open for
// reading and writing.
Stream* make_stream(StreamKind kind, Storage* storage, const std::string& content,
                    const char* name = "stream.bin") {
    if (kind == KindMemory) {
        Stream* stream = memory_stream_alloc();
        stream_write(stream, content.data(), content.size());
        stream_rewind(stream);
        return stream;
    }
    const std::string path = std::string("/ext/") + name;
    File* file = storage_file_alloc(storage);
    storage_file_open(file, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS);
    storage_file_write(file, content.data(), content.size());
    storage_file_free(file);
    Stream* stream = file_stream_alloc(storage);
    EXPECT_TRUE(file_stream_open(stream, path.c_str(), FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
    return stream;
}

// The whole content; the position is left at the end.
std::string content_of(Stream* stream) {
    std::string out(stream_size(stream), '\0');
    stream_rewind(stream);
    out.resize(stream_read(stream, out.data(), out.size()));
    return out;
}

// Runs `body` (Storage*, Card*) in a firmware run with the storage service on a fresh card.
template <typename F>
void with_storage(F body) {
    static F* saved;
    saved = &body;
    run_firmware(
        [] {
            Card card;
            Storage* storage = start_storage(&card);
            (*saved)(storage, &card);
        },
        virtual_time());
}

// Text kept beyond a firmware run, whose heap the next run resets: fixed storage.
template <size_t N>
struct Kept {
    char data[N];
    size_t size = 0;
    void operator=(const std::string& text) {
        size = text.size() < N ? text.size() : N;
        memcpy(data, text.data(), size);
    }
    std::string str() const { return {data, size}; }
};

// 1300 bytes (or `size`) of letters.
std::string letters(size_t size = 1300) {
    std::string out;
    for (size_t i = 0; i < size; ++i) out.push_back(static_cast<char>('a' + i % 26));
    return out;
}

class StreamKinds : public ::testing::TestWithParam<StreamKind> {};

std::string kind_param_name(const ::testing::TestParamInfo<StreamKind>& info) {
    return kind_name(info.param);
}

struct SeekCase {
    const char* name;
    size_t start;  // the position before the seek
    int32_t offset;
    StreamOffset type;
    bool result;
    size_t position;
};

// A seek beyond either end still moves, to the end it passed, and reports false.
TEST_P(StreamKinds, SeekClampsToTheStream) {
    static const SeekCase kCases[] = {
        {"20 from the start of 10 bytes", 0, 20, StreamOffsetFromStart, false, 10},
        {"-1 from the end", 0, -1, StreamOffsetFromEnd, true, 9},
        {"-11 from the end", 5, -11, StreamOffsetFromEnd, false, 0},
        {"0 from the end", 0, 0, StreamOffsetFromEnd, true, 10},
        {"10 from the start", 3, 10, StreamOffsetFromStart, true, 10},
        {"-1 from the start", 5, -1, StreamOffsetFromStart, false, 0},
        {"3 forward from 5", 5, 3, StreamOffsetFromCurrent, true, 8},
        {"6 forward from 5", 5, 6, StreamOffsetFromCurrent, false, 10},
        {"-6 back from 5", 5, -6, StreamOffsetFromCurrent, false, 0},
        {"an unknown offset type", 5, 1, static_cast<StreamOffset>(7), false, 0},
    };
    constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
    static StreamKind kind;
    static bool result[kCount];
    static size_t position[kCount];
    kind = GetParam();
    with_storage([](Storage* storage, Card*) {
        Stream* stream = make_stream(kind, storage, "0123456789");
        for (size_t i = 0; i < kCount; ++i) {
            stream_seek(stream, static_cast<int32_t>(kCases[i].start), StreamOffsetFromStart);
            result[i] = stream_seek(stream, kCases[i].offset, kCases[i].type);
            position[i] = stream_tell(stream);
        }
        stream_free(stream);
    });
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(result[i], kCases[i].result) << kCases[i].name;
        EXPECT_EQ(position[i], kCases[i].position) << kCases[i].name;
    }
}

// Reads and writes move the position; a write past the end grows the stream; clean empties it.
TEST_P(StreamKinds, ReadsWritesAndClean) {
    static StreamKind kind;
    static size_t first_read, size_after_write, size_after_clean;
    static bool eof_at_end, eof_inside, cleaned;
    static Kept<16> read_text, content;
    kind = GetParam();
    with_storage([](Storage* storage, Card*) {
        Stream* stream = make_stream(kind, storage, "abcdef");
        char buffer[16] = {};
        stream_seek(stream, 4, StreamOffsetFromStart);
        first_read = stream_read(stream, buffer, sizeof buffer);
        read_text = buffer;
        eof_at_end = stream_eof(stream);
        stream_seek(stream, 2, StreamOffsetFromStart);
        eof_inside = stream_eof(stream);
        stream_write(stream, "XYZWV", 5);
        size_after_write = stream_size(stream);
        content = content_of(stream);
        cleaned = stream_clean(stream);
        size_after_clean = stream_size(stream);
        stream_free(stream);
    });
    EXPECT_EQ(first_read, 2u);
    EXPECT_EQ(read_text.str(), "ef");
    EXPECT_TRUE(eof_at_end);
    EXPECT_FALSE(eof_inside);
    EXPECT_EQ(size_after_write, 7u);
    EXPECT_EQ(content.str(), "abXYZWV");
    EXPECT_TRUE(cleaned);
    EXPECT_EQ(size_after_clean, 0u);
}

// Copies count only whole chunks of 512 bytes: 1000 asked of 700 gives 512; a full copy moves
// everything from the start of both streams, whatever their positions.
TEST_P(StreamKinds, CopiesCountWholeChunks) {
    static StreamKind kind;
    static size_t short_copy, full_copy, full_size;
    static Kept<2048> short_target, full_target;
    kind = GetParam();
    with_storage([](Storage* storage, Card*) {
        const std::string source_text = letters();
        Stream* small = make_stream(kind, storage, source_text.substr(0, 700), "small.bin");
        Stream* target = memory_stream_alloc();
        short_copy = stream_copy(small, target, 1000);
        short_target = content_of(target);
        Stream* large = make_stream(kind, storage, source_text, "large.bin");
        Stream* other = make_stream(kind, storage, "old", "other.bin");
        stream_seek(large, 100, StreamOffsetFromStart);
        stream_seek(other, 2, StreamOffsetFromStart);
        full_copy = stream_copy_full(large, other);
        full_size = stream_size(other);
        full_target = content_of(other);
        for (Stream* s : {small, target, large, other}) stream_free(s);
    });
    EXPECT_EQ(short_copy, 512u);
    EXPECT_EQ(short_target.str(), letters(512));
    EXPECT_EQ(full_copy, 1300u);
    EXPECT_EQ(full_size, 1300u);
    EXPECT_EQ(full_target.str(), letters());
}

struct EditCase {
    const char* name;
    size_t position;
    size_t delete_size;
    const char* insert;  // null: no callback
    bool result;
    const char* content;
    size_t end_position;
};

bool write_text(Stream* stream, const void* context) {
    const char* text = static_cast<const char*>(context);
    return stream_write(stream, text, strlen(text)) == strlen(text);
}

bool refuse(Stream*, const void*) {
    return false;
}

// The edit replaces bytes at the position by what the callback writes and leaves the position
// after the insert; a deletion reaching past the end stops there; a refusing callback fails the
// edit before anything changed. A file stream's scratch file is gone afterwards.
TEST_P(StreamKinds, DeleteAndInsertAtThePosition) {
    static const EditCase kCases[] = {
        {"3 bytes by XY at 2", 2, 3, "XY", true, "abXYfgh", 4},
        {"past the end", 6, 10, "Z", true, "abcdefZ", 7},
        {"deletion only", 0, 2, nullptr, true, "cdefgh", 0},
        {"insertion only at the end", 8, 0, "!!", true, "abcdefgh!!", 10},
        {"insertion at the start", 0, 0, "__", true, "__abcdefgh", 2},
        {"a callback that fails", 3, 2, "", false, "abcdefgh", 0},
    };
    constexpr size_t kCount = sizeof kCases / sizeof kCases[0];
    static StreamKind kind;
    static bool result[kCount];
    static Kept<16> content[kCount];
    static size_t position[kCount];
    static bool scratch_left;
    kind = GetParam();
    with_storage([](Storage* storage, Card* card) {
        for (size_t i = 0; i < kCount; ++i) {
            const EditCase& c = kCases[i];
            Stream* stream = make_stream(kind, storage, "abcdefgh");
            stream_seek(stream, static_cast<int32_t>(c.position), StreamOffsetFromStart);
            const bool fails = c.result == false;
            result[i] = stream_delete_and_insert(stream, c.delete_size,
                                                 fails      ? refuse
                                                 : c.insert ? write_text
                                                            : nullptr,
                                                 c.insert);
            position[i] = stream_tell(stream);
            content[i] = content_of(stream);
            stream_free(stream);
        }
        scratch_left = card->ext.exists(".scratch.pad");
    });
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(result[i], kCases[i].result) << kCases[i].name;
        EXPECT_EQ(content[i].str(), kCases[i].content) << kCases[i].name;
        if (kCases[i].result) {
            EXPECT_EQ(position[i], kCases[i].end_position) << kCases[i].name;
        }
    }
    EXPECT_FALSE(scratch_left);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamKinds, ::testing::Values(KindFile, KindMemory),
                         kind_param_name);

// The scratch file takes a free name: an existing ".scratch.pad" is neither used nor removed.
TEST(FileStream, ScratchFileTakesAFreeName) {
    static bool edited;
    static Kept<16> content, other_scratch;
    static size_t ext_entries;
    with_storage([](Storage* storage, Card* card) {
        card->ext.put_file(".scratch.pad", "someone else's");
        Stream* stream = make_stream(KindFile, storage, "abcdefgh");
        stream_seek(stream, 2, StreamOffsetFromStart);
        edited = stream_delete_and_insert(stream, 3, write_text, "XY");
        content = content_of(stream);
        stream_free(stream);
        other_scratch = card->ext.content(".scratch.pad");
        ext_entries = card->ext.entry_count();
    });
    EXPECT_TRUE(edited);
    EXPECT_EQ(content.str(), "abXYfgh");
    EXPECT_EQ(other_scratch.str(), "someone else's");
    EXPECT_EQ(ext_entries, 2u);  // the stream's file and the other scratch file
}

// A file stream reports its file's errors; an edit that cannot write its scratch copy (a full
// volume) fails, and removes its scratch file.
TEST(FileStream, ErrorsAndAFullVolume) {
    static FS_Error missing_error, open_error;
    static bool opened_missing, edited;
    static size_t copied;
    static size_t ext_entries;
    with_storage([](Storage* storage, Card* card) {
        Stream* missing = file_stream_alloc(storage);
        opened_missing = file_stream_open(missing, "/ext/none", FSAM_READ, FSOM_OPEN_EXISTING);
        missing_error = file_stream_get_error(missing);
        stream_free(missing);
        const std::string text(2000, 'q');
        Stream* stream = make_stream(KindFile, storage, text);
        open_error = file_stream_get_error(stream);
        card->ext.capacity = 2000 + 700;
        Stream* target = make_stream(KindFile, storage, "", "target.bin");
        copied = stream_copy_full(stream, target);
        stream_free(target);
        storage_common_remove(storage, "/ext/target.bin");
        stream_seek(stream, 1000, StreamOffsetFromStart);
        edited = stream_delete_and_insert(stream, 10, write_text, "XY");
        stream_free(stream);
        ext_entries = card->ext.entry_count();
    });
    EXPECT_FALSE(opened_missing);
    EXPECT_EQ(missing_error, FSE_NOT_EXIST);
    EXPECT_EQ(open_error, FSE_OK);
    EXPECT_EQ(copied, 512u);  // the chunk that fitted only in part is not counted
    EXPECT_FALSE(edited);
    EXPECT_EQ(ext_entries, 1u);
}

// The file-stream calls on another kind of stream are a broken invariant.
TEST(FileStream, FileCallsOnAMemoryStreamCrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_firmware([] { file_stream_get_error(memory_stream_alloc()); }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
}

}  // namespace
