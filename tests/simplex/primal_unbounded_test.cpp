// Unbounded and barely bounded LPs whose columns have one or no finite
// bound: a column (-inf, u] that the cost drives down, a column [l, +inf)
// that it drives up, free columns, and their bounded relatives.  Each case
// runs through KSMoptimize with the primal and the dual simplex, with and
// without scaling, and through the primal kernel directly on a workspace
// that keeps columns with only an upper bound as they are (the way the
// primal sees them when the LP driver does not mirror them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "simplex/primal_fixture.h"
#include "simplex/primal_pricing.h"
#include "simplex/simplex_work.h"

namespace {

const double INF = LP_INF;
const double KINF = KSM_INFINITY;

LpCase make(const char *name, std::vector<std::vector<double>> a, std::vector<double> lo,
            std::vector<double> hi, std::vector<double> obj, std::vector<double> lb,
            std::vector<double> ub, int status, double value) {
    return LpCase{name, std::move(a), std::move(lo), std::move(hi), std::move(obj), std::move(lb),
                  std::move(ub), status, value};
}

// Every case is a minimization.  With DualReductions on, the API layer
// may answer KSM_INF_OR_UNBD in place of KSM_UNBOUNDED or KSM_INFEASIBLE.
std::vector<LpCase> cases() {
    std::vector<LpCase> c;
    // min x0: x0 - x1 <= 2, x0 <= 5, x1 >= 0; x0 runs to -inf.
    c.push_back(make("upper_only_down", {{1, -1}}, {-INF}, {2}, {1, 0}, {-INF, 0}, {5, INF},
                     KSM_UNBOUNDED, 0));
    // The same column, but a row x0 + x1 >= -3 with x1 <= 1 stops it at -4.
    c.push_back(make("upper_only_down_blocked", {{1, -1}, {1, 1}}, {-INF, -3}, {2, INF}, {1, 0},
                     {-INF, 0}, {5, 1}, KSM_OPTIMAL, -4));
    // min -x0 with x0 <= 5 under x0 - x1 <= 2: x0 stays at its upper bound.
    c.push_back(make("upper_only_up", {{1, -1}}, {-INF}, {2}, {-1, 0}, {-INF, 0}, {5, INF},
                     KSM_OPTIMAL, -5));
    // Phase 1 brings x0 in (-inf, 3] into the basis (x0 - 0.1 x2 <= -1 is
    // violated at x0 = 3, x2 = 0); phase 2 then pushes it up through
    // x1 - x0 <= 10 and its upper bound must block: x0 = 3, x1 = 13.
    c.push_back(make("upper_only_basic_blocks", {{1, 0, -0.1}, {-1, 1, 0}}, {-INF, -INF},
                     {-1, 10}, {0, -1, 0}, {-INF, 0, 0}, {3, INF, INF}, KSM_OPTIMAL, -13));
    // The same column in phase 1: x1 >= 12 must be reached through
    // x1 - x0 <= 10 while x0 is basic, so x0 climbs toward its bound 3.
    c.push_back(make("upper_only_basic_phase1", {{1, 0, -0.1}, {-1, 1, 0}, {0, 1, 0}},
                     {-INF, -INF, 12}, {-1, 10, INF}, {0, -1, 0}, {-INF, 0, 0}, {3, INF, INF},
                     KSM_OPTIMAL, -13));
    // x1 >= 14 needs x0 >= 4 above its bound 3: infeasible.
    c.push_back(make("upper_only_basic_infeasible", {{1, 0, -0.1}, {-1, 1, 0}, {0, 1, 0}},
                     {-INF, -INF, 14}, {-1, 10, INF}, {0, -1, 0}, {-INF, 0, 0}, {3, INF, INF},
                     KSM_INFEASIBLE, 0));
    // min -x0 with x0 >= 1 under x0 - x1 <= 2, x1 >= 0: x0 runs to +inf
    // with x1.
    c.push_back(make("lower_only_up", {{1, -1}}, {-INF}, {2}, {-1, 0}, {1, 0}, {INF, INF},
                     KSM_UNBOUNDED, 0));
    // The same with x1 <= 4: x0 stops at 6.
    c.push_back(make("lower_only_up_blocked", {{1, -1}}, {-INF}, {2}, {-1, 0}, {1, 0}, {INF, 4},
                     KSM_OPTIMAL, -6));
    // Free x0 with cost 1 under x0 - x1 <= 2: unbounded below.
    c.push_back(make("free_down", {{1, -1}}, {-INF}, {2}, {1, 0}, {-INF, 0}, {INF, INF},
                     KSM_UNBOUNDED, 0));
    // Free x0 with cost -1 under x0 - x1 <= 2: unbounded above with x1.
    c.push_back(make("free_up", {{1, -1}}, {-INF}, {2}, {-1, 0}, {-INF, 0}, {INF, INF},
                     KSM_UNBOUNDED, 0));
    // Free x0 with cost -1 under x0 - x1 <= 2, x1 <= 1: x0 = 3.
    c.push_back(make("free_up_blocked", {{1, -1}}, {-INF}, {2}, {-1, 0}, {-INF, 0}, {INF, 1},
                     KSM_OPTIMAL, -3));
    // Free x0 with cost 1 and a row x0 >= -7: x0 = -7.
    c.push_back(make("free_down_blocked", {{1, -1}, {1, 0}}, {-INF, -7}, {2, INF}, {1, 0},
                     {-INF, 0}, {INF, INF}, KSM_OPTIMAL, -7));
    // Two upper-only columns: min x0 + x1 with x0 + x1 >= -3 and each <= 2:
    // bounded at -3 although both columns are open below.
    c.push_back(make("two_upper_only", {{1, 1}}, {-3}, {INF}, {1, 1}, {-INF, -INF}, {2, 2},
                     KSM_OPTIMAL, -3));
    // min x0 - x1, x0 <= 5 open below, x1 free, x0 - x1 >= -4: x0 - x1 = -4.
    c.push_back(make("upper_only_and_free", {{1, -1}}, {-4}, {INF}, {1, -1}, {-INF, -INF},
                     {5, INF}, KSM_OPTIMAL, -4));
    return c;
}

struct ApiResult {
    int error = -1;
    int status = -1;
    double obj = 0.0;
    std::vector<double> x;
};

ApiResult solve_api(const LpCase &c, int method, int scale, int dual_reductions,
                    int presolve = -1) {
    ApiResult r;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    if (KSMemptyenv(&env) != 0) return r;
    KSMsetintparam(env, "OutputFlag", 0);
    KSMsetintparam(env, "Method", method);
    KSMsetintparam(env, "ScaleFlag", scale);
    KSMsetintparam(env, "DualReductions", dual_reductions);
    KSMsetintparam(env, "Presolve", presolve);
    const int n = static_cast<int>(c.obj.size());
    std::vector<double> lb(n), ub(n);
    for (int j = 0; j < n; j++) {
        lb[j] = c.lb[j] <= -INF ? -KINF : c.lb[j];
        ub[j] = c.ub[j] >= INF ? KINF : c.ub[j];
    }
    if (KSMstartenv(env) == 0 &&
        KSMnewmodel(env, &model, "open", n, c.obj.data(), lb.data(), ub.data(), nullptr,
                    nullptr) == 0) {
        for (size_t i = 0; i < c.a.size(); i++) {
            std::vector<int> ind;
            std::vector<double> val;
            for (int j = 0; j < n; j++) {
                if (c.a[i][j] == 0.0) continue;
                ind.push_back(j);
                val.push_back(c.a[i][j]);
            }
            const double lo = c.row_lo[i], hi = c.row_hi[i];
            if (lo <= -INF)
                KSMaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(), '<', hi,
                             nullptr);
            else if (hi >= INF)
                KSMaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(), '>', lo,
                             nullptr);
            else
                KSMaddrangeconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(), lo,
                                  hi, nullptr);
        }
        r.error = KSMoptimize(model);
        KSMgetintattr(model, "Status", &r.status);
        if (r.status == KSM_OPTIMAL) {
            KSMgetdblattr(model, "ObjVal", &r.obj);
            r.x.assign(n, 0.0);
            KSMgetdblattrarray(model, "X", 0, n, r.x.data());
        }
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
    return r;
}

