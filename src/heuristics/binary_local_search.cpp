// The binary local search: the randomised first pass and the depth-first
// conflict search, both on a binary assignment trail.
#include "heuristics/binary_local_search.h"

#include <algorithm>
#include <cmath>

#include "heuristics/binary_trail.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// A row side is still open when it can leave its row by more than this.
constexpr double kOpenTol = 9.999999999999999e-6;

// Whether the row can still be violated: its '<' side, or the '>' side of
// an equality row.
inline bool row_open(const BinaryTrail *t, int32_t i) {
    return t->rows.hi[i] > kOpenTol || (t->rows.equality[i] != 0 && t->rows.lo[i] < -kOpenTol);
}

// The open row of the highest score, the first on ties; -1 when none.
// Rows without entries offer nothing to decide and are passed over.
int32_t choose_row(BinaryTrail *t) {
    const int32_t m = t->model->data->num_constrs;
    int32_t best = -1;
    double best_score = 0.0;
    for (int32_t i = 0; i < m; i++) {
        const double w = t->rows.w[i];
        if (w <= 0.0 || !row_open(t, i)) continue;
        const double hi = t->rows.hi[i], lo = t->rows.lo[i];
        const double c = t->rows.conflicts[i];
        const double K = std::floor(hi / w);
        double f = hi > kOpenTol ? std::min(static_cast<double>(m), K) : static_cast<double>(m);
        const bool eq = t->rows.equality[i] != 0;
        if (eq && lo < -kOpenTol) f = std::min(f, std::floor(-lo / w));
        const double score = eq ? 10.0 * c - 5.0 * f - K + 10.0 : c - 5.0 * f - K;
        if (best < 0 || score > best_score) {
            best = i;
            best_score = score;
        }
    }
    work_counter_charge(t->work, 5.0 * m);
    return best;
}

// The column of row i to decide and its value, by the four scans over the
// row's unassigned columns; *col -1 when the row has none.
void choose_in_row(BinaryTrail *t, int32_t i, int32_t *col, int32_t *val) {
    const LinearMatrix &a = t->model->data->matrix;
    const double s = t->rows.sign[i];
    const double hi = t->rows.hi[i], lo = t->rows.lo[i];
    const bool eq = t->rows.equality[i] != 0;
    const bool up = eq && hi >= -lo;
    int32_t first_closing = -1, first_closing_value = 0;
    int32_t supported = -1, supported_value = 0;
    double support_max = -1.0;
    int32_t preferred_match = -1, preferred_value = 0;
    int32_t first = -1, first_value = 0;
    *col = -1;
    for (int64_t k = a.row_beg[i]; k < a.row_end[i]; k++) {
        const int32_t j = a.row_col[k];
        if (t->value[j] != -1) continue;
        const double c = s * a.row_coef[k];
        int32_t closing = -1;
        if (std::fabs(c) >= hi - kOpenTol) {
            closing = c > 0.0 ? 0 : 1;
        } else if (eq && std::fabs(c) + lo > -kOpenTol) {
            closing = c > 0.0 ? 1 : 0;
        }
        if (closing != -1) {
            if (closing == t->preferred[j]) {
                // Scan 1 takes the first closing column that keeps its
                // preferred value at once.
                *col = j;
                *val = closing;
                work_counter_charge(t->work,
                                    5.0 * static_cast<double>(a.row_end[i] - a.row_beg[i]));
                return;
            }
            const double x = t->lp_x != nullptr ? t->lp_x[j] : 0.0;
            const double support = t->lp_x != nullptr ? (closing == 1 ? x : 1.0 - x) : 0.0;
            if (support > support_max) {
                support_max = support;
                supported = j;
                supported_value = closing;
            }
            if (first_closing < 0) {
                first_closing = j;
                first_closing_value = closing;
            }
        }
        const int32_t rule = (c > 0.0) == up ? 1 : 0;
        if (preferred_match < 0 && t->preferred[j] == rule) {
            preferred_match = j;
            preferred_value = rule;
        }
        if (first < 0) {
            first = j;
            first_value = rule;
        }
    }
    // Scans 1 (the best-supported closing column), 2 (the first closing
    // column), 3 (the first column whose preferred value follows the value
    // rule) and 4 (the first column, with that rule's value).
    double scans = 4.0;
    if (supported >= 0 && support_max > 1e-4) {
        scans = 1.0;
        *col = supported;
        *val = supported_value;
    } else if (first_closing >= 0) {
        scans = 2.0;
        *col = first_closing;
        *val = first_closing_value;
    } else if (preferred_match >= 0) {
        scans = 3.0;
        *col = preferred_match;
        *val = preferred_value;
    } else if (first >= 0) {
        *col = first;
        *val = first_value;
    }
    work_counter_charge(t->work,
                        5.0 * scans * static_cast<double>(a.row_end[i] - a.row_beg[i]));
}

