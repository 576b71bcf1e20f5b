// The Matter service as the service table starts it (thread "MatterSrv", application id
// "matter") against the co-processor's model on the simulated board, with the storage service
// over the RAM card, on the virtual clock (the model's delays and the service's waits are one
// time base).
//
// Checked: the production declaration arrives byte for byte at the model; the model's switch
// reaches the service (an event, and the state a caller gets) and the device's reaches the
// model, with the start-up mode; commissioning gives the model's codes and 900 s, codes 250 ms
// late give 0 s; status and fabric reports are kept; Reset clears the model's fabrics; the
// codes are never logged; the malformed frames of the model's fault switch are dropped with a
// log line while the service goes on answering.
//
// Each test boots the board once, so each runs in a process of its own (CTest runs them so).
#include <gtest/gtest.h>

#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include <coproc_matter.h>
#include <coproc_services.h>
#include <sim_state.h>

#include "host_test_support.h"
#include "intercom_test_support.h"
#include "matter.h"
#include "matter_events_support.h"
#include "storage_test_support.h"

using namespace intercom_test;
using matter_test::Published;

namespace {

vesk_test::HostTempDir g_state("matter_state");
void (*g_model_setup)(void) = nullptr;
std::string g_production;  // the production declaration on the card (empty: none)

void model_setup() {
    sim_state_set_dir(g_state.path());
    std::string error;
    ASSERT_TRUE(coproc_services_start(&error)) << error;
    coproc_matter_reset();
    if (g_model_setup) g_model_setup();
}

size_t matter_lines(const std::string& text) {
    size_t n = 0;
    for (const std::string& m : g_log.messages()) n += m.find(text) != std::string::npos;
    return n;
}

bool wait_line(const std::string& text, uint32_t limit_ms = 10000) {
    return wait_until([&] { return matter_lines(text) > 0; }, limit_ms);
}

CoprocMatterStatus model_status() {
    static CoprocMatterStatus s;
    on_model([] { s = coproc_matter_status(); });
    return s;
}

template <typename Body>
void with_matter(void (*setup)(void), Body&& body) {
    static Body* g_body;
    g_body = &body;
    g_model_setup = setup;
    run_intercom(
        [](Intercom*) {
            storage_test::Card card;
            if (!g_production.empty()) {
                card.ext.put_dir("apps_assets");
                card.ext.put_dir("apps_assets/matter");
                card.ext.put_file("apps_assets/matter/cd-production.der", g_production);
            }
            storage_test::start_storage(&card);
            VeskThread* thread = vesk_thread_alloc_service("MatterSrv", 4096, matter_srv, nullptr);
            vesk_thread_set_appid(thread, "matter");
            vesk_thread_start(thread);
            auto* matter = static_cast<Matter*>(vesk_record_open(RECORD_MATTER));
            (*g_body)(matter);
            vesk_record_close(RECORD_MATTER);
        },
        model_setup, Clock::Virtual);
    coproc_services_stop();
    coproc_matter_reset();
}

}  // namespace

