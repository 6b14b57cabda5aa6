// The table of separator rows: a new separator is one row here.  The cut
// loop of the search core asks the rows of its steps in priority order, by
// their schedule and rounds, under their class's switch, timer and
// counters; a row with a test of its own (its class's rules, in the
// separator's file) is asked when that test says so.
#include "cuts/separator_rows.h"

#include "cuts/aggregation_separator.h"
#include "cuts/implied_bound_cuts.h"
#include "cuts/cover_cuts.h"
#include "cuts/gub_cover_cuts.h"
#include "cuts/knapsack_cuts.h"
#include "cuts/lift_project_cuts.h"
#include "cuts/pair_variable_cuts.h"
#include "cuts/gomory_cuts.h"
#include "cuts/clique_cuts.h"
#include "cuts/disaggregation_cuts.h"
#include "cuts/dual_implied_bound_cuts.h"
#include "cuts/flow_path_cuts.h"
#include "cuts/mod_k_cuts.h"
#include "cuts/zero_half_cuts.h"
#include "cuts/network_cuts.h"
#include "cuts/inf_proof_cuts.h"
#include "cuts/wide_split_cuts.h"
#include "cuts/bqp_cuts.h"
#include "cuts/relax_lift_cuts.h"
#include "cuts/rlt_cuts.h"
#include "cuts/symmetry_cuts.h"
#include "cuts/nlfunc_cuts.h"
#include "cuts/oa_cuts.h"
#include "cuts/probing_conflict_cuts.h"
#include "cuts/submip_cuts.h"
#include "cuts/sepmip_cuts.h"
#include "cuts/aux_model_cuts.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"

