// The presolve working model: the one copy of a model that every presolve
// reduction changes in place.
//
// The matrix is held as linked row and column lists of shared nonzero nodes
// (PresolveNode), and on demand as compressed row and column arrays (the
// form of the LP presolve loop).  Next to it the record keeps the per-row
// activity bounds, one flag word per column (COLFLAG_...) that says which
// structures the column takes part in, and copies of every other part of
// the model (quadratic objective, quadratic and bilinear constraints, SOS,
// semi-continuous data, piecewise-linear objective, nonlinear parts).
//
// Index spaces: columns 0 .. num_cols - 1 and rows 0 .. num_rows - 1 in the
// order of the Model, with the columns and rows that presolve adds appended.
// A removed row or column keeps its index; its length becomes negative
// (rows: -1 or -2, the removal code) and its entries are deleted.  Every row
// has sense '<' or '=' (a '>' row is held multiplied by -1).  The objective
// is  obj_constant + sum col_obj[j] x_j + 1/2 x'Hx  in minimisation form;
// H is held (in qobj) as its diagonal diag and, per column j, the
// off-diagonal entries index/value[start[j] .. start[j] + count[j] - 1] of both
// triangles (the off-diagonal arrays null when H has none, all five null
// without a quadratic objective).
//
// Linked-form invariants:
// - every live node sits in exactly one row list and one column list;
//   row_len[r] and col_len[j] count the live nodes of row r and column j,
//   num_nonzeros all live nodes (exactly after a full purge);
// - no order of a list is relied on; insertion puts a node at the front of
//   both lists;
// - a node with a negative column is deleted: it may still sit in its lists
//   until a purge, or already sit in the deferred list (unlinked from its
//   column, not yet from every row); only nodes of the free list are reused.
// Deleting an entry has no routine of its own: a reduction sets the node's
// column to -1, decrements row_len and col_len and marks the row and the
// column in the worklist; the purge unlinks such nodes in batches.
//
// The record owns everything it points to (arrays, node blocks, the record
// arena until the presolved-model build takes it over, the nonlinear
// copies, the worklist); all of it comes from the environment's allocator.
// One thread works on a record; nothing in it is locked.
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct Env;
struct MemPool;
struct Model;
struct NLFuncConstr;
struct NLGraph;
struct NLStore;
struct PresolveCliqueTable;
struct PresolveWorklist;
struct ReductionRecord;

// One nonzero of the linked form.
struct PresolveNode {
    double value;  // the coefficient a_rj
    int32_t row;
    int32_t column;  // -1: the entry is deleted (walkers skip it)
    PresolveNode *next_in_row;
    // The next node of the column; also the link of the free list and of
    // the deferred list while the node is in one of them.
    PresolveNode *next_in_col;
};

// A block of nodes allocated together; kept in a list only to be freed.
struct NodeBlock {
    PresolveNode *block;
    NodeBlock *next;
};

// Bits of PresolveModel::col_flags.
enum : uint32_t {
    COLFLAG_SOS1 = 0x1,            // member of an SOS of type 1
    COLFLAG_SOS2 = 0x2,            // member of an SOS of type 2
    COLFLAG_SEMICONT = 0x4,        // semi-continuous (threshold in semicont.threshold)
    COLFLAG_QOBJ = 0x8,            // has quadratic objective terms
    COLFLAG_QC_QUAD = 0x10,        // in a quadratic term of a quadratic or bilinear constraint
    COLFLAG_QC_LIN = 0x20,         // in the linear part of a quadratic or bilinear constraint
    COLFLAG_KEEP = 0x40,           // branching priority at or above KEST_PAR_MINBPFORBID
    COLFLAG_PWL = 0x80,            // piecewise-linear objective of two or more pieces
    COLFLAG_GENCON = 0x100,        // used by a general constraint
    COLFLAG_GENCON_MULTI = 0x200,  // used by two or more general constraints
    COLFLAG_NL = 0x400,            // in a nonlinear (function) constraint
    COLFLAG_NL_OBJ = 0x800,        // in the nonlinear objective
    COLFLAG_SCENARIO = 0x1000,     // scenario selector column
};
// A column whose flag word reaches this (general-constraint, nonlinear or
// scenario use) is never replaced by its own negation in place.
constexpr uint32_t COLFLAG_NO_NEGATE = COLFLAG_GENCON;

