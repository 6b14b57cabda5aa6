// The aggregator's paired aggregation: an equality row
//   alpha (x_P1 - x_N1) + beta (x_P2 - x_N2) = 0
// over four columns with lower bound 0, where each pair (P1, N1), (P2, N2)
// can be lowered together without losing feasibility or objective, has an
// optimal solution with x_P1 = r x_N2 and x_P2 = x_N1 / r (r = beta /
// alpha).  Each relation removes one column of its pair into the other:
// the row and two columns go.  The stage rests on the objective and leaves
// the row activities stale (the callers recompute them).
#include <algorithm>
#include <cmath>

#include "presolve/aggregation/aggregator.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

// The stage's temporary mark of a column that a failed row blocks.
constexpr uint32_t AGG_PAIR_BLOCKED = 0x2000;
// Coefficients and their ratio lie within [1/this, this].
constexpr double AGG_PAIR_RANGE = 1e6;

void charge(const AggregateCall *call, double units) {
    work_counter_charge(call->pm->work, units);
}

bool continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

bool in_range(double v) { return v >= 1.0 / AGG_PAIR_RANGE && v <= AGG_PAIR_RANGE; }

// The four columns of a candidate row and their coefficients.
struct PairRow {
    int32_t p1, p2, n1, n2;
    double a_p1, a_p2, a_n1, a_n2;
};

// Step 2: every live column plain with lower bound 0 and some room above
// it, two positive and two negative coefficients.
bool scan_row(AggregateCall *call, int32_t q, PairRow *row) {
    PresolveModel *pm = call->pm;
    int32_t pos = 0, neg = 0;
    bool ok = true;
    double units = 0.0;
    for (const PresolveNode *e = pm->row_head[q]; e != nullptr; e = e->next_in_row) {
        units += 4.0;
        const int32_t j = e->column;
        if (j < 0) continue;
        if (pm->col_flags[j] != 0 || std::fabs(pm->col_lb[j]) > 1e-10 ||
            pm->col_ub[j] - pm->col_lb[j] < 1e-10) {
            ok = false;
            break;
        }
        if (e->value > 0.0) {
            if (pos == 2) {
                ok = false;
                break;
            }
            (pos == 0 ? row->p1 : row->p2) = j;
            (pos == 0 ? row->a_p1 : row->a_p2) = e->value;
            pos++;
        } else {
            if (neg == 2) {
                ok = false;
                break;
            }
            (neg == 0 ? row->n1 : row->n2) = j;
            (neg == 0 ? row->a_n1 : row->a_n2) = e->value;
            neg++;
        }
    }
    charge(call, units);
    return ok && pos == 2 && neg == 2;
}

// Step 3: P1 pairs with N1 (the names of N1 and N2 swapped when needed)
// and P2 with N2; four binary columns are never paired.
bool pair_row(AggregateCall *call, PairRow *row) {
    PresolveModel *pm = call->pm;
    const double alpha = row->a_p1, beta = row->a_p2;
    if (!(std::fabs(row->a_n1 + alpha) <= 1e-10 &&
          presolve_agg_pair_compatible(call, row->p1, row->n1) != 0)) {
        if (!(std::fabs(row->a_n2 + alpha) <= 1e-10 &&
              presolve_agg_pair_compatible(call, row->p1, row->n2) != 0))
            return false;
        std::swap(row->n1, row->n2);
        std::swap(row->a_n1, row->a_n2);
    }
    if (!(std::fabs(row->a_n2 + beta) <= 1e-10 &&
          presolve_agg_pair_compatible(call, row->p2, row->n2) != 0))
        return false;
    if (pm->col_type != nullptr && pm->col_type[row->p1] == 'B' && pm->col_type[row->p2] == 'B' &&
        pm->col_type[row->n1] == 'B' && pm->col_type[row->n2] == 'B')
        return false;
    return true;
}

// Marks the row's plain columns blocked for the rest of the stage.
int block_row(AggregateCall *call, int32_t q, EnvArray<int32_t> *blocked, int32_t *num_blocked) {
    PresolveModel *pm = call->pm;
    double units = 0.0;
    for (const PresolveNode *e = pm->row_head[q]; e != nullptr; e = e->next_in_row) {
        units += 2.0;
        const int32_t j = e->column;
        if (j < 0 || pm->col_flags[j] != 0) continue;
        KSM_TRY(blocked->grow(call->env, int64_t(*num_blocked) + 1));
        pm->col_flags[j] |= AGG_PAIR_BLOCKED;
        (*blocked)[*num_blocked] = j;
        (*num_blocked)++;
    }
    charge(call, units);
    return 0;
}

