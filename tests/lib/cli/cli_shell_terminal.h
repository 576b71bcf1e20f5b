// A shell session on a pipe pair with the test body as the terminal: the body holds the front-end
// side, sends keys and collects everything the shell prints into a CliTranscript. Waits poll
// every tick; under the virtual clock time passes whenever every thread waits, so a settle of a
// few ticks lets the shell handle all it was sent (and its 10 ms key time-out fire).
#pragma once

#include <stddef.h>
#include <string.h>

#include <cli/cli_shell.h>
#include <containers/pipe.h>
#include <vesk/core/kernel.h>

#include "cli_session_support.h"

namespace vesk_test {

class ShellTerminal {
  public:
    ShellTerminal(CliTranscript* transcript, CliRegistry* registry, const char* prompt = nullptr)
        : transcript_(transcript) {
        transcript_->size = 0;
        transcript_->overflowed = false;
        pipe_ = pipe_alloc(kCapacity, 1);
        shell_ = cli_shell_alloc(motd, this, pipe_.bobs_side, registry, nullptr);
        if (prompt) cli_shell_set_prompt(shell_, prompt);
        cli_shell_free_pipe_on_exit(shell_);
    }

    ~ShellTerminal() { finish(); }

    ShellTerminal(const ShellTerminal&) = delete;
    ShellTerminal& operator=(const ShellTerminal&) = delete;

    // Starts the session and waits for its first prompt.
    void start() {
        cli_shell_start(shell_);
        wait_for(">: ");
    }

    void send(const char* bytes) { send(bytes, strlen(bytes)); }
    void send(const void* bytes, size_t size) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        while (size > 0 && pipe_state(host()) == PipeStateOpen) {
            const size_t room = pipe_spaces_available(host());
            const size_t take = room < size ? room : size;
            if (take > 0) {
                pipe_send(host(), p, take);
                p += take;
                size -= take;
            } else {
                vesk_delay_tick(1);
            }
            collect();
        }
    }

    // Lets `ticks` pass, collecting the output.
    void settle(uint32_t ticks = 30) {
        for (uint32_t i = 0; i < ticks; ++i) {
            collect();
            vesk_delay_tick(1);
        }
        collect();
    }

    bool wait_for(const char* text, size_t from = 0) {
        for (uint32_t i = 0; i < 10000; ++i) {
            collect();
            if (transcript_->view(from).find(text) != std::string_view::npos) return true;
            vesk_delay_tick(1);
        }
        return false;
    }

    size_t mark() {
        collect();
        return transcript_->size;
    }

    // The session has ended: the shell frees its side of the pipe on the way out, which breaks
    // the pipe for the front-end.
    bool ended() { return host_ == nullptr || pipe_state(host_) == PipeStateBroken; }

    // The front-end goes away: its side of the pipe is freed.
    void hang_up() {
        if (host_ == nullptr) return;
        collect();
        pipe_free(host_);
        host_ = nullptr;
    }

    // Waits for the session to end, then frees the shell (which frees its side of the pipe).
    void finish() {
        if (shell_ == nullptr) return;
        hang_up();
        cli_shell_join(shell_);
        cli_shell_free(shell_);
        shell_ = nullptr;
    }

    // Waits up to `ticks` for the session to end by itself (exit, Ctrl+D); whether it did.
    bool ends_within(uint32_t ticks) {
        for (uint32_t i = 0; i < ticks && !ended(); ++i) {
            collect();
            vesk_delay_tick(1);
        }
        collect();
        return ended();
    }

    CliShell* shell() const { return shell_; }
    PipeSide* host() const { return host_; }

  private:
    static constexpr size_t kCapacity = 8192;

    static void motd(void*) { printf("hello\r\n"); }

    void collect() {
        if (host_ != nullptr) transcript_->collect(host_);
    }

    CliTranscript* transcript_;
    PipeSideBundle pipe_{};
    PipeSide*& host_ = pipe_.alices_side;
    CliShell* shell_ = nullptr;
};

}  // namespace vesk_test
