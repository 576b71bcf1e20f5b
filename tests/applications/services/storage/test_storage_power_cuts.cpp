// Power cuts at every sector of a save, on FAT16, FAT32 and exFAT volumes: a configuration file
// (JsonConfig, which saves through the whole-file replace that the settings provider shares)
// is saved over its old content, or for the first time, in a folder that holds 0 to 20 other
// files with long names; the image disk cuts the power after each count of written sectors,
// inside multi-sector transfers too. At the next start the file reads back with its old or its
// new content, a later save works, nothing is left behind in the folder, the other files are
// whole, and fsck finds nothing wrong. The recovery at that start (the library's repair of the
// volume and the replace's own) is cut at every sector as well, for some folder sizes.
//
// To keep the suite fast, the cuts of one folder run in one firmware run: the image is put back
// between cuts from the disk's journal (fatfs_image_disk_rewind), and a start after a cut is the
// library's remount once the power comes back (a call while the card has no power forgets the
// mounted volume, as a restart does; the service itself keeps nothing of the volume but its open
// handles, which the cut calls close). fsck runs once for each distinct state the cuts leave
// (told apart by the disk's digest of what changed), recreated for it in a run of its own: for
// every distinct state of the recovery's cuts and of the folders of 0, 5, 12 and 20 other files,
// and for every fourth of the other folder sizes (whose reads, later saves and folders are still
// checked after every cut), which keeps the suite to about a minute in the sanitizer build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <storage.h>
#include <toolbox/storage/json_config.h>
#include <vesk/core/vesk_string.h>

#include "fat_card.h"
#include "fat_test_support.h"

using namespace fat_test;
using namespace storage_test;

// A fixed clock, so that the cuts of one folder leave the same states whenever they run (and
// the states the digest tells apart are few): 2024-05-06 07:08:10.
extern "C" DWORD get_fattime(void) {
    return (44u << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5) | (10u / 2);
}

namespace {

constexpr char kFolder[] = "/ext/config";
constexpr char kPath[] = "/ext/config/settings.json";
constexpr char kKey[] = "value";
constexpr uint64_t kNoCut = UINT64_MAX;

struct Layout {
    const char* name;
    PartitionFormat ext;  // no mkfs options: formatted by the library, as the device does
    BYTE library_format = 0;
};

void PrintTo(const Layout& layout, std::ostream* os) {
    *os << layout.name;
}

// FAT16 and FAT32 made by mkfs.fat; exFAT made as the device makes it (f_mkfs, with the
// library's own up-case table).
const Layout kLayouts[] = {
    {"fat16", {32768, "-F 16 -s 2"}},
    {"fat32", {69632, "-F 32 -s 1"}},
    {"exfat", {32768, "", Peers::exfat}, FM_EXFAT},
};

// Values of more than one sector, so that the file's data goes in multi-sector transfers.
constexpr size_t kOldSize = 700, kNewSize = 1500, kLaterSize = 900;

std::string value_of(char fill, size_t size) {
    return std::string(size, fill);
}

std::string other_name(int i) {
    char name[64];
    snprintf(name, sizeof name, "other settings file number %02d.json", i);
    return name;
}

std::vector<uint8_t> other_content(int i) {
    return pattern(300 + 37 * static_cast<size_t>(i), static_cast<uint32_t>(i));
}

// Saves `value` under kKey, replacing the file whole.
bool save(const std::string& value) {
    JsonConfig* config = json_config_alloc();
    const bool opened = json_config_open(config, kPath) != JsonConfigStatusError;
    if (opened) json_config_write_str(config, kKey, value.c_str());
    return json_config_free(config) == JsonConfigStatusOk && opened;
}

// Reads kKey (the open recovers what a cut replace left): the value, or none.
bool load(std::string* value) {
    JsonConfig* config = json_config_alloc();
    bool ok = false;
    if (json_config_open(config, kPath) == JsonConfigStatusOk) {
        VeskString* text = vesk_string_alloc();
        ok = json_config_read_str(config, kKey, text, nullptr) == JsonConfigStatusOk;
        *value = vesk_string_get_cstr(text);
        vesk_string_free(text);
    }
    json_config_free(config);
    return ok;
}

// A restart as far as the volume goes: a call while the card has no power makes the library
// forget the mounted volume, and the next call once the power is back mounts it anew (its
// repair included, when the volume was left marked in use).
void restart(Storage* storage) {
    fatfs_image_disk_cut_power_after(0, 0);
    storage_common_stat(storage, kFolder, nullptr);
    fatfs_image_disk_restore_power(0);
}

// Runs `body` with the power cut after `cut` sectors it writes, then restarts; the sectors it
// wrote.
template <typename Body>
uint64_t cut_during(Storage* storage, uint64_t cut, Body body) {
    const uint64_t before = fatfs_image_disk_counts(0).sectors_written;
    fatfs_image_disk_cut_power_after(0, cut);
    body();
    const uint64_t written = fatfs_image_disk_counts(0).sectors_written - before;
    fatfs_image_disk_restore_power(0);
    restart(storage);
    return written;
}

enum class Value : uint8_t { Missing, Old, New, Other };

// What a start after the cuts found (plain data: it outlives the firmware run).
struct Outcome {
    uint64_t save_cut;
    uint64_t recovery_cut;  // kNoCut: the recovery ran whole
    Value value;
    bool later_saved;   // a later save read back as written
    bool others_whole;  // every other file of the folder as it was
    bool folder_clean;  // the folder holds those files and the configuration file, nothing else
    uint64_t digest;    // of the volume's state afterwards
};

constexpr size_t kMaxOutcomes = 4096;

class PowerCutSaves : public ::testing::TestWithParam<Layout> {
  protected:
    // The disk with `others` other files in the folder and, when `old_file`, the file with the
    // old content; the checkpoint every cut starts from. The disk is formatted once; each folder
    // starts from its formatted state (the oldest checkpoint), its own checkpoint on top.
    void prepare(int others, bool old_file) {
        if (!disk_) {
            disk_ = std::make_unique<TestDisk>(
                dir_, std::vector<PartitionFormat>{{4096, "-F 12"}, GetParam().ext});
            if (GetParam().library_format != 0) {
                Volumes v(false);
                const MKFS_PARM format = {GetParam().library_format, 0, 0, 0, 0};
                ASSERT_EQ(f_mkfs("1:", &format, nullptr, 0), FR_OK);
            }
            fatfs_image_disk_checkpoint(0);
        } else {
            ASSERT_TRUE(fatfs_image_disk_release(0));
            ASSERT_TRUE(fatfs_image_disk_rewind(0));
        }
        others_ = others;
        old_file_ = old_file;
        {
            Volumes v;
            ASSERT_EQ(v.r1, FR_OK);
            ASSERT_EQ(f_mkdir("1:/config"), FR_OK);
            for (int i = 0; i < others; i++) {
                ASSERT_EQ(write_file("1:/config/" + other_name(i), other_content(i)), FR_OK);
            }
        }
        if (old_file) {
            bool saved = false;
            with_fat_storage([&](Storage*) { saved = save(value_of('o', kOldSize)); });
            ASSERT_TRUE(saved);
        }
        ASSERT_TRUE(fatfs_image_disk_checkpoint_nested(0));
    }

