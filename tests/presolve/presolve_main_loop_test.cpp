// The main presolve loop on small models: which passes run under the
// parameters that cut it short, the step count, the column-type check
// that opens it, the outcome mapping, the retry, the summary lines, the
// limits and allocation failures.  Passes that record their calls stand in
// for the reductions that are not part of this build.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "param_names.h"
#include "presolve/load/presolve_load.h"
#include "presolve/driver/presolve_main.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/driver/presolve_main_support.h"
#include "presolve/driver/presolve_pass_budgets.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/kernel/row_activity.h"
#include "presolve_test_env.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "pass_table_stand_ins.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;

// ---- The column check and the integer-to-binary retyping ----

struct ColTypeCase {
    const char *what;
    char type;
    double lb, ub;
    int rc;
    char type_after;
    double lb_after, ub_after;
};

const ColTypeCase COL_TYPE_CASES[] = {
    {"general integer of range [0, 1] becomes binary", 'I', -0.2, 1.000001, 0, 'B', 0.0, 1.0},
    {"fixed within the tolerance of 3 becomes continuous", 'I', 3.000004, 3.000004, 0, 'C',
     3.000004, 3.000004},
    {"fixed at 3.4", 'I', 3.4, 3.4, 3, 'I', 3.4, 3.4},
    {"fixed at 2.5", 'I', 2.5, 2.5, 3, 'I', 2.5, 2.5},
    {"binary fixed at 1.5", 'B', 1.5, 1.5, 3, 'B', 1.5, 1.5},
    {"binary clamped to [0, 1]", 'B', -0.5, 3.0, 0, 'B', 0.0, 1.0},
    {"integer rounded inward", 'I', 0.5, 3.7, 0, 'I', 1.0, 3.0},
    {"no integer between the bounds", 'I', 0.3, 0.7, 3, 'I', 1.0, 0.0},
    {"infinite bounds stay", 'I', -1e30, 1e30, 0, 'I', -1e30, 1e30},
    {"continuous untouched", 'C', 0.3, 0.7, 0, 'C', 0.3, 0.7},
};

class PresolveColTypes : public ::testing::TestWithParam<ColTypeCase> {};

TEST_P(PresolveColTypes, RoundsRetypesOrFindsNoIntegralValue) {
    const ColTypeCase c = GetParam();
    BudgetEnv env;
    PresolveModel *pm = nullptr;
    ASSERT_EQ(presolve_model_create(env.get(), nullptr, &pm), 0);
    double lb[2] = {c.lb, 0.25}, ub[2] = {c.ub, 4.75};
    char types[2] = {c.type, 'I'};
    EXPECT_EQ(presolve_check_col_types(pm, 2, lb, ub, types), c.rc) << c.what;
    EXPECT_EQ(types[0], c.type_after) << c.what;
    EXPECT_EQ(lb[0], c.lb_after) << c.what;
    EXPECT_EQ(ub[0], c.ub_after) << c.what;
    if (c.rc == 3) {
        EXPECT_EQ(pm->infeas.col, 0);
        // The columns after the first infeasible one keep their bounds.
        EXPECT_EQ(lb[1], 0.25);
        EXPECT_EQ(ub[1], 4.75);
    } else {
        EXPECT_EQ(lb[1], 1.0);
        EXPECT_EQ(ub[1], 4.0);
        // The counts follow the types the columns end with.
        const int ints = (types[0] != 'C') + 1;
        EXPECT_EQ(pm->load.num_integer, ints) << c.what;
        EXPECT_EQ(pm->load.num_binary, types[0] == 'B' ? 1 : 0) << c.what;
    }
    presolve_model_free(env.get(), &pm);
}

INSTANTIATE_TEST_SUITE_P(Cases, PresolveColTypes, ::testing::ValuesIn(COL_TYPE_CASES), CaseName());

