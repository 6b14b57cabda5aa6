// The quadratic objective and the quadratic constraints carried through a
// batch of affine column substitutions (presolve/quadratic_substitution.h).
#include "presolve/quadratic/quadratic_substitution.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/quadratic/qc_col_marks.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/sparse_merge.h"
#include "runtime/work.h"

namespace {

// Sums of moved terms at or below this magnitude are dropped.
constexpr double Q_SUBST_DROP = 1e-13;

// The substitution of column j under the map: its representative (-1 for
// none), multiplier and offset.
struct ColImage {
    // Minus one means the column stays as it is; the multiplier is then 1 and the offset 0, so the
    // formulas below also hold for an unmapped end of a product.
    int32_t rep;
    double mult;
    double offset;
};

// Follows the map one step only, so a representative has to be unmapped itself. With base 1,
// map[j] = 5 gives column 4 and map[j] = 0 gives none. Only mult is tested for null, because both
// callers have already refused a call that gives just one of mult and offset.
ColImage image_of(int32_t j, int32_t base, const int32_t *map, const double *mult,
                  const double *offset) {
    const int32_t r = map[j] - base;
    if (r < 0) return {-1, 1.0, 0.0};
    if (mult == nullptr) return {r, 1.0, 0.0};
    return {r, mult[j], offset[j]};
}

bool has_offdiag(const PresolveModel *pm) {
    return pm->qobj.start != nullptr && pm->qobj.count != nullptr && pm->qobj.index != nullptr &&
           pm->qobj.value != nullptr;
}

// The worklist is optional; without one a flag change is recorded in col_flags alone.
void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

}  // namespace

