// The function pointers by which the model layer, and the solvers below the
// optimize driver, call the layers above them.  Filled once at library load
// by optimize/layer_hooks_install.cpp, like runtime/layer_hooks.h; every
// slot is set from then on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/quad_row.h"

struct FactorServiceWork;
struct CholeskyFactor;
struct DerivedRow;
struct GenConstrOutputs;
struct Env;
struct Model;
struct AsyncProgress;
struct ModelData;
struct MipSearch;
struct NodeDomainRecord;
struct OutFile;
struct PdhgState;
struct PresolveModel;
struct ReductionLog;
struct SimplexWork;
struct Timer;
struct WorkCounter;

// Kinds of SimplexHooks::solution_available.
enum { LP_SOLUTION_BASIS = 1, LP_SOLUTION_PRIMAL = 2, LP_SOLUTION_DUAL = 4 };

// What the model reads of the workspace of the last simplex solve about
// its end (SimplexHooks::workspace_state).  -1 stands for no such object.
struct SimplexWorkspaceState {
    int32_t num_cols;  // dimensions of the LP the workspace holds
    int32_t num_rows;
    int has_duals;     // 1 when it holds a dual vector
    // The variable found directly infeasible, and the basic variable of the
    // row found infeasible (only while the workspace holds its factor).
    int32_t infeasible_var;
    int32_t infeasible_row_var;
    int32_t unbounded_var;
};

// The progress of a running simplex as its callback reports it.
struct SimplexProgress {
    double iterations;  // of this run and of the earlier ones on the workspace
    double primal_infeas_sum;
    double dual_infeas_sum;
    // 0 no perturbation, 1 small or unrecorded bound shifts, 2 real ones.
    int perturbation;
};

// The LP results of the simplex (simplex/lp_solution.h,
// simplex/simplex_results.h) as the model's files read them: copies take
// count entries from first, or the listed indices.  The model holds its
// workspace (Model::simplex) as an opaque pointer and reaches it only
// through these slots.
struct SimplexHooks {
    // 1 when the model holds an LP solution of the kind, else 0.
    int (*solution_available)(const Model *model, int kind);
    // The whole basis (either array may be null); 0 or 10005.
    int (*solution_basis)(Model *model, int *vbasis, int *cbasis);
    // Copies from the solution vectors of a non-simplex solve: primal
    // values, duals, reduced costs and slacks (linear constraints then
    // quadratic ones).  0, 10005 or 10006.
    int (*solution_x)(Model *model, int first, int count, const int *list, double *out);
    int (*solution_pi)(Model *model, int first, int count, const int *list, double *out);
    int (*solution_rc)(Model *model, int first, int count, const int *list, double *out);
    int (*solution_slack)(Model *model, int first, int count, const int *list, double *out);
    // All primal values and all slacks of the current LP solution (either
    // may be null).
    int (*solution_primal)(Model *model, double *x, double *slack);
    // Constraint basis statuses in the form of the CBasis attribute, from
    // the workspace or else from the stored basis record.
    int (*solution_cbasis)(Model *model, int first, int count, const int *list, int *out);

    // Frees the workspace and clears the pointer.
    void (*workspace_free)(SimplexWork **handle);
    // Copies from the workspace: primal values of the columns, duals,
    // reduced costs, row slacks, variable basis statuses in the form of the
    // VBasis attribute.  10005 without a workspace holding them.
    int (*workspace_x)(Model *model, int first, int count, const int *list, double *out);
    int (*workspace_pi)(Model *model, int first, int count, const int *list, double *out);
    int (*workspace_rc)(Model *model, int first, int count, const int *list, double *out);
    int (*workspace_slack)(Model *model, int first, int count, const int *list, double *out);
    int (*workspace_vbasis)(Model *model, int first, int count, const int *list, int *out);
    // Kind of dual norms the workspace holds: 2 dual weights, 1 primal
    // norms, 0 none (also for a null workspace).
    int (*workspace_norms_kind)(const SimplexWork *work);
    // Norms of variables (constr_flag 0) or constraints (1) of the kind.
    int (*workspace_norms)(Model *model, int first, int count, const int *list, double *out,
                           int constr_flag, int kind, WorkCounter *counter);
    // The basis statuses of the workspace (n + m entries) when it is an
    // n by m workspace with statuses, else null.
    const int32_t *(*workspace_status)(const Model *model, int n, int m);
    // The dimensions and end markers of a (non-null) workspace.
    void (*workspace_state)(const SimplexWork *work, SimplexWorkspaceState *out);
    // The progress of a (non-null) workspace's run, and the objective of
    // its current point in the user's sense.
    void (*workspace_progress)(const SimplexWork *work, SimplexProgress *out);
    double (*workspace_objective)(const SimplexWork *work);
    // The objective (minimization form) of the final point of the model's
    // workspace after an infeasible or unbounded end, with its primal
    // values refreshed: 1 and *objective when the point is meaningful (no
    // directly infeasible variable, a factor or pricing data, the model's
    // columns), else 0.
    int (*final_point_objective)(Model *model, double *objective);

