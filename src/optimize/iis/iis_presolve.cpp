// The IIS presolve: a variable whose bounds cross or leave no integer, a
// constraint whose right-hand side no point meets, and a constraint that
// the bounds of its variables (tightened by the singleton constraints
// before it) cannot satisfy.  The model data is read in the user's form:
// its scaling and column negation are set aside for the call, and a '>'
// row stored negated is read back with its own sign.
#include "optimize/iis/iis_presolve.h"

#include <algorithm>
#include <cmath>

#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

constexpr double INF_BOUND = 1e30;
constexpr double INF_RHS = 1e100;

struct PresolveRun {
    ModelData *d;
    int32_t n;
    int32_t m;
    bool integrality;
    double ft;
    double it;
    int32_t *membership;
    const int32_t *cand;
    int *bounds_found;
    int *constrs_found;
    bool found;      // an IIS was written
    bool redundant;  // a constraint was marked -1
    EnvArray<double> wl, wu;        // working bounds
    EnvArray<int32_t> src_l, src_u;  // constraint that set them, -1 the variable's own
};

bool is_semi(char t) { return t == 'S' || t == 'N'; }

bool lower_candidate(const PresolveRun &r, int32_t j) { return r.cand == nullptr || (r.cand[j] & 1); }
bool upper_candidate(const PresolveRun &r, int32_t j) { return r.cand == nullptr || (r.cand[j] & 2); }
bool constr_candidate(const PresolveRun &r, int32_t i) {
    return r.cand == nullptr || r.cand[r.n + i] != 0;
}

// Row i in the user's form: its sign on the stored coefficients and its
// right-hand side.
double row_sign(const ModelData *d, int32_t i) { return model_row_negated(d, i) ? -1.0 : 1.0; }
double row_rhs(const ModelData *d, int32_t i) { return row_sign(d, i) * d->lin.rhs[i]; }

void mark_bounds(PresolveRun &r, int32_t j, int32_t bits, int count) {
    r.membership[j] |= bits;
    *r.bounds_found += count;
    r.found = true;
}

void mark_constr(PresolveRun &r, int32_t i) {
    if (r.membership[r.n + i] != 1) {
        r.membership[r.n + i] = 1;
        *r.constrs_found += 1;
    }
    r.found = true;
}

// A working bound of j in a conflict: its source constraint, or its own.
void mark_working(PresolveRun &r, int32_t j, bool lower) {
    const int32_t src = lower ? r.src_l[j] : r.src_u[j];
    if (src >= 0) {
        mark_constr(r, src);
    } else if ((r.membership[j] & (lower ? 1 : 2)) == 0) {
        mark_bounds(r, j, lower ? 1 : 2, 1);
    }
}

// Step 1: crossed bounds.
bool bound_conflict(PresolveRun &r) {
    const ModelData *d = r.d;
    for (int32_t j = 0; j < r.n; j++) {
        if (r.integrality && is_semi(d->lin.vtype[j])) continue;
        if (!(d->lin.lb[j] - r.ft > d->lin.ub[j])) continue;
        if (!lower_candidate(r, j) || !upper_candidate(r, j)) continue;
        mark_bounds(r, j, 3, 2);
        return true;
    }
    return false;
}

// Step 2: integer and binary domains without an integer point.
bool domain_conflict(PresolveRun &r) {
    const ModelData *d = r.d;
    const double it = r.it;
    for (int32_t j = 0; j < r.n; j++) {
        const double lb = d->lin.lb[j];
        const double ub = d->lin.ub[j];
        const bool both = lower_candidate(r, j) && upper_candidate(r, j);
        const char t = d->lin.vtype[j];
        if (t == 'I') {
            if (lb - std::floor(lb) > it && std::ceil(lb) - it > ub && both) {
                mark_bounds(r, j, 3, 2);
                return true;
            }
        } else if (t == 'B') {
            if (lb > 1 + it) {
                if (lower_candidate(r, j)) {
                    mark_bounds(r, j, 1, 1);
                    return true;
                }
            } else if (ub < -it) {
                if (upper_candidate(r, j)) {
                    mark_bounds(r, j, 2, 1);
                    return true;
                }
            } else if (lb > it && ub < 1 - it && both) {
                mark_bounds(r, j, 3, 2);
                return true;
            }
        }
    }
    return false;
}

// Step 3: a right-hand side that no point meets.
bool infinite_rhs_conflict(PresolveRun &r) {
    const ModelData *d = r.d;
    for (int32_t i = 0; i < r.m; i++) {
        if (!constr_candidate(r, i)) continue;
        const double rhs = row_rhs(d, i);
        const char s = d->lin.sense[i];
        if ((s == '<' && rhs <= -INF_RHS) || (s == '>' && rhs >= INF_RHS) ||
            (s == '=' && std::fabs(rhs) >= INF_RHS)) {
            mark_constr(r, i);
            return true;
        }
    }
    return false;
}

