// Storing warm-start data on a model: basis statuses, start vectors and
// dual norms in the BasisRecord, MIP start values in the pending record,
// and the direct bound setter that solvers use on models they own.
#include "model/warm_start.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "model/change_elements.h"
#include "model/iis_result.h"
#include "model/model.h"
#include "model/pending.h"
#include "model/row_matrix.h"
#include "model/solution.h"
#include "model/tune_result.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

// Stores warm-start input in two places that follow different rules. Statuses, start values and
// dual norms go into arrays of the basis record that hold the n variables first and the m
// constraints from offset n. Before they touch those arrays, the setters turn away a model with
// unapplied additions and check the given positions. MIP starts go into the pending record
// instead: vectors are created or widened first and then filled, and a failure in mip_start_set_at
// clears the whole pending update. mip_start_get_at reads the applied starts, so values still
// pending do not show there.
const char *const WARM_START_UPDATE_MODE_WARNING =
    "Warning on update mode = 1 after new variables or constraints added:\n"
    "Setting LP warm start basis or start ignored\n";

namespace {

// The counts are those of the applied data, so variables and constraints still pending are left
// out. A model without data counts as empty.
void model_counts(const Model *model, int32_t *n, int32_t *m) {
    const ModelData *data = model->data;
    *n = data != nullptr ? data->num_vars : 0;
    *m = data != nullptr ? data->num_constrs : 0;
}

// 0 when every position a range (first, count) or a list of count indices
// addresses lies in [0, len); 10006 otherwise.  A count of 0 or less
// addresses nothing.
int check_targets(int first, int count, const int *list, int32_t len) {
    if (count <= 0) return 0;
    // The test subtracts count from len instead of adding it to first, so a huge first cannot
    // overflow. With len 10 and count 3, first 7 passes (7, 8, 9) and first 8 fails.
    if (list == nullptr) return first < 0 || first > len - count ? ERR_INDEX_OUT_OF_RANGE : 0;
    for (int i = 0; i < count; i++)
        if (list[i] < 0 || list[i] >= len) return ERR_INDEX_OUT_OF_RANGE;
    return 0;
}

// Writes values into part[first + i], or part[list[i]].
template <typename T>
void write_targets(T *part, int first, int count, const int *list, const T *values) {
    // Does no range check of its own, so check_targets must have accepted the same arguments. If a
    // list names a position twice, the later value stays.
    if (count <= 0) return;
    if (list == nullptr) {
        std::copy(values, values + count, part + first);
        return;
    }
    for (int i = 0; i < count; i++) part[list[i]] = values[i];
}

// True when added variables or constraints are visible but not applied:
// basis, start and norm values are then ignored (the warning is logged
// once per model).
bool additions_block_warm_start(Model *model) {
    // The flag that keeps the warning from repeating lives in the basis record, so callers make
    // sure that record exists before they get here.
    int32_t n, m;
    model_counts(model, &n, &m);
    return update_mode_allows(model, n, m, WARM_START_UPDATE_MODE_WARNING) == 0;
}

// Shared part of the status setters: which_part 0 writes variables, 1
// constraints, 2 both arrays of basis_set_arrays.
int basis_set_common(Model *model, int which_part, int first, int count, const int *list,
                     const int *vbasis, const int *cbasis) {
    KSM_TRY(basis_record_ensure(model));
    // The caller gets 0 although nothing was stored; the logged warning is the only sign that the
    // values were ignored.
    if (additions_block_warm_start(model)) return 0;
    int32_t n, m;
    model_counts(model, &n, &m);
    if (which_part == 0 || which_part == 1) {
        // The range setters pass null for the half they do not write, so both being null means the
        // values are missing. With a count of 0 that is allowed.
        if (count > 0 && vbasis == nullptr && cbasis == nullptr) return ERR_NULL_ARGUMENT;
        KSM_TRY(check_targets(first, count, list, which_part == 0 ? n : m));
    }

    BasisRecord *basis = model->basis;
    model->fingerprint = 0;
    bool fresh = false;
    if (basis->status == nullptr) {
        // One block serves both halves: variables in [0, n), constraints in [n, n + m). The
        // minimum of 1 keeps the request above zero bytes for an empty model, so a null result can
        // be read as a failure.
        basis->status = static_cast<int32_t *>(
            env_malloc(model->env, sizeof(int32_t) * static_cast<size_t>(std::max(n + m, 1))));
        if (basis->status == nullptr) return ERR_OUT_OF_MEMORY;
        fresh = true;
    }
    basis->size = n + m;
    int32_t *status = basis->status;
    // Entries this call does not write would otherwise keep unset memory or statuses that were not
    // given, so they are marked first. When the state is already "given" the fill is skipped,
    // which lets successive partial calls add up. With n = 3 and m = 2, a first call for
    // constraint 1 writes status[4] and leaves the other four as not given.
    if (basis->basis_state != BASIS_STATE_GIVEN || fresh) {
        basis->basis_state = BASIS_STATE_GIVEN;
        if (which_part != 2) {
            std::fill(status, status + n + m, BASIS_STATUS_NOT_GIVEN);
        } else {
            // A half that was passed is overwritten completely below, so only a missing half needs
            // the marker.
            if (vbasis == nullptr) std::fill(status, status + n, BASIS_STATUS_NOT_GIVEN);
            if (cbasis == nullptr) std::fill(status + n, status + n + m, BASIS_STATUS_NOT_GIVEN);
        }
    }
    if (which_part == 2) {
        if (vbasis != nullptr) std::copy(vbasis, vbasis + n, status);
        if (cbasis != nullptr) std::copy(cbasis, cbasis + m, status + n);
    } else if (which_part == 0) {
        write_targets(status, first, count, list, vbasis);
    } else {
        write_targets(status + n, first, count, list, cbasis);
    }
    return 0;
}

}  // namespace

