// The algorithm dispatch through the internal optimize on the small model
// of ModelEditTest: refusals, method choice seen in the log, parameters
// restored on every exit, the Lazy array, the presolved model's stamps and
// the figures recorded at exit.  A run that reaches the LP simplex solves
// the model; the other solvers are not in this build yet, and a run that
// reaches one of them ends in its not-available error, whose message names
// the solver.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/solution.h"
#include "optimize/dispatch_model.h"
#include "optimize/dispatch_params.h"
#include "optimize/optimize.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/params.h"
#include "runtime/work.h"

namespace {

// One parameter's value: int, double bits or text.
struct ParamValue {
    std::string name;
    int type;
    int ivalue;
    uint64_t dbits;
    std::string text;
    bool operator==(const ParamValue &) const = default;
};

std::vector<ParamValue> snapshot(Env *env) {
    std::vector<ParamValue> out;
    const ParamTable *table = env->shared.param_table;
    for (int i = 0; i < table->count; i++) {
        const ParamEntry *e = &table->entries[i];
        if (e->value_offset == 0) continue;
        ParamValue v{e->name, e->type, 0, 0, {}};
        void *slot = param_slot(env, e);
        if (e->type == PARAM_TYPE_INT) {
            v.ivalue = *static_cast<int *>(slot);
        } else if (e->type == PARAM_TYPE_DBL) {
            std::memcpy(&v.dbits, slot, sizeof(double));
        } else if (e->type == PARAM_TYPE_STR) {
            const char *text = *static_cast<char **>(slot);
            v.text = text != nullptr ? text : "";
        }
        out.push_back(v);
    }
    return out;
}

class DispatchTest : public ModelEditTest {
public:
    void SetUp() override {
        ModelEditTest::SetUp();
        work_counter_init(&counter, 1);
    }

    Env *menv() { return model->env; }

    int run() { return optimize_internal(model, &counter); }

    void set_int(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
    }
    void set_dbl(const char *name, double value) {
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), name, value), 0) << name;
    }
    // A worker pool nobody listens at: a distributed run finds no worker
    // and ends with 10030.
    void no_workers() {
        ASSERT_EQ(KSMsetstrparam(KSMgetenv(model), "WorkerPool", "127.0.0.1:1"), 0);
    }

    // Makes the objective quadratic: x0^2 + x1^2.
    void make_qp() {
        int qrow[2] = {0, 1}, qcol[2] = {0, 1};
        double qval[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddqpterms(model, 2, qrow, qcol, qval), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    void make_binary() {
        ASSERT_EQ(KSMsetcharattrelement(model, "VType", 0, 'B'), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    bool logged(const char *text) const { return log.find(text) != std::string::npos; }

    // The run solved the LP: Status 2 and the given objective value.
    void expect_optimal(double objective) {
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, 2);
        double obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, objective, 1e-9);
    }

    WorkCounter counter;
};

TEST_F(DispatchTest, PlainLpReachesTheSimplexOnceSummarized) {
    // Costs that move every variable to its row's bound: x0 <= 1, x1 <= 2,
    // x2 <= 3, x3 <= 4.
    double obj[4] = {-1.0, -1.0, -1.0, -1.0};
    ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, 4, obj), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(run(), 0) << message();
    expect_optimal(-10.0);
    EXPECT_EQ(count("Optimize a model with 5 rows, 4 columns and 5 nonzeros"), 1u);
    EXPECT_EQ(count("Optimal objective -1.000000000e+01\n"), 1u) << log;
}

