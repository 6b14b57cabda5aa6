// The table of cut classes, in the order of the "Cutting planes:" lines.
#include "mip/search/cut_classes.h"

#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_settings.h"

namespace {

using P = ParamValues;
using S = MipCutSettings;

// A class with its own summary line, parameter and derived level.  The
// lift-and-project and wide-split parameters, and outer approximation's
// (copied apart, also into cut-free helpers), are not among those a helper
// search copies.
constexpr CutClassRow row(int32_t type, const char *name, const char *label, int P::*param,
                          int32_t S::*level, int32_t rule, int32_t restart_level,
                          int32_t copies) {
    return {type, name, label, type, 1, param, level, rule, restart_level, copies};
}

constexpr int32_t R = CUT_COPY_RESTART;
constexpr int32_t H = CUT_COPY_HELPER;

// A class whose cuts reach the pools without a separator of the loop.
constexpr CutClassRow source(int32_t type, const char *name, const char *label,
                             int32_t log_as) {
    return {type, name, label, log_as, 1, nullptr, nullptr, -1, -1, 0};
}

constexpr CutClassRow ROWS[] = {
    source(CUT_USER, "user", "User", CUT_USER),
    source(CUT_LEARNED, "learned", "Learned", CUT_LEARNED),
    row(CUT_GOMORY, "gomory", "Gomory", &P::GomoryPasses, &S::gomory_passes, -1, -1, R | H),
    row(CUT_LIFT_PROJECT, "lift and project", "Lift-and-project", &P::LiftProjectCuts,
        &S::lift_project_cuts, MIP_CUT_RULE_AM1, 1, 0),
    row(CUT_COVER, "cover", "Cover", &P::CoverCuts, &S::cover_cuts, MIP_CUT_RULE_A2, 2, H),
    row(CUT_IMPLIED_BOUND, "implied bound", "Implied bound", &P::ImpliedCuts, &S::implied_cuts,
        MIP_CUT_RULE_A2, 2, H),
    row(CUT_PROJ_IMPLIED_BOUND, "projected implied bound", "Projected implied bound",
        &P::ProjImpliedCuts, &S::proj_implied_cuts, MIP_CUT_RULE_B1, 1, R | H),
    row(CUT_DUAL_IMPLIED_BOUND, "dual implied bound", "Dual implied bound", &P::DualImpliedCuts,
        &S::dual_implied_cuts, MIP_CUT_RULE_A1, 1, R | H),
    row(CUT_CLIQUE, "clique", "Clique", &P::CliqueCuts, &S::clique_cuts, MIP_CUT_RULE_A1, 1, H),
    row(CUT_MIR, "mir", "MIR", &P::MIRCuts, &S::mir_cuts, MIP_CUT_RULE_A1, 1, R | H),
    row(CUT_MIXING, "mixing", "Mixing", &P::MixingCuts, &S::mixing_cuts, MIP_CUT_RULE_A1, 1, R | H),
    row(CUT_KNAPSACK, "knapsack", "Knapsack", &P::MasterKnapsackCuts, &S::master_knapsack_cuts,
        MIP_CUT_RULE_A1, 1, H),
    row(CUT_STRONG_CG, "strong cg", "StrongCG", &P::StrongCGCuts, &S::strong_cg_cuts,
        MIP_CUT_RULE_A1, 1, R | H),
    row(CUT_FLOW_COVER, "flow cover", "Flow cover", &P::FlowCoverCuts, &S::flow_cover_cuts,
        MIP_CUT_RULE_A1, 1, R | H),
    row(CUT_FLOW_PATH, "flow path", "Flow path", &P::FlowPathCuts, &S::flow_path_cuts,
        MIP_CUT_RULE_A1, 1, R | H),
    row(CUT_GUB_COVER, "gub cover", "GUB cover", &P::GUBCoverCuts, &S::gub_cover_cuts,
        MIP_CUT_RULE_A1, 1, R | H),
    row(CUT_INF_PROOF, "inf proof", "Inf proof", &P::InfProofCuts, &S::inf_proof_cuts,
        MIP_CUT_RULE_A2, 2, H),
    row(CUT_ZERO_HALF, "zero half", "Zero half", &P::ZeroHalfCuts, &S::zero_half_cuts,
        MIP_CUT_RULE_A1, 1, H),
    row(CUT_MOD_K, "mod-k", "Mod-K", &P::ModKCuts, &S::mod_k_cuts, MIP_CUT_RULE_A1, 1, H),
    row(CUT_NETWORK, "network", "Network", &P::NetworkCuts, &S::network_cuts, MIP_CUT_RULE_A1,
        1, H),
    row(CUT_RLT, "rlt", "RLT", &P::RLTCuts, &S::rlt_cuts, MIP_CUT_RULE_A1, 1, R | H),
    row(CUT_RELAX_LIFT, "relax and lift", "Relax-and-lift", &P::RelaxLiftCuts,
        &S::relax_lift_cuts, MIP_CUT_RULE_A1, 1, H),
    row(CUT_BQP, "bqp", "BQP", &P::BQPCuts, &S::bqp_cuts, MIP_CUT_RULE_A1, 1, H),
    row(CUT_PSD, "psd", "PSD", &P::PSDCuts, &S::psd_cuts, MIP_CUT_RULE_A1, 1, H),
    source(CUT_LAZY, "lazy", "Lazy constraints", CUT_LAZY),
    // Outer approximation does not follow Cuts; its line also counts the
    // outer-approximation rows.
    row(CUT_OA, "outer approximation", "OA", &P::OACuts, &S::oa_cuts, -1, -1, 0),
    source(CUT_OA_ROW, "outer approximation row", nullptr, CUT_OA),
    // Classes without a line of their own; the LP-basis, pair-variable
    // and wide-split cuts do not count towards the summary's total.
    {CUT_LP_BASIS, "lp basis", nullptr, CUT_LP_BASIS, 0, &P::KEST_PAR_KSMCUT1, &S::ksmcut1_cuts,
     MIP_CUT_RULE_B2, 1, H},
    source(CUT_IMPORTED, "imported", nullptr, CUT_IMPORTED),
    source(CUT_MODEL_LAZY, "model lazy", nullptr, CUT_MODEL_LAZY),
    {CUT_PAIR_VAR, "pair variable", nullptr, CUT_PAIR_VAR, 0, &P::KEST_PAR_PAIRVARCUT,
     &S::pair_var_cuts, MIP_CUT_RULE_A1, 1, H},
    {CUT_AUX_MODEL, "aux model", nullptr, CUT_AUX_MODEL, 1, &P::KEST_PAR_WEAKSYMMCUTS,
     &S::weak_symm_cuts, MIP_CUT_RULE_A1, 1, H},
    {CUT_WIDE_SPLIT, "wide split", nullptr, CUT_WIDE_SPLIT, 0, &P::KEST_PAR_WIDESPLITCUTS,
     &S::wide_split_cuts, MIP_CUT_RULE_A1, 1, 0},
    {CUT_SUBMIP, "sub-MIP", nullptr, CUT_SUBMIP, 1, &P::SubMIPCuts, &S::submip_cuts,
     MIP_CUT_RULE_B1, 1, R | H},
    {CUT_SEPMIP, "sepmip", nullptr, CUT_SEPMIP, 1, &P::MIPSepCuts, &S::mipsep_cuts,
     MIP_CUT_RULE_A0, 1, R | H},
    {CUT_SYMMETRY, "symmetry", nullptr, CUT_SYMMETRY, 1, &P::KEST_PAR_SYMMCUT, &S::symm_cuts,
     MIP_CUT_RULE_A1, 1, R | H},
    {CUT_REL_SUBMIP, "relaxation sub-MIP", nullptr, CUT_REL_SUBMIP, 1,
     &P::KEST_PAR_RELSUBMIPCUTS, &S::rel_submip_cuts, MIP_CUT_RULE_A1, 1, H},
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
