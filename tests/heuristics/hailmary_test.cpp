// The hail-mary heuristic on small models: the models it leaves alone, a
// model that presolve settles completely, the search's model and
// environment untouched, and allocation failures.
#include <gtest/gtest.h>

#include <vector>

#include "heuristic_fixture.h"
#include "heuristics/hailmary.h"
#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// x0 binary held at 1 by its row, x1 integer and x2 continuous that only
// ever help their row: presolve without objective settles every column.
HeuristicModel settled_model() {
    HeuristicModel m;
    m.add_column('B', 0, 1, 2.0);
    m.add_column('I', 0, 3, -1.0);
    m.add_column('C', 0, 4, -1.0);
    m.add_row({0}, {1}, '>', 1);
    m.add_row({1, 2}, {1, 1}, '<', 5);
    return m;
}

// Two equality rows over ten binaries (a small market split) that
// presolve cannot settle.
HeuristicModel equality_model() {
    HeuristicModel m;
    const double a[2][10] = {{12, 7, 31, 5, 18, 22, 9, 14, 27, 3},
                             {4, 19, 8, 25, 11, 6, 30, 2, 17, 13}};
    for (int j = 0; j < 10; j++) m.add_column('B', 0, 1, static_cast<double>(j % 3) + 1.0);
    for (int i = 0; i < 2; i++) {
        std::vector<int> ind;
        std::vector<double> val;
        for (int j = 0; j < 10; j++) {
            ind.push_back(j);
            val.push_back(a[i][j]);
        }
        // The columns 0, 2, 4, 6 and 8 meet both rows.
        const double rhs = i == 0 ? 12 + 31 + 18 + 9 + 27 : 4 + 8 + 11 + 30 + 17;
        m.add_row(ind, val, '=', rhs);
    }
    return m;
}

// A point of the search's model against its rows and bounds.
bool feasible(const HeuristicModel &m, const double *x) {
    for (size_t j = 0; j < m.types.size(); j++) {
        if (x[j] < m.lb[j] - 1e-6 || x[j] > m.ub[j] + 1e-6) return false;
        if (m.types[j] != 'C' && std::fabs(x[j] - std::floor(x[j] + 0.5)) > 1e-6) return false;
    }
    for (const HeuristicRow &r : m.rows) {
        double a = 0.0;
        for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[r.ind[k]];
        if (r.sense == '<' && a > r.rhs + 1e-6) return false;
        if (r.sense == '>' && a < r.rhs - 1e-6) return false;
        if (r.sense == '=' && std::fabs(a - r.rhs) > 1e-6) return false;
    }
    return true;
}

double objective(const HeuristicModel &m, const double *x) {
    double v = 0.0;
    for (size_t j = 0; j < m.obj.size(); j++) v += m.obj[j] * x[j];
    return v;
}

// What the heuristic must leave as it found it: the search model's
// objective and presolve slot, and the search environment's sub-problem
// level, output flag and user callback.
struct SearchState {
    std::vector<double> obj;
    const Model *presolved;
    const ReductionLog *log;
    int32_t level;
    int output;
    UserCallbackFn callback;
    void *callback_data;
};

SearchState search_state(MipSearch *search) {
    const Model *model = search->header.model;
    const Env *env = search->header.env;
    const ModelData *d = model->data;
    return {std::vector<double>(d->lin.obj, d->lin.obj + d->num_vars),
            model->presolve_link.presolved,
            model->presolve_link.log,
            env->context.sub_solve_level,
            env->pv.OutputFlag,
            env->callbacks.callback,
            env->callbacks.callback_data};
}

void expect_same(const SearchState &a, const SearchState &b) {
    EXPECT_EQ(a.obj, b.obj);
    EXPECT_EQ(a.presolved, b.presolved);
    EXPECT_EQ(a.log, b.log);
    EXPECT_EQ(a.level, b.level);
    EXPECT_EQ(a.output, b.output);
    EXPECT_EQ(a.callback, b.callback);
    EXPECT_EQ(a.callback_data, b.callback_data);
}

int quiet_callback(KSMmodel *, void *, int, void *) { return 0; }

class HailMary : public QuietEnvTest {};

