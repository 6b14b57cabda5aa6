/*
 * Keeps the record of which model elements belong to an IIS, and decides whether that record still
 * fits the model's force settings. iis_result_make yields a zeroed record; counting and merging
 * then work on the one attached to the model, taking variable entries as two bound bits and later
 * entries as constraint flags. iis_save_model_forces snapshots the forces into that record, and
 * iis_result_reusable later compares the snapshot with the model's current values. Both read
 * general constraint forces through iis_model_force, since these sit on separate records and not
 * in an array.
 */
#include "model/iis_result.h"

#include <cstring>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

void iis_result_free(Env *env, IisResult **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    IisResult *result = *handle;
    env_free(env, result->membership);
    for (int32_t *&array : result->saved_force) {
        env_free(env, array);
        array = nullptr;
    }
    env_free(env, result);
    *handle = nullptr;
}

int iis_result_make(Env *env, int64_t count, IisResult **out) {
    *out = nullptr;
    // The count arrives in 64 bits but num_members holds 32, so a count that would not fit is
    // refused before anything is allocated, with the same code as a failed allocation.
    if (count < 0 || count > INT32_MAX) return ERR_OUT_OF_MEMORY;
    IisResult *result = static_cast<IisResult *>(env_calloc(env, 1, sizeof(IisResult)));
    if (result == nullptr) return ERR_OUT_OF_MEMORY;
    // A count of 0 leaves membership null, which counting and merging treat like having no result.
    if (count > 0) {
        result->membership =
            static_cast<int32_t *>(env_calloc(env, static_cast<size_t>(count), sizeof(int32_t)));
        if (result->membership == nullptr) {
            env_free(env, result);
            return ERR_OUT_OF_MEMORY;
        }
    }
    result->num_members = static_cast<int32_t>(count);
    *out = result;
    return 0;
}

IisElementCounts iis_element_counts(const Model *model) {
    IisElementCounts c{};
    const ModelData *d = model->data;
    // Without model data every count stays 0, so loops over the force kinds visit no elements.
    if (d == nullptr) return c;
    c.n = d->num_vars;
    c.m = d->num_constrs;
    c.s = d->num_sos;
    c.q = d->num_qconstrs;
    c.g = d->num_gen_constrs;
    c.l = d->num_nl_constrs;
    c.total = c.n + c.m + c.s + c.q + c.g + c.l;
    return c;
}

namespace {

// Counts only the two bound bits: 3 gives 2, 2 gives 1.
int bit_count(int32_t bits) { return (bits & 1) + ((bits >> 1) & 1); }

}  // namespace

void iis_count_members(const Model *model, const int32_t *confirmed, int64_t constraints[2],
                       int64_t bounds[2]) {
    constraints[0] = constraints[1] = 0;
    bounds[0] = bounds[1] = 0;
    const IisResult *iis = model->iis_result;
    if (iis == nullptr || iis->membership == nullptr) return;
    const int64_t total = iis->num_members;
    // Variables come first, so n splits bound entries from constraint entries. Capping it at total
    // keeps the first loop inside membership when the model has more variables than the record has
    // entries.
    const int64_t n = model->data != nullptr && model->data->num_vars < total
                          ? model->data->num_vars
                          : total;
    const int32_t *set = iis->membership;
    for (int64_t j = 0; j < n; j++) {
        bounds[1] += bit_count(set[j] & 3);
        // Works bit by bit: with set 3 and confirmed 1, the maximum grows by 2 and the minimum by
        // 1.
        if (confirmed != nullptr) bounds[0] += bit_count(set[j] & confirmed[j] & 3);
    }
    for (int64_t p = n; p < total; p++) {
        if (set[p] == 0) continue;
        constraints[1]++;
        if (confirmed != nullptr && confirmed[p] != 0) constraints[0]++;
    }
}

void iis_merge_forced(Model *model, const int32_t *forced, int *all_forced) {
    IisResult *iis = model->iis_result;
    // Stays 1 when there is no result or no forced array, as no unforced member is found then.
    int all = 1;
    if (iis != nullptr && iis->membership != nullptr && forced != nullptr) {
        const int64_t total = iis->num_members;
        const int64_t n = model->data != nullptr && model->data->num_vars < total
                              ? model->data->num_vars
                              : total;
        int32_t *set = iis->membership;
        for (int64_t j = 0; j < n; j++) {
            set[j] |= forced[j] & 3;
            // Tests the bits after the merge: set 1 with forced 2 becomes 3, and bit 0 remains as
            // an unforced member, so all drops to 0.
            if ((set[j] & 3 & ~forced[j]) != 0) all = 0;
        }
        for (int64_t p = n; p < total; p++) {
            if (forced[p] != 0) set[p] = 1;
            else if (set[p] == 1) all = 0;
        }
    }
    if (all_forced != nullptr) *all_forced = all;
}

