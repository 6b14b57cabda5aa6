// The weighted violation walk (see violation_walk.h).
#include "heuristics/violation_walk.h"

#include <algorithm>
#include <cmath>

#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "model/solution_eval.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// This caps the outer iterations; the walk ends sooner when nothing is violated, the work limit is
// reached or a violated row has no entries.
constexpr int32_t kIterations = 200;
// The double just below 1e-5: smaller steps are no moves.
constexpr double kMinStep = 9.999999999999999e-6;
// An objective above this counts as one more violated item, weighted by O instead of a row weight.
constexpr double kObjectiveLimit = 1e100;

// Everything the walk works on.
struct WalkState {
    const ModelData *d;
    const char *types;
    const double *lb;
    const double *ub;
    double *x;
    double *s;        // sense-adjusted row slacks
    double *w;        // row weights
    // Iteration in which the row last joined the list; since a row joins once per iteration, m
    // places are enough for the list.
    int32_t *row_stamp;
    // Iteration in which repair_row last evaluated a move of the column, whether or not the move
    // was taken.
    int32_t *var_stamp;
    int32_t *list;    // rows to process in this iteration
    int32_t *cand;    // offsets into the row of the candidates of one row
    double f;         // objective value of x
    double O;         // objective weight
    int32_t V;        // violated items
    double S;         // their weighted violation
    int32_t B;        // smallest V since the last restart
    int32_t list_count;
    int32_t iter;
    WorkCounter *work;
};

// These two types may take the value 0 even when 0 lies outside their bounds.
bool semi_type(char t) { return t == 'S' || t == 'N'; }

// The stored coefficient of row r turned to its '<' (or '=') form.
double row_sign(const ModelData *d, int32_t r) { return model_row_le_sign(d, r); }

// The step u limited to what column k may move: the bounds (for a
// semi-continuous column, the bounds with 0, and a value in the gap taken
// to 0 or to the nearer bound), integral for integer types.
double limit_step(char type, double u, double xk, double lk, double uk) {
    if (semi_type(type)) {
        const double lo = std::min(lk, 0.0) - xk, hi = std::max(uk, 0.0) - xk;
        u = u < lo ? lo : (u > hi ? hi : u);
        const double v = xk + u;
        // A target within 1e-6 of 0 counts as 0 and needs no gap handling. With bounds 2 to 10 and
        // x at 0, a step of 1.5 lands in the gap nearer to 2 and becomes 2, while a step of 0.5
        // falls back to 0, which is no move. A tie goes to the bound.
        if (std::fabs(v) > 1e-6) {
            double bound = 0.0;
            bool gap = false;
            if (lk > 0.0 && v < lk - 1e-6) {
                bound = lk;
                gap = true;
            } else if (uk < 0.0 && v > uk + 1e-6) {
                bound = uk;
                gap = true;
            }
            if (gap) u = std::fabs(v) < std::fabs(v - bound) ? -xk : bound - xk;
        }
    } else {
        const double lo = lk - xk, hi = uk - xk;
        u = u < lo ? lo : (u > hi ? hi : u);
    }
    // Rounding goes away from zero so that a repairing step is not cut short: 2.3 becomes 3 and
    // -2.3 becomes -3. The 1e-6 keeps noise such as 2.0000001 from being rounded up to 3.
    if (model_type_integral(type)) u = u > 0.0 ? std::ceil(u - 1e-6) : std::floor(u + 1e-6);
    return u;
}

// Slacks and objective of x, all weights 1, the totals, B = V.
int walk_recompute(WalkState *st, Model *model, bool reset_weights) {
    const ModelData *d = st->d;
    // Only the slacks and the objective are rebuilt here, so callers follow with walk_totals and
    // then set B.
    walk_row_slacks(d, st->x, st->s);
    KSM_TRY(solution_objective_value(model, st->x, &st->f));
    work_counter_charge(st->work, 3.0 * d->num_constrs + 2.0 * d->num_vars +
                                      4.0 * static_cast<double>(d->num_nzs));
    // A restart passes false and keeps the weights, so rows that have resisted repair so far stay
    // expensive.
    if (reset_weights)
        for (int32_t i = 0; i < d->num_constrs; i++) st->w[i] = 1.0;
    return 0;
}

