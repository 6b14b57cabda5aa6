// The pending-update record: starting and revalidating it, its buffers with
// their growth rules, emptying it after a failed edit, freeing it, and the
// test whether anything is pending.
#include "model/pending.h"

#include <algorithm>
#include <cstring>

#include "model/model.h"
#include "model/multi_model_data.h"
#include "model/nl_model_data.h"
#include "model/nlfunc.h"
#include "model/pwl_objective.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Capacities stored as int32_t are tested against this limit in double arithmetic before the grown
// value is cast back.
constexpr int64_t INT32_LIMIT = 2147483647;
// An element count up to this limit can be multiplied by an element size of up to 16 bytes without
// overflowing int64_t.
constexpr int64_t ARRAY_ELEMENTS_LIMIT = INT64_MAX / 16;
constexpr int32_t RECORD_ARRAY_CAP_LIMIT = 2000000000;

// Grows an array of the record that exists only once made (absent stays
// absent) from old_count to new_count elements, the new part zero-filled
// when asked.  On failure the array is left as it was.
template <typename T>
int array_grow_if_present(Env *env, T *&array, int64_t old_count, int64_t new_count,
                          bool zero_new) {
    // An absent array needs no growth, because element_array_ensure makes it later with the
    // capacity then in force.
    if (array == nullptr || new_count <= old_count) return 0;
    return zero_new ? env_array_resize_zeroed(env, array, old_count, new_count)
                    : env_array_resize(env, array, new_count);
}

// Writes the half-open range [from, to), so nothing is written when from is not below to.
void fill(double *array, int64_t from, int64_t to, double value) {
    for (int64_t i = from; i < to; i++) array[i] = value;
}

// The growth of a buffer's item and element capacities: x * 1.5, truncated.
int64_t grown_by_half(int64_t x) {
    // Integer division drops the odd half: 2300 gives 3450 and 111 gives 166. Callers check
    // beforehand that the result fits.
    return x + x / 2;
}

// Visits the record's per-row arrays (row_cap entries each), each with
// whether the entries that growth adds start zero: the one list that the
// growth and the release read.  fn returns 0 or an error code, which ends
// the visit.
template <typename Fn>
int pending_row_arrays(PendingUpdate *p, Fn &&fn) {
    // A per-row array missing from this list would neither grow with row_cap nor be released with
    // the record. Marks must be listed with true, since a stray bit in an added entry would read
    // as a change.
    KSM_TRY(fn(p->row_marks, true));
    KSM_TRY(fn(p->row_scratch, true));
    KSM_TRY(fn(p->new_rhs, false));
    KSM_TRY(fn(p->new_sense, false));
    KSM_TRY(fn(p->new_lazy, false));
    KSM_TRY(fn(p->new_constr_name, false));
    KSM_TRY(fn(p->new_ctag, true));
    KSM_TRY(fn(p->new_iis_constr_force, false));
    return 0;
}

// The same for the per-variable arrays (col_cap entries each).
template <typename Fn>
int pending_col_arrays(PendingUpdate *p, Fn &&fn) {
    KSM_TRY(fn(p->col_marks, true));
    KSM_TRY(fn(p->col_scratch, true));
    KSM_TRY(fn(p->new_obj, false));
    KSM_TRY(fn(p->new_vtype, false));
    KSM_TRY(fn(p->new_branch_priority, false));
    KSM_TRY(fn(p->new_hint_val, false));
    KSM_TRY(fn(p->new_hint_pri, false));
    KSM_TRY(fn(p->new_partition, false));
    KSM_TRY(fn(p->new_pool_ignore, false));
    KSM_TRY(fn(p->new_iis_lb_force, false));
    KSM_TRY(fn(p->new_iis_ub_force, false));
    KSM_TRY(fn(p->new_var_name, false));
    KSM_TRY(fn(p->new_vtag, true));
    return 0;
}

}  // namespace

// ---- The record ----

int model_busy_check(const Model *model) {
    // A null model gives 0 here, so this test does not stand in for a null check by the caller.
    return model != nullptr && model->run.busy ? ERR_IN_PROGRESS : 0;
}

