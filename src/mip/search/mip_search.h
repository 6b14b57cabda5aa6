// The state of one branch-and-cut search over one model.  Every part of
// the MIP solver reads and writes it; its fields are grouped by role, one
// sub-record per group, with the initial value of each field where it is
// not zero.
//
// Searches of one optimization form a chain: the root search made on the
// presolved model of the model being optimized, then each nested search
// made after a restart with another presolve, under the most recent one.
// The root search owns the workers, the node queue, the node counter, the
// list of all nested searches and the restart bookkeeping (the fields
// marked "root only" keep their initial values in a nested search); every
// search owns its model analyses, its solution pool, cut stores and other
// components, and its model when it took over the presolve slot.
//
// Components specified with their own subsystems (the node queue, the
// pools, the cut managers, the tables) are held by pointer and freed with
// their own routines; arrays the search owns are EnvArrays, which free
// themselves with the record.
#pragma once

#include <cstdint>

#include "mip/cutpool/cut_pool.h"
#include "mip/search/mip_search_settings.h"
#include "mip/search/mip_timers.h"
#include "mip/search/mip_worker.h"
#include "mip/search/plugin_tables.h"
#include "model/model_hooks.h"
#include "runtime/env_array.h"
#include "runtime/work.h"

struct CliqueTable;
struct SingletonRowTable;
struct CutManager;
struct Env;
struct HelperSearch;
struct ImplicationTable;
struct CutSparsifyWorkspace;
struct LearnedRowStore;
struct LiteralGraph;
struct MipBackgroundJob;
struct MipComponents;
struct ComponentProgress;
struct MipNode;
struct MipSymmetry;
struct Model;
struct Mutex;
struct NodeQueue;
struct NoRelData;
struct ProductPairData;
struct ProductRelationStore;
struct ProductRelaxation;
struct ProductTermMap;
struct PseudocostTable;
struct ReductionLog;
struct SolutionPool;
struct SymmGenerator;

constexpr int32_t MIP_STAT_SLOTS = 263;
constexpr int32_t MIP_MAX_HELPERS = 10;
constexpr int32_t MIP_OPEN_SAMPLE_SIZE = 100;
constexpr int32_t MIP_ROW_CLASS_COUNTS = 22;
constexpr int32_t MIP_CANDIDATE_KINDS = 11;

// What the search solves, its threads and its workers.
struct MipSearchHeader {
    Env *env = nullptr;  // of the creating model: the search allocates through it
    // 1 while the search goes on, else its final status (KSM_OPTIMAL, a
    // limit code, ...) written by the termination tests.
    int32_t status = 1;
    int32_t mode = 1;  // 2 once a resumed optimization only improves the incumbent
    // The presolved model the search solves and the reduction log that maps
    // it to the creating model; both owned only with owns_model, when the
    // search took over the creating model's presolve slot.
    Model *model = nullptr;
    ReductionLog *presolve_link = nullptr;
    int32_t owns_model = 0;
    int32_t thread_count = 1;   // a nested search copies its parent's
    int32_t nested_index = -1;  // position in the root search's nested list; -1 for the root
    // Root only: 1 while the workers run a deterministic phase, when
    // solutions, bound changes and implications are deferred into node
    // buffers.
    int32_t in_parallel_phase = 0;
    int32_t phase_holders = 1;   // workers that hold nodes at the start of a phase
    int32_t workers_in_use = 0;  // root only: workers that take part
    int32_t worker_slots = 0;    // root only: worker records (the logical thread count)
    EnvRecords<MipWorker> workers;  // root only: worker_slots records
    // Set once the search's root was processed: from then on the threads
    // of its workers poll the user callback.
    int32_t may_poll = 0;
    // Set by the main loop: how hard node relaxations work on proving
    // infeasibility (0 to 2), from KEST_PAR_INFPROOF or from how well the
    // proofs have paid so far; and, root only, the request of the
    // improvement phase that the next resume takes up (it then sets mode
    // to 2, under which the improvement-start limits no longer stop the
    // search).
    int32_t infproof_level = 0;
    int32_t improve_requested = 0;
};

// The chain of searches.
struct MipSearchLinks {
    MipSearch *parent = nullptr;  // the search this one was made from; null for a root
    MipSearch *root = nullptr;    // the outermost search of the chain
    // The innermost search of the chain: every member points to the same
    // one, and a search is active when this points to itself.
    MipSearch *active = nullptr;
    // Root only: every nested search of the chain in creation order; they
    // are freed with the root.
    EnvArray<MipSearch *> nested;
    int32_t nested_count = 0;
    // 0 for a root search; a nested search adds 9 plus a pseudo-random 0..6
    // to its parent's value.
    int32_t depth_offset = 0;
};

