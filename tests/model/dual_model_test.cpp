// The dual model forms: the builders of the LP, QP and cone duals, the
// primal basis from an optimal basis of the LP dual, and KSMdualmodel.
//
// Sense convention: the dual of a minimization is a maximization and the
// other way round, and its objective constant is chosen so that the dual's
// optimal ObjVal equals the primal's optimal ObjVal (same number, same sign).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/dual_model_data.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

// A small LP stated densely, row by row.
struct SmallLp {
    const char *label;
    int objsense;
    double objcon;
    std::vector<double> obj;
    std::vector<double> lb;
    std::vector<double> ub;
    std::vector<std::vector<double>> rows;
    std::string sense;
    std::vector<double> rhs;
    double optimum;
};

// Solves and returns ObjVal; NaN unless optimal.
double solve_objval(KSMmodel *model) {
    EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", 1), 0);
    EXPECT_EQ(KSMoptimize(model), 0);
    int status = 0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    if (status != KSM_OPTIMAL) return std::nan("");
    double value = 0.0;
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &value), 0);
    return value;
}

class DualModelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1)); }
    void TearDown() override { KSMfreeenv(env); }

    KSMmodel *load(const SmallLp &lp) {
        const int n = int(lp.obj.size());
        const int m = int(lp.rows.size());
        std::vector<int> vbeg, vlen, vind;
        std::vector<double> vval;
        for (int j = 0; j < n; j++) {
            vbeg.push_back(int(vind.size()));
            for (int i = 0; i < m; i++) {
                if (lp.rows[i][j] == 0.0) continue;
                vind.push_back(i);
                vval.push_back(lp.rows[i][j]);
            }
            vlen.push_back(int(vind.size()) - vbeg.back());
        }
        KSMmodel *model = nullptr;
        EXPECT_EQ(KSMloadmodel(env, &model, lp.label, n, m, lp.objsense, lp.objcon, lp.obj.data(),
                               lp.sense.data(), lp.rhs.data(), vbeg.data(), vlen.data(),
                               vind.data(), vval.data(), lp.lb.data(), lp.ub.data(), nullptr,
                               nullptr, nullptr),
                  0)
            << KSMgeterrormsg(env);
        return model;
    }

    static double solve(KSMmodel *model) { return solve_objval(model); }

    static int sense_of(KSMmodel *model) {
        int sense = 0;
        EXPECT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
        return sense;
    }

    KSMenv *env = nullptr;
};

bool near(double a, double b) { return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b)); }

TEST_F(DualModelTest, DualOptimumEqualsPrimalOptimum) {
    const SmallLp cases[] = {
        // Two '>' rows: x = 8/5, y = 6/5.
        {"ge_rows", 1, 0.0, {1, 1}, {0, 0}, {INF, INF}, {{1, 2}, {3, 1}}, ">>", {4, 6}, 2.8},
        // Maximization with '<' rows and an upper bound: x = 3, y = 1.
        {"max_le", -1, 0.0, {3, 2}, {0, 0}, {3, INF}, {{1, 1}, {1, 3}}, "<<", {4, 6}, 11.0},
        // Fixed variable, nonzero lower bound and a constant: x = 2, y = 2.
        {"fixed", 1, 5.0, {1, 1}, {2, 1}, {2, 4}, {{1, 1}}, ">", {4}, 9.0},
        // Upper bound only and a negative lower bound: x = 3, y = 7.
        {"upper_only", -1, 0.0, {2, 1}, {-INF, -2}, {3, 8}, {{1, 1}, {1, -1}}, "<>", {10, -20},
         13.0},
        // Equality row, free variable, all three senses: x = -1, y = 2, z = 0.
        {"free_eq", 1, -1.0, {1, 1, 3}, {-INF, 0, 0}, {INF, 10, INF},
         {{1, 1, 0}, {1, -1, 1}, {0, 1, 1}}, "=<>", {1, 5, 2}, 0.0},
        // Maximization with '>' and '=' rows and a constant: x = 4, y = 2.
        {"max_mixed", -1, 2.5, {1, -1}, {0, -5}, {4, INF}, {{1, 1}, {1, -1}}, "=>", {6, -3}, 4.5},
        // Rows whose side is infinite bind nothing: x = 2, y = 0.
        {"free_rows", 1, 0.0, {1, 2}, {0, 0}, {INF, INF}, {{1, 1}, {3, 1}, {1, -1}}, "><>",
         {2, 1e100, -1e100}, 2.0},
    };
    for (const SmallLp &lp : cases) {
        SCOPED_TRACE(lp.label);
        KSMmodel *primal = load(lp);
        ASSERT_NE(primal, nullptr);
        KSMmodel *dual = nullptr;
        ASSERT_EQ(KSMdualmodel(primal, &dual), 0);
        ASSERT_NE(dual, nullptr);
        EXPECT_EQ(dual->links.is_dual, 1);
        EXPECT_EQ(sense_of(dual), -lp.objsense);
        int n = 0, m = 0;
        EXPECT_EQ(KSMgetintattr(dual, "NumVars", &n), 0);
        EXPECT_EQ(KSMgetintattr(dual, "NumConstrs", &m), 0);
        EXPECT_EQ(m, int(lp.obj.size()));
        // Default names, as a model loaded without names has.
        char *name = nullptr;
        ASSERT_EQ(KSMgetstrattrelement(dual, "VarName", n - 1, &name), 0);
        EXPECT_EQ(std::string(name), "C" + std::to_string(n - 1));
        ASSERT_EQ(KSMgetstrattrelement(dual, "ConstrName", 0, &name), 0);
        EXPECT_STREQ(name, "R0");
        const double p = solve(primal);
        const double d = solve(dual);
        EXPECT_TRUE(near(p, lp.optimum)) << p;
        EXPECT_TRUE(near(d, lp.optimum)) << d;
        KSMfreemodel(dual);
        KSMfreemodel(primal);
    }
}

