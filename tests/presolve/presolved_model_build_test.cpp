// The presolved-model build on working models filled by hand: the maps,
// the hand-over of the records, the model data of the presolved model, the
// equality slacks, the semi-continuous indicators, types, the quadratic
// objective and SOS, and the build's failure paths; presolved points mapped
// back to the original model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "model/failing_heap.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_nlfuncs.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "test_env.h"
#include "working_model_fixture.h"

namespace {

using working_model::LpData;

constexpr double INF = 1e30;

// min 2x0 + 3x1 + x2 + 4x3 + 1
//   r0: x0 + x1 + x2 = 10, r1: x0 + 2x1 + x2 + x3 <= 15, r2: x0 - x3 <= 5,
//   r3: x0 + x1 <= 100; x0 in [1, 8], x1 in [0, 6], x2 free, x3 = 2.
// Optimum 20 at (1, 0, 9, 2).
LpData small_lp() {
    LpData lp;
    lp.obj = {2, 3, 1, 4};
    lp.lb = {1, 0, -INF, 2};
    lp.ub = {8, 6, INF, 2};
    lp.sense = {'=', '<', '<', '<'};
    lp.rhs = {10, 15, 5, 100};
    lp.rows = {{{0, 1}, {1, 1}, {2, 1}},
               {{0, 1}, {1, 2}, {2, 1}, {3, 1}},
               {{0, 1}, {3, -1}},
               {{0, 1}, {1, 1}}};
    lp.objcon = 1.0;
    return lp;
}
constexpr double SMALL_LP_OPTIMUM = 20.0;

class PresolvedBuildTest : public QuietEnvTest {
protected:
    void TearDown() override {
        presolve_model_free(menv(), &pm);
        QuietEnvTest::TearDown();
    }

    Env *menv() { return model != nullptr ? model->env : nullptr; }

    // Loads lp as the original model and as the working model.
    void load(const LpData &lp, int mip) {
        data = lp;
        model = working_model::load_original(env, lp);
        ASSERT_NE(model, nullptr) << KSMgeterrormsg(env);
        ASSERT_EQ(working_model::fill_working(menv(), model, lp, mip, &pm), 0);
    }

    int build() { return presolved_model_build(model, pm, nullptr, 3); }

    ReductionLog *log() { return model->presolve_link.log; }
    Model *pre() { return model->presolve_link.presolved; }
    ModelData *pd() { return pre()->data; }

    int record_count() {
        int count = 0;
        for (const ReductionRecord *r = reduction_log_records(log()); r != nullptr; r = r->next)
            count++;
        return count;
    }

