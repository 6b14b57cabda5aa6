// No method calls a model with a feasible point infeasible or unbounded:
// small LPs with a known optimum, in rescaled and permuted variants, under
// every method with and without presolve, crossover and the homogeneous
// barrier.  A setting that ends with a basis reaches the optimum; an
// interior one without crossover may give up on an ill-conditioned model,
// but an optimal status of it holds at the optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

// One solve setting.
struct Setting {
    int method;
    int presolve;
    int homogeneous;
    int crossover;
};

std::string describe(const Setting &s) {
    return "method " + std::to_string(s.method) + " presolve " + std::to_string(s.presolve) +
           " homogeneous " + std::to_string(s.homogeneous) + " crossover " +
           std::to_string(s.crossover);
}

std::vector<Setting> all_settings() {
    std::vector<Setting> v;
    for (int presolve : {-1, 0}) {
        v.push_back({0, presolve, -1, -1});
        v.push_back({1, presolve, -1, -1});
        for (int homogeneous : {-1, 0, 1})
            for (int crossover : {-1, 0}) v.push_back({2, presolve, homogeneous, crossover});
        for (int crossover : {-1, 0}) v.push_back({6, presolve, -1, crossover});
    }
    return v;
}

// A model of a test: n columns (objective, bounds) and rows given by
// their entries, sense and right-hand side; a range row has sense 'R' and
// the sides lo and rhs.
struct Row {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
    double lo;
};

struct Lp {
    std::string name;
    std::vector<double> obj, lb, ub;
    std::vector<Row> rows;
    double optimum;
    // The relative accuracy the optimum holds to in the model's rounded
    // data, when coarser than a method's own tolerance.
    double optimum_accuracy = 0.0;
};

// The LP with its rows scaled by rs, its columns by cs (x = cs x', so the
// optimum stays), and, with permute, its rows in reverse order and column
// j moved to stride j + 3 (mod n; stride 5 when it is prime to n, else the
// reverse order).
Lp variant(const Lp &lp, double rs, double cs, bool permute) {
    Lp v = lp;
    const int n = int(lp.obj.size());
    auto col = [&](int j) {
        if (!permute) return j;
        return n % 5 != 0 ? (5 * j + 3) % n : n - 1 - j;
    };
    for (int j = 0; j < n; j++) {
        v.obj[size_t(col(j))] = cs * lp.obj[size_t(j)];
        v.lb[size_t(col(j))] = lp.lb[size_t(j)] <= -INF ? -INF : lp.lb[size_t(j)] / cs;
        v.ub[size_t(col(j))] = lp.ub[size_t(j)] >= INF ? INF : lp.ub[size_t(j)] / cs;
    }
    v.rows.clear();
    for (const Row &r : lp.rows) {
        Row s = r;
        for (size_t k = 0; k < r.ind.size(); k++) {
            s.ind[k] = col(r.ind[k]);
            s.val[k] = rs * r.val[k] * cs;
        }
        s.rhs = std::fabs(r.rhs) >= INF ? r.rhs : rs * r.rhs;
        s.lo = std::fabs(r.lo) >= INF ? r.lo : rs * r.lo;
        v.rows.push_back(s);
    }
    if (permute) std::reverse(v.rows.begin(), v.rows.end());
    v.name = lp.name + " rows x" + std::to_string(rs) + " columns x" + std::to_string(cs) +
             (permute ? " permuted" : "");
    return v;
}

// min -x0 - 2 x1 s.t. x0 + x1 <= 4 beside a row with right-hand side
// +infinity and a range from -infinity to +infinity: -8 at (0, 4).
Lp rows_without_finite_side() {
    Lp lp{"rows without a finite side", {-1, -2}, {0, 0}, {INF, INF}, {}, -8.0};
    lp.rows.push_back({{0, 1}, {1, 1}, '<', 4.0, -INF});
    lp.rows.push_back({{0, 1}, {1, 1}, '<', INF, -INF});
    lp.rows.push_back({{0, 1}, {1, -1}, 'R', INF, -INF});
    return lp;
}