TEST_F(DualModelTest, RangeConstraint) {
    // min -x - y with 1 <= x + y <= 3 and x <= 2: optimum -3.
    KSMmodel *model = nullptr;
    double obj[2] = {-1, -1}, ub[2] = {2, INF};
    ASSERT_EQ(KSMnewmodel(env, &model, "range", 2, obj, nullptr, ub, nullptr, nullptr), 0);
    int ind[2] = {0, 1};
    double val[2] = {1, 1};
    ASSERT_EQ(KSMaddrangeconstr(model, 2, ind, val, 1.0, 3.0, "r"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    KSMmodel *dual = nullptr;
    ASSERT_EQ(KSMdualmodel(model, &dual), 0);
    EXPECT_TRUE(near(solve(model), -3.0));
    EXPECT_TRUE(near(solve(dual), -3.0));
    KSMfreemodel(dual);
    KSMfreemodel(model);
}

TEST_F(DualModelTest, NetlibDualsReachTheKnownOptimum) {
    // kb2 and boeing2 have bounds, boeing2 also ranges.
    for (const char *name : {"afiro", "sc50a", "kb2", "boeing2"}) {
        SCOPED_TRACE(name);
        const auto file = netlib_file(name);
        if (const std::string missing = netlib_missing(name); !missing.empty())
            GTEST_SKIP() << missing;
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        KSMmodel *dual = nullptr;
        ASSERT_EQ(KSMdualmodel(model, &dual), 0);
        EXPECT_EQ(sense_of(dual), -1);
        const double expected = netlib_optimum(name);
        const double value = solve(dual);
        EXPECT_TRUE(near(value, expected)) << value << " vs " << expected;
        KSMfreemodel(dual);
        KSMfreemodel(model);
    }
}

TEST_F(DualModelTest, ScaledSourceKeepsItsScaling) {
    // The dual is built from the unscaled data and the source keeps its
    // scaled data bit for bit.
    const auto file = netlib_file("afiro");
    if (const std::string missing = netlib_missing("afiro"); !missing.empty())
        GTEST_SKIP() << missing;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
    ASSERT_EQ(model_scale(model, 1), 0);
    ModelData *d = model->data;
    ASSERT_NE(d->scaling.col_scale, nullptr);
    const int n = d->num_vars, m = d->num_constrs;
    std::vector<double> coef(d->matrix.coef, d->matrix.coef + d->num_nzs),
        lb(d->lin.lb, d->lin.lb + n), obj(d->lin.obj, d->lin.obj + n),
        rhs(d->lin.rhs, d->lin.rhs + m);
    std::vector<double> scale(d->scaling.col_scale, d->scaling.col_scale + n + m);
    const int flipped = d->cols_flipped;
    const double primal = netlib_optimum("afiro");

    KSMmodel *dual = nullptr;
    ASSERT_EQ(KSMdualmodel(model, &dual), 0);
    d = model->data;
    ASSERT_NE(d->scaling.col_scale, nullptr);
    EXPECT_EQ(d->cols_flipped, flipped);
    EXPECT_EQ(std::vector<double>(d->scaling.col_scale, d->scaling.col_scale + n + m), scale);
    EXPECT_EQ(std::vector<double>(d->matrix.coef, d->matrix.coef + d->num_nzs), coef);
    EXPECT_EQ(std::vector<double>(d->lin.lb, d->lin.lb + n), lb);
    EXPECT_EQ(std::vector<double>(d->lin.obj, d->lin.obj + n), obj);
    EXPECT_EQ(std::vector<double>(d->lin.rhs, d->lin.rhs + m), rhs);

    // The same dual as that of a fresh, unscaled read (scaling by powers of
    // two undoes exactly).
    KSMmodel *fresh = nullptr, *fresh_dual = nullptr;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &fresh), 0);
    ASSERT_EQ(KSMdualmodel(fresh, &fresh_dual), 0);
    const ModelData *a = dual->data, *b = fresh_dual->data;
    ASSERT_EQ(a->num_vars, b->num_vars);
    ASSERT_EQ(a->num_nzs, b->num_nzs);
    EXPECT_EQ(std::vector<double>(a->matrix.coef, a->matrix.coef + a->num_nzs),
              std::vector<double>(b->matrix.coef, b->matrix.coef + b->num_nzs));
    EXPECT_EQ(std::vector<double>(a->lin.obj, a->lin.obj + a->num_vars),
              std::vector<double>(b->lin.obj, b->lin.obj + b->num_vars));
    EXPECT_EQ(std::vector<double>(a->lin.rhs, a->lin.rhs + a->num_constrs),
              std::vector<double>(b->lin.rhs, b->lin.rhs + b->num_constrs));
    EXPECT_TRUE(near(solve(dual), primal));
    // The source still solves to the same optimum.
    EXPECT_TRUE(near(solve(model), primal));
    KSMfreemodel(fresh_dual);
    KSMfreemodel(fresh);
    KSMfreemodel(dual);
    KSMfreemodel(model);
}