// Restart requests and the counts that decide whether one is honoured.
// Bookkeeping of the restart rules that the node loop asks between nodes.
// The fields marked current are read and written on the innermost search,
// the others on the root search.
struct MipRestartRules {
    int32_t many_fixed_seen = 0;     // the fixed-column rule has held once
    double many_fixed_work = 0.0;    // total work when it first held
    int32_t granularity_restart_done = 0;  // the objective-step rule has fired
    int32_t predictor_verdict = 0;   // 0 not asked, 1 a restart pays, -1 it does not
    int32_t growth_test_done = 0;    // current: the open-node growth rule was evaluated
    // On a search that was restarted: tree nodes, open nodes and objective
    // bound at that moment (0 before).
    double restart_at_nodes = 0.0;
    double restart_at_open = 0.0;
    double restart_at_bound = 0.0;
};

// State of the sub-model test that decides whether a tree restart pays.
struct MipSubmodelTest {
    double test_nodes = 0.0;          // explored nodes at the last test
    double test_bound = -1e100;       // objective bound at the last test
    int32_t test_count = 0;           // tests so far, saturating at 2e9
    int32_t fingerprint = 0;          // current: of the last tested sub-model
    int32_t cols_removed = 0;         // current: what its presolve removed
    int32_t rows_removed = 0;
    double last_test_bound = -1e100;  // current: bound at the previous test
    // Current: the cuts taken over from the search of a solved sub-model,
    // over this search's columns; the pool owns them.  A nested search
    // made with the inherit flag takes them over like this search's own
    // active cuts, which empties the pool; otherwise they go with the
    // search.
    CutPool adopted_cut_manager;
};

struct MipRestartState {
    int32_t restart_level = 0;     // pending request: 0 none, else the largest level asked (1 to 4)
    int32_t external_restart = 0;  // asked by the optimize driver before a resume
    int32_t restart_count = 0;     // root only: restarts so far
    // Root only: restarts without tree nodes since the last tree restart;
    // requests are honoured while it is below restart_limit.
    int32_t root_restart_count = 0;
    int32_t marked_restart_count = 0;     // root only: of those, with the presolve log's mark
    // Root only: restarts asked from outside since the last tree restart.
    int32_t requested_restart_count = 0;
    int32_t tree_restarts = 0;            // root only: restarts after tree nodes were explored
    // Root only: a helper search was started since the last tree restart.
    int32_t root_helpers_started = 0;
    // Root only, for the presolve of the next restart: restarts whose
    // presolve changed the model, restarts since the last such one, and of
    // those, the ones whose presolve stopped by its stop test.
    int32_t presolve_restarts_found = 0;
    int32_t presolve_restarts_since = 0;
    int32_t presolve_restarts_stopped = 0;
    int32_t restart_limit = 0;            // 10 for quadratic, nonlinear and SOS models, else 50
    double nodes_at_restart = -1.0;       // root only: explored nodes at the last restart
    // Root only: explored nodes at the last restart asked from outside; the
    // node log's allowance applies only above it.
    double nodes_at_requested_restart = 0.0;
    double restart_max_tree_nodes = 0.0;  // root only: the most tree nodes seen at a restart
    double restart_test_stamp = -1e100;   // last value seen by the restart test
    int32_t restart_test_limit = 0;
    int32_t restart_test_count = 0;
    int32_t inherited_flag = 0;           // copied from the parent in a nested search
    Model *restart_model = nullptr;       // presolved model prepared for a pending restart
    // Pseudocosts: root only; set when a restart solves a submodel, so that
    // the next search's pseudocost table starts without priors from the
    // previous one.  Cleared by every pseudocost table creation.
    int32_t submodel_restart = 0;
    // Root processing after a restart.  Root only: a restart asked for
    // from a callback, and the open nodes counted again at a new root.
    int32_t forced_restart = 0;
    double restart_open_nodes = 0.0;
    int32_t restart_with_cuts = 0;  // root only: the last restart kept its cuts
    double one_row_lp_nodes = 0.0;  // root only: explored nodes at the last one-row LP pass
    MipRestartRules rules;
    MipSubmodelTest submodel;
};