// V and S of the rows and the objective item.
void walk_totals(WalkState *st) {
    violation_totals(st->d->num_constrs, st->d->lin.sense, st->s, st->w, &st->V, &st->S,
                     st->work);
    if (st->f > kObjectiveLimit) {
        st->V += 1;
        st->S += (st->f - kObjectiveLimit) * st->O;
    }
}

// A move that lowers the violated count passes even if the weighted sum grows. With an equal count
// the sum must fall, and in iterations 2, 5, 8 and so on a falling sum is enough even when the
// count rises: dV 2 with dS -5 passes in iteration 5 but not in iteration 4.
bool accepts(int32_t dV, double dS, int32_t iter) {
    return dV < 0 || (dS < 0.0 && (dV == 0 || iter % 3 == 2));
}

// Applies the move of column k by step; rows that become violated join the
// list when append is set.
void apply_move(WalkState *st, int32_t k, double step, int32_t dV, double dS, bool append) {
    // dV and dS must come from move_violation_delta for this same column, step and state, because
    // they are simply added to the totals below.
    const ModelData *d = st->d;
    st->x[k] += step;
    st->f += d->lin.obj[k] * step;
    const int64_t b = d->matrix.col_beg[k], e = b + d->matrix.col_len[k];
    for (int64_t p = b; p < e; p++) {
        const int32_t r = d->matrix.row_ind[p];
        const bool was = walk_row_violated(d->lin.sense[r], st->s[r]);
        // This must stay the same formula as in move_violation_delta, or the totals drift away
        // from the slacks.
        st->s[r] -= row_sign(d, r) * d->matrix.coef[p] * step;
        // The stamp test keeps a row that was already listed in this iteration from being listed
        // again, even if it was repaired and has just been broken once more.
        if (append && !was && walk_row_violated(d->lin.sense[r], st->s[r]) &&
            st->row_stamp[r] != st->iter) {
            st->row_stamp[r] = st->iter;
            st->list[st->list_count++] = r;
        }
    }
    st->V += dV;
    st->S += dS;
    st->B = std::min(st->B, st->V);
}

