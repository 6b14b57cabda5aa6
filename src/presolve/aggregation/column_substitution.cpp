// Columns substituted by a representative map
// (presolve/column_substitution.h): the chain resolution, the acceptance
// tests, the move of each group of members into its representative, the
// repair of SOS1 sets and the hand-over to the quadratic substitution.
#include "presolve/aggregation/column_substitution.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/quadratic/quadratic_substitution.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Column roles a substituted column may have.
constexpr uint32_t SUBST_ALLOWED_FLAGS = COLFLAG_SOS1 | COLFLAG_QOBJ | COLFLAG_QC_QUAD |
                                         COLFLAG_QC_LIN;
constexpr uint32_t SUBST_QUAD_FLAGS = COLFLAG_QOBJ | COLFLAG_QC_QUAD | COLFLAG_QC_LIN;
constexpr uint32_t SUBST_QC_FLAGS = COLFLAG_QC_QUAD | COLFLAG_QC_LIN;
// A merged entry at or below this magnitude is deleted.
constexpr double SUBST_ZERO = 1e-10;

void mark_row(PresolveModel *pm, int32_t r) {
    if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
}
void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

// The move of one group with the caller's per-row node scratch (null
// between uses, and left so).
int move_group(PresolveModel *pm, Env *env, int32_t rep, int32_t n, const int32_t *members,
               const double *mults, const double *offsets, int keep_activity,
               PresolveNode **at_row) {
    const double inf = presolve_inf_bound(env);
    double units = 0.0;
    const double rep_lb = pm->col_lb[rep], rep_ub = pm->col_ub[rep];
    for (PresolveNode *e = pm->col_head[rep]; e != nullptr; e = e->next_in_col) {
        units += 3.0;
        if (e->column < 0) continue;
        at_row[e->row] = e;
        if (keep_activity) presolve_activity_move_col(pm, e->row, e->value, rep_lb, rep_ub, inf, -1);
    }

    int rc = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t c = members[k];
        const double m = mults != nullptr ? mults[k] : 1.0;
        const double o = offsets != nullptr ? offsets[k] : 0.0;
        // The record first: a failure leaves this member as it was.
        rc = reduction_log_subst_col_single(env, pm, c, rep, m, o);
        if (rc != 0) break;
        pm->counts.cols_removed++;
        const double lb = pm->col_lb[c], ub = pm->col_ub[c];
        PresolveNode *e = pm->col_head[c];
        pm->col_head[c] = nullptr;
        while (e != nullptr) {
            PresolveNode *next = e->next_in_col;
            units += 12.0;
            if (e->column < 0) {
                e->next_in_col = pm->col_head[c];
                pm->col_head[c] = e;
                e = next;
                continue;
            }
            const int32_t i = e->row;
            const double a = e->value;
            if (keep_activity) {
                presolve_activity_move_col(pm, i, a, lb, ub, inf, -1);
                // The activity parts are held relative to the right-hand
                // side, which takes the constant a o.
                pm->row_max_gap[i] = presolve_sum_up(pm->row_max_gap[i], a * o);
                pm->row_min_gap[i] = presolve_sum_down(pm->row_min_gap[i], a * o);
            }
            pm->row_rhs[i] -= a * o;
            PresolveNode *there = at_row[i];
            if (there != nullptr) {
                there->value += a * m;
                e->column = -1;
                e->next_in_col = pm->col_head[c];
                pm->col_head[c] = e;
                pm->row_len[i]--;
                pm->num_nonzeros--;
            } else {
                e->column = rep;
                e->value = a * m;
                at_row[i] = e;
                e->next_in_col = pm->col_head[rep];
                pm->col_head[rep] = e;
                pm->col_len[rep]++;
            }
            e = next;
        }
        pm->col_obj[rep] += m * pm->col_obj[c];
        pm->obj_constant += o * pm->col_obj[c];
        pm->col_obj[c] = 0.0;
        pm->col_len[c] = -3;
        mark_col(pm, c);
    }

    // The representative's entries: scratch cleared, cancelled ones
    // deleted, the others back in their rows' activity data.
    for (PresolveNode *e = pm->col_head[rep]; e != nullptr; e = e->next_in_col) {
        units += 6.0;
        if (e->column < 0) continue;
        const int32_t i = e->row;
        at_row[i] = nullptr;
        if (std::fabs(e->value) <= SUBST_ZERO) {
            e->value = 0.0;
            e->column = -1;
            pm->col_len[rep]--;
            pm->row_len[i]--;
            pm->num_nonzeros--;
        } else if (keep_activity) {
            presolve_activity_move_col(pm, i, e->value, rep_lb, rep_ub, inf, 1);
        }
        mark_row(pm, i);
    }
    mark_col(pm, rep);
    work_counter_charge(pm->work, units);
    return rc;
}

