// Time of a model update that appends rows, at two model sizes.
//
// Loads a model with the given number of nonzeros (10 per column), adds
// 10,000 rows of 10 nonzeros each, and times KSMupdatemodel.  The second
// size doubles the model: with an update linear in the model size the time
// roughly doubles too.  Each figure is the best of three runs.
// Run: update_bench [nonzeros]  (default 1000000).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kestrum_c.h"

namespace {

constexpr int kPerColumn = 10;
constexpr int kAddedRows = 10000;

// Loads the model, appends the rows under the given UpdateMode and returns
// the seconds the update took (negative on failure).
double time_update(KSMenv *env, long long nonzeros, int update_mode) {
    int n = int(nonzeros / kPerColumn);
    int m = n;
    std::vector<int> vbeg(n), vlen(n, kPerColumn), vind(size_t(n) * kPerColumn);
    std::vector<double> vval(vind.size(), 1.0), rhs(m, 1.0);
    std::vector<char> sense(m, '<');
    unsigned state = 12345;
    for (int j = 0; j < n; j++) {
        vbeg[j] = j * kPerColumn;
        // Distinct rows per column: a stride walk from a pseudo-random start.
        state = state * 1103515245u + 12345u;
        int first = int(state % unsigned(m));
        for (int k = 0; k < kPerColumn; k++) vind[size_t(j) * kPerColumn + k] = (first + k * 7919) % m;
    }
    KSMmodel *model = nullptr;
    if (KSMloadmodel(env, &model, "bench", n, m, 1, 0.0, nullptr, sense.data(), rhs.data(),
                     vbeg.data(), vlen.data(), vind.data(), vval.data(), nullptr, nullptr, nullptr,
                     nullptr, nullptr) != 0)
        return -1.0;
    KSMsetintparam(KSMgetenv(model), "UpdateMode", update_mode);

    std::vector<int> cbeg(kAddedRows), cind(size_t(kAddedRows) * kPerColumn);
    std::vector<double> cval(cind.size(), 2.0), crhs(kAddedRows, 3.0);
    std::vector<char> csense(kAddedRows, '>');
    for (int i = 0; i < kAddedRows; i++) {
        cbeg[i] = i * kPerColumn;
        for (int k = 0; k < kPerColumn; k++)
            cind[size_t(i) * kPerColumn + k] = int((long long)(i + k * 1000003LL) % n);
    }
    double seconds = -1.0;
    if (KSMaddconstrs(model, kAddedRows, kAddedRows * kPerColumn, cbeg.data(), cind.data(),
                      cval.data(), csense.data(), crhs.data(), nullptr) == 0) {
        auto start = std::chrono::steady_clock::now();
        int rc = KSMupdatemodel(model);
        auto stop = std::chrono::steady_clock::now();
        if (rc == 0) seconds = std::chrono::duration<double>(stop - start).count();
    }
    KSMfreemodel(model);
    return seconds;
}

}  // namespace

int main(int argc, char **argv) {
    long long nonzeros = argc > 1 ? std::atoll(argv[1]) : 1000000;
    if (nonzeros < kPerColumn * 2) nonzeros = 1000000;
    KSMenv *env = nullptr;
    if (KSMemptyenv(&env) != 0) return 1;
    KSMsetintparam(env, "OutputFlag", 0);
    if (KSMstartenv(env) != 0) {
        KSMfreeenv(env);
        return 1;
    }
    std::printf("%-12s %-10s %s\n", "nonzeros", "UpdateMode", "update seconds");
    int failed = 0;
    for (long long size : {nonzeros, 2 * nonzeros}) {
        for (int mode : {0, 1}) {
            double seconds = -1.0;
            for (int run = 0; run < 3; run++) {
                double t = time_update(env, size, mode);
                if (t < 0) failed = 1;
                if (t >= 0 && (seconds < 0 || t < seconds)) seconds = t;
            }
            std::printf("%-12lld %-10d %.4f\n", size, mode, seconds);
        }
    }
    KSMfreeenv(env);
    return failed;
}