// Makes model->pending usable for recording. A valid record is left untouched, a cleared one is
// revalidated when its arrays are large enough, and otherwise a new one replaces it. Calling it
// again before each edit therefore keeps the changes already recorded.
int pending_update_ensure(Model *model) {
    Env *env = model->env;
    const ModelData *data = model->data;
    int32_t m = data != nullptr ? data->num_constrs : 0;
    int32_t n = data != nullptr ? data->num_vars : 0;
    PendingUpdate *p = model->pending;
    if (p != nullptr && (p->flags & PENDING_VALID)) return 0;
    // Both capacities must cover the current model. With row_cap 100 and col_cap 50, a model of 80
    // rows and 60 variables fails the test and the record is rebuilt. The visible counts are set
    // again because pending_update_clear zeroed them, and objective_addressable_vars reads
    // vis_vars once PENDING_VALID is on.
    if (p != nullptr && p->row_cap >= m && p->col_cap >= n) {
        p->vis_vars = n;
        p->vis_constrs = m;
        p->flags |= PENDING_VALID;
        p->update_mode = env->pv.UpdateMode;
        return 0;
    }
    // This also nulls model->pending, so a failed allocation below leaves the model without a
    // record and not with a dangling pointer.
    pending_update_free(env, &model->pending);
    // The zeroed memory gives null buffer pointers, which the presence tests throughout this code
    // rely on, and a new_model_sense of 0, which means no pending sense.
    p = static_cast<PendingUpdate *>(env_calloc(env, 1, sizeof(PendingUpdate)));
    if (p == nullptr) return ERR_OUT_OF_MEMORY;
    p->vis_vars = p->col_cap = n;
    p->vis_constrs = p->row_cap = m;
    // Zero is a real objective constant, so the zeroed field cannot mean "no change" and needs its
    // own marker value.
    p->new_obj_con = PENDING_OBJCON_UNCHANGED;
    p->delete_q = 0;
    p->flags = PENDING_VALID;
    p->update_mode = env->pv.UpdateMode;
    model->pending = p;
    return 0;
}

// Takes back what a failed edit recorded while keeping the larger buffers for reuse. Most buffers
// are emptied by zeroing their counts, so their old contents stay in memory and must not be read
// past the count. The record itself survives, without PENDING_VALID, until pending_update_ensure
// revalidates or replaces it.
void pending_update_clear(Env *env, PendingUpdate *p) {
    if (p == nullptr) return;
    // This also disarms the row and variable marks. Their arrays keep old bits, which the next
    // arming wipes.
    p->flags = 0;
    p->vis_vars = 0;
    p->vis_constrs = 0;
    p->new_model_sense = 0;
    p->new_obj_con = PENDING_OBJCON_UNCHANGED;
    p->delete_q = 0;
    multiobj_pending_free(env, &p->multiobj);
    env_free_clear(env, p->new_model_name);

    // Only the listed entries are put back, so the cost follows the number of changed bounds and
    // not the number of variables. With lower_list holding 4 and 9, just new_lb[4] and new_lb[9]
    // are reset. A bound written without being listed would survive the clear and show up as a
    // change later.
    if (PendingBounds *b = p->bounds) {
        for (int32_t i = 0; i < b->num_lower; i++)
            b->new_lb[b->lower_list[i]] = PENDING_LB_UNCHANGED;
        for (int32_t i = 0; i < b->num_upper; i++)
            b->new_ub[b->upper_list[i]] = PENDING_UB_UNCHANGED;
        // The counts drop to zero after the loops, which still need them to walk the lists.
        b->num_lower = 0;
        b->num_upper = 0;
    }
    if (PendingRows *r = p->rows) {
        r->num_rows = 0;
        r->num_ranges = 0;
        r->num_nz = 0;
    }
    if (PendingCols *c = p->cols) {
        c->num_cols = 0;
        c->num_nz = 0;
    }
    if (p->coef_changes != nullptr) p->coef_changes->count = 0;
    if (p->q_terms != nullptr) p->q_terms->count = 0;
    if (PendingQConstrs *q = p->qconstrs) {
        q->count = 0;
        q->lin_nz = 0;
        q->quad_nz = 0;
        q->num_flags = 0;
        // The array has to go, not just num_flags, because pending_update_needs_update takes a
        // non-empty flags array as a pending change. The delete marks of the SOS buffer below are
        // reset for the same reason.
        q->flags.reset();
        q->new_sense.reset();
        q->new_rhs.reset();
        q->new_name.reset();
        // Sized with the flags; kept they could be shorter than the next
        // flag array.
        q->new_tag.reset();
        q->new_iis_force.reset();
    }
    if (p->bilinear != nullptr) p->bilinear->count = 0;
    if (PendingSos *s = p->sos) {
        s->num_sos = 0;
        s->num_members = 0;
        s->delete_marks.reset();
    }
    // General constraints, nonlinear functions and nonlinear data are released whole instead of
    // being kept as empty buffers.
    genconstr_pending_free(env, &p->gen_constrs);
    nlfunc_list_free(env, &p->nl_funcs);
    nl_pending_free(env, &p->nl);
    if (PendingCones *c = p->cones) {
        c->num_cones = 0;
        c->num_members = 0;
    }
}

// Releases the parts first, since their pointers live in the record, then the record, and nulls
// the caller's pointer. A null handle or a handle to null is accepted, so a repeated call does
// nothing.
void pending_update_free(Env *env, PendingUpdate **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    PendingUpdate *p = *handle;
    pending_rows_free(env, &p->rows);
    pending_bounds_free(env, &p->bounds);
    pending_cols_free(env, &p->cols);
    pending_triplets_free(env, &p->coef_changes);
    pending_triplets_free(env, &p->q_terms);
    pending_sos_free(env, &p->sos);
    genconstr_pending_free(env, &p->gen_constrs);
    nlfunc_list_free(env, &p->nl_funcs);
    nl_pending_free(env, &p->nl);
    pending_qconstrs_free(env, &p->qconstrs);
    pending_bilinear_free(env, &p->bilinear);
    pending_cones_free(env, &p->cones);
    pwl_pending_free(env, &p->pwl);
    multiobj_pending_free(env, &p->multiobj);
    pending_mip_starts_free(env, &p->mip_starts);
    scenario_pending_free(env, &p->scenarios);
    // The lambda is generic because the arrays differ in element type. It returns 0 each time,
    // since an error code would end the visit and leave the remaining arrays allocated.
    const auto release = [env](auto *&array, bool) {
        env_free_clear(env, array);
        return 0;
    };
    pending_row_arrays(p, release);
    pending_col_arrays(p, release);
    env_free_clear(env, p->new_model_name);
    env_free(env, p);
    *handle = nullptr;
}

