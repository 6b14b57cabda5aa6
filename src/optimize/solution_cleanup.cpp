// The clean-up of the final solution of a MIP optimization.  The stages
// polish the incumbent of the user's model in place (snapping to the grid
// of 1/1260, moving large values of zero-objective variables against row
// slacks, repairing bounds, integrality and rows) and keep a change only
// when it makes the point no worse.  Rows are read in '<' form: the stored
// coefficients and right-hand side times model_row_le_sign, so that a '>'
// row held as given reads like every other row.
#include "optimize/solution_cleanup.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "mip/solutions/model_solution_store.h"
#include "model/callbacks.h"
#include "model/coef_stats.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

constexpr double GRID = 1260.0;
constexpr double GRID_INV = 0.0007936507936507937;

double round_half_up(double v) { return std::floor(v + 0.5); }
double grid_value(double v) { return std::floor(v * GRID + 0.5) * GRID_INV; }
bool is_discrete(char t) { return t != 'C' && t != 'S'; }
double sense_of(const ModelData *d) { return d->model_sense < 0 ? -1.0 : 1.0; }

// The state of one pass: the saved point (the last accepted one), the
// reference violation (-1 until computed), and the flags.
struct CleanupPass {
    Model *model;
    double *x;
    EnvArray<double> saved;
    double ref_violation;
    int improved;
    int changed;
};

int violation_of(Model *model, const double *x, double *value) {
    double cv = 0.0, vv = 0.0;
    KSM_TRY(solution_violations(model, x, 1, &cv, &vv, 0));
    *value = cv > vv ? cv : vv;
    return 0;
}

int reference_violation(CleanupPass *p, double *value) {
    if (p->ref_violation < 0.0) KSM_TRY(violation_of(p->model, p->saved.data(), &p->ref_violation));
    *value = p->ref_violation;
    return 0;
}

void restore_saved(CleanupPass *p, int32_t n) {
    if (n > 0) std::memcpy(p->x, p->saved.data(), size_t(n) * sizeof(double));
}

void accept_current(CleanupPass *p, int32_t n, double violation) {
    if (n > 0) std::memcpy(p->saved.data(), p->x, size_t(n) * sizeof(double));
    p->ref_violation = violation;
    p->improved = 1;
}

// Row slacks in '<' form: rhs - activity, both times the row's le sign.
void le_row_slacks(const ModelData *d, const double *x, double *slack) {
    const int32_t m = d->num_constrs;
    for (int32_t i = 0; i < m; i++) slack[i] = d->lin.rhs[i];
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double v = x[j];
        if (v == 0.0) continue;
        const int64_t b = d->matrix.col_beg[j];
        const int64_t e = b + d->matrix.col_len[j];
        for (int64_t k = b; k < e; k++) slack[d->matrix.row_ind[k]] -= d->matrix.coef[k] * v;
    }
    for (int32_t i = 0; i < m; i++) slack[i] *= model_row_le_sign(d, i);
}

double le_coef(const ModelData *d, int64_t k) {
    return d->matrix.coef[k] * model_row_le_sign(d, d->matrix.row_ind[k]);
}

double max_zero_obj_value(const ModelData *d, const double *x, double none) {
    double g = none;
    for (int32_t j = 0; j < d->num_vars; j++)
        if (d->lin.obj[j] == 0.0 && std::fabs(x[j]) > g) g = std::fabs(x[j]);
    return g;
}

