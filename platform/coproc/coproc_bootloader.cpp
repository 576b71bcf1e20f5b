// The co-processor's ROM bootloader on USART2; what it does is in coproc_bootloader.h. Its Kermit
// receiver is written here from the protocol (packets, type-1 checks, control prefixing),
// apart from the firmware's sender.
#include "coproc_bootloader.h"

#include <stdio.h>
#include <string.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "coproc_shell.h"
#include "sim_events.h"
#include "sim_state.h"
#include "sim_trace.h"
#include "usart_model.h"

namespace {

constexpr McuUsart kPort = McuUsart2;
constexpr uint32_t kStartBaud = 115200;
constexpr char kPrompt[] = "\r\nEnter 'U' to continue\r\n";
constexpr char kMenu[] =
    "\r\nBootLoader Version 1.0.3\r\n1 Load Default Wireless Firmware\r\n"
    "B Change UART Baud Rate\r\n4 Select Image Type\r\n\r\nEnter Next Command\r\n";
constexpr char kBaudMenu[] =
    "\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 921600\r\n5 115200\r\n";
constexpr char kBaudDone[] = "\r\nBaud Rate was updated successfully!\r\n";
constexpr char kAskNwpSlot[] = "\r\nEnter Wireless Image No(0-f)\r\n";
constexpr char kAskMcuSlot[] = "\r\nEnter M4 Image No(1-f)\r\n";
constexpr char kSendNwp[] = "\r\nSend NWP firmware(*.rps) \r\n";
constexpr char kSendMcu[] = "\r\nSend MCU firmware(*.rps)\r\n";
constexpr char kSuccess[] = "\r\nUpgradation Successful\r\n";
constexpr char kFailure[] = "\r\nUpgradation Failed\r\n";
constexpr char kImageFile[] = "coproc_received_image.rps";
// Bytes from the port arriving with the ring full are dropped.
constexpr size_t kRingSize = 64 * 1024;
// Gap between the two halves of a split text and before texts that follow a transfer.
constexpr uint64_t kSplitDelayNs = 2 * 1000 * 1000;
// Spacing of the 'U' frames while settling, the repeated prompts after a refusal and the texts of
// a baud confirmation.
constexpr uint64_t kLeaderAnswerNs = 50 * 1000 * 1000;
// At 50 ms apiece, at most 10 s of 'U' frames.
constexpr uint32_t kAutoBaudFrames = 200;
// At 50 ms apiece, 2 s of repeated prompts.
constexpr uint32_t kRefusalAnswers = 40;

struct BaudChoice {
    char choice;
    uint32_t rate;
};
// The rate for each key the device may press in the baud menu.
constexpr BaudChoice kBauds[] = {{'0', 9600},   {'1', 38400},  {'2', 230400},
                                 {'3', 460800}, {'4', 921600}, {'5', 115200}};

// The dialogue's position; on_byte moves through it, and only Settling and Confirming leave it
// through scheduled events.
enum class Step : uint8_t {
    WaitLeader,
    Menu,
    BaudMenu,
    NewRate,
    Settling,
    Confirming,
    Refused,
    Ready,
    Slot,
    Kermit,
    Done
};
// What finish_transfer adds after acknowledging the B packet: the success text, the failure text,
// or nothing.
enum class Verdict : uint8_t { Ok, Fail, Silent };
// Normal sends each text whole; Split cuts it in two writes; Merge joins a confirmation with the
// next text in one write.
enum class Chunking : uint8_t { Normal, Split, Merge };
// A fault applied to the next D packet only, then cleared.
enum class KermitFault : uint8_t { None, Nak, BadSeq, Silent };

struct Text {
    std::string bytes;
    uint64_t delay_ns;  // after the text before it
    bool then_ready;    // the baud change settled: the menu's entries are taken again
};

// mutex guards the ring, pending, running, the switches and status; the dialogue fields are
// touched only from board events, without it.
struct Bootloader {
    std::mutex mutex;
    // The device's bytes, from the port's context to the board's.
    uint8_t ring[kRingSize];
    // A circular buffer: ring_head is the oldest byte, ring_size how many follow it.
    size_t ring_head = 0, ring_size = 0;
    // A process event is scheduled and has not yet found the ring empty, so on_received need not
    // schedule another.
    bool pending = false;
    bool running = false;
    // Switches.
    std::set<uint32_t> refused;
    Verdict verdict = Verdict::Ok;
    Chunking chunking = Chunking::Normal;
    KermitFault fault = KermitFault::None;
    bool ack13 = false;
    // The dialogue (board context only).
    Step step = Step::WaitLeader;
    bool nwp = true;
    uint32_t baud = kStartBaud;
    std::vector<uint8_t> packet;  // Kermit bytes not yet a whole packet
    // Sequence numbers run modulo 64.
    uint8_t expected_seq = 0;
    std::vector<uint8_t> image;
    std::deque<Text> texts;  // waiting to be sent, in order
    bool text_scheduled = false;
    // Also counts the prompts still to repeat after a refusal.
    uint32_t frames_left = 0;  // 0x55 frames still to offer while settling
    CoprocBootloaderStatus status;
};

Bootloader& bl() {
    static Bootloader b;
    return b;
}

// Writes bytes to the device side of USART2; an empty string sends nothing.
void put(const std::string& bytes) {
    if (!bytes.empty())
        usart_model_peer_send(kPort, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Texts leave in order, each a delay after the one before (board context only).
void schedule_next_text();

// Sends the front text, applies its then_ready, and schedules the next, so each delay counts from
// the text before it.
void send_next_text(void*) {
    Bootloader& b = bl();
    b.text_scheduled = false;
    if (!b.running || b.texts.empty()) return;
    const Text text = b.texts.front();
    b.texts.pop_front();
    put(text.bytes);
    if (text.then_ready) b.step = Step::Ready;
    schedule_next_text();
}

// text_scheduled keeps at most one send event pending for the whole queue.
void schedule_next_text() {
    Bootloader& b = bl();
    if (b.text_scheduled || b.texts.empty()) return;
    b.text_scheduled = true;
    sim_events_schedule(b.texts.front().delay_ns, send_next_text, nullptr);
}

void queue_text(const std::string& bytes, uint64_t delay_ns, bool then_ready = false) {
    bl().texts.push_back(Text{bytes, delay_ns, then_ready});
    schedule_next_text();
}

// Repeats one 'U' every 50 ms until the count runs out or the dialogue leaves Settling.
void send_auto_baud_frame(void*) {
    Bootloader& b = bl();
    if (!b.running || b.step != Step::Settling || b.frames_left == 0) return;
    --b.frames_left;
    put("U");
    sim_events_schedule(kLeaderAnswerNs, send_auto_baud_frame, nullptr);
}

// Repeats the prompt every 50 ms until the count runs out or the dialogue leaves Refused.
void send_refusal(void*) {
    Bootloader& b = bl();
    if (!b.running || b.step != Step::Refused || b.frames_left == 0) return;
    --b.frames_left;
    put(kPrompt);
    sim_events_schedule(kLeaderAnswerNs, send_refusal, nullptr);
}

// A text as the chunking switch wants it: whole, or in two writes cut inside the text.
void say(const std::string& text) {
    Chunking chunking;
    {
        std::lock_guard lk(bl().mutex);
        chunking = bl().chunking;
    }
    // Texts under four bytes always go whole.
    if (chunking != Chunking::Split || text.size() < 4) {
        queue_text(text, 0);
        return;
    }
    // A 10-byte text goes as 6 bytes, then 4 bytes 2 ms later.
    const size_t cut = text.size() / 2 + 1;
    queue_text(text.substr(0, cut), 0);
    queue_text(text.substr(cut), kSplitDelayNs);
}

// ---- The Kermit receiver.

uint8_t tochar(size_t v) {
    return static_cast<uint8_t>(v + 32);
}

// Sums the bytes, keeps the low eight bits, folds the top two bits in and keeps six: a sum of 197
// gives 197 + 3 = 200, 200 & 63 = 8, sent as 40.
uint8_t check1(const uint8_t* data, size_t size) {
    unsigned s = 0;
    for (size_t i = 0; i < size; ++i) s += data[i];
    s &= 0xFF;
    return tochar((s + ((s & 192) >> 6)) & 63);
}

// MARK, LEN counting SEQ, TYPE, data and CHECK, then the check over LEN through the data and a
// closing CR; an empty data field gives LEN 3, sent as '#'.
std::string short_packet(uint8_t seq, char type, const std::string& data) {
    std::string p;
    p += '\x01';
    p += static_cast<char>(tochar(data.size() + 3));
    p += static_cast<char>(tochar(seq));
    p += type;
    p += data;
    p += static_cast<char>(check1(reinterpret_cast<const uint8_t*>(p.data()) + 1, p.size() - 1));
    p += '\r';
    return p;
}

// Counts the image and records its size, saves it when a state directory is set, and reads its
// version only when it holds the 48 bytes the fields below use.
void record_image(Bootloader& b, bool installed) {
    ++b.status.images;
    b.status.last_image_size = b.image.size();
    const std::string dir = sim_state_dir();
    if (!dir.empty()) {
        std::ofstream out(sim_state_path(kImageFile), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.image.data()),
                  static_cast<std::streamsize>(b.image.size()));
    }
    if (b.image.size() < 48) return;
    const uint8_t* h = b.image.data();
    // Firmware version at 12: build, security, minor, major; extended at 44: patch, customer,
    // ROM, chip.
    char text[64];
    snprintf(text, sizeof text, "%x%x.%u.%u.%u.%u.%u.%u", h[47], h[46], h[15], h[14], h[13], h[44],
             h[45], h[12]);
    b.status.last_version = text;
    // The shell reports the new version only when the verdict is Ok.
    if (installed) coproc_shell_set_firmware_version(text);
}

// Ends a transfer on its B packet: step becomes Done and the verdict's text follows the
// acknowledgement, in the same write under Merge, otherwise 2 ms later.
void finish_transfer(Bootloader& b, const std::string& break_ack) {
    Verdict verdict;
    Chunking chunking;
    {
        std::lock_guard lk(b.mutex);
        verdict = b.verdict;
        chunking = b.chunking;
    }
    record_image(b, verdict == Verdict::Ok);
    b.step = Step::Done;
    SimTrace("coproc", "bootloader-image")
        .u32("bytes", static_cast<uint32_t>(b.image.size()))
        .emit();
    const std::string text = verdict == Verdict::Ok     ? kSuccess
                             : verdict == Verdict::Fail ? kFailure
                                                        : "";
    if (chunking == Chunking::Merge) {
        put(break_ack + text);
    } else {
        put(break_ack);
        if (!text.empty()) queue_text(text, kSplitDelayNs);
    }
}

// Undoes '#' prefixing: the byte after '#' has bit 0x40 flipped when its low seven bits are 0x3F
// to 0x5F, so "#M" gives CR and "##" gives '#'; a '#' as the last byte is kept as is.
void decode_into(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    for (size_t i = 0; i < size; ++i) {
        uint8_t c = data[i];
        if (c == '#' && i + 1 < size) {
            c = data[++i];
            const uint8_t low = c & 0x7F;
            if (low >= 0x3F && low <= 0x5F) c ^= 0x40;
        }
        out->push_back(c);
    }
}

// One whole packet from the device.
void on_packet(Bootloader& b, uint8_t seq, char type, const uint8_t* data, size_t size) {
    // A packet out of sequence neither advances expected_seq nor is applied.
    if (seq != b.expected_seq) {
        // The answer to this one was lost: answer it again; anything else is refused.
        if (static_cast<uint8_t>((seq + 1) % 64) == b.expected_seq) {
            put(short_packet(seq, 'Y', ""));
        } else {
            put(short_packet(b.expected_seq, 'N', ""));
        }
        return;
    }
    // The fault switch is read and cleared only for a D packet, so it hits the first data packet
    // after it is set.
    KermitFault fault = KermitFault::None;
    if (type == 'D') {
        std::lock_guard lk(b.mutex);
        fault = b.fault;
        b.fault = KermitFault::None;
    }
    // expected_seq is left alone, so the device's resend of the same packet is accepted.
    if (fault == KermitFault::Nak) {
        put(short_packet(seq, 'N', ""));
        return;
    }
    // No answer and no advance; the fault is already cleared, so a resend goes through.
    if (fault == KermitFault::Silent) return;
    // Under BadSeq the acknowledgement carries a wrong number while expected_seq advances as if it
    // were right.
    const uint8_t answer_seq = fault == KermitFault::BadSeq ? (seq + 5) % 64 : seq;
    b.expected_seq = (seq + 1) % 64;
    switch (type) {
        case 'S': {
            bool ack13;
            {
                std::lock_guard lk(b.mutex);
                ack13 = b.ack13;
            }
            // MAXL 94, TIMO 10, no padding, EOL CR, '#', no 8th-bit prefix, check 1, no repeats,
            // long packets, no windows, MAXLX 9024; the longer form adds what receivers add.
            std::string params = "~* @-#N1 \" ~~";
            // ack13 leaves the appended tail out of the parameters.
            if (!ack13) params += "  _ !";
            // An S packet starts a new image, dropping anything a previous transfer left.
            b.image.clear();
            put(short_packet(answer_seq, 'Y', params));
            return;
        }
        case 'D':
            decode_into(data, size, &b.image);
            put(short_packet(answer_seq, 'Y', ""));
            return;
        // finish_transfer sets Done, which ends the packet loop in on_kermit_bytes.
        case 'B':
            finish_transfer(b, short_packet(answer_seq, 'Y', ""));
            return;
        default:  // F, Z and anything else
            put(short_packet(answer_seq, 'Y', ""));
            return;
    }
}

// The Kermit bytes so far: every whole packet taken out and answered.
void on_kermit_bytes(Bootloader& b) {
    // Drops anything before a MARK, then takes whole packets while they last; a partial packet
    // stays in b.packet for the next bytes.
    std::vector<uint8_t>& p = b.packet;
    for (;;) {
        size_t mark = 0;
        while (mark < p.size() && p[mark] != 0x01) ++mark;
        p.erase(p.begin(), p.begin() + static_cast<long>(mark));
        if (p.size() < 5) return;
        const size_t len = p[1] - 32u;
        size_t header, data_size;
        // LEN of zero means an extended packet: LENX1 and LENX2 at 4 and 5, a header check at 6,
        // and lenx counting data plus CHECK, so LENX bytes of 1 and 1 give 96 and 95 data bytes.
        if (len == 0) {
            if (p.size() < 7) return;
            const size_t lenx = (p[4] - 32u) * 95 + (p[5] - 32u);
            if (check1(p.data() + 1, 5) != p[6] || lenx < 1) {
                // A bad header check is refused and only the MARK is dropped, so the scan restarts
                // at the next MARK.
                put(short_packet(b.expected_seq, 'N', ""));
                p.erase(p.begin());
                continue;
            }
            header = 7;
            data_size = lenx - 1;
        } else {
            // LEN of 1 or 2 cannot hold SEQ, TYPE and CHECK: only the MARK is dropped.
            if (len < 3) {
                p.erase(p.begin());
                continue;
            }
            header = 4;
            data_size = len - 3;
        }
        const size_t total = header + data_size + 1;  // through CHECK; CR after it
        // Waits for the CR too; it is not erased with the packet but skipped as junk on the next
        // scan.
        if (p.size() < total + 1) return;
        if (check1(p.data() + 1, total - 2) != p[total - 1]) {
            SimTrace("coproc", "bootloader-bad-check").emit();
            put(short_packet(b.expected_seq, 'N', ""));
            p.erase(p.begin(), p.begin() + static_cast<long>(total));
            continue;
        }
        std::vector<uint8_t> one(p.begin(), p.begin() + static_cast<long>(total));
        p.erase(p.begin(), p.begin() + static_cast<long>(total));
        on_packet(b, static_cast<uint8_t>((one[2] - 32u) & 63), static_cast<char>(one[3]),
                  one.data() + header, data_size);
        // Once a packet ends Kermit, the bytes after it stay buffered unread.
        if (b.step != Step::Kermit) return;
    }
}

// ---- The text dialogue (board context).

void on_byte(Bootloader& b, uint8_t c) {
    switch (b.step) {
        case Step::WaitLeader:
            if (c == 'U') {
                say(kMenu);
                b.step = Step::Menu;
            } else {
                // Each byte other than 'U' gets its own prompt.
                say(kPrompt);
            }
            return;
        case Step::Menu:
        case Step::Ready:
            if (c == 'U') {
                say(kMenu);
            } else if (c == 'b' && b.step == Step::Menu) {
                say(kBaudMenu);
                b.step = Step::BaudMenu;
            } else if (c == 'B' || c == '4') {
                b.nwp = c == 'B';
                say(b.nwp ? kAskNwpSlot : kAskMcuSlot);
                b.step = Step::Slot;
            }
            return;
        // A key not in kBauds leaves the dialogue in BaudMenu.
        case Step::BaudMenu: {
            for (const BaudChoice& choice : kBauds) {
                if (choice.choice != static_cast<char>(c)) continue;
                bool refused;
                {
                    std::lock_guard lk(b.mutex);
                    refused = b.refused.count(choice.rate) > 0;
                }
                if (refused) {
                    // A refused rate keeps the old rate; clearing frames_left lets the next byte
                    // start the prompts.
                    b.step = Step::Refused;
                    b.frames_left = 0;
                } else {
                    b.baud = choice.rate;
                    // The port changes rate here, before the device's next byte is read.
                    usart_model_set_peer_baud(kPort, choice.rate);
                    b.step = Step::NewRate;
                }
                SimTrace("coproc", "bootloader-baud")
                    .u32("rate", choice.rate)
                    .u32("refused", refused)
                    .emit();
                return;
            }
            return;
        }
        case Step::Refused:
            // At the old rate, a little later and again: the device measuring its first word
            // sees one that is no 0x55 frame at its rate.
            if (b.frames_left == 0) {
                b.frames_left = kRefusalAnswers;
                sim_events_schedule(kLeaderAnswerNs, send_refusal, nullptr);
            }
            return;
        case Step::NewRate: {
            // Any word: the device's leader at its new rate, garbled when it came before this
            // side took the rate (the chip switches at once; this model when it reads the
            // choice). 0x55 frames for the device's auto-baud, which it arms after its leader,
            // every 50 ms until its next leader says it has measured one.
            b.step = Step::Settling;
            b.frames_left = kAutoBaudFrames;
            sim_events_schedule(kLeaderAnswerNs, send_auto_baud_frame, nullptr);
            return;
        }
        case Step::Settling: {
            if (c != 'U') return;
            // Then the confirmation and the menu (in one write, merged).
            Chunking chunking;
            {
                std::lock_guard lk(b.mutex);
                chunking = b.chunking;
            }
            // The 'U' frames stop because the step has left Settling; Confirming ignores bytes
            // until the menu's then_ready sets Ready.
            b.step = Step::Confirming;
            if (chunking == Chunking::Merge) {
                queue_text(std::string(kBaudDone) + kMenu, kLeaderAnswerNs, true);
            } else {
                queue_text(kBaudDone, kLeaderAnswerNs);
                queue_text(kMenu, kLeaderAnswerNs, true);
            }
            return;
        }
        case Step::Confirming:
            return;
        case Step::Slot:
            // Only lowercase hex digits choose a slot; the slot itself is not kept.
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
                say(b.nwp ? kSendNwp : kSendMcu);
                b.step = Step::Kermit;
                // The packet buffer and sequence start afresh for each transfer.
                b.packet.clear();
                b.expected_seq = 0;
            }
            return;
        case Step::Kermit:
        case Step::Done:
            return;
    }
}

// Drains the ring in chunks of up to 4096 bytes under the lock and handles them without it;
// pending is cleared only when the ring is found empty, under the same lock on_received uses.
void process(void*) {
    Bootloader& b = bl();
    for (;;) {
        uint8_t chunk[4096];
        size_t n = 0;
        {
            std::lock_guard lk(b.mutex);
            if (!b.running || b.ring_size == 0) {
                b.pending = false;
                return;
            }
            while (n < sizeof chunk && b.ring_size > 0) {
                chunk[n++] = b.ring[b.ring_head];
                b.ring_head = (b.ring_head + 1) % kRingSize;
                --b.ring_size;
            }
        }
        for (size_t i = 0; i < n; ++i) {
            // From the byte where the dialogue reaches Kermit, the rest of the chunk goes to the
            // packet buffer at once, not byte by byte.
            if (b.step == Step::Kermit) {
                b.packet.insert(b.packet.end(), chunk + i, chunk + n);
                on_kermit_bytes(b);
                break;
            }
            on_byte(b, chunk[i]);
        }
    }
}

// The port transmitted (the firmware's context or the board's): kept, handled as a board event.
void on_received(const uint8_t* data, size_t size, void*) {
    Bootloader& b = bl();
    bool schedule = false;
    {
        std::lock_guard lk(b.mutex);
        if (!b.running) return;
        for (size_t i = 0; i < size && b.ring_size < kRingSize; ++i) {
            b.ring[(b.ring_head + b.ring_size) % kRingSize] = data[i];
            ++b.ring_size;
        }
        schedule = !b.pending;
        b.pending = true;
    }
    if (schedule) sim_events_schedule(0, process, nullptr);
}

// Only the receive callback is provided.
const UsartModelPeer kPeer = {on_received, nullptr, nullptr, nullptr, nullptr};

// "none" gives an empty set; otherwise a comma-separated list, so "9600,921600" gives {9600,
// 921600}, and any item that fails to parse makes the whole list fail.
bool parse_rates(const std::string& text, std::set<uint32_t>* out) {
    out->clear();
    if (text == "none") return true;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = text.find(',', at);
        const std::string item = text.substr(at, comma == std::string::npos ? comma : comma - at);
        uint32_t rate;
        if (!sim_control_parse_u32(item, 20000000, &rate)) return false;
        out->insert(rate);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return true;
}

}  // namespace

