// Dual bound propagation of the LP presolve loop: small models with a known
// outcome (columns fixed where their reduced cost has a strict sign, rows
// made equalities where their dual value cannot be 0, the statuses of a
// sign condition no dual value meets, the gates of the implied sides and
// of the Presolve 2 fixings), failed allocations, and the Netlib models
// presolved with this pass alone, solved and mapped back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "model/solution.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/lp/lp_dual_bounds.h"
#include "presolve/postsolve/uncrush_lp.h"
#include "presolve/presolve_fixture.h"
#include "runtime/env.h"
#include "simplex/lp_solution.h"
#include "pass_table_stand_ins.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

struct DenseRow {
    std::vector<double> coefs;  // one per column, 0 for none
    char sense;                 // '<', '>' or '='
    double rhs;
};

struct SmallLp {
    std::vector<double> lb, ub, obj;
    std::vector<DenseRow> rows;
};

// A minimisation model of lp on env.
KSMmodel *make_model(KSMenv *env, const SmallLp &lp) {
    KSMmodel *model = nullptr;
    const int n = int(lp.obj.size());
    EXPECT_EQ(KSMnewmodel(env, &model, "dual_bounds", n, lp.obj.data(), lp.lb.data(),
                          lp.ub.data(), nullptr, nullptr),
              0);
    if (model == nullptr) return nullptr;
    for (const DenseRow &r : lp.rows) {
        std::vector<int> ind;
        std::vector<double> val;
        for (int j = 0; j < n; j++)
            if (r.coefs[j] != 0.0) {
                ind.push_back(j);
                val.push_back(r.coefs[j]);
            }
        EXPECT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), r.sense, r.rhs,
                               nullptr),
                  0);
    }
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

// What the pass leaves: its code, the witnesses, the columns it fixed with
// their values, the row senses and the count of rows made equalities.
struct Outcome {
    int code = -1;
    int32_t bad_col = -1, bad_row = -1;
    std::vector<std::pair<int32_t, double>> fixed;
    std::string senses;
    int32_t to_equalities = 0;
    bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *os) {
    *os << "code " << o.code << ", bad col " << o.bad_col << ", bad row " << o.bad_row
        << ", fixed {";
    for (const auto &[j, v] : o.fixed) *os << " x" << j << "=" << v;
    *os << " }, senses \"" << o.senses << "\", to equalities " << o.to_equalities;
}

Outcome outcome_of(const PresolveModel *pm, int code, const std::vector<double> &lb,
                   const std::vector<double> &ub) {
    Outcome o;
    o.code = code;
    o.bad_col = pm->infeas.col;
    o.bad_row = pm->infeas.row;
    for (int32_t j = 0; j < int32_t(lb.size()); j++) {
        if (pm->col_len[j] < 0) {
            EXPECT_EQ(pm->col_lb[j], pm->col_ub[j]) << "removed column " << j;
            o.fixed.emplace_back(j, pm->col_lb[j]);
        } else {
            EXPECT_EQ(pm->col_lb[j], lb[j]) << "column " << j;
            EXPECT_EQ(pm->col_ub[j], ub[j]) << "column " << j;
        }
    }
    for (int32_t r = 0; r < pm->num_rows; r++) o.senses += pm->row_sense[r];
    o.to_equalities = pm->counts.ineqs_to_eqs;
    return o;
}

// The settings a case runs under.
struct Settings {
    int presolve = -1;
    int method = -1;
    int crossover = -1;
    int solution_target = -1;
    int conservative = 0;
};

struct DualCase {
    const char *name;
    SmallLp lp;
    Settings settings;
    Outcome expected;
    std::function<void(Env *, PresolveModel *)> adjust;  // changes before the pass
};

// Loads the model into a working model (array form, activities computed as
// the loop's opening does) and runs the pass on it.
Outcome run_pass(KSMmodel *model, const DualCase &c) {
    LoadedModel loaded;
    EXPECT_EQ(load_model(model, 0, &loaded), 0);
    PresolveModel *pm = loaded.pm;
    if (pm == nullptr) return {};
    EXPECT_EQ(pm->arr.mode, 1);
    Env *env = loaded.env;
    env->pv.Presolve = c.settings.presolve;
    env->pv.Method = c.settings.method;
    env->pv.Crossover = c.settings.crossover;
    env->pv.SolutionTarget = c.settings.solution_target;
    pm->load.lp_conservative = c.settings.conservative;
    presolve_refresh_row_activity(pm, env, pm->num_rows, nullptr);
    if (c.adjust) c.adjust(env, pm);
    const int code = presolve_lp_dual_bounds(pm, env);
    return outcome_of(pm, code, c.lp.lb, c.lp.ub);
}