// The objective's shape.
struct MipObjectiveFigures {
    double objective_step = 0.0;  // granularity: > 0 the step, 0 none, -1e100 no objective
    double objective_norm = 0.0;
    int32_t objective_nonzeros = 0;          // coefficients above 1e-10 in magnitude
    // Of those, the ones on integer columns; -1 when a continuous column has
    // one.
    int32_t integer_objective_nonzeros = 0;
};

// Node counts and the sample of open nodes.
struct MipNodeCounts {
    double node_counter = 0.0;  // root only: the next node number, under node_lock
    double explored_nodes = 0.0;  // nodes retired so far (NodeCount)
    double tree_nodes = 0.0;      // nodes retired since the last restart
    double resume_nodes = 0.0;    // explored nodes at the last resume
    double node_lp_iterations[3] = {};  // simplex, barrier and first-order iterations at nodes
    int32_t nodes_dealt = 0;            // nodes handed to workers
    // Root only: node relaxations that ended with an unexpected status,
    // the nodes postponed because their relaxation could not be finished
    // (the restart rules read it); worker threads add to it atomically.
    int32_t troubled_node_lps = 0;
    int32_t lp_settled_reductions = 0;  // fixings of LP-settled groups applied
    // Root only: running mean over retired nodes of their live children
    // minus one.
    double children_mean = 0.0;
    double event_node_stamps[4] = {};       // explored nodes at node-buffer events of four kinds
    double event_iteration_stamps[4] = {};  // the simplex total at those events
    int32_t open_sample_count = 0;          // entries of the open-node sample
    int32_t open_sample_depth[MIP_OPEN_SAMPLE_SIZE] = {};  // depth plus depth_offset
    double open_sample_bound[MIP_OPEN_SAMPLE_SIZE] = {};   // lower bounds
};

// The root node and the figures of the root processing.
struct MipRootFigures {
    MipNode *root_node = nullptr;
    double root_lp_iterations = -1.0;  // of the first root relaxation solve; -1 until solved
    double root_work_per_node = 0.0;   // the first work-per-node estimate of the phase planning
    double root_figure = 0.0;
    int32_t root_first_fractional = 2000000000;  // fractional columns of the first root solution
    int32_t root_fractional = 2000000000;        // of the latest root solution (IntInf)
    int32_t root_lp_status = -1;
    int32_t root_flag = 0;  // positive: the final node count is at least 1
    int32_t root_done = 0;  // 1 once the root processing completed
    double root_lp_reference = -1e100;  // kept by the root processing, compared by branching
    double root_lp_first = -1e100;      // objective of the first root relaxation solve
    double root_lp_last = -1e100;       // latest root relaxation objective
    // Candidate solutions by kind, kept by the candidate check.
    int32_t candidate_counts[MIP_CANDIDATE_KINDS] = {-1};
    // Kept by the root processing and the root re-solves.
    int32_t root_round = 0;          // root LP rounds done; a resumed root processing goes on from it
    double root_lp_obj = -1e100;     // root relaxation objective of round 0
    double root_bound = -1e100;      // latest root relaxation objective
    double root_bound_copy = -1e100;
    // Root only: the root bound for which the root-bound sub-MIP heuristic
    // last proved its sub-model infeasible (1e101 never).
    double root_bound_submip_infeasible = 1e101;
    double root_lp_totals[3] = {};   // the root solves' simplex, barrier and first-order iterations
    // Simplex iterations of all root solves; of the root search, the count
    // the result reports (IterCount0), the node log's It/Node leaves out
    // and a callback reads (CB_MIP_ROOT_VALUE).
    double root_lp_iterations_total = 0.0;
    double total_work_copy = 0.0;    // timer_total when the root processing last refreshed it
    // The group's Timer total at the end of the root processing: the root
    // work figure of the probing, cut and heuristic budgets.
    double root_timer_sum = 0.0;
    // Set at a restart: the restart's bound minus the root bound, plus the
    // parent's value.
    double gap_closed = 0.0;
    int32_t set_partitioning = 0;    // a pure set-partitioning model with its objective at the root bound
    int32_t miqcp_form_state = -1;   // -1 untested; 1 another quadratic form was asked for
    int32_t oa_switched = 0;         // the relaxation was switched to outer approximation
    // The root relaxation's last optimal point (columns, then the model
    // rows' slacks), kept when the root processing ends; empty before.
    // The cuts derived from node infeasibility proofs are measured at it.
    EnvArray<double> root_lp_point;
    // The Timer total when the first root relaxation solve ended (-1 until
    // then): against root_timer_sum, the work of the root processing after
    // its relaxation.
    double root_lp_solved_work = -1.0;
};

