// The flip search of binary quadratic models: the adjacency form of the
// objective, flip gains, the one-flip tabu search with its single-and-pair
// descent, and the node heuristic that improves the incumbent with them.
#include "heuristics/qubo_search.h"

#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/indexed_heap.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// +1 for a variable at 0, -1 for one at 1: the change of x_i by its flip.
inline double flip_sign(double x) { return x < 0.5 ? 1.0 - x : -x; }

// Flips x_j: the gains of its neighbours follow, *objective takes gain_j,
// which then changes sign.
inline void flip_variable(int32_t j, const int32_t *begin, const int32_t *neighbour,
                          const double *weight, double *x, double *objective, double *gain) {
    // Both signs are read before x_j changes. When x_j moves by f_j, the gain of a neighbour u
    // moves by 2 w f_j f_u: with w = 1 and both variables at 0, gain_u grows by 2. Diagonal
    // entries are not in the lists, so the loop leaves gain_j alone.
    const double fj = flip_sign(x[j]);
    for (int32_t e = begin[j]; e < begin[j + 1]; e++) {
        const int32_t u = neighbour[e];
        gain[u] += 2.0 * weight[e] * fj * flip_sign(x[u]);
    }
    *objective += gain[j];
    // The objective has to take gain_j before this line, because afterwards the value is the cost
    // of flipping back.
    gain[j] = -gain[j];
    x[j] = x[j] < 0.5 ? 1.0 : 0.0;
}

}  // namespace

int qubo_build_adjacency(Model *model, EnvArray<int32_t> *begin_out,
                         EnvArray<int32_t> *neighbour_out, EnvArray<double> *weight_out,
                         EnvArray<double> *linear_out, WorkCounter *work) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const int32_t q = d->num_qnzs;
    const int32_t *qr = d->quad.q_row;
    const int32_t *qc = d->quad.q_col;
    const double *qv = d->quad.q_val;
    EnvArray<int32_t> begin;
    EnvArray<int32_t> neighbour;
    EnvArray<double> weight;
    EnvArray<double> linear;
    // Zeroed because the slots serve as counters first. The extra slot at n becomes the end of the
    // last list.
    KSM_TRY(begin.reserve_zeroed(env, int64_t(n) + 1));
    KSM_TRY(linear.reserve(env, n));
    int32_t *bg = begin.data();
    double *lin = linear.data();
    for (int32_t i = 0; i < n; i++) lin[i] = d->lin.obj[i];
    // Counting: entries per variable at begin[i + 1].
    int64_t entries = 0;
    for (int32_t t = 0; t < q; t++) {
        // A diagonal entry has no neighbour. It goes into the linear term below.
        if (qr[t] == qc[t]) continue;
        bg[qr[t] + 1]++;
        bg[qc[t] + 1]++;
        entries += 2;
    }
    work_counter_charge(work, 2.0 * q + n);
    // Running sums turn the counts into list starts: counts 2, 1, 1 are stored as 0, 2, 1, 1 and
    // become 0, 2, 3, 4.
    for (int32_t i = 0; i < n; i++) bg[i + 1] += bg[i];
    work_counter_charge(work, n);
    KSM_TRY(neighbour.reserve(env, entries));
    KSM_TRY(weight.reserve(env, entries));
    int32_t *nb = neighbour.data();
    double *wt = weight.data();
    // Placing in input order with begin[i] as the cursor of i; afterwards
    // begin[i] holds the end of i's list, and the begins move back by one.
    for (int32_t t = 0; t < q; t++) {
        const int32_t i = qr[t], k = qc[t];
        if (i == k) {
            // For a binary variable x * x equals x, so the term 0.5 v x_i x_i is linear with
            // coefficient v / 2.
            lin[i] += 0.5 * qv[t];
            continue;
        }
        // The gain formula doubles the weight: an entry v = 4 is stored as 1 and counts 2 in a
        // gain, which is the 0.5 v of the objective.
        const double w = 0.25 * qv[t];
        nb[bg[i]] = k;
        wt[bg[i]++] = w;
        nb[bg[k]] = i;
        wt[bg[k]++] = w;
    }
    work_counter_charge(work, 8.0 * q);
    // Runs from the top down so that each value is read before it is overwritten. After placing,
    // starts 0, 2, 3, 4 have become 2, 3, 4, 4; the shift and the zero below restore them.
    for (int32_t i = n; i > 0; i--) bg[i] = bg[i - 1];
    bg[0] = 0;
    work_counter_charge(work, n);
    *begin_out = std::move(begin);
    *neighbour_out = std::move(neighbour);
    *weight_out = std::move(weight);
    *linear_out = std::move(linear);
    return 0;
}

