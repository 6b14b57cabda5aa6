// The static attribute table, the environment's name index and the
// per-model AttrTable with its direct value pointers.
#include "model/attr_table.h"

#include "model/attr_genconstr.h"
#include "model/attr_presolve.h"
#include "model/attr_quality.h"

#include <cstring>

#include "model/attr_results.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/multiobj_attrs.h"
#include "model/nl_store.h"
#include "model/scenario_data.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/text.h"

namespace {

constexpr int32_t C = ATTR_TYPE_CHAR;
constexpr int32_t I = ATTR_TYPE_INT;
constexpr int32_t D = ATTR_TYPE_DOUBLE;
constexpr int32_t S = ATTR_TYPE_STRING;

constexpr int32_t MOD = ATTR_KIND_MODEL;
constexpr int32_t VAR = ATTR_KIND_VAR;
constexpr int32_t CON = ATTR_KIND_CONSTR;
constexpr int32_t SOS = ATTR_KIND_SOS;
constexpr int32_t QC = ATTR_KIND_QCONSTR;
constexpr int32_t GEN = ATTR_KIND_GENCONSTR;
constexpr int32_t NLC = ATTR_KIND_NLCONSTR;

// Hash size of the name index (a prime near 1000).
constexpr int32_t ATTR_NAME_HASH_SIZE = 1009;

}  // namespace

// Rows: name, type, kind, compute, get, set, settable, result.  Attributes
// whose handlers belong to solvers and result records not built yet carry
// no handler: reading them reports that the data is not available.
#define ROW(name, type, kind, get, set, settable, result) \
    {name, type, kind, nullptr, get, set, settable, result}
#define PLAIN(name, type, kind) ROW(name, type, kind, nullptr, nullptr, 0, 0)
#define RESULT(name, type, kind) ROW(name, type, kind, nullptr, nullptr, 0, 1)
// A result attribute served by a compute function that binds its group.
#define COMPUTED(name, type, kind, compute) {name, type, kind, compute, nullptr, nullptr, 0, 1}

