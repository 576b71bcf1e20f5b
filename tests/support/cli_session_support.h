// Runs a command handler as a shell does, for tests inside a firmware run: in a thread of its own
// whose standard streams are one side of a pipe, while the test thread acts as the host on the
// other side, sending keys and bytes and collecting everything the command prints.
//
// What the command prints goes into a CliTranscript, a fixed buffer outside the system heap, so
// the test can read it after the run. Waits poll the pipe every tick; under the virtual clock
// time passes whenever everything waits.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>

#include <cli/cli_command.h>
#include <containers/pipe.h>
#include <vesk/core/kernel.h>
#include <vesk/core/thread.h>
#include <vesk/core/vesk_string.h>

namespace vesk_test {

struct CliTranscript {
    static constexpr size_t kMax = 4u << 20;
    char bytes[kMax];
    size_t size = 0;
    bool overflowed = false;

    std::string_view view(size_t from = 0) const {
        return from < size ? std::string_view(bytes + from, size - from) : std::string_view();
    }
    std::string text() const { return std::string(bytes, size); }

    // Appends everything waiting on the host's side of a session's pipe.
    void collect(PipeSide* host) {
        for (size_t n = pipe_bytes_available(host); n > 0; n = pipe_bytes_available(host)) {
            char piece[1024];
            const size_t got = pipe_receive(host, piece, n < sizeof piece ? n : sizeof piece);
            const size_t room = kMax - size;
            const size_t keep = got < room ? got : room;
            memcpy(bytes + size, piece, keep);
            size += keep;
            if (keep < got) overflowed = true;
        }
    }
};

class CliSession {
  public:
    struct Options {
        const char* thread_name = "cli_command";
        size_t stack_size = 2048;  // the command table's stacks
        size_t pipe_capacity = 4096;
    };

    CliSession(CliTranscript* transcript, CliCommandExecuteCallback command, const char* args)
        : CliSession(transcript, command, args, Options{}) {}

    CliSession(CliTranscript* transcript, CliCommandExecuteCallback command, const char* args,
               const Options& options)
        : transcript_(transcript), command_(command) {
        transcript_->size = 0;
        transcript_->overflowed = false;
        snprintf(args_, sizeof args_, "%s", args);
        pipe_ = pipe_alloc(options.pipe_capacity, 1);
        thread_ = vesk_thread_alloc_ex(options.thread_name, options.stack_size, body, this);
        vesk_thread_start(thread_);
    }

    ~CliSession() { finish(); }

    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;

    // Sends the bytes to the command, collecting its output meanwhile; false when the command
    // ended or the pipe broke before all of them went.
    bool send(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        while (size > 0) {
            if (pipe_state(host()) == PipeStateBroken || !running()) return false;
            const size_t room = pipe_spaces_available(host());
            const size_t take = room < size ? room : size;
            if (take > 0) {
                pipe_send(host(), bytes, take);
                bytes += take;
                size -= take;
            } else {
                vesk_delay_tick(1);
            }
            collect();
        }
        return true;
    }
    bool send(const char* text) { return send(text, strlen(text)); }

    // Collects output until `text` has arrived at or after `from` (true), or until the command
    // ended without it (false).
    bool wait_for(const char* text, size_t from = 0) {
        for (;;) {
            collect();
            if (transcript_->view(from).find(text) != std::string_view::npos) return true;
            if (!running() && pipe_bytes_available(host()) == 0) return false;
            vesk_delay_tick(1);
        }
    }

    // Collects output until the transcript holds `count` bytes after `from` (true), or until the
    // command ended first (false).
    bool wait_for_bytes(size_t count, size_t from = 0) {
        for (;;) {
            collect();
            if (transcript_->size >= from + count) return true;
            if (!running() && pipe_bytes_available(host()) == 0) return false;
            vesk_delay_tick(1);
        }
    }

    // The host goes away: the command sees the end of its pipe.
    void hang_up() { pipe_close(host()); }

    // Whether the command still runs after `ticks` more ticks of collecting its output.
    bool still_running_after(uint32_t ticks) {
        for (uint32_t i = 0; i < ticks && running(); ++i) {
            collect();
            vesk_delay_tick(1);
        }
        collect();
        return running();
    }

    // Collects output until the command has ended, then frees the thread and the pipe.
    void finish() {
        if (thread_ == nullptr) return;
        while (running()) {
            collect();
            vesk_delay_tick(1);
        }
        collect();
        vesk_thread_join(thread_);
        vesk_thread_free(thread_);
        thread_ = nullptr;
        pipe_free(pipe_.bobs_side);
        pipe_free(pipe_.alices_side);
    }

    // Bytes collected so far: the position to wait from for what comes next.
    size_t mark() {
        collect();
        return transcript_->size;
    }

    PipeSide* command_side() const { return pipe_.bobs_side; }

  private:
    static int32_t body(void* context) {
        auto* session = static_cast<CliSession*>(context);
        pipe_install_as_stdio(session->pipe_.bobs_side);
        VeskString* args = vesk_string_alloc_set_str(session->args_);
        session->command_(session->pipe_.bobs_side, args, nullptr);
        vesk_string_free(args);
        return 0;
    }

    PipeSide* host() const { return pipe_.alices_side; }
    bool running() { return vesk_thread_get_state(thread_) != VeskThreadStateStopped; }

    void collect() { transcript_->collect(host()); }

    CliTranscript* transcript_;
    CliCommandExecuteCallback command_;
    char args_[512];
    PipeSideBundle pipe_{};
    VeskThread* thread_ = nullptr;
};

}  // namespace vesk_test
