// The model record and its model data.
//
// A Model is the handle every model-level entry point receives: it owns the
// model data, the pending edits, the solution and result records, the
// stored basis and MIP starts, the attribute table and the models derived
// from it, and links to the Env that accounts for its memory.
//
// ModelData is the data model of the whole library.  Every writer keeps it
// in stored form and every reader undoes that form:
//  1. The objective is in minimization form: lin.obj and lin.obj_con are
//     multiplied by model_sense, each quad.q_val is twice the term's
//     coefficient times model_sense.  lin.obj_con includes pwl.obj_con.
//  2. Loaded bounds at or beyond 1e20 in magnitude are stored as +-1e30;
//     lin.inf_flags has bit 1 when lb <= -KEST_PAR_INFBOUND and bit 2 when
//     ub >= KEST_PAR_INFBOUND.
//  3. While rows_negated is nonzero, the coefficients and the right-hand side
//     of every row of sense '>' are stored negated (the sense stays '>').
//  4. While cols_flipped is 1, a variable whose inf_flags is exactly 1 is
//     stored as its negation.
//  5. While scaling.col_scale is present, matrix, bounds and objective are
//     scaled.
//  6. Column-sized arrays have cap.cols >= num_vars + num_constrs entries,
//     row-sized arrays cap.rows, nonzero arrays cap.nzs, quadratic objective
//     arrays cap.qnzs.
//  7. Column j's nonzeros are matrix.row_ind/coef[col_beg[j] .. col_beg[j] +
//     col_len[j]).
//  8. Names and tags are pointers into names.name_pool and names.tag_pool; a
//     null array means no element has one.
#pragma once

#include <csignal>
#include <cstdint>

#include "model/model_checks.h"
#include "model/name_arena.h"
#include "model/presolve_link.h"
#include "model/root_start.h"
#include "runtime/interrupt.h"

struct AsyncProgress;
struct Env;
struct CoefStats;
struct OsThread;
struct RowStore;
struct MemPool;
struct StringTable;
struct SimplexWork;
struct SolutionInfo;
struct SolutionVectors;
struct MipResult;
struct BasisRecord;
struct PendingUpdate;
struct IisResult;
struct TuneResult;
struct MipSearch;
struct AttrTable;
struct NodeDomainRecord;
struct GenConstr;
struct NLStore;
struct NLFuncConstrList;
struct ProductTermMap;
struct NLSolveData;

// Stored values of infinite bounds and the load threshold (convention 2).
constexpr double MODEL_INF_BOUND = 1e30;
constexpr double MODEL_LOAD_INF_THRESHOLD = 1e20;
// Reported infinity, and the clamp of right-hand sides and objective values.
constexpr double MODEL_INFINITY = 1e100;
// "Undefined" in result and start data.
constexpr double MODEL_UNDEFINED = 1e101;

// inf_flags bits.
enum : uint8_t { INF_FLAG_LOWER = 1, INF_FLAG_UPPER = 2 };

// Linear constraints kept in the model data but hidden from LP solves.
struct ExcludedRowSet {
    int32_t count;
    int32_t *rows;      // cap.rows entries
    int32_t *position;  // cap.rows entries, -1 when the row is not in the set
    int32_t cache_valid;
    int32_t hide_depth;
    double *alt_rhs;       // cap.rows entries
    int32_t *alt_col_len;  // cap.cols entries
    int64_t alt_num_nzs;
};

// The linear constraint matrix: the columns (convention 7) and the
// row-wise copy derived from them (model/row_matrix.h).
struct LinearMatrix {
    int64_t *col_beg;  // cap.cols + 1
    int32_t *col_len;  // cap.cols
    int32_t *row_ind;  // cap.nzs
    double *coef;      // cap.nzs
    // Row-wise copy of the live entries, null while not built: row i's
    // entries are row_col/row_coef[row_beg[i] .. row_end[i]).
    int64_t *row_beg;
    int64_t *row_end;
    int32_t *row_col;
    double *row_coef;
    // Row i's binary entries begin at row_bin_beg[i] once its entries are
    // ordered with the binary ones last (presolve/row_entry_order.h); null
    // until then.
    int64_t *row_bin_beg;
};