// Each configuration is set through the public setters; after the run
// every parameter of the environment must read exactly as before, and the
// restart trigger must read 0.  Most configurations solve the LP; the
// others reach a solver that is still a placeholder (barrier, the MIP
// path, the distributed optimizer) and end in
// its 10024, so the restore is also seen on an error exit.
TEST_F(DispatchTest, EveryParameterReadsAsBeforeTheRun) {
    struct Setting {
        const char *name;
        bool is_int;
        double value;
    };
    struct Config {
        std::vector<Setting> settings;
        const char *error;  // nullptr: the LP is solved
    };
    const std::vector<Config> configs = {
        {{}, nullptr},
        // NumericFocus 3 turns Quad on: the extended-precision simplex.
        {{{"NumericFocus", true, 3}, {"MarkowitzTol", false, 0.1}}, nullptr},
        {{{"NumericFocus", true, 3}, {"MarkowitzTol", false, 0.95}, {"Quad", true, -1}}, nullptr},
        {{{"NumericFocus", true, 2}, {"KEST_PAR_SIMPLEXENDFAC", true, 1}}, nullptr},
        {{{"NumericFocus", true, 1}, {"KEST_PAR_AGGMULTLIMIT", false, 3.3e13}}, nullptr},
        {{{"Method", true, 5}, {"ConcurrentMethod", true, 2}}, nullptr},
        {{{"PDHGMIPHeurTime", false, 0.5}, {"PDHGMIPHeurWork", false, 0.1}}, nullptr},
        {{{"OptimalityTarget", true, 1}, {"KEST_PAR_NLBARLS", true, -1}}, nullptr},
        // The automatic choice would take the barrier, which has no
        // solver here: the concurrent simplex solves the LP instead.
        {{{"SolutionTarget", true, 0}}, nullptr},
        {{{"SolutionTarget", true, 1}}, nullptr},
        {{{"Presolve", true, 0}, {"LazyConstraints", true, 1}, {"PoolSearchMode", true, 2}},
         nullptr},
        // A model forced into the SOCP class goes to barrier.
        {{{"Symmetry", true, 0}, {"KEST_PAR_FORCESOCP", true, 1}, {"KEST_PAR_DUMP", true, 0}},
         nullptr},
        // Presolve off: the MIP path reaches the search instead of
        // settling the small model in presolve, and the search solves it.
        {{{"KEST_PAR_FORCEMIP", true, 1}, {"ObjScale", false, 0}, {"Presolve", true, 0}},
         nullptr},
        {{{"ConcurrentJobs", true, 1}},
         "No distributed workers available"},
        {{{"NetworkAlg", true, 1}}, nullptr},
        {{{"NonConvex", true, 0}, {"KEST_PAR_CONTOPT", true, 0}, {"LPWarmStart", true, -1}},
         nullptr},
        {{{"Crossover", true, 0}, {"Method", true, 2}}, nullptr},
    };
    for (size_t i = 0; i < configs.size(); i++) {
        SCOPED_TRACE("configuration " + std::to_string(i));
        // Each run solves from scratch rather than finding the LP solved.
        ASSERT_EQ(KSMreset(model, 0), 0);
        no_workers();
        for (const Setting &s : configs[i].settings) {
            if (s.is_int)
                set_int(s.name, int(s.value));
            else
                set_dbl(s.name, s.value);
        }
        set_int("KEST_PAR_TRIGGERRESTART", 1);
        std::vector<ParamValue> before = snapshot(menv());
        if (configs[i].error == nullptr) {
            EXPECT_EQ(run(), 0) << message();
            expect_optimal(0.0);
        } else {
            EXPECT_EQ(run(), KSM_ERROR_CSWORKER);
            EXPECT_STREQ(message(), configs[i].error);
        }
        std::vector<ParamValue> after = snapshot(menv());
        ASSERT_EQ(before.size(), after.size());
        for (size_t k = 0; k < before.size(); k++) {
            if (before[k].name == "KEST_PAR_TRIGGERRESTART") {
                EXPECT_EQ(after[k].ivalue, 0);
                continue;
            }
            EXPECT_EQ(before[k], after[k]) << before[k].name;
        }
        ASSERT_EQ(KSMresetparams(KSMgetenv(model)), 0);
        menv()->pv.OutputFlag = 1;
        menv()->pv.LogToConsole = 0;
    }
}