void qubo_flip_gains(int32_t n, const int32_t *begin, const int32_t *neighbour,
                     const double *weight, const double *linear, const double *x, double *gain,
                     WorkCounter *work) {
    for (int32_t i = 0; i < n; i++) {
        double s = 0.0;
        for (int32_t e = begin[i]; e < begin[i + 1]; e++) s += weight[e] * x[neighbour[e]];
        // With linear -3, one neighbour at 1 and weight 0.5, the bracket is -2: a variable at 0
        // gains -2 by its flip, one at 1 gains +2. Negative means the objective falls.
        gain[i] = flip_sign(x[i]) * (linear[i] + 2.0 * s);
    }
    work_counter_charge(work, 4.0 * begin[n] + 4.0 * n);
}

int qubo_pair_descent(Env *env, uint64_t *rng, int32_t n, const int32_t *begin,
                      const int32_t *neighbour, const double *weight, double *x,
                      double *objective, double *gain, WorkCounter *work) {
    // Also keeps the modulo below away from a zero n.
    if (n <= 0) return 0;
    EnvArray<int32_t> order_array;
    KSM_TRY(order_array.reserve(env, n));
    int32_t *order = order_array.data();
    for (int32_t i = 0; i < n; i++) order[i] = i;
    // Only swaps are made, so order stays a permutation and each pass visits every variable once.
    for (int32_t i = 0; i < n; i++) {
        const int32_t r = random_int(rng) % n;
        const int32_t t = order[i];
        order[i] = order[r];
        order[r] = t;
    }
    work_counter_charge(work, 3.0 * n);
    // A flip or pair is made only when its computed change is below -tol. The objective therefore
    // keeps falling, no point comes back and the passes end.
    const double tol = 1e-6;
    for (;;) {
        bool flipped = false;
        double ops = 3.0 * n;
        for (int32_t p = 0; p < n; p++) {
            const int32_t i = order[p];
            // The single-flip tests sit inside this loop too, so a variable without neighbours is
            // not flipped here. Gains are read afresh for each entry because an earlier flip in
            // the same list may have changed them.
            for (int32_t e = begin[i]; e < begin[i + 1]; e++) {
                const int32_t k = neighbour[e];
                ops += 8.0;
                if (gain[i] < -tol) {
                    flip_variable(i, begin, neighbour, weight, x, objective, gain);
                    ops += 5.0 * (begin[i + 1] - begin[i]);
                } else if (gain[k] < -tol) {
                    flip_variable(k, begin, neighbour, weight, x, objective, gain);
                    ops += 5.0 * (begin[k + 1] - begin[k]);
                } else if (gain[i] + gain[k] +
                               2.0 * weight[e] * flip_sign(x[i]) * flip_sign(x[k]) <
                           -tol) {
                    // Reached only when neither flip helps alone. With both gains 1, weight 1.5,
                    // x_i = 0 and x_k = 1, the pair term is -3 and the total -1. Flipping i adds 1
                    // to the objective and turns gain_k into -2, so the second flip already
                    // includes the pair term.
                    flip_variable(i, begin, neighbour, weight, x, objective, gain);
                    flip_variable(k, begin, neighbour, weight, x, objective, gain);
                    ops += 5.0 * (begin[i + 1] - begin[i]) + 5.0 * (begin[k + 1] - begin[k]);
                } else {
                    continue;
                }
                flipped = true;
            }
        }
        work_counter_charge(work, ops);
        // One whole pass without a flip shows that no entry offers an improving move.
        if (!flipped) break;
    }
    return 0;
}

