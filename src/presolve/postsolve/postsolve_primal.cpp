// Postsolve of primal vectors: the replay of a reduction log on a point
// (uncrush_replay) and on a pair of bound vectors (uncrush_replay_bounds),
// their entries that size the vectors and the scratch, and the split of two
// merged parallel columns.
#include "presolve/postsolve/postsolve_primal.h"

#include <cmath>
#include <cstring>

#include "model/genconstr_bounds.h"
#include "model/nl_eval.h"
#include "model/simplex_codes.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// Infinite values and activities inside the replay.
constexpr double REPLAY_INF = 1e30;
// The value of a point that is not known.
constexpr double REPLAY_UNKNOWN = 1e101;
// A general-constraint minimum or maximum keeps a current value that lies
// this close on the allowed side of the rule's value (the double just below
// 1e-5), and never farther than FeasibilityTol, with which the general
// constraints of the original model are measured.
constexpr double GROUP_KEEP_TOL = 9.999999999999999e-6;
// The interval replay of a column removed with its rows closes an empty
// interval narrower than this (the double just below 1e-4) to one point.
constexpr double CRUSH_CLOSE_TOL = 9.999999999999999e-5;
// A column recomputed from its rows is put at 0 when its interval holds 0
// within this.
constexpr double CRUSH_ZERO_TOL = 1e-10;
// ... and at its lower end when that lies above this, else at its upper end.
constexpr double CRUSH_LOWER_LIMIT = -1e6;
// Steps of the filling of removed row entries: unlimited moves before the
// last infinite entry, and the remaining deficit that counts as covered.
constexpr double FILL_STEP = 1e31;
constexpr double FILL_COVERED = -1e-13;
// Tolerances of the integrality repair of a parallel split.
constexpr double SPLIT_INT_TOL = 1e-5;
constexpr double SPLIT_MERGED_INT_TOL = 1e-4;
constexpr double SPLIT_BOUND_TOL = 1e-4;
constexpr double SPLIT_STATUS_TOL = 1e-13;
// The starting violation of the split candidates.
constexpr double SPLIT_NO_VIOLATION = 1e100;

// ---- Checks shared by both replays ----

// 10005 for a log whose records are not all in primal-only form: the short
// reader must not take a full-form payload for its own.
int check_short_form(const ReductionLog *log) {
    if (log->primal_only == 0) return ERR_DATA_NOT_AVAILABLE;
    for (const ReductionRecord *rec = log->records; rec != nullptr; rec = rec->next)
        if (rec->form != REDREC_FORM_SHORT &&
            (rec->type == REDREC_SUBST_COL || rec->type == REDREC_AGG_DOUBLE))
            return ERR_DATA_NOT_AVAILABLE;
    return 0;
}

// 10002 when the log keeps columns but no presolved vector is given.
int check_presolved_given(const ReductionLog *log, const double *presolved) {
    if (presolved != nullptr || log->col_map == nullptr) return 0;
    for (int32_t j = 0; j < log->num_cols; j++)
        if (log->col_map[j] >= 0) return ERR_NULL_ARGUMENT;
    return 0;
}

void scatter(const ReductionLog *log, const double *presolved, double *x) {
    if (presolved == nullptr || log->col_map == nullptr) return;
    for (int32_t j = 0; j < log->num_cols; j++) {
        const int32_t p = log->col_map[j];
        if (p >= 0) x[j] = presolved[p];
    }
}

// ---- Point rules ----

double dot(int32_t n, const int32_t *cols, const double *coefs, const double *x) {
    double sum = 0.0;
    for (int32_t k = 0; k < n; k++) sum += coefs[k] * x[cols[k]];
    return sum;
}

// The expression scratch of a replay: an operand stack and child counts of
// `size` entries (the log's largest node count), and the length of x.
struct ExprScratch {
    double *values;
    int32_t *counts;
    int32_t size;
    int64_t num_vars;
};

// The value of a kind-6 rule: the expression held in prefix-array form
// (parents in the starts, opcodes in the term columns, data in the
// coefficients) at x.  Unknown when it uses an unknown value, or when the
// record holds more nodes than the scratch was sized for; a NaN value is
// unknown too, so that no rule combines with it.
double expression_value(const RedGroups *g, const double *x, const ExprScratch &scratch) {
    if (g->n > scratch.size) return REPLAY_UNKNOWN;
    double v = REPLAY_UNKNOWN;
    nl_expr_eval_scratch(g->n, g->term_cols, g->term_coefs, g->starts, x, scratch.num_vars, &v,
                         scratch.values, scratch.counts);
    return std::isnan(v) ? REPLAY_UNKNOWN : v;
}