TEST(PresolveIntToBinary, RetypesPendingLiveIntegerColumnsOfUnitRangeOnly) {
    BudgetEnv env;
    PresolveModel *pm = presolve_test::make_model(env.get(), 0, 5);
    ASSERT_NE(pm, nullptr);
    pm->col_type = static_cast<char *>(env_calloc(env.get(), 5, 1));
    ASSERT_NE(pm->col_type, nullptr);
    const char types[5] = {'I', 'I', 'I', 'C', 'I'};
    const double ub[5] = {1.0, 2.0, 1.0, 1.0, 1.0};
    for (int j = 0; j < 5; j++) {
        pm->col_type[j] = types[j];
        pm->col_lb[j] = 0.0;
        pm->col_ub[j] = ub[j];
    }
    // A round of set 2 in which only columns 0 to 3 are marked.
    presolve_worklist_set_current(pm->worklist, PRESOLVE_SET_INNER);
    presolve_reset_pending(pm->worklist, pm);
    presolve_reset_pending(pm->worklist, pm);
    for (const int j : {0, 1, 2, 3}) presolve_mark_col(pm->worklist, j);  // 4 is not pending
    presolve_reset_pending(pm->worklist, pm);
    pm->col_len[2] = -1;  // removed since
    EXPECT_EQ(presolve_int_to_binary(pm), 4);
    EXPECT_EQ(std::string(pm->col_type, 5), "BIICI");
    EXPECT_EQ(pm->counts.col_transforms, 1);
    presolve_model_free(env.get(), &pm);
}

// ---- Passes that record their calls ----

struct Recorder {
    int loads = 0;
    int singleton_cols = 0;
    int scale_rows = 0;
    int xor_rows = 0;
    int bound_rows = 0;
    int row_activity = 0;
    int singleton_result = 0;
    int agg_fill_seen = -99;
    int psd_result = 0;
    int aggregated = 0;
    bool fake_counts = false;
    bool q_substituted = false;
    int symmetry_limit = 0;
    double symmetry_work_limit = 0.0;
};
Recorder rec;

int rec_load(Model *model, MipSearch *search, int mip_presolve, WorkCounter *counter,
             PresolveModel **out) {
    rec.loads++;
    return presolve_model_load(model, search, mip_presolve, counter, out);
}
int rec_singleton_cols(const PresolvePassCall *c, PresolvePassOutcome *o) {
    PresolveModel *pm = c->pm;
    Env *env = c->env;
    rec.singleton_cols++;
    rec.agg_fill_seen = env->pv.AggFill;
    if (rec.q_substituted) pm->counts.q_subst_obj = 1;
    if (rec.fake_counts && rec.singleton_cols == 1) {
        // 30 rows removed, 5 columns added and 2 removed.
        pm->counts.rows_removed += 30;
        EXPECT_EQ(presolve_reserve_cols(env, pm, 5), 0);
        pm->counts.cols_removed += 2;
    }
    return presolve_pass_report(rec.singleton_result, o);
}
int rec_scale_rows(const PresolvePassCall *, PresolvePassOutcome *) {
    rec.scale_rows++;
    return 0;
}
int rec_xor_rows(const PresolvePassCall *, PresolvePassOutcome *) {
    rec.xor_rows++;
    return 0;
}
int rec_bound_rows(const PresolvePassCall *, PresolvePassOutcome *) {
    rec.bound_rows++;
    return 0;
}
void rec_row_activity(PresolveModel *pm, Env *env, int32_t n, const int32_t *rows) {
    rec.row_activity++;
    presolve_compute_row_activity(pm, env, n, rows);
}
int rec_psd_check(Model *, int *adjusted, WorkCounter *) {
    *adjusted = 0;
    return rec.psd_result;
}
int rec_aggregate_equalities(const PresolvePassCall *, PresolvePassOutcome *o) {
    o->count = rec.aggregated;
    return 0;
}
int rec_symmetry(const PresolvePassCall *c, PresolvePassOutcome *) {
    rec.symmetry_limit = c->limit;
    rec.symmetry_work_limit = c->work_limit;
    return 0;
}
int no_build(Model *, PresolveModel *, MipSearch *, int32_t) { return 0; }

PresolvePassTable recording_passes() {
    PresolvePassTable p = *presolve_pass_table();
    p.services.load = rec_load;
    put_pass(&p, PRESOLVE_PASS_SINGLETON_COLS, rec_singleton_cols);
    put_pass(&p, PRESOLVE_PASS_SCALE_ROWS_INTEGRAL, rec_scale_rows);
    put_pass(&p, PRESOLVE_PASS_XOR_ROWS, rec_xor_rows);
    put_pass(&p, PRESOLVE_PASS_STUFF_SINGLETON_COLS, rec_bound_rows);
    p.services.row_activity = rec_row_activity;
    p.services.q_psd_check = rec_psd_check;
    put_pass(&p, PRESOLVE_PASS_AGGREGATE_EQUALITIES, rec_aggregate_equalities);
    put_pass(&p, PRESOLVE_PASS_SYMMETRY, rec_symmetry);
    return p;
}

