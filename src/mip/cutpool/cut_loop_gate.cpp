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
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

// The plain rule of a class's switch (CutSwitchRule) at level l; g is G.
int32_t switch_by_rule(int32_t rule, int32_t l, const CutSwitchCall *call, int32_t g) {
    // Rounds 0 to 99 belong to the root and higher ones to the tree, so late_root leaves out the
    // first two root rounds and every tree node.
    const int32_t round = call->round;
    const bool root = call->at_root != 0;
    const bool late_root = round >= 2 && round <= 99;
    switch (rule) {
    // At level 1 the class runs at the root alone, from level 2 everywhere; 0 and negative levels
    // keep it off.
    case CUT_SWITCH_LEVEL: return l >= 2 || (l == 1 && root) ? 1 : 0;
    case CUT_SWITCH_POSITIVE: return l > 0 ? 1 : 0;
    case CUT_SWITCH_ROOT: return l > 0 && root ? 1 : 0;
    // Unlike the rules above, a negative level counts as on at the root: -1 gives 1 in round 0 and
    // 0 in round 100.
    case CUT_SWITCH_NONZERO: return l != 0 && (l >= 2 || root) ? 1 : 0;
    case CUT_SWITCH_GOMORY_ROUNDS: return round < g ? 1 : 0;
    case CUT_SWITCH_ROOT_WITH_GOMORY:
        // A positive level runs in every root round, level -1 just while Gomory rounds last, and
        // other negative levels not at all.
        return l != 0 && root && (l > 0 || (l == -1 && round < g)) ? 1 : 0;
    case CUT_SWITCH_LATE_ROOT: return l >= 2 || (l == 1 && late_root) ? 1 : 0;
    case CUT_SWITCH_NONZERO_LATE_ROOT: return l != 0 && late_root ? 1 : 0;
    case CUT_SWITCH_NONZERO_FIRST_ROUND: return l != 0 && round == 0 ? 1 : 0;
    default: return 0;
    }
}

// G and P (step 2).
void gomory_limits(MipNode *node, int32_t round, CutLoopSwitches *sw) {
    sw->gomory_rounds = 0;
    sw->gomory_rank = 0;
    // In the tree both limits stay 0, so a rule that tests round < G fails there.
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
        // From 6 on, the rank grows by one for every two passes, in integer division: 5 gives 5, 6
        // still 5, 7 gives 6 and 9 gives 7.
        sw->gomory_rank = s < 6 ? s : 5 + (s - 5) / 2;
        return;
    }
    // Automatic.
    sw->gomory_rank = 2;
    const ModelData *data = search->header.model->data;
    const double cols = data->num_vars;
    const double rows = data->num_constrs;
    const CutPoolList &active = search->parts.cut_manager->active.list;
    // An empty pool would leave this true, hence the separate test for active.count > 0 below.
    bool only_gomory = true;
    for (int32_t k = 0; k < active.count && only_gomory; k++) {
        const int32_t t = active.cuts[k]->type;
        only_gomory = t == CUT_GOMORY || t == CUT_LIFT_PROJECT;
    }
    const double v0 = search->root.root_lp_first;
    const double v = node->record->lp_objective;
    // The objective must have risen clearly since the first root LP: from 1000 it has to pass
    // 1000.1001. In round 1 this gives G = 2, the same as the default; the gain is in round 2,
    // where G = 3 lets a third round run.
    if (active.count > 0 && cols <= 10.0 * rows && (round == 1 || round == 2) &&
        v > v0 + 1e-4 * std::fabs(v0) + 1e-4 && only_gomory) {
        sw->gomory_rounds = round + 1;
        return;
    }
    // Integer columns that are not binary. With 1000 binaries and 50 of these, 500 < 1000 holds,
    // and a model with over ten columns per row gets no Gomory rounds.
    const double general = double(data->num_int_vars) - data->num_bin_vars;
    if (cols > 10.0 * rows && 10.0 * general < double(data->num_bin_vars))
        sw->gomory_rounds = 0;
    else
        sw->gomory_rounds = 2;
}

}  // namespace

void cut_gate_figures_read(MipSearch *search, const WorkCounter *work, CutGateFigures *out) {
    out->total_work = mip_timer_sum(search, -1, work);
    // Nested searches take the root search's node count too, so the gates judge them by the size
    // of the main tree.
    out->node_count = mip_root_search(search)->nodes.explored_nodes;
    for (int32_t t = 0; t < MIP_CUT_TYPE_SLOTS; t++)
        out->type_work[t] = mip_separator_work_sum(search, t, work);
}

