// Sensitivity ranges against brute force: each objective coefficient,
// bound and right-hand side is moved to a point inside its reported range
// and to one just outside it, the LP is solved again, and the optimal basis
// must stay the same inside and change (or the LP lose its optimum)
// outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "optimize/dense_lp_fixture.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/lp_analysis.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_work.h"
#include "simplex/solved_lp_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr double BIG = 1e100;

struct Basis {
    int status;
    std::vector<int> vbasis;
    std::vector<int> cbasis;
    bool operator==(const Basis &o) const {
        return status == o.status && vbasis == o.vbasis && cbasis == o.cbasis;
    }
};

// Which datum of the LP a perturbation moves.
enum Item { OBJ, LB, UB, RHS };

double &datum(DenseLp &lp, Item item, int k) {
    switch (item) {
    case OBJ: return lp.obj[k];
    case LB: return lp.lb[k];
    case UB: return lp.ub[k];
    default: return lp.rhs[k];
    }
}

class SensitivityTest : public DenseLpTest {
public:
    Basis solve(const DenseLp &lp) {
        load(lp);
        EXPECT_EQ(KSMoptimize(model), 0);
        Basis b{status(), {}, {}};
        if (b.status != 2) return b;
        b.vbasis.resize(lp.obj.size());
        b.cbasis.resize(lp.rhs.size());
        EXPECT_EQ(KSMgetintattrarray(model, "VBasis", 0, static_cast<int>(b.vbasis.size()),
                                     b.vbasis.data()),
                  0);
        EXPECT_EQ(KSMgetintattrarray(model, "CBasis", 0, static_cast<int>(b.cbasis.size()),
                                     b.cbasis.data()),
                  0);
        return b;
    }

    // Asserts that the optimum of lp is not degenerate, so that its optimal
    // basis is unique and a re-solve must find it again.
    void expect_nondegenerate(const DenseLp &lp, const Basis &b) {
        const int n = static_cast<int>(lp.obj.size());
        const int m = static_cast<int>(lp.rhs.size());
        std::vector<double> x = dbl_array("X", n), rc = dbl_array("RC", n);
        std::vector<double> slack = dbl_array("Slack", m), pi = dbl_array("Pi", m);
        for (int j = 0; j < n; j++) {
            if (b.vbasis[j] == 0) {
                EXPECT_GT(x[j] - lp.lb[j], 1e-3) << "column " << j;
                EXPECT_GT(lp.ub[j] - x[j], 1e-3) << "column " << j;
            } else {
                EXPECT_GT(std::fabs(rc[j]), 1e-3) << "column " << j;
            }
        }
        for (int i = 0; i < m; i++) {
            if (b.cbasis[i] == 0) {
                EXPECT_GT(std::fabs(slack[i]), 1e-3) << "row " << i;
            } else {
                EXPECT_GT(std::fabs(pi[i]), 1e-3) << "row " << i;
            }
        }
    }

    // Moves one datum inside [low, up] and just beyond each finite end, and
    // compares the re-solved basis with the original one.
    void probe(const DenseLp &lp, const Basis &base, Item item, int k, double low, double up) {
        const double v = datum(const_cast<DenseLp &>(lp), item, k);
        ASSERT_LE(low, v + 1e-9);
        ASSERT_GE(up, v - 1e-9);
        for (int side : {-1, 1}) {
            const double end = side < 0 ? low : up;
            const bool finite = std::fabs(end) < BIG;
            DenseLp inside = lp;
            datum(inside, item, k) = finite ? v + 0.5 * (end - v) : v + side * (1.0 + std::fabs(v));
            EXPECT_TRUE(solve(inside) == base) << "inside, side " << side << " at " << datum(inside, item, k);
            if (!finite) continue;
            DenseLp outside = lp;
            datum(outside, item, k) = end + side * 1e-3 * std::max(1.0, std::fabs(end));
            EXPECT_FALSE(solve(outside) == base) << "outside, side " << side << " at " << datum(outside, item, k);
        }
    }