struct Row {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

class PresolveMainLoop : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        rec = Recorder{};
        passes = recording_passes();
    }

    // A model of the given columns and rows, updated.
    void build(const std::vector<double> &obj, const std::vector<double> &lb,
               const std::vector<double> &ub, const std::string &vtype,
               const std::vector<Row> &rows) {
        ASSERT_EQ(KSMnewmodel(env, &model, "m", int(obj.size()), obj.data(), lb.data(),
                              ub.data(), vtype.c_str(), nullptr),
                  0);
        for (const Row &r : rows)
            ASSERT_EQ(KSMaddconstr(model, int(r.ind.size()), r.ind.data(), r.val.data(), r.sense,
                                   r.rhs, nullptr),
                      0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        pv = &model->env->pv;
    }

    // Three integer columns, two rows and an empty row.
    void small_mip() {
        build({1.0, 2.0, 1.0}, {0.5, 0.0, 0.0}, {3.7, 5.0, 5.0}, "III",
              {{{0, 1}, {1.0, 1.0}, '>', 2.0},
               {{1, 2}, {1.0, -1.0}, '<', 1.0},
               {{}, {}, '<', 1.0}});
    }

    int run(int *status) {
        return presolve_with_retry_using(model, 1, nullptr, 1, nullptr, status, &passes);
    }

    Model *presolved() { return model->presolve_link.presolved; }
    int steps() {
        return model->presolve_link.log != nullptr ? model->presolve_link.log->presolve_steps : -1;
    }

    PresolvePassTable passes{};
    ParamValues *pv = nullptr;
};

TEST_F(PresolveMainLoop, PresolveOffChecksColumnsDropsEmptyRowsAndRunsNoReduction) {
    ASSERT_NO_FATAL_FAILURE(small_mip());
    pv->Presolve = 0;
    int status = -1;
    ASSERT_EQ(run(&status), 0);
    EXPECT_EQ(status, 0);
    ASSERT_NE(presolved(), nullptr);
    EXPECT_EQ(rec.singleton_cols, 0);
    EXPECT_EQ(rec.scale_rows, 0);
    EXPECT_EQ(rec.bound_rows, 0);
    EXPECT_GE(rec.row_activity, 1);
    // The column check and the empty rows.
    EXPECT_EQ(steps(), 2);
    EXPECT_EQ(presolved()->data->num_constrs, 2);
    EXPECT_EQ(presolved()->data->lin.lb[0], 1.0);
    EXPECT_EQ(presolved()->data->lin.ub[0], 3.0);
}

TEST_F(PresolveMainLoop, PrePassesZeroRunsCycleTailsOnly) {
    ASSERT_NO_FATAL_FAILURE(small_mip());
    pv->PrePasses = 0;
    int status = -1;
    ASSERT_EQ(run(&status), 0);
    ASSERT_NE(presolved(), nullptr);
    EXPECT_EQ(rec.xor_rows, 0);
    EXPECT_GE(rec.scale_rows, 1);
    EXPECT_GE(rec.bound_rows, 1);  // the set-up sequence runs in full
}

TEST_F(PresolveMainLoop, PassLimitZeroFinishesAfterTheColumnCheck) {
    ASSERT_NO_FATAL_FAILURE(small_mip());
    pv->KEST_PAR_PRELIMIT = 0;
    int status = -1;
    ASSERT_EQ(run(&status), 0);
    ASSERT_NE(presolved(), nullptr);
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(rec.row_activity, 0);
    EXPECT_EQ(rec.bound_rows, 0);
    EXPECT_EQ(rec.singleton_cols, 0);
    EXPECT_EQ(presolved()->data->lin.lb[0], 1.0);  // rounded by the check
    EXPECT_EQ(presolved()->data->num_constrs, 2);  // the clean-up drops the empty row
}