// The linear objective, the variables' bounds and types and the rows'
// senses and right-hand sides, in stored form (conventions 1 to 4).
struct LinearPart {
    double *obj;         // cap.cols, times model_sense
    double obj_con;      // times model_sense, plus pwl.obj_con
    double *lb;          // cap.cols
    double *ub;          // cap.cols
    uint8_t *inf_flags;  // cap.cols
    char *vtype;         // cap.cols, upper case
    double *rhs;         // cap.rows
    char *sense;         // cap.rows
};

// The objectives of a multi-objective model (model/multi_model_data.h):
// one row of `rows` per objective, and its constant, weight, priority,
// tolerances and name (num_obj entries each).
struct MultiObjData {
    RowStore *rows;
    double *con;
    double *weight;
    int32_t *priority;
    double *reltol;
    double *abstol;
    char **name;
};

// The scenarios of a multi-scenario model (model/scenario_data.h): one row
// per scenario of its changed lower and upper bounds, objective
// coefficients and right-hand sides, its name, and the number of scenario
// selections.
struct ScenarioData {
    RowStore *lb;
    RowStore *ub;
    RowStore *obj;
    RowStore *rhs;
    char **name;
    // In a combined scenario model: the first selector column and the
    // number of selectors (one per scenario, in order); 0 elsewhere.
    int32_t sel_first;
    int32_t sel_count;
};

// The quadratic parts of the model (model/quadratic.h): the quadratic
// objective, the quadratic constraints, the bilinear rows, the per-variable
// lists of the quadratic and bilinear constraints, and the cones.
struct QuadraticParts {
    // Quadratic objective.
    int32_t *q_row;  // cap.qnzs
    int32_t *q_col;
    double *q_val;   // twice the coefficient, times model_sense

    // Quadratic constraints.
    int32_t *qc_lbeg;  // num_qconstrs + 1
    int32_t *qc_lind;
    double *qc_lval;
    int32_t *qc_qbeg;  // num_qconstrs + 1
    int32_t *qc_qrow;
    int32_t *qc_qcol;
    double *qc_qval;
    char *qc_sense;
    double *qc_rhs;

    // Bilinear (product-term) rows.
    int32_t *bl_beg;     // linear part, compressed rows
    int32_t *bl_ind;
    double *bl_val;
    int32_t *bl_factor;  // the two factor variables of each row
    double *bl_coef;
    char *bl_sense;
    double *bl_rhs;
    char **bl_name;

    // Per-variable lists of quadratic and bilinear constraints.
    int32_t *qc_var_beg;
    int32_t *qc_var_con;
    int32_t *qc_var_partner;
    double *qc_var_coef;
    int32_t *qc_prod_beg;
    int32_t *qc_prod_con;
    int32_t *qc_prod_partner;
    double *qc_prod_coef;

    // Cones.
    int32_t *cone_beg;  // num_cones + 1
    int32_t *cone_ind;

    // 1 while the quadratic constraints are the cone-form constraints that
    // the Q factor substitution wrote (-t^2 + m_1^2 + ... + m_k^2 <= 0, one
    // per cone, head first); 0 otherwise.
    int32_t qc_cone_form;
};

// The relaxation rows of a global solve's model
// (presolve/quadratic/product_relax_rows.h): one block of rows per
// bilinear constraint and per function constraint, appended after the
// other rows, and the slack column that switches a row off in place.
// A begin array is valid only while its count equals the number of
// constraints it was made for; the update that adds or deletes rows or
// those constraints drops both.
struct RelaxationBlocks {
    int32_t relax_slack_col;  // -1 none
    int32_t product_relax_count;
    int32_t *product_relax_begin;  // product_relax_count + 1, or null
    int32_t nlfunc_relax_count;
    int32_t *nlfunc_relax_begin;   // nlfunc_relax_count + 1, or null
};

