// Column singletons and rows made equalities of the main presolve loop
// (singleton_cols.h), on the linked form.
#include "presolve/mip/singleton_cols.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/dual_fixing.h"
#include "presolve/kernel/implied_bounds.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// A value within this of the integer below it (or above) is integral.
constexpr double INTEGRAL_TOL = 1e-10;
// Costs and coefficients at or below these count as zero.
constexpr double COST_ZERO = 1e-10;
constexpr double PUSH_COST = 1e-9;
// Slack of an implied bound against the column's own.
constexpr double IMPLIED_SLACK = 1e-9;
// Rows of at least this length read their integrality from the cache.
constexpr int32_t SHORT_ROW = 10;
// The cache value of a row that keeps no column integral.
constexpr double NO_DIVISOR = 1e-10;

struct SingletonSettings {
    double inf;
    double feas_tol;
    double opt_tol;
    double near_fixed;  // bounds this close fix the column
    double mult_limit;  // KEST_PAR_AGGMULTLIMIT
    int dual;           // DualReductions
    int filter;         // KEST_PAR_PRESINGLECOL
    int32_t row_limit;  // longest row of a partial substitution with a cost
};

SingletonSettings singleton_settings(const PresolveModel *pm, const Env *env) {
    const ParamValues &pv = env->pv;
    SingletonSettings s{};
    s.inf = pv.KEST_PAR_INFBOUND;
    s.feas_tol = pv.FeasibilityTol;
    s.opt_tol = pv.OptimalityTol;
    s.near_fixed = pv.NumericFocus == 1 ? 1e-11 : pv.NumericFocus >= 2 ? 1e-12 : 1e-10;
    s.mult_limit = pv.KEST_PAR_AGGMULTLIMIT;
    s.dual = pm->settings.dual_reductions;
    s.filter = pv.KEST_PAR_PRESINGLECOL;
    const bool mip = pm->load.mip_presolve != 0;
    if (s.filter >= 4)
        s.row_limit = mip ? pm->num_cols + 1 : 0;
    else if (s.filter == -1)
        s.row_limit =
            mip && pm->num_rows > 10 && env->context.sub_solve_level == 0 ? SHORT_ROW : 0;
    else
        s.row_limit = 0;
    return s;
}

bool integral(double v) { return v - std::floor(v + INTEGRAL_TOL) <= INTEGRAL_TOL; }

char col_type(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr ? pm->col_type[j] : 'C';
}

void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}
void mark_row(PresolveModel *pm, int32_t r) {
    if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
}

// The pending columns of the current list set, or every column without a
// tracker.
struct ColumnList {
    int32_t n;
    const int32_t *list;  // null: columns 0 .. n - 1
    int32_t at(int32_t k) const { return list != nullptr ? list[k] : k; }
};

ColumnList pending_cols(PresolveModel *pm) {
    if (pm->worklist == nullptr) return {pm->num_cols, nullptr};
    int32_t n = 0;
    int32_t *list = nullptr;
    presolve_take_pending_cols(pm->worklist, pm, &n, &list);
    return {n, list};
}

// Whether x_j stays integral when the row defines it through coefficient
// a: the right-hand side and every other coefficient are integer
// multiples of a, and every column of the row is integral.
bool row_keeps_integral(PresolveModel *pm, int32_t r, int32_t j, double a) {
    if (!integral(pm->row_rhs[r] / a)) return false;
    double units = 0.0;
    bool ok = true;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr && ok; e = e->next_in_row) {
        units += 1.0;
        const int32_t k = e->column;
        if (k < 0 || k == j) continue;
        ok = col_type(pm, k) != 'C' && integral(e->value / a);
    }
    work_counter_charge(pm->work, 2.0 * units);
    return ok;
}

// The integrality value of a long row, cached per row for one pass: the
// smallest magnitude m of its coefficients and right-hand side (+ 1e-10)
// when the row's data are integer multiples of m over integral columns,
// else NO_DIVISOR.  The test passes for a coefficient of magnitude at most
// the value, that is for one of the smallest.
struct RowDivisorCache {
    EnvArray<double> value;  // per row, 0 when not computed
    bool ready = false;
};