TEST_F(PresolveMainLoop, DistributedRunSkipsEvenTheColumnCheck) {
    // An integer column fixed at 2.5 is infeasible, but nothing checks it.
    build({1.0, 1.0}, {2.5, 0.0}, {2.5, 4.0}, "II", {{{0, 1}, {1.0, 1.0}, '<', 10.0}});
    pv->KEST_PAR_DISTRIBUTED = 2;
    int status = -1;
    ASSERT_EQ(run(&status), 0);
    EXPECT_EQ(status, 0);
    ASSERT_NE(presolved(), nullptr);
    EXPECT_EQ(steps(), 0);
    EXPECT_EQ(rec.row_activity, 0);
    EXPECT_EQ(rec.singleton_cols, 0);
}

TEST_F(PresolveMainLoop, ModelWithoutRowsNeverReachesTheJCyclePasses) {
    build({1.0, -1.0}, {0.0, 0.0}, {3.0, 2.0}, "IC", {});
    int status = -1;
    ASSERT_EQ(run(&status), 0);
    ASSERT_NE(presolved(), nullptr);
    EXPECT_EQ(rec.xor_rows, 0);
    // One quick loop without progress, and the final sweep.
    EXPECT_EQ(rec.singleton_cols, 2);
    EXPECT_GE(rec.scale_rows, 1);
}

TEST_F(PresolveMainLoop, JCyclePassesRunOnAModelWithRows) {
    ASSERT_NO_FATAL_FAILURE(small_mip());
    // The clique presolve of rows takes out a column whose bounds have
    // met, after which presolve solves this model; without it rows stay.
    pv->KEST_PAR_PRECLIQUE = 0;
    int status = -1;
    ASSERT_EQ(run(&status), 0);
    ASSERT_NE(presolved(), nullptr);
    EXPECT_GE(rec.xor_rows, 1);
    EXPECT_GE(rec.singleton_cols, 1);
    EXPECT_GT(steps(), 2);
}

// ---- The outcome ----

struct VerdictCase {
    const char *what;
    int dual_reductions;
    bool unbounded_objective;
    int status;
};

