// Other solvers run as programs on files the library wrote: found on PATH,
// started with a fixed argument list (no shell, nothing built into a
// command line), in a folder of the test's own, with their output captured
// in a file there, and stopped when they run past a time limit.  A peer
// that is stopped does not decide the case: the test is marked skipped
// with a message, and the code after the peer's run leaves it at once
// (PEER_SKIPPED), so that the verdict never depends on how fast the peer
// is on the machine.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

// The path of `program` in a folder of PATH where it is an executable file,
// or "" when there is none.
inline std::string peer_find(const char *program) {
    const char *path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        std::string candidate = folder + "/" + program;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// The time a peer may take on one model.  The models the tests give the
// peers are small (MIPLIB's small set at most), which they solve in
// seconds; only a peer that hangs or a machine far too loaded reaches it.
constexpr int PEER_TIME_LIMIT_SECONDS = 120;

// The result of peer_run for a peer stopped at its time limit.
constexpr int PEER_TIMED_OUT = -2;

// True once a peer of the current test was stopped at its limit (the test is
// then marked skipped): the code that would read the peer's results returns
// instead, `if (PEER_SKIPPED()) return;`.
#define PEER_SKIPPED() (::testing::Test::IsSkipped())

// Runs args (args[0] the program's path) in the folder `dir` with standard
// output and error going to the file `output`, the numerical libraries on
// one thread each (so that the run does not depend on the machine's cores).
// The exit status, or -1 when the program did not run to an exit.  A peer
// still running after `seconds` is killed with its process group: the
// current test is marked skipped with a message naming the program and the
// limit, and the result is PEER_TIMED_OUT.
inline int peer_run(const std::vector<std::string> &args, const std::string &dir,
                    const std::string &output, int seconds = PEER_TIME_LIMIT_SECONDS) {
    // Everything the child needs is built before the fork: between fork and
    // exec it calls only async-signal-safe functions.
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1"};
    for (char **e = environ; *e != nullptr; e++)
        if (std::strncmp(*e, "OPENBLAS_NUM_THREADS=", 21) != 0 &&
            std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0)
            env_text.push_back(*e);
    std::vector<char *> envp;
    for (const std::string &e : env_text) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // A group of its own, so that whatever the peer starts is stopped
        // with it.
        setpgid(0, 0);
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || chdir(dir.c_str()) != 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
        close(fd);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    setpgid(pid, pid);  // also here: the group exists whichever process runs first
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    long pause_us = 1000;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            const std::string program = args.empty() ? std::string("the peer") : args[0];
            [&] {
                GTEST_SKIP() << program << " did not finish within its limit of " << seconds
                             << " s (output in " << output << "); the case is skipped";
            }();
            return PEER_TIMED_OUT;
        }
        const timespec pause{0, pause_us * 1000};
        nanosleep(&pause, nullptr);
        if (pause_us < 50000) pause_us *= 2;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string peer_slurp(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The number that follows the first occurrence of `key` in `text` (after
// blanks); NaN when the key or the number is missing.
inline double peer_number_after(const std::string &text, const std::string &key) {
    size_t at = text.find(key);
    if (at == std::string::npos) return std::nan("");
    const char *start = text.c_str() + at + key.size();
    char *end = nullptr;
    double value = std::strtod(start, &end);
    return end == start ? std::nan("") : value;
}
