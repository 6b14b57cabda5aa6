// The settings of one solve: the fields given are written, the others kept,
// and the values they replaced put back by applying the record returned.
#include <gtest/gtest.h>

#include <cstring>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/run_settings.h"
#include "test_env.h"

namespace {

TEST(RunSettings, AppliesTheGivenFieldsAndPutsBackWhatTheyReplaced) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    Env *e = env;
    e->pv.Method = 2;
    e->pv.Threads = 8;
    e->pv.Cutoff = 5.0;
    e->pv.Presolve = -1;
    const ParamValues before = e->pv;

    RunSettings run = run_settings_keep();
    run.method = 1;
    run.threads = 1;
    run.cutoff = -3.5;
    run.output_flag = -1;
    RunSettings previous;
    run_settings_apply(e, &run, &previous);
    EXPECT_EQ(e->pv.Method, 1);
    EXPECT_EQ(e->pv.Threads, 1);
    EXPECT_EQ(e->pv.Cutoff, -3.5);
    EXPECT_EQ(e->pv.OutputFlag, -1);
    EXPECT_EQ(e->pv.Presolve, -1) << "a field at its keep value is left alone";
    EXPECT_EQ(previous.presolve, RUN_KEEP) << "only the fields applied are returned";

    run_settings_apply(e, &previous, nullptr);
    EXPECT_EQ(e->pv.Method, before.Method);
    EXPECT_EQ(e->pv.Threads, before.Threads);
    EXPECT_EQ(e->pv.Cutoff, before.Cutoff);
    EXPECT_EQ(e->pv.OutputFlag, before.OutputFlag);
    EXPECT_EQ(e->pv.Presolve, before.Presolve);

    // The fields of the sub-solves of heuristics and separators.
    run = run_settings_keep();
    run.seed = 7;
    run.solution_limit = 3;
    run.best_bd_stop = 2.5;
    run.vtime_soft_limit = 1e9;
    run_settings_apply(e, &run, &previous);
    EXPECT_EQ(e->pv.Seed, 7);
    EXPECT_EQ(e->pv.SolutionLimit, 3);
    EXPECT_EQ(e->pv.BestBdStop, 2.5);
    EXPECT_EQ(e->pv.KEST_PAR_VTIMESOFTLIMIT, 1e9);
    run_settings_apply(e, &previous, nullptr);
    EXPECT_EQ(e->pv.Seed, before.Seed);
    EXPECT_EQ(e->pv.SolutionLimit, before.SolutionLimit);
    EXPECT_EQ(e->pv.BestBdStop, before.BestBdStop);
    EXPECT_EQ(e->pv.KEST_PAR_VTIMESOFTLIMIT, before.KEST_PAR_VTIMESOFTLIMIT);

    const RunSettings keep = run_settings_keep();
    run_settings_apply(e, &keep, &previous);
    EXPECT_EQ(e->pv.Method, before.Method);
    KSMfreeenv(env);
}

