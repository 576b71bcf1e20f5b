// The Matter service against a scripted co-processor: the link's channel is this suite's (each
// frame the service writes is recorded; the script answers through the service's receive
// callback, as "IntercomRxSrv" would), with the storage service over the RAM card, on the
// virtual clock.
//
// Checked: the Initialization frame for each choice of declaration (the selection file, the
// files present, one too long for the frame), with the fallback hardware version; a start without
// BackendReady; the wait for the pairing codes with other frames queued meanwhile: blocked, not
// spinning, those frames applied in their order (the newer switch state wins), and a frame that
// arrives while four are queued dropped with a log line; the codes never logged.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <intercom.h>
#include <storage.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include <flash_model.h>
#include <vesk_hal_version.h>

#include "hal_test_support.h"
#include "log_capture_support.h"
#include "matter.h"
#include "matter_events_support.h"
#include "otp_records_support.h"
#include "storage_test_support.h"

using matter_test::Published;

// ---- The link's channel, as the service sees it ---------------------------------------------

struct IntercomChannel {
    // These are the receive callback and context the service registers on opening its channel.
    // deliver() calls them directly, in place of the link's receive thread.
    IntercomRxCallback callback;
    void* context;
};

namespace {

using Frame = std::vector<uint8_t>;

// Holds the fake link's state, shared by the test thread, the service thread and the caller thread
// and guarded by the mutex.
struct Link {
    std::mutex mutex;
    IntercomChannel channel{};
    // Every frame the service writes, in order. written(0) is therefore the Initialization frame.
    std::vector<Frame> written;
    bool backend_ready = true;         // BackendReady answers Initialization at once
    std::vector<Frame> on_commission;  // delivered while the Commission is written
};
Link g_link;

// Builds a full-size frame of zeros with the 16-bit type little-endian in bytes 0 and 1 and a
// one-byte value at byte 2. For example, type 266 (0x010A) gives bytes 0x0A, 0x01.
Frame frame_of(uint16_t type, uint8_t value = 0) {
    Frame f(kMatterIntercomFrameSize, 0);
    f[0] = static_cast<uint8_t>(type);
    f[1] = static_cast<uint8_t>(type >> 8);
    f[2] = value;
    return f;
}

constexpr char kQrCode[] = "MT:SCRIPTED-QR-0001";
constexpr char kManualCode[] = "7771234567";

// In the pairing codes frame, the QR text starts at offset 2 and the manual code at 2 +
// kMatterQrCodeSize. Each is copied with its terminator, because sizeof counts the NUL.
Frame codes_frame() {
    Frame f = frame_of(MatterIntercomFrameTypePairingCodes);
    memcpy(f.data() + 2, kQrCode, sizeof kQrCode);
    memcpy(f.data() + 2 + kMatterQrCodeSize, kManualCode, sizeof kManualCode);
    return f;
}

// Runs the service's callback on the calling thread. Called from intercom_tx, the scripted answers
// therefore reach the service before its write returns.
void deliver(const Frame& f) {
    g_link.channel.callback(f.data(), f.size(), g_link.channel.context);
}

}  // namespace

// Stands for the link's open call. Only the Matter channel id is expected, and the suite's single
// channel takes the callback and context, replacing any from an earlier run.
IntercomChannel* intercom_channel_open(Intercom*, IntercomChannelId id, IntercomRxCallback callback,
                                       void* context) {
    EXPECT_EQ(id, IntercomChannelIdMatter);
    std::lock_guard lk(g_link.mutex);
    g_link.channel = {callback, context};
    return &g_link.channel;
}

