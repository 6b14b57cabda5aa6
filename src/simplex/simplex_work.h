// What the LP driver and the special simplex methods keep on a model: the
// simplex workspace, in-place scaling of the model data and the
// piecewise-linear objective data.
#pragma once

#include <cstdint>
#include <type_traits>

#include "model/simplex_codes.h"
#include "simplex/lp_stats.h"

struct Env;
struct Model;
struct ModelData;
struct PwlWork;
template <typename Real>
struct BasisFactorT;
template <typename Real>
struct SparseVectorT;
template <typename Real>
struct PivotRowSlicesT;
template <typename Real>
struct DualPricingT;
template <typename Real>
struct PivotTaskT;
struct PrimalPricing;
struct QpWork;

// The row-wise copy of the nonbasic, non-fixed structural columns kept by
// the simplex methods (rowwise_matrix.h): filled by rowwise_matrix_fill and
// kept in step with the basis column by column; rebuilt before its next use
// once its valid flag is cleared.
struct RowwiseMatrix {
    int32_t valid;
    int32_t rows;  // m
    int32_t cols;  // n
    double sign;   // factor of the columns at status -2: +1.0 or -1.0
    int64_t *seg_start;      // slices * m, slice-major; borrowed row_start with one slice
    int32_t *seg_count;      // slices * m
    int64_t *back_map;       // per column-wise position: its entry position
    int64_t *entry_colpos;   // nnz: column-wise position of each entry
    int32_t *entry_col;      // nnz: column (bit 31: sign of an implicit entry)
    double *entry_val;       // nnz: value times the column's factor, 0.0 implicit
    int32_t slices;          // 1 to 32
    int32_t *slice_first;    // slices + 1
    int64_t *slice_load;     // per slice: entries in the rows of the current row vector
    int32_t *row_explicit;   // m or null: explicit entries at the front of each row
    double *row_magnitude;   // m or null: common magnitude of each row, 0.0 none
};

// What the simplex keeps once per arithmetic: the double build's record
// (Real = double) and the extended build's (Real = long double).  Only the
// active build's (the workspace's `extended` flag) is allocated; templated
// code reaches the record of its build with simplex_arrays<Real>(work).
template <typename Real>
struct SimplexArrays {
    BasisFactorT<Real> *lu;  // basis factor (basis_factor.h), null before factor_create
    Real *dj;                // n + m: sign-normalised reduced costs
    Real *xb;                // m: basic value per position; trades buffers with work_vec_a
    Real *dense_b;           // n + m dense scratch
    Real *scatter_work;      // n + m, each 1e-200 at rest
    // Work vectors of m entries each.  Entering column FTRAN
    // (lu_ftran_entering.cpp): btran_row holds the second right-hand side
    // and, on return, tau aligned with ftran_col.
    SparseVectorT<Real> *ftran_col;  // entering column after FTRAN
    SparseVectorT<Real> *btran_row;
    SparseVectorT<Real> *work_vec_a;
    SparseVectorT<Real> *work_vec_b;
    DualPricingT<Real> *dual_pricing;         // dual pricing (dual_pricing.h), null when absent
    PivotRowSlicesT<Real> *pivot_row_slices;  // pivot-row output of the dual ratio test
};

// The LP the simplex works on: the scaled model data as the kernels read
// it.  Variable n + i is the slack of row i.  A loaded workspace points
// into the LP data (col_start, col_len, row_ind, values, sense, obj, rhs,
// lb, ub, col_type; lb, ub and obj with n + m entries) and owns its
// row-wise copies; a workspace built by hand owns its column-wise copy too.
struct SimplexLpView {
    int32_t num_rows;   // m
    int32_t num_cols;   // n
    int32_t orig_rows;  // rows at or beyond it were added later
    int64_t nnz;        // matrix entries

    // Column-wise matrix.
    int64_t *col_start;  // n: start of each column (lengths in col_len, rows in row_ind)
    int32_t *col_len;    // n
    int32_t *row_ind;
    double *values;      // value of each column-wise entry
    int32_t borrows_lp_data;  // 1: col_len, row_ind, rhs, lb, ub point into the LP data