int row_divisor(Env *env, PresolveModel *pm, RowDivisorCache *cache, int32_t r, double *out) {
    if (!cache->ready) {
        KSM_TRY(cache->value.reserve_zeroed(env, std::max<int32_t>(pm->num_rows, 1)));
        cache->ready = true;
    }
    if (cache->value[r] != 0.0) {
        *out = cache->value[r];
        return 0;
    }
    double m = 1e300;
    bool all_integral = true;
    double units = 0.0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        units += 1.0;
        if (e->column < 0) continue;
        if (col_type(pm, e->column) == 'C') all_integral = false;
        m = std::min(m, std::fabs(e->value));
    }
    const double rhs = pm->row_rhs[r];
    if (std::fabs(rhs) > INTEGRAL_TOL) m = std::min(m, std::fabs(rhs));
    double v = NO_DIVISOR;
    if (all_integral && m < 1e300) {
        bool multiples = integral(rhs / m);
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr && multiples;
             e = e->next_in_row)
            if (e->column >= 0) multiples = integral(e->value / m);
        if (multiples) v = m + INTEGRAL_TOL;
    }
    work_counter_charge(pm->work, 3.0 * units);
    cache->value[r] = v;
    *out = v;
    return 0;
}

// Whether substituting column j out of row r (coefficient a) keeps every
// column's substitution factors within the limit.
bool factors_allow(PresolveModel *pm, int32_t r, int32_t j, double a, double limit) {
    const double *lo_f = pm->col_subst_min_factor, *hi_f = pm->col_subst_max_factor;
    double smallest = 1.0, largest = 1.0;
    double units = 0.0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t k = e->column;
        if (k < 0 || k == j) continue;
        units += 2.0;
        const double rho = std::fabs(e->value / a);
        const double s = std::min(lo_f[k], lo_f[j] * rho);
        if (s < smallest) {
            smallest = s;
            if (s < 1.0 / limit) {
                work_counter_charge(pm->work, units);
                return false;
            }
        }
        const double t = std::max(hi_f[k], rho * hi_f[j]);
        if (t > largest) {
            largest = t;
            if (t > limit) {
                work_counter_charge(pm->work, units);
                return false;
            }
        }
    }
    work_counter_charge(pm->work, units);
    return true;
}

// Fixes empty column j at the bound its cost prefers.  0, 5 or 10001.
int fix_empty_col(Env *env, PresolveModel *pm, int32_t j, const SingletonSettings &s) {
    const double c = pm->col_obj[j], lb = pm->col_lb[j], ub = pm->col_ub[j];
    double v;
    if (c > s.opt_tol) {
        if (lb <= -s.inf) {
            pm->infeas.col = j;
            return 5;
        }
        v = lb;
    } else if (c < -s.opt_tol) {
        if (ub >= s.inf) {
            pm->infeas.col = j;
            return 5;
        }
        v = ub;
    } else {
        v = lb > -s.inf ? lb : ub < s.inf ? ub : 0.0;
    }
    KSM_TRY(reduction_log_fix_col(env, pm, j, v));
    pm->obj_constant += v * c;
    pm->col_obj[j] = 0.0;
    pm->col_len[j] = -1;
    return 0;
}

// Deletes the live node e of the linked form.
void delete_entry(PresolveModel *pm, PresolveNode *e) {
    e->column = -1;
    pm->num_nonzeros--;
}

// Substitutes the free or implied-free column j out through row r, where
// its entry e has coefficient a: x_j = (rhs - sum_k a_k x_k) / a.  The row
// leaves and the column's cost moves onto the row's other columns.  0 or
// 10001 (nothing changed).
int substitute_free(Env *env, PresolveModel *pm, int32_t j, int32_t r, PresolveNode *e, double a) {
    const double rhs = pm->row_rhs[r], c = pm->col_obj[j];
    KSM_TRY(reduction_log_subst_col(env, pm, 0, j, r, rhs / a, a, pm->row_head[r],
                                    pm->row_len[r] - 1));
    delete_entry(pm, e);
    pm->obj_constant += rhs / a * c;
    pm->col_obj[j] = 0.0;
    double units = 0.0;
    for (PresolveNode *f = pm->row_head[r]; f != nullptr; f = f->next_in_row) {
        const int32_t k = f->column;
        if (k < 0) continue;
        mark_col(pm, k);
        pm->col_obj[k] = presolve_cost_minus(env, pm->col_obj[k], f->value * c / a);
        pm->col_len[k]--;
        delete_entry(pm, f);
        units += 5.0;
    }
    work_counter_charge(pm->work, units);
    pm->row_len[r] = -3;
    pm->col_len[j] = -3 - r;
    return 0;
}

