// Images: every decoded format drawn to known pixels (from a file and from a descriptor), the
// refused sources (lying, truncated or oversized headers, missing files, unknown drives) leaving
// the image empty, PNG through libpng, the cache and its drop, recolour, opacity and scaling.
#include <png.h>

#include <string>
#include <vector>

#include "fuzz_lvgl_image.h"
#include "lv_libpng.h"
#include "lvgl_memory_fs.h"
#include "lvgl_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An image file: the 12-byte header, then the payload (palette and rows).
Bytes bin_file(uint8_t cf, uint16_t w, uint16_t h, uint16_t stride, const Bytes& payload,
               uint16_t flags = 0) {
    // The magic byte and the colour format come first. Flags, width, height and stride follow as
    // little-endian 16-bit values, then two zero bytes complete the 12-byte header.
    Bytes b = {LV_IMAGE_HEADER_MAGIC,
               cf,
               static_cast<uint8_t>(flags),
               static_cast<uint8_t>(flags >> 8),
               static_cast<uint8_t>(w),
               static_cast<uint8_t>(w >> 8),
               static_cast<uint8_t>(h),
               static_cast<uint8_t>(h >> 8),
               static_cast<uint8_t>(stride),
               static_cast<uint8_t>(stride >> 8),
               0,
               0};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A PNG of w x h RGBA pixels (bytes R, G, B, A) through libpng's writer.
Bytes png_file(uint32_t w, uint32_t h, const Bytes& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call passes no buffer, which makes libpng report the size it needs in size. The
    // second call then writes into a buffer of that size.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
    // The vector is trimmed to the size written by the second call.
    out.resize(size);
    return out;
}

// Each test gets an 8 x 8 panel that starts white, with an image object on its active screen.
// Files are served from the in-memory drive C.
class LvglImage : public LvglTest {
  protected:
    static constexpr int32_t kW = 8;
    static constexpr int32_t kH = 8;

    void SetUp() override {
        LvglTest::SetUp();
        // buf receives the panel's pixels, and pixel() and row() read them back as 0xRRGGBB.
        panel = create_white_rgb888_panel(kW, kH, &buf);
        img = lv_image_create(lv_display_get_screen_active(panel));
    }

    void TearDown() override {
        // Tests that call lv_libpng_init are undone here, so the PNG decoder does not carry over
        // into the next test.
        lv_libpng_deinit();
        LvglTest::TearDown();
    }

    // 0xRRGGBB after a refresh.
    uint32_t pixel(int32_t x, int32_t y) { return rgb888_pixel(buf, kW, x, y); }
    // The refresh comes before the read, so a row always reflects any source or style change made
    // since the last call.
    std::vector<uint32_t> row(int32_t y, int32_t n) {
        lv_refr_now(panel);
        std::vector<uint32_t> r;
        for (int32_t x = 0; x < n; x++) r.push_back(pixel(x, y));
        return r;
    }

    // Declared first, so drive C is registered before SetUp runs and stays registered until the
    // fixture is destroyed.
    MemoryFs fs{'C'};
    lv_display_t* panel = nullptr;
    std::vector<uint8_t> buf;
    lv_obj_t* img = nullptr;
};

// One row of four pixels per format, over the white screen.
struct FormatCase {
    // Also used to build the file name, "C:/<name>.bin".
    const char* name;
    uint8_t cf;
    uint16_t flags;
    Bytes payload;  // palette and the row
    std::vector<uint32_t> expected;
};

// The cases are built once and kept for the life of the program. A descriptor test can therefore
// point dsc.data into a payload without copying it.
const std::vector<FormatCase>& format_cases() {
    static const std::vector<FormatCase> cases = {
        {"RGB888",
         LV_COLOR_FORMAT_RGB888,
         0,
         {0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0x30, 0x20, 0x10},
         {0xFF0000, 0x00FF00, 0x0000FF, 0x102030}},
        // The fourth byte is ignored.
        {"XRGB8888",
         LV_COLOR_FORMAT_XRGB8888,
         0,
         {0, 0, 0xFF, 0, 0, 0xFF, 0, 0x7F, 0xFF, 0, 0, 0xFF, 0x30, 0x20, 0x10, 0x00},
         {0xFF0000, 0x00FF00, 0x0000FF, 0x102030}},
        // Opaque, transparent, half over white.
        {"ARGB8888",
         LV_COLOR_FORMAT_ARGB8888,
         0,
         {0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0x00, 0, 0, 0xFF, 0x80, 0, 0, 0, 0xFF},
         {0xFF0000, 0xFFFFFF, 0xFF7F7F, 0x000000}},
        // The same colours stored multiplied by their alpha.
        {"ARGB8888 premultiplied",
         LV_COLOR_FORMAT_ARGB8888,
         LV_IMAGE_FLAGS_PREMULTIPLIED,
         {0, 0, 0xFF, 0xFF, 0, 0, 0, 0x00, 0, 0, 0x80, 0x80, 0, 0, 0, 0xFF},
         {0xFF0000, 0xFFFFFF, 0xFF7F7F, 0x000000}},
        {"RGB565",
         LV_COLOR_FORMAT_RGB565,
         0,
         {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x10, 0x84},
         {0xFF0000, 0x00FF00, 0x0000FF, 0x848284}},
        {"L8",
         LV_COLOR_FORMAT_L8,
         0,
         {0x00, 0x40, 0x80, 0xFF},
         {0x000000, 0x404040, 0x808080, 0xFFFFFF}},
        // Coverage only, in the recolour (black by default).
        {"A8",
         LV_COLOR_FORMAT_A8,
         0,
         {0xFF, 0x00, 0x80, 0xFF},
         {0x000000, 0xFFFFFF, 0x7F7F7F, 0x000000}},
        // Palette, then the indices from the most significant bits.
        {"I1",
         LV_COLOR_FORMAT_I1,
         0,
         {0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0b0110'0000},
         {0xFF0000, 0x0000FF, 0x0000FF, 0xFF0000}},
        {"I2",
         LV_COLOR_FORMAT_I2,
         0,
         {0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0x00, 0b11'10'01'00},
         {0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000}},
        {"I4",
         LV_COLOR_FORMAT_I4,
         0,
         [] {
             // Palette entry i has its first byte set to i * 16 and its last byte set to 0xFF. The
             // expected pixels show that the first byte lands in blue: index 0x0F draws 0x0000F0.
             Bytes p(16 * 4, 0);
             for (int i = 0; i < 16; i++) {
                 p[i * 4 + 0] = static_cast<uint8_t>(i * 16);
                 p[i * 4 + 3] = 0xFF;
             }
             // Two indices per byte, high nibble first: 0x0F gives 0 then 15, and 0x51 gives 5
             // then 1. These match the expected blues 0x00, 0xF0, 0x50 and 0x10.
             p.insert(p.end(), {0x0F, 0x51});
             return p;
         }(),
         {0x000000, 0x0000F0, 0x000050, 0x000010}},
        {"I8",
         LV_COLOR_FORMAT_I8,
         0,
         [] {
             // Entry i has green equal to i and is opaque, so each index draws as its own value in
             // the green channel.
             Bytes p(256 * 4, 0);
             for (int i = 0; i < 256; i++) {
                 p[i * 4 + 1] = static_cast<uint8_t>(i);
                 p[i * 4 + 3] = 0xFF;
             }
             // The four one-byte indices 0, 1, 0x80 and 0xFF draw as green 0x00, 0x01, 0x80 and
             // 0xFF.
             p.insert(p.end(), {0, 1, 0x80, 0xFF});
             return p;
         }(),
         {0x000000, 0x000100, 0x008000, 0x00FF00}},
    };
    return cases;
}

// The stride a four-pixel row needs in the given format. Each file then carries the minimum stride
// for its format.
uint16_t row_stride(uint8_t cf) {
    return static_cast<uint16_t>(
        lv_draw_buf_width_to_stride(4, static_cast<lv_color_format_t>(cf)));
}

TEST_F(LvglImage, EveryFormatFromAFileDrawsKnownPixels) {
    for (const FormatCase& k : format_cases()) {
        const std::string path = std::string("C:/") + k.name + ".bin";
        // substr(2) removes "C:", because the driver's map is keyed by the path the driver sees,
        // for example "/RGB888.bin".
        fs.files[path.substr(2)] = bin_file(k.cf, 4, 1, row_stride(k.cf), k.payload, k.flags);
        lv_image_set_src(img, path.c_str());
        ASSERT_NE(lv_image_get_src(img), nullptr) << k.name;
        lv_obj_update_layout(img);
        EXPECT_EQ(lv_obj_get_width(img), 4) << k.name;
        EXPECT_EQ(lv_obj_get_height(img), 1) << k.name;
        // A fifth pixel is read as well. It must stay white, which shows the image covers only its
        // four pixels.
        EXPECT_EQ(row(0, 5), (std::vector<uint32_t>{k.expected[0], k.expected[1], k.expected[2],
                                                    k.expected[3], 0xFFFFFF}))
            << k.name;
    }
}

TEST_F(LvglImage, EveryFormatFromADescriptorDrawsKnownPixels) {
    for (const FormatCase& k : format_cases()) {
        lv_image_dsc_t dsc{};
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        dsc.header.cf = k.cf;
        dsc.header.flags = k.flags;
        dsc.header.w = 4;
        dsc.header.h = 1;
        dsc.header.stride = 0;  // the format's own
        // The payload belongs to the static case table, so it outlives dsc for the whole loop.
        dsc.data = k.payload.data();
        dsc.data_size = static_cast<uint32_t>(k.payload.size());
        lv_image_set_src(img, &dsc);
        ASSERT_EQ(lv_image_get_src(img), &dsc) << k.name;
        EXPECT_EQ(row(0, 4), k.expected) << k.name;
        lv_image_set_src(img, nullptr);  // before dsc goes
    }
}

// With a stride of 4, each row starts 4 bytes after the previous one. If the 0xEE padding were
// drawn it would appear as grey 0xEEEEEE where white is expected.
TEST_F(LvglImage, RowsFollowTheStride) {
    // 2 x 2 L8 with a stride of 4: the padding is skipped.
    fs.files["/s.bin"] =
        bin_file(LV_COLOR_FORMAT_L8, 2, 2, 4, {0x10, 0x20, 0xEE, 0xEE, 0x30, 0x40, 0xEE, 0xEE});
    lv_image_set_src(img, "C:/s.bin");
    EXPECT_EQ(row(0, 3), (std::vector<uint32_t>{0x101010, 0x202020, 0xFFFFFF}));
    EXPECT_EQ(row(1, 3), (std::vector<uint32_t>{0x303030, 0x404040, 0xFFFFFF}));
}

TEST_F(LvglImage, RefusedSourcesLeaveTheImageEmpty) {
    // Twelve bytes is exactly one row of four RGB888 pixels. Each bad case is measured against
    // that: a stride of 8 is too short, and two rows would need 24 bytes.
    const Bytes four_rgb888(12, 0);
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"bad magic",
         [&] {
             Bytes b = bin_file(LV_COLOR_FORMAT_RGB888, 4, 1, 12, four_rgb888);
             // Overwrites the magic byte and nothing else, so only that check can refuse the file.
             b[0] = 0x18;
             return b;
         }()},
        {"unknown format", bin_file(0x13, 4, 1, 12, four_rgb888)},
        {"zero width", bin_file(LV_COLOR_FORMAT_RGB888, 0, 1, 12, four_rgb888)},
        {"stride too small", bin_file(LV_COLOR_FORMAT_RGB888, 4, 1, 8, four_rgb888)},
        {"truncated rows", bin_file(LV_COLOR_FORMAT_RGB888, 4, 2, 12, four_rgb888)},
        {"truncated palette", bin_file(LV_COLOR_FORMAT_I8, 4, 1, 4, Bytes(100, 0))},
        {"truncated header", Bytes{LV_IMAGE_HEADER_MAGIC, LV_COLOR_FORMAT_RGB888, 0, 0, 4}},
        // Claims far more than the limits, with a file too short for it either way.
        {"huge side", bin_file(LV_COLOR_FORMAT_L8, 60000, 1, 60000, Bytes(16, 0))},
        {"too many pixels", bin_file(LV_COLOR_FORMAT_L8, 1024, 1024, 1024, Bytes(16, 0))},
        {"empty file", Bytes{}},
    };
    // Every case reuses the same path. get_info and set_src must both refuse, and the screen must
    // stay white.
    for (const Case& k : cases) {
        fs.files["/bad.bin"] = k.file;
        lv_image_header_t header{};
        // get_info reads only the header and is checked before any drawing happens.
        EXPECT_EQ(lv_image_decoder_get_info("C:/bad.bin", &header), LV_RESULT_INVALID) << k.name;
        lv_image_set_src(img, "C:/bad.bin");
        EXPECT_EQ(lv_image_get_src(img), nullptr) << k.name;
        EXPECT_EQ(lv_image_get_src_width(img), 0) << k.name;
        EXPECT_EQ(row(0, 1), (std::vector<uint32_t>{0xFFFFFF})) << k.name;
    }
    // A descriptor that holds less than its header claims.
    lv_image_dsc_t dsc{};
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_RGB888;
    dsc.header.w = 4;
    dsc.header.h = 4;
    dsc.data = four_rgb888.data();
    // Twelve bytes against a header that claims four rows of twelve bytes each, which is 48 bytes.
    dsc.data_size = 12;
    lv_image_set_src(img, &dsc);
    EXPECT_EQ(lv_image_get_src(img), nullptr);
}

TEST_F(LvglImage, MissingFilesAndUnknownDrivesLeaveTheImageEmpty) {
    fs.files["/ok.bin"] = bin_file(LV_COLOR_FORMAT_L8, 1, 1, 1, {0x00});
    lv_image_set_src(img, "C:/ok.bin");
    ASSERT_NE(lv_image_get_src(img), nullptr);
    // A valid source is set first, so each refused path must clear it, and the width must drop to
    // 0, rather than the old image remaining.
    for (const char* path : {"C:/missing.bin", "Z:/ok.bin", ""}) {
        lv_image_set_src(img, path);
        EXPECT_EQ(lv_image_get_src(img), nullptr) << path;
        lv_obj_update_layout(img);
        EXPECT_EQ(lv_obj_get_width(img), 0) << path;
    }
    EXPECT_EQ(row(0, 1), (std::vector<uint32_t>{0xFFFFFF}));
}

TEST_F(LvglImage, ThePathWithoutALetterIsOnDriveC) {
    fs.files["/plain.bin"] = bin_file(LV_COLOR_FORMAT_L8, 1, 1, 1, {0x22});
    lv_image_set_src(img, "/plain.bin");
    EXPECT_EQ(row(0, 1), (std::vector<uint32_t>{0x222222}));
}

TEST_F(LvglImage, PngFilesDecodeThroughLibpng) {
    lv_libpng_init();
    // Three pixels: opaque red, transparent green, and blue at alpha 0x80. Blended over white
    // these give 0xFF0000, 0xFFFFFF and 0x7F7FFF, and the fourth pixel lies past the image.
    fs.files["/p.png"] = png_file(3, 1, {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0x00, 0, 0, 0xFF, 0x80});
    lv_image_header_t header{};
    ASSERT_EQ(lv_image_decoder_get_info("C:/p.png", &header), LV_RESULT_OK);
    EXPECT_EQ(header.w, 3u);
    EXPECT_EQ(header.h, 1u);
    lv_image_set_src(img, "C:/p.png");
    EXPECT_EQ(row(0, 4), (std::vector<uint32_t>{0xFF0000, 0xFFFFFF, 0x7F7FFF, 0xFFFFFF}));
}

TEST_F(LvglImage, BadPngFilesAreRefusedWithoutCrashing) {
    lv_libpng_init();
    const Bytes good = png_file(2, 2, Bytes(16, 0xFF));
    // A bomb: the header claims 60000 x 60000 (its checksum no longer matters: refused first).
    Bytes bomb = good;
    // In a PNG, the IHDR width and height sit at bytes 16 and 20, each a 4-byte big-endian value
    // after the 8-byte signature and the chunk's length and type. Both are overwritten here.
    for (int i : {16, 20}) {
        bomb[i] = 0;
        bomb[i + 1] = 0;
        bomb[i + 2] = 0xEA;
        bomb[i + 3] = 0x60;
    }
    fs.files["/bomb.png"] = bomb;
    lv_image_set_src(img, "C:/bomb.png");
    EXPECT_EQ(lv_image_get_src(img), nullptr);
    // Cut anywhere (in its header, in its image data, between chunks, in the end chunk): refused
    // up front, the source left empty and nothing drawn.
    for (size_t cut = 0; cut < good.size(); cut++) {
        // Names the failing cut length in any failure message from this iteration.
        SCOPED_TRACE("cut to " + std::to_string(cut) + " of " + std::to_string(good.size()));
        // Ranges from 0 bytes up to one byte short of the whole file.
        fs.files["/cut.png"] = Bytes(good.begin(), good.begin() + cut);
        lv_image_header_t header{};
        EXPECT_EQ(lv_image_decoder_get_info("C:/cut.png", &header), LV_RESULT_INVALID);
        lv_image_set_src(img, "C:/cut.png");
        EXPECT_EQ(lv_image_get_src(img), nullptr);
    }
    EXPECT_EQ(row(0, 2), (std::vector<uint32_t>{0xFFFFFF, 0xFFFFFF}));
    // A chunk whose length runs past the file's end, and a file without image data.
    Bytes long_chunk = good;
    // Byte 33 follows the 8-byte signature and the 25-byte IHDR chunk. It is the most significant
    // byte of the next chunk's length.
    long_chunk[33] = 0x7F;  // the chunk after IHDR claims about 2 GiB
    fs.files["/long.png"] = long_chunk;
    lv_image_set_src(img, "C:/long.png");
    EXPECT_EQ(lv_image_get_src(img), nullptr);
    // The signature and IHDR, joined directly to the final 12 bytes, which hold the zero-length
    // end chunk and its CRC. No image data chunk remains.
    Bytes no_data(good.begin(), good.begin() + 33);
    no_data.insert(no_data.end(), good.end() - 12, good.end());
    fs.files["/nodata.png"] = no_data;
    lv_image_set_src(img, "C:/nodata.png");
    EXPECT_EQ(lv_image_get_src(img), nullptr);
    // The whole file still reads.
    fs.files["/cut.png"] = good;
    lv_image_set_src(img, "C:/cut.png");
    EXPECT_NE(lv_image_get_src(img), nullptr);
    // A corrupt data checksum.
    Bytes corrupt = good;
    // Flips a byte 20 from the end. That byte lies before the 4-byte CRC of the last data chunk
    // and the 12-byte end chunk.
    corrupt[corrupt.size() - 20] ^= 0xFF;
    fs.files["/corrupt.png"] = corrupt;
    lv_image_set_src(img, "C:/corrupt.png");
    // Only the refresh itself is required to return here. No pixel is checked.
    lv_refr_now(panel);
}

TEST_F(LvglImage, FilesAreCachedUntilDropped) {
    fs.files["/c.bin"] = bin_file(LV_COLOR_FORMAT_L8, 1, 1, 1, {0x11});
    lv_image_set_src(img, "C:/c.bin");
    EXPECT_EQ(row(0, 1), (std::vector<uint32_t>{0x111111}));
    EXPECT_EQ(lv_image_cache_get_size(), 4u);
    // The file's contents change but its path does not, so the next draw still uses what the cache
    // holds for that path.
    fs.files["/c.bin"] = bin_file(LV_COLOR_FORMAT_L8, 1, 1, 1, {0x99});
    lv_obj_invalidate(img);
    EXPECT_EQ(row(0, 1), (std::vector<uint32_t>{0x111111}));  // the cached pixels
    // Dropping by path removes the entry, and the next refresh decodes the new contents.
    lv_image_cache_drop("C:/c.bin");
    EXPECT_EQ(lv_image_cache_get_size(), 0u);
    lv_obj_invalidate(img);
    EXPECT_EQ(row(0, 1), (std::vector<uint32_t>{0x999999}));
    // A null path drops every entry. On the cache, already empty here, its size stays 0.
    lv_image_cache_drop(nullptr);
    EXPECT_EQ(lv_image_cache_get_size(), 0u);
}

TEST_F(LvglImage, DescriptorsAreDecodedAtEachUse) {
    uint8_t data[1] = {0x11};
    lv_image_dsc_t dsc{};
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_L8;
    dsc.header.w = 1;
    dsc.header.h = 1;
    dsc.data = data;
    dsc.data_size = 1;
    lv_image_set_src(img, &dsc);
    EXPECT_EQ(row(0, 1), (std::vector<uint32_t>{0x111111}));
    // The pixel byte is changed in place. Because descriptors are not cached, the next draw reads
    // the new value.
    data[0] = 0x99;
    lv_obj_invalidate(img);
    EXPECT_EQ(row(0, 1), (std::vector<uint32_t>{0x999999}));
    EXPECT_EQ(lv_image_cache_get_size(), 0u);
    // Clears the source before data and dsc go out of scope at the end of the test.
    lv_image_set_src(img, nullptr);
}

TEST_F(LvglImage, RecolourAndOpacity) {
    fs.files["/w.bin"] = bin_file(LV_COLOR_FORMAT_L8, 2, 1, 2, {0xFF, 0x00});
    lv_image_set_src(img, "C:/w.bin");
    lv_obj_set_style_image_recolor(img, lv_color_hex(0xFF0000), 0);
    lv_obj_set_style_image_recolor_opa(img, LV_OPA_COVER, 0);
    // With a full recolour, both the white pixel and the black one become pure red.
    EXPECT_EQ(row(0, 2), (std::vector<uint32_t>{0xFF0000, 0xFF0000}));
    lv_obj_set_style_image_recolor_opa(img, LV_OPA_TRANSP, 0);
    lv_obj_set_style_image_opa(img, LV_OPA_50, 0);
    // At half opacity over white, the white pixel stays white and the black one becomes 0x808080.
    EXPECT_EQ(row(0, 2), (std::vector<uint32_t>{0xFFFFFF, 0x808080}));
    // A8 takes the recolour as its colour.
    fs.files["/a.bin"] = bin_file(LV_COLOR_FORMAT_A8, 1, 1, 1, {0xFF});
    lv_image_set_src(img, "C:/a.bin");
    lv_obj_set_style_image_opa(img, LV_OPA_COVER, 0);
    // The image opacity was restored first, so the single full-coverage A8 pixel shows the
    // recolour at full strength.
    lv_obj_set_style_image_recolor(img, lv_color_hex(0x00FF00), 0);
    EXPECT_EQ(row(0, 1), (std::vector<uint32_t>{0x00FF00}));
}

TEST_F(LvglImage, IntegerScaleAndStretchRepeatPixelsWithoutSmoothing) {
    // 2 x 1: black, grey.
    fs.files["/s.bin"] = bin_file(LV_COLOR_FORMAT_L8, 2, 1, 2, {0x00, 0x80});
    lv_image_set_src(img, "C:/s.bin");
    lv_image_set_antialias(img, false);
    lv_obj_set_size(img, 6, 2);
    lv_image_set_inner_align(img, LV_IMAGE_ALIGN_TOP_LEFT);
    // At twice the size, the black pixel covers x 0 and 1 and the grey covers x 2 and 3. The
    // widget is 6 wide, so x 4 and 5 keep the white screen, as they do on both rows.
    lv_image_set_scale(img, 2 * LV_SCALE_NONE);
    EXPECT_EQ(row(0, 6), (std::vector<uint32_t>{0, 0, 0x808080, 0x808080, 0xFFFFFF, 0xFFFFFF}));
    EXPECT_EQ(row(1, 6), (std::vector<uint32_t>{0, 0, 0x808080, 0x808080, 0xFFFFFF, 0xFFFFFF}));
    lv_image_set_scale(img, LV_SCALE_NONE);
    lv_image_set_inner_align(img, LV_IMAGE_ALIGN_STRETCH);
    // Stretching to the 6-pixel width gives each source pixel three columns. x 6 lies outside the
    // widget.
    EXPECT_EQ(row(0, 7), (std::vector<uint32_t>{0, 0, 0, 0x808080, 0x808080, 0x808080, 0xFFFFFF}));
    EXPECT_EQ(row(1, 7), (std::vector<uint32_t>{0, 0, 0, 0x808080, 0x808080, 0x808080, 0xFFFFFF}));
    // Centred at its own size.
    lv_image_set_inner_align(img, LV_IMAGE_ALIGN_CENTER);
    // At its own size the 2-pixel image sits at offset (6 - 2) / 2 = 2.
    EXPECT_EQ(row(0, 6),
              (std::vector<uint32_t>{0xFFFFFF, 0xFFFFFF, 0, 0x808080, 0xFFFFFF, 0xFFFFFF}));
}

TEST_F(LvglImage, DrawBuffersHaveTheFormatsStrideAndFlags) {
    // 10 RGB888 pixels take 30 bytes, 10 one-bit indices round up to 2 bytes, and 10 four-bit
    // indices take 5 bytes.
    EXPECT_EQ(lv_draw_buf_width_to_stride(10, LV_COLOR_FORMAT_RGB888), 30u);
    EXPECT_EQ(lv_draw_buf_width_to_stride(10, LV_COLOR_FORMAT_I1), 2u);
    EXPECT_EQ(lv_draw_buf_width_to_stride(10, LV_COLOR_FORMAT_I4), 5u);
    lv_draw_buf_t* b = lv_draw_buf_create(3, 2, LV_COLOR_FORMAT_ARGB8888, 0);
    ASSERT_NE(b, nullptr);
    // Three ARGB8888 pixels take 12 bytes per row. Two rows give a data size of 24.
    EXPECT_EQ(b->header.stride, 12u);
    EXPECT_EQ(b->data_size, 24u);
    EXPECT_FALSE(lv_draw_buf_has_flag(b, LV_IMAGE_FLAGS_PREMULTIPLIED));
    lv_draw_buf_set_flag(b, LV_IMAGE_FLAGS_PREMULTIPLIED);
    EXPECT_TRUE(lv_draw_buf_has_flag(b, LV_IMAGE_FLAGS_PREMULTIPLIED));
    lv_draw_buf_destroy(b);
    // An explicit stride of 8 is below the 12 bytes one row needs, so no buffer is created.
    EXPECT_EQ(lv_draw_buf_create(3, 2, LV_COLOR_FORMAT_ARGB8888, 8), nullptr);  // stride < row
}

}  // namespace