// The SOS constraints (model/sos.h): type, members and weights of each,
// and the per-variable lists of the SOS a variable belongs to.
struct SosData {
    int32_t weights_done;  // the duplicate-weights rule has run on the stored SOS
    int32_t *type;         // num_sos
    int32_t *beg;          // num_sos + 1
    int32_t *ind;
    double *wt;
    int32_t *var_beg;
    int32_t *var_list;
};

// The general constraints (model/genconstr_store.h), the nonlinear
// objective and constraints (model/nl_store.h) and the function
// constraints with their per-variable lists.
struct NonlinearParts {
    GenConstr **gen_constrs;  // num_gen_constrs owned records, in index order
    NameArena gen_names;      // the names of gen_constrs
    NLStore *store;
    uint32_t obj_set;
    int32_t obj_size;
    NLFuncConstrList *nlfunc;
    int32_t *nlfunc_res_beg;  // per-variable function-constraint lists
    int32_t *nlfunc_res_list;
    int32_t *nlfunc_arg_beg;
    int32_t *nlfunc_arg_list;
};

// The piecewise-linear objective (model/pwl_objective.h): the points of
// each variable's function and the slopes and segments derived from them.
struct PwlObjective {
    double obj_con;  // included in lin.obj_con
    int32_t active;
    int32_t aux_count;
    int32_t *slope_beg;  // derived arrays
    int32_t *slope_count;
    double *seg_x;
    double *slopes;
    double *seg_y;
    int32_t *seg_aux;  // kind per column slot
    int32_t *beg;      // n
    int32_t *npts;     // n
    double *x;
    double *y;
};

// The scale factors of the stored data (convention 5,
// model/model_scaling.h) and the factors saved to scale it again.
struct ModelScaling {
    int32_t method;     // scaling method last chosen: 0 none, 1 to 5
    double *row_scale;  // shares the allocation of col_scale
    double *col_scale;
    double obj_scale;
    double *saved;
    int32_t keep;
    int32_t saved_len;
    double saved_obj_scale;
};

// The names and tags of the variables, linear and quadratic constraints
// (convention 8), their pools and the name indices (model/name_lookup.h).
struct NamesAndTags {
    char **constr_name;
    char **var_name;
    char **qc_name;
    char **ctag;
    char **vtag;
    char **qctag;
    MemPool *tag_pool;
    MemPool *name_pool;
    StringTable *var_index;
    StringTable *constr_index;
    StringTable *qc_index;
};

// The allocated lengths of the arrays (convention 6; model/capacity.h).
struct Capacities {
    int32_t cols;  // column-sized arrays: num_vars + num_constrs or more
    int32_t rows;  // row-sized arrays
    int64_t nzs;   // matrix.row_ind, matrix.coef
    int32_t sos;
    int32_t sos_nnz;
    int32_t cones;
    int32_t cone_nnz;
    int32_t qnzs;      // quadratic objective arrays
    int32_t qconstrs;  // qc_sense, qc_rhs, qc_name, qctag; qc_lbeg and qc_qbeg + 1
    int32_t qc_lnz;    // qc_lind, qc_lval
    int32_t qc_qnz;    // qc_qrow, qc_qcol, qc_qval
    int32_t bilinear;  // bl_coef, bl_sense, bl_rhs, bl_name; bl_beg + 1; bl_factor x 2
    int32_t bl_nz;     // bl_ind, bl_val
    int32_t scenarios;
};

// The last answer of objective_bounded_by_var_bounds and the bound
// magnitude it was given (bounds at or beyond it counted as infinite).
// known 0: no answer kept; every update of the model clears it.
struct BoundedObjectiveCache {
    int32_t known;
    int32_t bounded;
    double inf;
};