// The value of the rule of a type-3 or type-19 record at x.
double group_rule_value(const RedGroups *g, double int_tol, const double *x,
                        const ExprScratch &scratch) {
    const int32_t kind = g->kind_word & REDGROUP_KIND_MASK;
    switch (kind) {
    case REDGROUP_MIN:
    case REDGROUP_MAX: {
        double v = g->start_value;
        for (int32_t i = 0; i < g->n; i++) {
            const int32_t b = g->starts[i];
            const double group =
                dot(g->starts[i + 1] - b, g->term_cols + b, g->term_coefs + b, x) +
                g->group_constants[i];
            v = kind == REDGROUP_MIN ? std::fmin(v, group) : std::fmax(v, group);
        }
        return v;
    }
    case REDGROUP_COUNT: {
        double v = 0.0;
        for (int32_t k = 0; k < g->n; k++)
            if (std::fabs(x[g->term_cols[k]]) > int_tol) v += g->term_coefs[k];
        return v;
    }
    case REDGROUP_L1: {
        double v = 0.0;
        for (int32_t k = 0; k < g->n; k++) v += g->term_coefs[k] * std::fabs(x[g->term_cols[k]]);
        return v;
    }
    case REDGROUP_L2: {
        double v = 0.0;
        for (int32_t k = 0; k < g->n; k++) {
            const double xk = x[g->term_cols[k]];
            v += g->term_coefs[k] * xk * xk;
        }
        return std::sqrt(v);
    }
    case REDGROUP_LINF: {
        double v = 0.0;
        for (int32_t k = 0; k < g->n; k++) v = std::fmax(v, std::fabs(x[g->term_cols[k]]));
        return v;
    }
    case REDGROUP_NL_EXPR:
        return expression_value(g, x, scratch);
    default:
        return 0.0;
    }
}

// How the value v of a type-19 rule combines with the column's current x;
// keep is the largest distance at which a minimum or maximum keeps x.
double group_combine(int32_t kind, int32_t flag, double x, double v, double keep) {
    if (flag >= 2) return v;
    switch (kind) {
    case REDGROUP_MIN:
        return flag == 1 && v <= x && x - v <= keep ? x : v;
    case REDGROUP_MAX:
        return flag != 1 && x <= v && v - x <= keep ? x : v;
    case REDGROUP_COUNT:
    case REDGROUP_ZERO:
        return v;
    default:
        return flag == 1 ? std::fmax(x, v) : std::fmin(x, v);
    }
}

// Gives the removed entries of a row  sum coefs * columns >= rhs  values
// that satisfy it: first each at its bound of least activity, then, when
// that leaves a deficit, moving them in their ranked order.  The sums are
// held in extended precision; each product is formed in double first.
void fill_parallel_row(const RedParallelRows *p, double *x) {
    const int32_t f = p->f;
    long double s = 0.0L;
    for (int32_t k = 0; k < f; k++) s += static_cast<long double>(x[p->columns[k]] * p->coefs[k]);
    long double t = 0.0L;
    int32_t infinite = 0;
    for (int32_t e = 0; e < p->m; e++) {
        const int32_t col = p->columns[f + e];
        const double a = p->coefs[f + e];
        const double bound = a > 0.0 ? p->lbs[e] : p->ubs[e];
        if (a > 0.0 ? bound <= -REPLAY_INF : bound >= REPLAY_INF) {
            infinite++;
            continue;
        }
        t += static_cast<long double>(a * bound);
        if (col >= 0) x[col] = bound;
    }
    if (infinite == 0 && static_cast<long double>(p->rhs) <= s + t) return;
    const long double deficit = static_cast<long double>(p->rhs) - (s + t);
    long double covered = 0.0L;
    for (int32_t e = 0; e < p->m; e++) {
        const int32_t col = p->columns[f + e];
        const double a = p->coefs[f + e];
        const double l = p->lbs[e];
        const double u = p->ubs[e];
        long double base;
        long double step;
        if (a > 0.0) {
            base = l;
            if (l <= -REPLAY_INF) {
                base = 0.0L;
                infinite--;
            }
            step = FILL_STEP;
        } else {
            base = u;
            if (u >= REPLAY_INF) {
                base = 0.0L;
                infinite--;
            }
            step = -FILL_STEP;
        }
        if (infinite < 1) step = (deficit - covered) / static_cast<long double>(a);
        long double w = base + step;
        bool done = true;
        if (w > static_cast<long double>(u)) {
            w = u;
            step = static_cast<long double>(u) - base;
            done = false;
        } else if (w < static_cast<long double>(l)) {
            w = l;
            step = static_cast<long double>(l) - base;
            done = false;
        }
        if (col >= 0) x[col] = static_cast<double>(w);
        covered += step * static_cast<long double>(a);
        if (done || covered - deficit >= FILL_COVERED) break;
    }
}