namespace {

// Finds whether one of the first count entries has at least one of the given bits; marks must not
// be null unless count is 0.
int any_mark(const int32_t *marks, int32_t count, int32_t bits) {
    for (int32_t i = 0; i < count; i++)
        if (marks[i] & bits) return 1;
    return 0;
}

}  // namespace

// Returns 1 at the first sign of a pending change and 0 when there is no model, no record or
// nothing recorded. It does not look at PENDING_VALID, so the answer for a cleared record rests on
// pending_update_clear having emptied it.
int pending_update_needs_update(const Model *model) {
    if (model == nullptr || model->pending == nullptr) return 0;
    const PendingUpdate *p = model->pending;
    const ModelData *data = model->data;
    int32_t m = data != nullptr ? data->num_constrs : 0;
    int32_t n = data != nullptr ? data->num_vars : 0;

    // Marks count only while armed, because a disarmed array may hold bits from before a clear.
    // The scan covers the rows the model already has, and the minimum keeps it inside the array;
    // added rows are found through p->rows below.
    if ((p->flags & PENDING_ROW_MARKS_ARMED) && p->row_marks != nullptr &&
        any_mark(p->row_marks, std::min(m, p->row_cap), ROW_MARKS_UPDATE))
        return 1;
    if ((p->flags & PENDING_COL_MARKS_ARMED) && p->col_marks != nullptr) {
        if (any_mark(p->col_marks, std::min(n, p->col_cap), COL_MARKS_UPDATE)) return 1;
        if (p->pwl != nullptr) return 1;
    }
    if (p->rows != nullptr && (p->rows->num_rows > 0 || p->rows->num_ranges > 0)) return 1;
    if (p->cols != nullptr && p->cols->num_cols > 0) return 1;
    if (p->coef_changes != nullptr && p->coef_changes->count > 0) return 1;
    if (p->q_terms != nullptr && p->q_terms->count > 0) return 1;
    if (p->bounds != nullptr && (p->bounds->num_lower > 0 || p->bounds->num_upper > 0)) return 1;
    if (p->sos != nullptr &&
        (p->sos->num_sos > 0 || !p->sos->delete_marks.empty() || !p->sos->iis_marks.empty()))
        return 1;
    if (p->qconstrs != nullptr && (p->qconstrs->count > 0 || !p->qconstrs->flags.empty()))
        return 1;
    if (p->bilinear != nullptr && p->bilinear->count > 0) return 1;
    if (p->cones != nullptr && p->cones->num_cones > 0) return 1;

    // The census calls report through these variables, and a pending name or tag needs an update
    // even when nothing else changed.
    int changes = 0, names = 0, tags = 0;
    genconstr_pending_census(p->gen_constrs, &changes, &names);
    if (changes || names) return 1;
    nlfunc_pending_census(p->nl_funcs, &changes);
    if (changes) return 1;
    nl_pending_summary(p->nl, &changes, &names, &tags);
    if (changes || names || tags) return 1;
    // The mere existence of this record counts, whatever it holds, which is why the clear frees
    // it.
    if (p->multiobj != nullptr) return 1;

    // These fields are compared with the model, so setting a value it already has is no change.
    // With sense -1, a pending constant 5 and a piecewise-linear constant 2, the value compared
    // with the stored one is 5 * -1 + 2 = -3.
    if (data != nullptr) {
        if (p->new_model_sense != 0 && p->new_model_sense != data->model_sense) return 1;
        // The stored constant is in minimization form and includes the
        // piecewise-linear constant; compare the pending value in that form.
        if (p->new_obj_con < PENDING_OBJCON_UNCHANGED &&
            p->new_obj_con * data->model_sense + data->pwl.obj_con != data->lin.obj_con)
            return 1;
        // Deleting the quadratic terms of a model that has none leaves it as it is, so the request
        // alone needs no update.
        if (p->delete_q && data->num_qnzs > 0) return 1;
    }
    return 0;
}

// ---- Marks and per-element arrays ----

