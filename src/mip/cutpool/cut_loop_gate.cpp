// The cut loop's decisions before it separates: the Gomory round and rank
// limits, the switch of every cut class for the call, and the automatic
// gates that switch off a class whose work has grown large against the
// search's total work.
#include <algorithm>
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_loop_parts.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/cut_classes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

// on(L): level 2 everywhere, level 1 at the root only.
int32_t on_level(int32_t level, bool at_root) {
    return level >= 2 || (level == 1 && at_root) ? 1 : 0;
}

// G and P (step 2).
void gomory_limits(MipNode *node, int32_t round, CutLoopSwitches *sw) {
    sw->gomory_rounds = 0;
    sw->gomory_rank = 0;
    if (round >= 100) return;
    MipSearch *search = node->record->search;
    const int32_t s = search->settings.cuts.gomory_passes;
    if (s == -3) {
        sw->gomory_rounds = 15;
        sw->gomory_rank = 5;
        return;
    }
    if (s == -2) {
        sw->gomory_rounds = 1;
        sw->gomory_rank = 2;
        return;
    }
    if (s >= 0) {
        sw->gomory_rounds = s;
        sw->gomory_rank = s < 6 ? s : 5 + (s - 5) / 2;
        return;
    }
    // Automatic.
    sw->gomory_rank = 2;
    const ModelData *data = search->header.model->data;
    const double cols = data->num_vars;
    const double rows = data->num_constrs;
    const CutPoolList &active = search->parts.cut_manager->active.list;
    bool only_gomory = true;
    for (int32_t k = 0; k < active.count && only_gomory; k++) {
        const int32_t t = active.cuts[k]->type;
        only_gomory = t == CUT_GOMORY || t == CUT_LIFT_PROJECT;
    }
    const double v0 = search->root.root_lp_first;
    const double v = node->record->lp_objective;
    if (active.count > 0 && cols <= 10.0 * rows && (round == 1 || round == 2) &&
        v > v0 + 1e-4 * std::fabs(v0) + 1e-4 && only_gomory) {
        sw->gomory_rounds = round + 1;
        return;
    }
    const double general = double(data->num_int_vars) - data->num_bin_vars;
    if (cols > 10.0 * rows && 10.0 * general < double(data->num_bin_vars))
        sw->gomory_rounds = 0;
    else
        sw->gomory_rounds = 2;
}

}  // namespace

void cut_gate_figures_read(MipSearch *search, const WorkCounter *work, CutGateFigures *out) {
    out->total_work = mip_timer_sum(search, -1, work);
    out->node_count = mip_root_search(search)->nodes.explored_nodes;
    for (int32_t t = 0; t < MIP_CUT_TYPE_SLOTS; t++)
        out->type_work[t] = mip_separator_work_sum(search, t, work);
}

void cut_loop_switches(MipNode *node, MipWorker *worker, int32_t round, CutLoopSwitches *out) {
    *out = CutLoopSwitches{};
    MipSearch *search = node->record->search;
    MipSearch *root = mip_root_search(search);
    const Env *env = search->header.env;
    const ParamValues &pv = env->pv;
    const MipCutSettings &c = search->settings.cuts;
    const ModelData *data = search->header.model->data;
    const bool at_root = round < 100;
    const bool root_node = node == search->root.root_node;
    const bool not_sub = env->context.sub_solve_level == 0;
    const bool restarted = root->restarts.tree_restarts > 0;
    const bool wide = data->num_vars > 10.0 * double(data->num_constrs);
    gomory_limits(node, round, out);
    const int32_t g = out->gomory_rounds;
    int32_t *on = out->on;
    int32_t *level = out->level;
    int32_t *param = out->param;
    auto set = [&](int32_t type, int32_t l, int32_t p) {
        level[type] = l;
        param[type] = p;
        on[type] = on_level(l, at_root);
    };
    // The model shape rule: off from round 3 on for an automatic level 1
    // on a model with more than ten columns per row.
    auto shape_rule = [&](int32_t type) {
        if (round >= 3 && level[type] == 1 && param[type] == -1 && wide) on[type] = 0;
    };
    // Every class with a level of its own by that level and its parameter;
    // the rules of single classes follow.
    int32_t classes = 0;
    const CutClassRow *rows = mip_cut_classes(&classes);
    for (int32_t k = 0; k < classes; k++)
        if (rows[k].rule >= 0) set(rows[k].type, c.*rows[k].level, pv.*rows[k].param);
    const bool dual = search->settings.strategy.dual_reductions != 0;
    on[CUT_DUAL_IMPLIED_BOUND] = c.dual_implied_cuts > 0 && dual ? 1 : 0;
    if (on[CUT_MIXING] && !(pv.MixingCuts != -1 || c.cut_agg_passes >= 3)) on[CUT_MIXING] = 0;
    on[CUT_NETWORK] = c.network_cuts > 0 && at_root ? 1 : 0;
    if (c.zero_half_cuts >= 2)
        on[CUT_ZERO_HALF] = at_root || pv.Cuts >= 2 || c.gomory_passes == -3 ? 1 : 0;
    shape_rule(CUT_ZERO_HALF);
    on[CUT_MOD_K] = c.mod_k_cuts > 0 && at_root && search->objective.objective_step >= 0.0 ? 1 : 0;
    shape_rule(CUT_MOD_K);
    // Gomory: by G alone; its gate reads GomoryPasses.
    level[CUT_GOMORY] = c.gomory_passes;
    param[CUT_GOMORY] = pv.GomoryPasses;
    on[CUT_GOMORY] = round < g ? 1 : 0;
    on[CUT_WIDE_SPLIT] = c.wide_split_cuts != 0 && (c.wide_split_cuts >= 2 || at_root) ? 1 : 0;
    {
        const int32_t l = c.lift_project_cuts;
        on[CUT_LIFT_PROJECT] = l != 0 && at_root && (l > 0 || (l == -1 && round < g)) ? 1 : 0;
    }
    if (search->parts.literal_graph == nullptr) on[CUT_PAIR_VAR] = 0;
    if (worker == nullptr) on[CUT_INF_PROOF] = 0;
    on[CUT_SEPMIP] = at_root && c.cover_cuts > 0 && c.mipsep_cuts > 0 &&
                             (c.mipsep_cuts != 1 || restarted)
                         ? 1
                         : 0;
    on[CUT_SUBMIP] =
        (c.submip_cuts >= 2 || (c.submip_cuts == 1 && round >= 2 && round <= 99)) && not_sub ? 1
                                                                                             : 0;
    on[CUT_REL_SUBMIP] =
        c.rel_submip_cuts != 0 && round >= 2 && round <= 99 && root_node && not_sub ? 1 : 0;
    // Symmetry cuts map cuts through the record's generators.
    if (search->symmetry.symmetry == nullptr || search->symmetry.symmetry->generator_count <= 0)
        on[CUT_SYMMETRY] = 0;
    on[CUT_AUX_MODEL] = c.weak_symm_cuts != 0 && round == 0 && root_node && not_sub ? 1 : 0;
    // The classes that are never gated keep parameter 0 here.
    set(CUT_OA, c.oa_cuts, 0);
    for (int32_t t : {CUT_IMPLIED_BOUND, CUT_PROJ_IMPLIED_BOUND, CUT_CLIQUE, CUT_INF_PROOF,
                      CUT_LP_BASIS, CUT_SEPMIP, CUT_AUX_MODEL})
        param[t] = 0;
}

