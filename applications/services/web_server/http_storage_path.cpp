// The storage routes' path rule; see http_storage_path.h.
#include "http_storage_path.h"

#include <string.h>

#include "http_path.h"

namespace {

constexpr char kAppsData[] = "/ext/apps_data";
constexpr char kAppsAssets[] = "/ext/apps_assets";

// Each protected path as its volume folder and the rest below it.
struct ProtectedPath {
    const char* folder;
    const char* rest;
};
// Each entry is joined as folder + "/" + rest, e.g. "/ext/apps_data/wifi", and compared ignoring
// case through http_path_is_same_or_above.
constexpr ProtectedPath kProtected[] = {
    {kAppsData, "wifi"},
    {kAppsData, "mqtt"},
    {kAppsData, "web_server/access.json"},
    {kAppsAssets, "ca"},
    {kAppsAssets, "mqtt"},
    {"/ext", ".sys_update.txt"},
    {"/ext", ".update_session.json"},
};

}  // namespace

bool http_storage_path_parse(struct mg_http_message* hm, const char* name,
                             char out[kHttpStoragePathSize]) {
    // The value arrives URL-decoded; a zero or negative result (missing or empty variable) is
    // refused.
    const int n = mg_http_get_var(&hm->query, name, out, kHttpStoragePathSize);
    if (n <= 0) return false;
    size_t len = static_cast<size_t>(n);
    for (size_t i = 0; i < len; ++i) {
        // Control characters and DEL are refused after decoding, so "%0a" fails too.
        if (static_cast<unsigned char>(out[i]) < 0x20 || out[i] == 0x7f) return false;
    }
    // One trailing slash is dropped, so "/ext/" becomes "/ext"; a lone "/" is kept and then fails
    // the "/ext" test.
    if (len > 1 && out[len - 1] == '/') out[--len] = '\0';
    // The "/ext" prefix is case-sensitive and must end the path or be followed by '/', so "/extra"
    // is refused.
    if (strncmp(out, "/ext", 4) != 0 || (out[4] != '\0' && out[4] != '/')) return false;
    // A doubled slash would give an empty segment, which the bad-segment check lets through, so it
    // is refused here.
    if (strstr(out, "//") != nullptr) return false;
    return !http_path_has_bad_segment(mg_str_n(out, len));
}

bool http_storage_path_is_root(const char* path) {
    return strcmp(path, "/ext") == 0;
}

bool http_storage_path_is_protected(const char* path) {
    char p[kHttpStoragePathSize];
    for (const ProtectedPath& entry : kProtected) {
        // The entry's path is rebuilt on each pass; the longest entry fits in 64 bytes.
        mg_snprintf(p, sizeof p, "%s/%s", entry.folder, entry.rest);
        // Example: "/ext/apps_data/wifi/net.json" lies below "/ext/apps_data/wifi" and is
        // protected; "/ext/apps_data" is not.
        if (http_path_is_same_or_above(p, path)) return true;
    }
    return false;
}

bool http_storage_path_holds_protected(const char* path) {
    char p[kHttpStoragePathSize];
    for (const ProtectedPath& entry : kProtected) {
        mg_snprintf(p, sizeof p, "%s/%s", entry.folder, entry.rest);
        // Checks both directions: "/ext/apps_data" lies above its "wifi" entry, and "/ext" is
        // always true because every entry lies below it.
        if (http_path_is_same_or_above(p, path) || http_path_is_same_or_above(path, p)) return true;
    }
    return false;
}