    // Condition numbers of the workspace's basis: estimated, exact, 2-norm.
    int (*basis_kappa)(Model *model, double *out, WorkCounter *counter);
    int (*basis_kappa_exact)(Model *model, double *out, WorkCounter *counter);
    int (*basis_n2kappa)(Model *model, double *out);
    // Sensitivity ranges of objective coefficients, bounds and right-hand
    // sides; any output may be null.
    int (*sensitivity_obj)(Model *model, int first, int count, const int *list, double *low,
                           double *up, WorkCounter *counter);
    int (*sensitivity_bound)(Model *model, int first, int count, const int *list,
                             double *lb_low, double *lb_up, double *ub_low, double *ub_up,
                             WorkCounter *counter);
    int (*sensitivity_rhs)(Model *model, int first, int count, const int *list, double *low,
                           double *up, WorkCounter *counter);
    // Certificates of an infeasible or unbounded LP in the workspace: the
    // Farkas proof value, and the Farkas dual (m entries) and unbounded ray
    // (n entries) in new arrays of the model's environment.  The dual also
    // stores the proof value in the SolutionInfo (0 on failure).
    int (*farkas_proof)(Model *model, double *proof);
    int (*farkas_dual)(Model *model, int m, double **out);
    int (*unbounded_ray)(Model *model, int n, double **out);

    // Start data of kind 2, 3 or 4 in the stored basis record.
    int (*warm_start_ready)(const Model *model);
    // The warm-start mode of the next LP solve (lp_warmstart_mode of
    // simplex/lp_solution.h): 0 when no basis or start vectors will be used.
    int (*lp_warmstart_mode)(Env *env, const Model *model);
    // Whether the model's data are a pure network the network simplex
    // accepts (network_model_test of simplex/network_model_test.h).
    int (*network_model_test)(const Model *model);
    // The end state of a workspace that postsolve maps back
    // (simplex/simplex_results.h): its columns and rows, and with arrays
    // the statuses, primal values then slacks, reduced costs then duals.
    int (*postsolve_state)(SimplexWork *work, int32_t *num_cols, int32_t *num_rows,
                           int32_t *status, double *x, double *dual);
};

// What a model update reads from and edits in the simplex workspace a model
// keeps between solves (simplex/workspace_update.h).  The update decides
// from what these return whether the workspace, or only its basis, survives;
// the workspace's fields are read and written only behind these slots.
struct WorkspaceEditHooks {
    // The optimization status of the workspace's last run (an update drops
    // the workspace of an infeasible or unbounded run before it decides).
    int32_t (*run_status)(const SimplexWork *work);
    // The statuses published with the last solution (variables, then, for a
    // QP after 2n + m entries, else after n, the constraints) and their
    // number in *count; null when the workspace published none.  The
    // warm-start decision and the additions-first step read the kept basis
    // from them.
    const int32_t *(*published_statuses)(const SimplexWork *work, int64_t *count);
    // The dual norms of columns then rows when the workspace holds them,
    // else null: carried with the basis when the workspace is dropped.
    const double *(*dual_norms)(const SimplexWork *work);
    // The start values carried with the basis of a piecewise-linear model:
    // the workspace's primal values of the n columns, then the duals of the
    // m rows, into out; 0 or the error of the copy.
    int (*start_values)(Model *model, int32_t n, int32_t m, double *out);
    // The columns of the workspace's LP: a kept workspace takes bound
    // changes of these columns only.
    int32_t (*num_cols)(const SimplexWork *work);
    // A bound change applied to a kept workspace: the stored lower bound
    // (lower_side 1) or upper bound of column j moves from old_bound to
    // bound while the other side stays at other_bound (all as the model data
    // stores them, scaled and with negated columns mirrored).  Moves a free
    // nonbasic column onto a new finite lower bound, marks the row-wise copy
    // for a rebuild where the column's place in it changes, and returns how
    // far the column's value moves (0 for a basic column, or a change of the
    // bound it does not sit at).  Called once per pending bound change
    // before the model data takes the new bound.
    double (*move_kept_bound)(SimplexWork *work, int32_t j, int lower_side, double old_bound,
                              double bound, double other_bound, double inf);
    // Copies the bounds of column j into the workspace's LP when it has that
    // column; the model data's copy kept with the workspace follows every
    // bound change this way.
    void (*copy_bounds)(SimplexWork *work, int32_t j, double lb, double ub);
    // The objective constant of the workspace's LP, set when the update
    // changes the model's.
    void (*set_obj_con)(SimplexWork *work, double obj_con);
    // An update applied to a kept workspace: the next solve loads the
    // workspace again instead of continuing a node re-solve in it, whatever
    // bound changes or bases the kept-workspace entries put in before it.
    void (*end_continuation)(SimplexWork *work);
};