class LpDualBoundsTest : public QuietEnvTest {
protected:
    void run_cases(const std::vector<DualCase> &cases) {
        for (const DualCase &c : cases) {
            SCOPED_TRACE(c.name);
            KSMmodel *m = make_model(env, c.lp);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(run_pass(m, c), c.expected);
            KSMfreemodel(m);
        }
    }
};

// Columns fixed at the bound their reduced cost pushes them to, and the
// statuses of sign conditions that no dual value meets.
TEST_F(LpDualBoundsTest, DominatedColumnsAndDualInfeasibility) {
    // x0 has cost 1 and only positive coefficients in '<' rows, whose dual
    // values are at most 0: its reduced cost is at least 1.
    const SmallLp positive{{0, 0}, {5, 3}, {1, -1}, {{{1, 1}, '<', 4}, {{2, 1}, '<', 6}}};
    SmallLp unbounded_below = positive;
    unbounded_below.lb[0] = -INF;
    // Cost -1, no upper bound, only negative coefficients: its reduced cost
    // would have to be at least 0 but is at most -1.
    const SmallLp negative{{0, 0}, {INF, 3}, {-1, 0}, {{{-1, 1}, '<', 2}, {{-2, 1}, '<', 1}}};
    // x0 = x1 with costs -1 and -2 and no upper bounds: the equality's dual
    // value is at most -1 by x0, which leaves x1's reduced cost at most -1.
    const SmallLp chain{{0, 0}, {INF, INF}, {-1, -2}, {{{1, -1}, '=', 0}}};
    const std::vector<DualCase> cases = {
        {"positive coefficients in '<' rows: fixed at the lower bound",
         positive,
         {},
         {0, -1, -1, {{0, 0.0}}, "<<", 0},
         {}},
        {"the same with a flag word: left alone",
         positive,
         {},
         {0, -1, -1, {}, "<<", 0},
         [](Env *, PresolveModel *pm) { pm->col_flags[0] = COLFLAG_KEEP; }},
        {"the same with an infinite lower bound: 3", unbounded_below, {}, {3, 0, -1, {}, "<<", 0}, {}},
        {"cost -1 and only negative coefficients: 3", negative, {}, {3, 0, -1, {}, "<<", 0}, {}},
        {"through an equality: 3 at the second column", chain, {}, {3, 1, -1, {}, "=", 0}, {}},
        {"a lower bound at +infinity is the simplex's to report",
         {{0, INF}, {3, INF}, {0, -1}, {{{1, 0}, '<', 2}}},
         {},
         {0, -1, -1, {}, "<", 0},
         {}},
    };
    run_cases(cases);
}

// An inequality whose dual value is at most -1 is tight in every optimum.
TEST_F(LpDualBoundsTest, RowWithNegativeDualBecomesAnEquality) {
    // min -x0 - x1 s.t. x0 + x1 <= 1, x0 >= 0 (a '>' row, held negated):
    // x0 has no upper bound, so y0 <= -1.
    const SmallLp lp{{0, 0}, {INF, 1}, {-1, -1}, {{{1, 1}, '<', 1}, {{1, 0}, '>', 0}}};
    // With x1's cost -0.5 its reduced cost is at least 0.5: fixed at 0.
    SmallLp cheaper = lp;
    cheaper.obj[1] = -0.5;
    const std::vector<DualCase> cases = {
        {"the row's dual upper bound -1", lp, {}, {0, -1, -1, {}, "=<", 1}, {}},
        {"and a column dominated through it", cheaper, {}, {0, -1, -1, {{1, 0.0}}, "=<", 1}, {}},
        {"a removed column takes no part",
         lp,
         {},
         {0, -1, -1, {{0, 0.0}}, "<<", 0},
         [](Env *env, PresolveModel *pm) {
             ASSERT_EQ(presolve_fix_col(env, pm, 0, 0.0, INF, 1), 0);
         }},
    };
    run_cases(cases);
}

