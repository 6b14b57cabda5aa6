// Crossover after an interior solve: from a nearly optimal interior point
// of Netlib models to an optimal, complementary basis at the known optimum
// with and without the crossover start, the interior solution kept for the
// barrier attributes, the automatic decision on the start, its fixed random
// objective, the first-order case, the restore of the parameters after a
// failing start solve, the status-change line and crossover_will_run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "model/solution.h"
#include "netlib_data.h"
#include "optimize/interior_crossover.h"
#include "optimize/lp_solution_checker.h"
#include "runtime/env.h"
#include "runtime/text.h"
#include "simplex/interior_point.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

using namespace interior_point;

namespace {

class CrossoverStartTest : public ::testing::Test {
protected:
    void SetUp() override { start_quiet_env(&env); }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // Reads a Netlib model and solves it by the dual simplex on one thread;
    // false when the data are absent.
    bool load_solved(const std::string &name) {
        const auto file = netlib_file(name);
        if (!std::filesystem::exists(file)) return false;
        EXPECT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        if (model == nullptr) return false;
        model->env->pv.Threads = 1;
        model->env->pv.Method = 1;
        EXPECT_EQ(KSMoptimize(model), 0);
        int status = 0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, 2) << name;
        model->env->pv.Method = -1;
        return status == 2;
    }

    // Hands the point to the model as an optimal barrier result would: no
    // simplex workspace, no stored basis, the vectors with status 2.
    void as_barrier_result(const InteriorPoint &p, int status = 2) {
        simplex_work_free(&model->simplex);
        basis_record_free(model);
        install_solution(model, p);
        model->solution_vectors->status = 2;
        model->status = status;
    }