namespace {

// The fuzz target's bounded run: the seed images and every single-byte change of them a fixed
// generator picks, through both decoders.
TEST_F(LvglImage, MutatedImagesNeverCrashTheDecoders) {
    lv_libpng_init();
    std::vector<Bytes> seeds = {
        bin_file(LV_COLOR_FORMAT_RGB888, 2, 2, 6, Bytes(12, 0x40)),
        bin_file(LV_COLOR_FORMAT_I2, 4, 2, 1, Bytes(18, 0x1B)),
        bin_file(LV_COLOR_FORMAT_ARGB8888, 2, 1, 8, Bytes(8, 0x80), LV_IMAGE_FLAGS_PREMULTIPLIED),
        png_file(3, 2, Bytes(24, 0x7F)),
    };
    // A fixed starting state makes every run try the same mutations.
    uint32_t state = 12345;
    const auto next = [&state] {
        // A linear congruential step. The returned value drops the low 8 bits.
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (const Bytes& seed : seeds) {
        // The unmutated seed is decoded before any of its mutations.
        lvgl_image_fuzz_one(seed.data(), seed.size());
        for (int i = 0; i < 300; i++) {
            Bytes m = seed;
            // Each mutation changes one to three bytes at positions and values drawn from the
            // generator.
            const int changes = 1 + static_cast<int>(next() % 3);
            for (int c = 0; c < changes; c++) m[next() % m.size()] = static_cast<uint8_t>(next());
            // One time in eight the copy is also cut to a shorter length, possibly to nothing. m
            // is rebuilt from the seed each iteration, so the modulus never sees an empty size.
            if (next() % 8 == 0) m.resize(next() % m.size());  // and truncated
            lvgl_image_fuzz_one(m.data(), m.size());
        }
    }
}

}  // namespace

namespace {

TEST_F(LvglImage, CanvasShowsItsBufferFilledAndDrawnOn) {
    // Four by two RGB888 pixels at 3 bytes each is 24 bytes, all starting at zero.
    std::vector<uint8_t> pixels(4 * 2 * 3, 0);
    lv_obj_t* canvas = lv_canvas_create(lv_display_get_screen_active(panel));
    lv_canvas_set_buffer(canvas, pixels.data(), 4, 2, LV_COLOR_FORMAT_RGB888);
    lv_canvas_fill_bg(canvas, lv_color_hex(0xFF0000), LV_OPA_COVER);
    EXPECT_EQ(row(0, 5), (std::vector<uint32_t>{0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000, 0xFFFFFF}));

    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    lv_draw_rect_dsc_t rect;
    lv_draw_rect_dsc_init(&rect);
    rect.bg_color = lv_color_hex(0x0000FF);
    rect.bg_opa = LV_OPA_COVER;
    // Columns 1 and 2 of row 1.
    const lv_area_t area = {1, 1, 2, 1};
    lv_draw_rect(&layer, &rect, &area);
    lv_canvas_finish_layer(canvas, &layer);
    // Pixel (1, 1) starts at byte (1 * 4 + 1) * 3 = 15. Its first byte is blue, matching the byte
    // order of the RGB888 case above.
    EXPECT_EQ(pixels[(1 * 4 + 1) * 3], 0xFF);  // blue, in the buffer itself
    EXPECT_EQ(row(1, 4), (std::vector<uint32_t>{0xFF0000, 0x0000FF, 0x0000FF, 0xFF0000}));
    // Row 0 lies outside the drawn area and keeps the red fill.
    EXPECT_EQ(row(0, 2), (std::vector<uint32_t>{0xFF0000, 0xFF0000}));

    // Written directly: shown after an invalidation.
    pixels[0] = pixels[1] = pixels[2] = 0;
    // Writing to the buffer does not redraw it. The invalidation makes the next refresh show the
    // black pixel.
    lv_obj_invalidate(canvas);
    EXPECT_EQ(row(0, 1), (std::vector<uint32_t>{0x000000}));
}

TEST_F(LvglImage, CanvasDrawBuffersInEveryShownFormat) {
    // A premultiplied ARGB8888 buffer: half-transparent red over the white screen.
    lv_draw_buf_t* argb = lv_draw_buf_create(2, 1, LV_COLOR_FORMAT_ARGB8888, 0);
    ASSERT_NE(argb, nullptr);
    lv_draw_buf_set_flag(argb, LV_IMAGE_FLAGS_PREMULTIPLIED);
    // The first pixel holds red 0x80 at alpha 0x80, stored already multiplied, which draws as
    // 0xFF7F7F over white. The second pixel is fully transparent.
    const uint8_t px[8] = {0, 0, 0x80, 0x80, 0, 0, 0, 0};
    memcpy(argb->data, px, sizeof px);
    lv_obj_t* canvas = lv_canvas_create(lv_display_get_screen_active(panel));
    lv_canvas_set_draw_buf(canvas, argb);
    EXPECT_EQ(lv_canvas_get_draw_buf(canvas), argb);
    EXPECT_EQ(row(0, 2), (std::vector<uint32_t>{0xFF7F7F, 0xFFFFFF}));
    // L8, with a rectangle drawn in grey through a layer.
    lv_draw_buf_t* grey = lv_draw_buf_create(2, 1, LV_COLOR_FORMAT_L8, 0);
    // Switching to a new buffer makes the canvas show grey in place of argb.
    lv_canvas_set_draw_buf(canvas, grey);
    lv_canvas_fill_bg(canvas, lv_color_black(), LV_OPA_COVER);
    lv_layer_t layer;
    lv_canvas_init_layer(canvas, &layer);
    lv_draw_rect_dsc_t rect;
    lv_draw_rect_dsc_init(&rect);
    rect.bg_color = lv_color_hex(0x808080);
    rect.bg_opa = LV_OPA_COVER;
    // Only pixel (1, 0). The third pixel read is past the 2-pixel canvas.
    const lv_area_t area = {1, 0, 1, 0};
    lv_draw_rect(&layer, &rect, &area);
    lv_canvas_finish_layer(canvas, &layer);
    EXPECT_EQ(row(0, 3), (std::vector<uint32_t>{0x000000, 0x808080, 0xFFFFFF}));
    // The canvas is deleted before the buffers it showed are destroyed.
    lv_obj_delete(canvas);
    lv_draw_buf_destroy(argb);
    lv_draw_buf_destroy(grey);
}

TEST_F(LvglImage, BarIndicatorFollowsTheValueInItsRange) {
    lv_obj_t* bar = lv_bar_create(lv_display_get_screen_active(panel));
    // With all styles removed, the indicator starts at the bar's own edge, and only the indicator
    // is given a colour.
    lv_obj_remove_style_all(bar);
    lv_obj_set_size(bar, 8, 2);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0xFF0000), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, LV_PART_INDICATOR);
    lv_bar_set_range(bar, 10, 20);
    EXPECT_EQ(lv_bar_get_min_value(bar), 10);
    EXPECT_EQ(lv_bar_get_max_value(bar), 20);
    // Setting the range moves the value to the new minimum of 10, which draws an empty indicator.
    EXPECT_EQ(lv_bar_get_value(bar), 10);  // kept in the range
    EXPECT_EQ(row(0, 1), (std::vector<uint32_t>{0xFFFFFF}));
    lv_bar_set_value(bar, 15, LV_ANIM_OFF);
    const uint32_t r = 0xFF0000;
    const uint32_t w = 0xFFFFFF;
    // The value's edge falls in pixel 4, which the indicator covers too.
    EXPECT_EQ(row(1, 8), (std::vector<uint32_t>{r, r, r, r, r, w, w, w}));
    lv_bar_set_value(bar, 99, LV_ANIM_OFF);
    // 99 is clamped to the maximum of 20, and the indicator fills the whole row.
    EXPECT_EQ(lv_bar_get_value(bar), 20);
    EXPECT_EQ(row(0, 8), (std::vector<uint32_t>(8, r)));
    // Taller than wide: from the bottom.
    lv_obj_set_size(bar, 1, 4);
    // The bar is 4 tall and 15 is halfway, so the indicator covers rows 2 and 3 and row 1 stays
    // white.
    lv_bar_set_value(bar, 15, LV_ANIM_OFF);
    lv_refr_now(panel);
    EXPECT_EQ(pixel(0, 1), w);
    EXPECT_EQ(pixel(0, 2), r);
    EXPECT_EQ(pixel(0, 3), r);
}

}  // namespace