TEST(MatterCoproc, DeclarationSwitchCommissioningAndFabricsThroughTheModel) {
    g_production.clear();
    for (int i = 0; i < 477; ++i) g_production += static_cast<char>(i * 13 + 5);
    static Published published;
    static bool state_after_model = false, set_on = false, mode_set = false, reset = false;
    static size_t seconds = 0;
    static std::string qr, manual;
    static MatterCommissionedFabrics fabrics{};
    static CoprocMatterStatus model_after;
    with_matter(nullptr, [](Matter* matter) {
        VeskPubSubSubscription* sub =
            vesk_pubsub_subscribe(matter_get_pubsub(matter), Published::on_event, &published);
        on_model([] { coproc_matter_switch(true); });
        ASSERT_TRUE(wait_until([] { return published.count() >= 1; }, 2000));
        matter_get_switch_state(matter, &state_after_model);
        set_on = matter_set_switch_state(matter, false);
        mode_set = matter_set_switch_startup_mode(matter, MatterSwitchStartupModeToggle);
        VeskString* q = vesk_string_alloc();
        VeskString* m = vesk_string_alloc();
        seconds = matter_enable_commissioning(matter, q, m);
        qr = vesk_string_get_cstr(q);
        manual = vesk_string_get_cstr(m);
        vesk_string_free(m);
        vesk_string_free(q);
        on_model([] {
            coproc_matter_commission_status(2);
            coproc_matter_fabrics(2);
        });
        ASSERT_TRUE(wait_until([] { return published.count() >= 2; }, 2000));
        vesk_delay_ms(20);
        matter_commissioned_fabrics(matter, &fabrics);
        reset = matter_factory_reset(matter);
        // The model takes the reset in its own time: its count, not a guess at the time.
        wait_until([] { return model_status().resets >= 1; }, 5000);
        vesk_pubsub_unsubscribe(matter_get_pubsub(matter), sub);
        model_after = model_status();
    });
    const CoprocMatterStatus& s = model_after;
    EXPECT_EQ(std::string(s.declaration.begin(), s.declaration.end()), g_production);
    EXPECT_EQ(s.hardware_version, kMatterFallbackHardwareVersion);
    EXPECT_EQ(s.hardware_text, kMatterFallbackHardwareVersionText);
    EXPECT_TRUE(state_after_model);
    ASSERT_GE(published.events.size(), 2u);
    EXPECT_EQ(published.events[0].type, MatterEventTypeSwitchState);
    EXPECT_TRUE(published.events[0].value);
    EXPECT_EQ(published.events[1].type, MatterEventTypeCommissioning);
    EXPECT_EQ(published.events[1].status, MatterCommissioningStatusComplete);
    EXPECT_TRUE(set_on);
    EXPECT_FALSE(s.switch_on);
    EXPECT_TRUE(mode_set);
    EXPECT_EQ(s.startup_mode, MatterSwitchStartupModeToggle);
    EXPECT_EQ(seconds, kMatterCommissioningWindowS);
    EXPECT_EQ(qr, kCoprocMatterQrCode);
    EXPECT_EQ(manual, kCoprocMatterManualCode);
    EXPECT_EQ(fabrics.count, 2u);
    EXPECT_EQ(fabrics.last_status, MatterCommissioningStatusComplete);
    EXPECT_TRUE(reset);
    EXPECT_EQ(s.fabrics, 0u);
    EXPECT_EQ(s.resets, 1u);
    EXPECT_EQ(matter_lines(kCoprocMatterQrCode), 0u);
    EXPECT_EQ(matter_lines(kCoprocMatterManualCode), 0u);
    EXPECT_EQ(matter_lines("initialization timed out"), 0u);
}

TEST(MatterCoproc, LateCodesGiveNoWindowAndNoBackendLetsTheServiceRunOn) {
    g_production.clear();
    static size_t seconds = 1;
    static bool got = false;
    with_matter(
        [] {
            coproc_matter_set_no_backend(true);
            coproc_matter_set_codes_delay(250);
        },
        [](Matter* matter) {
            bool state = true;
            got = matter_get_switch_state(matter, &state);
            VeskString* q = vesk_string_alloc();
            VeskString* m = vesk_string_alloc();
            seconds = matter_enable_commissioning(matter, q, m);
            vesk_string_free(m);
            vesk_string_free(q);
            ASSERT_TRUE(wait_line("PairingCodes nobody waits for, dropped"));
        });
    EXPECT_EQ(matter_lines("initialization timed out"), 1u);
    EXPECT_EQ(matter_lines("no certificates available"), 1u);
    EXPECT_TRUE(got);
    EXPECT_EQ(seconds, 0u);
    EXPECT_EQ(matter_lines("Commissioning response timeout"), 1u);
    EXPECT_EQ(matter_lines(kCoprocMatterManualCode), 0u);
}

// ---- The malformed frames: each dropped with its line, the service still answering.

struct MalformedCase {
    const char* kind;
    const char* line;
};

class MatterMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MatterMalformed, IsDroppedWithALogLineAndTheServiceAnswers) {
    static const MalformedCase* c;
    c = &GetParam();
    g_production.clear();
    static bool got = false, state = true;
    with_matter(nullptr, [](Matter* matter) {
        ASSERT_TRUE(wait_until([] { return model_status().backend_ready; }, 5000));
        vesk_delay_ms(20);
        on_model([] { ASSERT_TRUE(coproc_matter_send_malformed(c->kind)); });
        ASSERT_TRUE(wait_line(c->line)) << c->line;
        got = matter_get_switch_state(matter, &state);
    });
    EXPECT_TRUE(got);
    EXPECT_FALSE(state);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MatterMalformed,
    ::testing::Values(
        MalformedCase{"short", "Frame of 537 bytes dropped"},
        MalformedCase{"long", "Frame of 600 bytes dropped"},
        MalformedCase{"type", "Other side is using a different Intercom protocol"},
        MalformedCase{"device-type", "Other side is using a different Intercom"},
        MalformedCase{"switch-value", "SwitchState frame dropped: Value out of range"},
        MalformedCase{"status-value", "CommissionStatus frame dropped: Value out of range"},
        MalformedCase{"unterminated", "PairingCodes frame dropped: Code runs past its field"}),
    [](const auto& info) {
        std::string name;
        for (const char* k = info.param.kind; *k; ++k)
            if (*k != '-') name += *k;
        return name;
    });
