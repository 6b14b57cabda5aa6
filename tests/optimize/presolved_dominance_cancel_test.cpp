// Small models on which the main presolve fixes dominated columns or
// cancels nonzeros: the presolved model with the pass on and off, its
// optimum (CBC on the presolved model, written as MPS) against the known
// optimum of the original, the presolved optimum mapped back through the
// reduction log as a feasible optimal point of the original, and, for an
// LP, the duals of the original rows after postsolve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/sparsify/nonzero_cancel.h"
#include "presolve/postsolve/postsolve_lp.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/presolve_test_env.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env_array.h"
#include "presolved_point_check.h"
#include "presolved_fixture.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

using presolved_check::check_point;
using presolved_check::PointCheck;
using presolved_check::expect_maps_back;
using presolved_check::peer_solve;
using presolved_check::solve_presolved;
using presolved_check::within;

using presolved_check::Row;

struct Spec {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    double optimum;
    // The parameter that switches the pass under test off, and the record
    // type the pass writes (0: it writes none of its own).
    const char *param;
    int on_value;
    int32_t record;
    // Columns and nonzeros of the presolved model with the pass on and off
    // (-1: left to the other passes, not checked).
    int vars_on, nzs_on, vars_off, nzs_off;
    // Another parameter set for both runs (null: none), so that the pass
    // under test is what makes the difference.
    const char *other = nullptr;
    int other_value = 0;
    const char *other2 = nullptr;
    int other2_value = 0;
};

KSMmodel *make_model(KSMenv *env, const Spec &s) {
    return presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub, s.vtype,
                                             s.rows);
}

int count_records(const ReductionLog *log, int32_t type) {
    int count = 0;
    for (const ReductionRecord *r = reduction_log_records(log); r != nullptr; r = r->next)
        count += r->type == type ? 1 : 0;
    return count;
}

class PresolvedDominanceCancel : public presolved_check::WholeModelParamTest<Spec> {
protected:
    PresolvedDominanceCancel()
        : WholeModelFixture("ksm_presolved_dom", presolved_check::CbcUse::optional) {}
};