namespace {

// The asset pack's converter: a PNG through tools/imgconv/pngtobin, in several formats, draws as
// the PNG itself does.
TEST_F(LvglImage, ConvertedPngFilesDrawAsTheirSource) {
    lv_libpng_init();
    const Bytes rgba = {0xFF, 0, 0,    0xFF, 0,    0xFF, 0,    0xFF,
                        0,    0, 0xFF, 0xFF, 0x10, 0x20, 0x30, 0xFF};
    // The PNG is also written to a real file, because the converter runs as a separate program
    // that reads from disk.
    const std::string dir = testing::TempDir();
    const std::string png_path = dir + "lvgl_pngtobin.png";
    const Bytes png = png_file(4, 1, rgba);
    FILE* f = fopen(png_path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(png.data(), 1, png.size(), f);
    fclose(f);
    fs.files["/src.png"] = png;
    lv_image_set_src(img, "C:/src.png");
    // The PNG's own drawing is the reference that each converted file must match.
    const std::vector<uint32_t> expected = row(0, 4);
    ASSERT_EQ(expected, (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0x102030}));
    for (const char* cf : {"ARGB8888", "RGB888", "I2"}) {
        const std::string bin_path = dir + "lvgl_pngtobin_" + cf + ".bin";
        const std::string cmd =
            std::string(VESK_PNGTOBIN) + " --cf " + cf + " '" + png_path + "' '" + bin_path + "'";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        FILE* in = fopen(bin_path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        // Reads at most 4096 bytes of the converted file.
        Bytes bin(4096);
        bin.resize(fread(bin.data(), 1, bin.size(), in));
        fclose(in);
        remove(bin_path.c_str());
        fs.files["/conv.bin"] = bin;
        // Every format is written to the same /conv.bin path, so the cache is dropped to force a
        // fresh decode each time.
        lv_image_cache_drop(nullptr);
        lv_image_set_src(img, "C:/conv.bin");
        EXPECT_EQ(row(0, 4), expected) << cf;
    }
    remove(png_path.c_str());
}

}  // namespace