    // The start after the cuts: what it reads, a later save, the folder and its other files.
    static Outcome check_start(Storage* storage, int others) {
        Outcome out{};
        std::string value;
        if (!load(&value)) {
            out.value = Value::Missing;
        } else if (value == value_of('o', kOldSize)) {
            out.value = Value::Old;
        } else if (value == value_of('n', kNewSize)) {
            out.value = Value::New;
        } else {
            out.value = Value::Other;
        }
        std::string later;
        out.later_saved =
            save(value_of('l', kLaterSize)) && load(&later) && later == value_of('l', kLaterSize);
        out.others_whole = true;
        std::set<std::string> want = {"settings.json"};
        for (int i = 0; i < others; i++) {
            want.insert(other_name(i));
            const std::vector<uint8_t> content = other_content(i);
            std::vector<uint8_t> got(content.size() + 1);
            const std::string path = std::string(kFolder) + "/" + other_name(i);
            const size_t n =
                storage_simply_read_entire_file(storage, path.c_str(), got.data(), got.size());
            if (n != content.size() || !std::equal(content.begin(), content.end(), got.begin()))
                out.others_whole = false;
        }
        std::set<std::string> names;
        File* folder = storage_file_alloc(storage);
        if (storage_dir_open(folder, kFolder)) {
            char name[256];
            while (storage_dir_read(folder, nullptr, name, sizeof name)) names.insert(name);
        }
        storage_file_free(folder);
        out.folder_clean = names == want;
        out.digest = fatfs_image_disk_digest(0);
        return out;
    }

    // One save cut after `save_cut` sectors, its recovery cut after `recovery_cut` (kNoCut: whole),
    // and the start after them, from the checkpoint.
    static Outcome one_cut(Storage* storage, int others, uint64_t save_cut, uint64_t recovery_cut) {
        fatfs_image_disk_rewind(0);
        restart(storage);
        cut_during(storage, save_cut, [] { save(value_of('n', kNewSize)); });
        if (recovery_cut != kNoCut) {
            cut_during(storage, recovery_cut, [] {
                std::string ignored;
                load(&ignored);
            });
        }
        Outcome out = check_start(storage, others);
        out.save_cut = save_cut;
        out.recovery_cut = recovery_cut;
        return out;
    }

