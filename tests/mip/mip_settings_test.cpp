// The settings a MIP search derives from the parameters: the cut levels
// resolved against Cuts, the other derived choices, the copy a nested search
// takes from its parent, the scaled Heuristics level, and the root warnings
// about the relaxation method and the PDHG-based heuristic.  None of them
// writes a parameter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "kestrum_c.h"
#include "mip/search/cut_classes.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_settings.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

// Exercises the step from parameters to search settings by setting parameters, running the derive,
// inherit, scale or check functions, and comparing the resulting struct fields and log text with
// fixed values. Two parameter blocks are in play: the fixture's env, set mostly through the public
// setters, and the model's own environment, written directly through menv(). The settings tests
// mostly need no model, while the warning tests build one first, since the log is captured from
// it. Scaling works on a level already derived or inherited, so the tests keep that order. Nested
// searches are made by hand, by linking one search to another as parent and root.
class MipSettings : public QuietEnvTest {
  protected:
    // A model of two integer columns and one row; quadratic adds an
    // objective term x0^2, qconstr a quadratic row, sos an SOS1 set.
    void make_model(bool quadratic, bool qconstr = false, bool sos = false) {
        double obj[2] = {1, 1};
        char vtype[2] = {'I', 'I'};
        double ub[2] = {10, 10};
        ASSERT_EQ(KSMnewmodel(env, &model, "m", 2, obj, nullptr, ub, vtype, nullptr), 0);
        int ind[2] = {0, 1};
        double val[2] = {1, 1};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '>', 1, "r"), 0);
        if (quadratic) {
            int q[1] = {0};
            double qv[1] = {1};
            ASSERT_EQ(KSMaddqpterms(model, 1, q, q, qv), 0);
        }
        if (qconstr) {
            int q[1] = {1};
            double qv[1] = {1};
            ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, q, q, qv, '<', 4, "q"), 0);
        }
        if (sos) {
            // The set takes its members from ind, so it holds x0 and x1 with weights 1 and 2.
            int types[1] = {1}, beg[1] = {0};
            double w[2] = {1, 2};
            ASSERT_EQ(KSMaddsos(model, 1, 2, types, beg, ind, w), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        // Captured last, once the model is complete, so the tests start from what is logged after
        // the setup.
        capture_model_log(model, &log);
    }
    // Needs a model: it reads through the model pointer, so a test must call make_model first.
    // After a model is freed and remade, the values written here before are gone with the old
    // environment and must be set again.
    Env *menv() { return model->env; }

    std::string log;
};

MipSearchSettings derive(Env *env, int sub_mip = 0) {
    MipSearchSettings s;
    mip_settings_derive(env, sub_mip, &s);
    return s;
}

// Each cut class's parameter sets its own level and no other class's: a
// class whose parameter and level were paired wrongly would move another
// level or keep its own automatic.
TEST_F(MipSettings, EachCutClassParameterSetsItsOwnLevel) {
    make_model(false);
    int32_t count = 0;
    const CutClassRow *rows = mip_cut_classes(&count);
    // The baseline is taken before any class parameter is touched. The inner loop compares every
    // class but the one being moved with it.
    const MipSearchSettings automatic = derive(menv());
    for (int32_t k = 0; k < count; k++) {
        const CutClassRow &c = rows[k];
        // A row with a negative rule is not held to the pattern tested here, so it is skipped both
        // as the class being changed and, below, as one being compared.
        if (c.rule < 0) continue;
        SCOPED_TRACE(c.name);
        ParamValues &pv = menv()->pv;
        // Put back after both values have been tried. Otherwise the next class would be compared
        // with a baseline that no longer matches the parameters.
        const int saved = pv.*c.param;
        // Two values are needed because an automatic level may equal one of them. With Cuts at -1,
        // cover cuts resolve to 2, so 0 shows the change, while projected implied cuts resolve to
        // 0, so 2 shows it.
        for (const int value : {0, 2}) {
            pv.*c.param = value;
            const MipSearchSettings s = derive(menv());
            for (int32_t i = 0; i < count; i++) {
                if (rows[i].rule < 0) continue;
                const int32_t expected = i == k ? value : automatic.cuts.*rows[i].level;
                EXPECT_EQ(s.cuts.*rows[i].level, expected) << rows[i].name << " at " << value;
            }
        }
        pv.*c.param = saved;
    }
}

