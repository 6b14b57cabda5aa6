// The nonlinear restriction heuristic (nl_restriction.h): the entry with
// its copy, solve, mapping and submission, the crossing search along a
// constraint's curve, and the mapping of a point to the original model.
#include "heuristics/nl_restriction.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/row_matrix.h"
#include "model/solution_eval.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/run_settings.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// Each step halves the bracket, so 32 steps shrink it by about 4.3e9: a bracket of width 1 ends
// near 2.3e-10, about where the 1e-10 test on the midpoint stops the loop anyway.
constexpr int32_t kBisectionSteps = 32;

// Frees the copy on every exit of the entry.
struct CopyOwner {
    Model *model = nullptr;
    ~CopyOwner() { model_destroy(&model); }
};

int read_dbl(Model *model, const char *name, double *value) {
    return KSMgetdblattr(model, name, value);
}

}  // namespace

// The raw value is scaled by s before it is clamped, so the bounds apply to z and not to g: with s
// = -1, g = 4 and lb_z = -3, the value -4 becomes -3. Samples and crossings both take z from here,
// which keeps them on the same clamped curve.
int nl_restriction_curve_value(const NlRestrictionCurve *curve, double x, double *z) {
    double g = 0.0;
    KSM_TRY(curve->function(curve->data, x, &g));
    *z = std::min(std::max(curve->s * g, curve->lb_z), curve->ub_z);
    return 0;
}

int nl_restriction_crossing(const NlRestrictionCurve *curve, double c_x, double c_z,
                            double minact, double rhs, double tol, const double *u,
                            const double *v, double *result) {
    // (xu, zu) is the violating end of the bracket and (xv, zv) the satisfying end. Each update
    // below replaces the end of its own kind, so the point returned from v's side holds the row
    // within tol even when the steps run out.
    double xu = u[0], zu = u[1], xv = v[0], zv = v[1];
    const double A = c_z * zu + c_x * xu + minact;
    const double B = A - rhs;
    const double C = c_z * zv + c_x * xv + minact;
    // The negated comparisons also turn away NaN activities. Passing this test means the row's
    // activity falls from u to v, so A - C is positive wherever the secant step divides by it.
    if (!(B > tol) || !(C - rhs <= tol) || xu == xv) return ERR_INVALID_ARGUMENT;
    if (std::fabs(A - C) <= 1e-10 || std::fabs(A - C) > 1e10) return ERR_NUMERIC;
    // Secant step.
    const double lambda = std::min(std::max(B / (A - C), 0.0), 1.0);
    // The point where the row would be tight if the curve were straight between u and v. With A -
    // rhs = 3 and C - rhs = -1, lambda is 3 / 4 and d lies three quarters of the way to xv. When v
    // itself exceeds rhs by less than tol, the ratio passes 1 and the clamp gives v's end.
    const double d = xu + lambda * (xv - xu);
    if (d != xu && d != xv) {
        double zd = 0.0;
        KSM_TRY(nl_restriction_curve_value(curve, d, &zd));
        const double G = c_z * zd + (minact - rhs) + c_x * d;
        // Tight within tol on either side is enough. On a straight piece of the curve the secant
        // point lands here and no bisection is needed.
        if (std::fabs(G) <= tol) {
            result[0] = d;
            result[1] = zd;
            return 0;
        }
        // A secant point that misses still narrows the bracket; its sign decides which end it
        // replaces.
        if (G > tol) {
            xu = d;
            zu = zd;
        } else {
            xv = d;
            zv = zd;
        }
    }
    // Bisection.
    for (int32_t step = 0; step < kBisectionSteps; step++) {
        const double m = 0.5 * (xu + xv);
        // Half the bracket is at most 1e-10, so further steps would give samples that the caller
        // treats as one point.
        if (std::fabs(m - xu) <= 1e-10 || std::fabs(m - xv) <= 1e-10) break;
        double zm = 0.0;
        KSM_TRY(nl_restriction_curve_value(curve, m, &zm));
        const double K = c_z * zm + (minact - rhs) + c_x * m;
        if (K > tol) {
            xu = m;
            zu = zm;
        } else {
            xv = m;
            zv = zm;
            // The midpoint has already become v, so leaving here returns it. A midpoint with slack
            // beyond tol satisfies the row too, but the search goes on towards the tight point.
            if (std::fabs(K) <= tol) break;
        }
    }
    result[0] = xv;
    result[1] = zv;
    return 0;
}