    // Solves the presolved model and maps its point back; checks it against
    // the original data: feasible, and with the presolved objective value.
    void solve_and_map_back(double expected) {
        ASSERT_NE(pre(), nullptr);
        ASSERT_EQ(KSMoptimize(pre()), 0) << KSMgetmerrormsg(pre());
        int status = 0;
        ASSERT_EQ(KSMgetintattr(pre(), "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL);
        double pre_obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(pre(), "ObjVal", &pre_obj), 0);
        std::vector<double> px(size_t(pd()->num_vars));
        ASSERT_EQ(KSMgetdblattrarray(pre(), "X", 0, pd()->num_vars, px.data()), 0);
        std::vector<double> x(size_t(data.n()), -7.0);
        ASSERT_EQ(uncrush_primal(menv(), log(), px.data(), x.data(), data.n()), 0);
        EXPECT_LE(working_model::max_violation(data, x), 1e-9);
        EXPECT_NEAR(working_model::objective(data, x), pre_obj, 1e-9 * (1 + std::fabs(pre_obj)));
        EXPECT_NEAR(pre_obj, expected, 1e-6 * (1 + std::fabs(expected)));
    }

    LpData data;
    PresolveModel *pm = nullptr;
};

// A build without reductions gives the original model again: the same
// counts, data and matrix, identity maps, no records.
TEST_F(PresolvedBuildTest, WithoutReductionsThePresolvedModelIsTheOriginal) {
    ASSERT_NO_FATAL_FAILURE(load(small_lp(), 1));
    ASSERT_EQ(build(), 0);
    ASSERT_NE(pre(), nullptr);
    EXPECT_EQ(presolved_model_get(model), pre());
    ASSERT_EQ(pd()->num_vars, 4);
    ASSERT_EQ(pd()->num_constrs, 4);
    EXPECT_EQ(pd()->num_nzs, model->data->num_nzs);
    EXPECT_EQ(pd()->lin.obj_con, 1.0);
    EXPECT_EQ(record_count(), 0);
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(log()->col_map[j], j);
        EXPECT_EQ(pd()->lin.obj[j], data.obj[size_t(j)]);
        EXPECT_EQ(pd()->lin.lb[j], data.lb[size_t(j)]);
        EXPECT_EQ(pd()->lin.ub[j], data.ub[size_t(j)]);
        EXPECT_EQ(pd()->lin.vtype[j], 'C');
    }
    EXPECT_EQ(pd()->lin.inf_flags[2], INF_FLAG_LOWER | INF_FLAG_UPPER);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(log()->row_map[i], i);
        EXPECT_EQ(pd()->lin.sense[i], data.sense[size_t(i)]);
        EXPECT_EQ(pd()->lin.rhs[i], data.rhs[size_t(i)]);
    }
    // Column j's entries as a row-to-value set equal the original's.
    const ModelData *od = model->data;
    for (int j = 0; j < 4; j++) {
        ASSERT_EQ(pd()->matrix.col_len[j], od->matrix.col_len[j]);
        for (int k = 0; k < od->matrix.col_len[j]; k++) {
            const int64_t p = od->matrix.col_beg[j] + k;
            bool found = false;
            for (int t = 0; t < pd()->matrix.col_len[j]; t++) {
                const int64_t q = pd()->matrix.col_beg[j] + t;
                if (pd()->matrix.row_ind[q] == od->matrix.row_ind[p]) {
                    EXPECT_EQ(pd()->matrix.coef[q], od->matrix.coef[p]);
                    found = true;
                }
            }
            EXPECT_TRUE(found) << "column " << j << " entry " << k;
        }
    }
    EXPECT_EQ(log()->num_cols, 4);
    EXPECT_EQ(log()->orig_num_vars, 4);
    EXPECT_EQ(log()->presolved_num_vars, 4);
    EXPECT_EQ(log()->presolve_steps, 3);
    EXPECT_EQ(log()->primal_only, 1);
    EXPECT_EQ(pre()->links.original, model);
    // The getter hands the caller's current settings on.
    model->env->pv.KEST_PAR_LAZYATTR = 2;
    ASSERT_EQ(presolved_model_get(model), pre());
    EXPECT_EQ(pre()->links.presolved_lazy_attr, 2);
    model->env->pv.KEST_PAR_LAZYATTR = -1;
    ASSERT_NO_FATAL_FAILURE(solve_and_map_back(SMALL_LP_OPTIMUM));
}

// Fixed columns, a removed row, a substitution, a shift and a complement:
// the presolved model is smaller, and its optimum maps back to a feasible
// point of the original with the same objective, in both matrix forms.
class PresolvedBuildFormTest : public PresolvedBuildTest,
                               public ::testing::WithParamInterface<bool> {};

TEST_P(PresolvedBuildFormTest, ReducedModelMapsBackToTheOriginalOptimum) {
    ASSERT_NO_FATAL_FAILURE(load(small_lp(), 1));
    Env *e = menv();
    ASSERT_EQ(working_model::fix_column(e, pm, 3, 2.0), 0);
    working_model::remove_row(pm, 3);
    ASSERT_EQ(working_model::substitute_column(e, pm, 2, 0), 0);
    ASSERT_EQ(working_model::affine_column(e, pm, 0, 1.0, 1.0), 0);   // x0 = x0' + 1
    ASSERT_EQ(working_model::affine_column(e, pm, 1, 6.0, -1.0), 0);  // x1 = 6 - x1'
    if (GetParam()) {
        ASSERT_EQ(working_model::to_array_form(e, pm), 0);
    }
    ASSERT_EQ(build(), 0);

    ASSERT_NE(pre(), nullptr);
    EXPECT_EQ(pd()->num_vars, 2);
    EXPECT_EQ(pd()->num_constrs, 2);
    EXPECT_EQ(log()->col_map[2], -1);
    EXPECT_EQ(log()->col_map[3], -1);
    EXPECT_EQ(log()->row_map[0], -1);
    EXPECT_EQ(log()->row_map[3], -2);
    EXPECT_EQ(log()->row_map[1], 0);
    EXPECT_EQ(log()->row_map[2], 1);
    EXPECT_EQ(log()->num_kept_cols, 2);
    EXPECT_EQ(record_count(), 4);
    // The records moved: the working model keeps none.
    EXPECT_EQ(pm->reductions.records, nullptr);
    EXPECT_EQ(pm->reductions.arena, nullptr);
    EXPECT_EQ(pd()->lin.lb[1], 0.0);
    EXPECT_EQ(pd()->lin.ub[1], 6.0);
    EXPECT_EQ(pd()->lin.obj_con, pm->obj_constant);
    ASSERT_NO_FATAL_FAILURE(solve_and_map_back(SMALL_LP_OPTIMUM));
}

