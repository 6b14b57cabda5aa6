// The heuristics before presolve (see initial_heuristics.h).
#include "heuristics/initial_heuristics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "heuristics/qubo_search.h"
#include "heuristics/violation_walk.h"
#include "mip/search/mip_node_log.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/mip_starts.h"
#include "mip/solutions/model_solution_store.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

// The bound points test against it strictly, so a bound of exactly 1e8 in magnitude already counts
// as infinite there; the lock point and the objective shift clamp to it instead.
constexpr double kBig = 1e8;  // bound magnitude the bound points take as finite

// Any stored sense other than -1 counts as minimization. The factor is its own inverse, so it
// converts objectives in both directions.
double sense_of(const Model *model) { return model->data->model_sense == -1 ? -1.0 : 1.0; }

// SOS, general, quadratic or nonlinear constraints of any kind.
bool has_side_constraints(const Model *model) {
    // Decides two things: the walk and the bound flips, which follow only linear row slacks, are
    // skipped for such models, and their points are polished by scaling instead of shifting.
    return model->data->num_sos > 0 || model_has_genconstrs(model) || model_is_qcp(model) ||
           model_has_q_or_nl_constraints(model);
}

// The model's best objective in minimization form (1e100 while none).
double best_objective(const Model *model) {
    // For a maximization model without a solution, a stored -1e100 becomes 1e100 here, so one
    // "smaller is better" test serves both senses.
    return sense_of(model) * model->mip_result->obj_val;
}

// The sense-adjusted coefficient of entry p of column data.
double le_coef(const ModelData *d, int64_t p) {
    // A positive result means that raising the column uses up the row's slack. A coefficient of 3
    // in a '>' row reads as -3: raising the column loosens that row.
    return model_row_le_sign(d, d->matrix.row_ind[p]) * d->matrix.coef[p];
}

// Multiplies (multiply set) or divides every entry of x at least L in
// magnitude by the factor; whether any qualified.
bool scale_large_entries(double *x, int32_t n, double L, double factor, bool multiply) {
    bool any = false;
    for (int32_t j = 0; j < n; j++) {
        // The negated form also skips a NaN entry, for which every comparison is false.
        if (!(std::fabs(x[j]) >= L)) continue;
        x[j] = multiply ? x[j] * factor : x[j] / factor;
        any = true;
    }
    return any;
}

// Scales large magnitudes of x down while the point stays feasible: the
// entries of at least 1e8 / K by 0.1 for K = 1, 10, ..., 1e8, and where
// that fails, by 5, 4 and 2 in turn.
int reduce_magnitudes(Model *model, double *x, WorkCounter *work) {
    // Needs a feasible x on entry: that point is the first one saved and the one returned when no
    // scaling passes the check.
    const int32_t n = model->data->num_vars;
    EnvArray<double> good;
    KSM_TRY(good.reserve(model->env, std::max(n, 1)));
    work_counter_charge(work, 0.5 * n);
    std::memcpy(good.data(), x, sizeof(double) * size_t(n));
    // While the check keeps passing, an entry of 5e8 becomes 5e7 at L = 1e8, 5e6 at L = 1e7, and
    // so on down to 0.5 at L = 1.
    for (double K = 1.0; K <= 1e8; K *= 10.0) {
        const double L = 1e8 / K;
        const bool any = scale_large_entries(x, n, L, 0.1, true);
        work_counter_charge(work, n);
        // A round without a qualifying entry ends the loop, so a point with all entries below 1e8
        // in magnitude leaves unchanged at K = 1.
        if (!any) break;
        int feasible = 0;
        KSM_TRY(solution_is_feasible(model, x, &feasible));
        if (feasible) {
            std::memcpy(good.data(), x, sizeof(double) * size_t(n));
            continue;
        }
        // Goes back to the last feasible point, so that the gentler divisors do not start from the
        // failed tenth.
        std::memcpy(x, good.data(), sizeof(double) * size_t(n));
        work_counter_charge(work, 0.5 * n);
        for (const double divisor : {5.0, 4.0, 2.0}) {
            scale_large_entries(x, n, L, divisor, false);
            work_counter_charge(work, n);
            KSM_TRY(solution_is_feasible(model, x, &feasible));
            if (feasible) {
                std::memcpy(good.data(), x, sizeof(double) * size_t(n));
                break;
            }
        }
        // A threshold at which the factor 0.1 failed is the last one, even when a gentler divisor
        // passed.
        break;
    }
    // x may hold a rejected trial at this point; the saved copy is the last point that passed the
    // check.
    std::memcpy(x, good.data(), sizeof(double) * size_t(n));
    return 0;
}