    // Reads every range of lp's optimal basis and probes each of them.
    void brute_force(const DenseLp &lp) {
        const Basis base = solve(lp);
        ASSERT_EQ(base.status, 2);
        expect_nondegenerate(lp, base);
        const int n = static_cast<int>(lp.obj.size());
        const int m = static_cast<int>(lp.rhs.size());
        std::vector<double> olo = dbl_array("SAObjLow", n), oup = dbl_array("SAObjUp", n);
        std::vector<double> lblo = dbl_array("SALBLow", n), lbup = dbl_array("SALBUp", n);
        std::vector<double> ublo = dbl_array("SAUBLow", n), ubup = dbl_array("SAUBUp", n);
        std::vector<double> rlo = dbl_array("SARHSLow", m), rup = dbl_array("SARHSUp", m);
        for (int j = 0; j < n; j++) {
            SCOPED_TRACE("column " + std::to_string(j));
            {
                SCOPED_TRACE("objective");
                probe(lp, base, OBJ, j, olo[j], oup[j]);
            }
            if (lp.lb[j] > -1e20) {
                SCOPED_TRACE("lower bound");
                probe(lp, base, LB, j, lblo[j], lbup[j]);
            }
            if (lp.ub[j] < 1e20) {
                SCOPED_TRACE("upper bound");
                probe(lp, base, UB, j, ublo[j], ubup[j]);
            }
        }
        for (int i = 0; i < m; i++) {
            SCOPED_TRACE("right-hand side " + std::to_string(i));
            probe(lp, base, RHS, i, rlo[i], rup[i]);
        }
    }
};

// Nondegenerate LPs with basic and nonbasic columns at either bound, '<',
// '>' and '=' rows, and both objective senses.
const DenseLp MIN_LP{1,
                     {-3, -1.5, -4, 1},
                     {{1, 1, 2, 1}, {2, 0, 1, -1}, {1, 3, 1, 0}},
                     "<<>",
                     {4, 5, 2},
                     {0, 0, 0, 0},
                     {1.5, 10, INF, 3}};
const DenseLp MAX_LP{-1,
                     {2, 3, -1},
                     {{1, 1, 1}, {1, -1, 0}, {0, 1, 1}},
                     "<>=",
                     {10, -2, 6},
                     {-1, 0, 1},
                     {5, 4.5, INF}};

// A column whose only finite bound is its upper one.
const DenseLp UPPER_ONLY_LP{1,
                            {-2, -1, 1},
                            {{1, 1, 1}, {1, -1, 0}, {0, -1, 1}},
                            "<>>",
                            {5, -1, -10},
                            {0, -INF, 0},
                            {4, 3, INF}};

TEST_F(SensitivityTest, RangesMatchBruteForceOnAMinimization) { brute_force(MIN_LP); }

TEST_F(SensitivityTest, RangesMatchBruteForceWithAnUpperBoundedColumn) {
    brute_force(UPPER_ONLY_LP);
}

TEST_F(SensitivityTest, RangesMatchBruteForceOnAMaximization) { brute_force(MAX_LP); }

TEST_F(SensitivityTest, NonbasicColumnsAndBasicSlacks) {
    // min x + 2y with x + y >= 1 and a loose '>' row x - y >= -5: x basic
    // at 1, y nonbasic at 0 with reduced cost 1, the slack of row 1 basic.
    const DenseLp lp{1, {1, 2}, {{1, 1}, {1, -1}}, ">>", {1, -5}, {0, 0}, {INF, INF}};
    load(lp);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), 2);
    std::vector<double> olo = dbl_array("SAObjLow", 2), oup = dbl_array("SAObjUp", 2);
    EXPECT_NEAR(olo[1], 1.0, 1e-9);  // c - d
    EXPECT_EQ(oup[1], BIG);
    std::vector<double> rlo = dbl_array("SARHSLow", 2), rup = dbl_array("SARHSUp", 2);
    EXPECT_EQ(rlo[1], -BIG);
    EXPECT_NEAR(rup[1], 1.0, 1e-9);  // the row's activity
    // The maximization of the negated objective reports negated and
    // exchanged objective ranges.
    const DenseLp neg{-1, {-1, -2}, lp.a, lp.sense, lp.rhs, lp.lb, lp.ub};
    load(neg);
    ASSERT_EQ(KSMoptimize(model), 0);
    std::vector<double> nlo = dbl_array("SAObjLow", 2), nup = dbl_array("SAObjUp", 2);
    for (int j = 0; j < 2; j++) {
        EXPECT_NEAR(nlo[j], oup[j] >= BIG ? -BIG : -oup[j], 1e-9);
        EXPECT_NEAR(nup[j], olo[j] <= -BIG ? BIG : -olo[j], 1e-9);
    }
    // A range read right after the solve needs no re-solve.
    EXPECT_EQ(log.find("basis changed"), std::string::npos);
}

