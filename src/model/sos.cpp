// SOS constraints: adding and deleting them through the pending record,
// releasing the model data's SOS arrays, and ordering the members of each
// SOS by weight.
//
// KSMaddsos and KSMdelsos only record into the pending SOS buffer; the model
// update moves the buffered SOS into the model data and runs the weight
// check whenever the SOS data changed.
#include "model/sos.h"

#include <algorithm>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/pending.h"
#include "model/quadratic.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/sort.h"

namespace {

// The end (exclusive) of SOS i's member positions in a caller's arrays.
inline int sos_item_end(int numsos, int nummembers, const int *beg, int i) {
    return i + 1 < numsos ? beg[i + 1] : nummembers;
}

// The failure path of KSMaddsos: the scratch array released, the
// operation's message (kept behind a message of the failing step), every
// pending edit discarded, then the default text of the code.
int sos_add_fail(Model *model, int code) {
    Env *env = model->env;
    PendingUpdate *pending = model->pending;
    if (pending != nullptr) env_free_clear(env, pending->col_scratch);
    set_model_error(model, code, 0, "Problem adding SOS constraints");
    pending_update_clear(env, pending);
    set_default_error_message(env, code);
    return code;
}

// The starts of a caller's SOS must be nondecreasing and lie within the
// member arrays, so that no member position outside them is ever read.
int sos_check_starts(Env *env, int numsos, int nummembers, const int *beg) {
    int low = 0;
    for (int i = 0; i < numsos; i++) {
        if (beg[i] < low || beg[i] > nummembers) {
            set_env_error(env, ERR_INVALID_ARGUMENT, 1,
                          "Element %d of start array beg is %d, outside %d to %d", i, beg[i], low,
                          nummembers);
            return ERR_INVALID_ARGUMENT;
        }
        low = beg[i];
    }
    return 0;
}

// Checks the members of every SOS of a call, the last SOS first: each must
// address a visible variable (10006) and occur once in its SOS (10018).
// scratch is all zero on entry and again on return.
int sos_check_members(int numsos, int nummembers, const int *beg, const int *ind, int32_t vis_vars,
                      int32_t *scratch) {
    for (int i = numsos - 1; i >= 0; i--) {
        int end = sos_item_end(numsos, nummembers, beg, i);
        int rc = 0;
        int k = beg[i];
        for (; k < end; k++) {
            int j = ind[k];
            if (j < 0 || j >= vis_vars) {
                rc = ERR_INDEX_OUT_OF_RANGE;
                break;
            }
            if (scratch[j] != 0) {
                rc = ERR_DUPLICATES;
                break;
            }
            scratch[j] = 1;
        }
        for (int q = beg[i]; q < k; q++) scratch[ind[q]] = 0;
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int pending_sos_append(Env *env, PendingSos **buffer, int numsos, int nummembers, const int *types,
                       const int *beg, const int *ind, const double *weight) {
    if (numsos <= 0) return 0;
    if (nummembers < 0) return ERR_INVALID_ARGUMENT;
    // Members before the first start belong to no SOS; they are not copied.
    int first = beg[0];
    int used = nummembers - first;
    KSM_TRY(pending_sos_make_room(env, buffer, numsos, used));
    PendingSos *s = *buffer;
    int32_t held = s->num_sos;
    int32_t base = held > 0 ? s->num_members : 0;
    if (held == 0) s->beg[0] = 0;
    for (int i = 0; i < numsos; i++) {
        s->type[held + i] = types[i];
        s->beg[held + i] = base + beg[i] - first;
    }
    s->beg[held + numsos] = base + used;
    if (used > 0) {
        std::memcpy(s->ind.data() + base, ind + first, size_t(used) * sizeof(int32_t));
        if (weight != nullptr) {
            std::memcpy(s->weight.data() + base, weight + first, size_t(used) * sizeof(double));
        } else {
            for (int k = 0; k < used; k++) s->weight[base + k] = double(k);
        }
    }
    s->num_sos = held + numsos;
    s->num_members = base + used;
    return 0;
}

int pending_sos_mark_deleted(Model *model, int numdel, const int *ind) {
    Env *env = model->env;
    KSM_TRY(pending_update_ensure(model));
    PendingUpdate *pending = model->pending;
    if (pending->sos == nullptr) {
        pending->sos = pending_sos_new(env, 0, 0);
        if (pending->sos == nullptr) return ERR_OUT_OF_MEMORY;
    }
    PendingSos *s = pending->sos;
    const int32_t existing = model->data->num_sos;
    // IIS-force arrays kept from before an update cover fewer SOS than there
    // are now: they grow with zero marks, so that all three arrays keep
    // num_existing entries.
    if (s->num_existing < existing && (!s->iis_marks.empty() || !s->iis_force.empty())) {
        EnvArray<int32_t> *marks[] = {&s->iis_marks, &s->iis_force, &s->delete_marks};
        for (EnvArray<int32_t> *a : marks) {
            if (a->empty()) continue;
            if (a->reserve(env, existing) != 0) return ERR_OUT_OF_MEMORY;
            std::fill(a->data() + s->num_existing, a->data() + existing, 0);
        }
        s->num_existing = existing;
    }
    if (s->delete_marks.empty()) {
        int32_t slots = std::max(existing, s->num_existing);
        if (s->delete_marks.reserve_zeroed(env, slots) != 0) return ERR_OUT_OF_MEMORY;
        s->num_existing = slots;
    }
    // Only SOS of the model data can be deleted: SOS still pending are not
    // addressable before the update, whatever UpdateMode says.
    const int32_t limit = std::min(existing, s->num_existing);
    if (numdel == -1) {
        for (int32_t i = 0; i < limit; i++) s->delete_marks[i] = 1;
        return 0;
    }
    for (int i = 0; i < numdel; i++) {
        int k = ind[i];
        if (k < 0 || k >= limit) return ERR_INDEX_OUT_OF_RANGE;
        s->delete_marks[k] = 1;
    }
    return 0;
}

void model_data_free_sos(Env *env, ModelData *data) {
    env_free_clear(env, data->sos.type);
    env_free_clear(env, data->sos.beg);
    env_free_clear(env, data->sos.ind);
    env_free_clear(env, data->sos.wt);
    env_free_clear(env, data->sos.var_beg);
    env_free_clear(env, data->sos.var_list);
    data->num_sos = 0;
    data->cap.sos = 0;
    data->cap.sos_nnz = 0;
}

// ---- Ordering the members by weight ----

int sos_weight_work_alloc(Env *env, SosWeightWork *work, int32_t members) {
    *work = SosWeightWork{};
    size_t n = size_t(std::max(members, 1));
    work->cap = members;
    work->key = static_cast<double *>(env_malloc(env, n * sizeof(double)));
    work->wt = static_cast<double *>(env_malloc(env, n * sizeof(double)));
    work->pos = static_cast<int32_t *>(env_malloc(env, n * sizeof(int32_t)));
    work->ind = static_cast<int32_t *>(env_malloc(env, n * sizeof(int32_t)));
    if (work->key == nullptr || work->wt == nullptr || work->pos == nullptr ||
        work->ind == nullptr) {
        sos_weight_work_free(env, work);
        return ERR_OUT_OF_MEMORY;
    }
    return 0;
}

void sos_weight_work_free(Env *env, SosWeightWork *work) {
    env_free_clear(env, work->key);
    env_free_clear(env, work->wt);
    env_free_clear(env, work->pos);
    env_free_clear(env, work->ind);
    work->cap = 0;
}

int32_t sos_max_members(const ModelData *data) {
    int32_t most = 0;
    if (data->sos.beg == nullptr) return 0;
    for (int32_t s = 0; s < data->num_sos; s++)
        most = std::max(most, data->sos.beg[s + 1] - data->sos.beg[s]);
    return most;
}

namespace {

// True when the weights never go up after having gone down and never go
// down after having gone up (equal neighbours are ignored).
bool sos_weights_monotone(const double *w, int32_t c) {
    int dir = 0;
    for (int32_t k = 1; k < c; k++) {
        if (w[k] > w[k - 1]) {
            if (dir < 0) return false;
            dir = 1;
        } else if (w[k] < w[k - 1]) {
            if (dir > 0) return false;
            dir = -1;
        }
    }
    return true;
}

// Orders one SOS of c >= 3 members (ind, wt) by decreasing weight; equal
// weights end in decreasing order of their initial positions.  Returns
// true when two weights were equal.
bool sos_order_members(SosWeightWork *work, int32_t *ind, double *wt, int32_t c) {
    if (sos_weights_monotone(wt, c)) return false;
    double *key = work->key;
    int32_t *pos = work->pos;
    for (int32_t k = 0; k < c; k++) {
        key[k] = wt[k];
        pos[k] = k;
    }
    sort_dbl_desc_int(c, key, pos);
    bool tie = false;
    double gap = 0.0;
    for (int32_t k = 1; k < c; k++) {
        double diff = key[k - 1] - key[k];
        if (diff == 0.0) {
            tie = true;
        } else if (diff > 0.0 && (gap == 0.0 || diff < gap)) {
            gap = diff;
        }
    }
    if (tie) {
        // Less than gap / 2 is added, so different weights keep their order
        // and equal ones are ordered by their initial positions; the adjusted
        // keys only decide the order.
        if (gap == 0.0) gap = 1e10;
        for (int32_t k = 0; k < c; k++) key[k] += double(pos[k]) * gap / (2.0 * double(c));
        sort_dbl_desc_int(c, key, pos);
    }
    for (int32_t k = 0; k < c; k++) {
        work->ind[k] = ind[pos[k]];
        work->wt[k] = wt[pos[k]];
    }
    std::memcpy(ind, work->ind, size_t(c) * sizeof(int32_t));
    std::memcpy(wt, work->wt, size_t(c) * sizeof(double));
    return tie;
}

}  // namespace

void sos_order_all(Model *model, SosWeightWork *work) {
    ModelData *data = model->data;
    if (data->num_sos == 0 || data->sos.weights_done == 1) return;
    bool tie = false;
    for (int32_t s = 0; s < data->num_sos; s++) {
        int32_t b = data->sos.beg[s];
        int32_t c = data->sos.beg[s + 1] - b;
        if (c < 3 || c > work->cap) continue;
        if (sos_order_members(work, data->sos.ind + b, data->sos.wt + b, c)) tie = true;
    }
    if (tie)
        log_printf(model->env,
                   "Warning: model has duplicate SOS weights (could lead to inconsistent "
                   "results)\n");
    data->sos.weights_done = 1;
}

int sos_check_duplicate_weights(Model *model) {
    ModelData *data = model->data;
    if (data == nullptr || data->num_sos == 0 || data->sos.weights_done == 1) return 0;
    SosWeightWork work;
    KSM_TRY(sos_weight_work_alloc(model->env, &work, sos_max_members(data)));
    sos_order_all(model, &work);
    sos_weight_work_free(model->env, &work);
    return 0;
}

// ---- Applying the pending SOS at update ----

namespace {

// What update_apply_sos will do, counted from the pending SOS buffer.
struct SosPlan {
    int32_t existing;  // SOS of the model data
    int32_t marked;    // SOS covered by the mark arrays
    bool deleting;     // deletion marks are pending
    bool iis_values;   // IIS values are pending and will be applied
    int32_t survivors;
    int32_t survivor_members;
    int32_t added;
    int32_t new_count;
    int64_t new_members;
};

SosPlan sos_plan(const UpdateContext *uc) {
    const ModelData *d = uc->data;
    const PendingSos *ps = uc->pending->sos;
    SosPlan p{};
    p.existing = d->num_sos;
    p.marked = std::min(ps->num_existing, p.existing);
    for (int32_t s = 0; !ps->delete_marks.empty() && s < p.marked; s++)
        if (ps->delete_marks[s] != 0) p.deleting = true;
    p.iis_values = !ps->iis_marks.empty() && !ps->iis_force.empty() && !p.deleting;
    p.survivors = p.existing;
    p.survivor_members = p.existing > 0 ? d->sos.beg[p.existing] - d->sos.beg[0] : 0;
    if (p.deleting) {
        for (int32_t s = 0; s < p.marked; s++) {
            if (ps->delete_marks[s] == 0) continue;
            p.survivors--;
            p.survivor_members -= d->sos.beg[s + 1] - d->sos.beg[s];
        }
    }
    p.added = ps->num_sos;
    p.new_count = p.survivors + p.added;
    // Deletions pack the members from position 0; otherwise the additions
    // follow the last member where it is.
    int64_t kept = p.deleting ? p.survivor_members : (p.existing > 0 ? d->sos.beg[p.existing] : 0);
    p.new_members = kept + (p.added > 0 ? ps->num_members : 0);
    return p;
}

int32_t pending_sos_max_members(const PendingSos *ps) {
    int32_t most = 0;
    for (int32_t s = 0; s < ps->num_sos; s++) most = std::max(most, ps->beg[s + 1] - ps->beg[s]);
    return most;
}

}  // namespace

int update_apply_sos_prepare(UpdateContext *uc) {
    PendingSos *ps = uc->pending->sos;
    if (ps == nullptr) return 0;
    Model *model = uc->model;
    ModelData *d = uc->data;
    Env *env = uc->env;
    SosPlan p = sos_plan(uc);
    if (p.new_members > 2147483647) return ERR_OUT_OF_MEMORY;
    ConstrUpdateReserve *r = update_constr_reserve(uc);
    if (r == nullptr) return ERR_OUT_OF_MEMORY;

    int32_t cap = std::max(d->cap.sos, p.new_count);
    if (p.added > 0) {
        if (p.new_count > d->cap.sos) {
            KSM_TRY(env_array_resize(env, d->sos.type, p.new_count));
            KSM_TRY(env_array_resize(env, d->sos.beg, int64_t(p.new_count) + 1));
            d->cap.sos = p.new_count;
        }
        if (p.new_members > d->cap.sos_nnz) {
            KSM_TRY(env_array_resize(env, d->sos.ind, p.new_members));
            KSM_TRY(env_array_resize(env, d->sos.wt, p.new_members));
            d->cap.sos_nnz = int32_t(p.new_members);
        }
        // A kept IISSOSForce array grows with the SOS capacity.
        if (model->elem_attrs.iis_sos_force != nullptr && !p.deleting) {
            KSM_TRY(env_array_resize(env, model->elem_attrs.iis_sos_force, std::max(cap, 1)));
        }
    }
    if (p.iis_values && model->elem_attrs.iis_sos_force == nullptr) {
        r->sos_iis = static_cast<int32_t *>(env_malloc(env, size_t(std::max(cap, 1)) * 4));
        if (r->sos_iis == nullptr) return ERR_OUT_OF_MEMORY;
        for (int32_t s = 0; s < std::max(cap, 1); s++) r->sos_iis[s] = -1;
    }
    // The weight check after the change: room for the largest SOS.
    int32_t most = std::max(sos_max_members(d), pending_sos_max_members(ps));
    return sos_weight_work_alloc(env, &r->sos_work, most);
}

void update_apply_sos_commit(UpdateContext *uc) {
    PendingUpdate *pending = uc->pending;
    PendingSos *ps = pending->sos;
    auto *r = uc->constr_reserve;
    Env *env = uc->env;
    if (ps == nullptr || r == nullptr || r->sos_work.key == nullptr) return;
    Model *model = uc->model;
    ModelData *d = uc->data;
    SosPlan p = sos_plan(uc);
    bool changed = false;

    // IIS values, when no SOS is deleted in this update.
    if (p.iis_values) {
        if (model->elem_attrs.iis_sos_force == nullptr) {
            model->elem_attrs.iis_sos_force = r->sos_iis;
            r->sos_iis = nullptr;
        }
        if (model->elem_attrs.iis_sos_force != nullptr) {
            int32_t covered = std::min(ps->num_existing, p.existing);
            for (int32_t s = 0; s < covered; s++)
                if (ps->iis_marks[s] & 0x800) model->elem_attrs.iis_sos_force[s] = ps->iis_force[s];
        }
        model->updates.work += double(d->num_sos);
    }

    // Deletions: the survivors keep their order.
    if (p.deleting) {
        d->sos.weights_done = 0;
        int32_t out = 0, member_out = 0;
        int32_t start = p.existing > 0 ? d->sos.beg[0] : 0;
        for (int32_t s = 0; s < p.existing; s++) {
            int32_t end = d->sos.beg[s + 1];
            if (s >= p.marked || ps->delete_marks[s] == 0) {
                d->sos.type[out] = d->sos.type[s];
                d->sos.beg[out] = member_out;
                for (int32_t k = start; k < end; k++, member_out++) {
                    d->sos.ind[member_out] = d->sos.ind[k];
                    d->sos.wt[member_out] = d->sos.wt[k];
                }
                out++;
            }
            start = end;
        }
        if (p.existing > 0) d->sos.beg[out] = member_out;
        d->num_sos = out;
        model->updates.work += double(member_out);
        env_free_clear(env, model->elem_attrs.iis_sos_force);
        changed = true;
    }

    // Additions, appended with their starts shifted.
    if (p.added > 0 && int64_t(d->num_sos) + p.added <= d->cap.sos) {
        d->sos.weights_done = 0;
        const int32_t base = d->num_sos;
        const int32_t m0 = base > 0 ? d->sos.beg[base] : 0;
        // Sets without members leave the member arrays unallocated.
        if (ps->num_members > 0) {
            std::memcpy(d->sos.ind + m0, ps->ind.data(), size_t(ps->num_members) * sizeof(int32_t));
            std::memcpy(d->sos.wt + m0, ps->weight.data(),
                        size_t(ps->num_members) * sizeof(double));
        }
        for (int32_t s = 0; s < p.added; s++) {
            d->sos.type[base + s] = ps->type[s];
            d->sos.beg[base + s] = m0 + ps->beg[s];
            if (model->elem_attrs.iis_sos_force != nullptr) model->elem_attrs.iis_sos_force[base + s] = -1;
        }
        d->num_sos = base + p.added;
        d->sos.beg[d->num_sos] = m0 + ps->num_members;
        changed = true;
    }

    // Members in a defined order by weight.
    sos_order_all(model, &r->sos_work);
    sos_weight_work_free(env, &r->sos_work);

    // Nothing left: the storage goes.
    if (d->num_sos == 0) {
        model_data_free_sos(env, d);
        env_free_clear(env, model->elem_attrs.iis_sos_force);
    } else if (changed) {
        env_free_clear(env, d->sos.var_beg);
        env_free_clear(env, d->sos.var_list);
    }
    pending_sos_free(env, &pending->sos);
}

int update_renumber_sos_prepare(UpdateContext *) {
    return 0;
}

void update_renumber_sos_commit(UpdateContext *uc) {
    ModelData *d = uc->data;
    if (uc->var_map == nullptr || d->num_sos <= 0) return;
    int32_t out = 0;
    int32_t start = d->sos.beg[0];
    for (int32_t s = 0; s < d->num_sos; s++) {
        int32_t end = d->sos.beg[s + 1];
        d->sos.beg[s] = out;
        for (int32_t k = start; k < end; k++) {
            int32_t j = d->sos.ind[k];
            j = j >= 0 && j < uc->vars_after_add ? uc->var_map[j] : -1;
            if (j < 0) continue;
            d->sos.ind[out] = j;
            d->sos.wt[out] = d->sos.wt[k];
            out++;
        }
        start = end;
    }
    d->sos.beg[d->num_sos] = out;
    // Dropping members keeps every SOS ordered by weight.
    env_free_clear(uc->env, d->sos.var_beg);
    env_free_clear(uc->env, d->sos.var_list);
}

// ---- The interface ----

extern "C" KSM_API int KSMaddsos(KSMmodel *model, int numsos, int nummembers, const int *types,
                                 const int *beg, const int *ind, const double *weight) {
    int rc = 0;
    KSM_TRY(begin_model_edit(model));
    if ((rc = check_model_count(model, "numsos", numsos)) != 0 ||
        (rc = check_model_count(model, "nummembers", nummembers)) != 0)
        return sos_add_fail(model, rc);
    if (numsos == 0) return 0;
    Env *env = model->env;
    if (types == nullptr || beg == nullptr) return sos_add_fail(model, ERR_NULL_ARGUMENT);
    if (nummembers >= 1 && (ind == nullptr || weight == nullptr))
        return sos_add_fail(model, ERR_NULL_ARGUMENT);
    rc = sos_check_starts(env, numsos, nummembers, beg);
    if (rc == 0 && nummembers >= 1)
        rc = check_double_array_finite(env, nummembers - beg[0], weight + beg[0]);
    if (rc != 0) return sos_add_fail(model, rc);
    rc = pending_update_ensure(model);
    if (rc != 0) return sos_add_fail(model, rc);
    PendingUpdate *pending = model->pending;
    if (pending->col_scratch == nullptr) {
        pending->col_scratch = static_cast<int32_t *>(
            env_calloc(env, size_t(std::max(pending->col_cap, 1)), sizeof(int32_t)));
        if (pending->col_scratch == nullptr) return sos_add_fail(model, ERR_OUT_OF_MEMORY);
    }
    rc = sos_check_members(numsos, nummembers, beg, ind, pending->vis_vars, pending->col_scratch);
    if (rc != 0) return sos_add_fail(model, rc);
    rc = pending_sos_append(env, &pending->sos, numsos, nummembers, types, beg, ind, weight);
    if (rc != 0) return sos_add_fail(model, rc);
    return 0;
}

namespace {

// The deletion of KSMdelsos after its checks.
int sos_delete_checked(Model *model, int numdel, const int *ind) {
    KSM_TRY(check_model_count(model, "numdel", numdel));
    if (numdel >= 1 && ind == nullptr) return ERR_NULL_ARGUMENT;
    if (numdel == 0) return 0;
    return pending_sos_mark_deleted(model, numdel, ind);
}

}  // namespace

extern "C" KSM_API int KSMdelsos(KSMmodel *model, int numdel, const int *ind) {
    KSM_TRY(begin_model_edit(model));
    const int rc = sos_delete_checked(model, numdel, ind);
    if (rc == 0) return 0;
    set_model_error(model, rc, 0, "Problem deleting sos");
    pending_update_clear(model->env, model->pending);
    return rc;
}
