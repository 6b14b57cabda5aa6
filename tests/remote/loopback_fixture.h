// The loopback service of the remote-client tests (loopback_service.py):
// a fixture starts it on 127.0.0.1 with a scenario, stops it at the end of
// the test and reads its request log.  With tls set it first makes a
// self-signed certificate for 127.0.0.1 (openssl req -x509) and the service
// speaks HTTPS with it.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"

namespace loopback {

// One request as the service logged it: the raw JSON line.
struct Request {
    std::string line;
    bool has(const std::string &text) const { return line.find(text) != std::string::npos; }
};

class Service {
  public:
    Service() {
        char pattern[] = "/tmp/ksm_loopback_XXXXXX";
        const char *made = mkdtemp(pattern);
        dir_ = made != nullptr ? made : "";
    }
    ~Service() {
        stop();
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Starts the service with a scenario (JSON text); false when it did not
    // come up.
    bool start(const std::string &scenario, bool tls = false) {
        if (dir_.empty()) return false;
        std::ofstream(path("scenario.json")) << scenario;
        std::vector<std::string> args = {"python3",
                                         KSM_SOURCE_DIR "/tests/remote/loopback_service.py",
                                         path("scenario.json"), path("log.jsonl")};
        if (tls) {
            std::string cmd =
                "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                path("key.pem") + "' -out '" + path("cert.pem") + "' 2>/dev/null";
            if (std::system(cmd.c_str()) != 0) return false;
            args.push_back(path("cert.pem"));
            args.push_back(path("key.pem"));
        }
        // Everything the child needs is made before the fork: the test
        // process has threads by then (loopback workers, a client's
        // threads), and a child that allocates can block for good on a
        // lock one of them held at the fork, leaving this process waiting
        // for the port line.  Both pipe ends close at the exec; the child's
        // standard output is its own copy.
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return false;
        }
        FILE *out = fdopen(fds[0], "r");
        char line[128] = {0};
        bool ok = out != nullptr && std::fgets(line, sizeof line, out) != nullptr &&
                  std::sscanf(line, "PORT %d", &port_) == 1;
        if (out != nullptr) std::fclose(out);
        return ok;
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string url(const char *scheme = "http") const {
        return std::string(scheme) + "://" + host();
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    std::string cert() const { return path("cert.pem"); }

    std::vector<Request> requests() const {
        std::vector<Request> out;
        std::ifstream in(path("log.jsonl"));
        for (std::string line; std::getline(in, line);) out.push_back(Request{line});
        return out;
    }
    // The requests whose log line holds every text given.
    std::vector<Request> matching(std::initializer_list<std::string> texts) const {
        std::vector<Request> out;
        for (const Request &r : requests()) {
            bool all = true;
            for (const std::string &t : texts) all = all && r.has(t);
            if (all) out.push_back(r);
        }
        return out;
    }

  private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// The log of an environment written to a file, read back after its free.
inline std::string read_file(const std::string &name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An environment set up for a session with the service: its log goes to a
// file of the service's folder, not to the console.
inline KSMenv *session_env(const Service &svc) {
    KSMenv *env = nullptr;
    if (KSMemptyenv(&env) != 0) return env;
    KSMsetintparam(env, "LogToConsole", 0);
    KSMsetstrparam(env, "LogFile", svc.path("client.log").c_str());
    return env;
}

// JSON text of one route of a scenario.
inline std::string route(const char *method, const std::string &path, const std::string &replies) {
    return std::string("{\"method\": \"") + method + "\", \"path\": \"" + path +
           "\", \"replies\": " + replies + "}";
}

}  // namespace loopback

namespace loopback {

// Sets an environment variable for the scope of a test.
class ScopedVariable {
  public:
    ScopedVariable(const char *name, const char *value) : name_(name) {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedVariable() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_, old_;
    bool had_ = false;
};

// What a file descriptor (1 or 2) receives while the capture lives.
class Capture {
  public:
    Capture(int fd, const std::string &file) : fd_(fd), file_(file) {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_ = dup(fd);
        FILE *f = std::fopen(file.c_str(), "w");
        if (f != nullptr) {
            dup2(fileno(f), fd);
            std::fclose(f);
        }
    }
    std::string finish() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
        return read_file(file_);
    }
    ~Capture() { finish(); }

  private:
    int fd_;
    int saved_ = -1;
    std::string file_;
};

}  // namespace loopback
