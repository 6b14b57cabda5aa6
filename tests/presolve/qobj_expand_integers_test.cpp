// The binary expansion of integer columns in a quadratic objective: the
// binaries, their costs and rows of an expanded column, the columns left
// alone and the model left unchanged when the expansion does not apply,
// and whole solves of small quadratic models through presolve whose points
// are checked in the original model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/quadratic/qobj_expand_integers.h"
#include "presolve_test_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

struct Col {
    double lb, ub, obj;
    char type;
};
struct QTerm {
    int i, j;
    double coef;  // of x_i x_j in the objective
};
struct LinRow {
    std::vector<std::pair<int, double>> entries;
    char sense;
    double rhs;
};

class QobjModels : public QuietEnvTest {
protected:
    void make(const std::vector<Col> &cols, const std::vector<QTerm> &q,
              const std::vector<LinRow> &rows = {}, int sense = 1) {
        std::vector<double> lb, ub, obj;
        std::string types;
        for (const Col &c : cols) {
            lb.push_back(c.lb);
            ub.push_back(c.ub);
            obj.push_back(c.obj);
            types.push_back(c.type);
        }
        ASSERT_EQ(KSMnewmodel(env, &model, "q", int(cols.size()), obj.data(), lb.data(),
                              ub.data(), types.data(), nullptr),
                  0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
        for (const LinRow &r : rows) {
            std::vector<int> ind;
            std::vector<double> val;
            for (auto [j, a] : r.entries) {
                ind.push_back(j);
                val.push_back(a);
            }
            ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), r.sense, r.rhs,
                                   nullptr),
                      0);
        }
        std::vector<int> qi, qj;
        std::vector<double> qv;
        for (const QTerm &t : q) {
            qi.push_back(t.i);
            qj.push_back(t.j);
            qv.push_back(t.coef);
        }
        if (!q.empty()) {
            ASSERT_EQ(KSMaddqpterms(model, int(q.size()), qi.data(), qj.data(), qv.data()), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        cols_ = cols;
        rows_ = rows;
    }

    // X of the solved model within its bounds, integral where it must be,
    // and on its rows.
    void expect_feasible(const std::vector<double> &x) {
        for (size_t j = 0; j < cols_.size(); j++) {
            EXPECT_GE(x[j], cols_[j].lb - 1e-6) << j;
            EXPECT_LE(x[j], cols_[j].ub + 1e-6) << j;
            if (cols_[j].type != 'C') {
                EXPECT_NEAR(x[j], std::round(x[j]), 1e-6) << j;
            }
        }
        for (const LinRow &r : rows_) {
            double a = 0.0;
            for (auto [j, v] : r.entries) a += v * x[size_t(j)];
            if (r.sense == '<') {
                EXPECT_LE(a, r.rhs + 1e-6);
            } else if (r.sense == '>') {
                EXPECT_GE(a, r.rhs - 1e-6);
            } else {
                EXPECT_NEAR(a, r.rhs, 1e-6);
            }
        }
    }

    std::vector<double> solution() {
        std::vector<double> x(cols_.size());
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(x.size()), x.data()), 0);
        return x;
    }

    std::vector<Col> cols_;
    std::vector<LinRow> rows_;
};

// Integer x in [-2, 3] with 2 x^2 (diagonal 4) as the only quadratic term:
// binaries for -2, -1, 1, 2, 3 with costs 8, 2, 2, 8, 18, the rows
// sum m z_m - x = 0 and sum z_m <= 1, and no quadratic term left; a range
// without 0 needs sum z_m = 1.  In a maximisation the costs keep the sign
// that gives the same minimisation form.
TEST_F(QobjModels, ExpandsAnIntegerColumnIntoValueBinaries) {
    struct Case {
        double lb, ub;
        int sense;
        std::vector<double> values;
        char count_sense;
    };
    const Case cases[] = {{-2, 3, 1, {-2, -1, 1, 2, 3}, '<'},
                          {1, 4, 1, {1, 2, 3, 4}, '='},
                          {-2, 3, -1, {-2, -1, 1, 2, 3}, '<'}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lb << " " << c.ub << " sense " << c.sense);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(make({{c.lb, c.ub, 1.0, 'I'}}, {{0, 0, 2.0 * c.sense}}, {},
                                     c.sense));
        int added = 0;
        ASSERT_EQ(presolve_qobj_expand_integers(model, &added, nullptr), 0);
        const int nb = int(c.values.size());
        EXPECT_EQ(added, nb);
        const ModelData *d = model->data;
        ASSERT_EQ(d->num_vars, 1 + nb);
        EXPECT_EQ(d->num_qnzs, 0);
        ASSERT_EQ(d->num_constrs, 2);
        // The stored costs are in minimisation form: 2 m^2 for the binaries
        // (sense times the objective's 2 x^2), the linear cost on x.
        EXPECT_NEAR(d->lin.obj[0], c.sense * 1.0, 1e-12);
        for (int k = 0; k < nb; k++) {
            const double m = c.values[size_t(k)];
            EXPECT_NEAR(d->lin.obj[1 + k], 2.0 * m * m, 1e-12) << m;
            EXPECT_EQ(d->lin.vtype[1 + k], 'B');
            double a = 0.0;
            ASSERT_EQ(KSMgetcoeff(model, 0, 1 + k, &a), 0);
            EXPECT_EQ(a, m);
            ASSERT_EQ(KSMgetcoeff(model, 1, 1 + k, &a), 0);
            EXPECT_EQ(a, 1.0);
        }
        double a = 0.0;
        ASSERT_EQ(KSMgetcoeff(model, 0, 0, &a), 0);
        EXPECT_EQ(a, -1.0);
        EXPECT_EQ(d->lin.sense[0], '=');
        EXPECT_EQ(d->lin.sense[1], c.count_sense);
        EXPECT_EQ(d->lin.rhs[1], 1.0);
    }
}