// Models that live on a remote server (remote/remote_model.h).
struct RemoteModelHooks {
    int (*load_model)(Model *model, Env *env, const char *name, int numvars, int numconstrs,
                      int objsense, double objcon, const double *obj, const char *sense,
                      const double *rhs, const int64_t *vbeg, const int *vlen, const int *vind,
                      const double *vval, const double *lb, const double *ub, const char *vtype,
                      int numqnz, const int *qrow, const int *qcol, const double *qval,
                      const char *const *varnames, const char *const *constrnames);
    int (*reset_model)(Model *model, int clearall);
    void (*free_model)(Model *model);
    int (*send_pending_updates)(Model *model);
    // KSMconverttofixed of a remote model, carried out by its server.
    int (*convert_to_fixed)(Model *model);
    // The pending changes of a recorded model written to its recording by
    // the remote update's routine list (remote/remote_update.h).
    int (*record_update)(Model *model);
    // The server's logical and physical core counts for a remote model.
    int (*core_counts)(Model *model, int *logical, int *physical);
};

// The remote client's answers for a model that lives on a server
// (remote/remote_run.h, remote/remote_cache.h, remote/remote_ops.h).
struct RemoteOpsHooks {
    // The progress record of the session's run when it belongs to model,
    // else null; the caller holds the master's run lock.
    AsyncProgress *(*run_progress)(Model *model);
    // Attribute reads of a remote model: a scalar (string attributes from
    // the server, others through the cache) and an element range or list.
    int (*attr_get_scalar)(Model *model, const char *name, int type, void *out);
    int (*attr_get_array)(Model *model, const char *name, int type, int start, int count,
                          const int *ind, void *out);
    // KSMisattravailable of a remote model: the server's answer, 0 on any
    // failure.
    int (*attr_available)(Model *model, const char *name);
    // Model queries and name lookups of a remote model (rows: 1 for
    // KSMXgetconstrs, 0 for KSMXgetvars; kind: 0 variable, 1 constraint, 2
    // quadratic constraint, 3 nonlinear constraint).
    int (*get_coeff)(Model *model, int row, int col, double *value);
    int (*xget)(Model *model, int rows, size_t *numnz, size_t *beg, int *ind, double *val,
                int start, int len);
    int (*get_q)(Model *model, int *numqnz, int *qrow, int *qcol, double *qval);
    int (*index_by_name)(Model *model, int kind, const char *name, int *index);
    int (*get_pwl_obj)(Model *model, int var, int *npts, double *x, double *y);
    int (*get_sos)(Model *model, int *members, int *types, int *beg, int *ind, double *weight,
                   int start, int len);
    // index -1: the nonlinear objective.
    int (*get_nl)(Model *model, int index, int *n, int *opcode, double *data, int *parent);
    // KSMgetqconstr: each output array given is filled.
    int (*get_qconstr)(Model *model, int index, int *numlnz, int *lind, double *lval,
                       int *numqnz, int *qrow, int *qcol, double *qval);
    // The general-constraint getters (model/genconstr_queries.h).
    int (*get_genconstr)(Model *model, int index, int type, const GenConstrOutputs *q);
    // Releases the values cached for the model's attribute table.
    void (*attr_cache_free)(Model *model);
    // A model derived on the server (kinds: 0 copy, 1 fixed, 2 relaxed, 4
    // feasibility, 5 linearized, 6 IIS, 7 single scenario, 8 dual); target
    // the Env of a copy, or null.
    int (*derived_model)(Model *model, Env *target, Model **out, int kind);
    // KSMfeasrelax of a remote model: relaxed on the server in place.
    int (*feasrelax)(Model *model, int relaxobjtype, int minrelax, const double *lbpen,
                     const double *ubpen, const double *rhspen, double *feasobj);
};

// The callback actions on a model whose run the remote client loop carries
// out (remote/remote_optimize.h): they become requests of the run or
// commands to the server.
struct RemoteCallbackHooks {
    int (*cb_get)(Model *model, int where, int what, void *out);
    int (*cb_solution)(Model *model, const double *solution);
    int (*cb_lazy)(Model *model, int len, const int *ind, const double *val, char sense,
                   double rhs);
    int (*cb_proceed)(Model *model);
    int (*cb_stop_one_multiobj)(Model *model, int objective);
    int (*terminate)(Model *model);
};

