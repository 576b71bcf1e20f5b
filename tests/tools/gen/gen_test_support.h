// Running the build's generators from tests: a scratch folder and a command's output and status.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace gen_test {

// A command's exit status and its output with standard error merged in; the status is -1 when the
// command could not be started or did not exit normally.
struct Result {
    int status;
    std::string output;
};

// Runs a shell command; standard error is merged into the output.
inline Result run(const std::string& command) {
    Result r{-1, ""};
    // All output is read up to end of file before pclose waits for the command.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int raw = pclose(p);
    // A command ended by a signal gives -1 rather than its raw wait status.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

inline std::string quote(const std::string& s) {
    std::string out = "'";
    // Each single quote becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'
    // for the shell.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/vesk_gen_XXXXXX";
        // mkdtemp replaces the six X's in place and creates the folder; the destructor removes it
        // with all its contents.
        path = mkdtemp(tmpl);
    }
    ~TempDir() { run("rm -rf " + quote(path)); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline long long mtime_ns(const std::string& path) {
    struct stat st {};
    // -1 for a missing file, which the generator tests use to show nothing was written; otherwise
    // nanoseconds, so a rewrite within the same second still shows.
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace gen_test