INSTANTIATE_TEST_SUITE_P(BothForms, PresolvedBuildFormTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("Arrays") : std::string("Linked");
                         });

// A model presolve removes entirely keeps no presolved model; the log maps
// everything removed, and postsolve restores the point from the records.
TEST_F(PresolvedBuildTest, EverythingRemovedLeavesOnlyTheLog) {
    ASSERT_NO_FATAL_FAILURE(load(small_lp(), 1));
    Env *e = menv();
    ASSERT_EQ(working_model::fix_column(e, pm, 3, 2.0), 0);
    ASSERT_EQ(working_model::fix_column(e, pm, 0, 1.0), 0);
    ASSERT_EQ(working_model::fix_column(e, pm, 1, 0.0), 0);
    ASSERT_EQ(working_model::substitute_column(e, pm, 2, 0), 0);
    for (int i = 1; i < 4; i++) working_model::remove_row(pm, i);
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(pre(), nullptr);
    EXPECT_EQ(presolved_model_get(model), nullptr);
    ASSERT_NE(log(), nullptr);
    for (int j = 0; j < 4; j++) EXPECT_LT(log()->col_map[j], 0);
    for (int i = 0; i < 4; i++) EXPECT_LT(log()->row_map[i], 0);
    std::vector<double> x(4, 0.0);
    ASSERT_EQ(uncrush_primal(e, log(), nullptr, x.data(), 4), 0);
    EXPECT_EQ(x, (std::vector<double>{1, 0, 9, 2}));
    EXPECT_DOUBLE_EQ(reduction_log_obj_constant(log()), SMALL_LP_OPTIMUM);
}

// A second build replaces the first one's log and presolved model.
TEST_F(PresolvedBuildTest, SecondBuildReplacesTheLink) {
    ASSERT_NO_FATAL_FAILURE(load(small_lp(), 1));
    ASSERT_EQ(working_model::fix_column(menv(), pm, 3, 2.0), 0);
    ASSERT_EQ(build(), 0);
    presolve_model_free(menv(), &pm);
    ASSERT_EQ(working_model::fill_working(menv(), model, data, 1, &pm), 0);
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(pd()->num_vars, 4);
    EXPECT_EQ(record_count(), 0);
}