TEST_F(DualModelTest, RefusedModelsGive10024AndStayUnchanged) {
    // x + y <= 4 with a quadratic objective, a PWL objective or an integer.
    struct Kind {
        const char *label;
        int which;
    };
    for (Kind kind : {Kind{"qp", 0}, Kind{"pwl", 1}, Kind{"mip", 2}}) {
        SCOPED_TRACE(kind.label);
        double obj[2] = {1, 1};
        int beg[2] = {0, 1}, len[2] = {1, 1}, ind[2] = {0, 0};
        double val[2] = {1, 1}, rhs[1] = {4};
        char sense[1] = {'<'};
        char vtype[2] = {'C', kind.which == 2 ? 'I' : 'C'};
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMloadmodel(env, &model, "m", 2, 1, 1, 0.0, obj, sense, rhs, beg, len, ind, val,
                               nullptr, nullptr, vtype, nullptr, nullptr),
                  0);
        if (kind.which == 0) {
            int q[1] = {0};
            double qv[1] = {1.0};
            ASSERT_EQ(KSMaddqpterms(model, 1, q, q, qv), 0);
        } else if (kind.which == 1) {
            double x[3] = {0, 1, 2}, y[3] = {0, 2, 3};
            ASSERT_EQ(KSMsetpwlobj(model, 0, 3, x, y), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        const int qnz = model->data->num_qnzs;
        const int pwl = model->data->num_pwl_obj_vars;
        KSMmodel *dual = model;  // the slot is nulled
        EXPECT_EQ(KSMdualmodel(model, &dual), KSM_ERROR_NOT_SUPPORTED);
        EXPECT_EQ(dual, nullptr);
        EXPECT_EQ(model->data->num_qnzs, qnz);
        EXPECT_EQ(model->data->num_pwl_obj_vars, pwl);
        EXPECT_EQ(model->data->num_vars, 2);
        EXPECT_EQ(model->data->lin.obj[1], 1.0);
        KSMfreemodel(model);
    }
}

// ---- The builder on its own ----

TEST_F(DualModelTest, BuilderShapes) {
    // Columns: x0 in [0, inf), x1 fixed at 2, x2 free, x3 in [1, 5].
    // Rows: x0 + x1 + x2 <= 10, x1 - x3 >= -4 (stored negated), x0 + x3 = 3.
    const SmallLp lp{"shapes", 1, 1.0, {1, 2, 0, -1}, {0, 2, -INF, 1}, {INF, 2, INF, 5},
                     {{1, 1, 1, 0}, {0, 1, 0, -1}, {1, 0, 0, 1}}, "<>=", {10, -4, 3}, 0.0};
    KSMmodel *model = load(lp);
    ASSERT_NE(model, nullptr);
    Env *e = model->env;
    ModelData *dual = model_data_build_dual(e, model->data, INF, INF);
    ASSERT_NE(dual, nullptr);
    // Three row columns and two bound columns (x1 and x3).
    EXPECT_EQ(dual->num_vars, 5);
    EXPECT_EQ(dual->num_constrs, 4);
    EXPECT_EQ(dual->num_nzs, model->data->num_nzs + 2);
    EXPECT_EQ(dual->model_sense, -1);
    // Shift: b' = b - A l with l = (0, 2, -, 1); row 1 is held as -x1 + x3 <= 4.
    EXPECT_DOUBLE_EQ(dual->lin.obj[0], 10 - 2);
    EXPECT_DOUBLE_EQ(dual->lin.obj[1], 4 - (-2 + 1));
    EXPECT_DOUBLE_EQ(dual->lin.obj[2], 3 - 1);
    // Constant: -(1 + c1 l1 + c3 l3) = -(1 + 4 - 1).
    EXPECT_DOUBLE_EQ(dual->lin.obj_con, -4.0);
    // Row columns: inequality rows [0, inf], the equality free.
    EXPECT_EQ(dual->lin.lb[0], 0.0);
    EXPECT_EQ(dual->lin.lb[1], 0.0);
    EXPECT_EQ(dual->lin.lb[2], -INF);
    EXPECT_EQ(dual->lin.inf_flags[2], INF_FLAG_LOWER | INF_FLAG_UPPER);
    EXPECT_EQ(dual->lin.inf_flags[0], INF_FLAG_UPPER);
    // Row column 1 holds -(stored row 1) = (x1: +1, x3: -1), in column order.
    ASSERT_EQ(dual->matrix.col_len[1], 2);
    EXPECT_EQ(dual->matrix.row_ind[dual->matrix.col_beg[1]], 1);
    EXPECT_EQ(dual->matrix.coef[dual->matrix.col_beg[1]], 1.0);
    EXPECT_EQ(dual->matrix.row_ind[dual->matrix.col_beg[1] + 1], 3);
    EXPECT_EQ(dual->matrix.coef[dual->matrix.col_beg[1] + 1], -1.0);
    // Bound column of the fixed x1: objective 0 and free; of x3: u - l = 4.
    EXPECT_EQ(dual->lin.obj[3], 0.0);
    EXPECT_EQ(dual->lin.lb[3], -INF);
    EXPECT_EQ(dual->lin.obj[4], 4.0);
    EXPECT_EQ(dual->lin.lb[4], 0.0);
    EXPECT_EQ(dual->lin.ub[4], INF);
    ASSERT_EQ(dual->matrix.col_len[4], 1);
    EXPECT_EQ(dual->matrix.row_ind[dual->matrix.col_beg[4]], 3);
    EXPECT_EQ(dual->matrix.coef[dual->matrix.col_beg[4]], -1.0);
    // Dual rows: the free x2 gives an equality; right-hand sides are c.
    EXPECT_EQ(std::string(dual->lin.sense, 4), "<<=<");
    EXPECT_EQ(dual->lin.rhs[3], -1.0);
    for (int j = 0; j < 5; j++) EXPECT_EQ(dual->lin.vtype[j], 'C');

    // The dual of the dual has the original sense again.
    ModelData *again = model_data_build_dual(e, dual, INF, INF);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->model_sense, 1);
    EXPECT_EQ(again->num_constrs, dual->num_vars);
    model_data_free(e, &again);
    model_data_free(e, &dual);
    KSMfreemodel(model);
}

