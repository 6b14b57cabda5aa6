// Homogeneous equality chains of quadratically constrained models: the
// chain x - 2y = 0, y - 3z = 0 turns x^2 + z^2 <= 1 into (4 + 1/9) y^2 <= 1
// (in both matrix forms), a column that only a quadratic constraint holds
// keeps its terms, the shapes that are not such a chain are left alone, an
// allocation-failure sweep, and the LP presolve loop on such a model: its
// presolved optimum maps back to the original optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/quadratic/qcp_chain.h"
#include "presolve_test_env.h"
#include "qcp_cutting_planes.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double FREE = 1e30;

struct Entry {
    int32_t row, col;
    double value;
};

struct Term {
    int32_t a, b;  // b -1 for a linear term
    double value;
};

// Columns x0 = x, x1 = y, x2 = z (and x3 = w when four), free, costs 1:
//   r0: x - 2y = 0, r1: y - 3z = 0; q0: the given terms <= 1.
struct ChainModel {
    int32_t cols = 3;
    int32_t rows = 2;
    std::vector<Entry> entries = {{0, 0, 1}, {0, 1, -2}, {1, 1, 1}, {1, 2, -3}};
    std::vector<Term> terms = {{0, 0, 1}, {2, 2, 1}};
};

PresolveModel *build(Env *env, const ChainModel &c) {
    PresolveModel *pm = presolve_test::make_model(env, c.rows, c.cols);
    if (pm == nullptr) return nullptr;
    for (int32_t j = 0; j < c.cols; j++) {
        pm->col_lb[j] = -FREE;
        pm->col_ub[j] = FREE;
        pm->col_obj[j] = 1.0;
    }
    for (int32_t r = 0; r < c.rows; r++) pm->row_sense[r] = '=';
    for (size_t k = c.entries.size(); k-- > 0;)
        EXPECT_EQ(0, presolve_insert_nonzero(env, pm, c.entries[k].row, c.entries[k].col,
                                             c.entries[k].value, nullptr));
    EXPECT_EQ(0, presolve_reserve_qconstrs(env, pm, 1));
    std::vector<int32_t> lc, qa, qb;
    std::vector<double> lv, qv;
    for (const Term &t : c.terms) {
        if (t.b < 0) {
            lc.push_back(t.a);
            lv.push_back(t.value);
        } else {
            qa.push_back(t.a);
            qb.push_back(t.b);
            qv.push_back(t.value);
        }
    }
    EXPECT_EQ(0, presolve_qconstr_add_terms(env, pm, 0, int32_t(lc.size()), lc.data(), lv.data(),
                                            int32_t(qa.size()), qa.data(), qb.data(), qv.data()));
    pm->qc.rhs[0] = 1.0;
    pm->load.dual_postsolve_lost = 1;
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

// The quadratic constraint's terms as (a, b, value), b -1 for linear ones,
// sorted.
std::vector<std::tuple<int32_t, int32_t, double>> qc_terms(const PresolveModel *pm) {
    std::vector<std::tuple<int32_t, int32_t, double>> out;
    for (int32_t p = pm->qc.lin_begin[0]; p < pm->qc.lin_end[0]; p++)
        out.emplace_back(pm->qc.lin_col[p], -1, pm->qc.lin_val[p]);
    for (int32_t p = pm->qc.quad_begin[0]; p < pm->qc.quad_end[0]; p++)
        out.emplace_back(pm->qc.quad_col1[p], pm->qc.quad_col2[p], pm->qc.quad_val[p]);
    std::sort(out.begin(), out.end());
    return out;
}

void expect_terms(const PresolveModel *pm,
                  const std::vector<std::tuple<int32_t, int32_t, double>> &want) {
    const auto got = qc_terms(pm);
    ASSERT_EQ(want.size(), got.size());
    for (size_t k = 0; k < want.size(); k++) {
        EXPECT_EQ(std::get<0>(want[k]), std::get<0>(got[k])) << k;
        EXPECT_EQ(std::get<1>(want[k]), std::get<1>(got[k])) << k;
        EXPECT_NEAR(std::get<2>(want[k]), std::get<2>(got[k]), 1e-12) << k;
    }
}

class QcpChainTest : public ::testing::Test {
protected:
    void TearDown() override { presolve_model_free(env.get(), &pm); }
    BudgetEnv env;
    PresolveModel *pm = nullptr;
};

TEST_F(QcpChainTest, ChainCollapsesTheConstraintIntoTheBaseColumn) {
    for (bool arrays : {false, true}) {
        SCOPED_TRACE(arrays ? "array form" : "linked form");
        presolve_model_free(env.get(), &pm);
        pm = build(env.get(), ChainModel{});
        ASSERT_NE(nullptr, pm);
        if (arrays) {
            ASSERT_EQ(0, presolve_linked_to_arrays(env.get(), pm));
            pm->arr.mode = 1;
        }
        ASSERT_EQ(0, presolve_qcp_chain_substitution(pm, env.get()));
        // y has more entries than x and is the base: x = 2y, z = y/3.
        expect_terms(pm, {{1, 1, 4.0 + 1.0 / 9.0}});
        EXPECT_EQ(0, pm->col_len[1]);
        EXPECT_LE(pm->col_len[0], -3);
        EXPECT_LE(pm->col_len[2], -3);
        EXPECT_LT(pm->row_len[0], 0);
        EXPECT_LT(pm->row_len[1], 0);
        EXPECT_NEAR(1.0 + 2.0 + 1.0 / 3.0, pm->col_obj[1], 1e-12);
        EXPECT_EQ(2, pm->counts.cols_removed);
        EXPECT_EQ(2, pm->counts.rows_removed);
        EXPECT_NE(0u, pm->col_flags[1] & COLFLAG_QC_QUAD);
        int records = 0;
        for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) {
            ASSERT_EQ(REDREC_SUBST_COL, r->type);
            const auto *p = static_cast<const RedSubstColShort *>(r->payload);
            ASSERT_EQ(1, p->n);
            EXPECT_EQ(1, p->columns[0]);
            EXPECT_NEAR(p->column == 0 ? 2.0 : 1.0 / 3.0, p->coefs[0], 1e-15);
            EXPECT_EQ(0.0, p->constant);
            records++;
        }
        EXPECT_EQ(2, records);
        if (arrays) {
            // The array form holds no live entry any more.
            for (int32_t r = 0; r < 2; r++) {
                const PresolveArrSpan s = presolve_arr_row_span(pm, r);
                for (int64_t k = s.begin; k < s.end; k++) EXPECT_EQ(-1, pm->arr.row_col[k]);
            }
        } else {
            presolve_test::expect_linked_form_consistent(pm);
        }
    }
}

