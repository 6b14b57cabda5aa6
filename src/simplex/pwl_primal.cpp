// The piecewise-linear primal simplex: a feasible point over the whole
// ranges, then a primal run on the current pieces that crosses breakpoints
// within its iterations, with moves of nonbasic columns across breakpoints
// after it as a safeguard (simplex/pwl_primal.h).
#include "simplex/pwl_primal.h"

#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/pwl_objective.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/primal_pricing.h"
#include "simplex/primal_simplex.h"
#include "simplex/pwl_primal_breakpoints.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_work.h"

namespace {

double piece_left(const PwlWork *pwl, int32_t j, int32_t k) {
    return k == 0 ? pwl->model_lb[j] : pwl->piece_end[pwl->first_piece[j] + k - 1];
}

// Nonbasic status of a column with bounds lb, ub whose value is v: at the
// bound it sits on (fixed form when the range is within the fixed-variable
// tolerance), else free (superbasic at its value).
int32_t status_at_value(const SimplexWork *w, double lb, double ub, double v) {
    const double inf = w->lp.inf_bound;
    const double tol = w->run.feas_tol;
    if (lb > -inf && std::fabs(v - lb) <= tol * (1.0 + std::fabs(lb)))
        return ub < inf && ub - lb <= w->run.fix_tol ? NONBASIC_WIDE_LOWER : NONBASIC_AT_LOWER;
    if (ub < inf && std::fabs(v - ub) <= tol * (1.0 + std::fabs(ub))) return NONBASIC_AT_UPPER;
    return NONBASIC_FREE;
}

// Puts every column with pieces but without matrix entries on the end of
// a piece where its function is smallest (forbidden pieces left out): its
// term does not meet the rows, so that end is optimal whatever the rest
// of the model does, convex or not.  An end at an infinite bound toward
// which the piece falls wins (the objective is unbounded there).  Such a
// column is never moved again by the runs.
void place_separate_columns(SimplexWork *w) {
    PwlWork *pwl = w->pwl_work;
    const double inf = w->lp.inf_bound;
    for (int32_t j = 0; j < pwl->num_cols; j++) {
        if (!pwl_column(pwl, j) || w->lp.col_len[j] > 0 || w->basis.status[j] >= 0) continue;
        const int32_t f = pwl->first_piece[j];
        int32_t best_piece = -1;
        bool best_upper = false;
        double best = 0.0;
        for (int32_t k = 0; k < pwl->num_pieces[j]; k++) {
            const double s = pwl->piece_slope[f + k];
            if (s >= PWL_INFINITE) continue;
            const double c = pwl->piece_intercept[f + k];
            const double ends[2] = {piece_left(pwl, j, k), pwl->piece_end[f + k]};
            for (int e = 0; e < 2; e++) {
                const double t = ends[e];
                double v;
                if (t > -inf && t < inf)
                    v = s * t + c;
                else if (s == 0.0)
                    v = c;
                else
                    v = (t <= -inf) == (s > 0.0) ? -HUGE_VAL : HUGE_VAL;
                if (best_piece < 0 || v < best) {
                    best = v;
                    best_piece = k;
                    best_upper = e == 1;
                }
            }
        }
        if (best_piece < 0) continue;
        pwl_set_piece(w, j, best_piece);
        const double lo = w->lp.lb[j];
        const double up = w->lp.ub[j];
        int32_t st = best_upper ? NONBASIC_AT_UPPER : NONBASIC_AT_LOWER;
        if (st == NONBASIC_AT_LOWER && lo <= -inf) st = NONBASIC_FREE;
        if (st == NONBASIC_AT_UPPER && up >= inf) st = NONBASIC_FREE;
        w->basis.status[j] = st;
    }
}

// True when a non-convex (or discontinuous) term sits on a column that
// meets rows: the runs would find a local optimum only.
bool nonconvex_term_in_rows(const SimplexWork *w, const ModelData *d) {
    if (d->pwl.active <= 0 || d->pwl.seg_aux == nullptr) return false;
    for (int32_t j = 0; j < w->lp.num_cols; j++)
        if (d->pwl.seg_aux[j] == 1 && w->lp.col_len[j] > 0) return true;
    return false;
}

// The arrays of the search for a feasible point: every cost 0, plain
// columns on their bounds, columns with pieces over their usable range.
void load_feasibility_arrays(SimplexWork *w, const ModelData *d) {
    PwlWork *pwl = w->pwl_work;
    pwl->piece_state = PWL_STATE_FRESH;
    pwl_load_pieces(w, d);
    const int32_t n = pwl->num_cols;
    for (int32_t j = 0; j < n; j++) {
        pwl->cost[j] = 0.0;
        if (!pwl_column(pwl, j)) continue;
        int32_t a, b;
        pwl_usable_pieces(pwl, j, &a, &b);
        pwl->lb[j] = piece_left(pwl, j, a);
        pwl->ub[j] = pwl->piece_end[pwl->first_piece[j] + b];
    }
    pwl->obj_offset = 0.0;
    pwl->piece_state = PWL_STATE_FRESH;
}

// Puts every column with pieces on the piece that holds its current value
// and installs all pieces; a nonbasic column takes the status of the end
// of its piece it sits on.  Before the change the values are read with the
// bounds in force (basic values are kept relative to their lower bound, so
// the next run recomputes them).  The values are read in the build's
// arithmetic and rounded to the double bounds they are compared with.
template <typename Real>
void install_pieces_at_values(SimplexWork *w, const ModelData *d) {
    PwlWork *pwl = w->pwl_work;
    const int32_t n = pwl->num_cols;
    for (int32_t j = 0; j < n; j++) {
        if (!pwl_column(pwl, j)) continue;
        const double v = static_cast<double>(primal_var_value<Real>(w, j));
        int32_t a, b;
        pwl_usable_pieces(pwl, j, &a, &b);
        int32_t k = pwl_piece_of_value(pwl, j, v);
        if (k < a) k = a;
        if (k > b) k = b;
        pwl->cur_piece[j] = k;
        // The value stays for the status choice below.
        pwl->lb[j] = v;
    }
    pwl->piece_state = PWL_STATE_CHOSEN;
    double *values = pwl->lb;
    for (int32_t j = 0; j < n; j++) {
        if (!pwl_column(pwl, j) || w->basis.status[j] >= 0) continue;
        const double v = values[j];
        const int32_t k = pwl->cur_piece[j];
        const double lo = piece_left(pwl, j, k);
        const double up = pwl->piece_end[pwl->first_piece[j] + k];
        w->basis.status[j] = status_at_value(w, lo, up, v);
    }
    pwl_load_pieces(w, d);
}

// Reduced costs of the nonbasic columns with pieces from the duals of the
// current factor, and the moves across breakpoints they call for.  *moved
// gets the number of columns moved.  0 or 10001.
template <typename Real>
int move_to_better_pieces(SimplexWork *w, WorkCounter *counter, int32_t *moved) {
    *moved = 0;
    PwlWork *pwl = w->pwl_work;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    BasisFactorT<Real> *f = simplex_arrays<Real>(w)->lu;
    if (m == 0 || f == nullptr || f->head == nullptr) return 0;
    Env *env = work_env(w);
    Real *c = env_calloc_n<Real>(env, 2 * int64_t(m));
    int32_t *idx = env_calloc_n<int32_t>(env, 2 * (int64_t(m) + 1));
    Real *y = env_calloc_n<Real>(env, m);
    if (c == nullptr || idx == nullptr || y == nullptr) {
        env_free(env, c);
        env_free(env, idx);
        env_free(env, y);
        return ERR_OUT_OF_MEMORY;
    }
    Real *out_val = c + m;
    for (int32_t p = 0; p < m; p++) {
        const int32_t j = f->head[p];
        c[p] = j < n ? Real(w->lp.obj[j]) : Real(0);
    }
    SparseVectorT<Real> in{-1, idx, c};
    SparseVectorT<Real> out{-1, idx + m + 1, out_val};
    factor_btran(f, &in, &out, counter);
    if (out.count < 0) {
        for (int32_t i = 0; i < m; i++) y[i] = out.val[i];
    } else {
        for (int32_t k = 0; k < out.count; k++) y[out.idx[k]] = out.val[k];
    }
    const double tol = w->run.opt_tol;
    double ops = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const int32_t s = w->basis.status[j];
        if (s >= 0 || !pwl_column(pwl, j) || w->lp.col_len[j] == 0) continue;
        const bool at_lower = s == NONBASIC_AT_LOWER || s == NONBASIC_WIDE_LOWER;
        const bool at_upper = s == NONBASIC_AT_UPPER || s == NONBASIC_WIDE_UPPER;
        if (!at_lower && !at_upper) continue;
        Real dj = w->lp.obj[j];
        for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++)
            dj -= y[w->lp.row_ind[p]] * w->lp.values[p];
        ops += 2.0 * w->lp.col_len[j] + 4.0;
        const int32_t k = pwl->cur_piece[j];
        const int32_t fp = pwl->first_piece[j];
        int32_t a, b;
        pwl_usable_pieces(pwl, j, &a, &b);
        if (at_lower && k > a) {
            // On the breakpoint between pieces k - 1 and k: decreasing into
            // piece k - 1 pays its slope.
            const Real d_down = dj - pwl->piece_slope[fp + k] + pwl->piece_slope[fp + k - 1];
            if (d_down > tol) {
                pwl_set_piece(w, j, k - 1);
                w->basis.status[j] = NONBASIC_AT_UPPER;
                ++*moved;
            }
        } else if (at_upper && k < b) {
            const Real d_up = dj - pwl->piece_slope[fp + k] + pwl->piece_slope[fp + k + 1];
            if (d_up < -tol) {
                pwl_set_piece(w, j, k + 1);
                const double lo = w->lp.lb[j];
                const double up = w->lp.ub[j];
                w->basis.status[j] = up - lo <= w->run.fix_tol ? NONBASIC_WIDE_LOWER : NONBASIC_AT_LOWER;
                ++*moved;
            }
        }
    }
    work_counter_charge(counter, ops + 4.0 * m);
    env_free(env, c);
    env_free(env, idx);
    env_free(env, y);
    return 0;
}

