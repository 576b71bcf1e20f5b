// Randomised operations (opens, reads, writes, seeks, truncations, removals, folders, renames of
// files) against an in-memory model of the volume, with fsck.fat (fsck.exfat)
// every 500 operations and a final comparison with what mcopy extracts (on exFAT, with what the
// library reads after a remount).
#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "fat_test_support.h"

using namespace fat_test;

namespace {

// Lower-cases ASCII letters only, so that paths differing in ASCII case share one model key, e.g.
// "Second/Deeper Folder" becomes "second/deeper folder". Bytes outside A-Z, including the UTF-8
// bytes in kNames, are kept unchanged.
std::string fold(const std::string& s) {
    std::string k = s;
    for (char& c : k) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return k;
}

struct ModelFile {
    // Holds the full spelled path last used to create or rename the file, including the "1:/"
    // prefix, any case changes and any doubled slashes. The final component, taken after the last
    // '/', is the name a listing is expected to show.
    std::string name;  // as created
    std::vector<uint8_t> data;
};

// Mirrors one open FIL. writer is true for any mode carrying flags besides FA_READ, and pos is the
// position f_tell is expected to report.
struct Handle {
    FIL fil;
    std::string key;
    bool writer;
    bool can_read;
    bool can_write;
    uint64_t pos;
};

// Owns the Handle objects in handles and deletes them on destruction. Copying is disabled so that
// two models never delete the same pointers.
class Model {
  public:
    explicit Model(uint32_t seed) : rng_(seed) {}
    ~Model() {
        for (Handle* h : handles) delete h;
    }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    std::mt19937& rng() { return rng_; }
    // Returns a value in [0, n-1]; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // Random spelling of a path: letters change case, separators double.
    std::string spell(const std::string& path) {
        // Each letter flips case with chance 1/4 and each '/' is doubled with chance 1/8, so "dir
        // a/x" may come out as "1:/diR a//x". fold gives the same key for every spelling, so the
        // volume must resolve all of them to the same entry.
        std::string s;
        for (char c : path) {
            if (c >= 'a' && c <= 'z' && pick(4) == 0)
                c = static_cast<char>(c - 32);
            else if (c >= 'A' && c <= 'Z' && pick(4) == 0)
                c = static_cast<char>(c + 32);
            s += c;
            if (c == '/' && pick(8) == 0) s += '/';
        }
        return "1:/" + s;
    }

    // The root is always present under the empty key, so is_dir(parent("x")) holds for top-level
    // names.
    std::map<std::string, std::string> dirs{{"", ""}};  // key -> path as created
    std::map<std::string, ModelFile> files;             // key -> file
    std::vector<Handle*> handles;

    bool is_dir(const std::string& key) const { return dirs.count(key) > 0; }
    // For example, "dir a/sub dir" gives "dir a", and a key with no '/' gives the root "".
    static std::string parent(const std::string& key) {
        const auto at = key.rfind('/');
        return at == std::string::npos ? "" : key.substr(0, at);
    }
    bool empty_dir(const std::string& key) const {
        for (const auto& [k, f] : files) {
            if (parent(k) == key) return false;
        }
        for (const auto& [k, d] : dirs) {
            // The root key is skipped because parent("") is "" and would otherwise count the root
            // as a child of itself when the root is tested.
            if (!k.empty() && k != key && parent(k) == key) return false;
        }
        return true;
    }
    // Several readers may share a key; readers and writer together decide the FR_LOCKED cases
    // below.
    int readers(const std::string& key) const {
        int n = 0;
        for (const Handle* h : handles) n += (h->key == key && !h->writer);
        return n;
    }
    bool writer(const std::string& key) const {
        for (const Handle* h : handles) {
            if (h->key == key && h->writer) return true;
        }
        return false;
    }

