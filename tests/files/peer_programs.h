// Other solvers run as programs on files the library wrote: found on PATH,
// started with a fixed argument list (no shell, nothing built into a
// command line), in a folder of the test's own, with their output captured
// in a file there.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Runs args (args[0] the program's path) in the folder `dir` with standard
// output and error going to the file `output`, the numerical libraries on
// one thread each (so that the run does not depend on the machine's cores).
// The exit status, or -1 when the program did not run to an exit.
inline int peer_run(const std::vector<std::string> &args, const std::string &dir,
                    const std::string &output) {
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
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || chdir(dir.c_str()) != 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
        close(fd);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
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