// The entry of `column` among a stored row's entries; 0 when absent.
double own_coefficient(const RedCrush *c, int32_t b, int32_t e) {
    for (int32_t k = b; k < e; k++)
        if (c->columns[k] == c->column) return c->coefs[k];
    return 0.0;
}

// Recomputes a column removed together with its rows from the rows' other
// entries: the tightest interval the rows leave, rounded for an integer
// column, then 0 when it holds 0, else its lower end when that is not far
// below, else its upper end.
void recompute_from_rows(const RedCrush *c, double int_tol, double *x) {
    double lo = c->lb;
    double hi = c->ub;
    for (int32_t r = 0; r < c->n; r++) {
        const int32_t b = c->starts[r];
        const int32_t e = c->starts[r + 1];
        const double a = own_coefficient(c, b, e);
        if (a == 0.0) continue;
        double others = 0.0;
        for (int32_t k = b; k < e; k++)
            if (c->columns[k] != c->column) others += c->coefs[k] * x[c->columns[k]];
        const double q = (c->rhs[r] - others) / a;
        const bool equation = c->senses[r] == '=';
        if (a > 0.0 || equation) hi = std::fmin(hi, q);
        if (a < 0.0 || equation) lo = std::fmax(lo, q);
    }
    if (c->vtype != 'C') {
        if (hi < REPLAY_INF) hi = std::fmax(std::floor(hi + int_tol), lo);
        if (lo > -REPLAY_INF) lo = std::fmin(std::ceil(lo - int_tol), hi);
    }
    if (lo <= CRUSH_ZERO_TOL && hi >= -CRUSH_ZERO_TOL) x[c->column] = 0.0;
    else if (lo > CRUSH_LOWER_LIMIT) x[c->column] = lo;
    else x[c->column] = hi;
}

// The largest violation of a parity record's stored rows at x (0 or more).
double xor_violation(const RedXor *p, const double *x) {
    double worst = 0.0;
    for (int32_t r = 0; r < p->nrows; r++) {
        const int32_t b = p->starts[r];
        const double act = dot(p->starts[r + 1] - b, p->entry_cols + b, p->entry_vals + b, x);
        worst = std::fmax(worst, act - p->rhs[r]);
    }
    return worst;
}

void restore_parity(const RedXor *p, double int_tol, double *x) {
    if (p->ncols < 1) return;
    const int32_t first = p->columns[0];
    if (p->mode == 0) {
        int32_t parity = p->parity;
        for (int32_t k = 1; k < p->ncols; k++) parity ^= x[p->columns[k]] > 0.5 ? 1 : 0;
        x[first] = parity;
    } else if (p->mode < 0) {
        if (x[first] <= 0.5 && xor_violation(p, x) > int_tol) x[first] = 1.0;
    } else {
        if (x[first] >= 0.5 && xor_violation(p, x) > int_tol) x[first] = 0.0;
    }
}

// ---- Interval rules ----

// Interval of a sum of terms c * x with x in [l, u]: an end becomes
// infinite, and stays so, once one term's contribution to it comes from an
// infinite bound.
struct ReplayInterval {
    double lo;
    double hi;
    bool lo_inf;
    bool hi_inf;
};

ReplayInterval interval_of(double constant) { return ReplayInterval{constant, constant, false, false}; }

void interval_add(ReplayInterval *iv, double c, double l, double u) {
    if (c == 0.0) return;
    const double for_lo = c > 0.0 ? l : u;
    const double for_hi = c > 0.0 ? u : l;
    if (std::fabs(for_lo) >= REPLAY_INF) iv->lo_inf = true;
    else iv->lo += c * for_lo;
    if (std::fabs(for_hi) >= REPLAY_INF) iv->hi_inf = true;
    else iv->hi += c * for_hi;
}

void interval_add_terms(ReplayInterval *iv, int32_t n, const int32_t *cols, const double *coefs,
                        const double *lb, const double *ub) {
    for (int32_t k = 0; k < n; k++) interval_add(iv, coefs[k], lb[cols[k]], ub[cols[k]]);
}

double interval_low(const ReplayInterval &iv) { return iv.lo_inf ? -REPLAY_INF : iv.lo; }
double interval_high(const ReplayInterval &iv) { return iv.hi_inf ? REPLAY_INF : iv.hi; }

