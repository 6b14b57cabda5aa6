// Node re-solves of a dive: the kept-workspace entries against bound
// changes through the model update.
//
// For each Netlib model, solves the LP, then runs the same dive twice on
// fresh copies: a fixed sequence of bound changes on basic columns
// (tighten below or above the current value, back up to an earlier node
// every few steps) and one dual simplex solve per node.  The "kept" run
// changes the bounds with lp_kept_change_bounds and continues in the
// workspace; the "update" run sets LB/UB and calls KSMupdatemodel before
// each solve (the warm start the library had before).  Columns: nodes,
// simplex iterations, deterministic work (WorkCounter units / 1e6), full
// workspace loads and seconds of each run, and whether the objectives of
// the two runs agree at every node.
// Run: node_resolve_bench [netlib folder] [nodes]  (defaults: the shared
// data folder, 200).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/work.h"
#include "simplex/node_resolve.h"
#include "simplex/simplex_solve.h"

namespace {

struct Change {
    int32_t col;
    char sense;
    double value;
};

struct RunFigures {
    double iterations = 0.0;
    double work = 0.0;
    double seconds = 0.0;
    int64_t loads = 0;
    std::vector<double> objectives;
    bool ok = true;
};

// One dual simplex solve; its status and objective (NaN unless optimal).
double solve(KSMmodel *m, WorkCounter *counter, RunFigures *f) {
    if (simplex_solve(m, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, counter,
                      nullptr) != 0) {
        f->ok = false;
        return NAN;
    }
    f->iterations += m->solution_info->iter_count;
    double obj = NAN;
    if (m->status == KSM_OPTIMAL) KSMgetdblattr(m, "ObjVal", &obj);
    return obj;
}

// The dive's node sequence, made on a solved copy: each node is a list of
// changes from the previous node.
std::vector<std::vector<Change>> make_dive(KSMmodel *base, int nodes) {
    std::vector<std::vector<Change>> dive;
    KSMmodel *m = KSMcopymodel(base);
    if (m == nullptr) return dive;
    int n = 0;
    KSMgetintattr(m, "NumVars", &n);
    std::vector<double> lb(static_cast<size_t>(n)), ub(static_cast<size_t>(n)), x(static_cast<size_t>(n));
    std::vector<int> vb(static_cast<size_t>(n));
    KSMgetdblattrarray(m, "LB", 0, n, lb.data());
    KSMgetdblattrarray(m, "UB", 0, n, ub.data());
    std::vector<std::pair<std::vector<double>, std::vector<double>>> path{{lb, ub}};
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    RunFigures scratch;
    solve(m, &counter, &scratch);
    unsigned state = 12345u;
    for (int node = 0; node < nodes; node++) {
        state = state * 1103515245u + 12345u;
        std::vector<Change> changes;
        const bool feasible = m->status == KSM_OPTIMAL;
        std::vector<double> nlb = path.back().first, nub = path.back().second;
        int inside = -1;
        if (feasible && KSMgetdblattrarray(m, "X", 0, n, x.data()) == 0 &&
            KSMgetintattrarray(m, "VBasis", 0, n, vb.data()) == 0) {
            int seen = 0;
            const int pick = int((state >> 8) % 97u);
            for (int j = 0; j < n; j++) {
                const double lo = nlb[size_t(j)] > -1e30 ? nlb[size_t(j)] : x[size_t(j)] - 10.0;
                const double hi = nub[size_t(j)] < 1e30 ? nub[size_t(j)] : x[size_t(j)] + 10.0;
                if (vb[size_t(j)] != 0 || x[size_t(j)] - lo <= 1e-3 || hi - x[size_t(j)] <= 1e-3)
                    continue;
                if (seen++ == 0 || (seen - 1) == pick % (seen)) inside = j;
            }
        }
        if (inside < 0 || path.size() > 8 || (path.size() > 1 && state % 5u == 0)) {
            const size_t level = path.size() > 1 ? (state >> 4) % (path.size() - 1) : 0;
            path.resize(level + 1);
            for (int j = 0; j < n; j++) {
                if (path.back().first[size_t(j)] != nlb[size_t(j)])
                    changes.push_back({j, 'L', path.back().first[size_t(j)]});
                if (path.back().second[size_t(j)] != nub[size_t(j)])
                    changes.push_back({j, 'U', path.back().second[size_t(j)]});
            }
            nlb = path.back().first;
            nub = path.back().second;
        } else {
            const size_t j = size_t(inside);
            if (state & 1u) {
                const double hi = nub[j] < 1e30 ? nub[j] : x[j] + 2.0 + 0.1 * std::fabs(x[j]);
                changes.push_back({inside, 'L', x[j] + 0.5 * (hi - x[j])});
                nlb[j] = changes.back().value;
            } else {
                const double lo = nlb[j] > -1e30 ? nlb[j] : x[j] - 2.0 - 0.1 * std::fabs(x[j]);
                changes.push_back({inside, 'U', x[j] - 0.5 * (x[j] - lo)});
                nub[j] = changes.back().value;
            }
            path.emplace_back(nlb, nub);
        }
        dive.push_back(changes);
        for (const Change &c : changes)
            KSMsetdblattrelement(m, c.sense == 'L' ? "LB" : "UB", c.col, c.value);
        KSMupdatemodel(m);
        solve(m, &counter, &scratch);
    }
    KSMfreemodel(m);
    return dive;
}

RunFigures run(KSMmodel *base, const std::vector<std::vector<Change>> &dive, bool kept) {
    RunFigures f;
    KSMmodel *m = KSMcopymodel(base);
    if (m == nullptr) {
        f.ok = false;
        return f;
    }
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    solve(m, &counter, &f);
    f.iterations = 0.0;
    const double work0 = counter.work;
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::vector<Change> &changes : dive) {
        if (kept) {
            std::vector<int32_t> cols;
            std::vector<char> senses;
            std::vector<double> values;
            for (const Change &c : changes) {
                cols.push_back(c.col);
                senses.push_back(c.sense);
                values.push_back(c.value);
            }
            if (lp_kept_change_bounds(m, int32_t(cols.size()), cols.data(), senses.data(),
                                      values.data(), &counter) != 0)
                f.ok = false;
        } else {
            for (const Change &c : changes)
                KSMsetdblattrelement(m, c.sense == 'L' ? "LB" : "UB", c.col, c.value);
            if (KSMupdatemodel(m) != 0) f.ok = false;
        }
        // Loads of this solve; a workspace the update dropped counts anew.
        const int64_t before = m->simplex != nullptr ? lp_kept_full_loads(m) : 0;
        f.objectives.push_back(solve(m, &counter, &f));
        const int64_t after = lp_kept_full_loads(m);
        f.loads += after >= before ? after - before : after;
    }
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.work = counter.work - work0;
    KSMfreemodel(m);
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : KSM_BENCH_NETLIB_DIR;
    const int nodes = argc > 2 ? std::atoi(argv[2]) : 200;
    const char *models[] = {"afiro", "sc50a", "blend", "adlittle", "share2b", "sc105",
                            "scagr25", "sctap2", "scfxm2", "bnl1", "25fv47", "pilot4"};
    KSMenv *env = nullptr;
    if (KSMemptyenv(&env) != 0 || KSMsetintparam(env, "OutputFlag", 0) != 0 ||
        KSMstartenv(env) != 0)
        return 1;
    std::printf("%-10s %6s | %9s %10s %6s %8s | %9s %10s %6s %8s | %s\n", "model", "nodes",
                "kept-it", "kept-work", "loads", "kept-s", "upd-it", "upd-work", "loads",
                "upd-s", "same");
    int failures = 0;
    for (const char *name : models) {
        const std::filesystem::path file = folder / (std::string(name) + ".mps.gz");
        if (!std::filesystem::exists(file)) continue;
        KSMmodel *base = nullptr;
        if (KSMreadmodel(env, file.c_str(), &base) != 0) {
            failures++;
            continue;
        }
        const std::vector<std::vector<Change>> dive = make_dive(base, nodes);
        const RunFigures a = run(base, dive, true);
        const RunFigures b = run(base, dive, false);
        bool same = a.ok && b.ok && a.objectives.size() == b.objectives.size();
        for (size_t k = 0; same && k < a.objectives.size(); k++) {
            const double p = a.objectives[k], q = b.objectives[k];
            if (std::isnan(p) != std::isnan(q) ||
                (!std::isnan(p) && std::fabs(p - q) > 1e-6 * std::fmax(1.0, std::fabs(q))))
                same = false;
        }
        if (!same) failures++;
        std::printf("%-10s %6zu | %9.0f %10.1f %6lld %8.3f | %9.0f %10.1f %6lld %8.3f | %s\n", name,
                    dive.size(), a.iterations, a.work * 1e-6, static_cast<long long>(a.loads),
                    a.seconds, b.iterations, b.work * 1e-6, static_cast<long long>(b.loads),
                    b.seconds, same ? "yes" : "NO");
        KSMfreemodel(base);
    }
    KSMfreeenv(env);
    return failures == 0 ? 0 : 1;
}