// The records of model-level calls in a recording (replay/record_model.h).
struct RecordModelHooks {
    int (*load_model)(Model *model, Env *env, const char *name, int numvars, int numconstrs,
                      int objsense, double objcon, const double *obj, const char *sense,
                      const double *rhs, const int64_t *vbeg, const int *vlen, const int *vind,
                      const double *vval, const double *lb, const double *ub, const char *vtype,
                      int numqnz, const int *qrow, const int *qcol, const double *qval,
                      const char *const *varnames, const char *const *constrnames);
    int (*update_model)(Model *model);
    int (*reset_model)(Model *model, int clearall);
    int (*free_model)(Model *model);
    int (*model_counts)(Model *model);
    int (*derived_model)(Model *model, Model *built, int kind);
    int (*feasrelax)(Model *model, int relaxobjtype, int minrelax, const double *lbpen,
                     const double *ubpen, const double *rhspen);
};

// The symmetry record of a MIP search as presolve reads and edits it: a
// list of entries, each a kind and a list of column pairs (columns of the
// search's model).  The pairs of entry i are sym_pairs[sym_entry_beg[i]
// .. sym_entry_beg[i + 1] - 1], two positions per pair (first column,
// second column).  Presolve sets the kind of an entry it drops to 0.
struct MipSymmetryData {
    int32_t num_sym_entries;
    int32_t num_lead_entries;  // the record's leading group of entries
    int32_t *sym_entry_kind;
    int32_t *sym_entry_beg;
    int32_t *sym_pairs;
};

// What presolve reads of the MIP search it runs in (root processing and
// restarts).  Arrays belong to the search and hold one entry per column of
// the search's model; null when the search has no such data.
struct MipPresolveView {
    int32_t num_cols;              // columns of the search's model
    const double *root_x;          // root relaxation primal values
    // The root relaxation LP's column bounds and its column count (the
    // aggregator reads root_x only together with them).
    const double *root_lp_lb;
    const double *root_lp_ub;
    int32_t root_lp_cols;
    const double *root_redcost;    // root reduced costs per column
    const double *root_vec_b;      // second per-column root vector
    int32_t restarts_found;        // restarts after which presolve reduced
    int32_t restarts_since;        // restarts since the last such restart
    int32_t restarts_stopped;      // of those, how many stopped early
    int32_t tree_restarts;         // restarts of the root search after tree nodes
    int32_t step_count;            // steps counted by earlier presolve runs
    int qobj_to_constr;            // the search's KEST_PAR_QOBJTOCONSTR
    int solution_reduction;        // the search's solution-reduction setting
    int unused_candidate_substs;   // candidate substitutions not yet used
    int has_subst_list;            // carries a list of columns to substitute
    int components_off;            // the root switched components off
    int symmetry_transform_state;  // -1: the transformation is not tried
    // The symmetry record that symmetry detection left in the search: its
    // entry count (0 without one) and an orbit id per column of the
    // search's model (ids below num_cols; null without a record).
    int32_t symmetry_entries;
    const int32_t *symmetry_orbit;
    // The search's symmetry record itself (null without one).
    MipSymmetryData *symmetry_data;
    double total_work;             // the search's total work so far
    double explored_nodes;         // nodes the root search has explored
};

// What a running MIP search answers to the progress queries of a user
// callback at its MIP, MIPSOL and MIPNODE points, in one call.  Objective
// values are in minimization form: the model layer applies the user's
// sense.
struct CallbackMipValues {
    double best_obj;       // best objective of the root search's pool; 1e100 without one
    int32_t has_incumbent;  // the search's pool holds an incumbent
    double bound;          // the objective bound reported as ObjBound
    double plain_bound;    // the bound before rounding to the objective step (ObjBoundC)
    double explored;       // explored nodes
    double open;           // open nodes
    double open_logged;    // open nodes as the node log shows them
    double iterations;     // node-LP simplex iterations of the searches
    double root_value;     // the value kept by the root search for CB_MIP_ROOT_VALUE
    int32_t sol_count;     // solutions in the root search's pool
    int32_t cut_count;     // cuts in the root search's LP
    int32_t open_scenarios;  // scenarios still open at the current node
    int32_t phase;         // 0 before the relaxation, 1 the tree search, 2 improvement
};

// The node of a MIP or MIPNODE call (the where data: the MipNode being
// processed).  has_node is 0 when the where data names no node with its
// record; the other fields then hold the values of "no node".
struct CallbackNodeValues {
    int32_t has_node;
    int32_t status;     // the node's state
    double bound;       // max(node bound, the plain search bound); minimization form
    int32_t level;      // depth plus the search's depth offset; -1 unless solved
    int32_t lp_count;   // branching candidates of its relaxation; -1 unless solved
    int32_t lp_status;  // LP status of its relaxation, or 6 cut off, 3 infeasible, 1
};