// Step 4: the working bounds.
int working_bounds(PresolveRun &r, Env *env) {
    const ModelData *d = r.d;
    KSM_TRY(r.wl.reserve(env, r.n + 1));
    KSM_TRY(r.wu.reserve(env, r.n + 1));
    KSM_TRY(r.src_l.reserve(env, r.n + 1));
    KSM_TRY(r.src_u.reserve(env, r.n + 1));
    for (int32_t j = 0; j < r.n; j++) {
        const char t = d->lin.vtype[j];
        double lb = d->lin.lb[j];
        double ub = d->lin.ub[j];
        if (r.integrality && is_semi(t)) {
            lb = std::min(lb, 0.0);
            ub = std::max(ub, 0.0);
        }
        const bool binary = r.integrality && t == 'B';
        if (!lower_candidate(r, j)) lb = binary ? 0.0 : -INF_BOUND;
        if (!upper_candidate(r, j)) ub = binary ? 1.0 : INF_BOUND;
        r.wl[j] = lb;
        r.wu[j] = ub;
        r.src_l[j] = -1;
        r.src_u[j] = -1;
    }
    return 0;
}

// The activities of row i over the working bounds (user's form), each
// -1e30 / 1e30 once a bound it needs is infinite.
struct RowActivity {
    double min;
    double max;
    bool integral;    // every column integral with an integral coefficient
    bool all_binary;  // every column binary
};

RowActivity row_activity(const PresolveRun &r, int32_t i) {
    const ModelData *d = r.d;
    const LinearMatrix &a = d->matrix;
    const double sign = row_sign(d, i);
    RowActivity act{0.0, 0.0, true, true};
    bool min_inf = false;
    bool max_inf = false;
    for (int64_t p = a.row_beg[i]; p < a.row_end[i]; p++) {
        const int32_t j = a.row_col[p];
        const double v = sign * a.row_coef[p];
        const double lo = r.wl[j];
        const double up = r.wu[j];
        const double for_min = v > 0 ? lo : up;
        const double for_max = v > 0 ? up : lo;
        if (for_min <= -INF_BOUND || for_min >= INF_BOUND) min_inf = true;
        else if (!min_inf) act.min += v * for_min;
        if (for_max <= -INF_BOUND || for_max >= INF_BOUND) max_inf = true;
        else if (!max_inf) act.max += v * for_max;
        const char t = d->lin.vtype[j];
        if (!model_type_integral(t) || std::fabs(v - std::floor(v + r.ft)) > r.ft) act.integral = false;
        if (t != 'B') act.all_binary = false;
    }
    if (min_inf) act.min = -INF_BOUND;
    if (max_inf) act.max = INF_BOUND;
    return act;
}

// Step 5.4: the row and the bounds its violated activity A uses; minimum
// tells whether A is the minimum activity (above the right-hand side) or
// the maximum (below it).
void mark_activity_conflict(PresolveRun &r, int32_t i, double A, bool minimum, double rhs) {
    const ModelData *d = r.d;
    const LinearMatrix &a = d->matrix;
    const double sign = row_sign(d, i);
    mark_constr(r, i);
    // How far the row is still violated with the activity A.
    auto violated = [&](double act) { return minimum ? act > rhs + r.ft : act < rhs - r.ft; };
    for (int64_t p = a.row_beg[i]; p < a.row_end[i]; p++) {
        const int32_t j = a.row_col[p];
        const double v = sign * a.row_coef[p];
        if (v == 0.0) continue;
        const bool uses_lower = minimum ? v > 0 : v < 0;
        if (r.integrality && d->lin.vtype[j] == 'B') {
            const double bound = uses_lower ? r.wl[j] : r.wu[j];
            // Only a binary fixed away from its natural bound counts.
            if (uses_lower ? !(bound > 0.5) : !(bound < 0.5)) continue;
            const double natural = uses_lower ? 0.0 : 1.0;
            const double without = A - v * bound + v * natural;
            if (violated(without)) {
                A = without;
                continue;
            }
        }
        mark_working(r, j, uses_lower);
    }
}

// Step 5.6: a singleton row tightens its column's working bounds; a
// conflict of the two working bounds is an IIS.
bool singleton_row(PresolveRun &r, int32_t i, double v, int32_t j, double rhs, char sense) {
    const ModelData *d = r.d;
    const double implied = rhs / v;
    const bool gives_lower = sense == '=' || (sense == '<' ? v < 0 : v > 0);
    const bool gives_upper = sense == '=' || (sense == '<' ? v > 0 : v < 0);
    auto retire = [&](int32_t old, int32_t other) {
        if (r.integrality && old >= 0 && old != other) {
            r.membership[r.n + old] = -1;
            r.redundant = true;
        }
    };
    if (gives_lower && implied > r.wl[j]) {
        retire(r.src_l[j], r.src_u[j]);
        r.wl[j] = implied;
        r.src_l[j] = i;
    }
    if (gives_upper && implied < r.wu[j]) {
        retire(r.src_u[j], r.src_l[j]);
        r.wu[j] = implied;
        r.src_u[j] = i;
    }
    double L = r.wl[j];
    double U = r.wu[j];
    if (r.integrality && is_semi(d->lin.vtype[j])) {
        if (L > r.ft && lower_candidate(r, j)) L = std::max(L, d->lin.lb[j]);
        if (U < -r.ft && upper_candidate(r, j)) U = std::min(U, d->lin.ub[j]);
    }
    if (!(L - r.ft > U)) return false;
    mark_working(r, j, true);
    if (r.src_l[j] >= 0 && !(r.wl[j] - r.ft > U) && (r.membership[j] & 1) == 0)
        mark_bounds(r, j, 1, 1);
    mark_working(r, j, false);
    if (r.src_u[j] >= 0 && !(L - r.ft > r.wu[j]) && (r.membership[j] & 2) == 0)
        mark_bounds(r, j, 2, 1);
    return true;
}