// Records the frame, then picks answers from the little-endian type in its first two bytes.
// Initialization gets BackendReady when backend_ready is set. Commission gets the scripted
// on_commission frames, which replace any other answer. The timeout is ignored and the full size
// is returned, so every write counts as sent.
size_t intercom_tx(IntercomChannel*, const uint8_t* data, size_t size, uint32_t) {
    std::vector<Frame> answers;
    {
        std::lock_guard lk(g_link.mutex);
        g_link.written.emplace_back(data, data + size);
        const uint16_t type = static_cast<uint16_t>(data[0] | data[1] << 8);
        if (type == MatterIntercomFrameTypeInitialization && g_link.backend_ready)
            answers.push_back(frame_of(MatterIntercomFrameTypeBackendReady));
        if (type == MatterIntercomFrameTypeCommission) answers = g_link.on_commission;
    }
    // Answers go out only after the lock is released. The callback runs service code, and if that
    // code writes again it re-enters intercom_tx; holding the non-recursive mutex here would then
    // deadlock.
    for (const Frame& f : answers) deliver(f);
    return size;
}

namespace {

// Captures the service's log lines. with_service sets its size to 0 before each run, so counts
// cover one run.
vesk_test::LogCapture g_log;
Matter* g_matter = nullptr;

// Counts messages that contain the text, once per message however often the text appears in it.
size_t logged(const std::string& text) {
    size_t n = 0;
    for (const std::string& m : g_log.messages()) n += m.find(text) != std::string::npos;
    return n;
}

// A declaration's bytes: a pattern of its name and size.
std::string declaration(const char* name, size_t size) {
    // Byte i is i * 7 plus the name's first character, wrapping in a char. For example, "dev"
    // gives 100, 107, 114 and so on. Tests rebuild the expected bytes the same way, and names with
    // different first letters give different contents.
    std::string bytes(size, 0);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + name[0]);
    return bytes;
}

// A file cd-<name>.der on the card holding declaration(name, size). A size of 0 gives an empty
// file.
struct CdFile {
    const char* name;
    size_t size;
};

struct CardSetup {
    const char* selection = nullptr;  // cd_selection.txt, or none
    std::vector<CdFile> files;
    bool backend_ready = true;
    bool identity = false;  // the identity record 1 of version 3 on the chip
};

// Runs `body` with the service started as the table starts it over the card holding `setup`.
template <typename Body>
void with_service(const CardSetup& setup, Body&& body) {
    // The lambda given to run_on_hal captures nothing, so it reaches the body and setup through
    // these statics. They point at the caller's objects, which live until with_service returns.
    static Body* s_body;
    static const CardSetup* s_setup;
    s_body = &body;
    s_setup = &setup;
    {
        std::lock_guard lk(g_link.mutex);
        g_link.written.clear();
        g_link.backend_ready = setup.backend_ready;
    }
    g_log.size = 0;
    vesk_test::run_on_hal([] {
        storage_test::Card card;
        vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
        vesk_log_set_level(VeskLogLevelDebug);
        // A fresh chip gets the identity record at OTP offset 0 before vesk_hal_version_init reads
        // it. Without this order the version would not see the record.
        if (s_setup->identity) {
            flash_model_new_chip();
            const std::vector<uint8_t> record = otp_test::otp1({});
            flash_model_write_otp(0, record.data(), record.size());
            vesk_hal_version_init();
        }
        Storage* storage = storage_test::start_storage(&card);
        if (s_setup->selection != nullptr) {
            storage_simply_mkdir(storage, "/ext/apps_data");
            storage_simply_mkdir(storage, "/ext/apps_data/matter");
            storage_test::put(storage, "/ext/apps_data/matter/cd_selection.txt",
                              s_setup->selection);
        }
        storage_simply_mkdir(storage, "/ext/apps_assets");
        storage_simply_mkdir(storage, "/ext/apps_assets/matter");
        for (const CdFile& f : s_setup->files) {
            const std::string path = std::string("/ext/apps_assets/matter/cd-") + f.name + ".der";
            const std::string bytes = declaration(f.name, f.size);
            // A zero size skips the write, and the file is then created empty by put on the next
            // line. A failed ASSERT returns from the lambda before the service is started.
            ASSERT_TRUE(f.size == 0 || storage_simply_write_entire_file(storage, path.c_str(),
                                                                        bytes.data(), f.size));
            if (f.size == 0) storage_test::put(storage, path.c_str(), "");
        }
        // Only the record's presence matters, because the link's calls above ignore their Intercom
        // pointer.
        static int intercom_stand_in;
        vesk_record_create(RECORD_INTERCOM, &intercom_stand_in);
        // The service is started the way the table starts it: thread "MatterSrv", stack 4096, app
        // id "matter".
        VeskThread* thread = vesk_thread_alloc_service("MatterSrv", 4096, matter_srv, nullptr);
        vesk_thread_set_appid(thread, "matter");
        vesk_thread_start(thread);
        g_matter = static_cast<Matter*>(vesk_record_open(RECORD_MATTER));
        (*s_body)();
        vesk_record_close(RECORD_MATTER);
    });
}