// KEST_PAR_PREMAKEEQ 0.5 with seven qualifying rows adds three slacks, on
// the first three qualifying rows, each with its record.
TEST_F(PresolvedBuildTest, EqualitySlacksGoOnTheFirstQualifyingRows) {
    LpData lp;
    lp.obj = {-1, -1};
    lp.lb = {0, 0};
    lp.ub = {10, 10};
    // Row 1 is an equality and row 4 loses its entries: 7 of 9 qualify.
    for (int i = 0; i < 9; i++) {
        lp.sense.push_back(i == 1 ? '=' : '<');
        lp.rhs.push_back(i == 1 ? 8.0 : 12.0 + i);
        lp.rows.push_back({{0, 1}, {1, i % 2 ? 1.0 : 2.0}});
    }
    ASSERT_NO_FATAL_FAILURE(load(lp, 1));
    working_model::remove_row(pm, 4);
    model->env->pv.KEST_PAR_PREMAKEEQ = 0.5;
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(pd()->num_vars, 2 + 3);
    EXPECT_EQ(log()->num_makeeq_slacks, 3);
    // Slacks on rows 0, 2, 3 (presolved rows 0, 2, 3), in that order.
    const int slack_rows[3] = {0, 2, 3};
    for (int s = 0; s < 3; s++) {
        const int c = 2 + s;
        ASSERT_EQ(pd()->matrix.col_len[c], 1);
        EXPECT_EQ(pd()->matrix.row_ind[pd()->matrix.col_beg[c]], slack_rows[s]);
        EXPECT_EQ(pd()->matrix.coef[pd()->matrix.col_beg[c]], 1.0);
        EXPECT_EQ(pd()->lin.lb[c], 0.0);
        EXPECT_EQ(pd()->lin.ub[c], 1e30);
        EXPECT_EQ(pd()->lin.sense[slack_rows[s]], '=');
    }
    EXPECT_EQ(pd()->lin.sense[4], '<');
    // The records, newest first: the slack of row 3 first.
    int seen = 0;
    for (const ReductionRecord *r = reduction_log_records(log()); r != nullptr; r = r->next) {
        ASSERT_EQ(r->type, REDREC_ROW_SLACK);
        const RedRowSlack *p = redrec_payload<RedRowSlack>(r);
        EXPECT_EQ(p->slack, 4 - seen);
        EXPECT_EQ(p->n, 2);
        EXPECT_EQ(p->rhs, 12.0 + slack_rows[2 - seen]);
        seen++;
    }
    EXPECT_EQ(seen, 3);
    ASSERT_NO_FATAL_FAILURE(solve_and_map_back(-8.0));
}

// Semi-continuous columns: the SOS form from an upper bound of 100000 on,
// the big-M form below it, a lower bound above the tolerance ends the
// semi-continuity.
TEST_F(PresolvedBuildTest, SemicontinuousColumnsGetIndicators) {
    LpData lp;
    lp.obj = {1, 1, 1, 0};
    lp.lb = {0, 0, 2, 0};
    lp.ub = {100000, 99999.9, 50, 5};
    lp.sense = {'<'};
    lp.rhs = {1000};
    lp.rows = {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}};
    ASSERT_NO_FATAL_FAILURE(load(lp, 1));
    Env *e = menv();
    ASSERT_EQ(env_array_resize_zeroed(e, pm->semicont.threshold, 0, pm->col_capacity), 0);
    ASSERT_EQ(env_array_resize(e, pm->semicont.cols, 3), 0);
    pm->semicont.count = 3;
    for (int j = 0; j < 3; j++) {
        pm->semicont.cols[j] = j;
        pm->semicont.threshold[j] = 3.0;
        pm->col_flags[j] |= COLFLAG_SEMICONT;
    }
    ASSERT_EQ(build(), 0);

    // Columns: 4 kept, then the indicators of columns 0 (SOS) and 1 (big-M).
    ASSERT_EQ(pd()->num_vars, 6);
    ASSERT_EQ(pd()->num_constrs, 1 + 1 + 2);
    EXPECT_EQ(pm->semicont.threshold[2], 0.0);
    for (int c = 4; c < 6; c++) {
        EXPECT_EQ(pd()->lin.vtype[c], 'B');
        EXPECT_EQ(pd()->lin.ub[c], 1.0);
    }
    EXPECT_EQ(pd()->num_bin_vars, 2);
    // SOS form: row 1 reads -x0 - 3 z <= -3, with SOS1 (x0, z) weights 1, 2.
    EXPECT_EQ(pd()->lin.rhs[1], -3.0);
    ASSERT_EQ(pd()->num_sos, 1);
    EXPECT_EQ(pd()->sos.type[0], 1);
    EXPECT_EQ(pd()->sos.ind[0], 0);
    EXPECT_EQ(pd()->sos.ind[1], 4);
    EXPECT_EQ(pd()->sos.wt[0], 1.0);
    EXPECT_EQ(pd()->sos.wt[1], 2.0);
    // Big-M form: x1 - 99999.9 z <= 0 and -x1 + 3 z <= 0.
    const int64_t z = pd()->matrix.col_beg[5];
    ASSERT_EQ(pd()->matrix.col_len[5], 2);
    EXPECT_EQ(pd()->matrix.row_ind[z], 2);
    EXPECT_EQ(pd()->matrix.coef[z], -99999.9);
    EXPECT_EQ(pd()->matrix.row_ind[z + 1], 3);
    EXPECT_EQ(pd()->matrix.coef[z + 1], 3.0);
    EXPECT_EQ(pd()->matrix.col_len[1], 3);
    EXPECT_EQ(pd()->num_nzs, 4 + 2 + 4);
    // Records, newest first: big-M of column 1, then SOS of column 0.
    const ReductionRecord *r = reduction_log_records(log());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type, REDREC_SEMICONT_BIGM);
    EXPECT_EQ(redrec_payload<RedSemicont>(r)->indicator, 5);
    ASSERT_NE(r->next, nullptr);
    EXPECT_EQ(r->next->type, REDREC_SEMICONT_SOS);
    EXPECT_EQ(redrec_payload<RedSemicont>(r->next)->column, 0);
}

