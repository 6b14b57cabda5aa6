// Pricing of the primal simplex: the record that holds its state (duals,
// pricing weights, the candidate scan, the ranges of the basic variables
// and the run state of the primal method), the simplex multipliers, the
// partial rule and the weighted rules (steepest edge, devex and the
// quick-start steepest edge).
//
// Sign convention: d_j = c_j - y^T a_j for a structural column and -y_i for
// the slack of row i; a variable at its lower bound is attractive when
// d_j < -T, at its upper bound when d_j > T, a free nonbasic variable
// always.  T is the optimality tolerance in phase 2 and phase1_weight times
// phase1_scale in phase 1.
#pragma once

#include <cstdint>
#include <type_traits>

struct Env;
struct SimplexWork;
struct WorkCounter;
template <typename Real>
struct SparseVectorT;

constexpr int32_t PRIMAL_LADDER_LEN = 60;

// The values of the pricing record in the arithmetic of a build (Real =
// double, or long double in the extended build); only the active build's
// set (the workspace's `extended` flag) is allocated.
template <typename Real>
struct PrimalPricingArrays {
    Real *weights;        // n + m: steepest-edge or devex weight
    Real *shift_vec;      // m + 1: row activity of the bound shifts
    Real *duals;          // m + 1: y
    Real *ranges;         // m + 1: ub - lb of the basic variable per position, or inf_bound
    Real *dual_weights;   // dual steepest-edge weights taken over from the dual, or null
    Real *ratio_val_buf;  // 2m: breakpoint ratios of the long-step ratio test
    Real *prow_val;       // n + m: dense pivot row of the weighted rules
    Real *tau;            // m: steepest-edge update vector by row
    Real enter_dj;        // reduced cost of the entering variable (true sign)
    Real pivot;           // the last basis change's pivot as the factor's pivot_from_col holds it
    Real duals_fix_val;   // duals_state 2: reduced cost of the variable that entered there
};

// One record per workspace.  The arrays are allocated by the primal
// start-up and freed by primal_pricing_free.
struct PrimalPricing {
    double phase1_weight;        // cost per unit of violation of a basic variable in phase 1
    int32_t iters_since_factor;  // iterations since the last factorization
    int32_t pricing_stage;       // 1 until phase 2 is first reached, then 2
    int32_t duals_state;         // 0 stale, 1 current, 2 current for the previous basis (the
                                 // correction is duals_fix_val at position duals_fix_pos)
    int32_t dj_state;            // weighted rules: 0 stale, 1 current, 2 updated for a pending change
    int32_t composite_phase1;    // 1: phase-1 costs include the objective
    int32_t scale_col_bound;     // columns below it are scored per entry in partial pricing
    int32_t ratio_col_bound;     // columns below it get the length preference of the ratio test
    int32_t *cand_list;          // n + m: weighted rules: candidate list; partial rule: cyclic
                                 // scan list (mode 1) or next links of the buckets (mode 2)
    int32_t cand_count;          // partial rule: entries to scan once a candidate was found
    int32_t scan_pos;
    int32_t scan_end;
    double *ladder;              // 60 score thresholds
    int32_t best_cand;           // weighted rules: chosen candidate, -1 none
    int32_t cand_level;
    int32_t refresh_period;      // partial rule: factorizations between full passes
    int32_t rebuild_count;
    int32_t list_mode;           // partial rule: 1 cyclic list, 2 bucket lists
    int32_t partial_state;
    int32_t *bucket_head;        // 101: first variable of buckets 1 to 100 (-1 empty); entry 0
                                 // is -2 while a full pass is owed before the buckets are used
    int32_t *bucket_tail;        // 101: last variable of buckets 1 to 100
    uint8_t *in_bucket;          // n + m: 1 while the variable is linked into a bucket
    double size_measure;         // 0.05 m (m^2/n)^0.35, used by the choice of rule
    double phase1_scale;         // 1e-7 at start; lowered before infeasibility is declared
    int32_t examined_count;      // partial rule mode 2: entries examined since the last full pass
    int32_t shift_factor_count;  // partial rule mode 2: factorization and update count at the
    int32_t shift_updates;       // last shift of the bucket lists (one shift per update count)
    int32_t duals_fix_pos;       // duals_state 2: basis position of the last basis change
    int32_t *ratio_idx_buf;      // 2m: breakpoint positions of the long-step ratio test