namespace {

// Caps the samples of one curve; ten per breakpoint reach it at 100 breakpoints.
constexpr int32_t kMostSamples = 1000;
// Applies to the x column and to the z column separately, hence the array of 2 * kRowsPerColumn
// rows in nl_restriction_chords.
constexpr int32_t kRowsPerColumn = 5;
constexpr int32_t kLongestRow = 5;
// Another column's bound of this size or more makes the row's smallest activity useless for
// judging samples, so the row is marked unusable.
constexpr double kRowBoundLimit = 1e8;

// A short linear row of x and z read as c_x x + c_z z + (other terms) <= rhs,
// the other terms at their smallest activity.
struct ChordRow {
    double c_x = 0.0;
    double c_z = 0.0;
    // Using the smallest activity makes the row as easy to satisfy as the other columns' bounds
    // allow: a sample that violates it here violates it for every choice of those columns.
    double minact = 0.0;
    double rhs = 0.0;
    // An unusable row stays in the array and counts towards the per-column limit, but moves no
    // sample.
    bool usable = false;
};

// Collects the rows of column j (at most five, not equalities, at most five
// entries, not collected before) into rows.
void collect_rows(const ModelData *d, int32_t j, int32_t x_col, int32_t z_col,
                  int32_t *row_slot, ChordRow *rows, int32_t *count, WorkCounter *work) {
    const LinearMatrix &mx = d->matrix;
    const int64_t end = mx.col_beg[j] + mx.col_len[j];
    int32_t taken = 0;
    work_counter_charge(work, 2.0);
    for (int64_t e = mx.col_beg[j]; e < end && taken < kRowsPerColumn; e++) {
        work_counter_charge(work, 10.0);
        const int32_t r = mx.row_ind[e];
        // row_slot is shared between the two calls for x and z, so a row that holds both columns
        // is taken once, with both coefficients read on that first visit.
        if (d->lin.sense[r] == '=' || row_slot[r] >= 0) continue;
        if (mx.row_end[r] - mx.row_beg[r] > kLongestRow) continue;
        // The mark outlives the local rows array, so callers that pass the same row_slot for
        // several constraints get different rows for each.
        row_slot[r] = *count;
        taken++;
        work_counter_charge(work, 10.0);
        // The row as its stored sense reads it, in '<' form.
        const double sign = model_row_le_sign(d, r);
        ChordRow row;
        row.rhs = sign * d->lin.rhs[r];
        row.usable = true;
        for (int64_t k = mx.row_beg[r]; k < mx.row_end[r]; k++) {
            const int32_t c = mx.row_col[k];
            const double a = sign * mx.row_coef[k];
            if (c == x_col) {
                // Summing rather than assigning keeps the coefficient right if a column occurs
                // more than once in the row.
                row.c_x += a;
            } else if (c == z_col) {
                row.c_z += a;
            } else {
                // The bound that makes the term smallest: for a column in [1, 4], a coefficient 2
                // takes the lower bound and adds 2, while -3 takes the upper bound and adds -12.
                const double bound = a > 0.0 ? d->lin.lb[c] : d->lin.ub[c];
                if (std::fabs(bound) >= kRowBoundLimit) row.usable = false;
                row.minact += a * bound;
            }
        }
        rows[(*count)++] = row;
    }
}

// The breakpoints among the l samples, E of them (at least 2, at most l):
// the ends, the flag changes, then evenly among the rest.  taken (l
// entries, 0 on entry) marks them; returns their count.
int32_t choose_breakpoints(int32_t l, int32_t E, const int32_t *flag, int32_t *taken,
                           WorkCounter *work) {
    int32_t chosen = 2;
    taken[0] = 1;
    taken[l - 1] = 1;
    if (E >= 3) {
        int32_t last = 0;
        // Stops once E points are chosen, so early flag changes win when there are more changes
        // than places.
        for (int32_t o = 1; o < l && chosen - 2 < E - 2; o++) {
            last = o;
            int32_t at = -1;
            // At a change in either direction the sample with flag 0 is marked, not its satisfying
            // neighbour. That is the sample nl_restriction_chords moved onto the row's crossing,
            // its flag left at 0.
            if (flag[o - 1] && !flag[o]) at = o;
            if (!flag[o - 1] && flag[o]) at = o - 1;
            if (at < 0 || at == l - 1 || taken[at]) continue;
            taken[at] = 1;
            chosen++;
        }
        work_counter_charge(work, 2.0 * last);
    }
    if (chosen < E) {
        const int32_t D = E - chosen;
        const int32_t untaken = l - chosen;
        int32_t q = 0, rank = 0;
        for (int32_t k = 0; k < l && q < D; k++) {
            if (taken[k]) continue;
            // The middle of the q-th of D equal shares of the untaken samples, counted by rank: 10
            // untaken and D = 2 give ranks 2 and 7. E is at most l, so untaken is at least D, the
            // wanted ranks strictly increase and one pass finds them all.
            const int32_t want =
                int32_t((int64_t(2 * q + 1) * int64_t(untaken)) / (2 * int64_t(D)));
            if (rank == want) {
                taken[k] = 2;
                q++;
            }
            rank++;
        }
        chosen += q;
        work_counter_charge(work, 2.0 * l);
    }
    return chosen;
}

}  // namespace