// A nonbasic column on the breakpoint between pieces k - 1 and k is shown
// at the upper end of piece k - 1 rather than at the lower end of piece k:
// the same point, and the reduced cost is that of the piece the point
// ends, as the solution's quality measures read it.  At the optimum the
// move is dual feasible (the column did not want to go down).
void show_breakpoints_on_left_pieces(SimplexWork *w) {
    PwlWork *pwl = w->pwl_work;
    for (int32_t j = 0; j < pwl->num_cols; j++) {
        const int32_t s = w->basis.status[j];
        if (!pwl_column(pwl, j) || (s != NONBASIC_AT_LOWER && s != NONBASIC_WIDE_LOWER)) continue;
        int32_t a, b;
        pwl_usable_pieces(pwl, j, &a, &b);
        const int32_t k = pwl->cur_piece[j];
        if (k <= a) continue;
        pwl_set_piece(w, j, k - 1);
        w->basis.status[j] = NONBASIC_AT_UPPER;
    }
}

// Objective of the run in user units with the intercepts of the pieces.
void record_objective(SimplexWork *w) {
    const double scale = w->lp.obj_scale != 0.0 ? w->lp.obj_scale : 1.0;
    const double obj = primal_objective(w, 0) + w->pwl_work->obj_offset / scale;
    w->run.objective = obj;
    w->run.obj_bound = obj;
}