// Tries to repair row i (violated) by moving one of its columns.  *found
// is set when the row had a candidate, *accepted when a move was taken.
void repair_row(WalkState *st, uint64_t *rng, int32_t i, bool *found, bool *accepted) {
    const ModelData *d = st->d;
    const LinearMatrix &a = d->matrix;
    const int64_t rb = a.row_beg[i], re = a.row_end[i];
    const double sign = row_sign(d, i);
    const int32_t j = st->iter;
    // Candidates: single-entry columns first, the others behind them.
    int32_t singles = 0, count = 0;
    for (int64_t p = rb; p < re; p++) {
        const int32_t k = a.row_col[p];
        // A column already tried for another row in this iteration is left alone, which limits
        // moves back and forth between rows.
        if (st->var_stamp[k] == j) continue;
        const double coef = sign * a.row_coef[p];
        if (coef == 0.0) continue;
        // Moving the column by u lowers the slack by coef times u, so slack over coef brings it to
        // exactly 0: slack -6 with coefficient 2 asks for a step of -3. Bounds and rounding may
        // then change that step.
        const double u = limit_step(st->types[k], st->s[i] / coef, st->x[k], st->lb[k], st->ub[k]);
        // Written as a negated comparison so that a NaN step is dropped too.
        if (!(std::fabs(u) >= kMinStep)) continue;
        const int32_t offset = static_cast<int32_t>(p - rb);
        if (a.col_len[k] == 1) {
            // The first of the other candidates moves to the end and frees its place for the new
            // single. With one single, a, b, c becomes a, d, c, b when d arrives. Singles go first
            // because moving them touches no row but this one.
            st->cand[count++] = st->cand[singles];
            st->cand[singles++] = offset;
        } else {
            st->cand[count++] = offset;
        }
    }
    work_counter_charge(st->work, 8.0 * static_cast<double>(re - rb));
    if (count == 0) return;
    *found = true;
    // Shuffle the candidates behind the single-entry ones.
    for (int32_t p = count - 1; p >= singles; p--) {
        // The swap partner is drawn from singles to p, so the single-entry candidates in front
        // keep their places.
        const int32_t q = singles + random_int(rng) % (p - singles + 1);
        std::swap(st->cand[p], st->cand[q]);
    }
    work_counter_charge(st->work, 2.0 * (count - singles));

    // One column may repair only part of the row, so the loop goes on with the next candidate
    // until the row is no longer violated.
    for (int32_t c = 0; c < count && walk_row_violated(d->lin.sense[i], st->s[i]); c++) {
        const int64_t p = rb + st->cand[c];
        const int32_t k = a.row_col[p];
        const double coef = sign * a.row_coef[p];
        const char type = st->types[k];
        // The step is computed afresh because moves accepted earlier in this loop have changed the
        // slack of the row.
        double step = limit_step(type, st->s[i] / coef, st->x[k], st->lb[k], st->ub[k]);
        // A tiny coefficient could otherwise ask for an enormous step.
        step = std::clamp(step, -1e10, 1e10);
        if (model_type_integral(type)) {
            step = step > 0.0 ? std::ceil(step - 1e-6) : std::floor(step + 1e-6);
            // Integral columns are held within 2e9 either way, which still fits a 32-bit integer.
            const double v = st->x[k] + step;
            if (v > 2e9) step = 2e9 - st->x[k];
            if (v < -2e9) step = -2e9 - st->x[k];
        }
        if (!(std::fabs(step) >= kMinStep)) continue;
        int32_t dV = 0;
        double dS = 0.0;
        move_violation_delta(d, k, step, st->s, st->f, st->w, st->O, &dV, &dS, st->work);
        // Stamped before the decision, so a rejected column is not evaluated again for another row
        // in this iteration.
        st->var_stamp[k] = j;
        if (accepts(dV, dS, j)) {
            // Rows broken by this move go to the end of the list and get their turn within the
            // same iteration.
            apply_move(st, k, step, dV, dS, true);
            *accepted = true;
            work_counter_charge(st->work, 5.0 * a.col_len[k] + 8.0);
        }
    }
    work_counter_charge(st->work, 9.0 * count);
}

// Moves columns to bring the objective back to at most 1e100.
void repair_objective(WalkState *st, uint64_t *rng) {
    const ModelData *d = st->d;
    const int32_t n = d->num_vars;
    if (n <= 0) return;
    // The scan visits each column at most once, in cyclic order from a random start, so the same
    // columns are not favoured every time.
    const int32_t t0 = random_int(rng) % n;
    for (int32_t e = 0; e < n && st->f > kObjectiveLimit; e++) {
        // The sum is taken in 64 bits because the start plus the offset can exceed the 32-bit
        // range for large n.
        const int32_t k = static_cast<int32_t>((int64_t(t0) + e) % n);
        work_counter_charge(st->work, 8.0);
        const double c = d->lin.obj[k];
        // With a cost, the step is the one that brings f exactly to the limit. Without one, the
        // expression is 1e13 times the limit minus f, hugely negative here, so limit_step cuts it
        // at a finite lower limit; such a move leaves f alone and passes only through what it does
        // to the rows.
        const double base = c != 0.0 ? (kObjectiveLimit - st->f) / c : 1e113 - 1e13 * st->f;
        const double step = limit_step(st->types[k], base, st->x[k], st->lb[k], st->ub[k]);
        if (!(std::fabs(step) >= kMinStep)) continue;
        int32_t dV = 0;
        double dS = 0.0;
        move_violation_delta(d, k, step, st->s, st->f, st->w, st->O, &dV, &dS, st->work);
        if (!accepts(dV, dS, st->iter)) continue;
        // Nothing is appended, since the pass over the list is already over; rows broken here are
        // collected at the start of the next iteration.
        apply_move(st, k, step, dV, dS, false);
        work_counter_charge(st->work, 7.0 * d->matrix.col_len[k] + 8.0);
    }
}