// Nodes of a block that an insertion into an empty free list adds at least.
constexpr int32_t PRESOLVE_NODE_BLOCK_MIN = 3000;

// Number of infeasibility witnesses (see PresolveWitnesses).
constexpr int PRESOLVE_NUM_WITNESSES = 6;

// The array form of the matrix (in array mode, and while a pass works on
// arrays): row-wise and column-wise compressed copies.
struct PresolveArrayForm {
    int64_t *row_start;  // num_rows + 1
    int32_t *row_len;
    int32_t *row_col;
    double *row_val;
    int64_t *col_start;  // num_cols + 1
    int32_t *col_len;
    int32_t *col_row;
    double *col_val;
    int64_t capacity;  // nonzeros the array form is sized for; 0 when absent
    int32_t mode;      // 1: the matrix lives in the array form
};

// What the load found about the model and how it loaded it.
struct PresolveLoadFacts {
    // Structure of the matrix found at load: 0 none, 1 +-1 entries with
    // mostly equality rows, 4 a network, 5 set covering, 6 set packing, 8
    // handed to the network simplex, 11 an integral objective of unit step.
    int32_t structure_code;
    // What the load of the array form found beyond the matrix: 3 when the
    // model is a network whose supplies do not balance (else 0), and the
    // special simplex method that should take the LP over (8 the network
    // simplex, 4 sifting; 0 none).
    int32_t status;
    int32_t special_method;
    int32_t orig_rows;  // counts of the Model at load
    int32_t orig_cols;
    int32_t symmetry_result;  // nonzero when the symmetry transformation changed the model
    int32_t num_binary;
    int32_t num_integer;
    int32_t eq_dense;  // binary model with many equality rows (raises probing budgets)
    int32_t mip_presolve;  // 1: loaded by the main loop (records in primal-only form)
    // LP presolve only: 0 a basic solution, 1 no basis, 2 a basic solution
    // under a raised NumericFocus.
    int32_t lp_target;
    int32_t crossover_follows;
    int32_t dual_postsolve_lost;  // 1: records in primal-only form
    int32_t num_scenario_selectors;
    int32_t has_mip_search;
    // LP presolve only: reductions that rest on the objective or that move
    // bounds are held back (set by the load, for example for a model with
    // quadratic constraints).
    int32_t lp_conservative;
};

// The clock of the run.
struct PresolveClock {
    Timer timer;  // started at load against the caller's WorkCounter
    double last_progress_time;
    double work_start;  // WorkCounter reading when the work budget was set
};

// The node storage of the linked form.
struct PresolveNodeStore {
    int64_t reserve;      // node count of the first block
    PresolveNode *pool;   // the first node block
    int64_t deferred_count;
    PresolveNode *deferred_head;  // nodes unlinked from their columns, maybe not from rows
    int64_t free_count;
    PresolveNode *free_head;
    int64_t compact_mark;  // free-node count at the last compaction
    NodeBlock *blocks;     // blocks added after pool, oldest first
};

// Scratch arrays, and the records some passes keep between their calls.
struct PresolveScratch {
    uint8_t *col_mark;  // scratch byte per column (not initialised)
    uint64_t *wide;     // zeroed, max(col_capacity + 1, row_capacity) entries
    int32_t *col;
    int32_t *row;  // row_capacity + 2 entries
    int32_t *dim;  // D + 2 entries (D: see dim_capacity)
    int32_t *row_work;
    int32_t *col_work;
    // Scratch of the largest dimension D (dim_capacity): dim_list D + 1,
    // dim_values D + 2, the others D; dim_zero_* kept zero between uses.
    uint32_t *dim_list;
    double *dim_values;
    double *dim_f64;
    int32_t *dim_zero_i32;
    double *dim_zero_f64;
    int32_t *dim_i32;
    int32_t dim_capacity;  // D: the size the dim_* arrays are allocated for
    // Per column, present only when allocated (zeroed for new columns).
    int32_t *probe_rank;
    double *root_vec_a;
    double *root_vec_b;
    // Scratch of the parallel-rows pass and the auxiliary record of the
    // probing and cancellation passes, owned by those passes.
    void *parallel_buf_a;
    void *parallel_buf_b;
    void *aux;
};

