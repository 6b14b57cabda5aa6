// Appending SOS constraints and quadratic constraints to the presolve
// working model while presolve runs (big-M reformulations add SOS1 sets,
// quadratic and nonlinear reformulations add quadratic constraints).
#include "presolve/presolve_model.h"

#include "runtime/env_array.h"

namespace {

// At least doubled, at least `need`; 0 when `need` leaves the 32-bit index
// space.
int64_t grown_capacity(int64_t capacity, int64_t need) {
    if (need > INT32_MAX - 1) return 0;
    int64_t grown = 2 * capacity;
    if (grown < need) grown = need;
    if (grown > INT32_MAX - 1) grown = INT32_MAX - 1;
    return grown;
}

}  // namespace

int presolve_add_sos(Env *env, PresolveModel *pm, int32_t k, const int32_t *types,
                     const int32_t *starts, const int32_t *members) {
    if (k <= 0) return 0;
    // The ranges and members are checked before anything changes: they
    // index the member and flag arrays.
    if (starts[0] != 0) return ERR_INVALID_ARGUMENT;
    for (int32_t i = 0; i < k; i++)
        if (starts[i + 1] < starts[i]) return ERR_INVALID_ARGUMENT;
    for (int32_t m = 0; m < starts[k]; m++)
        if (members[m] < 0 || members[m] >= pm->num_cols) return ERR_INDEX_OUT_OF_RANGE;
    const int64_t need = static_cast<int64_t>(pm->num_sos) + k;
    if (need > pm->sos_capacity || pm->sos_type == nullptr) {
        const int64_t cap = grown_capacity(pm->sos_capacity, need);
        if (cap == 0) return ERR_OUT_OF_MEMORY;
        KSM_TRY(env_array_resize(env, pm->sos_type, cap));
        KSM_TRY(env_array_resize(env, pm->sos_end, cap));
        KSM_TRY(env_array_resize(env, pm->sos_begin, cap + 1));
        KSM_TRY(presolve_reserve_dim_scratch(env, pm, cap));
        pm->sos_capacity = static_cast<int32_t>(cap);
    }
    const int64_t used = pm->num_sos_members;
    const int64_t member_need = used + starts[k];
    if (member_need > pm->sos_member_capacity || pm->sos_member == nullptr) {
        const int64_t cap = grown_capacity(pm->sos_member_capacity, member_need);
        if (cap == 0) return ERR_OUT_OF_MEMORY;
        KSM_TRY(env_array_resize(env, pm->sos_member, cap > 0 ? cap : 1));
        pm->sos_member_capacity = static_cast<int32_t>(cap);
    }
    double work = 0.0;
    for (int32_t i = 0; i < k; i++) {
        const int32_t s = pm->num_sos + i;
        pm->sos_type[s] = types[i];
        pm->sos_begin[s] = static_cast<int32_t>(used + starts[i]);
        pm->sos_end[s] = static_cast<int32_t>(used + starts[i + 1]);
        const uint32_t flag = types[i] == 1 ? COLFLAG_SOS1 : COLFLAG_SOS2;
        for (int32_t m = starts[i]; m < starts[i + 1]; m++) {
            pm->sos_member[used + m] = members[m];
            if (types[i] > 0) {
                pm->col_flags[members[m]] |= flag;
                work += 2.0;
            }
        }
        work += 3.0;
    }
    pm->sos_begin[pm->num_sos + k] = static_cast<int32_t>(member_need);
    pm->num_sos += k;
    pm->num_sos_members = static_cast<int32_t>(member_need);
    work_counter_charge(pm->work, work);
    return 0;
}

int presolve_reserve_qconstrs(Env *env, PresolveModel *pm, int32_t k) {
    if (k <= 0) return 0;
    const int64_t need = static_cast<int64_t>(pm->num_qconstrs) + k;
    if (need > pm->qconstr_capacity || pm->qc_lin_begin == nullptr) {
        const int64_t cap = grown_capacity(pm->qconstr_capacity, need);
        if (cap == 0) return ERR_OUT_OF_MEMORY;
        KSM_TRY(env_array_resize(env, pm->qc_lin_begin, cap + 1));
        KSM_TRY(env_array_resize(env, pm->qc_quad_begin, cap + 1));
        KSM_TRY(env_array_resize(env, pm->qc_lin_end, cap));
        KSM_TRY(env_array_resize(env, pm->qc_quad_end, cap));
        KSM_TRY(env_array_resize(env, pm->qc_sense, cap));
        KSM_TRY(env_array_resize(env, pm->qc_rhs, cap));
        KSM_TRY(env_array_resize(env, pm->qc_origin, cap));
        KSM_TRY(presolve_reserve_dim_scratch(env, pm, cap));
        pm->qconstr_capacity = static_cast<int32_t>(cap);
    }
    if (pm->num_qconstrs == 0) {
        // The begin arrays may be new: the first constraint starts at 0.
        pm->qc_lin_begin[0] = 0;
        pm->qc_quad_begin[0] = 0;
    }
    for (int64_t q = pm->num_qconstrs; q < need; q++) {
        // Empty: no free room either, so that later terms of q go behind
        // the earlier constraints' room.
        pm->qc_lin_end[q] = pm->qc_lin_begin[q];
        pm->qc_lin_begin[q + 1] = pm->qc_lin_begin[q];
        pm->qc_quad_end[q] = pm->qc_quad_begin[q];
        pm->qc_quad_begin[q + 1] = pm->qc_quad_begin[q];
        pm->qc_sense[q] = '<';
        pm->qc_rhs[q] = 0.0;
        pm->qc_origin[q] = -1;
    }
    pm->num_qconstrs = static_cast<int32_t>(need);
    return 0;
}