// Moves each column in turn as far along its objective's descent as its
// bounds (lb, ub, capped at 1e8) and the rows' slacks allow.
int shift_along_objective(Model *model, double *x, const double *lb, const double *ub,
                          WorkCounter *work) {
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const double tol = model->env->pv.OptimalityTol;
    const double feas_tol = model->env->pv.FeasibilityTol;
    EnvArray<double> slack;
    KSM_TRY(slack.reserve(model->env, std::max(m, 1)));
    double *s = slack.data();
    walk_row_slacks(d, x, s);
    double f = 0.0;
    KSM_TRY(solution_objective_value(model, x, &f));
    work_counter_charge(work, 3.0 * m + 2.0 * n + 4.0 * static_cast<double>(d->num_nzs));
    // Greedy in column order: each step uses up slack that later columns then lack, so the result
    // depends on the order. The costs are read as minimization costs, a positive one asking its
    // column down.
    for (int32_t j = 0; j < n; j++) {
        const double c = d->lin.obj[j];
        double down = 0.0, up = 0.0;
        if (c > tol)
            down = x[j] - std::max(lb[j], -kBig);
        else if (c < -tol)
            up = std::min(ub[j], kBig) - x[j];
        const char t = d->lin.vtype[j];
        // A semi-continuous column at 0 stays there, since a step could land in the gap between 0
        // and its bound. A nonzero one may shrink to 0 but not cross it.
        if (t == 'S' || t == 'N') {
            if (std::fabs(x[j]) < feas_tol) {
                down = up = 0.0;
            } else if (x[j] > 0.0) {
                down = std::min(down, x[j]);
            } else {
                up = std::min(up, -x[j]);
            }
        }
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        for (int64_t p = b; p < e && (up > 0.0 || down > 0.0); p++) {
            const int32_t r = d->matrix.row_ind[p];
            // Moving one column alone would unbalance an equality row, so a single such row pins
            // the column.
            if (d->lin.sense[r] == '=') {
                down = up = 0.0;
                break;
            }
            const double a = le_coef(d, p);
            if (a == 0.0) continue;
            // With slack 6 and coefficient 3 the column can move by 2. A slack slightly below 0,
            // possible within the tolerance, gives negative room, which ends the loop and leaves
            // the step at 0.
            const double room = s[r] / std::fabs(a);
            if (a > 0.0)
                up = std::min(up, room);
            else
                down = std::min(down, room);
        }
        work_counter_charge(work, 4.0 * static_cast<double>(e - b) + 5.0);
        double step = 0.0;
        // Every type but 'C' moves in whole units: room 2.7 gives 2. The 1e-10 keeps rounding
        // noise from costing a unit, so 2.99999999995 still gives 3.
        if (up > 0.0)
            step = t == 'C' ? up : std::floor(up + 1e-10);
        else if (down > 0.0)
            step = t == 'C' ? -down : -std::floor(down + 1e-10);
        if (step == 0.0) continue;
        x[j] += step;
        f += c * step;
        // Keeps the slacks in step with x, because the room of each later column is computed from
        // them.
        for (int64_t p = b; p < e; p++) s[d->matrix.row_ind[p]] -= le_coef(d, p) * step;
    }
    return 0;
}

