// The update check: downloads the release directory to "/ext/update/directory.json" in a thread
// "UpdateChecker", finds the channel's release for this device's hardware target in it
// (parse_update_json) and hands the result to its done callback. One check at a time.
//
// The directory is fetched over https only (its server's certificate checked against the CA
// bundle and its host name); a plain http url is refused unless the owner allowed it
// (update_checker_set_plain_http_allowed, for test builds with a local server). A directory
// above kUpdateDirectoryMaxSize fails the check.
#pragma once

#include <stdbool.h>

#include "update_parser.h"

#define UPDATE_DIRECTORY_PATH "/ext/update/directory.json"

// Views of the release found (null when not found), valid during the done callback.
struct UpdaterCheckerInfo {
    const char* url;
    const char* id;
    const char* version;
    const char* sha256;
    const char* changelog;
};

// In the thread "UpdateChecker" as it stops.
typedef void (*UpdateCheckerDoneCallback)(bool success, const UpdaterCheckerInfo* info,
                                          void* context);

struct UpdateChecker;

UpdateChecker* update_checker_alloc(void);
// Not while a check runs (its done callback may have just returned).
void update_checker_free(UpdateChecker* checker);

// Not while a check runs (its done callback counts as its end).
void update_checker_set_done_callback(UpdateChecker* checker, UpdateCheckerDoneCallback callback,
                                      void* context);
// Whether a plain http url is taken (false unless set). Not while a check runs (as above).
void update_checker_set_plain_http_allowed(UpdateChecker* checker, bool allowed);

// Starts a check of the directory at `url` for the channel `channel_id`; false while a check
// runs (one whose done callback has been called counts as ended) or for a url the checker
// refuses.
bool update_checker_run(UpdateChecker* checker, const char* url, const char* channel_id);
