// Small LPs with an optimum that the presolved path once lost: a column
// removed with its rows beside an unbounded neighbour, a rounding residue
// of a substitution left as a cost toward an infinite bound, right-hand
// sides beyond 1e20 taken for infinite, and a sub-optimal end of the
// presolved solve reported without a point.  Each is solved under the
// settings that showed the fault and must reach its optimum with X
// feasible in the model as given.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "lp_variants.h"
#include "netlib_data.h"
#include "small_lp.h"
#include "test_env.h"

namespace {

using small_lp::eq;
using small_lp::ge;
using small_lp::INF;
using small_lp::le;
using small_lp::Lp;
using small_lp::Param;

class LpPresolveSoundnessTest : public QuietEnvTest {
protected:
    LpPresolveSoundnessTest() : QuietEnvTest(1) {}
};

struct OptimumCase {
    std::string what;
    Lp lp;
    double optimum;
    std::vector<std::vector<Param>> settings;
};

void expect_cases(KSMenv *env, const std::vector<OptimumCase> &cases) {
    for (const OptimumCase &c : cases)
        for (const std::vector<Param> &params : c.settings) {
            const std::string what = c.what + " under" + small_lp::describe(params);
            small_lp::expect_optimum(c.lp, small_lp::solve(env, c.lp, params), c.optimum, what);
        }
}

// w's rows bound it from both sides through x, which is unbounded above:
// the rows meet at x = 0 but part for large x, so w cannot go with them.
TEST_F(LpPresolveSoundnessTest, ColumnsBesideAnUnboundedNeighbourStay) {
    Lp two;  // w, x
    two.obj = {-5, -4};
    two.lb = {2, 0};
    two.ub = {INF, INF};
    two.rows = {le({{0, -1}, {1, 1.5}}, 1), le({{0, -1}, {1, 1}}, 5),
                eq({{0, 3}, {1, -0.5}}, 14)};
    Lp eight;  // x0 .. x7
    eight.obj = {0, -5, 1, 1, 4, -4, 1, 3};
    eight.lb = {0, 2, 2, 0, 1, 0, -INF, 0};
    eight.ub = {INF, INF, 2, 1, INF, INF, INF, INF};
    eight.rows = {le({{1, -1}, {2, 0.5}, {4, -3}, {5, 1.5}, {6, 2}}, -20),
                  le({{1, -1}, {2, -0.5}, {3, 2}, {4, 1.5}, {5, 1}}, 5.5),
                  ge({{0, -3}, {3, -0.5}, {4, -2.5}}, -22.75),
                  eq({{4, 3}, {6, -0.5}, {7, 0.1}}, 16.4),
                  le({{1, 3}, {4, 1.5}, {5, -0.5}, {7, 0.5}}, 15.5)};
    expect_cases(env, {
                          {"two columns", two, -43.875, {{{"Aggregate", 0}}, {}}},
                          {"eight columns",
                           eight,
                           -100.2,
                           {{{"Method", -1}}, {{"Method", 0}}, {{"Method", 1}}}},
                      });
}

// Substituting x out through the row leaves y the cost 3 - 0.3/0.1, a
// rounding residue toward y's infinite upper bound.
TEST_F(LpPresolveSoundnessTest, ARoundingResidueIsNoCostTowardAnInfiniteBound) {
    Lp lp;  // x, y, z
    lp.obj = {3, 3, 0};
    lp.lb = {-INF, 1, 0};
    lp.ub = {INF, INF, 4};
    lp.rows = {eq({{0, 0.1}, {1, 0.1}, {2, 0.1}}, 0.2)};
    expect_cases(env, {{"x + y + z = 2", lp, -6.0, {{{"DualReductions", 0}}, {}}}});
}

// A cost within the optimality tolerance toward an infinite bound is
// optimal at the finite bound with rows or without them.
TEST_F(LpPresolveSoundnessTest, ACostWithinTheToleranceIsOptimalWithoutRowsToo) {
    Lp no_rows;  // y
    no_rows.obj = {-1e-9};
    no_rows.lb = {1};
    no_rows.ub = {INF};
    Lp one_row = no_rows;  // y, x
    one_row.obj.push_back(1);
    one_row.lb = {-INF, 0};
    one_row.ub.push_back(INF);
    one_row.rows = {ge({{0, 1}, {1, -1}}, 1)};
    for (const Lp &lp : {no_rows, one_row})
        for (const int method : {0, 1}) {
            const std::vector<Param> params = {{"Presolve", 0}, {"Method", double(method)}};
            const std::string what = std::to_string(lp.rows.size()) + " rows, method " +
                                     std::to_string(method);
            small_lp::expect_optimum(lp, small_lp::solve(env, lp, params), -1e-9, what);
        }
}

// Klee-Minty: max sum 2^(n-j) x_j s.t. sum_{k<j} 2^(j-k+1) x_k + x_j <= 5^j,
// x >= 0, with optimum 5^n.
Lp klee_minty(int n) {
    Lp lp;
    lp.sense = -1;
    for (int j = 1; j <= n; j++) {
        lp.obj.push_back(std::ldexp(1.0, n - j));
        lp.lb.push_back(0.0);
        lp.ub.push_back(INF);
    }
    for (int i = 1; i <= n; i++) {
        std::vector<std::pair<int, double>> t;
        for (int j = 1; j < i; j++) t.push_back({j - 1, std::ldexp(1.0, i - j + 1)});
        t.push_back({i - 1, 1.0});
        lp.rows.push_back(le(t, std::pow(5.0, i)));
    }
    return lp;
}

// Right-hand sides of 1e20 and more are finite: only 1e100 is infinite.
TEST_F(LpPresolveSoundnessTest, HugeRightHandSidesStayFinite) {
    std::vector<OptimumCase> cases;
    const std::vector<std::vector<Param>> settings = {
        {}, {{"Presolve", 2}}, {{"Method", 0}}, {{"Method", 1}}, {{"DualReductions", 0}}};
    for (const double b : {1e20, 2e20, 1e25, 1e29}) {
        Lp lp;
        lp.sense = -1;
        lp.obj = {1};
        lp.lb = {0};
        lp.ub = {INF};
        lp.rows = {le({{0, 1}}, b)};
        cases.push_back({"max x s.t. x <= " + small_lp::number(b), lp, b, settings});
    }
    cases.push_back({"Klee-Minty of 30 columns", klee_minty(30), std::pow(5.0, 30),
                     {{}, {{"Presolve", 2}, {"Method", -1}}, {{"Presolve", 2}, {"Method", 0}},
                      {{"Presolve", 2}, {"Method", 1}}}});
    expect_cases(env, cases);
}

// The presolved model of a model with huge right-hand sides exists.
TEST_F(LpPresolveSoundnessTest, HugeRightHandSidesKeepThePresolvedModel) {
    for (const int presolve : {1, 2}) {
        SCOPED_TRACE(presolve);
        ASSERT_EQ(small_lp::build(env, klee_minty(30), &model), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", presolve), 0);
        KSMmodel *pre = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &pre), 0) << KSMgeterrormsg(env);
        ASSERT_NE(pre, nullptr);
        ASSERT_EQ(KSMoptimize(pre), 0);
        int s = 0;
        double v = 0.0;
        EXPECT_EQ(KSMgetintattr(pre, "Status", &s), 0);
        EXPECT_EQ(s, 2);
        EXPECT_EQ(KSMgetdblattr(pre, "ObjVal", &v), 0);
        EXPECT_NEAR(v, std::pow(5.0, 30), 1e-6 * std::pow(5.0, 30));
        KSMfreemodel(pre);
        KSMfreemodel(model);
        model = nullptr;
    }
}