TEST_F(SensitivityTest, FactorWithUpdatesIsRefreshedByAQuietResolve) {
    load(MIN_LP);
    ASSERT_EQ(KSMoptimize(model), 0);
    const std::vector<double> before = dbl_array("SAObjLow", 4);
    const std::vector<double> rhs_before = dbl_array("SARHSUp", 3);
    // Mark the factor as updated since its factorization: the ranges are
    // then taken after a re-solve from the optimal basis, which neither
    // moves the basis nor prints anything.
    model->simplex->arrays_d.lu->updates = 1;
    log.clear();
    EXPECT_EQ(dbl_array("SAObjLow", 4), before);
    EXPECT_EQ(factor_update_count(model->simplex), 0);
    EXPECT_EQ(status(), 2);
    EXPECT_EQ(log, "");
    model->simplex->arrays_d.lu->updates = 1;
    EXPECT_EQ(dbl_array("SARHSUp", 3), rhs_before);
    EXPECT_EQ(model->env->pv.OutputFlag, 1);
}

TEST_F(SensitivityTest, RangesContainTheDataOfRealModels) {
    // Every range of a scaled real model holds the current value of its
    // datum: a cheap check of signs, scaling and column negation at scale.
    for (const char *name : {"afiro", "sc50a", "blend", "boeing2"}) {
        SCOPED_TRACE(name);
        if (const std::string missing = netlib_missing(name); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_NO_FATAL_FAILURE(solve_netlib_to_known_optimum(env, name, &model));
        int n = 0, m = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
        const std::vector<double> obj = dbl_array("Obj", n), lb = dbl_array("LB", n);
        const std::vector<double> ub = dbl_array("UB", n), rhs = dbl_array("RHS", m);
        auto holds = [](double low, double v, double up) {
            const double tol = 1e-6 * std::max(1.0, std::fabs(v));
            return low <= v + tol && v - tol <= up;
        };
        const std::vector<std::pair<const char *, const std::vector<double> *>> checks = {
            {"SAObj", &obj}, {"SALB", &lb}, {"SAUB", &ub}, {"SARHS", &rhs}};
        for (const auto &[prefix, data] : checks) {
            const int len = static_cast<int>(data->size());
            const std::vector<double> low = dbl_array((std::string(prefix) + "Low").c_str(), len);
            const std::vector<double> up = dbl_array((std::string(prefix) + "Up").c_str(), len);
            for (int k = 0; k < len; k++) {
                if (std::fabs((*data)[k]) >= 1e20) continue;
                EXPECT_TRUE(holds(low[k], (*data)[k], up[k]))
                    << prefix << " " << k << ": " << low[k] << " " << (*data)[k] << " " << up[k];
            }
        }
    }
}

TEST_F(SensitivityTest, ListsAndErrors) {
    load(MIN_LP);
    std::vector<double> out(4);
    // Not solved yet.
    EXPECT_EQ(KSMgetdblattrarray(model, "SAObjLow", 0, 4, out.data()), ERR_DATA_NOT_AVAILABLE);
    ASSERT_EQ(KSMoptimize(model), 0);
    std::vector<double> all = dbl_array("SAUBUp", 4);
    const int list[] = {3, 0};
    double picked[2];
    ASSERT_EQ(KSMgetdblattrlist(model, "SAUBUp", 2, list, picked), 0);
    EXPECT_EQ(picked[0], all[3]);
    EXPECT_EQ(picked[1], all[0]);
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    EXPECT_EQ(sa_obj_ranges(model, 3, 2, nullptr, out.data(), nullptr, &counter),
              ERR_INDEX_OUT_OF_RANGE);
    // An infeasible model has no ranges.
    load({1, {1}, {{1}}, ">", {2}, {0}, {1}});
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), 3);
    EXPECT_EQ(KSMgetdblattrarray(model, "SARHSLow", 0, 1, out.data()), ERR_DATA_NOT_AVAILABLE);
}

}  // namespace

// ---- Dual penalties of moving a basic column to a target ----

namespace {

class DualPenaltyTest : public SensitivityTest {
public:
    // Penalties of column j at `value` with targets down and up.
    std::pair<double, double> penalties(int j, double value, double down, double up) {
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        double pd = -1.0, pu = -1.0;
        EXPECT_EQ(lp_dual_penalties(model, j, value, down, up, &pd, &pu, &counter), 0);
        return {pd, pu};
    }
};

// min -x0 - x1 with x0 + 2 x1 <= 3, x0 in [0, 1]: x0 at its upper bound,
// x1 = 1 basic.  Forcing x1 <= 0 costs exactly 1 (one dual step through the
// slack); x1 >= 2 cannot be reached (x0 would have to go below 0).
const DenseLp PENALTY_LP{1, {-1, -1}, {{1, 2}}, "<", {3}, {0, 0}, {1, INF}};

TEST_F(DualPenaltyTest, OneDualStepWithBoundFlips) {
    for (int sense : {1, -1}) {
        SCOPED_TRACE(sense == 1 ? "minimize" : "maximize");
        DenseLp lp = PENALTY_LP;
        lp.model_sense = sense;
        for (double &c : lp.obj) c *= sense;
        load(lp);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), 2);
        const auto [down, up] = penalties(1, 1.0, 0.0, 2.0);
        EXPECT_NEAR(down, 1.0, 1e-9);
        EXPECT_EQ(up, 1e100);
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        double bd = 0.0, bu = 0.0;
        EXPECT_EQ(lp_dual_penalties_bound(model, 1, 1.0, 0.0, 2.0, &bd, &bu, &counter), bu);
        EXPECT_NEAR(bd, -2.0 + 1.0, 1e-9);  // the objective in minimization form plus 1
    }
}

