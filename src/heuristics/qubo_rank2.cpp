// The rank-two relaxation of binary quadratic models.  The objective
// becomes a maximum-cut problem on a graph with one extra reference node;
// the +1/-1 labels of the nodes are relaxed to angles on the unit circle,
// the relaxed objective is lowered by gradient descent over the angles,
// and cuts are read off the circle by a half-plane rotated through the
// sorted angles.  Rounds restart near the best cut with angular noise;
// single and pair flips then improve the best cut, which gives the point.
#include <cmath>

#include "heuristics/qubo_search.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The cut graph: N nodes (the variables, then the reference node n when
// any entry reaches it), each pair stored as two directed entries.
struct CutGraph {
    int32_t n = 0;        // variables
    int32_t nodes = 0;    // N: n + 1, or n without reference entries
    EnvArray<int32_t> begin;      // n + 2 entries
    EnvArray<int32_t> neighbour;  // one per entry
    EnvArray<double> weight;
    int64_t entries() const { return begin[nodes]; }
};

// Per-node arrays of the search.
struct Rank2Arrays {
    EnvArray<double> theta, cosine, sine, gradient, direction, trial, rho;
    EnvArray<double> keys;   // sort keys
    EnvArray<int32_t> sorted;
    EnvArray<int32_t> label, best_label;
    EnvArray<double> field;  // the pair flips' fields
};

// The graph of the adjacency form: fields h_i = -linear_i - (weights of
// i's entries) tie every variable to the reference node; entries of
// magnitude at most 1e-10 are left out.  0 or 10001.
int build_cut_graph(Env *env, int32_t n, const int32_t *bg, const int32_t *nb, const double *wt,
                    const double *linear, CutGraph *g) {
    const double drop = 1e-10;
    EnvArray<double> h_array;
    KSM_TRY(h_array.reserve(env, n));
    double *h = h_array.data();
    int64_t count = 0;
    int32_t reference = 0;
    for (int32_t i = 0; i < n; i++) {
        double s = 0.0;
        for (int32_t e = bg[i]; e < bg[i + 1]; e++) {
            s += wt[e];
            if (std::fabs(wt[e]) > drop) count++;
        }
        h[i] = -linear[i] - s;
        if (std::fabs(h[i]) > drop) reference++;
    }
    count += 2 * int64_t(reference);
    g->n = n;
    g->nodes = reference > 0 ? n + 1 : n;
    KSM_TRY(g->begin.reserve(env, int64_t(n) + 2));
    KSM_TRY(g->neighbour.reserve(env, count));
    KSM_TRY(g->weight.reserve(env, count));
    int32_t *gb = g->begin.data();
    int32_t *gn = g->neighbour.data();
    double *gw = g->weight.data();
    int32_t at = 0;
    for (int32_t i = 0; i < n; i++) {
        gb[i] = at;
        for (int32_t e = bg[i]; e < bg[i + 1]; e++) {
            if (!(std::fabs(wt[e]) > drop)) continue;
            gn[at] = nb[e];
            gw[at++] = wt[e];
        }
        if (std::fabs(h[i]) > drop) {
            gn[at] = n;
            gw[at++] = h[i];
        }
    }
    gb[n] = at;
    for (int32_t i = 0; i < n; i++) {
        if (!(std::fabs(h[i]) > drop)) continue;
        gn[at] = i;
        gw[at++] = h[i];
    }
    gb[n + 1] = at;
    return 0;
}

// F(theta) = sum over the entries of w cos(theta_i - theta_k), with rho_i
// = -(sum over the entries touching i of w cos(theta_i - theta_k)); the
// cosines and sines of the angles are left in their arrays.
double relaxed_value(const CutGraph &g, const double *theta, double *cs, double *sn, double *rho,
                     WorkCounter *work) {
    const int32_t N = g.nodes;
    const int32_t *gb = g.begin.data();
    const int32_t *gn = g.neighbour.data();
    const double *gw = g.weight.data();
    for (int32_t i = 0; i < N; i++) {
        cs[i] = std::cos(theta[i]);
        sn[i] = std::sin(theta[i]);
        rho[i] = 0.0;
    }
    double f = 0.0;
    for (int32_t i = 0; i < N; i++)
        for (int32_t e = gb[i]; e < gb[i + 1]; e++) {
            const int32_t k = gn[e];
            const double t = gw[e] * (cs[i] * cs[k] + sn[i] * sn[k]);
            f += t;
            rho[i] -= t;
            rho[k] -= t;
        }
    work_counter_charge(work, 6.0 * double(g.entries()));
    return f;
}

