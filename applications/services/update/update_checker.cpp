// The update check; see update_checker.h.
#include "update_checker.h"

#include <string.h>

#include <initializer_list>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/thread.h>

#include "fetch_loader.h"

namespace {

constexpr char kTag[] = "UpdateChecker";
constexpr size_t kStackSize = 2048;
// Thread flags with which the loader's done callback wakes the check thread. Exactly one of the
// two is set per download.
constexpr uint32_t ThreadFlagDirectoryLoadSuccess = 1;
constexpr uint32_t ThreadFlagDirectoryLoadFailure = 2;
// How long the end of a check that has called its done callback may take to let go of the lock.
constexpr uint32_t kFreeWaitMs = 1000;

}  // namespace

// Shared between the caller's thread and the check thread. `thread` is non-null from
// update_checker_run until the thread stops, and `run_lock` is held for that whole span plus the
// done callback.
struct UpdateChecker {
    VeskThread* thread;
    VeskSemaphore* run_lock;
    VeskString* url;
    VeskString* channel_id;
    UpdateMetadata update_metadata;
    bool was_check_successful;
    bool plain_http_allowed;
    UpdateCheckerDoneCallback done_callback;
    void* done_callback_context;
};

namespace {

// Runs from the loader when the download ends and sets one flag on the check thread, which is
// blocked in the wait below.
void update_checker_on_directory_loaded(FetchLoaderDoneStatus status, void* context) {
    auto* checker = static_cast<UpdateChecker*>(context);
    vesk_thread_flags_set(vesk_thread_get_id(checker->thread),
                          status == FetchLoaderDoneStatusSuccess ? ThreadFlagDirectoryLoadSuccess
                                                                 : ThreadFlagDirectoryLoadFailure);
}

int32_t thread_callback(void* context) {
    auto* checker = static_cast<UpdateChecker*>(context);
    const char* url = vesk_string_get_cstr(checker->url);
    FetchLoader* loader = fetch_loader_alloc();
    fetch_loader_set_max_size(loader, kUpdateDirectoryMaxSize);
    fetch_loader_set_done_callback(loader, update_checker_on_directory_loaded, checker);
    vesk_log_debug(kTag, "Downloading directory file from %s to %s...", url, UPDATE_DIRECTORY_PATH);
    // Starts as failure, so a loader that refuses to start is reported as a failed download
    // without any wait.
    uint32_t flags = ThreadFlagDirectoryLoadFailure;
    if (fetch_loader_run(loader, url, UPDATE_DIRECTORY_PATH)) {
        flags =
            vesk_thread_flags_wait(ThreadFlagDirectoryLoadSuccess | ThreadFlagDirectoryLoadFailure,
                                   VeskFlagWaitAny, VeskWaitForever);
    }
    fetch_loader_free(loader);
    // A wait error and the failure flag both end the check unsuccessfully, leaving
    // was_check_successful false as update_checker_run set it.
    if ((flags & VeskFlagError) != 0 || (flags & ThreadFlagDirectoryLoadFailure) != 0) {
        vesk_log_error(kTag, "Failed to download directory file from %s to %s", url,
                       UPDATE_DIRECTORY_PATH);
        return 0;
    }
    vesk_log_debug(kTag, "Parsing directory file %s...", UPDATE_DIRECTORY_PATH);
    // Parses the downloaded directory for the stored channel into the checker's metadata strings.
    // The result decides what the done callback reports.
    checker->was_check_successful = update_parser_metadata_parse(
        UPDATE_DIRECTORY_PATH, vesk_string_get_cstr(checker->channel_id),
        &checker->update_metadata);
    if (!checker->was_check_successful) {
        vesk_log_error(kTag, "Failed to parse directory file %s", UPDATE_DIRECTORY_PATH);
    }
    return 0;
}

// Only the stop matters. It frees the thread and clears the pointer before the callback, so
// take_run_lock sees the check as ending and waits for the lock instead of refusing.
void thread_state_callback(VeskThread* thread, VeskThreadState state, void* context) {
    if (state != VeskThreadStateStopped) return;
    auto* checker = static_cast<UpdateChecker*>(context);
    vesk_thread_free(thread);
    checker->thread = nullptr;
    const UpdateMetadata& m = checker->update_metadata;
    const bool found = checker->was_check_successful;
    // Views into the checker's own strings. They stay valid only until the next run resets them,
    // hence the limit to the callback's duration.
    const UpdaterCheckerInfo info = {
        found ? vesk_string_get_cstr(m.url) : nullptr,
        found ? vesk_string_get_cstr(m.id) : nullptr,
        found ? vesk_string_get_cstr(m.version) : nullptr,
        found ? vesk_string_get_cstr(m.sha256) : nullptr,
        found ? vesk_string_get_cstr(m.changelog) : nullptr,
    };
    if (checker->done_callback)
        checker->done_callback(found, &info, checker->done_callback_context);
    // Released only after the callback returns, so a new run or update_checker_free waits until
    // the callback is done.
    vesk_semaphore_release(checker->run_lock);
    vesk_log_debug(kTag, "Finished checking for update");
}

// The run lock for a new check: at once when no check runs; when the last one is reporting its
// end (its thread is gone, its done callback under way), once it lets go of the lock.
bool update_checker_take_run_lock(UpdateChecker* checker) {
    // Zero timeout: succeeds at once when idle. A live thread means a check is still downloading
    // or parsing, so the run is refused.
    if (vesk_semaphore_acquire(checker->run_lock, 0) == VeskStatusOk) return true;
    if (checker->thread != nullptr) return false;
    return vesk_semaphore_acquire(checker->run_lock, kFreeWaitMs) == VeskStatusOk;
}

bool update_checker_url_allowed(const UpdateChecker* checker, const char* url) {
    if (strncmp(url, "https://", 8) == 0) return true;
    return checker->plain_http_allowed && strncmp(url, "http://", 7) == 0;
}

}  // namespace