namespace {

// A loop row's schedule: its priority within its step of the cut loop, at
// every root round and every node whose cut flag is set.
constexpr PluginSchedule at(int32_t priority) { return {priority, 1, 0, -1}; }

// Never due at any depth.
constexpr PluginSchedule PROBE_ROW_SCHEDULE = {0, -1, 0, -1};

constexpr SeparatorLoopAsk in_passes(int32_t variant = 0,
                                     int32_t check = SEPARATOR_CHECK_BEFORE) {
    SeparatorLoopAsk ask;
    ask.step = SEPARATOR_IN_PASSES;
    ask.variant = variant;
    ask.status_check = check;
    return ask;
}

constexpr SeparatorLoopAsk after_passes(int32_t variant = 0) {
    SeparatorLoopAsk ask;
    ask.step = SEPARATOR_AFTER_PASSES;
    ask.variant = variant;
    return ask;
}

// Dual implied bound cuts never count a success of their class.
constexpr SeparatorLoopAsk uncounted_in_passes() {
    SeparatorLoopAsk ask = in_passes();
    ask.uncounted = 1;
    return ask;
}

// A row asked by its own test (the class's rules of its separator file)
// instead of by its class's switch alone.
constexpr SeparatorLoopAsk asked_by(SeparatorLoopAsk ask,
                                    int (*asks)(const SeparatorPlugin *, CutAskCall *,
                                                int32_t *)) {
    ask.asks = asks;
    return ask;
}

// The LP-copy cuts are asked in root round 4 only.
constexpr SeparatorLoopAsk in_round_four() {
    SeparatorLoopAsk ask = after_passes(1);
    ask.first_round = 4;
    ask.last_round = 4;
    return ask;
}

// The rows in the order of the cut loop's steps: the separation passes
// from priority 150 down, then the calls after them at the LP point from
// 170 down.
const SeparatorPlugin ROWS[] = {
    // {"name", CUT_..., at(priority), exec, nullptr, free_data, in_passes() or after_passes()},
    {"cover", CUT_COVER, at(150), cover_separator_exec, nullptr, nullptr,
     asked_by(in_passes(), cover_separator_asks)},
    {"implied bound", CUT_IMPLIED_BOUND, at(140), implied_bound_separator_exec, nullptr, nullptr,
     in_passes()},
    {"projected implied bound", CUT_PROJ_IMPLIED_BOUND, at(130), implied_bound_separator_exec,
     nullptr, nullptr, in_passes()},
    {"dual implied bound", CUT_DUAL_IMPLIED_BOUND, at(120), dual_implied_separator_exec, nullptr,
     nullptr, uncounted_in_passes()},
    {"clique", CUT_CLIQUE, at(110), clique_separator_exec, nullptr, nullptr, in_passes()},
    {"gub_cover", CUT_GUB_COVER, at(100), gub_cover_separator_exec, nullptr, nullptr,
     asked_by(in_passes(), gub_cover_separator_asks)},
    {"flow path", CUT_FLOW_PATH, at(90), flow_path_separator_exec, nullptr, nullptr, in_passes()},
    // Knapsack cuts share the status check of the flow path cuts.
    {"knapsack", CUT_KNAPSACK, at(80), knapsack_separator_exec, nullptr, nullptr,
     in_passes(0, SEPARATOR_CHECK_SHARED)},
    // The aggregation family: MIR, flow cover, strong CG and mixing in one
    // call, their levels in the round's forms.
    {"aggregation", CUT_MIR, at(70), aggregation_separator_exec, nullptr, nullptr,
     asked_by(in_passes(), aggregation_separator_asks)},
    // The network class, three calls a pass: the tree cuts, the super-node
    // aggregation cuts and the fixed-charge row cuts.
    {"network", CUT_NETWORK, at(60), network_separator_exec, nullptr, nullptr,
     asked_by(in_passes(0), network_separator_asks)},
    {"network super-node", CUT_NETWORK, at(59), network_separator_exec, nullptr, nullptr,
     asked_by(in_passes(1, SEPARATOR_CHECK_WHEN_ON), network_separator_asks)},
    {"network fixed charge", CUT_NETWORK, at(58), network_separator_exec, nullptr, nullptr,
     asked_by(in_passes(2, SEPARATOR_CHECK_WHEN_ON), network_separator_asks)},
    {"zero half", CUT_ZERO_HALF, at(50), zero_half_separator_exec, nullptr, nullptr, in_passes()},
    // Mod-k cuts with the modulus 3 and then 5 as the variant.
    {"mod-3", CUT_MOD_K, at(40), mod_k_separator_exec, nullptr, nullptr,
     asked_by(in_passes(3), mod_k_separator_asks)},
    {"mod-5", CUT_MOD_K, at(39), mod_k_separator_exec, nullptr, nullptr,
     asked_by(in_passes(5), mod_k_separator_asks)},

    {"gomory", CUT_GOMORY, at(170), gomory_separator_exec, nullptr, nullptr,
     asked_by(after_passes(), gomory_separator_asks)},
    {"wide split", CUT_WIDE_SPLIT, at(160), wide_split_separator_exec, nullptr, nullptr,
     after_passes()},
    {"lift and project", CUT_LIFT_PROJECT, at(150), lift_project_separator_exec, nullptr,
     nullptr, asked_by(after_passes(), lift_project_separator_asks)},
    {"pair variable", CUT_PAIR_VAR, at(140), pair_var_separator_exec, nullptr, nullptr,
     after_passes()},
    // Class 11: probing conflict cuts (variant 0) and, in root round 4,
    // the disaggregation cut LP (variant 1).
    {"lp basis", CUT_LP_BASIS, at(130), probing_conflict_separator_exec, nullptr, nullptr,
     after_passes()},
    {"inf proof", CUT_INF_PROOF, at(120), inf_proof_separator_exec, nullptr, nullptr,
     after_passes()},
    {"rlt", CUT_RLT, at(110), rlt_separator_exec, nullptr, nullptr, after_passes()},
    {"relax and lift", CUT_RELAX_LIFT, at(100), relax_lift_separator_exec, nullptr, nullptr,
     after_passes()},
    // BQP and PSD cuts in one call; the round's variant switches each.
    {"bqp", CUT_BQP, at(90), bqp_separator_exec, nullptr, nullptr,
     asked_by(after_passes(), bqp_separator_asks)},
    // Cover cuts from the sub-model "sepmip" (cut type CUT_COVER).
    {"sepmip", CUT_SEPMIP, at(80), sepmip_separator_exec, nullptr, nullptr, after_passes()},
    // Cuts harvested from root-only sub-searches on copies of the node.
    {"sub-MIP", CUT_SUBMIP, at(70), submip_cut_separator_exec, nullptr, nullptr,
     after_passes()},
    {"relaxation sub-MIP", CUT_REL_SUBMIP, at(60), rel_submip_cut_separator_exec, nullptr,
     nullptr, asked_by(after_passes(), rel_submip_cut_separator_asks)},
    {"lp copy", CUT_LP_BASIS, at(50), lp_copy_separator_exec, nullptr, nullptr,
     asked_by(in_round_four(), lp_copy_separator_asks)},
    // Images of the active cuts under the search's symmetry group.
    {"symmetry", CUT_SYMMETRY, at(40), symmetry_separator_exec, nullptr, nullptr,
     after_passes()},
    // Cuts of the orbit-aggregated model, mapped back with their own types.
    {"aux model", CUT_AUX_MODEL, at(30), aux_model_separator_exec, nullptr, nullptr,
     after_passes()},
    // Linearizations of the quadratic rows and of the square product-term
    // rows; its private data is the structure of the quadratic rows.
    {"outer approximation", CUT_OA, at(20), oa_separator_exec, nullptr, oa_separator_free,
     after_passes()},
    // Tangents of the univariate function constraints (cut type 18), the
    // class's variant 1.
    {"function constraints", CUT_OA, at(19), nlfunc_separator_exec, nullptr, nullptr,
     after_passes(1)},
    // Called by binary probing for the rows its probes touched and for the
    // cliques it finds, never by the cut loop.
    {"probe row", SEPARATOR_PROBE_ROW, PROBE_ROW_SCHEDULE, probe_row_cut_exec, nullptr, nullptr},
    {"probe clique", SEPARATOR_PROBE_CLIQUE, PROBE_ROW_SCHEDULE, probe_clique_exec, nullptr,
     nullptr},
    // Called by node processing on the proof row of an infeasible node.
    {"node inf proof", SEPARATOR_NODE_INF_PROOF, PROBE_ROW_SCHEDULE,
     node_inf_proof_separator_exec, nullptr, nullptr},
    {nullptr, -1, PROBE_ROW_SCHEDULE, nullptr, nullptr, nullptr},  // end mark
};

}  // namespace

const SeparatorPlugin *cut_separator_rows(int32_t *count) {
    int32_t n = 0;
    while (ROWS[n].name != nullptr) n++;
    *count = n;
    return ROWS;
}

int cut_round_exec(const SeparatorCall *call, PluginOutcome *outcome, WorkCounter *work,
                   int (*separate)(const CutRound *round, WorkCounter *work)) {
    *outcome = PLUGIN_DID_NOT_RUN;
    if (call == nullptr || call->cut_round == nullptr) return 0;
    const CutRound *round = call->cut_round;
    int32_t found = 0;
    CutRound mine = *round;
    mine.found = &found;
    const int rc = separate(&mine, work);
    if (round->found != nullptr) *round->found += found;
    if (rc != 0) return rc;
    *outcome = found > 0 ? PLUGIN_SEPARATED : PLUGIN_FOUND_NOTHING;
    return 0;
}