TEST_F(DualPenaltyTest, BoundTheObjectiveOfTheBranches) {
    // The penalties are lower bounds on the re-solved branch objectives.
    for (const DenseLp *lp : {&MIN_LP, &UPPER_ONLY_LP}) {
        const Basis base = solve(*lp);
        ASSERT_EQ(base.status, 2);
        const int n = static_cast<int>(lp->obj.size());
        const std::vector<double> x = dbl_array("X", n);
        const double obj = lp->model_sense * objval();
        for (int j = 0; j < n; j++) {
            if (base.vbasis[j] != 0) continue;
            SCOPED_TRACE("column " + std::to_string(j));
            const double down = std::floor(x[j]) == x[j] ? x[j] - 0.5 : std::floor(x[j]);
            const double up = down + 1.0;
            load(*lp);
            ASSERT_EQ(KSMoptimize(model), 0);
            const auto [pd, pu] = penalties(j, x[j], down, up);
            EXPECT_GT(pd + pu, 0.0);
            for (int side : {-1, 1}) {
                DenseLp branch = *lp;
                if (side < 0)
                    branch.ub[j] = down;
                else
                    branch.lb[j] = up;
                const Basis b = solve(branch);
                const double pen = side < 0 ? pd : pu;
                EXPECT_GE(pen, 0.0);
                if (b.status == 2) {
                    EXPECT_LE(pen, lp->model_sense * objval() - obj + 1e-7) << "side " << side;
                } else {
                    EXPECT_EQ(b.status, 3) << "side " << side;
                }
            }
        }
    }
}

TEST_F(DualPenaltyTest, NoInformationCases) {
    load(PENALTY_LP);
    // Without a solved workspace both penalties are 0.
    EXPECT_EQ(penalties(1, 1.0, 0.0, 2.0), std::make_pair(0.0, 0.0));
    ASSERT_EQ(KSMoptimize(model), 0);
    // A nonbasic column, a value that is not the basic value, and a value
    // at a target give no information.
    EXPECT_EQ(penalties(0, 1.0, 0.0, 2.0), std::make_pair(0.0, 0.0));
    EXPECT_EQ(penalties(1, 1.1, 0.0, 2.0), std::make_pair(0.0, 0.0));
    EXPECT_EQ(penalties(1, 1.0, 1.0, 2.0), std::make_pair(0.0, 0.0));
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    double pd = 0.0, pu = 0.0;
    EXPECT_EQ(lp_dual_penalties(model, 5, 1.0, 0.0, 2.0, &pd, &pu, &counter),
              ERR_INDEX_OUT_OF_RANGE);
}

// min y with x - 1e-11 y = 2.5, x in [0, 10], y in [0, 1e12]: x = 2.5
// basic, y at its lower bound with a tableau entry below the pivot
// tolerance.  Raising x to 3 is feasible (y = 5e10, objective 5e10), so
// the up penalty is finite and at most that; lowering x needs y < 0.
// Tiny tableau entries of wide columns still supply movement.
TEST_F(DualPenaltyTest, TinyEntryOfAWideColumnSuppliesMovement) {
    const DenseLp tiny{1, {0, 1}, {{1, -1e-11}}, "=", {2.5}, {0, 0}, {10, 1e12}};
    for (const bool scaled : {true, false}) {
        SCOPED_TRACE(scaled ? "scaled" : "unscaled");
        ASSERT_EQ(KSMsetintparam(env, "ScaleFlag", scaled ? -1 : 0), 0);
        load(tiny);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), 2);
        const std::vector<double> x = dbl_array("X", 2);
        ASSERT_NEAR(x[0], 2.5, 1e-12);
        const auto [down, up] = penalties(0, x[0], 2.0, 3.0);
        EXPECT_LT(up, 1e100);
        EXPECT_GE(up, 0.0);
        EXPECT_LE(up, 5e10 * (1.0 + 1e-6));
        EXPECT_EQ(down, 1e100);
    }
}

}  // namespace
