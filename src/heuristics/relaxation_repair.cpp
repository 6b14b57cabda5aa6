// Rounding and repair of the node relaxation's point.
#include "heuristics/relaxation_repair.h"

#include <algorithm>
#include <cmath>

#include "heuristics/repair_moves.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "model/model.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/indexed_heap.h"
#include "runtime/work.h"

namespace {

// What both heuristics hold during one call.
struct RepairCall {
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    MipSearch *search = nullptr;
    Model *model = nullptr;
    const ModelData *d = nullptr;
    const char *types = nullptr;
    double int_tol = 1e-5;
    double feas_tol = 1e-6;
    const double *lb = nullptr;
    const double *ub = nullptr;
    const NodeLpData *lp = nullptr;
    // Columns, the '<'-form row slacks, then those of the quadratic and
    // bilinear constraints.
    EnvArray<double> point;
    double *x = nullptr;
    double *slack = nullptr;
    double *nl_slack = nullptr;  // null without quadratic or bilinear constraints
    EnvArray<int32_t> eq_local;  // equality-row counts when the search has none
    const int32_t *eq_count = nullptr;
    double z = 0.0;  // objective of the point
};

// The relaxation's point copied with its row slacks and objective.
// *usable is 0 when the node has no solved relaxation point or the model
// holds constraints these heuristics cannot check.
int open_call(MipNode *node, MipWorker *worker, RepairCall *c, int32_t *usable,
              WorkCounter *work) {
    *usable = 0;
    if (node == nullptr || node->record == nullptr) return 0;
    MipNodeRecord *rec = node->record;
    const NodeLpData *lp = rec->lp_data;
    if (lp == nullptr || lp->status != 2 || lp->x == nullptr || rec->search == nullptr) return 0;
    c->node = node;
    c->worker = worker;
    c->search = rec->search;
    c->model = c->search->header.model;
    c->d = c->model->data;
    c->lp = lp;
    const ModelData *d = c->d;
    if (d->num_nlfunc > 0 || d->num_func_constrs > 0) return 0;
    Env *env = c->search->header.env;
    c->int_tol = env->pv.IntFeasTol;
    c->feas_tol = env->pv.FeasibilityTol;
    const char *types = mip_working_types(c->search);
    c->types = types != nullptr ? types : d->lin.vtype;
    c->lb = heur_view_lb(node);
    c->ub = heur_view_ub(node);
    if (c->lb == nullptr || c->ub == nullptr) {
        c->lb = d->lin.lb;
        c->ub = d->lin.ub;
    }
    KSM_TRY(repair_model_index(c->search));
    const int32_t n = d->num_vars, R = d->num_constrs;
    const int32_t NL = repair_nl_count(d);
    KSM_TRY(c->point.resize(env, static_cast<int64_t>(n) + R + NL));
    c->x = c->point.data();
    c->slack = c->x + n;
    c->nl_slack = NL > 0 ? c->slack + R : nullptr;
    for (int32_t j = 0; j < n; j++) c->x[j] = lp->x[j];
    repair_row_slacks(d, c->x, c->slack, work);
    if (NL > 0) repair_nl_slacks(c->model, c->x, c->nl_slack, work);
    const MipModelAnalysis &an = c->search->analysis;
    if (!an.col_eq_count.empty()) {
        c->eq_count = an.col_eq_count.data();
    } else {
        KSM_TRY(c->eq_local.reserve_zeroed(env, n));
        for (int32_t j = 0; j < n; j++) {
            const int64_t b = d->matrix.col_beg[j], e = b + d->matrix.col_len[j];
            for (int64_t k = b; k < e; k++)
                if (d->lin.sense[d->matrix.row_ind[k]] == '=') c->eq_local[j]++;
        }
        work_counter_charge(work, static_cast<double>(d->num_nzs));
        c->eq_count = c->eq_local.data();
    }
    KSM_TRY(solution_objective_value(c->model, c->x, &c->z));
    *usable = 1;
    return 0;
}

// Whether the point satisfies the bounds and the integrality of the
// model's types.
bool columns_ok(const RepairCall *c, WorkCounter *work) {
    const ModelData *d = c->d;
    work_counter_charge(work, 2.0 * d->num_vars);
    for (int32_t j = 0; j < d->num_vars; j++) {
        const double v = c->x[j];
        if (v < c->lb[j] - c->feas_tol || v > c->ub[j] + c->feas_tol) return false;
        if (model_type_integral(d->lin.vtype[j]) && std::fabs(v - std::floor(v + 0.5)) > c->int_tol)
            return false;
    }
    return true;
}

// Whether every row holds (the slacks are kept by the moves).
bool rows_ok(const RepairCall *c, WorkCounter *work) {
    const ModelData *d = c->d;
    work_counter_charge(work, d->num_constrs);
    for (int32_t r = 0; r < d->num_constrs; r++)
        if (repair_row_violated(d, r, c->slack[r])) return false;
    return true;
}

// Whether the quadratic and bilinear constraints hold within
// FeasibilityTol; the moves do not repair them.
int nonlinear_ok(RepairCall *c, int32_t *ok) {
    const ModelData *d = c->d;
    *ok = 0;
    double v = 0.0;
    int index = -1;
    if (d->num_qconstrs > 0) {
        KSM_TRY(solution_max_qconstr_violation(c->model, c->x, &v, &index));
        if (v > c->feas_tol) return 0;
    }
    if (d->num_bilinear > 0) {
        KSM_TRY(solution_max_bilinear_violation(c->model, c->x, &v, &index));
        if (v > c->feas_tol) return 0;
    }
    *ok = 1;
    return 0;
}

// Whether the point satisfies the bounds, integrality, every row, the SOS
// constraints and the quadratic and bilinear constraints.  Only such a
// point is offered to the candidate check.
int point_is_feasible(RepairCall *c, int32_t *feasible, WorkCounter *work) {
    *feasible = 0;
    if (!columns_ok(c, work) || !rows_ok(c, work)) return 0;
    if (!sos_all_hold(c->d, c->x, c->int_tol, work)) return 0;
    return nonlinear_ok(c, feasible);
}

// Submits the point when it passes the checks above and its objective,
// summed again from the model, is below the cutoff.
int submit_point(RepairCall *c, int32_t source, double *best_out, WorkCounter *work) {
    int32_t feasible = 0;
    KSM_TRY(point_is_feasible(c, &feasible, work));
    if (!feasible) return 0;
    KSM_TRY(solution_objective_value(c->model, c->x, &c->z));
    if (!(c->z < current_cutoff(c->worker, c->search))) return 0;
    return submit_heuristic_solution(c->node, c->worker, c->x, c->z, source, best_out, work);
}

// The level of a column's permitted moves (0 none) and of a row.
int32_t move_level(const RepairCall *c, int32_t j) {
    const EnvArray<int32_t> &layer = c->search->analysis.lock_layer;
    return layer.empty() ? 0 : layer[j];
}

// The shared rounding rule of a move of column j by delta: integral for a
// non-continuous column, clipped to the node bounds; 0 when nothing is
// left of it.
double rounded_move(const RepairCall *c, int32_t j, double delta) {
    if (model_type_integral(c->types[j]))
        delta = delta > 0.0 ? std::ceil(delta - c->int_tol) : std::floor(delta + c->int_tol);
    const double lo = c->lb[j] - c->x[j], hi = c->ub[j] - c->x[j];
    if (delta < lo) delta = lo;
    if (delta > hi) delta = hi;
    return std::fabs(delta) <= 1e-10 ? 0.0 : delta;
}

// Whether column j may repair a constraint of level k by a move of the
// given sign.
bool eligible(const RepairCall *c, int32_t j, int32_t k, double delta) {
    const int32_t level = move_level(c, j);
    if (level == 0 || (level < 0 ? -level : level) != k) return false;
    if ((level < 0) != (delta < 0.0)) return false;
    const ModelData *d = c->d;
    const bool in_sos = d->num_sos > 0 && d->sos.var_beg[j + 1] > d->sos.var_beg[j];
    return !in_sos || std::fabs(c->x[j]) > c->int_tol;
}

// The SOS step of the level repair.  *ok is 0 when the sets cannot all be
// repaired.
int repair_sos_sets(RepairCall *c, const RoundingView *view, int32_t *ok, WorkCounter *work) {
    const ModelData *d = c->d;
    *ok = 1;
    if (d->num_sos == 0) return 0;
    Env *env = c->search->header.env;
    const int32_t n = d->num_vars;
    // The sets to look at: the relaxation's list, or every set when the
    // relaxation made none.
    const bool all = c->lp->violated_sos_count < 0;
    int32_t listed = all ? d->num_sos : c->lp->violated_sos_count;
    if (!all && c->lp->violated_sos.empty()) listed = 0;
    if (listed == 0) return 0;
    EnvArray<int32_t> votes, open, voted;
    KSM_TRY(votes.reserve_zeroed(env, n));
    KSM_TRY(open.reserve(env, d->num_sos));
    KSM_TRY(voted.reserve(env, n));
    int32_t voted_count = 0, open_count = 0;
    for (int32_t s = 0; s < d->num_sos; s++) open[s] = -1;
    auto nonzero = [&](int32_t j) { return std::fabs(c->x[j]) > c->int_tol; };
    auto vote = [&](int32_t j) {
        if (c->eq_count[j] != 0) return;
        if (votes[j]++ == 0) voted[voted_count++] = j;
    };
    for (int32_t l = 0; l < listed; l++) {
        const int32_t s = all ? l : c->lp->violated_sos[l];
        const int32_t type = d->sos.type[s];
        const int32_t b = d->sos.beg[s], e = d->sos.beg[s + 1];
        work_counter_charge(work, 2.0 * (e - b));
        int32_t first_fixed = -1, last_fixed = -1, fixed_count = 0;
        int32_t first = -1, second = -1, count = 0;
        bool violated = false;
        for (int32_t p = b; p < e; p++) {
            const int32_t j = d->sos.ind[p];
            if (!nonzero(j)) continue;
            count++;
            const int32_t pos = p - b;
            if (c->eq_count[j] != 0) {
                if (first_fixed >= 0 && pos - first_fixed >= type) {
                    *ok = 0;
                    return 0;
                }
                if (first_fixed < 0) first_fixed = pos;
                last_fixed = pos;
                fixed_count++;
            }
            if (first < 0) {
                first = pos;
            } else if (type == 2 && second < 0 && pos == first + 1) {
                second = pos;
            } else if (pos - first >= type) {
                if (!violated) {
                    violated = true;
                    vote(d->sos.ind[b + first]);
                    if (second >= 0) vote(d->sos.ind[b + second]);
                }
                vote(j);
            }
        }
        if (!violated) continue;
        const bool full = fixed_count > 0 && last_fixed - first_fixed + 1 == type;
        if (!full) {
            open[s] = count;
            open_count++;
            continue;
        }
        // Fully occupied by fixed members: every other non-zero member goes.
        for (int32_t p = b; p < e; p++) {
            const int32_t j = d->sos.ind[p];
            if (!nonzero(j) || c->eq_count[j] != 0) continue;
            int32_t moved = 0;
            const RoundingPoint point{c->x, c->slack, c->nl_slack, &c->z};
            heur_round_column_safe(c->search, view, &point, j, 0.0, 0.0, &moved, work);
            if (!moved) {
                *ok = 0;
                return 0;
            }
            votes[j] = 0;
        }
    }
    if (open_count == 0) return 0;
    // The open sets: voted columns to 0, most votes first.
    int32_t *list = voted.data();
    std::sort(list, list + voted_count, [&](int32_t p, int32_t q) {
        return votes[p] != votes[q] ? votes[p] > votes[q] : p < q;
    });
    work_counter_charge(work, 2.0 * voted_count + 1.0);
    for (int32_t v = 0; v < voted_count && open_count > 0; v++) {
        const int32_t j = list[v];
        if (votes[j] == 0) break;
        if (!nonzero(j)) continue;
        int32_t moved = 0;
        const RoundingPoint point{c->x, c->slack, c->nl_slack, &c->z};
        heur_round_column_safe(c->search, view, &point, j, 0.0, 0.0, &moved, work);
        if (!moved) continue;
        for (int32_t m = d->sos.var_beg[j]; m < d->sos.var_beg[j + 1]; m++) {
            const int32_t s = d->sos.var_list[m];
            if (open[s] < 0) continue;
            open[s]--;
            bool closed = open[s] <= 1;
            if (!closed && d->sos.type[s] == 2 && open[s] == 2) {
                int32_t f = -1, g = -1;
                for (int32_t p = d->sos.beg[s]; p < d->sos.beg[s + 1]; p++) {
                    if (!nonzero(d->sos.ind[p])) continue;
                    if (f < 0) f = p;
                    else g = p;
                }
                work_counter_charge(work, 2.0 * (d->sos.beg[s + 1] - d->sos.beg[s]));
                closed = g == f + 1;
            }
            if (closed) {
                open[s] = -1;
                open_count--;
            }
        }
    }
    if (open_count > 0) *ok = 0;
    return 0;
}

// One step of a level repair: column j moves by want (the rounding rule
// applied) when it may repair a constraint of level k that way.
void level_shift(RepairCall *c, const int32_t *levels, IndexedHeap *heap, int32_t j, int32_t k,
                 double want, WorkCounter *work) {
    if (!eligible(c, j, k, want)) return;
    const double delta = rounded_move(c, j, want);
    if (delta == 0.0) return;
    heur_shift_column(c->search, levels, heap, c->x, c->slack, c->nl_slack, &c->z, j, delta,
                      work);
}

// The level repair of a violated row r of level k: its entries in order.
void level_repair_row(RepairCall *c, const int32_t *levels, IndexedHeap *heap, int32_t r,
                      int32_t k, WorkCounter *work) {
    const ModelData *d = c->d;
    const double sign = model_row_le_sign(d, r);
    for (int64_t e = d->matrix.row_beg[r]; e < d->matrix.row_end[r]; e++) {
        if (!(c->slack[r] < -1e-6)) return;
        work_counter_charge(work, 4.0);
        const double a = sign * d->matrix.row_coef[e];
        if (a != 0.0) level_shift(c, levels, heap, d->matrix.row_col[e], k, c->slack[r] / a, work);
    }
}

// The level repair of a violated quadratic or bilinear constraint q of
// level k ('<' form, slack below -1e-6): its linear entries as for a row,
// then its square terms (the column moves to the value at which the term
// takes up the slack) and its product terms (each factor in turn like a
// row entry whose coefficient is the term's times the other factor).
void level_repair_nl(RepairCall *c, const int32_t *levels, IndexedHeap *heap, int32_t q,
                     int32_t k, WorkCounter *work) {
    const ModelData *d = c->d;
    const int32_t Q = d->num_qconstrs;
    const double sign = repair_nl_sign(d, q);
    double &s = c->nl_slack[q];
    auto linear = [&](int32_t j, double coef) {
        const double a = sign * coef;
        if (s < -1e-6 && a != 0.0) level_shift(c, levels, heap, j, k, s / a, work);
    };
    auto in_sos_at_zero = [&](int32_t j) {
        return d->num_sos > 0 && d->sos.var_beg[j + 1] > d->sos.var_beg[j] &&
               !(std::fabs(c->x[j]) > c->int_tol);
    };
    auto product = [&](int32_t i, int32_t p, double coef) {
        const double a = sign * coef;
        if (!(s < -1e-6) || a == 0.0) return;
        if (i == p) {
            const double x = c->x[i], r2 = x * x + s / a;
            const int32_t level = move_level(c, i);
            if (!(r2 >= 0.0) || level == 0) return;
            const double root = std::sqrt(r2);
            double target = 1e100;
            if (a > 0.0) {
                // The term shrinks: toward 0.
                if (x > 1e-10 && level < 0) target = root;
                else if (x < -1e-10 && level > 0) target = -root;
            } else {
                if (x >= -1e-10 && level > 0) target = root;
                else if (x <= 1e-10 && level < 0) target = -root;
            }
            if (target < 1e100) level_shift(c, levels, heap, i, k, target - x, work);
            return;
        }
        for (int side = 0; side < 2 && s < -1e-6; side++) {
            const int32_t j = side == 0 ? i : p, other = side == 0 ? p : i;
            const double xo = c->x[other];
            if (!(std::fabs(xo) > 1e-10) || in_sos_at_zero(other)) continue;
            level_shift(c, levels, heap, j, k, s / (a * xo), work);
        }
    };
    if (q < Q) {
        for (int32_t e = d->quad.qc_lbeg[q]; e < d->quad.qc_lbeg[q + 1]; e++)
            linear(d->quad.qc_lind[e], d->quad.qc_lval[e]);
        for (int32_t t = d->quad.qc_qbeg[q]; t < d->quad.qc_qbeg[q + 1]; t++)
            product(d->quad.qc_qrow[t], d->quad.qc_qcol[t], d->quad.qc_qval[t]);
        work_counter_charge(work, 4.0 * (d->quad.qc_lbeg[q + 1] - d->quad.qc_lbeg[q]) +
                                      4.0 * (d->quad.qc_qbeg[q + 1] - d->quad.qc_qbeg[q]));
    } else {
        const int32_t b = q - Q;
        for (int32_t e = d->quad.bl_beg[b]; e < d->quad.bl_beg[b + 1]; e++)
            linear(d->quad.bl_ind[e], d->quad.bl_val[e]);
        product(d->quad.bl_factor[2 * b], d->quad.bl_factor[2 * b + 1], d->quad.bl_coef[b]);
        work_counter_charge(work, 4.0 * (d->quad.bl_beg[b + 1] - d->quad.bl_beg[b]) + 4.0);
    }
}

// The level step: violated rows, quadratic and bilinear constraints with
// a level, largest level first.  *ok is 0 when the repair cannot be
// completed.
int repair_by_levels(RepairCall *c, const int32_t *levels, int32_t *ok, WorkCounter *work) {
    const ModelData *d = c->d;
    const int32_t R = d->num_constrs, NL = c->nl_slack != nullptr ? repair_nl_count(d) : 0;
    const int32_t total = R + NL;
    *ok = 1;
    if (total == 0 || levels == nullptr) return 0;
    const double cutoff = current_cutoff(c->worker, c->search);
    IndexedHeap *heap = nullptr;
    KSM_TRY(heap_create_int(c->search->header.env, total, &heap));
    for (int32_t r = 0; r < R; r++)
        if (levels[r] != REPAIR_NO_LEVEL && c->slack[r] < -1e-6) heap_push_int(heap, r, levels[r]);
    for (int32_t q = 0; q < NL; q++)
        if (levels[R + q] != REPAIR_NO_LEVEL && repair_nl_violated(d, q, c->nl_slack[q], 1e-6))
            heap_push_int(heap, R + q, levels[R + q]);
    work_counter_charge(work, 2.0 * total);
    // Shifts within one level may break constraints of that level again:
    // the pops are bounded so that such a cycle ends.
    int64_t pops_left = 10 * static_cast<int64_t>(total) + 100;
    while (heap->size > 0) {
        if (pops_left-- <= 0) {
            *ok = 0;
            break;
        }
        const int32_t k = heap->keys[0];
        const int32_t id = heap_pop_int(heap);
        if (k == REPAIR_NO_LEVEL) {
            *ok = 0;
            break;
        }
        bool still = false;
        if (id < R) {
            level_repair_row(c, levels, heap, id, k, work);
            still = c->slack[id] < -1e-6;
        } else {
            // (An equality pushed past its other side is not mended by
            // these steps and ends the repair.)
            level_repair_nl(c, levels, heap, id - R, k, work);
            still = repair_nl_violated(d, id - R, c->nl_slack[id - R], 1e-6);
        }
        if (still || !(c->z < cutoff) || (heap->size > 0 && heap->keys[0] > k)) {
            *ok = 0;
            break;
        }
    }
    heap_free(c->search->header.env, &heap);
    return 0;
}

}  // namespace