// Every count of the model's items stays at the top, where solvers, model
// classification and attribute queries read them; the records below hold
// the arrays and the state of one concept each.
struct ModelData {
    int32_t model_sense;  // 1 minimize, -1 maximize
    int32_t num_constrs;
    int32_t num_vars;
    int64_t num_nzs;       // live linear nonzeros
    int32_t num_int_vars;  // types other than 'C'
    int32_t num_bin_vars;  // type 'B'
    int32_t num_sos;
    int32_t num_qnzs;
    int32_t num_qconstrs;
    int32_t num_qcnzs;
    int32_t num_bilinear;
    int32_t num_cones;
    int32_t num_pwl_obj_vars;
    int32_t num_obj;
    int32_t num_priority_levels;
    int32_t num_scenarios;
    // General, function and nonlinear constraints.
    int32_t num_gen_constrs;
    int32_t num_func_constrs;
    int32_t num_norm2_constrs;
    int32_t num_func_nonlinear;
    int32_t num_func_default;
    int32_t num_nl_genconstrs;
    int32_t num_nl_terms;
    int32_t num_nl_constrs;
    int32_t num_nlfunc;
    // Names and tags.
    int64_t num_tagged;
    int32_t num_constr_names;
    int32_t num_var_names;

    // State of the stored form and of earlier solves.
    int32_t cols_flipped;  // convention 4
    int32_t rows_negated;  // convention 3: -1 no '>' row at load, 1 otherwise
    int32_t factor_count;
    int32_t fact_grows_max;  // most fact-space enlargements of earlier simplex solves
    int32_t lp_kind;         // marks of the LP driver and the simplex starts (1 to 4), 0 plain
    int32_t as_mip;
    int32_t multiobj_flag;  // the model has multiple objectives
    int32_t nonconvex_flag;
    // 1 once the convexity test of the nonlinear part found this (presolved)
    // model convex (nonlinear/nl_convexity.h); 0 untested or not convex.
    int32_t nl_convex_flag;

    LinearPart lin;
    LinearMatrix matrix;
    ExcludedRowSet *excluded_rows;
    MultiObjData objn;
    ScenarioData scen;
    QuadraticParts quad;
    SosData sos;
    NonlinearParts nl;
    PwlObjective pwl;
    ModelScaling scaling;
    char *model_name;
    NamesAndTags names;
    Capacities cap;

    RelaxationBlocks relax_rows;
    ProductTermMap *product_map;  // lent by the MIP search, not owned
    // The record of the local nonlinear solve that is running on this data
    // (nonlinear/nl_solve_data.h); lent by the solve, null otherwise.
    NLSolveData *nl_solve_data;

    // What presolve found of the model's form for the LP driver: 8 a
    // network that the network simplex takes, 0 nothing.  A hint only: the
    // network simplex tests the data itself.
    int32_t structure_code;

    BoundedObjectiveCache bounded_objective;
};

// Convention 3 for one row.  Whether row r's coefficients and right-hand
// side are stored negated: a '>' row while rows_negated is nonzero.
inline bool model_row_negated(const ModelData *d, int32_t r) {
    return d->rows_negated != 0 && d->lin.sense[r] == '>';
}
// The sense the stored coefficients of row r read with: a '>' row stored
// negated is a '<' row.
inline char model_row_stored_sense(const ModelData *d, int32_t r) {
    return model_row_negated(d, r) ? '<' : d->lin.sense[r];
}
// The factor that turns row r's stored coefficients and right-hand side
// into a '<' (or '=') row: -1 for a '>' row held as given, else 1.
inline double model_row_le_sign(const ModelData *d, int32_t r) {
    return d->lin.sense[r] == '>' && d->rows_negated == 0 ? -1.0 : 1.0;
}
// Whether a column of type t ('C', 'B', 'I', 'S' or 'N') takes integral
// values: binary, integer and semi-integer columns do; continuous and
// semi-continuous ones do not.
inline bool model_type_integral(char t) { return t != 'C' && t != 'S'; }

// Symmetry states of a model in an LP pipeline run (LpSymmetryLink::state;
// 0 not tried, the reduction's result code 1 or 2 while a reduced model
// exists).
enum {
    SYMMETRY_STATE_CROSSOVER = 1,        // crossover after a symmetric solve
    SYMMETRY_STATE_APPROXIMATE = -1,     // a reduced model of an inexact partition
    SYMMETRY_STATE_NOT_WORTHWHILE = -2,
    SYMMETRY_STATE_DONE = -3,            // after every symmetric solve
};