int pending_arm_row_marks(Env *env, PendingUpdate *p) {
    // The marks are prepared on first use after the record is made or cleared. While armed they
    // must not be wiped again, as that would lose the changes already marked.
    if (p->flags & PENDING_ROW_MARKS_ARMED) return 0;
    if (p->row_marks == nullptr) {
        p->row_marks = env_calloc_n<int32_t>(env, p->row_cap);
        if (p->row_marks == nullptr) return ERR_OUT_OF_MEMORY;
    } else if (p->row_cap > 0) {
        // The whole capacity is wiped, not just the visible rows: pending_grow_row_arrays can
        // raise vis_constrs within row_cap without touching the array.
        std::memset(p->row_marks, 0, size_t(p->row_cap) * sizeof(int32_t));
    }
    p->flags |= PENDING_ROW_MARKS_ARMED;
    return 0;
}

// Works like pending_arm_row_marks, with the same need to wipe all col_cap entries.
int pending_arm_col_marks(Env *env, PendingUpdate *p) {
    if (p->flags & PENDING_COL_MARKS_ARMED) return 0;
    if (p->col_marks == nullptr) {
        p->col_marks = env_calloc_n<int32_t>(env, p->col_cap);
        if (p->col_marks == nullptr) return ERR_OUT_OF_MEMORY;
    } else if (p->col_cap > 0) {
        std::memset(p->col_marks, 0, size_t(p->col_cap) * sizeof(int32_t));
    }
    p->flags |= PENDING_COL_MARKS_ARMED;
    return 0;
}

namespace {

int element_array_ensure(Env *env, void **slot, int32_t count, size_t elem_size, int zero_fill) {
    // An existing array is returned as it is, so zero_fill has effect only when the array is made
    // and old entries are not reset here.
    if (*slot != nullptr) return 0;
    // At least one element is requested, so that an empty model does not depend on what a
    // zero-size allocation returns.
    size_t n = count > 0 ? size_t(count) : 1;
    void *array = zero_fill ? env_calloc(env, n, elem_size) : env_malloc(env, n * elem_size);
    if (array == nullptr) return ERR_OUT_OF_MEMORY;
    *slot = array;
    return 0;
}

}  // namespace

// The array gets row_cap entries. The slot should be one that pending_row_arrays visits, or a
// later growth of the record would leave it too short.
int pending_row_array_ensure(Env *env, PendingUpdate *p, void **slot, size_t elem_size,
                             int zero_fill) {
    return element_array_ensure(env, slot, p->row_cap, elem_size, zero_fill);
}

int pending_col_array_ensure(Env *env, PendingUpdate *p, void **slot, size_t elem_size,
                             int zero_fill) {
    return element_array_ensure(env, slot, p->col_cap, elem_size, zero_fill);
}

namespace {

// New capacity of the record's per-row or per-variable arrays asked for n
// entries: 1.2 times the old plus 10, capped at 2e9, and never below n.
int32_t record_grown_cap(int32_t cap, int32_t n) {
    // Computed in double so that a large capacity cannot overflow int32_t. From 100 entries, a
    // request for 105 gives 130 and a request for 500 gives 500; from 1.9e9 the result is held at
    // 2e9.
    double grown = 1.2 * double(cap) + 10.0;
    int64_t c = grown >= double(RECORD_ARRAY_CAP_LIMIT) ? RECORD_ARRAY_CAP_LIMIT : int64_t(grown);
    return int32_t(std::max<int64_t>(c, n));
}

}  // namespace

// Makes n rows visible, growing the arrays when the capacity is short. Here n is the new total,
// not the number of rows added.
int pending_grow_row_arrays(Env *env, PendingUpdate *p, int32_t n) {
    if (p->row_cap >= n) {
        p->vis_constrs = n;
        return 0;
    }
    int32_t old = p->row_cap;
    int32_t cap = record_grown_cap(old, n);
    KSM_TRY(pending_row_arrays(p, [env, old, cap](auto *&array, bool zero_new) {
        return array_grow_if_present(env, array, old, cap, zero_new);
    }));
    // The capacity is raised after all the arrays have grown. If one fails midway, row_cap still
    // states a length that each present array has, and a retry starts from the same old count.
    p->row_cap = cap;
    p->vis_constrs = n;
    return 0;
}

int pending_grow_col_arrays(Env *env, PendingUpdate *p, int32_t n) {
    if (p->col_cap >= n) {
        p->vis_vars = n;
        return 0;
    }
    int32_t old = p->col_cap;
    int32_t cap = record_grown_cap(old, n);
    KSM_TRY(pending_col_arrays(p, [env, old, cap](auto *&array, bool zero_new) {
        return array_grow_if_present(env, array, old, cap, zero_new);
    }));
    // The bounds keep their own capacity and are no part of the per-variable list, because their
    // new entries need marker values instead of zeros. An unfilled entry would read as a changed
    // bound.
    if (p->bounds != nullptr) {
        PendingBounds *b = p->bounds;
        int32_t bold = b->col_cap;
        if (bold < cap) {
            KSM_TRY(b->new_lb.reserve(env, cap));
            fill(b->new_lb.data(), bold, cap, PENDING_LB_UNCHANGED);
            KSM_TRY(b->new_ub.reserve(env, cap));
            fill(b->new_ub.data(), bold, cap, PENDING_UB_UNCHANGED);
            // The bounds' capacity moves only after both arrays are filled, so a retry after a
            // failure refills the same range from the old capacity on.
            b->col_cap = cap;
        }
    }
    // This record is grown to the requested count n, not to the larger capacity given to the
    // arrays above.
    if (p->pwl != nullptr) KSM_TRY(pwl_pending_grow(env, p->pwl, n));
    p->col_cap = cap;
    p->vis_vars = n;
    return 0;
}