// Integer columns get their bounds rounded inward; an integer column on
// [0, 1] becomes binary.
TEST_F(PresolvedBuildTest, IntegerBoundsAreRoundedAndBinariesFound) {
    LpData lp;
    lp.obj = {1, 1, 1};
    lp.lb = {-0.0000001, 0.4, -INF};
    lp.ub = {1.0000001, 7.6, INF};
    lp.vtype = {'I', 'I', 'C'};
    lp.sense = {'<'};
    lp.rhs = {10};
    lp.rows = {{{0, 1}, {1, 1}, {2, 1}}};
    ASSERT_NO_FATAL_FAILURE(load(lp, 1));
    pm->settings.int_feas_tol = 1e-6;
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(pd()->lin.vtype[0], 'B');
    EXPECT_EQ(pd()->lin.lb[0], 0.0);
    EXPECT_EQ(pd()->lin.ub[0], 1.0);
    EXPECT_EQ(pd()->lin.vtype[1], 'I');
    EXPECT_EQ(pd()->lin.lb[1], 1.0);
    EXPECT_EQ(pd()->lin.ub[1], 7.0);
    EXPECT_EQ(pd()->num_int_vars, 2);
    EXPECT_EQ(pd()->num_bin_vars, 1);
    // The MIP build makes the row-wise copy, each row's binary entries
    // last: the one row reads x1, x2 (non-binary), then x0.
    ASSERT_NE(pd()->matrix.row_beg, nullptr);
    ASSERT_NE(pd()->matrix.row_bin_beg, nullptr);
    EXPECT_EQ(pd()->matrix.row_bin_beg[0], pd()->matrix.row_beg[0] + 2);
    EXPECT_EQ(pd()->matrix.row_col[pd()->matrix.row_beg[0] + 2], 0);
}

// Quadratic objective: diagonal noise in [-1e-12, 1e-13] goes, off-diagonal
// pairs are stored once with their value doubled.
TEST_F(PresolvedBuildTest, QuadraticObjectiveDropsDiagonalNoise) {
    LpData lp;
    for (int j = 0; j < 6; j++) {
        lp.obj.push_back(0);
        lp.lb.push_back(0);
        lp.ub.push_back(1);
    }
    lp.sense = {'<'};
    lp.rhs = {3};
    lp.rows = {{{0, 1}, {5, 1}}};
    ASSERT_NO_FATAL_FAILURE(load(lp, 1));
    Env *e = menv();
    const double diag[6] = {-1e-13, -5e-13, -1e-11, 5e-14, 5e-13, 2.0};
    ASSERT_EQ(env_array_resize_zeroed(e, pm->qobj.diag, 0, pm->col_capacity), 0);
    for (int j = 0; j < 6; j++) pm->qobj.diag[j] = diag[j];
    // H_05 = H_50 = 1.5 (the term 3 x0 x5 of the stored form).
    ASSERT_EQ(env_array_resize_zeroed(e, pm->qobj.start, 0, pm->col_capacity + 1), 0);
    ASSERT_EQ(env_array_resize_zeroed(e, pm->qobj.count, 0, pm->col_capacity), 0);
    ASSERT_EQ(env_array_resize(e, pm->qobj.index, 2), 0);
    ASSERT_EQ(env_array_resize(e, pm->qobj.value, 2), 0);
    for (int j = 0; j <= 6; j++) pm->qobj.start[j] = j == 0 ? 0 : (j <= 5 ? 1 : 2);
    pm->qobj.count[0] = 1;
    pm->qobj.count[5] = 1;
    pm->qobj.index[0] = 5;
    pm->qobj.value[0] = 1.5;
    pm->qobj.index[1] = 0;
    pm->qobj.value[1] = 1.5;
    ASSERT_EQ(build(), 0);
    // Kept: -1e-11 (column 2), 5e-13 (column 4), 2 (column 5), and (0, 5).
    ASSERT_EQ(pd()->num_qnzs, 4);
    std::vector<std::tuple<int, int, double>> terms;
    for (int k = 0; k < 4; k++)
        terms.push_back({pd()->quad.q_row[k], pd()->quad.q_col[k], pd()->quad.q_val[k]});
    EXPECT_EQ(terms, (std::vector<std::tuple<int, int, double>>{
                         {0, 5, 3.0}, {2, 2, -1e-11}, {4, 4, 5e-13}, {5, 5, 2.0}}));
    EXPECT_EQ(pm->qobj.diag[0], 0.0);
    EXPECT_EQ(pm->qobj.diag[1], 0.0);
    EXPECT_EQ(pm->qobj.diag[3], 0.0);
}

