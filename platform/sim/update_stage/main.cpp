// The simulator's update stage: what the boot-time loader starts from SRAM after an update was
// prepared, as a host program. The simulator writes the checked stage image (less its two-word
// prefix, which stands for the initial stack pointer and the entry) into the state directory and
// runs it as
//
//     update_stage STATE_DIR FIRMWARE [OPTION...]
//
// It follows the card image's pointer file to the manifest and does what the session file asks:
// the main firmware ("updater_dfu") becomes the simulator binary the next reset runs, the
// resources ("updater_resources", a ustar archive) are unpacked onto the main volume, the
// co-processor's images are handed to its model in the state directory. It then removes the
// pointer and session files and resets: it executes the installed firmware (or FIRMWARE when
// none was installed) with the simulator's options. Each step it takes is said on standard error;
// a failing step ends the stage early, and the reset still happens (the pointer and session files
// are then kept, so the loader tries again).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fatfs_host_copy.h"
#include "fatfs_image_disk.h"
#include "ff.h"

namespace {

constexpr char kPointerPath[] = "1:/.sys_update.txt";
constexpr char kSessionPath[] = "1:/.update_session.json";
constexpr char kInstalledFirmware[] = "installed_firmware";
constexpr size_t kMaxDocument = 4096;
constexpr size_t kBlock = 512;

void say(const std::string& text) {
    fprintf(stderr, "update_stage: %s\n", text.c_str());
}

bool read_volume_file(const std::string& path, size_t max_size, std::string* out) {
    FIL f{};
    if (f_open(&f, path.c_str(), FA_READ) != FR_OK) return false;
    const FSIZE_t size = f_size(&f);
    bool ok = size <= max_size;
    if (ok) {
        out->resize(static_cast<size_t>(size));
        UINT got = 0;
        ok = f_read(&f, out->data(), static_cast<UINT>(size), &got) == FR_OK && got == size;
    }
    f_close(&f);
    return ok;
}

// "/ext/..." as the library names it ("1:/..."), "/bkp/..." as "0:/...".
std::string volume_path(const std::string& path) {
    if (path.rfind("/ext/", 0) == 0) return "1:/" + path.substr(5);
    if (path.rfind("/bkp/", 0) == 0) return "0:/" + path.substr(5);
    return path;
}

// The text of member `key` of the flat JSON object `json` when it is a string, or its literal
// (true, false, a number) otherwise; empty when it is missing.
std::string member(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos) return "";
    size_t p = json.find(':', at + key.size() + 2);
    if (p == std::string::npos) return "";
    p = json.find_first_not_of(" \t\r\n", p + 1);
    if (p == std::string::npos) return "";
    if (json[p] == '"') {
        const size_t end = json.find('"', p + 1);
        return end == std::string::npos ? "" : json.substr(p + 1, end - p - 1);
    }
    const size_t end = json.find_first_of(",} \t\r\n", p);
    return json.substr(p, end == std::string::npos ? std::string::npos : end - p);
}

bool make_volume_dirs(const std::string& path) {
    for (size_t slash = path.find('/', 3); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const FRESULT r = f_mkdir(path.substr(0, slash).c_str());
        if (r != FR_OK && r != FR_EXIST) return false;
    }
    return true;
}

uint64_t octal(const char* field, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size && field[i] >= '0' && field[i] <= '7'; ++i)
        value = value * 8 + static_cast<uint64_t>(field[i] - '0');
    return value;
}