// Perturbs x from the reference point at a restart: binary (and 0-1
// integer) columns drawn at random take their reference values, which the
// first iteration flips.
void restart_from_reference(WalkState *st, uint64_t *rng, double *ref) {
    const ModelData *d = st->d;
    const int32_t n = d->num_vars;
    if (n <= 0) return;
    // The number of draws to apply grows with the iteration: with 2000 integer columns, iteration
    // 9 gives 10 * 0.000625 * 2000 = 12.5, so 12. It is at least 1.
    const double flips_wanted =
        std::floor((st->iter + 1) * 0.000625 * static_cast<double>(d->num_int_vars));
    const int32_t flips = static_cast<int32_t>(std::max(1.0, flips_wanted));
    int32_t taken = 0, draws = 0;
    // At most n draws are made, so the loop ends even when few or no columns qualify. A column
    // drawn twice counts twice.
    while (taken < flips && draws < n) {
        const int32_t k = random_int(rng) % n;
        draws++;
        const char t = st->types[k];
        if (!(t == 'B' || (t == 'I' && st->lb[k] > -0.5 && st->ub[k] < 1.5))) continue;
        taken++;
        // The flip changes the caller's array for good, so later restarts copy the flipped value.
        // A column drawn twice in iteration 0 is flipped back.
        if (st->iter == 0) ref[k] = 1.0 - ref[k];
        // Only x is written, so slacks and objective are stale until the caller runs
        // walk_recompute.
        st->x[k] = ref[k];
    }
    work_counter_charge(st->work, 2.0 * taken + 3.0 * draws);
}