UpdateChecker* update_checker_alloc(void) {
    // Zeroed memory gives a null thread, plain http refused and no done callback until set.
    auto* checker = static_cast<UpdateChecker*>(memmgr_calloc(1, sizeof(UpdateChecker)));
    // Binary semaphore, initially free: at most one check holds it.
    checker->run_lock = vesk_semaphore_alloc(1, 1);
    checker->url = vesk_string_alloc();
    checker->channel_id = vesk_string_alloc();
    checker->update_metadata = {vesk_string_alloc(), vesk_string_alloc(), vesk_string_alloc(),
                                vesk_string_alloc(), vesk_string_alloc()};
    return checker;
}

void update_checker_free(UpdateChecker* checker) {
    vesk_check(checker);
    // A check that has just called its done callback lets go of the lock right after.
    vesk_check(vesk_semaphore_acquire(checker->run_lock, kFreeWaitMs) == VeskStatusOk);
    UpdateMetadata& m = checker->update_metadata;
    for (VeskString* s : {m.url, m.id, m.version, m.sha256, m.changelog}) vesk_string_free(s);
    vesk_string_free(checker->channel_id);
    vesk_string_free(checker->url);
    vesk_semaphore_free(checker->run_lock);
    memmgr_free(checker);
}

void update_checker_set_done_callback(UpdateChecker* checker, UpdateCheckerDoneCallback callback,
                                      void* context) {
    vesk_check(checker);
    // Refused while a thread exists; the check thread reads these fields.
    vesk_check(checker->thread == nullptr);
    checker->done_callback = callback;
    checker->done_callback_context = context;
}

void update_checker_set_plain_http_allowed(UpdateChecker* checker, bool allowed) {
    vesk_check(checker);
    vesk_check(checker->thread == nullptr);
    checker->plain_http_allowed = allowed;
}

bool update_checker_run(UpdateChecker* checker, const char* url, const char* channel_id) {
    vesk_check(checker && url && channel_id);
    vesk_log_debug(kTag, "Beginning checking for update...");
    // From here the lock is held. The refusal below gives it back, and otherwise
    // thread_state_callback does.
    if (!update_checker_take_run_lock(checker)) {
        vesk_log_debug(kTag, "Active update check is running, aborting");
        return false;
    }
    if (!update_checker_url_allowed(checker, url)) {
        vesk_log_error(kTag, "Update check url must be https: %s", url);
        vesk_semaphore_release(checker->run_lock);
        return false;
    }
    vesk_string_set_str(checker->url, url);
    vesk_string_set_str(checker->channel_id, channel_id);
    // Cleared first so a failed check never reports a previous run's release.
    checker->was_check_successful = false;
    UpdateMetadata& m = checker->update_metadata;
    for (VeskString* s : {m.url, m.id, m.version, m.sha256, m.changelog}) vesk_string_reset(s);
    checker->thread = vesk_thread_alloc_ex("UpdateChecker", kStackSize, thread_callback, checker);
    // The state callback is set before the start, so the stop can't be missed.
    vesk_thread_set_state_callback(checker->thread, thread_state_callback);
    vesk_thread_set_state_context(checker->thread, checker);
    vesk_thread_start(checker->thread);
    return true;
}