// Largest violation of the rows and bounds of c at x.
double violation(const LpCase &c, const std::vector<double> &x) {
    double worst = 0.0;
    for (size_t j = 0; j < x.size(); j++) {
        if (c.lb[j] > -INF) worst = std::max(worst, c.lb[j] - x[j]);
        if (c.ub[j] < INF) worst = std::max(worst, x[j] - c.ub[j]);
    }
    for (size_t i = 0; i < c.a.size(); i++) {
        double act = 0.0;
        for (size_t j = 0; j < x.size(); j++) act += c.a[i][j] * x[j];
        if (c.row_lo[i] > -INF) worst = std::max(worst, c.row_lo[i] - act);
        if (c.row_hi[i] < INF) worst = std::max(worst, act - c.row_hi[i]);
    }
    return worst;
}

TEST(PrimalUnbounded, OptimizeReportsUnboundedOrTheOptimum) {
    for (const LpCase &c : cases()) {
        for (int method : {0, 1}) {
            for (int scale : {-1, 0}) {
                for (int dual_reductions : {0, 1}) {
                    SCOPED_TRACE(c.name + " method " + std::to_string(method) + " scale " +
                                 std::to_string(scale) + " dualreductions " +
                                 std::to_string(dual_reductions));
                    const ApiResult r = solve_api(c, method, scale, dual_reductions);
                    ASSERT_EQ(r.error, 0);
                    if (c.expect_status != KSM_OPTIMAL) {
                        if (dual_reductions == 0)
                            EXPECT_EQ(r.status, c.expect_status);
                        else
                            EXPECT_TRUE(r.status == c.expect_status ||
                                        r.status == KSM_INF_OR_UNBD)
                                << r.status;
                        continue;
                    }
                    ASSERT_EQ(r.status, KSM_OPTIMAL);
                    EXPECT_NEAR(r.obj, c.expect_obj, 1e-6);
                    EXPECT_LE(violation(c, r.x), 1e-6);
                }
            }
        }
    }
}