// Stage 1: snap values within 1e-6 of a multiple of 1/1260 onto it.
int snap_to_grid(Model *model, double *x, int *improved) {
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    double maxd = 0.0, mind = 1e100;
    for (int32_t j = 0; j < n; j++) {
        const double dist = std::fabs(grid_value(x[j]) - x[j]);
        if (dist < 1e-6 && dist > maxd) maxd = dist;
        if (dist > 0.0 && dist < mind) mind = dist;
    }
    if (maxd == 0.0) return 0;
    double obj0 = 0.0, viol0 = 0.0;
    KSM_TRY(solution_objective_value(model, x, &obj0));
    KSM_TRY(violation_of(model, x, &viol0));
    double best_obj = obj0, best_viol = viol0;
    EnvArray<double> y;
    KSM_TRY(y.reserve(model->env, n));
    std::memcpy(y.data(), x, size_t(n) * sizeof(double));
    static const double tols[] = {1e-10, 1e-9, 1e-8, 1e-7, 1e-6};
    for (double tol : tols) {
        if (mind <= tol) {
            int32_t count = 0;
            for (int32_t j = 0; j < n; j++) {
                if (!(std::fabs(y[j]) < 1e10)) continue;
                const double g = grid_value(y[j]);
                if (g != y[j] && std::fabs(g - y[j]) <= tol) {
                    y[j] = g;
                    count++;
                }
            }
            if (count > 0) {
                double obj = 0.0, viol = 0.0;
                KSM_TRY(solution_objective_value(model, y.data(), &obj));
                KSM_TRY(violation_of(model, y.data(), &viol));
                const double vlimit = std::fmax(1.000001 * best_viol, 1e-10);
                if (viol <= vlimit && obj <= std::fabs(best_obj) * 1e-10 + 1e-10 + obj0) {
                    std::memcpy(x, y.data(), size_t(n) * sizeof(double));
                    model->mip_result->obj_val = sense_of(d) * obj;
                    *improved = 1;
                    best_obj = obj;
                    best_viol = viol;
                }
            }
        }
        if (tol > maxd) break;
    }
    return 0;
}

