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
#include "model/model_hooks.h"
#include "model/multiobj_attrs.h"
#include "model/nl_store.h"
#include "model/scenario_data.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/text.h"

namespace {

// Describes each attribute of a model once in a static table, then gives each model an array of
// slots copied from it, so that an attribute name leads to a type, handlers and possibly a direct
// address. One row number serves throughout: it is the position in the static table, the value
// stored in the name index and the position in a model's slots. The environment's index has to be
// built before a model's table, because the model keeps only the pointer it finds at that moment.
// Building a model's table also binds addresses inside the model record and its data; result
// values are bound later by name and dropped together when results become stale.
constexpr int32_t C = ATTR_TYPE_CHAR;
constexpr int32_t I = ATTR_TYPE_INT;
constexpr int32_t D = ATTR_TYPE_DOUBLE;
constexpr int32_t S = ATTR_TYPE_STRING;

// The kind says what one value of the attribute belongs to. The rows of kind MOD that are bound
// below get a single address without a count, while the bound VAR, CON and QC rows get an address
// together with the count of their elements.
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

// Rows: name, type, kind, compute, get, set, settable, result, and one
// sentence of what the attribute holds (docs/attributes.md is made from
// it).  Attributes whose handlers belong to solvers and result records not
// built yet carry no handler: reading them reports that the data is not
// available.
#define ROW(name, type, kind, get, set, settable, result, doc) \
    {name, type, kind, nullptr, get, set, settable, result, doc}
// A row with neither handler nor compute function, so its value can be reached only through the
// address bound in the slot. NumVars is such a row: attr_bind_model_data points its slot at the
// num_vars member. A new row of this sort reads nothing until some code binds it.
#define PLAIN(name, type, kind, doc) ROW(name, type, kind, nullptr, nullptr, 0, 0, doc)
// Differs from PLAIN only in the result flag, and that flag matters: attr_unbind_results clears
// the address of a row flagged 1 and leaves one flagged 0 bound. A value that belongs to one solve
// needs this form, or its old address would outlive the solve.
#define RESULT(name, type, kind, doc) ROW(name, type, kind, nullptr, nullptr, 0, 1, doc)
// A result attribute served by a compute function that binds its group.
#define COMPUTED(name, type, kind, compute, doc) \
    {name, type, kind, compute, nullptr, nullptr, 0, 1, doc}

// The position of a row is its slot number, so NumConstrs is 0, NumVars is 1 and NumSOS is 2. Rows
// may be moved or added freely as long as no code keeps such numbers fixed, since the index and
// the slots both take them from here. The section a row stands in has no effect: NumStart is
// listed among the variable data but has kind MOD. Two names may share a getter, as Xn and PoolNX
// do. New rows must go before the End row, because whatever follows it is not counted.
const AttrEntry ATTR_TABLE[] = {
    // Model counts and model type.
    PLAIN("NumConstrs", I, MOD, "Number of linear constraints."),
    PLAIN("NumVars", I, MOD, "Number of variables."),
    PLAIN("NumSOS", I, MOD, "Number of SOS constraints."),
    PLAIN("NumQConstrs", I, MOD, "Number of quadratic constraints."),
    PLAIN("NumGenConstrs", I, MOD, "Number of general constraints."),
    ROW("NumNLConstrs", I, MOD, attr_get_num_nl_constrs, nullptr, 0, 0,
        "Number of nonlinear constraints."),
    ROW("NumNZs", I, MOD, attr_get_num_nzs, nullptr, 0, 0,
        "Number of nonzero coefficients of the linear constraints."),
    ROW("DNumNZs", D, MOD, attr_get_dnum_nzs, nullptr, 0, 0,
        "Number of nonzero coefficients of the linear constraints, as a double for models beyond "
        "the int range."),
    PLAIN("NumQNZs", I, MOD, "Number of terms of the quadratic objective."),
    PLAIN("NumQCNZs", I, MOD, "Number of quadratic terms of all quadratic constraints."),
    PLAIN("NumIntVars", I, MOD, "Number of integer variables (binary included)."),
    PLAIN("NumBinVars", I, MOD,
          "Number of variables of type 'B' (in MPS files, columns with a BV bound). A variable "
          "of type 'I' with bounds [0, 1], as the integer columns between MARKER lines are, "
          "counts in NumIntVars only."),
    PLAIN("NumPWLObjVars", I, MOD, "Number of variables with a piecewise-linear objective."),
    ROW("ModelName", S, MOD, nullptr, attr_set_model_name, 1, 0, "Name of the model."),
    ROW("ModelSense", I, MOD, attr_get_model_sense, attr_set_model_sense, 1, 0,
        "Objective sense: 1 minimize, -1 maximize."),
    ROW("ObjCon", D, MOD, attr_get_obj_con, attr_set_obj_con, 1, 0,
        "Constant term of the objective."),
    ROW("IsMIP", I, MOD, attr_get_is_mip, nullptr, 0, 0,
        "1 when the model has integer variables, SOS or other discrete parts."),
    ROW("IsQCP", I, MOD, attr_get_is_qcp, nullptr, 0, 0,
        "1 when the model has quadratic constraints."),
    ROW("IsQP", I, MOD, attr_get_is_qp, nullptr, 0, 0,
        "1 when the model has a quadratic objective and no quadratic or nonlinear constraints."),
    ROW("IsNLP", I, MOD, attr_get_is_nlp, nullptr, 0, 0,
        "1 when the model has nonlinear constraints or a nonlinear objective."),
    ROW("IsMultiObj", I, MOD, attr_get_is_multiobj, nullptr, 0, 0,
        "1 when the model has several objectives."),
    ROW("NumTagged", I, MOD, attr_get_num_tagged, nullptr, 0, 0,
        "Number of elements that carry a tag (VTag, CTag, QCTag, NLCTag)."),
    ROW("IISMinimal", I, MOD, attr_get_iis_minimal, nullptr, 0, 0,
        "1 when the computed IIS is minimal."),
    ROW("InfeasVar", I, MOD, attr_get_infeas_var, nullptr, 0, 0,
        "Index of the variable that the simplex reports for an infeasible LP."),
    ROW("UnbdVar", I, MOD, attr_get_unbd_var, nullptr, 0, 0,
        "Index of the variable along which an unbounded LP is unbounded."),
    ROW("FarkasProof", D, MOD, attr_get_farkas_proof, nullptr, 0, 0,
        "Amount by which the Farkas proof of an infeasible LP is violated (with InfUnbdInfo 1)."),

    // Variable data.
    ROW("LB", D, VAR, attr_get_lb, attr_set_lb, 1, 0, "Lower bound of the variable."),
    ROW("UB", D, VAR, attr_get_ub, attr_set_ub, 1, 0, "Upper bound of the variable."),
    ROW("Obj", D, VAR, attr_get_obj, attr_set_obj, 1, 0,
        "Linear objective coefficient of the variable."),
    ROW("VType", C, VAR, nullptr, attr_set_vtype, 1, 0,
        "Type of the variable: C continuous, B binary, I integer, S semi-continuous, N "
        "semi-integer."),
    ROW("Start", D, VAR, attr_get_start, attr_set_start, 1, 0,
        "Value of the variable in the MIP start selected by StartNumber (1e101 means no value)."),
    ROW("PStart", D, VAR, attr_get_pstart, attr_set_pstart, 1, 0,
        "Primal start value of the variable for an LP solve."),
    ROW("BranchPriority", I, VAR, attr_get_branch_priority, attr_set_branch_priority, 1, 0,
        "Branching priority of the variable in a MIP search; higher values branch first."),
    ROW("VTag", S, VAR, nullptr, attr_set_vtag, 1, 0,
        "Tag of the variable, reported with it in JSON solution files."),
    ROW("VarName", S, VAR, nullptr, attr_set_var_name, 1, 0, "Name of the variable."),
    ROW("PWLObjCvx", I, VAR, attr_get_pwl_obj_cvx, nullptr, 0, 0,
        "1 when the piecewise-linear objective of the variable is convex."),
    ROW("VarHintVal", D, VAR, attr_get_var_hint_val, attr_set_var_hint_val, 1, 0,
        "Hinted value of the variable for a MIP search."),
    ROW("VarHintPri", I, VAR, attr_get_var_hint_pri, attr_set_var_hint_pri, 1, 0,
        "Priority of the variable's hint."),
    ROW("Partition", I, VAR, attr_get_partition, attr_set_partition, 1, 0,
        "Partition number of the variable for the partition heuristic."),
    ROW("PoolIgnore", I, VAR, attr_get_pool_ignore, attr_set_pool_ignore, 1, 0,
        "1 leaves the variable out when solutions of the pool are compared."),
    ROW("NumStart", I, MOD, attr_get_num_start, attr_set_num_start, 1, 0,
        "Number of MIP starts; setting it drops or adds starts."),

    // Linear-constraint data.
    ROW("CTag", S, CON, nullptr, attr_set_ctag, 1, 0,
        "Tag of the linear constraint, reported with it in JSON solution files."),
    ROW("RHS", D, CON, attr_get_rhs, attr_set_rhs, 1, 0,
        "Right-hand side of the linear constraint."),
    ROW("DStart", D, CON, attr_get_dstart, attr_set_dstart, 1, 0,
        "Dual start value of the linear constraint for an LP solve."),
    ROW("Sense", C, CON, nullptr, attr_set_sense, 1, 0,
        "Sense of the linear constraint: < at most, > at least, = equal."),
    ROW("ConstrName", S, CON, nullptr, attr_set_constr_name, 1, 0,
        "Name of the linear constraint."),
    ROW("Lazy", I, CON, attr_get_lazy, attr_set_lazy, 1, 0,
        "Lazy constraint level: 0 an ordinary constraint, 1 to 3 kept out of the relaxations until "
        "violated."),

    // Quadratic-constraint data.
    ROW("QCTag", S, QC, nullptr, attr_set_qctag, 1, 0, "Tag of the quadratic constraint."),
    ROW("QCRHS", D, QC, nullptr, attr_set_qcrhs, 1, 0,
        "Right-hand side of the quadratic constraint."),
    ROW("QCSense", C, QC, nullptr, attr_set_qcsense, 1, 0,
        "Sense of the quadratic constraint: < at most, > at least, = equal."),
    ROW("QCName", S, QC, nullptr, attr_set_qcname, 1, 0, "Name of the quadratic constraint."),

    // General-constraint data.
    ROW("GenConstrType", I, GEN, attr_get_genconstr_type, nullptr, 0, 0,
        "Type code of the general constraint (max, min, abs, and, or, norm, indicator, "
        "piecewise-linear or a function)."),
    ROW("GenConstrName", S, GEN, attr_get_genconstr_name, attr_set_genconstr_name, 1, 0,
        "Name of the general constraint."),
    ROW("FuncPieces", I, GEN, attr_get_func_pieces, attr_set_func_pieces, 1, 0,
        "FuncPieces setting of this function constraint; overrides the parameter."),
    ROW("FuncPieceError", D, GEN, attr_get_func_piece_error, attr_set_func_piece_error, 1, 0,
        "FuncPieceError setting of this function constraint; overrides the parameter."),
    ROW("FuncPieceLength", D, GEN, attr_get_func_piece_length, attr_set_func_piece_length, 1, 0,
        "FuncPieceLength setting of this function constraint; overrides the parameter."),
    ROW("FuncPieceRatio", D, GEN, attr_get_func_piece_ratio, attr_set_func_piece_ratio, 1, 0,
        "FuncPieceRatio setting of this function constraint; overrides the parameter."),
    ROW("FuncNonlinear", I, GEN, attr_get_func_nonlinear, attr_set_func_nonlinear, 1, 0,
        "Treatment of this function constraint: 1 nonlinear, 0 piecewise-linear, -1 as the "
        "FuncNonlinear parameter says."),

    // Nonlinear-constraint data.
    ROW("NLCRHS", D, NLC, attr_get_nlc_rhs, attr_set_nlc_rhs, 1, 0,
        "Right-hand side of the nonlinear constraint."),
    ROW("NLCSense", C, NLC, attr_get_nlc_sense, attr_set_nlc_sense, 1, 0,
        "Sense of the nonlinear constraint: < at most, > at least, = equal."),
    ROW("NLCName", S, NLC, attr_get_nlc_name, attr_set_nlc_name, 1, 0,
        "Name of the nonlinear constraint."),
    ROW("NLCTag", S, NLC, attr_get_nlc_tag, attr_set_nlc_tag, 1, 0,
        "Tag of the nonlinear constraint."),

    // Multiple objectives.
    ROW("ObjN", D, VAR, attr_get_objn, attr_set_objn, 1, 0,
        "Coefficient of the variable in the objective selected by ObjNumber."),
    ROW("ObjNCon", D, MOD, attr_get_objn_con, attr_set_objn_con, 1, 0,
        "Constant of the objective selected by ObjNumber."),
    ROW("ObjNWeight", D, MOD, attr_get_objn_weight, attr_set_objn_weight, 1, 0,
        "Weight of the objective selected by ObjNumber in a blended objective."),
    ROW("ObjNPriority", I, MOD, attr_get_objn_priority, attr_set_objn_priority, 1, 0,
        "Priority of the objective selected by ObjNumber in a hierarchical solve."),
    ROW("ObjNRelTol", D, MOD, attr_get_objn_reltol, attr_set_objn_reltol, 1, 0,
        "Relative degradation the objective selected by ObjNumber allows to the passes after it."),
    ROW("ObjNAbsTol", D, MOD, attr_get_objn_abstol, attr_set_objn_abstol, 1, 0,
        "Absolute degradation the objective selected by ObjNumber allows to the passes after it."),
    ROW("ObjNName", S, MOD, attr_get_objn_name, attr_set_objn_name, 1, 0,
        "Name of the objective selected by ObjNumber."),
    ROW("NumObj", I, MOD, attr_get_num_obj, attr_set_num_obj, 1, 0,
        "Number of objectives; setting it adds or drops objectives."),
    ROW("NumObjPasses", I, MOD, attr_get_num_obj_passes, nullptr, 0, 0,
        "Number of optimization passes of the last multi-objective solve."),
    ROW("ObjNPass", I, MOD, attr_get_objn_pass, nullptr, 0, 0,
        "Pass in which the objective selected by ObjNumber was optimized; -1 when it was not."),
    ROW("ObjPassNIterCount", D, MOD, attr_get_objpass_iter_count, nullptr, 0, 0,
        "Simplex iterations of the pass selected by ObjPassNumber."),
    ROW("ObjPassNMIPGap", D, MOD, attr_get_objpass_mip_gap, nullptr, 0, 0,
        "MIP gap at the end of the pass selected by ObjPassNumber."),
    ROW("ObjPassNNodeCount", D, MOD, attr_get_objpass_node_count, nullptr, 0, 0,
        "Nodes explored in the pass selected by ObjPassNumber."),
    ROW("ObjPassNObjBound", D, MOD, attr_get_objpass_obj_bound, nullptr, 0, 0,
        "Objective bound at the end of the pass selected by ObjPassNumber."),
    ROW("ObjPassNObjVal", D, MOD, attr_get_objpass_obj_val, nullptr, 0, 0,
        "Objective value at the end of the pass selected by ObjPassNumber."),
    ROW("ObjPassNOpenNodeCount", D, MOD, attr_get_objpass_open_node_count, nullptr, 0, 0,
        "Open nodes at the end of the pass selected by ObjPassNumber."),
    ROW("ObjPassNRuntime", D, MOD, attr_get_objpass_runtime, nullptr, 0, 0,
        "Seconds of the pass selected by ObjPassNumber."),
    ROW("ObjPassNStatus", I, MOD, attr_get_objpass_status, nullptr, 0, 0,
        "Status of the pass selected by ObjPassNumber."),
    ROW("ObjPassNWork", D, MOD, attr_get_objpass_work, nullptr, 0, 0,
        "Work of the pass selected by ObjPassNumber."),

    // Scenarios.
    ROW("ScenNLB", D, VAR, attr_get_scen_lb, attr_set_scen_lb, 1, 0,
        "Lower bound of the variable in the scenario selected by ScenarioNumber."),
    ROW("ScenNUB", D, VAR, attr_get_scen_ub, attr_set_scen_ub, 1, 0,
        "Upper bound of the variable in the scenario selected by ScenarioNumber."),
    ROW("ScenNObj", D, VAR, attr_get_scen_obj, attr_set_scen_obj, 1, 0,
        "Objective coefficient of the variable in the scenario selected by ScenarioNumber."),
    ROW("ScenNRHS", D, CON, attr_get_scen_rhs, attr_set_scen_rhs, 1, 0,
        "Right-hand side of the linear constraint in the scenario selected by ScenarioNumber."),
    ROW("ScenNName", S, MOD, attr_get_scen_name, attr_set_scen_name, 1, 0,
        "Name of the scenario selected by ScenarioNumber."),
    ROW("ScenNX", D, VAR, attr_get_scen_x, nullptr, 0, 0,
        "Value of the variable in the solution of the scenario selected by ScenarioNumber."),
    ROW("ScenNObjBound", D, MOD, attr_get_scen_obj_bound, nullptr, 0, 0,
        "Objective bound of the scenario selected by ScenarioNumber."),
    ROW("ScenNObjVal", D, MOD, attr_get_scen_obj_val, nullptr, 0, 0,
        "Objective value of the scenario selected by ScenarioNumber."),
    ROW("NumScenarios", I, MOD, attr_get_num_scenarios, attr_set_num_scenarios, 1, 0,
        "Number of scenarios; setting it adds or drops scenarios."),

    ROW("Fingerprint", I, MOD, attr_get_fingerprint, nullptr, 0, 0,
        "Hash of the model data, equal for equal models, to tell models apart in logs and files."),

    // Coefficient statistics.
    COMPUTED("MaxCoeff", D, MOD, coef_stats_attrs_compute,
        "Largest absolute value of a linear constraint coefficient."),
    COMPUTED("MinCoeff", D, MOD, coef_stats_attrs_compute,
        "Smallest absolute value of a nonzero linear constraint coefficient."),
    COMPUTED("MaxBound", D, MOD, coef_stats_attrs_compute,
        "Largest absolute value of a finite variable bound."),
    COMPUTED("MinBound", D, MOD, coef_stats_attrs_compute,
        "Smallest absolute value of a nonzero finite variable bound."),
    COMPUTED("MaxObjCoeff", D, MOD, coef_stats_attrs_compute,
        "Largest absolute value of a linear objective coefficient."),
    COMPUTED("MinObjCoeff", D, MOD, coef_stats_attrs_compute,
        "Smallest absolute value of a nonzero linear objective coefficient."),
    COMPUTED("MaxRHS", D, MOD, coef_stats_attrs_compute,
        "Largest absolute value of a right-hand side of a linear constraint."),
    COMPUTED("MinRHS", D, MOD, coef_stats_attrs_compute,
        "Smallest absolute value of a nonzero right-hand side of a linear constraint."),
    COMPUTED("MaxQCCoeff", D, MOD, coef_stats_attrs_compute,
        "Largest absolute value of a quadratic term of a quadratic constraint."),
    COMPUTED("MinQCCoeff", D, MOD, coef_stats_attrs_compute,
        "Smallest absolute value of a quadratic term of a quadratic constraint."),
    COMPUTED("MaxQObjCoeff", D, MOD, coef_stats_attrs_compute,
        "Largest absolute value of a term of the quadratic objective."),
    COMPUTED("MinQObjCoeff", D, MOD, coef_stats_attrs_compute,
        "Smallest absolute value of a term of the quadratic objective."),
    COMPUTED("MaxQCLCoeff", D, MOD, coef_stats_attrs_compute,
        "Largest absolute value of a linear term of a quadratic constraint."),
    COMPUTED("MinQCLCoeff", D, MOD, coef_stats_attrs_compute,
        "Smallest absolute value of a linear term of a quadratic constraint."),
    COMPUTED("MaxQCRHS", D, MOD, coef_stats_attrs_compute,
        "Largest absolute value of a right-hand side of a quadratic constraint."),
    COMPUTED("MinQCRHS", D, MOD, coef_stats_attrs_compute,
        "Smallest absolute value of a nonzero right-hand side of a quadratic constraint."),

    PLAIN("Runtime", D, MOD, "Seconds of wall-clock time of the last optimization."),
    PLAIN("Work", D, MOD,
        "Deterministic work of the last optimization, in units of 1e9 counted operations."),
    PLAIN("RunVTime", D, MOD, "Raw count of the work counter of the last optimization."),

    // Solutions and run statistics.
    ROW("X", D, VAR, attr_get_x, nullptr, 0, 1, "Value of the variable in the current solution."),
    ROW("PoolNX", D, VAR, attr_get_pool_x, nullptr, 0, 1,
        "Value of the variable in the pool solution selected by SolutionNumber."),
    ROW("Xn", D, VAR, attr_get_pool_x, nullptr, 0, 1,
        "Value of the variable in the pool solution selected by SolutionNumber (the same as "
        "PoolNX)."),
    ROW("BarStatus", I, MOD, attr_get_bar_status, nullptr, 0, 0,
        "Status of the barrier or PDHG solve before crossover."),
    ROW("BarX", D, VAR, attr_get_bar_x, nullptr, 0, 1,
        "Value of the variable in the barrier or PDHG solution before crossover."),
    ROW("BarPi", D, CON, attr_get_bar_pi, nullptr, 0, 1,
        "Dual value of the linear constraint in the barrier or PDHG solution before crossover."),
    ROW("PreCrossoverStatus", I, MOD, attr_get_bar_status, nullptr, 0, 0,
        "Status of the barrier or PDHG solve before crossover (the same as BarStatus)."),
    ROW("PreCrossoverX", D, VAR, attr_get_bar_x, nullptr, 0, 1,
        "Value of the variable before crossover (the same as BarX)."),
    ROW("PreCrossoverPi", D, CON, attr_get_bar_pi, nullptr, 0, 1,
        "Dual value of the linear constraint before crossover (the same as BarPi)."),
    ROW("RC", D, VAR, attr_get_rc, nullptr, 0, 1,
        "Reduced cost of the variable in the current solution of a continuous model."),
    ROW("Slack", D, CON, attr_get_slack, nullptr, 0, 1,
        "Slack of the linear constraint: right-hand side minus activity."),
    ROW("QCSlack", D, QC, attr_get_qc_slack, nullptr, 0, 1,
        "Slack of the quadratic constraint: right-hand side minus activity."),
    ROW("Pi", D, CON, attr_get_pi, nullptr, 0, 1,
        "Dual value (shadow price) of the linear constraint in the current solution of a "
        "continuous model."),
    ROW("QCPi", D, QC, attr_get_qc_pi, nullptr, 0, 1,
        "Dual value of the quadratic constraint (with QCPDual 1)."),
    ROW("NLCSlack", D, NLC, attr_get_nlc_slack, nullptr, 0, 1,
        "Slack of the nonlinear constraint: right-hand side minus activity."),
    ROW("VDualNorm", D, VAR, attr_get_vdual_norm, attr_set_vdual_norm, 1, 1,
        "Dual simplex pricing norm of the variable; set it to warm-start the pricing."),
    ROW("CDualNorm", D, CON, attr_get_cdual_norm, attr_set_cdual_norm, 1, 1,
        "Dual simplex pricing norm of the linear constraint's slack; set it to warm-start the "
        "pricing."),
    ROW("HasDualNorm", I, MOD, attr_get_has_dual_norm, nullptr, 0, 0,
        "Kind of the dual pricing norms the model holds: 0 none, 1 and 2 two kinds."),
    ROW("VBasis", I, VAR, attr_get_vbasis, attr_set_vbasis, 1, 1,
        "Basis status of the variable: 0 basic, -1 at its lower bound, -2 at its upper bound, -3 "
        "superbasic or free; set it to warm-start the simplex."),
    ROW("CBasis", I, CON, attr_get_cbasis, attr_set_cbasis, 1, 1,
        "Basis status of the linear constraint's slack: 0 basic, -1 nonbasic; set it to warm-start "
        "the simplex."),
    ROW("Status", I, MOD, attr_get_status, nullptr, 0, 0,
        "Status of the last optimization (1 loaded, 2 optimal, 3 infeasible, and the others on the "
        "page of codes)."),
    ROW("ConcurrentWinMethod", I, MOD, attr_get_concurrent_win_method, nullptr, 0, 0,
        "Method that won the last concurrent solve; -1 when none."),
    ROW("SolCount", I, MOD, attr_get_sol_count, nullptr, 0, 0,
        "Number of solutions found (held in the solution pool); 0 when the run has no point, so "
        "that ObjVal and X are read only when it is positive."),
    ROW("ObjNVal", D, MOD, attr_get_objn_val, nullptr, 0, 0,
        "Value of the objective selected by ObjNumber at the solution selected by SolutionNumber."),
    RESULT("ObjVal", D, MOD,
        "Objective value of the current solution. After a MIP search that stopped at a limit it "
        "is that of the best solution found, or 1e100 (-1e100 when maximizing) with no error "
        "when none was found: SolCount tells whether there is a solution. After a continuous "
        "solve stopped at a limit it is the objective of the point X returns, and 10005 when "
        "the run returned none. An infeasible model gives 10005 (an infeasible LP under "
        "InfUnbdInfo 1 reads the objective of the simplex's final point)."),
    RESULT("ObjBound", D, MOD,
        "Best bound on the optimal objective value. After a MIP search that stopped at a limit "
        "it is the best bound proved so far (-1e100 when minimizing, 1e100 when maximizing, "
        "before the root gave one); an infeasible MIP reads 1e100 (-1e100 when maximizing)."),
    RESULT("ObjBoundC", D, MOD,
        "Best bound on the optimal objective value before it is rounded by the objective's "
        "integrality."),
    RESULT("PoolObjBound", D, MOD,
        "Bound on the objective of solutions not yet found for the solution pool."),
    ROW("PoolNObjVal", D, MOD, attr_get_pool_obj_val, nullptr, 0, 0,
        "Objective value of the pool solution selected by SolutionNumber."),
    ROW("PoolObjVal", D, MOD, attr_get_pool_obj_val, nullptr, 0, 0,
        "Objective value of the pool solution selected by SolutionNumber (the same as "
        "PoolNObjVal)."),
    ROW("MIPGap", D, MOD, attr_get_mip_gap, nullptr, 0, 1,
        "Relative gap of a MIP: the distance between ObjVal and ObjBound divided by the magnitude "
        "of ObjVal, 0 once ObjBound reaches ObjVal. "
        "It reads 1e100 while there is no solution or no finite bound (also after a limit), "
        "while ObjVal is 0 and the gap is open, and for an infeasible MIP. A model solved as a "
        "continuous model, or not optimized, gives 10005 with the reason as the message."),
    RESULT("IterCount", D, MOD, "Simplex iterations of the last optimization."),
    RESULT("IterCount0", D, MOD, "Simplex iterations of the root relaxation of a MIP search."),
    RESULT("NodeCount", D, MOD, "Nodes explored by the last MIP search."),
    RESULT("OpenNodeCount", D, MOD, "Nodes left open by the last MIP search."),
    RESULT("TOpen", D, MOD, "Open nodes of the last MIP search, summed over its workers."),
    RESULT("BarIterCount", I, MOD, "Barrier iterations of the last optimization."),
    RESULT("NLBarIterCount", I, MOD, "Nonlinear barrier iterations of the last optimization."),
    RESULT("PDHGIterCount", D, MOD, "PDHG iterations of the last optimization."),
    ROW("ConcurrentWinner", I, MOD, attr_get_concurrent_winner, nullptr, 0, 1,
        "Number of the concurrent environment whose MIP search won the last solve."),
    RESULT("IsConvex", I, MOD, "1 when the last solve found the continuous model convex."),

    // Solution quality.
    COMPUTED("MaxVio", D, MOD, quality_attrs_compute,
        "Largest unscaled violation of the current solution: bounds, constraints, residuals, dual "
        "signs and complementarity."),
    COMPUTED("BoundVio", D, MOD, quality_attrs_compute,
        "Largest bound violation of the current solution."),
    COMPUTED("BoundSVio", D, MOD, quality_attrs_compute,
        "Largest bound violation of the current solution in the scaled model."),
    COMPUTED("ConstrVio", D, MOD, quality_attrs_compute,
        "Largest constraint violation of the current solution."),
    COMPUTED("ConstrSVio", D, MOD, quality_attrs_compute,
        "Largest constraint violation of the current solution in the scaled model."),
    COMPUTED("ConstrResidual", D, MOD, quality_attrs_compute,
        "Largest difference between a reported slack and the slack recomputed from the solution."),
    COMPUTED("ConstrSResidual", D, MOD, quality_attrs_compute,
        "Largest difference between a reported and a recomputed slack in the scaled model."),
    COMPUTED("DualVio", D, MOD, quality_attrs_compute,
        "Largest sign violation of a reduced cost or a dual value."),
    COMPUTED("DualSVio", D, MOD, quality_attrs_compute,
        "Largest sign violation of a reduced cost or a dual value in the scaled model."),
    COMPUTED("DualResidual", D, MOD, quality_attrs_compute,
        "Largest difference between a reported reduced cost and the one recomputed from the "
        "duals."),
    COMPUTED("DualSResidual", D, MOD, quality_attrs_compute,
        "Largest difference between a reported and a recomputed reduced cost in the scaled model."),
    COMPUTED("IntVio", D, MOD, quality_attrs_compute,
        "Largest integrality violation of the current solution."),
    COMPUTED("ComplVio", D, MOD, quality_attrs_compute,
        "Largest complementarity violation of the current solution."),
    COMPUTED("BoundVioSum", D, MOD, quality_attrs_compute,
        "Sum of the bound violations of the current solution."),
    COMPUTED("BoundSVioSum", D, MOD, quality_attrs_compute,
        "Sum of the bound violations of the current solution in the scaled model."),
    COMPUTED("ConstrVioSum", D, MOD, quality_attrs_compute,
        "Sum of the constraint violations of the current solution."),
    COMPUTED("ConstrSVioSum", D, MOD, quality_attrs_compute,
        "Sum of the constraint violations of the current solution in the scaled model."),
    COMPUTED("ConstrResidualSum", D, MOD, quality_attrs_compute,
        "Sum of the differences between reported and recomputed slacks."),
    COMPUTED("ConstrSResidualSum", D, MOD, quality_attrs_compute,
        "Sum of the differences between reported and recomputed slacks in the scaled model."),
    COMPUTED("DualVioSum", D, MOD, quality_attrs_compute,
        "Sum of the sign violations of reduced costs and dual values."),
    COMPUTED("DualSVioSum", D, MOD, quality_attrs_compute,
        "Sum of the sign violations of reduced costs and dual values in the scaled model."),
    COMPUTED("DualResidualSum", D, MOD, quality_attrs_compute,
        "Sum of the differences between reported and recomputed reduced costs."),
    COMPUTED("DualSResidualSum", D, MOD, quality_attrs_compute,
        "Sum of the differences between reported and recomputed reduced costs in the scaled "
        "model."),
    COMPUTED("IntVioSum", D, MOD, quality_attrs_compute,
        "Sum of the integrality violations of the current solution."),
    COMPUTED("ComplVioSum", D, MOD, quality_attrs_compute,
        "Sum of the complementarity violations of the current solution."),
    ROW("Kappa", D, MOD, attr_get_kappa, nullptr, 0, 1,
        "Estimated condition number of the optimal basis."),
    ROW("KappaExact", D, MOD, attr_get_kappa_exact, nullptr, 0, 1,
        "Exact condition number of the optimal basis (costly on large models)."),
    ROW("N2Kappa", D, MOD, attr_get_n2kappa, nullptr, 0, 1,
        "Estimated condition number of the optimal basis in the 2-norm."),
    COMPUTED("BoundVioIndex", I, MOD, quality_attrs_compute,
        "Index of the variable with the largest bound violation; -1 when there is none."),
    COMPUTED("BoundSVioIndex", I, MOD, quality_attrs_compute,
        "Index of the variable with the largest scaled bound violation; -1 when there is none."),
    COMPUTED("ConstrVioIndex", I, MOD, quality_attrs_compute,
        "Index of the constraint with the largest violation; -1 when there is none."),
    COMPUTED("ConstrSVioIndex", I, MOD, quality_attrs_compute,
        "Index of the constraint with the largest scaled violation; -1 when there is none."),
    COMPUTED("ConstrResidualIndex", I, MOD, quality_attrs_compute,
        "Index of the constraint with the largest slack residual; -1 when there is none."),
    COMPUTED("ConstrSResidualIndex", I, MOD, quality_attrs_compute,
        "Index of the constraint with the largest scaled slack residual; -1 when there is none."),
    COMPUTED("DualVioIndex", I, MOD, quality_attrs_compute,
        "Index of the variable or constraint (after the variables) with the largest dual "
        "violation; -1 when there is none."),
    COMPUTED("DualSVioIndex", I, MOD, quality_attrs_compute,
        "Index of the variable or constraint with the largest scaled dual violation; -1 when there "
        "is none."),
    COMPUTED("DualResidualIndex", I, MOD, quality_attrs_compute,
        "Index of the variable with the largest reduced-cost residual; -1 when there is none."),
    COMPUTED("DualSResidualIndex", I, MOD, quality_attrs_compute,
        "Index of the variable with the largest scaled reduced-cost residual; -1 when there is "
        "none."),
    COMPUTED("IntVioIndex", I, MOD, quality_attrs_compute,
        "Index of the variable with the largest integrality violation; -1 when there is none."),
    COMPUTED("ComplVioIndex", I, MOD, quality_attrs_compute,
        "Index of the variable or constraint with the largest complementarity violation; -1 when "
        "there is none."),

    ROW("FirstSolNode", D, MOD, attr_get_first_sol_node, nullptr, 0, 0,
        "Node at which the last MIP search found its first solution."),

    // Quality of pool solutions.
    ROW("PoolNMaxVio", D, MOD, attr_get_pool_max_vio, nullptr, 0, 0,
        "Largest violation of the pool solution selected by SolutionNumber."),
    ROW("PoolNBoundVio", D, MOD, attr_get_pool_bound_vio, nullptr, 0, 0,
        "Largest bound violation of the pool solution selected by SolutionNumber."),
    ROW("PoolNBoundVioIndex", I, MOD, attr_get_pool_bound_vio_index, nullptr, 0, 0,
        "Index of the variable with the largest bound violation in the selected pool solution."),
    ROW("PoolNBoundVioSum", D, MOD, attr_get_pool_bound_vio_sum, nullptr, 0, 0,
        "Sum of the bound violations of the selected pool solution."),
    ROW("PoolNConstrVio", D, MOD, attr_get_pool_constr_vio, nullptr, 0, 0,
        "Largest constraint violation of the selected pool solution."),
    ROW("PoolNConstrVioIndex", I, MOD, attr_get_pool_constr_vio_index, nullptr, 0, 0,
        "Index of the constraint with the largest violation in the selected pool solution."),
    ROW("PoolNConstrVioSum", D, MOD, attr_get_pool_constr_vio_sum, nullptr, 0, 0,
        "Sum of the constraint violations of the selected pool solution."),
    ROW("PoolNIntVio", D, MOD, attr_get_pool_int_vio, nullptr, 0, 0,
        "Largest integrality violation of the selected pool solution."),
    ROW("PoolNIntVioIndex", I, MOD, attr_get_pool_int_vio_index, nullptr, 0, 0,
        "Index of the variable with the largest integrality violation in the selected pool "
        "solution."),
    ROW("PoolNIntVioSum", D, MOD, attr_get_pool_int_vio_sum, nullptr, 0, 0,
        "Sum of the integrality violations of the selected pool solution."),

    // Sensitivity ranges.
    ROW("SAObjLow", D, VAR, attr_get_sa_obj_low, nullptr, 0, 1,
        "Smallest objective coefficient of the variable at which the optimal basis stays optimal."),
    ROW("SAObjUp", D, VAR, attr_get_sa_obj_up, nullptr, 0, 1,
        "Largest objective coefficient of the variable at which the optimal basis stays optimal."),
    ROW("SALBLow", D, VAR, attr_get_sa_lb_low, nullptr, 0, 1,
        "Smallest lower bound of the variable at which the optimal basis stays feasible."),
    ROW("SALBUp", D, VAR, attr_get_sa_lb_up, nullptr, 0, 1,
        "Largest lower bound of the variable at which the optimal basis stays feasible."),
    ROW("SAUBLow", D, VAR, attr_get_sa_ub_low, nullptr, 0, 1,
        "Smallest upper bound of the variable at which the optimal basis stays feasible."),
    ROW("SAUBUp", D, VAR, attr_get_sa_ub_up, nullptr, 0, 1,
        "Largest upper bound of the variable at which the optimal basis stays feasible."),
    ROW("SARHSLow", D, CON, attr_get_sa_rhs_low, nullptr, 0, 1,
        "Smallest right-hand side of the constraint at which the optimal basis stays feasible."),
    ROW("SARHSUp", D, CON, attr_get_sa_rhs_up, nullptr, 0, 1,
        "Largest right-hand side of the constraint at which the optimal basis stays feasible."),

    // IIS membership, infeasibility and unboundedness certificates.
    ROW("IISLB", I, VAR, attr_get_iis_lb, nullptr, 0, 1,
        "1 when the variable's lower bound is part of the computed IIS."),
    ROW("IISUB", I, VAR, attr_get_iis_ub, nullptr, 0, 1,
        "1 when the variable's upper bound is part of the computed IIS."),
    ROW("IISConstr", I, CON, attr_get_iis_constr, nullptr, 0, 1,
        "1 when the linear constraint is part of the computed IIS."),
    ROW("IISSOS", I, SOS, attr_get_iis_sos, nullptr, 0, 1,
        "1 when the SOS constraint is part of the computed IIS."),
    ROW("IISQConstr", I, QC, attr_get_iis_qconstr, nullptr, 0, 1,
        "1 when the quadratic constraint is part of the computed IIS."),
    ROW("IISGenConstr", I, GEN, attr_get_iis_genconstr, nullptr, 0, 1,
        "1 when the general constraint is part of the computed IIS."),
    ROW("IISNLConstr", I, NLC, attr_get_iis_nlconstr, nullptr, 0, 1,
        "1 when the nonlinear constraint is part of the computed IIS."),
    ROW("FarkasDual", D, CON, attr_get_farkas_dual, nullptr, 0, 1,
        "Farkas multiplier of the linear constraint that proves an infeasible LP infeasible (with "
        "InfUnbdInfo 1)."),
    ROW("UnbdRay", D, VAR, attr_get_unbd_ray, nullptr, 0, 1,
        "Entry of the variable in a ray along which an unbounded LP is unbounded (with InfUnbdInfo "
        "1)."),

    // IIS forcing.
    ROW("IISLBForce", I, VAR, attr_get_iis_lb_force, attr_set_iis_lb_force, 1, 0,
        "Forcing of the variable's lower bound in an IIS computation: -1 lets the computation "
        "decide, 0 leaves it out, 1 keeps it in."),
    ROW("IISUBForce", I, VAR, attr_get_iis_ub_force, attr_set_iis_ub_force, 1, 0,
        "Forcing of the variable's upper bound in an IIS computation: -1 lets the computation "
        "decide, 0 leaves it out, 1 keeps it in."),
    ROW("IISConstrForce", I, CON, attr_get_iis_constr_force, attr_set_iis_constr_force, 1, 0,
        "Forcing of the linear constraint in an IIS computation: -1 lets the computation decide, 0 "
        "leaves it out, 1 keeps it in."),
    ROW("IISSOSForce", I, SOS, attr_get_iis_sos_force, attr_set_iis_sos_force, 1, 0,
        "Forcing of the SOS constraint in an IIS computation: -1 lets the computation decide, 0 "
        "leaves it out, 1 keeps it in."),
    ROW("IISQConstrForce", I, QC, attr_get_iis_qconstr_force, attr_set_iis_qconstr_force, 1, 0,
        "Forcing of the quadratic constraint in an IIS computation: -1 lets the computation "
        "decide, 0 leaves it out, 1 keeps it in."),
    ROW("IISGenConstrForce", I, GEN, attr_get_iis_genconstr_force, attr_set_iis_genconstr_force,
        1, 0,
        "Forcing of the general constraint in an IIS computation: -1 lets the computation decide, "
        "0 leaves it out, 1 keeps it in."),
    ROW("IISNLConstrForce", I, NLC, attr_get_iis_nlc_force, attr_set_iis_nlc_force, 1, 0,
        "Forcing of the nonlinear constraint in an IIS computation: -1 lets the computation "
        "decide, 0 leaves it out, 1 keeps it in."),

    PLAIN("TuneResultCount", I, MOD, "Number of parameter sets the last tuning run kept."),
    ROW("VarPreStat", I, VAR, attr_get_var_pre_stat, nullptr, 0, 1,
        "What presolve did with the variable: its column in the presolved model, -1 removed, -2 "
        "derived from other columns."),
    ROW("PreFixVal", D, VAR, attr_get_pre_fix_val, nullptr, 0, 1,
        "Value presolve gave the variable when it fixed it or substituted it out (1e101 when not "
        "known)."),
    ROW("MemUsed", D, MOD, attr_get_mem_used, nullptr, 0, 0,
        "Memory in gigabytes the environment holds now."),
    ROW("MaxMemUsed", D, MOD, attr_get_max_mem_used, nullptr, 0, 0,
        "Most memory in gigabytes the environment held."),

    {"End", I, MOD, nullptr, nullptr, nullptr, -1, -1, nullptr},
};

#undef ROW
#undef PLAIN
#undef RESULT
#undef COMPUTED

// Counts the rows in front of the End row, which is itself left out. The result sizes the slot
// array and bounds the loops over the table, so End never gets a slot or an entry in the name
// index.
int attr_table_rows() {
    // The initializer of a local static runs once, at the first call, and the language makes
    // concurrent first calls wait for it. Later calls return the stored number without comparing
    // strings again.
    static const int rows = [] {
        // The loop has no other bound than the End name, so that row must stay in the table and no
        // real attribute may be called End. An attribute of that name in the middle would cut off
        // each row after it.
        int n = 0;
        while (std::strcmp(ATTR_TABLE[n].name, "End") != 0) n++;
        return n;
    }();
    return rows;
}

// Turns a type code into a word for messages and listings. The words are string literals, so the
// caller must not free them, and a code outside the four gives "unknown" instead of a null
// pointer, which lets the result be printed without a test.
const char *attr_type_word(int type) {
    switch (type) {
    case ATTR_TYPE_CHAR: return "char";
    case ATTR_TYPE_INT: return "int";
    case ATTR_TYPE_DOUBLE: return "double";
    case ATTR_TYPE_STRING: return "string";
    default: return "unknown";
    }
}

// Fills a hash table that maps the normalized name of each attribute to its row number, and stores
// it in the environment for its models to share. Returns 0 on success or when the index already
// exists, and otherwise the error code of the step that failed.
int attr_name_table_build(Env *env) {
    // A second call keeps the first index. Replacing it would leave the models already built with
    // a names pointer to the old one, since attr_table_build copies the pointer and not the table.
    if (env->shared.attr_name_table != nullptr) return 0;
    const int rows = attr_table_rows();
    StringTable *table = nullptr;
    int rc = 0;
    // The table is built in a local variable, so the environment does not see it while it is only
    // partly filled.
    KSM_TRY(string_table_create(env, ATTR_NAME_HASH_SIZE, 0, 0, &table));
    for (int i = 0; i < rows; i++) {
        char key[NAME_BUFFER];
        // The key must be made by the same normalization that attr_find applies to the name it is
        // asked for. If the two differed, names spelled exactly as in the table could fail to be
        // found.
        normalize_name(ATTR_TABLE[i].name, key);
        // The stored value is the row number, which attr_find hands back as the slot number. For
        // the second row this stores 1 under the normalized form of NumVars.
        rc = string_table_add(env, table, key, i);
        if (rc != 0) {
            // The partly filled table is still owned by this function, so it is released here
            // before the error is passed on. The environment's pointer stays null, and a later
            // call can therefore try again from the beginning.
            string_table_free(env, &table);
            return rc;
        }
    }
    // From here the environment holds the index. Setting the pointer last means that a non-null
    // attr_name_table is a complete one, which is what the early return at the top relies on.
    env->shared.attr_name_table = table;
    env->shared.num_attrs = rows;
    return 0;
}

// Looks up a name as a user may spell it and returns its slot number, or -1. A null model, a model
// without a table, a table without an index and a null name give the same -1 as an unknown name,
// so callers can't tell these cases apart from the result.
int attr_find(Model *model, const char *name) {
    // The order of the tests matters, since each pointer is checked before the next one is read
    // through it. The names test covers a model whose table was built when neither its environment
    // nor a master had an index.
    if (model == nullptr || model->attr_table == nullptr || model->attr_table->names == nullptr ||
        name == nullptr)
        return -1;
    char key[NAME_BUFFER];
    normalize_name(name, key);
    // The index belongs to an environment and holds row numbers, not addresses of slots. This is
    // why models can share it while each has its own slots and its own bound values.
    int32_t slot = string_table_find(model->attr_table->names, key);
    // A negative number means not found. The upper test keeps the result usable as an array
    // position: with 200 slots the numbers 0 to 199 pass and 200 is turned into -1.
    if (slot < 0 || slot >= model->attr_table->num_slots) return -1;
    return slot;
}

// Gives the slot for a number that attr_find returned, with no check of its own. The model must
// have a table and the number must not be -1, so test the result of attr_find first. The address
// stays good until attr_table_free, as the slot array is allocated once and not resized.
AttrSlot *attr_slot_at(Model *model, int slot) {
    return &model->attr_table->slots[slot];
}

namespace {

// The row number of a name spelled exactly as in the table, or -1.  Used
// while building a table, so that binding does not depend on the index.
int attr_row_exact(const char *name) {
    // The search is linear and compares names without normalization, so a difference in case or
    // spelling is a miss. It needs only the static table, and so it works even when no environment
    // has built the name index.
    const int rows = attr_table_rows();
    for (int i = 0; i < rows; i++)
        if (std::strcmp(ATTR_TABLE[i].name, name) == 0) return i;
    return -1;
}

// Stores a direct address in the slot of a table under construction. It takes the table instead of
// the model and goes through attr_row_exact, which sets it apart from attr_bind_pointer and
// attr_bind_array: those need the index and report an unknown name. The count is null for a single
// value, and otherwise the address of the element count.
void attr_bind_row(AttrTable *table, const char *name, void *address, int32_t *count) {
    int row = attr_row_exact(name);
    // A name that has no row is skipped without an error, so a misspelled name in
    // attr_bind_model_data shows up only as an attribute that has no address. When a row is
    // renamed, its binding must be renamed with it.
    if (row < 0 || row >= table->num_slots) return;
    // Only the address is kept, and the slot does not own what it points to. The memory behind it
    // must last as long as the binding does.
    table->slots[row].value = address;
    table->slots[row].count = count;
}

// The direct pointers into the model data and the model record.
void attr_bind_model_data(Model *model) {
    // Reads the table through the model, so attr_table_build has to attach it before making this
    // call.
    AttrTable *t = model->attr_table;
    ModelData *d = model->data;
    // The three run statistics live in the model record itself, not in its data. They are bound
    // before the test of the data pointer so that a model without data has them too. Their rows
    // carry result 0, so the addresses also survive attr_unbind_results.
    attr_bind_row(t, "Runtime", &model->run.runtime, nullptr);
    attr_bind_row(t, "Work", &model->run.work, nullptr);
    attr_bind_row(t, "RunVTime", &model->run.run_vtime, nullptr);
    // The remaining addresses are members of the data record, so without one there is nothing to
    // bind. Those slots keep a null value, and calling attr_table_build again after data appears
    // does not fill them, because it returns early when a table exists.
    if (d == nullptr) return;
    // The address of the member is bound, not its present value, so a later change to the count
    // shows through the slot without binding again. The addresses hold only for this data record:
    // if model->data is replaced, the table has to be freed and built anew.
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
    // This row has a getter and a setter in addition to the bound address, so a change to how the
    // sense is stored has to be made in the handlers and here alike.
    attr_bind_row(t, "ModelSense", &d->model_sense, nullptr);
    // ModelName has a setter but no getter in the table, so this binding is what makes it
    // readable. The same is true of the per-element rows bound below, from VType to QCTag.
    attr_bind_row(t, "ModelName", &d->model_name, nullptr);
    // For a per-element attribute the slot gets the address of the member that leads to the
    // elements, and with it the address of the count. As both are addresses of members, a reader
    // that follows them at each access sees the current elements and the current number after
    // variables are added or removed.
    attr_bind_row(t, "VType", &d->lin.vtype, &d->num_vars);
    attr_bind_row(t, "VarName", &d->names.var_name, &d->num_vars);
    attr_bind_row(t, "VTag", &d->names.vtag, &d->num_vars);
    // Rows of linear constraints are counted by num_constrs. Pairing a row with the count of
    // another kind would let an index run past the end of its elements, or refuse valid ones,
    // whenever the two counts differ.
    attr_bind_row(t, "Sense", &d->lin.sense, &d->num_constrs);
    attr_bind_row(t, "ConstrName", &d->names.constr_name, &d->num_constrs);
    attr_bind_row(t, "CTag", &d->names.ctag, &d->num_constrs);
    // Quadratic constraints have their right-hand sides bound here along with sense, name and tag.
    // RHS of linear constraints is not bound, since its row has a getter, as LB, UB and Obj have.
    attr_bind_row(t, "QCSense", &d->quad.qc_sense, &d->num_qconstrs);
    attr_bind_row(t, "QCRHS", &d->quad.qc_rhs, &d->num_qconstrs);
    attr_bind_row(t, "QCName", &d->names.qc_name, &d->num_qconstrs);
    attr_bind_row(t, "QCTag", &d->names.qctag, &d->num_qconstrs);
}

}  // namespace

// Creates the slots of a model from the static table and binds the addresses known at once.
// Returns 0, or ERR_OUT_OF_MEMORY with the model unchanged. The table belongs to the model from
// then on and is released by attr_table_free.
int attr_table_build(Model *model) {
    // An existing table is kept with its bindings, so repeated calls cost nothing and do not drop
    // bound results. It also means that this call does not refresh a table whose index or data
    // pointer has gone out of date.
    if (model->attr_table != nullptr) return 0;
    Env *env = model->env;
    const int rows = attr_table_rows();
    // The record has to start out zeroed: remote_cache is not assigned in this function, and
    // attr_remote_cache_free treats a value other than null as a cache to release.
    AttrTable *table = static_cast<AttrTable *>(env_calloc(env, 1, sizeof(AttrTable)));
    if (table == nullptr) return ERR_OUT_OF_MEMORY;
    table->slots = static_cast<AttrSlot *>(env_calloc(env, rows, sizeof(AttrSlot)));
    if (table->slots == nullptr) {
        // The record is not attached to the model yet, so nobody else could free it if the slot
        // array can't be allocated.
        env_free(env, table);
        return ERR_OUT_OF_MEMORY;
    }
    // The environment's own index comes first, then that of its master, and null if neither has
    // one. The pointer is borrowed, so the environment that owns the index must outlive this
    // table. With null the slots are still built and bound, but attr_find returns -1 for each
    // name.
    table->names = env->shared.attr_name_table != nullptr ? env->shared.attr_name_table
                   : env->shared.master != nullptr ? env->shared.master->shared.attr_name_table
                                                   : nullptr;
    // Must be set before the binding step. attr_bind_row drops a row number that is not below
    // num_slots, so with the zero from the allocation it would skip each binding without an error.
    table->num_slots = rows;
    // Copies row i into slot i, which keeps the numbers in the name index valid for this array.
    // The description text is the one column not taken over, as it stays available in the static
    // table under the same number.
    for (int i = 0; i < rows; i++) {
        const AttrEntry &row = ATTR_TABLE[i];
        AttrSlot &slot = table->slots[i];
        // Points at the text in the static table, so the slot's name is not freed with the slots.
        slot.name = row.name;
        slot.index = i;
        slot.type = row.type;
        slot.kind = row.kind;
        slot.settable = row.settable;
        slot.result = row.result;
        // The handlers are copied and remain when a value is unbound. A computed attribute such as
        // MaxVio can therefore have its group bound again after attr_unbind_results has cleared
        // the addresses.
        slot.compute = row.compute;
        slot.get = row.get;
        slot.set = row.set;
        // Each slot starts without an address. Those of the model record and its data are filled
        // in by attr_bind_model_data below, and others later through attr_bind_pointer and
        // attr_bind_array.
        slot.value = nullptr;
        slot.count = nullptr;
    }
    // Attached only when each slot is filled, so an allocation failure above leaves the model with
    // a null pointer and not with half a table. It has to come before the binding step, which
    // finds the table through the model.
    model->attr_table = table;
    attr_bind_model_data(model);
    return 0;
}

// Releases the slots and the record, but neither the values the slots point to nor the name index,
// which other models may share. A null model or a model without a table is accepted. Call
// attr_remote_cache_free first if there may be cached remote values, because without a table it
// returns at once and can't reach them.
void attr_table_free(Model *model) {
    if (model == nullptr || model->attr_table == nullptr) return;
    // The slots go first, because their address is stored in the record freed on the next line.
    env_free(model->env, model->attr_table->slots);
    env_free(model->env, model->attr_table);
    // The null pointer makes a second call harmless and lets attr_table_build create a fresh
    // table, which it would refuse to do while the pointer is set.
    model->attr_table = nullptr;
}

// Forgets the addresses of all result attributes, as is needed before the memory they point to is
// released or reused by another solve. It frees nothing itself. Whoever owns the results must call
// it before freeing them, or the slots would point at released memory.
void attr_unbind_results(Model *model) {
    if (model == nullptr || model->attr_table == nullptr) return;
    AttrTable *t = model->attr_table;
    for (int i = 0; i < t->num_slots; i++) {
        // The flag in the table decides, not whether the attribute can be set. ObjVal and the
        // settable VBasis carry 1 and are cleared, while Runtime carries 0 and keeps its address.
        // Coefficient statistics such as MaxCoeff are cleared as well, since COMPUTED gives its
        // rows the flag 1.
        if (t->slots[i].result != 1) continue;
        // Address and count are cleared together, so no slot is left with a count that refers to
        // values it no longer has.
        t->slots[i].value = nullptr;
        t->slots[i].count = nullptr;
    }
}

void attr_remote_cache_free(Model *model) {
    // The remote client owns and releases the cached values; a local model
    // never has any.
    if (model == nullptr || model->attr_table == nullptr) return;
    // The hook is given only the model and so has to find the cache through the attribute table,
    // which is why it runs while the pointer is still set. The hook table is consulted only if
    // there is a cache, so a local model gets by without it.
    if (model->attr_table->remote_cache != nullptr) model_hooks()->remote_ops.attr_cache_free(model);
    // Clearing the pointer keeps a second call from releasing the same cache twice. The slots and
    // their bindings are left as they are.
    model->attr_table->remote_cache = nullptr;
}

// Binds a single value to an attribute by name after the table is built. A null address removes
// the binding. The model does not take over the memory, so the caller must keep it alive until the
// attribute is unbound or bound elsewhere.
int attr_bind_pointer(Model *model, const char *name, void *address) {
    // This goes through the name index, so it fails with ERR_UNKNOWN_ATTRIBUTE not only for a name
    // without a row but also for a model that has no table or no index.
    int slot = attr_find(model, name);
    if (slot < 0) return ERR_UNKNOWN_ATTRIBUTE;
    // Only the address changes and the count stays as it was. For an attribute with one value per
    // element use attr_bind_array, which sets both; otherwise a count from an earlier binding
    // would go on describing the new address.
    attr_slot_at(model, slot)->value = address;
    return 0;
}

// Binds a per-element attribute together with the address of its element count. The count is kept
// as an address and not as a number, so the variable it points to must live as long as the
// binding, and a local variable of the caller will not do.
int attr_bind_array(Model *model, const char *name, void *address, int32_t *count) {
    int slot = attr_find(model, name);
    if (slot < 0) return ERR_UNKNOWN_ATTRIBUTE;
    AttrSlot *s = attr_slot_at(model, slot);
    s->value = address;
    // Without an address the count is dropped too, whatever the caller passed. For example, a null
    // address with the address of a count of 5 leaves both fields null, so the slot does not claim
    // five elements that don't exist.
    s->count = address != nullptr ? count : nullptr;
    return 0;
}

// Prepares a callback context for another solve by resetting it, and keeps nothing back from the
// solve before. What a solve must start without has to be cleared in callback_context_reset, since
// no other step is taken here.
void callback_context_new_solve(CallbackContext *context) {
    callback_context_reset(context);
}