// Where the expansion does not apply, the answer is 10020 and the model is
// as it was; a binary's diagonal goes into its cost and a tiny negative
// diagonal of a continuous column is dropped.
TEST_F(QobjModels, ExpansionAppliesOnlyWhereItConvexifies) {
    struct Case {
        const char *name;
        std::vector<Col> cols;
        std::vector<QTerm> q;
        int rc;
        std::vector<double> obj;  // the costs of the original columns after
        int qnzs;
    };
    const Case cases[] = {
        {"negative continuous diagonal", {{0, 2, 0, 'I'}, {0, 1, 0, 'C'}},
         {{0, 0, 1.0}, {1, 1, -0.25}}, ERR_Q_NOT_PSD, {0, 0}, 2},
        {"tiny negative continuous diagonal", {{0, 2, 0, 'I'}, {0, 1, 0, 'C'}},
         {{0, 0, 1.0}, {1, 1, -5e-10}}, 0, {0, 0}, 0},
        {"range too wide", {{-150, 5, 0, 'I'}}, {{0, 0, 1.0}}, ERR_Q_NOT_PSD, {0}, 1},
        {"binary diagonal folded", {{0, 2, 0, 'I'}, {0, 1, 1.0, 'B'}},
         {{0, 0, 1.0}, {1, 1, 3.0}}, 0, {0, 4.0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(make(c.cols, c.q));
        int added = 0;
        ASSERT_EQ(presolve_qobj_expand_integers(model, &added, nullptr), c.rc);
        const ModelData *d = model->data;
        EXPECT_EQ(d->num_qnzs, c.qnzs);
        for (size_t j = 0; j < c.cols.size(); j++) {
            EXPECT_NEAR(d->lin.obj[j], c.obj[j], 1e-12) << j;
            EXPECT_EQ(d->lin.vtype[j], c.cols[j].type) << j;
        }
        if (c.rc != 0) {
            EXPECT_EQ(added, 0);
            EXPECT_EQ(d->num_vars, int(c.cols.size()));
            EXPECT_EQ(d->num_constrs, 0);
        }
    }
}

// Whole solves of small quadratic models with presolve on.
TEST_F(QobjModels, SmallModelsKeepTheirOptimum) {
    struct Case {
        const char *name;
        std::vector<Col> cols;
        std::vector<QTerm> q;
        std::vector<LinRow> rows;
        double objval;
        std::vector<double> x;
        int presolved_qnzs;
    };
    const Case cases[] = {
        // A non-convex objective over bounded integers: expanded, never 10020.
        {"concave integer", {{-2, 3, 0, 'I'}, {0, 5, 0, 'I'}}, {{0, 0, -1.0}},
         {{{{0, 1.0}, {1, 1.0}}, '<', 10}}, -9.0, {3, NAN}, 0},
        // The same kept in rows (y >= |x| - 1): only the expansion of x
        // into binaries makes the objective convex.
        {"concave integer in rows", {{-2, 3, 0, 'I'}, {0, 5, 1, 'I'}}, {{0, 0, -1.0}},
         {{{{0, 1.0}, {1, -1.0}}, '<', 1}, {{{0, -1.0}, {1, -1.0}}, '<', 1}}, -7.0, {3, 2}, 0},
        // A separable column: x^2 - 4x on [0, 10] at x = 2.
        {"separable column", {{0, 10, -4, 'C'}, {0, 1, 1, 'B'}}, {{0, 0, 1.0}},
         {{{{1, 1.0}}, '<', 1}}, -4.0, {2, 0}, 0},
        // A continuous model, presolved by the LP loop: x = 2, y = 1.
        {"separable column of a QP", {{0, 10, -4, 'C'}, {0, 5, 1, 'C'}, {0, 5, 2, 'C'}},
         {{0, 0, 1.0}}, {{{{1, 1.0}, {2, 1.0}}, '>', 1}}, -3.0, {2, 1, 0}, 0},
        // 2 x y - x - y with y binary: x = 10 - 10 y, then y = 0.
        {"binary decides", {{0, 10, -1, 'C'}, {0, 1, -1, 'B'}, {0, 4, 1, 'I'}},
         {{0, 1, 2.0}}, {{{{2, 1.0}, {1, 1.0}}, '<', 3}}, -10.0, {10, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(make(c.cols, c.q, c.rows));
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), c.objval, 1e-6 * std::max(1.0, std::fabs(c.objval)));
        const std::vector<double> x = solution();
        expect_feasible(x);
        for (size_t j = 0; j < c.x.size(); j++) {
            if (!std::isnan(c.x[j])) {
                EXPECT_NEAR(x[j], c.x[j], 1e-6) << j;
            }
        }
        // The presolved model solved alone reaches the same optimum, with
        // no quadratic term left where presolve made the objective linear.
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        ASSERT_NE(presolved, nullptr);
        int qnzs = -1;
        ASSERT_EQ(KSMgetintattr(presolved, "NumQNZs", &qnzs), 0);
        EXPECT_EQ(qnzs, c.presolved_qnzs);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(presolved), "Presolve", 0), 0);
        ASSERT_EQ(KSMoptimize(presolved), 0);
        int st = 0;
        double v = 0.0;
        ASSERT_EQ(KSMgetintattr(presolved, "Status", &st), 0);
        EXPECT_EQ(st, KSM_OPTIMAL);
        ASSERT_EQ(KSMgetdblattr(presolved, "ObjVal", &v), 0);
        EXPECT_NEAR(v, c.objval, 1e-6 * std::max(1.0, std::fabs(c.objval)));
        KSMfreemodel(presolved);
    }
}