// Every cut-class parameter at its automatic -1: each rule resolved against
// each value of Cuts, Gomory passes included.
TEST_F(MipSettings, AutomaticCutClassesFollowCuts) {
    struct Row {
        int cuts;
        int cover, implied, inf_proof, clique, mir, zero_half;
        int proj_implied, submip, ksmcut1, mipsep, lift_project, oa, gomory;
    };
    // The rows for Cuts 2 and 3 agree in every level; the Gomory column alone, 5 against -3, tells
    // them apart. Lift-and-project stays at -1 when Cuts is -1, so an automatic value can survive
    // the derivation.
    const Row rows[] = {
        {-1, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0, -1, 2, -1},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0},
        {1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 2, -1},
        {2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 5},
        {3, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, -3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.cuts);
        ASSERT_EQ(KSMsetintparam(env, "Cuts", r.cuts), 0);
        const MipCutSettings c = derive(env).cuts;
        EXPECT_EQ(c.cover_cuts, r.cover);
        EXPECT_EQ(c.implied_cuts, r.implied);
        EXPECT_EQ(c.inf_proof_cuts, r.inf_proof);
        EXPECT_EQ(c.clique_cuts, r.clique);
        EXPECT_EQ(c.mir_cuts, r.mir);
        EXPECT_EQ(c.zero_half_cuts, r.zero_half);
        // Symmetry, dual implied and PSD cuts have no column of their own because they resolve to
        // the same levels as clique cuts for each value of Cuts.
        EXPECT_EQ(c.symm_cuts, r.clique);
        EXPECT_EQ(c.dual_implied_cuts, r.clique);
        EXPECT_EQ(c.psd_cuts, r.clique);
        EXPECT_EQ(c.proj_implied_cuts, r.proj_implied);
        EXPECT_EQ(c.submip_cuts, r.submip);
        EXPECT_EQ(c.ksmcut1_cuts, r.ksmcut1);
        EXPECT_EQ(c.mipsep_cuts, r.mipsep);
        EXPECT_EQ(c.lift_project_cuts, r.lift_project);
        EXPECT_EQ(c.oa_cuts, r.oa);
        EXPECT_EQ(c.gomory_passes, r.gomory);
        // Aggregation passes and cut lifting are the same in all rows: they do not follow Cuts.
        EXPECT_EQ(c.cut_agg_passes, -1);
        EXPECT_EQ(c.cut_lift, 0);
    }
}

// A class parameter of 0 or more stands whatever Cuts says, and so do
// explicit Gomory passes; OACuts ignores Cuts.
TEST_F(MipSettings, ExplicitCutParametersStand) {
    // With Cuts at 0 an automatic class resolves to 0, as mir_cuts shows below, so a cover level
    // of 1 can come only from its own parameter.
    ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "CoverCuts", 1), 0);
    ASSERT_EQ(KSMsetintparam(env, "ProjImpliedCuts", 2), 0);
    ASSERT_EQ(KSMsetintparam(env, "GomoryPasses", 7), 0);
    ASSERT_EQ(KSMsetintparam(env, "OACuts", 1), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_CUTLIFT", 2), 0);
    MipCutSettings c = derive(env).cuts;
    EXPECT_EQ(c.cover_cuts, 1);
    EXPECT_EQ(c.proj_implied_cuts, 2);
    EXPECT_EQ(c.gomory_passes, 7);
    EXPECT_EQ(c.oa_cuts, 1);
    EXPECT_EQ(c.cut_lift, 2);
    EXPECT_EQ(c.mir_cuts, 0);
    // Cuts 1 keeps the automatic Gomory value itself.
    EXPECT_EQ(mip_gomory_passes(-1, 1), -1);
    // Zero passes count as an explicit choice: the result is 0, where the automatic -1 under Cuts
    // 3 would give -3.
    EXPECT_EQ(mip_gomory_passes(0, 3), 0);
}

