// The table of separator rows: a new separator is one row here.  The cut
// loop of the search core finds each row by its cut type and calls it in
// the loop's own order; the schedule is not read there.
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
#include "cuts/oa_cuts.h"
#include "cuts/probing_conflict_cuts.h"
#include "cuts/submip_cuts.h"
#include "cuts/sepmip_cuts.h"
#include "cuts/aux_model_cuts.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"

namespace {

// The cut loop calls one row per class; class 11 serves two separators,
// told apart by the call's variant.
int lp_basis_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                            PluginOutcome *outcome, WorkCounter *work) {
    if (call != nullptr && call->cut_round != nullptr && call->cut_round->variant == 1)
        return lp_copy_separator_exec(self, call, outcome, work);
    return probing_conflict_separator_exec(self, call, outcome, work);
}

// The loop's rows need no schedule of their own: every root round and
// every node whose cut flag is set.
constexpr PluginSchedule CUT_LOOP_SCHEDULE = {0, 1, 0, -1};

// Never due at any depth.
constexpr PluginSchedule PROBE_ROW_SCHEDULE = {0, -1, 0, -1};

const SeparatorPlugin ROWS[] = {
    // {"name", CUT_..., CUT_LOOP_SCHEDULE, exec, nullptr, nullptr},
    {"implied bound", CUT_IMPLIED_BOUND, CUT_LOOP_SCHEDULE, implied_bound_separator_exec, nullptr,
     nullptr},
    {"projected implied bound", CUT_PROJ_IMPLIED_BOUND, CUT_LOOP_SCHEDULE,
     implied_bound_separator_exec, nullptr, nullptr},
    {"cover", CUT_COVER, CUT_LOOP_SCHEDULE, cover_separator_exec, nullptr, nullptr},
    {"gub_cover", CUT_GUB_COVER, CUT_LOOP_SCHEDULE, gub_cover_separator_exec, nullptr, nullptr},
    {"knapsack", CUT_KNAPSACK, CUT_LOOP_SCHEDULE, knapsack_separator_exec, nullptr, nullptr},
    {"gomory", CUT_GOMORY, CUT_LOOP_SCHEDULE, gomory_separator_exec, nullptr, nullptr},
    {"clique", CUT_CLIQUE, CUT_LOOP_SCHEDULE, clique_separator_exec, nullptr, nullptr},
    {"flow path", CUT_FLOW_PATH, CUT_LOOP_SCHEDULE, flow_path_separator_exec, nullptr, nullptr},
    // The network class: the round's variant picks the tree cuts (0), the
    // super-node aggregation cuts (1) or the fixed-charge row cuts (2).
    {"network", CUT_NETWORK, CUT_LOOP_SCHEDULE, network_separator_exec, nullptr, nullptr},
    {"dual implied bound", CUT_DUAL_IMPLIED_BOUND, CUT_LOOP_SCHEDULE, dual_implied_separator_exec,
     nullptr, nullptr},
    // BQP and PSD cuts in one call; the round's variant switches each.
    {"bqp", CUT_BQP, CUT_LOOP_SCHEDULE, bqp_separator_exec, nullptr, nullptr},
    {"pair variable", CUT_PAIR_VAR, CUT_LOOP_SCHEDULE, pair_var_separator_exec, nullptr, nullptr},
    {"zero half", CUT_ZERO_HALF, CUT_LOOP_SCHEDULE, zero_half_separator_exec, nullptr, nullptr},
    // Called twice a round, with the modulus 3 and then 5 as the variant.
    {"mod-k", CUT_MOD_K, CUT_LOOP_SCHEDULE, mod_k_separator_exec, nullptr, nullptr},
    {"wide split", CUT_WIDE_SPLIT, CUT_LOOP_SCHEDULE, wide_split_separator_exec, nullptr,
     nullptr},
    {"lift and project", CUT_LIFT_PROJECT, CUT_LOOP_SCHEDULE, lift_project_separator_exec,
     nullptr, nullptr},
    // Class 11: probing conflict cuts (variant 0) and, in root round 4,
    // the disaggregation cut LP (variant 1).
    {"lp basis", CUT_LP_BASIS, CUT_LOOP_SCHEDULE, lp_basis_separator_exec, nullptr, nullptr},
    {"relax and lift", CUT_RELAX_LIFT, CUT_LOOP_SCHEDULE, relax_lift_separator_exec, nullptr,
     nullptr},
    {"rlt", CUT_RLT, CUT_LOOP_SCHEDULE, rlt_separator_exec, nullptr, nullptr},
    {"inf proof", CUT_INF_PROOF, CUT_LOOP_SCHEDULE, inf_proof_separator_exec, nullptr, nullptr},
    // Images of the active cuts under the search's symmetry group.
    {"symmetry", CUT_SYMMETRY, CUT_LOOP_SCHEDULE, symmetry_separator_exec, nullptr, nullptr},
    // Cuts harvested from root-only sub-searches on copies of the node.
    {"sub-MIP", CUT_SUBMIP, CUT_LOOP_SCHEDULE, submip_cut_separator_exec, nullptr, nullptr},
    {"relaxation sub-MIP", CUT_REL_SUBMIP, CUT_LOOP_SCHEDULE, rel_submip_cut_separator_exec,
     nullptr, nullptr},
    // Cover cuts from the sub-model "sepmip" (cut type CUT_COVER).
    {"sepmip", CUT_SEPMIP, CUT_LOOP_SCHEDULE, sepmip_separator_exec, nullptr, nullptr},
    // Cuts of the orbit-aggregated model, mapped back with their own types.
    {"aux model", CUT_AUX_MODEL, CUT_LOOP_SCHEDULE, aux_model_separator_exec, nullptr, nullptr},
    // The aggregation family: MIR, flow cover, strong CG and mixing in one
    // call, their levels in the round's forms.
    {"aggregation", CUT_MIR, CUT_LOOP_SCHEDULE, aggregation_separator_exec, nullptr, nullptr},
    // Linearizations of the quadratic rows and of the square product-term
    // rows; its private data is the structure of the quadratic rows.
    {"outer approximation", CUT_OA, CUT_LOOP_SCHEDULE, oa_separator_exec, nullptr,
     oa_separator_free},
    // Called by binary probing for the rows its probes touched and for the
    // cliques it finds, never by a loop over the table.
    {"probe row", SEPARATOR_PROBE_ROW, PROBE_ROW_SCHEDULE, probe_row_cut_exec, nullptr, nullptr},
    {"probe clique", SEPARATOR_PROBE_CLIQUE, PROBE_ROW_SCHEDULE, probe_clique_exec, nullptr,
     nullptr},
    // Called by node processing on the proof row of an infeasible node.
    {"node inf proof", SEPARATOR_NODE_INF_PROOF, PROBE_ROW_SCHEDULE,
     node_inf_proof_separator_exec, nullptr, nullptr},
    {nullptr, -1, CUT_LOOP_SCHEDULE, nullptr, nullptr, nullptr},  // end mark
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