const AttrEntry ATTR_TABLE[] = {
    // Model counts and model type.
    PLAIN("NumConstrs", I, MOD),
    PLAIN("NumVars", I, MOD),
    PLAIN("NumSOS", I, MOD),
    PLAIN("NumQConstrs", I, MOD),
    PLAIN("NumGenConstrs", I, MOD),
    ROW("NumNLConstrs", I, MOD, attr_get_num_nl_constrs, nullptr, 0, 0),
    ROW("NumNZs", I, MOD, attr_get_num_nzs, nullptr, 0, 0),
    ROW("DNumNZs", D, MOD, attr_get_dnum_nzs, nullptr, 0, 0),
    PLAIN("NumQNZs", I, MOD),
    PLAIN("NumQCNZs", I, MOD),
    PLAIN("NumIntVars", I, MOD),
    PLAIN("NumBinVars", I, MOD),
    PLAIN("NumPWLObjVars", I, MOD),
    ROW("ModelName", S, MOD, nullptr, attr_set_model_name, 1, 0),
    ROW("ModelSense", I, MOD, attr_get_model_sense, attr_set_model_sense, 1, 0),
    ROW("ObjCon", D, MOD, attr_get_obj_con, attr_set_obj_con, 1, 0),
    ROW("IsMIP", I, MOD, attr_get_is_mip, nullptr, 0, 0),
    ROW("IsQCP", I, MOD, attr_get_is_qcp, nullptr, 0, 0),
    ROW("IsQP", I, MOD, attr_get_is_qp, nullptr, 0, 0),
    ROW("IsNLP", I, MOD, attr_get_is_nlp, nullptr, 0, 0),
    ROW("IsMultiObj", I, MOD, attr_get_is_multiobj, nullptr, 0, 0),
    ROW("NumTagged", I, MOD, attr_get_num_tagged, nullptr, 0, 0),
    ROW("IISMinimal", I, MOD, attr_get_iis_minimal, nullptr, 0, 0),
    ROW("InfeasVar", I, MOD, attr_get_infeas_var, nullptr, 0, 0),
    ROW("UnbdVar", I, MOD, attr_get_unbd_var, nullptr, 0, 0),
    ROW("FarkasProof", D, MOD, attr_get_farkas_proof, nullptr, 0, 0),

    // Variable data.
    ROW("LB", D, VAR, attr_get_lb, attr_set_lb, 1, 0),
    ROW("UB", D, VAR, attr_get_ub, attr_set_ub, 1, 0),
    ROW("Obj", D, VAR, attr_get_obj, attr_set_obj, 1, 0),
    ROW("VType", C, VAR, nullptr, attr_set_vtype, 1, 0),
    ROW("Start", D, VAR, attr_get_start, attr_set_start, 1, 0),
    ROW("PStart", D, VAR, attr_get_pstart, attr_set_pstart, 1, 0),
    ROW("BranchPriority", I, VAR, attr_get_branch_priority, attr_set_branch_priority, 1, 0),
    ROW("VTag", S, VAR, nullptr, attr_set_vtag, 1, 0),
    ROW("VarName", S, VAR, nullptr, attr_set_var_name, 1, 0),
    ROW("PWLObjCvx", I, VAR, attr_get_pwl_obj_cvx, nullptr, 0, 0),
    ROW("VarHintVal", D, VAR, attr_get_var_hint_val, attr_set_var_hint_val, 1, 0),
    ROW("VarHintPri", I, VAR, attr_get_var_hint_pri, attr_set_var_hint_pri, 1, 0),
    ROW("Partition", I, VAR, attr_get_partition, attr_set_partition, 1, 0),
    ROW("PoolIgnore", I, VAR, attr_get_pool_ignore, attr_set_pool_ignore, 1, 0),
    ROW("NumStart", I, MOD, attr_get_num_start, attr_set_num_start, 1, 0),

    // Linear-constraint data.
    ROW("CTag", S, CON, nullptr, attr_set_ctag, 1, 0),
    ROW("RHS", D, CON, attr_get_rhs, attr_set_rhs, 1, 0),
    ROW("DStart", D, CON, attr_get_dstart, attr_set_dstart, 1, 0),
    ROW("Sense", C, CON, nullptr, attr_set_sense, 1, 0),
    ROW("ConstrName", S, CON, nullptr, attr_set_constr_name, 1, 0),
    ROW("Lazy", I, CON, attr_get_lazy, attr_set_lazy, 1, 0),

    // Quadratic-constraint data.
    ROW("QCTag", S, QC, nullptr, attr_set_qctag, 1, 0),
    ROW("QCRHS", D, QC, nullptr, attr_set_qcrhs, 1, 0),
    ROW("QCSense", C, QC, nullptr, attr_set_qcsense, 1, 0),
    ROW("QCName", S, QC, nullptr, attr_set_qcname, 1, 0),

    // General-constraint data.
    ROW("GenConstrType", I, GEN, attr_get_genconstr_type, nullptr, 0, 0),
    ROW("GenConstrName", S, GEN, attr_get_genconstr_name, attr_set_genconstr_name, 1, 0),
    ROW("FuncPieces", I, GEN, attr_get_func_pieces, attr_set_func_pieces, 1, 0),
    ROW("FuncPieceError", D, GEN, attr_get_func_piece_error, attr_set_func_piece_error, 1, 0),
    ROW("FuncPieceLength", D, GEN, attr_get_func_piece_length, attr_set_func_piece_length, 1, 0),
    ROW("FuncPieceRatio", D, GEN, attr_get_func_piece_ratio, attr_set_func_piece_ratio, 1, 0),
    ROW("FuncNonlinear", I, GEN, attr_get_func_nonlinear, attr_set_func_nonlinear, 1, 0),

    // Nonlinear-constraint data.
    ROW("NLCRHS", D, NLC, attr_get_nlc_rhs, attr_set_nlc_rhs, 1, 0),
    ROW("NLCSense", C, NLC, attr_get_nlc_sense, attr_set_nlc_sense, 1, 0),
    ROW("NLCName", S, NLC, attr_get_nlc_name, attr_set_nlc_name, 1, 0),
    ROW("NLCTag", S, NLC, attr_get_nlc_tag, attr_set_nlc_tag, 1, 0),

    // Multiple objectives.
    ROW("ObjN", D, VAR, attr_get_objn, attr_set_objn, 1, 0),
    ROW("ObjNCon", D, MOD, attr_get_objn_con, attr_set_objn_con, 1, 0),
    ROW("ObjNWeight", D, MOD, attr_get_objn_weight, attr_set_objn_weight, 1, 0),
    ROW("ObjNPriority", I, MOD, attr_get_objn_priority, attr_set_objn_priority, 1, 0),
    ROW("ObjNRelTol", D, MOD, attr_get_objn_reltol, attr_set_objn_reltol, 1, 0),
    ROW("ObjNAbsTol", D, MOD, attr_get_objn_abstol, attr_set_objn_abstol, 1, 0),
    ROW("ObjNName", S, MOD, attr_get_objn_name, attr_set_objn_name, 1, 0),
    ROW("NumObj", I, MOD, attr_get_num_obj, attr_set_num_obj, 1, 0),
    ROW("NumObjPasses", I, MOD, attr_get_num_obj_passes, nullptr, 0, 0),
    ROW("ObjNPass", I, MOD, attr_get_objn_pass, nullptr, 0, 0),
    ROW("ObjPassNIterCount", D, MOD, attr_get_objpass_iter_count, nullptr, 0, 0),
    ROW("ObjPassNMIPGap", D, MOD, attr_get_objpass_mip_gap, nullptr, 0, 0),
    ROW("ObjPassNNodeCount", D, MOD, attr_get_objpass_node_count, nullptr, 0, 0),
    ROW("ObjPassNObjBound", D, MOD, attr_get_objpass_obj_bound, nullptr, 0, 0),
    ROW("ObjPassNObjVal", D, MOD, attr_get_objpass_obj_val, nullptr, 0, 0),
    ROW("ObjPassNOpenNodeCount", D, MOD, attr_get_objpass_open_node_count, nullptr, 0,
        0),
    ROW("ObjPassNRuntime", D, MOD, attr_get_objpass_runtime, nullptr, 0, 0),
    ROW("ObjPassNStatus", I, MOD, attr_get_objpass_status, nullptr, 0, 0),
    ROW("ObjPassNWork", D, MOD, attr_get_objpass_work, nullptr, 0, 0),

    // Scenarios.
    ROW("ScenNLB", D, VAR, attr_get_scen_lb, attr_set_scen_lb, 1, 0),
    ROW("ScenNUB", D, VAR, attr_get_scen_ub, attr_set_scen_ub, 1, 0),
    ROW("ScenNObj", D, VAR, attr_get_scen_obj, attr_set_scen_obj, 1, 0),
    ROW("ScenNRHS", D, CON, attr_get_scen_rhs, attr_set_scen_rhs, 1, 0),
    ROW("ScenNName", S, MOD, attr_get_scen_name, attr_set_scen_name, 1, 0),
    ROW("ScenNX", D, VAR, attr_get_scen_x, nullptr, 0, 0),
    ROW("ScenNObjBound", D, MOD, attr_get_scen_obj_bound, nullptr, 0, 0),
    ROW("ScenNObjVal", D, MOD, attr_get_scen_obj_val, nullptr, 0, 0),
    ROW("NumScenarios", I, MOD, attr_get_num_scenarios, attr_set_num_scenarios, 1, 0),

    ROW("Fingerprint", I, MOD, attr_get_fingerprint, nullptr, 0, 0),

    // Coefficient statistics.
    COMPUTED("MaxCoeff", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MinCoeff", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MaxBound", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MinBound", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MaxObjCoeff", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MinObjCoeff", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MaxRHS", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MinRHS", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MaxQCCoeff", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MinQCCoeff", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MaxQObjCoeff", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MinQObjCoeff", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MaxQCLCoeff", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MinQCLCoeff", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MaxQCRHS", D, MOD, coef_stats_attrs_compute),
    COMPUTED("MinQCRHS", D, MOD, coef_stats_attrs_compute),

    PLAIN("Runtime", D, MOD),
    PLAIN("Work", D, MOD),
    PLAIN("RunVTime", D, MOD),

    // Solutions and run statistics.
    ROW("X", D, VAR, attr_get_x, nullptr, 0, 1),
    ROW("PoolNX", D, VAR, attr_get_pool_x, nullptr, 0, 1),
    ROW("Xn", D, VAR, attr_get_pool_x, nullptr, 0, 1),
    ROW("BarStatus", I, MOD, attr_get_bar_status, nullptr, 0, 0),
    ROW("BarX", D, VAR, attr_get_bar_x, nullptr, 0, 1),
    ROW("BarPi", D, CON, attr_get_bar_pi, nullptr, 0, 1),
    ROW("PreCrossoverStatus", I, MOD, attr_get_bar_status, nullptr, 0, 0),
    ROW("PreCrossoverX", D, VAR, attr_get_bar_x, nullptr, 0, 1),
    ROW("PreCrossoverPi", D, CON, attr_get_bar_pi, nullptr, 0, 1),
    ROW("RC", D, VAR, attr_get_rc, nullptr, 0, 1),
    ROW("Slack", D, CON, attr_get_slack, nullptr, 0, 1),
    ROW("QCSlack", D, QC, attr_get_qc_slack, nullptr, 0, 1),
    ROW("Pi", D, CON, attr_get_pi, nullptr, 0, 1),
    ROW("QCPi", D, QC, attr_get_qc_pi, nullptr, 0, 1),
    ROW("NLCSlack", D, NLC, attr_get_nlc_slack, nullptr, 0, 1),
    ROW("VDualNorm", D, VAR, attr_get_vdual_norm, attr_set_vdual_norm, 1, 1),
    ROW("CDualNorm", D, CON, attr_get_cdual_norm, attr_set_cdual_norm, 1, 1),
    ROW("HasDualNorm", I, MOD, attr_get_has_dual_norm, nullptr, 0, 0),
    ROW("VBasis", I, VAR, attr_get_vbasis, attr_set_vbasis, 1, 1),
    ROW("CBasis", I, CON, attr_get_cbasis, attr_set_cbasis, 1, 1),
    ROW("Status", I, MOD, attr_get_status, nullptr, 0, 0),
    ROW("ConcurrentWinMethod", I, MOD, attr_get_concurrent_win_method, nullptr, 0, 0),
    ROW("SolCount", I, MOD, attr_get_sol_count, nullptr, 0, 0),
    ROW("ObjNVal", D, MOD, attr_get_objn_val, nullptr, 0, 0),
    RESULT("ObjVal", D, MOD),
    RESULT("ObjBound", D, MOD),
    RESULT("ObjBoundC", D, MOD),
    RESULT("PoolObjBound", D, MOD),
    ROW("PoolNObjVal", D, MOD, attr_get_pool_obj_val, nullptr, 0, 0),
    ROW("PoolObjVal", D, MOD, attr_get_pool_obj_val, nullptr, 0, 0),
    RESULT("MIPGap", D, MOD),
    RESULT("IterCount", D, MOD),
    RESULT("IterCount0", D, MOD),
    RESULT("NodeCount", D, MOD),
    RESULT("OpenNodeCount", D, MOD),
    RESULT("TOpen", D, MOD),
    RESULT("BarIterCount", I, MOD),
    RESULT("NLBarIterCount", I, MOD),
    RESULT("PDHGIterCount", D, MOD),
    ROW("ConcurrentWinner", I, MOD, attr_get_concurrent_winner, nullptr, 0, 1),
    RESULT("IsConvex", I, MOD),

    // Solution quality.
    COMPUTED("MaxVio", D, MOD, quality_attrs_compute),
    COMPUTED("BoundVio", D, MOD, quality_attrs_compute),
    COMPUTED("BoundSVio", D, MOD, quality_attrs_compute),
    COMPUTED("ConstrVio", D, MOD, quality_attrs_compute),
    COMPUTED("ConstrSVio", D, MOD, quality_attrs_compute),
    COMPUTED("ConstrResidual", D, MOD, quality_attrs_compute),
    COMPUTED("ConstrSResidual", D, MOD, quality_attrs_compute),
    COMPUTED("DualVio", D, MOD, quality_attrs_compute),
    COMPUTED("DualSVio", D, MOD, quality_attrs_compute),
    COMPUTED("DualResidual", D, MOD, quality_attrs_compute),
    COMPUTED("DualSResidual", D, MOD, quality_attrs_compute),
    COMPUTED("IntVio", D, MOD, quality_attrs_compute),
    COMPUTED("ComplVio", D, MOD, quality_attrs_compute),
    COMPUTED("BoundVioSum", D, MOD, quality_attrs_compute),
    COMPUTED("BoundSVioSum", D, MOD, quality_attrs_compute),
    COMPUTED("ConstrVioSum", D, MOD, quality_attrs_compute),
    COMPUTED("ConstrSVioSum", D, MOD, quality_attrs_compute),
    COMPUTED("ConstrResidualSum", D, MOD, quality_attrs_compute),
    COMPUTED("ConstrSResidualSum", D, MOD, quality_attrs_compute),
    COMPUTED("DualVioSum", D, MOD, quality_attrs_compute),
    COMPUTED("DualSVioSum", D, MOD, quality_attrs_compute),
    COMPUTED("DualResidualSum", D, MOD, quality_attrs_compute),
    COMPUTED("DualSResidualSum", D, MOD, quality_attrs_compute),
    COMPUTED("IntVioSum", D, MOD, quality_attrs_compute),
    COMPUTED("ComplVioSum", D, MOD, quality_attrs_compute),
    ROW("Kappa", D, MOD, attr_get_kappa, nullptr, 0, 1),
    ROW("KappaExact", D, MOD, attr_get_kappa_exact, nullptr, 0, 1),
    ROW("N2Kappa", D, MOD, attr_get_n2kappa, nullptr, 0, 1),
    COMPUTED("BoundVioIndex", I, MOD, quality_attrs_compute),
    COMPUTED("BoundSVioIndex", I, MOD, quality_attrs_compute),
    COMPUTED("ConstrVioIndex", I, MOD, quality_attrs_compute),
    COMPUTED("ConstrSVioIndex", I, MOD, quality_attrs_compute),
    COMPUTED("ConstrResidualIndex", I, MOD, quality_attrs_compute),
    COMPUTED("ConstrSResidualIndex", I, MOD, quality_attrs_compute),
    COMPUTED("DualVioIndex", I, MOD, quality_attrs_compute),
    COMPUTED("DualSVioIndex", I, MOD, quality_attrs_compute),
    COMPUTED("DualResidualIndex", I, MOD, quality_attrs_compute),
    COMPUTED("DualSResidualIndex", I, MOD, quality_attrs_compute),
    COMPUTED("IntVioIndex", I, MOD, quality_attrs_compute),
    COMPUTED("ComplVioIndex", I, MOD, quality_attrs_compute),

    ROW("FirstSolNode", D, MOD, attr_get_first_sol_node, nullptr, 0, 0),

    // Quality of pool solutions.
    ROW("PoolNMaxVio", D, MOD, attr_get_pool_max_vio, nullptr, 0, 0),
    ROW("PoolNBoundVio", D, MOD, attr_get_pool_bound_vio, nullptr, 0, 0),
    ROW("PoolNBoundVioIndex", I, MOD, attr_get_pool_bound_vio_index, nullptr, 0, 0),
    ROW("PoolNBoundVioSum", D, MOD, attr_get_pool_bound_vio_sum, nullptr, 0, 0),
    ROW("PoolNConstrVio", D, MOD, attr_get_pool_constr_vio, nullptr, 0, 0),
    ROW("PoolNConstrVioIndex", I, MOD, attr_get_pool_constr_vio_index, nullptr, 0, 0),
    ROW("PoolNConstrVioSum", D, MOD, attr_get_pool_constr_vio_sum, nullptr, 0, 0),
    ROW("PoolNIntVio", D, MOD, attr_get_pool_int_vio, nullptr, 0, 0),
    ROW("PoolNIntVioIndex", I, MOD, attr_get_pool_int_vio_index, nullptr, 0, 0),
    ROW("PoolNIntVioSum", D, MOD, attr_get_pool_int_vio_sum, nullptr, 0, 0),

    // Sensitivity ranges.
    ROW("SAObjLow", D, VAR, attr_get_sa_obj_low, nullptr, 0, 1),
    ROW("SAObjUp", D, VAR, attr_get_sa_obj_up, nullptr, 0, 1),
    ROW("SALBLow", D, VAR, attr_get_sa_lb_low, nullptr, 0, 1),
    ROW("SALBUp", D, VAR, attr_get_sa_lb_up, nullptr, 0, 1),
    ROW("SAUBLow", D, VAR, attr_get_sa_ub_low, nullptr, 0, 1),
    ROW("SAUBUp", D, VAR, attr_get_sa_ub_up, nullptr, 0, 1),
    ROW("SARHSLow", D, CON, attr_get_sa_rhs_low, nullptr, 0, 1),
    ROW("SARHSUp", D, CON, attr_get_sa_rhs_up, nullptr, 0, 1),

    // IIS membership, infeasibility and unboundedness certificates.
    ROW("IISLB", I, VAR, attr_get_iis_lb, nullptr, 0, 1),
    ROW("IISUB", I, VAR, attr_get_iis_ub, nullptr, 0, 1),
    ROW("IISConstr", I, CON, attr_get_iis_constr, nullptr, 0, 1),
    ROW("IISSOS", I, SOS, attr_get_iis_sos, nullptr, 0, 1),
    ROW("IISQConstr", I, QC, attr_get_iis_qconstr, nullptr, 0, 1),
    ROW("IISGenConstr", I, GEN, attr_get_iis_genconstr, nullptr, 0, 1),
    ROW("IISNLConstr", I, NLC, attr_get_iis_nlconstr, nullptr, 0, 1),
    ROW("FarkasDual", D, CON, attr_get_farkas_dual, nullptr, 0, 1),
    ROW("UnbdRay", D, VAR, attr_get_unbd_ray, nullptr, 0, 1),

    // IIS forcing.
    ROW("IISLBForce", I, VAR, attr_get_iis_lb_force, attr_set_iis_lb_force, 1, 0),
    ROW("IISUBForce", I, VAR, attr_get_iis_ub_force, attr_set_iis_ub_force, 1, 0),
    ROW("IISConstrForce", I, CON, attr_get_iis_constr_force, attr_set_iis_constr_force, 1, 0),
    ROW("IISSOSForce", I, SOS, attr_get_iis_sos_force, attr_set_iis_sos_force, 1, 0),
    ROW("IISQConstrForce", I, QC, attr_get_iis_qconstr_force, attr_set_iis_qconstr_force, 1, 0),
    ROW("IISGenConstrForce", I, GEN, attr_get_iis_genconstr_force, attr_set_iis_genconstr_force,
        1, 0),
    ROW("IISNLConstrForce", I, NLC, attr_get_iis_nlc_force, attr_set_iis_nlc_force, 1, 0),

    PLAIN("TuneResultCount", I, MOD),
    ROW("VarPreStat", I, VAR, attr_get_var_pre_stat, nullptr, 0, 1),
    ROW("PreFixVal", D, VAR, attr_get_pre_fix_val, nullptr, 0, 1),
    ROW("MemUsed", D, MOD, attr_get_mem_used, nullptr, 0, 0),
    ROW("MaxMemUsed", D, MOD, attr_get_max_mem_used, nullptr, 0, 0),

    {"End", I, MOD, nullptr, nullptr, nullptr, -1, -1},
};