    // The full row-wise copy of the matrix, and the copy of the nonbasic
    // columns kept in step with the basis.
    int64_t *row_start;  // m (+ 1): start of each row of the full row-wise copy
    int32_t *row_len;    // m
    int32_t *row_col;    // column of each entry of the row-wise copy
    double *row_val;     // value of each entry of the row-wise copy
    RowwiseMatrix rowwise;

    // Bounds, right-hand sides, costs and types.
    double *rhs;       // m
    double *lb;        // n + m, bounds of the columns then of the slacks
    double *ub;
    double inf_bound;  // values at or beyond it count as infinite
    char *sense;       // m: row senses ('=' equality)
    double *obj;       // n + m: cost of each variable (slacks 0)
    double obj_con;
    double obj_scale;  // user objective = internal / obj_scale + obj_con (1 while unscaled)
    int32_t obj_sense;  // +1 minimise, -1 maximise
    char *col_type;     // n or null: type letter, 'C' continuous
    int32_t feasibility_only;  // 1 when the LP data is of kind 2: the objective may be dropped
    double *row_scale;  // m or null: row scale factors of the LP data
    double *col_scale;  // n or null: column scale factors
    uint8_t *row_marks;  // or null: byte k - row_marks_first for row k in [first, end)
    int32_t row_marks_first;
    int32_t row_marks_end;

    // Objective statistics of the structural columns.
    int32_t obj_nnz;     // structural columns with a nonzero cost
    int32_t obj_single;  // the only nonzero cost column; -2 all equal; -1 otherwise
    double obj_min_abs;  // smallest nonzero |cost|

    // The check of inconsistent bounds.
    int32_t bounds_unchecked;  // 1 at load until the bound check ran
    int32_t bad_bound_var;     // column with inconsistent bounds, -1 none
};

// An integral point the fractional basis tracking met: the n column values
// in user space, and the next older point.
struct IntSolutionNode {
    IntSolutionNode *next;
    double *x;
};

// The basis of the workspace: the status of every variable, the basis
// change in progress, the start the run began from (snapshots, superbasic,
// parked and pushed variables) and the tracking of fractional bases.
//
// Statuses of column j then of the slack of row i at n + i: >= 0 basic
// (the basis position), -1/-4 at the lower bound, -2/-5 at the upper bound,
// -3/-6 free.  Statuses below -3 are the variants used for ranges wider
// than range_limit.  `status` is the live array the methods pivot on;
// `published` is the copy taken when a solution is published (lp_access.h):
// it answers the basis queries and the model updates edit it, while the
// live array may have moved on or stay as it was.
struct SimplexBasisState {
    int32_t *status;        // n + m: the live statuses
    int32_t *published;     // published statuses (for a QP the rows follow after 2n + m), or null
    int32_t published_len;  // entries of published
    double range_limit;

    // The basis change in progress.
    int32_t leave_pos;   // leaving basis position; negative: none
    int32_t leave_var;   // variable that left the basis in the last pivot
    int32_t enter_var;   // entering variable (n + i: slack of row i); -1 none
    int32_t enter_dir;   // 1 when the entering column is used negated
    double enter_value;  // value of the entering variable before the pivot

    // Snapshots (basis_install.h, lp_quality.h).
    int32_t *saved_status;   // n + m: statuses of the last basis snapshot, or null
    int32_t snapshot_kind;   // 0 none; 1, 2 kept by the methods; 3 a given start (lp_quality.h)
    int32_t snapshot_phase;  // method (0 primal, 1 dual) that was running at the snapshot

