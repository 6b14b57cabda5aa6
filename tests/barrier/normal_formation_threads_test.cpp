// The formation of A Theta A^T on several threads for a factor that runs on
// one thread (few rows, many columns: the image of a panel cut by its rows
// among the barrier's team): the barrier's iterations and point are the
// same bit for bit on every thread count, right against the known optimum
// or the dual simplex, and feasible in the model; the formation's thread
// count follows its work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "barrier/factor_workers_team.h"
#include "kestrum_c.h"
#include "netlib_data.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

// min c x, A x = b, 0 <= x <= 10 with `rows` rows and `cols` columns of A,
// each column `per_col` random rows with coefficients in [0.5, 2], b the
// row sums of A (x = 1 feasible) and costs in [1, 10] on every column but
// some that are free of cost, so that the optimum is not at x = 1.
KSMmodel *wide_model(KSMenv *env, int rows, int cols, int per_col, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> row(0, rows - 1);
    std::uniform_real_distribution<double> coef(0.5, 2.0), cost(1.0, 10.0);
    std::vector<int> beg, len, ind;
    std::vector<double> val, obj, lb(size_t(cols), 0.0), ub(size_t(cols), 10.0), rhs(size_t(rows), 0.0);
    for (int j = 0; j < cols; j++) {
        std::vector<int> r;
        while (int(r.size()) < per_col) {
            const int x = row(rng);
            if (std::find(r.begin(), r.end(), x) == r.end()) r.push_back(x);
        }
        std::sort(r.begin(), r.end());
        beg.push_back(int(ind.size()));
        len.push_back(per_col);
        for (const int x : r) {
            const double a = coef(rng);
            ind.push_back(x);
            val.push_back(a);
            rhs[size_t(x)] += a;
        }
        obj.push_back(j % 7 == 0 ? 0.0 : cost(rng));
    }
    std::vector<char> sense(size_t(rows), '=');
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMloadmodel(env, &model, "wide", cols, rows, 1, 0.0, obj.data(), sense.data(), rhs.data(),
                           beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(), nullptr,
                           nullptr, nullptr),
              0);
    return model;
}

struct SolveRun {
    int status = 0;
    int iters = -1;
    double obj = 0.0;
    std::vector<double> x;
};

// The barrier without crossover (or the dual simplex, method 1) on
// `threads` threads of the model made by make.
template <typename Make>
SolveRun solve(Make make, int method, int threads) {
    SolveRun r;
    KSMenv *env = nullptr;
    start_quiet_env(&env, threads);
    KSMmodel *model = make(env);
    EXPECT_NE(model, nullptr);
    if (model == nullptr) {
        KSMfreeenv(env);
        return r;
    }
    KSMenv *menv = KSMgetenv(model);
    EXPECT_EQ(KSMsetintparam(menv, "Method", method), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Crossover", 0), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
    EXPECT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(KSMgetintattr(model, "Status", &r.status), 0);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &r.obj), 0);
    if (method == 2) {
        EXPECT_EQ(KSMgetintattr(model, "BarIterCount", &r.iters), 0);
    }
    int n = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    r.x.assign(size_t(n), 0.0);
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, r.x.data()), 0);
    // Rows and bounds of the model, recomputed from the point.
    int m = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    std::vector<double> lb(static_cast<size_t>(n)), ub(static_cast<size_t>(n)), rhs(static_cast<size_t>(m));
    std::vector<double> act(static_cast<size_t>(m), 0.0);
    std::vector<char> sense(static_cast<size_t>(m));
    EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
    EXPECT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, sense.data()), 0);
    for (int j = 0; j < n; j++) {
        EXPECT_GE(r.x[size_t(j)], lb[size_t(j)] - 1e-6 * (1.0 + std::fabs(lb[size_t(j)]))) << j;
        EXPECT_LE(r.x[size_t(j)], ub[size_t(j)] + 1e-6 * (1.0 + std::fabs(ub[size_t(j)]))) << j;
        int nz = 0;
        EXPECT_EQ(KSMgetvars(model, &nz, nullptr, nullptr, nullptr, j, 1), 0);
        std::vector<int> beg(1), ind(static_cast<size_t>(std::max(nz, 1)));
        std::vector<double> val(static_cast<size_t>(std::max(nz, 1)));
        EXPECT_EQ(KSMgetvars(model, &nz, beg.data(), ind.data(), val.data(), j, 1), 0);
        for (int k = 0; k < nz; k++) act[size_t(ind[size_t(k)])] += val[size_t(k)] * r.x[size_t(j)];
    }
    for (int i = 0; i < m; i++) {
        const double tol = 1e-6 * (1.0 + std::fabs(rhs[size_t(i)]));
        if (sense[size_t(i)] != '>') {
            EXPECT_LE(act[size_t(i)], rhs[size_t(i)] + tol) << i;
        }
        if (sense[size_t(i)] != '<') {
            EXPECT_GE(act[size_t(i)], rhs[size_t(i)] - tol) << i;
        }
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
    return r;
}

