// Helpers for suites that meet real host peers (tar, node, the project's host tools): shell
// commands with their output, free loopback ports, temporary folders and whole-file reads and
// writes, and peer processes that live as long as their owner.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vesk_test {

struct CommandResult {
    int status;          // the exit status, -1 when the command did not exit normally
    std::string output;  // standard output and standard error
};

// A word for the shell, in single quotes.
inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline CommandResult run_command(const std::string& cmd) {
    const std::string full = "export LANG=C.UTF-8 LC_ALL=C.UTF-8; " + cmd + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (p == nullptr) return {-1, "popen failed"};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// A port of 127.0.0.1 that was free when asked (0 when none could be had), for TCP or, with
// SOCK_DGRAM, for UDP; another program may take it before the caller binds it, as for any test
// that picks ports.
inline uint16_t free_loopback_port(int type = SOCK_STREAM) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

inline uint16_t free_udp_port() {
    return free_loopback_port(SOCK_DGRAM);
}

// A fresh folder under $TMPDIR (or /tmp), removed with its content at the end of the scope.
class HostTempDir {
  public:
    explicit HostTempDir(const char* prefix = "vesktest") {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
        path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~HostTempDir() {
        if (!path_.empty()) run_command("rm -rf " + shell_quote(path_));
    }
    HostTempDir(const HostTempDir&) = delete;
    HostTempDir& operator=(const HostTempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void write_whole_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::vector<uint8_t> read_whole_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f),
                                std::istreambuf_iterator<char>());
}

// A peer process (a shell line), killed and reaped by the destructor; its standard output and
// error in the file `out`. Its standard input stays open and silent: openssl s_server ends a
// connection at the end of its input.
class PeerProcess {
  public:
    PeerProcess(const std::string& line, const std::string& out) : out_(out) {
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        input_ = in[1];
        pid_ = fork();
        if (pid_ == 0) {
            // A group of its own, which the end kills whole (a pipeline's processes too), and
            // killed with the test process should that end first (a time-out's kill).
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(in[0], 0);
            dup2(fd, 1);
            dup2(fd, 2);
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);  // as the child does: whichever comes first
        close(in[0]);
    }
    ~PeerProcess() {
        if (input_ >= 0) close(input_);
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    // Writes `text` to its standard input; false when it could not be written whole.
    bool send(const std::string& text) const {
        return input_ >= 0 &&
               ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // What it wrote so far.
    std::string output() const {
        std::ifstream f(out_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::string out_;
};

}  // namespace vesk_test