// ---- Constructors and destructors ----

namespace {

// The buffers of added rows, variables and SOS share their make and their
// start array; the added rows and variables share their nonzero arrays.
template <typename Buffer, typename Cap, typename SecondCap>
Buffer *buffer_new(Env *env, Cap cap, SecondCap second_cap,
                   int (*grow)(Env *, Buffer *, Cap, SecondCap)) {
    // Makes an empty buffer and lets its own grow function allocate the arrays, so first
    // allocation and later growth follow one path.
    Buffer *b = env_new<Buffer>(env);
    if (b == nullptr) return nullptr;
    // env_delete nulls b, so a failed growth makes the function return nullptr and callers have a
    // single failure to test.
    if (grow(env, b, cap, second_cap) != 0) env_delete(env, b);
    return b;
}

// Every pending record is released through its handle, which is cleared.
template <typename Record>
void record_free(Env *env, Record **handle) {
    // The handle may also point to null: pending_update_free passes the address of each part,
    // including parts that were never made.
    if (handle == nullptr) return;
    env_delete(env, *handle);
}

// Room for cap + 1 starts; a fresh start array begins with 0.
template <typename Buffer>
int buffer_starts_grow(Env *env, Buffer *b, int32_t cap) {
    // Must be read before the reservation, after which the array is no longer empty. Starts
    // already stored in an older array are left alone.
    bool fresh = b->beg.empty();
    // The sum is formed in 64 bits, since adding 1 to the largest int32_t would overflow.
    KSM_TRY(b->beg.reserve(env, int64_t(cap) + 1));
    if (fresh) b->beg[0] = 0;
    return 0;
}

// Grows the index and value arrays together to a total of nz_cap nonzeros. The shared capacity is
// recorded last, so it never exceeds what both arrays hold.
template <typename Buffer>
int buffer_nz_grow(Env *env, Buffer *b, int64_t nz_cap) {
    if (nz_cap <= b->nz_cap) return 0;
    KSM_TRY(b->ind.reserve(env, nz_cap));
    KSM_TRY(b->val.reserve(env, nz_cap));
    b->nz_cap = nz_cap;
    return 0;
}

}  // namespace

void pending_rows_free(Env *env, PendingRows **handle) {
    record_free(env, handle);
}

PendingRows *pending_rows_new(Env *env, int32_t row_cap, int64_t nz_cap) {
    return buffer_new(env, row_cap, nz_cap, pending_rows_grow);
}

// The capacities are totals, not additions, and a value at or below the current one is ignored, so
// the buffer never shrinks. Rows and nonzeros grow independently; if the nonzeros fail, the larger
// row capacity stays valid.
int pending_rows_grow(Env *env, PendingRows *r, int32_t row_cap, int64_t nz_cap) {
    if (row_cap > r->row_cap) {
        KSM_TRY(buffer_starts_grow(env, r, row_cap));
        KSM_TRY(r->sense.reserve(env, row_cap));
        KSM_TRY(r->rhs.reserve(env, row_cap));
        KSM_TRY(r->range_lower.reserve(env, row_cap));
        // Names are reserved with zeroed entries, so one that was never written does not hold a
        // stray value.
        KSM_TRY(r->name.reserve_zeroed(env, row_cap));
        r->row_cap = row_cap;
    }
    return buffer_nz_grow(env, r, nz_cap);
}

void pending_cols_free(Env *env, PendingCols **handle) {
    record_free(env, handle);
}

PendingCols *pending_cols_new(Env *env, int32_t col_cap, int64_t nz_cap) {
    return buffer_new(env, col_cap, nz_cap, pending_cols_grow);
}

// Follows pending_rows_grow, with the per-variable arrays in place of the per-row ones; col_cap is
// again recorded after all of them have grown.
int pending_cols_grow(Env *env, PendingCols *c, int32_t col_cap, int64_t nz_cap) {
    if (col_cap > c->col_cap) {
        KSM_TRY(buffer_starts_grow(env, c, col_cap));
        KSM_TRY(c->vtype.reserve(env, col_cap));
        KSM_TRY(c->lb.reserve(env, col_cap));
        KSM_TRY(c->ub.reserve(env, col_cap));
        KSM_TRY(c->obj.reserve(env, col_cap));
        KSM_TRY(c->name.reserve_zeroed(env, col_cap));
        c->col_cap = col_cap;
    }
    return buffer_nz_grow(env, c, nz_cap);
}

void pending_triplets_free(Env *env, PendingTriplets **handle) {
    record_free(env, handle);
}

namespace {

// Column, row and value form parallel arrays under one capacity, which changes only once all three
// have grown.
int pending_triplets_grow(Env *env, PendingTriplets *t, int64_t cap) {
    if (cap <= t->cap) return 0;
    KSM_TRY(t->col.reserve(env, cap));
    KSM_TRY(t->row.reserve(env, cap));
    KSM_TRY(t->val.reserve(env, cap));
    t->cap = cap;
    return 0;
}

}  // namespace

