// The Forrest-Tomlin update of the basis factor.
//
// After a pivot the leaving position r gets the spike s = L^-1 a (kept by
// the entering-column FTRAN, values by position) as its new U column.  When
// that column reaches below r's slot, row r of U is eliminated by one row
// eta w (the row of U^-1 for r; x[r] := w.x during FTRAN), which makes the
// new pivot w.s, and r moves behind the slots its column reaches: appended
// at the end of the U order, or placed by a cheap local reordering.
//
// Storage: U is kept twice, row-wise (u_start/u_end/u_cap, indices from the
// start of the fact space) and column-wise (uc_start/uc_mid/uc_end relative
// to the uc_idx view).  Rows grow in place up to u_cap and move to the top
// of the free gap (fact_low) when full; a column that grows moves there too.
// Nothing is allocated here except when the fact space runs out, and then
// the factor is discarded and a refactorization requested.
#include "simplex/extended_real.h"
#include "simplex/lu_update.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/dual_pricing.h"
#include "simplex/refactor_control.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double UPDATE_TINY_PIVOT = 1e-13;
constexpr int64_t UPDATE_FACT_CAP_MAX = INT64_MAX;

Env *update_env(const SimplexWork *work) {
    return work->model != nullptr ? work->model->env : nullptr;
}

// Spare room given to a row that is moved because it is full: proportional
// to its length, at most the number of updates still allowed, and at least
// the one entry about to be appended.
template <typename Real>
int64_t update_row_spare(const BasisFactorT<Real> *f, int64_t len) {
    int64_t spare = std::max<int64_t>(4, len / 2);
    spare = std::min<int64_t>(spare, int64_t(f->update_limit) - f->updates);
    return std::max<int64_t>(spare, 1);
}

// Removes position i from the block list (the last block position takes
// its index) and makes it pure diagonal.
template <typename Real>
void update_block_remove(BasisFactorT<Real> *f, int32_t i) {
    const int32_t k = f->u_kind[i];
    const int32_t last = f->blk_list[f->blk_count - 1];
    f->blk_list[k] = last;
    f->u_kind[last] = k;
    f->blk_count -= 1;
    f->u_kind[i] = -1;
}

template <typename Real>
void update_block_add(BasisFactorT<Real> *f, int32_t i) {
    f->u_kind[i] = f->blk_count;
    f->blk_list[f->blk_count] = i;
    f->blk_count += 1;
}

// Finds the entry of row `row` in [from, to) of the column copy; -1 none.
int64_t update_find(const int32_t *idx, int64_t from, int64_t to, int32_t row) {
    for (int64_t k = from; k < to; k++)
        if (idx[k] == row) return k;
    return -1;
}

template <typename Real>
void update_swap_entries(int32_t *idx, Real *val, int64_t a, int64_t b) {
    const int32_t ti = idx[a];
    idx[a] = idx[b];
    idx[b] = ti;
    const Real tv = val[a];
    val[a] = val[b];
    val[b] = tv;
}

// Gives the position at slot t the slot z and moves the positions at slots
// t+1..z down by one.
void update_rotate(int32_t *u_order, int32_t *u_slot, int32_t t, int32_t z) {
    const int32_t first = u_order[t];
    for (int32_t s = t; s < z; s++) {
        const int32_t p = u_order[s + 1];
        u_order[s] = p;
        u_slot[p] = s;
    }
    u_order[z] = first;
    u_slot[first] = z;
}

void update_exchange(int32_t *u_order, int32_t *u_slot, int32_t a, int32_t b) {
    const int32_t pa = u_order[a];
    const int32_t pb = u_order[b];
    u_order[a] = pb;
    u_order[b] = pa;
    u_slot[pb] = a;
    u_slot[pa] = b;
}

// Tiny new pivot or an unusable U-row vector: ask for a refactorization.
// Right after a factorization this counts as numerical trouble, and
// repeated trouble ends the run.
template <typename Real>
BasisInstallOutcome update_fail_pivot(SimplexWork *work, BasisFactorT<Real> *f) {
    if (f->updates == 0) {
        if (work->factor.numeric_trouble > 99) return BASIS_INSTALL_NUMERIC;
        work->factor.numeric_trouble += 10;
        // The primal's ratio column bound is reset by its own record once
        // that record exists in this build.
    }
    work->factor.refactor_request = REFACTOR_NUMERIC;
    return BASIS_INSTALL_AGAIN;
}