int nl_restriction_chords(Env *env, Model *copy, const NlRestrictionCurve *curve, int32_t x_col,
                          int32_t z_col, int32_t breakpoints, int32_t *row_slot,
                          int32_t *handled, WorkCounter *work) {
    *handled = 0;
    if (copy == nullptr || copy->data == nullptr || curve == nullptr) return ERR_NULL_ARGUMENT;
    const ModelData *d = copy->data;
    if (breakpoints < 1) return ERR_NUMERIC;
    const double lbx = d->lin.lb[x_col], ubx = d->lin.ub[x_col];
    // Samples over an infinite range would be no points at all.
    if (!(std::fabs(lbx) < 1e30 && std::fabs(ubx) < 1e30)) return 0;
    // At least 10 because breakpoints is at least 1, so the division by K - 1 below is never by
    // zero. The product is formed in 64 bits so that a large parameter cannot overflow before the
    // cap applies.
    const int32_t K = int32_t(std::min<int64_t>(10 * int64_t(breakpoints), kMostSamples));
    EnvArray<double> xs, zs;
    EnvArray<int32_t> flag, taken;
    KSM_TRY(xs.reserve(env, K + 1));
    KSM_TRY(zs.reserve(env, K + 1));
    KSM_TRY(flag.reserve(env, K + 1));
    // Zeroed because choose_breakpoints sets marks but never clears them, and tests entries it has
    // not written.
    KSM_TRY(taken.reserve_zeroed(env, K + 1));
    int32_t count = 0;
    for (int32_t k = 0; k < K; k++) {
        const double xk = lbx + double(k) * (ubx - lbx) / double(K - 1);
        // Neighbours this close would give a chord without a usable direction. All steps are
        // equal, so one short step ends the sampling; with lbx == ubx just one sample remains and
        // the count test below fails.
        if (k > 0 && xk - xs[count - 1] <= 1e-10) break;
        xs[count] = xk;
        KSM_TRY(nl_restriction_curve_value(curve, xk, &zs[count]));
        count++;
        work_counter_charge(work, 6.0);
    }
    if (count < 2) return ERR_NUMERIC;
    ChordRow rows[2 * kRowsPerColumn];
    int32_t nrows = 0;
    if (d->matrix.row_beg != nullptr) {
        collect_rows(d, x_col, x_col, z_col, row_slot, rows, &nrows, work);
        collect_rows(d, z_col, x_col, z_col, row_slot, rows, &nrows, work);
    }
    // With no usable row these flags stay 1: there are no changes to favour and no pair is skipped
    // when the chords are written.
    for (int32_t k = 0; k < count; k++) flag[k] = 1;
    const double tol = copy->env->pv.FeasibilityTol;
    for (int32_t q = 0; q < nrows; q++) {
        const ChordRow &r = rows[q];
        if (!r.usable) continue;
        work_counter_charge(work, 6.0);
        auto holds = [&](int32_t k) {
            return r.c_x * xs[k] + r.c_z * zs[k] + (r.minact - r.rhs) <= tol ? 1 : 0;
        };
        // Recomputed for each row from the current samples, since an earlier row may have moved
        // some of them.
        for (int32_t k = 0; k < count; k++) flag[k] = holds(k);
        // Moves sample a onto the crossing between a (violating) and b.
        auto move = [&](int32_t a, int32_t b, double *out) {
            const double u[2] = {xs[a], zs[a]}, v[2] = {xs[b], zs[b]};
            return nl_restriction_crossing(curve, r.c_x, r.c_z, r.minact, r.rhs, tol, u, v, out);
        };
        int32_t i = 1;
        while (i < count) {
            double at[2] = {0, 0};
            if (!flag[i - 1] && flag[i]) {
                KSM_TRY(move(i - 1, i, at));
                // The violating sample moves towards its satisfying neighbour and stays between
                // the two, so the samples remain in order of x. Its flag is left at 0, which keeps
                // the change visible to choose_breakpoints.
                xs[i - 1] = at[0];
                zs[i - 1] = at[1];
                i++;
            } else if (flag[i - 1] && !flag[i]) {
                // A single violating sample between two satisfying ones: there are two crossings
                // but one sample to place, and the right-hand crossing is tried first.
                if (i + 1 < count && flag[i + 1]) {
                    KSM_TRY(move(i, i + 1, at));
                    if (std::fabs(at[0] - xs[i - 1]) <= 1e-10 ||
                        std::fabs(at[0] - xs[i + 1]) <= 1e-10) {
                        KSM_TRY(move(i, i - 1, at));
                        xs[i] = at[0];
                        zs[i] = at[1];
                        i++;
                    } else {
                        xs[i] = at[0];
                        zs[i] = at[1];
                        // Steps past i + 1 as well. The pair (i, i + 1) still reads as violating
                        // then satisfying, and the next pass would try to move a sample that
                        // already lies on the crossing.
                        i += 2;
                    }
                } else {
                    KSM_TRY(move(i, i - 1, at));
                    xs[i] = at[0];
                    zs[i] = at[1];
                    i++;
                }
            } else {
                i++;
            }
        }
    }
    // Samples within 1e-10 of the last kept one go, their flags with them.
    int32_t l = 0;
    // Compacts in place; l never passes k, so no entry is overwritten before it is read.
    for (int32_t k = 0; k < count; k++) {
        if (l > 0 && std::fabs(xs[k] - xs[l - 1]) <= 1e-10) continue;
        xs[l] = xs[k];
        zs[l] = zs[k];
        flag[l] = flag[k];
        l++;
    }
    // Nothing has been added to the copy yet, so the constraint is simply reported as not handled.
    if (l < 2) return 0;
    // Breakpoints: the ends, the flag changes, then evenly among the rest.
    const int32_t E = std::min<int32_t>(l, breakpoints + 2);
    const int32_t chosen = choose_breakpoints(l, E, flag.data(), taken.data(), work);
    EnvArray<int32_t> points;
    KSM_TRY(points.reserve(env, chosen));
    int32_t np = 0;
    // The mean of the chosen breakpoints. For a curve that bends one way it lies on the inner side
    // of the chords, which is how each row below finds its direction.
    double cx = 0.0, cz = 0.0;
    for (int32_t k = 0; k < l; k++) {
        if (!taken[k]) continue;
        points[np++] = k;
        cx += xs[k];
        cz += zs[k];
    }
    work_counter_charge(work, 2.0 * E);
    cx /= np;
    cz /= np;
    for (int32_t q = 0; q + 1 < np; q++) {
        work_counter_charge(work, 8.0);
        const int32_t b = points[q], c = points[q + 1];
        if (flag[b] && !flag[c]) continue;
        // A normal of the line through b and c, with r its value at either point. For z = x * x
        // with breakpoints 0, 1 and 2, the chord from (1, 1) to (2, 4) gives -3x + z and r = -2.
        // The mean (1, 5/3) gives about -1.33, above r, so the signs flip and the row becomes 3x -
        // z <= 2, the region above the chord.
        double n_x = zs[b] - zs[c], n_z = xs[c] - xs[b];
        double r = n_x * xs[b] + n_z * zs[b];
        if (n_x * cx + n_z * cz > r + 1e-6) {
            n_x = -n_x;
            n_z = -n_z;
            r = -r;
        }
        int ind[2] = {x_col, z_col};
        double val[2] = {n_x, n_z};
        KSM_TRY(KSMaddconstr(copy, 2, ind, val, '<', r, nullptr));
    }
    *handled = 1;
    return 0;
}

