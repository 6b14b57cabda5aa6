// Runs a piece of a test that may never end on a fault (a read of an
// endless input) in a child process with a generous deadline: the child
// is stopped when the deadline passes, so that a hang turns into a failure
// instead of a test run that never ends.  The deadline decides nothing
// else.  What the child reports travels back through a pipe.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "kestrum_c.h"

// Runs body in a child process that is killed after `seconds`; body
// writes its report into the descriptor it is given.  Returns 1 when the
// child ended by itself (*report holds what it wrote), 0 when it was
// stopped or could not be started.
inline int child_run_with_deadline(const std::function<void(int)> &body, unsigned seconds,
                                   std::string *report) {
    report->clear();
    int fds[2];
    if (pipe(fds) != 0) return 0;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    if (pid == 0) {
        close(fds[0]);
        alarm(seconds);  // ends the child by SIGALRM when it hangs
        body(fds[1]);
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fds[0], buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        report->append(buffer, size_t(got));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 0;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes text into the report descriptor of a child.
inline void child_report(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += size_t(put);
    }
}

// Runs `call` (which returns an error code and may fill a message) in a
// child process with a deadline.  1 when the call ended, with its code in
// *code and its message in *message; 0 when it had to be stopped.
inline int child_call_with_deadline(const std::function<int(std::string *)> &call,
                                    unsigned seconds, int *code, std::string *message) {
    std::string report;
    int ended = child_run_with_deadline(
        [&](int fd) {
            std::string text;
            int rc = call(&text);
            child_report(fd, std::to_string(rc) + "\n" + text);
        },
        seconds, &report);
    size_t line_end = report.find('\n');
    if (!ended || line_end == std::string::npos) return 0;
    *code = std::stoi(report.substr(0, line_end));
    *message = report.substr(line_end + 1);
    return 1;
}

// Reads the model file `path` with KSMreadmodel on a fresh quiet
// environment in a child process, with a deadline of five minutes.  1 when
// the read ended (its code and message in *code and *message), 0 when it
// had to be stopped.
inline int child_read_model(const std::string &path, int *code, std::string *message) {
    return child_call_with_deadline(
        [&](std::string *text) {
            KSMenv *env = nullptr;
            if (KSMemptyenv(&env) != 0) return -1;
            KSMsetintparam(env, "OutputFlag", 0);
            int rc = KSMstartenv(env);
            KSMmodel *model = nullptr;
            if (rc == 0) rc = KSMreadmodel(env, path.c_str(), &model);
            *text = KSMgeterrormsg(env);
            if (model != nullptr) KSMfreemodel(model);
            KSMfreeenv(env);
            return rc;
        },
        300, code, message);
}
