// The cut settings a restart chooses for the nested search: the classes
// the user left automatic (-1) are switched off, strengthened or kept by
// what the tree showed, and the inherit flag says whether the nested
// search starts from the pseudocosts and active cuts of this one.
#include "mip/search/restart_cut_settings.h"

#include "mip/search/cut_classes.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "runtime/env.h"

namespace {

// Calls f on every cut class a restart sets by the table: those with a
// restart level.
template <typename F>
void for_restart_classes(F f) {
    int32_t count = 0;
    const CutClassRow *rows = mip_cut_classes(&count);
    // A row with a negative restart level is passed over, so neither strengthening by the table
    // nor switching off touches that class.
    for (int32_t k = 0; k < count; k++)
        if (rows[k].restart_level >= 0) f(rows[k]);
}

// Sets a level when the user left its parameter automatic.
void if_auto(int param, int32_t *level, int32_t value) {
    // The test is on the user's parameter, not on the current level: a level an earlier restart
    // wrote is overwritten, and of two calls for one level the later wins.
    if (param == -1) *level = value;
}

int has_product_rows(const MipSearch *search) {
    const Model *model = search->header.model;
    return model != nullptr && model->data != nullptr && model->data->num_bilinear > 0 ? 1 : 0;
}

// Integer columns of the search's model that are not binary, and the
// binary ones.
void integer_counts(const MipSearch *search, int32_t *general, int32_t *binary) {
    *general = 0;
    *binary = 0;
    const char *types = mip_column_types(search);
    // Without types both counts stay 0, and the caller's test 10 * general < binary then fails.
    if (types == nullptr) return;
    const int32_t n = search->header.model->data->num_vars;
    for (int32_t j = 0; j < n; j++) {
        if (types[j] == 'B') (*binary)++;
        if (types[j] == 'I') (*general)++;
    }
}

// The settings of a first tree restart (or of a tree that postponed many
// nodes), by the Cuts parameter.  Returns the inherit flag.
int first_tree_restart(const Env *env, MipSearch *search, const RestartCutFigures *f) {
    const ParamValues &pv = env->pv;
    MipCutSettings &cuts = search->settings.cuts;
    if (pv.MIPFocus == 4) {
        // The null env makes this switch off even the classes the user set.
        restart_cuts_off_auto(nullptr, search);
        return 1;
    }
    if (pv.Cuts == 2) {
        for_restart_classes([&](const CutClassRow &c) {
            if_auto(pv.*c.param, &(cuts.*c.level), c.restart_level);
        });
        if_auto(pv.GomoryPasses, &cuts.gomory_passes, -3);
        if_auto(pv.CutAggPasses, &cuts.cut_agg_passes, 5);
        return 1;
    }
    if (pv.Cuts == 3) {
        if_auto(pv.CutAggPasses, &cuts.cut_agg_passes, 5);
        return 1;
    }
    // Any other explicit Cuts value keeps the current levels.
    if (pv.Cuts != -1) return 1;
    if (mip_root_search(search)->heuristics.quick_dive != 0) return 1;
    // This comes before the gain tests, so a tree with many postponed nodes drops its automatic
    // cuts and inherits nothing, whatever the bounds did.
    if (f->postponed) {
        restart_cuts_off_auto(env, search);
        return 0;
    }
    const double g = f->root_gain;
    const double o = f->bound_gain;
    const double r = f->lp_growth;
    // With a root gain of 1 the bound gain must pass 2.000002; the small constant keeps two gains
    // near zero from counting as tree progress.
    if (o > 2.0 * g + 2e-6) {
        // The tree moved the bound far more than the root's cuts did.
        const ModelData *d = search->header.model->data;
        int32_t general = 0;
        int32_t binary = 0;
        integer_counts(search, &general, &binary);
        // For example, 5000 columns, 400 rows, 100 general and 4000 binary columns pass both tests
        // (5000 > 4000, 1000 < 4000), and the cut classes then keep their levels.
        if (d->num_vars > 10.0 * d->num_constrs && 10.0 * general < binary) {
            cuts.gomory_passes = 5;
            return 1;
        }
        restart_cuts_off_auto(env, search);
        // Once cut rows grew the relaxation by more than half, the nested search starts without
        // the old cuts and pseudocosts.
        return r <= 0.5 ? 1 : 0;
    }
    if_auto(pv.GomoryPasses, &cuts.gomory_passes, -3);
    if_auto(pv.ProjImpliedCuts, &cuts.proj_implied_cuts, 1);
    if_auto(pv.DualImpliedCuts, &cuts.dual_implied_cuts, 1);
    // The offset keeps the products below positive when the bound gain is 0, so LP growth still
    // counts against the root gain.
    const double o1 = o + 1e-6;
    const double columns = search->header.model->data->num_vars;
    // With o = 1, r = 0.3 and g = 0.6, the root gain beats 0.3 and flow covers are raised if over
    // 40% of the columns count as fractional; the aggressive set below would need g above 3.
    if (f->fractional > 0.4 * columns && g > o1 * r + 1e-10) {
        if_auto(pv.FlowCoverCuts, &cuts.flow_cover_cuts, 2);
        if_auto(pv.CutAggPasses, &cuts.cut_agg_passes, 5);
    }
    if (g > 10.0 * r * o1 + 1e-10) restart_cuts_aggressive(env, search);
    return 1;
}

}  // namespace