// Step 5: the constraints in order.
bool row_conflicts(PresolveRun &r) {
    const ModelData *d = r.d;
    const LinearMatrix &a = d->matrix;
    for (int32_t i = 0; i < r.m; i++) {
        if (!constr_candidate(r, i)) continue;
        const char sense = d->lin.sense[i];
        const double rhs = row_rhs(d, i);
        const int64_t len = a.row_end[i] - a.row_beg[i];
        if (len == 0) {
            if ((sense == '<' && rhs < -r.ft) || (sense == '>' && rhs > r.ft) ||
                (sense == '=' && std::fabs(rhs) > r.ft)) {
                mark_constr(r, i);
                return true;
            }
            continue;
        }
        const RowActivity act = row_activity(r, i);
        if (r.integrality && sense == '=' && act.integral && rhs - std::floor(rhs + r.it) > r.it) {
            mark_constr(r, i);
            return true;
        }
        if ((sense == '<' || sense == '=') && act.min > -INF_BOUND && act.min > rhs + r.ft) {
            mark_activity_conflict(r, i, act.min, true, rhs);
            return true;
        }
        if ((sense == '>' || sense == '=') && act.max < INF_BOUND && act.max < rhs - r.ft) {
            mark_activity_conflict(r, i, act.max, false, rhs);
            return true;
        }
        if (r.integrality && act.all_binary && sense != '=') {
            const bool never = sense == '<' ? act.max < INF_BOUND && act.max <= rhs + 1e-6
                                            : act.min > -INF_BOUND && act.min >= rhs - 1e-6;
            if (never) {
                r.membership[r.n + i] = -1;
                r.redundant = true;
            }
        }
        if (len == 1 && r.membership[r.n + i] != -1) {
            const int64_t p = a.row_beg[i];
            const double v = row_sign(d, i) * a.row_coef[p];
            if (std::fabs(v) > 1e-10 && singleton_row(r, i, v, a.row_col[p], rhs, sense))
                return true;
        }
    }
    return false;
}

// Step 6: free and empty constraints can never take part.
void mark_free_rows(PresolveRun &r) {
    const ModelData *d = r.d;
    const LinearMatrix &a = d->matrix;
    for (int32_t i = 0; i < r.m; i++) {
        const char sense = d->lin.sense[i];
        const double rhs = row_rhs(d, i);
        const bool free_row = (sense == '<' && rhs >= INF_RHS) || (sense == '>' && rhs <= -INF_RHS);
        if (free_row || a.row_end[i] == a.row_beg[i]) {
            r.membership[r.n + i] = -1;
            r.redundant = true;
        }
    }
}

int presolve_run(PresolveRun &r, Env *env, Model *model) {
    if (bound_conflict(r)) return 0;
    if (r.integrality && domain_conflict(r)) return 0;
    if (infinite_rhs_conflict(r)) return 0;
    if (r.m > 0 && r.d->matrix.row_beg == nullptr) {
        KSM_TRY(build_row_matrix(model));
        r.d = model->data;
    }
    KSM_TRY(working_bounds(r, env));
    if (r.m > 0 && row_conflicts(r)) return 0;
    if (r.integrality) mark_free_rows(r);
    return 0;
}

}  // namespace

int iis_presolve(Env *env, Model *model, int integrality, int32_t *membership,
                 const int32_t *candidates, int *bounds_found, int *constrs_found) {
    *bounds_found = 0;
    *constrs_found = 0;
    ModelData *d = model->data;
    if (d == nullptr) return 0;
    UnscaledView view;
    model_unscaled_enter(model, &view);
    PresolveRun r{};
    r.d = model->data;
    r.n = r.d->num_vars;
    r.m = r.d->num_constrs;
    r.integrality = integrality != 0 && r.d->num_int_vars > 0;
    r.ft = env->pv.FeasibilityTol;
    r.it = env->pv.IntFeasTol;
    r.membership = membership;
    r.cand = candidates;
    r.bounds_found = bounds_found;
    r.constrs_found = constrs_found;
    // The steps that can fail (the row-wise matrix, the working arrays)
    // come before any mark, so a failed pass has marked nothing.
    const int rc = presolve_run(r, env, model);
    if (rc == 0 && r.found) {
        model->status = KSM_INFEASIBLE;
        if (r.redundant)
            for (int32_t i = 0; i < r.m; i++)
                if (membership[r.n + i] == -1) membership[r.n + i] = 0;
    }
    const int scale_rc = model_unscaled_leave(model, &view);
    return rc != 0 ? rc : scale_rc;
}