// The regular files and folders of the ustar archive `archive` (on a volume) into volume folder
// `to` ("1:"), replacing files that exist; names that could leave the folder are refused.
bool unpack(const std::string& archive, const std::string& to) {
    FIL in{};
    if (f_open(&in, archive.c_str(), FA_READ) != FR_OK) return false;
    bool ok = true;
    std::vector<char> data;
    for (;;) {
        char header[kBlock];
        UINT got = 0;
        if (f_read(&in, header, kBlock, &got) != FR_OK || got != kBlock) break;
        if (header[0] == '\0') break;
        std::string name(header, strnlen(header, 100));
        const std::string prefix(header + 345, strnlen(header + 345, 155));
        if (!prefix.empty()) name = prefix + "/" + name;
        while (name.rfind("./", 0) == 0) name = name.substr(2);
        const uint64_t size = octal(header + 124, 12);
        const char type = header[156];
        if (name.empty() || name[0] == '/' ||
            ("/" + name + "/").find("/../") != std::string::npos) {
            ok = false;
            break;
        }
        const std::string target = to + "/" + name;
        if (type == '5') {
            std::string folder = target;
            if (folder.back() == '/') folder.pop_back();
            ok = make_volume_dirs(folder + "/");
        } else if (type == '0' || type == '\0') {
            data.resize(static_cast<size_t>(size));
            got = 0;
            ok = make_volume_dirs(target) &&
                 f_read(&in, data.data(), static_cast<UINT>(size), &got) == FR_OK && got == size;
            FIL out{};
            ok = ok && f_open(&out, target.c_str(), FA_WRITE | FA_CREATE_ALWAYS) == FR_OK;
            UINT put = 0;
            if (ok) {
                ok = f_write(&out, data.data(), static_cast<UINT>(size), &put) == FR_OK &&
                     put == size;
                ok = f_close(&out) == FR_OK && ok;
            }
            const uint64_t pad = (kBlock - size % kBlock) % kBlock;
            ok = ok && f_lseek(&in, f_tell(&in) + pad) == FR_OK;
            if (!ok) break;
            continue;
        }
        if (!ok) break;
        // Anything else (links, devices) is skipped with its data.
        const uint64_t blocks = (size + kBlock - 1) / kBlock;
        if (f_lseek(&in, f_tell(&in) + blocks * kBlock) != FR_OK) break;
    }
    f_close(&in);
    return ok;
}

bool copy_out(const std::string& from, const std::string& to, bool executable) {
    std::string error;
    if (!fatfs_copy_file_out(from.c_str(), to.c_str(), &error)) {
        say(error);
        return false;
    }
    return !executable || chmod(to.c_str(), 0755) == 0;
}

// The session's steps; false at the first that fails.
bool install(const std::string& state_dir) {
    std::string pointer, manifest, session;
    if (!read_volume_file(kPointerPath, 255, &pointer) || pointer.empty()) {
        say("no pointer file");
        return false;
    }
    while (!pointer.empty() && (pointer.back() == '\n' || pointer.back() == '\r'))
        pointer.pop_back();
    const std::string manifest_path = volume_path(pointer);
    if (!read_volume_file(manifest_path, kMaxDocument, &manifest) ||
        !read_volume_file(kSessionPath, kMaxDocument, &session)) {
        say("no manifest or session file");
        return false;
    }
    const std::string folder = manifest_path.substr(0, manifest_path.rfind('/'));
    auto part = [&](const char* key) { return folder + "/" + member(manifest, key); };
    say("manifest " + manifest_path + " (" + member(manifest, "update_name") + ")");
    if (member(session, "do_update_u5_firmware") == "true") {
        if (!copy_out(part("updater_dfu"), state_dir + "/" + kInstalledFirmware, true))
            return false;
        say("firmware installed");
    }
    if (member(session, "do_update_resources") == "true") {
        if (!unpack(part("updater_resources"), "1:")) {
            say("resources not unpacked");
            return false;
        }
        say("resources unpacked");
    }
    if (member(session, "do_update_917_firmware") == "true") {
        if (!copy_out(part("updater_sil_fw"), state_dir + "/coproc_update_fw.rps", false))
            return false;
        say("co-processor firmware handed over");
    }
    if (member(session, "do_update_917_radio_stack") == "true") {
        if (!copy_out(part("updater_sil_radio_fw"), state_dir + "/coproc_update_radio.rps", false))
            return false;
        say("co-processor radio stack handed over");
    }
    const bool removed = f_unlink(kPointerPath) == FR_OK && f_unlink(kSessionPath) == FR_OK;
    if (!removed) say("pointer or session file not removed");
    return removed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: update_stage STATE_DIR FIRMWARE [OPTION...]\n");
        return 2;
    }
    const std::string state_dir = argv[1];
    const std::string image = state_dir + "/emmc.img";
    if (!fatfs_image_disk_attach(0, image.c_str())) {
        say("cannot open " + image + ": " + strerror(errno));
    } else {
        FATFS bkp{}, ext{};
        if (f_mount(&bkp, "0:", 1) == FR_OK && f_mount(&ext, "1:", 1) == FR_OK) {
            say(install(state_dir) ? "done" : "stopped");
        } else {
            say("cannot mount the card's volumes");
        }
        f_mount(nullptr, "1:", 0);
        f_mount(nullptr, "0:", 0);
        fatfs_image_disk_detach(0);
    }
    // The reset: the installed firmware, or the one that ran before.
    std::string next = state_dir + "/" + kInstalledFirmware;
    if (access(next.c_str(), X_OK) != 0) next = argv[2];
    std::vector<char*> args = {next.data()};
    for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(next.c_str(), args.data());
    say("cannot execute " + next + ": " + strerror(errno));
    return 1;
}
