// The cost of one pass of the barrier's worker team (factor_workers_team.h):
// the hand-over to the workers, their wake-up and the join, against the
// work of the pass.  Every thread of a pass spins for the same `work`
// microseconds (by the clock); the pass's wall time less that work is its
// overhead.  Two ways of meeting the team:
//   hot:  passes back to back, the workers still in their bounded spin;
//   cold: the calling thread works alone for `gap` microseconds between two
//         passes (as the barrier does between factorizations), so the
//         workers have gone to sleep in the kernel when the pass comes.
// Prints per thread count and mode the median and the 90th percentile of
// the overhead over the passes, in microseconds.
//
//   team_wake_bench [--threads 2,4,8] [--work 0,20,200,2000] [--gap 0,200,2000] [--passes 400]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/factor_workers_team.h"
#include "kestrum_c.h"
#include "runtime/env.h"

namespace {

using Clock = std::chrono::steady_clock;

double g_work_us = 0;

void spin_for(double us) {
    const auto start = Clock::now();
    while (std::chrono::duration<double, std::micro>(Clock::now() - start).count() < us) {
    }
}

void body(void *) { spin_for(g_work_us); }

std::vector<int> split_ints(const char *s) {
    std::vector<int> v;
    std::string t(s);
    size_t p = 0;
    while (p <= t.size()) {
        const size_t q = t.find(',', p);
        const std::string part = t.substr(p, q == std::string::npos ? std::string::npos : q - p);
        if (!part.empty()) v.push_back(std::atoi(part.c_str()));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    return v;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<int> threads = {2, 4, 8};
    std::vector<int> works = {0, 20, 200, 2000};
    std::vector<int> gaps = {0, 200, 2000};
    int passes = 400;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--threads") == 0) threads = split_ints(argv[i + 1]);
        else if (std::strcmp(argv[i], "--work") == 0) works = split_ints(argv[i + 1]);
        else if (std::strcmp(argv[i], "--gap") == 0) gaps = split_ints(argv[i + 1]);
        else if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "team_wake_bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    KSMenv *env = nullptr;
    if (KSMemptyenv(&env) != 0 || KSMsetintparam(env, "OutputFlag", 0) != 0 || KSMstartenv(env) != 0) {
        std::fprintf(stderr, "team_wake_bench: no environment\n");
        return 1;
    }
    std::printf("%-8s %8s %8s %12s %12s\n", "threads", "work_us", "gap_us", "over_med_us", "over_p90_us");
    for (const int t : threads) {
        FactorTeam *team = nullptr;
        if (factor_team_create(env, t, &team) != 0) return 1;
        std::vector<FactorThreadWork> records(static_cast<size_t>(t));
        std::memset(records.data(), 0, sizeof(FactorThreadWork) * records.size());
        // Start the workers.
        g_work_us = 0;
        factor_team_run(team, body, records.data(), t);
        for (const int w : works) {
            for (const int g : gaps) {
                g_work_us = w;
                std::vector<double> over;
                for (int p = 0; p < passes; p++) {
                    spin_for(g);
                    const auto a = Clock::now();
                    factor_team_run(team, body, records.data(), t);
                    const auto b = Clock::now();
                    over.push_back(std::chrono::duration<double, std::micro>(b - a).count() - w);
                }
                std::printf("%-8d %8d %8d %12.1f %12.1f\n", t, w, g, quantile(over, 0.5), quantile(over, 0.9));
                std::fflush(stdout);
            }
        }
        factor_team_free(&team);
    }
    KSMfreeenv(env);
    return 0;
}