// The state the MIP search keeps on a model (mip/search/mip_model_state.h).
struct MipHooks {
    void (*free_search)(Env *env, MipSearch **handle);
    void (*solution_store_clear)(Model *model);
    void (*node_domain_free)(Env *env, NodeDomainRecord **handle);
    // What presolve reads of the search it runs in: the incumbent objective
    // (minimization sense, 1e100 without one) and the branching priorities
    // per column (null when the search has none).
    double (*incumbent_obj)(MipSearch *search);
    const int32_t *(*branch_priority)(MipSearch *search);
    // What a presolve run inside a search reads of it (MipPresolveView),
    // filled in one call.
    void (*presolve_view)(MipSearch *search, MipPresolveView *out);
    // What that presolve reports back: the number of substitutions made
    // from the search's list, and the symmetry transformation's verdict
    // (state 1 done, -1 not to be tried again; clear_counter also resets
    // the search's symmetry counter).
    void (*presolve_substituted)(MipSearch *search, int32_t count);
    void (*presolve_symmetry_state)(MipSearch *search, int state, int clear_counter);
    // The enumeration of a small model found no solution even with its
    // slack relaxations: the search tries the solution-based reductions
    // no more.
    void (*presolve_solution_reduction_off)(MipSearch *search);
    // What that enumeration asks of the search while it works: the
    // search's status test (a result other than 1, which ends the
    // enumeration, is kept as the root search's status), a node-log line
    // counting nodes more explored nodes at depth (a drawn depth when
    // negative; printed with OutputFlag 1 while the search's
    // solution-reduction mode asks for log output), and a lower bound on
    // the objective that its search proved, which raises the root
    // search's bound.
    int (*presolve_enum_status)(MipSearch *search, WorkCounter *work);
    void (*presolve_enum_line)(MipSearch *search, int32_t depth, double nodes,
                               WorkCounter *work);
    void (*presolve_enum_bound)(MipSearch *search, double bound);
    // Appends a tightened bound (sense '<' upper, '>' lower) to the
    // bound-change list that a helper search keeps on its model; 0 or
    // 10001.  has_bound_changes says whether the model keeps such a list.
    int (*has_bound_changes)(Model *model);
    int (*push_bound_change)(Model *model, int32_t col, char sense, double value);
    // Solution number k of the search the model keeps, over the model's
    // columns, into *point (held by the search's pool); *kept 0 when the
    // model keeps no search with a pool.  0, 10005 beyond the pool's
    // solutions, 10001.
    int (*pool_point_for_number)(Model *owner, int32_t k, const double **point, int *kept);

    // The answers of a running search to the user callback
    // (mip/search/mip_callback_answers.h); where_data is the where data of
    // the call, points have n entries (the user model's columns) of which
    // those the solve does not cover are left as they are.
    void (*callback_mip_values)(MipSearch *search, CallbackMipValues *out);
    void (*callback_node_values)(MipSearch *search, const void *where_data,
                                 CallbackNodeValues *out);
    int32_t (*callback_phase)(MipSearch *search);
    // The node's relaxation point in the user's model (a direction when the
    // relaxation was unbounded): 0, 10005 without a point, 10001.
    int (*callback_node_point)(MipSearch *search, const void *where_data, int n, double *out);
    // A point of the search's model in the user's model: 0, 10001 or the
    // error of the mapping.
    int (*callback_user_point)(MipSearch *search, const double *point, int n, double *out);
    // The objective (minimization form) of a point of the search's model.
    int (*callback_point_objective)(MipSearch *search, const double *point, double *out);
    // The node's branching column in the user's model (-1: none, or
    // removed by presolve): 0, 10011 without a node, or a mapping error.
    int (*callback_node_branch_col)(MipSearch *search, const void *where_data, int32_t *out);
    // Puts to work the cuts a MIP or MIPNODE call added at the node.
    int (*callback_cuts_added)(MipSearch *search, void *where_data, WorkCounter *work);
    // A row of a callback (type 0 user cut, 16 lazy constraint) in the
    // user's model, handed to the search; where_data is the node of a
    // MIPNODE call or null.  0, 20000 when the row cannot be stated in the
    // presolved model, or an error code.
    int (*callback_add_row)(Model *model, MipSearch *search, void *where_data, int32_t type,
                            int32_t len, const int32_t *ind, const double *val, char sense,
                            double rhs, WorkCounter *work);
    // A solution of the user's model posted at a MIPNODE call, completed
    // and queued at the node; *objective its objective in the user's sense,
    // or 1e101 when it was dropped.  0 or an error code.
    int (*callback_submit_solution)(MipSearch *search, void *where_data, Model *model,
                                    const double *solution, double *objective,
                                    WorkCounter *work);
    // A restart asked for from a callback: marks the root search's request.
    void (*callback_restart_trigger)(MipSearch *search);
};