// The node log.
struct MipNodeLogState {
    int32_t header_printed = 0;
    double last_log_time = 0.0;  // run-timer seconds at the last line
    int32_t force_next_line = 0;  // the next line skips the interval test
    int32_t completing = 0;       // the "now completing" message was printed
    double open_node_allowance = 0.0;  // root only: decaying allowance of the open-node count
};

// Copies of the model's types and senses (C columns, R rows).
struct MipModelCopies {
    // C + R: column types, then 'C' per row slack; implied-integer
    // detection may turn 'C' into 'I'.
    EnvArray<char> var_types;
    EnvArray<char> var_types_override;  // made by structure detection; preferred when present
    EnvArray<char> var_types_copy;      // var_types as made at creation
    // C + R each, laid out as var_types, made by the root structure
    // passes at creation for the cut loop, the cut manager and branching;
    // empty when their pass did not make them.
    EnvArray<char> network_implied_types;   // continuous network columns typed integer
    EnvArray<char> equation_relaxed_types;  // an integer column per equation typed 'C'
    EnvArray<char> slack_relaxed_types;     // single-entry integer columns typed 'C'
    EnvArray<char> structure_marks;     // per column, of the structure detection
    EnvArray<char> col_types;           // C
    EnvArray<char> row_senses;          // R
    EnvArray<char> sos_continuous;      // C, with SOS only: continuous members of an SOS
    // Senses of the quadratic rows, then of the product-term rows: an own
    // copy (owns_nl_senses) when the model has both kinds, else a reference
    // into the model data.
    const char *nl_row_senses = nullptr;
    EnvArray<char> nl_row_senses_own;
    int32_t owns_nl_senses = 0;
    EnvArray<char> nl_sense_override;  // senses of those rows under DualReductions
};

// A fixed-charge network of the model, found once at the search's
// creation (detect_fixed_charge_arcs): continuous arc columns with entries
// +-1 in two flow-balance rows, each switched by a binary through a row
// arc - M * binary <= 0.  Empty (candidate_count 0) when the model holds
// none.
struct MipFixedChargeArcs {
    int32_t candidate_count = 0;  // arcs of class 2 or 3
    // Per column: 0 none, 1 switching binary, 2 arc, 3 arc whose upper
    // bound the balance rows imply, 4 candidate not reached, -1 rejected.
    EnvArray<int32_t> column_class;
    // Per row: the switching binary of a switching row; -3 or -2 for an
    // oriented balance row (on -3 an arc enters with a negative
    // coefficient, on -2 with a positive one, and leaves otherwise); -1
    // for any other row.
    EnvArray<int32_t> row_mark;
    // Per column: an arc's switching binary and a binary's arc; -1 none.
    EnvArray<int32_t> partner;
    // The arcs (class 2 or 3) of each row, in column order: those of row r
    // are row_arcs[row_arc_begin[r] .. row_arc_begin[r + 1]).
    EnvArray<int32_t> row_arc_begin;  // R + 1
    EnvArray<int32_t> row_arcs;
};

// The analyses of the model made at creation (C columns, R rows).
struct MipModelAnalysis {
    int32_t ordered_set_count = 0;
    EnvArray<int32_t> ordered_set_begin;    // count + 1
    EnvArray<int32_t> ordered_set_members;  // in chain order
    int32_t row_class_counts[MIP_ROW_CLASS_COUNTS] = {};  // by class, then the equality rows
    int32_t no_nonlinear_rows = 0;
    EnvArray<double> row_min_abs;  // R: 1e100 for an empty row
    EnvArray<double> row_max_abs;  // R: 0 for an empty row
    EnvArray<uint32_t> row_class;  // R: class bits
    EnvArray<int32_t> nl_row_disjoint;  // per quadratic and product-term row
    EnvArray<int64_t> col_eq_begin;     // C + 1: the equality rows of each column
    EnvArray<int32_t> col_eq_rows;
    EnvArray<int32_t> col_eq_count;     // C each, from here on
    EnvArray<int32_t> col_up_locks;
    EnvArray<int32_t> col_down_locks;
    EnvArray<int32_t> col_big_up_locks;
    EnvArray<int32_t> col_big_down_locks;
    EnvArray<int32_t> col_nl_rows;  // product-term rows holding the column beyond their linear part
    EnvArray<int32_t> lock_layer;        // rounding layers by locks; empty when not computed
    EnvArray<int32_t> row_release_layer;
    EnvArray<int32_t> qc_kinds;        // NumQConstrs: of the quadratic-constraint choice
    EnvArray<int32_t> qc_col_partner;  // C
    int32_t defining_count = 0;        // (column, row) pairs of defining equality rows
    EnvArray<int32_t> defining_cols;
    EnvArray<int32_t> defining_rows;
    int32_t fixed_at_start = 0;  // columns fixed in the search domain at creation
    // C: a binary column z whose value 0 forces the column to 0 (from the
    // implication table at creation), -1 when none.
    EnvArray<int32_t> col_indicator;
};