// Phase 1 meets the free x0 while x0 + x1 <= 0 alone holds it: nothing
// blocks it, and it is parked.  Once x1 >= 1 has brought x1 into the basis,
// x0 is what can still remove the infeasibility: it must be offered again
// before the model is called infeasible.  Without presolve, which would
// take the model apart first.
TEST(PrimalUnbounded, AParkedFreeColumnIsOfferedAgainBeforeAnInfeasibleVerdict) {
    const std::vector<LpCase> parked = {
        make("free_unbounded", {{0, 1}, {1, 1}}, {1, -INF}, {INF, 0}, {1, 0}, {-INF, -INF},
             {INF, INF}, KSM_UNBOUNDED, 0),
        make("free_blocked", {{0, 1}, {1, 1}, {1, 0}}, {1, -INF, -10}, {INF, 0, INF}, {1, 0},
             {-INF, -INF}, {INF, INF}, KSM_OPTIMAL, -10),
    };
    for (const LpCase &c : parked)
        for (int method : {0, 1}) {
            SCOPED_TRACE(c.name + " method " + std::to_string(method));
            const ApiResult r = solve_api(c, method, -1, 0, 0);
            ASSERT_EQ(r.error, 0);
            ASSERT_EQ(r.status, c.expect_status);
            if (c.expect_status != KSM_OPTIMAL) continue;
            EXPECT_NEAR(r.obj, c.expect_obj, 1e-6);
            EXPECT_LE(violation(c, r.x), 1e-6);
        }
}