// The iterations of the walk on a prepared state.
int walk_iterations(WalkState *st, Model *model, uint64_t *rng, double *ref, double limit) {
    // Expects slacks, objective, weights, V, S and B to match x already. Each iteration lists the
    // violated rows, tries to repair them, and then either restarts or raises the weights of what
    // is still violated.
    const ModelData *d = st->d;
    const int32_t m = d->num_constrs;
    Env *env = model->env;
    Timer timer;
    timer_init_start(&timer, st->work, 0);
    timer_set_limit(&timer, limit);
    // Consecutive iterations in which no row repair was accepted; the third one leads to a
    // restart.
    int32_t M = 0;
    int32_t last_row = -1;  // the row processed last before a restart
    bool restarted = false;
    for (st->iter = 0; st->iter < kIterations; st->iter++) {
        const int32_t j = st->iter;
        if (timer_limit_reached(&timer, st->work)) break;
        st->list_count = 0;
        int32_t last_pos = -1;
        for (int32_t i = 0; i < m; i++) {
            if (!walk_row_violated(d->lin.sense[i], st->s[i])) continue;
            // This ends the walk without an error, and B keeps the smallest count reached so far.
            if (d->matrix.row_end[i] == d->matrix.row_beg[i]) return 0;  // nothing can repair it
            if (i == last_row) last_pos = st->list_count;
            st->row_stamp[i] = j;
            st->list[st->list_count++] = i;
        }
        // After a restart, the row worked on last goes to the front if it is violated again
        // further down the list.
        if (restarted && last_row > 0 && last_pos > 0)
            std::swap(st->list[0], st->list[last_pos]);
        work_counter_charge(st->work, 3.0 * m);

        bool found = false, accepted = false, hit = false;
        int32_t processed = 0;
        // The list can grow while it is walked, as accepted moves append newly broken rows, so its
        // length is read again at each step.
        for (int32_t pos = 0; pos < st->list_count; pos++) {
            poll_user_callback(env, nullptr);
            if (timer_limit_reached(&timer, st->work)) {
                hit = true;
                break;
            }
            processed++;
            const int32_t i = st->list[pos];
            // A move made for an earlier row may have repaired this one in the meantime.
            if (!walk_row_violated(d->lin.sense[i], st->s[i])) continue;
            last_row = i;
            repair_row(st, rng, i, &found, &accepted);
        }
        work_counter_charge(st->work, 5.0 * processed);
        M = accepted ? 0 : M + 1;

        // A restart needs a dead end: no row offered a candidate, or three iterations passed
        // without an accepted move. It is held back while the objective is over its limit, which
        // is handled below, and when the work limit cut the pass short.
        if (st->B > 0 && (!found || M >= 3) && st->f <= kObjectiveLimit && !hit) {
            restart_from_reference(st, rng, ref);
            KSM_TRY(walk_recompute(st, model, false));
            walk_totals(st);
            // B starts over from the new point, so the final result covers only the time since the
            // latest restart.
            st->B = st->V;
            restarted = true;
            continue;
        }
        restarted = false;
        if (!accepted && st->f > kObjectiveLimit) repair_objective(st, rng);
        // Doubling makes a stubborn row dominate the weighted sum: violated through three
        // iterations, a weight of 1 becomes 8, and moves that repair it at the expense of other
        // rows begin to pass.
        for (int32_t i = 0; i < m; i++)
            if (walk_row_violated(d->lin.sense[i], st->s[i])) st->w[i] *= 2.0;
        work_counter_charge(st->work, 2.0 * m);
        // The sum has to be rebuilt because the weights behind it have just changed.
        walk_totals(st);
        if (st->V == 0) {
            st->B = 0;
            break;
        }
        // The objective gains weight in the same way as the rows do.
        if (st->f > kObjectiveLimit) st->O *= 2.0;
    }
    return 0;
}

}  // namespace

void walk_row_slacks(const ModelData *d, const double *x, double *slacks) {
    const int32_t m = d->num_constrs;
    for (int32_t i = 0; i < m; i++) slacks[i] = d->lin.rhs[i];
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double v = x[j];
        if (v == 0.0) continue;
        const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
        for (int64_t p = b; p < e; p++) slacks[d->matrix.row_ind[p]] -= d->matrix.coef[p] * v;
    }
    // A '>' row with right-hand side 4 and activity 1 has a raw slack of 3; a sign of -1 turns it
    // into -3, so that negative means violated.
    for (int32_t i = 0; i < m; i++) slacks[i] *= row_sign(d, i);
}

// The absolute value covers equalities, which can be violated in either direction. The whole slack
// of a violated row is summed, not just the part beyond a tolerance.
void violation_totals(int32_t m, const char *senses, const double *slacks, const double *weights,
                      int32_t *count, double *sum, WorkCounter *work) {
    int32_t V = 0;
    double S = 0.0;
    for (int32_t i = 0; i < m; i++) {
        if (!walk_row_violated(senses[i], slacks[i])) continue;
        V++;
        S += std::fabs(slacks[i]) * weights[i];
    }
    *count = V;
    *sum = S;
    work_counter_charge(work, 2.0 * m);
}