// Models without an optimum under the dual form: the verdict never claims
// an optimum, nor the opposite of the truth.
struct VerdictCase {
    std::string what;
    Lp lp;
    bool infeasible;  // else unbounded
};

TEST_F(LpPresolveSoundnessTest, TheDualFormGivesTheModelsOwnVerdict) {
    Lp no_rows;  // max 3x, x >= -3
    no_rows.sense = -1;
    no_rows.obj = {3};
    no_rows.lb = {-3};
    no_rows.ub = {INF};
    Lp free_row = no_rows;  // and 3x <= 1e100, which binds nothing
    free_row.rows = {le({{0, 3}}, INF)};
    Lp equality;  // min -2 x0, 0.1 x1 - 4 x2 = -5.075, 4 x0 - 1.5 x1 <= 1e100
    equality.obj = {-2, 0, 0};
    equality.lb = {1, -2, 2};
    equality.ub = {INF, INF, 2};
    equality.rows = {eq({{1, 0.1}, {2, -4}}, -5.075), le({{0, 4}, {1, -1.5}}, INF)};
    Lp infeasible;  // x >= 0, x <= -1
    infeasible.obj = {1};
    infeasible.lb = {0};
    infeasible.ub = {INF};
    infeasible.rows = {le({{0, 1}}, -1)};
    const std::vector<VerdictCase> cases = {{"no rows", no_rows, false},
                                            {"a free row", free_row, false},
                                            {"an equality and a free row", equality, false},
                                            {"x <= -1", infeasible, true}};
    for (const VerdictCase &c : cases)
        for (const double method : {-1.0, 0.0, 1.0}) {
            const std::vector<Param> params = {{"PreDual", 1}, {"Method", method}};
            const small_lp::Result r = small_lp::solve(env, c.lp, params);
            const std::string what = c.what + " under" + small_lp::describe(params);
            ASSERT_EQ(r.error, 0) << what;
            if (c.infeasible)
                EXPECT_TRUE(r.status == 3 || r.status == 4) << what << ": status " << r.status;
            else
                EXPECT_TRUE(r.status == 4 || r.status == 5) << what << ": status " << r.status;
        }
    Lp bounded;  // min x + 2y, x + y >= 2, 3x + y <= 1e100
    bounded.obj = {1, 2};
    bounded.lb = {0, 0};
    bounded.ub = {INF, INF};
    bounded.rows = {ge({{0, 1}, {1, 1}}, 2), le({{0, 3}, {1, 1}}, INF)};
    expect_cases(env, {{"a free row beside an optimum",
                        bounded,
                        2.0,
                        {{{"PreDual", 1}, {"Method", 0}}, {{"PreDual", 1}, {"Method", 1}}}}});
}