#undef ROW
#undef PLAIN
#undef RESULT
#undef COMPUTED

int attr_table_rows() {
    static const int rows = [] {
        int n = 0;
        while (std::strcmp(ATTR_TABLE[n].name, "End") != 0) n++;
        return n;
    }();
    return rows;
}

const char *attr_type_word(int type) {
    switch (type) {
    case ATTR_TYPE_CHAR: return "char";
    case ATTR_TYPE_INT: return "int";
    case ATTR_TYPE_DOUBLE: return "double";
    case ATTR_TYPE_STRING: return "string";
    default: return "unknown";
    }
}

int attr_name_table_build(Env *env) {
    if (env->shared.attr_name_table != nullptr) return 0;
    const int rows = attr_table_rows();
    StringTable *table = nullptr;
    int rc = 0;
    KSM_TRY(string_table_create(env, ATTR_NAME_HASH_SIZE, 0, 0, &table));
    for (int i = 0; i < rows; i++) {
        char key[NAME_BUFFER];
        normalize_name(ATTR_TABLE[i].name, key);
        rc = string_table_add(env, table, key, i);
        if (rc != 0) {
            string_table_free(env, &table);
            return rc;
        }
    }
    env->shared.attr_name_table = table;
    env->shared.num_attrs = rows;
    return 0;
}