// The file writers (files/file_formats.h).
struct FileHooks {
    // The lines of a solution file for the values and objective.
    int (*sol_lines_write)(Model *model, const double *values, double objective, OutFile *out);
};

// The optimize driver (optimize/optimize.h).
struct DriverHooks {
    // One run of a user model, with its bookkeeping.
    int (*optimize_run)(Model *model);
    // The version banner and, unless remote, the CPU, thread and parameter
    // lines.
    void (*version_banner)(Env *env, int worker);
    // Optimizes a model without the API bookkeeping.
    int (*optimize_internal)(Model *model, WorkCounter *counter);
    // The final simplex solve of an LP on the model itself, from the given
    // basis (both null: from scratch), leaving the model's solution vectors
    // (optimize/lp_final_resolve.h).
    int (*lp_final_resolve)(Model *model, int32_t *vbasis, int32_t *cbasis, WorkCounter *counter);
    // The presolved model as a new model (optimize/presolved_model.h).
    int (*presolved_model)(Model *model, Model **out, int untransformed);
    // The symmetry reduction of an LP before a barrier solve and the map of
    // the reduced model's solution back (pdhg/lp_symmetry.h).
    int (*lp_symmetry_reduce)(Model *model, int *code, WorkCounter *counter);
    int (*lp_symmetry_map_back)(Model *model, WorkCounter *counter);
    // The quiet presolve of the reduced model (pdhg/lp_symmetry.h).
    int (*lp_symmetry_presolve_reduced)(Model *model, int32_t columns, int link_source,
                                        int *outcome, WorkCounter *counter);
    // The LP driver (optimize/solver_entries.h), for the solves of the
    // symmetry map back on its own copies of the model.
    int (*lp_optimize)(Model *model, WorkCounter *counter);
    // Whether the search runs in an instance of a concurrent MIP run; the
    // best objective and bound the instances share, as the search's
    // instance holds them (1e100 and -1e100 for a search that is no
    // instance's); and the publish of the search's own best objective and
    // bound to the others (optimize/concurrent_mip.h).
    int (*concurrent_is_instance)(const MipSearch *search);
    void (*concurrent_shared_bounds)(const MipSearch *search, double *objective, double *bound);
    void (*concurrent_publish_search)(MipSearch *search);
    // The threads a concurrent LP solve of the model would take with
    // threads available under the Method and ConcurrentMethod given (1 when
    // the method is not concurrent) (optimize/concurrent.h).
    int (*concurrent_thread_rule)(Env *env, int threads, Model *model, int method,
                                  int concurrent_method);
    // The duals and reduced costs of a barrier solution of a model with
    // quadratic constraints (optimize/continuous_services.h).
    int (*qcp_duals)(Model *model, WorkCounter *counter);
    // The maps of a multi-objective pass that runs on the presolved model
    // (optimize/multiobj_presolve.h), for the user callback's vectors,
    // solutions and rows; map is the pass record's presolve_map.  A pass
    // model point into the user's variables; a user point (entries may be
    // 1e101) into the pass model's; a user row sum val x <= *rhs (or = or
    // >=, sense) into the pass model's variables, with room for one entry
    // per pass model variable, 20000 when the presolved model cannot
    // state it.  0 or an error code.
    int (*multiobj_point_out)(void *map, const double *presolved, double *user);
    int (*multiobj_point_in)(void *map, const double *user, double *presolved,
                             WorkCounter *counter);
    int (*multiobj_row_in)(void *map, int nz, const int *ind, const double *val, char sense,
                           double *rhs, int *out_nz, int *out_ind, double *out_val);
};

// Presolve's records that the model releases (presolve/reduction_log.h).
struct PresolveHooks {
    // Frees a reduction log with everything it owns; null accepted.
    void (*log_free)(Env *env, ReductionLog *log);
    // VarPreStat and PreFixVal of the variables in the range (count -1:
    // all) or list, from the model's reduction log (presolve/crush.h);
    // 10005 when the model holds no presolve results.
    int (*var_pre_stat)(Model *model, int start, int count, const int *ind, int *out);
    int (*pre_fix_val)(Model *model, int start, int count, const int *ind, double *out);
};

