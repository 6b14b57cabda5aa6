// Appending SOS constraints and quadratic constraints to the presolve
// working model while presolve runs (big-M reformulations add SOS1 sets,
// quadratic and nonlinear reformulations add quadratic constraints).
#include "presolve/kernel/presolve_model.h"

#include <algorithm>
#include <cstring>

#include "kestrum_c.h"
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
    const int64_t need = static_cast<int64_t>(pm->sos.count) + k;
    if (need > pm->sos.capacity || pm->sos.type == nullptr) {
        const int64_t cap = grown_capacity(pm->sos.capacity, need);
        if (cap == 0) return ERR_OUT_OF_MEMORY;
        KSM_TRY(env_array_resize(env, pm->sos.type, cap));
        KSM_TRY(env_array_resize(env, pm->sos.end, cap));
        KSM_TRY(env_array_resize(env, pm->sos.begin, cap + 1));
        KSM_TRY(presolve_reserve_dim_scratch(env, pm, cap));
        pm->sos.capacity = static_cast<int32_t>(cap);
    }
    const int64_t used = pm->sos.num_members;
    const int64_t member_need = used + starts[k];
    if (member_need > pm->sos.member_capacity || pm->sos.member == nullptr) {
        const int64_t cap = grown_capacity(pm->sos.member_capacity, member_need);
        if (cap == 0) return ERR_OUT_OF_MEMORY;
        KSM_TRY(env_array_resize(env, pm->sos.member, cap > 0 ? cap : 1));
        pm->sos.member_capacity = static_cast<int32_t>(cap);
    }
    double work = 0.0;
    for (int32_t i = 0; i < k; i++) {
        const int32_t s = pm->sos.count + i;
        pm->sos.type[s] = types[i];
        pm->sos.begin[s] = static_cast<int32_t>(used + starts[i]);
        pm->sos.end[s] = static_cast<int32_t>(used + starts[i + 1]);
        const uint32_t flag = types[i] == 1 ? COLFLAG_SOS1 : COLFLAG_SOS2;
        for (int32_t m = starts[i]; m < starts[i + 1]; m++) {
            pm->sos.member[used + m] = members[m];
            if (types[i] > 0) {
                pm->col_flags[members[m]] |= flag;
                work += 2.0;
            }
        }
        work += 3.0;
    }
    pm->sos.begin[pm->sos.count + k] = static_cast<int32_t>(member_need);
    pm->sos.count += k;
    pm->sos.num_members = static_cast<int32_t>(member_need);
    work_counter_charge(pm->work, work);
    return 0;
}

int presolve_reserve_qconstrs(Env *env, PresolveModel *pm, int32_t k) {
    if (k <= 0) return 0;
    const int64_t need = static_cast<int64_t>(pm->qc.count) + k;
    if (need > pm->qc.capacity || pm->qc.lin_begin == nullptr) {
        const int64_t cap = grown_capacity(pm->qc.capacity, need);
        if (cap == 0) return ERR_OUT_OF_MEMORY;
        KSM_TRY(env_array_resize(env, pm->qc.lin_begin, cap + 1));
        KSM_TRY(env_array_resize(env, pm->qc.quad_begin, cap + 1));
        KSM_TRY(env_array_resize(env, pm->qc.lin_end, cap));
        KSM_TRY(env_array_resize(env, pm->qc.quad_end, cap));
        KSM_TRY(env_array_resize(env, pm->qc.sense, cap));
        KSM_TRY(env_array_resize(env, pm->qc.rhs, cap));
        KSM_TRY(env_array_resize(env, pm->qc.origin, cap));
        KSM_TRY(presolve_reserve_dim_scratch(env, pm, cap));
        pm->qc.capacity = static_cast<int32_t>(cap);
    }
    if (pm->qc.count == 0) {
        // The begin arrays may be new: the first constraint starts at 0.
        pm->qc.lin_begin[0] = 0;
        pm->qc.quad_begin[0] = 0;
    }
    for (int64_t q = pm->qc.count; q < need; q++) {
        // Empty: no free room either, so that later terms of q go behind
        // the earlier constraints' room.
        pm->qc.lin_end[q] = pm->qc.lin_begin[q];
        pm->qc.lin_begin[q + 1] = pm->qc.lin_begin[q];
        pm->qc.quad_end[q] = pm->qc.quad_begin[q];
        pm->qc.quad_begin[q + 1] = pm->qc.quad_begin[q];
        pm->qc.sense[q] = '<';
        pm->qc.rhs[q] = 0.0;
        pm->qc.origin[q] = -1;
    }
    pm->qc.count = static_cast<int32_t>(need);
    return 0;
}