    // The start.
    int32_t warm_basis;          // KEST_PAR_WARMBASIS
    int32_t start_basis_intact;  // 1 when the factor's basis header matches status
    uint8_t start_flags;         // bits: 1 run started, 2 basic values computed, 4 optimality checked
    int32_t crossover_state;     // 1 while the workspace holds a crossover basis
    double *start_point;         // n + m primal start point, or null
    int32_t start_basic_count;   // entries of start_basic_list
    int32_t *start_basic_list;   // m: basic variables of a start with nonzero given dj
    int32_t push_count;          // warm-start push list entries left, -1 after the last
    int32_t *push_list;
    // Superbasic variables (nonbasic but strictly between their bounds)
    // still to be pushed, with their values.
    int32_t *superbasic_idx;
    double *superbasic_val;
    int32_t superbasic_count;
    // Two sets of integer work arrays of the superbasic reduction; set 0 is
    // in use while use_set2 is 0.  Each set: m + 1 entries, m entries, and
    // a further array of m entries.
    int32_t use_set2;
    int32_t *work_sets[2][3];
    int32_t free_nonbasic;  // free nonbasic variables
    int32_t *parked_list;   // stmp_fixes entries: variables parked by the repair or the primal
    int32_t parked_count;
    int32_t stmp_fixes;     // KEST_PAR_STMPFIXES: capacity of parked_list

    // Fractional basis tracking of the primal simplex (fractional_basis.h).
    int32_t int_basis;          // KEST_PAR_INTBASIS (0 when negative)
    int32_t intbasis_ready;     // 0 until the fields below are set up
    int32_t intbasis_frac;      // fractional basic integer columns, -1 to recount
    int32_t intbasis_best;      // fewest seen, n + 1 before the first count
    double intbasis_best_iter;  // iteration of intbasis_best, -1 none
    int32_t intbasis_before;    // count before the pending pivot, -1 none
    int32_t *int_basis_marks;   // n + m or null: VBasis then CBasis of the best basis
    IntSolutionNode *int_solutions;  // integral points met, newest first; null none

    // Continuation of node re-solves (node_resolve.h): 1 once bounds were
    // changed or a basis installed through the kept-workspace entries since
    // the last solve, so that the next solve continues in this workspace;
    // -1 once a model update or a change of a column's negation requires
    // the next solve to load the workspace; 0 again after every solve.
    int32_t kept_continue;
};

// The control of the basis factorization (basis_factor.h, lu_update.h,
// refactor_control.h): the limits and thresholds of the factorization and
// its updates, the pending refactorization and its reason, the counts and
// work marks of the factorizations so far, the singular repairs, and what
// the entering-column solve hands to the pricing.
struct SimplexFactorControl {
    int32_t lu_update_limit;       // most updates between factorizations
    int32_t refactor_request;      // reason code of a pending refactorization, 0 none
    int32_t refactor_min_updates;  // trunc(m^0.45): updates before the cost-based test
    int32_t endfac;                // KEST_PAR_SIMPLEXENDFAC

    // The factorization.
    int32_t simplex_allocs;    // KEST_PAR_SIMPLEXALLOCS: multiplier of the fact-space estimate
    int32_t fact_space_short;  // 1 when the fact space had to be smaller than estimated
    double markowitz_tol;      // threshold of the Markowitz pivot search
    int32_t lu_border_start;   // split index of the bordered elimination, 0 none
    int32_t lu2x2;             // 2x2-block phase switch: -1 off, 2000000000 always, else adaptive
    int32_t lu2x2_tries;       // 2x2-block phases run
    int32_t factor_count;      // factorizations so far
    double factor_work_mark;   // work counter at the last factorization
    double factor_work_cost;   // work of the last factorization (averaged)
    // 1 once a strong-branching snapshot put its optimal state back into the
    // workspace (statuses, a factor of that basis without updates, weights
    // in its positions), until the end of the next solve: a continued dual
    // start then keeps that factor and its positions instead of
    // refactorizing, and with endfac 0 the solution is published from the
    // run's own factor when it passes the final check (lp_access.h).
    int32_t restored;

    // Trouble and singular repair (basis_install.h).
    int32_t numeric_trouble;  // count of numerical-trouble events
    int32_t recovery_count;   // singular repairs and Markowitz raises so far
    int32_t repair_mode;      // singular repair: 0/1 standard, 2 saved statuses once, 3 by bounds

    // Entering column FTRAN (lu_ftran_entering.cpp): the pivot element
    // taken out of the entering column; the squared norm of btran_row.
    double pivot_from_col;
    double rho_norm2;
};