int attr_find(Model *model, const char *name) {
    if (model == nullptr || model->attr_table == nullptr || model->attr_table->names == nullptr ||
        name == nullptr)
        return -1;
    char key[NAME_BUFFER];
    normalize_name(name, key);
    int32_t slot = string_table_find(model->attr_table->names, key);
    if (slot < 0 || slot >= model->attr_table->num_slots) return -1;
    return slot;
}

AttrSlot *attr_slot_at(Model *model, int slot) {
    return &model->attr_table->slots[slot];
}

namespace {

// The row number of a name spelled exactly as in the table, or -1.  Used
// while building a table, so that binding does not depend on the index.
int attr_row_exact(const char *name) {
    const int rows = attr_table_rows();
    for (int i = 0; i < rows; i++)
        if (std::strcmp(ATTR_TABLE[i].name, name) == 0) return i;
    return -1;
}

void attr_bind_row(AttrTable *table, const char *name, void *address, int32_t *count) {
    int row = attr_row_exact(name);
    if (row < 0 || row >= table->num_slots) return;
    table->slots[row].value = address;
    table->slots[row].count = count;
}

// The direct pointers into the model data and the model record.
void attr_bind_model_data(Model *model) {
    AttrTable *t = model->attr_table;
    ModelData *d = model->data;
    attr_bind_row(t, "Runtime", &model->runtime, nullptr);
    attr_bind_row(t, "Work", &model->work, nullptr);
    attr_bind_row(t, "RunVTime", &model->run_vtime, nullptr);
    if (d == nullptr) return;
    attr_bind_row(t, "NumConstrs", &d->num_constrs, nullptr);
    attr_bind_row(t, "NumVars", &d->num_vars, nullptr);
    attr_bind_row(t, "NumSOS", &d->num_sos, nullptr);
    attr_bind_row(t, "NumQConstrs", &d->num_qconstrs, nullptr);
    attr_bind_row(t, "NumGenConstrs", &d->num_gen_constrs, nullptr);
    attr_bind_row(t, "NumQNZs", &d->num_qnzs, nullptr);
    attr_bind_row(t, "NumQCNZs", &d->num_qcnzs, nullptr);
    attr_bind_row(t, "NumIntVars", &d->num_int_vars, nullptr);
    attr_bind_row(t, "NumBinVars", &d->num_bin_vars, nullptr);
    attr_bind_row(t, "NumPWLObjVars", &d->num_pwl_obj_vars, nullptr);
    attr_bind_row(t, "ModelSense", &d->model_sense, nullptr);
    attr_bind_row(t, "ModelName", &d->model_name, nullptr);
    attr_bind_row(t, "VType", &d->lin.vtype, &d->num_vars);
    attr_bind_row(t, "VarName", &d->names.var_name, &d->num_vars);
    attr_bind_row(t, "VTag", &d->names.vtag, &d->num_vars);
    attr_bind_row(t, "Sense", &d->lin.sense, &d->num_constrs);
    attr_bind_row(t, "ConstrName", &d->names.constr_name, &d->num_constrs);
    attr_bind_row(t, "CTag", &d->names.ctag, &d->num_constrs);
    attr_bind_row(t, "QCSense", &d->quad.qc_sense, &d->num_qconstrs);
    attr_bind_row(t, "QCRHS", &d->quad.qc_rhs, &d->num_qconstrs);
    attr_bind_row(t, "QCName", &d->names.qc_name, &d->num_qconstrs);
    attr_bind_row(t, "QCTag", &d->names.qctag, &d->num_qconstrs);
}

}  // namespace

