// One model through a remote session or locally, for bench/remote_overhead.py:
// the model is read (KSMreadmodel), optimized, its X read and the model
// freed; each phase is timed and, on a remote session, its HTTP requests and
// bytes are counted from the client's request log (CSClientLog 2: one line
// per transfer with the bytes sent and received).  The batch mode reads the
// model in a CSBatchMode environment of a manager and measures the peak
// resident memory of KSMoptimizebatch above the loaded model.
//
//   remote_overhead_bench local  MODEL.mps
//   remote_overhead_bench remote MODEL.mps HOST:PORT
//   remote_overhead_bench batch  MODEL.mps http://HOST:PORT
// With REMOTE_OVERHEAD_TRACE set, a remote run copies the session's log
// (every request) to standard error.
//
// Printed, one figure a line: "phase <name> seconds <s> requests <n> up <b>
// down <b>", "status", "objval", "raw_bytes" (local: the size of the
// model's arrays as a load sends them), "commstats <six figures>" (remote),
// "batch_peak_bytes" (batch).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestrum_c.h"

namespace {

struct Transfers {
    long requests = 0;
    long long up = 0;
    long long down = 0;
    bool trace = false;  // every log line to standard error
};

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A request line of the client log reads
// "[client] info  : METHOD URL STATUS RES 1.23ms UP DOWN PORT".
void on_log(const char *message, void *data) {
    auto *t = static_cast<Transfers *>(data);
    if (t->trace) std::fprintf(stderr, "%s", message);
    const char *at = std::strstr(message, "[client] ");
    if (at == nullptr) return;
    at = std::strstr(at, " : ");
    if (at == nullptr) return;
    char method[16], url[2048];
    long status = 0;
    int res = 0;
    double ms = 0;
    long long up = 0, down = 0;
    long port = 0;
    if (std::sscanf(at + 3, "%15s %2047s %ld %d %lfms %lld %lld %ld", method, url, &status, &res,
                    &ms, &up, &down, &port) != 8)
        return;
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "PUT") != 0 &&
        std::strcmp(method, "POST") != 0 && std::strcmp(method, "DELETE") != 0)
        return;
    t->requests++;
    t->up += up;
    t->down += down;
}

void print_phase(const char *name, double seconds, const Transfers &before,
                 const Transfers &after) {
    std::printf("phase %s seconds %.6f requests %ld up %lld down %lld\n", name, seconds,
                after.requests - before.requests, after.up - before.up, after.down - before.down);
}

long long status_kb(const char *key) {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long long kb = -1;
    const size_t len = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::strncmp(line, key, len) == 0) kb = std::atoll(line + len);
    std::fclose(f);
    return kb;
}

// The bytes a load sends for the model's arrays: 8 per double, 4 per int,
// 8 per column start (a 64-bit array), 1 per sense and type, and the names
// with their terminators.
double raw_bytes(KSMmodel *m) {
    int n = 0, rows = 0, nnz = 0;
    KSMgetintattr(m, "NumVars", &n);
    KSMgetintattr(m, "NumConstrs", &rows);
    KSMgetintattr(m, "NumNZs", &nnz);
    std::printf("rows %d\ncols %d\nnonzeros %d\n", rows, n, nnz);
    double bytes = 8.0 * (3.0 * n + rows + nnz)  // obj, lb, ub; rhs; values
                   + 8.0 * n                      // column starts
                   + 4.0 * (double(n) + nnz)      // column lengths; row indices
                   + double(n) + rows;            // types; senses
    for (int j = 0; j < n; j++) {
        char *name = nullptr;
        if (KSMgetstrattrelement(m, "VarName", j, &name) == 0 && name != nullptr)
            bytes += double(std::strlen(name)) + 1.0;
    }
    for (int i = 0; i < rows; i++) {
        char *name = nullptr;
        if (KSMgetstrattrelement(m, "ConstrName", i, &name) == 0 && name != nullptr)
            bytes += double(std::strlen(name)) + 1.0;
    }
    return bytes;
}

int fail(KSMenv *env, const char *what, int rc) {
    std::fprintf(stderr, "%s: %d %s\n", what, rc, env != nullptr ? KSMgeterrormsg(env) : "");
    return 1;
}