int iis_save_force_array(Env *env, int64_t count, int32_t **slot, const int32_t *source) {
    // The old copy goes first, so source must not point into *slot, and a failed allocation leaves
    // the slot null with the earlier values lost.
    env_free(env, *slot);
    *slot = nullptr;
    if (source == nullptr || count <= 0) return 0;
    int32_t *copy =
        static_cast<int32_t *>(env_malloc(env, static_cast<size_t>(count) * sizeof(int32_t)));
    if (copy == nullptr) return ERR_OUT_OF_MEMORY;
    std::memcpy(copy, source, static_cast<size_t>(count) * sizeof(int32_t));
    *slot = copy;
    return 0;
}

int64_t iis_force_kind_count(const IisElementCounts &counts, int kind) {
    switch (kind) {
    // Both bound kinds have one force per variable, hence the shared count.
    case IIS_FORCE_LB:
    case IIS_FORCE_UB: return counts.n;
    case IIS_FORCE_CONSTR: return counts.m;
    case IIS_FORCE_SOS: return counts.s;
    case IIS_FORCE_QCONSTR: return counts.q;
    case IIS_FORCE_GENCONSTR: return counts.g;
    case IIS_FORCE_NLCONSTR: return counts.l;
    default: return 0;
    }
}

namespace {

// The model's force array of a kind kept as an array, or null.
const int32_t *model_force_array(const Model *model, int kind) {
    const ElementAttrs &a = model->elem_attrs;
    switch (kind) {
    case IIS_FORCE_LB: return a.iis_lb_force;
    case IIS_FORCE_UB: return a.iis_ub_force;
    case IIS_FORCE_CONSTR: return a.iis_constr_force;
    case IIS_FORCE_SOS: return a.iis_sos_force;
    case IIS_FORCE_QCONSTR: return a.iis_qconstr_force;
    case IIS_FORCE_NLCONSTR: {
        const NLStore *store = model->data != nullptr ? model->data->nl.store : nullptr;
        return store != nullptr ? store->iis_force : nullptr;
    }
    default: return nullptr;
    }
}

}  // namespace

int32_t iis_model_force(const Model *model, int kind, int64_t index) {
    if (kind == IIS_FORCE_GENCONSTR) {
        const ModelData *d = model->data;
        // A null record pointer, checked below, also reads as -1, the same answer as for a general
        // constraint without a force.
        if (d == nullptr || d->nl.gen_constrs == nullptr || index >= d->num_gen_constrs) return -1;
        const GenConstr *gc = d->nl.gen_constrs[index];
        return gc != nullptr ? gc->iis_force : -1;
    }
    const int32_t *array = model_force_array(model, kind);
    // The index is not checked here; callers keep it below iis_force_kind_count for the kind.
    return array != nullptr ? array[index] : -1;
}

// Replaces the snapshot kind by kind, so after a failed allocation the earlier kinds already hold
// new copies and the later ones still hold their old ones.
int iis_save_model_forces(Model *model) {
    IisResult *iis = model->iis_result;
    if (iis == nullptr) return 0;
    Env *env = model->env;
    const IisElementCounts c = iis_element_counts(model);
    for (int kind = 0; kind < IIS_FORCE_KINDS; kind++) {
        const int64_t count = iis_force_kind_count(c, kind);
        if (kind != IIS_FORCE_GENCONSTR) {
            KSM_TRY(iis_save_force_array(env, count, &iis->saved_force[kind],
                                         model_force_array(model, kind)));
            continue;
        }
        // General constraints keep their force on each record: gathered
        // into an array when any of them is set.
        env_free(env, iis->saved_force[kind]);
        // Cleared at once, because both the early continue and the error return below would
        // otherwise leave a freed pointer in the record.
        iis->saved_force[kind] = nullptr;
        bool any = false;
        // Stops at the first force that is set. A force of 0 counts as set, since only -1 means
        // automatic.
        for (int64_t k = 0; k < count && !any; k++) any = iis_model_force(model, kind, k) != -1;
        if (!any) continue;
        int32_t *copy =
            static_cast<int32_t *>(env_malloc(env, static_cast<size_t>(count) * sizeof(int32_t)));
        if (copy == nullptr) return ERR_OUT_OF_MEMORY;
        for (int64_t k = 0; k < count; k++) copy[k] = iis_model_force(model, kind, k);
        iis->saved_force[kind] = copy;
    }
    return 0;
}

int iis_result_reusable(const Model *model) {
    const IisResult *iis = model->iis_result;
    // A set not marked as minimal is turned down before any force is compared.
    if (iis == nullptr || iis->minimal != 1) return 0;
    const IisElementCounts c = iis_element_counts(model);
    for (int kind = 0; kind < IIS_FORCE_KINDS; kind++) {
        const int64_t count = iis_force_kind_count(c, kind);
        const int32_t *saved = iis->saved_force[kind];
        for (int64_t k = 0; k < count; k++) {
            // Reading an absent copy as -1 makes it equal to a current array filled with -1, so
            // merely creating such an array does not rule out reuse. A saved -1 against a current
            // 0 does.
            const int32_t was = saved != nullptr ? saved[k] : -1;
            if (was != iis_model_force(model, kind, k)) return 0;
        }
    }
    return 1;
}