// SOS in the presolved model carry weights 1, 2, 3, ...; removed SOS and
// removed members are left out.
TEST_F(PresolvedBuildTest, SosGetConsecutiveWeights) {
    LpData lp;
    for (int j = 0; j < 4; j++) {
        lp.obj.push_back(-1);
        lp.lb.push_back(0);
        lp.ub.push_back(1);
    }
    lp.sense = {'<'};
    lp.rhs = {3};
    lp.rows = {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}};
    ASSERT_NO_FATAL_FAILURE(load(lp, 1));
    Env *e = menv();
    pm->sos.count = 2;
    pm->sos.num_members = 5;
    ASSERT_EQ(env_array_resize(e, pm->sos.type, 2), 0);
    ASSERT_EQ(env_array_resize(e, pm->sos.begin, 3), 0);
    ASSERT_EQ(env_array_resize(e, pm->sos.end, 2), 0);
    ASSERT_EQ(env_array_resize(e, pm->sos.member, 5), 0);
    const int members[5] = {3, 0, 1, 2, 3};
    for (int k = 0; k < 5; k++) pm->sos.member[k] = members[k];
    pm->sos.type[0] = 2;
    pm->sos.begin[0] = 0;
    pm->sos.end[0] = 3;
    pm->sos.type[1] = 0;  // removed
    pm->sos.begin[1] = 3;
    pm->sos.end[1] = 5;
    pm->sos.begin[2] = 5;
    ASSERT_EQ(working_model::fix_column(e, pm, 0, 0.0), 0);
    ASSERT_EQ(build(), 0);
    ASSERT_EQ(pd()->num_sos, 1);
    EXPECT_EQ(pd()->sos.type[0], 2);
    ASSERT_EQ(pd()->sos.beg[1], 2);
    EXPECT_EQ(pd()->sos.ind[0], 2);  // column 3
    EXPECT_EQ(pd()->sos.ind[1], 0);  // column 1
    EXPECT_EQ(pd()->sos.wt[0], 1.0);
    EXPECT_EQ(pd()->sos.wt[1], 2.0);
}

// Model parts the build cannot carry are refused with 10024, not dropped.
// Function constraints go into the presolved model on their columns'
// new indices; one on a column that presolve removed cannot be carried and
// the build is refused.
TEST_F(PresolvedBuildTest, NonlinearFunctionConstraintsAreCarriedOrRefused) {
    for (bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "argument removed" : "columns kept");
        if (removed) {
            presolve_model_free(menv(), &pm);
            KSMfreemodel(model);
            model = nullptr;
        }
        ASSERT_NO_FATAL_FAILURE(load(small_lp(), 1));
        if (removed) {
            ASSERT_EQ(working_model::substitute_column(menv(), pm, 2, 0), 0);
        }
        NLFuncArgs none{};
        NLFuncConstr *f = nullptr;
        ASSERT_EQ(nlfunc_make(menv(), &f, 4, "e", GENCONSTR_EXP, '<', 1, 2, &none), 0);
        ASSERT_EQ(presolve_set_nlfuncs(menv(), pm, 1, &f), 0);
        nlfunc_free(menv(), &f);
        ASSERT_EQ(pm->nl.num_funcs, 1);
        EXPECT_NE(pm->col_flags[1] & COLFLAG_NL, 0u);
        EXPECT_NE(pm->col_flags[2] & COLFLAG_NL, 0u);
        EXPECT_EQ(pm->col_flags[0] & COLFLAG_NL, 0u);
        if (removed) {
            EXPECT_EQ(build(), ERR_NOT_SUPPORTED);
            continue;
        }
        ASSERT_EQ(build(), 0);
        ASSERT_NE(pre(), nullptr);
        ASSERT_EQ(pd()->num_nlfunc, 1);
        const NLFuncConstr *g = pd()->nl.nlfunc->items[0];
        EXPECT_EQ(nlfunc_resvar(g), log()->col_map[1]);
        EXPECT_EQ(nlfunc_argvar(g), log()->col_map[2]);
        EXPECT_EQ(nlfunc_sense(g), '<');
    }
}