// Has a single capacity, so it cannot go through buffer_new, but it handles failure the same way:
// the record is deleted and null returned.
PendingTriplets *pending_triplets_new(Env *env, int64_t cap) {
    PendingTriplets *t = env_new<PendingTriplets>(env);
    if (t == nullptr) return nullptr;
    if (pending_triplets_grow(env, t, cap) != 0) env_delete(env, t);
    return t;
}

void pending_sos_free(Env *env, PendingSos **handle) {
    record_free(env, handle);
}

namespace {

// Sets and members have separate capacities, so a call can extend one and leave the other alone.
int pending_sos_grow(Env *env, PendingSos *s, int32_t sos_cap, int32_t member_cap) {
    if (sos_cap > s->sos_cap) {
        KSM_TRY(buffer_starts_grow(env, s, sos_cap));
        KSM_TRY(s->type.reserve(env, sos_cap));
        s->sos_cap = sos_cap;
    }
    if (member_cap > s->member_cap) {
        KSM_TRY(s->ind.reserve(env, member_cap));
        KSM_TRY(s->weight.reserve(env, member_cap));
        s->member_cap = member_cap;
    }
    return 0;
}

}  // namespace

PendingSos *pending_sos_new(Env *env, int32_t sos_cap, int32_t member_cap) {
    return buffer_new(env, sos_cap, member_cap, pending_sos_grow);
}

void pending_qconstrs_free(Env *env, PendingQConstrs **handle) {
    record_free(env, handle);
}

namespace {

// The arrays of a new record of pending quadratic constraints.
int pending_qconstrs_reserve(Env *env, PendingQConstrs *q, int32_t cap, int32_t lin_cap,
                             int32_t quad_cap) {
    // Meant for a new record: the capacities are assigned without comparison with old ones. A
    // capacity of 0 leaves its arrays absent and the stored capacity untouched.
    if (cap > 0) {
        // Each start array has one entry more than there are constraints, and zeroing makes the
        // first start 0 without the separate step of buffer_starts_grow.
        KSM_TRY(q->lin_beg.reserve_zeroed(env, int64_t(cap) + 1));
        KSM_TRY(q->quad_beg.reserve_zeroed(env, int64_t(cap) + 1));
        KSM_TRY(q->sense.reserve(env, cap));
        KSM_TRY(q->rhs.reserve(env, cap));
        KSM_TRY(q->name.reserve_zeroed(env, cap));
        q->cap = cap;
    }
    if (lin_cap > 0) {
        KSM_TRY(q->lin_ind.reserve(env, lin_cap));
        KSM_TRY(q->lin_val.reserve(env, lin_cap));
        q->lin_cap = lin_cap;
    }
    if (quad_cap > 0) {
        KSM_TRY(q->quad_row.reserve(env, quad_cap));
        KSM_TRY(q->quad_col.reserve(env, quad_cap));
        KSM_TRY(q->quad_val.reserve(env, quad_cap));
        q->quad_cap = quad_cap;
    }
    return 0;
}

// The arrays of a new record of pending bilinear constraints.
int pending_bilinear_reserve(Env *env, PendingBilinear *b, int32_t cap, int32_t nz_cap) {
    // Entry arrays and nonzero arrays are again made independently, and a zero capacity skips its
    // group.
    if (cap > 0) {
        KSM_TRY(b->beg.reserve_zeroed(env, int64_t(cap) + 1));
        KSM_TRY(b->factor1.reserve(env, cap));
        KSM_TRY(b->factor2.reserve(env, cap));
        KSM_TRY(b->coef.reserve(env, cap));
        KSM_TRY(b->sense.reserve(env, cap));
        KSM_TRY(b->rhs.reserve(env, cap));
        KSM_TRY(b->name.reserve_zeroed(env, cap));
        b->cap = cap;
    }
    if (nz_cap > 0) {
        KSM_TRY(b->ind.reserve(env, nz_cap));
        KSM_TRY(b->val.reserve(env, nz_cap));
        b->nz_cap = nz_cap;
    }
    return 0;
}

// The bound arrays of a new record of pending bounds, every entry
// unchanged, and its lists.
int pending_bounds_reserve_new(Env *env, PendingBounds *b, int32_t col_cap, int32_t list_cap) {
    // Both arrays are filled with their markers before col_cap is set, so an entry within the
    // capacity never reads as a change nobody made.
    if (col_cap > 0) {
        KSM_TRY(b->new_lb.reserve(env, col_cap));
        KSM_TRY(b->new_ub.reserve(env, col_cap));
        fill(b->new_lb.data(), 0, col_cap, PENDING_LB_UNCHANGED);
        fill(b->new_ub.data(), 0, col_cap, PENDING_UB_UNCHANGED);
        b->col_cap = col_cap;
    }
    if (list_cap > 0) KSM_TRY(pending_bounds_reserve(env, b, list_cap));
    return 0;
}

}  // namespace