int run_batch(const char *file, const char *manager) {
    KSMenv *env = nullptr;
    if (KSMemptyenv(&env) != 0) return 1;
    KSMsetintparam(env, "OutputFlag", 0);
    KSMsetstrparam(env, "CSManager", manager);
    KSMsetintparam(env, "CSBatchMode", 1);
    int rc = KSMstartenv(env);
    if (rc != 0) return fail(env, "start", rc);
    KSMmodel *m = nullptr;
    rc = KSMreadmodel(env, file, &m);
    if (rc != 0) return fail(env, "read", rc);
    // A submission needs a tagged element; the tag is set before the peak
    // is reset.
    KSMsetstrattrelement(m, "VTag", 0, "x0");
    KSMupdatemodel(m);
    // The peak is reset to the present resident set, so that the high-water
    // mark after the call is the submission's own peak over the model.
    FILE *clear = std::fopen("/proc/self/clear_refs", "w");
    const bool reset = clear != nullptr && std::fputs("5", clear) >= 0;
    if (clear != nullptr) std::fclose(clear);
    const long long rss_before = status_kb("VmRSS:");
    const long long hwm_before = status_kb("VmHWM:");
    // The environment's own count (MemUsed, MaxMemUsed in GB): the
    // library's allocations, without the C library's and libcurl's.
    double used_before = 0, max_before = 0, max_after = 0;
    KSMgetdblattr(m, "MemUsed", &used_before);
    KSMgetdblattr(m, "MaxMemUsed", &max_before);
    char id[512] = "";
    const double t0 = now_seconds();
    rc = KSMoptimizebatch(m, id);
    const double seconds = now_seconds() - t0;
    const long long hwm_after = status_kb("VmHWM:");
    if (rc != 0) return fail(env, "optimizebatch", rc);
    KSMgetdblattr(m, "MaxMemUsed", &max_after);
    std::printf("batch_env_used_before_bytes %.0f\n", used_before * 1e9);
    std::printf("batch_env_peak_bytes %.0f\n",
                max_after > max_before ? (max_after - used_before) * 1e9 : -1.0);
    std::printf("batch_id %s\n", id);
    std::printf("batch_seconds %.6f\n", seconds);
    std::printf("batch_peak_reset %d\n", reset && hwm_before <= rss_before + 64 ? 1 : 0);
    std::printf("batch_rss_before_bytes %lld\n", rss_before * 1024);
    std::printf("batch_peak_bytes %lld\n", (hwm_after - rss_before) * 1024);
    KSMfreemodel(m);
    KSMfreeenv(env);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || (std::strcmp(argv[1], "local") != 0 && argc < 4)) {
        std::fprintf(stderr, "usage: remote_overhead_bench local|remote|batch MODEL [SERVER]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const char *file = argv[2];
    if (mode == "batch") return run_batch(file, argv[3]);
    const bool remote = mode == "remote";
    Transfers t;
    t.trace = std::getenv("REMOTE_OVERHEAD_TRACE") != nullptr;
    KSMenv *env = nullptr;
    if (KSMemptyenv(&env) != 0) return 1;
    KSMsetintparam(env, "LogToConsole", 0);
    KSMsetintparam(env, "Threads", 1);
    if (remote) {
        KSMsetstrparam(env, "ComputeServer", argv[3]);
        KSMsetintparam(env, "CSClientLog", 2);
        KSMsetlogcallbackfuncenv(env, on_log, &t);
    }
    int rc = KSMstartenv(env);
    if (rc != 0) return fail(env, "start", rc);
    Transfers before = t;
    double t0 = now_seconds();
    KSMmodel *m = nullptr;
    rc = KSMreadmodel(env, file, &m);
    if (rc == 0) rc = KSMupdatemodel(m);
    double t1 = now_seconds();
    if (rc != 0) return fail(env, "read", rc);
    print_phase("load", t1 - t0, before, t);
    double total = t1 - t0;
    before = t;
    t0 = now_seconds();
    rc = KSMoptimize(m);
    t1 = now_seconds();
    if (rc != 0) return fail(env, "optimize", rc);
    print_phase("optimize", t1 - t0, before, t);
    total += t1 - t0;
    // X as a caller reads it: the count, then the array.  Status and ObjVal
    // are read afterwards, outside the measured phases, to check the run.
    int status = 0, n = 0;
    double obj = 0;
    before = t;
    t0 = now_seconds();
    KSMgetintattr(m, "NumVars", &n);
    std::vector<double> x(size_t(n > 0 ? n : 1));
    const int xrc = KSMgetdblattrarray(m, "X", 0, n, x.data());
    t1 = now_seconds();
    print_phase("x", t1 - t0, before, t);
    total += t1 - t0;
    before = t;
    t0 = now_seconds();
    KSMgetintattr(m, "Status", &status);
    if (status == 2) KSMgetdblattr(m, "ObjVal", &obj);
    t1 = now_seconds();
    std::printf("check seconds %.6f requests %ld\n", t1 - t0, t.requests - before.requests);
    std::printf("status %d\n", status);
    std::printf("x_result %d\n", xrc);
    std::printf("objval %.12g\n", obj);
    if (!remote) std::printf("raw_bytes %.0f\n", raw_bytes(m));
    before = t;
    t0 = now_seconds();
    KSMfreemodel(m);
    t1 = now_seconds();
    print_phase("free", t1 - t0, before, t);
    total += t1 - t0;
    std::printf("total_seconds %.6f\n", total);
    if (remote) {
        double v[6] = {0, 0, 0, 0, 0, 0};
        KSMgetcommstats(env, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        std::printf("commstats %.6f %.0f %.0f %.6f %.0f %.0f\n", v[0], v[1], v[2], v[3], v[4],
                    v[5]);
    }
    KSMfreeenv(env);
    return 0;
}