// The gradient of F at the angles whose cosines and sines are given.
void relaxed_gradient(const CutGraph &g, const double *cs, const double *sn, double *grad,
                      WorkCounter *work) {
    const int32_t N = g.nodes;
    const int32_t *gb = g.begin.data();
    const int32_t *gn = g.neighbour.data();
    const double *gw = g.weight.data();
    for (int32_t i = 0; i < N; i++) grad[i] = 0.0;
    for (int32_t i = 0; i < N; i++)
        for (int32_t e = gb[i]; e < gb[i + 1]; e++) {
            const int32_t k = gn[e];
            // d/dtheta_i of w cos(theta_i - theta_k) is -w sin(theta_i - theta_k).
            const double t = gw[e] * (sn[i] * cs[k] - cs[i] * sn[k]);
            grad[i] -= t;
            grad[k] += t;
        }
    work_counter_charge(work, 6.0 * double(g.entries()));
}

// C(s) = sum over the entries of 0.25 w (1 - s_i s_k).
double cut_value(const CutGraph &g, const int32_t *s, WorkCounter *work) {
    const int32_t *gb = g.begin.data();
    const int32_t *gn = g.neighbour.data();
    const double *gw = g.weight.data();
    double c = 0.0;
    for (int32_t i = 0; i < g.nodes; i++)
        for (int32_t e = gb[i]; e < gb[i + 1]; e++)
            c += 0.25 * gw[e] * (1.0 - double(s[i]) * double(s[gn[e]]));
    work_counter_charge(work, 3.0 * double(g.entries()));
    return c;
}

// s_i times the sum over i's entries of w s_k: the change of C when i
// changes side.
inline double side_change(const CutGraph &g, const int32_t *s, int32_t i) {
    const int32_t *gb = g.begin.data();
    const int32_t *gn = g.neighbour.data();
    const double *gw = g.weight.data();
    double d = 0.0;
    for (int32_t e = gb[i]; e < gb[i + 1]; e++) d += gw[e] * double(s[gn[e]]);
    return double(s[i]) * d;
}

// Descent over the angles from theta, at most max_iterations steps.
// *limited becomes 1 when a global limit stopped it.
void descend(Env *env, const CutGraph &g, Rank2Arrays *a, double inv_s, int32_t max_iterations,
             int32_t *limited, WorkCounter *work) {
    const int32_t N = g.nodes;
    double *theta = a->theta.data();
    double *cs = a->cosine.data();
    double *sn = a->sine.data();
    double *grad = a->gradient.data();
    double *dir = a->direction.data();
    double *trial = a->trial.data();
    double *rho = a->rho.data();
    double alpha = 1.0;
    double f = relaxed_value(g, theta, cs, sn, rho, work);
    for (int32_t it = 0; it < max_iterations; it++) {
        relaxed_gradient(g, cs, sn, grad, work);
        double gg = 0.0;
        for (int32_t i = 0; i < N; i++) gg += grad[i] * grad[i];
        // Without entries there is nothing to descend on.
        if (!(inv_s > 0.0) || gg * inv_s < 1e-4) break;
        double D = 1.0;
        for (int32_t i = 0; i < N; i++)
            if (rho[i] > D) D = rho[i];
        double slope = 0.0;
        for (int32_t i = 0; i < N; i++) {
            dir[i] = -grad[i] / D;
            slope += dir[i] * grad[i];
        }
        work_counter_charge(work, 4.0 * N);
        double f_trial = f;
        int32_t halvings = 0;
        bool accepted = false;
        for (int32_t t = 0; t < 10; t++) {
            for (int32_t i = 0; i < N; i++) trial[i] = theta[i] + alpha * dir[i];
            work_counter_charge(work, 3.0 * N);
            f_trial = relaxed_value(g, trial, cs, sn, rho, work);
            if (f_trial < f + 0.01 * alpha * slope) {
                accepted = true;
                break;
            }
            alpha *= 0.5;
            halvings++;
        }
        // After ten failed trials the last one is taken anyway; the
        // cosines, sines and rho are those of the trial point either way.
        for (int32_t i = 0; i < N; i++) theta[i] = trial[i];
        const double change = std::fabs(f_trial - f) / (std::fabs(f) + 1.0);
        f = f_trial;
        if (change < 1e-4) break;
        if (accepted && halvings <= 1) alpha = std::fmin(2.0 * alpha, 4.0);
        if (check_limits(env, work) != 0) {
            *limited = 1;
            break;
        }
        poll_user_callback(env, nullptr);
    }
}