void cut_class_gate(MipNode *node, const Timer *timers, const CutStats *stats,
                    const CutGateFigures *figures, int32_t type, int32_t *on, WorkCounter *work) {
    (void)node;
    const double calls = stats->calls[type];
    if (calls <= 0.0) return;
    const double r = stats->successes[type] / calls;
    const double w = timer_elapsed(&timers[type], work);
    const double b = figures->type_work[type];
    const double n = figures->node_count;
    const double f = std::max(0.01, 1e6 / (n * n + 1e6));
    const double t = figures->total_work;
    if (r < 0.01) {
        if (w > 1e7 && b > 0.1 * t * f + 1e7) *on = 0;
    } else if (w > 1e9 && b > 0.2 * t * f + 1e9) {
        *on = 0;
    }
}

void cut_loop_gates(const CutGateFigures *figures, const Timer *timers, const CutStats *stats,
                    WorkCounter *work, CutLoopSwitches *sw) {
    int32_t *on = sw->on;
    const int32_t *param = sw->param;
    auto gate = [&](int32_t type) {
        if (on[type] != 0 && param[type] == -1)
            cut_class_gate(nullptr, timers, stats, figures, type, &on[type], work);
    };
    gate(CUT_COVER);
    gate(CUT_MOD_K);
    gate(CUT_ZERO_HALF);
    gate(CUT_LIFT_PROJECT);
    // Gomory: only an automatic setting with GomoryPasses -1 and a round
    // below G; an off decision sets G to 0.
    if (sw->level[CUT_GOMORY] < 0 && param[CUT_GOMORY] == -1 && on[CUT_GOMORY] != 0) {
        int32_t keep = 1;
        cut_class_gate(nullptr, timers, stats, figures, CUT_GOMORY, &keep, work);
        if (keep == 0) {
            on[CUT_GOMORY] = 0;
            sw->gomory_rounds = 0;
        }
    }
    for (int32_t t : {CUT_GUB_COVER, CUT_NETWORK, CUT_DUAL_IMPLIED_BOUND, CUT_SUBMIP,
                      CUT_REL_SUBMIP, CUT_RELAX_LIFT, CUT_PAIR_VAR, CUT_WIDE_SPLIT, CUT_SYMMETRY,
                      CUT_RLT})
        gate(t);
    // One gate for BQP and PSD, under type 25.
    if ((on[CUT_BQP] || on[CUT_PSD]) && (param[CUT_BQP] == -1 || param[CUT_PSD] == -1)) {
        int32_t keep = 1;
        cut_class_gate(nullptr, timers, stats, figures, CUT_BQP, &keep, work);
        if (keep == 0) {
            if (param[CUT_BQP] == -1) on[CUT_BQP] = 0;
            if (param[CUT_PSD] == -1) on[CUT_PSD] = 0;
        }
    }
    gate(CUT_FLOW_PATH);
    // One gate for the aggregation family, under type 7.
    const int32_t members[4] = {CUT_MIR, CUT_FLOW_COVER, CUT_STRONG_CG, CUT_MIXING};
    bool any_auto = false;
    bool any_on = false;
    for (int32_t t : members) {
        any_on = any_on || on[t] != 0;
        any_auto = any_auto || param[t] == -1;
    }
    if (any_on && any_auto) {
        int32_t keep = 1;
        cut_class_gate(nullptr, timers, stats, figures, CUT_MIR, &keep, work);
        if (keep == 0)
            for (int32_t t : members)
                if (param[t] == -1) on[t] = 0;
    }
    gate(CUT_KNAPSACK);
}