int update_mode_allows(Model *model, int32_t n, int32_t m, const char *warning) {
    if (model->env->pv.UpdateMode == 0) return 1;
    const PendingUpdate *p = model->pending;
    // The pending record may exist for other edits; it blocks only when it addresses more
    // variables or more constraints than the caller's counts.
    if (p == nullptr || (p->vis_vars <= n && p->vis_constrs <= m)) return 1;
    BasisRecord *basis = model->basis;
    bool warned = basis != nullptr && basis->update_mode_warned;
    if (warning != nullptr && !warned) {
        log_printf(model->env, "%s\n", warning);
        if (basis != nullptr) basis->update_mode_warned = 1;
    }
    return 0;
}

int basis_set_arrays(Model *model, const int *vbasis, const int *cbasis) {
    if (vbasis == nullptr && cbasis == nullptr) {
        // Only the state changes. The status array stays allocated, and the next setter call
        // refills it because the state is no longer "given".
        if (model->basis != nullptr) model->basis->basis_state = BASIS_STATE_NONE;
        return 0;
    }
    return basis_set_common(model, 2, 0, 0, nullptr, vbasis, cbasis);
}

int basis_set_vbasis(Model *model, int first, int count, const int *list, const int *values) {
    return basis_set_common(model, 0, first, count, list, values, nullptr);
}

int basis_set_cbasis(Model *model, int first, int count, const int *list, const int *values) {
    // Positions count from the first constraint; basis_set_common adds the offset n.
    return basis_set_common(model, 1, first, count, list, nullptr, values);
}