  private:
    std::mt19937 rng_;
};

// n starts at 0, so if f_getfree fails the failure is recorded and the volume reads as full.
DWORD free_clusters() {
    DWORD n = 0;
    FATFS* fs;
    EXPECT_EQ(f_getfree("1:", &n, &fs), FR_OK);
    return n;
}

// "Second/Deeper Folder" folds under the key "second", so its parent exists only once "second" has
// been made, in whatever case it was made.
const std::vector<std::string> kDirs = {"dir a", "dir a/sub dir", "second", "Second/Deeper Folder"};
const std::vector<std::string> kNames = {
    "a.txt",         "A Longer Name.bin", "\xC3\xBCn\xC3\xAF.dat",       "x",
    "MixedCase.TXT", "file  with spaces", std::string(80, 'n') + ".long"};

struct RunParams {
    const char* name;
    PartitionFormat format;
    uint32_t seed;
    // On the small volumes a write of up to 120000 bytes can use up the free space, which is what
    // drives the short-write and refused-create paths.
    int big_write;  // largest write; large ones fill the small volume now and then
};

// Parameters show as their name in test listings.
void PrintTo(const RunParams& p, std::ostream* os) {
    *os << p.name;
}

class ModelTest : public ::testing::TestWithParam<RunParams> {};

TEST_P(ModelTest, TenThousandOperations) {
    // The disk is laid out with an 8192-sector FAT12 volume followed by the volume under test,
    // built from the run's format and addressed through FatFs as drive 1:. vols.r1 must be FR_OK
    // before any operation is attempted.
    TempDir dir;
    TestDisk disk(dir, {{8192, "-F 12 -s 4"}, GetParam().format});
    Volumes vols;
    ASSERT_EQ(vols.r1, FR_OK);
    Model m(GetParam().seed);

    // pick(5) % 4 maps both 0 and 4 to "dir a", so that folder is chosen twice as often. One time
    // in three the bare name is used at the root. The chosen folder may not exist yet, which
    // exercises the FR_NO_PATH cases.
    auto random_file = [&]() {
        const std::string d = kDirs[m.pick(static_cast<int>(kDirs.size()) + 1) % kDirs.size()];
        const std::string n = kNames[m.pick(static_cast<int>(kNames.size()))];
        return m.pick(3) == 0 ? n : d + "/" + n;
    };
    auto checkpoint = [&](int op) {
        // Each handle is synced first so that the on-disk image reflects all writes before fsck
        // examines it.
        for (Handle* h : m.handles) ASSERT_EQ(f_sync(&h->fil), FR_OK) << op;
        auto r = disk.fsck(2);
        // While a file is open for writing the volume carries its in-use mark, which fsck.fat
        // reports; with none open it is clean.
        const bool writing = std::any_of(m.handles.begin(), m.handles.end(),
                                         [](const Handle* h) { return h->can_write; });
        if (writing && r.status != 0) {
            EXPECT_EQ(fsck_findings_besides_in_use_mark(r.output), "")
                << "after operation " << op << "\n"
                << r.output;
        } else {
            ASSERT_EQ(r.status, 0) << "after operation " << op << "\n" << r.output;
        }
        for (const auto& [key, f] : m.files) {
            // Files held by a writer are skipped, since a second open of such a file is refused
            // (the open branch expects FR_LOCKED there).
            if (m.writer(key)) continue;
            std::vector<uint8_t> got;
            ASSERT_EQ(read_file("1:/" + key, &got), FR_OK) << key;
            ASSERT_EQ(got, f.data) << key << " after operation " << op;
        }
    };

    constexpr int kOps = 10000;
    int short_writes = 0, clipped_seeks = 0, refused_creates = 0, renames = 0;
    auto step = [&](int op) {
        // The thresholds split kind into 14% opens, 20% writes, 16% reads, 10% seeks, 4%
        // truncates, 3% syncs, 10% closes, 7% unlinks, 4% mkdirs, 7% listings, 3% renames and 2%
        // stats.
        const int kind = m.pick(100);
        if (kind < 14) {  // open
            if (m.handles.size() >= 5) return;
            const std::string path = random_file();
            const std::string key = fold(path);
            static const BYTE kModes[] = {FA_READ,
                                          FA_WRITE | FA_CREATE_ALWAYS,
                                          FA_READ | FA_WRITE | FA_OPEN_ALWAYS,
                                          FA_WRITE | FA_OPEN_APPEND,
                                          FA_READ | FA_WRITE | FA_CREATE_NEW,
                                          FA_READ | FA_WRITE};
            const BYTE mode = kModes[m.pick(6)];
            // FA_READ alone is the only shared mode. Every other entry in kModes carries a write
            // or create flag and takes the file exclusively.
            const bool exclusive = (mode & ~FA_READ) != 0;
            const bool creates = mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW);
            FRESULT want;
            const bool exists = m.files.count(key) > 0;
            // The expected result is decided in this order: missing parent, then the target being
            // a folder, then a lock conflict, then FA_CREATE_NEW on an existing file, then a
            // missing file without a create flag.
            if (!m.is_dir(Model::parent(key))) {
                want = FR_NO_PATH;
            } else if (m.is_dir(key)) {
                want = creates ? FR_DENIED : FR_NO_FILE;
            } else if (exists && (m.writer(key) || (exclusive && m.readers(key) > 0))) {
                want = FR_LOCKED;
            } else if (exists && (mode & FA_CREATE_NEW)) {
                want = FR_EXIST;
            } else if (!exists && !creates) {
                want = FR_NO_FILE;
            } else {
                want = FR_OK;
            }
            auto* h = new Handle{};
            const std::string spelled = m.spell(path);
            const FRESULT got = f_open(&h->fil, spelled.c_str(), mode);
            // A new entry may not fit when the folder has to grow. FR_DENIED is accepted in that
            // case, but only if the volume has no free clusters left.
            if (want == FR_OK && !exists && got == FR_DENIED) {
                refused_creates++;
                ASSERT_EQ(free_clusters(), 0u) << "op " << op;  // the folder could not grow
                delete h;
                return;
            }
            ASSERT_EQ(got, want) << "op " << op << " open " << path << " mode " << int{mode};
            if (got != FR_OK) {
                delete h;
                return;
            }
            // The spelled path is stored on creation only. Reopening an existing file under
            // another spelling keeps the case it was created with.
            if (!exists) m.files[key] = {spelled, {}};
            if (mode & FA_CREATE_ALWAYS) m.files[key].data.clear();
            h->key = key;
            h->writer = exclusive;
            h->can_read = mode & FA_READ;
            h->can_write = mode & FA_WRITE;
            // The comparison requires every bit of FA_OPEN_APPEND, so a plain FA_OPEN_ALWAYS open
            // starts at 0.
            h->pos = (mode & FA_OPEN_APPEND) == FA_OPEN_APPEND ? m.files[key].data.size() : 0;
            ASSERT_EQ(f_tell(&h->fil), h->pos);
            ASSERT_EQ(f_size(&h->fil), m.files[key].data.size());
            m.handles.push_back(h);
        } else if (kind < 34) {  // write
            if (m.handles.empty()) return;
            Handle* h = m.handles[m.pick(static_cast<int>(m.handles.size()))];
            // Half of the writes are under 600 bytes; the rest go up to the run's big_write.
            const UINT n =
                static_cast<UINT>(m.pick(2) ? m.pick(600) : m.pick(GetParam().big_write));
            const auto data = pattern(n, static_cast<uint32_t>(op));
            // The value 12345 is a sentinel, so a bw that f_write never sets would fail the
            // ASSERT_LE below.
            UINT bw = 12345;
            const FRESULT r = f_write(&h->fil, data.data(), n, &bw);
            if (!h->can_write) {
                ASSERT_EQ(r, FR_DENIED) << "op " << op;
                return;
            }
            ASSERT_EQ(r, FR_OK) << "op " << op;
            ASSERT_LE(bw, n);
            // A short write is only legitimate on a full volume. The model then keeps just the bw
            // bytes actually written.
            if (bw < n) {
                short_writes++;
                ASSERT_EQ(free_clusters(), 0u) << "op " << op;
            }
            auto& f = m.files[h->key].data;
            // The model grows the file first when the write runs past its end, then overlays the
            // written bytes at pos.
            if (f.size() < h->pos + bw) f.resize(h->pos + bw);
            std::copy(data.begin(), data.begin() + bw, f.begin() + static_cast<long>(h->pos));
            h->pos += bw;
            ASSERT_EQ(f_tell(&h->fil), h->pos);
            ASSERT_EQ(f_size(&h->fil), f.size());
        } else if (kind < 50) {  // read
            if (m.handles.empty()) return;
            Handle* h = m.handles[m.pick(static_cast<int>(m.handles.size()))];
            const UINT n = static_cast<UINT>(m.pick(3000));
            std::vector<uint8_t> buf(n);
            UINT br = 12345;
            const FRESULT r = f_read(&h->fil, buf.data(), n, &br);
            if (!h->can_read) {
                ASSERT_EQ(r, FR_DENIED);
                return;
            }
            ASSERT_EQ(r, FR_OK) << "op " << op;
            const auto& f = m.files[h->key].data;
            // The expected count is whatever remains after pos, capped at n. For example, size
            // 100, pos 90 and n 50 give 10; a pos at or past the end gives 0.
            const UINT want = static_cast<UINT>(
                std::min<uint64_t>(n, f.size() - std::min<uint64_t>(h->pos, f.size())));
            ASSERT_EQ(br, want) << "op " << op;
            ASSERT_TRUE(
                std::equal(buf.begin(), buf.begin() + br, f.begin() + static_cast<long>(h->pos)))
                << "op " << op;
            h->pos += br;
        } else if (kind < 60) {  // seek
            if (m.handles.empty()) return;
            Handle* h = m.handles[m.pick(static_cast<int>(m.handles.size()))];
            auto& f = m.files[h->key].data;
            // Targets run up to 2999 bytes past the end, so seeks beyond the end are common.
            const uint64_t target =
                static_cast<uint64_t>(m.pick(static_cast<int>(f.size()) + 3000));
            ASSERT_EQ(f_lseek(&h->fil, target), FR_OK) << "op " << op;
            const uint64_t pos = f_tell(&h->fil);
            if (!h->can_write) {
                // On a handle without write access the position is clipped to the file size.
                ASSERT_EQ(pos, std::min<uint64_t>(target, f.size()));
            } else if (target > f.size()) {
                ASSERT_LE(pos, target);
                ASSERT_GE(pos, f.size());
                if (pos < target) {
                    clipped_seeks++;
                    ASSERT_EQ(free_clusters(), 0u) << "op " << op;
                }
                f.resize(pos, 0);
            } else {
                ASSERT_EQ(pos, target);
            }
            h->pos = pos;
            ASSERT_EQ(f_size(&h->fil), f.size());
        } else if (kind < 64) {  // truncate
            if (m.handles.empty()) return;
            Handle* h = m.handles[m.pick(static_cast<int>(m.handles.size()))];
            const FRESULT r = f_truncate(&h->fil);
            if (!h->can_write) {
                ASSERT_EQ(r, FR_DENIED);
                return;
            }
            ASSERT_EQ(r, FR_OK) << "op " << op;
            auto& f = m.files[h->key].data;
            // The file is cut at the handle's position. When pos is at or past the end, nothing
            // changes.
            if (f.size() > h->pos) f.resize(h->pos);
            ASSERT_EQ(f_size(&h->fil), f.size());
        } else if (kind < 67) {  // sync
            if (m.handles.empty()) return;
            ASSERT_EQ(f_sync(&m.handles[m.pick(static_cast<int>(m.handles.size()))]->fil), FR_OK);
        } else if (kind < 77) {  // close
            if (m.handles.empty()) return;
            const int i = m.pick(static_cast<int>(m.handles.size()));
            ASSERT_EQ(f_close(&m.handles[i]->fil), FR_OK) << "op " << op;
            delete m.handles[i];
            m.handles.erase(m.handles.begin() + i);
        } else if (kind < 84) {  // unlink a file or a folder
            // One unlink in four targets a folder from kDirs; the root is never chosen.
            const bool folder = m.pick(4) == 0;
            const std::string path =
                folder ? kDirs[m.pick(static_cast<int>(kDirs.size()))] : random_file();
            const std::string key = fold(path);
            FRESULT want;
            if (!m.is_dir(Model::parent(key))) {
                want = FR_NO_PATH;
            } else if (m.is_dir(key)) {
                // Only an empty folder may be removed. Any file or subfolder left inside leads to
                // FR_DENIED.
                want = m.empty_dir(key) ? FR_OK : FR_DENIED;
            } else if (!m.files.count(key)) {
                want = FR_NO_FILE;
            } else if (m.writer(key) || m.readers(key) > 0) {
                want = FR_LOCKED;
            } else {
                want = FR_OK;
            }
            ASSERT_EQ(f_unlink(m.spell(path).c_str()), want) << "op " << op << " unlink " << path;
            if (want == FR_OK) {
                // A key lives in at most one of the two maps, so erasing from both removes
                // whichever it is.
                m.files.erase(key);
                m.dirs.erase(key);
            }
        } else if (kind < 88) {  // mkdir
            const std::string path = kDirs[m.pick(static_cast<int>(kDirs.size()))];
            const std::string key = fold(path);
            FRESULT want = FR_OK;
            if (!m.is_dir(Model::parent(key)))
                want = FR_NO_PATH;
            else if (m.is_dir(key) || m.files.count(key))
                want = FR_EXIST;
            const std::string spelled = m.spell(path);
            const FRESULT got = f_mkdir(spelled.c_str());
            // As with creating files, FR_DENIED is accepted only when the volume is full.
            if (want == FR_OK && got == FR_DENIED) {
                ASSERT_EQ(free_clusters(), 0u) << "op " << op;
                return;
            }
            ASSERT_EQ(got, want) << "op " << op << " mkdir " << path;
            // The spelling used here becomes the case that listings and the extracted copy are
            // expected to show.
            if (want == FR_OK) m.dirs[key] = spelled;
        } else if (kind < 95) {  // list a folder
            std::vector<std::string> folders = {""};
            folders.insert(folders.end(), kDirs.begin(), kDirs.end());
            const std::string path = folders[m.pick(static_cast<int>(folders.size()))];
            const std::string key = fold(path);
            FRESULT res;
            auto entries = list_dir(m.spell(path), &res);
            if (!m.is_dir(key)) {
                ASSERT_EQ(res, FR_NO_PATH) << "op " << op;
                return;
            }
            ASSERT_EQ(res, FR_OK);
            // Multisets keep duplicate entries, so a name listed twice makes the comparison fail.
            std::multiset<std::string> got, want;
            for (const auto& e : entries) got.insert(e.fname);
            for (const auto& [k, f] : m.files) {
                // The text after the last '/' drops the "1:/" prefix and any doubled separator;
                // for example, "1:/dir a//x" gives "x".
                if (Model::parent(k) == key) want.insert(f.name.substr(f.name.rfind('/') + 1));
            }
            for (const auto& [k, d] : m.dirs) {
                if (!k.empty() && Model::parent(k) == key) want.insert(d.substr(d.rfind('/') + 1));
            }
            ASSERT_EQ(got, want) << "op " << op << " list " << path;
        } else if (kind < 98) {  // rename a file
            const std::string from = random_file();
            const std::string to = random_file();
            const std::string from_key = fold(from), to_key = fold(to);
            FRESULT want;
            // The source is checked before the destination. A destination equal to the source key,
            // such as a case-only rename, is allowed rather than reported as FR_EXIST.
            if (!m.is_dir(Model::parent(from_key))) {
                want = FR_NO_PATH;
            } else if (m.is_dir(from_key) || !m.files.count(from_key)) {
                want = FR_NO_FILE;
            } else if (m.writer(from_key) || m.readers(from_key) > 0) {
                want = FR_LOCKED;
            } else if (!m.is_dir(Model::parent(to_key))) {
                want = FR_NO_PATH;
            } else if (to_key != from_key && (m.files.count(to_key) || m.is_dir(to_key))) {
                want = FR_EXIST;
            } else {
                want = FR_OK;
            }
            const std::string spelled = m.spell(to);
            const FRESULT got = f_rename(m.spell(from).c_str(), spelled.c_str());
            if (want == FR_OK && got == FR_DENIED) {
                ASSERT_EQ(free_clusters(), 0u) << "op " << op;  // the folder could not grow
                return;
            }
            ASSERT_EQ(got, want) << "op " << op << " rename " << from << " to " << to;
            if (want != FR_OK) return;
            // The file is copied before erase so that it survives; when both keys are equal, it is
            // reinserted under the new spelling.
            ModelFile moved = m.files[from_key];
            moved.name = spelled;
            m.files.erase(from_key);
            m.files[to_key] = moved;
            renames++;
        } else {  // stat
            const std::string path = random_file();
            const std::string key = fold(path);
            FILINFO fi;
            const FRESULT r = f_stat(m.spell(path).c_str(), &fi);
            if (!m.is_dir(Model::parent(key))) {
                ASSERT_EQ(r, FR_NO_PATH);
            } else if (!m.files.count(key)) {
                ASSERT_EQ(r, FR_NO_FILE);
            } else {
                ASSERT_EQ(r, FR_OK);
                // While a writer holds the file, the size in its entry may lag the open handle, so
                // the size is only compared otherwise.
                if (!m.writer(key)) {
                    ASSERT_EQ(fi.fsize, m.files[key].data.size()) << "op " << op;
                }
            }
        }
    };
    for (int op = 1; op <= kOps; op++) {
        step(op);
        // An ASSERT inside step or checkpoint only returns from that lambda, so the test body has
        // to check for fatal failures itself to stop.
        if (HasFatalFailure()) return;
        if (op % 500 == 0) checkpoint(op);
        if (HasFatalFailure()) return;
    }
    std::printf(
        "%d short writes, %d clipped seeks, %d creates refused on a full volume, %d renames\n",
        short_writes, clipped_seeks, refused_creates, renames);