// The control of a run (simplex_load.cpp, simplex_solve.cpp, lp_driver.cpp,
// dual_simplex.h): the method and its hand-overs, the limits and
// cutoffs, the tolerances, the perturbation and cost shifts, the objective
// of the run, the progress log, the restarts and the cycling watch.
struct SimplexRunControl {
    // The method.
    int32_t mode;             // method of the load: 0 primal, 1 dual, -1 automatic
    int32_t method_in_use;    // 1 dual, 0 primal
    int32_t primdual_switch;  // hand-overs between the methods; >= 2 lets the copy change sign
    int32_t pricing;          // SimplexPricing as loaded (-1 automatic, -2 settled)
    int32_t sifting_choice;   // sifting decision (0 none)
    int32_t root_relax_sense;  // objective sense of a MIP whose root is solved, 0 otherwise

    // Limits and cutoffs.
    double iteration_limit;   // IterationLimit
    double iteration_budget;  // IterationLimit (or a caller's budget) at load; re-solves stay within it
    double cutoff;           // objective cutoff in internal units (1e100 none)
    double cutoff_bound;     // cutoff for reduced-cost fixing (1e100 none)
    double cutoff_since;     // first iteration beyond the cutoff, 0 none
    int32_t rc_fixing;       // reduced-cost fixing: 0 off
    int32_t rc_fixed_count;  // columns fixed by reduced-cost fixing
    double *rc_bound_up;     // n or null
    double *rc_bound_down;   // n or null
    const char *rc_col_type; // column types for reduced-cost fixing (borrowed for one solve) or null

    // Tolerances.
    double feas_tol;
    double opt_tol;
    double user_feas_tol;  // FeasibilityTol at load (the user's tolerance)
    double user_opt_tol;   // OptimalityTol at load
    double fix_tol;        // bound gap at or below which a variable counts as fixed
    double zero_tol;       // drop tolerance
    double big_tol;        // KEST_PAR_BIGTOL: accuracy-check threshold

    // Perturbation and cost shifts.
    double perturb_value;       // PerturbValue
    double perturb_scaled;      // perturbation magnitude
    double perturb_iter;        // KEST_PAR_PERTURBITER: iteration to perturb at, -1 used
    int32_t perturb_countdown;  // perturbations left before a hand-over is forced
    int32_t restart_perturb;    // 1: shift costs randomly at the next first factorization
    double obj_multiplier;      // factor applied to the costs by the perturbation, 1 none
    int32_t shift_state;        // 0 no shifts, 1 small shifts, 2+ real shifts / perturbation
    double shift_offset;        // objective offset of the cost shifts
    int32_t clean_pass;         // 1 while the clean-up pass after shifts runs

    // The objective of the run and its accuracy.
    double objective;  // objective of the current point in user units
    double obj_bound;  // best objective that is a valid bound
    double objective_eps;
    double objective_drift;
    double objective_error_max;
    int32_t objective_tracked;

    // The progress log.
    int32_t output_flag;      // OutputFlag as loaded
    double display_interval;  // DisplayInterval (seconds between log lines)
    double last_log_time;     // seconds at the last progress line; -1 after a refresh
    double last_log_iter;     // iteration of the last progress line, -1 at load
    int32_t log_header_done;  // 1 once the simplex or crossover log header is printed
    int32_t last_log_kind;    // kind of the last crossover line
    double sdisp_iterations;  // iterations plus bound flips: cadence of the progress line
    double sdisp_last;        // sdisp_iterations at the last progress line
    double sdisp_interval;    // KEST_PAR_SDISPINTERVAL (0: every 100, after refactorizations)

    // Restarts and the cycling watch.
    int32_t overflow_restarts;  // restarts after floating-point overflow in this solve
    int32_t restart_stage;      // 3 after the LP driver restarted from the saved basis
    int32_t trouble_stage;      // crossover: numerical-trouble stage of the push phases
    int32_t cycle_var;          // cycling watch: watched entering variable, -2 next, -1 off
    double cycle_mark_iter;     // iteration at which the watch was armed
    int32_t cycle_period;       // iterations between the first two entries of cycle_var
    int32_t cycle_count;        // later entries at a multiple of the period
};