    std::vector<double> current_x() const {
        const SolutionVectors *sv = model->solution_vectors;
        return std::vector<double>(sv->x, sv->x + model->data->num_vars);
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

// x of the model's vectors within its bounds, and slacks that belong to x
// (user space).  The rows keep the violation of the interior point the
// vertex came from.
void expect_consistent_point(KSMmodel *model, double tol, const std::string &what) {
    const LpData d = read_lp(model);
    const SolutionVectors *sv = model->solution_vectors;
    for (int j = 0; j < d.n; j++) {
        EXPECT_GE(sv->x[j], d.lb[j] - tol) << what << " column " << j;
        EXPECT_LE(sv->x[j], d.ub[j] + tol) << what << " column " << j;
    }
    for (int i = 0; i < d.m; i++) {
        double act = 0.0;
        for (int k = d.beg[i]; k < d.beg[i + 1]; k++) act += d.val[k] * sv->x[d.ind[k]];
        const double slack = d.rhs[i] - act;
        EXPECT_NEAR(sv->slack[i], slack, tol * (1.0 + std::fabs(d.rhs[i]))) << what << " row "
                                                                             << i;
    }
}

// With and without the crossover start, crossover ends at the optimum with
// a basis; the barrier attributes read the interior point itself.
TEST_F(CrossoverStartTest, InteriorPointsReachTheOptimumWithAndWithoutStart) {
    struct Case {
        const char *name;
        int crossover_basis;
    };
    const Case cases[] = {{"afiro", -1}, {"afiro", 1},   {"sc105", 0},
                          {"sc105", 1},  {"adlittle", 1}, {"scagr7", 1}};
    for (const Case &c : cases) {
        const std::string what = std::string(c.name) + " CrossoverBasis " +
                                 std::to_string(c.crossover_basis);
        if (const std::string missing = netlib_missing(c.name); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(load_solved(c.name));
        const InteriorPoint p = interior_from_optimum(model, 1e-4);
        as_barrier_result(p);
        model->env->pv.CrossoverBasis = c.crossover_basis;
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(crossover_optimize(model, nullptr), 0) << what << "\n" << log;
        expect_lp_basic_optimum(model, netlib_optimum(c.name), what);
        EXPECT_EQ(log.find("Crossover changed status"), std::string::npos) << log;

        const int n = model->data->num_vars;
        const int m = model->data->num_constrs;
        std::vector<double> barx(n), prex(n), barpi(m);
        ASSERT_EQ(KSMgetdblattrarray(model, "BarX", 0, n, barx.data()), 0) << what;
        ASSERT_EQ(KSMgetdblattrarray(model, "PreCrossoverX", 0, n, prex.data()), 0) << what;
        ASSERT_EQ(KSMgetdblattrarray(model, "BarPi", 0, m, barpi.data()), 0) << what;
        for (int j = 0; j < n; j++) {
            EXPECT_EQ(barx[j], p.x[j]) << what << " column " << j;
            EXPECT_EQ(prex[j], p.x[j]) << what << " column " << j;
        }
        for (int i = 0; i < m; i++) EXPECT_EQ(barpi[i], p.pi[i]) << what << " row " << i;
        int bar_status = 0;
        ASSERT_EQ(KSMgetintattr(model, "PreCrossoverStatus", &bar_status), 0);
        EXPECT_EQ(bar_status, 2) << what;
        KSMfreemodel(model);
        model = nullptr;
    }
}

// CrossoverBasis 1 builds the start and its vertex replaces the interior
// point; with a fixed Seed the same start (and vertex) comes back.
TEST_F(CrossoverStartTest, FixedSeedGivesTheSameStartTwice) {
    if (!load_solved("sc105")) GTEST_SKIP() << "no Netlib data";
    const InteriorPoint p = interior_from_optimum(model, 1e-3);
    model->env->pv.CrossoverBasis = 1;
    model->env->pv.Seed = 7;
    std::vector<double> first;
    for (int run = 0; run < 2; run++) {
        as_barrier_result(p);
        int outcome = -1;
        ASSERT_EQ(crossover_start_point(model, nullptr, &outcome), 0);
        EXPECT_EQ(outcome, CROSSOVER_START_USED);
        const std::vector<double> x = current_x();
        EXPECT_NE(x, p.x) << "the vertex replaces the interior point";
        expect_consistent_point(model, 1e-6, "run " + std::to_string(run));
        if (run == 0)
            first = x;
        else
            EXPECT_EQ(x, first);
    }
    // The parameters the sub-solve changed are back.
    EXPECT_EQ(model->env->pv.Crossover, -1);
    EXPECT_EQ(model->env->pv.OutputFlag, 0);
    EXPECT_EQ(model->env->pv.Cutoff, 1e100);
    EXPECT_EQ(model->env->context.xbasis_output_flag, -1);
    EXPECT_EQ(model->env->context.xbasis_subsolve, 0);
}

// A maximization with a '>' row, an equality and a column bounded only
// from above (stored negated once the simplex has run): the start's vertex
// is a consistent point in user space, and crossover ends at the optimum.
TEST_F(CrossoverStartTest, StoredSignsOfRowsAndColumnsCarryOverToTheStart) {
    // max 2x + 3y - z  s.t.  x + y + z <= 10,  x - y >= -2,  x + z = 4,
    // 0 <= x <= 8, y <= 5 (free below), z >= 0; optimum x = 4, y = 5,
    // z = 0 with value 23.
    double obj[3] = {2.0, 3.0, -1.0};
    double lb[3] = {0.0, -1e100, 0.0};
    double ub[3] = {8.0, 5.0, 1e100};
    ASSERT_EQ(KSMnewmodel(env, &model, "signs", 3, obj, lb, ub, nullptr, nullptr), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    int all[3] = {0, 1, 2};
    double ones[3] = {1.0, 1.0, 1.0};
    int xy[2] = {0, 1};
    double diff[2] = {1.0, -1.0};
    int xz[2] = {0, 2};
    ASSERT_EQ(KSMaddconstr(model, 3, all, ones, '<', 10.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 2, xy, diff, '>', -2.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 2, xz, ones, '=', 4.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    model->env->pv.Threads = 1;
    ASSERT_EQ(KSMoptimize(model), 0);
    double value = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &value), 0);
    ASSERT_NEAR(value, 23.0, 1e-9);
    // The solve left the LP data scaled, with y stored negated.
    EXPECT_EQ(model->data->cols_flipped, 1);
    EXPECT_NE(model->data->scaling.col_scale, nullptr);

    // The vectors keep duals and reduced costs in minimization form.
    const InteriorPoint user = interior_from_optimum(model, 1e-3, 1e-3);
    InteriorPoint p = user;
    for (double &v : p.pi) v = -v;
    for (double &v : p.rc) v = -v;
    as_barrier_result(p);
    model->env->pv.CrossoverBasis = 1;
    int outcome = -1;
    ASSERT_EQ(crossover_start_point(model, nullptr, &outcome), 0);
    EXPECT_EQ(outcome, CROSSOVER_START_USED);
    expect_consistent_point(model, 1e-9, "vertex");

    as_barrier_result(p);
    ASSERT_EQ(crossover_optimize(model, nullptr), 0);
    expect_lp_basic_optimum(model, 23.0, "signs");
    // The barrier attributes give the interior point in the user's terms.
    ASSERT_TRUE(model->solution_vectors == nullptr || model->solution_vectors->x == nullptr);
    double barx[3], barpi[3];
    ASSERT_EQ(KSMgetdblattrarray(model, "BarX", 0, 3, barx), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "BarPi", 0, 3, barpi), 0);
    for (int j = 0; j < 3; j++) EXPECT_EQ(barx[j], user.x[j]);
    for (int i = 0; i < 3; i++) EXPECT_EQ(barpi[i], user.pi[i]);
}

// A first-order solution (Method 6) goes to crossover without a start and
// without a round trip through the scaled space.
TEST_F(CrossoverStartTest, FirstOrderSolutionSkipsTheStart) {
    if (const std::string missing = netlib_missing("sc105"); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(load_solved("sc105"));
    InteriorPoint p = interior_from_optimum(model, 1e-4);
    p.kind = 6;
    p.bar_iters = 0;
    as_barrier_result(p);
    model->env->pv.Method = 6;
    model->env->pv.CrossoverBasis = 1;
    int outcome = -1;
    ASSERT_EQ(crossover_start_point(model, nullptr, &outcome), 0);
    EXPECT_EQ(outcome, CROSSOVER_START_NONE);
    EXPECT_EQ(current_x(), p.x);
    ASSERT_EQ(crossover_optimize(model, nullptr), 0);
    expect_lp_basic_optimum(model, netlib_optimum("sc105"), "sc105 Method 6");
}

// The settings the start's sub-solve runs with, as the caller's
// environment holds them before crossover.
struct CallerSettings {
    const Env *env = nullptr;  // watched while set
    int crossover = 0;
    int pre_dual = 0;
    double cutoff = 0.0;
    int output_flag = 0;
    int xbasis_output_flag = 0;
    int xbasis_subsolve = 0;
    long allocations_seen = 0;
    long changed = 0;  // allocations that saw a setting changed
};

CallerSettings caller_settings(const Env *env) {
    CallerSettings c;
    c.crossover = env->pv.Crossover;
    c.pre_dual = env->pv.PreDual;
    c.cutoff = env->pv.Cutoff;
    c.output_flag = env->pv.OutputFlag;
    c.xbasis_output_flag = env->context.xbasis_output_flag;
    c.xbasis_subsolve = env->context.xbasis_subsolve;
    return c;
}

bool same_settings(const CallerSettings &a, const CallerSettings &b) {
    return a.crossover == b.crossover && a.pre_dual == b.pre_dual && a.cutoff == b.cutoff &&
           a.output_flag == b.output_flag && a.xbasis_output_flag == b.xbasis_output_flag &&
           a.xbasis_subsolve == b.xbasis_subsolve;
}

// Host allocation hooks that compare the watched environment's settings
// with the expected ones at every allocation: the start's sub-solve
// allocates throughout, so this sees the caller's environment while the
// sub-solve runs.
void watch_settings(void *data) {
    CallerSettings *w = static_cast<CallerSettings *>(data);
    if (w->env == nullptr) return;
    w->allocations_seen++;
    if (!same_settings(caller_settings(w->env), *w)) w->changed++;
}
void *watching_malloc(size_t size, void *data) {
    watch_settings(data);
    return std::malloc(size);
}
void *watching_calloc(size_t count, size_t size, void *data) {
    watch_settings(data);
    return std::calloc(count, size);
}
void *watching_realloc(void *ptr, size_t size, void *data) {
    watch_settings(data);
    return std::realloc(ptr, size);
}
void watching_free(void *ptr, void *) { std::free(ptr); }

// The crossover start's sub-solve runs on an environment of its own: the
// caller's Crossover, PreDual, Cutoff, OutputFlag and sub-solve marks read
// the same during the sub-solve and after it, whether the sub-solve ends
// well (simplex) or fails, and the crossover still ends at the optimum.
TEST(CrossoverStartEnvTest, SubSolveNeverWritesTheCallersEnvironment) {
    const char *name = "afiro";
    if (const std::string missing = netlib_missing(name); !missing.empty())
        GTEST_SKIP() << missing;
    struct Case {
        int method;  // of the caller, taken over by the sub-solve
        int pre_dual;
        int crossover;
    };
    const Case cases[] = {{-1, 1, 2}, {1, -1, -1}, {2, 1, 2}};
    for (const Case &c : cases) {
        const std::string what = "Method " + std::to_string(c.method);
        CallerSettings watch;
        KSMenv *env = nullptr;
        ASSERT_EQ(KSMemptyenvadvinternal(&env, -1, 14, 0, 0, watching_malloc, watching_calloc,
                                         watching_realloc, watching_free, nullptr, nullptr,
                                         &watch),
                  0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0);
        Env *menv = model->env;
        menv->pv.Threads = 1;
        menv->pv.Method = 1;
        ASSERT_EQ(KSMoptimize(model), 0);
        const InteriorPoint p = interior_from_optimum(model, 1e-4);
        simplex_work_free(&model->simplex);
        basis_record_free(model);
        install_solution(model, p);
        model->solution_vectors->status = 2;
        model->status = 2;

        std::string log;
        capture_model_log(model, &log);
        menv->pv.Method = c.method;
        menv->pv.CrossoverBasis = 1;
        menv->pv.PreDual = c.pre_dual;
        menv->pv.Cutoff = 5.0;  // above the optimum (about -464.75)
        menv->pv.Crossover = c.crossover;
        const CallerSettings before = caller_settings(menv);
        watch = before;
        watch.env = menv;
        int outcome = -1;
        const int rc = crossover_start_point(model, nullptr, &outcome);
        EXPECT_GT(watch.allocations_seen, 0) << what;
        EXPECT_EQ(watch.changed, 0) << what;
        EXPECT_TRUE(same_settings(caller_settings(menv), before)) << what;
        // Without a barrier in the build, the barrier sub-solve fails and
        // the interior point stays as it was.
        if (rc != 0) {
            EXPECT_EQ(c.method, 2) << what;
            EXPECT_EQ(rc, 10024) << what;
            EXPECT_EQ(outcome, CROSSOVER_START_REJECTED) << what;
        } else {
            EXPECT_EQ(outcome, CROSSOVER_START_USED) << what;
            expect_consistent_point(model, 1e-7, what);
        }
        // The sub-solve prints nothing but its progress lines.
        for (const char *line : {"Optimize a model", "Solved in", "Presolve", "Iteration"})
            EXPECT_EQ(log.find(line), std::string::npos) << what << "\n" << log;
        // Crossover from the point the start left.
        ASSERT_EQ(crossover_optimize(model, nullptr), c.method == 2 ? rc : 0) << what;
        watch.env = nullptr;
        EXPECT_EQ(watch.changed, 0) << what;
        if (rc == 0) expect_lp_basic_optimum(model, netlib_optimum(name), what);
        EXPECT_EQ(menv->pv.PreDual, c.pre_dual) << what;
        EXPECT_EQ(menv->pv.Cutoff, 5.0) << what;
        EXPECT_EQ(menv->pv.Crossover, c.crossover) << what;
        EXPECT_EQ(menv->context.xbasis_output_flag, -1) << what;
        EXPECT_EQ(menv->context.xbasis_subsolve, 0) << what;
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

// A barrier result that ended with a cutoff (or a limit) is not crossed
// over: the status stays, no basis is built and nothing reports a change.
TEST_F(CrossoverStartTest, CutoffAndLimitResultsStayAsTheyAre) {
    if (!load_solved("afiro")) GTEST_SKIP() << "no Netlib data";
    const InteriorPoint p = interior_from_optimum(model, 1e-4);
    for (int status : {6, 9, 11, 16, 17}) {
        SCOPED_TRACE(status);
        as_barrier_result(p, status);
        model->env->pv.CrossoverBasis = 0;
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(crossover_optimize(model, nullptr), 0);
        EXPECT_EQ(model->status, status);
        EXPECT_EQ(model->simplex, nullptr);
        EXPECT_EQ(log.find("Crossover changed status"), std::string::npos) << log;
        int reported = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &reported), 0);
        EXPECT_EQ(reported, status);
    }
}

// Crossover reports a status it changed, and only then.
TEST_F(CrossoverStartTest, StatusChangeLineOnlyWhenTheStatusChanges) {
    if (!load_solved("afiro")) GTEST_SKIP() << "no Netlib data";
    const InteriorPoint p = interior_from_optimum(model, 1e-4);
    as_barrier_result(p, 13);
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(crossover_optimize(model, nullptr), 0);
    const std::string line = std::string("Crossover changed status from ") +
                             status_name(13, nullptr) + " to " + status_name(2, nullptr) + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

// Every allocation of the start (its data, its model and its solve) may
// fail: the call then returns 10001 with nothing leaked, the parameters
// restored and the interior point unchanged in user space.
TEST(CrossoverStartMemoryTest, FailedAllocationsLeaveThePointAsItWas) {
    FailingHeap heap;
    Env *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    // max x + y  s.t.  x + 2y <= 4,  3x + y <= 6, from an interior point
    // with both rows' duals positive.
    KSMmodel *model = nullptr;
    double obj[2] = {1.0, 1.0};
    ASSERT_EQ(KSMnewmodel(env, &model, "small", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    int ind[2] = {0, 1};
    double row1[2] = {1.0, 2.0};
    double row2[2] = {3.0, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, row1, '<', 4.0, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 2, ind, row2, '<', 6.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    model->env->pv.CrossoverBasis = 1;
    InteriorPoint p;
    p.x = {1.5, 1.1};
    p.slack = {4.0 - 3.7, 6.0 - 5.6};
    p.pi = {0.4, 0.2};
    p.rc = {0.0, 0.0};
    p.primal_obj = 2.6;
    p.dual_obj = 2.8;
    int successes = 0;
    long k = 0;
    for (; k < 5000 && successes == 0; k++) {
        install_solution(model, p);
        heap.countdown = k;
        int outcome = -1;
        const int rc = crossover_start_point(model, nullptr, &outcome);
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == 10001) << "allocation " << k << ": " << rc;
        EXPECT_EQ(model->env->pv.OutputFlag, 0) << "allocation " << k;
        EXPECT_EQ(model->env->pv.Crossover, -1) << "allocation " << k;
        EXPECT_EQ(model->env->context.xbasis_output_flag, -1) << "allocation " << k;
        EXPECT_EQ(model->env->context.xbasis_subsolve, 0) << "allocation " << k;
        const SolutionVectors *sv = model->solution_vectors;
        if (rc == 0) {
            successes++;
            EXPECT_EQ(outcome, CROSSOVER_START_USED);
            // The vertex keeps the rows' activities.
            EXPECT_NEAR(sv->x[0] + 2.0 * sv->x[1], 3.7, 1e-9);
            EXPECT_NEAR(3.0 * sv->x[0] + sv->x[1], 5.6, 1e-9);
        } else {
            EXPECT_EQ(sv->x[0], 1.5) << "allocation " << k;
            EXPECT_EQ(sv->x[1], 1.1) << "allocation " << k;
            EXPECT_EQ(sv->slack[0], p.slack[0]) << "allocation " << k;
        }
    }
    EXPECT_EQ(successes, 1);
    EXPECT_GT(k, 5);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// ---- The automatic decision ----

// n columns in [0, 1] and ten equality rows (every tenth column), each
// satisfied at x = 0.5: an interior point with every column strictly
// inside its bounds.
void load_wide_lp(KSMenv *env, KSMmodel **model, int n) {
    const int m = 10;
    std::vector<int64_t> beg(n);
    std::vector<int> len(n, 1), ind(n);
    std::vector<double> val(n, 1.0), obj(n), lb(n, 0.0), ub(n, 1.0), rhs(m, 0.0);
    std::vector<char> sense(m, '=');
    for (int j = 0; j < n; j++) {
        beg[j] = j;
        ind[j] = j % m;
        obj[j] = 1.0 + 0.1 * (j % 7);
        rhs[j % m] += 0.5;
    }
    ASSERT_EQ(model_load_forward(env, model, 1, 1, "wide", n, m, 1, 0.0, obj.data(), sense.data(),
                                 rhs.data(), beg.data(), len.data(), ind.data(), val.data(),
                                 lb.data(), ub.data(), nullptr, 0, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, 0),
              0);
    (*model)->env->pv.OutputFlag = 0;
    (*model)->env->pv.Threads = 1;
    InteriorPoint p;
    p.x.assign(n, 0.5);
    p.rc.assign(n, 0.0);
    p.pi.assign(m, 0.0);
    p.slack.assign(m, 0.0);
    p.primal_obj = 0.0;
    for (int j = 0; j < n; j++) p.primal_obj += obj[j] * 0.5;
    p.dual_obj = p.primal_obj;
    install_solution(*model, p);
    (*model)->solution_vectors->status = 2;
    (*model)->status = 2;
}

TEST(CrossoverStartAutoTest, LargeModelWithSmallGapBuildsTheStart) {
    KSMenv *env = nullptr;
    start_quiet_env(&env, 1);
    struct Case {
        int n;
        int crossover_basis;
        double dual_obj_shift;
        int outcome;
    };
    const Case cases[] = {
        {10000, -1, 0.0, CROSSOVER_START_USED},   // large, interior, no gap
        {9999, -1, 0.0, CROSSOVER_START_NONE},    // one column short
        {10000, 0, 0.0, CROSSOVER_START_NONE},    // switched off
        {10000, -1, 1e6, CROSSOVER_START_NONE},   // gap too large
    };
    for (const Case &c : cases) {
        KSMmodel *model = nullptr;
        load_wide_lp(env, &model, c.n);
        ASSERT_NE(model, nullptr);
        model->env->pv.CrossoverBasis = c.crossover_basis;
        model->solution_vectors->dual_obj_val += c.dual_obj_shift;
        int outcome = -1;
        EXPECT_EQ(crossover_start_point(model, nullptr, &outcome), 0);
        EXPECT_EQ(outcome, c.outcome) << "n " << c.n << " CrossoverBasis " << c.crossover_basis;
        if (outcome == CROSSOVER_START_USED) {
            // A vertex: at most one column per row strictly between 0 and 1.
            int inside = 0;
            for (int j = 0; j < c.n; j++) {
                const double x = model->solution_vectors->x[j];
                EXPECT_GE(x, -1e-9);
                EXPECT_LE(x, 1.0 + 1e-9);
                if (x > 1e-9 && x < 1.0 - 1e-9) inside++;
            }
            EXPECT_LE(inside, 10);
        }
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
}

// ---- crossover_will_run ----

TEST(CrossoverWillRunTest, LinearModelsWithCrossoverOnly) {
    KSMenv *env = nullptr;
    start_quiet_env(&env);
    struct Case {
        const char *what;
        int quadratic;  // 0 none, 1 objective, 2 constraint
        int crossover;
        int expected;
    };
    const Case cases[] = {
        {"LP", 0, -1, 1},
        {"LP, crossover off", 0, 0, 0},
        {"LP, primal first", 0, 1, 1},
        {"QP", 1, -1, 0},
        {"QCP", 2, -1, 0},
    };
    for (const Case &c : cases) {
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, c.what, 2, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        int ind[2] = {0, 1};
        double val[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 4.0, nullptr), 0);
        if (c.quadratic == 1) {
            double q = 1.0;
            ASSERT_EQ(KSMaddqpterms(model, 1, ind, ind, &q), 0);
        } else if (c.quadratic == 2) {
            double q = 1.0;
            ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, ind, ind, &q, '<', 1.0, nullptr),
                      0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        model->env->pv.Crossover = c.crossover;
        EXPECT_EQ(crossover_will_run(model), c.expected) << c.what;
        KSMfreemodel(model);
    }
    EXPECT_EQ(crossover_will_run(nullptr), 0);
    KSMfreeenv(env);
}

}  // namespace