// Stage 3: moves large values of zero-objective variables towards zero
// where the rows and their single-entry buffer columns leave room.
int reduce_by_shifting(CleanupPass *p) {
    Model *model = p->model;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    double *x = p->x;
    double g = max_zero_obj_value(d, x, -1.0);
    if (g <= 100000.0) return 0;
    EnvArray<double> slack, rise, fall;
    EnvArray<int32_t> owner;
    KSM_TRY(slack.reserve(model->env, m));
    KSM_TRY(rise.reserve(model->env, m));
    KSM_TRY(fall.reserve(model->env, m));
    KSM_TRY(owner.reserve(model->env, n));
    le_row_slacks(d, x, slack.data());
    for (int32_t i = 0; i < m; i++) {
        rise[i] = 0.0;
        fall[i] = d->lin.sense[i] == '=' ? 0.0 : 1e100;
    }
    for (int32_t j = 0; j < n; j++) owner[j] = -1;
    const double *lb = d->lin.lb, *ub = d->lin.ub;
    for (int32_t j = 0; j < n; j++) {
        if (d->lin.vtype[j] != 'C' || d->lin.obj[j] != 0.0 || d->matrix.col_len[j] != 1 ||
            x[j] == 0.0)
            continue;
        const int64_t k = d->matrix.col_beg[j];
        const int32_t i = d->matrix.row_ind[k];
        const double a = le_coef(d, k);
        if (x[j] > 0.0 && x[j] > lb[j]) {
            const double s = std::fmin(x[j], x[j] - lb[j]) * a;
            if (a > 0.0) rise[i] -= s;
            else if (fall[i] < 1e100) fall[i] -= s;
            owner[j] = i;
        } else if (x[j] < 0.0 && x[j] < ub[j]) {
            const double s = std::fmin(-x[j], ub[j] - x[j]) * a;
            if (a < 0.0) rise[i] += s;
            else if (fall[i] < 1e100) fall[i] += s;
            owner[j] = i;
        }
    }
    bool moved = false;
    for (int32_t j = 0; j < n; j++) {
        const char t = d->lin.vtype[j];
        if (d->lin.obj[j] != 0.0 || owner[j] != -1 || !(std::fabs(x[j]) > 1000.0) || t == 'N' ||
            t == 'S')
            continue;
        double step;
        if (x[j] > 0.0 && x[j] > lb[j]) step = -std::fmin(x[j], x[j] - lb[j]);
        else if (x[j] <= 0.0 && x[j] < ub[j]) step = std::fmin(-x[j], ub[j] - x[j]);
        else continue;
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        for (int64_t k = b; k < e && step != 0.0; k++) {
            const int32_t i = d->matrix.row_ind[k];
            const double a = le_coef(d, k);
            if (a == 0.0) continue;
            double limit;
            if (a * step > 0.0) {
                const double room = slack[i] - rise[i];
                if (room <= 0.0) {
                    step = 0.0;
                    break;
                }
                limit = room / a;
            } else {
                if (fall[i] >= 1e100) continue;
                if (!(slack[i] < fall[i])) {
                    step = 0.0;
                    break;
                }
                limit = (slack[i] - fall[i]) / a;
            }
            step = step > 0.0 ? std::fmin(step, limit) : std::fmax(step, limit);
        }
        if (step == 0.0 || !(std::fabs(x[j] + step) < 0.5 * std::fabs(x[j]))) continue;
        if (is_discrete(t)) {
            if (!(std::fabs(x[j] + step) <= 2e9)) continue;
            const double v = step > 0.0 ? std::floor(x[j] + step) : std::ceil(x[j] + step);
            step = v - x[j];
            if (step == 0.0) continue;
        }
        for (int64_t k = b; k < e; k++) slack[d->matrix.row_ind[k]] -= le_coef(d, k) * step;
        x[j] += step;
        moved = true;
    }
    if (moved) {
        for (int32_t j = 0; j < n; j++) {
            if (owner[j] < 0) continue;
            const int32_t i = owner[j];
            const int64_t k = d->matrix.col_beg[j];
            const double a = le_coef(d, k);
            const double v = x[j];
            double amount;
            if (v > 0.0) amount = std::fmin(v, v - lb[j]);
            else amount = ub[j] > 0.0 ? v : v - ub[j];
            if (v * a <= 0.0) {
                if (slack[i] < -1e-10) {
                    if (slack[i] > amount * a) {
                        x[j] += slack[i] / a;
                        slack[i] = 0.0;
                    } else {
                        slack[i] -= amount * a;
                        x[j] += amount;
                    }
                }
            } else if (d->lin.sense[i] == '=' && slack[i] > 1e-10) {
                if (slack[i] < amount * a) {
                    x[j] += slack[i] / a;
                    slack[i] = 0.0;
                } else {
                    slack[i] -= amount * a;
                    x[j] += amount;
                }
            }
        }
    }
    const double f = max_zero_obj_value(d, x, 0.0);
    double ref = 0.0, v = 0.0;
    KSM_TRY(reference_violation(p, &ref));
    KSM_TRY(violation_of(model, x, &v));
    if ((v < model->env->pv.FeasibilityTol || v <= ref) && f < 0.99 * g) {
        log_printf(model->env, "Max x value for zero objective variables reduced from %g to %g\n",
                   g, f);
        double obj = 0.0;
        KSM_TRY(solution_objective_value(model, x, &obj));
        model->mip_result->obj_val = sense_of(d) * obj;
        accept_current(p, n, v);
    } else {
        restore_saved(p, n);
    }
    return 0;
}

