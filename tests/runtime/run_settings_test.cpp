// The settings of one solve: the fields given are written, the others kept,
// and the values they replaced put back by applying the record returned.
#include <gtest/gtest.h>

#include <cstring>

#include "kestrum_c.h"
#include "runtime/env.h"
#include "runtime/run_settings.h"
#include "test_env.h"

namespace {

// A field of the record, reached through its group.
#define KSM_RUN_FIELD(group, name) [](RunSettings &r) -> auto & { return r.group.name; }

// Runs three rounds on one environment: apply a record, check the slots, then apply the record
// handed back. Each round ends with the parameters as it found them, so the single snapshot in
// before serves all three.
TEST(RunSettings, AppliesTheGivenFieldsAndPutsBackWhatTheyReplaced) {
    KSMenv *env = nullptr;
    // A fatal assertion inside a helper only returns from that helper. The wrapper ends this test
    // as well, so nothing below runs on an environment that failed to start.
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    Env *e = env;
    // These start values differ from the ones requested below (2 to 1, 8 to 1, 5.0 to -3.5), so a
    // write that never happened cannot pass as a success.
    e->pv.Method = 2;
    e->pv.Threads = 8;
    e->pv.Cutoff = 5.0;
    e->pv.Presolve = -1;
    // A copy by value, taken after the assignments above and before the first apply. Later writes
    // to e->pv do not reach it.
    const ParamValues before = e->pv;

    // Start from the keep record, so that a field not assigned below stays at its keep value and
    // apply passes over it.
    RunSettings run = run_settings_keep();
    run.lp.method = 1;
    run.job.threads = 1;
    // Negative values are ordinary settings here: -3.5, and the -1 for the output flag below, must
    // reach their slots and not be taken for a request to keep.
    run.limit.cutoff = -3.5;
    run.job.output_flag = -1;
    RunSettings previous;
    // The third argument is an output. It receives the old value of each field that was applied
    // and the keep value for the rest, which makes it a complete record that can be applied in
    // turn.
    run_settings_apply(e, &run, &previous);
    EXPECT_EQ(e->pv.Method, 1);
    EXPECT_EQ(e->pv.Threads, 1);
    EXPECT_EQ(e->pv.Cutoff, -3.5);
    EXPECT_EQ(e->pv.OutputFlag, -1);
    EXPECT_EQ(e->pv.Presolve, -1) << "a field at its keep value is left alone";
    // If previous held the current Presolve value instead of the keep value, putting it back would
    // also overwrite a parameter this solve never set.
    EXPECT_EQ(previous.pre.presolve, RUN_KEEP) << "only the fields applied are returned";

    // Undoing is the same call with the returned record as input. The null third argument says
    // that the values replaced this time are not wanted.
    run_settings_apply(e, &previous, nullptr);
    EXPECT_EQ(e->pv.Method, before.Method);
    EXPECT_EQ(e->pv.Threads, before.Threads);
    EXPECT_EQ(e->pv.Cutoff, before.Cutoff);
    EXPECT_EQ(e->pv.OutputFlag, before.OutputFlag);
    EXPECT_EQ(e->pv.Presolve, before.Presolve);

    // The fields of the sub-solves of heuristics and separators.
    run = run_settings_keep();
    run.job.seed = 7;
    run.limit.solution_limit = 3;
    // 2.5 and 1e9 have exact double representations, so the checks below can compare with plain
    // equality.
    run.limit.best_bd_stop = 2.5;
    run.limit.vtime_soft_limit = 1e9;
    run_settings_apply(e, &run, &previous);
    EXPECT_EQ(e->pv.Seed, 7);
    EXPECT_EQ(e->pv.SolutionLimit, 3);
    EXPECT_EQ(e->pv.BestBdStop, 2.5);
    EXPECT_EQ(e->pv.KEST_PAR_VTIMESOFTLIMIT, 1e9);
    run_settings_apply(e, &previous, nullptr);
    // The snapshot from the start of the test still applies, because the first round restored what
    // it changed.
    EXPECT_EQ(e->pv.Seed, before.Seed);
    EXPECT_EQ(e->pv.SolutionLimit, before.SolutionLimit);
    EXPECT_EQ(e->pv.BestBdStop, before.BestBdStop);
    EXPECT_EQ(e->pv.KEST_PAR_VTIMESOFTLIMIT, before.KEST_PAR_VTIMESOFTLIMIT);

    // A record holding nothing but keep values must be accepted and change nothing. It is const,
    // since apply only reads its input record.
    const RunSettings keep = run_settings_keep();
    run_settings_apply(e, &keep, &previous);
    EXPECT_EQ(e->pv.Method, before.Method);
    // The environment is released through the pointer it was created with. e refers to the same
    // object and must not be used afterwards.
    KSMfreeenv(env);
}

// Every field of the record reaches its own parameter slot and comes back:
// a record with each field set to a value its parameter does not hold
// writes exactly that slot, and the record it hands back restores it.
TEST(RunSettings, EachFieldWritesItsOwnParameter) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    Env *e = env;
    // One row pairs a record field with the parameter slot it must write. The field is reached
    // through a function because a pointer to member cannot name a member nested inside a group.
    // The slot is a pointer to member so that one row works on the live parameters, the snapshot
    // and the expected copy alike.
    struct IntCase {
        const char *name;
        int &(*field)(RunSettings &);
        int ParamValues::*slot;
    };
    // The name only labels failures; the pairing of field and slot is what gets tested. A double
    // field placed here does not compile, because its lambda returns double & and cannot convert
    // to the int & function pointer.
    const IntCase ints[] = {
        {"NodeMethod", KSM_RUN_FIELD(sub, node_method), &ParamValues::NodeMethod},
        {"MIPFocus", KSM_RUN_FIELD(sub, mip_focus), &ParamValues::MIPFocus},
        {"RESTRICTION", KSM_RUN_FIELD(sub, restriction), &ParamValues::KEST_PAR_RESTRICTION},
        {"SubMIPCuts", KSM_RUN_FIELD(sub, sub_mip_cuts), &ParamValues::SubMIPCuts},
        {"CUTBASIS", KSM_RUN_FIELD(sub, cut_basis), &ParamValues::KEST_PAR_CUTBASIS},
        {"NODEPRE", KSM_RUN_FIELD(sub, node_pre), &ParamValues::KEST_PAR_NODEPRE},
        {"OACuts", KSM_RUN_FIELD(sub, oa_cuts), &ParamValues::OACuts},
        {"DUALDEGENMOVES", KSM_RUN_FIELD(sub, dual_degen_moves),
         &ParamValues::KEST_PAR_DUALDEGENMOVES},
        {"INTBASIS", KSM_RUN_FIELD(sub, int_basis), &ParamValues::KEST_PAR_INTBASIS},
        {"ADAPTCONSBAS", KSM_RUN_FIELD(sub, adapt_cons_bas), &ParamValues::KEST_PAR_ADAPTCONSBAS},
        {"CONCURRENTBIAS", KSM_RUN_FIELD(sub, concurrent_bias),
         &ParamValues::KEST_PAR_CONCURRENTBIAS},
        {"Symmetry", KSM_RUN_FIELD(pre, symmetry), &ParamValues::Symmetry},
        {"PreCrush", KSM_RUN_FIELD(pre, pre_crush), &ParamValues::PreCrush},
        {"QCPDual", KSM_RUN_FIELD(lp, qcp_dual), &ParamValues::QCPDual},
        {"LPWarmStart", KSM_RUN_FIELD(lp, lp_warm_start), &ParamValues::LPWarmStart},
        {"SolutionTarget", KSM_RUN_FIELD(mip, solution_target), &ParamValues::SolutionTarget},
        {"LPSTATS", KSM_RUN_FIELD(lp, lp_stats), &ParamValues::KEST_PAR_LPSTATS},
        {"InfUnbdInfo", KSM_RUN_FIELD(lp, inf_unbd_info), &ParamValues::InfUnbdInfo},
        {"CROSSOVERDETERMINISTIC", KSM_RUN_FIELD(lp, crossover_deterministic),
         &ParamValues::KEST_PAR_CROSSOVERDETERMINISTIC},
        {"EARLYQUIT", KSM_RUN_FIELD(lp, early_quit), &ParamValues::KEST_PAR_EARLYQUIT},
        {"PRIMDUALSWITCH", KSM_RUN_FIELD(lp, prim_dual_switch), &ParamValues::KEST_PAR_PRIMDUALSWITCH},
        {"EXACTNORM", KSM_RUN_FIELD(lp, exact_norm), &ParamValues::KEST_PAR_EXACTNORM},
        {"PDHGSAVEMATRIX", KSM_RUN_FIELD(lp, pdhg_save_matrix), &ParamValues::KEST_PAR_PDHGSAVEMATRIX},
        {"BARSAVEMATRIX", KSM_RUN_FIELD(lp, bar_save_matrix), &ParamValues::KEST_PAR_BARSAVEMATRIX},
        {"LPDISCONNECTED", KSM_RUN_FIELD(lp, lp_disconnected), &ParamValues::KEST_PAR_LPDISCONNECTED},
        {"ConcurrentMIP", KSM_RUN_FIELD(mip, concurrent_mip), &ParamValues::ConcurrentMIP},
        {"FORCEMIP", KSM_RUN_FIELD(mip, force_mip), &ParamValues::KEST_PAR_FORCEMIP},
        {"PRERESTART", KSM_RUN_FIELD(pre, pre_restart), &ParamValues::KEST_PAR_PRERESTART},
        {"OptimalityTarget", KSM_RUN_FIELD(lp, optimality_target), &ParamValues::OptimalityTarget},
        {"MLALGSELECTION", KSM_RUN_FIELD(job, ml_alg_selection), &ParamValues::KEST_PAR_MLALGSELECTION},
        {"ConcurrentJobs", KSM_RUN_FIELD(job, concurrent_jobs), &ParamValues::ConcurrentJobs},
        {"DistributedMIPJobs", KSM_RUN_FIELD(job, distributed_mip_jobs),
         &ParamValues::DistributedMIPJobs},
        {"CONCURRENTLOGS", KSM_RUN_FIELD(job, concurrent_logs), &ParamValues::KEST_PAR_CONCURRENTLOGS},
        {"RINS", KSM_RUN_FIELD(mip, rins), &ParamValues::RINS},
        {"NoRelTreeHeur", KSM_RUN_FIELD(mip, no_rel_tree_heur), &ParamValues::NoRelTreeHeur},
        {"CutAggPasses", KSM_RUN_FIELD(mip, cut_agg_passes), &ParamValues::CutAggPasses},
        {"GomoryPasses", KSM_RUN_FIELD(mip, gomory_passes), &ParamValues::GomoryPasses},
        {"FEASJUMP", KSM_RUN_FIELD(mip, feas_jump), &ParamValues::KEST_PAR_FEASJUMP},
        {"ROOTPROBE", KSM_RUN_FIELD(mip, root_probe), &ParamValues::KEST_PAR_ROOTPROBE},
        {"NODEPROBE", KSM_RUN_FIELD(mip, node_probe), &ParamValues::KEST_PAR_NODEPROBE},
        {"UpdateMode", KSM_RUN_FIELD(lp, update_mode), &ParamValues::UpdateMode},
        {"MIQCPMethod", KSM_RUN_FIELD(mip, miqcp_method), &ParamValues::MIQCPMethod},
        // multi-objective passes
        {"CONCURRENTMODE", KSM_RUN_FIELD(pass, concurrent_mode), &ParamValues::KEST_PAR_CONCURRENTMODE},
        {"FORCESTART", KSM_RUN_FIELD(pass, force_start), &ParamValues::KEST_PAR_FORCESTART},
        {"PoolSearchMode", KSM_RUN_FIELD(pass, pool_search_mode), &ParamValues::PoolSearchMode},
        {"StartNumber", KSM_RUN_FIELD(pass, start_number), &ParamValues::StartNumber},
    };
    // The reference type and the slot type are fixed in the struct, so double parameters need
    // their own row type and their own loop.
    struct DblCase {
        const char *name;
        double &(*field)(RunSettings &);
        double ParamValues::*slot;
    };
    const DblCase dbls[] = {
        {"SINGLESCENARIO", KSM_RUN_FIELD(sub, single_scenario),
         &ParamValues::KEST_PAR_SINGLESCENARIO},
        {"CONCURRENTVTSCALE", KSM_RUN_FIELD(sub, concurrent_vt_scale),
         &ParamValues::KEST_PAR_CONCURRENTVTSCALE},
        {"CONCURRENTVTOFS", KSM_RUN_FIELD(sub, concurrent_vt_ofs),
         &ParamValues::KEST_PAR_CONCURRENTVTOFS},
        {"PREINFBND", KSM_RUN_FIELD(pre, pre_inf_bound), &ParamValues::KEST_PAR_PREINFBND},
        {"FIXTOL", KSM_RUN_FIELD(pre, fix_tol), &ParamValues::KEST_PAR_FIXTOL},
        {"BarConvTol", KSM_RUN_FIELD(lp, bar_conv_tol), &ParamValues::BarConvTol},
        {"PDHGEarlyCrossover", KSM_RUN_FIELD(lp, pdhg_early_crossover),
         &ParamValues::PDHGEarlyCrossover},
        {"BestObjStop", KSM_RUN_FIELD(limit, best_obj_stop), &ParamValues::BestObjStop},
        {"BestBdStop", KSM_RUN_FIELD(limit, best_bd_stop), &ParamValues::BestBdStop},
        {"DYNAMICHEURFAC", KSM_RUN_FIELD(mip, dynamic_heur_fac), &ParamValues::KEST_PAR_DYNAMICHEURFAC},
        {"CUTORTHTOL", KSM_RUN_FIELD(mip, cut_orth_tol), &ParamValues::KEST_PAR_CUTORTHTOL},
        {"ROOTQCCUTTHR", KSM_RUN_FIELD(mip, root_qc_cut_thr), &ParamValues::KEST_PAR_ROOTQCCUTTHR},
        {"ASPIRE", KSM_RUN_FIELD(mip, aspire), &ParamValues::KEST_PAR_ASPIRE},
        {"ObjScale", KSM_RUN_FIELD(lp, obj_scale), &ParamValues::ObjScale},
        {"AGGMULTLIMIT", KSM_RUN_FIELD(pre, agg_mult_limit), &ParamValues::KEST_PAR_AGGMULTLIMIT},
        // multi-objective passes
        {"ImproveStartTime", KSM_RUN_FIELD(pass, improve_start_time), &ParamValues::ImproveStartTime},
        {"ImproveStartWork", KSM_RUN_FIELD(pass, improve_start_work), &ParamValues::ImproveStartWork},
    };
    // Each pass puts back what it wrote, so every row starts from the same parameter values and
    // the order of the rows does not matter.
    for (const IntCase &c : ints) {
        // Adds the row's name to failures reported in this pass; without it they would all point
        // at the same lines.
        SCOPED_TRACE(c.name);
        // Byte copies, so that the comparisons below see the same padding.
        ParamValues before;
        std::memcpy(&before, &e->pv, sizeof before);
        RunSettings run = run_settings_keep();
        // The accessor returns a reference, so this assigns into the record. A slot holding -1 is
        // asked to become 6, which always differs from the current value. The number need not be
        // meaningful for the parameter: the check below expects it in the slot unchanged, without
        // clamping.
        c.field(run) = before.*c.slot + 7;
        RunSettings previous;
        run_settings_apply(e, &run, &previous);
        EXPECT_EQ(e->pv.*c.slot, before.*c.slot + 7);
        EXPECT_EQ(c.field(previous), before.*c.slot);
        ParamValues expected;
        std::memcpy(&expected, &before, sizeof expected);
        // The expected image is the snapshot with this one slot changed. Comparing the whole
        // structure with it also catches a field wired to a neighbour's slot, which checking the
        // one slot would miss.
        expected.*c.slot = before.*c.slot + 7;
        EXPECT_EQ(std::memcmp(&e->pv, &expected, sizeof expected), 0) << "no other slot changes";
        run_settings_apply(e, &previous, nullptr);
        // Compares the whole structure again, so the undo must restore the slot and leave the
        // others alone.
        EXPECT_EQ(std::memcmp(&e->pv, &before, sizeof before), 0);
    }
    // The same protocol as the integer loop, starting from the parameters that loop restored.
    for (const DblCase &c : dbls) {
        SCOPED_TRACE(c.name);
        // Byte copies, so that the comparisons below see the same padding.
        ParamValues before;
        std::memcpy(&before, &e->pv, sizeof before);
        RunSettings run = run_settings_keep();
        c.field(run) = before.*c.slot + 0.25;
        RunSettings previous;
        run_settings_apply(e, &run, &previous);
        // Both sides come from the same expression, so any rounding, as in 1e-8 + 0.25, is
        // identical and exact equality is the right test.
        EXPECT_EQ(e->pv.*c.slot, before.*c.slot + 0.25);
        EXPECT_EQ(c.field(previous), before.*c.slot);
        ParamValues expected;
        std::memcpy(&expected, &before, sizeof expected);
        expected.*c.slot = before.*c.slot + 0.25;
        EXPECT_EQ(std::memcmp(&e->pv, &expected, sizeof expected), 0) << "no other slot changes";
        run_settings_apply(e, &previous, nullptr);
        // A byte comparison is stricter than ==: a slot that held 0.0 and came back as -0.0 would
        // fail here.
        EXPECT_EQ(std::memcmp(&e->pv, &before, sizeof before), 0);
    }
    KSMfreeenv(env);
}

}  // namespace