// The working arrays of one call: the candidate point, the working bounds
// of the sweep and the prepared bounds (one block), a start's copy, the
// walk's reference point.
struct InitialRun {
    Model *model;
    Env *env;
    WorkCounter *work;
    // One random state runs through every walk and both QUBO searches, so adding, dropping or
    // reordering a call changes the results of those after it.
    uint64_t rng;
    int32_t n;
    EnvArray<double> block;  // 5n
    EnvArray<double> start;  // n, while the model has starts
    EnvArray<double> ref;    // n, from the first walk on
    // This pointer and the four below are views of n entries each into block, in this order; they
    // are set in run_all_sweeps and valid only while block lives.
    double *x;
    double *wlb;
    double *wub;
    double *plb;
    double *pub;
};

// The bounds the sweeps start from: binaries within [0, 1], integer types
// rounded inward, semi-continuous columns with crossed bounds at 0.
void prepare_bounds(InitialRun *run) {
    const ModelData *d = run->model->data;
    for (int32_t j = 0; j < run->n; j++) {
        double l = d->lin.lb[j], u = d->lin.ub[j];
        const char t = d->lin.vtype[j];
        if (t == 'B') {
            l = std::max(l, 0.0);
            u = std::min(u, 1.0);
        }
        // Bounds [0.3, 2.7] become [1, 2]. The 1e-5 forgives noise: a lower bound of 2.000001
        // stays 2 instead of jumping to 3.
        if (model_type_integral(t)) {
            l = std::ceil(l - 1e-5);
            u = std::floor(u + 1e-5);
        }
        // Such columns pass the crossed-bounds test in initial_heuristics_wanted, because the
        // value 0 is still open to them; here they are fixed to it.
        if ((t == 'S' || t == 'N') && l > u + 1e-6) l = u = 0.0;
        run->plb[j] = l;
        run->pub[j] = u;
    }
    work_counter_charge(run->work, 7.0 * run->n);
}

// Working bounds of sweep r: the prepared ones, with the defined values of
// MIP start r - 1 fixed.  *skip is set for a start without any value.
void sweep_bounds(InitialRun *run, int32_t r, bool *skip) {
    *skip = false;
    const int32_t n = run->n;
    std::memcpy(run->wlb, run->plb, sizeof(double) * size_t(n));
    std::memcpy(run->wub, run->pub, sizeof(double) * size_t(n));
    if (r == 0) return;
    const double *given = run->model->mip_starts.x[r - 1];
    bool any = false;
    // Stops at the first defined value; a null start leaves any false and is skipped like an empty
    // one.
    for (int32_t j = 0; given != nullptr && j < n && !any; j++) any = given[j] != MODEL_UNDEFINED;
    if (!any) {
        *skip = true;
        return;
    }
    // The values are normalized in a copy, leaving the model's own start as it is. The caller must
    // have reserved this array before any sweep with r > 0.
    double *v = run->start.data();
    std::memcpy(v, given, sizeof(double) * size_t(n));
    mip_start_normalize(v, run->plb, run->pub, run->model->data->lin.vtype, n, 0, nullptr);
    for (int32_t j = 0; j < n; j++) {
        // An undefined entry keeps its prepared range. A start of 3 and undefined gives the
        // working bounds [3, 3] for the first column and leaves the second free.
        if (v[j] == MODEL_UNDEFINED) continue;
        run->wlb[j] = v[j];
        run->wub[j] = v[j];
    }
}