// The point of the trail's values (unassigned columns at 0).
void trail_point(const BinaryTrail *t, double *point, WorkCounter *work) {
    const int32_t n = t->model->data->num_vars;
    for (int32_t j = 0; j < n; j++) point[j] = t->value[j] == 1 ? 1.0 : 0.0;
    work_counter_charge(work, 2.0 * n);
}

// Submits the point under source 11; *best_out lowered when it is taken.
int submit_point(MipNode *node, MipWorker *worker, Model *model, const double *point,
                 double *best_out, WorkCounter *work) {
    double obj = 0.0;
    KSM_TRY(solution_objective_value(model, point, &obj));
    double taken = 1e100;
    KSM_TRY(submit_heuristic_solution(node, worker, point, obj, SOL_SRC_BIN_LOCAL_SEARCH,
                                      &taken, work));
    if (taken < *best_out) *best_out = taken;
    return 0;
}

// Whether the bounds a trail reads may hold tightenings that only remove
// points no better than an incumbent or a cutoff (the search domain takes
// them when a point is stored).  Exhausting such bounds proves that the
// node holds no better point, not that it holds none.
bool bounds_below_cutoff(const MipSearch *search, const MipWorker *worker) {
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    return current_cutoff(worker, search) < 1e100 || mip_has_incumbent(search) != 0 ||
           mip_has_incumbent(root) != 0;
}

bool all_binary(const MipSearch *search, int32_t n) {
    const char *types = mip_column_types(search);
    if (types == nullptr) return false;
    for (int32_t j = 0; j < n; j++)
        if (types[j] != 'B') return false;
    return true;
}

}  // namespace

int binary_conflict_search(MipNode *node, MipWorker *worker, const int32_t *order,
                           const int32_t *preferred, const double *lp_x, double *point,
                           double *best_out, Timer *timer, WorkCounter *work) {
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = model->env;
    const int32_t n = model->data->num_vars;
    const bool below_cutoff = bounds_below_cutoff(search, worker);
    BinaryTrail t;
    int rc = binary_trail_init(&t, node, work);
    // A row the node's bounds already make impossible stays impossible
    // whatever is decided: there is nothing to search for.
    if (rc != 0 || t.levels.assigned == n || t.conflict != 0) {
        binary_trail_free(&t);
        return rc;
    }
    t.lp_x = lp_x;
    t.order = order;
    t.preferred = preferred;
    KSM_TRY_GOTO(t.levels.reason.reserve(env, n));
    KSM_TRY_GOTO(t.levels.decided.reserve(env, n));
    std::fill(t.levels.decided.data(), t.levels.decided.data() + n, -1);
    work_counter_charge(work, n);
    {
        int32_t P = -1;
        for (;;) {
            // 1. The row: the current one while it is open, else the best.
            if (P < 0 || t.rows.w[P] <= 0.0 || !row_open(&t, P)) P = choose_row(&t);
            // 2. The column and its value.
            int32_t j = -1, v = 0;
            if (P >= 0) choose_in_row(&t, P, &j, &v);
            if (j < 0) {
                int32_t passed = 0;
                for (int32_t p = 0; p < n; p++) {
                    passed++;
                    if (t.value[order[p]] == -1) {
                        j = order[p];
                        v = preferred[j];
                        break;
                    }
                }
                work_counter_charge(work, 2.0 * passed);
                if (j < 0) break;  // nothing unassigned: cannot happen before completion
            }
            // 3.
            t.levels.decided[j] = v;
            binary_trail_assign(&t, j, v, P, work);
            // 4.
            if ((timer != nullptr && timer_limit_reached(timer, work)) ||
                check_limits(env, work) != 0)
                break;
            // 5. Chronological backtracking: the first try of a level's
            // decision is flipped once; a flipped level is undone.
            bool exhausted = false;
            while (t.conflict != 0) {
                if (t.levels.level == 0) {
                    exhausted = true;
                    break;
                }
                const int32_t top = t.levels.start[t.levels.level - 1];
                const int32_t first = t.levels.trail[top];
                const int32_t was = t.value[first];
                binary_trail_undo(&t);
                if (was == t.levels.decided[first]) {
                    t.flips += 1.0;
                    t.conflict = 0;
                    binary_trail_assign(&t, first, 1 - was, t.levels.reason[t.levels.level],
                                        work);
                }
            }
            if (exhausted) {
                // Every decision was tried both ways from the node's
                // bounds: no assignment satisfies the rows there.  Bounds
                // that may depend on an incumbent or a cutoff only prove
                // that no better point is left: a node below the root is
                // then cut off, the root left alone.
                if (!below_cutoff) {
                    mip_node_set_state(node, NODE_INFEASIBLE);
                } else if (search->root.root_node != node) {
                    mip_node_set_state(node, NODE_CUTOFF);
                }
                break;
            }
            // 6.
            if (t.levels.assigned == n) {
                trail_point(&t, point, work);
                rc = submit_point(node, worker, model, point, best_out, work);
                break;
            }
        }
    }
cleanup:
    binary_trail_free(&t);
    return rc;
}