// The sparse Cholesky subsystem (barrier/), for presolve's start basis
// selection, which orders the remainder it factors by minimum degree
// (ordering_min_degree of barrier/ordering_min_degree.h), and for
// presolve's positive-semidefiniteness tests of the presolved model's
// objective (the factor service, barrier/q_psd.h and
// barrier/factor_service.h).
struct BarrierHooks {
    int (*ordering_min_degree)(Env *env, const Model *model, int32_t n, const int64_t *adj_start,
                               const int32_t *adj, int32_t *scratch, int32_t *order,
                               int64_t *nonzeros, double *ops, int32_t *status,
                               uint64_t *random_state, int32_t thread, double op_limit,
                               Timer *progress_timer, double *progress_time,
                               WorkCounter *counter);
    int (*q_psd_check)(Model *model, int skip_binaries, double *largest, double *bin_sum,
                       int *bin_count, FactorServiceWork **work, CholeskyFactor **factor,
                       int *adjusted, WorkCounter *counter);
    int (*q_triplets_psd_factor)(Model *model, int objective, int skip_binaries, int64_t count,
                                 const int32_t *rows, const int32_t *cols, const double *vals,
                                 int32_t *dim, int32_t *zero_pivots, FactorServiceWork **work,
                                 CholeskyFactor **factor, WorkCounter *counter);
    int (*free_work_and_factor)(Env *env, FactorServiceWork *work, CholeskyFactor *factor);
    // The factor of a list of quadratic terms (q_factor_triplets), for
    // presolve's choice of the column to fix in a complement-symmetric
    // binary quadratic program.
    int (*q_factor_triplets)(Model *model, FactorServiceWork **work, CholeskyFactor **factor,
                             int want_adjust, int64_t count, const int32_t *rows,
                             const int32_t *cols, const double *vals, WorkCounter *counter);
    // Column `position` of a finished factor as model variables and values
    // (unit diagonal first) with its pivot; count 0 and pivot 0 for a zero
    // pivot.  Returns the pivot.
    double (*q_factor_column)(int32_t position, const FactorServiceWork *work,
                              const CholeskyFactor *factor, int32_t *count, double *pivot,
                              int32_t *vars, double *values);
    // Frees what a finished factor does not need for q_factor_column.
    void (*q_factor_trim)(Env *env, FactorServiceWork *work, CholeskyFactor *factor);
    // The convexity test of a quadratic constraint that may raise its
    // diagonal within PSDTol (q_triplets_adjust), for the quadratic
    // reformulation.
    int (*q_triplets_adjust)(Model *model, int32_t *lin_count, int32_t *lin_ind, double *lin_val,
                             int64_t count, const int32_t *rows, const int32_t *cols,
                             double *vals, int32_t *map, int skip_binaries, int *applied,
                             WorkCounter *counter);
    // The largest diagonal adjustment the factorization of a form's
    // triplets needs (q_triplets_largest_adjustment), for the PSD test of
    // presolve's aggregation of equality quadratic constraints.
    int (*q_triplets_largest_adjustment)(Model *model, int64_t count, const int32_t *rows,
                                         const int32_t *cols, const double *vals, int *factored,
                                         double *largest, WorkCounter *counter);
};

// The column domain a quadratic row is propagated over: bounds, column
// types ('C' continuous, any other integral; null: all continuous), the
// infinity (a bound at or beyond it in magnitude is missing) and IntFeasTol.
struct QuadRowDomain {
    const double *lb;
    const double *ub;
    const char *types;
    double inf;
    double int_tol;
};

// The bounds a propagation derives, in three caller-owned parallel arrays
// (room for one entry per linear term and two per product term): column,
// implied lower and implied upper bound.  infeasible is 1 when the side
// cannot hold within the bounds (the entries are then to be discarded).
struct QuadRowImplied {
    int32_t count;
    int32_t *cols;
    double *lbs;
    double *ubs;
    int infeasible;
};

// Per-column work arrays of the grouped propagation (one entry per
// column; any contents on entry, only the row's columns are touched).
struct QuadRowWork {
    int32_t *var_list;
    int32_t *var_pos;
    int32_t *inf_count;
    double *sq_coef;
    double *coef_lo;
    double *coef_hi;
    double *min_part;
};

// A quadratic constraint row that coefficient tightening may rewrite: the
// row of QuadRowTerms (quad_row.h) whose linear part is the caller's to
// change, lin_count linear entries in arrays with room for capacity, the
// quadratic terms (a square term when both columns are equal) and the
// right-hand side.
struct QconstrRow {
    int32_t lin_count;
    int32_t capacity;
    int32_t *lin_cols;
    double *lin_coefs;
    int32_t quad_count;
    const int32_t *quad_cols1;
    const int32_t *quad_cols2;
    const double *quad_coefs;
    double rhs;
};