int nl_restriction_linearize(Env *env, Model *copy, int32_t breakpoints, WorkCounter *work) {
    (void)env;
    (void)breakpoints;
    if (copy == nullptr || copy->data == nullptr) return ERR_NULL_ARGUMENT;
    work_counter_charge(work, 1.0);
    // Success without any change: the entry goes on to solve the copy as it stands.
    if (copy->data->num_nlfunc <= 0) return 0;
    // The function constraints' own records and services (their
    // evaluation, the curvature of their functions, the linear column of an
    // expression) are not part of this build, so no constraint's curve can
    // be handed to nl_restriction_chords: the restriction is abandoned, and
    // the caller ends without a solve.
    return ERR_INVALID_ARGUMENT;
}

int32_t nl_restriction_point_kind(MipSearch *search, const Model *model) {
    if (search == nullptr || model == nullptr || model->data == nullptr) return NL_POINT_NONE;
    const MipSearch *root = mip_root_search(search);
    const Model *presolved = root->header.model;
    const Model *original = presolved != nullptr ? presolved->links.original : nullptr;
    const int32_t n = model->data->num_vars;
    if (original != nullptr && original->data != nullptr) {
        // Tested by identity before any column count, since the presolved model may have as many
        // columns as the original.
        if (model == original) return NL_POINT_AS_IS;
        if (presolved->data != nullptr && root->header.presolve_link != nullptr &&
            n == presolved->data->num_vars)
            return NL_POINT_UNCRUSH;
        // Reached when the count differs from the presolved model's or there is no presolve map. A
        // model that matches both counts has already been taken as presolved above.
        if (n == original->data->num_vars) return NL_POINT_AS_IS;
        return NL_POINT_NONE;
    }
    // Without an original model the root's model is the one the user
    // gave: a point of its columns is final.
    if (presolved != nullptr && presolved->data != nullptr && n == presolved->data->num_vars)
        return NL_POINT_AS_IS;
    return NL_POINT_NONE;
}

