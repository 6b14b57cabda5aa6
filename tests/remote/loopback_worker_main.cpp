// The loopback worker as a process of its own, for runs by hand and for
// scripts such as the remote benchmark: it listens on 127.0.0.1, prints
// "PORT <n>" once it accepts requests, and serves until it receives SIGINT
// or SIGTERM or its standard input closes.
//
// Usage: loopback_worker [THREADS]   (the thread limit of its answer to a
// session's opening; 1024 by default)
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "loopback_worker.h"

namespace {

std::atomic<int> stop_requested{0};

void on_signal(int) { stop_requested.store(1); }

}  // namespace

int main(int argc, char **argv) {
    loopback::WorkerLimits limits;
    if (argc > 1) limits.threads = std::atoi(argv[1]);
    loopback::Worker worker;
    if (!worker.start(limits)) {
        std::fprintf(stderr, "loopback_worker: cannot listen on 127.0.0.1\n");
        return 1;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    std::printf("PORT %d\n", worker.port());
    std::fflush(stdout);
    // Standard input closing ends the worker as well, so that a script that
    // dies leaves no worker behind.
    std::thread watch([] {
        char c;
        while (read(0, &c, 1) > 0) {
        }
        stop_requested.store(1);
    });
    watch.detach();
    while (stop_requested.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    worker.stop();
    return 0;
}