// The zero, lower and upper points of the working bounds.
int try_bound_points(InitialRun *run) {
    const int32_t n = run->n;
    const double *l = run->wlb, *u = run->wub;
    double *x = run->x;
    // The value of each box nearest 0: [2, 5] gives 2, [-5, -2] gives -2 and [-1, 4] gives 0.
    for (int32_t j = 0; j < n; j++) x[j] = l[j] > 0.0 ? l[j] : (u[j] < 0.0 ? u[j] : 0.0);
    work_counter_charge(run->work, 3.0 * n);
    KSM_TRY(try_initial_point(run->model, x, l, u, run->work));
    bool differs = false;
    for (int32_t j = 0; j < n; j++) {
        // Computed again rather than read from x, because try_initial_point may have polished x in
        // place.
        const double zero = l[j] > 0.0 ? l[j] : (u[j] < 0.0 ? u[j] : 0.0);
        // A lower bound that counts as infinite falls back to the upper one, then to 0: [-1e100,
        // 7] gives 7.
        x[j] = l[j] > -kBig ? l[j] : (u[j] < kBig ? u[j] : 0.0);
        differs = differs || x[j] != zero;
    }
    work_counter_charge(run->work, 3.0 * n);
    if (differs) KSM_TRY(try_initial_point(run->model, x, l, u, run->work));
    for (int32_t j = 0; j < n; j++) x[j] = u[j] < kBig ? u[j] : (l[j] > -kBig ? l[j] : 0.0);
    work_counter_charge(run->work, 3.0 * n);
    return try_initial_point(run->model, x, l, u, run->work);
}

// The walk from the lock point in x.
int try_walk(InitialRun *run) {
    Model *model = run->model;
    const ModelData *d = model->data;
    if (run->ref.capacity() == 0) KSM_TRY(run->ref.reserve(run->env, std::max(run->n, 1)));
    // The walk changes x, so its reference needs a separate copy of the starting point.
    std::memcpy(run->ref.data(), run->x, sizeof(double) * size_t(run->n));
    int32_t best = VIOLATION_WALK_FAILED;
    // The work limit grows with the matrix: 1000 nonzeros give 200000.
    const double limit = 100.0 * static_cast<double>(d->num_nzs) + 100000.0;
    KSM_TRY(weighted_violation_walk(model, &run->rng, run->x, run->ref.data(), d->lin.vtype,
                                    run->wlb, run->wub, &best, limit, run->work));
    if (best != 0) return 0;
    double f = 0.0;
    KSM_TRY(solution_objective_value(model, run->x, &f));
    // The heuristics run only with a Cutoff of at least 1e100, so this drops just huge or NaN
    // objectives.
    if (!(f < run->env->pv.Cutoff)) return 0;
    return try_initial_point(model, run->x, run->wlb, run->wub, run->work);
}