int presolve_substitute_qobj(PresolveModel *pm, Env *env, int32_t base, const int32_t *map,
                             const double *mult, const double *offset) {
    if (pm == nullptr || env == nullptr || map == nullptr) return ERR_NULL_ARGUMENT;
    if ((mult == nullptr) != (offset == nullptr)) return ERR_INVALID_ARGUMENT;
    const int32_t n = pm->num_cols;
    const bool offdiag = has_offdiag(pm);
    if (pm->qobj.diag == nullptr && !offdiag) return 0;

    // Everything the routine needs first, so that nothing changes when it
    // cannot be had: the triples of the off-diagonal entries with room for
    // their transposed copies, and a diagonal for pairs that meet.
    int64_t total = 0;
    // Counts stored entries, so a pair held under both its columns counts twice; a negative count
    // is taken as an empty column.
    if (offdiag)
        for (int32_t j = 0; j < n; j++) total += std::max(0, pm->qobj.count[j]);
    EnvArray<int32_t> first, second;
    EnvArray<double> value;
    if (total > 0) {
        // The list positions are 32-bit, so the pairs together with their transposed copies have
        // to stay within that range.
        if (2 * total > INT32_MAX) return ERR_OUT_OF_MEMORY;
        KSM_TRY(first.reserve(env, 2 * total));
        KSM_TRY(second.reserve(env, 2 * total));
        KSM_TRY(value.reserve(env, 2 * total));
        // Two different columns may share a representative, or one may be the other's; their
        // product then becomes a square. The loop below adds it to the diagonal without a null
        // check, so the array has to exist by then.
        if (pm->qobj.diag == nullptr)
            KSM_TRY(env_array_resize_zeroed(env, pm->qobj.diag, 0, std::max(pm->col_capacity, 1)));
    }

    double constant = pm->obj_constant;
    bool moved = false;
    double units = 0.0;
    // 1/2 q (o + m x_r)^2 = 1/2 q o^2 + q m o x_r + 1/2 q m^2 x_r^2.
    for (int32_t j = 0; pm->qobj.diag != nullptr && j < n; j++) {
        // Example: q = 4 and x_j = 3 + 2 x_r give 1/2 * 4 * (3 + 2 x_r)^2 = 18 + 24 x_r + 8 x_r^2.
        // The diagonal of r gains 4 * 4 = 16 (halved again by the 1/2), its cost 4 * 2 * 3 = 24
        // and the constant 18.
        const double q = pm->qobj.diag[j];
        if (q == 0.0) continue;
        const ColImage c = image_of(j, base, map, mult, offset);
        if (c.rep < 0) continue;
        pm->qobj.diag[c.rep] += c.mult * c.mult * q;
        pm->col_obj[c.rep] += q * c.mult * c.offset;
        constant += 0.5 * q * c.offset * c.offset;
        pm->qobj.diag[j] = 0.0;
        moved = true;
    }

    if (total > 0) {
        // Each pair is stored under both columns, so each stored entry
        // carries half of the product term v x_i x_k.
        int64_t t = 0;
        for (int32_t i = 0; i < n; i++) {
            const int32_t beg = pm->qobj.start[i];
            const ColImage ci = image_of(i, base, map, mult, offset);
            for (int32_t p = beg; p < beg + pm->qobj.count[i]; p++) {
                const int32_t k = pm->qobj.index[p];
                const double v = 0.5 * pm->qobj.value[p];
                const ColImage ck = image_of(k, base, map, mult, offset);
                int32_t a = k, b = i;
                double w = v;
                // Example for one half with v = 2, x_i = 1 + 2 x_r and x_k = 3 + x_s: w = 4, the
                // cost of s gains 2, that of r gains 12 and the constant 6. The entry stored under
                // the other column adds the same again, which completes 4 x_i x_k.
                if (ci.rep >= 0 && ck.rep >= 0) {
                    a = ck.rep;
                    b = ci.rep;
                    w = ck.mult * ci.mult * v;
                    pm->col_obj[ck.rep] += ck.mult * v * ci.offset;
                    pm->col_obj[ci.rep] += ci.mult * v * ck.offset;
                    constant += v * ck.offset * ci.offset;
                } else if (ci.rep >= 0) {
                    b = ci.rep;
                    w = ci.mult * v;
                    pm->col_obj[k] += v * ci.offset;
                } else if (ck.rep >= 0) {
                    a = ck.rep;
                    w = ck.mult * v;
                    pm->col_obj[i] += v * ck.offset;
                }
                if (ci.rep >= 0 || ck.rep >= 0) moved = true;
                // Also reached when only one end is mapped and its representative is the other
                // end. With a stored value of 4 and x_k = x_i, v is 2 and each half adds 4, so the
                // diagonal gains 8 and 1/2 * 8 x_i^2 is the product 4 x_i^2.
                if (a == b) {
                    // Both halves land here: v x_a^2 is 1/2 (2 v) x_a^2.
                    pm->qobj.diag[a] += 2.0 * w;
                    continue;
                }
                // With the smaller column first, the two halves of a pair become equal keys and
                // the merge sums them: 2 + 2 restores the stored value 4.
                first[t] = std::min(a, b);
                second[t] = std::max(a, b);
                value[t] = w;
                t++;
            }
        }
        units += 7.0 * double(total);
        int kept = int(t);
        merge_sparse_triples(&kept, first.data(), second.data(), value.data(), Q_SUBST_DROP,
                             nullptr);
        // The merge leaves each pair once, but the lists hold it under both columns. The copies
        // fit because kept is at most total and the arrays have room for twice that.
        for (int p = 0; p < kept; p++) {
            first[kept + p] = second[p];
            second[kept + p] = first[p];
            value[kept + p] = value[p];
        }
        const int64_t stored = 2 * int64_t(kept);
        // By column (second), then by partner (first).
        sort_int_pair_asc_dbl(stored, second.data(), first.data(), value.data());
        int64_t p = 0;
        for (int32_t j = 0; j < n; j++) {
            // A column without entries gets the current position and count 0. Sorted columns 0, 0,
            // 2 with n = 3 give starts 0, 2, 2, counts 2, 0, 1 and a closing start of 3.
            pm->qobj.start[j] = int32_t(p);
            while (p < stored && second[p] == j) p++;
            pm->qobj.count[j] = int32_t(p - pm->qobj.start[j]);
        }
        pm->qobj.start[n] = int32_t(stored);
        // The sorted partners and values become the lists.
        env_free(env, pm->qobj.index);
        env_free(env, pm->qobj.value);
        // After the sort, first holds the partners in column order; second only served as the sort
        // key, since start and count now carry that information.
        pm->qobj.index = first.release();
        pm->qobj.value = value.release();
        units += 4.0 * double(stored);
    }

    pm->obj_constant = constant;
    for (int32_t j = 0; j < n; j++) {
        // Cancelled sums become exactly zero here, so that the flag test below can compare with
        // 0.0. This covers every column, substituted or not.
        if (pm->qobj.diag != nullptr && std::fabs(pm->qobj.diag[j]) <= Q_SUBST_DROP) pm->qobj.diag[j] = 0.0;
        const bool terms = (pm->qobj.diag != nullptr && pm->qobj.diag[j] != 0.0) ||
                           (offdiag && pm->qobj.count[j] > 0);
        const uint32_t flags = pm->col_flags[j];
        const uint32_t now = terms ? (flags | COLFLAG_QOBJ) : (flags & ~uint32_t(COLFLAG_QOBJ));
        // A column is marked only when its flag really flips, so columns whose terms merely
        // changed in value are not marked here.
        if (now != flags) {
            pm->col_flags[j] = now;
            mark_col(pm, j);
        }
    }
    units += 2.0 * double(n);
    work_counter_charge(pm->work, units);
    if (moved) pm->counts.q_subst_obj = 1;
    return 0;
}