TEST_F(DualModelTest, FreeRowsHaveNoMultiplier) {
    // x + y >= 2, x - y <= 1e100 and x + 2y >= -1e100: the two rows with an
    // infinite side get multipliers fixed at 0 and without cost.
    const SmallLp lp{"free", 1, 0.0, {1, 1}, {0, 0}, {INF, INF}, {{1, 1}, {1, -1}, {1, 2}},
                     "><>", {2, 1e100, -1e100}, 0.0};
    KSMmodel *model = load(lp);
    ASSERT_NE(model, nullptr);
    ModelData *dual = model_data_build_dual(model->env, model->data, INF, INF);
    ASSERT_NE(dual, nullptr);
    EXPECT_EQ(dual->lin.obj[0], -2.0);
    EXPECT_EQ(dual->lin.ub[0], INF);
    for (int i = 1; i < 3; i++) {
        EXPECT_EQ(dual->lin.obj[i], 0.0) << i;
        EXPECT_EQ(dual->lin.lb[i], 0.0) << i;
        EXPECT_EQ(dual->lin.ub[i], 0.0) << i;
        EXPECT_EQ(dual->lin.inf_flags[i], 0) << i;
    }
    model_data_free(model->env, &dual);
    KSMfreemodel(model);
}

TEST_F(DualModelTest, BuilderWithoutUpperBounds) {
    // No finite upper bounds: exactly m columns and nnz(A) nonzeros; a
    // column with l = 0 is not shifted.
    const SmallLp lp{"plain", 1, 0.0, {1, 1}, {0, 0}, {INF, INF}, {{1, 2}, {3, 1}}, ">>", {4, 6},
                     0.0};
    KSMmodel *model = load(lp);
    ASSERT_NE(model, nullptr);
    ModelData *dual = model_data_build_dual(model->env, model->data, INF, INF);
    ASSERT_NE(dual, nullptr);
    EXPECT_EQ(dual->num_vars, 2);
    EXPECT_EQ(dual->num_nzs, 4);
    EXPECT_EQ(dual->lin.obj[0], -4.0);
    EXPECT_EQ(dual->lin.obj[1], -6.0);
    EXPECT_EQ(dual->lin.obj_con, 0.0);
    model_data_free(model->env, &dual);
    KSMfreemodel(model);
}

// ---- The primal basis from a basis of the LP dual ----

// The VBasis and CBasis of a solved model, one array (columns then rows).
std::vector<int> basis_of(KSMmodel *model) {
    int n = 0, m = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    std::vector<int> basis(size_t(n) + size_t(m));
    EXPECT_EQ(KSMgetintattrarray(model, "VBasis", 0, n, basis.data()), 0);
    EXPECT_EQ(KSMgetintattrarray(model, "CBasis", 0, m, basis.data() + n), 0);
    return basis;
}

// Converts the optimal basis of `dual` into a basis of `primal` (whose data
// are still unscaled), checks that it has m basic entries and gives it to
// the primal as its start.  The number of basic entries goes to *basic.
void start_from_dual_basis(KSMmodel *primal, KSMmodel *dual, int *basic) {
    const ModelData *d = primal->data;
    const int n = d->num_vars, m = d->num_constrs;
    const std::vector<int> dual_basis = basis_of(dual);
    std::vector<int32_t> status(size_t(n) + size_t(m), 99);
    ASSERT_EQ(lp_dual_basis_to_primal(dual_basis.data(), dual->data->num_vars,
                                      dual->data->num_constrs, status.data(), d, INF),
              0);
    std::vector<int> vbasis(n), cbasis(m);
    *basic = 0;
    for (int v = 0; v < n + m; v++) {
        ASSERT_GE(status[v], -3) << v;
        if (status[v] >= 0) {
            EXPECT_EQ(status[v], *basic) << "positions in index order";
            ++*basic;
        }
        if (v < n) {
            vbasis[v] = status[v] >= 0 ? 0 : status[v];
            // Never nonbasic at an infinite bound.
            if (status[v] == -1) {
                EXPECT_GT(d->lin.lb[v], -INF) << v;
            }
            if (status[v] == -2) {
                EXPECT_LT(d->lin.ub[v], INF) << v;
            }
        } else {
            ASSERT_NE(status[v], -2);
            cbasis[v - n] = status[v] >= 0 ? 0 : -1;
        }
    }
    ASSERT_EQ(KSMsetintattrarray(primal, "VBasis", 0, n, vbasis.data()), 0);
    ASSERT_EQ(KSMsetintattrarray(primal, "CBasis", 0, m, cbasis.data()), 0);
}

