// The command line's TCP port from a system test: a shell client program (nc, socat) run
// interactively, and a whole script through netcat. Every wait is bounded (kShellPatience).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "host_test_support.h"

namespace vesk_test {

constexpr auto kShellPatience = std::chrono::seconds(60);  // the bound of any one wait

// A client program (nc, socat) run interactively: what is sent goes to its standard input, what
// it prints is collected.
class ShellClient {
  public:
    explicit ShellClient(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(out[1], 2);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_fd_ = in[1];
        out_fd_ = out[0];
    }
    ~ShellClient() {
        close_input();
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
    }
    bool send(const std::string& bytes) {
        size_t done = 0;
        while (in_fd_ >= 0 && done < bytes.size()) {
            const ssize_t n = write(in_fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return done == bytes.size();
    }
    // netcat (without -N) sends nothing for it; it ends once its input has ended and the other
    // side has closed.
    void close_input() {
        if (in_fd_ >= 0) close(in_fd_);
        in_fd_ = -1;
    }
    // "exit", then the end of the input: the client ends only when the device closes.
    int exit_session() {
        if (!send("exit\r")) return -1;
        close_input();
        return wait_exit();
    }
    // Reads until `text` has come (after `from`), the client has closed its output, or the bound.
    bool wait_for(const std::string& text, size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + kShellPatience;
        while (out_.find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline || !pump(deadline)) break;
        }
        return out_.find(text, from) != std::string::npos;
    }
    // Reads until the client ends by itself; its exit status, -1 when it is still running at the
    // bound.
    int wait_exit() {
        const auto deadline = std::chrono::steady_clock::now() + kShellPatience;
        while (out_fd_ >= 0 && std::chrono::steady_clock::now() < deadline) pump(deadline);
        while (!exited_ && std::chrono::steady_clock::now() < deadline) {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                exited_ = true;
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            } else {
                poll(nullptr, 0, 20);
            }
        }
        return exited_ ? status_ : -1;
    }
    void kill_now() {
        if (pid_ > 0 && !exited_) kill(pid_, SIGKILL);
    }
    const std::string& output() const { return out_; }

  private:
    bool pump(std::chrono::steady_clock::time_point deadline) {
        if (out_fd_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{out_fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left > 0 ? (left < 200 ? left : 200) : 0)) <= 0)
            return true;
        char buf[4096];
        const ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n > 0) {
            out_.append(buf, static_cast<size_t>(n));
        } else {
            close(out_fd_);
            out_fd_ = -1;
        }
        return true;
    }

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string out_;
    bool exited_ = false;
    int status_ = -1;
};

// A script through netcat to the shell at 127.0.0.1:port (the end of its input is not sent on:
// the device must close, within 60 s); the whole transcript.
inline CommandResult nc_script(uint16_t port, const std::string& script) {
    return run_command("printf %s " + shell_quote(script) + " | timeout 60 nc 127.0.0.1 " +
                       std::to_string(port));
}

}  // namespace vesk_test