// Changes no state, so a move can be judged before it is applied. Only the rows of column j are
// visited: each gives up its present share and gains its share after the step. A '<' row with
// slack -3, weight 2 and coefficient 1 goes to -1 under a step of -2, so dS is -6 + 2 = -4 and dV
// stays 0 while the row remains violated.
void move_violation_delta(const ModelData *d, int32_t j, double step, const double *slacks,
                          double f, const double *weights, double objective_weight,
                          int32_t *count_delta, double *sum_delta, WorkCounter *work) {
    int32_t dV = 0;
    double dS = 0.0;
    const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
    for (int64_t p = b; p < e; p++) {
        const int32_t r = d->matrix.row_ind[p];
        const char sense = d->lin.sense[r];
        const double s = slacks[r];
        if (walk_row_violated(sense, s)) {
            dV -= 1;
            dS -= std::fabs(s) * weights[r];
        }
        const double after = s - row_sign(d, r) * d->matrix.coef[p] * step;
        if (walk_row_violated(sense, after)) {
            dV += 1;
            dS += std::fabs(after) * weights[r];
        }
    }
    // The objective is treated like a row: its present excess is taken out here and the excess
    // after the step is added below.
    if (f > kObjectiveLimit) {
        dV -= 1;
        dS += (kObjectiveLimit - f) * objective_weight;
    }
    const double g = f + d->lin.obj[j] * step;
    if (g > kObjectiveLimit) {
        dV += 1;
        dS += (g - kObjectiveLimit) * objective_weight;
    }
    *count_delta = dV;
    *sum_delta = dS;
    work_counter_charge(work, 5.0 * static_cast<double>(e - b));
}

// x is the starting point and is moved in place. It ends where the walk stops, which need not be
// the point at which the count in *best was reached.
int weighted_violation_walk(Model *model, uint64_t *rng, double *x, double *ref,
                            const char *types, const double *lb, const double *ub,
                            int32_t *best, double work_limit, WorkCounter *work) {
    *best = VIOLATION_WALK_FAILED;
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    WorkCounter local;
    work = work_counter_or_local(work, &local);
    // The walk reads the data unscaled; the view gives the model its
    // scaling back exactly as it was.
    UnscaledView view;
    // From here on every failure must go through cleanup, or the model would be left unscaled.
    model_unscaled_enter(model, &view);
    int rc = 0;
    const ModelData *d = model->data;
    const int32_t m = d->num_constrs, n = d->num_vars;
    // The arrays are declared before the first jump to cleanup, because C++ does not allow a goto
    // to skip their construction.
    EnvArray<double> s, w;
    EnvArray<int32_t> row_stamp, var_stamp, list, cand;
    WalkState st{};
    // repair_row reads the matrix by rows, so the row form must exist before the walk starts.
    if (d->matrix.row_beg == nullptr) KSM_TRY_GOTO(build_row_matrix(model));
    d = model->data;
    KSM_TRY_GOTO(s.reserve(env, std::max(m, 1)));
    KSM_TRY_GOTO(w.reserve(env, std::max(m, 1)));
    KSM_TRY_GOTO(row_stamp.reserve(env, std::max(m, 1)));
    KSM_TRY_GOTO(var_stamp.reserve(env, std::max(n, 1)));
    KSM_TRY_GOTO(list.reserve(env, std::max(m, 1)));
    KSM_TRY_GOTO(cand.reserve(env, std::max(n, 1)));
    // Iterations count from 0, so -1 marks rows and columns as not yet stamped.
    std::fill(row_stamp.data(), row_stamp.data() + m, -1);
    std::fill(var_stamp.data(), var_stamp.data() + n, -1);
    st.d = d;
    st.types = types;
    st.lb = lb;
    st.ub = ub;
    st.x = x;
    st.s = s.data();
    st.w = w.data();
    st.row_stamp = row_stamp.data();
    st.var_stamp = var_stamp.data();
    st.list = list.data();
    st.cand = cand.data();
    st.O = 1.0;
    st.work = work;
    KSM_TRY_GOTO(walk_recompute(&st, model, true));
    walk_totals(&st);
    st.B = st.V;
    KSM_TRY_GOTO(walk_iterations(&st, model, rng, ref, work_limit));
    *best = st.B;
cleanup: {
    const int leave = model_unscaled_leave(model, &view);
    // An earlier error takes precedence over a failure to restore the scaling; after a successful
    // walk, that failure also withdraws the result.
    if (rc == 0 && leave != 0) {
        rc = leave;
        *best = VIOLATION_WALK_FAILED;
    }
}
    return rc;
}