void heur_round_column_safe(MipSearch *search, const RoundingView *view,
                            const RoundingPoint *point, int32_t j, double a, double b,
                            int32_t *moved, WorkCounter *work) {
    double *x = point->x;
    double *row_slack = point->row_slack;
    double *nl_slack = point->nl_slack;
    *moved = 0;
    if (view->eq_count != nullptr && view->eq_count[j] != 0) return;
    const ModelData *d = search->header.model->data;
    const double tol = search->header.env->pv.FeasibilityTol;
    double cand[2] = {a, b};
    bool keep[2] = {true, a != b};
    for (int i = 0; i < 2; i++)
        if (keep[i] && (cand[i] < view->lb[j] - tol || cand[i] > view->ub[j] + tol))
            keep[i] = false;
    const int64_t beg = d->matrix.col_beg[j], end = beg + d->matrix.col_len[j];
    work_counter_charge(work, 2.0 * static_cast<double>(end - beg) + 1.0);
    for (int64_t k = beg; k < end && (keep[0] || keep[1]); k++) {
        const int32_t r = d->matrix.row_ind[k];
        if (view->levels != nullptr && view->levels[r] != REPAIR_NO_LEVEL) continue;
        const double coef = model_row_le_sign(d, r) * d->matrix.coef[k];
        for (int i = 0; i < 2; i++)
            if (keep[i] && repair_row_violated(d, r, row_slack[r] - coef * (cand[i] - x[j])))
                keep[i] = false;
    }
    // The quadratic and bilinear constraints of the column (without a
    // level when levels are given).
    const int32_t R = d->num_constrs;
    for (int i = 0; i < 2 && nl_slack != nullptr; i++) {
        if (!keep[i]) continue;
        repair_nl_changes(d, x, j, cand[i] - x[j], [&](int32_t c, double change) {
            if (view->levels != nullptr && view->levels[R + c] != REPAIR_NO_LEVEL) return;
            if (repair_nl_violated(d, c, nl_slack[c] - change, 1e-6)) keep[i] = false;
        });
        work_counter_charge(work, 4.0 * (d->quad.qc_var_beg[j + 1] - d->quad.qc_var_beg[j]));
    }
    double v;
    if (keep[0] && keep[1]) v = d->lin.obj[j] > 0.0 ? std::min(a, b) : std::max(a, b);
    else if (keep[0]) v = a;
    else if (keep[1]) v = b;
    else return;
    const double delta = v - x[j];
    if (delta == 0.0) return;
    heur_shift_column(search, view->levels, nullptr, x, row_slack, nl_slack, point->objective, j,
                      delta, work);
    *moved = 1;
}