// The dual simplex on the presolved form of this model, with an objective
// coefficient of -1e100, retried a rejected row that it then refused again,
// and went round the rejected rows without end.  Such a coefficient is now
// refused before any solve (and the dual simplex gives up on a row refused
// twice); just below the limit the model reaches its optimum by both
// simplex methods.
TEST_F(LpPresolveSoundnessTest, ARetriedRowRefusedAgainEndsTheDualSimplex) {
    Lp lp;
    lp.sense = -1;
    lp.obj = {0, -15.48, 3.375, -15.125, 0, -1e29, 0, 7.75, -4.925, -2, -3, -1};
    lp.lb = {0, -INF, -INF, 0, 0, 0, -INF, 0, -INF, 0, 0, 0};
    lp.ub.assign(12, INF);
    lp.rows = {le({{2, -4.5}, {3, -2}, {5, -3}, {6, -3}, {8, 3}}, 0),
               le({{3, -3}, {4, -4}, {6, -1.1}, {8, 0.3}}, 0),
               le({{0, 1.5}, {2, 2}, {3, -1.1}, {6, -1}, {7, 1}, {8, -3}}, 0),
               le({{0, -7.82}, {1, -2.5}, {2, -1.5}, {4, 6}, {6, 3}, {9, -1}}, 0),
               le({{0, -2}, {1, -7.82}, {2, 2.5}, {3, -4}, {4, -1}, {6, 2}}, 0),
               eq({{0, 3}, {3, 1}, {4, 7}, {5, -1}}, 0.3),
               le({{4, -3}, {7, 2}, {10, -1}}, 0),
               le({{8, -1}, {11, -1}}, 0)};
    expect_cases(env, {{"eight rows", lp, 0.522847310917252, {{{"Method", 1}}, {{"Method", 0}}}}});
    lp.obj[5] = -1e100;
    for (const double method : {1.0, 0.0}) {
        const small_lp::Result r = small_lp::solve(env, lp, {{"Method", method}});
        EXPECT_EQ(r.error, 10003) << "Method " << method;
    }
}

// Presolve drops the row with an infinite side; its slack comes back basic
// and must stay so through the final simplex, or the basis handed back is
// one that a warm start must refuse.
TEST_F(LpPresolveSoundnessTest, TheSlackOfAFreeRowStaysBasic) {
    Lp lp;  // 6 x1 = 28.075, 7.82 x0 + 6 x1 = 75.29, 8 x1 - x2 free
    lp.obj = {0, 0, 0};
    lp.lb = {2, -INF, -INF};
    lp.ub = {INF, 5, INF};
    lp.rows = {eq({{1, -6}}, -28.075), eq({{0, -7.82}, {1, -6}}, -75.29),
               le({{2, -1}, {1, 8}}, INF)};
    for (const double method : {-1.0, 0.0, 1.0}) {
        const std::vector<Param> params = {{"Method", method}};
        const std::string what = small_lp::describe(params);
        const small_lp::Result r = small_lp::solve(env, lp, params);
        small_lp::expect_optimum(lp, r, 0.0, what);
        ASSERT_EQ(r.cbasis.size(), 3u) << what;
        EXPECT_EQ(r.cbasis[2], 0) << what;
        const auto [iters, status] = small_lp::resolve_from_basis(env, lp, r);
        EXPECT_EQ(status, 2) << what;
        EXPECT_EQ(iters, 0.0) << what;
    }
}

