// The LP dual: the builder of its model data and KSMdualmodel.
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
#include "model/model.h"
#include "netlib_data.h"
#include "runtime/env.h"
#include "simplex/model_scaling.h"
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

    // Solves and returns ObjVal; NaN unless optimal.
    static double solve(KSMmodel *model) {
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", 1), 0);
        EXPECT_EQ(KSMoptimize(model), 0);
        int status = 0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
        if (status != KSM_OPTIMAL) return std::nan("");
        double value = 0.0;
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &value), 0);
        return value;
    }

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
    };
    for (const SmallLp &lp : cases) {
        SCOPED_TRACE(lp.label);
        KSMmodel *primal = load(lp);
        ASSERT_NE(primal, nullptr);
        KSMmodel *dual = nullptr;
        ASSERT_EQ(KSMdualmodel(primal, &dual), 0);
        ASSERT_NE(dual, nullptr);
        EXPECT_EQ(dual->is_dual_model, 1);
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

}  // namespace