// Settings copied at load.
struct PresolveSettings {
    int32_t deprow_flag;
    int32_t pass_limit;  // KEST_PAR_PRELIMIT; -1 when presolve must stop
    int32_t precrush;
    int32_t global_target;  // 1 unless OptimalityTarget is 1
    double int_feas_tol;
    double work_budget;  // in WorkCounter units; 1e100 = none
    // The fill limit of the LP loop's aggregation step: while settings.agg_fill_set
    // is 1 the aggregator uses settings.agg_fill in place of the environment's
    // AggFill (which the step never writes).
    int32_t agg_fill_set;
    int32_t agg_fill;
    // 1 when the reductions may rest on dual arguments (presolve_dual_allowed).
    int32_t dual_reductions;
};

// SOS constraints.
struct PresolveSos {
    int32_t count;
    int32_t capacity;
    int32_t num_members;
    int32_t member_capacity;  // allocated entries of member
    int32_t *type;   // 1 or 2; 0 or less marks a removed SOS
    int32_t *begin;  // capacity + 1
    int32_t *end;
    int32_t *member;
};

// Semi-continuous columns.
struct PresolveSemicont {
    int32_t count;
    int32_t *cols;
    // Per column: t > 0 with bounds [0, u]: 0 or in [t, u]; t < 0 with
    // bounds [l, 0]: 0 or in [l, t]; 0 for other columns.
    double *threshold;
};

// General constraints: they stay in the Model; their columns carry flags.
struct PresolveGencons {
    int32_t count;
    int32_t record_flag;  // 1 once a general-constraint record must replace the model
    // The largest node count of a kind-6 general-constraint record.
    int32_t max_nodes;
    double state_value;
    int32_t state;
    int32_t phase;  // 1 while the general-constraint phase runs
};

// The quadratic objective (see the top of this file).
struct PresolveQuadObjective {
    double *diag;
    int32_t *start;  // col_capacity + 1
    int32_t *count;
    int32_t *index;
    double *value;
};

// Quadratic and bilinear constraints (quadratic ones first, then the
// bilinear ones).
struct PresolveQConstrs {
    int32_t count;
    int32_t capacity;
    int32_t *origin;  // index of each constraint in the Model
    // Linear part of q: lin_*[lin_begin[q] .. lin_end[q] - 1]; the room up
    // to lin_begin[q + 1] is free.
    int32_t *lin_begin;  // capacity + 1
    int32_t *lin_end;
    int32_t *lin_col;
    double *lin_val;
    // Quadratic terms coefficient * x_col1 * x_col2 of q.
    int32_t *quad_begin;  // capacity + 1
    int32_t *quad_end;
    int32_t *quad_col1;
    int32_t *quad_col2;
    double *quad_val;
    char *sense;  // '<' or '='
    double *rhs;
    int64_t lin_capacity;   // allocated entries of the lin_* term arrays
    int64_t quad_capacity;  // allocated entries of the quad_* term arrays
    uint32_t state;  // state words of the quadratic-constraint passes
    double state_value;
};

// Nonlinear parts.
struct PresolveNonlinear {
    NLStore *store;  // copy of the nonlinear objective and constraints; null when none
    int32_t num_funcs;
    int32_t func_capacity;
    int32_t has_expr_func;  // 1 when one of them is an expression constraint
    NLFuncConstr **funcs;
    NLGraph *graph;  // expression graph of the nonlinear presolve; null outside it
    // The two arrays of the nonlinear reformulation, freed with the record.
    double *reform_a;
    double *reform_b;
    int32_t reform_count;
};