// The minimum of coef * x_i * x_j over the two columns' bounds (the corners
// of the box, an infinite corner taken by its sign); -1e100 when unbounded
// below or below -1e20.
double product_min(double coef, double li, double ui, double lj, double uj) {
    const double corner_i[2] = {li, ui};
    const double corner_j[2] = {lj, uj};
    double best = INFINITY;
    for (double a : corner_i) {
        for (double b : corner_j) {
            double v;
            if (a == 0.0 || b == 0.0 || coef == 0.0) {
                v = 0.0;
            } else if (std::fabs(a) >= REPLAY_INF || std::fabs(b) >= REPLAY_INF) {
                v = (coef > 0.0) == ((a > 0.0) == (b > 0.0)) ? INFINITY : -INFINITY;
            } else {
                v = coef * a * b;
            }
            best = std::fmin(best, v);
        }
    }
    return best < -1e20 ? -1e100 : best;
}

// The minimum of coef * x^2 over [l, u]; -1e100 when unbounded below or
// below -1e20.
double square_min(double coef, double l, double u) {
    double v;
    if (coef >= 0.0) {
        const double nearest = l <= 0.0 && u >= 0.0 ? 0.0 : std::fmin(l * l, u * u);
        v = coef * nearest;
    } else if (std::fabs(l) >= REPLAY_INF || std::fabs(u) >= REPLAY_INF) {
        v = -INFINITY;
    } else {
        v = coef * std::fmax(l * l, u * u);
    }
    return v < -1e20 ? -1e100 : v;
}

// The interval of the rule of a type-3 or type-19 record over the bounds.
void group_rule_interval(const Env *env, const RedGroups *g, const double *lb, const double *ub,
                         double *lo, double *hi) {
    const int32_t kind = g->kind_word & REDGROUP_KIND_MASK;
    switch (kind) {
    case REDGROUP_MIN:
    case REDGROUP_MAX: {
        double l = g->start_value;
        double h = g->start_value;
        for (int32_t i = 0; i < g->n; i++) {
            const int32_t b = g->starts[i];
            ReplayInterval iv = interval_of(g->group_constants[i]);
            interval_add_terms(&iv, g->starts[i + 1] - b, g->term_cols + b, g->term_coefs + b, lb,
                               ub);
            l = kind == REDGROUP_MIN ? std::fmin(l, interval_low(iv)) : std::fmax(l, interval_low(iv));
            h = kind == REDGROUP_MIN ? std::fmin(h, interval_high(iv))
                                     : std::fmax(h, interval_high(iv));
        }
        *lo = l;
        *hi = h;
        return;
    }
    case REDGROUP_COUNT:
        norm0_range(env, lb, ub, g->n, g->term_cols, g->term_coefs, lo, hi);
        return;
    case REDGROUP_L1:
        norm1_range(lb, ub, g->n, g->term_cols, g->term_coefs, lo, hi);
        return;
    case REDGROUP_L2:
        norm2_range(lb, ub, g->n, g->term_cols, g->term_coefs, lo, hi);
        return;
    case REDGROUP_LINF:
        norminf_range(lb, ub, g->n, g->term_cols, lo, hi);
        return;
    default:
        *lo = -REPLAY_INF;
        *hi = REPLAY_INF;
        return;
    }
}

// The interval of a column removed together with its rows.
void crush_interval(const RedCrush *c, double int_tol, double *lb, double *ub) {
    double lo = c->lb;
    double hi = c->ub;
    for (int32_t r = 0; r < c->n; r++) {
        const int32_t b = c->starts[r];
        const int32_t e = c->starts[r + 1];
        const double a = own_coefficient(c, b, e);
        if (a == 0.0) continue;
        // The interval of minus the row's other entries.
        ReplayInterval iv = interval_of(0.0);
        for (int32_t k = b; k < e; k++) {
            const int32_t j = c->columns[k];
            if (j != c->column) interval_add(&iv, -c->coefs[k], lb[j], ub[j]);
        }
        const double q_hi = (c->rhs[r] + interval_high(iv)) / a;
        const double q_lo = (c->rhs[r] + interval_low(iv)) / a;
        const bool equation = c->senses[r] == '=';
        if (a >= 0.0) {
            hi = std::fmin(hi, q_hi);
            if (equation) lo = std::fmax(lo, q_lo);
        } else {
            if (equation) hi = std::fmin(hi, q_lo);
            lo = std::fmax(lo, q_hi);
        }
    }
    const int32_t col = c->column;
    if (c->vtype != 'C') {
        if (hi < REPLAY_INF) hi = std::fmax(std::floor(hi + int_tol), lo);
        if (lo > -REPLAY_INF) {
            lo = std::ceil(lo - int_tol);
            if (hi <= lo) {
                lb[col] = hi;
                ub[col] = hi;
                return;
            }
        }
    }
    if (lo <= hi || lo > hi + CRUSH_CLOSE_TOL) {
        lb[col] = lo;
        ub[col] = hi;
    } else if (lo > 0.0 && hi < 0.0) {
        lb[col] = 0.0;
        ub[col] = 0.0;
    } else {
        lb[col] = (hi + lo) / 2.0;
        ub[col] = lb[col];
    }
}