TEST_P(PresolvedDominanceCancel, PresolvedModelKeepsTheOptimumAndMapsBackFeasible) {
    const Spec &s = GetParam();
    int counts[2][2] = {};
    for (int on = 0; on <= 1; on++) {
        SCOPED_TRACE(on != 0 ? "pass on" : "pass off");
        KSMmodel *model = make_model(env, s);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), s.param, on != 0 ? s.on_value : 0), 0);
        if (s.other != nullptr) {
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), s.other, s.other_value), 0);
        }
        if (s.other2 != nullptr) {
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), s.other2, s.other2_value), 0);
        }
        // The clique presolve of rows takes out the columns whose bounds
        // have met, and the two-row reductions remove entries of these
        // small models, before the pass shown here could.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_PRECLIQUE", 0), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_PRETWOROWS", 0), 0);
        // The reduction log stays with the model for the postsolve below.
        model->env->pv.KEST_PAR_MOREPREINFO = 1;
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        ASSERT_NE(presolved, nullptr);
        ASSERT_EQ(KSMgetintattr(presolved, "NumVars", &counts[on][0]), 0);
        ASSERT_EQ(KSMgetintattr(presolved, "NumNZs", &counts[on][1]), 0);
        const ReductionLog *log = model->presolve_link.log;
        ASSERT_NE(log, nullptr);
        if (s.record != 0) {
            EXPECT_EQ(count_records(log, s.record) > 0, on != 0);
        }

        if (on != 0) {
            if (!cbc.empty()) {
                std::string out;
                const std::vector<double> x_pre = solve_presolved(presolved, cbc, dir, &out);
                if (!PEER_SKIPPED()) {
                    if (counts[on][0] > 0) {
                        ASSERT_FALSE(x_pre.empty()) << out;
                    }
                    expect_maps_back(model, presolved, x_pre, s.optimum);
                }
            }
        }
        KSMfreemodel(presolved);
        KSMfreemodel(model);
    }
    // The pass never leaves a larger presolved model; where the other
    // passes are held back, the sizes are known.
    EXPECT_LE(counts[1][0], counts[0][0]);
    EXPECT_LE(counts[1][1], counts[0][1]);
    if (s.vars_on >= 0) {
        EXPECT_EQ(counts[1][0], s.vars_on);
        EXPECT_EQ(counts[1][1], s.nzs_on);
        EXPECT_EQ(counts[0][0], s.vars_off);
        EXPECT_EQ(counts[0][1], s.nzs_off);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, PresolvedDominanceCancel,
    ::testing::Values(
        // x2 is x0's continuous twin and may grow without end: x0 is fixed
        // at 0 (the other dual reductions presolve the rest).  Optimum 9
        // at x1 = 1, x2 = 3.
        Spec{"dominated_integer",
             {2, 3, 2},
             {0, 0, 0},
             {10, 4, INF},
             "IIC",
             {{{{0, 2}, {1, 1}, {2, 2}}, '>', 7}, {{{0, 1}, {1, 3}, {2, 1}}, '>', 5}},
             9.0,
             "KEST_PAR_PREDOMINATE",
             1,
             0,
             -1, -1, -1, -1},
        // 2 (x0 + x1 + x2) + x3 <= 8 with x0 + x1 + x2 = 3 is x3 <= 2.
        // Optimum 2 (x0 = 3, x3 = 1).  The other passes reach a model as
        // small without the cancellation.
        Spec{"row_cancellation",
             {1, 2, 3, -1},
             {0, 0, 0, 0},
             {3, 3, 3, 5},
             "IIII",
             {{{{0, 1}, {1, 1}, {2, 1}}, '=', 3},
              {{{0, 2}, {1, 2}, {2, 2}, {3, 1}}, '<', 8},
              {{{3, 1}, {1, -1}}, '<', 1}},
             2.0,
             "KEST_PAR_PRECANCEL",
             -1,
             REDREC_SPARSIFY,
             -1, -1, -1, -1},
        // Two rows hold multiples of the equality's columns; with the
        // aggregator and the dual reductions off the cancellation removes
        // their eight entries.  Optimum -1 at x0 = 4, y1 = 2, y2 = 1.
        Spec{"row_cancellation_kept_rows",
             {1, 2, 3, 4, -1, -2, -1},
             {0, 0, 0, 0, 0, 0, 0},
             {4, 4, 4, 4, 2, 2, 2},
             "IIIIIII",
             {{{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, '=', 4},
              {{{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 1}, {5, -1}}, '<', 9},
              {{{0, -1}, {1, -1}, {2, -1}, {3, -1}, {5, 1}, {6, 1}}, '>', -2},
              {{{4, 1}, {5, 1}, {6, 1}}, '<', 3},
              {{{0, 1}, {4, 1}, {6, -1}}, '<', 3}},
             -1.0,
             "KEST_PAR_PRECANCEL",
             -1,
             REDREC_SPARSIFY,
             7, 14, 7, 22,
             "Aggregate",
             0,
             "DualReductions",
             0},
        // x0 is free: x0 = x0' - 2 x1 - 3 x2 - x3 cancels six entries of
        // the two rows.  (The dual reductions and the aggregator, held
        // back, would take x0 or y0 and y1 out first.)  Optimum -10 at
        // x0 = 10.
        Spec{"column_cancellation",
             {-1, 1, 1, 1, 1, 1},
             {-INF, 0, 0, 0, 0, 0},
             {INF, 5, 5, 5, 10, 10},
             "CIIICC",
             {{{{0, 1}, {1, 2}, {2, 3}, {3, 1}, {4, 1}}, '<', 10},
              {{{0, 1}, {1, 2}, {2, 3}, {3, 1}, {5, -1}}, '>', -4}},
             -10.0,
             "KEST_PAR_PRECANCELCOL",
             -1,
             REDREC_CANCEL,
             6, 4, 6, 10,
             "DualReductions",
             0,
             "Aggregate",
             0}),
    [](const ::testing::TestParamInfo<Spec> &info) { return std::string(info.param.name); });

// The LP  min x + 2y + 3z - w  with  x + y + z = 1,  2x + 2y + 2z + w <= 5,
// all in [0, 10]: the cancellation makes the second row w <= 3.  The
// duals of the combined LP, mapped back through the pass's record, are
// those of the original LP: y_P = 3, y_R = -1 (x and w basic).
TEST(CancelledRowDuals, PostsolveGivesTheOriginalRowsDuals) {
    const std::vector<double> obj = {1, 2, 3, -1}, lb(4, 0.0), ub(4, 10.0);
    const std::vector<std::vector<double>> rows = {{1, 1, 1, 0}, {2, 2, 2, 1}};
    const char senses[2] = {'=', '<'};
    const double rhs[2] = {1, 5};

    // The pass on the working model of the LP.
    presolve_test::BudgetEnv benv;
    Env *penv = benv.get();
    penv->pv.FeasibilityTol = 1e-6;
    penv->pv.KEST_PAR_PRECANCELSELECT = -1;
    penv->context.presolve_quiet = 1;
    PresolveModel *pm = presolve_test::make_model(penv, 2, 4);
    ASSERT_NE(pm, nullptr);
    for (int j = 0; j < 4; j++) {
        pm->col_lb[j] = lb[size_t(j)];
        pm->col_ub[j] = ub[size_t(j)];
        pm->col_obj[j] = obj[size_t(j)];
    }
    for (int i = 0; i < 2; i++) {
        pm->row_sense[i] = senses[i];
        pm->row_rhs[i] = rhs[i];
        for (int j = 0; j < 4; j++) {
            const double a = rows[size_t(i)][size_t(j)];
            if (a == 0.0) continue;
            ASSERT_EQ(0, presolve_insert_nonzero(penv, pm, i, j, a, nullptr));
        }
    }
    presolve_compute_row_activity(pm, penv, 0, nullptr);
    ASSERT_EQ(0, presolve_cancel_rows(pm, penv, 2, nullptr));
    ASSERT_NE(pm->reductions.records, nullptr);
    ASSERT_EQ(pm->reductions.records->type, REDREC_SPARSIFY);

    // Solves the LP of the given rows; x and the row duals.
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    auto solve = [&](const std::vector<std::vector<double>> &a, const double *b,
                     std::vector<double> *x, std::vector<double> *pi) {
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, "lp", 4, const_cast<double *>(obj.data()),
                              const_cast<double *>(lb.data()), const_cast<double *>(ub.data()),
                              nullptr, nullptr),
                  0);
        for (int i = 0; i < 2; i++) {
            std::vector<int> ind;
            std::vector<double> val;
            for (int j = 0; j < 4; j++) {
                if (a[size_t(i)][size_t(j)] == 0.0) continue;
                ind.push_back(j);
                val.push_back(a[size_t(i)][size_t(j)]);
            }
            ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), senses[i],
                                   b[i], nullptr),
                      0);
        }
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL);
        x->assign(4, 0.0);
        pi->assign(2, 0.0);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 4, x->data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "Pi", 0, 2, pi->data()), 0);
        KSMfreemodel(model);
    };
    std::vector<std::vector<double>> combined(2, std::vector<double>(4, 0.0));
    for (int i = 0; i < 2; i++) {
        for (const PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
            if (e->column >= 0) combined[size_t(i)][size_t(e->column)] = e->value;
        }
    }
    const double combined_rhs[2] = {pm->row_rhs[0], pm->row_rhs[1]};
    EXPECT_EQ(combined[1], (std::vector<double>{0, 0, 0, 1}));
    EXPECT_DOUBLE_EQ(combined_rhs[1], 3.0);
    std::vector<double> x_orig, pi_orig, x_comb, pi_comb;
    ASSERT_NO_FATAL_FAILURE(solve(rows, rhs, &x_orig, &pi_orig));
    ASSERT_NO_FATAL_FAILURE(solve(combined, combined_rhs, &x_comb, &pi_comb));
    EXPECT_NEAR(pi_orig[0], 3.0, 1e-9);
    EXPECT_NEAR(pi_orig[1], -1.0, 1e-9);
    for (int j = 0; j < 4; j++) EXPECT_NEAR(x_comb[size_t(j)], x_orig[size_t(j)], 1e-9);

    std::vector<double> x = x_comb, s(2, 0.0), d(4, 0.0), y = pi_comb;
    LpReplayVectors v{};
    v.n = 4;
    v.m = 2;
    v.x = x.data();
    v.s = s.data();
    v.d = d.data();
    v.y = y.data();
    v.inf_bound = 1e30;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) uncrush_lp_record(r, &v);
    EXPECT_NEAR(y[0], pi_orig[0], 1e-9);
    EXPECT_NEAR(y[1], pi_orig[1], 1e-9);
    KSMfreeenv(env);
    presolve_model_free(penv, &pm);
}