// Prepares the next primal run after the arrays changed under the basis.
void restart_run(SimplexWork *w) {
    w->status = 1;
    w->factor.refactor_request = REFACTOR_FIRST;
    rowwise_matrix_invalidate(&w->lp.rowwise);
    PrimalPricing *pp = w->pricing.primal_pricing;
    if (pp != nullptr) {
        pp->duals_state = 0;
        pp->dj_state = 0;
    }
}


// Infinite lower bounds with a finite upper bound.  The data of an LP with
// piecewise-linear terms keep the user's columns (none is stored negated),
// and a first piece of a column without a lower bound is such a range; the
// primal simplex measures basic values from the lower bound and treats a
// basic column without one as free, so these columns get a finite lower
// bound for the time of a run: their upper bound less a wide margin.  A run
// that ends with one of them on that bound is repeated with wider margins,
// up to the last one, where the objective counts as unbounded.
constexpr double ARTIFICIAL_FIRST = 1e3;
constexpr double ARTIFICIAL_GROWTH = 100.0;
constexpr double ARTIFICIAL_LAST = 1e13;

// The lower bound column j has without stand-ins: the left end of its
// current piece (of its first usable piece while the pieces are not
// chosen), else the model's.
double true_lower(const SimplexWork *w, const ModelData *d, int32_t j) {
    const PwlWork *pwl = w->pwl_work;
    if (!pwl_column(pwl, j)) return d->lin.lb[j];
    if (pwl->cur_piece[j] >= 0) return piece_left(pwl, j, pwl->cur_piece[j]);
    int32_t a, b;
    pwl_usable_pieces(pwl, j, &a, &b);
    return piece_left(pwl, j, a);
}