TEST_F(DispatchTest, NumericFocusRaisesTolerancesForTheRunOnly) {
    struct FocusCase {
        int focus;
        double markowitz_before, markowitz_run;
        double agg_limit;
        int cut_passes, cut_agg_passes, gomory_passes, quad;
    };
    const std::vector<FocusCase> cases = {
        {1, 0.1, 0.5, 1e10, -1, -1, -1, -1},
        {1, 0.7, 0.7, 1e10, -1, -1, -1, -1},
        {2, 0.1, 0.9, 1e6, 3, 1, 0, -1},
        {3, 0.1, 0.9, 1e6, 0, 0, 0, 1},
        {3, 0.95, 0.95, 1e6, 0, 0, 0, 1},
    };
    for (const FocusCase &c : cases) {
        SCOPED_TRACE("NumericFocus " + std::to_string(c.focus) + " MarkowitzTol " +
                     std::to_string(c.markowitz_before));
        set_int("NumericFocus", c.focus);
        set_dbl("MarkowitzTol", c.markowitz_before);
        DispatchSavedParams saved;
        dispatch_params_save(menv(), &saved);
        dispatch_adjust_params(model, 0, 0);
        const ParamValues &pv = menv()->pv;
        EXPECT_EQ(pv.MarkowitzTol, c.markowitz_run);
        EXPECT_EQ(pv.KEST_PAR_AGGMULTLIMIT, c.agg_limit);
        EXPECT_EQ(pv.CutPasses, c.cut_passes);
        EXPECT_EQ(pv.CutAggPasses, c.cut_agg_passes);
        EXPECT_EQ(pv.GomoryPasses, c.gomory_passes);
        EXPECT_EQ(pv.Quad, c.quad);
        EXPECT_EQ(pv.KEST_PAR_SIMPLEXENDFAC, 2);
        EXPECT_EQ(pv.UpdateMode, 0);
        dispatch_params_restore(menv(), &saved);
        EXPECT_EQ(pv.MarkowitzTol, c.markowitz_before);
        EXPECT_EQ(pv.UpdateMode, 1);
    }
}

TEST_F(DispatchTest, MipRunsScaleTheObjectiveAndSymmetryPasses) {
    ParamValues &pv = menv()->pv;
    DispatchSavedParams saved;
    dispatch_params_save(menv(), &saved);
    dispatch_adjust_params(model, 1, 0);
    EXPECT_EQ(pv.ObjScale, -3.0);  // below the public range: written to the slot
    EXPECT_EQ(pv.KEST_PAR_PRESYMMPASSES, -3);
    dispatch_params_restore(menv(), &saved);
    EXPECT_EQ(pv.ObjScale, 0.0);
    EXPECT_EQ(pv.KEST_PAR_PRESYMMPASSES, -1);

    set_int("Symmetry", 0);
    set_int("Presolve", 0);
    set_int("LazyConstraints", 1);
    dispatch_params_save(menv(), &saved);
    dispatch_adjust_params(model, 0, 0);
    EXPECT_EQ(pv.KEST_PAR_PRESYMMPASSES, 0);
    EXPECT_EQ(pv.DualReductions, 0);
    EXPECT_EQ(pv.PreCrush, 1);
    EXPECT_EQ(pv.ObjScale, 0.0);  // continuous runs keep it
    dispatch_params_restore(menv(), &saved);
}

// Values outside a parameter's public range come back as they were.
TEST_F(DispatchTest, RestoreWritesInternalValuesBitForBit) {
    ParamValues &pv = menv()->pv;
    pv.OutputFlag = -1;
    pv.NonConvex = -2;
    pv.PDHGMIPHeurTime = 0.1 + 0.2;
    DispatchSavedParams saved;
    dispatch_params_save(menv(), &saved);
    pv.OutputFlag = 1;
    pv.NonConvex = 2;
    pv.PDHGMIPHeurTime = 0.3;
    dispatch_params_restore(menv(), &saved);
    EXPECT_EQ(pv.OutputFlag, -1);
    EXPECT_EQ(pv.NonConvex, -2);
    const double expected = 0.1 + 0.2;
    EXPECT_EQ(std::memcmp(&pv.PDHGMIPHeurTime, &expected, sizeof(double)), 0);
    pv.OutputFlag = 1;
    pv.NonConvex = -1;
}