// The pricing of the methods (dual_pricing.h, primal_pricing.h): the rule
// in use, the pricing state per basis position, the devex reference
// framework and its weights, whether the norms are exact and carried over,
// and the infeasibility sums the pricing keeps.
struct SimplexPricingState {
    int32_t pricing_rule;           // pricing rule of the running method (primal: 0 partial)
    PrimalPricing *primal_pricing;  // null when absent
    uint8_t *row_state;             // m: pricing state byte per basis position
    int32_t weight_init;            // start-basis and weight-initialisation marker
    int32_t partial_pos;            // next position in the partial pricing list

    // Devex weights and their reference framework.
    double devex_work;
    double devex_ratio_sum;
    int32_t devex_ratio_count;
    int32_t devex_shrinks;
    uint8_t *ref_framework;  // n + m: 1 for the variables of the devex reference framework

    // Exact norms and their hand-over.
    int32_t exact_norm;     // KEST_PAR_EXACTNORM
    int32_t norms_carried;  // 1 when the dual weights were handed over between methods
    int32_t keep_norms;     // 1: keep the pricing norms of the previous run
    // 1 while the dual pricing weights describe the basis a continued run
    // starts from, in its positions (node_resolve.h): the run's first
    // factorization moves them with the positions and computes only the
    // entries marked 1e100, instead of resetting them.
    int32_t weights_kept;

    // Infeasibilities.
    double primal_infeas_sum;
    double dual_infeas_sum;
    int32_t dual_infeas_count;  // dual: nonbasic variables at an artificial bound
    int32_t residual_strikes;
    int32_t huge_values;        // 1: bounds beyond inf_bound count as absent in the tests
};

// The ratio test and what it keeps from pivot to pivot (dual_ratio.h,
// dual_simplex.h): tolerances, the long-step test with bound flips, the rows
// set aside after small pivots, the degeneracy and stall watch, and the
// worker team of the pivot row.
struct SimplexRatioState {
    int32_t pivot_row_head;     // leading structural entries of the pivot row
    double pivot_elem;          // pivot element chosen from the pivot row
    double pivot_tol;           // KEST_PAR_PIVOTTOL
    int32_t pw_ratio;           // KEST_PAR_SIMPLEXPWRATIO: long-step ratio test with bound flips
    int32_t nondegen_flip;      // KEST_PAR_NONDEGENFLIP
    int32_t unbounded_retries;  // refactorization retries after a dual ray (at most 10 per run)

    // Rows set aside after a small pivot.
    int32_t rejected_count;     // rows or candidates held as rejected
    int32_t *rejected_rows;     // m: rejected basis positions, oldest first
    int32_t rejected_best;      // rejected row with the largest pivot; -1 none, -2 released
    double rejected_best_val;   // minus the largest pivot magnitude of a rejected row, 0 none
    int32_t retry_refusals;     // retried rejected rows refused again in this pivot loop

    // Degeneracy and stalling.
    int32_t degenerate_run;     // consecutive pivots whose entering reduced cost was not positive
    double objective_mark;      // objective at the last stall check
    double degen_count;         // degenerate pivots so far
    double degen_mark;          // degen_count at the last stall check
    double degen_mark_iter;     // iterations at the last stall check

    struct SimplexTeam *team;   // worker team of the pivot row, null without
    // The parallel pivot-row records of the double and the extended build
    // (simplex_team.h), null without.
    PivotTaskT<double> *pivot_task;
    PivotTaskT<long double> *pivot_task_x;
};

