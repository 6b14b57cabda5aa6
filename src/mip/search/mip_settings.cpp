// Deriving a MIP search's settings from the parameters, scaling its
// Heuristics level, and the root search's warnings about its relaxation
// and the PDHG-based heuristic.
#include "mip/search/mip_settings.h"

#include <algorithm>

#include "mip/search/cut_classes.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "pdhg/gpu.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/threads.h"

// Turns environment parameters into the settings record a search carries. mip_settings_apply is
// the entry: a nested search copies its parent's record, a root search derives one from env, and
// both then have their Heuristics level scaled. The unscaled Heuristics value is kept once, on the
// root search, and shared by the searches nested under it. Deriving and inheriting overwrite the
// whole record, so mip_pdhgmip_checks, which sets a switch in it, has to run after them. The
// parent and root links must be in place before mip_settings_apply is called.
int32_t mip_cut_level(int32_t rule, int32_t param, int32_t cuts) {
    if (param >= 0) return param;
    // Levels stop at 2, so Cuts 3 counts as 2 here. With rule A1 and param -1, Cuts -1 gives 1,
    // Cuts 0 gives 0 and Cuts 3 gives 2.
    const int32_t capped = std::min(cuts, 2);
    switch (rule) {
    case MIP_CUT_RULE_A1: return cuts < 0 ? 1 : capped;
    case MIP_CUT_RULE_A2: return cuts < 0 ? 2 : capped;
    case MIP_CUT_RULE_A0: return cuts < 0 ? 0 : capped;
    case MIP_CUT_RULE_AM1: return cuts < 0 ? -1 : capped;
    // The B rules keep a class off until Cuts is aggressive: -1, 0 and 1 all give 0.
    case MIP_CUT_RULE_B1: return cuts >= 2 ? 1 : 0;
    case MIP_CUT_RULE_B2: return cuts >= 2 ? 2 : 0;
    default: return 0;
    }
}

int32_t mip_gomory_passes(int32_t param, int32_t cuts) {
    if (param >= 0 || cuts < 0) return param;
    switch (cuts) {
    case 0: return 0;
    case 1: return param;
    case 2: return 5;
    default: return -3;
    }
}

static void mip_settings_derive_cuts(const ParamValues &pv, MipCutSettings *cuts) {
    const int32_t c = pv.Cuts;
    int32_t count = 0;
    const CutClassRow *rows = mip_cut_classes(&count);
    for (int32_t k = 0; k < count; k++) {
        const CutClassRow &row = rows[k];
        // Each row pairs a parameter member with a level member. A row with a negative rule is
        // skipped, and its level stays 0 from the reset unless it is assigned below.
        if (row.rule >= 0) cuts->*row.level = mip_cut_level(row.rule, pv.*row.param, c);
    }
    cuts->gomory_passes = mip_gomory_passes(pv.GomoryPasses, c);
    // -1 stays for the model analysis, which may replace it.
    cuts->cut_agg_passes = pv.CutAggPasses;
    cuts->cut_lift = pv.KEST_PAR_CUTLIFT >= 1 ? pv.KEST_PAR_CUTLIFT : 0;
    // Outer approximation does not follow Cuts.
    cuts->oa_cuts = pv.OACuts < 0 ? 2 : pv.OACuts;
    cuts->cut_passes = pv.CutPasses;
}

void mip_settings_derive(const Env *env, int32_t in_sub_mip, MipSearchSettings *out) {
    const ParamValues &pv = env->pv;
    *out = MipSearchSettings{};
    // The reset above clears what earlier calls left in out. Fields not assigned here keep their
    // initial values, such as deal_factor 50 and restart marks of 0.
    mip_settings_derive_cuts(pv, &out->cuts);

    MipStrategySettings &st = out->strategy;
    st.var_branch = pv.VarBranch;
    st.sb_max_iters = pv.KEST_PAR_SBMAXITERS;
    st.dual_reductions = pv.DualReductions;
    st.symmetry = pv.DualReductions != 0 ? pv.Symmetry : 0;
    // Any nonzero parameter switches this on; the value 2 also needs OutputFlag to be at least 1.
    st.sol_reduction = pv.KEST_PAR_SOLREDUCTION == 0 ? 0 : (pv.OutputFlag < 1 ? 1 : 2);
    st.presymm_passes = in_sub_mip != 0 ? 0 : pv.KEST_PAR_PRESYMMPASSES;
    st.infproof_level = pv.KEST_PAR_INFPROOF;
    // A NaN compares unequal to 0 and so turns it on.
    st.disagg_lp = pv.KEST_PAR_DISAGGLPWORK != 0.0 ? 1 : 0;
    st.pool_search_mode = pv.PoolSearchMode;

    MipRelaxationSettings &rel = out->relaxation;
    rel.pre_q_linearize = pv.PreQLinearize;
    rel.q_obj_to_constr = pv.KEST_PAR_QOBJTOCONSTR;
    // Quad 1 runs the node LPs and the LP kernels in the extended build;
    // under -1 a node LP in numerical trouble switches to it.
    rel.quad = pv.Quad;
    rel.feasibility_tol = pv.FeasibilityTol;
    rel.optimality_tol = pv.OptimalityTol;
    rel.markowitz_tol = pv.MarkowitzTol;
    rel.miqcp_method = pv.MIQCPMethod;
    rel.fix_qcp_pretrans_lp = pv.KEST_PAR_FIXQCPUSEPRETRANSLP;

    out->heuristic.heuristics = pv.Heuristics;
    out->heuristic.requested = pv.Heuristics;
}

