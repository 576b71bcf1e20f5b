// The simulator as a real process for system tests: started with options and a fresh state
// directory, its log port (standard output) and standard error read as they come, stopped with
// a signal, its exit status collected.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sim_test {

using Clock = std::chrono::steady_clock;
constexpr auto kGenerous = std::chrono::seconds(60);

struct StateDir {
    std::string path;
    StateDir() {
        char tmpl[] = "/tmp/vesk_sim_state_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~StateDir() {
        const std::string cmd = "rm -rf '" + path + "'";
        (void)!system(cmd.c_str());
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A line of the log port under `tag` at info level.
inline std::string info_line(const std::string& tag, const std::string& message) {
    return "[I][" + tag + "] \x1b[0m" + message + "\r\n";
}

// How often `what` stands in `text`.
inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class SimProcess {
  public:
    SimProcess(const std::string& binary, const std::vector<std::string>& args) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(binary.c_str()));
            // Simulators of the suites run side by side: none forwards host ports unless asked
            // (first, so that the arguments given keep their places at the end of the line).
            static char no_network[] = "--network=none";
            bool network_given = false;
            for (const std::string& a : args) network_given |= a.rfind("--network", 0) == 0;
            if (!network_given) argv.push_back(no_network);
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }
    ~SimProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
        if (err_fd_ >= 0) close(err_fd_);
    }

    // Reads until `text` has appeared on the log port, the process has closed its output, or
    // the time-out has passed; true when it appeared.
    bool wait_for(const std::string& text, Clock::duration timeout = kGenerous) {
        return wait_in(out_, text, timeout);
    }
    // Reads until `text` has appeared `times` times on the log port (false as wait_for).
    bool wait_for_count(const std::string& text, size_t times,
                        Clock::duration timeout = kGenerous) {
        const auto deadline = Clock::now() + timeout;
        while (count(out_, text) < times) {
            if (Clock::now() >= deadline || !pump(deadline)) return count(out_, text) >= times;
        }
        return true;
    }
    // The same on standard error.
    bool wait_for_error(const std::string& text, Clock::duration timeout = kGenerous) {
        return wait_in(err_, text, timeout);
    }

    // Reads until the process has closed its output (it has exited) and collects its exit code;
    // -1 when it is still running at the time-out, -signal when a signal ended it.
    int wait_exit(Clock::duration timeout = kGenerous) {
        const auto deadline = Clock::now() + timeout;
        while (!exited_ && Clock::now() < deadline) {
            if (!pump(deadline)) reap(true);
        }
        return exited_ ? status_ : -1;
    }

    // Reads the process's output for `duration`: the pause between two looks at its state.
    void read_for(Clock::duration duration) {
        const auto deadline = Clock::now() + duration;
        while (Clock::now() < deadline && pump(deadline)) {
        }
    }

    bool running() {
        reap(false);
        return !exited_;
    }
    void signal(int signo) { kill(pid_, signo); }
    pid_t pid() const { return pid_; }
    const std::string& log() const { return out_; }
    const std::string& errors() const { return err_; }

  private:
    bool wait_in(const std::string& stream, const std::string& text, Clock::duration timeout) {
        const auto deadline = Clock::now() + timeout;
        while (stream.find(text) == std::string::npos) {
            if (Clock::now() >= deadline || !pump(deadline))
                return stream.find(text) != std::string::npos;
        }
        return true;
    }

    // One round of reading from both pipes; false once both are closed.
    bool pump(Clock::time_point deadline) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (out_fd_ < 0 && err_fd_ < 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (poll(fds, 2, static_cast<int>(left > 0 ? (left < 200 ? left : 200) : 0)) < 0)
            return true;
        drain(&out_fd_, fds[0].revents, &out_);
        drain(&err_fd_, fds[1].revents, &err_);
        return true;
    }
    static void drain(int* fd, short revents, std::string* into) {
        if (*fd < 0 || !(revents & (POLLIN | POLLHUP))) return;
        char buf[4096];
        const ssize_t n = read(*fd, buf, sizeof buf);
        if (n > 0) {
            into->append(buf, static_cast<size_t>(n));
        } else {
            close(*fd);
            *fd = -1;
        }
    }
    void reap(bool block) {
        if (exited_) return;
        int raw = 0;
        if (waitpid(pid_, &raw, block ? 0 : WNOHANG) == pid_) {
            exited_ = true;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        }
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    bool exited_ = false;
    int status_ = -1;
};

}  // namespace sim_test