double iterations(KSMmodel *model) {
    double it = -1.0;
    EXPECT_EQ(KSMgetdblattr(model, "IterCount", &it), 0);
    return it;
}

TEST_F(DualModelTest, DualBasisGivesAnOptimalPrimalBasis) {
    // Every row sense, free, fixed, one-sided and two-sided bounds (ranges:
    // the Netlib models below).
    const SmallLp cases[] = {
        {"ge_rows", 1, 0.0, {1, 1}, {0, 0}, {INF, INF}, {{1, 2}, {3, 1}}, ">>", {4, 6}, 2.8},
        {"max_le", -1, 0.0, {3, 2}, {0, 0}, {3, INF}, {{1, 1}, {1, 3}}, "<<", {4, 6}, 11.0},
        {"fixed", 1, 5.0, {1, 1}, {2, 1}, {2, 4}, {{1, 1}}, ">", {4}, 9.0},
        {"upper_only", -1, 0.0, {2, 1}, {-INF, -2}, {3, 8}, {{1, 1}, {1, -1}}, "<>", {10, -20},
         13.0},
        {"free_eq", 1, -1.0, {1, 1, 3}, {-INF, 0, 0}, {INF, 10, INF},
         {{1, 1, 0}, {1, -1, 1}, {0, 1, 1}}, "=<>", {1, 5, 2}, 0.0},
        {"max_mixed", -1, 2.5, {1, -1}, {0, -5}, {4, INF}, {{1, 1}, {1, -1}}, "=>", {6, -3}, 4.5},
    };
    for (const SmallLp &lp : cases) {
        SCOPED_TRACE(lp.label);
        KSMmodel *primal = load(lp);
        ASSERT_NE(primal, nullptr);
        KSMmodel *dual = nullptr;
        ASSERT_EQ(KSMdualmodel(primal, &dual), 0);
        EXPECT_TRUE(near(solve(dual), lp.optimum));
        int basic = 0;
        ASSERT_NO_FATAL_FAILURE(start_from_dual_basis(primal, dual, &basic));
        EXPECT_EQ(basic, int(lp.rows.size()));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(primal), "Presolve", 0), 0);
        EXPECT_TRUE(near(solve(primal), lp.optimum));
        EXPECT_EQ(iterations(primal), 0.0);
        KSMfreemodel(dual);
        KSMfreemodel(primal);
    }
}

TEST_F(DualModelTest, DualBasisStatusRules) {
    // Columns x0 in [0, inf), x1 in (-inf, 3], x2 free, x3 in [1, 5]; one
    // row.  The dual: columns y0, w1, w3, then the slacks s0 .. s3 of its
    // rows.
    const SmallLp lp{"rules", 1, 0.0, {1, 1, 1, 1}, {0, -INF, -INF, 1}, {INF, 3, INF, 5},
                     {{1, 1, 1, 1}}, "<", {4}, 0.0};
    KSMmodel *model = load(lp);
    ASSERT_NE(model, nullptr);
    // y0 basic: the row is tight.  s0 basic: x0 at its lower bound.  s1
    // basic: x1 has none, so it is nonbasic at 0.  w3 basic: x3 at its
    // upper bound.  x2 is the one basic variable.
    const std::vector<int32_t> dual_status = {0, -1, 1, 2, 3, -1, -1};
    std::vector<int32_t> status(5, 99);
    ASSERT_EQ(lp_dual_basis_to_primal(dual_status.data(), 3, 4, status.data(), model->data, INF),
              0);
    EXPECT_EQ(status, (std::vector<int32_t>{-1, -3, 0, -2, -1}));
    // Everything of the dual nonbasic but its slacks: the slack basis of the
    // primal row and every column at a bound.
    const std::vector<int32_t> slack_basis = {-1, -1, -1, 0, 1, 2, 3};
    ASSERT_EQ(lp_dual_basis_to_primal(slack_basis.data(), 3, 4, status.data(), model->data, INF),
              0);
    EXPECT_EQ(status, (std::vector<int32_t>{-1, -3, -3, -1, 0}));
    KSMfreemodel(model);
}

