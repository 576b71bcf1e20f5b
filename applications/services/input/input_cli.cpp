// The "input" command; what it does is in input_cli.h.
//
// The dump's subscriber runs in "InputSrv" with the pubsub's lock held: it only copies the event
// into the command's queue, without waiting. A session that stops reading stalls the command's
// own output, never the service: once the queue is full further events are dropped and counted
// (logged when the dump ends), and the unsubscribe at the end never waits on a publisher.
#include "input_cli.h"

#include <inttypes.h>
#include <stdio.h>

#include <atomic>

#include <cli/cli_args.h>
#include <cli/cli_handler.h>
#include <vesk/core/log.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/record.h>

#include "input.h"

namespace {

constexpr char kTag[] = "InputCli";
constexpr uint32_t kDumpQueueEvents = 8;
constexpr uint32_t kDumpPollMs = 100;

void print_usage() {
    puts("Usage: input <command>\r");
    puts("Commands:\r");
    puts("\tdump - Dumps incoming input events\r");
    puts("\tsend <key> <type> - Inject input\r");
}

struct Dump {
    VeskMessageQueue* queue;
    std::atomic<uint32_t> dropped;
};

void dump_on_event(const void* message, void* context) {
    auto* dump = static_cast<Dump*>(context);
    if (vesk_message_queue_put(dump->queue, message, 0) != VeskStatusOk)
        dump->dropped.fetch_add(1, std::memory_order_relaxed);
}

void input_cli_dump(PipeSide* pipe) {
    auto* pubsub = static_cast<VeskPubSub*>(vesk_record_open(RECORD_INPUT_EVENTS));
    Dump dump{vesk_message_queue_alloc(kDumpQueueEvents, sizeof(InputEvent)), {0}};
    VeskPubSubSubscription* subscription = vesk_pubsub_subscribe(pubsub, dump_on_event, &dump);
    puts("Press CTRL+C to stop\r");
    fflush(stdout);
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        InputEvent event;
        if (vesk_message_queue_get(dump.queue, &event, kDumpPollMs) != VeskStatusOk) continue;
        printf("key: %s type: %s\r\n", input_get_key_name(event.key),
               input_get_type_name(event.type));
        fflush(stdout);
    }
    vesk_pubsub_unsubscribe(pubsub, subscription);
    vesk_record_close(RECORD_INPUT_EVENTS);
    const uint32_t dropped = dump.dropped.load(std::memory_order_relaxed);
    if (dropped > 0)
        vesk_log_warn(kTag, "Dump dropped %" PRIu32 " events it could not keep up with", dropped);
    vesk_message_queue_free(dump.queue);
}

// True when the key and the type are both given and known; the event is then published.
bool input_cli_send(VeskString* args) {
    VeskString* key_word = vesk_string_alloc();
    VeskString* type_word = vesk_string_alloc();
    InputKey key;
    InputType type;
    const bool known = args_read_string_and_trim(args, key_word) &&
                       args_read_string_and_trim(args, type_word) &&
                       input_key_from_name(vesk_string_get_cstr(key_word), &key) &&
                       input_type_from_name(vesk_string_get_cstr(type_word), &type);
    vesk_string_free(type_word);
    vesk_string_free(key_word);
    if (!known) return false;
    const InputEvent event = {key, type, 0, 0};
    auto* pubsub = static_cast<VeskPubSub*>(vesk_record_open(RECORD_INPUT_EVENTS));
    vesk_pubsub_publish(pubsub, &event);
    vesk_record_close(RECORD_INPUT_EVENTS);
    return true;
}

}  // namespace

void input_cli_command(PipeSide* pipe, VeskString* args, void* context) {
    (void)context;
    VeskString* command = vesk_string_alloc();
    bool done = false;
    if (args_read_string_and_trim(args, command)) {
        if (vesk_string_equal_str(command, "dump")) {
            input_cli_dump(pipe);
            done = true;
        } else if (vesk_string_equal_str(command, "send")) {
            done = input_cli_send(args);
        }
    }
    if (!done) print_usage();
    vesk_string_free(command);
}