int run_binary_local_search(MipNode *node, MipWorker *worker, int32_t mode, double *best_out,
                            WorkCounter *work) {
    *best_out = 1e100;
    MipSearch *search = node->record->search;
    Model *model = search->header.model;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    // 1.
    if (d->num_nzs > 1999999999 || n <= 0 || !all_binary(search, n)) return 0;
    // 2.
    if (mode == 1 && static_cast<int64_t>(m) < 2 * static_cast<int64_t>(n)) return 0;
    if (d->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    d = model->data;
    const NodeLpData *lp_data = node->record->lp_data;
    const double *lp_x = lp_data != nullptr ? lp_data->x : nullptr;
    const double nz = static_cast<double>(d->num_nzs);
    // Mode 3 searches a hundred times longer than the others, but not
    // without end: the dispatcher runs it at every node, and the
    // depth-first search can take exponentially many steps on models of a
    // few hundred columns, which would stop the solve until a global limit.
    const double base = lp_x != nullptr ? 1000.0 * nz + 100000.0 : 100.0 * nz + 10000.0;
    const double limit = mode == 3 ? 100.0 * base : base;
    Timer timer;
    timer_init_start(&timer, work, 0);
    timer_set_limit(&timer, limit);
    // The model's stream advances in the lower modes; the higher ones
    // draw from a copy and leave it as it was.
    uint64_t rng = static_cast<uint64_t>(model->run.seed);

    EnvArray<int32_t> order_array, random_array, preferred_array;
    EnvArray<double> point_array, key_array;
    BinaryTrail t;
    int rc = 0;
    KSM_TRY_GOTO(order_array.reserve(env, n));
    KSM_TRY_GOTO(random_array.reserve(env, n));
    KSM_TRY_GOTO(point_array.reserve(env, n));
    {
        int32_t *order = order_array.data();
        int32_t *random_value = random_array.data();
        double *point = point_array.data();
        // 3. The random start.
        for (int32_t i = 0; i < n; i++)
            random_value[i] = lp_x != nullptr ? (lp_x[i] > random_double(&rng) ? 1 : 0)
                                              : random_int(&rng) % 2;
        for (int32_t i = 0; i < n; i++) order[i] = i;
        for (int32_t i = 0; i < n; i++) std::swap(order[i], order[random_int(&rng) % n]);
        work_counter_charge(work, 4.0 * n);
        // 4. The first pass, with one repair attempt per conflict.
        KSM_TRY_GOTO(binary_trail_init(&t, node, work));
        // A row the node's bounds make impossible: the repairs below clear
        // the conflict flag, but no point of this node can satisfy it.
        const bool impossible = t.conflict != 0;
        bool repairs = true;
        double visited = 0.0;
        for (int32_t i = 0; i < n; i++) {
            const int32_t j = order[i];
            visited += 1.0;
            if (t.value[j] != -1) continue;
            const int32_t q = binary_trail_implied_value(&t, j);
            if (q != -1) {
                binary_trail_assign(&t, j, q, -1, work);
                continue;
            }
            binary_trail_assign(&t, j, random_value[i], -1, work);
            if (check_limits(env, work) != 0) break;
            if (t.conflict != 0 && repairs) {
                binary_trail_undo(&t);
                t.conflict = 0;
                binary_trail_assign(&t, j, 1 - random_value[i], -1, work);
                if (t.conflict != 0) {
                    binary_trail_undo(&t);
                    repairs = false;
                    binary_trail_assign(&t, j, random_value[i], -1, work);
                }
            }
        }
        work_counter_charge(work, 3.0 * visited);
        // 5.
        trail_point(&t, point, work);
        if (t.levels.assigned == n && t.conflict == 0 && !impossible)
            KSM_TRY_GOTO(submit_point(node, worker, model, point, best_out, work));
        binary_trail_free(&t);
        // 6. The depth-first search, from the first pass's values.
        if (!timer_limit_reached(&timer, work)) {
            KSM_TRY_GOTO(preferred_array.reserve(env, n));
            KSM_TRY_GOTO(key_array.reserve(env, n));
            int32_t *preferred = preferred_array.data();
            double *key = key_array.data();
            for (int32_t j = 0; j < n; j++) preferred[j] = point[j] >= 0.5 ? 1 : 0;
            work_counter_charge(work, 2.0 * n + 1.0);
            for (int32_t j = 0; j < n; j++) {
                order[j] = j;
                key[j] = 1.0 + 0.1 * random_double(&rng);
            }
            work_counter_charge(work, 4.0 * n);
            std::sort(order, order + n, [key](int32_t p, int32_t q) {
                return key[p] != key[q] ? key[p] > key[q] : p < q;
            });
            work_counter_charge(work, 3.0 * n);
            KSM_TRY_GOTO(binary_conflict_search(node, worker, order, preferred, lp_x, point,
                                                best_out, &timer, work));
        }
    }
cleanup:
    binary_trail_free(&t);
    if (mode <= 1) model->run.seed = static_cast<int64_t>(rng);
    return rc;
}