// What a run counts: its iterations and the groups of the LP statistics
// report (lp_stats.h).
struct SimplexStats {
    double prior_iterations;        // iterations of earlier runs on this workspace
    double iterations;              // simplex iterations of this run
    // Full loads of the model's workspace (creation, or a refresh that
    // rebuilds the row-wise copy), carried over when the workspace is
    // rebuilt; a continued node re-solve adds none.
    int64_t full_loads;
    // LU factorizations computed on this workspace; a factor that is kept
    // or reused as it stands adds none.
    int64_t factorizations;
    int32_t dual_inaccuracy_count;  // refreshes whose dual residual exceeded opt_tol
    LpStatsGroup objective_error;   // "Objective error"
    LpStatsGroup primal_residual;   // "primal residual"
    LpStatsGroup feasibility_loss;  // "feasibility loss"
    LpStatsGroup kappa;             // "kappa": condition estimate of each fresh factor
    LpStatsGroup dropped;           // positions dropped by each singular repair
    LpStatsGroup precision;         // 0 or 1 (extended) per factorization attempt
    LpStatsGroup dual_residual;     // "dual residual"
    LpStatsGroup pivot_error;       // relative pivot discrepancy (not printed)
};

// The simplex workspace of a model: the copy of the LP the simplex works
// on, its basis and its solution.  Arrays are allocated through the
// environment of `model`; simplex_work_free releases every one of them.
struct SimplexWork {
    Model *model;    // the model whose environment allocated the workspace
    int32_t status;  // optimization status of the last simplex run

    SimplexLpView lp;
    SimplexBasisState basis;
    SimplexFactorControl factor;
    SimplexRunControl run;
    SimplexPricingState pricing;

    // Solution: primal values of columns then rows, duals of the rows, and
    // dual norms of columns then rows while has_dual_norms is set.
    double *x;   // n + m
    double *pi;  // m
    int32_t has_dual_norms;
    double *dual_norms;  // n + m

    // Outcome of an infeasible or unbounded run, -1 when none: the column
    // found directly infeasible, the row found infeasible, the column along
    // which the objective is unbounded.
    int32_t infeasible_var;
    int32_t infeasible_row;
    int32_t unbounded_var;

    uint8_t *scratch_marks;   // n, zero between uses

    PwlWork *pwl_work;        // piecewise-linear work, null without

    // The arrays of the two builds; the extended build's are in use while
    // `extended` is 1.
    int32_t extended;                     // 1 while the extended-precision build is active
    SimplexArrays<double> arrays_d;       // the double build's
    SimplexArrays<long double> arrays_x;  // the extended build's

    QpWork *qp_work;            // present only for the QP simplex

    // Scratch shared by the routines.
    double *dense_a;  // m, zero between uses
    int32_t *marks;   // n + m, zero between uses

    // What the load and a run leave for the results (simplex_load.cpp,
    // simplex_solve.cpp, lp_driver.cpp).
    uint8_t flags;              // bit 1 basis, 2 primal values, 4 duals available
    SparseVectorT<double> **vec_table;  // 35 slots; slot 0 holds n + m + 1 entries
    double *rc;                 // n: reduced costs in user space after a run

    SimplexRatioState ratio;
    SimplexStats stats;
};

// The arrays of the build Real in the workspace.
template <typename Real>
inline SimplexArrays<Real> *simplex_arrays(SimplexWork *work) {
    static_assert(std::is_same_v<Real, double> || std::is_same_v<Real, long double>);
    if constexpr (std::is_same_v<Real, double>)
        return &work->arrays_d;
    else
        return &work->arrays_x;
}
template <typename Real>
inline const SimplexArrays<Real> *simplex_arrays(const SimplexWork *work) {
    return simplex_arrays<Real>(const_cast<SimplexWork *>(work));
}

// Frees the workspace with its sub-records and clears the pointer.
void simplex_work_free(SimplexWork **handle);

// Clears the valid flag of the workspace's row-wise matrix.
void rowwise_matrix_invalidate(RowwiseMatrix *rowwise);
// Environment of the model owning the workspace; null without one.
Env *work_env(const SimplexWork *work);
// Copy primal values of columns (x) or duals of rows (pi) from the model's
// workspace: count entries from first, or the listed indices.  0, or 10005
// without a workspace holding them, 10006 for an index out of range.
int simplex_get_x_dispatch(Model *model, int first, int count, const int *list, double *out);
int simplex_get_pi_dispatch(Model *model, int first, int count, const int *list, double *out);