// The state of the model's runs: the optimization in progress, the user
// callback it is in, the measures of the last optimization (the attributes
// Runtime, Work and RunVTime) and the random state of its searches.
struct ModelRunState {
    int32_t busy;         // an optimization of this model is running
    int32_t in_callback;  // the model is inside one of its own user callbacks
    double runtime;
    double work;
    double run_vtime;
    int64_t seed;  // Seed parameter plus an offset
    // Arithmetic of the model's last simplex workspace: 0 none yet, 1 the
    // double build, 2 the extended build (a change is logged at the load).
    int32_t simplex_build;
};

// Run state of the optimize driver.
struct ModelOptimizeRun {
    int32_t active;           // 1 between optimize_begin and optimize_end
    int32_t async_state;      // 0 synchronous, 1 async requested or finished, 2 running async
    int32_t async_result;     // code of the last asynchronous run
    char *async_message;      // its error message while KSMsync has not reported it
    OsThread *async_thread;
    // Live values of the asynchronous run for the host's queries
    // (model/async_progress.h); made by each asynchronous start.
    AsyncProgress *async_progress;
    int32_t solfile_counter;  // number in the next solution-file name
    int32_t run_marker;       // per-run field cleared at the start of every run
    double time_base;         // seconds the run's counter had measured at entry
    double work_base;         // work the run's counter had measured at entry
    int32_t stop_obj_number;  // objective at which a multi-objective run stops
    int32_t keep_matrix;      // a concurrent copy-back keeps this model's own matrix arrays
};

// The links of a model to the models it stands for or was built from.
struct ModelLinks {
    Model *self;      // this model, set by the internal optimize
    Model *original;  // on a presolved model: the model it was built from
    // On a nonlinear presolved model: the working copy that the nonlinear
    // solves change while the presolved model stays as built; freed with it.
    Model *working_copy;
    void *helper_search;  // non-null while a MIP helper search runs this model
    Model *source;        // a worker or derived copy: the model it stands for
    int32_t is_dual;      // built as the LP dual of another model (KSMdualmodel)
    int32_t presolved_opt_target;  // OptimalityTarget the presolved model was built for
    int32_t presolved_lazy_attr;   // KEST_PAR_LAZYATTR the presolved model was built for
};

// The models derived from this one and owned by it, destroyed with it.
// Each slot has its own lifetime: a reset keeps reset_kept and destroys
// the others; a structural update destroys q_diagonal and update_dropped.
struct DerivedModels {
    // The model with a diagonal quadratic objective built from the factor
    // of the objective matrix (barrier/q_factor_model.h).
    Model *q_diagonal;
    Model *reset_kept;
    Model *update_dropped;
    // Held for derived models that only a reset or the model's end drops.
    Model *spare_first;
    Model *spare_second;
    // The combined model of a multi-scenario model (optimize/
    // scenario_combined.h), kept from one optimize to the next while the
    // model does not change: every applied update and every reset drop it.
    Model *scenario_combined;
};

// The child environments the model owns (model/model_child_envs.h): the
// per-solver settings of the concurrent optimizer and the per-pass
// settings of multi-objective optimization.
struct ModelChildEnvs {
    Env **concurrent;
    int32_t num_concurrent;
    Env **multiobj;
    int32_t num_multiobj;
};

// The last presolve of the model: its work, its wall-clock seconds (0
// when its counter keeps no clock) and the orbits its symmetry pass found,
// which the LP path reads after presolve.
struct LastPresolve {
    double work;
    double seconds;
    int32_t symmetry_count;
};