// Merges column e into k with x_e = f x_k: every entry of e adds f times
// itself to k's entry of its row; then e's list goes.
int merge_into(AggregateCall *call, int32_t e_col, int32_t k_col, double f) {
    PresolveModel *pm = call->pm;
    PresolveNode **scatter = call->scatter.data();
    double units = 0.0;
    for (PresolveNode *e = pm->col_head[k_col]; e != nullptr; e = e->next_in_col) {
        units += 3.0;
        if (e->column >= 0) scatter[e->row] = e;
    }
    int rc = 0;
    for (PresolveNode *e = pm->col_head[e_col]; e != nullptr && rc == 0; e = e->next_in_col) {
        if (e->column < 0) continue;
        units += 10.0;
        const int32_t i = e->row;
        const double change = e->value * f;
        PresolveNode *existing = scatter[i];
        if (existing != nullptr) {
            const double value = existing->value + change;
            if (std::fabs(value) <= std::max(1.0, 10.0 * std::fabs(change)) * call->zero) {
                existing->column = -1;
                pm->row_len[i]--;
                pm->col_len[k_col]--;
            } else {
                existing->value = value;
            }
        } else if (std::fabs(change) >= call->zero) {
            rc = presolve_insert_nonzero(call->env, pm, i, k_col, change, nullptr);
        }
    }
    for (PresolveNode *e = pm->col_head[k_col]; e != nullptr; e = e->next_in_col) {
        units += 3.0;
        scatter[e->row] = nullptr;
    }
    charge(call, units);
    KSM_TRY(rc);
    presolve_release_col_list(pm, e_col);
    pm->col_head[e_col] = nullptr;
    presolve_prune_col_list(pm, k_col);
    return 0;
}

// Steps 4 to 12 for a paired row: 0 or an error; the row may be passed by.
int aggregate_pair(AggregateCall *call, int32_t q, const PairRow &row, bool adjust) {
    PresolveModel *pm = call->pm;
    Env *env = call->env;
    const double limit = call->mult_limit;
    const double alpha = row.a_p1, beta = row.a_p2;
    const double r = beta / alpha;
    if (!in_range(alpha) || !in_range(beta) || !in_range(r)) return 0;
    bool integer_rule = false;
    if (pm->load.mip_presolve != 0 &&
        !(continuous(pm, row.p1) && continuous(pm, row.p2) && continuous(pm, row.n1) &&
          continuous(pm, row.n2))) {
        if (std::fabs(r - 1.0) > 1e-10) return 0;
        integer_rule = true;
    }

    // x_E = f x_K in both pairs, the column with the larger reach kept.
    int32_t e1 = row.p1, k1 = row.n2, e2 = row.p2, k2 = row.n1;
    double f1 = r, f2 = 1.0 / r, c1 = row.a_p1, c2 = row.a_p2;
    if (pm->col_ub[row.p1] > pm->col_ub[row.n2] * r) {
        e1 = row.n2;
        k1 = row.p1;
        f1 = 1.0 / r;
        c1 = row.a_n2;
    }
    if (pm->col_ub[row.n1] < pm->col_ub[row.p2] * r) {
        e2 = row.n1;
        k2 = row.p2;
        f2 = r;
        c2 = row.a_n1;
    }
    auto scale_ok = [&](int32_t e, int32_t k, double f) {
        return pm->col_subst_min_factor[k] >= 1.0 / limit &&
               pm->col_subst_max_factor[k] <= limit &&
               pm->col_subst_min_factor[e] * f >= 1.0 / limit &&
               pm->col_subst_max_factor[e] * f <= limit;
    };
    if (!scale_ok(e1, k1, f1) || !scale_ok(e2, k2, f2)) return 0;

    // The room test comes before the objective adjustment, so that a row
    // passed by for want of nodes leaves the costs as they were.
    const int64_t need = int64_t(pm->col_len[e1]) + pm->col_len[e2];
    if (pm->nodes.free_count < need) {
        presolve_agg_compact_lists(pm);
        if (pm->nodes.free_count < need) return 0;
    }
    if (adjust) {
        // The four costs are made to sum to 2 OptimalityTol at least.
        const double tol = env->pv.OptimalityTol;
        const double sigma = pm->col_obj[k2] + pm->col_obj[e2] + pm->col_obj[e1] + pm->col_obj[k1];
        if (sigma < 2.0 * tol) {
            pm->col_obj[k2] += tol - sigma / 2.0;
            pm->col_obj[k1] += tol - sigma / 2.0;
        }
    }

    KSM_TRY(reduction_log_subst_pair(env, pm, q, e1, k1, f1, e2, k2, f2, c1, c2));
    PresolveWorklist *wl = pm->worklist;
    presolve_touch_row_cols(wl, pm, q);
    presolve_touch_col_rows(wl, pm, e1);
    presolve_touch_col_rows(wl, pm, e2);
    const double inf = call->inf;
    if (integer_rule) {
        const double tol = env->pv.IntFeasTol;
        for (const auto &[e, k] : {std::pair{e1, k1}, std::pair{e2, k2}}) {
            const char te = pm->col_type[e], tk = pm->col_type[k];
            if (te == 'B' || tk == 'C') {
                presolve_count_col_type(pm, tk, -1);
                pm->col_type[k] = te;
                presolve_count_col_type(pm, te, 1);
            }
            pm->col_ub[k] = pm->col_ub[e] >= inf ? inf : std::floor(pm->col_ub[e] + tol);
        }
    } else {
        pm->col_ub[k1] = pm->col_ub[e1] < inf ? pm->col_ub[e1] / f1 : inf;
        pm->col_ub[k2] = pm->col_ub[e2] < inf ? pm->col_ub[e2] / f2 : inf;
    }

    double units = 0.0;
    for (PresolveNode *e = pm->row_head[q]; e != nullptr; e = e->next_in_row) {
        units += 1.0;
        e->column = -1;
    }
    pm->row_head[q] = nullptr;
    charge(call, units);
    pm->col_obj[k1] += pm->col_obj[e1] * f1;
    pm->col_obj[k2] += pm->col_obj[e2] * f2;
    pm->col_obj[e1] = 0.0;
    pm->col_obj[e2] = 0.0;
    pm->row_len[q] = -3;
    pm->col_len[k1]--;
    pm->col_len[k2]--;
    pm->col_len[e1] = -3 - q;
    pm->col_len[e2] = -3 - q;
    KSM_TRY(merge_into(call, e1, k1, f1));
    KSM_TRY(merge_into(call, e2, k2, f2));
    return 0;
}