// Stage 4: moves variables back within their bounds and onto integers, and
// continuous ones towards their cheaper bound, as far as the rows allow.
int repair_bounds(CleanupPass *p) {
    Model *model = p->model;
    const ModelData *d = model->data;
    const Env *env = model->env;
    const int32_t n = d->num_vars, m = d->num_constrs;
    double *x = p->x;
    EnvArray<double> slack;
    EnvArray<int32_t> row_len;
    EnvArray<uint8_t> sos_mark;
    KSM_TRY(slack.reserve(model->env, m));
    KSM_TRY(row_len.reserve_zeroed(model->env, m));
    le_row_slacks(d, x, slack.data());
    if (d->num_sos > 0) {
        KSM_TRY(sos_mark.reserve_zeroed(model->env, n));
        for (int32_t s = 0; s < d->num_sos; s++)
            for (int32_t k = d->sos.beg[s]; k < d->sos.beg[s + 1]; k++) sos_mark[d->sos.ind[k]] = 1;
    }
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        for (int64_t k = b; k < e; k++) row_len[d->matrix.row_ind[k]]++;
    }
    const double *lb = d->lin.lb, *ub = d->lin.ub, *c = d->lin.obj;
    int64_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        if (x[j] < lb[j] || x[j] > ub[j]) count++;
        else if (is_discrete(d->lin.vtype[j]) && std::fabs(x[j]) < 2e9 &&
                 x[j] != round_half_up(x[j]))
            count++;
    }
    double obj = 0.0;
    KSM_TRY(solution_objective_value(model, x, &obj));
    const double share = (std::fabs(obj) * 1e-10 + 1e-10) / double(count + 1);
    const double tol = env->pv.FeasibilityTol;
    for (int32_t j = 0; j < n; j++) {
        const char t = d->lin.vtype[j];
        const double v = x[j];
        double allowance = 0.01 * tol;
        double move = 0.0;
        if ((t == 'S' || t == 'N') &&
            ((lb[j] > 0.0 && v < 0.5 * lb[j]) || (ub[j] < 0.0 && v > 0.5 * ub[j])))
            move = -v;
        else if (v < lb[j]) move = lb[j] - v;
        else if (v > ub[j]) move = ub[j] - v;
        else if (is_discrete(t)) move = std::fabs(v) < 2e9 ? round_half_up(v) - v : 0.0;
        else if (v > lb[j] && c[j] > 1e-10) {
            move = lb[j] - v;
            allowance = 0.0;
        } else if (v < ub[j] && c[j] < -1e-10) {
            move = ub[j] - v;
            allowance = 0.0;
        }
        if (move == 0.0) continue;
        double lo = -1e100, hi = 1e100;
        if (d->num_sos > 0 && sos_mark[j] && std::fabs(v) <= env->pv.IntFeasTol) {
            if (v > 0.0) {
                lo = -v;
                hi = 0.0;
            } else {
                lo = 0.0;
                hi = v;
            }
        }
        if (c[j] > 0.0) hi = std::fmin(hi, share / c[j]);
        else if (c[j] < 0.0) lo = std::fmax(lo, share / c[j]);
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        for (int64_t k = b; k < e; k++) {
            const int32_t i = d->matrix.row_ind[k];
            const double a = le_coef(d, k);
            const double s = slack[i];
            const double room = allowance / double(row_len[i]);
            const bool eq = d->lin.sense[i] == '=';
            if (a > 0.0) {
                hi = std::fmin(hi, (room + s) / a);
                if (eq) lo = std::fmax(lo, (s - room) / a);
            } else if (a < 0.0) {
                lo = std::fmax(lo, (room + s) / a);
                if (eq) hi = std::fmin(hi, (s - room) / a);
            }
        }
        const double step = std::fmin(std::fmax(move, std::fmin(lo, 0.0)), std::fmax(hi, 0.0));
        if (step != 0.0 && std::fabs(step) < 1e30) {
            cleanup_shift_variable(d, x, j, step, slack.data());
            p->changed = 1;
        }
    }
    return 0;
}