int attr_table_build(Model *model) {
    if (model->attr_table != nullptr) return 0;
    Env *env = model->env;
    const int rows = attr_table_rows();
    AttrTable *table = static_cast<AttrTable *>(env_calloc(env, 1, sizeof(AttrTable)));
    if (table == nullptr) return ERR_OUT_OF_MEMORY;
    table->slots = static_cast<AttrSlot *>(env_calloc(env, rows, sizeof(AttrSlot)));
    if (table->slots == nullptr) {
        env_free(env, table);
        return ERR_OUT_OF_MEMORY;
    }
    table->names = env->shared.attr_name_table != nullptr ? env->shared.attr_name_table
                   : env->shared.master != nullptr ? env->shared.master->shared.attr_name_table
                                                   : nullptr;
    table->num_slots = rows;
    for (int i = 0; i < rows; i++) {
        const AttrEntry &row = ATTR_TABLE[i];
        AttrSlot &slot = table->slots[i];
        slot.name = row.name;
        slot.index = i;
        slot.type = row.type;
        slot.kind = row.kind;
        slot.settable = row.settable;
        slot.result = row.result;
        slot.compute = row.compute;
        slot.get = row.get;
        slot.set = row.set;
        slot.value = nullptr;
        slot.count = nullptr;
    }
    model->attr_table = table;
    attr_bind_model_data(model);
    return 0;
}