// Multiplies row r by -1: coefficients, right-hand side and activity data.
void negate_row(PresolveModel *pm, int32_t r) {
    double units = 0.0;
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        e->value = -e->value;
        units += 3.0;
    }
    work_counter_charge(pm->work, units);
    pm->row_rhs[r] = -pm->row_rhs[r];
    std::swap(pm->row_min_inf[r], pm->row_max_inf[r]);
    const double min_gap = pm->row_min_gap[r];
    pm->row_min_gap[r] = -pm->row_max_gap[r];
    pm->row_max_gap[r] = -min_gap;
}

// Substitutes column j out through its equality row r (coefficient a)
// while keeping its lower bound (kept_lower) or its upper one: the row
// becomes the inequality that bound turns into, and the column is fixed
// at the kept bound in the working model (its value comes back from the
// row in postsolve).  0 or 10001 (nothing changed).
int substitute_keeping_bound(Env *env, PresolveModel *pm, int32_t j, int32_t r, double a,
                             bool kept_lower, double inf) {
    const double rhs = pm->row_rhs[r], c = pm->col_obj[j];
    const double kept = kept_lower ? pm->col_lb[j] : pm->col_ub[j];
    KSM_TRY(reduction_log_subst_col(env, pm, kept_lower ? 1 : 2, j, r, rhs / a, a,
                                    pm->row_head[r], pm->row_len[r] - 1));
    if (std::fabs(c) >= COST_ZERO) {
        pm->obj_constant += rhs / a * c;
        pm->col_obj[j] = 0.0;
        double units = 0.0;
        for (const PresolveNode *f = pm->row_head[r]; f != nullptr; f = f->next_in_row) {
            const int32_t k = f->column;
            if (k < 0 || k == j) continue;
            pm->col_obj[k] = presolve_cost_minus(env, pm->col_obj[k], f->value * c / a);
            units += 4.0;
        }
        work_counter_charge(pm->work, units);
    }
    // The row stays, as an inequality.
    pm->counts.rows_removed--;
    // x_j >= l reads (rhs - rest) / a >= l, that is rest <= rhs - a l for
    // a > 0; the other cases turn the row round.
    if (kept_lower == (a < 0.0)) negate_row(pm, r);
    mark_row(pm, r);
    if (pm->worklist != nullptr) presolve_mark_row_cols(pm->worklist, pm, r);
    pm->row_sense[r] = '<';
    KSM_TRY(presolve_fix_col_with_q(env, pm, j, kept, inf, 0));
    pm->col_len[j] = -3 - r;
    return 0;
}

// What the singleton step leaves to do for a column.
enum SingletonNext { NEXT_COLUMN, DUAL_FIX };