// One accepted substitution: member = offset + mult * rep.
struct Accepted {
    EnvArray<int32_t> rep;
    EnvArray<int32_t> member;
    EnvArray<double> mult;
    EnvArray<double> offset;
    int32_t count;
};

// The chain of candidate j followed to its last representative (see the
// header); map, mult and offset edited in place.
void resolve_chain(PresolveModel *pm, int32_t j, int32_t *map, double *mult, double *offset,
                   double *units) {
    int32_t r = map[j];
    if (r == j) {
        map[j] = -1;
        return;
    }
    double m = mult != nullptr ? mult[j] : 1.0;
    double o = offset != nullptr ? offset[j] : 0.0;
    // Every step shortens the chain or moves along it; the bound is a guard
    // against a map that this reasoning does not foresee.
    const int64_t max_steps = 2 * int64_t(pm->num_cols) + 8;
    for (int64_t step = 0;; step++) {
        *units += 4.0;
        const int32_t s = map[r];
        if (s < 0 || s == r || s == j) break;
        if (step > max_steps) {
            map[j] = -1;
            return;
        }
        const int32_t t = map[s];
        if (t == r) {
            // r and s map onto each other: the cycle is cut at s.
            map[s] = -1;
        } else if (t >= 0 && t != s && t != j) {
            // x_r = o_r + m_r (o_s + m_s x_t): r is sent straight to t.
            if (mult != nullptr) {
                offset[r] += mult[r] * offset[s];
                mult[r] *= mult[s];
            }
            map[r] = t;
            continue;
        }
        if (mult != nullptr) {
            o += m * offset[r];
            m *= mult[r];
        }
        r = s;
    }
    map[j] = r;
    if (mult != nullptr) {
        mult[j] = m;
        offset[j] = o;
    }
    if (map[r] == j || map[r] == r) map[r] = -1;
}

// Whether candidate j (representative map[j]) may be substituted.
bool acceptable(const PresolveModel *pm, int32_t j, const int32_t *map, const double *mult,
                const double *offset, int qsubst, double limit) {
    const int32_t r = map[j];
    const uint32_t flags = pm->col_flags[j];
    if ((flags & ~SUBST_ALLOWED_FLAGS) != 0) return false;
    if (pm->col_len[j] < 0 || pm->col_len[r] < 0) return false;
    if (qsubst == 0 && (flags & SUBST_QUAD_FLAGS) != 0) return false;
    if (mult == nullptr) return true;
    const double m = std::fabs(mult[j]);
    const double o = offset[j];
    if (!std::isfinite(m) || !std::isfinite(o)) return false;
    if (m * pm->col_subst_min_factor[j] < 1.0 / limit) return false;
    if (m * pm->col_subst_max_factor[j] > limit) return false;
    if (o != 0.0) {
        if ((flags & COLFLAG_SOS1) != 0) return false;
        if (qsubst <= 1 && (flags & SUBST_QC_FLAGS) != 0) return false;
    }
    return true;
}

// Members of the SOS1 sets replaced by their representatives; a column
// that a set names twice must be 0.  sub_map: the accepted substitutions
// (-1 for none); seen: a zeroed counter per column, left zero.  0, 3 or
// 10001.
int repair_sos1(PresolveModel *pm, Env *env, const int32_t *sub_map, int32_t *seen) {
    double units = 0.0;
    bool replaced = false;
    for (int32_t s = 0; s < pm->sos.count; s++) {
        if (pm->sos.type[s] != 1) continue;
        for (int32_t p = pm->sos.begin[s]; p < pm->sos.end[s]; p++)
            pm->col_flags[pm->sos.member[p]] &= ~uint32_t(COLFLAG_SOS1);
    }
    for (int32_t s = 0; s < pm->sos.count; s++) {
        if (pm->sos.type[s] != 1) continue;
        for (int32_t p = pm->sos.begin[s]; p < pm->sos.end[s]; p++) {
            units += 2.0;
            int32_t &c = pm->sos.member[p];
            if (sub_map[c] >= 0) {
                c = sub_map[c];
                replaced = true;
            }
            pm->col_flags[c] |= COLFLAG_SOS1;
        }
    }
    work_counter_charge(pm->work, units);
    if (!replaced) return 0;

    const double tol = pm->settings.int_feas_tol;
    const double inf = presolve_inf_bound(env);
    int rc = 0;
    for (int32_t s = 0; s < pm->sos.count && rc == 0; s++) {
        if (pm->sos.type[s] != 1) continue;
        const int32_t beg = pm->sos.begin[s], end = pm->sos.end[s];
        int32_t out = beg;
        for (int32_t p = beg; p < end; p++) {
            const int32_t c = pm->sos.member[p];
            seen[c]++;
            if (seen[c] == 1) {
                pm->sos.member[out++] = c;
                continue;
            }
            if (seen[c] > 2 || rc != 0) continue;
            // x_c stands for two members of the set: both are 0 or both not.
            if (pm->col_lb[c] > tol || pm->col_ub[c] < -tol) {
                pm->infeas.sos = s;
                pm->infeas.col = c;
                rc = 3;
            } else if (pm->col_lb[c] != 0.0 || pm->col_ub[c] != 0.0) {
                rc = presolve_fix_col_with_q(env, pm, c, 0.0, inf, 0);
            }
        }
        // The counters of this set's columns go back to zero (all of them,
        // also when the walk ended early).
        for (int32_t p = beg; p < end; p++) seen[pm->sos.member[p]] = 0;
        for (int32_t p = beg; p < out; p++) seen[pm->sos.member[p]] = 0;
        if (rc == 0 && out != end) {
            pm->sos.end[s] = out;
            pm->counts.sos_changes++;
        }
        work_counter_charge(pm->work, 3.0 * double(end - beg));
    }
    return rc;
}

}  // namespace