// ---- Entries ----

// The vector the replay runs on: x itself when it covers the log's columns,
// else a cleared temporary of the log's column count, so that nothing the
// replay reads is left uninitialised.
int full_vector(Env *env, const ReductionLog *log, double *x, int n, EnvArray<double> *temp,
                double **full) {
    if (n >= log->num_cols) {
        *full = x;
        return 0;
    }
    KSM_TRY(temp->reserve(env, log->num_cols));
    std::memset(temp->data(), 0, sizeof(double) * size_t(log->num_cols));
    *full = temp->data();
    return 0;
}

int check_entry(const ReductionLog *log, const double *x, const double *y, int n) {
    if (log == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (n < 0) return ERR_INVALID_ARGUMENT;
    if (n > 0 && (x == nullptr || y == nullptr)) return ERR_NULL_ARGUMENT;
    return 0;
}

}  // namespace

void uncrush_parallel_split(const ReductionRecord *rec, double inf, double *x, double *dj,
                            int32_t *status) {
    const RedParallelMerge *p = redrec_payload<RedParallelMerge>(rec);
    const int32_t j = p->kept;
    const int32_t k = p->removed;
    const double r = p->ratio;
    const double t = x[j];

    // Candidates: A and B fix x_k at a bound, C and D fix x_j at one.
    enum { CAND_A, CAND_B, CAND_C, CAND_D, CAND_NONE };
    bool exists[4] = {p->lb_removed > -inf, p->ub_removed < inf, p->lb_kept > -inf,
                      p->ub_kept < inf};
    double xj[4] = {0, 0, 0, 0};
    double xk[4] = {0, 0, 0, 0};
    double violation[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; c++) {
        if (!exists[c]) continue;
        if (c == CAND_A || c == CAND_B) {
            xk[c] = c == CAND_A ? p->lb_removed : p->ub_removed;
            xj[c] = t - r * xk[c];
            violation[c] = std::fmax(p->lb_kept - xj[c], xj[c] - p->ub_kept);
        } else {
            xj[c] = c == CAND_C ? p->lb_kept : p->ub_kept;
            xk[c] = (t - xj[c]) / r;
            violation[c] = std::fmax(p->lb_removed - xk[c], xk[c] - p->ub_removed);
        }
    }
    int chosen = CAND_NONE;
    double smallest = SPLIT_NO_VIOLATION;
    int smallest_at = CAND_NONE;
    for (int c = CAND_A; c <= CAND_C && chosen == CAND_NONE; c++) {
        if (!exists[c]) continue;
        if (violation[c] <= 0.0) {
            chosen = c;
        } else if (violation[c] < smallest) {
            smallest = violation[c];
            smallest_at = c;
        }
    }
    if (chosen == CAND_NONE) {
        if (exists[CAND_D] && (violation[CAND_D] <= 0.0 || violation[CAND_D] < smallest))
            chosen = CAND_D;
        else
            chosen = smallest_at;
    }

    if (chosen == CAND_NONE) {
        x[k] = 0.0;
    } else {
        x[j] = xj[chosen];
        x[k] = xk[chosen];
    }
    if (dj != nullptr) dj[k] = dj[j] * r;
    if (status != nullptr) {
        if (chosen == CAND_NONE) {
            status[k] = NONBASIC_FREE;
        } else if (chosen == CAND_A || chosen == CAND_B) {
            status[k] = chosen == CAND_A ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
            if (status[j] == NONBASIC_FREE) {
                if (std::fabs(x[j] - p->lb_kept) < SPLIT_STATUS_TOL) status[j] = NONBASIC_AT_LOWER;
                else if (std::fabs(x[j] - p->ub_kept) < SPLIT_STATUS_TOL)
                    status[j] = NONBASIC_AT_UPPER;
            }
        } else {
            int32_t s = status[j];
            if (r <= 0.0 && s == NONBASIC_AT_LOWER) s = NONBASIC_AT_UPPER;
            else if (r <= 0.0 && s == NONBASIC_AT_UPPER) s = NONBASIC_AT_LOWER;
            status[k] = s;
            status[j] = chosen == CAND_C ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
        }
    }

    if (p->int_mode == 2) {
        // The removed column is integral: round it, the kept column takes
        // the difference, and one unit moves back when that leaves the kept
        // column outside its bounds.
        if (!(x[k] - std::floor(x[k] + SPLIT_INT_TOL) <= SPLIT_INT_TOL)) {
            const double rounded = std::floor(x[k] + 0.5);
            x[j] += (x[k] - rounded) * r;
            x[k] = rounded;
        }
        if (x[j] > p->ub_kept + SPLIT_BOUND_TOL) {
            if (r > 0.0) {
                x[k] += 1.0;
                x[j] -= r;
            } else {
                x[k] -= 1.0;
                x[j] += r;
            }
        }
        if (x[j] < p->lb_kept - SPLIT_BOUND_TOL) {
            if (r > 0.0) {
                x[k] -= 1.0;
                x[j] += r;
            } else {
                x[k] += 1.0;
                x[j] -= r;
            }
        }
    } else if (p->int_mode == 1 && t - std::floor(t + SPLIT_MERGED_INT_TOL) <= SPLIT_MERGED_INT_TOL &&
               x[k] - std::floor(x[k] + SPLIT_INT_TOL) > SPLIT_INT_TOL) {
        // Both columns integral and the merged value integral: put both on
        // integers summing to the nearest reachable integer target.
        const double kmin = r > 0.0 ? p->lb_removed : p->ub_removed;
        const double kmax = r > 0.0 ? p->ub_removed : p->lb_removed;
        double target;
        if (t < kmin * r + p->lb_kept) target = std::ceil(t);
        else if (t > kmax * r + p->ub_kept) target = std::floor(t);
        else target = t - std::floor(t) < std::ceil(t) - t ? std::floor(t) : std::ceil(t);
        const double c = std::fmax(std::floor(x[k]), p->lb_removed);
        const double w = t - c * r;
        if (p->lb_kept - SPLIT_INT_TOL <= w && w <= p->ub_kept + SPLIT_INT_TOL) {
            x[j] = w;
            x[k] = c;
        } else {
            x[j] = w - r;
            x[k] = c + 1.0;
        }
        const double delta = t - target;
        if (delta != 0.0) {
            const double share = delta / (std::fabs(r) + 1.0);
            x[j] = std::floor(x[j] + 0.5) + share;
            x[k] += r > 0.0 ? share : -share;
        }
    }
}