// Under Presolve 2 a column of two finite bounds whose reduced cost is of
// one sign or zero sits at the bound it prefers; otherwise the sign must
// be strict.
TEST_F(LpDualBoundsTest, PresolveTwoFixesOnAZeroReducedCostBound) {
    // x0 has cost 0 and a positive coefficient in a '<' row: its reduced
    // cost is at least 0, not more.
    const SmallLp lp{{0, 0}, {5, 5}, {0, -1}, {{{1, 1}, '<', 10}}};
    Settings two;
    two.presolve = 2;
    Settings one;
    one.presolve = 1;
    const std::vector<DualCase> cases = {
        {"Presolve 2: fixed at the lower bound", lp, two, {0, -1, -1, {{0, 0.0}}, "<", 0}, {}},
        {"Presolve 1: left alone", lp, one, {0, -1, -1, {}, "<", 0}, {}},
    };
    run_cases(cases);
}

// A bound that the rows imply counts as infinite, which constrains the
// reduced cost; barrier runs that want a crossover basis and conservative
// loads find none.
TEST_F(LpDualBoundsTest, ImpliedSidesAndTheirGates) {
    // x0 <= 10 is implied by x0 + x1 <= 4: x0 behaves as if unbounded
    // above, so y0 <= -1, the row is tight and x1 is dominated.
    const SmallLp upper{{0, 0}, {10, 1}, {-1, 0}, {{{1, 1}, '<', 4}}};
    // x0 >= 0 is implied by x0 + x1 >= 2 with x1 <= 1: x0 behaves as if
    // unbounded below, so the row's dual value is at most -1 and x1 goes
    // to its upper bound.
    const SmallLp lower{{0, 0}, {10, 1}, {1, 0}, {{{1, 1}, '>', 2}}};
    const Outcome upper_found{0, -1, -1, {{1, 0.0}}, "=", 1};
    const Outcome lower_found{0, -1, -1, {{1, 1.0}}, "=", 1};
    const Outcome none{0, -1, -1, {}, "<", 0};
    Settings barrier_basis;
    barrier_basis.method = 2;
    barrier_basis.crossover = 1;
    Settings barrier_no_crossover = barrier_basis;
    barrier_no_crossover.crossover = 0;
    Settings barrier_local = barrier_basis;
    barrier_local.solution_target = 1;
    Settings conservative;
    conservative.conservative = 1;
    const std::vector<DualCase> cases = {
        {"upper side implied", upper, {}, upper_found, {}},
        {"lower side implied", lower, {}, lower_found, {}},
        {"Method 2, Crossover 1, SolutionTarget -1: none", upper, barrier_basis, none, {}},
        {"the same on the lower side", lower, barrier_basis, none, {}},
        {"Method 2 without crossover", upper, barrier_no_crossover, upper_found, {}},
        {"Method 2, SolutionTarget 1", upper, barrier_local, upper_found, {}},
        {"a conservative load: none", lower, conservative, none, {}},
        {"a bound the rows imply only within the margin does not count",
         {{0, 0}, {4.002, 1}, {-1, 0}, {{{1, 1}, '<', 4}}},
         {},
         none,
         {}},
    };
    run_cases(cases);
}

TEST_F(LpDualBoundsTest, LinkedFormOnlyIsLeftAlone) {
    const SmallLp lp{{0, 0}, {5, 3}, {1, -1}, {{{1, 1}, '<', 4}}};
    DualCase c{"linked form only", lp, {}, {0, -1, -1, {}, "<", 0}, {}};
    c.adjust = [](Env *, PresolveModel *pm) { pm->arr.mode = 0; };
    run_cases({c});
}

// Every allocation of the pass failing in turn: 10001, nothing lost, and a
// second run gives what a run without failures gives.
TEST(LpDualBoundsMemoryTest, FailedAllocationsGiveOutOfMemory) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    const SmallLp lp{{0, 0, 0}, {10, 1, 5}, {-1, 0, 1}, {{{1, 1, 1}, '<', 4}, {{0, 1, 2}, '<', 6}}};
    KSMmodel *model = make_model(env, lp);
    ASSERT_NE(model, nullptr);
    const DualCase c{"sweep", lp, {}, {}, {}};
    const Outcome reference = run_pass(model, c);
    ASSERT_EQ(reference.code, 0);
    ASSERT_FALSE(reference.fixed.empty());
    int rc = -1, failures = 0;
    for (long k = 0; rc != 0; k++) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        LoadedModel loaded;
        ASSERT_EQ(load_model(model, 0, &loaded), 0);
        PresolveModel *pm = loaded.pm;
        presolve_refresh_row_activity(pm, loaded.env, pm->num_rows, nullptr);
        heap.countdown = k;
        rc = presolve_lp_dual_bounds(pm, loaded.env);
        heap.countdown = -1;
        if (rc != 0) {
            failures++;
            ASSERT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY);
            EXPECT_EQ(outcome_of(pm, presolve_lp_dual_bounds(pm, loaded.env), lp.lb, lp.ub),
                      reference);
        }
        ASSERT_LT(k, 100);
    }
    EXPECT_GT(failures, 0);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// What the pass did over one presolve: calls, columns removed and rows
