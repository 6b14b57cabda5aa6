// Reductions of the SOS constraints and of the semi-continuous columns of
// the main presolve's working model.
#include "presolve/mip/sos_semicont.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double ZERO_TOL = 1e-10;
constexpr uint32_t SOS_BITS = COLFLAG_SOS1 | COLFLAG_SOS2;

void queue_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

bool zero_fixed(const PresolveModel *pm, int32_t j) {
    return pm->col_lb[j] >= -ZERO_TOL && pm->col_ub[j] <= ZERO_TOL;
}

bool forced_nonzero(const PresolveModel *pm, int32_t j, double g) {
    return pm->col_lb[j] > g || pm->col_ub[j] < -g;
}

void delete_set(PresolveModel *pm, int32_t s) {
    pm->sos.type[s] = 0;
    pm->counts.sos_removed++;
}

// Drops the leading zero-fixed members of set s, then its trailing ones
// while at least two members remain; the dropped columns are queued.
void trim_ends(PresolveModel *pm, int32_t s) {
    const int32_t *member = pm->sos.member;
    double units = 0.0;
    while (pm->sos.begin[s] < pm->sos.end[s] && zero_fixed(pm, member[pm->sos.begin[s]])) {
        queue_col(pm, member[pm->sos.begin[s]]);
        pm->sos.begin[s]++;
        units += 3.0;
    }
    while (pm->sos.end[s] - pm->sos.begin[s] >= 2 && zero_fixed(pm, member[pm->sos.end[s] - 1])) {
        queue_col(pm, member[pm->sos.end[s] - 1]);
        pm->sos.end[s]--;
        units += 3.0;
    }
    work_counter_charge(pm->work, units + 3.0);
}

// Removes the zero-fixed members of set s that can go: all of them from an
// SOS1; from an SOS2 only those that follow a zero-fixed member, so that
// no two members become neighbours that were not.
void compact_set(PresolveModel *pm, int32_t s) {
    int32_t *member = pm->sos.member;
    const int32_t begin = pm->sos.begin[s], end = pm->sos.end[s];
    const bool sos1 = pm->sos.type[s] == 1;
    int32_t out = begin;
    bool prev_zero = false;
    for (int32_t p = begin; p < end; p++) {
        const int32_t j = member[p];
        const bool zero = zero_fixed(pm, j);
        if (zero && (sos1 || prev_zero)) {
            queue_col(pm, j);
        } else {
            member[out++] = j;
        }
        prev_zero = zero;
    }
    pm->sos.end[s] = out;
    work_counter_charge(pm->work, 3.0 * (end - begin));
}

// Fixes at 0 every member of set s outside the positions keep_a ..
// keep_b.  A member that has left the model already keeps the value its
// record gives it.
int fix_others(Env *env, PresolveModel *pm, int32_t s, int32_t keep_a, int32_t keep_b,
               double inf) {
    for (int32_t p = pm->sos.begin[s]; p < pm->sos.end[s]; p++) {
        if (p >= keep_a && p <= keep_b) continue;
        const int32_t j = pm->sos.member[p];
        if (pm->col_len[j] < 0) continue;
        KSM_TRY(presolve_fix_col_with_q(env, pm, j, 0.0, inf, 0));
    }
    return 0;
}

// Step 1 for set s: trims, compacts and applies the forced members.
int reduce_set(Env *env, PresolveModel *pm, int32_t s, double g, double inf) {
    trim_ends(pm, s);
    compact_set(pm, s);
    const int32_t begin = pm->sos.begin[s], end = pm->sos.end[s];
    const int32_t *member = pm->sos.member;
    int32_t a = -1, c = -1, third = -1;
    for (int32_t p = begin; p < end; p++) {
        if (!forced_nonzero(pm, member[p], g)) continue;
        if (a < 0) a = p;
        else if (c < 0) c = p;
        else if (third < 0) third = p;
    }
    work_counter_charge(pm->work, end - begin);
    if (a < 0) return 0;
    const bool sos1 = pm->sos.type[s] == 1;
    if (c >= 0) {
        if (sos1 || c != a + 1 || third >= 0) {
            pm->infeas.sos = s;
            return 3;
        }
        KSM_TRY(fix_others(env, pm, s, a, c, inf));
        queue_col(pm, member[a]);
        queue_col(pm, member[c]);
        delete_set(pm, s);
        return 0;
    }
    queue_col(pm, member[a]);
    if (sos1) {
        KSM_TRY(fix_others(env, pm, s, a, a, inf));
        delete_set(pm, s);
        return 0;
    }
    KSM_TRY(fix_others(env, pm, s, a - 1, a + 1, inf));
    if (a > begin && a + 1 < end) {
        // At most one of the two neighbours of a can be non-zero.
        const int32_t left = member[a - 1], right = member[a + 1];
        pm->sos.member[begin] = left;
        pm->sos.member[begin + 1] = right;
        pm->sos.end[s] = begin + 2;
        pm->sos.type[s] = 1;
        pm->counts.sos_changes++;
        queue_col(pm, left);
        queue_col(pm, right);
        return 0;
    }
    if (a > begin) queue_col(pm, member[a - 1]);
    if (a + 1 < end) queue_col(pm, member[a + 1]);
    delete_set(pm, s);
    return 0;
}