    // With every handle closed and the volume unmounted, no in-use mark remains, so fsck has to
    // report a fully clean volume.
    for (Handle* h : m.handles) ASSERT_EQ(f_close(&h->fil), FR_OK);
    f_mount(nullptr, "1:/", 0);
    auto r = disk.fsck(2);
    ASSERT_EQ(r.status, 0) << r.output;
    if (GetParam().format.peers == Peers::exfat) {
        // On exFAT the comparison goes through FatFs after a fresh mount, reading each file by the
        // spelled path stored with it.
        ASSERT_EQ(f_mount(&vols.fs[1], "1:/", 1), FR_OK);
        for (const auto& [key, f] : m.files) {
            std::vector<uint8_t> got;
            ASSERT_EQ(read_file(f.name, &got), FR_OK) << key;
            EXPECT_EQ(got, f.data) << key;
        }
        return;
    }
    const std::string out = dir.file("extracted");
    // mcopy -s copies the folder tree recursively, and -n suppresses its overwrite prompts.
    r = run("mkdir -p " + quote(out) + " && mcopy -s -n " + disk.mtools(2) + " '::/*' " +
            quote(out) + "/");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const auto& [key, f] : m.files) {
        // Folders keep the case they were created with; the host copy is found by that path.
        std::string host = out;
        std::string sofar;
        std::string rest = key;
        size_t at;
        // Each folder component is mapped to its created spelling. For example, key "dir a/sub
        // dir/x" looks up m.dirs["dir a"] and m.dirs["dir a/sub dir"] and appends their last
        // components. These entries exist because a file can only have been created inside
        // existing folders.
        while ((at = rest.find('/')) != std::string::npos) {
            sofar += (sofar.empty() ? "" : "/") + rest.substr(0, at);
            const std::string created = m.dirs[sofar];
            host += "/" + created.substr(created.rfind('/') + 1);
            rest = rest.substr(at + 1);
        }
        host += "/" + f.name.substr(f.name.rfind('/') + 1);
        EXPECT_EQ(read_host_file(host), f.data) << key;
    }
}

// The small volumes pair a 120000-byte big_write with little space, so they reach the full-volume
// paths. The larger volumes use 5000-byte writes and mostly test ordinary operation.
const RunParams kRuns[] = {
    {"fat12_small_volume", {2048, "-F 12 -s 1"}, 20240506, 120000},
    {"fat32", {69632, "-F 32 -s 1"}, 7, 5000},
    {"exfat_small_volume", {8192, "-c 512", Peers::exfat}, 20240506, 120000},
    {"exfat", {69632, "-c 512", Peers::exfat}, 7, 5000},
};

// The generator names each instance after RunParams::name.
INSTANTIATE_TEST_SUITE_P(Runs, ModelTest, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