void cut_loop_switches(MipNode *node, MipWorker *worker, int32_t round, CutLoopSwitches *out) {
    *out = CutLoopSwitches{};
    MipSearch *search = node->record->search;
    const Env *env = search->header.env;
    const ParamValues &pv = env->pv;
    const MipCutSettings &c = search->settings.cuts;
    const ModelData *data = search->header.model->data;
    CutSwitchCall call;
    call.search = search;
    call.worker = worker;
    call.round = round;
    // at_root follows from the round number alone, while root_node compares the node itself; the
    // two are separate facts for switch_also.
    call.at_root = round < 100 ? 1 : 0;
    call.root_node = node == search->root.root_node ? 1 : 0;
    call.top_level = env->context.sub_solve_level == 0 ? 1 : 0;
    call.restarted = mip_root_search(search)->restarts.tree_restarts > 0 ? 1 : 0;
    const bool wide = data->num_vars > 10.0 * double(data->num_constrs);
    // Must precede the loop over the classes, because two of the switch rules compare the round
    // with G.
    gomory_limits(node, round, out);
    int32_t classes = 0;
    const CutClassRow *rows = mip_cut_classes(&classes);
    for (int32_t k = 0; k < classes; k++) {
        const CutClassRow &row = rows[k];
        const int32_t t = row.type;
        // A class without a level member keeps the 0 from the reset, which every rule but the
        // Gomory rounds one treats as off.
        if (row.level != nullptr) out->level[t] = c.*row.level;
        if (row.param != nullptr) out->param[t] = pv.*row.param;
        int32_t on = switch_by_rule(row.switch_rule, out->level[t], &call, out->gomory_rounds);
        // Asked after the plain rule has said yes, so it can veto a class but cannot switch on one
        // the rule refused.
        if (on != 0 && row.switch_also != nullptr) on = row.switch_also(&call);
        // On wide models (101 columns over 10 rows, say) a shape class at level 1 with an
        // automatic parameter stops after round 2. Tree rounds start at 100 and so are covered as
        // well.
        if (row.shape != 0 && round >= 3 && out->level[t] == 1 && out->param[t] == -1 && wide)
            on = 0;
        out->on[t] = on;
    }
}

void cut_class_gate(MipNode *node, const Timer *timers, const CutStats *stats,
                    const CutGateFigures *figures, int32_t type, int32_t *on, WorkCounter *work) {
    (void)node;
    const double calls = stats->calls[type];
    // A class without calls has no success rate; returning here also avoids dividing by zero.
    if (calls <= 0.0) return;
    const double r = stats->successes[type] / calls;
    const double w = timer_elapsed(&timers[type], work);
    const double b = figures->type_work[type];
    const double n = figures->node_count;
    // The allowed share shrinks as the tree grows: f is 1 at 0 nodes, 0.5 at 1000, and rests at
    // 0.01 from about 9950 nodes.
    const double f = std::max(0.01, 1e6 / (n * n + 1e6));
    const double t = figures->total_work;
    // A class that succeeds in under 1% of its calls gets the tighter limits. With T = 1e9 and no
    // nodes, its type may use 0.1 * 1e9 + 1e7 = 1.1e8 of work; at 1000 nodes, 6e7.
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
    int32_t classes = 0;
    const CutClassRow *rows = mip_cut_classes(&classes);
    int32_t gates = 0;
    const int32_t *order = mip_cut_gate_order(&gates);
    // The group of a gate: its class and the classes gated with it.
    auto in_group = [&](const CutClassRow &row, int32_t type) {
        return row.type == type || (row.gate == CUT_GATE_WITH && row.gate_with == type);
    };
    for (int32_t g = 0; g < gates; g++) {
        const CutClassRow &lead = rows[order[g]];
        const int32_t type = lead.type;
        // A level of 0 or more was set explicitly, so this gate acts on negative levels alone.
        if (lead.gate == CUT_GATE_OWN_ROUNDS && sw->level[type] >= 0) continue;
        bool any_on = false;
        bool any_auto = false;
        for (int32_t k = 0; k < classes; k++) {
            if (!in_group(rows[k], type)) continue;
            // The two flags may come from different classes of the group: one that is on and
            // another that is automatic are enough to run the gate.
            any_on = any_on || on[rows[k].type] != 0;
            any_auto = any_auto || param[rows[k].type] == -1;
        }
        if (!any_on || !any_auto) continue;
        int32_t keep = 1;
        // Only the lead class's timer, statistics and type work are judged; the verdict then holds
        // for the whole group.
        cut_class_gate(nullptr, timers, stats, figures, type, &keep, work);
        if (keep != 0) continue;
        for (int32_t k = 0; k < classes; k++)
            if (in_group(rows[k], type) && param[rows[k].type] == -1) on[rows[k].type] = 0;
        // The round limit goes to 0 together with the switch, so a later reader of G sees no
        // Gomory round left either.
        if (lead.gate == CUT_GATE_OWN_ROUNDS) sw->gomory_rounds = 0;
    }
}
