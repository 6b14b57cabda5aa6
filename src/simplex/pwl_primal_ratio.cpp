// The breakpoint ratio test inside the primal simplex run on a model with
// piecewise-linear terms, and the piece changes of its step
// (simplex/pwl_primal_ratio.h).
#include "simplex/pwl_primal_ratio.h"

#include <cmath>

#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "simplex/basis_factor.h"
#include "simplex/primal_pricing.h"
#include "simplex/primal_simplex.h"
#include "simplex/pwl_primal_breakpoints.h"
#include "simplex/pwl_ratio.h"
#include "simplex/pwl_work.h"

namespace {

template <typename Real>
inline int32_t entry_row(const SparseVectorT<Real> *col, int32_t k) {
    return col->count >= 0 ? col->idx[k] : k;
}

// Value of the basic variable j at position value xb (measured from its
// lower bound when that is finite).
template <typename Real>
inline Real basic_value(const SimplexWork *work, int32_t j, Real xb) {
    const double lb = work->lp.lb[j];
    return lb > -work->lp.inf_bound ? xb + Real(lb) : xb;
}

// True when basic column j with pieces can cross a breakpoint moving
// along -alpha: it has a further usable piece that way.
bool can_cross(const SimplexWork *work, int32_t j, double alpha) {
    const PwlWork *pwl = work->pwl_work;
    if (j >= work->lp.num_cols || !pwl_column(pwl, j) || work->lp.col_len[j] == 0) return false;
    const int32_t k = pwl->cur_piece[j];
    if (k < 0) return false;
    int32_t first = 0, last = 0;
    pwl_usable_pieces(pwl, j, &first, &last);
    return alpha > 0 ? k > first : k < last;
}

}  // namespace

template <typename Real>
int pwl_primal_ratio(SimplexWork *work, int32_t q, double d_q, double p,
                     const SparseVectorT<Real> *col, const Real *xb, double *t, int32_t *entry,
                     Real *theta, Real *pivot, bool *used, WorkCounter *counter) {
    *used = false;
    PwlWork *pwl = work->pwl_work;
    if (pwl == nullptr) return 0;
    pwl->primal_ratio_used = 0;
    pwl->leave_entry = -1;
    pwl->leave_target = PWL_TARGET_NONE;
    const PrimalPricing *pp = work->pricing.primal_pricing;
    if (pp == nullptr || pp->infeas_count != 0 || pwl->piece_state != PWL_STATE_INSTALLED ||
        pwl->cur_piece == nullptr)
        return 0;
    // Slope of the objective along the ray at step 0.
    const double slope0 = work->basis.enter_dir == 1 ? -d_q : d_q;
    if (!(slope0 < 0.0)) return 0;
    const int32_t m = work->lp.num_rows;
    const int32_t cnt = col->count >= 0 ? col->count : m;
    const int32_t *head = simplex_arrays<Real>(work)->lu->head;
    bool crossing = false;
    for (int32_t k = 0; k < cnt && !crossing; k++) {
        const double a = static_cast<double>(col->val[k]);
        if (std::fabs(a) > p) crossing = can_cross(work, head[entry_row(col, k)], a);
    }
    if (!crossing) return 0;

    Env *env = work_env(work);
    Real *value = env_calloc_n<Real>(env, cnt);
    int32_t *cols = env_calloc_n<int32_t>(env, cnt);
    char *codes = env_calloc_n<char>(env, cnt);
    if (cnt > 0 && (value == nullptr || cols == nullptr || codes == nullptr)) {
        env_free(env, value);
        env_free(env, cols);
        env_free(env, codes);
        return ERR_OUT_OF_MEMORY;
    }
    const double inf = work->lp.inf_bound;
    const double ftol = work->run.feas_tol;
    for (int32_t k = 0; k < cnt; k++) {
        const int32_t i = entry_row(col, k);
        const int32_t j = head[i];
        const Real x = basic_value<Real>(work, j, xb[i]);
        value[k] = x;
        cols[k] = j;
        char code = static_cast<char>(work->pricing.row_state[i]);
        // The primal codes a basic variable without lower bound 'F'; a
        // finite upper bound still stops it.
        if (code == 'F' && work->lp.ub[j] < inf)
            code = x >= Real(work->lp.ub[j] - ftol) ? 'U' : 'N';
        codes[k] = code;
    }
    PwlRatioColumn<Real> c{};
    c.count = cnt;
    c.alpha = col->val;
    c.value = value;
    c.col = cols;
    c.code = codes;
    c.lb = work->lp.lb;
    c.ub = work->lp.ub;
    c.threshold = p;
    // Optimality phase: no basic value may leave its bounds.
    c.weight = INFINITY;
    c.reduced_cost = slope0;
    // An entering column that may pass breakpoints of its own takes part
    // with them; otherwise its own range stops the step.
    const bool own_pieces = pwl->target_piece >= 0 && pwl_column(pwl, q);
    c.own_range = own_pieces ? inf : *t;
    c.entering_col = own_pieces ? q : -1;
    c.entering_value = static_cast<Real>(work->basis.enter_value);
    c.entering_dir = work->basis.enter_dir == 1 ? -1 : 1;
    c.feas_tol = ftol;
    c.inf_bound = inf;
    PwlRatioResult res{};
    const int rc = pwl_ratio_test<Real>(env, pwl, &c, counter, &res);
    Real leave_alpha = 0;
    if (res.leaving >= 0) leave_alpha = std::fabs(col->val[res.leaving]);
    env_free(env, value);
    env_free(env, cols);
    env_free(env, codes);
    if (rc != 0) return rc;
    // The cases the ordinary test decides.
    if (res.unbounded != 0) return 0;
    if (*t < inf && res.step > *t + 1e-12 * (1.0 + *t)) return 0;
    if (res.leaving >= 0) {
        *entry = res.leaving;
        *theta = res.step;
        *pivot = leave_alpha;
        pwl->leave_entry = res.leaving;
        pwl->leave_target = res.target_piece;
    } else if (res.own_move != 0) {
        *entry = -1;
        if (own_pieces) {
            // The entering column stops on breakpoint b of its own: at the
            // upper end of piece b going up, at the lower end of piece
            // b + 1 going down.
            const int32_t b = res.target_piece;
            pwl->target_piece = c.entering_dir > 0 ? b : b + 1;
            pwl->step_length = res.step;
            *t = res.step;
        }
        *theta = *t;
    } else {
        return 0;
    }
    pwl->primal_step = res.step;
    pwl->primal_threshold = p;
    pwl->primal_ratio_used = 1;
    *used = true;
    return 0;
}