// Symmetry link of an LP (pdhg/lp_symmetry.h): the reduced model with the
// cell id of every row and column, present from a reduction until its map
// back, and the symmetry state of the LP pipeline (0 not tried in this
// run, the reduction's result code 1, 2 or -1 while a reduced model exists,
// -2 not worthwhile, 1 during crossover after a symmetric solve, -3 done).
struct LpSymmetryLink {
    Model *model;
    int32_t *row_cells;
    int32_t *col_cells;
    int32_t state;
    // A request for the symmetry reduction of the next barrier solve (0
    // none); the barrier clears it at the end of every solve.
    int32_t request;
};

// Per-element attributes, null until first set.
struct ElementAttrs {
    int32_t *branch_priority;
    int32_t *lazy;
    double *var_hint_val;
    int32_t *var_hint_pri;
    int32_t *partition;
    int32_t *pool_ignore;
    int32_t *iis_lb_force;
    int32_t *iis_ub_force;
    int32_t *iis_constr_force;
    int32_t *iis_sos_force;
    int32_t *iis_qconstr_force;
    double *var_attr_values;  // per variable, 1e101 where undefined; released at every reset
};

// The MIP start vectors: count vectors of num_vars values, 1e101 where
// undefined; partial_warnings counts the warnings about starts that leave
// most integer variables to the completion, which a model gives at most
// five times over its life.
struct MipStarts {
    int32_t count;
    double **x;
    int32_t partial_warnings;
};

// Cut rows handed to the model for its next MIP search (cut_pool_import,
// mip/cutpool/cut_exchange.h): count rows in compressed form, row k
// occupying ind/val[begins[k] .. begins[k + 1]), with its sense, right-hand
// side, type and rank.  to_lp 1: the search puts the loaded rows into its
// LP at once.  rejected counts the received rows that failed the checks
// and were left out.  Owned by the model, freed by imported_cuts_free
// (model/imported_cuts.h).
struct ImportedCuts {
    int32_t count;
    int32_t *begins;  // count + 1
    int32_t *ind;     // begins[count]
    double *val;      // begins[count]
    char *senses;     // count
    double *rhs;      // count
    int32_t *types;   // count
    int32_t *ranks;   // count
    int32_t to_lp;
    int32_t rejected;
};

// What the model updates leave behind: their work since the last
// optimization, and the names and tags they made unreachable in the pools
// since the last compaction.
struct ModelUpdateTrace {
    double work;
    int32_t dead_names;
    int32_t dead_tags;
};

// The optimize interrupt handler (runtime/interrupt.h): set while the
// model is among the optimizations the handler serves, and the link of
// that list (kept under the handler's lock).
struct ModelSigint {
    int32_t installed;
    SigintLink link;
};

// A multi-objective optimize of the model in progress: its working copy
// (the model the passes solve, destroyed at the end of the run and with the
// model) and the pass a callback asked to stop (-1 none).
struct ModelMultiObjRun {
    Model *working_copy;
    int32_t stopped_objective;
};

struct Model {
    uint32_t magic;     // MODEL_MAGIC while the record is alive
    int32_t status;     // status of the last optimization; 1 (loaded) after creation
    int32_t remote_id;  // > 0: the server's number for a remote model
    int32_t recording;  // interface calls are written to the recording
    double zero_value;  // 0.0
    double inf_value;   // 1e100
    Env *env;
    int32_t owns_env;  // env is a private copy released with the model
    ModelRunState run;
    ModelOptimizeRun optimize;
    ModelLinks links;
    // The simplex workspace of the last LP solve, opaque to this layer: it
    // is read and freed through SimplexHooks (model/model_hooks.h).
    SimplexWork *simplex;
    ModelData *data;
    // The dual form of the LP that the LP drivers build and solve in place
    // of the model data (model/dual_model_data.h), null otherwise.
    ModelData *dual_data;
    // The copy of the model data kept with a simplex workspace, following
    // every bound change; null without one.
    ModelData *workspace_data;
    ModelChildEnvs child_envs;
    ModelUpdateTrace updates;
    SolutionInfo *solution_info;
    SolutionVectors *solution_vectors;
    MipResult *mip_result;
    IisResult *iis_result;
    TuneResult *tune_result;
    PresolveLink presolve_link;
    LastPresolve last_presolve;
    DerivedModels derived;
    PendingUpdate *pending;
    BasisRecord *basis;
    MipStarts mip_starts;
    ImportedCuts imported_cuts;
    ElementAttrs elem_attrs;
    LpSymmetryLink sym;