// Stage 5: repairs violated rows with row values summed in extended
// precision, by moving a variable that is the only help of one violated
// row and harms none of its other rows.
int repair_rows_extended(CleanupPass *p) {
    Model *model = p->model;
    const ModelData *d = model->data;
    const Env *env = model->env;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (m == 0 || n == 0) return 0;
    const double tol = env->pv.FeasibilityTol;
    const double itol = env->pv.IntFeasTol;
    EnvArray<double> y;
    EnvArray<long double> value;
    KSM_TRY(y.reserve(model->env, n));
    KSM_TRY(value.reserve(model->env, m));
    std::memcpy(y.data(), p->x, size_t(n) * sizeof(double));
    for (int32_t i = 0; i < m; i++) value[i] = 0.0L;
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        for (int64_t k = b; k < e; k++) value[d->matrix.row_ind[k]] += (long double)(le_coef(d, k) * y[j]);
    }
    for (int32_t i = 0; i < m; i++) value[i] -= (long double)(d->lin.rhs[i] * model_row_le_sign(d, i));
    int64_t violated = 0;
    for (int32_t i = 0; i < m; i++) {
        const bool eq = d->lin.sense[i] == '=';
        if (eq && std::fabs((double)value[i]) > tol) return 0;
        if (!eq && value[i] > tol) violated++;
    }
    if (violated == 0) return 0;
    const int64_t before = violated;
    const double objtol = std::fabs(model->mip_result->obj_val) * 1e-9 + 1e-9;
    for (int round = 0; round < 2 && violated > 0; round++) {
        for (int32_t j = 0; j < n && violated > 0; j++) {
            const bool cont = d->lin.vtype[j] == 'C';
            if (cont != (round == 0)) continue;
            const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
            int64_t hit = -1;
            int hits = 0;
            for (int64_t k = b; k < e; k++)
                if (value[d->matrix.row_ind[k]] > tol) {
                    hit = k;
                    hits++;
                }
            if (hits != 1) continue;
            const double a = le_coef(d, hit);
            if (a == 0.0) continue;
            const double step = (double)(-value[d->matrix.row_ind[hit]] / (long double)a);
            const double nv = y[j] + step;
            if (!(nv > d->lin.lb[j] - tol && nv < d->lin.ub[j] + tol)) continue;
            const double cj = d->lin.obj[j];
            if (cont) {
                if (!(std::fabs(cj * step) < objtol)) continue;
            } else {
                if (!(std::fabs(cj * nv) < objtol)) continue;
                if (!(nv - std::floor(nv + itol) <= itol)) continue;
            }
            const double real_step = nv - y[j];
            bool ok = true;
            for (int64_t k = b; k < e && ok; k++) {
                const int32_t i = d->matrix.row_ind[k];
                const long double nvv = value[i] + (long double)(le_coef(d, k) * real_step);
                if (nvv > tol || (d->lin.sense[i] == '=' && nvv < -tol)) ok = false;
            }
            if (!ok) continue;
            for (int64_t k = b; k < e; k++)
                value[d->matrix.row_ind[k]] += (long double)(le_coef(d, k) * real_step);
            y[j] = nv;
            violated--;
        }
    }
    if (violated < before) {
        std::memcpy(p->x, y.data(), size_t(n) * sizeof(double));
        p->changed = 1;
    }
    return 0;
}

// Stage 6: keeps or drops the changes of stages 4 and 5, recomputes the
// objective and reports a better one.
int conclude_pass(CleanupPass *p, double entry_obj, double entry_bound) {
    Model *model = p->model;
    const ModelData *d = model->data;
    Env *env = model->env;
    MipResult *r = model->mip_result;
    const double sense = sense_of(d);
    const int32_t n = d->num_vars;
    double obj = 0.0;
    if (p->changed) {
        KSM_TRY(solution_objective_value(model, p->x, &obj));
        if (env->pv.KEST_PAR_MIPCLEANUP == -1 &&
            obj > std::fabs(obj) * 1e-6 + 1e-7 + sense * r->obj_val) {
            restore_saved(p, n);
        } else {
            // A repair that leaves the point more violated than the
            // accepted one is no improvement: keep the accepted point.
            double v = 0.0, ref = 0.0;
            KSM_TRY(violation_of(model, p->x, &v));
            KSM_TRY(reference_violation(p, &ref));
            if (v <= ref || v < env->pv.FeasibilityTol) accept_current(p, n, v);
            else restore_saved(p, n);
        }
    }
    const double previous = sense * r->obj_val;
    KSM_TRY(solution_objective_value(model, p->x, &obj));
    r->obj_val = sense * obj;
    if (previous - obj > 1.0000000000000002e-6 + 1e-5 * std::fabs(previous)) {
        log_printf(env, "\n");
        if (obj + 1e-10 + 1e-10 * std::fabs(previous) < entry_bound)
            log_printf(env, "Warning: cleanup yields a better solution due to numeric instability\n");
        else
            log_printf(env, "Cleanup yields a better solution\n");
        p->improved = 1;
    }
    if (entry_bound - entry_obj == 0.0 || obj < entry_bound) r->obj_bound = sense * obj;
    return 0;
}

}  // namespace

void cleanup_shift_variable(const ModelData *data, double *x, int32_t var, double step,
                            double *slack) {
    x[var] += step;
    const int64_t b = data->matrix.col_beg[var], e = b + data->matrix.col_len[var];
    for (int64_t k = b; k < e; k++) slack[data->matrix.row_ind[k]] -= le_coef(data, k) * step;
}