int start_vectors_set(Model *model, int which, int first, int count, const int *list,
                      const double *values) {
    if (which != 1 && which != 2) return ERR_INVALID_ARGUMENT;
    // This exit comes before the record is ensured, so forgetting start values never creates a
    // record.
    if (count < 0 && values == nullptr) {
        if (model->basis != nullptr) model->basis->start_state = START_STATE_NONE;
        return 0;
    }
    KSM_TRY(basis_record_ensure(model));
    if (additions_block_warm_start(model)) return 0;
    int32_t n, m;
    model_counts(model, &n, &m);
    int32_t part_len = which == 1 ? n : m;
    // A negative count selects the whole primal or dual part, and any list is dropped so that the
    // values are taken in order.
    if (count < 0) {
        first = 0;
        count = part_len;
        list = nullptr;
    }
    if (count > 0 && values == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(check_targets(first, count, list, part_len));

    BasisRecord *basis = model->basis;
    model->fingerprint = 0;
    bool fresh = false;
    if (basis->start == nullptr) {
        basis->start = static_cast<double *>(
            env_malloc(model->env, sizeof(double) * static_cast<size_t>(std::max(n + m, 1))));
        if (basis->start == nullptr) return ERR_OUT_OF_MEMORY;
        fresh = true;
    }
    basis->size = n + m;
    // Works like the status array: the first given values clear both parts to undefined, and later
    // calls keep what is there. Setting PStart and then DStart therefore leaves both in place.
    // With n = 4, DStart entries 0 and 1 land in start[4] and start[5].
    if (basis->start_state != START_STATE_GIVEN || fresh) {
        basis->start_state = START_STATE_GIVEN;
        std::fill(basis->start, basis->start + n + m, MODEL_UNDEFINED);
    }
    write_targets(basis->start + (which == 1 ? 0 : n), first, count, list, values);
    return 0;
}

int basis_dual_norms_set(Model *model, int first, int count, const int *list, const double *values,
                         int constr_flag) {
    int32_t n, m;
    model_counts(model, &n, &m);
    BasisRecord *basis = model->basis;
    // Norms are kept only beside stored statuses that cover the model, so unlike the other setters
    // this one does not create a record. The size is compared by magnitude, as its sign does not
    // matter here.
    if (basis == nullptr || basis->status == nullptr || std::abs(basis->size) < n + m)
        return ERR_INVALID_ARGUMENT;
    if (additions_block_warm_start(model)) return 0;
    int32_t part_len = constr_flag ? m : n;
    if (count > 0 && values == nullptr) return ERR_NULL_ARGUMENT;
    KSM_TRY(check_targets(first, count, list, part_len));
    if (basis->dual_norms == nullptr) {
        // Sized like the record's other arrays, which may be larger than
        // n + m after deletions.
        int32_t entries = std::max(std::abs(basis->size), 1);
        // Norms not written yet read as zero, which basis_dual_norms_valid rejects for basic
        // entries. A partial set is therefore usable only once it covers all basic entries.
        basis->dual_norms = static_cast<double *>(
            env_calloc(model->env, static_cast<size_t>(entries), sizeof(double)));
        if (basis->dual_norms == nullptr) return ERR_OUT_OF_MEMORY;
    }
    write_targets(basis->dual_norms + (constr_flag ? n : 0), first, count, list, values);
    return 0;
}

int basis_dual_norms_valid(Model *model) {
    if (!basis_record_usable(model)) return 0;
    BasisRecord *basis = model->basis;
    if (basis->dual_norms == nullptr) return 0;
    for (int32_t k = 0; k < basis->size; k++) {
        // A status of 0 or more marks a basic entry. The negated comparison also catches NaN,
        // which a test for <= 0 would let through. One bad norm discards the whole array, while
        // norms of nonbasic entries are not looked at.
        if (basis->status[k] >= 0 && !(basis->dual_norms[k] > 0.0)) {
            env_free(model->env, basis->dual_norms);
            basis->dual_norms = nullptr;
            return 0;
        }
    }
    return 1;
}

// ---- MIP starts ----

int mip_start_pending_ensure(Model *model, int number) {
    KSM_TRY(pending_update_ensure(model));
    Env *env = model->env;
    PendingUpdate *p = model->pending;
    const int32_t v = p->vis_vars;
    MipStartPending *s = p->mip_starts;
    if (s == nullptr) {
        s = static_cast<MipStartPending *>(env_calloc(env, 1, sizeof(MipStartPending)));
        if (s == nullptr) return ERR_OUT_OF_MEMORY;
        // A new record starts at the current width, so the widening step at the end has nothing to
        // do for it.
        s->covered = v;
        p->mip_starts = s;
    }
    // A record kept across a failed editing call may cover more variables
    // than the pending record now addresses; every vector keeps the
    // record's width so that later readers of `covered` entries stay in it.
    const int32_t width = std::max(v, s->covered);
    // Only -1 is turned into 1; a number of 0 stays 0 and asks for no vector by itself.
    const int32_t wanted = number == -1 ? 1 : number;
    // The count can only rise here; mip_start_set_count does the trimming. With 2 applied starts,
    // no pending ones and number -1, the target is 2.
    const int32_t target = std::max({model->mip_starts.count, s->count, wanted});

    if (s->count < target) {
        // Capacity can exceed the count after a trim. The slots in between are null by then, so
        // they can be filled again without freeing anything.
        if (s->vector_cap < target) {
            if (env_array_resize_zeroed(env, s->vectors, s->vector_cap, target) != 0) {
                pending_mip_starts_free(env, &p->mip_starts);
                return ERR_OUT_OF_MEMORY;
            }
            s->vector_cap = target;
        }
        for (int32_t i = s->count; i < target; i++) {
            // With no variables to cover, the slot stays null, so users of a vector must expect a
            // null pointer.
            if (width == 0) continue;
            double *vec =
                static_cast<double *>(env_malloc(env, sizeof(double) * static_cast<size_t>(width)));
            if (vec == nullptr) {
                pending_mip_starts_free(env, &p->mip_starts);
                return ERR_OUT_OF_MEMORY;
            }
            // The marker fills the vector so that entries nobody sets can be told apart from
            // values that were given, including undefined ones.
            std::fill(vec, vec + width, MIP_START_UNCHANGED);
            s->vectors[i] = vec;
        }
        s->count = target;
    }
    if (s->covered < v) {
        int32_t limit = s->count;
        // A number below the count limits the widening to the vectors mip_start_set_count keeps;
        // it frees the rest right after this call. Number -1 widens all of them.
        if (number != -1 && number < limit) limit = number;
        for (int32_t i = 0; i < limit; i++) {
            if (env_array_resize(env, s->vectors[i], v) != 0) {
                pending_mip_starts_free(env, &p->mip_starts);
                return ERR_OUT_OF_MEMORY;
            }
            // Vectors made above already have v entries of "unchanged".
            std::fill(s->vectors[i] + s->covered, s->vectors[i] + v, MIP_START_UNCHANGED);
        }
        // The new width is recorded only after the resizing loop has finished, as it describes the
        // vectors as a group.
        s->covered = v;
    }
    return 0;
}

int mip_start_set_count(Model *model, int number) {
    if (number < 0) {
        log_printf(model->env, "Setting attribute NumStart to a negative number, ignored\n");
        return 0;
    }
    if (number > 2000000000) {
        log_printf(model->env, "Setting attribute NumStart to a too big number %d, ignore\n",
                   number);
        return 0;
    }
    KSM_TRY(mip_start_pending_ensure(model, number));
    MipStartPending *s = model->pending->mip_starts;
    // Slots are set to null because the capacity is kept and a later increase reuses them. Going
    // from 5 starts to 2 frees vectors 2 to 4 and leaves room for 5.
    for (int32_t i = number; i < s->count; i++) {
        env_free(model->env, s->vectors[i]);
        s->vectors[i] = nullptr;
    }
    if (s->count > number) s->count = number;
    return 0;
}

int mip_start_set(Model *model, int first, int count, const int *list, const double *values,
                  int clear) {
    return mip_start_set_at(model, model->env->pv.StartNumber, first, count, list, values, clear);
}

int mip_start_set_at(Model *model, int number, int first, int count, const int *list,
                     const double *values, int clear) {
    Env *env = model->env;
    const bool append = number == -1;
    int32_t c = 0;
    int rc;
    if (append) {
        const MipStartPending *s = model->pending != nullptr ? model->pending->mip_starts : nullptr;
        // The new start goes behind both the applied and the pending ones. With 2 applied and 3
        // pending, c is 3 and the count becomes 4. The index must be taken before the count is
        // raised.
        c = std::max(std::max(model->mip_starts.count, 0), s != nullptr ? s->count : 0);
        rc = mip_start_set_count(model, c + 1);
    } else {
        // Passing -1 guarantees at least one start, so start 0 can be written even when NumStart
        // is still 0. Higher numbers are checked against the count below.
        rc = mip_start_pending_ensure(model, -1);
        c = number;
    }

    if (rc == 0) {
        MipStartPending *s = model->pending->mip_starts;
        const int32_t v = model->pending->vis_vars;
        if (c >= s->count) {
            set_model_error(model, ERR_DATA_NOT_AVAILABLE, 1,
                            "StartNumber is larger than NumStart");
            rc = ERR_DATA_NOT_AVAILABLE;
        } else {
            double *vec = s->vectors[c];
            if (count < 0) {
                first = 0;
                count = v;
                list = nullptr;
            }
            if (count > 0 && values == nullptr)
                rc = ERR_NULL_ARGUMENT;
            else if (clear && vec != nullptr)
                std::fill(vec, vec + s->covered, MIP_START_UNDEFINED);
            for (int i = 0; rc == 0 && i < count; i++) {
                // The sum is formed in 64 bits so that a large first cannot wrap around and pass
                // the range test. Positions are checked one at a time, so earlier values may
                // already be stored when a bad one is found; the cleanup at the end covers that.
                int64_t j = list != nullptr ? list[i] : int64_t(first) + i;
                if (j < 0 || j >= v) {
                    rc = ERR_INDEX_OUT_OF_RANGE;
                    break;
                }
                double x = values[i];
                // Values beyond infinity are clipped to it, but MODEL_UNDEFINED must be exempt
                // from the upper clip or an unset entry would turn into an infinite one.
                if (x <= -MODEL_INFINITY)
                    x = -MODEL_INFINITY;
                else if (x >= MODEL_INFINITY && x != MODEL_UNDEFINED)
                    x = MODEL_INFINITY;
                vec[j] = x;
            }
        }
    }
    // A failure drops the model's pending update as a whole, not just the start being written.
    if (rc != 0) pending_update_clear(env, model->pending);
    return rc;
}

int mip_start_get_at(Model *model, int number, int start, int count, const int *ind,
                     double *out) {
    const int k = std::max(model->mip_starts.count, 0);
    // Number 0 is accepted even without any start and then reads as undefined throughout. With no
    // starts, number 0 gives undefined values and number 1 an error.
    if (number >= std::max(1, k)) return ERR_VALUE_OUT_OF_RANGE;
    const double *vector = number >= 0 && number < k && model->mip_starts.x != nullptr
                               ? model->mip_starts.x[number]
                               : nullptr;
    ElementList list =
        element_list(start, count, ind, model->data != nullptr ? model->data->num_vars : 0);
    for (int i = 0; i < list.count; i++)
        out[i] = vector != nullptr ? vector[element_at(list, i)] : MODEL_UNDEFINED;
    return 0;
}

// ---- Direct bounds ----