int nl_restriction_original_point(MipSearch *search, const Model *model, const double *x,
                                  EnvArray<double> *out, int32_t *kind) {
    *kind = nl_restriction_point_kind(search, model);
    // Leaving here also guards the lines below: any other kind implies that the root has a model,
    // which they dereference.
    if (*kind == NL_POINT_NONE) return 0;
    MipSearch *root = mip_root_search(search);
    const Model *presolved = root->header.model;
    const Model *original = presolved->links.original;
    Env *env = search->header.env;
    const int32_t n_out = original != nullptr ? original->data->num_vars
                                              : presolved->data->num_vars;
    // Room for at least one entry, so a model without columns still yields an allocated array.
    KSM_TRY(out->reserve(env, n_out > 0 ? n_out : 1));
    if (*kind == NL_POINT_UNCRUSH)
        return uncrush_primal(env, root->header.presolve_link, x, out->data(), n_out);
    std::copy(x, x + n_out, out->data());
    return 0;
}

int run_nl_restriction_heuristic(MipNode *node, MipWorker *worker, Model *model,
                                 double work_limit, double *best_obj_out, WorkCounter *work) {
    // Set before any check, so every return that submits nothing leaves the value meaning none.
    if (best_obj_out != nullptr) *best_obj_out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr)
        return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    Timer *charged = mip_timer_at(search, MIP_TIMER_NO_INCUMBENT_HEUR);
    // The reading at entry; the thread correction at the end charges just the work done since
    // then.
    const double e0 = charged != nullptr ? timer_elapsed(charged, work) : 0.0;
    if (!(work_limit > 0.0) || model == nullptr || model->data == nullptr ||
        !model_is_continuous(model))
        return 0;
    Timer local;
    timer_init_start(&local, work, 0);
    // One budget covers the copying, the rewriting and the solve; the solve later receives what is
    // left of it.
    timer_set_limit(&local, work_limit);
    const int32_t n = model->data->num_vars;
    EnvArray<double> x;
    KSM_TRY(x.reserve(env, n > 0 ? n : 1));
    CopyOwner copy;
    // The copy gets an environment of its own: its parameters are written
    // below without touching the caller's.
    KSM_TRY(copy_model_own_env(model, &copy.model));
    // Without row-wise storage nl_restriction_chords collects no rows and leaves its samples
    // unmoved.
    if (copy.model->data->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(copy.model));
    {
        const int rc = nl_restriction_linearize(copy.model->env, copy.model,
                                                env->pv.KEST_PAR_RESTRICTIONBRKPTS, work);
        // These two codes mean the restriction was abandoned, which counts as finding nothing.
        // Other errors are passed on.
        if (rc == ERR_INVALID_ARGUMENT || rc == ERR_NUMERIC) return 0;
        KSM_TRY(rc);
    }
    if (timer_limit_reached(&local, work) || check_limits(env, work) != 0) return 0;
    // One thread, or at the main context outside a parallel phase the
    // threads the other searches leave.
    int32_t h = 1;
    MipSearch *root = mip_root_search(search);
    // With 8 threads and 3 searches active the solve gets 5; the maximum keeps it at one thread
    // when the others use them all.
    if (node->record->main_thread_mark != 0 && !mip_in_parallel_phase(root))
        h = std::max<int32_t>(1, get_thread_count(env) - active_search_threads(root));
    Env *cenv = copy.model->env;
    RunSettings run = run_settings_keep();
    run.sub.restriction = 0;
    run.lp.optimality_target = 1;
    run.limit.nl_bar_iter_limit = 500;
    run.job.output_flag = 0;
    // With a limit of 100 and 30 already spent the solve gets 70. The maximum keeps the limit from
    // going negative if the budget runs out after the check above.
    run.limit.vtime_limit = std::max(0.0, work_limit - timer_elapsed(&local, work));
    run.job.threads = h;
    run_settings_apply(cenv, &run, nullptr);
    KSM_TRY(model_hooks()->driver.optimize_internal(copy.model, work));
    int count = 0;
    KSM_TRY(KSMgetintattr(copy.model, "SolCount", &count));
    if (count > 0) {
        double obj = 0.0;
        if (n > 0) KSM_TRY(KSMgetdblattrarray(copy.model, "X", 0, n, x.data()));
        KSM_TRY(read_dbl(copy.model, "ObjVal", &obj));
        double constr_vio = 0.0, var_vio = 0.0;
        // Checked against the given model and not the copy, because the chords only approximate
        // the curves: a point that fits the copy may still violate the real constraints.
        KSM_TRY(solution_violations(model, x.data(), 1, &constr_vio, &var_vio, 0));
        const double tol = env->pv.FeasibilityTol;
        if (constr_vio <= tol && var_vio <= tol) {
            EnvArray<double> orig;
            int32_t kind = NL_POINT_NONE;
            KSM_TRY(nl_restriction_original_point(search, model, x.data(), &orig, &kind));
            const Model *original =
                root->header.model != nullptr ? root->header.model->links.original : nullptr;
            if (kind != NL_POINT_NONE && original != nullptr) {
                // ObjVal belongs to the copy. A nonlinear objective is evaluated again at the
                // mapped point, so that the value submitted matches the point.
                if (model_has_nl_objective(original))
                    KSM_TRY(solution_objective_value(const_cast<Model *>(original), orig.data(),
                                                     &obj));
                KSM_TRY(submit_original_solution(node, worker, orig.data(), obj,
                                                 SOL_SRC_NL_RESTRICTION, best_obj_out, work));
            } else if (kind != NL_POINT_NONE && search == root) {
                // No presolve map: the root's model is the original one.
                KSM_TRY(submit_heuristic_solution(node, worker, orig.data(), obj,
                                                  SOL_SRC_NL_RESTRICTION, best_obj_out, work));
            }
        }
    }
    // The extra threads of the solve are accounted on the search's Timer.
    if (h > 1 && charged != nullptr)
        charged->value += double(h - 1) * (timer_elapsed(charged, work) - e0);
    return 0;
}