// Column singleton j.  *next says whether dual fixing follows.
int singleton_col(Env *env, PresolveModel *pm, int32_t j, const SingletonSettings &s,
                  RowDivisorCache *cache, SingletonNext *next) {
    *next = NEXT_COLUMN;
    const char type = col_type(pm, j);
    const double c = pm->col_obj[j], l = pm->col_lb[j], u = pm->col_ub[j];
    switch (s.filter) {
        case 0:
            return 0;
        case 1:
            if (type != 'C') return 0;
            break;
        case 2:
            if (type == 'B') return 0;
            break;
        case -1:
            if (type == 'B' && std::fabs(c) > 1e-13) return 0;
            break;
        default:
            break;
    }
    PresolveNode *e = pm->col_head[j];
    double units = 0.0;
    while (e != nullptr && e->column < 0) {
        units += 2.0;
        e = e->next_in_col;
    }
    work_counter_charge(pm->work, units);
    if (e == nullptr) return 0;
    const int32_t r = e->row;
    const double a = e->value;
    if (a == 0.0) return 0;
    // The column matters to the objective but hardly to its row.
    if (std::fabs(a) * (u - l) < 1e-6 && (u - l) * std::fabs(c) > 1e-6) return 0;
    const bool equality = pm->row_sense[r] == '=';
    // A one-entry equality is the singleton rows' to handle.
    if (equality && pm->row_len[r] == 1) return 0;
    if (!equality) {
        *next = DUAL_FIX;
        // The cost pushes the column the way the row blocks it anyway.
        if ((c > PUSH_COST && a > 0.0) || (c < -PUSH_COST && a < 0.0)) return 0;
    }
    const bool lower_inf = l <= -s.inf, upper_inf = u >= s.inf;
    double lo = -s.inf, hi = s.inf;
    if (!lower_inf || !upper_inf)
        presolve_col_implied_bounds(pm, j, s.inf, PRESOLVE_IMPLIED_PRIMAL, 1, r, a, &lo, &hi);
    const bool lower_implied = lower_inf || lo >= l - IMPLIED_SLACK;
    const bool upper_implied = upper_inf || hi <= u + IMPLIED_SLACK;
    const bool free = lower_implied && upper_implied;
    if (!free && (u + 100.0 * s.feas_tol < lo || hi < l - 100.0 * s.feas_tol)) return 0;
    if (type != 'C') {
        bool ok;
        if (pm->row_len[r] < SHORT_ROW) {
            ok = row_keeps_integral(pm, r, j, a);
        } else {
            double divisor = 0.0;
            KSM_TRY(row_divisor(env, pm, cache, r, &divisor));
            ok = std::fabs(a) <= divisor;
        }
        if (!ok) return 0;
    }
    if (free) {
        if (!factors_allow(pm, r, j, a, s.mult_limit)) return 0;
        KSM_TRY(substitute_free(env, pm, j, r, e, a));
        *next = NEXT_COLUMN;
        return 0;
    }
    if (!equality) return 0;
    const bool allowed = std::fabs(c) < COST_ZERO ||
                         (std::fabs(a) >= 1e-6 && std::fabs(c) <= 1e6 &&
                          pm->row_len[r] <= s.row_limit);
    if (!allowed) return 0;
    bool kept_lower;
    if (upper_inf) {
        kept_lower = true;
    } else if (!lower_inf) {
        if (hi < u + IMPLIED_SLACK)
            kept_lower = true;
        else if (lo <= l - IMPLIED_SLACK)
            return 0;
        else
            kept_lower = false;
    } else {
        kept_lower = false;
    }
    if (!factors_allow(pm, r, j, a, s.mult_limit)) return 0;
    return substitute_keeping_bound(env, pm, j, r, a, kept_lower, s.inf);
}

// One pending column.  0 or a status or error code.
int singleton_step(Env *env, PresolveModel *pm, int32_t j, const SingletonSettings &s,
                   RowDivisorCache *cache) {
    const int32_t n = pm->col_len[j];
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    if (lb > ub + s.feas_tol) {
        pm->infeas.col = j;
        return 3;
    }
    if (ub - lb <= s.near_fixed) return presolve_fix_near_fixed_col(env, pm, j, s.feas_tol);
    if (s.dual == 0) return 0;
    if (pm->col_flags[j] != 0 || n >= 2)
        return presolve_dual_fix_col(env, pm, j, s.inf, s.opt_tol);
    if (n == 0) return fix_empty_col(env, pm, j, s);
    SingletonNext next = NEXT_COLUMN;
    KSM_TRY(singleton_col(env, pm, j, s, cache, &next));
    if (next == DUAL_FIX && pm->col_len[j] >= 0)
        return presolve_dual_fix_col(env, pm, j, s.inf, s.opt_tol);
    return 0;
}

// The row that blocks column j in one direction, for
// presolve_rows_to_equalities: the row and the column's coefficient in it.
struct BlockingRow {
    int32_t row = -1;
    double coef = 0.0;
    bool open = true;
};

// Whether row r (coefficient a of column j) turned into an equality keeps
// an integral column integral at the tight point.
bool tight_row_integral(PresolveModel *pm, int32_t r, int32_t j, double a) {
    if (col_type(pm, j) == 'C') return true;
    return row_keeps_integral(pm, r, j, a);
}

}  // namespace