class PresolveMainVerdict : public PresolveMainLoop,
                            public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(PresolveMainVerdict, InfeasibleColumnIsMappedByDualReductions) {
    const VerdictCase c = GetParam();
    // Column 0 is an integer fixed at 2.5; column 1 improves without limit
    // when its upper bound is infinite.
    build({0.0, -1.0}, {2.5, 0.0}, {2.5, c.unbounded_objective ? 1e100 : 4.0}, "IC",
          {{{0, 1}, {1.0, 1.0}, '>', 1.0}});
    pv->DualReductions = c.dual_reductions;
    int status = -1;
    ASSERT_EQ(presolve_run(model, 1, nullptr, nullptr, &status), 0) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(presolved(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PresolveMainVerdict,
    ::testing::Values(VerdictCase{"no dual reductions", 0, true, KSM_INFEASIBLE},
                      VerdictCase{"dual reductions, bounded objective", 1, false, KSM_INFEASIBLE},
                      VerdictCase{"dual reductions, unbounded objective", 1, true,
                                  KSM_INF_OR_UNBD}),
    CaseName());

TEST_F(PresolveMainLoop, UnboundedStandsOnlyForAModelFeasibleByItsBounds) {
    rec.singleton_result = KSM_UNBOUNDED;
    build({-1.0}, {0.0}, {1e100}, "I", {});
    int status = -1;
    ASSERT_EQ(run(&status), 0);
    EXPECT_EQ(status, KSM_UNBOUNDED);
    KSMfreemodel(model);
    model = nullptr;
    build({-1.0, 0.0}, {0.0, 0.0}, {1e100, 1.0}, "IC", {{{0, 1}, {1.0, 1.0}, '>', 1.0}});
    ASSERT_EQ(run(&status), 0);
    EXPECT_EQ(status, KSM_INF_OR_UNBD);
    EXPECT_EQ(presolved(), nullptr);
}

TEST_F(PresolveMainLoop, LimitsEndPresolveWithAStatusAndNoPresolvedModel) {
    ASSERT_NO_FATAL_FAILURE(small_mip());
    pv->KEST_PAR_VTIMELIMIT = 0.0;
    int status = -1;
    ASSERT_EQ(run(&status), 0);
    EXPECT_EQ(status, KSM_TIME_LIMIT);
    EXPECT_EQ(presolved(), nullptr);
    pv->KEST_PAR_VTIMELIMIT = 1e100;
    pv->WorkLimit = 0.0;
    ASSERT_EQ(run(&status), 0);
    EXPECT_EQ(status, KSM_WORK_LIMIT);
    EXPECT_EQ(presolved(), nullptr);
}

TEST_F(PresolveMainLoop, AutomaticAggFillReadsAsZeroAndIsRestored) {
    ASSERT_NO_FATAL_FAILURE(small_mip());
    int status = -1;
    ASSERT_EQ(run(&status), 0);
    EXPECT_EQ(rec.agg_fill_seen, 0);
    EXPECT_EQ(pv->AggFill, -1);
    pv->AggFill = 10;
    ASSERT_EQ(run(&status), 0);
    EXPECT_EQ(rec.agg_fill_seen, 10);
    EXPECT_EQ(pv->AggFill, 10);
}

// A presolved model with quadratic parts gets a working copy of itself,
// with its row-wise matrix; a linear one gets none.
TEST_F(PresolveMainLoop, NonlinearPresolvedModelGetsAWorkingCopy) {
    for (const bool quadratic : {false, true}) {
        ASSERT_NO_FATAL_FAILURE(small_mip());
        if (quadratic) {
            const int qrow[2] = {0, 1}, qcol[2] = {0, 1};
            const double qval[2] = {1.0, 0.5};
            ASSERT_EQ(KSMaddqpterms(model, 2, qrow, qcol, qval), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        // Without the clique presolve of rows, which takes out a column
        // whose bounds have met, presolve leaves rows in this model.
        pv->KEST_PAR_PRECLIQUE = 0;
        int status = -1;
        ASSERT_EQ(run(&status), 0);
        ASSERT_EQ(status, 0);
        ASSERT_NE(presolved(), nullptr);
        const Model *copy = presolved()->links.working_copy;
        if (!quadratic) {
            EXPECT_EQ(copy, nullptr);
        } else {
            ASSERT_NE(copy, nullptr);
            EXPECT_NE(copy->data, presolved()->data);
            EXPECT_EQ(copy->data->num_vars, presolved()->data->num_vars);
            EXPECT_EQ(copy->data->num_constrs, presolved()->data->num_constrs);
            EXPECT_EQ(copy->data->num_qnzs, presolved()->data->num_qnzs);
            EXPECT_EQ(copy->links.original, model);
            EXPECT_NE(copy->data->matrix.row_beg, nullptr);
        }
        KSMfreemodel(model);
        model = nullptr;
    }
}

TEST_F(PresolveMainLoop, NonPsdAfterQuadraticSubstitutionsIsRetriedOnceWithoutThem) {
    ASSERT_NO_FATAL_FAILURE(small_mip());
    const int qrow[1] = {0}, qcol[1] = {1};
    const double qval[1] = {1.0};
    ASSERT_EQ(KSMaddqpterms(model, 1, qrow, qcol, qval), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    std::string log;
    capture_model_log(model, &log);
    rec.q_substituted = true;
    rec.psd_result = KSM_ERROR_Q_NOT_PSD;
    pv->KEST_PAR_QPSDADJUST = 1;
    pv->KEST_PAR_AGEQ = 1;
    // Nothing makes this objective convex: neither the expansion of its
    // integer columns into binaries nor the quadratic reformulation is in
    // the table.
    passes.services.q_diag_adjust = nullptr;
    passes.services.qc_reformulate = nullptr;
    int status = -1;
    EXPECT_EQ(run(&status), KSM_ERROR_Q_NOT_PSD);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rec.loads, 2);
    EXPECT_NE(log.find("\nQ matrix is non-PSD after presolve substitutions\n"
                       "Trying again without substitutions in Q matrices...\n\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(pv->KEST_PAR_PREQSUBST, -1);
    EXPECT_EQ(pv->KEST_PAR_AGEQ, 1);
    EXPECT_EQ(pv->NonConvex, -1);
    EXPECT_EQ(presolved(), nullptr);
}

struct NumericsCase {
    const char *what;
    double small, large;  // two matrix entries
    bool aggregated;
    bool retried;
};

class PresolveMainNumerics : public PresolveMainLoop,
                             public ::testing::WithParamInterface<NumericsCase> {};

TEST_P(PresolveMainNumerics, BadNumericsAfterEqualityAggregationIsRetriedOnce) {
    const NumericsCase c = GetParam();
    build({1.0, 2.0, 1.0}, {0.0, 0.0, 0.0}, {5.0, 5.0, 5.0}, "III",
          {{{0, 1}, {c.small, c.large}, '<', 20.0}, {{1, 2}, {1.0, -1.0}, '=', 0.0}});
    std::string log;
    capture_model_log(model, &log);
    rec.aggregated = c.aggregated ? 1 : 0;
    pv->KEST_PAR_AGEQ = 1;
    // The coefficients must reach the presolved model: bound tightening
    // would fix the column of the large one at 0, and so would the
    // dominated columns; the coefficient tightening would bring the large
    // one down to the row's excess.
    pv->KEST_PAR_PREBOUND = 0;
    pv->KEST_PAR_PREDOMINATE = 0;
    pv->KEST_PAR_PRECOEFFICIENT = 0;
    int status = -1;
    ASSERT_EQ(run(&status), 0);
    EXPECT_EQ(rec.loads, c.retried ? 2 : 1) << c.what;
    EXPECT_EQ(log.find("Presolved model has numerical issues\n"
                       "Trying again with more conservative settings...\n") != std::string::npos,
              c.retried)
        << c.what << log;
    EXPECT_EQ(pv->KEST_PAR_AGEQ, 1);
    // The second run's result stands.
    EXPECT_NE(presolved(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PresolveMainNumerics,
    ::testing::Values(NumericsCase{"large coefficient", 1.0, 1e9, true, true},
                      NumericsCase{"range of 1e13", 1e-6, 1e7, true, true},
                      NumericsCase{"range of 1e10", 1e-3, 1e7, true, false},
                      NumericsCase{"no equality aggregation", 1.0, 1e9, false, false}),
    CaseName());

TEST_F(PresolveMainLoop, SummaryLinesTellWhatChanged) {
    build({1.0, 2.0}, {0.0, 0.0}, {3.0, 3.0}, "II", {{{0, 1}, {1.0, 1.0}, '>', 1.0}});
    std::string log;
    capture_model_log(model, &log);
    // x0 dominates x1; with the dominated columns the model would change.
    pv->KEST_PAR_PREDOMINATE = 0;
    // Without the aggregating passes nothing reduces this model (once the
    // bounds it implies make x and y binaries, the row would tie y to x),
    // nor without the one-row knapsack that would solve its single row.
    pv->Aggregate = 0;
    pv->KEST_PAR_SOLREDUCTION = 0;
    int status = -1;
    ASSERT_EQ(run(&status), 0);
    EXPECT_NE(log.find("Presolve time: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Presolve removed"), std::string::npos) << log;
    EXPECT_EQ(log.find("Presolve added"), std::string::npos) << log;

    log.clear();
    rec.singleton_cols = 0;
    rec.fake_counts = true;
    passes.services.build = no_build;
    ASSERT_EQ(run(&status), 0);
    const size_t added = log.find("Presolve added 0 rows and 3 columns\n");
    const size_t removed = log.find("Presolve removed 30 rows and 0 columns\n");
    EXPECT_NE(added, std::string::npos) << log;
    EXPECT_NE(removed, std::string::npos) << log;
    EXPECT_LT(added, removed);
}

TEST_F(PresolveMainLoop, SymmetryPassGetsTheRemainderOfItsBudget) {
    ASSERT_NO_FATAL_FAILURE(small_mip());
    int status = -1;
    pv->Symmetry = 1;
    ASSERT_EQ(run(&status), 0);
    EXPECT_EQ(rec.symmetry_limit, 20000);
    const double one = rec.symmetry_work_limit;
    EXPECT_GT(one, 0.0);
    EXPECT_LT(one, 1e100);
    pv->Symmetry = 2;
    ASSERT_EQ(run(&status), 0);
    EXPECT_EQ(rec.symmetry_limit, 50000);
    EXPECT_DOUBLE_EQ(rec.symmetry_work_limit, 10.0 * one);
}

// ---- A presolve inside a MIP search ----

// What the fake search shows presolve, and what presolve reports back.
struct FakeSearch {
    MipPresolveView view{};
    int32_t substituted = -1;
    int rank_calls = 0;
    int root_calls = 0;
    int32_t root_cols = -1;
};
FakeSearch search_state;

void fake_view(MipSearch *, MipPresolveView *out) { *out = search_state.view; }
void fake_substituted(MipSearch *, int32_t count) { search_state.substituted = count; }
// The fake search holds no solution: no cutoff from it.
double fake_incumbent_obj(MipSearch *) { return 1e100; }
int fake_rank(PresolveModel *, Env *, const MipPresolveView *view) {
    search_state.rank_calls++;
    EXPECT_EQ(view->step_count, search_state.view.step_count);
    return 0;
}
int fake_root(PresolveModel *, int32_t num_cols, Env *, const MipPresolveView *) {
    search_state.root_calls++;
    search_state.root_cols = num_cols;
    return 0;
}
int fake_substitute(const PresolvePassCall *c, PresolvePassOutcome *o) {
    EXPECT_EQ(c->mode, -1);
    o->count = 7;
    return 0;
}

class PresolveInSearch : public PresolveMainLoop {
protected:
    void SetUp() override {
        PresolveMainLoop::SetUp();
        search_state = FakeSearch{};
        saved = model_hooks();
        fake = *saved;
        fake.mip.presolve_view = fake_view;
        fake.mip.presolve_substituted = fake_substituted;
        fake.mip.incumbent_obj = fake_incumbent_obj;
        model_hooks_install(&fake);
        passes.services.rank_probe_cols = fake_rank;
        passes.services.copy_root_vectors = fake_root;
        put_pass(&passes, PRESOLVE_PASS_SUBSTITUTE, fake_substitute);
    }
    void TearDown() override {
        model_hooks_install(saved);
        PresolveMainLoop::TearDown();
    }
    int run_in_search(int *status) {
        return presolve_with_retry_using(model, 1, search(), 1, nullptr, status, &passes);
    }
    // The search is opaque to presolve: any address stands for one.
    MipSearch *search() { return reinterpret_cast<MipSearch *>(&search_state); }

    const ModelHooks *saved = nullptr;
    ModelHooks fake{};
};

TEST_F(PresolveInSearch, CarriesTheSearchDataInAndCountsOnFromItsSteps) {
    ASSERT_NO_FATAL_FAILURE(small_mip());
    search_state.view.num_cols = 3;
    search_state.view.step_count = 40;
    search_state.view.has_subst_list = 1;
    int status = -1;
    pv->KEST_PAR_DISTRIBUTED = 2;
    ASSERT_EQ(run_in_search(&status), 0);
    ASSERT_NE(presolved(), nullptr);
    // A distributed run reduces nothing, but the search's data come in
    // first; the step count goes on from the search's.
    EXPECT_EQ(search_state.rank_calls, 1);
    EXPECT_EQ(search_state.root_calls, 1);
    EXPECT_EQ(search_state.root_cols, 3);
    EXPECT_EQ(search_state.substituted, -1);
    EXPECT_EQ(steps(), 40);

    pv->KEST_PAR_DISTRIBUTED = 0;
    pv->Presolve = 0;
    ASSERT_EQ(run_in_search(&status), 0);
    // The substitution, the column check and the empty rows.
    EXPECT_EQ(search_state.substituted, 7);
    EXPECT_EQ(steps(), 43);
}

// The small-model enumeration waits for a restart of the root search after
// tree nodes were explored, whatever the count of restarts after which
// presolve reduced.
int enumerate_calls = 0;
int count_enumerate(const PresolvePassCall *, PresolvePassOutcome *) {
    enumerate_calls++;
    return 0;
}

TEST_F(PresolveInSearch, EnumerationWaitsForATreeRestart) {
    ASSERT_NO_FATAL_FAILURE(small_mip());  // three rows: a small model's size
    put_pass(&passes, PRESOLVE_PASS_ENUMERATE_SMALL, count_enumerate);
    struct Case {
        int32_t restarts_found;
        int32_t tree_restarts;
        bool runs;
    };
    for (const Case &c : {Case{0, 1, true}, Case{1, 0, false}, Case{0, 0, false}, Case{2, 3, true}}) {
        SCOPED_TRACE("restarts found " + std::to_string(c.restarts_found) + ", tree restarts " +
                     std::to_string(c.tree_restarts));
        search_state.view.solution_reduction = 1;
        search_state.view.restarts_found = c.restarts_found;
        search_state.view.tree_restarts = c.tree_restarts;
        enumerate_calls = 0;
        int status = -1;
        ASSERT_EQ(run_in_search(&status), 0);
        EXPECT_EQ(enumerate_calls, c.runs ? 1 : 0);
    }
}

int32_t sos_bigm_flag = -1;
int record_sos_bigm(const PresolvePassCall *c, PresolvePassOutcome *) {
    sos_bigm_flag = c->flag;
    return 0;
}
int keep_sos(const PresolvePassCall *, PresolvePassOutcome *) { return 0; }

// The SOS reformulation allows its larger budget only after a restart of
// the search made once nodes were processed.
TEST_F(PresolveInSearch, SosReformulationReadsTheTreeRestarts) {
    ASSERT_NO_FATAL_FAILURE(small_mip());
    const int types[1] = {1}, beg[1] = {0}, ind[2] = {1, 2};
    const double weight[2] = {1.0, 2.0};
    ASSERT_EQ(KSMaddsos(model, 1, 2, types, beg, ind, weight), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    put_pass(&passes, PRESOLVE_PASS_SOS, keep_sos);
    put_pass(&passes, PRESOLVE_PASS_SOS_BIGM, record_sos_bigm);
    struct Case {
        int32_t restarts_found;
        int32_t tree_restarts;
        int32_t flag;
    };
    for (const Case &c : {Case{0, 1, 1}, Case{1, 0, 0}, Case{0, 0, 0}, Case{2, 3, 1}}) {
        SCOPED_TRACE("restarts found " + std::to_string(c.restarts_found) + ", tree restarts " +
                     std::to_string(c.tree_restarts));
        search_state.view.restarts_found = c.restarts_found;
        search_state.view.tree_restarts = c.tree_restarts;
        sos_bigm_flag = -1;
        int status = -1;
        ASSERT_EQ(run_in_search(&status), 0);
        EXPECT_EQ(sos_bigm_flag, c.flag);
    }
}

TEST_F(PresolveInSearch, BudgetsGrowWithTheSearchWork) {
    ASSERT_NO_FATAL_FAILURE(small_mip());
    PresolveModel *pm = nullptr;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    ASSERT_EQ(presolve_model_load(model, nullptr, 1, &counter, &pm), 0);
    Timer timers[PRESOLVE_PASS_GROUPS];
    for (Timer &t : timers) timer_init(&t, 0);
    presolve_set_pass_budgets(model->env, model->data, nullptr, pm, timers, 1);
    const double alone = timers[PRESOLVE_GROUP_SINGLETONS].limit;
    EXPECT_LT(alone, 1e9);
    search_state.view.total_work = 1e12;
    presolve_set_pass_budgets(model->env, model->data, search(), pm, timers, 1);
    // min(0.4 w, 1e11) + 0.1 w, plus the fixed part.
    EXPECT_DOUBLE_EQ(timers[PRESOLVE_GROUP_SINGLETONS].limit, 2e11 + 1e7);
    EXPECT_DOUBLE_EQ(timers[PRESOLVE_GROUP_COMPONENTS].limit, 4.0 * (2e11 + 1e7));
    presolve_model_free(model->env, &pm);
}

// ---- Allocation failures ----

TEST_F(PresolveMainLoop, AllocationFailuresEndWith10001AndLeaveTheParameters) {
    // Every block of the test is made and freed while the hooks are in.
    presolve_test::AllocBudget budget;
    Env *master = env;
    master->shared.hooks.malloc_hook = presolve_test::budget_malloc;
    master->shared.hooks.calloc_hook = presolve_test::budget_calloc;
    master->shared.hooks.realloc_hook = presolve_test::budget_realloc;
    master->shared.hooks.free_hook = presolve_test::budget_free;
    master->shared.hooks.hook_data = &budget;
    ASSERT_NO_FATAL_FAILURE(small_mip());
    int rc = -1;
    long failures = 0;
    for (long k = 0; k < 100000 && rc != 0; k++) {
        budget.budget = k;
        int status = -1;
        rc = presolve_run(model, 1, nullptr, nullptr, &status);
        budget.budget = -1;
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "allocation " << k << ": " << rc;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(pv->AggFill, -1);
        EXPECT_EQ(pv->NonConvex, -1);
        if (rc != 0) {
            failures++;
            EXPECT_EQ(presolved(), nullptr) << "allocation " << k;
        }
    }
    EXPECT_EQ(rc, 0);
    EXPECT_GT(failures, 20);  // the load and the build allocate
    // The reductions settle the model: the build leaves its log and no
    // presolved model.
    EXPECT_NE(model->presolve_link.log, nullptr);
    KSMfreemodel(model);
    model = nullptr;
    master->shared.hooks = EnvHooks{};
}

}  // namespace