// Copies the frame under the lock. at() throws when fewer frames were written, so the test fails
// instead of reading past the list.
Frame written(size_t index) {
    std::lock_guard lk(g_link.mutex);
    return g_link.written.at(index);
}

}  // namespace

// ---- The Initialization frame.

struct InitCase {
    const char* name;
    CardSetup setup;
    const char* sent;  // the declaration sent (null: none)
    size_t sent_size;
    const char* log;  // a line the choice logs
};

class MatterInitFrame : public ::testing::TestWithParam<InitCase> {};

// Frame 0 is read field by field. The type is in bytes 0–1, the hardware version byte at 2, and
// its text from 3. The declaration's little-endian length is at 23–24 (2 + 21, 2 + 22), and its
// bytes start at 25.
TEST_P(MatterInitFrame, CarriesTheChosenDeclarationAndTheFallbackHardwareVersion) {
    const InitCase& c = GetParam();
    with_service(c.setup, [] {});
    const Frame f = written(0);
    ASSERT_EQ(f.size(), kMatterIntercomFrameSize);
    EXPECT_EQ(f[0] | f[1] << 8, MatterIntercomFrameTypeInitialization);
    EXPECT_EQ(f[2], kMatterFallbackHardwareVersion);
    EXPECT_STREQ(reinterpret_cast<const char*>(f.data() + 3), kMatterFallbackHardwareVersionText);
    const size_t length = f[2 + 21] | f[2 + 22] << 8;
    const std::string expected = c.sent ? declaration(c.sent, c.sent_size) : std::string();
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 25), length), expected);
    // Nothing after the declaration: the field is never filled past its length.
    for (size_t i = 25 + length; i < f.size(); ++i) ASSERT_EQ(f[i], 0) << i;
    // The chosen path must log its line exactly once, and the service must not have timed out
    // waiting for BackendReady.
    EXPECT_EQ(logged(c.log), 1u) << c.log;
    EXPECT_EQ(logged("initialization timed out"), 0u);
}