// The piecewise-linear objective.
struct PresolvePwl {
    int32_t num_cols;  // columns with two or more pieces
    int32_t *start;    // per column: first piece
    int32_t *count;    // per column: number of pieces (0 for others)
    double *slope;     // per piece (value: slope * x + intercept)
    double *intercept;
    double *break_at;  // right end of each piece, pieces in increasing x
    int32_t num_pieces;  // pieces in use (up to piece_capacity)
    int32_t piece_capacity;
};

// The reduction records.
struct PresolveReductions {
    uint64_t arena_size;  // size of the first chunk of the arena
    MemPool *arena;       // every reduction record is allocated here
    ReductionRecord *records;  // the newest record; each links to the next older one
};

// Counters, zero at load.
struct PresolveCounts {
    int32_t bound_changes;
    int32_t coef_changes;
    int32_t ineqs_to_eqs;
    int32_t rows_removed;  // raised by the record writers
    int32_t cols_removed;  // raised by the record writers
    int32_t col_transforms;
    int32_t sos_removed;
    int32_t sos_changes;
    int32_t qconstrs_removed;
    int32_t qobj_changes;
    int32_t pwl_changes;
    int32_t genconstrs_removed;
    int32_t nl_removed;
    // 1 once a row was removed because other rows imply it (without a
    // reduction record).
    int32_t rows_implied_removed;
    int32_t enc_rows_rescaled;
    int32_t q_subst_obj;
    int32_t q_subst_qc;
};

// The ranged rows the parallel-objects pass made: range slot k belongs to
// row rows[k], whose other side (in that row's scale) is other[k];
// capacity slots are allocated (one per candidate of the ranges mode),
// slots used.  Null until that mode runs with candidates.
struct PresolveRanges {
    int32_t slots;  // range slots handed out by the parallel-rows pass
    int32_t *rows;
    double *other;
    int32_t capacity;
};

// Infeasibility witnesses, all -1 at load: col (the column that proved
// infeasibility when a routine returns status 3), a second one, row, and
// three set by other reductions.
struct PresolveWitnesses {
    int32_t col;
    int32_t col2;
    int32_t row;
    int32_t aux[3];
    // The SOS set that proved infeasibility (-1 at load).
    int32_t sos;
};

// Objective data.
struct PresolveObjectiveFacts {
    double cutoff;  // minimisation sense
    // The objective takes only values offset + k * granularity (k integer);
    // both 0 when not.
    double granularity;
    double granularity_offset;
};

// State that passes keep between their calls.
struct PresolvePassState {
    double fixing_state;  // state value of the fixing passes
    // Set by the caller of dual fixing for a column that only quadratic
    // constraints mark (COLFLAG_QC_QUAD, COLFLAG_QC_LIN): the direction the
    // column may move (0 none, 1 only down, 2 only up) and the bound it may
    // be moved to when the bound in that direction is infinite.
    int32_t dual_fix_dir;
    double dual_fix_bound;
    // The aggregator's tiny-coefficient pattern: 0 not yet looked for, -1
    // none found, k > 0 the number of pattern rows handled.
    int32_t agg_pattern_count;
    // Where the aggregator takes its candidates from: 0 the pending lists,
    // non-zero the columns changed since its last call.
    int32_t arrays_current;
};

struct PresolveModel {
    // The model and the sizes.
    Model *model;            // the model being presolved
    int32_t num_cols;
    int32_t num_rows;
    int32_t col_capacity;  // allocated length of the per-column arrays
    int32_t row_capacity;  // allocated length of the per-row arrays
    PresolveLoadFacts load;
    PresolveSettings settings;
    PresolveClock clock;
    WorkCounter *work;  // the caller's counter