// Flips columns between their bounds, from the lower bounds, at most two
// passes, until no row is violated.
int try_bound_flips(InitialRun *run) {
    Model *model = run->model;
    const ModelData *d = model->data;
    const int32_t n = run->n, m = d->num_constrs;
    const double *l = run->wlb, *u = run->wub;
    double *x = run->x;
    for (int32_t j = 0; j < n; j++) {
        x[j] = l[j];
        // A huge lower bound is no useful start: [-1e100, 3] starts at 0 and [-1e100, -4] at -4.
        if (!(std::fabs(x[j]) > 1e6)) continue;
        if (l[j] <= 0.0 && 0.0 <= u[j])
            x[j] = 0.0;
        else
            x[j] = std::fabs(u[j]) < std::fabs(l[j]) ? u[j] : l[j];
    }
    work_counter_charge(run->work, 3.0 * n);
    EnvArray<double> slack;
    KSM_TRY(slack.reserve(run->env, std::max(m, 1)));
    double *s = slack.data();
    walk_row_slacks(d, x, s);
    int32_t V = 0;
    // V is the number of violated rows. It is kept up to date flip by flip, so the rows are
    // counted in full only once.
    for (int32_t i = 0; i < m; i++) V += walk_row_violated(d->lin.sense[i], s[i]) ? 1 : 0;
    work_counter_charge(run->work, 3.0 * m + 2.0 * n + 4.0 * static_cast<double>(d->num_nzs) +
                                       2.0 * m);
    // Every flip is kept, even one that raises V; nothing is undone. The second pass can flip
    // columns back, and the search ends the moment V reaches 0.
    for (int pass = 0; pass < 2 && V > 0; pass++) {
        int32_t examined = 0;
        for (int32_t j = 0; j < n && V > 0; j++) {
            examined++;
            double target;
            // A column strictly between its bounds, such as one started at 0, matches neither case
            // and stays put.
            if (x[j] == l[j] && u[j] < 1e6)
                target = u[j];
            else if (x[j] == u[j] && l[j] > -1e6)
                target = l[j];
            else
                continue;
            // Equal bounds, as for a column fixed by a MIP start, leave nothing to flip.
            if (target == x[j]) continue;
            const double change = target - x[j];
            x[j] = target;
            const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
            for (int64_t p = b; p < e; p++) {
                const int32_t r = d->matrix.row_ind[p];
                const char sense = d->lin.sense[r];
                // The row's state must be read before its slack changes; the difference then moves
                // V by -1, 0 or 1.
                const bool was = walk_row_violated(sense, s[r]);
                s[r] -= le_coef(d, p) * change;
                V += (walk_row_violated(sense, s[r]) ? 1 : 0) - (was ? 1 : 0);
            }
            work_counter_charge(run->work, 4.0 * static_cast<double>(e - b));
        }
        work_counter_charge(run->work, 5.0 * examined);
    }
    if (V > 0) return 0;
    return try_initial_point(model, x, l, u, run->work);
}

// One sweep on the working bounds.
int run_sweep(InitialRun *run) {
    Model *model = run->model;
    const ModelData *d = model->data;
    const int32_t n = run->n;
    int32_t free_integers = 0;
    for (int32_t j = 0; j < n; j++) {
        const char t = d->lin.vtype[j];
        if (model_type_integral(t) && run->wub[j] > run->wlb[j] + 1e-10) free_integers++;
    }
    work_counter_charge(run->work, 3.0 * n);
    KSM_TRY(try_bound_points(run));
    // Overwrites what the bound points left in x. The trial after it may polish x in place, and
    // the walk then starts from that result.
    lock_directed_point(model, run->x, run->wlb, run->wub, run->work);
    KSM_TRY(try_initial_point(model, run->x, run->wlb, run->wub, run->work));
    const bool plain = !has_side_constraints(model);
    // At least 11 integer columns must still be free; a MIP start that fixes nearly all of them
    // therefore gets no walk.
    if (plain && run->env->pv.Heuristics >= 0.005 && free_integers > 10) KSM_TRY(try_walk(run));
    // The flips are a last resort while no objective is known. The absolute value covers
    // maximization, where the empty value is -1e100.
    if (plain && std::fabs(model->mip_result->obj_val) >= 1e100) KSM_TRY(try_bound_flips(run));
    return 0;
}

// The QUBO searches: the rank-two relaxation, then the flip search from
// every stored solution.
int run_qubo_searches(InitialRun *run) {
    Model *model = run->model;
    const int32_t n = run->n;
    double *x = run->x;
    if (model->env->pv.KEST_PAR_QUBORANK2HEUR != 0) {
        double obj = MODEL_UNDEFINED;
        KSM_TRY(qubo_rank2_search(model, x, &obj, &run->rng, 0, run->work));
        if (obj < MODEL_INFINITY && (model_solution_store_count(model) == 0 ||
                                     obj < model_solution_store_objective(model, 0) - 1e-6))
            KSM_TRY(try_initial_point(model, x, run->plb, run->pub, run->work));
    }
    // The count is read on each round, so a solution added inside the loop can itself become a
    // starting point.
    for (int32_t k = 0; k < model_solution_store_count(model); k++) {
        const double *stored = model_solution_store_point(model, k);
        if (stored == nullptr) break;
        const double stored_obj = model_solution_store_objective(model, k);
        // The search works on x in place, so the stored point is copied and stays intact.
        std::memcpy(x, stored, sizeof(double) * size_t(n));
        double obj = stored_obj;
        KSM_TRY(qubo_tabu_search(model, x, &obj, 0, &run->rng, run->work));
        // Only a gain above 1e-6 counts: from -10, a result of -10.0000005 is dropped.
        if (obj < stored_obj - 1e-6)
            KSM_TRY(try_initial_point(model, x, run->plb, run->pub, run->work));
    }
    return 0;
}