PendingQConstrs *pending_qconstrs_new(Env *env, int32_t cap, int32_t lin_cap, int32_t quad_cap) {
    PendingQConstrs *q = env_new<PendingQConstrs>(env);
    if (q == nullptr) return nullptr;
    if (pending_qconstrs_reserve(env, q, cap, lin_cap, quad_cap) != 0) env_delete(env, q);
    return q;
}

void pending_bilinear_free(Env *env, PendingBilinear **handle) {
    record_free(env, handle);
}

PendingBilinear *pending_bilinear_new(Env *env, int32_t cap, int32_t nz_cap) {
    PendingBilinear *b = env_new<PendingBilinear>(env);
    if (b == nullptr) return nullptr;
    if (pending_bilinear_reserve(env, b, cap, nz_cap) != 0) env_delete(env, b);
    return b;
}

void pending_cones_free(Env *env, PendingCones **handle) {
    record_free(env, handle);
}

PendingCones *pending_cones_new(Env *env, int32_t cone_cap, int32_t member_cap) {
    PendingCones *c = env_new<PendingCones>(env);
    if (c == nullptr) return nullptr;
    int rc = 0;
    if (cone_cap > 0) {
        rc = c->beg.reserve_zeroed(env, int64_t(cone_cap) + 1);
        c->cone_cap = cone_cap;
    }
    if (rc == 0 && member_cap > 0) {
        rc = c->ind.reserve(env, member_cap);
        c->member_cap = member_cap;
    }
    // A capacity may already be set although its reservation failed, but the record is deleted
    // here, so the caller gets null and never sees it.
    if (rc != 0) env_delete(env, c);
    return c;
}

void pending_bounds_free(Env *env, PendingBounds **handle) {
    record_free(env, handle);
}

PendingBounds *pending_bounds_new(Env *env, int32_t col_cap, int32_t list_cap) {
    PendingBounds *b = env_new<PendingBounds>(env);
    if (b == nullptr) return nullptr;
    if (pending_bounds_reserve_new(env, b, col_cap, list_cap) != 0) env_delete(env, b);
    return b;
}

// Both lists share list_cap, which is why pending_bounds_make_room measures the longer one.
int pending_bounds_reserve(Env *env, PendingBounds *b, int32_t list_cap) {
    if (list_cap <= b->list_cap) return 0;
    KSM_TRY(b->lower_list.reserve(env, list_cap));
    KSM_TRY(b->upper_list.reserve(env, list_cap));
    b->list_cap = list_cap;
    return 0;
}

// Frees the inner vectors, then the array of pointers, then the record; the reverse order would
// lose the pointers.
void pending_mip_starts_free(Env *env, MipStartPending **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    MipStartPending *s = *handle;
    if (s->vectors != nullptr) {
        // Runs over the capacity and not a count of used slots, so unused slots must hold null.
        for (int32_t i = 0; i < s->vector_cap; i++) env_free(env, s->vectors[i]);
    }
    env_free_clear(env, s->vectors);
    env_free(env, s);
    *handle = nullptr;
}

// ---- Room for appends ----

namespace {

// Room for k more entries (rows or variables) with z more nonzeros in the
// buffer of *handle, made when missing with some slack, grown by half when
// short.  `held` and `cap` name the buffer's entry count and capacity.
template <typename Buffer>
int buffer_make_room(Env *env, Buffer **handle, int32_t k, int64_t z, int32_t Buffer::*held,
                     int32_t Buffer::*cap, Buffer *(*make)(Env *, int32_t, int64_t),
                     int (*grow)(Env *, Buffer *, int32_t, int64_t)) {
    // The limits are tested before anything is allocated or changed, so a refused request leaves
    // the buffer as it was. On success *handle is non-null and has room, but the entry counts stay
    // the same; the caller raises them when it appends.
    if (k < 0 || z < 0) return ERR_INVALID_ARGUMENT;
    Buffer *b = *handle;
    int64_t held_entries = b != nullptr ? b->*held : 0;
    int64_t held_nz = b != nullptr ? b->num_nz : 0;
    // The first test subtracts instead of adding, so that held_nz + z cannot overflow before it is
    // checked. The second makes sure that 1.5 times the padded total still fits int64_t.
    if (z > ARRAY_ELEMENTS_LIMIT - held_nz - 1000 ||
        double(held_nz + z + 1000) * 1.5 >= 9223372036854775808.0)
        return ERR_OUT_OF_MEMORY;
    // Padded totals above 1431655764 are refused, since 1.5 times such a number no longer fits
    // int32_t. This also makes k + 50 and the casts below fit.
    if (double(held_entries + k + 50) * 1.5 > double(INT32_LIMIT)) return ERR_OUT_OF_MEMORY;
    if (b == nullptr) {
        // A first request for 10 entries and 200 nonzeros makes room for 60 and 1200.
        b = make(env, k + 50, z + 1000);
        if (b == nullptr) return ERR_OUT_OF_MEMORY;
        *handle = b;
        return 0;
    }
    // Growth starts from the padded need, not from the old capacity. With 1200 nonzeros held in a
    // full buffer, 100 more give 1200 + 100 + 1000 = 2300, and half again is 3450. Entries work
    // alike: a full 60 plus 1 gives 111, grown to 166.
    int64_t nz_cap = b->nz_cap < held_nz + z ? grown_by_half(held_nz + z + 1000) : b->nz_cap;
    int32_t entry_cap = b->*cap < held_entries + k
                            ? int32_t(grown_by_half(held_entries + k + 50))
                            : b->*cap;
    // A capacity that was long enough is passed unchanged, which the grow function ignores. Should
    // growth fail, *handle still owns the buffer with its entries.
    return grow(env, b, entry_cap, nz_cap);
}

}  // namespace