    // The matrix: the linked form (row and column lists of nodes) and, on
    // demand, the array form.
    PresolveNode **row_head;
    PresolveNode **col_head;
    int64_t num_nonzeros;  // live nonzeros of the linked form
    PresolveNodeStore nodes;
    PresolveArrayForm arr;

    // Lengths and activities.
    int32_t *row_len;  // live entries; -1 or -2 (the removal code) when removed
    int32_t *col_len;  // live entries; negative when removed
    int32_t *row_max_inf;  // entries with an infinite contribution to the maximum activity
    int32_t *row_min_inf;  // the same for the minimum activity
    // Smallest and largest product of substitution multipliers that reached
    // each column; 1.0 for an untouched column.
    double *col_subst_min_factor;
    double *col_subst_max_factor;
    // Finite part of the maximum (minimum) activity minus row_rhs, rounded
    // up (down).  The four activity arrays are valid for a row once its
    // activity was computed.
    double *row_max_gap;
    double *row_min_gap;

    // Columns and rows.
    double *col_lb;  // a bound of magnitude >= KEST_PAR_INFBOUND is infinite
    double *col_ub;
    double *col_obj;
    char *col_type;  // 'C', 'B', 'I' per column; only with load.mip_presolve
    uint32_t *col_flags;
    double *row_rhs;
    char *row_sense;  // '<' or '='
    double obj_constant;
    PresolveObjectiveFacts objective;

    // The other parts of the model.
    PresolveSos sos;
    PresolveSemicont semicont;
    PresolveGencons gencon;
    PresolveQuadObjective qobj;
    PresolveQConstrs qc;
    PresolveNonlinear nl;
    PresolvePwl pwl;

    // Change tracking, the reductions made and what they counted.
    PresolveWorklist *worklist;
    // The conflict graph of binary literals (presolve_clique_table.h);
    // created empty by the main loop, null in the LP presolve.
    PresolveCliqueTable *clique_table;
    PresolveReductions reductions;
    PresolveCounts counts;
    PresolveRanges ranges;
    PresolveWitnesses infeas;

    // Scratch and the passes' own state.
    PresolveScratch scratch;
    PresolvePassState pass_state;
};

// A new zeroed record with the load-time defaults that are not zero
// (witnesses -1, work budget none, pass limit, global target); no arrays.
// Fills *out; 0 or 10001.
int presolve_model_create(Env *env, Model *model, PresolveModel **out);
// Whether the presolve of model may use dual arguments, reductions that
// keep an optimal point but may cut off other feasible points: with
// DualReductions on, unless a MIP-like model is searched for every
// feasible point (PoolSearchMode 2), whose pool must find each of them.
bool presolve_dual_allowed(const Env *env, const Model *model);

// Makes room for n more columns and appends them (num_cols += n).  New
// columns have no entries, flags 0, bounds [0, KEST_PAR_INFBOUND], objective
// 0, substitution factors 1.0, type 'C', no quadratic or piecewise-linear
// terms.  n <= 0 changes nothing.  0, or 10001 with the record consistent:
// arrays already grown keep their size, capacity and num_cols unchanged.
int presolve_reserve_cols(Env *env, PresolveModel *pm, int32_t n);
// The same for n rows: no entries, zero activity data and right-hand side,
// sense '<'.
int presolve_reserve_rows(Env *env, PresolveModel *pm, int32_t n);

// Grows the dimension scratch (dim_*) to at least n entries; 0 or 10001.
int presolve_reserve_dim_scratch(Env *env, PresolveModel *pm, int64_t n);

// Inserts the entry (row, column, value) at the front of both lists; the
// node is returned through out when out is not null.  Does not look for an
// existing entry at that position, nor update activities or the worklist.
// 0, or 10001 with nothing changed.
int presolve_insert_nonzero(Env *env, PresolveModel *pm, int32_t row, int32_t column,
                            double value, PresolveNode **out);