// made equalities.
struct PassTally {
    int calls = 0;
    int32_t cols_removed = 0;
    int32_t to_equalities = 0;
};
PassTally g_tally;

int counted_dual_bounds(const PresolvePassCall *c, PresolvePassOutcome *o) {
    PresolveModel *pm = c->pm;
    Env *env = c->env;
    const int32_t removed = pm->counts.cols_removed, eqs = pm->counts.ineqs_to_eqs;
    const int rc = presolve_lp_dual_bounds(pm, env);
    g_tally.calls++;
    g_tally.cols_removed += pm->counts.cols_removed - removed;
    g_tally.to_equalities += pm->counts.ineqs_to_eqs - eqs;
    return presolve_pass_report(rc, o);
}

// The loop's table with this pass as its only reduction: the load, the
// build and the primitives the loop needs.
PresolvePassTable dual_bounds_only() {
    const PresolveServices *full = &presolve_pass_table()->services;
    PresolvePassTable p{};
    p.services.load = full->load;
    p.services.build = full->build;
    p.services.presolved_get = full->presolved_get;
    p.services.row_activity_arrays = full->row_activity_arrays;
    p.services.fix_col = full->fix_col;
    p.services.col_dual_fix = full->col_dual_fix;
    p.services.worklist_select_set = full->worklist_select_set;
    p.services.worklist_get_set = full->worklist_get_set;
    p.services.reset_pending = full->reset_pending;
    p.services.take_pending_rows = full->take_pending_rows;
    p.services.pending_cols = full->pending_cols;
    put_pass(&p, PRESOLVE_PASS_DUAL_BOUNDS, counted_dual_bounds);
    return p;
}

struct GridCase {
    NetlibCase model;
    int presolve;
};

class LpDualBoundsNetlibTest : public ::testing::TestWithParam<GridCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1)); }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

// Presolved with the pass alone, the presolved model solves to the known
// optimum, and its solution mapped back is an optimal solution of the
// model: feasible, dual feasible and complementary.
TEST_P(LpDualBoundsNetlibTest, PresolvedModelMapsBackToAnOptimum) {
    const GridCase &c = GetParam();
    const std::string &name = c.model.name;
    if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
    if (netlib_optimised_build_only(name)) GTEST_SKIP() << name << " runs in the optimised build";
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", c.presolve), 0);
    const std::string what = name + " Presolve " + std::to_string(c.presolve);

    WorkCounter counter;
    work_counter_init(&counter, 1);
    const PresolvePassTable passes = dual_bounds_only();
    g_tally = PassTally{};
    int status = -1;
    ASSERT_EQ(presolve_lp_with(model, &counter, &status, 0, &passes), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(status, 0) << what;
    EXPECT_GT(g_tally.calls, 0) << what;
    std::printf("%s: %d calls, %d columns fixed, %d rows made equalities\n", what.c_str(),
                g_tally.calls, g_tally.cols_removed, g_tally.to_equalities);

    Model *pre = model->presolve_link.presolved;
    ASSERT_NE(pre, nullptr);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(pre), "Presolve", 0), 0);
    ASSERT_EQ(KSMoptimize(pre), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(pre->status, KSM_OPTIMAL) << what;
    ASSERT_EQ(solution_vectors_from_simplex(pre), 0);
    ASSERT_EQ(uncrush_lp_solution(model, 0, &counter), 0);
    int model_status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &model_status), 0);
    ASSERT_EQ(model_status, KSM_OPTIMAL) << what;
    double objective = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
    const double optimum = c.model.optimum;
    EXPECT_LE(std::fabs(objective - optimum), 1e-6 * std::max(1.0, std::fabs(optimum)))
        << what << ": " << objective << " vs " << optimum;
    expect_lp_solution_valid(model, 1e-6, what);
}

std::vector<GridCase> grid_cases() {
    std::vector<GridCase> cases;
    for (const NetlibCase &m : netlib_cases())
        for (const int presolve : {-1, 2}) cases.push_back({m, presolve});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Netlib, LpDualBoundsNetlibTest, ::testing::ValuesIn(grid_cases()),
                         [](const ::testing::TestParamInfo<GridCase> &info) {
                             std::string name = info.param.model.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name + (info.param.presolve == 2 ? "_presolve2" : "");
                         });

}  // namespace
