// Growth of the presolve working model: appended SOS sets and quadratic
// constraints (the largest-dimension scratch grows with them,
// presolve_reserve_dim_scratch of presolve_model.h).
#include "presolve/presolve_growth.h"

#include <algorithm>

#include "presolve/presolve_model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The capacity after growing `capacity` for `needed` entries: twice the old
// one or the need, whichever is larger; 0 when that passes the 32-bit index
// range of the working model.
int64_t doubled_capacity(int64_t capacity, int64_t needed) {
    // The sum is formed in 64 bits so that doubling a large capacity cannot wrap. Capacity 4 with
    // need 5 gives 8; capacity 0 with need 3 gives 3.
    const int64_t grown = std::max<int64_t>(2 * capacity, needed);
    // The margin below INT32_MAX leaves room for the begin arrays, which callers size at one entry
    // more than the returned capacity.
    return grown > INT32_MAX - 2 ? 0 : grown;
}

}  // namespace

// Works in three stages: check the input, grow the arrays, then write. The counts move last, so an
// early return leaves the stored sets as they were.
int presolve_add_sos(Env *env, PresolveModel *pm, int k, const int *types, const int *starts,
                     const int *members) {
    if (k == 0) return 0;
    if (k < 0 || types == nullptr || starts == nullptr || starts[0] != 0)
        return ERR_INVALID_ARGUMENT;
    // Equal neighbours pass, so a set may be empty. Together with starts[0] == 0 this makes
    // starts[k] the non-negative total of members.
    for (int i = 0; i < k; i++)
        if (starts[i + 1] < starts[i]) return ERR_INVALID_ARGUMENT;
    const int64_t added = starts[k];
    if (added > 0 && members == nullptr) return ERR_INVALID_ARGUMENT;

    // Every member must be a column of the model, once per set: the mark
    // array is the zero scratch of the largest dimension (at least the
    // column capacity), cleared again before the verdict.
    int32_t *seen = pm->dim_zero_i32;
    bool valid = true;
    for (int i = 0; i < k && valid; i++) {
        int p = starts[i];
        for (; p < starts[i + 1]; p++) {
            const int j = members[p];
            if (j < 0 || j >= pm->num_cols || seen[j] != 0) {
                valid = false;
                break;
            }
            seen[j] = 1;
        }
        // p stopped at the refused entry, so exactly the marks made for this set are cleared and a
        // column out of range is never used as an index. Members 4, 7, 4 stop at the third entry
        // and clear 4 and 7.
        for (int q = starts[i]; q < p; q++) seen[members[q]] = 0;
    }
    if (!valid) return ERR_INVALID_ARGUMENT;

    const int64_t need_sos = int64_t(pm->num_sos) + k;
    if (need_sos > pm->sos_capacity) {
        const int64_t cap = doubled_capacity(pm->sos_capacity, need_sos);
        if (cap == 0) return ERR_OUT_OF_MEMORY;
        KSM_TRY(env_array_resize(env, pm->sos_type, cap));
        KSM_TRY(env_array_resize(env, pm->sos_end, cap));
        KSM_TRY(env_array_resize(env, pm->sos_begin, cap + 1));
        if (pm->num_sos == 0) pm->sos_begin[0] = 0;
        // The scratch arrays can move here, so the pointer in seen must not be used from this
        // point on.
        KSM_TRY(presolve_reserve_dim_scratch(env, pm, cap));
        // Stored only after every resize has succeeded; after a failure the old capacity makes the
        // next call grow the arrays again.
        pm->sos_capacity = int32_t(cap);
    }
    const int64_t base = pm->num_sos_members;
    const int64_t need_members = base + added;
    if (need_members > pm->sos_member_capacity) {
        const int64_t cap = doubled_capacity(pm->sos_member_capacity, need_members);
        if (cap == 0) return ERR_OUT_OF_MEMORY;
        KSM_TRY(env_array_resize(env, pm->sos_member, cap));
        pm->sos_member_capacity = int32_t(cap);
    }

    double work = 0.0;
    for (int i = 0; i < k; i++) {
        const int s = pm->num_sos + i;
        pm->sos_type[s] = types[i];
        // Offsets in the input count from 0 and are shifted behind the stored members: with base
        // 10 and starts 0, 2, 5 the two sets occupy 10..12 and 12..15, ends excluded.
        pm->sos_begin[s] = int32_t(base + starts[i]);
        pm->sos_end[s] = int32_t(base + starts[i + 1]);
        pm->sos_begin[s + 1] = pm->sos_end[s];
        work += 3.0;
    }
    for (int64_t p = 0; p < added; p++) pm->sos_member[base + p] = members[p];
    for (int i = 0; i < k; i++) {
        if (types[i] <= 0) continue;
        const uint32_t flag = types[i] == 1 ? COLFLAG_SOS1 : COLFLAG_SOS2;
        // Or-ed in, so a column keeps the flags of its other sets.
        for (int p = starts[i]; p < starts[i + 1]; p++) pm->col_flags[members[p]] |= flag;
        work += 2.0 * (starts[i + 1] - starts[i]);
    }
    pm->num_sos += k;
    pm->num_sos_members = int32_t(need_members);
    work_counter_charge(pm->work, work);
    return 0;
}

int presolve_reserve_qconstrs(Env *env, PresolveModel *pm, int k) {
    if (k <= 0) return 0;
    const int64_t need = int64_t(pm->num_qconstrs) + k;
    if (need > pm->qconstr_capacity) {
        const int64_t cap = doubled_capacity(pm->qconstr_capacity, need);
        if (cap == 0) return ERR_OUT_OF_MEMORY;
        // Read before the resizes, which make both pointers non-null.
        const bool fresh = pm->qc_lin_begin == nullptr || pm->qc_quad_begin == nullptr;
        KSM_TRY(env_array_resize(env, pm->qc_lin_begin, cap + 1));
        KSM_TRY(env_array_resize(env, pm->qc_quad_begin, cap + 1));
        // Entry 0 seeds the chain of offsets copied below. It is set before the remaining resizes
        // because, should one of them fail, the next call would no longer see the arrays as fresh.
        if (fresh && pm->num_qconstrs == 0) {
            pm->qc_lin_begin[0] = 0;
            pm->qc_quad_begin[0] = 0;
        }
        KSM_TRY(env_array_resize(env, pm->qc_lin_end, cap));
        KSM_TRY(env_array_resize(env, pm->qc_quad_end, cap));
        KSM_TRY(env_array_resize(env, pm->qc_sense, cap));
        KSM_TRY(env_array_resize(env, pm->qc_rhs, cap));
        KSM_TRY(env_array_resize(env, pm->qc_origin, cap));
        KSM_TRY(presolve_reserve_dim_scratch(env, pm, cap));
        pm->qconstr_capacity = int32_t(cap);
    }
    // Each new constraint takes over the offset before it: if the next free begin is 9 and k is 2,
    // both get begin and end 9, and the closing entry is 9 too.
    for (int64_t q = pm->num_qconstrs; q < need; q++) {
        pm->qc_lin_begin[q + 1] = pm->qc_lin_begin[q];
        pm->qc_lin_end[q] = pm->qc_lin_begin[q];
        pm->qc_quad_begin[q + 1] = pm->qc_quad_begin[q];
        pm->qc_quad_end[q] = pm->qc_quad_begin[q];
        pm->qc_sense[q] = '<';
        pm->qc_rhs[q] = 0.0;
        pm->qc_origin[q] = -1;
    }
    pm->num_qconstrs = int32_t(need);
    return 0;
}
