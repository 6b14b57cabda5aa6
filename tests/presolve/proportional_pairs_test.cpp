// Columns substituted through zero right-hand-side doubleton rows: which
// column of a row goes (the ratio window, the orientations, integer
// columns, implied bounds), the row gone with it; a small quadratically
// constrained model presolved by the pass alone and by the LP presolve
// loop's aggregation step, whose presolved optimum maps back to the
// unpresolved optimum.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_load.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/lp/lp_aggregate.h"
#include "presolve/lp/proportional_pairs.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve_test_env.h"
#include "qcp_cutting_planes.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;

class PairsEnv : public BudgetEnv {
public:
    PairsEnv() {
        get()->pv.KEST_PAR_AGGMULTLIMIT = 1e14;
        get()->pv.KEST_PAR_PREQSUBST = -1;
    }
};

struct Entry {
    int32_t row, col;
    double value;
};

// One row e x0 + g x1 = 0 over two columns with the given bounds and
// types, and a second row x0 + x1 <= 100 that keeps both columns.
struct PairCase {
    const char *name;
    double e, g;
    double lb0, ub0, lb1, ub1;
    char type0, type1;
    int32_t substituted;  // the column that goes, -1 none
};

PresolveModel *build(Env *env, const PairCase &c) {
    PresolveModel *pm = presolve_test::make_model(env, 2, 2);
    if (pm == nullptr) return nullptr;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    pm->col_lb[0] = c.lb0, pm->col_ub[0] = c.ub0, pm->col_type[0] = c.type0;
    pm->col_lb[1] = c.lb1, pm->col_ub[1] = c.ub1, pm->col_type[1] = c.type1;
    pm->row_sense[0] = '=';
    pm->row_sense[1] = '<';
    pm->row_rhs[1] = 100;
    EXPECT_EQ(0, presolve_insert_nonzero(env, pm, 1, 1, 1.0, nullptr));
    EXPECT_EQ(0, presolve_insert_nonzero(env, pm, 1, 0, 1.0, nullptr));
    EXPECT_EQ(0, presolve_insert_nonzero(env, pm, 0, 1, c.g, nullptr));
    EXPECT_EQ(0, presolve_insert_nonzero(env, pm, 0, 0, c.e, nullptr));
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

TEST(ProportionalPairs, WhichColumnGoes) {
    const std::vector<PairCase> cases = {
        // 2 x0 - 4 x1 = 0: x0 = 2 x1, implied by x1 in [0, 5].
        {"x0 = 2 x1", 2, -4, 0, 10, 0, 5, 'C', 'C', 0},
        {"ratio above 1000", 1, -2000, 0, 1e30, 0, 1e30, 'C', 'C', -1},
        {"ratio below 1/1000", 2000, -1, 0, 1e30, 0, 1e30, 'C', 'C', -1},
        // x0's bounds are tighter than x1 implies: x1 = x0 / 2 goes instead.
        {"reverse orientation", 2, -4, 0, 8, 0, 5, 'C', 'C', 1},
        {"neither orientation", 2, -4, 0, 8, 1, 5, 'C', 'C', -1},
        // An integer column is not expressed through a continuous one.
        {"integer x0, continuous x1", 2, -4, 0, 10, 0, 5, 'I', 'C', 1},
        {"integer x0 through integer x1", 2, -4, 0, 10, 0, 5, 'I', 'I', 0},
        {"fractional factor between integers", 4, -2, 0, 5, 0, 10, 'I', 'I', 1},
        {"free columns", 1, 3, -1e30, 1e30, -1e30, 1e30, 'C', 'C', 0},
    };
    for (const PairCase &c : cases) {
        SCOPED_TRACE(c.name);
        PairsEnv env;
        PresolveModel *pm = build(env.get(), c);
        ASSERT_NE(nullptr, pm);
        ASSERT_EQ(0, presolve_subst_proportional_pairs(env.get(), pm));
        for (int32_t j = 0; j < 2; j++)
            EXPECT_EQ(j == c.substituted, pm->col_len[j] == -3) << j;
        if (c.substituted >= 0) {
            // The defining row goes with the column; the other row holds
            // the kept column alone.
            EXPECT_LT(pm->row_len[0], 0);
            EXPECT_EQ(1, pm->row_len[1]);
            ASSERT_NE(nullptr, pm->reductions.records);
            const auto *p = static_cast<const RedSubstColShort *>(pm->reductions.records->payload);
            EXPECT_EQ(c.substituted, p->column);
            const double t = c.substituted == 0 ? -c.g / c.e : -c.e / c.g;
            EXPECT_DOUBLE_EQ(t, p->coefs[0]);
            presolve_test::expect_linked_form_consistent(pm);
        } else {
            EXPECT_EQ(2, pm->row_len[0]);
            EXPECT_EQ(nullptr, pm->reductions.records);
        }
        presolve_model_free(env.get(), &pm);
    }
}

TEST(ProportionalPairs, ChainedPairsGoWithBothRows) {
    // r0: x0 - 2 x1 = 0, r1: x1 - 3 x2 = 0, r2: x0 + x1 + x2 <= 100, free
    // columns: x0 = 2 x1 and x1 = 3 x2, so r2 becomes 10 x2 <= 100.
    PairsEnv env;
    PresolveModel *pm = presolve_test::make_model(env.get(), 3, 3);
    ASSERT_NE(nullptr, pm);
    for (int32_t j = 0; j < 3; j++) {
        pm->col_lb[j] = -1e30;
        pm->col_ub[j] = 1e30;
    }
    pm->row_sense[0] = pm->row_sense[1] = '=';
    pm->row_sense[2] = '<';
    pm->row_rhs[2] = 100;
    const Entry entries[7] = {{0, 0, 1}, {0, 1, -2}, {1, 1, 1}, {1, 2, -3},
                              {2, 0, 1}, {2, 1, 1}, {2, 2, 1}};
    for (int k = 6; k >= 0; k--)
        ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, entries[k].row, entries[k].col,
                                             entries[k].value, nullptr));
    presolve_compute_row_activity(pm, env.get(), 0, nullptr);
    ASSERT_EQ(0, presolve_subst_proportional_pairs(env.get(), pm));
    EXPECT_EQ(-3, pm->col_len[0]);
    EXPECT_EQ(-3, pm->col_len[1]);
    EXPECT_LT(pm->row_len[0], 0);
    EXPECT_LT(pm->row_len[1], 0);
    ASSERT_EQ(1, pm->row_len[2]);
    for (const PresolveNode *e = pm->row_head[2]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) {
            EXPECT_EQ(2, e->column);
            EXPECT_DOUBLE_EQ(10.0, e->value);
        }
    presolve_test::expect_linked_form_consistent(pm);
    presolve_model_free(env.get(), &pm);
}