// Enlarges the fact space by half when an update found it too small.  The
// factor's contents are lost; the caller requests a refactorization.
template <typename Real>
int update_grow_fact_space(SimplexWork *work, BasisFactorT<Real> *f) {
    if (f->fact_cap == UPDATE_FACT_CAP_MAX) return ERR_OUT_OF_MEMORY;
    const int64_t cap = f->fact_cap >= UPDATE_FACT_CAP_MAX / 3 * 2 ? UPDATE_FACT_CAP_MAX
                                                                   : f->fact_cap + f->fact_cap / 2;
    f->fact_grows += 1;
    if (factor_fact_realloc(update_env(work), f, cap) != 0) return ERR_OUT_OF_MEMORY;
    f->fresh = 0;
    return 0;
}

template <typename Real>
int update_apply(SimplexWork *work, BasisFactorT<Real> *f, WorkCounter *counter, double *ops,
                 int32_t *outcome) {
    *outcome = BASIS_INSTALL_DONE;
    const int32_t m = f->dim;
    const int32_t r = work->basis.leave_pos;
    int32_t *u_slot = f->u_slot;
    int32_t *u_order = f->u_order;
    int32_t *u_kind = f->u_kind;
    int32_t *fidx = f->fact_idx;
    Real *fval = f->fact_val;
    int64_t *u_start = f->u_start;
    int64_t *u_end = f->u_end;
    int64_t *u_cap = f->u_cap;
    int64_t *uc_start = f->uc_start;
    int64_t *uc_mid = f->uc_mid;
    int64_t *uc_end = f->uc_end;
    int32_t *uc_idx = f->uc_idx;
    Real *uc_val = f->uc_val;
    // Column starts count from the column view; fresh room at fact_low is
    // converted with this offset.
    const int64_t uc_base = f->uc_idx - f->fact_idx;
    SpikeListT<Real> *sp = f->spike;
    Real *s = sp->val;

    // Work statistic of this update.
    SparseVectorT<Real> *col = simplex_arrays<Real>(work)->ftran_col;
    if (col != nullptr) {
        if (col->count >= 0) {
            f->update_work += int64_t(col->count) + 1;
        } else {
            int64_t big = 1;
            for (int32_t i = 0; i < m; i++)
                if (std::fabs(double(col->val[i])) > work->run.zero_tol) big++;
            f->update_work += big;
        }
    }

    // Order list full.
    if (f->u_order_cap > m && f->u_order_len >= f->u_order_cap) {
        work->factor.refactor_request = REFACTOR_FACT_SPACE;
        *outcome = BASIS_INSTALL_AGAIN;
        return 0;
    }

    const int32_t q = u_slot[r];
    const int32_t L = f->n_lead - 1;
    const int32_t M = std::max(q, L);

    // Where r is in the spike and how far the new column reaches.
    int32_t r_at = -1;
    int32_t T = M;
    for (int32_t k = 0; k < sp->count; k++) {
        const int32_t i = sp->idx[k];
        if (i == r) {
            r_at = k;
            continue;
        }
        T = std::max(T, u_slot[i]);
    }

    // The U-row vector w of r when row r must be eliminated.
    const bool reach = T > M;
    const bool row_r_empty = u_end[r] == u_start[r];
    SparseVectorT<Real> *w = f->saved_row;
    bool eta = false;
    if (reach) {
        if (f->saved_row_step != r) {
            SparseVectorT<Real> *scratch = simplex_arrays<Real>(work)->work_vec_a;
            w->count = 0;
            factor_save_urow(f, scratch, r, counter);
            if (f->saved_row_step != r) w->count = 0;
        }
        if (w->count > 0) {
            Real pivot = 0;
            for (int32_t k = 0; k < w->count; k++) pivot += w->val[k] * s[w->idx[k]];
            s[r] = pivot;
            *ops += 3.0 * w->count;
            eta = true;
        } else if (!row_r_empty) {
            // An unusable U-row vector: r leaves the list and its value is
            // cleared before failing, so the spike stays zero outside its
            // list.
            if (r_at >= 0) sp->idx[r_at] = sp->idx[--sp->count];
            s[r] = 0;
            *outcome = update_fail_pivot(work, f);
            return 0;
        } else {
            w->count = 0;
        }
    } else {
        w->count = 0;
    }

    // r leaves the spike's list; the rest is the new column.
    if (r_at >= 0) sp->idx[r_at] = sp->idx[--sp->count];
    const int32_t count = sp->count;

    // Tiny pivot: the magnitude in the build's arithmetic against the
    // double constant.
    if (std::fabs(s[r]) < static_cast<Real>(UPDATE_TINY_PIVOT)) {
        s[r] = 0;
        *outcome = update_fail_pivot(work, f);
        return 0;
    }

    // Target slot and the leading part.
    int32_t t = M;
    int32_t lead_pos = -1;  // regular position that takes r's leading slot
    int shrink = 0;
    if (reach && q < L) {
        if (f->lead_hint > M) {
            const int32_t from = std::min(f->lead_hint, f->u_order_len - 1);
            for (int32_t slot = from; slot > M; slot--) {
                *ops += 3;
                const int32_t p = u_order[slot];
                if (p >= 0 && uc_end[p] == uc_start[p]) {
                    f->lead_hint = slot;
                    t = slot;
                    lead_pos = p;
                    break;
                }
            }
            if (lead_pos < 0) f->lead_hint = M;
        }
        if (lead_pos < 0) shrink = 1;
    } else if (reach && q == L) {
        shrink = 1;
    } else if (!reach && q <= L && count > 0) {
        shrink = 1;
    }
    const int32_t new_lead = L + 1 - shrink;

    // The old column r leaves the row copy.
    const int64_t old_len = uc_end[r] - uc_start[r];
    for (int64_t k = uc_start[r]; k < uc_end[r]; k++) {
        const int32_t i = uc_idx[k];
        const int64_t from = u_start[i];
        const int64_t to = u_end[i];
        int64_t at = from;
        while (at < to && fidx[at] != r) at++;
        *ops += double(at - from) + 5.0;
        if (at == to) continue;
        fidx[at] = fidx[to - 1];
        fval[at] = fval[to - 1];
        u_end[i] = to - 1;
        if (to - 1 == from && u_slot[i] <= new_lead - 1 && u_kind[i] >= 0) {
            update_block_remove(f, i);
            *ops += 3;
        }
    }

    // Room for the eta, the new column and the rows that must move.
    int64_t need = w->count;
    if (count > old_len) need += count;
    for (int32_t k = 0; k < count; k++) {
        const int32_t i = sp->idx[k];
        if (u_end[i] == u_cap[i]) {
            const int64_t len = u_end[i] - u_start[i];
            need += len + update_row_spare(f, len);
        }
    }
    *ops += 3.0 * count;
    if (f->fact_high - f->fact_low < need) {
        s[r] = 0;
        if (f->updates > 30 || f->eta_count > f->update_limit) {
            work->factor.refactor_request = REFACTOR_FACT_SPACE;
            *outcome = BASIS_INSTALL_AGAIN;
            return 0;
        }
        // The dual pricing record of the factor's own build.
        if (simplex_quit_after_refactor(work) != 0 &&
            (simplex_arrays<Real>(work)->dual_pricing != nullptr || work->qp_work != nullptr)) {
            work->status = SIMPLEX_STATUS_QUIT_AT_REFACTOR;
            return 0;
        }
        // A factor that shares its arrays with a strong-branching copy must
        // not release them: the refactorization gives it storage of its own
        // and grows the fact space when it runs out.
        if (f->mode == 0) KSM_TRY(update_grow_fact_space(work, f));
        work->factor.refactor_request = REFACTOR_FACT_SPACE;
        *outcome = BASIS_INSTALL_AGAIN;
        return 0;
    }

    // Room for one more eta record in the scratch block.
    if (eta && f->u_order_cap > m && f->eta_count >= f->u_order_cap - m) {
        s[r] = 0;
        work->factor.refactor_request = REFACTOR_FACT_SPACE;
        *outcome = BASIS_INSTALL_AGAIN;
        return 0;
    }

    // The row eta, and row r of U emptied.
    const bool r_leading = q <= L;
    if (eta) {
        const int32_t e = f->eta_count;
        EtaRecordT<Real> *rec = &f->etas[e];
        rec->target = r;
        rec->count = w->count;
        rec->idx = fidx + f->fact_low;
        rec->val = fval + f->fact_low;
        for (int32_t k = 0; k < w->count; k++) {
            const int32_t p = w->idx[k];
            rec->idx[k] = p;
            rec->val[k] = w->val[k];
            if (f->eta_first[p] > e) f->eta_first[p] = e;
        }
        f->fact_low += w->count;
        f->eta_count += 1;
        f->eta_nnz += w->count;

        for (int64_t k = u_start[r]; k < u_end[r]; k++) {
            const int32_t j = fidx[k];
            int64_t at;
            if (r_leading) {
                at = update_find(uc_idx, uc_mid[j], uc_end[j], r);
                *ops += double(at < 0 ? uc_end[j] - uc_mid[j] : at - uc_mid[j]) + 3.0;
                if (at < 0) continue;
                const int64_t last = uc_end[j] - 1;
                uc_idx[at] = uc_idx[last];
                uc_val[at] = uc_val[last];
            } else {
                at = update_find(uc_idx, uc_start[j], uc_mid[j], r);
                *ops += double(at < 0 ? uc_mid[j] - uc_start[j] : at - uc_start[j]) + 3.0;
                if (at < 0) continue;
                const int64_t main_last = uc_mid[j] - 1;
                const int64_t last = uc_end[j] - 1;
                uc_idx[at] = uc_idx[main_last];
                uc_val[at] = uc_val[main_last];
                uc_idx[main_last] = uc_idx[last];
                uc_val[main_last] = uc_val[last];
                uc_mid[j] -= 1;
            }
            uc_end[j] -= 1;
            if (uc_end[j] == uc_start[j] && u_slot[j] > f->lead_hint) f->lead_hint = u_slot[j];
        }
        u_end[r] = u_start[r];
    } else if (r_leading && count > 0 && T == t) {
        // r turns regular without elimination: its row's entries now lie in
        // the row of a main position.
        for (int64_t k = u_start[r]; k < u_end[r]; k++) {
            const int32_t j = fidx[k];
            const int64_t at = update_find(uc_idx, uc_mid[j], uc_end[j], r);
            if (at < 0) continue;
            update_swap_entries(uc_idx, uc_val, at, uc_mid[j]);
            uc_mid[j] += 1;
        }
    }

    // The position taking r's leading slot.
    if (lead_pos >= 0) {
        if (u_end[lead_pos] > u_start[lead_pos]) {
            update_block_add(f, lead_pos);
            for (int64_t k = u_start[lead_pos]; k < u_end[lead_pos]; k++) {
                const int32_t j = fidx[k];
                const int64_t at = update_find(uc_idx, uc_start[j], uc_mid[j], lead_pos);
                if (at < 0) continue;
                update_swap_entries(uc_idx, uc_val, at, uc_mid[j] - 1);
                uc_mid[j] -= 1;
            }
        } else {
            u_kind[lead_pos] = -1;
        }
    }

    // Slots.
    if (count == 0 && q <= L) {
        if (q < L) update_exchange(u_order, u_slot, q, L);
    } else {
        if (u_kind[r] >= 0) update_block_remove(f, r);
        u_kind[r] = -2;
        if (q != t) update_exchange(u_order, u_slot, q, t);
        if (T > t) {
            if (f->order_mode == 0 && m < f->u_order_cap) {
                u_order[t] = -1;
                u_slot[r] = f->u_order_len;
                u_order[f->u_order_len] = r;
                f->u_order_len += 1;
            } else {
                double cost = 0.0;
                const int32_t z =
                    lu_update_reorder(uc_start, uc_end, uc_idx, u_order, u_slot, t, T, &cost, counter);
                f->reorder_cost = 0.9 * f->reorder_cost + 0.1 * (cost + 2.0 * (z - t));
                if (f->reorder_cost > 2.0 * f->reorder_limit) f->order_mode = 0;
                update_rotate(u_order, u_slot, t, z);
                *ops += 2.0 * (z - t);
            }
        }
    }

    // Leading part and the new pivot.
    f->n_lead = new_lead;
    f->pivot[r] = s[r];
    s[r] = 0;

    // The new column r from the remaining spike entries.
    if (count > old_len) {
        uc_start[r] = f->fact_low - uc_base;
        f->fact_low += count;
    }
    int64_t front = uc_start[r];
    int64_t back = uc_start[r] + count;
    uc_end[r] = back;
    for (int32_t k = 0; k < count; k++) {
        const int32_t i = sp->idx[k];
        const Real v = s[i];
        s[i] = 0;
        if (u_slot[i] >= new_lead) {
            uc_idx[front] = i;
            uc_val[front] = v;
            front++;
        } else {
            back--;
            uc_idx[back] = i;
            uc_val[back] = v;
            if (u_kind[i] < 0) update_block_add(f, i);
        }
        if (u_end[i] == u_cap[i]) {
            // Move the full row to the top of the free gap with spare room.
            const int64_t len = u_end[i] - u_start[i];
            const int64_t dst = f->fact_low;
            const int64_t src = u_start[i];
            for (int64_t x = 0; x < len; x++) {
                fidx[dst + x] = fidx[src + x];
                fval[dst + x] = fval[src + x];
            }
            u_start[i] = dst;
            u_end[i] = dst + len;
            u_cap[i] = dst + len + update_row_spare(f, len);
            f->fact_low = u_cap[i];
        }
        fidx[u_end[i]] = r;
        fval[u_end[i]] = v;
        u_end[i] += 1;
    }
    uc_mid[r] = front;
    *ops += 5.0 * count;
    if (count == 0 && u_slot[r] > f->lead_hint) f->lead_hint = u_slot[r];

    // The spike is consumed.
    sp->count = 0;
    f->updates += 1;

    // The dual pricing's estimates of the nonzero counts of the rows of the
    // basis inverse follow the basis change: the rows that the entering
    // column reaches gain up to the pivot row's count, and the leaving
    // position's row becomes the pivot row scaled.
    DualPricingT<Real> *dp = simplex_arrays<Real>(work)->dual_pricing;
    if (dp != nullptr && dp->merit_mode > 0 && dp->row_factor != nullptr && col != nullptr)
        factor_btran_estimates_update(m, col, r, dp->btran_nnz, dp->row_factor);
    return 0;
}

}  // namespace

