/*
 * Models the co-processor's crypto-backup channel. It keeps a user-data area in memory and mirrors
 * it to a file in the simulation's state directory, and link requests read, write or wipe that
 * area. Receive decodes each 524-byte request under the model's mutex, updates the area, then
 * queues answers through the link, either at once or after a delay on the board's event queue.
 * Test controls set the answer mode and delay, read or replace the area, and count requests, while
 * reset reloads the area and restores the defaults.
 */
#include "coproc_crypto_backup.h"

#include <string.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include <host_allocator.h>

#include "coproc_link.h"
#include "sim_events.h"
#include "sim_state.h"
#include "sim_trace.h"

namespace {

constexpr uint8_t kChannel = kCoprocCryptoBackupChannel;
// Each event is a 12-byte header (command, address, data size, each a little-endian u32) followed
// by 512 bytes of data, so 12 + 512 = 524.
constexpr size_t kEventSize = 524;
constexpr size_t kPiece = 512;
// The length an answer is cut to under the wrong-size mode.
constexpr size_t kWrongSize = 100;
constexpr uint32_t kRead = 0, kWrite = 1, kNwpInit = 2, kNwpDeinit = 3, kWipe = 4, kAsk = 5,
                   kNack = 6;
constexpr const char kAreaFile[] = "coproc_user_data.bin";

// The single shared state: every entry point takes the mutex before touching it, and load_area
// runs lazily on first use through `loaded`.
struct Model {
    std::mutex mutex;
    uint8_t area[kCoprocUserDataSize];
    CoprocCryptoBackupAnswer answer = CoprocCryptoBackupAnswerAsk;
    uint32_t delay_ms = 0;
    uint32_t requests = 0;
    bool loaded = false;
};

Model& model() {
    static Model m;
    return m;
}

void put_u32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// Under the model's mutex.
void load_area(Model& m) {
    // The fill pattern stays when there is no state directory, and is written again when the file
    // yields fewer than kCoprocUserDataSize bytes, so a short file never leaves the area half
    // read.
    for (size_t i = 0; i < kCoprocUserDataSize; ++i) m.area[i] = static_cast<uint8_t>(i * 31 + 7);
    m.loaded = true;
    if (sim_state_dir().empty()) return;
    std::ifstream in(sim_state_path(kAreaFile), std::ios::binary);
    in.read(reinterpret_cast<char*>(m.area), kCoprocUserDataSize);
    if (in.gcount() != static_cast<std::streamsize>(kCoprocUserDataSize)) {
        for (size_t i = 0; i < kCoprocUserDataSize; ++i)
            m.area[i] = static_cast<uint8_t>(i * 31 + 7);
    }
}

void save_area(const Model& m) {
    if (sim_state_dir().empty()) return;
    std::ofstream out(sim_state_path(kAreaFile), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m.area), kCoprocUserDataSize);
}

struct Answer {
    uint8_t bytes[kEventSize];
    size_t size;
};

void send_answer(void* context) {
    Answer* a = static_cast<Answer*>(context);
    coproc_link_send(kChannel, a->bytes, a->size);
    // Each answer is allocated in answer and freed here once sent, whether it went at once or from
    // the event queue.
    HostAllocator<Answer>().deallocate(a, 1);
}

// Queues one event, after the delay when one is set.
void answer(uint32_t cmd, const uint8_t* data, size_t data_size, CoprocCryptoBackupAnswer mode,
            uint32_t delay_ms) {
    Answer* a = HostAllocator<Answer>().allocate(1);
    memset(a->bytes, 0, sizeof a->bytes);
    put_u32(&a->bytes[0], cmd);
    // The address field at offset 4 stays zero in answers.
    put_u32(&a->bytes[8], static_cast<uint32_t>(data_size));
    if (data_size > 0) memcpy(&a->bytes[12], data, data_size);
    // The wrong-size mode sends only the first 100 bytes, while the header still carries the full
    // data size.
    a->size = mode == CoprocCryptoBackupAnswerWrongSize ? kWrongSize : kEventSize;
    if (delay_ms == 0) {
        send_answer(a);
    } else {
        // The delay goes from milliseconds to nanoseconds, so 5 ms gives 5,000,000.
        sim_events_schedule(static_cast<uint64_t>(delay_ms) * 1000 * 1000, send_answer, a);
    }
}

}  // namespace