TEST(ProportionalPairs, AllocationFailuresChangeNothing) {
    PairsEnv env;
    const PairCase c = {"x0 = 2 x1", 2, -4, 0, 10, 0, 5, 'C', 'C', 0};
    bool succeeded = false;
    for (long budget = 0; !succeeded && budget < 200; budget++) {
        SCOPED_TRACE(budget);
        env.never_fail();
        PresolveModel *pm = build(env.get(), c);
        ASSERT_NE(nullptr, pm);
        env.fail_after(budget);
        const int rc = presolve_subst_proportional_pairs(env.get(), pm);
        env.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        succeeded = rc == 0;
        EXPECT_EQ(succeeded, pm->col_len[0] == -3);
        EXPECT_EQ(succeeded, pm->row_len[0] < 0);
        presolve_test::expect_linked_form_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
    EXPECT_TRUE(succeeded);
}

// min -y - z  s.t.  x - 2y = 0,  y + z <= 3,  x^2 + z^2 <= 4,
// x in [-10, 10], y in [-5, 5], z in [-10, 10]: with x = 2y the
// constraint is 4y^2 + z^2 <= 4 and the optimum -sqrt(5) at y = 1/sqrt(5),
// z = 4/sqrt(5).
class ProportionalPairsQcpTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        double obj[3] = {0, -1, -1}, lb[3] = {-10, -5, -10}, ub[3] = {10, 5, 10};
        ASSERT_EQ(0, KSMnewmodel(env, &model, "pairs", 3, obj, lb, ub, nullptr, nullptr));
        const int i0[2] = {0, 1}, i1[2] = {1, 2};
        const double v0[2] = {1, -2}, v1[2] = {1, 1};
        ASSERT_EQ(0, KSMaddconstr(model, 2, i0, v0, '=', 0.0, nullptr));
        ASSERT_EQ(0, KSMaddconstr(model, 2, i1, v1, '<', 3.0, nullptr));
        const int qi[2] = {0, 2};
        const double qv[2] = {1, 1};
        ASSERT_EQ(0, KSMaddqconstr(model, 0, nullptr, nullptr, 2, qi, qi, qv, '<', 4.0, nullptr));
        ASSERT_EQ(0, KSMupdatemodel(model));
        const qcp_test::QcpResult original = qcp_test::solve(env, model->data);
        ASSERT_EQ(KSM_OPTIMAL, original.status);
        optimum = original.objective;
        EXPECT_NEAR(-std::sqrt(5.0), optimum, 1e-6);
    }

    // The presolved model solved, its optimum mapped back and checked.
    void expect_presolved_optimum() {
        Model *pre = model->presolve_link.presolved;
        ASSERT_NE(nullptr, pre);
        const qcp_test::QcpResult presolved = qcp_test::solve(env, pre->data);
        ASSERT_EQ(KSM_OPTIMAL, presolved.status);
        std::vector<double> x(3, 0.0);
        ASSERT_EQ(0, uncrush_primal(model->env, model->presolve_link.log, presolved.x.data(),
                                    x.data(), 3));
        EXPECT_LE(qcp_test::violation(model->data, x), 1e-6);
        EXPECT_NEAR(optimum, qcp_test::objective(model->data, x), 1e-6 * std::fabs(optimum));
    }

    double optimum = 0.0;
};