// The quadratic objective as the search reads it.
struct MipQuadraticObjective {
    // A lower bound of the whole objective over the model's bounds;
    // -1e100 when unbounded or not computed.
    double objective_lower_bound = -1e100;
    EnvArray<double> q_diag;    // C
    // The off-diagonal part as a symmetric row-wise matrix with halved
    // values: C + 1 begins, indices, values.
    EnvArray<int32_t> q_begin;
    EnvArray<int32_t> q_index;
    EnvArray<double> q_value;
};

// Column substitutions recorded by the search, and the continuous columns
// that the root dual reduction found controlled by binaries.
struct MipSubstitutions {
    int32_t substitution_count = 0;
    int32_t substitutions_at_presolve = 0;  // their number when presolve last ran on the model
    EnvArray<int32_t> substitution_col;
    EnvArray<double> substitution_factor;
    EnvArray<double> substitution_offset;
    int32_t switched_continuous_count = 0;
};

// What the search takes over from the model or its parent (C each).
struct MipTakeovers {
    EnvArray<int32_t> branch_priority;
    EnvArray<double> hint_values;
    EnvArray<int32_t> hint_priorities;
    EnvArray<int32_t> partition;
    // PStart crushed into the search's space, for models with quadratic or
    // nonlinear constraints only.
    EnvArray<double> start_point;
    // A root search's copy of the root start vectors its creating model
    // carried (model/root_start.h), kept when their counts are the search
    // model's columns and rows; the root relaxation's first solve starts
    // from them.  Empty (counts 0) otherwise.
    EnvArray<double> root_start_primal;
    EnvArray<double> root_start_dual;
    int32_t root_start_cols = 0;
    int32_t root_start_rows = 0;
};

// What node relaxations showed, and the marks of the LP-based bound
// tightening.
struct MipRelaxationRanges {
    EnvArray<double> lp_value_min;    // C: smallest value in node solutions, +1e30 at first
    EnvArray<double> lp_value_max;    // C: largest, -1e30 at first
    EnvArray<double> lp_slack_min;    // R: smallest slack, +1e30 at first
    EnvArray<double> product_violation_max;  // per product-term row, only with such rows
    EnvArray<double> col_separation_values;  // C, of the nonlinear separators
    double separation_threshold = 1e100;
    EnvArray<int32_t> obbt_lower_marks;  // C; a nested search inherits them
    EnvArray<int32_t> obbt_upper_marks;
    // Of the root relaxation solves, made at the first: per column the
    // smallest and largest value, per model row the smallest row value.
    EnvArray<double> root_x_min;
    EnvArray<double> root_x_max;
    EnvArray<double> root_row_min;
};

// The root reduced-cost record.
struct MipRootReducedCosts {
    int32_t root_rc_rows = -1;  // active-pool rebuild count when stored
    double root_rc_constant = -1e100;
    EnvArray<double> root_rc_values;  // reduced costs and duals
    // Entries of root_rc_values: one per column, then one per row of the
    // relaxation it was taken from.
    int64_t root_rc_length = 0;
    int32_t root_rc_count = 0;        // binaries
    EnvArray<int32_t> root_rc_columns;
};

// The best point kept while the pool has no incumbent.
struct MipNearFeasible {
    EnvArray<double> near_feasible_point;
    double near_feasible_objective = 1e100;
    int32_t near_feasible_rank = 0;  // smaller is better
    double last_cutoff_seen = -1.0;  // read by the deferred-buffer merge
};