// What propagate_qconstr_row does beside deriving bounds.  redundancy_test:
// first test whether the side can ever be violated.  binary_pass: tighten
// the coefficients of binary columns (type 'B'); it needs max_part and
// lin_pos, one entry per column (any contents on entry), and is only for an
// inequality, the row being rewritten in place.
struct QconstrRowOptions {
    int redundancy_test;
    int binary_pass;
    double *max_part;
    int32_t *lin_pos;
};

// redundant: the side holds within 1e-6 on the whole box, and nothing else
// was done; tightened: the number of binary coefficients changed.
struct QconstrRowResult {
    int redundant;
    int32_t tightened;
};

// The propagation of quadratic rows of node propagation
// (mip/propagation/quadratic_propagation.h), which presolve probing runs on its
// workspace's quadratic rows and presolve's propagation on the quadratic
// constraints.
struct NodePropagationHooks {
    // One side of a row in which no column occurs in two terms.
    void (*propagate_quadratic_row)(const QuadRowDomain *dom, const QuadRowTerms *row,
                                    double side, QuadRowImplied *out, WorkCounter *counter);
    // The same for any row: the terms of each column are taken together.
    void (*propagate_quadratic_row_grouped)(const QuadRowDomain *dom, const QuadRowTerms *row,
                                            double side, QuadRowWork *work, QuadRowImplied *out,
                                            WorkCounter *counter);
    // One side of a quadratic constraint that the propagation may rewrite:
    // with the options' binary pass the linear coefficients of its binary
    // columns and its right-hand side (propagate_qconstr_row).
    void (*propagate_qconstr_row)(const QuadRowDomain *dom, QconstrRow *row, double mult,
                                  const QconstrRowOptions *opts, QuadRowWork *work,
                                  QuadRowImplied *out, QconstrRowResult *result,
                                  WorkCounter *counter);
    // The largest range of one column's own contribution to the row over
    // the bounds, or 1e100 when a needed bound is missing.
    double (*qconstr_max_var_range)(const QuadRowDomain *dom, const QuadRowTerms *row,
                                    QuadRowWork *work, WorkCounter *counter);
};

// The cut derivation of the MIP's cut infrastructure
// (mip/cutpool/cut_derive.h), which presolve's row strengthening runs on
// its inequality rows.
struct CutHooks {
    // Rewrites the row sum val x <= rhs (model/derived_row.h) in place
    // into a stronger valid inequality for its bounds and types; *changed
    // tells whether it did.  0 or an error code.
    int (*derive_cut_from_row)(Env *env, DerivedRow *row, int prepower, int mode, int *changed,
                               WorkCounter *work);
};

// What the first-order method (pdhg/) reaches above it, and what the
// model layer reaches of it.
struct PdhgHooks {
    // The answer to a callback's what code at where code 10 from the run's
    // state (pdhg_callback_query of pdhg/pdhg_evaluate.h): 0, or 10011.
    int (*callback_query)(const PdhgState *state, int what, double *value);
    // Crossover after an interior or first-order solve
    // (optimize/interior_crossover.h), for the concurrent crossover of a
    // PDHG run.
    int (*crossover_optimize)(Model *model, WorkCounter *counter);
    int (*crossover_will_run)(const Model *model);
    // Takes a crossover copy's result onto the model it was copied from:
    // exchanges their simplex workspaces, model data with the attribute
    // tables, and SolutionInfo, and binds the model's Runtime, Work and
    // RunVTime attributes to its own fields again.
    void (*take_crossover_result)(Model *model, Model *copy);
    // The start vectors of a PDHG run on a symmetry-reduced model: the
    // model's carried onto the reduced model (lp_warmstart_symmetry_aggregate
    // of optimize/lp_symmetry_step.h), and a model's mapped through its
    // presolve onto the presolved model (lp_warmstart_crush_start_vectors of
    // optimize/pdhg_driver.h).
    int (*warmstart_symmetry_aggregate)(Model *model, Model *reduced);
    int (*warmstart_crush_start_vectors)(Model *model, Model *presolved);
};

struct ModelHooks {
    RemoteModelHooks remote;
    RemoteOpsHooks remote_ops;
    RemoteCallbackHooks remote_callbacks;
    RecordModelHooks record;
    FileHooks files;
    SimplexHooks simplex;
    WorkspaceEditHooks workspace;
    MipHooks mip;
    DriverHooks driver;
    PresolveHooks presolve;
    BarrierHooks barrier;
    NodePropagationHooks node_propagation;
    CutHooks cuts;
    PdhgHooks pdhg;
};

// The table in force.  Installed once; reading it needs no lock.
const ModelHooks *model_hooks();
void model_hooks_install(const ModelHooks *hooks);