TEST_F(QcpChainTest, ColumnOnlyInTheQuadraticConstraintKeepsItsTerms) {
    // w (column 3) has no rows; a removed third row slot keeps the
    // column and row slots in step.
    ChainModel c;
    c.cols = 4;
    c.rows = 3;
    c.terms = {{0, 0, 1}, {2, 2, 1}, {3, 3, 1}, {0, 3, 1}, {3, -1, 2}, {0, -1, 1}};
    pm = build(env.get(), c);
    ASSERT_NE(nullptr, pm);
    pm->row_len[2] = -1;
    ASSERT_EQ(0, presolve_qcp_chain_substitution(pm, env.get()));
    // x^2 + z^2 -> 37/9 y^2, w^2 stays, x w -> 2 y w, 2 w stays, x -> 2 y.
    expect_terms(pm, {{1, -1, 2.0}, {1, 1, 4.0 + 1.0 / 9.0}, {1, 3, 2.0}, {3, -1, 2.0},
                      {3, 3, 1.0}});
    EXPECT_EQ(COLFLAG_QC_QUAD | COLFLAG_QC_LIN, pm->col_flags[3]);
    EXPECT_EQ(0, pm->col_len[3]);
}

TEST_F(QcpChainTest, OtherShapesAreLeftAlone) {
    struct Case {
        const char *name;
        void (*change)(PresolveModel *pm, Env *env);
    };
    const std::vector<Case> cases = {
        {"finite bound", [](PresolveModel *pm, Env *) { pm->col_ub[2] = 5.0; }},
        {"nonzero right-hand side", [](PresolveModel *pm, Env *) { pm->row_rhs[1] = 1.0; }},
        {"inequality row", [](PresolveModel *pm, Env *) { pm->row_sense[0] = '<'; }},
        {"integer column",
         [](PresolveModel *pm, Env *env) {
             ASSERT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
             for (int32_t j = 0; j < pm->num_cols; j++) pm->col_type[j] = 'C';
             pm->col_type[2] = 'I';
         }},
        {"SOS member", [](PresolveModel *pm, Env *) { pm->col_flags[0] |= COLFLAG_SOS1; }},
        {"records for dual postsolve",
         [](PresolveModel *pm, Env *) { pm->load.dual_postsolve_lost = 0; }},
        {"quadratic objective",
         [](PresolveModel *pm, Env *env) {
             ASSERT_EQ(0, env_array_resize_zeroed(env, pm->qobj.diag, 0, pm->col_capacity));
             pm->qobj.diag[0] = 1.0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        presolve_model_free(env.get(), &pm);
        pm = build(env.get(), ChainModel{});
        ASSERT_NE(nullptr, pm);
        ASSERT_NO_FATAL_FAILURE(c.change(pm, env.get()));
        ASSERT_EQ(0, presolve_qcp_chain_substitution(pm, env.get()));
        expect_terms(pm, {{0, 0, 1.0}, {2, 2, 1.0}});
        EXPECT_EQ(nullptr, pm->reductions.records);
        EXPECT_EQ(2, pm->row_len[0]);
        EXPECT_EQ(0, pm->counts.cols_removed);
    }
}

TEST_F(QcpChainTest, AllocationFailuresChangeNothing) {
    bool succeeded = false;
    for (long budget = 0; !succeeded && budget < 200; budget++) {
        SCOPED_TRACE(budget);
        presolve_model_free(env.get(), &pm);
        env.never_fail();
        pm = build(env.get(), ChainModel{});
        ASSERT_NE(nullptr, pm);
        env.fail_after(budget);
        const int rc = presolve_qcp_chain_substitution(pm, env.get());
        env.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        succeeded = rc == 0;
        if (!succeeded) {
            expect_terms(pm, {{0, 0, 1.0}, {2, 2, 1.0}});
            EXPECT_EQ(nullptr, pm->reductions.records);
            EXPECT_EQ(0, pm->counts.cols_removed);
            EXPECT_EQ(2, pm->row_len[0]);
        }
    }
    EXPECT_TRUE(succeeded);
    expect_terms(pm, {{1, 1, 4.0 + 1.0 / 9.0}});
}

// The LP presolve loop on the chain model: the presolved model is y alone
// with 37/9 y^2 <= 1, and its optimum maps back to the original optimum
// -10/sqrt(37) of min x + y + z.
class QcpChainLoopTest : public QuietEnvTest {};

TEST_F(QcpChainLoopTest, PresolvedOptimumMapsBackToTheOptimum) {
    const double lb[3] = {-KSM_INFINITY, -KSM_INFINITY, -KSM_INFINITY};
    const double ub[3] = {KSM_INFINITY, KSM_INFINITY, KSM_INFINITY};
    double obj[3] = {1, 1, 1};
    ASSERT_EQ(0, KSMnewmodel(env, &model, "chain", 3, obj, const_cast<double *>(lb),
                             const_cast<double *>(ub), nullptr, nullptr));
    const int i0[2] = {0, 1}, i1[2] = {1, 2};
    const double v0[2] = {1, -2}, v1[2] = {1, -3};
    ASSERT_EQ(0, KSMaddconstr(model, 2, i0, v0, '=', 0.0, nullptr));
    ASSERT_EQ(0, KSMaddconstr(model, 2, i1, v1, '=', 0.0, nullptr));
    const int qi[2] = {0, 2};
    const double qv[2] = {1, 1};
    ASSERT_EQ(0, KSMaddqconstr(model, 0, nullptr, nullptr, 2, qi, qi, qv, '<', 1.0, nullptr));
    ASSERT_EQ(0, KSMupdatemodel(model));
    const double optimum = -10.0 / std::sqrt(37.0);
    const qcp_test::QcpResult original = qcp_test::solve(env, model->data);
    ASSERT_EQ(KSM_OPTIMAL, original.status);
    EXPECT_NEAR(optimum, original.objective, 1e-6);

    // Method 7 only checks the cone form, so the presolved model keeps its
    // quadratic constraint for the reference solver.
    model->env->pv.Method = 7;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    int status = -1;
    ASSERT_EQ(0, presolve_lp(model, &counter, &status, 0)) << KSMgeterrormsg(env);
    ASSERT_EQ(0, status);
    Model *pre = model->presolve_link.presolved;
    ASSERT_NE(nullptr, pre);
    ASSERT_EQ(1, pre->data->num_vars);
    ASSERT_EQ(1, pre->data->num_qconstrs);
    // The chain's constraint in y alone.
    const ModelData *pd = pre->data;
    ASSERT_EQ(1, pd->quad.qc_qbeg[1] - pd->quad.qc_qbeg[0]);
    EXPECT_NEAR(4.0 + 1.0 / 9.0, pd->quad.qc_qval[pd->quad.qc_qbeg[0]], 1e-12);
    EXPECT_EQ(0, pd->quad.qc_lbeg[1] - pd->quad.qc_lbeg[0]);
    const qcp_test::QcpResult presolved = qcp_test::solve(env, pre->data);
    ASSERT_EQ(KSM_OPTIMAL, presolved.status);
    std::vector<double> x(3, 0.0);
    ASSERT_EQ(0, uncrush_primal(model->env, model->presolve_link.log, presolved.x.data(),
                                x.data(), 3));
    EXPECT_LE(qcp_test::violation(model->data, x), 1e-6);
    EXPECT_NEAR(optimum, qcp_test::objective(model->data, x), 1e-6);
}

}  // namespace