TEST_F(MipSettings, DerivedStrategyAndRelaxationChoices) {
    ASSERT_EQ(KSMsetintparam(env, "Symmetry", 2), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PRESYMMPASSES", 3), 0);
    ASSERT_EQ(KSMsetdblparam(env, "FeasibilityTol", 1e-7), 0);
    MipSearchSettings s = derive(env);
    EXPECT_EQ(s.strategy.symmetry, 2);
    EXPECT_EQ(s.strategy.presymm_passes, 3);
    EXPECT_EQ(s.relaxation.feasibility_tol, 1e-7);
    EXPECT_EQ(s.strategy.deal_factor, 50.0);
    EXPECT_EQ(s.heuristic.heuristics, 0.05);
    // OutputFlag is 0 in this environment: solution reduction level 1.
    EXPECT_EQ(s.strategy.sol_reduction, 1);
    EXPECT_EQ(s.strategy.disagg_lp, 1);  // the automatic -1 is not 0

    // Deriving for a sub-MIP drops the 3 symmetry passes asked for above to 0.
    EXPECT_EQ(derive(env, 1).strategy.presymm_passes, 0);
    // Symmetry is still set to 2 here, yet the derived level becomes 0: switching dual reductions
    // off overrides it.
    ASSERT_EQ(KSMsetintparam(env, "DualReductions", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SOLREDUCTION", 0), 0);
    ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_DISAGGLPWORK", 0), 0);
    s = derive(env);
    EXPECT_EQ(s.strategy.symmetry, 0);
    EXPECT_EQ(s.strategy.sol_reduction, 0);
    EXPECT_EQ(s.strategy.disagg_lp, 0);
    // The same reduction parameter is now combined with output switched on, which raises the
    // derived level to 2.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_SOLREDUCTION", 1), 0);
    env->pv.OutputFlag = 1;
    // Only a work value equal to 0 turns the disaggregated LP off. NaN compares unequal to 0, so
    // it must give 1, as -1 does; a rewrite as a test for greater than 0 would break both.
    env->pv.KEST_PAR_DISAGGLPWORK = std::numeric_limits<double>::quiet_NaN();
    s = derive(env);
    EXPECT_EQ(s.strategy.sol_reduction, 2);
    EXPECT_EQ(s.strategy.disagg_lp, 1);
}

// A nested search keeps what its parent chose even after the parameters
// changed, except the marks that belong to one search.
TEST_F(MipSettings, NestedSearchKeepsParentChoices) {
    ASSERT_EQ(KSMsetintparam(env, "Cuts", 2), 0);
    MipSearchSettings parent = derive(env);
    // None of these values comes from the parameters. They are set by hand so that the child can
    // be seen to copy some of them and to reset others to 0.
    parent.strategy.presolve_symmetry_mark = 1;
    parent.strategy.symmetry_state = 3;
    parent.relaxation.miqcp_by_size = 1;
    parent.relaxation.qc_row_count = 4;
    parent.heuristic.heuristics = 0.5;
    // A child that derived its settings afresh would now get 0 for both MIR cuts and Gomory
    // passes, not the parent's 2 and 5.
    ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
    MipSearchSettings child;
    mip_settings_inherit(&parent, &child);
    EXPECT_EQ(child.cuts.mir_cuts, 2);
    EXPECT_EQ(child.cuts.gomory_passes, 5);
    EXPECT_EQ(child.strategy.symmetry_state, 3);
    EXPECT_EQ(child.heuristic.heuristics, 0.5);
    EXPECT_EQ(child.strategy.presolve_symmetry_mark, 0);
    EXPECT_EQ(child.relaxation.miqcp_by_size, 0);
    EXPECT_EQ(child.relaxation.qc_row_count, 0);
}

TEST_F(MipSettings, HeuristicsScaledByDynamicFactor) {
    struct Row {
        double factor, heuristics, level;
    };
    // The scaled level is capped at 1: 40 * 0.05 would be 2. The first row gives 0.5 * 0.05 =
    // 0.025, and a factor of 1 leaves 0.3 alone.
    const Row rows[] = {{0.5, 0.05, 0.025}, {40.0, 0.05, 1.0}, {1.0, 0.3, 0.3}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.factor);
        ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_DYNAMICHEURFAC", r.factor), 0);
        ASSERT_EQ(KSMsetdblparam(env, "Heuristics", r.heuristics), 0);
        MipSearch *search = nullptr;
        ASSERT_EQ(mip_search_new(env, &search), 0);
        mip_settings_derive(env, 0, &search->settings);
        mip_settings_scale_heuristics(search, env);
        EXPECT_DOUBLE_EQ(search->settings.heuristic.heuristics, r.level);
        // The unscaled level is kept on the search, since a nested search may have to return to it
        // after a tree restart.
        EXPECT_EQ(search->heuristics.saved_heuristics, r.heuristics);
        // The level asked stays as set: it decides whether heuristics
        // run at all.
        EXPECT_EQ(search->settings.heuristic.requested, r.heuristics);
        mip_free_search(env, &search);
    }
}

// After a tree restart a nested search whose parent ran at the scaled
// level goes back to the saved one; one whose parent did not keeps it.
TEST_F(MipSettings, HeuristicsAfterTreeRestart) {
    ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_DYNAMICHEURFAC", 0.5), 0);
    MipSearch *root = nullptr, *nested = nullptr;
    ASSERT_EQ(mip_search_new(env, &root), 0);
    ASSERT_EQ(mip_search_new(env, &nested), 0);
    mip_settings_derive(env, 0, &root->settings);
    mip_settings_scale_heuristics(root, env);
    // Set after the root has been scaled, so the root already runs at 0.025 with 0.05 saved.
    root->restarts.tree_restarts = 1;
    nested->links.parent = root;
    nested->links.root = root;
    // The nested search first inherits 0.025, which is the root's scaled level, and the scaling
    // step then replaces it with the saved 0.05.
    mip_settings_inherit(&root->settings, &nested->settings);
    mip_settings_scale_heuristics(nested, env);
    EXPECT_DOUBLE_EQ(nested->settings.heuristic.heuristics, 0.05);

    // 0.2 is not the scaled level 0.025, so the nested search must keep it: neither restored to
    // 0.05 nor multiplied to 0.1.
    root->settings.heuristic.heuristics = 0.2;
    mip_settings_inherit(&root->settings, &nested->settings);
    mip_settings_scale_heuristics(nested, env);
    EXPECT_DOUBLE_EQ(nested->settings.heuristic.heuristics, 0.2);
    EXPECT_EQ(root->heuristics.saved_heuristics, 0.05);
    // The nested search goes first because its links still point at the root.
    mip_free_search(env, &nested);
    mip_free_search(env, &root);
}

TEST_F(MipSettings, QpRootMethodWarnings) {
    struct Row {
        bool quadratic, qconstr;
        int method, node_method;
        const char *expected;  // null: no line
    };
    // An explicit node method does not always silence the warning: 2 does for concurrent, but PDHG
    // with node method 1 still warns. A linear objective, or a quadratic row beside the quadratic
    // objective, gives no line at all.
    const Row rows[] = {
        {true, false, 2, -1, "Warning: Barrier not supported for solving QP root relaxation\n"},
        {true, false, 3, -1, "Warning: Concurrent not supported for solving QP root relaxation\n"},
        {true, false, 6, 1, "Warning: PDHG not supported for solving QP root relaxation\n"},
        {true, false, 3, 2, nullptr},
        {true, false, 1, -1, nullptr},
        {true, false, -1, -1, nullptr},
        {false, false, 2, -1, nullptr},
        {true, true, 2, -1, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.method << " " << r.node_method << " q " << r.quadratic
                                        << " qc " << r.qconstr);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_NO_FATAL_FAILURE(make_model(r.quadratic, r.qconstr));
        // Written after make_model because these values live in the environment of the model just
        // built.
        menv()->pv.Method = r.method;
        menv()->pv.NodeMethod = r.node_method;
        mip_root_relaxation_warnings(menv(), model);
        // The whole log is compared, so a missing second line or any extra one fails the case.
        if (r.expected == nullptr)
            EXPECT_EQ(log, "");
        else
            EXPECT_EQ(log, std::string(r.expected) + "         Using dual simplex\n");
    }
}

TEST_F(MipSettings, PdhgNodeMethodWantsNodeLimitOne) {
    ASSERT_NO_FATAL_FAILURE(make_model(false));
    const char *line =
        "Warning: using PDHG on GPU as node method without setting NodeLimit = 1 will lead to "
        "performance degradation\n";
    menv()->pv.NodeMethod = 6;
    menv()->pv.PDHGGPU = 1;
    mip_root_relaxation_warnings(menv(), model);
    EXPECT_EQ(log, line);
    log.clear();
    menv()->pv.NodeLimit = 1;
    mip_root_relaxation_warnings(menv(), model);
    EXPECT_EQ(log, "");
}

TEST_F(MipSettings, PdhgHeuristicChecks) {
    ASSERT_NO_FATAL_FAILURE(make_model(false));
    // Derived once, before the PDHG parameters change, and passed to all four calls. The changing
    // results therefore come from the parameters read at each call, not from these settings.
    MipSearchSettings s = derive(menv());
    // Not asked for: nothing, whatever the GPU parameters say.
    menv()->pv.PDHGGPU = 1;
    menv()->pv.KEST_PAR_REQUIREGPU = 1;
    EXPECT_EQ(mip_pdhgmip_checks(menv(), model, &s), 0);
    EXPECT_EQ(log, "");

    // Asking for a number of solutions is one way to request the heuristic; a time or a work
    // amount, used in the tests below, are others.
    menv()->pv.PDHGMIPHeurSolutions = 1;
    EXPECT_EQ(mip_pdhgmip_checks(menv(), model, &s), ERR_DEVICE_UNAVAILABLE);
    EXPECT_EQ(log, "Not a GPU build - but KEST_PAR_REQUIREGPU is 1. Stopping.\n");

    log.clear();
    menv()->pv.KEST_PAR_REQUIREGPU = 0;
    EXPECT_EQ(mip_pdhgmip_checks(menv(), model, &s), 0);
    EXPECT_EQ(log, "Not a GPU build - running PDHGMIPHeur on CPU instead\n");
    // Falling back to the CPU is not the same as being ruled out, so the off mark stays 0.
    EXPECT_EQ(s.heuristic.pdhgmip_off, 0);

    log.clear();
    // This switch wins over the request: PDHGMIPHeurSolutions is still 1, yet nothing is logged.
    menv()->pv.KEST_PAR_PDHGMIPHEUR = 0;
    EXPECT_EQ(mip_pdhgmip_checks(menv(), model, &s), 0);
    EXPECT_EQ(log, "");
}

TEST_F(MipSettings, PdhgHeuristicRuledOutByModel) {
    struct Row {
        bool quadratic, qconstr, sos;
        const char *expected;
    };
    // The second row has both an SOS set and a quadratic row and expects the SOS message, which
    // fixes the order of the two checks. One message is printed, not both.
    const Row rows[] = {
        {false, false, true,
         "Warning: PDHGMIP heuristic not available for models containing SOS constraints\n"},
        {false, true, true,
         "Warning: PDHGMIP heuristic not available for models containing SOS constraints\n"},
        {false, true, false, "Warning: PDHGMIP heuristic not available for nonlinear models\n"},
        {true, false, false, "Warning: PDHGMIP heuristic not available for nonlinear models\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.quadratic << r.qconstr << r.sos);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_NO_FATAL_FAILURE(make_model(r.quadratic, r.qconstr, r.sos));
        MipSearchSettings s = derive(menv());
        menv()->pv.PDHGMIPHeurTime = 5;
        menv()->pv.PDHGGPU = 1;
        menv()->pv.KEST_PAR_REQUIREGPU = 1;
        // Ruled out before the GPU is asked for: no error.
        EXPECT_EQ(mip_pdhgmip_checks(menv(), model, &s), 0);
        EXPECT_EQ(log, r.expected);
        EXPECT_EQ(s.heuristic.pdhgmip_off, 1);
    }
}

// Deriving, scaling and warning leave every parameter as it was, in the
// user's environment and in the model's.
TEST_F(MipSettings, NoParameterWritten) {
    // The quadratic objective with Method 2 reaches the barrier warning, and the SOS set with
    // PDHGMIPHeurWork reaches the rule-out, so both paths run before the blocks are compared.
    ASSERT_NO_FATAL_FAILURE(make_model(true, false, true));
    ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_DYNAMICHEURFAC", 0.5), 0);
    menv()->pv.KEST_PAR_DYNAMICHEURFAC = 0.5;
    menv()->pv.Method = 2;
    menv()->pv.PDHGMIPHeurWork = 3;
    menv()->pv.PDHGGPU = 1;
    ParamValues user_before, model_before;
    // Copying the blocks whole catches a write to any parameter, not just those named here. The
    // copies must follow the last assignment above, or the test's own writes would show up as
    // differences.
    std::memcpy(&user_before, &env->pv, sizeof user_before);
    std::memcpy(&model_before, &menv()->pv, sizeof model_before);

    MipSearch *search = nullptr;
    ASSERT_EQ(mip_search_new(env, &search), 0);
    mip_settings_derive(env, 0, &search->settings);
    mip_settings_scale_heuristics(search, env);
    mip_root_relaxation_warnings(menv(), model);
    EXPECT_EQ(mip_pdhgmip_checks(menv(), model, &search->settings), 0);
    EXPECT_EQ(search->settings.heuristic.pdhgmip_off, 1);
    EXPECT_DOUBLE_EQ(search->settings.heuristic.heuristics, 0.025);
    // Freed before the comparison, so a write made while freeing would be caught as well.
    mip_free_search(env, &search);

    EXPECT_EQ(std::memcmp(&user_before, &env->pv, sizeof user_before), 0);
    EXPECT_EQ(std::memcmp(&model_before, &menv()->pv, sizeof model_before), 0);
    EXPECT_EQ(env->pv.Heuristics, 0.05);
    EXPECT_EQ(menv()->pv.PDHGMIPHeurWork, 3);
}

}  // namespace

namespace {

// The creation step: a root search takes its threads and settings from the
// environment, a nested one its parent's, later parameter changes aside.
TEST_F(MipSettings, CreationStepRootAndNested) {
    ASSERT_EQ(KSMsetintparam(env, "Threads", 3), 0);
    ASSERT_EQ(KSMsetintparam(env, "Cuts", 2), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_FIXEDCHARGE", 1), 0);
    ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_DYNAMICHEURFAC", 0.5), 0);
    MipSearch *root = nullptr, *nested = nullptr;
    ASSERT_EQ(mip_search_new(env, &root), 0);
    ASSERT_EQ(mip_search_new(env, &nested), 0);
    // One call both derives and scales: the level ends at 0.05 * 0.5 = 0.025, while the requested
    // level stays 0.05.
    mip_settings_apply(root, env, 0);
    EXPECT_EQ(root->header.thread_count, 3);
    EXPECT_EQ(root->header.workers_in_use, 3);
    EXPECT_GE(root->header.worker_slots, root->header.thread_count);
    EXPECT_EQ(root->heuristics.fixed_charge, 1);
    EXPECT_EQ(root->settings.cuts.gomory_passes, 5);
    EXPECT_DOUBLE_EQ(root->settings.heuristic.heuristics, 0.025);
    EXPECT_EQ(root->settings.heuristic.requested, 0.05);

    root->restarts.inherited_flag = 1;
    root->settings.strategy.presolve_symmetry_mark = -1;
    // Each parameter now differs from what the root took. A nested search reading the environment
    // would get 1 thread, no Gomory passes and no fixed-charge setting.
    ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_FIXEDCHARGE", 0), 0);
    // The parent link is what makes the next call inherit; the last argument is 0 for both
    // searches.
    nested->links.parent = root;
    nested->links.root = root;
    mip_settings_apply(nested, env, 0);
    EXPECT_EQ(nested->header.thread_count, 3);
    EXPECT_EQ(nested->restarts.inherited_flag, 1);
    EXPECT_EQ(nested->heuristics.fixed_charge, 1);
    EXPECT_EQ(nested->settings.cuts.gomory_passes, 5);
    EXPECT_EQ(nested->settings.cuts.mir_cuts, 2);
    EXPECT_EQ(nested->settings.strategy.presolve_symmetry_mark, 0);
    // The inherited level is not scaled a second time, which would give 0.0125. No tree restart
    // has happened, so it does not return to 0.05 either.
    EXPECT_DOUBLE_EQ(nested->settings.heuristic.heuristics, 0.025);
    mip_free_search(env, &nested);
    mip_free_search(env, &root);
}

}  // namespace