int pending_rows_make_room(Env *env, PendingRows **handle, int32_t k, int64_t z) {
    return buffer_make_room(env, handle, k, z, &PendingRows::num_rows, &PendingRows::row_cap,
                            pending_rows_new, pending_rows_grow);
}

int pending_cols_make_room(Env *env, PendingCols **handle, int32_t k, int64_t z) {
    return buffer_make_room(env, handle, k, z, &PendingCols::num_cols, &PendingCols::col_cap,
                            pending_cols_new, pending_cols_grow);
}

int pending_sos_make_room(Env *env, PendingSos **handle, int32_t k, int32_t members) {
    // Same scheme as buffer_make_room, except that members are counted in int32_t, so both totals
    // are tested against the 32-bit limit.
    if (k < 0 || members < 0) return ERR_INVALID_ARGUMENT;
    PendingSos *s = *handle;
    int64_t held_sos = s != nullptr ? s->num_sos : 0;
    int64_t held_members = s != nullptr ? s->num_members : 0;
    if (double(held_members + members + 1000) * 1.5 > double(INT32_LIMIT) ||
        double(held_sos + k + 50) * 1.5 > double(INT32_LIMIT))
        return ERR_OUT_OF_MEMORY;
    // The first buffer gets exactly the requested sizes with no slack; padding begins with the
    // first growth.
    if (s == nullptr) {
        s = pending_sos_new(env, k, members);
        if (s == nullptr) return ERR_OUT_OF_MEMORY;
        *handle = s;
        return 0;
    }
    // A full buffer of 6 members asked for 3 more goes to 6 + 3 + 1000 = 1009, grown by half to
    // 1513.
    int32_t member_cap = s->member_cap < held_members + members
                             ? int32_t(grown_by_half(held_members + members + 1000))
                             : s->member_cap;
    int32_t sos_cap =
        s->sos_cap < held_sos + k ? int32_t(grown_by_half(held_sos + k + 50)) : s->sos_cap;
    return pending_sos_grow(env, s, sos_cap, member_cap);
}

int pending_triplets_make_room(Env *env, PendingTriplets **handle, int64_t k) {
    if (k < 0) return ERR_INVALID_ARGUMENT;
    PendingTriplets *t = *handle;
    int64_t count = t != nullptr ? t->count : 0;
    // Holding both numbers to half the limit keeps count + k, and the capacity computed below,
    // within int64_t.
    if (k > ARRAY_ELEMENTS_LIMIT / 2 - 1000 || count > ARRAY_ELEMENTS_LIMIT / 2)
        return ERR_OUT_OF_MEMORY;
    if (t == nullptr) {
        t = pending_triplets_new(env, k + 1000);
        if (t == nullptr) return ERR_OUT_OF_MEMORY;
        *handle = t;
        return 0;
    }
    if (count + k <= t->cap) return 0;
    // The new capacity covers the held terms, a tenth more, the request and 1000 spare. With 1000
    // held and 500 requested it is 500 + 1000 + 1100 = 2600.
    return pending_triplets_grow(env, t, k + 1000 + int64_t(1.1 * double(count)));
}

// Makes room for k more entries in either bound list. The first call also makes the bound arrays,
// with the record's col_cap entries so that they match the other per-variable arrays, and lists of
// at least 1024 entries.
int pending_bounds_make_room(Env *env, PendingUpdate *p, int32_t k) {
    if (k < 0) return ERR_INVALID_ARGUMENT;
    if (p->bounds == nullptr) {
        p->bounds = pending_bounds_new(env, p->col_cap, std::max<int32_t>(1024, k));
        return p->bounds != nullptr ? 0 : ERR_OUT_OF_MEMORY;
    }
    PendingBounds *b = p->bounds;
    // The caller does not say which list it will extend, so the longer one decides.
    int32_t held = std::max(b->num_lower, b->num_upper);
    if (b->list_cap - held >= k) return 0;
    // With 900 entries held and 100 requested, this is 1000 * 1.4 + 1 = 1401; if just 1200
    // variables are visible, the capacity stops at 1200. That cap rests on a list naming a
    // variable at most once.
    double wanted = double(int64_t(k) + held) * 1.4 + 1.0;
    int32_t cap = wanted >= double(p->vis_vars) ? p->vis_vars : int32_t(wanted);
    return pending_bounds_reserve(env, b, cap);
}