// The cut of the rotating half-plane with the largest value, in s.
void sweep_cut(const CutGraph &g, Rank2Arrays *a, WorkCounter *work) {
    const int32_t N = g.nodes;
    const double *theta = a->theta.data();
    double *keys = a->keys.data();
    int32_t *p = a->sorted.data();
    int32_t *s = a->label.data();
    for (int32_t i = 0; i < N; i++) {
        p[i] = i;
        keys[i] = theta[i];
    }
    sort_dbl_asc_int(N, keys, p);
    work_counter_charge(work, 4.0 * N);
    int32_t j = 0;
    while (j < N && theta[p[j]] < kPi) j++;
    for (int32_t q = 0; q < N; q++) s[p[q]] = q < j ? 1 : -1;
    double c = cut_value(g, s, work);
    double largest = c;
    int32_t best_a = 0, best_b = j;
    int32_t pa = 0, pb = j;
    while (pb < N) {
        int32_t i;
        // A node exactly half a turn behind the right pointer leaves first.
        if (theta[p[pa]] <= theta[p[pb]] - kPi)
            i = p[pa++];
        else
            i = p[pb++];
        c += side_change(g, s, i);
        s[i] = -s[i];
        if (c > largest) {
            largest = c;
            best_a = pa;
            best_b = pb;
        }
    }
    work_counter_charge(work, 3.0 * double(g.entries()));
    for (int32_t q = 0; q < N; q++) s[p[q]] = q >= best_a && q < best_b ? 1 : -1;
}

// Single flips, then pair flips along the entries, while one raises the
// cut by at least 1e-6; *value follows.
void improve_cut(const CutGraph &g, int32_t *s, double *phi, double *value, WorkCounter *work) {
    const int32_t N = g.nodes;
    const int32_t *gb = g.begin.data();
    const int32_t *gn = g.neighbour.data();
    const double *gw = g.weight.data();
    const double E = double(g.entries());
    for (;;) {
        bool flipped = false;
        for (int32_t i = 0; i < N; i++) {
            const double d = side_change(g, s, i);
            if (d >= 1e-6) {
                s[i] = -s[i];
                *value += d;
                flipped = true;
            }
        }
        work_counter_charge(work, 3.0 * E);
        if (!flipped) break;
    }
    for (int32_t i = 0; i < N; i++) phi[i] = side_change(g, s, i);
    work_counter_charge(work, 4.0 * E);
    for (;;) {
        bool flipped = false;
        for (int32_t i = 0; i < N; i++)
            for (int32_t e = gb[i]; e < gb[i + 1]; e++) {
                const int32_t k = gn[e];
                const double delta = phi[i] + phi[k] - 2.0 * gw[e] * double(s[i]) * double(s[k]);
                if (!(delta >= 1e-6)) continue;
                for (int32_t f = gb[i]; f < gb[i + 1]; f++)
                    phi[gn[f]] -= 2.0 * gw[f] * double(s[i]) * double(s[gn[f]]);
                for (int32_t f = gb[k]; f < gb[k + 1]; f++)
                    phi[gn[f]] -= 2.0 * gw[f] * double(s[k]) * double(s[gn[f]]);
                s[i] = -s[i];
                s[k] = -s[k];
                phi[i] = -phi[i];
                phi[k] = -phi[k];
                *value += delta;
                flipped = true;
            }
        work_counter_charge(work, 5.0 * E);
        if (!flipped) break;
    }
}

}  // namespace