int presolve_substitute_group(PresolveModel *pm, Env *env, int32_t rep, int32_t n,
                              const int32_t *members, const double *mults,
                              const double *offsets, int keep_activity) {
    if (pm == nullptr || env == nullptr || (n > 0 && members == nullptr)) return ERR_NULL_ARGUMENT;
    if (rep < 0 || rep >= pm->num_cols || n < 0 || pm->arr.mode != 0)
        return ERR_INVALID_ARGUMENT;
    for (int32_t k = 0; k < n; k++)
        if (members[k] < 0 || members[k] >= pm->num_cols || members[k] == rep ||
            pm->col_len[members[k]] < 0)
            return ERR_INVALID_ARGUMENT;
    if (n == 0) return 0;
    EnvArray<PresolveNode *> at_row;
    KSM_TRY(at_row.reserve_zeroed(env, std::max(pm->num_rows, 1)));
    return move_group(pm, env, rep, n, members, mults, offsets, keep_activity, at_row.data());
}

int presolve_substitute(PresolveModel *pm, Env *env, int32_t count, const int32_t *cols,
                        int32_t *map, double *mult, double *offset, int keep_activity,
                        int32_t *out_count) {
    if (out_count != nullptr) *out_count = 0;
    if (pm == nullptr || env == nullptr || map == nullptr) return ERR_NULL_ARGUMENT;
    if ((mult == nullptr) != (offset == nullptr)) return ERR_INVALID_ARGUMENT;
    // The moves edit the linked form; a matrix held in the arrays would be
    // left stale.
    if (pm->arr.mode != 0) return ERR_INVALID_ARGUMENT;
    const int32_t ncols = pm->num_cols;
    const int32_t n = count < 0 ? ncols : count;
    if (cols == nullptr && n > ncols) return ERR_INVALID_ARGUMENT;
    if (n == 0) return 0;
    // The map must stay inside the columns wherever a chain may lead.
    for (int32_t j = 0; j < ncols; j++)
        if (map[j] >= ncols) return ERR_INVALID_ARGUMENT;
    for (int32_t k = 0; cols != nullptr && k < n; k++)
        if (cols[k] < 0 || cols[k] >= ncols) return ERR_INVALID_ARGUMENT;

    // 1. Scratch, before anything changes.
    Accepted acc;
    acc.count = 0;
    EnvArray<PresolveNode *> at_row;
    KSM_TRY(acc.rep.reserve(env, n));
    KSM_TRY(acc.member.reserve(env, n));
    KSM_TRY(acc.mult.reserve(env, n));
    KSM_TRY(acc.offset.reserve(env, n));
    KSM_TRY(at_row.reserve_zeroed(env, std::max(pm->num_rows, 1)));

    // 2. Chains.
    double units = 3.0 * double(n);
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = cols != nullptr ? cols[k] : k;
        if (map[j] >= 0) resolve_chain(pm, j, map, mult, offset, &units);
    }

    // 3. Acceptance.
    int qsubst = env->pv.KEST_PAR_PREQSUBST;
    if (qsubst < 0) qsubst = 2;
    const double limit = env->pv.KEST_PAR_AGGMULTLIMIT;
    bool any_sos1 = false, any_qobj = false, any_qc = false;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = cols != nullptr ? cols[k] : k;
        if (map[j] < 0) continue;
        if (!acceptable(pm, j, map, mult, offset, qsubst, limit)) {
            map[j] = -1;
            continue;
        }
        const uint32_t flags = pm->col_flags[j];
        any_sos1 = any_sos1 || (flags & COLFLAG_SOS1) != 0;
        any_qobj = any_qobj || (flags & COLFLAG_QOBJ) != 0;
        any_qc = any_qc || (flags & SUBST_QC_FLAGS) != 0;
        const int32_t a = acc.count++;
        acc.rep[a] = map[j];
        acc.member[a] = j;
    }
    work_counter_charge(pm->work, units + 3.0 * double(n));
    if (acc.count == 0) return 0;

    // The accepted substitutions alone, per column, for the SOS repair and
    // the quadratic parts: the caller's map may name columns that were not
    // candidates.
    EnvArray<int32_t> sub_map;
    EnvArray<double> sub_mult, sub_offset;
    EnvArray<int32_t> seen;
    const bool need_map = any_sos1 || any_qobj || any_qc;
    if (need_map) {
        KSM_TRY(sub_map.reserve(env, ncols));
        for (int32_t j = 0; j < ncols; j++) sub_map[j] = -1;
        if (mult != nullptr) {
            KSM_TRY(sub_mult.reserve(env, ncols));
            KSM_TRY(sub_offset.reserve(env, ncols));
        }
        if (any_sos1) KSM_TRY(seen.reserve_zeroed(env, ncols));
    }

    // 4. Groups by representative (members in index order), each column
    // once.  A resolved candidate's multiplier and offset are not changed by
    // the chains resolved after it, so they are read back after the sort.
    int32_t *mem = acc.member.data();
    sort_int_pair_asc_dbl(acc.count, acc.rep.data(), mem, acc.mult.data());
    int32_t unique = 0;
    for (int32_t a = 0; a < acc.count; a++) {
        if (unique > 0 && mem[unique - 1] == mem[a]) continue;
        acc.rep[unique] = acc.rep[a];
        mem[unique] = mem[a];
        acc.mult[unique] = mult != nullptr ? mult[mem[a]] : 1.0;
        acc.offset[unique] = mult != nullptr ? offset[mem[a]] : 0.0;
        unique++;
    }
    acc.count = unique;

    int64_t moved_entries = 0;
    int32_t done = 0;
    int rc = 0;
    for (int32_t a = 0; a < acc.count && rc == 0;) {
        int32_t b = a;
        while (b < acc.count && acc.rep[b] == acc.rep[a]) b++;
        for (int32_t p = a; p < b; p++) moved_entries += std::max(0, pm->col_len[mem[p]]);
        if (moved_entries > pm->num_nonzeros) {
            presolve_purge_deleted_nonzeros(pm, 1);
            moved_entries = 0;
        }
        const int32_t removed_before = pm->counts.cols_removed;
        rc = move_group(pm, env, acc.rep[a], b - a, mem + a, acc.mult.data() + a,
                        acc.offset.data() + a, keep_activity, at_row.data());
        done += pm->counts.cols_removed - removed_before;
        if (need_map) {
            for (int32_t p = a; p < b; p++) {
                if (pm->col_len[mem[p]] != -3) continue;
                sub_map[mem[p]] = acc.rep[p];
                if (mult != nullptr) {
                    sub_mult[mem[p]] = acc.mult[p];
                    sub_offset[mem[p]] = acc.offset[p];
                }
            }
        }
        a = b;
    }
    if (out_count != nullptr) *out_count = done;
    // A member the writer could not record stays as it was, unsubstituted.
    if (rc != 0) {
        for (int32_t a = 0; a < acc.count; a++)
            if (pm->col_len[mem[a]] != -3) map[mem[a]] = -1;
    }

    // 5 and 6. SOS1 sets and the quadratic parts follow every move made,
    // also after a failed record, so that no set or quadratic term names a
    // removed column.
    if (any_sos1) rc = first_error(rc, repair_sos1(pm, env, sub_map.data(), seen.data()));
    const double *qm = mult != nullptr ? sub_mult.data() : nullptr;
    const double *qo = mult != nullptr ? sub_offset.data() : nullptr;
    if (any_qobj)
        rc = first_error(rc, presolve_substitute_qobj(pm, env, 0, sub_map.data(), qm, qo));
    if (any_qc)
        rc = first_error(rc, presolve_substitute_qconstrs(pm, env, 0, sub_map.data(), qm, qo));
    return rc;
}