namespace {

// The term arrays of one part (linear or quadratic) of the quadratic
// constraints: constraint q holds [begin[q], end[q]) and may grow into
// the free room up to begin[q + 1]; begin[num_qconstrs] is the end of the
// used room, at most `capacity`.
struct QcTermPart {
    int32_t *begin;
    int32_t *end;
    int32_t **cols[2];  // the PresolveModel's column arrays (one or two)
    int32_t num_cols;
    double **vals;
    int64_t *capacity;
};

// Makes room for n more terms of constraint q.  When its free room is too
// small, the constraints behind q move back by at least what is missing
// and at most q's new length (so that repeated appends to one constraint
// move the others a logarithmic number of times), the arrays growing at
// least twofold when full.  0, 10025 past the 32-bit index space, 10001
// with the terms as they were (arrays already grown keep their size).
int qc_make_room(Env *env, const QcTermPart &part, int32_t num_q, int32_t q, int64_t n) {
    const int64_t room = int64_t(part.begin[q + 1]) - part.end[q];
    if (n <= room) return 0;
    const int64_t len = int64_t(part.end[q]) - part.begin[q];
    const int64_t shift = std::max(n - room, len + n);
    const int64_t used = part.begin[num_q];
    const int64_t need = used + shift;
    if (need > INT32_MAX - 1) return ERR_EXCEED_2B_NONZEROS;
    if (need > *part.capacity) {
        const int64_t cap = grown_capacity(*part.capacity, need);
        if (cap == 0) return ERR_EXCEED_2B_NONZEROS;
        for (int32_t c = 0; c < part.num_cols; c++)
            KSM_TRY(env_array_resize(env, *part.cols[c], cap));
        KSM_TRY(env_array_resize(env, *part.vals, cap));
        *part.capacity = cap;
    }
    const int64_t from = part.begin[q + 1];
    const size_t moved = size_t(used - from);
    if (moved > 0) {
        for (int32_t c = 0; c < part.num_cols; c++)
            std::memmove(*part.cols[c] + from + shift, *part.cols[c] + from,
                         moved * sizeof(int32_t));
        std::memmove(*part.vals + from + shift, *part.vals + from, moved * sizeof(double));
    }
    for (int32_t r = q + 1; r < num_q; r++) {
        part.begin[r] += int32_t(shift);
        part.end[r] += int32_t(shift);
    }
    part.begin[num_q] += int32_t(shift);
    return 0;
}

}  // namespace

int presolve_qconstr_add_terms(Env *env, PresolveModel *pm, int32_t q, int32_t n_lin,
                               const int32_t *lin_cols, const double *lin_vals, int32_t n_quad,
                               const int32_t *quad_col1, const int32_t *quad_col2,
                               const double *quad_vals) {
    if (q < 0 || q >= pm->qc.count) return ERR_INDEX_OUT_OF_RANGE;
    if (n_lin < 0 || n_quad < 0) return ERR_INVALID_ARGUMENT;
    if ((n_lin > 0 && (lin_cols == nullptr || lin_vals == nullptr)) ||
        (n_quad > 0 && (quad_col1 == nullptr || quad_col2 == nullptr || quad_vals == nullptr)))
        return ERR_NULL_ARGUMENT;
    // The columns are checked before anything changes: they index the flag
    // words.
    for (int32_t k = 0; k < n_lin; k++)
        if (lin_cols[k] < 0 || lin_cols[k] >= pm->num_cols) return ERR_INDEX_OUT_OF_RANGE;
    for (int32_t k = 0; k < n_quad; k++)
        if (quad_col1[k] < 0 || quad_col1[k] >= pm->num_cols || quad_col2[k] < 0 ||
            quad_col2[k] >= pm->num_cols)
            return ERR_INDEX_OUT_OF_RANGE;
    const QcTermPart lin{pm->qc.lin_begin, pm->qc.lin_end, {&pm->qc.lin_col, nullptr}, 1,
                         &pm->qc.lin_val, &pm->qc.lin_capacity};
    const QcTermPart quad{pm->qc.quad_begin, pm->qc.quad_end,
                          {&pm->qc.quad_col1, &pm->qc.quad_col2}, 2, &pm->qc.quad_val,
                          &pm->qc.quad_capacity};
    // Moving the constraints behind q leaves the model as it was in
    // meaning, so a failure after the linear part made room changes
    // nothing the caller sees.
    KSM_TRY(qc_make_room(env, lin, pm->qc.count, q, n_lin));
    KSM_TRY(qc_make_room(env, quad, pm->qc.count, q, n_quad));
    int32_t at = pm->qc.lin_end[q];
    for (int32_t k = 0; k < n_lin; k++, at++) {
        pm->qc.lin_col[at] = lin_cols[k];
        pm->qc.lin_val[at] = lin_vals[k];
        pm->col_flags[lin_cols[k]] |= COLFLAG_QC_LIN;
    }
    pm->qc.lin_end[q] = at;
    at = pm->qc.quad_end[q];
    for (int32_t k = 0; k < n_quad; k++, at++) {
        pm->qc.quad_col1[at] = quad_col1[k];
        pm->qc.quad_col2[at] = quad_col2[k];
        pm->qc.quad_val[at] = quad_vals[k];
        pm->col_flags[quad_col1[k]] |= COLFLAG_QC_QUAD;
        pm->col_flags[quad_col2[k]] |= COLFLAG_QC_QUAD;
    }
    pm->qc.quad_end[q] = at;
    work_counter_charge(pm->work, 3.0 * (double(n_lin) + double(n_quad)));
    return 0;
}