// H x = H 1 with the n x n Hilbert matrix H_ij = 1 / (i + j + 1) and free
// x: the only feasible point is x = 1.  The objective is min sum x (the
// optimum n), or with mixed_costs the costs -1, 0, 1, -1, ... (column j
// costs (j mod 3) - 1), whose duals H^-1 c reach 6e9 for n = 8: the
// homogeneous form's tau then vanishes below its tolerance although the
// model has an optimum, and a nearly singular direction of H looks like a
// ray.  Those duals also move the optimum of the rounded data: H 1 rounded
// to doubles shifts it by up to |H^-1 c| 1e-16 |H 1|, about 2e-6.
Lp hilbert(int n, bool mixed_costs = false) {
    std::vector<double> obj(size_t(n), 1.0);
    if (mixed_costs)
        for (int j = 0; j < n; j++) obj[size_t(j)] = double(j % 3) - 1.0;
    double optimum = 0.0;
    for (double c : obj) optimum += c;
    Lp lp{"Hilbert " + std::to_string(n) + (mixed_costs ? " mixed costs" : ""), obj,
          std::vector<double>(size_t(n), -INF), std::vector<double>(size_t(n), INF), {}, optimum};
    if (mixed_costs) lp.optimum_accuracy = 1e-5;
    for (int i = 0; i < n; i++) {
        Row r{{}, {}, '=', 0.0, -INF};
        for (int j = 0; j < n; j++) {
            r.ind.push_back(j);
            r.val.push_back(1.0 / (i + j + 1));
            r.rhs += 1.0 / (i + j + 1);
        }
        lp.rows.push_back(r);
    }
    return lp;
}

class LpVerdictsTest : public QuietEnvTest {
public:
    LpVerdictsTest() : QuietEnvTest(1) {}