// A log in full form (an LP presolve that keeps dual postsolve) is refused
// by the primal replay before it writes anything.
TEST_F(PresolvedBuildTest, FullFormLogIsRefusedByThePrimalReplay) {
    ASSERT_NO_FATAL_FAILURE(load(small_lp(), 0));
    ASSERT_EQ(working_model::substitute_column(menv(), pm, 2, 0), 0);
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(log()->primal_only, 0);
    std::vector<double> px(size_t(pd()->num_vars), 1.0);
    std::vector<double> x(4, -7.0);
    EXPECT_EQ(uncrush_primal(menv(), log(), px.data(), x.data(), 4), ERR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(x, std::vector<double>(4, -7.0));
}

// Under quadratic constraints a column that lives at or below 0 is negated
// (one record, scale -1) and runs nonnegative in the presolved model.
TEST_F(PresolvedBuildTest, NonpositiveColumnsUnderQuadraticConstraintsAreNegated) {
    LpData lp;
    lp.obj = {1, 1};
    lp.lb = {-3, 0};
    lp.ub = {0, 5};
    lp.sense = {'<'};
    lp.rhs = {4};
    lp.rows = {{{0, 2}, {1, 1}}};
    ASSERT_NO_FATAL_FAILURE(load(lp, 1));
    ASSERT_EQ(presolve_reserve_qconstrs(menv(), pm, 1), 0);
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(pd()->num_qconstrs, 1);
    EXPECT_EQ(pd()->lin.lb[0], 0.0);
    EXPECT_EQ(pd()->lin.ub[0], 3.0);
    EXPECT_EQ(pd()->lin.obj[0], -1.0);
    EXPECT_EQ(pd()->matrix.coef[pd()->matrix.col_beg[0]], -2.0);
    EXPECT_EQ(pd()->lin.lb[1], 0.0);  // the nonnegative column stays
    ASSERT_EQ(record_count(), 1);
    EXPECT_EQ(reduction_log_records(log())->type, REDREC_COL_AFFINE);
    std::vector<double> x(2, 0.0);
    const double point[2] = {2.0, 1.0};
    ASSERT_EQ(uncrush_primal(menv(), log(), point, x.data(), 2), 0);
    EXPECT_EQ(x, (std::vector<double>{-2.0, 1.0}));
}

// The split-rows question: range pairs must exist, the parameter must not
// forbid it, and an automatic MIP presolve splits only models with
// continuous columns.
TEST_F(PresolvedBuildTest, SplitRowsWantedFollowsPairsParameterAndTypes) {
    LpData lp = small_lp();
    lp.vtype = {'I', 'I', 'I', 'I'};
    ASSERT_NO_FATAL_FAILURE(load(lp, 1));
    Env *e = menv();
    EXPECT_EQ(presolve_split_rows_wanted(e, pm), 0);  // no pairs
    pm->ranges.slots = 2;
    EXPECT_EQ(presolve_split_rows_wanted(e, pm), 0);  // all columns integral
    pm->col_type[1] = 'C';
    EXPECT_EQ(presolve_split_rows_wanted(e, pm), 1);
    e->pv.KEST_PAR_PRESPLITROWS = 0;
    EXPECT_EQ(presolve_split_rows_wanted(e, pm), 0);
    e->pv.KEST_PAR_PRESPLITROWS = 1;
    pm->col_type[1] = 'I';
    EXPECT_EQ(presolve_split_rows_wanted(e, pm), 1);
    pm->load.mip_presolve = 0;
    pm->settings.precrush = 2;
    EXPECT_EQ(presolve_split_rows_wanted(e, pm), 0);
    pm->load.mip_presolve = 1;
    pm->ranges.slots = 0;
}

// Clearing the SOS marks of a range of SOS leaves removed SOS and other
// flags alone; freeing the node blocks keeps the first block.
TEST_F(PresolvedBuildTest, SosMarksClearAndNodeBlocksFree) {
    ASSERT_NO_FATAL_FAILURE(load(small_lp(), 1));
    Env *e = menv();
    pm->sos.count = 2;
    ASSERT_EQ(env_array_resize(e, pm->sos.type, 2), 0);
    ASSERT_EQ(env_array_resize(e, pm->sos.begin, 3), 0);
    ASSERT_EQ(env_array_resize(e, pm->sos.end, 2), 0);
    ASSERT_EQ(env_array_resize(e, pm->sos.member, 4), 0);
    const int members[4] = {0, 1, 2, 3};
    for (int k = 0; k < 4; k++) pm->sos.member[k] = members[k];
    pm->sos.type[0] = 1;
    pm->sos.type[1] = -1;  // removed
    pm->sos.begin[0] = 0;
    pm->sos.end[0] = 2;
    pm->sos.begin[1] = 2;
    pm->sos.end[1] = 4;
    for (int j = 0; j < 4; j++) pm->col_flags[j] = COLFLAG_SOS1 | COLFLAG_QOBJ;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    presolve_clear_sos_col_marks(pm, 0, 2, &counter);
    EXPECT_EQ(pm->col_flags[0], COLFLAG_QOBJ);
    EXPECT_EQ(pm->col_flags[1], COLFLAG_QOBJ);
    EXPECT_EQ(pm->col_flags[2], COLFLAG_SOS1 | COLFLAG_QOBJ);
    EXPECT_GT(counter.work, 0.0);

    ASSERT_NE(pm->nodes.blocks, nullptr);  // the fixture's inserts added a block
    presolve_free_node_blocks(e, pm);
    EXPECT_EQ(pm->nodes.blocks, nullptr);
    // The nodes are gone with their blocks; the lists must not be read.
    for (int j = 0; j < pm->num_cols; j++) pm->col_head[j] = nullptr;
    for (int i = 0; i < pm->num_rows; i++) pm->row_head[i] = nullptr;
    pm->nodes.free_head = nullptr;
    pm->nodes.free_count = 0;
}

// Every allocation of the build failing in turn: 10001, and the model,
// the log and the working model can be freed without a leak (the
// sanitizer build checks).
TEST(PresolvedBuildAllocation, EveryFailedAllocationReports10001) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    LpData lp = small_lp();
    lp.vtype = {'I', 'C', 'C', 'C'};
    bool done = false;
    long k = 0;
    for (; k < 5000 && !done; k++) {
        KSMmodel *model = working_model::load_original(env, lp);
        ASSERT_NE(model, nullptr);
        PresolveModel *pm = nullptr;
        ASSERT_EQ(working_model::fill_working(model->env, model, lp, 1, &pm), 0);
        ASSERT_EQ(working_model::fix_column(model->env, pm, 3, 2.0), 0);
        model->env->pv.KEST_PAR_PREMAKEEQ = 0.5;
        ASSERT_EQ(env_array_resize_zeroed(model->env, pm->semicont.threshold, 0, pm->col_capacity),
                  0);
        ASSERT_EQ(env_array_resize(model->env, pm->semicont.cols, 1), 0);
        pm->semicont.count = 1;
        pm->semicont.cols[0] = 1;
        pm->semicont.threshold[1] = 1.0;
        heap.countdown = k;
        const int rc = presolved_model_build(model, pm, nullptr, 0);
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "allocation " << k << ": " << rc;
        done = rc == 0;
        if (done) {
            EXPECT_EQ(model->presolve_link.presolved->data->num_vars, 3 + 1 + 1);
        }
        presolve_model_free(model->env, &pm);
        KSMfreemodel(model);
    }
    EXPECT_TRUE(done);
    EXPECT_GT(k, 10);
    KSMfreeenv(env);
}

}  // namespace