    MipSearch *mip_search;
    AttrTable *attr_table;
    uint32_t fingerprint;  // 0: not computed
    CoefStats *coef_stats;  // cached coefficient statistics; dropped when the data change
    // The incumbent that the last MIP-like run ended with, as long as the
    // data's column capacity, 1e101 past NumVars; null before such a run
    // ends with a point.  Kept until the next one replaces it, and dropped
    // by every update that changes the model's data (update_drop_results)
    // and by every reset.  The next MIP run processes it after the user's
    // starts, as the start from the previous solve.
    double *final_solution;

    // State that other subsystems keep on the model; created, cleared and
    // released here.
    NodeDomainRecord *node_domain;

    ModelSigint sigint;
    ModelMultiObjRun multiobj_run;

    // Nesting depth of the heuristic sub-MIPs this model was copied for: 0
    // for a model the user builds, the source's plus one for a copy.
    int32_t submip_depth;
    // Start vectors for the root relaxation of a search run on the model
    // (model/root_start.h); none unless a solver that built the model set
    // them.
    RootStartVectors root_start;
};

// Creating and freeing the records (model_data.cpp).
int model_data_new(Env *env, ModelData **out);
void model_data_free(Env *env, ModelData **handle);
// Forgets the relaxation blocks and the slack column (their indices no
// longer hold once rows or columns are deleted).
void model_data_drop_relax_rows(Env *env, ModelData *data);
// Exchanges the strings a host may hold pointers to between two data
// blocks of the same model (model name, names and tags of every kind of
// element with their pools and name indices, objective and scenario
// names, general and nonlinear constraints with their names).  A model
// that takes over another copy's data (the winner of a concurrent solve)
// calls it to keep its own strings in place.
void model_data_exchange_strings(ModelData *a, ModelData *b);
Model *model_alloc(Env *env, int private_env, int copy_strings);

// The model whose asynchronous run this thread carries out (null on every
// other thread), and whether an asynchronous run of the model is under way
// on another thread than the caller's: the run then owns the model's data,
// results and the environment's message.
extern thread_local Model *async_own_model;
bool model_async_run_elsewhere(const Model *model);

// Creation, loading, reset and free (model_create.cpp).
int model_load(Env *env, Model **out, int private_env, int copy_strings, const char *name,
               int numvars, int numconstrs, int objsense, double objcon, const double *obj,
               const char *sense, const double *rhs, const int64_t *vbeg, const int *vlen,
               const int *vind, const double *vval, const double *lb, const double *ub,
               const char *vtype, int numqnz, const int *qrow, const int *qcol,
               const double *qval, const char *const *varnames, const char *const *constrnames,
               int copy_names, int warn);
// model_load with the warn flag 0.
int model_load_forward(Env *env, Model **out, int private_env, int copy_strings,
                       const char *name, int numvars, int numconstrs, int objsense,
                       double objcon, const double *obj, const char *sense, const double *rhs,
                       const int64_t *vbeg, const int *vlen, const int *vind, const double *vval,
                       const double *lb, const double *ub, const char *vtype, int numqnz,
                       const int *qrow, const int *qcol, const double *qval,
                       const char *const *varnames, const char *const *constrnames,
                       int copy_names);
int model_new_internal(Env *env, Model **out, int copy_strings, const char *name, int numvars,
                       const double *obj, const double *lb, const double *ub, const char *vtype,
                       const char *const *varnames);
int model_reset(Model *model, int clearall);
// Applies the pending record to the model data (the model update).
int model_update_apply(Model *model);
void model_destroy(Model **handle);
// Sets seed to Seed + offset; stores the previous offset when asked.  Returns Seed.
int model_set_seed(Model *model, int offset, int *previous_offset);