int qubo_rank2_search(Model *model, double *x_out, double *obj_out, uint64_t *rng,
                      int32_t long_run, WorkCounter *work) {
    if (rng == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const int32_t n = model->data->num_vars;
    const double q = model->data->num_qnzs;
    WorkCounter local_work;
    work = work_counter_or_local(work, &local_work);
    Timer timer;
    timer_init_start(&timer, work, 0);
    timer_set_limit(&timer, 1e7 + q * (long_run != 0 ? 10000.0 : 1000.0));

    CutGraph g;
    {
        EnvArray<int32_t> begin, neighbour;
        EnvArray<double> weight, linear;
        KSM_TRY(qubo_build_adjacency(model, &begin, &neighbour, &weight, &linear, work));
        KSM_TRY(build_cut_graph(env, n, begin.data(), neighbour.data(), weight.data(),
                                linear.data(), &g));
    }
    const int32_t N = g.nodes;
    Rank2Arrays a;
    for (EnvArray<double> *arr : {&a.theta, &a.cosine, &a.sine, &a.gradient, &a.direction,
                                  &a.trial, &a.rho, &a.keys, &a.field})
        KSM_TRY(arr->reserve(env, N));
    for (EnvArray<int32_t> *arr : {&a.sorted, &a.label, &a.best_label})
        KSM_TRY(arr->reserve(env, N));

    double S = 0.0;
    for (int64_t e = 0; e < g.entries(); e++) S += 2.0 * std::fabs(g.weight[e]);
    work_counter_charge(work, double(g.entries()));
    const double inv_s = S > 0.0 ? 1.0 / S : 0.0;
    double *theta = a.theta.data();
    int32_t *s = a.label.data();
    int32_t *best = a.best_label.data();
    for (int32_t i = 0; i < N; i++) theta[i] = 2.0 * kPi * random_double(rng);

    double B = -1e100;
    int32_t last_improving = 0;
    for (int32_t t = 0;; t++) {
        int32_t limited = 0;
        descend(env, g, &a, inv_s, t == 0 ? 200 : 50, &limited, work);
        for (int32_t i = 0; i < N; i++) theta[i] -= 2.0 * kPi * std::floor(theta[i] / (2.0 * kPi));
        sweep_cut(g, &a, work);
        const double c = cut_value(g, s, work);
        if (c > B + 1e-6) {
            B = c;
            for (int32_t i = 0; i < N; i++) best[i] = s[i];
            last_improving = t;
        }
        if (limited || timer_limit_reached(&timer, work) || check_limits(env, work) != 0) break;
        for (int32_t i = 0; i < N; i++) {
            const double r = random_double(rng);
            theta[i] = (best[i] > 0 ? 0.0 : kPi) + 0.4 * kPi * r - 0.2 * kPi;
        }
        if (!(t < last_improving + 9)) break;
    }
    if (!(B > -1e100)) return 0;
    improve_cut(g, best, a.field.data(), &B, work);
    for (int32_t i = 0; i < n; i++)
        x_out[i] = (N > n ? best[i] * best[n] == -1 : best[i] == -1) ? 1.0 : 0.0;
    return solution_objective_value(model, x_out, obj_out);
}

int run_qubo_rank2_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, double *best_out,
                             int32_t long_run, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    EnvArray<double> x_array;
    KSM_TRY(x_array.reserve(model->env, model->data->num_vars));
    double obj = 1e100;
    KSM_TRY(qubo_rank2_search(model, x_array.data(), &obj, rng, long_run, work));
    if (obj < 1e100 && obj < current_cutoff(worker, search))
        return submit_heuristic_solution(node, worker, x_array.data(), obj, SOL_SRC_QUBO_RANK2,
                                         best_out, work);
    return 0;
}