void attr_table_free(Model *model) {
    if (model == nullptr || model->attr_table == nullptr) return;
    env_free(model->env, model->attr_table->slots);
    env_free(model->env, model->attr_table);
    model->attr_table = nullptr;
}

void attr_unbind_results(Model *model) {
    if (model == nullptr || model->attr_table == nullptr) return;
    AttrTable *t = model->attr_table;
    for (int i = 0; i < t->num_slots; i++) {
        if (t->slots[i].result != 1) continue;
        t->slots[i].value = nullptr;
        t->slots[i].count = nullptr;
    }
}

void attr_remote_cache_free(Model *model) {
    // The remote client owns and releases the cached values; a local model
    // never has any.
    if (model == nullptr || model->attr_table == nullptr) return;
    model->attr_table->remote_cache = nullptr;
}

int attr_bind_pointer(Model *model, const char *name, void *address) {
    int slot = attr_find(model, name);
    if (slot < 0) return ERR_UNKNOWN_ATTRIBUTE;
    attr_slot_at(model, slot)->value = address;
    return 0;
}

int attr_bind_array(Model *model, const char *name, void *address, int32_t *count) {
    int slot = attr_find(model, name);
    if (slot < 0) return ERR_UNKNOWN_ATTRIBUTE;
    AttrSlot *s = attr_slot_at(model, slot);
    s->value = address;
    s->count = address != nullptr ? count : nullptr;
    return 0;
}

void callback_context_new_solve(CallbackContext *context) {
    callback_context_reset(context);
}