    // Every cut of a save from the checkpoint, and with `recovery_cuts` every cut of the recovery
    // after each of them, in one firmware run; then fsck of each distinct state.
    void sweep(bool recovery_cuts) {
        sampled_all_ = recovery_cuts;
        static Outcome outcomes[kMaxOutcomes];
        static size_t count;
        static int others;
        static bool fits;
        count = 0;
        others = others_;
        fits = true;
        const bool nested = recovery_cuts;
        with_fat_storage([nested](Storage* storage) {
            const uint64_t sectors =
                cut_during(storage, kNoCut, [] { save(value_of('n', kNewSize)); });
            for (uint64_t cut = 0; cut <= sectors && fits; cut++) {
                if (!nested) {
                    outcomes[count++] = one_cut(storage, others, cut, kNoCut);
                    fits = count < kMaxOutcomes;
                    continue;
                }
                // The recovery's own cuts: how many sectors it writes after this cut.
                fatfs_image_disk_rewind(0);
                restart(storage);
                cut_during(storage, cut, [] { save(value_of('n', kNewSize)); });
                const uint64_t recovery = cut_during(storage, kNoCut, [] {
                    std::string ignored;
                    load(&ignored);
                });
                for (uint64_t rcut = 0; rcut <= recovery && fits; rcut++) {
                    outcomes[count++] =
                        one_cut(storage, others, cut, rcut == recovery ? kNoCut : rcut);
                    fits = count < kMaxOutcomes;
                }
            }
        });
        ASSERT_TRUE(fits);
        ASSERT_GT(count, 10u);
        const std::string where = std::string(GetParam().name) + ", " + std::to_string(others_) +
                                  " others, " + (old_file_ ? "over the old file" : "first save");
        std::set<uint64_t> checked;
        size_t olds = 0, news = 0;
        for (size_t i = 0; i < count; i++) {
            const Outcome& o = outcomes[i];
            const std::string label =
                where + ", save cut after " + std::to_string(o.save_cut) + " sectors" +
                (o.recovery_cut == kNoCut
                     ? std::string()
                     : ", recovery cut after " + std::to_string(o.recovery_cut));
            if (old_file_) {
                EXPECT_TRUE(o.value == Value::Old || o.value == Value::New) << label;
            } else {
                EXPECT_TRUE(o.value == Value::Missing || o.value == Value::New) << label;
            }
            EXPECT_TRUE(o.later_saved) << label;
            EXPECT_TRUE(o.others_whole) << label;
            EXPECT_TRUE(o.folder_clean) << label;
            olds += o.value == Value::Old;
            news += o.value == Value::New;
            if (!checked.insert(o.digest).second || !fsck_this(checked.size())) continue;
            // A state not seen yet: made again in a run of its own, then checked by fsck.
            with_fat_storage(
                [&](Storage* storage) { one_cut(storage, others, o.save_cut, o.recovery_cut); });
            const CommandResult r = disk_->fsck(2);
            EXPECT_EQ(r.status, 0) << label << "\n" << r.output;
            EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << label << "\n" << r.output;
            fsck_runs_++;
        }
        // The cuts fall before and after the new content takes the name.
        if (old_file_) {
            EXPECT_GT(olds, 0u) << where;
        }
        EXPECT_GT(news, 0u) << where;
        cuts_ += count;
    }

    // Whether the `n`th distinct state of a sweep is checked by fsck: every one for folders of
    // 0, 5, 12 and 20 other files and for the recovery's cuts; every fourth for the other
    // folder sizes, whose reads, later saves and folders are checked after every cut all the
    // same.
    bool fsck_this(size_t n) const {
        return sampled_all_ || others_ == 0 || others_ == 5 || others_ == 12 || others_ == 20 ||
               n % 4 == 1;
    }

    void TearDown() override {
        std::printf("%s: %zu cuts, fsck of %zu distinct states\n", GetParam().name, cuts_,
                    fsck_runs_);
    }

    TempDir dir_;
    std::unique_ptr<TestDisk> disk_;
    int others_ = 0;
    bool old_file_ = false;
    bool sampled_all_ = false;
    size_t cuts_ = 0;
    size_t fsck_runs_ = 0;
};

// Every folder size from 0 to 20 other files, over the old file and as a first save.
TEST_P(PowerCutSaves, EverySectorOfASave) {
    for (int others = 0; others <= 20; others++) {
        for (bool old_file : {true, false}) {
            prepare(others, old_file);
            sweep(false);
            if (HasFatalFailure()) return;
        }
    }
}

// The recovery at the next start cut at every sector too, for folders whose entries lie in one
// sector and in several.
TEST_P(PowerCutSaves, EverySectorOfTheRecovery) {
    for (int others : {0, 12, 20}) {
        prepare(others, true);
        sweep(true);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, PowerCutSaves, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