// The candidate check's repairs by an LP over the fixed integer columns:
// attempts, failures and numerical trouble so far, the work they took,
// and the signatures of the points already tried, three lists (kinds 0 to
// 2), none longer than the model's column count.
constexpr int32_t MIP_SIGNATURE_KINDS = 3;
struct MipCandidateRepair {
    double repair_attempts = 0.0;
    double repair_failures = 0.0;
    double repair_numeric_trouble = 0.0;
    Timer repair_timer{};
    int32_t sig_count[MIP_SIGNATURE_KINDS] = {};
    EnvArray<double> sigs[MIP_SIGNATURE_KINDS];
};

// Heuristic scheduling.
struct MipHeuristicState {
    double heuristic_frequency[2] = {0.9, 0.9};  // adapted within [0.1, 0.99] and [0.01, 0.99]
    double heuristic_stat_max = 0.0;  // largest heuristic figure of the workers after a phase
    double saved_heuristics = -1.0;   // root only: Heuristics before scaling; -1 until saved
    int32_t heuristic_once_mark = 0;  // not copied from the parent
    int32_t norel_done = 0;           // root only: NoRel has run in this optimization
    int32_t pdhgmip_done = 0;         // root only: the PDHG-based heuristic has run
    // The pool's best objective when the local improvement of the
    // incumbent last ran; it runs again only after that changed.
    double local_improve_pool_obj = 1e100;
    int32_t quick_dive = 0;           // KEST_PAR_QUICKDIVE before any tree restart
    int32_t fixed_charge = 0;         // the fixed-charge heuristic runs
    NoRelData *norel = nullptr;
    // Work limits of agreement fixing and of the second RINS mode; 0
    // until the frequency adaptation sets them.
    double rins_budgets[2] = {0.0, 0.0};
    int32_t zero_obj_runs = 0;   // runs of the zero-objective heuristic
    int32_t pump_runs = 0;       // root only: runs of the feasibility pump
    int32_t minrel_requests = 0;  // root only: MinRel nodes asked for by the restart test
    int32_t minrel_granted = 0;   // root only: MinRel nodes granted so far
    // Root only: the share of the search's work NoRel may take in the
    // tree, the pool's best objective at its last update, the total work
    // when the share last changed and the average NoRel work per solution.
    double norel_share = 0.0;
    double norel_best_at_update = 1e100;
    double norel_work_at_change = 0.0;
    double norel_work_per_solution = 0.0;
};

// The search's symmetry data.
struct MipSymmetryState {
    MipSymmetry *symmetry = nullptr;  // what the last installing detection found
    // The generators an installing detection keeps for the next one to
    // check again (StoredGenerator records).
    SymmGenerator *symmetry_list = nullptr;
    EnvArray<int32_t> orbit_members;
    // The generator kinds as the presolve view hands them out: presolve
    // drops entries by clearing their kinds, which must not reach the
    // record the search goes on using.
    EnvArray<int32_t> presolve_kinds;
    int32_t orbital_fixing_count = 0;
    int32_t symmetry_bound_changes = 0;  // bounds the root symmetry fixing changed
    // 1 once a detection found the covering structure under which orbital
    // fixing works on lower bounds; stays set for the search.
    int32_t lower_bound_fixing = 0;
    // Set by the root processing's symmetry detection: the test flag
    // becomes -1 when none was found; the restart flag marks a model whose
    // few generators cover nearly every column.
    int32_t symmetry_test_flag = 0;
    int32_t symmetry_restart_flag = 0;
    // Set by the root symmetry handling (under Cuts -1) to end cut
    // separation for this search; a restart makes a new search without it.
    int32_t cuts_off = 0;
    // The record as the MIP presolve reads and edits it: views of its
    // arrays, set by mip_symmetry_presolve_view.
    MipSymmetryData presolve_data{};
};