void coproc_crypto_backup_reset(void) {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    load_area(m);
    m.answer = CoprocCryptoBackupAnswerAsk;
    m.delay_ms = 0;
    m.requests = 0;
}

void coproc_crypto_backup_set_answer(CoprocCryptoBackupAnswer answer_mode, uint32_t delay_ms) {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    m.answer = answer_mode;
    m.delay_ms = delay_ms;
}

void coproc_crypto_backup_receive(const uint8_t* data, size_t size) {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    // Requests are counted even when their size is rejected just below.
    if (!m.loaded) load_area(m);
    ++m.requests;
    if (size != kEventSize) {
        SimTrace("coproc", "crypto_backup").u32("bad_size", static_cast<uint32_t>(size)).emit();
        return;
    }
    const uint32_t cmd = get_u32(&data[0]);
    const uint32_t address = get_u32(&data[4]);
    const uint32_t data_size = get_u32(&data[8]);
    SimTrace("coproc", "crypto_backup").u32("cmd", cmd).u32("address", address).emit();
    // In Silent mode nothing is sent, and in Nack mode every request, known command or not, gets a
    // single Nack.
    if (m.answer == CoprocCryptoBackupAnswerSilent) return;
    if (m.answer == CoprocCryptoBackupAnswerNack) {
        answer(kNack, nullptr, 0, m.answer, m.delay_ms);
        return;
    }
    switch (cmd) {
        case kNwpInit:
        case kNwpDeinit:
            answer(kAsk, nullptr, 0, m.answer, m.delay_ms);
            return;
        case kWipe:
            memset(m.area, 0xFF, sizeof m.area);
            save_area(m);
            answer(kAsk, nullptr, 0, m.answer, m.delay_ms);
            return;
        case kWrite:
            // The range check subtracts rather than adds, so address plus data_size cannot wrap,
            // and an address equal to the area size passes only with a data size of 0.
            if (data_size > kPiece || address > kCoprocUserDataSize ||
                data_size > kCoprocUserDataSize - address) {
                answer(kNack, nullptr, 0, m.answer, m.delay_ms);
                return;
            }
            memcpy(&m.area[address], &data[12], data_size);
            save_area(m);
            answer(kAsk, nullptr, 0, m.answer, m.delay_ms);
            return;
        case kRead:
            // A read answers Ask, then sends the area as one 512-byte kRead event per step from
            // offset 0, each with the configured delay.
            answer(kAsk, nullptr, 0, m.answer, m.delay_ms);
            for (size_t at = 0; at < kCoprocUserDataSize; at += kPiece)
                answer(kRead, &m.area[at], kPiece, m.answer, m.delay_ms);
            return;
        default:
            answer(kNack, nullptr, 0, m.answer, m.delay_ms);
    }
}

uint32_t coproc_crypto_backup_requests(void) {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    return m.requests;
}

void coproc_crypto_backup_area(uint8_t out[kCoprocUserDataSize]) {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    if (!m.loaded) load_area(m);
    memcpy(out, m.area, kCoprocUserDataSize);
}

void coproc_crypto_backup_set_area(const uint8_t area[kCoprocUserDataSize]) {
    Model& m = model();
    std::lock_guard lk(m.mutex);
    memcpy(m.area, area, kCoprocUserDataSize);
    // Setting loaded keeps a later receive or area read from replacing these bytes with the
    // file's.
    m.loaded = true;
    save_area(m);
}