TEST_F(ProportionalPairsQcpTest, PassAloneMapsBackToTheOptimum) {
    WorkCounter counter;
    work_counter_init(&counter, 0);
    PresolveModel *pm = nullptr;
    ASSERT_EQ(0, presolve_model_load(model, nullptr, 1, &counter, &pm));
    ASSERT_EQ(0, presolve_subst_proportional_pairs(model->env, pm));
    // x = 2y went into the quadratic constraint: 4 y^2 + z^2 <= 4.
    EXPECT_EQ(-3, pm->col_len[0]);
    bool square = false;
    for (int32_t p = pm->qc.quad_begin[0]; p < pm->qc.quad_end[0]; p++)
        square = square || (pm->qc.quad_col1[p] == 1 && pm->qc.quad_col2[p] == 1 &&
                            std::fabs(pm->qc.quad_val[p] - 4.0) < 1e-12);
    EXPECT_TRUE(square);
    const int rc = presolved_model_build(model, pm, nullptr, 0);
    presolve_model_free(model->env, &pm);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(2, model->presolve_link.presolved->data->num_vars);
    ASSERT_NO_FATAL_FAILURE(expect_presolved_optimum());
}

TEST_F(ProportionalPairsQcpTest, LoopWithTheAggregationStepMapsBackToTheOptimum) {
    // This build's table, whose aggregation step is presolve_lp_aggregate.
    PresolvePassTable passes = *presolve_pass_table();
    // The presolved model keeps its quadratic constraints (no cones) for
    // the reference solver.
    passes.services.q_factor_substitute = nullptr;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    int status = -1;
    ASSERT_EQ(0, presolve_lp_with(model, &counter, &status, 0, &passes)) << KSMgeterrormsg(env);
    ASSERT_EQ(0, status);
    ASSERT_NO_FATAL_FAILURE(expect_presolved_optimum());
}

}  // namespace