// Puts the stand-ins in place; true when there is any.
bool set_artificial_lower(SimplexWork *w, const ModelData *d, double width) {
    const double inf = w->lp.inf_bound;
    bool any = false;
    for (int32_t j = 0; j < w->lp.num_cols; j++) {
        const double ub = w->lp.ub[j];
        if (ub >= inf || true_lower(w, d, j) > -inf) continue;
        w->lp.lb[j] = ub - width * (1.0 + std::fabs(ub));
        any = true;
    }
    return any;
}

// True when a column sits on its stand-in (nonbasic there, or basic
// within the feasibility tolerance of it).
template <typename Real>
bool artificial_lower_active(const SimplexWork *w, const ModelData *d) {
    const double inf = w->lp.inf_bound;
    for (int32_t j = 0; j < w->lp.num_cols; j++) {
        const double lb = w->lp.lb[j];
        if (lb <= -inf || w->lp.ub[j] >= inf || true_lower(w, d, j) > -inf) continue;
        if (primal_var_value<Real>(w, j) <= Real(lb + w->run.feas_tol * (1.0 + std::fabs(lb))))
            return true;
    }
    return false;
}

// Gives the columns their infinite lower bounds back.
void clear_artificial_lower(SimplexWork *w, const ModelData *d) {
    const double inf = w->lp.inf_bound;
    for (int32_t j = 0; j < w->lp.num_cols; j++) {
        const double lo = true_lower(w, d, j);
        if (lo <= -inf) w->lp.lb[j] = lo;
    }
}

// One primal run on the arrays as they are, with stand-ins for infinite
// lower bounds widened while the run ends optimal on one of them or
// infeasible.  0 or an error code.
template <typename Real>
int primal_run(Model *model, SimplexWork *w, const ModelData *d, WorkCounter *counter,
               SimplexRunOutcome *outcome, int *final_status) {
    for (double width = ARTIFICIAL_FIRST;; width *= ARTIFICIAL_GROWTH) {
        const bool any = set_artificial_lower(w, d, width);
        restart_run(w);
        KSM_TRY(primal_simplex_run<Real>(model, counter, outcome, final_status));
        if (!any || *outcome != SIMPLEX_RUN_NONE) return 0;
        if (w->status == KSM_OPTIMAL) {
            if (!artificial_lower_active<Real>(w, d)) return 0;
            if (width >= ARTIFICIAL_LAST) {
                w->status = KSM_UNBOUNDED;
                return 0;
            }
        } else if (w->status != KSM_INFEASIBLE || width >= ARTIFICIAL_LAST) {
            return 0;
        }
    }
}

