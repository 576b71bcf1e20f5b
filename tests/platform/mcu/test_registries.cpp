// The registries a new model or vector joins by itself: the hardware models, each registered in
// its own file, and the vector table, one row per vector of the chip's list. Each is listed and
// held to its rules: the models' names, verbs, options and state files unique, their order that of
// their after lists; every vector one row in order of exception number, named as the hardware
// layer names it, the firmware's handler linked for every line the layer drives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include <mcu/nvic.h>
#include <mcu/vectors.h>
#include <mcu_host_vectors.h>
#include <sim_exit_codes.h>
#include <sim_model.h>
#include <vesk_hal_interrupt.h>

#include "board_test_support.h"
#include "firmware_main.h"

using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

namespace {

std::vector<std::string> model_names() {
    std::vector<std::string> names;
    for (const SimModel* m : sim_models()) names.push_back(m->name);
    return names;
}

size_t position(const char* name) {
    const std::vector<std::string> names = model_names();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return names.size();
}

}  // namespace

TEST(Registries, ModelsAreListedInTheirOrder) {
    std::string error;
    ASSERT_TRUE(sim_models_check(&error)) << error;
    std::string listing;
    for (const SimModel* m : sim_models()) {
        listing += std::string(m->kind == SimModelKindBoard ? "board " : "mcu   ") + m->name + "\n";
    }
    printf("registered models:\n%s", listing.c_str());

    // Every model of the MCU and of the board, though nothing in this test names most of them.
    EXPECT_THAT(
        model_names(),
        IsSupersetOf({"backup_domain", "bkpsram", "core",  "exti",     "flash",  "flash_ecc",
                      "gpdma",         "gpio",    "i2c",   "irq_ctrl", "mpu",    "rcc",
                      "rng",           "rtc",     "sai",   "scb",      "sdmmc",  "spi",
                      "system_blocks", "tamp",    "timer", "uid",      "usart",  "usb",
                      "bh1730",        "bq25798", "emmc",  "ns4168",   "ssd1320"}));
    // The MCU's models before the board's chips; each model after the models it names.
    bool board_seen = false;
    for (const SimModel* m : sim_models()) {
        if (m->kind == SimModelKindBoard) board_seen = true;
        EXPECT_FALSE(board_seen && m->kind == SimModelKindMcu) << m->name;
        for (const char* before : m->after) {
            if (before) {
                EXPECT_LT(position(before), position(m->name)) << m->name;
            }
        }
    }
    EXPECT_LT(position("timer"), position("rcc"));
    EXPECT_LT(position("backup_domain"), position("rtc"));
    EXPECT_LT(position("gpio"), position("i2c"));
}

// What a model brings to the simulator's command line, control channel and state directory is
// unique across the models: two verbs, options or files of one name would shadow each other.
TEST(Registries, ModelsShareNoVerbOptionOrStateFile) {
    std::set<std::string> verbs, options, files;
    for (const SimModel* m : sim_models()) {
        for (const SimControlVerb& v : m->verbs) EXPECT_TRUE(verbs.insert(v.name).second) << v.name;
        for (const SimOption& o : m->options) EXPECT_TRUE(options.insert(o.name).second) << o.name;
        for (const SimStateFile& f : m->state_files)
            EXPECT_TRUE(files.insert(f.name).second) << f.name;
    }
    EXPECT_THAT(verbs, IsSupersetOf({"irq", "rcc", "pin", "charger", "emmc"}));
    EXPECT_THAT(files, IsSupersetOf({"bkpsram.bin", "emmc.img", "otp.bin", "rtc.bin"}));
}