// Resets the ring and dialogue and attaches at 115200; the switches and the image counts in status
// carry over from earlier runs.
void coproc_bootloader_start(void) {
    Bootloader& b = bl();
    {
        std::lock_guard lk(b.mutex);
        b.running = true;
        b.ring_head = b.ring_size = 0;
        b.pending = false;
        b.status.running = true;
    }
    b.step = Step::WaitLeader;
    b.baud = kStartBaud;
    b.packet.clear();
    b.image.clear();
    b.texts.clear();
    usart_model_set_peer_baud(kPort, kStartBaud);
    usart_model_attach_peer(kPort, &kPeer);
}

// Detaches the port; scheduled events that fire afterwards see running false and do nothing.
void coproc_bootloader_stop(void) {
    Bootloader& b = bl();
    {
        std::lock_guard lk(b.mutex);
        if (!b.running) return;
        b.running = false;
        b.status.running = false;
    }
    usart_model_attach_peer(kPort, nullptr);
    usart_model_set_peer_baud(kPort, 0);
}

CoprocBootloaderStatus coproc_bootloader_status(void) {
    Bootloader& b = bl();
    std::lock_guard lk(b.mutex);
    CoprocBootloaderStatus s = b.status;
    // The rate reads 0 while stopped.
    s.baud_rate = b.running ? b.baud : 0;
    return s;
}