// The runs of pwl_primal_simplex on the created record.
template <typename Real>
int pwl_primal_runs(Model *model, SimplexWork *w, ModelData *d, WorkCounter *counter,
                    SimplexRunOutcome *outcome, int *final_status) {
    PwlWork *pwl = w->pwl_work;
    bool searched_again = false;
    for (int32_t run = 0;; run++) {
        if (run >= PWL_PRIMAL_MAX_RUNS) {
            w->status = KSM_NUMERIC;
            return 0;
        }
        if (pwl->piece_state == PWL_STATE_FRESH) {
            // A feasible point over the whole ranges.
            load_feasibility_arrays(w, d);
            KSM_TRY(primal_run<Real>(model, w, d, counter, outcome, final_status));
            // Whatever ended the search, the columns go onto the pieces of
            // their values, so that the objective of any point left is the
            // piecewise-linear one.
            install_pieces_at_values<Real>(w, d);
            place_separate_columns(w);
            if (*outcome != SIMPLEX_RUN_NONE || w->status != KSM_OPTIMAL) return 0;
        } else if (pwl->piece_state != PWL_STATE_INSTALLED) {
            // Pieces chosen by a start: installed as they are.
            pwl_load_pieces(w, d);
            place_separate_columns(w);
        }
        KSM_TRY(primal_run<Real>(model, w, d, counter, outcome, final_status));
        if (*outcome != SIMPLEX_RUN_NONE) return 0;
        if (w->status == KSM_INFEASIBLE && !searched_again) {
            // A run on pieces starts from a point inside them; an infeasible
            // verdict there (a start that was not feasible, or trouble) is
            // checked by a new search over the whole ranges.
            searched_again = true;
            pwl->piece_state = PWL_STATE_FRESH;
            continue;
        }
        if (w->status != KSM_OPTIMAL) return 0;
        int32_t moved = 0;
        KSM_TRY(move_to_better_pieces<Real>(w, counter, &moved));
        if (moved == 0) {
            show_breakpoints_on_left_pieces(w);
            record_objective(w);
            return 0;
        }
    }
}

}  // namespace

template <typename Real>
int pwl_primal_simplex(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                       int *final_status) {
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    ModelData *d = model != nullptr ? model_lp_data(model) : nullptr;
    if (w == nullptr || d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (nonconvex_term_in_rows(w, d)) {
        set_model_error(model, ERR_NOT_SUPPORTED, 0,
                        "Non-convex piecewise-linear objectives need the MIP search");
        return ERR_NOT_SUPPORTED;
    }
    KSM_TRY(pwl_work_create(model));
    const int rc = pwl_primal_runs<Real>(model, w, d, counter, outcome, final_status);
    // The stand-ins of infinite lower bounds end with the runs; the basic
    // values are recomputed from the bounds by whatever reads them next.
    clear_artificial_lower(w, d);
    return rc;
}

template int pwl_primal_simplex<double>(Model *, WorkCounter *, SimplexRunOutcome *, int *);
template int pwl_primal_simplex<long double>(Model *, WorkCounter *, SimplexRunOutcome *, int *);

int pwl_primal_simplex_ext(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                           int *final_status) {
    return pwl_primal_simplex<long double>(model, counter, outcome, final_status);
}

int pwl_pieces_without_rows(Model *model) {
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    ModelData *d = model != nullptr ? model_lp_data(model) : nullptr;
    if (w == nullptr || d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    KSM_TRY(pwl_work_create(model));
    PwlWork *pwl = w->pwl_work;
    for (int32_t j = 0; j < pwl->num_cols; j++) pwl->cur_piece[j] = pwl_column(pwl, j) ? 0 : -1;
    pwl->piece_state = PWL_STATE_CHOSEN;
    pwl_load_pieces(w, d);
    // Without rows no column has entries: each goes to its best end.
    place_separate_columns(w);
    return 0;
}