int heur_level_repair(MipNode *node, MipWorker *worker, double *best_out, int32_t use_levels,
                      WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    RepairCall c;
    int32_t usable = 0;
    KSM_TRY(open_call(node, worker, &c, &usable, work));
    if (!usable) return 0;
    const EnvArray<int32_t> &row_levels = c.search->analysis.row_release_layer;
    const int32_t *levels = use_levels && !row_levels.empty() ? row_levels.data() : nullptr;
    const RoundingView view{c.lb, c.ub, c.eq_count, levels};
    const RoundingPoint point{c.x, c.slack, c.nl_slack, &c.z};
    // Each fractional column in a direction that keeps the guarded rows.
    const int32_t fractional = c.lp->candidates.empty() ? 0 : c.lp->fractional_count;
    for (int32_t i = 0; i < fractional; i++) {
        const int32_t j = c.lp->candidates[i];
        const double f = std::floor(c.x[j] + c.int_tol);
        int32_t moved = 0;
        heur_round_column_safe(c.search, &view, &point, j, f + 1.0, f, &moved, work);
        if (!moved) return 0;
    }
    int32_t ok = 1;
    KSM_TRY(repair_sos_sets(&c, &view, &ok, work));
    if (!ok) return 0;
    if (use_levels && c.z < current_cutoff(worker, c.search)) {
        KSM_TRY(repair_by_levels(&c, levels, &ok, work));
        if (!ok) return 0;
    }
    return submit_point(&c, SOL_SRC_LEVEL_REPAIR, best_out, work);
}