bool coproc_bootloader_verb(const SimControlArgs& args, SimControlReply* reply) {
    Bootloader& b = bl();
    if (args.size() == 1 && args[0] == "status") {
        const CoprocBootloaderStatus s = coproc_bootloader_status();
        reply->print(std::string("running ") + (s.running ? "yes" : "no") + " images " +
                     std::to_string(s.images) + " last-size " + std::to_string(s.last_image_size) +
                     " last-version " + (s.last_version.empty() ? "-" : s.last_version) + " baud " +
                     std::to_string(s.baud_rate));
        return reply->ok();
    }
    if (args.size() != 2) return reply->usage();
    // Every two-argument verb changes switches, so the rest runs under the lock.
    std::lock_guard lk(b.mutex);
    if (args[0] == "refuse-baud") {
        std::set<uint32_t> rates;
        if (!parse_rates(args[1], &rates)) return reply->usage();
        b.refused = rates;
        return reply->ok();
    }
    if (args[0] == "verdict") {
        if (args[1] == "ok")
            b.verdict = Verdict::Ok;
        else if (args[1] == "fail")
            b.verdict = Verdict::Fail;
        else if (args[1] == "silent")
            b.verdict = Verdict::Silent;
        else
            return reply->usage();
        return reply->ok();
    }
    if (args[0] == "chunking") {
        if (args[1] == "normal")
            b.chunking = Chunking::Normal;
        else if (args[1] == "split")
            b.chunking = Chunking::Split;
        else if (args[1] == "merge")
            b.chunking = Chunking::Merge;
        else
            return reply->usage();
        return reply->ok();
    }
    if (args[0] == "kermit") {
        // "normal" clears both the fault and ack13; each other option sets just one of them.
        if (args[1] == "normal") {
            b.fault = KermitFault::None;
            b.ack13 = false;
        } else if (args[1] == "nak") {
            b.fault = KermitFault::Nak;
        } else if (args[1] == "bad-seq") {
            b.fault = KermitFault::BadSeq;
        } else if (args[1] == "silent") {
            b.fault = KermitFault::Silent;
        } else if (args[1] == "ack13") {
            b.ack13 = true;
        } else {
            return reply->usage();
        }
        return reply->ok();
    }
    return reply->usage();
}