    // Pivot row of the weighted rules: dense values over n + m variables
    // with the list of touched variables.
    int32_t *prow_idx;
    int32_t prow_count;
    uint8_t *ref_frame;  // n + m: 1 for the variables of the reference framework

    // Run state of the primal method.
    int32_t infeas_count;        // infeasible basic variables (0: phase 2)
    int32_t classified;          // 1 once the basic values of this run were classified
    double infeas_sum;           // their total violation at the last values computation
    double dual_infeas_max;      // largest |d_j| over the dual infeasibilities of the last full pass
    int32_t pricing_param;       // SimplexPricing (-1 automatic)
    int32_t feasibility_only;    // 1 when the objective may be dropped
    int32_t obj_sense;           // +1 or -1, multiplies logged objectives
    double sdisp_iterations;     // iterations counted for the progress-line cadence
    double sdisp_last;
    double sdisp_interval;
    int32_t log_count;
    int32_t stall_count;
    double last_log_infeas;      // infeasibility at the previous progress line
    double last_log_objective;   // objective at the previous progress line
    int32_t degen_count;
    int32_t degen_mark;
    double degen_mark_iter;
    double perturb_value;        // current bound-perturbation magnitude
    double perturb_base;         // PerturbValue of the environment
    double perturb_iter;         // iteration at which a perturbation is due, -1 none
    int32_t restart_perturb;
    double max_basic_cost;
    double max_basic_dj;
    int32_t rejected_best_cand;
    int32_t parked_free_count;
    int32_t parked_free_releases;  // parked free columns offered again before an infeasible verdict
    int32_t enter_prev_status;
    int32_t dual_inaccuracy_count;
    int32_t no_progress_passes;  // driver passes without a new iteration (partial rule)
    double no_progress_iter;
    double theta;                // step of the last ratio test (magnitude)
    int32_t in_retry;            // 1 while the best rejected candidate is retried
    int32_t factor_count_seen;   // factor_count after the last post-factorization sync
    int32_t unbounded_var;       // variable along which a ray was confirmed, -1 none

    PrimalPricingArrays<double> arrays_d;       // the double build's values
    PrimalPricingArrays<long double> arrays_x;  // the extended build's values
};

// The values of the build Real in the record.
template <typename Real>
inline PrimalPricingArrays<Real> *primal_pricing_arrays(PrimalPricing *pp) {
    if constexpr (std::is_same_v<Real, double>)
        return &pp->arrays_d;
    else
        return &pp->arrays_x;
}
template <typename Real>
inline const PrimalPricingArrays<Real> *primal_pricing_arrays(const PrimalPricing *pp) {
    return primal_pricing_arrays<Real>(const_cast<PrimalPricing *>(pp));
}

// Allocates a zero-filled record and stores it in the workspace (nothing
// when one exists); 0 or 10001.  The value arrays are allocated by the
// start-up of the workspace's build.
int primal_pricing_alloc(SimplexWork *work);
// Frees the record with all its arrays; safe without record.
void primal_pricing_free(SimplexWork *work);

// Threshold T of the current phase.
double primal_threshold(const SimplexWork *work);
// Phase cost of the basic variable at a basis position (objective part when
// in phase 2 or composite phase 1, plus or minus phase1_weight for the
// classes 'A' and 'B').
double primal_phase_cost(const SimplexWork *work, int32_t pos);
// Reduced cost of variable j under the current duals (costs dropped in
// pure phase 1).
template <typename Real>
Real primal_reduced_cost(const SimplexWork *work, int32_t j);
// Reduced cost of the basic variable j under the current duals, with the
// phase cost of its position's class: 0 when the duals solve the basis
// exactly, so its size measures their error.
template <typename Real>
Real primal_basic_reduced_cost(const SimplexWork *work, int32_t j);