    void load(const Lp &lp) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, "verdicts", int(lp.obj.size()),
                              const_cast<double *>(lp.obj.data()),
                              const_cast<double *>(lp.lb.data()),
                              const_cast<double *>(lp.ub.data()), nullptr, nullptr),
                  0);
        for (const Row &r : lp.rows) {
            if (r.sense == 'R')
                ASSERT_EQ(KSMaddrangeconstr(model, int(r.ind.size()), r.ind.data(), r.val.data(),
                                            r.lo, r.rhs, nullptr),
                          0);
            else
                ASSERT_EQ(KSMaddconstr(model, int(r.ind.size()), r.ind.data(), r.val.data(),
                                       r.sense, r.rhs, nullptr),
                          0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // Solves lp under s and checks the verdict.  ill_conditioned: an
    // interior run without crossover may end without an optimum.
    void check(const Lp &lp, const Setting &s, bool ill_conditioned) {
        SCOPED_TRACE(lp.name + ", " + describe(s));
        ASSERT_NO_FATAL_FAILURE(load(lp));
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", s.method), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", s.presolve), 0);
        ASSERT_EQ(KSMsetintparam(menv, "BarHomogeneous", s.homogeneous), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Crossover", s.crossover), 0);
        // Only keeps a failing run from going on for ever.
        ASSERT_EQ(KSMsetdblparam(menv, "PDHGIterLimit", 2e5), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        const int st = status();
        EXPECT_TRUE(st != KSM_INFEASIBLE && st != KSM_INF_OR_UNBD && st != KSM_UNBOUNDED) << st;
        const bool basic = s.method == 0 || s.method == 1 || s.crossover != 0;
        if (!basic && ill_conditioned && st != KSM_OPTIMAL) return;
        ASSERT_EQ(st, KSM_OPTIMAL);
        const double tol = basic ? 1e-6 : 1e-5;
        const double obj_tol = std::max(tol, lp.optimum_accuracy);
        EXPECT_LE(std::fabs(objval() - lp.optimum), obj_tol * (1.0 + std::fabs(lp.optimum)))
            << objval();
        EXPECT_LE(relative_primal_violation(model), tol);
    }
};

TEST_F(LpVerdictsTest, RowsWithoutAFiniteSideLeaveTheOptimum) {
    for (double rs : {1e-3, 1.0, 1e3})
        for (double cs : {1e-3, 1.0, 1e3})
            for (bool permute : {false, true})
                for (const Setting &s : all_settings())
                    check(variant(rows_without_finite_side(), rs, cs, permute), s, false);
}

TEST_F(LpVerdictsTest, HilbertEqualitiesWithFreeColumnsReachTheirPoint) {
    for (int n : {8, 9})
        for (bool mixed_costs : {false, true})
            // The 9 x 9 model with mixed costs has duals near 1e12: no
            // method holds its optimum to 1e-6 there.
            if (n == 8 || !mixed_costs)
            for (double rs : {0.1, 1.0, 10.0})
                for (double cs : {0.1, 1.0, 10.0})
                    for (bool permute : {false, true})
                        for (const Setting &s : all_settings())
                            check(variant(hilbert(n, mixed_costs), rs, cs, permute), s, true);
}

// A crossover whose clean-up simplex calls the nearly optimal interior
// point of the 9 x 9 Hilbert equalities infeasible: the simplex from
// scratch decides instead.
TEST_F(LpVerdictsTest, CrossoverThatContradictsItsInteriorPointIsCheckedFromScratch) {
    for (int homogeneous : {-1, 0, 1})
        check(variant(hilbert(9), 10.0, 0.01, true), {2, 0, homogeneous, -1}, true);
}

// min 16 x5 over free x1, x3, x5: x1 rises while x3 and x5 fall along
// the equalities, and the slack of the '<' row grows, so the LP is
// unbounded.  Its presolve without fill (AggFill 0) takes x1 out of the
// last row and then argues on the duals, which the LP does not have: the
// '<' row had become an equality, and the presolved LP was bounded at
// 2886.48, which an interior solve without crossover reported as the
// optimum, and which lies above a Cutoff of 2832.
Lp unbounded_below_dual_arguments() {
    Lp lp{"unbounded below dual arguments",
          {0, 0, 0, 0, 0, 16, 0},
          {2, -INF, 0, -INF, 0, -INF, 0},
          {2.5, INF, 1, INF, INF, INF, 1},
          {},
          -INF};
    lp.rows.push_back({{1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}, '=', 67, -INF});
    lp.rows.push_back({{0, 1, 2, 3, 5}, {-1, -1, -1, -1, 1}, '=', 300, -INF});
    lp.rows.push_back({{3, 4, 5}, {1, -12, -3}, '<', -767.375, -INF});
    lp.rows.push_back({{0, 1, 3, 6}, {1, 11, 0.5, 1}, '=', -59.75, -INF});
    return lp;
}

// Every method and presolve level, with and without fill and a Cutoff,
// ends the unbounded LP unbounded, or infeasible or unbounded as dual
// reductions may leave it; never optimal or cut off.
TEST_F(LpVerdictsTest, PresolveAndCutoffGiveNoVerdictButUnboundedOnAnUnboundedLp) {
    const Lp lp = unbounded_below_dual_arguments();
    struct Solve {
        int method, crossover;
    };
    for (const Solve solve : {Solve{-1, -1}, Solve{0, -1}, Solve{1, -1}, Solve{2, -1}, Solve{2, 0}})
        for (int presolve : {-1, 1, 2})
            for (int agg_fill : {-1, 0})
                for (double cutoff : {INF, 2832.0}) {
                    SCOPED_TRACE("method " + std::to_string(solve.method) + " crossover " +
                                 std::to_string(solve.crossover) + " presolve " +
                                 std::to_string(presolve) + " AggFill " +
                                 std::to_string(agg_fill) +
                                 (cutoff < INF ? " Cutoff 2832" : " no Cutoff"));
                    ASSERT_NO_FATAL_FAILURE(load(lp));
                    KSMenv *menv = KSMgetenv(model);
                    ASSERT_EQ(KSMsetintparam(menv, "Method", solve.method), 0);
                    ASSERT_EQ(KSMsetintparam(menv, "Crossover", solve.crossover), 0);
                    ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
                    ASSERT_EQ(KSMsetintparam(menv, "AggFill", agg_fill), 0);
                    if (cutoff < INF) {
                        ASSERT_EQ(KSMsetdblparam(menv, "Cutoff", cutoff), 0);
                    }
                    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
                    const int st = status();
                    EXPECT_TRUE(st == KSM_UNBOUNDED || st == KSM_INF_OR_UNBD) << st;
                }
}

// Netlib LPs made infeasible or unbounded, so that their certificates
// carry the models' own conditioning: infeasible by the row
// c x <= z* - 0.01 (1 + |z*|) under the known optimum z*, whose Farkas
// vector holds the model's duals; unbounded by a new column z >= 0 whose
// coefficients are minus the sum of three columns without upper bound (a
// bound of 1e30 or more is none) and whose cost makes that direction with
// z fall by 1 (the model stays feasible at z = 0).  The barrier's
// certificate, or with crossover the simplex it hands an inconclusive one
// to, gives the right verdict under every setting; without crossover an
// inexact certificate may end the run sub-optimal or numerical, but never
// optimal nor with the other certificate.  (Without crossover the default
// homogeneous setting gives up on adlittle, stocfor1 and israel made
// unbounded: their rays are no more exact than the near-ray of the 8 x 8
// Hilbert equalities.)
TEST_F(LpVerdictsTest, CertificatesOfNetlibModelsMadeInfeasibleOrUnbounded) {
    for (const char *name : {"afiro", "sc50a", "adlittle", "blend", "share2b", "stocfor1", "israel"})
        for (bool unbounded : {false, true}) {
            if (const std::string missing = netlib_missing(name); !missing.empty())
                GTEST_SKIP() << missing;
            const double optimum = netlib_optimum(name);
            ASSERT_FALSE(std::isnan(optimum)) << name;
            for (int presolve : {-1, 0})
                for (int homogeneous : {-1, 0, 1})
                    for (int crossover : {-1, 0}) {
                        SCOPED_TRACE(std::string(name) + (unbounded ? " unbounded" : " infeasible") +
                                     ", " + describe({2, presolve, homogeneous, crossover}));
                        KSMfreemodel(model);
                        model = nullptr;
                        ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0);
                        int n = 0, m = 0;
                        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
                        ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
                        std::vector<double> c(static_cast<size_t>(n)), lb(c), ub(c);
                        ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, c.data()), 0);
                        ASSERT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
                        ASSERT_EQ(KSMgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
                        std::vector<int> ind;
                        std::vector<double> val;
                        if (!unbounded) {
                            for (int j = 0; j < n; j++)
                                if (c[size_t(j)] != 0.0) {
                                    ind.push_back(j);
                                    val.push_back(c[size_t(j)]);
                                }
                            ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), '<',
                                                   optimum - 0.01 * (1.0 + std::fabs(optimum)), nullptr),
                                      0);
                        } else {
                            std::vector<double> column(size_t(m), 0.0);
                            double cost = -1.0;
                            int taken = 0;
                            for (int j = 0; j < n && taken < 3; j++) {
                                int nz = 0;
                                ASSERT_EQ(KSMgetvars(model, &nz, nullptr, nullptr, nullptr, j, 1), 0);
                                if (ub[size_t(j)] < 1e30 || lb[size_t(j)] <= -1e30 || nz == 0) continue;
                                int beg = 0;
                                std::vector<int> rows(static_cast<size_t>(nz));
                                std::vector<double> coefs(static_cast<size_t>(nz));
                                ASSERT_EQ(KSMgetvars(model, &nz, &beg, rows.data(), coefs.data(), j, 1), 0);
                                for (int k = 0; k < nz; k++) column[size_t(rows[size_t(k)])] -= coefs[size_t(k)];
                                cost -= c[size_t(j)];
                                taken++;
                            }
                            ASSERT_EQ(taken, 3);
                            for (int i = 0; i < m; i++)
                                if (column[size_t(i)] != 0.0) {
                                    ind.push_back(i);
                                    val.push_back(column[size_t(i)]);
                                }
                            ASSERT_EQ(KSMaddvar(model, int(ind.size()), ind.data(), val.data(), cost, 0.0,
                                                INF, 'C', nullptr),
                                      0);
                        }
                        ASSERT_EQ(KSMupdatemodel(model), 0);
                        KSMenv *menv = KSMgetenv(model);
                        ASSERT_EQ(KSMsetintparam(menv, "Method", 2), 0);
                        ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
                        ASSERT_EQ(KSMsetintparam(menv, "BarHomogeneous", homogeneous), 0);
                        ASSERT_EQ(KSMsetintparam(menv, "Crossover", crossover), 0);
                        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
                        const int st = status();
                        const int right = unbounded ? KSM_UNBOUNDED : KSM_INFEASIBLE;
                        const bool certified = st == right || st == KSM_INF_OR_UNBD;
                        if (crossover != 0)
                            EXPECT_TRUE(certified) << st;
                        else
                            EXPECT_TRUE(certified || st == KSM_SUBOPTIMAL || st == KSM_NUMERIC) << st;
                    }
        }
}

}  // namespace
