// What the tests of the small-model enumeration share: the environment's
// settings, a stand-in for the MIP search the pass reports to, one run of
// the pass on its own work counter, and random equality systems over
// binaries with a known solution.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model/model_hooks.h"

#include "presolve/kernel/presolve_model.h"
#include "presolve/mip/small_model_enum.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "small_mip_model.h"

namespace small_enum_test {

inline void defaults(Env *env) {
    env->pv.DualReductions = 1;
    env->pv.FeasibilityTol = 1e-6;
    env->pv.TimeLimit = 1e100;
    env->pv.WorkLimit = 1e100;
    env->pv.KEST_PAR_VTIMELIMIT = 1e100;
}

// A stand-in for the MIP search the pass runs for: what the pass asks of
// it through the MIP hook table.  Its status test answers 1 until
// stop_at tests were answered (-1: never stops), then `stopped`.
struct FakeSearch {
    int stop_at = -1;
    int stopped = 9;
    int status_tests = 0;
    std::vector<std::pair<int32_t, double>> lines;  // depth and nodes of each line
    std::vector<double> bounds;                     // the objective bounds reported

    MipSearch *handle() { return reinterpret_cast<MipSearch *>(this); }
    static FakeSearch *of(MipSearch *s) { return reinterpret_cast<FakeSearch *>(s); }
    double nodes() const {
        double total = 0.0;
        for (const auto &l : lines) total += l.second;
        return total;
    }
};

// Installs the fake search's hooks for its lifetime.
class FakeSearchHooks {
  public:
    FakeSearchHooks() : saved_(model_hooks()) {
        ModelHooks fake = *saved_;
        fake.mip.presolve_enum_status = [](MipSearch *s, WorkCounter *) {
            FakeSearch *f = FakeSearch::of(s);
            const int answer = f->stop_at >= 0 && f->status_tests >= f->stop_at ? f->stopped : 1;
            f->status_tests++;
            return answer;
        };
        fake.mip.presolve_enum_line = [](MipSearch *s, int32_t depth, double nodes,
                                         WorkCounter *) {
            FakeSearch::of(s)->lines.push_back({depth, nodes});
        };
        fake.mip.presolve_enum_bound = [](MipSearch *s, double bound) {
            FakeSearch::of(s)->bounds.push_back(bound);
        };
        hooks_ = fake;
        model_hooks_install(&hooks_);
    }
    ~FakeSearchHooks() { model_hooks_install(saved_); }
    FakeSearchHooks(const FakeSearchHooks &) = delete;
    FakeSearchHooks &operator=(const FakeSearchHooks &) = delete;

  private:
    const ModelHooks *saved_;
    ModelHooks hooks_{};
};

// The pass on pm with a work counter of its own; explored is the root
// search's explored-node count the pass is given; *no_solution (when
// given) its verdict that no relaxation solves the system; search the
// fake search it runs for (null: none).
inline int enumerate(Env *env, PresolveModel *pm, double explored, double budget = 1e100,
                     int32_t *no_solution = nullptr, FakeSearch *search = nullptr) {
    WorkCounter counter;
    work_counter_init(&counter, 1);
    pm->work = &counter;
    pm->settings.work_budget = budget;
    int32_t verdict = -1;
    const int rc = presolve_enumerate_small_model(
        env, pm, search != nullptr ? search->handle() : nullptr, explored, &verdict, &counter);
    if (no_solution != nullptr) *no_solution = verdict;
    pm->work = nullptr;
    return rc;
}

// m equality rows over the same n binaries, coefficients in 1 .. max_coef
// and right-hand sides a x* for a random x*; the first odd_rows rows get
// even coefficients and one more on the right-hand side (no exact
// solution).  With slacks, column n + i is the slack of row i (coefficient
// 1, cost 1, integer in [0, slack_ub]).
inline small_mip::Model equality_model(uint32_t seed, int n, int m, int odd_rows, bool slacks,
                                       int max_coef, double slack_ub) {
    std::mt19937 gen(seed);
    small_mip::Model md;
    const int cols = n + (slacks ? m : 0);
    md.lb.assign(cols, 0.0);
    md.ub.assign(cols, 1.0);
    md.obj.assign(cols, 0.0);
    md.types = std::string(cols, 'B');
    std::vector<int> x(n);
    for (int j = 0; j < n; j++) x[j] = int(gen() % 2);
    for (int i = 0; i < m; i++) {
        double rhs = 0.0;
        for (int j = 0; j < n; j++) {
            double a = double(1 + gen() % uint32_t(max_coef));
            if (i < odd_rows) a = 2.0 * std::ceil(a / 2.0);
            md.entries.push_back({i, j, a});
            rhs += a * x[j];
        }
        if (i < odd_rows) rhs += 1.0;
        if (slacks) {
            md.entries.push_back({i, n + i, 1.0});
            md.obj[n + i] = 1.0;
            md.types[n + i] = 'I';
            md.ub[n + i] = slack_ub;
        }
        md.sense += '=';
        md.rhs.push_back(rhs);
    }
    return md;
}

}  // namespace small_enum_test