// The settled model gives its point under source 1, unless an SOS or a
// quadratic row makes the heuristic leave the model alone.
TEST_F(HailMary, ASettledModelIsSubmittedDirectlyUnlessItIsLeftAlone) {
    struct Case {
        const char *name;
        bool sos, quadratic, expect_point;
    };
    const Case cases[] = {
        {"linear", false, false, true},
        {"sos", true, false, false},
        {"quadratic_row", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicModel m = settled_model();
        if (c.sos) m.sos.push_back({1, 2});
        if (c.quadratic) m.quadratic.push_back({{}, {}, {1}, {1}, {1.0}, '<', 9.0});
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        HeuristicNode node(s);
        const SearchState before = search_state(s.get());
        uint64_t rng = 5;
        double best = 0.0;
        ASSERT_EQ(run_hailmary_heuristic(node.get(), nullptr, &rng, &best, s.work()), 0);
        expect_same(before, search_state(s.get()));
        const double *x = mip_incumbent_x(s.get());
        if (!c.expect_point) {
            EXPECT_EQ(best, 1e100);
            EXPECT_EQ(x, nullptr);
            continue;
        }
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(mip_incumbent_source(s.get()) & ~SOL_SRC_FLAG_MASK, SOL_SRC_SUBMODEL);
        EXPECT_TRUE(feasible(m, x));
        EXPECT_NEAR(best, objective(m, x), 1e-9);
    }
}

// On a model presolve keeps, with a user callback on the search's
// environment and the search at sub-problem level 1, the heuristic ends
// without error, whatever it finds is feasible, and the search's model and
// environment read as before.
TEST_F(HailMary, TheSearchsModelAndEnvironmentStayAsTheyWere) {
    for (const double heuristics : {0.05, 1.0}) {
        SCOPED_TRACE(heuristics);
        HeuristicModel m = equality_model();
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        Env *senv = s.get()->header.env;
        ASSERT_EQ(KSMsetdblparam(senv, "Heuristics", heuristics), 0);
        senv->context.sub_solve_level = 1;
        int data = 0;
        senv->callbacks.callback = quiet_callback;
        senv->callbacks.callback_data = &data;
        HeuristicNode node(s);
        const SearchState before = search_state(s.get());
        uint64_t rng = 9;
        double best = 0.0;
        const int rc = run_hailmary_heuristic(node.get(), nullptr, &rng, &best, s.work());
        const SearchState after = search_state(s.get());
        senv->callbacks.callback = nullptr;
        senv->callbacks.callback_data = nullptr;
        senv->context.sub_solve_level = 0;
        ASSERT_EQ(rc, 0);
        expect_same(before, after);
        const double *x = mip_incumbent_x(s.get());
        EXPECT_EQ(x != nullptr, best < 1e100);
        if (x != nullptr) {
            EXPECT_TRUE(feasible(m, x));
            EXPECT_NEAR(best, objective(m, x), 1e-9);
        }
    }
}

// Out of memory from any allocation on, the heuristic returns 0 or 10001
// and leaves nothing allocated behind.  Every attempt starts from the warm
// run's random state, so that it walks the warm run's path (on the
// equality model one that reaches the sub-MIP) and the run that completes
// finds the point the search already holds: a new incumbent's blocks
// would read as a leak.
class HailMaryMemory : public StartedCountedEnvTest {};

TEST_F(HailMaryMemory, AnyAllocationFailureLeavesNothingBehind) {
    for (const HeuristicModel &m : {settled_model(), equality_model()}) {
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        HeuristicNode node(s);
        constexpr uint64_t kSeed = 4;
        uint64_t rng = kSeed;
        double best = 0.0;
        ASSERT_EQ(run_hailmary_heuristic(node.get(), nullptr, &rng, &best, s.work()), 0);
        const int solutions = mip_solution_count(s.get());
        EXPECT_GT(solutions, 0);
        bool failed = false;
        int rc = -1;
        for (int k = 0; k < 20000 && rc != 0; k++) {
            const int before = blocks.live;
            rng = kSeed;
            blocks.fail_after = k;
            rc = run_hailmary_heuristic(node.get(), nullptr, &rng, &best, s.work());
            blocks.fail_after = -1;
            ASSERT_TRUE(rc == 0 || rc == 10001) << k << " " << rc;
            EXPECT_EQ(blocks.live, before) << k;
            if (rc != 0) failed = true;
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(mip_solution_count(s.get()), solutions);
    }
}

}  // namespace