// Covered cases: production is taken without a selection; "dev" with only production present finds
// nothing; a trailing newline in the selection is ignored; an unknown selection falls back to
// certification, the only file present; an empty production file is passed over for dev; 512 bytes
// fit; 513 are refused, leaving nothing to send; a refused 4000-byte production file passes on to
// dev.
INSTANTIATE_TEST_SUITE_P(Choices, MatterInitFrame,
                         ::testing::Values(InitCase{"NoSelectionTakesProduction",
                                                    {nullptr, {{"production", 300}, {"dev", 20}}},
                                                    "production",
                                                    300,
                                                    "falling back"},
                                           InitCase{"DevWithOnlyProductionFindsNone",
                                                    {"dev", {{"production", 300}}},
                                                    nullptr,
                                                    0,
                                                    "no certificates available"},
                                           InitCase{"DevWithItsLineEnd",
                                                    {"dev\n", {{"production", 300}, {"dev", 40}}},
                                                    "dev",
                                                    40,
                                                    "success"},
                                           InitCase{"UnknownSelectionFallsBackAndOn",
                                                    {"bogus", {{"certification", 64}}},
                                                    "certification",
                                                    64,
                                                    "falling back"},
                                           InitCase{"EmptyFileFallsThrough",
                                                    {nullptr, {{"production", 0}, {"dev", 33}}},
                                                    "dev",
                                                    33,
                                                    "success"},
                                           InitCase{"ExactlyTheFieldIsTaken",
                                                    {nullptr, {{"production", 512}}},
                                                    "production",
                                                    512,
                                                    "success"},
                                           InitCase{"LongerThanTheFieldIsRefused",
                                                    {nullptr, {{"production", 513}}},
                                                    nullptr,
                                                    0,
                                                    "longer than 512 bytes, refused"},
                                           InitCase{"LongerFallsThroughToTheNext",
                                                    {nullptr, {{"production", 4000}, {"dev", 100}}},
                                                    "dev",
                                                    100,
                                                    "longer than 512 bytes, refused"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The OTP record from otp_test::otp1 gives version 3 and the text "3.F9.B1.C5" in place of the
// fallback.
TEST(MatterStart, TheIdentityRecordGivesTheHardwareVersion) {
    CardSetup setup;
    setup.identity = true;
    with_service(setup, [] {});
    const Frame f = written(0);
    EXPECT_EQ(f[2], 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(f.data() + 3), "3.F9.B1.C5");
}

// With no BackendReady, the body starts at tick 5000 or later on the virtual clock, so the record
// became available only after the full initialization wait. The service still answers, with the
// switch off.
TEST(MatterStart, WithoutBackendReadyTheServiceRunsOn) {
    CardSetup setup;
    setup.backend_ready = false;
    static uint32_t created_at;
    static bool got, state = true;
    with_service(setup, [] {
        created_at = vesk_get_tick();
        got = matter_get_switch_state(g_matter, &state);
    });
    EXPECT_EQ(logged("initialization timed out"), 1u);
    EXPECT_GE(created_at, 5000u);
    EXPECT_TRUE(got);
    EXPECT_FALSE(state);
}

// ---- The wait for the pairing codes.

namespace {

// The service thread's state as the thread list tells it.
std::string service_state() {
    // Returns the state text of the thread named "MatterSrv", or an empty string if no such thread
    // is listed.
    VeskThreadList* list = vesk_thread_list_alloc();
    vesk_thread_enumerate(list);
    std::string state;
    for (size_t i = 0; i < vesk_thread_list_size(list); ++i) {
        const VeskThreadListItem* item = vesk_thread_list_get_at(list, i);
        if (strcmp(item->name, "MatterSrv") == 0) state = item->state;
    }
    vesk_thread_list_free(list);
    return state;
}

// seconds starts at 1 and state at true, so a result of 0 or false shows the call actually wrote
// it.
struct Commissioning {
    size_t seconds = 1;
    std::string qr, manual;
    uint32_t took = 0;
    std::vector<std::string> states;  // the service's, sampled during the call
    bool state = true;
    MatterCommissionedFabrics fabrics{};
    Published published;
};

// Commissions with `frames` delivered while the Commission is written.
void commission(const std::vector<Frame>& frames, Commissioning* out) {
    {
        std::lock_guard lk(g_link.mutex);
        g_link.on_commission = frames;
    }
    // Static because the lambda given to with_service captures nothing.
    static Commissioning* s_out;
    s_out = out;
    with_service(CardSetup{}, [] {
        VeskPubSubSubscription* sub = vesk_pubsub_subscribe(matter_get_pubsub(g_matter),
                                                            Published::on_event, &s_out->published);
        // Static so the captureless caller lambda can reach it. It is reset on each run because
        // the value persists between runs.
        static std::atomic<bool> done{false};
        done = false;
        // The call runs on its own "Caller" thread so this thread can sample the service's state
        // every 20 ms. A sample is kept only while the call is still running, so states holds only
        // samples taken during the wait.
        auto caller = [] {
            VeskString* qr = vesk_string_alloc();
            VeskString* manual = vesk_string_alloc();
            const uint32_t start = vesk_get_tick();
            s_out->seconds = matter_enable_commissioning(g_matter, qr, manual);
            s_out->took = vesk_get_tick() - start;
            s_out->qr = vesk_string_get_cstr(qr);
            s_out->manual = vesk_string_get_cstr(manual);
            vesk_string_free(manual);
            vesk_string_free(qr);
            done = true;
        };
        VeskThread* thread = storage_test::start_thread("Caller", "test", &caller);
        while (!done) {
            vesk_delay_ms(20);
            if (!done) s_out->states.push_back(service_state());
        }
        vesk_thread_join(thread);
        vesk_thread_free(thread);
        // Read after the call returns, the switch state and fabrics show which queued frames the
        // service applied.
        matter_get_switch_state(g_matter, &s_out->state);
        matter_commissioned_fabrics(g_matter, &s_out->fabrics);
        vesk_pubsub_unsubscribe(matter_get_pubsub(g_matter), sub);
    });
}

}  // namespace

// The switch frame comes before the codes and must already be applied when they arrive. The window
// is kMatterCommissioningWindowS, and both codes are returned but never logged.
TEST(MatterCommission, CodesComeWithTheWindow) {
    Commissioning c;
    commission({frame_of(MatterIntercomFrameTypeSwitchState, 1), codes_frame()}, &c);
    EXPECT_EQ(c.seconds, kMatterCommissioningWindowS);
    EXPECT_EQ(c.qr, kQrCode);
    EXPECT_EQ(c.manual, kManualCode);
    EXPECT_TRUE(c.state);  // the frame before the codes was applied
    EXPECT_EQ(logged("Pairing codes received"), 1u);
    EXPECT_EQ(logged(kQrCode), 0u);
    EXPECT_EQ(logged(kManualCode), 0u);
}

// Four frames of other types fill the queue while the service waits: each is applied in its
// order as it is taken (no putting back), the service blocked on the queue meanwhile, and the
// window is refused once 200 ms have passed.
TEST(MatterCommission, OtherFramesWhileWaitingAreAppliedInOrderWithoutSpinning) {
    // No codes arrive, so the call gives up after 200 ms; the 400 ms bound shows it did not wait
    // much longer. Every sample must be "Blocked", not running. The fabric count raises no event,
    // so four frames give three events.
    Commissioning c;
    commission({frame_of(MatterIntercomFrameTypeSwitchState, 1),
                frame_of(MatterIntercomFrameTypeCommissionStatus, MatterCommissioningStatusStarted),
                frame_of(MatterIntercomFrameTypeSwitchState, 0),
                frame_of(MatterIntercomFrameTypeFabricCountUpdate, 3)},
               &c);
    EXPECT_EQ(c.seconds, 0u);
    EXPECT_EQ(logged("Commissioning response timeout"), 1u);
    EXPECT_GE(c.took, 200u);
    EXPECT_LT(c.took, 400u);
    ASSERT_FALSE(c.states.empty());
    for (const std::string& s : c.states) EXPECT_EQ(s, "Blocked");
    EXPECT_FALSE(c.state);  // the newer of the two
    EXPECT_EQ(c.fabrics.count, 3u);
    EXPECT_EQ(c.fabrics.last_status, MatterCommissioningStatusStarted);
    std::lock_guard lk(c.published.mutex);
    ASSERT_EQ(c.published.events.size(), 3u);
    EXPECT_EQ(c.published.events[0].type, MatterEventTypeSwitchState);
    EXPECT_TRUE(c.published.events[0].value);
    EXPECT_EQ(c.published.events[1].type, MatterEventTypeCommissioning);
    EXPECT_EQ(c.published.events[1].status, MatterCommissioningStatusStarted);
    EXPECT_EQ(c.published.events[2].type, MatterEventTypeSwitchState);
    EXPECT_FALSE(c.published.events[2].value);
    EXPECT_EQ(logged("queue full"), 0u);
}

// Four fabric-count frames fill the queue, so the fifth, the codes, is dropped with one log line.
// The window is therefore 0. The count is 1 because all four frames carry 1.
TEST(MatterCommission, AFrameBeyondTheFullQueueIsDroppedWithALogLine) {
    Commissioning c;
    std::vector<Frame> frames(4, frame_of(MatterIntercomFrameTypeFabricCountUpdate, 1));
    frames.push_back(codes_frame());
    commission(frames, &c);
    EXPECT_EQ(logged("Frame dropped: queue full"), 1u);
    EXPECT_EQ(c.seconds, 0u);
    EXPECT_EQ(c.fabrics.count, 1u);
}
