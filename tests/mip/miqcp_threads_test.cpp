// Searches of small convex mixed-integer models with quadratic rows by
// outer approximation on several workers: every point a worker's node,
// heuristic or helper hands over passes the same quadratic-row check as on
// one thread, and the lazy rows that a rejected point brings reach every
// worker; the same holds for a race of concurrent instances.  The optimum
// is the best continuous solve over every integer assignment, the point
// the search returns satisfies every row, and a second search with the
// same Threads and Seed repeats the first.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "small_miqcp_models.h"
#include "test_env.h"

namespace {

using namespace small_miqcp;

struct SearchRun {
    MipRunFigures figures;
    std::vector<double> x;
};

// One search of m; concurrent > 1 races that many instances of the
// search (ConcurrentMIP).
void search(KSMenv *env, const SmallMiqcp &m, int threads, int presolve, int concurrent,
            int method, SearchRun *out) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(load_small_miqcp(env, m, m.lb, m.ub, m.types, &model), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "MIQCPMethod", method), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", threads), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Seed", 3), 0);
    ASSERT_EQ(KSMsetintparam(menv, "ConcurrentMIP", concurrent), 0);
    // The optimum to the test's tolerance, not to the default gap.
    ASSERT_EQ(KSMsetdblparam(menv, "MIPGap", 1e-7), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(menv);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &out->figures));
    int threads_after = 0;
    EXPECT_EQ(KSMgetintparam(menv, "Threads", &threads_after), 0);
    EXPECT_EQ(threads_after, threads);
    out->x.assign(m.obj.size(), 0.0);
    if (out->figures.status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(m.obj.size()), out->x.data()), 0);
    }
    KSMfreemodel(model);
}

// Four integer columns in [-2, 2] and two continuous ones in [-3, 3]
// under two convex rows (squares, linear terms and cross terms of
// neighbours, diagonally dominant) and a budget on the integers: deep
// enough a tree that the workers share it.
SmallMiqcp wide_model(uint32_t seed) {
    RandomShape s;
    s.name = "wide";
    s.leading_integers = 4;
    s.continuous_bound = 3.0;
    s.integer_cost = 0.5;
    s.budget_columns = 4;
    s.budget = 2.5;
    s.rhs = 6.0;
    s.square = 1.0;
    s.linear = 1.5;
    s.cross = 0.3;
    return random_model(seed, s);
}

// A model of the table, with the name of its case.
struct ThreadsCase {
    std::string name;
    SmallMiqcp model;
};

// The small table (ball, cone, cross terms, two rows) and the generated
// models of three integer columns; then the models of four integer
// columns, whose trees the workers share over several phases.  Each is a
// test of its own, so that the searches of one model run side by side
// with those of the others.
std::vector<ThreadsCase> threads_cases() {
    std::vector<ThreadsCase> all;
    for (const SmallMiqcp &m : small_miqcp_models()) all.push_back({m.name, m});
    for (uint32_t seed : {0u, 1u, 3u, 5u})
        all.push_back({"random" + std::to_string(seed), random_model(seed)});
    for (uint32_t seed : {2u, 4u, 6u})
        all.push_back({"wide" + std::to_string(seed), wide_model(seed)});
    return all;
}

// The searches of a model on 1, 2, 4 and 8 workers (from 4 on with
// helper searches at the root), with and without presolve, and the race
// of two instances, by outer approximation; and on several workers with
// quadratic node relaxations and the automatic choice.
class MiqcpThreadsTest : public QuietEnvTest, public ::testing::WithParamInterface<ThreadsCase> {};

TEST_P(MiqcpThreadsTest, ReachesTheEnumeratedOptimum) {
    const SmallMiqcp &m = GetParam().model;
    struct Setting {
        int threads, presolve, concurrent, method;
    };
    const Setting settings[] = {{1, -1, 1, 1}, {2, -1, 1, 1}, {4, -1, 1, 1}, {8, -1, 1, 1},
                                {1, 0, 1, 1},  {2, 0, 1, 1},  {4, 0, 1, 1},  {8, 0, 1, 1},
                                {2, -1, 2, 1}, {4, -1, 2, 1}, {2, -1, 1, 0}, {4, 0, 1, 0},
                                {4, -1, 1, -1}};
    const double opt = enumerated_optimum(env, m);
    ASSERT_LT(opt, 1e99);
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    for (const Setting &s : settings) {
        const std::string label = GetParam().name + " threads " + std::to_string(s.threads) +
                                  " presolve " + std::to_string(s.presolve) + " concurrent " +
                                  std::to_string(s.concurrent) + " method " +
                                  std::to_string(s.method);
        SCOPED_TRACE(label);
        SearchRun a;
        ASSERT_NO_FATAL_FAILURE(search(env, m, s.threads, s.presolve, s.concurrent, s.method, &a));
        EXPECT_EQ(a.figures.status, KSM_OPTIMAL);
        EXPECT_NEAR(a.figures.obj_val, opt, tol);
        EXPECT_LE(a.figures.obj_bound, a.figures.obj_val + tol);
        // Barrier points of the quadratic node relaxations are integral
        // to the integrality tolerance.
        expect_feasible(m, a.x, 1e-6, label, s.method == 1 ? 1e-6 : 1e-5);
        // Which instance of a race finishes first depends on the
        // threads' timing; one search repeats itself.
        if (s.concurrent > 1) continue;
        SearchRun again;
        ASSERT_NO_FATAL_FAILURE(search(env, m, s.threads, s.presolve, s.concurrent, s.method, &again));
        expect_same_run(a.figures, again.figures);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, MiqcpThreadsTest, ::testing::ValuesIn(threads_cases()),
                         [](const ::testing::TestParamInfo<ThreadsCase> &info) {
                             std::string name = info.param.name;
                             const size_t ge = name.find(" >=");
                             if (ge != std::string::npos) name.replace(ge, 3, "_ge");
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