// Every block made under allocation hooks whose budget the test limits.
class QobjExpandAllocation : public QobjModels {
protected:
    void SetUp() override {
        QobjModels::SetUp();
        env->shared.hooks.malloc_hook = presolve_test::budget_malloc;
        env->shared.hooks.calloc_hook = presolve_test::budget_calloc;
        env->shared.hooks.realloc_hook = presolve_test::budget_realloc;
        env->shared.hooks.free_hook = presolve_test::budget_free;
        env->shared.hooks.hook_data = &budget;
    }
    void TearDown() override {
        budget.budget = -1;
        KSMfreemodel(model);
        model = nullptr;
        env->shared.hooks = EnvHooks{};
        QobjModels::TearDown();
    }
    presolve_test::AllocBudget budget;
};

// An allocation that fails answers 10001; one that fails before anything
// is appended leaves the objective and the types as they were.
TEST_F(QobjExpandAllocation, FailuresAreReported) {
    for (long k = 0;; k++) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(
            make({{-2, 3, 1.0, 'I'}, {0, 1, 0.5, 'B'}}, {{0, 0, 2.0}, {1, 1, 1.0}}));
        budget.budget = k;
        int added = 0;
        const int rc = presolve_qobj_expand_integers(model, &added, nullptr);
        budget.budget = -1;
        if (rc == 0) break;
        ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << "allocation " << k;
        const ModelData *d = model->data;
        if (d->num_vars == 2) {
            EXPECT_EQ(d->num_qnzs, 2);
            EXPECT_EQ(d->lin.obj[0], 1.0);
            EXPECT_EQ(d->lin.obj[1], 0.5);
            EXPECT_EQ(d->lin.vtype[0], 'I');
        }
        ASSERT_LT(k, 10000);
    }
}

// A concave isolated column with an infinite bound beside rows that admit
// no point: infeasible, or infeasible or unbounded, never unbounded.
TEST_F(QobjModels, UnboundedColumnBesideAnInfeasibleRestIsNeverUnbounded) {
    ASSERT_NO_FATAL_FAILURE(make({{0, INF, 0, 'C'}, {0, 1, 0, 'C'}, {0, 1, 0, 'C'}},
                                 {{0, 0, -1.0}},
                                 {{{{1, 1.0}, {2, 1.0}}, '>', 3}}));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "NonConvex", 2), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    const int s = status();
    EXPECT_TRUE(s == KSM_INFEASIBLE || s == KSM_INF_OR_UNBD) << s;
}

}  // namespace