template <typename Real>
void pwl_primal_ratio_commit(SimplexWork *work, const SparseVectorT<Real> *col, Real *xb,
                             Real *ranges) {
    PwlWork *pwl = work->pwl_work;
    if (pwl == nullptr) return;
    pwl->basic_costs_moved = 0;
    if (pwl->primal_ratio_used == 0) return;
    pwl->primal_ratio_used = 0;
    const int32_t leave = work->basis.leave_pos;
    if (leave != pwl->leave_entry) return;
    const int32_t m = work->lp.num_rows;
    const int32_t cnt = col->count >= 0 ? col->count : m;
    const int32_t *head = simplex_arrays<Real>(work)->lu->head;
    const double inf = work->lp.inf_bound;
    const double step = pwl->primal_step;
    for (int32_t k = 0; k < cnt; k++) {
        const double a = static_cast<double>(col->val[k]);
        if (!(std::fabs(a) > pwl->primal_threshold)) continue;
        const int32_t i = entry_row(col, k);
        const int32_t j = head[i];
        if (!can_cross(work, j, a)) continue;
        const Real x = basic_value<Real>(work, j, xb[i]);
        const int32_t now = pwl->cur_piece[j];
        int32_t first = 0, last = 0;
        pwl_usable_pieces(pwl, j, &first, &last);
        int32_t piece;
        if (k == leave) {
            if (pwl->leave_target < PWL_TARGET_FIRST_LEFT) continue;
            piece = a > 0 ? pwl->leave_target + 1 : pwl->leave_target;
        } else {
            piece = pwl_piece_of_value(pwl, j, static_cast<double>(x - Real(step) * col->val[k]));
            if (a > 0 && piece > now) piece = now;
            if (a < 0 && piece < now) piece = now;
        }
        if (piece < first) piece = first;
        if (piece > last) piece = last;
        if (piece == now) {
            // The leaving column leaves at that end of its piece.
            if (k == leave) work->pricing.row_state[i] = a > 0 ? 'L' : 'U';
            continue;
        }
        pwl_set_piece(work, j, piece);
        const double lb = work->lp.lb[j];
        xb[i] = lb > -inf ? x - Real(lb) : x;
        ranges[i] = Real(primal_position_range(work, j));
        // The class follows the new piece: the leaving column's end, 'F'
        // on a first piece without lower bound (its value is then its xb),
        // else inside, for the value update to classify after the step.
        if (k == leave)
            work->pricing.row_state[i] = a > 0 ? 'L' : 'U';
        else
            work->pricing.row_state[i] = lb > -inf ? 'N' : 'F';
        pwl->basic_costs_moved = 1;
    }
}

void pwl_primal_ratio_done(SimplexWork *work) {
    PwlWork *pwl = work->pwl_work;
    if (pwl == nullptr || pwl->basic_costs_moved == 0) return;
    pwl->basic_costs_moved = 0;
    PrimalPricing *pp = work->pricing.primal_pricing;
    if (pp == nullptr) return;
    pp->duals_state = 0;
    pp->dj_state = 0;
}

template int pwl_primal_ratio<double>(SimplexWork *, int32_t, double, double,
                                      const SparseVectorT<double> *, const double *, double *,
                                      int32_t *, double *, double *, bool *, WorkCounter *);
template int pwl_primal_ratio<long double>(SimplexWork *, int32_t, double, double,
                                           const SparseVectorT<long double> *, const long double *,
                                           double *, int32_t *, long double *, long double *,
                                           bool *, WorkCounter *);
template void pwl_primal_ratio_commit<double>(SimplexWork *, const SparseVectorT<double> *,
                                              double *, double *);
template void pwl_primal_ratio_commit<long double>(SimplexWork *,
                                                   const SparseVectorT<long double> *,
                                                   long double *, long double *);