int heur_round_and_repair(MipNode *node, MipWorker *worker, int32_t repair, double work_limit,
                          double *best_out, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    RepairCall c;
    int32_t usable = 0;
    KSM_TRY(open_call(node, worker, &c, &usable, work));
    if (!usable) return 0;
    const ModelData *d = c.d;
    const int32_t fractional = c.lp->candidates.empty() ? 0 : c.lp->fractional_count;
    for (int32_t i = 0; i < fractional; i++) {
        const int32_t j = c.lp->candidates[i];
        const double change = std::floor(c.x[j] + 0.5) - c.x[j];
        if (std::fabs(change) > 1e-10)
            KSM_TRY(heur_shift_column_logged(c.search, &c.z, c.x, c.slack, c.nl_slack, nullptr, j,
                                             change, work));
    }
    const double cutoff = current_cutoff(worker, c.search);
    if (!(c.z < cutoff)) return 0;
    // Rows, then the quadratic and bilinear constraints (their slacks
    // summed again at the rounded point), then the SOS; the bounds and
    // integrality hold after the rounding unless the node bounds are
    // fractional, which no move repairs.
    const bool rows_hold = rows_ok(&c, work);
    if (!rows_hold && !repair) return 0;
    if (!columns_ok(&c, work)) return 0;
    const int32_t R = d->num_constrs, NL = repair_nl_count(d);
    bool nl_hold = true;
    if (NL > 0) {
        repair_nl_slacks(c.model, c.x, c.nl_slack, work);
        for (int32_t q = 0; q < NL && nl_hold; q++)
            nl_hold = !repair_nl_violated(d, q, c.nl_slack[q], c.feas_tol);
    }
    if (!nl_hold && !repair) return 0;
    Env *env = c.search->header.env;
    EnvArray<int32_t> sos_count, sos_first;
    int32_t sos_bad = 0;
    if (d->num_sos > 0) {
        KSM_TRY(sos_count.reserve(env, d->num_sos));
        KSM_TRY(sos_first.reserve(env, d->num_sos));
        sos_count_nonzeros(d, c.x, c.int_tol, sos_count.data(), sos_first.data(),
                           repair ? 0 : 1, &sos_bad, work);
    }
    if (rows_hold && nl_hold && !sos_bad)
        return submit_point(&c, SOL_SRC_ROUND_REPAIR, best_out, work);
    if (!repair) return 0;
    // The violated constraints in one index space: rows, quadratic and
    // bilinear constraints, SOS constraints.
    EnvArray<int32_t> list;
    KSM_TRY(list.reserve(env, static_cast<int64_t>(R) + NL + d->num_sos));
    int32_t count = 0;
    for (int32_t r = 0; r < R; r++)
        if (repair_row_violated(d, r, c.slack[r])) list[count++] = r;
    for (int32_t q = 0; q < NL; q++)
        if (repair_nl_violated(d, q, c.nl_slack[q], c.feas_tol)) list[count++] = R + q;
    for (int32_t s = 0; s < d->num_sos; s++)
        if (sos_is_violated(d, c.x, c.int_tol, sos_count.data(), sos_first.data(), s, work))
            list[count++] = R + NL + s;
    work_counter_charge(work, R + NL + d->num_sos);
    RepairPoint point{c.x,
                      c.slack,
                      c.nl_slack,
                      d->num_sos > 0 ? sos_count.data() : nullptr,
                      d->num_sos > 0 ? sos_first.data() : nullptr,
                      c.lb,
                      c.ub};
    RepairMoveList moves;
    double objective_slack = c.z - cutoff;
    KSM_TRY(local_search_repair(c.search, count, list.data(), &point, &moves, &objective_slack,
                                work_limit, work));
    if (moves.count < 0) return 0;
    for (int32_t m = 0; m < moves.count; m++)
        KSM_TRY(heur_shift_column_logged(c.search, &c.z, c.x, c.slack, c.nl_slack, nullptr,
                                         moves.columns[m], moves.changes[m], work));
    if (!(c.z < cutoff)) return 0;
    return submit_point(&c, SOL_SRC_ROUND_REPAIR, best_out, work);
}