template <typename Real>
int lu_update(SimplexWork *work, WorkCounter *counter, int32_t *outcome) {
    *outcome = BASIS_INSTALL_DONE;
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    if (f == nullptr) return 0;
    int rc = 0;
    double ops = 0.0;
    // The clean-up pass keeps the factor as it is; without a leaving
    // position (a bound flip) there is nothing to replace.
    if (work->run.clean_pass == 0 && work->basis.leave_pos >= 0 && work->basis.leave_pos < f->dim)
        rc = update_apply(work, f, counter, &ops, outcome);
    work_counter_charge(counter, ops);
    if (f->saved_row != nullptr) f->saved_row->count = 0;
    f->saved_row_step = -1;
    return rc;
}

int32_t lu_update_reorder(const int64_t *col_start, const int64_t *col_end,
                          const int32_t *col_rows, int32_t *u_order, int32_t *u_slot, int32_t t,
                          int32_t z, double *cost, WorkCounter *counter) {
    double total = 0.0;
    for (;;) {
        const int32_t y = u_order[z];
        const int64_t c = col_end[y] - col_start[y];
        if (c >= int64_t(z) - t) break;
        // The last slot before z that y's column still needs ahead of it.
        int32_t next = t;
        for (int64_t k = col_start[y]; k < col_end[y]; k++) {
            const int32_t slot = u_slot[col_rows[k]];
            if (slot > next && slot < z) next = slot;
        }
        update_exchange(u_order, u_slot, t, z);
        total += 5.0 + 2.0 * double(c);
        z = next;
    }
    *cost = total;
    work_counter_charge(counter, total);
    return z;
}

template int lu_update<double>(SimplexWork *, WorkCounter *, int32_t *);
template int lu_update<long double>(SimplexWork *, WorkCounter *, int32_t *);