// Whether lowering x and y by the same amount keeps every row of theirs:
// in '<' rows the sum of their coefficients is not negative, in '=' rows
// it is zero, and a row of x without y is a '<' row with a positive
// coefficient.  Uses the zeroed row scratch and leaves it zero.
bool lowerable_together(PresolveModel *pm, int32_t x, int32_t y) {
    int32_t *mark = pm->scratch.dim_zero_i32;
    double *coef_x = pm->scratch.dim_zero_f64;
    double units = 0.0;
    for (const PresolveNode *e = pm->col_head[x]; e != nullptr; e = e->next_in_col) {
        units += 5.0;
        if (e->column < 0 || pm->row_len[e->row] < 0) continue;
        mark[e->row] = 1;
        coef_x[e->row] = e->value;
    }
    bool ok = true;
    for (const PresolveNode *e = pm->col_head[y]; e != nullptr; e = e->next_in_col) {
        units += 5.0;
        if (e->column < 0 || pm->row_len[e->row] < 0) continue;
        const int32_t r = e->row;
        const double sum = e->value + (mark[r] != 0 ? coef_x[r] : 0.0);
        if (pm->row_sense[r] == '=' ? !(std::fabs(sum) < ZERO_TOL) : !(sum >= 0.0)) ok = false;
        if (mark[r] != 0) mark[r] = 2;
    }
    for (const PresolveNode *e = pm->col_head[x]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0 || pm->row_len[e->row] < 0) continue;
        const int32_t r = e->row;
        if (mark[r] == 1 && !(pm->row_sense[r] == '<' && e->value > 0.0)) ok = false;
        mark[r] = 0;
        coef_x[r] = 0.0;
    }
    work_counter_charge(pm->work, units);
    return ok;
}

bool split_candidate(const PresolveModel *pm, int32_t j) {
    return pm->col_flags[j] == 0 && pm->col_len[j] >= 0 && pm->col_obj[j] >= 0.0 &&
           std::fabs(pm->col_lb[j]) <= ZERO_TOL && pm->col_ub[j] - pm->col_lb[j] >= ZERO_TOL;
}

bool continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

// Step 3: two-member SOS1 sets that postsolve can satisfy by lowering both
// columns by the smaller value.
int split_pairs(Env *env, PresolveModel *pm) {
    bool scratch = false;
    for (int32_t s = 0; s < pm->sos.count; s++) {
        if (pm->sos.type[s] != 1 || pm->sos.end[s] - pm->sos.begin[s] != 2) continue;
        work_counter_charge(pm->work, 20.0);
        const int32_t x = pm->sos.member[pm->sos.begin[s]];
        const int32_t y = pm->sos.member[pm->sos.begin[s] + 1];
        if (x == y || !split_candidate(pm, x) || !split_candidate(pm, y)) continue;
        if (continuous(pm, x) != continuous(pm, y)) continue;
        if (!scratch) {
            KSM_TRY(presolve_reserve_dim_scratch(env, pm, pm->num_rows));
            scratch = true;
        }
        if (!lowerable_together(pm, x, y)) continue;
        KSM_TRY(reduction_log_split_col(env, pm, x, y));
        queue_col(pm, x);
        queue_col(pm, y);
        delete_set(pm, s);
    }
    return 0;
}

// Step 4 for set s: trims it once more, deletes it when it can no longer
// bind and sets the member flags of what stays.
void finish_set(PresolveModel *pm, int32_t s) {
    trim_ends(pm, s);
    const int32_t begin = pm->sos.begin[s], end = pm->sos.end[s];
    const int32_t n = end - begin;
    if (n <= 1 || (pm->sos.type[s] != 1 && n == 2)) {
        if (pm->worklist != nullptr) presolve_mark_cols(pm->worklist, n, pm->sos.member + begin);
        delete_set(pm, s);
        return;
    }
    if (pm->sos.type[s] == 1) {
        compact_set(pm, s);
        for (int32_t p = begin; p < pm->sos.end[s]; p++)
            pm->col_flags[pm->sos.member[p]] |= COLFLAG_SOS1;
        work_counter_charge(pm->work, 5.0 * (pm->sos.end[s] - begin));
    } else {
        for (int32_t p = begin; p < end; p++) pm->col_flags[pm->sos.member[p]] |= COLFLAG_SOS2;
        work_counter_charge(pm->work, 3.0 * n);
    }
}

}  // namespace

