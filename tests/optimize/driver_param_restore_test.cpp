// The parameters a driver changes for the length of a call read as the
// caller set them once the call returns, on every way out (the sweep of
// param_restore_sweep.h: to the end, every allocation failing in turn, a
// callback that stops or fails the run).  The entries: KSMoptimize on the
// paths of the dispatch, the LP driver, the barrier, PDHG, the
// continuous-model driver, the symmetry step, sifting, the disconnected
// pieces, the dual form and the QP checks, and the drivers below it called
// on their own (lp_optimize, barrier_optimize, pdhg_optimize,
// continuous_optimize, crossover_run), the presolved model of an LP and
// of a MIP and the sensitivity re-solve; all on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "optimize/param_restore_sweep.h"
#include "optimize/solver_entries.h"
#include "param_names.h"
#include "simplex/basis_factor.h"
#include "simplex/crossover.h"
#include "simplex/simplex_work.h"

namespace {

using namespace param_restore;

// The random LP with a row of no finite side added.
LpSpec with_free_row(LpSpec lp) {
    lp.add_row({{0, 1.0}, {1, 1.0}}, '<', SWEEP_INF);
    return lp;
}

// The random LP made infeasible: its first two columns at least 9 each in
// a row that asks for their sum to be at most 1.
LpSpec infeasible(LpSpec lp) {
    lp.lb[0] = 9.0;
    lp.lb[1] = 9.0;
    lp.add_row({{0, 1.0}, {1, 1.0}}, '<', 1.0);
    return lp;
}

// The random LP with every column integer.
Build integer_model(LpSpec lp) {
    return [lp](KSMenv *env) {
        KSMmodel *model = build_lp(env, lp, "mip");
        if (model == nullptr) return model;
        const std::vector<char> types(lp.obj.size(), 'I');
        EXPECT_EQ(KSMsetcharattrarray(model, "VType", 0, int(types.size()),
                                      const_cast<char *>(types.data())),
                  0);
        return model;
    };
}

int presolved_copy(KSMmodel *model) {
    KSMmodel *presolved = nullptr;
    const int rc = KSMpresolvemodel(model, &presolved);
    KSMfreemodel(presolved);
    return rc;
}

int continuous_barrier(Model *model, WorkCounter *counter) {
    return continuous_optimize(model, 2, counter);
}

int crossover_of_interior(Model *model, WorkCounter *counter) {
    return crossover_run(model, 0, counter);
}

class DriverParamRestore : public RestoreSweep {};

TEST_P(DriverParamRestore, EveryParameterReadsAsSetAfterEachWayOut) { sweep(); }

std::vector<Case> cases() {
    const LpSpec lp = random_lp(25, 40, 3);
    const LpSpec lp_max = random_lp(25, 40, 4, -1);
    const LpSpec symmetric = replicate_block(small_block(), 6);
    const Build qp = [](KSMenv *env) { return build_qp(env); };
    return {
        {"dual_simplex_maximization_with_objective_limits", lp_model(lp_max),
         params({{"Method", 1}, {"Cutoff", -1.0}, {"BestObjStop", -1e9}, {"BestBdStop", 1e9}}),
         call_optimize},
        {"primal_simplex_after_presolve", lp_model(lp), params({{"Method", 0}}), call_optimize},
        {"automatic_method_numeric_focus_2", lp_model(lp), params({{"NumericFocus", 2}}),
         call_optimize},
        {"deprecated_concurrent_simplex_on_one_thread", lp_model(lp), params({{"Method", 5}}),
         call_optimize},
        {"dual_form", lp_model(lp), params({{"Method", 1}, {"PreDual", 1}}), call_optimize},
        {"infeasible_with_certificate", lp_model(infeasible(lp)),
         params({{"Method", 1}, {"InfUnbdInfo", 1}}), call_optimize},
        {"barrier_and_crossover", lp_model(lp), params({{"Method", 2}}), call_optimize},
        {"barrier_alone", lp_model(lp), params({{"Method", 2}, {"Crossover", 0}}),
         call_optimize},
        {"barrier_without_the_free_row", lp_model(with_free_row(lp)),
         params({{"Method", 2}, {"Presolve", 0}}), call_optimize},
        {"barrier_driver_body", lp_model(lp),
         params({{"Method", 2}, {"KEST_PAR_CONTOPT", 0}, {"Crossover", 0}}), call_optimize},
        {"pdhg", lp_model(lp), params({{"Method", 6}}), call_optimize},
        {"pdhg_driver_body", lp_model(lp), params({{"Method", 6}, {"KEST_PAR_CONTOPT", 0}}),
         call_optimize},
        {"pdhg_from_a_basis", lp_model(lp),
         params({{"Method", 1}},
                [](KSMmodel *model) {
                    ASSERT_EQ(KSMoptimize(model), 0);
                    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 6), 0);
                    ASSERT_EQ(KSMsetdblattrelement(model, "UB", 0, 9.0), 0);
                    ASSERT_EQ(KSMupdatemodel(model), 0);
                }),
         call_optimize},
        {"symmetry_step", lp_model(symmetric),
         params({{"Method", 0}, {"KEST_PAR_PRESYMMPASSES", 10}}), call_optimize},
        {"sifting", lp_model(random_lp(4, 1200, 9)),
         params({{"Method", 1}, {"Sifting", 2}, {"Presolve", 0}}), call_optimize},
        {"disconnected_pieces", lp_model(replicate_block(random_lp(250, 250, 5), 4)),
         params({{"Method", 1}, {"KEST_PAR_LPDISCONNECTED", 1}, {"Presolve", 0}}),
         call_optimize},
        {"qp_convexity_check", qp, params({{"NonConvex", 0}}), call_optimize},
        {"qp_barrier", qp, params({{"Method", 2}}), call_optimize},
        {"qp_barrier_dual_form", qp, params({{"Method", 2}, {"PreDual", 1}}), call_optimize},
        {"lp_driver_dual_form", lp_model(lp), params({{"Method", 1}, {"PreDual", 1}}),
         inner(lp_optimize)},
        {"lp_driver_symmetry_step", lp_model(symmetric),
         params({{"Method", 0}, {"KEST_PAR_PRESYMMPASSES", 10}}), inner(lp_optimize)},
        {"lp_driver_barrier", lp_model(lp), params({{"Method", 2}}), inner(lp_optimize)},
        {"lp_driver_infeasible_with_certificate", lp_model(infeasible(lp)),
         params({{"Method", 1}, {"InfUnbdInfo", 1}}), inner(lp_optimize)},
        {"barrier_driver", lp_model(lp), params({{"KEST_PAR_CONTOPT", 0}, {"Crossover", 0}}),
         inner(barrier_optimize)},
        {"barrier_driver_dual_form", lp_model(lp),
         params({{"KEST_PAR_CONTOPT", 0}, {"Crossover", 0}, {"PreDual", 1}}),
         inner(barrier_optimize)},
        {"pdhg_driver", lp_model(lp), params({{"KEST_PAR_CONTOPT", 0}}), inner(pdhg_optimize)},
        {"continuous_driver_barrier", lp_model(lp), params({{"PreDual", 1}}),
         inner(continuous_barrier)},
        {"crossover_of_an_interior_point", lp_model(lp),
         params({{"Method", 2}, {"Crossover", 0}, {"Presolve", 0}}, solved_first()),
         inner(crossover_of_interior)},
        {"presolved_model", lp_model(lp), nullptr, presolved_copy},
        {"presolved_model_of_a_mip", integer_model(lp_max), nullptr, presolved_copy},
        {"sensitivity_resolve", lp_model(lp),
         params({{"Method", 1}},
                [](KSMmodel *model) {
                    ASSERT_EQ(KSMoptimize(model), 0);
                    // A factor updated since its factorization: the ranges
                    // are taken after a quiet re-solve.
                    ASSERT_NE(model->simplex, nullptr);
                    model->simplex->arrays_d.lu->updates = 1;
                }),
         [](KSMmodel *model) {
             std::vector<double> low(40);
             return KSMgetdblattrarray(model, "SAObjLow", 0, 40, low.data());
         }},
    };
}