TEST_F(DispatchTest, LocalOptimizationRefusals) {
    struct RefusalCase {
        const char *name;
        std::function<void(KSMmodel *)> change;
        int code;
        const char *error;
    };
    const std::vector<RefusalCase> cases = {
        {"binary variable",
         [](KSMmodel *m) { ASSERT_EQ(KSMsetcharattrelement(m, "VType", 0, 'B'), 0); },
         KSM_ERROR_NOT_FOR_MIP,
         "Local optimization cannot be used for discrete problems or SOS constraints"},
        {"general constraint",
         [](KSMmodel *m) {
             int operands[2] = {0, 1};
             ASSERT_EQ(KSMaddgenconstrMax(m, "max", 2, 2, operands, -1e100), 0);
         },
         KSM_ERROR_NOT_SUPPORTED, "Local optimization cannot be used with general constraints"},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        log.clear();
        SetUp();
        c.change(model);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        set_int("OptimalityTarget", 1);
        EXPECT_EQ(run(), c.code);
        EXPECT_STREQ(message(), c.error);
        EXPECT_FALSE(logged("Optimize a model"));
        EXPECT_EQ(menv()->pv.OptimalityTarget, 1);
    }
}

TEST_F(DispatchTest, LocalOptimizationRefusesLazyConstraintsOnly) {
    set_int("OptimalityTarget", 1);
    int zeros[5] = {0, 0, 0, 0, 0};
    ASSERT_EQ(KSMsetintattrarray(model, "Lazy", 0, 5, zeros), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(run(), 0) << message();
    expect_optimal(0.0);

    int one = 1;
    ASSERT_EQ(KSMsetintattrarray(model, "Lazy", 2, 1, &one), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(run(), KSM_ERROR_NOT_SUPPORTED);
    EXPECT_STREQ(message(), "Local optimization cannot be used with lazy constraints");
}

TEST_F(DispatchTest, LocalOptimizationRefusesSeveralObjectives) {
    // The objective count is set in the data, as an applied NumObj would.
    set_int("OptimalityTarget", 1);
    model->data->num_obj = 2;
    EXPECT_EQ(run(), KSM_ERROR_NOT_SUPPORTED);
    EXPECT_STREQ(message(), "Local optimization cannot be used with multiple objectives");
    model->data->num_obj = 0;
}

// Which solver a configuration reaches, and the log lines on the way.
TEST_F(DispatchTest, MethodChoiceSeenThroughTheRun) {
    struct RunCase {
        const char *name;
        bool qp, binary;
        std::vector<std::pair<const char *, int>> settings;
        std::vector<const char *> lines;
        const char *error;  // nullptr: the run solves the LP
    };
    const std::vector<RunCase> cases = {
        {"Method 5", false, false, {{"Method", 5}, {"ConcurrentMethod", 2}},
         {"Warning: Method KSM_METHOD_DETERMINISTIC_CONCURRENT_SIMPLEX (5) has been deprecated.\n",
          "Warning: Ignoring non-default concurrent method 2.\n"},
         nullptr},
        {"Method 5 without LP concurrency", false, false,
         {{"Method", 5}, {"KEST_PAR_PLPCONCURRENT", 0}}, {}, nullptr},
        // The dual simplex of a QP is the QP simplex.
        {"QP with Method 3", true, false, {{"Method", 3}},
         {"Warning: Concurrent optimizer not supported for QP models\n         Using dual simplex\n"},
         nullptr},
        {"QP with Method 6", true, false, {{"Method", 6}},
         {"Warning: PDHG not available for quadratic models.\n"},
         nullptr},
        // The convexity pre-check's presolve runs; without a presolved
        // model to test, the run goes on to the barrier.
        {"QP that must be convex", true, false, {{"NonConvex", 0}, {"KEST_PAR_QPSDCHECK", 0}}, {},
         nullptr},
        // The convex objective passes the check and goes on to the barrier.
        {"QP checked now", true, false, {{"KEST_PAR_QPSDCHECK", 1}}, {},
         nullptr},
        {"QP with distributed concurrent", true, false, {{"ConcurrentJobs", 1}},
         {"NOTE: distributed concurrent not available for QP, QCP, or NLP.\n"},
         nullptr},
        {"LP with distributed concurrent", false, false, {{"ConcurrentJobs", 1}}, {},
         "No distributed workers available"},
        {"barrier without crossover", false, false,
         {{"Method", 2}, {"Crossover", 0}, {"SolutionTarget", 0}},
         {"Warning: Crossover=0 overrides SolutionTarget=0.\n"},
         nullptr},
        {"PDHG without crossover", false, false, {{"Method", 6}, {"Crossover", 0}}, {},
         nullptr},
        // A convex QP is solved by its method under OptimalityTarget 1 and
        // NonConvex 2 as well: only a non-convex one goes to the local
        // solve.  Presolve would settle this QP by itself.
        {"convex QP under OptimalityTarget 1", true, false,
         {{"OptimalityTarget", 1}, {"NonConvex", 2}, {"Method", 2}, {"Presolve", 0}}, {},
         nullptr},
        {"convex QP under OptimalityTarget 1 and KEST_PAR_CONTOPT 0", true, false,
         {{"OptimalityTarget", 1}, {"NonConvex", 2}, {"KEST_PAR_CONTOPT", 0}, {"Presolve", 0}},
         {}, nullptr},
        {"MIP", false, true, {{"Presolve", 0}}, {}, nullptr},
        {"concurrent MIP", false, true, {{"ConcurrentMIP", 2}},
         {"Concurrent MIP job count: 2\n"}, nullptr},
        {"distributed concurrent MIP", false, true, {{"ConcurrentJobs", 2}}, {},
         "No distributed workers available"},
        {"distributed MIP", false, true, {{"DistributedMIPJobs", 2}}, {},
         "No distributed workers available"},
    };
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        log.clear();
        SetUp();
        if (c.qp) make_qp();
        if (c.binary) make_binary();
        no_workers();
        for (const auto &[name, value] : c.settings) set_int(name, value);
        std::vector<ParamValue> before = snapshot(menv());
        if (c.error == nullptr) {
            EXPECT_EQ(run(), 0) << message();
            expect_optimal(0.0);
        } else {
            EXPECT_EQ(run(), KSM_ERROR_CSWORKER);
            EXPECT_STREQ(message(), c.error);
        }
        for (const char *line : c.lines) EXPECT_TRUE(logged(line)) << line;
        EXPECT_EQ(count("Optimize a model"), 1u);
        EXPECT_TRUE(before == snapshot(menv()));
    }
}

// The objective's PSD check before the solve, measured (KEST_PAR_QPSDCHECK
// 1) or deciding (barrier without presolve): a negative diagonal and an
// indefinite objective are refused with their messages; one just short of
// PSD is adjusted with the warning, or measured with the other warning, and
// the run goes on to the barrier.
TEST_F(DispatchTest, ObjectivePsdCheckBeforeTheSolve) {
    struct PsdCase {
        const char *name;
        std::vector<std::tuple<int, int, double>> terms;
        std::vector<std::pair<const char *, int>> settings;
        int code;
        const char *text;  // the message, or the warning logged
    };
    // NonConvex 0: a refused objective ends the run instead of being
    // solved as a non-convex model.
    const std::vector<std::pair<const char *, int>> measured = {{"KEST_PAR_QPSDCHECK", 1},
                                                                {"NonConvex", 0}};
    const std::vector<std::pair<const char *, int>> deciding = {
        {"KEST_PAR_QPSDCHECK", 1}, {"NonConvex", 0}, {"Method", 2}, {"Presolve", 0}};
    const PsdCase cases[] = {
        {"min -x0^2 + x1", {{0, 0, -1.0}}, measured, KSM_ERROR_Q_NOT_PSD,
         "Objective Q not PSD (negative diagonal entry). Set NonConvex parameter to -1 or 2 to "
         "solve model."},
        {"x0^2 + x1^2 - 3 x0 x1", {{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, -3.0}}, measured,
         KSM_ERROR_Q_NOT_PSD,
         "Objective Q not PSD (diagonal adjustment of 2.5e+00 would be required). Set NonConvex "
         "parameter to -1 or 2 to solve model."},
        {"deciding, x0^2 + x1^2 - 3 x0 x1", {{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, -3.0}}, deciding,
         KSM_ERROR_Q_NOT_PSD,
         "Objective Q not PSD (diagonal adjustment of 2.5e+00 would be required). Set NonConvex "
         "parameter to -1 or 2 to solve model."},
        {"just short of PSD, adjusted", {{0, 0, 0.5}, {1, 1, 0.5}, {0, 1, -1.0 - 1e-7}}, deciding,
         0, "Warning: diagonal adjustment of 2.0e-07 performed to make Q PSD\n"},
        {"just short of PSD, measured", {{0, 0, 0.5}, {1, 1, 0.5}, {0, 1, -1.0 - 1e-7}}, measured,
         0, "Warning: diagonal adjustment of 2.0e-07 needed to make Q PSD\n"},
        // x1 occurs only in the product: it gets a diagonal term of its own,
        // added to the model that the run keeps busy.
        {"variable without a diagonal term, adjusted", {{0, 0, 1.0}, {0, 1, 5e-4}}, deciding,
         0, "performed to make Q PSD\n"},
        // Not checked before the solve: the convexity pre-check's presolve
        // tests the presolved objective.
        {"refused by the presolved model's check", {{0, 0, 1.0}, {1, 1, 1.0}, {0, 1, -3.0}},
         {{"KEST_PAR_QPSDCHECK", 0}, {"NonConvex", 0}}, KSM_ERROR_Q_NOT_PSD,
         "Objective Q not PSD (diagonal adjustment of 2.5e+00 would be required). Set NonConvex "
         "parameter to -1 or 2 to solve model."},
    };
    // The Hessian of x0 and x1 (stored terms hold twice the coefficients).
    const auto hessian = [](const ModelData *d, double h[2][2]) {
        h[0][0] = h[0][1] = h[1][0] = h[1][1] = 0.0;
        for (int32_t k = 0; k < d->num_qnzs; k++) {
            const int r = d->quad.q_row[k], col = d->quad.q_col[k];
            if (r == col) {
                h[r][r] += d->quad.q_val[k];
            } else {
                h[r][col] += 0.5 * d->quad.q_val[k];
                h[col][r] += 0.5 * d->quad.q_val[k];
            }
        }
    };
    for (const PsdCase &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        log.clear();
        SetUp();
        for (const auto &[r, col, v] : c.terms) {
            int qr = r, qc = col;
            double qv = v;
            ASSERT_EQ(KSMaddqpterms(model, 1, &qr, &qc, &qv), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        double h0[2][2];
        hessian(model->data, h0);
        for (const auto &[name, value] : c.settings) set_int(name, value);
        EXPECT_EQ(run(), c.code) << message();
        if (c.code == KSM_ERROR_Q_NOT_PSD) {
            EXPECT_STREQ(message(), c.text);
            EXPECT_EQ(count("diagonal adjustment"), 0u) << log;
            continue;
        }
        EXPECT_EQ(count(c.text), 1u) << log;
        // Adjusted: a PSD Hessian whose diagonal grew by at most PSDTol in
        // all, the coupling as loaded; measured: the Hessian as loaded.
        double h[2][2];
        hessian(model->data, h);
        const double det = h[0][0] * h[1][1] - h[0][1] * h[1][0];
        EXPECT_EQ(h[0][1], h0[0][1]);
        if (std::strstr(c.text, "performed") != nullptr) {
            EXPECT_GE(det, -1e-15);
            EXPECT_GE(h[1][1], 0.0);
            EXPECT_LE(h[0][0] - h0[0][0] + h[1][1] - h0[1][1], 1e-6);
        } else {
            EXPECT_EQ(h[0][0], h0[0][0]);
            EXPECT_EQ(h[1][1], h0[1][1]);
        }
    }
}

// Through the public optimize call the model is busy while the check
// adjusts it: the new diagonal term of x1 still reaches the model.
TEST_F(DispatchTest, AdjustmentReachesTheBusyModel) {
    int rows[2] = {0, 0}, cols[2] = {0, 1};
    double vals[2] = {1.0, 5e-4};
    ASSERT_EQ(KSMaddqpterms(model, 2, rows, cols, vals), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    set_int("KEST_PAR_QPSDCHECK", 1);
    set_int("NonConvex", 0);
    set_int("Method", 2);
    set_int("Presolve", 0);
    EXPECT_EQ(KSMoptimize(model), 0) << message();
    EXPECT_EQ(count("performed to make Q PSD\n"), 1u) << log;
    double x1_square = 0.0;
    const ModelData *d = model->data;
    for (int32_t k = 0; k < d->num_qnzs; k++)
        if (d->quad.q_row[k] == 1 && d->quad.q_col[k] == 1) x1_square += d->quad.q_val[k];
    // 2.5e-7 / 2 at least (the stored term is twice the coefficient): the
    // determinant 2 h11 - (5e-4)^2 is not negative.
    EXPECT_GE(2.0 * x1_square - 2.5e-7, -1e-15);
    EXPECT_LE(x1_square, 1e-6);
}

TEST_F(DispatchTest, LazyAttributeStandsInForTheRunOnly) {
    int lazy[5] = {1, 0, 2, 0, 0};
    ASSERT_EQ(KSMsetintattrarray(model, "Lazy", 0, 5, lazy), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // LAZYATTR 0 empties the array for the run, which drops it; the
    // user's values must come back all the same.
    for (int attr : {0, 3}) {
        SCOPED_TRACE(attr);
        set_int("KEST_PAR_LAZYATTR", attr);
        EXPECT_EQ(run(), 0) << message();
        expect_optimal(0.0);
        int after[5] = {};
        ASSERT_EQ(KSMgetintattrarray(model, "Lazy", 0, 5, after), 0);
        for (int i = 0; i < 5; i++) EXPECT_EQ(after[i], lazy[i]) << i;
    }
}

TEST_F(DispatchTest, UnusedLazyArrayIsDropped) {
    int zeros[5] = {0, 0, 0, 0, 0};
    ASSERT_EQ(KSMsetintattrarray(model, "Lazy", 0, 5, zeros), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_NE(model->elem_attrs.lazy, nullptr);
    lazy_array_drop_if_unused(model);
    EXPECT_EQ(model->elem_attrs.lazy, nullptr);
}

TEST_F(DispatchTest, PresolvedModelStamps) {
    KSMmodel *pre = nullptr;
    ASSERT_EQ(KSMnewmodel(KSMgetenv(model), &pre, "pre", 0, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
              0);
    model->presolve_link.presolved = pre;
    model->links.presolved_opt_target = -1;
    model->links.presolved_lazy_attr = -1;

    // The lazy attribute cannot change for a presolved model.
    set_int("KEST_PAR_LAZYATTR", 1);
    EXPECT_EQ(run(), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_TRUE(logged("Error: Lazy attribute parameter cannot be changed for re-optimization\n"));
    EXPECT_EQ(model->presolve_link.presolved, pre);
    EXPECT_EQ(pre->links.original, model);

    // A presolved model built for another OptimalityTarget is dropped.
    set_int("KEST_PAR_LAZYATTR", -1);
    model->links.presolved_opt_target = 0;
    EXPECT_EQ(run(), 0) << message();
    EXPECT_EQ(model->presolve_link.presolved, nullptr);
    expect_optimal(0.0);
}

TEST_F(DispatchTest, ExitRecordsRunFiguresAndConvexity) {
    // The solved LP: the automatic choice (the dual simplex, 1) is recorded
    // as the winning method.
    ASSERT_EQ(solution_info_ensure(model), 0);
    model->solution_info->is_convex = 0;
    model->solution_info->concurrent_win_method = 2;
    counter.work += 2.5e9;
    EXPECT_EQ(run(), 0) << message();
    expect_optimal(0.0);
    EXPECT_EQ(model->solution_info->is_convex, 1);
    EXPECT_EQ(model->solution_info->concurrent_win_method, 1);
    EXPECT_DOUBLE_EQ(model->run.work, counter.work / 1e9);
    EXPECT_EQ(model->run.run_vtime, counter.work);
    EXPECT_GE(model->run.runtime, 0.0);
    double work = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "Work", &work), 0);
    EXPECT_EQ(work, model->run.work);

    // The LP run drops solution vectors, so they are seen on a run that
    // ends in a solver failure: the distributed concurrent optimizer,
    // which finds no worker without a WorkerPool (10030).  No automatic choice is made:
    // the distributed run clears the winning method, and nothing sets it.
    no_workers();
    set_int("ConcurrentJobs", 1);
    auto *vectors =
        static_cast<SolutionVectors *>(env_calloc(menv(), 1, sizeof(SolutionVectors)));
    ASSERT_NE(vectors, nullptr);
    solution_vectors_reset(menv(), vectors);
    model->solution_vectors = vectors;
    model->solution_info->is_convex = 0;
    model->solution_info->concurrent_win_method = 2;
    EXPECT_EQ(run(), KSM_ERROR_CSWORKER);
    EXPECT_STREQ(message(), "No distributed workers available");
    ASSERT_EQ(model->solution_vectors, vectors);
    EXPECT_EQ(model->solution_info->is_convex, 1);
    EXPECT_EQ(model->solution_vectors->is_convex, 1);
    EXPECT_EQ(model->solution_info->concurrent_win_method, -1);
    EXPECT_DOUBLE_EQ(model->run.work, counter.work / 1e9);
    set_int("ConcurrentJobs", 0);

    // A counter without clock gives no runtime; a QP is not marked convex.
    // (The dual simplex of a QP is the QP simplex, which solves it.)
    WorkCounter unclocked;
    work_counter_init(&unclocked, 0);
    model->run.runtime = 5.0;
    make_qp();
    set_int("Method", 1);
    model->solution_info->is_convex = 0;
    model->solution_vectors->is_convex = 0;
    EXPECT_EQ(optimize_internal(model, &unclocked), 0);
    EXPECT_EQ(model->run.runtime, 0.0);
    EXPECT_EQ(model->solution_info->is_convex, 0);
    EXPECT_EQ(model->solution_vectors->is_convex, 0);
}

TEST_F(DispatchTest, NetworkAlgorithmDropsTheStoredBasis) {
    ASSERT_EQ(basis_record_ensure(model), 0);
    set_int("NetworkAlg", 1);
    EXPECT_EQ(run(), 0) << message();
    EXPECT_EQ(model->basis, nullptr);
    expect_optimal(0.0);
}

// Convexity of piecewise-linear objective terms in minimization form.
TEST(DispatchPwlCounts, ConvexTermsAndPoints) {
    // Variable 0: slopes 1 then 2; variable 1: slopes 2 then 1; variable 2:
    // no term; variable 3: a jump at x = 1.
    int32_t beg[4] = {0, 3, 6, 6};
    int32_t npts[4] = {3, 3, 0, 3};
    double x[9] = {0, 1, 2, 0, 1, 2, 0, 1, 1};
    double y[9] = {0, 1, 3, 0, 2, 3, 0, 1, 2};
    ModelData d{};
    d.num_vars = 4;
    d.num_pwl_obj_vars = 3;
    d.pwl.beg = beg;
    d.pwl.npts = npts;
    d.pwl.x = x;
    d.pwl.y = y;
    d.model_sense = 1;
    PwlObjCounts counts;
    dispatch_pwl_counts(&d, &counts);
    EXPECT_EQ(counts.convex_vars, 1);
    EXPECT_EQ(counts.nonconvex_vars, 2);
    EXPECT_EQ(counts.points, 9);
    // Maximizing turns the concave term into the convex one.
    d.model_sense = -1;
    dispatch_pwl_counts(&d, &counts);
    EXPECT_EQ(counts.convex_vars, 1);
    EXPECT_EQ(counts.nonconvex_vars, 2);
    npts[0] = 0;
    dispatch_pwl_counts(&d, &counts);
    EXPECT_EQ(counts.convex_vars, 1);  // only variable 1, concave when minimized
    EXPECT_EQ(counts.points, 6);
}

}  // namespace