TEST_F(DualModelTest, DualBasisOfAnotherModelIsRefused) {
    const SmallLp lp{"two", 1, 0.0, {1, 1}, {0, 0}, {3, INF}, {{1, 2}}, "<", {4}, 0.0};
    KSMmodel *model = load(lp);
    ASSERT_NE(model, nullptr);
    // The dual has 2 rows and 1 + 1 columns.
    std::vector<int32_t> dual_status(4, -1), status(3, 99);
    const ModelData *d = model->data;
    EXPECT_EQ(lp_dual_basis_to_primal(dual_status.data(), 2, 2, status.data(), d, INF), 0);
    EXPECT_EQ(lp_dual_basis_to_primal(dual_status.data(), 1, 2, status.data(), d, INF),
              KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lp_dual_basis_to_primal(dual_status.data(), 2, 3, status.data(), d, INF),
              KSM_ERROR_INVALID_ARGUMENT);
    // With the upper bound counted infinite the dual has one column less.
    EXPECT_EQ(lp_dual_basis_to_primal(dual_status.data(), 1, 2, status.data(), d, 3.0), 0);
    EXPECT_EQ(lp_dual_basis_to_primal(dual_status.data(), 2, 2, status.data(), d, 3.0),
              KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(lp_dual_basis_to_primal(nullptr, 2, 2, status.data(), d, INF),
              KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(lp_dual_basis_to_primal(dual_status.data(), 2, 2, nullptr, d, INF),
              KSM_ERROR_NULL_ARGUMENT);
    KSMfreemodel(model);
}

// The dual of every Netlib model reaches the known optimum, and its optimal
// basis, converted, is an optimal basis of the model: the warm-started
// solve of the model needs few or no iterations.
class DualNetlibTest : public ::testing::TestWithParam<NetlibCase> {};

TEST_P(DualNetlibTest, DualOptimumAndConvertedBasis) {
    const NetlibCase &c = GetParam();
    if (const std::string missing = netlib_missing(c.name); !missing.empty())
        GTEST_SKIP() << missing;
    if (netlib_optimised_build_only(c.name)) GTEST_SKIP() << "optimised build only";
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *primal = nullptr, *dual = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(c.name).c_str(), &primal), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMdualmodel(primal, &dual), 0);
    const ModelData *dd = dual->data;
    EXPECT_EQ(dd->num_constrs, primal->data->num_vars);
    EXPECT_EQ(dd->model_sense, -1);

    const double value = solve_objval(dual);
    EXPECT_LE(std::fabs(value - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
        << value << " vs " << c.optimum;

    int basic = 0;
    ASSERT_NO_FATAL_FAILURE(start_from_dual_basis(primal, dual, &basic));
    EXPECT_EQ(basic, primal->data->num_constrs);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(primal), "Presolve", 0), 0);
    const double warm = solve_objval(primal);
    EXPECT_LE(std::fabs(warm - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
        << warm << " vs " << c.optimum;
    expect_lp_solution_valid(primal, 1e-6, c.name);
    // Few iterations next to a cold solve of the same model: the basis is
    // optimal up to the tolerances the dual was solved to (a basis the
    // simplex refused would cost as many as the cold solve).
    KSMmodel *cold = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(c.name).c_str(), &cold), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(cold), "Presolve", 0), 0);
    solve_objval(cold);
    const double warm_iterations = iterations(primal), cold_iterations = iterations(cold);
    EXPECT_LE(warm_iterations, 0.25 * cold_iterations + 5) << c.name << ", cold " << cold_iterations;
    KSMfreemodel(cold);
    KSMfreemodel(dual);
    KSMfreemodel(primal);
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Netlib, DualNetlibTest, ::testing::ValuesIn(netlib_cases()),
                         [](const ::testing::TestParamInfo<NetlibCase> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// The dual of pilot87 by the dual and the primal simplex and by the
// barrier: its rows' multipliers are pilot87's primal values, up to 2e4,
// so rows passed within FeasibilityTol buy the objective parts in a
// million.  Every method reaches the optimum to the accuracy the primal
// form is solved to, with a point that holds in the dual model.
TEST(DualModelPilot87Test, EveryMethodReachesTheOptimum) {
    if (SANITIZER_BUILD) GTEST_SKIP() << "pilot87 runs in the optimised build only";
    if (const std::string missing = netlib_missing("pilot87"); !missing.empty())
        GTEST_SKIP() << missing;
    const double optimum = netlib_optimum("pilot87");
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *primal = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file("pilot87").c_str(), &primal), 0);
    for (int method : {1, 0, 2}) {
        SCOPED_TRACE("Method " + std::to_string(method));
        KSMmodel *dual = nullptr;
        ASSERT_EQ(KSMdualmodel(primal, &dual), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(dual), "Method", method), 0);
        const double value = solve_objval(dual);
        EXPECT_LE(std::fabs(value - optimum), 1e-6 * std::fabs(optimum))
            << value << " vs " << optimum;
        expect_lp_solution_valid(dual, 1e-6, "dual of pilot87");
        KSMfreemodel(dual);
    }
    KSMfreemodel(primal);
    KSMfreeenv(env);
}

// ---- The QP and cone forms against hand-derived duals ----

// The dual's objective at v in the user's sense, and its largest violation
// of rows and bounds at v.
double dual_objective(const ModelData *d, const std::vector<double> &v) {
    double s = d->lin.obj_con;
    for (int j = 0; j < d->num_vars; j++) s += d->lin.obj[j] * v[j];
    for (int t = 0; t < d->num_qnzs; t++)
        s += 0.5 * d->quad.q_val[t] * v[d->quad.q_row[t]] * v[d->quad.q_col[t]];
    return d->model_sense * s;
}