// Whether the heuristics run at all.
bool initial_heuristics_wanted(const Model *model) {
    const ModelData *d = model->data;
    const Env *env = model->env;
    // The test for a missing MIP result must come before any trial, because best_objective reads
    // it without checking.
    if (model->mip_result == nullptr || env->pv.Heuristics == 0.0 || env->pv.Cutoff < 1e100)
        return false;
    const double tol = std::max(env->pv.FeasibilityTol, env->pv.IntFeasTol);
    for (int32_t j = 0; j < d->num_vars; j++) {
        const char t = d->lin.vtype[j];
        if (t != 'S' && t != 'N' && d->lin.lb[j] > d->lin.ub[j] + tol) return false;
    }
    return true;
}

// Sweep 0 uses the prepared bounds and sweep r the values of start r - 1. The QUBO searches come
// last because they start from the solutions stored by then.
int run_all_sweeps(InitialRun *run) {
    const int32_t n = run->n;
    // The product is formed in 64 bits, since five times a large column count can exceed 32 bits;
    // at least one column is assumed, so the request is never empty.
    KSM_TRY(run->block.reserve(run->env, 5 * static_cast<int64_t>(std::max(n, 1))));
    run->x = run->block.data();
    run->wlb = run->x + n;
    run->wub = run->wlb + n;
    run->plb = run->wub + n;
    run->pub = run->plb + n;
    prepare_bounds(run);
    // The start count is read again before each sweep.
    for (int32_t r = 0; r <= run->model->mip_starts.count; r++) {
        if (r > 0 && run->start.capacity() == 0)
            KSM_TRY(run->start.reserve(run->env, std::max(n, 1)));
        bool skip = false;
        sweep_bounds(run, r, &skip);
        if (!skip) KSM_TRY(run_sweep(run));
    }
    if (model_is_qubo(run->model)) KSM_TRY(run_qubo_searches(run));
    return 0;
}

}  // namespace

void lock_directed_point(const Model *model, double *x, const double *lb, const double *ub,
                         WorkCounter *work) {
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    for (int32_t j = 0; j < n; j++) {
        // pos survives while all entries are positive, nonpos while none is. An empty column keeps
        // both and an equality row clears both; either way the value nearest 0 is taken.
        bool pos = true, nonpos = true;
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        for (int64_t p = b; p < e; p++) {
            if (d->lin.sense[d->matrix.row_ind[p]] == '=') {
                pos = nonpos = false;
                break;
            }
            if (le_coef(d, p) > 0.0)
                nonpos = false;
            else
                pos = false;
        }
        double v;
        if (pos && !nonpos)
            v = lb[j];
        else if (nonpos && !pos)
            v = ub[j];
        else if (lb[j] <= 0.0 && 0.0 <= ub[j])
            v = 0.0;
        else
            v = std::fabs(ub[j]) < std::fabs(lb[j]) ? ub[j] : lb[j];
        // An infinite bound becomes 1e8 in magnitude. The next two lines put the value back into
        // its box: a lower bound of 3e8 is cut to 1e8 and then raised to 3e8 again.
        v = std::clamp(v, -kBig, kBig);
        if (v > ub[j]) v = ub[j];
        if (v < lb[j]) v = lb[j];
        if (model_type_integral(d->lin.vtype[j])) v = std::floor(v + 0.5);
        x[j] = v;
    }
    // SOS members stay at 0.
    for (int32_t s = 0; s < d->num_sos; s++)
        for (int32_t p = d->sos.beg[s]; p < d->sos.beg[s + 1]; p++) x[d->sos.ind[p]] = 0.0;
    work_counter_charge(work, 7.0 * n);
}