// Every field of the record reaches its own parameter slot and comes back:
// a record with each field set to a value its parameter does not hold
// writes exactly that slot, and the record it hands back restores it.
TEST(RunSettings, EachFieldWritesItsOwnParameter) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    Env *e = env;
    struct IntCase {
        const char *name;
        int RunSettings::*field;
        int ParamValues::*slot;
    };
    const IntCase ints[] = {
        {"Symmetry", &RunSettings::symmetry, &ParamValues::Symmetry},
        {"PreCrush", &RunSettings::pre_crush, &ParamValues::PreCrush},
        {"QCPDual", &RunSettings::qcp_dual, &ParamValues::QCPDual},
        {"LPWarmStart", &RunSettings::lp_warm_start, &ParamValues::LPWarmStart},
        {"SolutionTarget", &RunSettings::solution_target, &ParamValues::SolutionTarget},
        {"LPSTATS", &RunSettings::lp_stats, &ParamValues::KEST_PAR_LPSTATS},
        {"InfUnbdInfo", &RunSettings::inf_unbd_info, &ParamValues::InfUnbdInfo},
        {"CROSSOVERDETERMINISTIC", &RunSettings::crossover_deterministic,
         &ParamValues::KEST_PAR_CROSSOVERDETERMINISTIC},
        {"EARLYQUIT", &RunSettings::early_quit, &ParamValues::KEST_PAR_EARLYQUIT},
        {"PRIMDUALSWITCH", &RunSettings::prim_dual_switch, &ParamValues::KEST_PAR_PRIMDUALSWITCH},
        {"EXACTNORM", &RunSettings::exact_norm, &ParamValues::KEST_PAR_EXACTNORM},
        {"PDHGSAVEMATRIX", &RunSettings::pdhg_save_matrix, &ParamValues::KEST_PAR_PDHGSAVEMATRIX},
        {"BARSAVEMATRIX", &RunSettings::bar_save_matrix, &ParamValues::KEST_PAR_BARSAVEMATRIX},
        {"LPDISCONNECTED", &RunSettings::lp_disconnected, &ParamValues::KEST_PAR_LPDISCONNECTED},
        {"ConcurrentMIP", &RunSettings::concurrent_mip, &ParamValues::ConcurrentMIP},
        {"FORCEMIP", &RunSettings::force_mip, &ParamValues::KEST_PAR_FORCEMIP},
        {"PRERESTART", &RunSettings::pre_restart, &ParamValues::KEST_PAR_PRERESTART},
        {"OptimalityTarget", &RunSettings::optimality_target, &ParamValues::OptimalityTarget},
        {"MLALGSELECTION", &RunSettings::ml_alg_selection, &ParamValues::KEST_PAR_MLALGSELECTION},
        {"ConcurrentJobs", &RunSettings::concurrent_jobs, &ParamValues::ConcurrentJobs},
        {"DistributedMIPJobs", &RunSettings::distributed_mip_jobs,
         &ParamValues::DistributedMIPJobs},
        {"CONCURRENTLOGS", &RunSettings::concurrent_logs, &ParamValues::KEST_PAR_CONCURRENTLOGS},
        {"RINS", &RunSettings::rins, &ParamValues::RINS},
        {"NoRelTreeHeur", &RunSettings::no_rel_tree_heur, &ParamValues::NoRelTreeHeur},
        {"CutAggPasses", &RunSettings::cut_agg_passes, &ParamValues::CutAggPasses},
        {"GomoryPasses", &RunSettings::gomory_passes, &ParamValues::GomoryPasses},
        {"FEASJUMP", &RunSettings::feas_jump, &ParamValues::KEST_PAR_FEASJUMP},
        {"ROOTPROBE", &RunSettings::root_probe, &ParamValues::KEST_PAR_ROOTPROBE},
        {"NODEPROBE", &RunSettings::node_probe, &ParamValues::KEST_PAR_NODEPROBE},
        {"UpdateMode", &RunSettings::update_mode, &ParamValues::UpdateMode},
        {"MIQCPMethod", &RunSettings::miqcp_method, &ParamValues::MIQCPMethod},
    };
    struct DblCase {
        const char *name;
        double RunSettings::*field;
        double ParamValues::*slot;
    };
    const DblCase dbls[] = {
        {"PREINFBND", &RunSettings::pre_inf_bound, &ParamValues::KEST_PAR_PREINFBND},
        {"FIXTOL", &RunSettings::fix_tol, &ParamValues::KEST_PAR_FIXTOL},
        {"BarConvTol", &RunSettings::bar_conv_tol, &ParamValues::BarConvTol},
        {"PDHGEarlyCrossover", &RunSettings::pdhg_early_crossover,
         &ParamValues::PDHGEarlyCrossover},
        {"BestObjStop", &RunSettings::best_obj_stop, &ParamValues::BestObjStop},
        {"BestBdStop", &RunSettings::best_bd_stop, &ParamValues::BestBdStop},
        {"DYNAMICHEURFAC", &RunSettings::dynamic_heur_fac, &ParamValues::KEST_PAR_DYNAMICHEURFAC},
        {"CUTORTHTOL", &RunSettings::cut_orth_tol, &ParamValues::KEST_PAR_CUTORTHTOL},
        {"ROOTQCCUTTHR", &RunSettings::root_qc_cut_thr, &ParamValues::KEST_PAR_ROOTQCCUTTHR},
        {"ASPIRE", &RunSettings::aspire, &ParamValues::KEST_PAR_ASPIRE},
        {"ObjScale", &RunSettings::obj_scale, &ParamValues::ObjScale},
        {"AGGMULTLIMIT", &RunSettings::agg_mult_limit, &ParamValues::KEST_PAR_AGGMULTLIMIT},
    };
    for (const IntCase &c : ints) {
        SCOPED_TRACE(c.name);
        // Byte copies, so that the comparisons below see the same padding.
        ParamValues before;
        std::memcpy(&before, &e->pv, sizeof before);
        RunSettings run = run_settings_keep();
        run.*c.field = before.*c.slot + 7;
        RunSettings previous;
        run_settings_apply(e, &run, &previous);
        EXPECT_EQ(e->pv.*c.slot, before.*c.slot + 7);
        EXPECT_EQ(previous.*c.field, before.*c.slot);
        ParamValues expected;
        std::memcpy(&expected, &before, sizeof expected);
        expected.*c.slot = before.*c.slot + 7;
        EXPECT_EQ(std::memcmp(&e->pv, &expected, sizeof expected), 0) << "no other slot changes";
        run_settings_apply(e, &previous, nullptr);
        EXPECT_EQ(std::memcmp(&e->pv, &before, sizeof before), 0);
    }
    for (const DblCase &c : dbls) {
        SCOPED_TRACE(c.name);
        // Byte copies, so that the comparisons below see the same padding.
        ParamValues before;
        std::memcpy(&before, &e->pv, sizeof before);
        RunSettings run = run_settings_keep();
        run.*c.field = before.*c.slot + 0.25;
        RunSettings previous;
        run_settings_apply(e, &run, &previous);
        EXPECT_EQ(e->pv.*c.slot, before.*c.slot + 0.25);
        EXPECT_EQ(previous.*c.field, before.*c.slot);
        ParamValues expected;
        std::memcpy(&expected, &before, sizeof expected);
        expected.*c.slot = before.*c.slot + 0.25;
        EXPECT_EQ(std::memcmp(&e->pv, &expected, sizeof expected), 0) << "no other slot changes";
        run_settings_apply(e, &previous, nullptr);
        EXPECT_EQ(std::memcmp(&e->pv, &before, sizeof before), 0);
    }
    KSMfreeenv(env);
}

}  // namespace