// What a callback read of its environment's IterationLimit during a run.
struct IterationLimitsSeen {
    int calls = 0;
    double lowest = SWEEP_INF;
    double highest = -SWEEP_INF;
};

int record_iteration_limit(KSMmodel *model, void *, int, void *usrdata) {
    auto *seen = static_cast<IterationLimitsSeen *>(usrdata);
    double limit = 0.0;
    if (KSMgetdblparam(KSMgetenv(model), "IterationLimit", &limit) != 0) return 0;
    seen->calls++;
    seen->lowest = std::min(seen->lowest, limit);
    seen->highest = std::max(seen->highest, limit);
    return 0;
}

class IterationLimitDuringRun : public RestoreSweep {};

// The basic solution of a stored basis that becomes the PDHG start vectors
// comes from a simplex run that takes no iteration; that run's limit
// travels apart from IterationLimit, which a callback reads as the caller
// set it all through the solve, through the continuous driver and the
// PDHG driver alike.
TEST_F(IterationLimitDuringRun, StartVectorsFromABasis) {
    for (const int cont_opt : {1, 0}) {
        SCOPED_TRACE("KEST_PAR_CONTOPT " + std::to_string(cont_opt));
        KSMmodel *model = build_lp(env, random_lp(25, 40, 3), "lp");
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        // The optimal basis given as the start of a model with a changed
        // bound.
        std::vector<int> vbasis(40), cbasis(25);
        ASSERT_EQ(KSMgetintattrarray(model, "VBasis", 0, 40, vbasis.data()), 0);
        ASSERT_EQ(KSMgetintattrarray(model, "CBasis", 0, 25, cbasis.data()), 0);
        ASSERT_EQ(KSMsetintattrarray(model, "VBasis", 0, 40, vbasis.data()), 0);
        ASSERT_EQ(KSMsetintattrarray(model, "CBasis", 0, 25, cbasis.data()), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "UB", 0, 9.0), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 6), 0);
        ASSERT_EQ(KSMsetintparam(menv, "LPWarmStart", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Crossover", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_CONTOPT", cont_opt), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "IterationLimit", 1e6), 0);
        IterationLimitsSeen seen;
        ASSERT_EQ(KSMsetcallbackfunc(model, record_iteration_limit, &seen), 0);
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        int status = 0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        EXPECT_GT(seen.calls, 0);
        EXPECT_EQ(seen.lowest, 1e6);
        EXPECT_EQ(seen.highest, 1e6);
        KSMfreemodel(model);
    }
}