// The parameters of the two passes: their defaults, both ends of their
// ranges accepted, and the messages just beyond them.
TEST(DominanceCancelParams, RangesAndMessages) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    struct Param {
        const char *name;
        int low, high, fallback;
    };
    const Param params[] = {
        {"KEST_PAR_PREDOMINATE", 0, 1, 1},
        {"KEST_PAR_PRECANCEL", -1, 4, -1},
        {"KEST_PAR_PRECANCELCOL", -1, 4, -1},
        {"KEST_PAR_PRECANCELSELECT", -1, 1, -1},
    };
    for (const Param &p : params) {
        SCOPED_TRACE(p.name);
        int value = 99;
        ASSERT_EQ(KSMgetintparam(env, p.name, &value), 0);
        EXPECT_EQ(value, p.fallback);
        EXPECT_EQ(KSMsetintparam(env, p.name, p.low), 0);
        EXPECT_EQ(KSMsetintparam(env, p.name, p.high), 0);
        EXPECT_EQ(KSMsetintparam(env, p.name, p.high + 1), 10008);
        EXPECT_EQ(std::string(KSMgeterrormsg(env)),
                  std::string("Unable to set parameter ") + p.name + " to value " +
                      std::to_string(p.high + 1) + " (maximum is " + std::to_string(p.high) + ")");
        EXPECT_EQ(KSMsetintparam(env, p.name, p.low - 1), 10008);
        EXPECT_EQ(std::string(KSMgeterrormsg(env)),
                  std::string("Unable to set parameter ") + p.name + " to value " +
                      std::to_string(p.low - 1) + " (minimum is " + std::to_string(p.low) + ")");
        ASSERT_EQ(KSMgetintparam(env, p.name, &value), 0);
        EXPECT_EQ(value, p.high);
    }
    KSMfreeenv(env);
}

}  // namespace