// A row whose side is infinite binds nothing: its slack is free, never
// blocks a step at a value near 1e100 and stays basic.  Unbounded, and
// bounded by x1 <= 10 (x2 = 3, optimum -11); without presolve, which
// would drop the row.
TEST(PrimalUnbounded, ARowWithAnInfiniteSideNeverBlocks) {
    for (const double x1_ub : {KINF, 10.0})
        for (int method : {0, 1}) {
            SCOPED_TRACE(std::string(x1_ub >= KINF ? "x1 free above" : "x1 <= 10") + " method " +
                         std::to_string(method));
            KSMenv *env = nullptr;
            KSMmodel *model = nullptr;
            ASSERT_EQ(KSMemptyenv(&env), 0);
            ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
            ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
            ASSERT_EQ(KSMsetintparam(env, "Method", method), 0);
            ASSERT_EQ(KSMstartenv(env), 0);
            const double obj[] = {0, -2, 3}, lb[] = {0, 2, -1}, ub[] = {1, x1_ub, 3};
            ASSERT_EQ(KSMnewmodel(env, &model, "free_row", 3, obj, lb, ub, nullptr, nullptr), 0);
            const int i0[] = {0, 1}, i1[] = {2};
            const double v0[] = {-1000, 2}, v1[] = {-0.4};
            ASSERT_EQ(KSMaddconstr(model, 2, i0, v0, '<', KINF, nullptr), 0);
            ASSERT_EQ(KSMaddconstr(model, 1, i1, v1, '<', -1.2, nullptr), 0);
            ASSERT_EQ(KSMoptimize(model), 0);
            int status = 0;
            EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
            if (x1_ub >= KINF) {
                EXPECT_EQ(status, KSM_UNBOUNDED);
            } else {
                EXPECT_EQ(status, KSM_OPTIMAL);
                double value = 0.0;
                int cbasis = -1;
                EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &value), 0);
                EXPECT_NEAR(value, -11.0, 1e-9);
                EXPECT_EQ(KSMgetintattrelement(model, "CBasis", 0, &cbasis), 0);
                EXPECT_EQ(cbasis, 0);
            }
            KSMfreemodel(model);
            KSMfreeenv(env);
        }
}

// The Hilbert system H x = H 1 of order 8 (H_ij = 1 / (i + j + 1)) with
// free x has the one point x = 1, so min sum_i ((i mod 3) + 1) x_i is 15.
// H is so ill-conditioned that entries of a column of the basis inverse
// fall under the pivot tolerance; the primal must not read a ray into
// them, on unscaled or scaled data, and the dual agrees.
LpCase hilbert_case(int order) {
    std::vector<std::vector<double>> a(order, std::vector<double>(order));
    std::vector<double> rhs(order, 0.0), obj(order);
    double value = 0.0;
    for (int i = 0; i < order; i++) {
        for (int j = 0; j < order; j++) {
            a[i][j] = 1.0 / (i + j + 1);
            rhs[i] += a[i][j];
        }
        obj[i] = i % 3 + 1;
        value += obj[i];
    }
    return make("hilbert", a, rhs, rhs, obj, std::vector<double>(order, -INF),
                std::vector<double>(order, INF), KSM_OPTIMAL, value);
}

TEST(PrimalUnbounded, IllConditionedEqualitiesAreNotARay) {
    const LpCase c = hilbert_case(8);
    ASSERT_EQ(c.expect_obj, 15.0);
    for (int method : {0, 1}) {
        for (int scale : {0, -1}) {
            SCOPED_TRACE("method " + std::to_string(method) + " scale " + std::to_string(scale));
            const ApiResult r = solve_api(c, method, scale, 0);
            ASSERT_EQ(r.error, 0);
            EXPECT_EQ(r.status, KSM_OPTIMAL);
            if (r.status != KSM_OPTIMAL) continue;
            EXPECT_NEAR(r.obj, c.expect_obj, 1e-6 * c.expect_obj);
            EXPECT_LE(violation(c, r.x), 1e-6);
        }
    }
}