// What the log callback of an environment read of one of its integer
// parameters during a run, at each line.
struct IntParamSeen {
    KSMenv *env;
    const char *name;
    int calls = 0;
    int lowest = 2000000000;
    int highest = -2000000000;
};

void record_int_param(const char *, void *logdata) {
    auto *seen = static_cast<IntParamSeen *>(logdata);
    int value = 0;
    if (KSMgetintparam(seen->env, seen->name, &value) != 0) return;
    seen->calls++;
    seen->lowest = std::min(seen->lowest, value);
    seen->highest = std::max(seen->highest, value);
}

class IntParamDuringRun : public RestoreSweep {};

// The values a run decides for itself travel apart from the user's
// parameters, which a callback reads as the caller set them all through
// the call: the presolve of a presolved-model request runs without its
// restart stop while KEST_PAR_PRERESTART reads 1, and a local solve's
// line-search switch stays at its automatic -1.
TEST_F(IntParamDuringRun, CallbackReadsTheCallersValue) {
    struct Run {
        const char *name;
        int value;
        Build build;
        int (*call)(KSMmodel *);
        const char *setting;  // set to 1 before the call, or null
    };
    const Run runs[] = {
        {"KEST_PAR_PRERESTART", 1, integer_model(random_lp(25, 40, 3)), presolved_copy, nullptr},
        {"KEST_PAR_NLBARLS", -1,
         [](KSMenv *e) { return build_lp(e, random_lp(25, 40, 3), "lp"); }, KSMoptimize,
         "OptimalityTarget"},
    };
    for (const Run &r : runs) {
        SCOPED_TRACE(r.name);
        KSMmodel *model = r.build(env);
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, r.name, r.value), 0);
        if (r.setting != nullptr) {
            ASSERT_EQ(KSMsetintparam(menv, r.setting, 1), 0);
        }
        ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
        IntParamSeen seen{menv, r.name};
        ASSERT_EQ(KSMsetlogcallbackfunc(model, record_int_param, &seen), 0);
        EXPECT_EQ(r.call(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, nullptr, nullptr), 0);
        EXPECT_GT(seen.calls, 0);
        EXPECT_EQ(seen.lowest, r.value);
        EXPECT_EQ(seen.highest, r.value);
        int after = 0;
        ASSERT_EQ(KSMgetintparam(menv, r.name, &after), 0);
        EXPECT_EQ(after, r.value);
        KSMfreemodel(model);
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, DriverParamRestore, ::testing::ValuesIn(cases()), CaseName{});

}  // namespace
