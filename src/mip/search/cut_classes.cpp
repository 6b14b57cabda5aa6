// The table of cut classes, in the order of the "Cutting planes:" lines.
#include "mip/search/cut_classes.h"

#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_settings.h"
#include "mip/symmetry/symmetry_records.h"
#include "runtime/env.h"

namespace {

using P = ParamValues;
using S = MipCutSettings;

// The classes' own switch tests, of the model and the search.

// Dual implied bound cuts argue from optimality.
int32_t with_dual_reductions(const CutSwitchCall *call) {
    return call->search->settings.strategy.dual_reductions != 0 ? 1 : 0;
}

// Automatic mixing cuts only with three or more aggregation passes.
int32_t mixing_by_passes(const CutSwitchCall *call) {
    const MipSearch *search = call->search;
    return search->header.env->pv.MixingCuts != -1 || search->settings.cuts.cut_agg_passes >= 3
               ? 1
               : 0;
}

// Zero half cuts at level 2 reach the nodes only under Cuts 2 or more or
// the stronger automatic Gomory setting.
int32_t zero_half_at_nodes(const CutSwitchCall *call) {
    const MipSearch *search = call->search;
    const MipCutSettings &c = search->settings.cuts;
    return call->at_root || c.zero_half_cuts < 2 || search->header.env->pv.Cuts >= 2 ||
                   c.gomory_passes == -3
               ? 1
               : 0;
}

// Mod-k cuts need an objective whose granularity is known.
int32_t with_objective_step(const CutSwitchCall *call) {
    return call->search->objective.objective_step >= 0.0 ? 1 : 0;
}

int32_t with_literal_graph(const CutSwitchCall *call) {
    return call->search->parts.literal_graph != nullptr ? 1 : 0;
}

// The learned rows are the worker's.
int32_t with_worker(const CutSwitchCall *call) { return call->worker != nullptr ? 1 : 0; }

// The sepmip cuts are cover cuts; level 1 only once the search restarted.
int32_t sepmip_by_cover(const CutSwitchCall *call) {
    const MipCutSettings &c = call->search->settings.cuts;
    return c.cover_cuts > 0 && (c.mipsep_cuts != 1 || call->restarted) ? 1 : 0;
}

int32_t in_top_level(const CutSwitchCall *call) { return call->top_level; }

int32_t at_top_level_root_node(const CutSwitchCall *call) {
    return call->root_node && call->top_level ? 1 : 0;
}

// Symmetry cuts map cuts through the record's generators.
int32_t with_generators(const CutSwitchCall *call) {
    const MipSearch *search = call->search;
    return search->symmetry.symmetry != nullptr && search->symmetry.symmetry->generator_count > 0
               ? 1
               : 0;
}

// A class with its own summary line, parameter and derived level.  The
// lift-and-project and wide-split parameters, and outer approximation's
// (copied apart, also into cut-free helpers), are not among those a helper
// search copies.
constexpr CutClassRow row(int32_t type, const char *name, const char *label, int P::*param,
                          int32_t S::*level, int32_t rule, int32_t restart_level,
                          int32_t copies) {
    CutClassRow r = {type, name, label, type, 1, param, level, rule, restart_level, copies};
    r.switch_rule = CUT_SWITCH_LEVEL;
    return r;
}

// A class switched by another rule of its level than on(L), or with a
// test of its own after the rule (null: none).
constexpr CutClassRow switched(CutClassRow r, int32_t rule,
                               int32_t (*also)(const CutSwitchCall *) = nullptr) {
    r.switch_rule = rule;
    r.switch_also = also;
    return r;
}

// Off from root round 3 on at an automatic level 1 on a wide model.
constexpr CutClassRow shaped(CutClassRow r) {
    r.shape = 1;
    return r;
}

// A gate of its own at the position, or with its rounds (Gomory).
constexpr CutClassRow gated(int32_t position, CutClassRow r, int32_t kind = CUT_GATE_OWN) {
    r.gate = kind;
    r.gate_position = position;
    return r;
}

// Gated with the group of the class of type.
constexpr CutClassRow gated_with(int32_t type, CutClassRow r) {
    r.gate = CUT_GATE_WITH;
    r.gate_with = type;
    return r;
}

// A class without a summary line of its own; in_total 1 when its cuts
// count towards the summary's total.
constexpr CutClassRow unlabelled(CutClassRow r, int32_t in_total) {
    r.log_label = nullptr;
    r.in_log_total = in_total;
    return r;
}

constexpr int32_t R = CUT_COPY_RESTART;
constexpr int32_t H = CUT_COPY_HELPER;

// A class whose cuts reach the pools without a separator of the loop.
constexpr CutClassRow source(int32_t type, const char *name, const char *label,
                             int32_t log_as) {
    return {type, name, label, log_as, 1, nullptr, nullptr, -1, -1, 0};
}

// The gate positions give the order in which a call gates its classes.
constexpr CutClassRow ROWS[] = {
    source(CUT_USER, "user", "User", CUT_USER),
    source(CUT_LEARNED, "learned", "Learned", CUT_LEARNED),
    gated(5,
          switched(row(CUT_GOMORY, "gomory", "Gomory", &P::GomoryPasses, &S::gomory_passes, -1,
                       -1, R | H),
                   CUT_SWITCH_GOMORY_ROUNDS),
          CUT_GATE_OWN_ROUNDS),
    gated(4, switched(row(CUT_LIFT_PROJECT, "lift and project", "Lift-and-project",
                          &P::LiftProjectCuts, &S::lift_project_cuts, MIP_CUT_RULE_AM1, 1, 0),
                      CUT_SWITCH_ROOT_WITH_GOMORY)),
    gated(1, row(CUT_COVER, "cover", "Cover", &P::CoverCuts, &S::cover_cuts, MIP_CUT_RULE_A2, 2,
                 H)),
    row(CUT_IMPLIED_BOUND, "implied bound", "Implied bound", &P::ImpliedCuts, &S::implied_cuts,
        MIP_CUT_RULE_A2, 2, H),
    row(CUT_PROJ_IMPLIED_BOUND, "projected implied bound", "Projected implied bound",
        &P::ProjImpliedCuts, &S::proj_implied_cuts, MIP_CUT_RULE_B1, 1, R | H),
    gated(8, switched(row(CUT_DUAL_IMPLIED_BOUND, "dual implied bound", "Dual implied bound",
                          &P::DualImpliedCuts, &S::dual_implied_cuts, MIP_CUT_RULE_A1, 1, R | H),
                      CUT_SWITCH_POSITIVE, with_dual_reductions)),
    row(CUT_CLIQUE, "clique", "Clique", &P::CliqueCuts, &S::clique_cuts, MIP_CUT_RULE_A1, 1, H),
    // The aggregation family (MIR, mixing, strong CG, flow cover) has one
    // gate, under MIR.
    gated(18, row(CUT_MIR, "mir", "MIR", &P::MIRCuts, &S::mir_cuts, MIP_CUT_RULE_A1, 1, R | H)),
    gated_with(CUT_MIR, switched(row(CUT_MIXING, "mixing", "Mixing", &P::MixingCuts,
                                     &S::mixing_cuts, MIP_CUT_RULE_A1, 1, R | H),
                                 CUT_SWITCH_LEVEL, mixing_by_passes)),
    gated(19, row(CUT_KNAPSACK, "knapsack", "Knapsack", &P::MasterKnapsackCuts,
                  &S::master_knapsack_cuts, MIP_CUT_RULE_A1, 1, H)),
    gated_with(CUT_MIR, row(CUT_STRONG_CG, "strong cg", "StrongCG", &P::StrongCGCuts,
                            &S::strong_cg_cuts, MIP_CUT_RULE_A1, 1, R | H)),
    gated_with(CUT_MIR, row(CUT_FLOW_COVER, "flow cover", "Flow cover", &P::FlowCoverCuts,
                            &S::flow_cover_cuts, MIP_CUT_RULE_A1, 1, R | H)),
    gated(17, row(CUT_FLOW_PATH, "flow path", "Flow path", &P::FlowPathCuts, &S::flow_path_cuts,
                  MIP_CUT_RULE_A1, 1, R | H)),
    gated(6, row(CUT_GUB_COVER, "gub cover", "GUB cover", &P::GUBCoverCuts, &S::gub_cover_cuts,
                 MIP_CUT_RULE_A1, 1, R | H)),
    switched(row(CUT_INF_PROOF, "inf proof", "Inf proof", &P::InfProofCuts, &S::inf_proof_cuts,
                 MIP_CUT_RULE_A2, 2, H),
             CUT_SWITCH_LEVEL, with_worker),
    gated(3, shaped(switched(row(CUT_ZERO_HALF, "zero half", "Zero half", &P::ZeroHalfCuts,
                                 &S::zero_half_cuts, MIP_CUT_RULE_A1, 1, H),
                             CUT_SWITCH_LEVEL, zero_half_at_nodes))),
    gated(2, shaped(switched(row(CUT_MOD_K, "mod-k", "Mod-K", &P::ModKCuts, &S::mod_k_cuts,
                                 MIP_CUT_RULE_A1, 1, H),
                             CUT_SWITCH_ROOT, with_objective_step))),
    gated(7, switched(row(CUT_NETWORK, "network", "Network", &P::NetworkCuts, &S::network_cuts,
                          MIP_CUT_RULE_A1, 1, H),
                      CUT_SWITCH_ROOT)),
    gated(15, row(CUT_RLT, "rlt", "RLT", &P::RLTCuts, &S::rlt_cuts, MIP_CUT_RULE_A1, 1, R | H)),
    gated(11, row(CUT_RELAX_LIFT, "relax and lift", "Relax-and-lift", &P::RelaxLiftCuts,
                  &S::relax_lift_cuts, MIP_CUT_RULE_A1, 1, H)),
    // BQP and PSD have one gate, under BQP.
    gated(16, row(CUT_BQP, "bqp", "BQP", &P::BQPCuts, &S::bqp_cuts, MIP_CUT_RULE_A1, 1, H)),
    gated_with(CUT_BQP,
               row(CUT_PSD, "psd", "PSD", &P::PSDCuts, &S::psd_cuts, MIP_CUT_RULE_A1, 1, H)),
    source(CUT_LAZY, "lazy", "Lazy constraints", CUT_LAZY),
    // Outer approximation does not follow Cuts; its line also counts the
    // outer-approximation rows.
    row(CUT_OA, "outer approximation", "OA", &P::OACuts, &S::oa_cuts, -1, -1, 0),
    source(CUT_OA_ROW, "outer approximation row", nullptr, CUT_OA),
    // Classes without a line of their own; the LP-basis, pair-variable
    // and wide-split cuts do not count towards the summary's total.
    unlabelled(row(CUT_LP_BASIS, "lp basis", nullptr, &P::KEST_PAR_KSMCUT1, &S::ksmcut1_cuts,
                   MIP_CUT_RULE_B2, 1, H),
               0),
    source(CUT_IMPORTED, "imported", nullptr, CUT_IMPORTED),
    source(CUT_MODEL_LAZY, "model lazy", nullptr, CUT_MODEL_LAZY),
    gated(12, switched(unlabelled(row(CUT_PAIR_VAR, "pair variable", nullptr,
                                      &P::KEST_PAR_PAIRVARCUT, &S::pair_var_cuts,
                                      MIP_CUT_RULE_A1, 1, H),
                                  0),
                       CUT_SWITCH_LEVEL, with_literal_graph)),
    switched(unlabelled(row(CUT_AUX_MODEL, "aux model", nullptr, &P::KEST_PAR_WEAKSYMMCUTS,
                            &S::weak_symm_cuts, MIP_CUT_RULE_A1, 1, H),
                        1),
             CUT_SWITCH_NONZERO_FIRST_ROUND, at_top_level_root_node),
    gated(13, switched(unlabelled(row(CUT_WIDE_SPLIT, "wide split", nullptr,
                                      &P::KEST_PAR_WIDESPLITCUTS, &S::wide_split_cuts,
                                      MIP_CUT_RULE_A1, 1, 0),
                                  0),
                       CUT_SWITCH_NONZERO)),
    gated(9, switched(unlabelled(row(CUT_SUBMIP, "sub-MIP", nullptr, &P::SubMIPCuts,
                                     &S::submip_cuts, MIP_CUT_RULE_B1, 1, R | H),
                                 1),
                      CUT_SWITCH_LATE_ROOT, in_top_level)),
    switched(unlabelled(row(CUT_SEPMIP, "sepmip", nullptr, &P::MIPSepCuts, &S::mipsep_cuts,
                            MIP_CUT_RULE_A0, 1, R | H),
                        1),
             CUT_SWITCH_ROOT, sepmip_by_cover),
    gated(14, switched(unlabelled(row(CUT_SYMMETRY, "symmetry", nullptr, &P::KEST_PAR_SYMMCUT,
                                      &S::symm_cuts, MIP_CUT_RULE_A1, 1, R | H),
                                  1),
                       CUT_SWITCH_LEVEL, with_generators)),
    gated(10, switched(unlabelled(row(CUT_REL_SUBMIP, "relaxation sub-MIP", nullptr,
                                      &P::KEST_PAR_RELSUBMIPCUTS, &S::rel_submip_cuts,
                                      MIP_CUT_RULE_A1, 1, H),
                                  1),
                       CUT_SWITCH_NONZERO_LATE_ROOT, at_top_level_root_node)),
    // The last slot times the cut loop's table preparation; no cut has
    // its type.
    source(CUT_PREP_SLOT, "table preparation", nullptr, CUT_PREP_SLOT),
};

static_assert(sizeof(ROWS) / sizeof(ROWS[0]) == MIP_CUT_TYPE_SLOTS,
              "one row for every cut type slot");

}  // namespace

const CutClassRow *mip_cut_classes(int32_t *count) {
    *count = int32_t(sizeof(ROWS) / sizeof(ROWS[0]));
    return ROWS;
}

const int32_t *mip_cut_gate_order(int32_t *count) {
    struct Order {
        int32_t rows[MIP_CUT_TYPE_SLOTS];
        int32_t count;
    };
    static const Order order = [] {
        Order o{};
        constexpr int32_t n = int32_t(sizeof(ROWS) / sizeof(ROWS[0]));
        for (int32_t k = 0; k < n; k++) {
            if (ROWS[k].gate != CUT_GATE_OWN && ROWS[k].gate != CUT_GATE_OWN_ROUNDS) continue;
            // Insertion after every row of the same or a lower position.
            int32_t at = o.count;
            while (at > 0 && ROWS[o.rows[at - 1]].gate_position > ROWS[k].gate_position) {
                o.rows[at] = o.rows[at - 1];
                at--;
            }
            o.rows[at] = k;
            o.count++;
        }
        return o;
    }();
    *count = order.count;
    return order.rows;
}