// Inserts the entry (row, column, value) at chosen places of its two lists:
// col_link (row_link) is null, for the front of the column's (row's) list,
// or the address of a link of that list (its head or a node's next link),
// into which the new node goes ahead of whatever the link held.  Passing
// the next link of the node appended last builds a list in order.  An empty
// free list is refilled with max(PRESOLVE_NODE_BLOCK_MIN, num_rows) nodes.
// The node is returned through out when out is not null.  Neither the
// activities nor the worklist are updated.  0, 10006 for an index out of
// range, or 10001 with nothing changed.
int presolve_insert_nonzero_after(Env *env, PresolveModel *pm, int32_t column, int32_t row,
                                  double value, PresolveNode **col_link, PresolveNode **row_link,
                                  PresolveNode **out);

// When the free list is empty, allocates a block of count nodes and makes
// it the free list; otherwise does nothing.  0 or 10001.
int presolve_grow_node_pool(Env *env, PresolveModel *pm, int64_t count);

// Allocates the first node block with count nodes (nodes.pool, nodes.reserve)
// as the free list; for the loader.  0 or 10001.
int presolve_alloc_first_block(Env *env, PresolveModel *pm, int64_t count);

// Unlinks a node from the column list of its column and pushes it on the
// deferred list; the node's column becomes -1.  For the purge and the
// deleting reductions that compact column lists right away.
void presolve_defer_node(PresolveModel *pm, PresolveNode *prev_in_col, PresolveNode *node,
                         int32_t column);
// Returns every node of the deferred list to the free list; the caller has
// unlinked them from their rows.
void presolve_release_deferred(PresolveModel *pm);

// Frees the record with everything it owns and nulls the pointer; a null
// pointer, a null record and a record whose load stopped half way are
// accepted.
void presolve_model_free(Env *env, PresolveModel **handle);

// The KEST_PAR_INFBOUND value of the environment.
double presolve_inf_bound(Env *env);

// cost - moved, the cost of a column that takes over the part `moved` of a
// substituted column's cost: 0 when the two cancel to a rounding residue
// (at most 1e-12 of the larger of them and within OptimalityTol), which is
// no cost and whose sign must not send the column toward a bound.
double presolve_cost_minus(Env *env, double cost, double moved);

// Counts delta columns of type `type` ('C', 'I' or 'B') in the load's
// integer and binary counts, which reductions read to decide what to try.
void presolve_count_col_type(PresolveModel *pm, char type, int delta);

// Appends k SOS constraints: types[k], member ranges starts[k + 1] into
// members[starts[k]]; the members of a set of type 1 get COLFLAG_SOS1,
// those of another positive type COLFLAG_SOS2.  The SOS arrays grow at
// least twofold when full.  k <= 0 changes nothing.  0, or 10001 with the
// counts unchanged (arrays already grown keep their size).
int presolve_add_sos(Env *env, PresolveModel *pm, int32_t k, const int32_t *types,
                     const int32_t *starts, const int32_t *members);
// Appends k empty quadratic constraints ('<', right-hand side 0, origin
// -1, no terms); the per-constraint arrays grow at least twofold when
// full.  k <= 0 changes nothing.  0, or 10001 with the counts unchanged.
int presolve_reserve_qconstrs(Env *env, PresolveModel *pm, int32_t k);
// Appends n_lin linear terms (lin_cols, lin_vals) and n_quad quadratic
// terms (quad_vals * x_col1 * x_col2) to quadratic constraint q, growing
// the term arrays (qc.lin_capacity, qc.quad_capacity) and moving the
// constraints behind q when its free room is too small; the columns get
// COLFLAG_QC_LIN and COLFLAG_QC_QUAD.  0; 10006 for a bad constraint or
// column index, 10003 for a negative count, 10002 for missing arrays (all
// before anything changes); 10025 when a part would pass 2^31 - 2 terms;
// 10001 with the terms unchanged.
int presolve_qconstr_add_terms(Env *env, PresolveModel *pm, int32_t q, int32_t n_lin,
                               const int32_t *lin_cols, const double *lin_vals, int32_t n_quad,
                               const int32_t *quad_col1, const int32_t *quad_col2,
                               const double *quad_vals);