void mip_settings_inherit(const MipSearchSettings *parent, MipSearchSettings *out) {
    *out = *parent;
    // The copy above takes every field, so a new setting that belongs to one search alone must be
    // cleared here as well.
    out->strategy.presolve_symmetry_mark = 0;
    out->relaxation.miqcp_by_size = 0;
    out->relaxation.qc_row_count = 0;
}

void mip_settings_scale_heuristics(MipSearch *search, const Env *env) {
    MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    double &saved = root->heuristics.saved_heuristics;
    const double factor = env->pv.KEST_PAR_DYNAMICHEURFAC;
    double &level = search->settings.heuristic.heuristics;
    if (root->restarts.tree_restarts == 0) {
        // -1 means not saved yet. The first call stores the value on the root, and later calls
        // scale from it rather than from a level already scaled.
        if (saved == -1.0) saved = env->pv.Heuristics;
        if (factor != 1.0) {
            // With saved 0.05 and factor 2 the level becomes 0.1, for a nested search too, not
            // 0.2. With factor 30 the product 1.5 is cut to 1. A negative product leaves the level
            // as it was.
            const double scaled = saved * factor;
            if (scaled >= 0.0) level = std::min(scaled, 1.0);
        }
        return;
    }
    const MipSearch *parent = search->links.parent;
    // The exact comparison works because the parent's level was assigned from this same product.
    // With saved 0.05, factor 2 and a parent at 0.1, the nested search returns to 0.05; a search
    // nested under that one no longer matches and keeps the 0.05 it inherited.
    if (factor != 1.0 && parent != nullptr &&
        parent->settings.heuristic.heuristics == factor * saved && saved >= 0.0)
        level = std::min(saved, 1.0);
}

void mip_settings_apply(MipSearch *search, Env *env, int32_t in_sub_mip) {
    const MipSearch *parent = search->links.parent;
    if (parent != nullptr) {
        search->header.thread_count = parent->header.thread_count;
        search->restarts.inherited_flag = parent->restarts.inherited_flag;
        search->heuristics.fixed_charge = parent->heuristics.fixed_charge;
        mip_settings_inherit(&parent->settings, &search->settings);
    } else {
        search->header.thread_count = get_thread_count(env);
        search->header.worker_slots = get_thread_count_logical(env);
        search->header.workers_in_use = search->header.thread_count;
        mip_settings_derive(env, in_sub_mip, &search->settings);
        search->heuristics.fixed_charge = env->pv.KEST_PAR_FIXEDCHARGE != 0 ? 1 : 0;
    }
    // This must follow both branches, since each replaces the whole settings record and would undo
    // the scaling.
    mip_settings_scale_heuristics(search, env);
    // Whether heuristics run at all at the root and after a restart
    // follows the level asked of this search's own environment, whatever
    // the scaling makes of it.
    search->settings.heuristic.requested = search->header.env->pv.Heuristics;
}

static const char *mip_qp_root_method_name(int method) {
    if (method == 6) return "PDHG";
    if (method == 2) return "Barrier";
    return "Concurrent";
}

void mip_root_relaxation_warnings(Env *env, const Model *model) {
    const ParamValues &pv = env->pv;
    const int method = pv.Method;
    // Methods -1, 0 and 1 pass silently, and so does any method under NodeMethod 2. Only the log
    // is touched; Method itself is left unchanged.
    if (model_has_q_objective(model) && !model_is_qcp(model) && method != -1 && method != 0 &&
        method != 1 && pv.NodeMethod != 2) {
        log_printf(env, "Warning: %s not supported for solving QP root relaxation\n",
                   mip_qp_root_method_name(method));
        log_printf(env, "         Using dual simplex\n");
    }
    if (pv.NodeMethod == 6 && pv.PDHGGPU == 1 && pv.NodeLimit > 1.0)
        log_printf(env,
                   "Warning: using PDHG on GPU as node method without setting NodeLimit = 1 will "
                   "lead to performance degradation\n");
}

int mip_pdhgmip_checks(Env *env, const Model *creating, MipSearchSettings *settings) {
    const ParamValues &pv = env->pv;
    const bool asked = pv.PDHGMIPHeurSolutions >= 1 || pv.PDHGMIPHeurTime > 0.0 ||
                       pv.PDHGMIPHeurWork > 0.0;
    // A heuristic that was not requested, or is switched off, needs no warning and no GPU test.
    if (!asked || pv.KEST_PAR_PDHGMIPHEUR == 0) return 0;
    const bool has_sos = creating != nullptr && creating->data != nullptr &&
                         creating->data->num_sos > 0;
    if (has_sos || model_has_q_or_nl_constraints(creating) || model_is_nonlinear(creating)) {
        if (has_sos)
            log_printf(env, "Warning: PDHGMIP heuristic not available for models containing SOS "
                            "constraints\n");
        else
            log_printf(env, "Warning: PDHGMIP heuristic not available for nonlinear models\n");
        settings->heuristic.pdhgmip_off = 1;
        // With the heuristic ruled out the GPU is not tested, so a missing device is no error for
        // such a model.
        return 0;
    }
    if (pv.PDHGGPU != 1) return 0;
    if (pv.KEST_PAR_REQUIREGPU != 0) {
        const char *stop = "but KEST_PAR_REQUIREGPU is 1. Stopping.";
        // The first failed test ends the check, and the error stops the search from falling back
        // to the CPU.
        if (gpu_build_check(env, stop) == 0 || gpu_supported_check(env, stop) == 0)
            return ERR_DEVICE_UNAVAILABLE;
    }
    const char *cpu = "running PDHGMIPHeur on CPU instead";
    // The results are ignored on purpose: without a required GPU the heuristic may still run on
    // the CPU, so a failed test is not an error.
    gpu_build_check(env, cpu);
    gpu_supported_check(env, cpu);
    return 0;
}
