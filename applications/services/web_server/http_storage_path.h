// The path rule of the storage routes and the files they keep their hands off.
//
// A path query variable holds at most 63 characters; one trailing "/" is dropped; the path must
// be "/ext" itself or lie below "/ext/", without "." or ".." segments, backslashes or control
// characters.
//
// Protected paths hold secrets or decide what the device trusts: the Wi-Fi and MQTT services'
// data, the web server's access settings, the CA bundle, the MQTT client's key and certificate
// and the update pointer. They are neither read, written, renamed nor removed through the
// storage routes; neither is a folder that holds one.
#pragma once

#include <mongoose.h>
#include <stddef.h>

constexpr size_t kHttpStoragePathSize = 64;  // 63 characters and the terminator

// The query variable `name` of `hm` under the rule, into `out`; false when it is missing or
// breaks the rule.
bool http_storage_path_parse(struct mg_http_message* hm, const char* name,
                             char out[kHttpStoragePathSize]);

// True for the volume root "/ext" itself.
bool http_storage_path_is_root(const char* path);

// True when `path` is a protected path or lies below one.
bool http_storage_path_is_protected(const char* path);

// True when `path` is protected or is a folder above a protected path.
bool http_storage_path_holds_protected(const char* path);