// Components made with the search and freed with it, each by the routine
// of its own subsystem.
struct MipSearchComponents {
    NodeQueue *node_queue = nullptr;  // root only; nested searches use the root's
    Mutex *node_lock = nullptr;       // guards node_counter
    SolutionPool *solution_pool = nullptr;
    CutManager *cut_manager = nullptr;
    CutManager *cut_manager_b = nullptr;  // its active cuts are offered to nested searches
    PseudocostTable *pseudocosts[3] = {};  // the first may start from the parent's
    LearnedRowStore *learned_rows[2] = {};
    // Row k of the cutoff row store (learned_rows[1]) stands for
    // sum a_j x_j <= rhs_k + cutoff_multipliers[k] * z for an incumbent
    // objective z; the array grows with the store.  last_cutoff_value is
    // the value z the cutoff-dependent rows of the derived row store were
    // last built with (1e100 before any).
    EnvArray<double> cutoff_multipliers;
    double last_cutoff_value = 1e100;
    ImplicationTable *implications = nullptr;  // holds the search's NodeDomain
    CliqueTable *cliques[2] = {};
    CutSparsifyWorkspace *sparsify = nullptr;  // of the cut sparsification, made on first use
    LiteralGraph *literal_graph = nullptr;
    ProductPairData *pair_data = nullptr;
    ProductTermMap *product_term_map = nullptr;
    ProductRelaxation *product_relaxation = nullptr;
    // The rows through which reduced costs bound their pivot column; made
    // at the root, null when none.
    SingletonRowTable *singleton_rows = nullptr;
    // Linear descriptions of binary-times-variable products, built at the
    // root (mip/propagation/product_relations.h); none until then.
    ProductRelationStore *product_relations = nullptr;
    // The component decomposition's state: held while its sub-MIPs run,
    // and kept between calls when a limit stopped its rounds (null
    // otherwise).  components_done: nothing more to do on this search.
    // components_active: set while sub-MIPs run (the node log and the
    // callback queries then show the combined figures of
    // component_progress).  components_kept (root search): a kept state
    // exists on a search of the chain.
    MipComponents *components = nullptr;
    ComponentProgress *component_progress = nullptr;
    int32_t components_done = 0;
    int32_t components_active = 0;
    int32_t components_kept = 0;
    MipBackgroundJob *background_jobs[2] = {};
    int32_t helper_count = 0;  // helper searches started so far, the next helper id
    HelperSearch *helpers[MIP_MAX_HELPERS] = {};
    // Made at creation: an uninitialised work array over the columns and
    // row slacks (C + R) for the cut routines; empty when both are 0.
    EnvArray<double> row_col_work;
};

// Multi-scenario data.
struct MipScenarioState {
    // Per scenario of the search's model: the outermost model's index of
    // it (the numbering of the root queue's scenario bounds), -1 when its
    // selector is not there.
    EnvArray<int32_t> scenario_map;
    EnvArray<Model *> scenario_models;
    // Root only: per scenario of the outermost model (original_count of
    // them), the root's index (the numbering of the root pool's scenario
    // entries) or -1 when presolve removed its selector.
    EnvArray<int32_t> scenario_index;
    int32_t original_count = 0;
    int32_t scenario_count = 0;
    // Scenarios still open at the root, as the root processing last
    // counted them.
    int32_t open_scenarios = 0;
    // Set once every scenario was closed as solved.
    int32_t all_solved = 0;
    // The sub-model slots (scenario_submodels.h), one per worker of the
    // search: each slot's copy of the search's model with its scenario's
    // selector fixed to 1 (scenario_models, null until first needed), its
    // scenario (slot_scenarios, -1 when free), the point its last run found
    // that waits for the search (slot_pending, n values per slot, with
    // slot_has_pending), the objective its sub-model had when the point was
    // taken (slot_obj), the better objective of the starts it was given
    // (slot_start_obj), the sub-model's own work counter (slot_counters),
    // the work the slot used (slot_work) and the work the next run may use
    // (slot_allowance, set between phases); slot_count slots.
    EnvArray<int32_t> slot_scenarios;
    EnvArray<double> slot_pending;
    EnvArray<int32_t> slot_has_pending;
    EnvArray<double> slot_obj;
    EnvArray<double> slot_start_obj;
    EnvArray<WorkCounter> slot_counters;
    EnvArray<double> slot_work;
    EnvArray<double> slot_allowance;
    int32_t slot_count = 0;
    // Per scenario: the sub-model runs of it that ended.
    EnvArray<int32_t> scenario_runs;
    // The round-robin cursor over the scenarios, the least work a run gets,
    // and the share of the search's work the sub-models get.
    int32_t slot_cursor = 0;
    double slice_min = 0.0;
    double sub_share = 0.0;
};

// The stopwatch of the whole search and the Timers of its activities.
struct MipSearchTiming {
    Timer run_timer{};  // root only
    double timer_total = 0.0;  // sum of the phase Timers' elapsed work
    MipSearchTimerGroup timers{};
};

// Rows posted from user callbacks.
struct MipCallbackCutState {
    int64_t last_cut_stamp = 0;  // the node stamp given with the last row a MIPNODE call added
    int32_t ignored_warned = 0;  // root only: the warning about an ignored user cut was printed
};