int uncrush_replay(Env *env, const ReductionLog *log, const double *presolved, double *x,
                   double *expr_values, int32_t *expr_counts) {
    if (log == nullptr) return ERR_DATA_NOT_AVAILABLE;
    KSM_TRY(check_short_form(log));
    KSM_TRY(check_presolved_given(log, presolved));
    // The expression rules evaluate with the caller's scratch, of the size
    // the log's largest expression asks for; without it their values are
    // unknown.
    const bool have_scratch = expr_values != nullptr && expr_counts != nullptr;
    const ExprScratch scratch{expr_values, expr_counts,
                              have_scratch ? log->genconstr_max_nodes : 0, log->num_cols};
    const double int_tol = env->pv.IntFeasTol;
    const double keep = std::fmin(GROUP_KEEP_TOL, env->pv.FeasibilityTol);
    scatter(log, presolved, x);
    for (const ReductionRecord *rec = log->records; rec != nullptr; rec = rec->next) {
        switch (rec->type) {
        case REDREC_FIX_COL: {
            const RedFixColShort *p = redrec_payload<RedFixColShort>(rec);
            x[p->column] = p->value;
            break;
        }
        case REDREC_SUBST_COL: {
            const RedSubstColShort *p = redrec_payload<RedSubstColShort>(rec);
            x[p->column] = p->constant + dot(p->n, p->columns, p->coefs, x);
            break;
        }
        case REDREC_COL_FROM_ROWS: {
            const RedGroups *g = redrec_payload<RedGroups>(rec);
            const double v = group_rule_value(g, int_tol, x, scratch);
            const int32_t kind = g->kind_word & REDGROUP_KIND_MASK;
            x[g->column] = kind == REDGROUP_MAX ? std::ceil(v) : std::floor(v);
            break;
        }
        case REDREC_GENCONSTR: {
            const RedGroups *g = redrec_payload<RedGroups>(rec);
            const double v = group_rule_value(g, int_tol, x, scratch);
            x[g->column] = group_combine(g->kind_word & REDGROUP_KIND_MASK,
                                         g->kind_word >> REDGROUP_FLAG_SHIFT, x[g->column], v,
                                         keep);
            break;
        }
        case REDREC_PARALLEL_MERGE:
            uncrush_parallel_split(rec, log->inf_bound, x, nullptr, nullptr);
            break;
        case REDREC_COL_AFFINE: {
            const RedColAffine *p = redrec_payload<RedColAffine>(rec);
            x[p->column] = p->scale * x[p->column] + p->offset;
            break;
        }
        case REDREC_CANCEL: {
            const RedCancel *p = redrec_payload<RedCancel>(rec);
            x[p->col_a] = p->s * x[p->col_a] + p->c + p->t * x[p->col_b];
            break;
        }
        case REDREC_SUBST_BILINEAR: {
            const RedSubstBilinear *p = redrec_payload<RedSubstBilinear>(rec);
            double v = dot(p->n_lin, p->lin_cols, p->lin_coefs, x);
            for (int32_t k = 0; k < p->n_bil; k++)
                v += p->bil_coefs[k] * x[p->bil_col1[k]] * x[p->bil_col2[k]];
            x[p->column] = v + p->constant;
            break;
        }
        case REDREC_SPLIT_COL: {
            const RedSplitCol *p = redrec_payload<RedSplitCol>(rec);
            if (x[p->pos_col] > 0.0 && x[p->neg_col] > 0.0) {
                const double d = std::fmin(x[p->pos_col], x[p->neg_col]);
                x[p->pos_col] -= d;
                x[p->neg_col] -= d;
            }
            break;
        }
        case REDREC_PARALLEL_ROWS:
            fill_parallel_row(redrec_payload<RedParallelRows>(rec), x);
            break;
        case REDREC_CRUSH:
            recompute_from_rows(redrec_payload<RedCrush>(rec), int_tol, x);
            break;
        case REDREC_XOR:
            restore_parity(redrec_payload<RedXor>(rec), int_tol, x);
            break;
        default:
            // The other types leave the primal values as they are.
            break;
        }
    }
    return 0;
}