// Every thread count gives the run of one thread bit for bit.
template <typename Make>
void expect_same_on_every_count(Make make, double optimum) {
    const SolveRun one = solve(make, 2, 1);
    ASSERT_EQ(one.status, KSM_OPTIMAL);
    EXPECT_LE(std::fabs(one.obj - optimum), 1e-6 * (1.0 + std::fabs(optimum))) << one.obj << " " << optimum;
    for (const int threads : {2, 3, 8}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const SolveRun r = solve(make, 2, threads);
        EXPECT_EQ(r.status, one.status);
        EXPECT_EQ(r.iters, one.iters);
        EXPECT_EQ(std::memcmp(&r.obj, &one.obj, sizeof(double)), 0) << r.obj << " " << one.obj;
        ASSERT_EQ(r.x.size(), one.x.size());
        EXPECT_EQ(std::memcmp(r.x.data(), one.x.data(), sizeof(double) * r.x.size()), 0);
    }
}

TEST(FormationThreads, WideGeneratedModelsGiveOneRunOnEveryThreadCount) {
    // Few rows against many columns: the factor stays on one thread and
    // its formation takes several.
    const int cols = SANITIZER_BUILD ? 6000 : 20000;
    struct Case {
        int rows, per_col;
        uint32_t seed;
    };
    for (const Case c : {Case{30, 10, 11u}, Case{24, 6, 12u}}) {
        SCOPED_TRACE("rows " + std::to_string(c.rows));
        auto make = [&](KSMenv *env) { return wide_model(env, c.rows, cols, c.per_col, c.seed); };
        const SolveRun dual = solve(make, 1, 1);
        ASSERT_EQ(dual.status, KSM_OPTIMAL);
        expect_same_on_every_count(make, dual.obj);
    }
}

TEST(FormationThreads, NetlibFewRowModelsGiveOneRunOnEveryThreadCount) {
    for (const std::string name : {"fit1d", "fit2d"}) {
        SCOPED_TRACE(name);
        if (!netlib_missing(name).empty() || netlib_optimised_build_only(name)) continue;
        auto make = [&](KSMenv *env) {
            KSMmodel *model = nullptr;
            EXPECT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0);
            return model;
        };
        expect_same_on_every_count(make, netlib_optimum(name));
    }
}

TEST(FormationThreads, ThreadsFollowTheFormationWork) {
    EXPECT_EQ(formation_threads_for_work(0.0, 8), 1);
    EXPECT_EQ(formation_threads_for_work(std::nan(""), 8), 1);
    EXPECT_EQ(formation_threads_for_work(1.9 * FORMATION_WORK_PER_THREAD, 8), 1);
    EXPECT_EQ(formation_threads_for_work(2.0 * FORMATION_WORK_PER_THREAD, 8), 2);
    EXPECT_EQ(formation_threads_for_work(5.5 * FORMATION_WORK_PER_THREAD, 8), std::min(5, FORMATION_THREADS_MAX));
    EXPECT_EQ(formation_threads_for_work(1e12, 64), FORMATION_THREADS_MAX);
    EXPECT_EQ(formation_threads_for_work(1e12, 1), 1);
}

}  // namespace