// The order's rules on descriptors of the test's own.
TEST(Registries, ModelOrderRules) {
    struct Case {
        const char* name;
        std::vector<SimModel> models;
        std::vector<std::string> order;  // empty: refused with `error`
        std::string error;
    };
    const Case cases[] = {
        {"by name when nothing is named",
         {{.name = "usart"}, {.name = "gpio"}, {.name = "dma"}},
         {"dma", "gpio", "usart"},
         ""},
        {"after what it names, and chips after the MCU's models",
         {{.name = "chip", .kind = SimModelKindBoard},
          {.name = "clock", .after = {"timer"}},
          {.name = "bus", .after = {"clock", "pins"}},
          {.name = "timer"},
          {.name = "pins"}},
         {"pins", "timer", "clock", "bus", "chip"},
         ""},
        {"two of one name", {{.name = "gpio"}, {.name = "gpio"}}, {}, "two models named gpio"},
        {"a name nobody has",
         {{.name = "rcc", .after = {"tmr"}}},
         {},
         "rcc comes after tmr, which is no MCU model"},
        {"an MCU model after a chip",
         {{.name = "rcc", .after = {"chip"}}, {.name = "chip", .kind = SimModelKindBoard}},
         {},
         "rcc comes after chip, which is no MCU model"},
        {"a circle",
         {{.name = "a", .after = {"c"}},
          {.name = "b", .after = {"a"}},
          {.name = "c", .after = {"b"}}},
         {},
         "the models' after lists go round in a circle"},
        {"a model without a name", {{.kind = SimModelKindBoard}}, {}, "a model without a name"},
    };
    for (const Case& c : cases) {
        std::vector<const SimModel*> models;
        for (const SimModel& m : c.models) models.push_back(&m);
        const SimModel* out[8] = {};
        size_t count = 0;
        std::string error;
        const bool ok = sim_models_order(models, out, &count, &error);
        std::vector<std::string> order;
        for (size_t i = 0; i < count; ++i) order.push_back(out[i]->name);
        EXPECT_EQ(ok, c.error.empty()) << c.name;
        EXPECT_EQ(order, c.order) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(Registries, VectorTableHasOneRowPerVectorInOrder) {
    const auto vectors = mcu_host_vectors();
    std::string listing;
    for (const McuHostVector& v : vectors) {
        listing +=
            std::to_string(v.exception) + " " + v.name + (v.handler ? "" : " (default)") + "\n";
    }
    printf("vector table:\n%s", listing.c_str());

    ASSERT_FALSE(vectors.empty());
    std::set<std::string> names;
    for (size_t i = 0; i < vectors.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(vectors[i - 1].exception, vectors[i].exception) << vectors[i].name;
        }
        EXPECT_TRUE(names.insert(vectors[i].name).second) << vectors[i].name;
        EXPECT_LT(vectors[i].exception, kMcuVectorFirstLine + kMcuNvicLineCount);
    }
    // Every exception the crash report names has its row under that name, and no other has one.
    for (uint32_t exception = 0; exception < 2 * (kMcuVectorFirstLine + kMcuNvicLineCount);
         ++exception) {
        const char* name = vesk_hal_interrupt_get_name(exception);
        const McuHostVector* row = nullptr;
        for (const McuHostVector& v : vectors) {
            if (v.exception == exception) row = &v;
        }
        ASSERT_EQ(row != nullptr, name != nullptr) << exception;
        if (row) {
            EXPECT_STREQ(row->name, name) << exception;
        }
    }
}

// The firmware linked as the simulator links it, from its main: every line the hardware layer
// drives runs its handler rather than the default (each slot's line, the sixteen EXTI lines, the
// clock-security lines, the FPU line), and so do the faults, the NMI and the tick.
TEST(Registries, EveryLineTheHardwareLayerDrivesHasItsHandler) {
    // The store to a volatile keeps the reference in the object at any optimisation (a constant
    // pointer is folded away at -O2, and the link then takes neither the firmware's main nor what
    // only it calls, such as the tick's handler).
    void (*volatile linked_from)(void) = firmware_main;
    ASSERT_NE(linked_from, nullptr);
    std::vector<uint32_t> exceptions = {
        2, 3, 4, 5, 6, 12, 15, kMcuVectorFirstLine + 4, kMcuVectorFirstLine + 95};
    for (uint32_t line = 11; line <= 26; ++line) exceptions.push_back(kMcuVectorFirstLine + line);
    for (uint8_t id = 0; id < VeskHalInterruptIdMax; ++id) {
        const auto slot = static_cast<VeskHalInterruptId>(id);
        if (slot == VeskHalInterruptIdGPU2D || slot == VeskHalInterruptIdGPU2DError) continue;
        exceptions.push_back(kMcuVectorFirstLine + vesk_hal_interrupt_get_line(slot));
    }
    for (uint32_t exception : exceptions) {
        const McuHostVector* row = nullptr;
        for (const McuHostVector& v : mcu_host_vectors()) {
            if (v.exception == exception) row = &v;
        }
        ASSERT_NE(row, nullptr) << exception;
        EXPECT_NE(row->handler, nullptr) << row->name;
    }
}

// A vector the firmware leaves to the default handler ends the simulator's run when it fires.
TEST(RegistriesDeathTest, AVectorWithoutAHandlerEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            board_test::boot_reset_context();
            mcu_host_vector_fault(kMcuVectorFirstLine + 0);  // WWDG: nothing handles it
        },
        ::testing::ExitedWithCode(SimExitUnhandledInterrupt),
        "exception 16 fired with no handler linked");
}