int uncrush_replay_bounds(Env *env, const ReductionLog *log, const double *presolved_lb,
                          const double *presolved_ub, double *lb, double *ub) {
    if (log == nullptr) return ERR_DATA_NOT_AVAILABLE;
    KSM_TRY(check_short_form(log));
    KSM_TRY(check_presolved_given(log, presolved_lb));
    KSM_TRY(check_presolved_given(log, presolved_ub));
    const double int_tol = env->pv.IntFeasTol;
    scatter(log, presolved_lb, lb);
    scatter(log, presolved_ub, ub);
    for (const ReductionRecord *rec = log->records; rec != nullptr; rec = rec->next) {
        switch (rec->type) {
        case REDREC_FIX_COL: {
            const RedFixColShort *p = redrec_payload<RedFixColShort>(rec);
            lb[p->column] = p->value;
            ub[p->column] = p->value;
            break;
        }
        case REDREC_SUBST_COL: {
            const RedSubstColShort *p = redrec_payload<RedSubstColShort>(rec);
            ReplayInterval iv = interval_of(p->constant);
            interval_add_terms(&iv, p->n, p->columns, p->coefs, lb, ub);
            lb[p->column] = interval_low(iv);
            ub[p->column] = interval_high(iv);
            break;
        }
        case REDREC_COL_FROM_ROWS:
        case REDREC_GENCONSTR: {
            const RedGroups *g = redrec_payload<RedGroups>(rec);
            double lo;
            double hi;
            group_rule_interval(env, g, lb, ub, &lo, &hi);
            lo = std::fmax(lo, -REPLAY_INF);
            hi = std::fmin(hi, REPLAY_INF);
            if (rec->type == REDREC_COL_FROM_ROWS) {
                const bool up = (g->kind_word & REDGROUP_KIND_MASK) == REDGROUP_MAX;
                lo = up ? std::ceil(lo) : std::floor(lo);
                hi = up ? std::ceil(hi) : std::floor(hi);
            }
            lb[g->column] = lo;
            ub[g->column] = hi;
            break;
        }
        case REDREC_PARALLEL_MERGE: {
            const RedParallelMerge *p = redrec_payload<RedParallelMerge>(rec);
            lb[p->kept] = p->lb_kept;
            ub[p->kept] = p->ub_kept;
            lb[p->removed] = p->lb_removed;
            ub[p->removed] = p->ub_removed;
            break;
        }
        case REDREC_COL_AFFINE: {
            const RedColAffine *p = redrec_payload<RedColAffine>(rec);
            ReplayInterval iv = interval_of(p->offset);
            interval_add(&iv, p->scale, lb[p->column], ub[p->column]);
            lb[p->column] = interval_low(iv);
            ub[p->column] = interval_high(iv);
            break;
        }
        case REDREC_CANCEL: {
            const RedCancel *p = redrec_payload<RedCancel>(rec);
            ReplayInterval iv = interval_of(p->c);
            interval_add(&iv, p->s, lb[p->col_a], ub[p->col_a]);
            interval_add(&iv, p->t, lb[p->col_b], ub[p->col_b]);
            lb[p->col_a] = interval_low(iv);
            ub[p->col_a] = interval_high(iv);
            break;
        }
        case REDREC_SUBST_BILINEAR: {
            const RedSubstBilinear *p = redrec_payload<RedSubstBilinear>(rec);
            ReplayInterval iv = interval_of(p->constant);
            interval_add_terms(&iv, p->n_lin, p->lin_cols, p->lin_coefs, lb, ub);
            for (int32_t k = 0; k < p->n_bil; k++) {
                const int32_t i = p->bil_col1[k];
                const int32_t j = p->bil_col2[k];
                const double c = p->bil_coefs[k];
                const double low = i == j ? square_min(c, lb[i], ub[i])
                                          : product_min(c, lb[i], ub[i], lb[j], ub[j]);
                const double neg = i == j ? square_min(-c, lb[i], ub[i])
                                          : product_min(-c, lb[i], ub[i], lb[j], ub[j]);
                if (low <= -1e100) iv.lo_inf = true;
                else iv.lo += low;
                if (neg <= -1e100) iv.hi_inf = true;
                else iv.hi -= neg;
            }
            lb[p->column] = interval_low(iv);
            ub[p->column] = interval_high(iv);
            break;
        }
        case REDREC_SPLIT_COL: {
            const RedSplitCol *p = redrec_payload<RedSplitCol>(rec);
            const int32_t a = p->pos_col;
            const int32_t b = p->neg_col;
            if (lb[a] > 0.0 && lb[b] > 0.0) {
                const double d = std::fmin(lb[a], lb[b]);
                lb[a] -= d;
                ub[a] -= d;
                lb[b] -= d;
                ub[b] -= d;
            }
            break;
        }
        case REDREC_PARALLEL_ROWS: {
            const RedParallelRows *p = redrec_payload<RedParallelRows>(rec);
            for (int32_t e = 0; e < p->m; e++) {
                const int32_t col = p->columns[p->f + e];
                if (col < 0) continue;
                lb[col] = p->lbs[e];
                ub[col] = p->ubs[e];
            }
            break;
        }
        case REDREC_CRUSH:
            crush_interval(redrec_payload<RedCrush>(rec), int_tol, lb, ub);
            break;
        default:
            break;
        }
    }
    return 0;
}