int presolve_substitute_qconstrs(PresolveModel *pm, Env *env, int32_t base, const int32_t *map,
                                 const double *mult, const double *offset) {
    if (pm == nullptr || env == nullptr || map == nullptr) return ERR_NULL_ARGUMENT;
    if ((mult == nullptr) != (offset == nullptr)) return ERR_INVALID_ARGUMENT;
    const int32_t nq = pm->qc.count;
    if (nq <= 0) return 0;
    int64_t lin = 0, quad = 0;
    for (int32_t q = 0; q < nq; q++) {
        lin += pm->qc.lin_end[q] - pm->qc.lin_begin[q];
        quad += pm->qc.quad_end[q] - pm->qc.quad_begin[q];
    }
    // Each product can give two linear terms, and each constraint keeps room
    // for its quadratic terms behind its linear ones.
    const int64_t room = std::max<int64_t>(lin + 3 * quad, 1);
    // Room for two linear terms and one quadratic slot per product, besides the old linear terms:
    // 2 linear terms and 1 product need at most 5 entries. Merging can only lower the use.
    if (room > INT32_MAX) return ERR_OUT_OF_MEMORY;
    EnvArray<int32_t> lin_col;
    EnvArray<double> lin_val;
    KSM_TRY(lin_col.reserve(env, room));
    KSM_TRY(lin_val.reserve(env, room));

    const int32_t n = pm->num_cols;
    // Starts from the level already recorded, so an earlier batch that reached 2 is not lowered by
    // this one.
    int32_t changed = pm->counts.q_subst_qc;
    int32_t out = 0;
    for (int32_t q = 0; q < nq; q++) {
        double f = pm->qc.rhs[q];
        const int32_t start = out;
        for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++) {
            const int32_t j = pm->qc.lin_col[p];
            const double u = pm->qc.lin_val[p];
            const ColImage c = image_of(j, base, map, mult, offset);
            if (c.rep < 0) {
                lin_col[out] = j;
                lin_val[out++] = u;
                continue;
            }
            lin_col[out] = c.rep;
            lin_val[out++] = c.mult * u;
            // A constant on the left moves to the right with its sign reversed: 3 x_j with x_j = 2
            // + 5 x_r becomes 15 x_r, and the right-hand side falls by 6.
            f -= c.offset * u;
            changed = std::max(changed, c.offset != 0.0 ? 2 : 1);
        }
        const int32_t qbeg = pm->qc.quad_begin[q];
        for (int32_t p = qbeg; p < pm->qc.quad_end[q]; p++) {
            int32_t a = pm->qc.quad_col1[p], b = pm->qc.quad_col2[p];
            const double v = pm->qc.quad_val[p];
            const ColImage ca = image_of(a, base, map, mult, offset);
            const ColImage cb = image_of(b, base, map, mult, offset);
            double w = v;
            if (ca.rep >= 0 || cb.rep >= 0) changed = std::max(changed, 1);
            // v (oa + ma a')(ob + mb b'): the product, the two cross terms
            // and the constant; an unmapped end has m 1 and o 0.
            if (ca.rep >= 0 && cb.rep >= 0) {
                // Example: v = 2, x_a = 1 + 3 x_r and x_b = 4 + x_s give 6 x_r x_s + 24 x_r + 2
                // x_s + 8, the 8 being taken off the right-hand side. When both ends share a
                // representative, the two linear terms fall on one column and are summed by the
                // merge below.
                w = ca.mult * v * cb.mult;
                if (cb.offset != 0.0) {
                    lin_col[out] = ca.rep;
                    lin_val[out++] = cb.offset * v * ca.mult;
                }
                if (ca.offset != 0.0) {
                    lin_col[out] = cb.rep;
                    lin_val[out++] = ca.offset * v * cb.mult;
                }
                f -= ca.offset * v * cb.offset;
                a = ca.rep;
                b = cb.rep;
            } else if (ca.rep >= 0) {
                // The other end has no offset, so a single cross term arises and the right-hand
                // side stays.
                w = ca.mult * v;
                if (ca.offset != 0.0) {
                    lin_col[out] = b;
                    lin_val[out++] = ca.offset * v;
                }
                a = ca.rep;
            } else if (cb.rep >= 0) {
                w = cb.mult * v;
                if (cb.offset != 0.0) {
                    lin_col[out] = a;
                    lin_val[out++] = cb.offset * v;
                }
                b = cb.rep;
            }
            if (ca.offset != 0.0 || cb.offset != 0.0) changed = 2;
            // Each product yields exactly one product, so overwriting in place is possible; the
            // ordered columns let (a, b) and (b, a) meet in the merge.
            pm->qc.quad_col1[p] = std::min(a, b);
            pm->qc.quad_col2[p] = std::max(a, b);
            pm->qc.quad_val[p] = w;
        }
        int lin_count = out - start;
        // Only the entries of this constraint take part, from start on; the finished constraints
        // before it are not touched.
        merge_sparse_terms(&lin_count, lin_col.data() + start, lin_val.data() + start,
                           Q_SUBST_DROP, nullptr, 0);
        int quad_count = pm->qc.quad_end[q] - qbeg;
        merge_sparse_triples(&quad_count, pm->qc.quad_col1 + qbeg, pm->qc.quad_col2 + qbeg,
                             pm->qc.quad_val + qbeg, Q_SUBST_DROP, nullptr);
        pm->qc.lin_begin[q] = start;
        pm->qc.lin_end[q] = start + lin_count;
        pm->qc.quad_end[q] = qbeg + quad_count;
        pm->qc.rhs[q] = f;
        // Skips the room kept for the quadratic terms: 3 linear and 2 quadratic terms from
        // position 0 put the next constraint at 5. The quadratic part itself keeps its beginning,
        // and only its end moves down.
        out = start + lin_count + quad_count;
    }
    pm->qc.lin_begin[nq] = out;
    // The old linear lists can go only now, because the loop reads each constraint from them while
    // it writes the new ones.
    env_free(env, pm->qc.lin_col);
    env_free(env, pm->qc.lin_val);
    pm->qc.lin_col = lin_col.release();
    pm->qc.lin_val = lin_val.release();
    pm->qc.lin_capacity = room;
    pm->counts.q_subst_qc = changed;
    // The column marks follow the rewritten terms (their work is in the
    // charge below).
    presolve_clear_qc_col_marks(pm, nullptr);
    presolve_mark_qc_cols(pm, nullptr);
    work_counter_charge(pm->work, 4.0 * double(lin) + 8.0 * double(quad) + double(n));
    return 0;
}