int presolve_sos_presolve(Env *env, PresolveModel *pm, double inf) {
    if (env == nullptr || pm == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->sos.count <= 0 || pm->sos.type == nullptr) return 0;
    const double g = pm->settings.int_feas_tol;
    EnvArray<int32_t> collected;
    KSM_TRY(collected.resize(env, std::max(pm->num_cols, 1)));
    int32_t num_collected = 0;

    // 1. Member flags off, zero-fixed members out, forced members applied.
    for (int32_t s = 0; s < pm->sos.count; s++) {
        if (pm->sos.type[s] <= 0) continue;
        for (int32_t p = pm->sos.begin[s]; p < pm->sos.end[s]; p++) {
            const int32_t j = pm->sos.member[p];
            if ((pm->col_flags[j] & SOS_BITS) == 0) continue;
            pm->col_flags[j] &= ~SOS_BITS;
            collected[num_collected++] = j;
        }
        work_counter_charge(pm->work, 2.0 * (pm->sos.end[s] - pm->sos.begin[s]));
        KSM_TRY(reduce_set(env, pm, s, g, inf));
    }

    // 2. An SOS2 of three members only excludes its two ends together.
    for (int32_t s = 0; s < pm->sos.count; s++) {
        work_counter_charge(pm->work, 4.0);
        if (pm->sos.type[s] != 2 || pm->sos.end[s] - pm->sos.begin[s] != 3) continue;
        const int32_t b = pm->sos.begin[s];
        for (int32_t p = b; p < b + 3; p++) queue_col(pm, pm->sos.member[p]);
        pm->sos.member[b + 1] = pm->sos.member[b + 2];
        pm->sos.end[s] = b + 2;
        pm->sos.type[s] = 1;
        pm->counts.sos_changes++;
    }

    // 3. Two-member SOS1 sets that postsolve can satisfy.
    if (pm->settings.dual_reductions != 0) KSM_TRY(split_pairs(env, pm));

    // 4. Satisfied sets go; the others get their member flags back.
    for (int32_t s = 0; s < pm->sos.count; s++)
        if (pm->sos.type[s] > 0) finish_set(pm, s);

    // 5. Columns that left every set are queued.
    for (int32_t k = 0; k < num_collected; k++) {
        const int32_t j = collected[k];
        if ((pm->col_flags[j] & SOS_BITS) == 0) queue_col(pm, j);
    }
    return 0;
}

int presolve_semicont_presolve(Env *env, PresolveModel *pm, double inf) {
    if (env == nullptr || pm == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->semicont.count <= 0 || pm->semicont.cols == nullptr ||
        pm->semicont.threshold == nullptr)
        return 0;
    const double tol = env->pv.IntFeasTol;
    const int32_t n = pm->semicont.count;
    int32_t *list = pm->semicont.cols;
    int32_t kept = 0;
    int rc = 0;
    int32_t k = 0;
    for (; k < n; k++) {
        const int32_t c = list[k];
        work_counter_charge(pm->work, 6.0);
        if (c < 0 || c >= pm->num_cols || pm->col_len[c] < 0) {
            list[kept++] = c;
            continue;
        }
        const double lb = pm->col_lb[c], ub = pm->col_ub[c];
        const double t = pm->semicont.threshold[c];
        const double mid = 0.5 * (lb + ub);
        if (ub - lb <= ZERO_TOL && mid > tol && mid - t >= -tol) {
            // Fixed at a value that the threshold allows.
            pm->col_flags[c] &= ~COLFLAG_SEMICONT;
        } else if (lb > tol) {
            // The column cannot be 0, so it lies in [t, ub]; with t beyond
            // ub it can take no value at all.
            double new_lb = std::max(t, lb);
            if (new_lb > ub + tol) {
                pm->infeas.col = c;
                rc = 3;
                break;
            }
            new_lb = std::min(new_lb, ub);
            if (new_lb != lb) {
                presolve_update_activity_linked(pm, c, lb, ub, new_lb, ub, inf);
                pm->col_lb[c] = new_lb;
            }
            pm->col_flags[c] &= ~COLFLAG_SEMICONT;
            queue_col(pm, c);
            pm->counts.col_transforms++;
        } else if (t <= tol) {
            // The relaxation [lb, ub] is the column's domain.
            pm->col_flags[c] &= ~COLFLAG_SEMICONT;
            queue_col(pm, c);
            pm->counts.col_transforms++;
        } else if (t > ub + tol) {
            // No non-zero value is allowed.
            pm->col_flags[c] &= ~COLFLAG_SEMICONT;
            if (ub > tol) {
                rc = presolve_fix_col_with_q(env, pm, c, 0.0, inf, 1);
                if (rc != 0) {
                    pm->col_flags[c] |= COLFLAG_SEMICONT;
                    break;
                }
            }
        } else {
            list[kept++] = c;
        }
    }
    // On an early return the columns not looked at stay listed.
    for (; k < n; k++) list[kept++] = list[k];
    pm->semicont.count = kept;
    return rc;
}