int uncrush_primal(Env *env, const ReductionLog *log, const double *presolved, double *x, int n) {
    KSM_TRY(check_entry(log, x, x, n));
    // Refusals come before any allocation, so that nothing is written.
    KSM_TRY(check_short_form(log));
    KSM_TRY(check_presolved_given(log, presolved));
    EnvArray<double> values;
    EnvArray<int32_t> counts;
    if (log->genconstr_max_nodes > 0) {
        KSM_TRY(values.reserve(env, log->genconstr_max_nodes));
        KSM_TRY(counts.reserve(env, log->genconstr_max_nodes));
    }
    EnvArray<double> temp;
    double *full = nullptr;
    KSM_TRY(full_vector(env, log, x, n, &temp, &full));
    KSM_TRY(uncrush_replay(env, log, presolved, full, values.data(), counts.data()));
    if (full != x && n > 0) std::memcpy(x, full, sizeof(double) * size_t(n));
    return 0;
}

int uncrush_vector_pair(Env *env, const ReductionLog *log, const double *presolved_lb,
                        const double *presolved_ub, double *lb, double *ub, int n) {
    KSM_TRY(check_entry(log, lb, ub, n));
    KSM_TRY(check_short_form(log));
    KSM_TRY(check_presolved_given(log, presolved_lb));
    KSM_TRY(check_presolved_given(log, presolved_ub));
    EnvArray<double> temp_lb;
    EnvArray<double> temp_ub;
    double *full_lb = nullptr;
    double *full_ub = nullptr;
    KSM_TRY(full_vector(env, log, lb, n, &temp_lb, &full_lb));
    KSM_TRY(full_vector(env, log, ub, n, &temp_ub, &full_ub));
    KSM_TRY(uncrush_replay_bounds(env, log, presolved_lb, presolved_ub, full_lb, full_ub));
    if (full_lb != lb && n > 0) {
        std::memcpy(lb, full_lb, sizeof(double) * size_t(n));
        std::memcpy(ub, full_ub, sizeof(double) * size_t(n));
    }
    return 0;
}
