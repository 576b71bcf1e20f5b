// Copies between host files and FAT volumes (fatfs_host_copy.h).
#include "fatfs_host_copy.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

// Size of the largest buffer either copy moves per read and write, 1 MiB.
constexpr size_t kCopyChunk = 1 << 20;

// Indexed by the FRESULT value, so the order must follow ff.h's enum from FR_OK (0) to
// FR_INVALID_PARAMETER (19).
constexpr std::array<const char*, 20> kResultNames = {"FR_OK",
                                                      "FR_DISK_ERR",
                                                      "FR_INT_ERR",
                                                      "FR_NOT_READY",
                                                      "FR_NO_FILE",
                                                      "FR_NO_PATH",
                                                      "FR_INVALID_NAME",
                                                      "FR_DENIED",
                                                      "FR_EXIST",
                                                      "FR_INVALID_OBJECT",
                                                      "FR_WRITE_PROTECTED",
                                                      "FR_INVALID_DRIVE",
                                                      "FR_NOT_ENABLED",
                                                      "FR_NO_FILESYSTEM",
                                                      "FR_MKFS_ABORTED",
                                                      "FR_TIMEOUT",
                                                      "FR_LOCKED",
                                                      "FR_NOT_ENOUGH_CORE",
                                                      "FR_TOO_MANY_OPEN_FILES",
                                                      "FR_INVALID_PARAMETER"};

// On failure sets `error` to "what: NAME"; for example, f_mkdir giving FR_EXIST for "creating
// folder 0:/a" yields "creating folder 0:/a: FR_EXIST".
bool check(FRESULT r, const std::string& what, std::string* error) {
    if (r == FR_OK) return true;
    *error = what + ": " + fatfs_result_name(r);
    return false;
}

}  // namespace

const char* fatfs_result_name(FRESULT r) {
    const auto i = static_cast<size_t>(r);
    // A value of 20 or more gets the fallback text rather than reading past the table.
    return i < kResultNames.size() ? kResultNames[i] : "unknown result";
}

bool fatfs_copy_file_in(const char* from, const char* to, BYTE mode, std::string* error) {
    FILE* in = std::fopen(from, "rb");
    if (in == nullptr) {
        *error = std::string("cannot read ") + from + ": " + std::strerror(errno);
        return false;
    }
    FIL f{};
    // When the open fails, `ok` is false, the loop never runs and the host file is still closed
    // below.
    bool ok = check(f_open(&f, to, FA_WRITE | mode), std::string("creating ") + to, error);
    // A buffer of the file's size up to a chunk, not cleared: most files are small, and a
    // cleared chunk for each costs more than the copy.
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(from, ec);
    const size_t chunk =
        ec ? kCopyChunk : static_cast<size_t>(std::clamp<uintmax_t>(size, 1, kCopyChunk));
    std::unique_ptr<char[]> buf(new char[chunk]);
    while (ok) {
        const size_t n = std::fread(buf.get(), 1, chunk, in);
        // fread gives 0 both at end of file and on error; ferror tells them apart.
        if (n == 0) {
            if (std::ferror(in)) {
                *error = std::string("reading ") + from + " failed";
                ok = false;
            }
            break;
        }
        UINT bw = 0;
        ok = check(f_write(&f, buf.get(), static_cast<UINT>(n), &bw), std::string("writing ") + to,
                   error);
        // f_write can return FR_OK yet write fewer bytes than asked, which here means no free
        // clusters remain.
        if (ok && bw != n) {
            *error = std::string("writing ") + to + ": the volume is full";
            ok = false;
        }
    }
    std::fclose(in);
    // The volume file is closed only when it was opened (its object has a file system), so a
    // failed f_open is not closed.
    if (f.obj.fs != nullptr) {
        std::string close_error;
        // The close still runs after an earlier failure, but its message only replaces `error`
        // when nothing failed before, keeping the first cause.
        if (!check(f_close(&f), std::string("closing ") + to, &close_error) && ok) {
            *error = close_error;
            ok = false;
        }
    }
    return ok;
}

bool fatfs_copy_file_out(const char* from, const char* to, std::string* error) {
    FIL f{};
    if (!check(f_open(&f, from, FA_READ), std::string("opening ") + from, error)) return false;
    FILE* out = std::fopen(to, "wb");
    bool ok = out != nullptr;
    if (!ok) *error = std::string("cannot write ") + to + ": " + std::strerror(errno);
    // Unlike the copy in, the buffer is always a full chunk, zero-filled by the vector.
    std::vector<char> buf(kCopyChunk);
    while (ok) {
        UINT br = 0;
        ok = check(f_read(&f, buf.data(), static_cast<UINT>(buf.size()), &br),
                   std::string("reading ") + from, error);
        // A read of 0 bytes with FR_OK is the end of the volume file.
        if (!ok || br == 0) break;
        if (std::fwrite(buf.data(), 1, br, out) != br) {
            *error = std::string("writing ") + to + " failed";
            ok = false;
        }
    }
    // fclose can fail while flushing buffered data, so its failure counts as a failed write.
    if (out != nullptr && std::fclose(out) != 0 && ok) {
        *error = std::string("writing ") + to + " failed";
        ok = false;
    }
    std::string close_error;
    // The volume file is always open here, since a failed open returned early.
    if (!check(f_close(&f), std::string("closing ") + from, &close_error) && ok) {
        *error = close_error;
        ok = false;
    }
    return ok;
}

bool fatfs_copy_tree_in(const char* from, const char* to, std::string* error,
                        std::string* skipped) {
    std::error_code ec;
    std::filesystem::directory_iterator it(from, ec);
    if (ec) {
        *error = std::string("cannot read folder ") + from + ": " + ec.message();
        return false;
    }
    std::vector<std::filesystem::directory_entry> entries(it, {});
    // directory_entry compares by path, so sorting fixes the order of creation on the volume
    // whatever order the host lists.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        const std::string target = std::string(to) + "/" + entry.path().filename().string();
        // With `ec` given, an entry whose status cannot be read is neither a folder nor a file and
        // falls through to `skipped`.
        if (entry.is_directory(ec)) {
            // f_mkdir fails on a folder that already exists, so copying into a populated volume
            // folder stops there.
            if (!check(f_mkdir(target.c_str()), "creating folder " + target, error)) return false;
            // The first failure anywhere below ends the whole copy; what was already copied stays
            // on the volume.
            if (!fatfs_copy_tree_in(entry.path().c_str(), target.c_str(), error, skipped))
                return false;
        } else if (entry.is_regular_file(ec)) {
            // FA_CREATE_NEW turns an existing file of that name into an FR_EXIST failure instead
            // of replacing it.
            if (!fatfs_copy_file_in(entry.path().c_str(), target.c_str(), FA_CREATE_NEW, error))
                return false;
        } else if (skipped != nullptr) {
            *skipped += entry.path().string() + "\n";
        }
    }
    return true;
}