int presolve_singleton_cols(PresolveModel *pm, Env *env) {
    const SingletonSettings s = singleton_settings(pm, env);
    const ColumnList cols = pending_cols(pm);
    RowDivisorCache cache;
    work_counter_charge(pm->work, 6.0 * double(cols.n));
    for (int32_t k = 0; k < cols.n; k++) {
        const int32_t j = cols.at(k);
        if (j < 0 || j >= pm->num_cols || pm->col_len[j] < 0) continue;
        KSM_TRY(singleton_step(env, pm, j, s, &cache));
    }
    if (cache.ready) work_counter_charge(pm->work, 3.0 * double(pm->num_rows));
    return 0;
}

void presolve_rows_to_equalities(PresolveModel *pm, Env *env) {
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const ColumnList cols = pending_cols(pm);
    work_counter_charge(pm->work, 5.0 * double(pm->num_nonzeros) * double(cols.n) /
                                      (double(pm->num_cols) + 1.0));
    for (int32_t k = 0; k < cols.n; k++) {
        const int32_t j = cols.at(k);
        if (j < 0 || j >= pm->num_cols || pm->col_len[j] <= 0 || pm->col_flags[j] != 0)
            continue;
        const double lb = pm->col_lb[j], ub = pm->col_ub[j], c = pm->col_obj[j];
        if (!(lb < ub - COST_ZERO)) continue;
        BlockingRow up, down;
        up.open = c <= COST_ZERO;
        down.open = c >= -COST_ZERO;
        bool in_equality = false;
        double units = 0.0;
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            units += 1.0;
            if (e->column < 0) continue;
            const int32_t r = e->row;
            if (pm->row_len[r] < 0) continue;
            if (pm->row_sense[r] == '=') {
                in_equality = true;
                break;
            }
            const double a = e->value;
            if (a > 0.0) {
                // The row limits an increase unless it can never be tight.
                const bool can_block = pm->row_max_inf[r] > 0 || pm->row_max_gap[r] >= -1e-10;
                if (up.row < 0 && can_block) {
                    up.row = r;
                    up.coef = a;
                } else {
                    up.open = false;
                }
            } else {
                const bool can_block = pm->row_min_inf[r] > 0 || pm->row_min_gap[r] <= 1e-10;
                if (down.row < 0 && can_block) {
                    down.row = r;
                    down.coef = a;
                } else {
                    down.open = false;
                }
            }
        }
        work_counter_charge(pm->work, 3.0 * units);
        if (in_equality) continue;
        if (down.open && down.row >= 0) {
            if (lb > -inf) {
                double lo = -inf, hi = inf;
                presolve_col_implied_bounds(pm, j, inf, PRESOLVE_IMPLIED_PRIMAL, 1, down.row,
                                            down.coef, &lo, &hi);
                if (lo < lb - IMPLIED_SLACK) down.open = false;
            }
            if (down.open && !tight_row_integral(pm, down.row, j, down.coef)) down.open = false;
        } else {
            down.open = false;
        }
        if (up.open && up.row >= 0) {
            if (ub < inf) {
                double lo = -inf, hi = inf;
                presolve_col_implied_bounds(pm, j, inf, PRESOLVE_IMPLIED_PRIMAL, 1, up.row,
                                            up.coef, &lo, &hi);
                if (hi > ub + IMPLIED_SLACK) up.open = false;
            }
            if (up.open && !tight_row_integral(pm, up.row, j, up.coef)) up.open = false;
        } else {
            up.open = false;
        }
        if (up.open && down.open) {
            if (pm->row_len[down.row] < pm->row_len[up.row])
                up.open = false;
            else
                down.open = false;
        }
        const int32_t r = up.open ? up.row : down.open ? down.row : -1;
        if (r < 0) continue;
        pm->row_sense[r] = '=';
        pm->counts.ineqs_to_eqs++;
        mark_row(pm, r);
    }
}

int presolve_rows_to_equalities_pass(PresolveModel *pm, Env *env) {
    presolve_rows_to_equalities(pm, env);
    return 0;
}