int pair_rows(AggregateCall *call, EnvArray<int32_t> *blocked, int32_t *num_blocked) {
    PresolveModel *pm = call->pm;
    Env *env = call->env;
    const bool adjust =
        pm->load.mip_presolve == 0 && pm->load.dual_postsolve_lost == 0 && pm->load.lp_conservative == 0;
    for (int32_t p = 0; p < call->num_pending_rows; p++) {
        if (p > 0 && p % 1000 == 0) KSM_TRY(check_limits(env, pm->work));
        const int32_t q = call->pending_rows[p];
        if (pm->row_len[q] != 4 || pm->row_sense[q] != '=' || std::fabs(pm->row_rhs[q]) > 1e-10)
            continue;
        PairRow row{};
        if (!scan_row(call, q, &row) || !pair_row(call, &row)) {
            KSM_TRY(block_row(call, q, blocked, num_blocked));
            continue;
        }
        KSM_TRY(aggregate_pair(call, q, row, adjust));
    }
    return 0;
}

}  // namespace

int presolve_agg_pair_compatible(AggregateCall *call, int32_t p, int32_t n) {
    PresolveModel *pm = call->pm;
    if (pm->load.mip_presolve != 0 && continuous(pm, p) != continuous(pm, n)) return 0;
    if (pm->col_obj[n] + pm->col_obj[p] < -1e-10) return 0;
    PresolveNode **scatter = call->scatter.data();
    double units = 0.0;
    for (PresolveNode *e = pm->col_head[n]; e != nullptr; e = e->next_in_col) {
        units += 3.0;
        if (e->column >= 0) scatter[e->row] = e;
    }
    bool ok = true;
    for (const PresolveNode *e = pm->col_head[p]; e != nullptr && ok; e = e->next_in_col) {
        units += 4.0;
        if (e->column < 0) continue;
        const int32_t i = e->row;
        const bool eq = pm->row_sense[i] == '=';
        if (scatter[i] != nullptr) {
            const double sum = scatter[i]->value + e->value;
            ok = eq ? std::fabs(sum) <= 1e-10 : sum >= -1e-10;
            scatter[i] = nullptr;
        } else {
            ok = !eq && e->value >= 0.0;
        }
    }
    // The rows of n without p; the walk clears the scatter array in any case.
    for (const PresolveNode *e = pm->col_head[n]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0 || scatter[e->row] == nullptr) continue;
        if (ok) ok = pm->row_sense[e->row] != '=' && e->value >= 0.0;
        scatter[e->row] = nullptr;
    }
    charge(call, units);
    return ok ? 1 : 0;
}

int presolve_agg_pair_rows(AggregateCall *call) {
    PresolveModel *pm = call->pm;
    Env *env = call->env;
    const int mode = env->pv.KEST_PAR_PREPAIRAGG;
    if (call->pm->settings.dual_reductions == 0 || mode == 0) return 0;
    if ((mode == 2 && pm->load.mip_presolve == 0) || (mode == 1 && pm->load.mip_presolve != 0)) return 0;
    EnvArray<int32_t> blocked;
    int32_t num_blocked = 0;
    const int rc = pair_rows(call, &blocked, &num_blocked);
    // The marks go in every case, also when the stage stops early.
    for (int32_t k = 0; k < num_blocked; k++) pm->col_flags[blocked[k]] &= ~AGG_PAIR_BLOCKED;
    charge(call, 2.0 * double(num_blocked));
    return rc;
}