struct MipSearch {
    MipSearchHeader header;
    MipSearchLinks links;
    MipRestartState restarts;
    MipObjectiveFigures objective;
    MipNodeCounts nodes;
    MipRootFigures root;
    MipNodeLogState log;
    MipModelCopies copies;
    MipModelAnalysis analysis;
    MipFixedChargeArcs fixed_charge_arcs;
    MipQuadraticObjective quad;
    MipSubstitutions substitutions;
    MipTakeovers takeovers;
    MipRelaxationRanges ranges;
    MipRootReducedCosts root_rc;
    MipNearFeasible near_feasible;
    MipCandidateRepair repair;
    MipHeuristicState heuristics;
    MipSymmetryState symmetry;
    MipSearchComponents parts;
    MipScenarioState scenarios;
    MipSearchTiming timing;
    MipSearchSettings settings;
    MipPlugins plugins;  // this search's rows of the installed plugin tables
    MipCallbackCutState callback_cuts;
    // Slots 0 and 1 are kept as minima, 2 to 5 as maxima (all six start at
    // 1e100) and 6 on as sums, which is how the workers' copies merge.
    double stats[MIP_STAT_SLOTS] = {1e100, 1e100, 1e100, 1e100, 1e100, 1e100};
};

// The root search of the chain a search belongs to (the search itself when
// it is the root).
inline MipSearch *mip_root_search(MipSearch *search) {
    return search->links.root != nullptr ? search->links.root : search;
}
inline const MipSearch *mip_root_search(const MipSearch *search) {
    return search->links.root != nullptr ? search->links.root : search;
}

// A search record at its initial values in storage from env, with this
// search's copy of the installed plugin rows: what the search's creation
// starts from.  0 or 10001 (*out null).
int mip_search_new(Env *env, MipSearch **out);

// Choices of a search's creation that only tests make.
struct MipCreateOptions {
    // 1: the root node is made and queued without being processed, so that
    // a search can be made before the root processing can run.
    int32_t skip_root_processing = 0;
};

// Makes the search over the presolved model in model's presolve slot:
// parent is the search it comes from (null for a root search), take_cuts
// asks to take over the parent's cuts and pseudocosts, take_link makes the
// search own the presolve slot (the model's slot is cleared), work is the
// caller's counter.  The search returned has its root node processed and
// queued.  0 with *out set; otherwise an error code with *out null,
// nothing of the search left allocated and the chain as it was (10002
// without a presolved model or a counter).
int mip_create_search(Model *model, MipSearch *parent, int take_cuts, int take_link,
                      MipSearch **out, WorkCounter *work);
// The same with options (null: the defaults).
int mip_create_search_with(Model *model, MipSearch *parent, int take_cuts, int take_link,
                           const MipCreateOptions *options, MipSearch **out, WorkCounter *work);

// Frees the search with the nested searches of its chain (a root search
// owns them) and, when it took over its presolve slot, its model and
// reduction log, and clears the pointer; a null pointer or a pointer to
// null is accepted, and so is a search whose creation stopped half way.
void mip_free_search(Env *env, MipSearch **handle);

// Processes the root node of a resumed search again, when the root
// processing did not complete: the workers give back the nodes they hold,
// every open node goes, and a new root node is processed and queued.  0 or
// an error code.
int mip_restart_root_node(MipSearch *search, WorkCounter *work);

// Recomputes timer_total as the sum of the phase Timers' work, stores and
// returns it; a running Timer counts up to the counter of the root
// search's worker 0.
double mip_timer_refresh_total(MipSearch *search);

// The bounds of the search domain over the columns and row slacks of the
// search's model: the root bounds tightened by every change valid in the
// whole tree; null without a domain.
double *mip_domain_lb(MipSearch *search);
double *mip_domain_ub(MipSearch *search);

// The search's working types ('C', 'I', 'B') over its columns and row
// slacks: those of structure detection when made, else the search's copy
// of the model's types; null when neither exists.
const char *mip_working_types(const MipSearch *search);
// The working types, or else the model's own column types (columns only);
// null when none exists.
const char *mip_column_types(const MipSearch *search);

// Entries of the search's solution pool; 0 for a null search or pool.
int mip_solution_count(const MipSearch *search);
// 1 when the search's pool holds an incumbent, else 0.
int mip_has_incumbent(const MipSearch *search);

// Frees the per-scenario models and the scenario arrays of the search and
// sets scenario_count to 0.
void mip_free_scenario_models(Env *env, MipSearch *search);
// Frees the NoRel heuristic's data of the search.
void mip_free_norel_data(Env *env, MipSearch *search);