int try_initial_point(Model *model, double *x, const double *lb, const double *ub,
                      WorkCounter *work) {
    // The point check evaluates no general and no nonlinear constraint: a
    // point of a model with such constraints cannot be confirmed here.
    if (model_has_genconstrs(model) || model_has_nl_constraints(model)) return 0;
    int feasible = 0;
    KSM_TRY(solution_is_feasible(model, x, &feasible));
    if (!feasible) return 0;
    Env *env = model->env;
    const int32_t n = model->data->num_vars;
    EnvArray<double> incoming;
    KSM_TRY(incoming.reserve(env, std::max(n, 1)));
    // Keeps the point that passed the check, in case polishing spoils it.
    std::memcpy(incoming.data(), x, sizeof(double) * size_t(n));
    // The shift sees only linear costs and linear rows, so a quadratic objective or other
    // constraints call for the scaling, which relies on the full check alone.
    if (has_side_constraints(model) || model_is_qp(model))
        KSM_TRY(reduce_magnitudes(model, x, work));
    else
        KSM_TRY(shift_along_objective(model, x, lb, ub, work));
    // The shift goes by its own slack arithmetic, where rounding can add up, so the polished point
    // has to pass the full check again.
    KSM_TRY(solution_is_feasible(model, x, &feasible));
    if (!feasible) std::memcpy(x, incoming.data(), sizeof(double) * size_t(n));

    double f = 0.0;
    KSM_TRY(solution_objective_value(model, x, &f));
    // Both sides are in minimization form. A tie or a NaN objective is dropped, and the callback
    // sees only improving points.
    if (!(f < best_objective(model))) return 0;
    // Starts at 1, so a call that leaves it untouched counts as consent.
    int accepted = 1;
    KSM_TRY(mipsol_callback_accepts(model, nullptr, x, &accepted, work));
    if (!accepted) return 0;
    int stored = 0;
    KSM_TRY(model_solution_store_add(model, x, &stored));
    if (!stored) return 0;
    char text[MIP_LOG_FIELD];
    // Turns the value back to the user's sense: a maximization model with f = -42 logs 42.
    format_objective(text, sense_of(model) * f, 12);
    log_printf(env, "Found heuristic solution: objective %s\n", text);
    return 0;
}

int run_initial_heuristics(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->data == nullptr || model->env == nullptr) return 0;
    // Decided before the view is entered, so this return has nothing to undo.
    if (!initial_heuristics_wanted(model)) return 0;
    // The heuristics read the data unscaled and with every column as given;
    // the view gives the model its stored form back exactly.
    UnscaledView view;
    // From here to model_unscaled_leave there must be no early return, or the model would keep its
    // unscaled form. All fallible work sits in run_all_sweeps so that an error arrives in rc.
    model_unscaled_enter(model, &view);
    InitialRun run{};
    run.model = model;
    run.env = model->env;
    WorkCounter local;
    run.work = work_counter_or_local(counter, &local);
    // The seed is widened before 20 is added, so a large one cannot overflow; equal seeds give
    // equal random states.
    run.rng = static_cast<uint64_t>(static_cast<int64_t>(model->env->pv.Seed) + 20);
    // Read only after entering the view, which determines the columns the heuristics see.
    run.n = model->data->num_vars;
    const int rc = run_all_sweeps(&run);
    const int leave = model_unscaled_leave(model, &view);
    // The view is left even after a failed sweep, and the sweep's error takes precedence over one
    // from leaving.
    return rc != 0 ? rc : leave;
}