// Duals: make the build's duals current: from state 2 by the BTRAN of the
// correction (the entered variable's reduced cost at its position, since
// every other basic cost is unchanged), else by a full BTRAN of the phase
// costs.
template <typename Real>
void primal_compute_duals(SimplexWork *work, WorkCounter *counter);
// After a basis change at position r under the partial rule, with d_q the
// reduced cost of the entering variable under the current duals: the duals
// become current for the previous basis (state 2), or stay stale.  The
// correction is applied once the factor holds the new basis; a
// factorization or a change of phase costs makes the duals stale instead.
template <typename Real>
void primal_duals_note_pivot(SimplexWork *work, int32_t r, Real d_q);
template <typename Real>
void primal_compute_duals_norm(SimplexWork *work, WorkCounter *counter);

// Partial pricing: the entering variable (-1 none); *d gets its reduced
// cost (true sign).  A free nonbasic variable met in the scan is taken at
// once; otherwise the most negative score among the attractive variables
// examined wins, the first found on ties.  Mode 1 scans the cyclic list
// from scan_pos; mode 2 walks the buckets from the most attractive one
// down and stops once a candidate was found and cand_count entries were
// examined.  Mode 2 returns -1 at once while a full pass is owed
// (bucket_head[0] == -2, or more than 3 (n + m) entries examined since the
// last one): the optimality check that follows makes it.
template <typename Real>
int32_t primal_price_partial(SimplexWork *work, Real *d, WorkCounter *counter);
// Full pass of the partial rule: dual-infeasibility measures over all
// nonbasic variables; mode 1 restarts the scan at the front of the list,
// mode 2 rebuckets every nonbasic variable in index order.
template <typename Real>
void primal_reset_partial(SimplexWork *work, WorkCounter *counter);

// Bucket lists of partial pricing mode 2.  Bucket of a nonbasic variable
// by its sign-adjusted reduced cost g (negative is attractive): with v = |g|
// (divided by col_len + 0.01 for structural columns below scale_col_bound)
// and e its base-2 exponent clamped to [-15, 34], bucket e + 65 when g < 0,
// else 35 - e; 100 for a free variable.  Higher buckets are examined first.
int32_t primal_partial_bucket(const SimplexWork *work, int32_t j, double g);
// Allocates the bucket arrays when absent (0 or 10001) and marks the
// buckets as owing a full pass.
int primal_partial_alloc(SimplexWork *work);
// Ages the bucket lists of mode 2: every list below the top bucket moves
// one bucket up (the list of bucket 99 is followed by that of bucket 98,
// bucket 1 is left empty), so that entries whose reduced costs were last
// computed many pivots ago come up for examination before the next full
// pass.  The order within the lists is kept.
void primal_partial_shift_buckets(PrimalPricing *pp);
// A variable that left the basis under the partial rule joins the lowest
// bucket, so that it is examined again before the next full pass.
void primal_partial_note_leaving(SimplexWork *work, int32_t p);
// Start-up choice of the partial rule's list mode and refresh period from
// the model's size: refresh_period = floor(n^2 / (max(nnz, n) m)); the
// bucket lists (mode 2) when nnz > 0, refresh_period >= 2, pricing <= 0,
// the KEST_PAR_PRIMALPARTIAL parameter is not 1 and either a start point is
// given with at least 5 m superbasic variables, or none is given, the
// method-switch count s is at most 1 and there are no superbasic
// variables; otherwise the cyclic list (mode 1) with refresh_period 0.  A
// nonzero parameter value is kept as the mode.
void primal_partial_choose_mode(PrimalPricing *pp, int32_t m, int32_t n, int64_t nnz, int pricing,
                                int partial_param, bool start_point, int32_t superbasic_count,
                                int32_t s);

#include "simplex/primal_weights.h"