// The primal kernel on workspaces where columns with only an upper bound
// keep that form (and, for comparison, mirrored), under every pricing rule,
// with the phase-1 long-step ratio test on and off, from the automatic
// crash, the slack basis and the penalty crash (which leaves superbasic
// columns behind).
TEST(PrimalUnbounded, PrimalKernelHandlesUpperOnlyColumnsAsGiven) {
    struct Run {
        int rule, long_step, crash;
    };
    std::vector<Run> runs;
    for (int rule : {-1, 0, 1, 2, 3})
        for (int long_step : {1, 0})
            for (int crash : {-1, 0, 2}) runs.push_back({rule, long_step, crash});
    for (bool mirror : {false, true}) {
        for (const LpCase &c : cases()) {
            for (const Run &run : runs) {
                SCOPED_TRACE(c.name + (mirror ? " mirrored" : " as given") + " rule " +
                             std::to_string(run.rule) + " long step " +
                             std::to_string(run.long_step) + " crash " +
                             std::to_string(run.crash));
                PrimalBench bench;
                bench.negate_upper_only = mirror;
                bench.open_env();
                ASSERT_EQ(KSMsetintparam(bench.model->env, "KEST_PAR_SIMPLEXCRASH", run.crash), 0);
                bench.load(c, run.rule);
                bench.sw->ratio.pw_ratio = run.long_step;
                ASSERT_EQ(bench.solve(), 0);
                EXPECT_EQ(bench.sw->status, c.expect_status);
                if (c.expect_status == KSM_OPTIMAL && bench.sw->status == KSM_OPTIMAL) {
                    EXPECT_NEAR(bench.objective(), c.expect_obj, 1e-7);
                    bench.expect_kkt(c.name);
                }
                bench.close();
            }
        }
    }
}

// Phase 1 from a given basis in which x0 in (-inf, 3] is basic in the row
// x0 - x1 = 0: raising x1 to repair x1 + 0.5 x2 >= b raises x0 too, and
// its upper bound must stop it.
TEST(PrimalUnbounded, BasicUpperOnlyColumnBlocksInPhase1) {
    struct WarmCase {
        const char *name;
        double b;
        int status;
        double value;
    };
    // b = 5: x1 stops at 3 and x2 = 4 covers the rest (min x2).  b = 6.5:
    // x1 <= 3 and x2 <= 4 reach at most 5, so no point exists.
    const WarmCase table[] = {{"repairable", 5.0, KSM_OPTIMAL, 4.0},
                              {"infeasible", 6.5, KSM_INFEASIBLE, 0.0}};
    for (const WarmCase &w : table) {
        const LpCase c = make(w.name, {{1, -1, 0}, {0, 1, 0.5}}, {0, w.b}, {0, INF}, {0, 0, 1},
                              {-INF, 0, 0}, {3, INF, 4}, w.status, w.value);
        for (int rule : {0, 1, 2}) {
            for (int long_step : {1, 0}) {
                SCOPED_TRACE(std::string(w.name) + " rule " + std::to_string(rule) +
                             " long step " + std::to_string(long_step));
                PrimalBench bench;
                bench.negate_upper_only = false;
                bench.load(c, rule);
                bench.sw->ratio.pw_ratio = long_step;
                // x0 basic at position 0, x1 and x2 at their lower bounds, the
                // equality's slack nonbasic, the second slack basic at 1.
                const std::vector<int32_t> basis = {0, -1, -1, -1, 1};
                ASSERT_EQ(warm_start_step(bench.model, basis.data(), &bench.wc), 0);
                // The start already gives x0's position the finite range of
                // its upper bound, so the ratio tests before the first
                // refactorization block it there too.
                int32_t pos0 = -1;
                for (int32_t p = 0; p < bench.sw->lp.num_rows; p++)
                    if (bench.sw->arrays_d.lu->head[p] == 0) pos0 = p;
                ASSERT_GE(pos0, 0);
                EXPECT_EQ(bench.sw->pricing.primal_pricing->arrays_d.ranges[pos0], 3.0);
                EXPECT_EQ(bench.sw->pricing.row_state[pos0], 'F');
                bench.sw->arrays_d.lu->fresh = 0;
                ASSERT_EQ(bench.solve(), 0);
                EXPECT_EQ(bench.sw->status, w.status);
                if (w.status == KSM_OPTIMAL && bench.sw->status == KSM_OPTIMAL) {
                    EXPECT_NEAR(bench.objective(), w.value, 1e-7);
                    EXPECT_LE(bench.primal_violation(), 1e-6);
                }
                bench.close();
            }
        }
    }
}

}  // namespace