void restart_cuts_off_auto(const Env *env, MipSearch *search) {
    MipCutSettings &cuts = search->settings.cuts;
    // Aggregation passes are left alone in both branches.
    if (env == nullptr) {
        for_restart_classes([&](const CutClassRow &c) { cuts.*c.level = 0; });
        cuts.gomory_passes = 0;
        return;
    }
    for_restart_classes(
        [&](const CutClassRow &c) { if_auto(env->pv.*c.param, &(cuts.*c.level), 0); });
    if_auto(env->pv.GomoryPasses, &cuts.gomory_passes, 0);
}

void restart_cuts_aggressive(const Env *env, MipSearch *search) {
    const ParamValues &pv = env->pv;
    MipCutSettings &cuts = search->settings.cuts;
    if_auto(pv.CutAggPasses, &cuts.cut_agg_passes, 5);
    if_auto(pv.MIRCuts, &cuts.mir_cuts, 2);
    if_auto(pv.StrongCGCuts, &cuts.strong_cg_cuts, 2);
    if_auto(pv.FlowCoverCuts, &cuts.flow_cover_cuts, 2);
    if_auto(pv.MixingCuts, &cuts.mixing_cuts, 2);
    if_auto(pv.FlowPathCuts, &cuts.flow_path_cuts, 2);
    if_auto(pv.KEST_PAR_SYMMCUT, &cuts.symm_cuts, 2);
    // Without product rows the RLT level stays as it was; it is not switched off.
    if (has_product_rows(search)) if_auto(pv.RLTCuts, &cuts.rlt_cuts, 2);
}

void copy_cut_settings(MipSearch *destination, const MipSearch *source) {
    MipCutSettings &to = destination->settings.cuts;
    const MipCutSettings &from = source->settings.cuts;
    int32_t count = 0;
    const CutClassRow *rows = mip_cut_classes(&count);
    for (int32_t k = 0; k < count; k++)
        if ((rows[k].copies & CUT_COPY_RESTART) != 0) to.*rows[k].level = from.*rows[k].level;
    // The aggregation passes are copied whatever the table's flags say.
    to.cut_agg_passes = from.cut_agg_passes;
}

// The cases are tried in order and the first that applies returns, so their order is their
// priority. Levels go into search, while the restart counters are read from the root search, which
// the whole chain shares.
int restart_choose_cut_settings(const Env *env, MipSearch *search, const RestartCutFigures *f) {
    MipSearch *root = mip_root_search(search);
    const ParamValues &pv = env->pv;
    MipCutSettings &cuts = search->settings.cuts;
    if (f->qcp_switched) {
        if_auto(pv.ImpliedCuts, &cuts.implied_cuts, 0);
        if (pv.VarBranch == -1) search->settings.strategy.var_branch = 2;
        return 0;
    }
    if (f->linearized) {
        // With the count back at 0, the node loop's rules treat the next tree as one with no tree
        // restart behind it and can grant a restart before the payoff tests.
        root->restarts.tree_restarts = 0;
        return 0;
    }
    // Postponed nodes are excluded here so that they reach first_tree_restart, which can switch
    // cuts off instead of adding them.
    if (root->restarts.restart_with_cuts != 0 && !f->postponed) {
        if_auto(pv.GomoryPasses, &cuts.gomory_passes, -3);
        if_auto(pv.CutAggPasses, &cuts.cut_agg_passes, 5);
        if_auto(pv.SubMIPCuts, &cuts.submip_cuts, 1);
        if_auto(pv.KEST_PAR_RELSUBMIPCUTS, &cuts.rel_submip_cuts, 1);
        if_auto(pv.ProjImpliedCuts, &cuts.proj_implied_cuts, 1);
        if_auto(pv.DualImpliedCuts, &cuts.dual_implied_cuts, 1);
        const MipSymmetry *symmetry = search->symmetry.symmetry;
        // The root's setting decides, so a nonnegative symmetry choice there is kept, as is the
        // current one when no cycle generators were found.
        if (root->settings.strategy.symmetry < 0 && symmetry != nullptr && symmetry->cycle_generator_count > 0)
            search->settings.strategy.symmetry = -2;
        return 1;
    }
    // The count must already include the restart being made: 1 means the first tree restart, and 0
    // without postponed nodes falls through.
    if (f->postponed || root->restarts.tree_restarts == 1)
        return first_tree_restart(env, search, f);
    if (root->restarts.submodel.test_count >= 5 && f->tree_limit_reached) {
        // The copy comes before the changes below, so a separate root search receives the levels
        // this search ran with, not the strengthened ones.
        copy_cut_settings(root, search);
        if_auto(pv.GomoryPasses, &cuts.gomory_passes, -3);
        if_auto(pv.ProjImpliedCuts, &cuts.proj_implied_cuts, 1);
        if_auto(pv.DualImpliedCuts, &cuts.dual_implied_cuts, 1);
        if_auto(pv.SubMIPCuts, &cuts.submip_cuts, 1);
        restart_cuts_aggressive(env, search);
        return 1;
    }
    // No rule applied: the levels stay and the nested search inherits.
    return 1;
}