// Netlib models with columns scaled by powers of ten and a row that cuts
// just below the optimum: infeasible by a little more than the tolerances
// on the user's data, while the scaled data may still look feasible.  The
// run with presolve ends as the run without it, and a sub-optimal end
// (whether of the presolved solve or of the final one) comes with the
// point it describes.
struct NearlyFeasibleCase {
    const char *model;
    int col_exp;
    uint32_t seed;
    double cut;  // relative to the optimum's magnitude
};

// Solves the case's copy under params: the status, ObjVal (NaN when absent)
// and whether X is there with c'x equal to ObjVal.
struct CutOutcome {
    int status = 0;
    double obj = NAN;
    bool x_matches = false;
};

CutOutcome solve_cut(KSMenv *env, const NearlyFeasibleCase &c, const std::vector<Param> &params) {
    CutOutcome out;
    LpVariantSpec spec;
    spec.col_exp = c.col_exp;
    spec.seed = c.seed;
    KSMmodel *model = nullptr;
    read_lp_variant(env, netlib_file(c.model).c_str(), spec, &model);
    if (model == nullptr) return out;
    int n = 0, sense = 1;
    double objcon = 0.0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    EXPECT_EQ(KSMgetdblattr(model, "ObjCon", &objcon), 0);
    std::vector<double> obj(static_cast<size_t>(n));
    EXPECT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, obj.data()), 0);
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < n; j++)
        if (obj[size_t(j)] != 0.0) {
            ind.push_back(j);
            val.push_back(obj[size_t(j)]);
        }
    const double optimum = netlib_optimum(c.model);
    const double rhs = optimum - objcon - sense * c.cut * std::max(1.0, std::fabs(optimum));
    EXPECT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense == 1 ? '<' : '>',
                           rhs, nullptr),
              0);
    EXPECT_EQ(small_lp::set_params(KSMgetenv(model), params), 0);
    EXPECT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(KSMgetintattr(model, "Status", &out.status), 0);
    if (KSMgetdblattr(model, "ObjVal", &out.obj) != 0) out.obj = NAN;
    std::vector<double> x(static_cast<size_t>(n));
    if (KSMgetdblattrarray(model, "X", 0, n, x.data()) == 0) {
        double cx = objcon;
        for (int j = 0; j < n; j++) cx += obj[size_t(j)] * x[size_t(j)];
        out.x_matches = std::fabs(cx - out.obj) <= 1e-6 * (1.0 + std::fabs(out.obj));
    }
    KSMfreemodel(model);
    return out;
}

TEST_F(LpPresolveSoundnessTest, NearlyFeasibleModelsEndAsWithoutPresolve) {
    const NearlyFeasibleCase cases[] = {
        {"lotfi", 4, 1, 1e-5},  // the presolved solve ends sub-optimal; the model is infeasible
        {"blend", 2, 1, 1e-6},  // sub-optimal with presolve and without
        {"e226", 3, 1, 1e-5},
    };
    for (const NearlyFeasibleCase &c : cases) {
        if (const std::string missing = netlib_missing(c.model); !missing.empty())
            GTEST_SKIP() << missing;
        const std::string what = std::string(c.model) + " scaled by 10^" + std::to_string(c.col_exp);
        const CutOutcome with = solve_cut(env, c, {});
        const CutOutcome without = solve_cut(env, c, {{"Presolve", 0}});
        EXPECT_EQ(with.status, without.status) << what;
        for (const CutOutcome &o : {with, without}) {
            if (o.status == 2 || o.status == 13) {
                EXPECT_TRUE(o.x_matches) << what << ": status " << o.status << " without its point";
            }
        }
        if (with.status == without.status && (with.status == 2 || with.status == 13)) {
            EXPECT_NEAR(with.obj, without.obj, 1e-6 * (1.0 + std::fabs(without.obj))) << what;
        }
    }
}

}  // namespace