int cleanup_accept_candidate(Model *model, double objective, double old_violation,
                             double new_violation) {
    const Env *env = model->env;
    const double sense = sense_of(model->data);
    const double d = std::fabs(objective) * 1e-7 + 1e-8;
    const double diff = objective - sense * model->mip_result->obj_val;
    if (diff <= d) return 1;
    const int mode = env->pv.KEST_PAR_MIPCLEANUP;
    if (mode == 2) return 1;
    if (mode == -1 && env->pv.IntegralityFocus != 0) {
        if (old_violation > env->pv.FeasibilityTol) return 1;
        if (old_violation > 1e-10 && new_violation <= 1e-13) return 1;
        if (diff <= d * old_violation / std::fmax(new_violation, 1e-13)) return 1;
    }
    return 0;
}

int cleanup_publish_solution(Model *model, WorkCounter *work) {
    MipResult *r = model->mip_result;
    KSM_TRY(invoke_mipsol_callback(model->env, nullptr, nullptr, r->x, 0, work));
    int added = 0;
    return model_solution_store_add(model, r->x, &added);
}

int cleanup_mip_solution(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->data == nullptr || model->mip_result == nullptr ||
        model->mip_result->x == nullptr)
        return 0;
    const ModelData *d = model->data;
    Env *env = model->env;
    MipResult *r = model->mip_result;
    const double sense = sense_of(d);
    const int32_t n = d->num_vars;
    // An x array without a solution in it (no solution counted, or
    // entries without a value) is nothing to polish.
    if (r->sol_count < 1) return 0;
    for (int32_t j = 0; j < n; j++)
        if (r->x[j] == MODEL_UNDEFINED) return 0;
    const double entry_obj = sense * r->obj_val;
    const double entry_bound = sense * r->obj_bound;

    int improved = 0;
    if (n > 0) KSM_TRY(snap_to_grid(model, r->x, &improved));
    if (env->pv.KEST_PAR_MIPCLEANUP == 0 || env->pv.DualReductions == 0) {
        if (improved && env->pv.LazyConstraints == 0)
            return cleanup_publish_solution(model, counter);
        return 0;
    }
    if (env->pv.LazyConstraints != 0) return 0;
    if (model_has_q_objective(model)) {
        const QuadraticParts &q = d->quad;
        for (int32_t k = 0; k < d->num_qnzs; k++) {
            if (!is_discrete(d->lin.vtype[q.q_row[k]]) && !is_discrete(d->lin.vtype[q.q_col[k]]))
                return improved ? cleanup_publish_solution(model, counter) : 0;
        }
    }

    CleanupPass pass{};
    pass.model = model;
    pass.x = r->x;
    pass.ref_violation = -1.0;
    pass.improved = improved;
    KSM_TRY(pass.saved.reserve(env, n));
    if (n > 0) std::memcpy(pass.saved.data(), r->x, size_t(n) * sizeof(double));
    const bool qnl = model_has_q_or_nl_constraints(model) != 0;
    if (qnl) KSM_TRY(violation_of(model, r->x, &pass.ref_violation));
    const int level = env->context.sub_solve_level;

    if (env->pv.KEST_PAR_REDUCEX >= 1 && level <= 1 && env->pv.KEST_PAR_FEASHELPER >= -1 &&
        !qnl && n > 0)
        KSM_TRY(reduce_by_shifting(&pass));
    if (!qnl && d->num_gen_constrs == 0) {
        KSM_TRY(repair_bounds(&pass));
        if (d->num_sos == 0 && level <= 1 && model->coef_stats != nullptr &&
            (model->coef_stats->max_rhs > 1e10 || model->coef_stats->max_coef > 1e10))
            KSM_TRY(repair_rows_extended(&pass));
    }
    KSM_TRY(conclude_pass(&pass, entry_obj, entry_bound));
    if (pass.improved) return cleanup_publish_solution(model, counter);
    return 0;
}

int cleanup_nl_solution(Model *) { return 0; }