int qubo_tabu_search(Model *model, double *x, double *objective, int32_t perturb, uint64_t *rng,
                     WorkCounter *work) {
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    // From 3 variables on, n / 2 is at least 1, so the ring below has a slot.
    if (n < 3) return 0;
    Env *env = model->env;
    uint64_t local_rng = uint64_t(env->pv.Seed) + 12343;
    if (rng == nullptr) rng = &local_rng;
    const double start = *objective;

    EnvArray<double> b_array;
    EnvArray<double> gain_array;
    EnvArray<int32_t> ring_array;
    EnvArray<int32_t> begin, neighbour;
    EnvArray<double> weight, linear;
    IndexedHeap *heap = nullptr;
    int rc = 0;
    KSM_TRY(b_array.reserve(env, n));
    double *b = b_array.data();
    // The walk changes b only; x keeps the best point seen so far.
    for (int32_t i = 0; i < n; i++) b[i] = x[i];
    KSM_TRY(qubo_build_adjacency(model, &begin, &neighbour, &weight, &linear, work));
    KSM_TRY(gain_array.reserve(env, n));
    KSM_TRY(ring_array.reserve(env, n / 2 + 1));
    KSM_TRY(heap_create_dbl(env, n, &heap));
    {
        // The block ends before the cleanup label, so a goto leaves these locals' scope instead of
        // jumping past their initialization. From here on errors must go through cleanup, which
        // frees the heap.
        const int32_t *bg = begin.data();
        const int32_t *nb = neighbour.data();
        const double *wt = weight.data();
        double *gain = gain_array.data();
        int32_t *ring = ring_array.data();

        double cur = start;
        if (perturb == 1) {
            for (int32_t i = 0; i < n; i++)
                if (random_int(rng) % 3 == 0) b[i] = 1.0 - b[i];
            work_counter_charge(work, n);
            // The perturbed b no longer matches start, so its objective is evaluated anew. best
            // stays at start, so x is replaced only by something better than the caller's point.
            KSM_TRY_GOTO(solution_objective_value(model, b, &cur));
        }
        qubo_flip_gains(n, bg, nb, wt, linear.data(), b, gain, work);
        // Keys are negated gains: the largest key belongs to the flip with the lowest resulting
        // objective.
        for (int32_t i = 0; i < n; i++) heap_push_dbl(heap, i, -gain[i]);
        work_counter_charge(work, n);

        // The number of later picks for which a flipped variable is barred: 20 to 29, but at most
        // half the variables, so 15 for n = 30. More than enough variables stay in the heap for a
        // pick.
        int32_t capacity = 20 + random_int(rng) % 10;
        if (capacity > n / 2) capacity = n / 2;
        int32_t ring_count = 0, ring_pos = 0;
        double best = start;
        int64_t iterations = 0;
        double ops = 0.0;
        for (int64_t it = 0; it < 3 * int64_t(n); it++) {
            const int32_t i = heap_pop_dbl(heap, nullptr);
            if (i < 0) break;
            iterations++;
            // The same update as flip_variable, with the heap keys kept in step.
            const double fi = flip_sign(b[i]);
            for (int32_t e = bg[i]; e < bg[i + 1]; e++) {
                const int32_t k = nb[e];
                gain[k] += 2.0 * wt[e] * fi * flip_sign(b[k]);
                // Barred variables are outside the heap, but their gains are still updated above,
                // since they return with them as keys.
                if (heap_contains(heap, k)) heap_update_dbl(heap, k, -gain[k]);
            }
            ops += 5.0 * (bg[i + 1] - bg[i]);
            // The flip is made whether or not it lowers the objective: the
            // search walks on past 1-flip optima.
            cur += gain[i];
            gain[i] = -gain[i];
            b[i] = b[i] < 0.5 ? 1.0 : 0.0;
            if (cur < best - 1e-10) {
                // The whole point is copied because b may differ from x in many places since the
                // last copy.
                for (int32_t j = 0; j < n; j++) x[j] = b[j];
                *objective = cur;
                best = cur;
                ops += 2.0 * n;
            }
            if (ring_count < capacity) {
                ring[ring_count++] = i;
            } else if (capacity > 0) {
                // The ring is full, so the oldest barred variable returns and i takes its slot.
                // With capacity 2 and flips of 4, 7, 9, the third flip releases 4, which was
                // barred for two picks.
                const int32_t j = ring[ring_pos];
                heap_push_dbl(heap, j, -gain[j]);
                ring[ring_pos] = i;
                ring_pos = (ring_pos + 1) % capacity;
            }
        }
        work_counter_charge(work, ops + 2.0 * iterations);
        heap_clear(heap);
        if (best < start - 1e-6) {
            // gain belongs to b, where the walk ended, while the descent starts from x, so the
            // gains are computed again.
            qubo_flip_gains(n, bg, nb, wt, linear.data(), x, gain, work);
            rc = qubo_pair_descent(env, rng, n, bg, nb, wt, x, objective, gain, work);
        }
    }
cleanup:
    heap_free(env, &heap);
    return rc;
}

int run_qubo_incumbent_search(MipNode *node, MipWorker *worker, uint64_t *rng, double *best_out,
                              WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    const double *incumbent = mip_incumbent_x(search);
    if (incumbent == nullptr) return 0;
    const int32_t n = model->data->num_vars;
    EnvArray<double> x_array;
    KSM_TRY(x_array.reserve(model->env, n));
    double *x = x_array.data();
    // Works on a copy; the search's incumbent is not written.
    for (int32_t j = 0; j < n; j++) x[j] = incumbent[j];
    double start = 0.0;
    KSM_TRY(solution_objective_value(model, x, &start));
    double obj = start;
    const int rc = qubo_tabu_search(model, x, &obj, 1, rng, work);
    // An improved point is submitted even when the search returned an error, but that error is
    // still what the caller gets.
    if (obj < start - 1e-6) {
        const int submitted =
            submit_heuristic_solution(node, worker, x, obj, SOL_SRC_QUBO_TABU, best_out, work);
        if (rc == 0) return submitted;
    }
    return rc;
}
