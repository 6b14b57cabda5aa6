// One large command to a worker (bench/remote_wire.py starts the loopback
// service and runs this): a session is started on the server given, one
// command carrying N doubles is sent and its reply awaited; printed are the
// payload and wire bytes, the time, and the peak memory above the start
// (resident set of the process and the environment's own count).
//   remote_wire_bench <host:port> [N]
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kestrum_c.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "runtime/env.h"
#include "runtime/work.h"

static double max_rss_bytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) * 1024.0;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: remote_wire_bench host:port [count]\n");
        return 2;
    }
    const long long n = argc > 2 ? std::atoll(argv[2]) : 8000000LL;
    KSMenv *env = nullptr;
    if (KSMemptyenv(&env) != 0) return 1;
    KSMsetintparam(env, "OutputFlag", 0);
    KSMsetstrparam(env, "ComputeServer", argv[1]);
    if (KSMstartenv(env) != 0) {
        std::fprintf(stderr, "start failed: %s\n", KSMgeterrormsg(env));
        return 1;
    }
    RemoteConnection *conn = env->owner.remote_connection;
    const double rss_before = max_rss_bytes();
    const long long mem_before = env->owner.mem_peak;
    std::vector<double> values(static_cast<size_t>(n));
    // Values of a solution vector: smooth, partly compressible.
    for (long long i = 0; i < n; i++) values[size_t(i)] = std::sin(0.001 * double(i)) * 100.0;
    const double payload = 8.0 * double(n);
    RemoteArgs args{};
    remote_args_add(&args, ARG_DOUBLE_ARRAY, n, values.data());
    const double sent_before = conn->stats.send_bytes;
    const double t0 = wall_clock();
    remote_lock(conn);
    int rc = remote_call_expect(conn, 999, nullptr, 1, &args, 0, nullptr);
    remote_unlock(conn);
    const double elapsed = wall_clock() - t0;
    const double wire = conn->stats.send_bytes - sent_before;
    const double rss_peak = max_rss_bytes() - rss_before;  // the vector included
    std::printf("result %d\n", rc);
    std::printf("payload_bytes %.0f\n", payload);
    std::printf("wire_bytes %.0f (request and reply)\n", wire);
    std::printf("seconds %.3f\n", elapsed);
    std::printf("peak_rss_above_start %.0f (%.2f x payload)\n", rss_peak, rss_peak / payload);
    std::printf("env_peak_above_start %lld (%.2f x payload, besides the caller's vector)\n",
                static_cast<long long>(env->owner.mem_peak - mem_before),
                double(env->owner.mem_peak - mem_before) / payload);
    KSMfreeenv(env);
    return rc;
}