double dual_violation(const ModelData *d, const std::vector<double> &v) {
    std::vector<double> act(d->num_constrs, 0.0);
    for (int j = 0; j < d->num_vars; j++)
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++)
            act[d->matrix.row_ind[p]] += d->matrix.coef[p] * v[j];
    double worst = 0.0;
    for (int i = 0; i < d->num_constrs; i++) {
        const double r = act[i] - d->lin.rhs[i];
        worst = std::max(worst, d->lin.sense[i] == '=' ? std::fabs(r) : r);
    }
    for (int j = 0; j < d->num_vars; j++)
        worst = std::max({worst, d->lin.lb[j] - v[j], v[j] - d->lin.ub[j]});
    for (int c = 0; c < d->num_cones; c++) {
        const int beg = d->quad.cone_beg[c], end = d->quad.cone_beg[c + 1];
        double norm = 0.0;
        for (int p = beg + 1; p < end; p++) norm += v[d->quad.cone_ind[p]] * v[d->quad.cone_ind[p]];
        worst = std::max(worst, std::sqrt(norm) - v[d->quad.cone_ind[beg]]);
    }
    return worst;
}

TEST_F(DualModelTest, QpDualOfAShiftedColumnAndACrossTerm) {
    // min x0^2 + x0 x1 + x1^2 - 3 x1 + 0.5, x0 + x1 >= 3, x0 in [1, 4],
    // x1 in [0, 10].  Optimum x = (1, 2), value 1.5; the row's multiplier
    // is 2 and x0's lower bound's 2.
    const SmallLp lp{"qp", 1, 0.5, {0, -3}, {1, 0}, {4, 10}, {{1, 1}}, ">", {3}, 1.5};
    KSMmodel *model = load(lp);
    ASSERT_NE(model, nullptr);
    int qr[3] = {0, 0, 1}, qc[3] = {0, 1, 1};
    double qv[3] = {1, 1, 1};
    ASSERT_EQ(KSMaddqpterms(model, 3, qr, qc, qv), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ModelData *dual = model_data_build_qp_dual(model->env, model->data, INF);
    ASSERT_NE(dual, nullptr);
    // Two copies, one row column, two bound columns; two rows.
    EXPECT_EQ(dual->num_vars, 5);
    EXPECT_EQ(dual->num_constrs, 2);
    EXPECT_EQ(dual->model_sense, -1);
    EXPECT_EQ(dual->num_qnzs, model->data->num_qnzs);
    // The copies hold -Q with Q = [[2, 1], [1, 2]], rows in order.
    ASSERT_EQ(dual->matrix.col_len[0], 2);
    ASSERT_EQ(dual->matrix.col_len[1], 2);
    const int64_t b0 = dual->matrix.col_beg[0], b1 = dual->matrix.col_beg[1];
    EXPECT_EQ(dual->matrix.row_ind[b0], 0);
    EXPECT_DOUBLE_EQ(dual->matrix.coef[b0], -2.0);
    EXPECT_EQ(dual->matrix.row_ind[b0 + 1], 1);
    EXPECT_DOUBLE_EQ(dual->matrix.coef[b0 + 1], -1.0);
    EXPECT_DOUBLE_EQ(dual->matrix.coef[b1], -1.0);
    EXPECT_DOUBLE_EQ(dual->matrix.coef[b1 + 1], -2.0);
    EXPECT_EQ(dual->lin.lb[0], -INF);
    EXPECT_EQ(dual->lin.ub[1], INF);
    // Right-hand sides c + Q l with l = (1, 0); both rows '<'.
    EXPECT_DOUBLE_EQ(dual->lin.rhs[0], 2.0);
    EXPECT_DOUBLE_EQ(dual->lin.rhs[1], -2.0);
    EXPECT_EQ(std::string(dual->lin.sense, 2), "<<");
    // Constant -(0.5 + c'l + l'Q l / 2) = -1.5; the row's b' = -3 + 1.
    EXPECT_DOUBLE_EQ(dual->lin.obj_con, -1.5);
    EXPECT_DOUBLE_EQ(dual->lin.obj[2], -2.0);
    // Bound columns u - l: 3 and 10, never free in this form.
    EXPECT_DOUBLE_EQ(dual->lin.obj[3], 3.0);
    EXPECT_DOUBLE_EQ(dual->lin.obj[4], 10.0);
    EXPECT_EQ(dual->lin.lb[3], 0.0);
    for (int j = 0; j < 5; j++) EXPECT_EQ(dual->lin.vtype[j], 'C');
    // At the shifted optimum (0, 2) with the row multiplier 2 the dual is
    // feasible and its objective is the primal optimum.
    const std::vector<double> v = {0, 2, 2, 0, 0};
    EXPECT_LE(dual_violation(dual, v), 1e-12);
    EXPECT_NEAR(dual_objective(dual, v), 1.5, 1e-12);
    // Weak duality at another feasible point of the dual.
    const std::vector<double> w = {0, 2, 1, 0, 0};
    EXPECT_LE(dual_violation(dual, w), 1e-12);
    EXPECT_LT(dual_objective(dual, w), 1.5);
    model_data_free(model->env, &dual);
    KSMfreemodel(model);
}

struct ConeCase {
    const char *label;
    double head_lb, head_ub;
    double obj_head;
    std::vector<double> obj_rest;
    std::vector<std::vector<double>> rows;  // over the head and the rest
    std::string sense;
    std::vector<double> rhs;
    double optimum;
    std::vector<double> dual_point;  // optimal point of the dual
    int low_cols;                    // lower-bound columns of cone members
};

TEST_F(DualModelTest, ConeDualOfHandSolvedModels) {
    const double r = std::sqrt(0.5);
    const ConeCase cases[] = {
        // min t, x1 + x2 = 2, t >= ||(x1, x2)||: t = sqrt 2.  Dual: s = (1,
        // -r, -r), the row's y = -r.
        {"head at zero", 0, INF, 1, {0, 0}, {{0, 1, 1}}, "=", {2}, std::sqrt(2.0),
         {1, -r, -r, -r}, 0},
        // min x1 + x2 with the head fixed at 1 and an idle row x1 - x2 <= 5:
        // -sqrt 2.  The head keeps its bounds: s = (sqrt 2, 1, 1), y = 0,
        // the upper-bound multiplier sqrt 2, the lower-bound one 0.
        {"fixed head", 1, 1, 0, {1, 1}, {{0, 1, -1}}, "<", {5}, -std::sqrt(2.0),
         {std::sqrt(2.0), 1, 1, 0, std::sqrt(2.0), 0}, 1},
    };
    for (const ConeCase &cc : cases) {
        SCOPED_TRACE(cc.label);
        SmallLp lp{cc.label, 1, 0.0, {cc.obj_head, cc.obj_rest[0], cc.obj_rest[1]},
                   {cc.head_lb, -INF, -INF}, {cc.head_ub, INF, INF}, cc.rows, cc.sense, cc.rhs,
                   cc.optimum};
        KSMmodel *model = load(lp);
        ASSERT_NE(model, nullptr);
        int members[3] = {0, 1, 2};
        ASSERT_EQ(KSMaddcone(model, 3, members), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(model->data->num_cones, 1);
        ModelData *dual = model_data_build_socp_dual(model->env, model->data, INF);
        ASSERT_NE(dual, nullptr);
        const int k = cc.head_ub < INF ? 1 : 0;
        EXPECT_EQ(dual->num_vars, 3 + 1 + k + cc.low_cols);
        EXPECT_EQ(dual->num_constrs, 3);
        // The cone's dual variables come first: +1 in their own rows, the
        // head at lower bound 0, the others free; they form the dual's cone.
        ASSERT_EQ(dual->num_cones, 1);
        for (int p = 0; p < 3; p++) {
            EXPECT_EQ(dual->quad.cone_ind[p], p);
            ASSERT_EQ(dual->matrix.col_len[p], 1);
            EXPECT_EQ(dual->matrix.row_ind[dual->matrix.col_beg[p]], p);
            EXPECT_EQ(dual->matrix.coef[dual->matrix.col_beg[p]], 1.0);
            EXPECT_EQ(dual->lin.obj[p], 0.0);
            EXPECT_EQ(dual->lin.lb[p], p == 0 ? 0.0 : -INF);
        }
        // The free members' rows are equalities, and so is the row of a head
        // whose lower bound has a column of its own.
        EXPECT_EQ(dual->lin.sense[0], cc.low_cols > 0 ? '=' : '<');
        EXPECT_EQ(dual->lin.sense[1], '=');
        ASSERT_EQ(int(cc.dual_point.size()), dual->num_vars);
        EXPECT_LE(dual_violation(dual, cc.dual_point), 1e-12);
        EXPECT_NEAR(dual_objective(dual, cc.dual_point), cc.optimum, 1e-12);
        model_data_free(model->env, &dual);
        KSMfreemodel(model);
    }
}

// ---- Allocation failures ----

// Every allocation of each builder may fail: the builder returns null and
// frees what it made (the sanitizer build sees no leak); the sweep ends at
// the first count that lets the build succeed.
TEST(DualModelOutOfMemory, EveryFailedAllocationIsFreed) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    // Free, fixed, shifted, one-sided and two-sided columns, every sense, a
    // quadratic objective with a cross term and one cone.
    double obj[4] = {1, 2, 0, -1}, lb[4] = {0, 2, -INF, 1}, ub[4] = {INF, 2, INF, 5};
    int beg[4] = {0, 2, 4, 5}, len[4] = {2, 2, 1, 2}, ind[7] = {0, 2, 0, 1, 0, 1, 2};
    double val[7] = {1, 1, 1, 1, 1, -1, 1}, rhs[3] = {10, -4, 3};
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMloadmodel(env, &model, "m", 4, 3, 1, 1.0, obj, const_cast<char *>("<>="), rhs,
                           beg, len, ind, val, lb, ub, nullptr, nullptr, nullptr),
              0);
    int qr[2] = {0, 1}, qc[2] = {0, 3};
    double qv[2] = {1, 0.5};
    ASSERT_EQ(KSMaddqpterms(model, 2, qr, qc, qv), 0);
    int members[3] = {3, 2, 1};
    ASSERT_EQ(KSMaddcone(model, 3, members), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    for (int form = 0; form < 3; form++) {
        SCOPED_TRACE(form);
        bool done = false;
        long k = 0;
        for (; k < 200 && !done; k++) {
            heap.countdown = k;
            ModelData *dual = form == 0   ? model_data_build_dual(env, model->data, INF, INF)
                              : form == 1 ? model_data_build_qp_dual(env, model->data, INF)
                                          : model_data_build_socp_dual(env, model->data, INF);
            heap.countdown = -1;
            done = dual != nullptr;
            model_data_free(env, &dual);
        }
        EXPECT_TRUE(done);
        EXPECT_GT(k, 5);
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
