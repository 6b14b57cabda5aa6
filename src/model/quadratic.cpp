// Adding quadratic constraints, second-order cones, bilinear constraints and
// quadratic objective terms, and the value checks these and other editing
// calls share.
//
// Like every edit these calls only append to buffers of the pending record;
// the model update moves the buffered items into the model data.  A failing
// exported adder discards every pending edit of the model.
#include "model/quadratic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/add_items.h"
#include "model/model.h"
#include "model/pending.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/sparse_merge.h"

namespace {

// Ceiling for the capacities computed here. It lies below the int32 maximum of 2147483647, so a
// capacity within it, and that capacity plus one, still fits the int32 counters the 64-bit sums
// are cast back to.
constexpr int64_t QC_LIMIT = 2000000000;

// Writes a value-check message into an empty, unfrozen message buffer
// without changing the recorded error code.
void check_message(Env *env, const char *text, int index) {
    if (env->context.error_frozen) return;
    // set_env_error records a code along with the text, so the earlier code is saved here and put
    // back at the end. The check's caller gets the error as a return value instead.
    int32_t code = env->context.error_code;
    if (index >= 0)
        set_env_error(env, ERR_INVALID_ARGUMENT, 0, text, index);
    else
        set_env_error(env, ERR_INVALID_ARGUMENT, 0, "%s", text);
    env->context.error_code = code;
}

// A new all-zero col_scratch of the pending record when it has none.
int scratch_ensure(Env *env, PendingUpdate *pending) {
    // An existing array is reused as it stands, so whoever marks entries in it must zero them
    // again before returning. At least one entry is allocated, so that a null result means lack of
    // memory even for a model without columns.
    if (pending->col_scratch != nullptr) return 0;
    pending->col_scratch = static_cast<int32_t *>(
        env_calloc(env, size_t(std::max(pending->col_cap, 1)), sizeof(int32_t)));
    return pending->col_scratch != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

// The failure path of the exported adders: the scratch array released, the
// operation's message (kept behind a message of the failing step), every
// pending edit discarded, then the default text of the code.
int quad_add_fail(Model *model, int code, const char *what) {
    Env *env = model->env;
    PendingUpdate *pending = model->pending;
    // The pending record can still be null here, because the adders check counts and null arrays
    // before they ensure that it exists.
    if (pending != nullptr) env_free_clear(env, pending->col_scratch);
    set_model_error(model, code, 0, "%s", what);
    pending_update_clear(env, pending);
    set_default_error_message(env, code);
    return code;
}

// Room in the constraint, linear-term and quadratic-term arrays of the
// pending buffer for one more constraint with the given term counts.
int qc_make_room(Env *env, Model *model, PendingQConstrs *qc, int64_t lin, int64_t quad) {
    // Growth is by a fifth plus 50: a full buffer of 50 constraints goes to 110. Clamping to
    // QC_LIMIT means the error below is reached only when the count itself has arrived at the
    // limit.
    if (qc->count >= qc->cap) {
        int64_t cap = std::min<int64_t>(int64_t(double(qc->count) * 1.2) + 50, QC_LIMIT);
        if (cap <= qc->count) {
            set_model_error(model, ERR_EXCEED_2B_NONZEROS, 1,
                            "Model has more than 2 billion quadratic constraints");
            return ERR_EXCEED_2B_NONZEROS;
        }
        // The start arrays hold one entry more than there are constraints, since constraint i
        // spans beg[i] to beg[i + 1]. A newly made array needs its leading 0 before the first
        // append writes entry 1.
        bool fresh = qc->lin_beg.empty() || qc->quad_beg.empty();
        KSM_TRY(qc->lin_beg.reserve_zeroed(env, cap + 1));
        KSM_TRY(qc->quad_beg.reserve_zeroed(env, cap + 1));
        KSM_TRY(qc->sense.reserve(env, cap));
        KSM_TRY(qc->rhs.reserve(env, cap));
        KSM_TRY(qc->name.reserve_zeroed(env, cap));
        if (fresh) {
            qc->lin_beg[0] = 0;
            qc->quad_beg[0] = 0;
        }
        // The capacity is raised after every array has grown. If one reserve fails midway, the old
        // value still holds for all of them.
        qc->cap = int32_t(cap);
    }
    // The sum is taken in 64 bits because two int32 counts can overflow. The caller passes raw
    // term counts, before merging, so the room covers the unmerged input: a need of 10 reserves
    // 112 entries.
    int64_t need = int64_t(qc->lin_nz) + lin;
    if (need > qc->lin_cap) {
        int64_t cap = std::min<int64_t>(int64_t(double(need) * 1.2) + 100, QC_LIMIT);
        if (cap < need) {
            set_model_error(model, ERR_EXCEED_2B_NONZEROS, 1,
                            "Quadratic constraints have more than 2 billion non-zeros");
            return ERR_EXCEED_2B_NONZEROS;
        }
        KSM_TRY(qc->lin_ind.reserve(env, cap));
        KSM_TRY(qc->lin_val.reserve(env, cap));
        qc->lin_cap = int32_t(cap);
    }
    // Same scheme for the product terms, whose row, column and value arrays share one capacity.
    need = int64_t(qc->quad_nz) + quad;
    if (need > qc->quad_cap) {
        int64_t cap = std::min<int64_t>(int64_t(double(need) * 1.2) + 100, QC_LIMIT);
        if (cap < need) {
            set_model_error(model, ERR_EXCEED_2B_NONZEROS, 1,
                            "Quadratic constraints have more than 2 billion non-zeros");
            return ERR_EXCEED_2B_NONZEROS;
        }
        KSM_TRY(qc->quad_row.reserve(env, cap));
        KSM_TRY(qc->quad_col.reserve(env, cap));
        KSM_TRY(qc->quad_val.reserve(env, cap));
        qc->quad_cap = int32_t(cap);
    }
    return 0;
}

// Copies a name into the model data's name pool.
char *pool_copy_name(Env *env, ModelData *data, const char *name) {
    // The terminating zero is counted and copied too. The copy lives in the model data's pool, so
    // the pending arrays hold plain pointers to it; null tells the caller that memory ran out.
    size_t len = std::strlen(name);
    char *copy = static_cast<char *>(pool_alloc(env, data->names.name_pool, len + 1));
    if (copy != nullptr) std::memcpy(copy, name, len + 1);
    return copy;
}

// The values of a new quadratic constraint are finite (its right-hand side
// not NaN), and the model has its pending update.
int qconstr_values_check(Model *model, int numlnz, const double *lval, int numqnz,
                         const double *qval, double rhs) {
    KSM_TRY(check_double_array_finite(model->env, numlnz, lval));
    KSM_TRY(check_double_array_finite(model->env, numqnz, qval));
    // An infinite right-hand side passes, unlike an infinite coefficient. The pending record is
    // ensured last, so bad values are refused before it is asked for.
    KSM_TRY(check_double_nan(model->env, rhs));
    return pending_update_ensure(model);
}

// The model's pending update with its column scratch.
int pending_scratch_ensure(Model *model) {
    KSM_TRY(pending_update_ensure(model));
    return scratch_ensure(model->env, model->pending);
}

// New quadratic objective terms are finite, and the model has its pending
// update.
int qp_terms_check(Model *model, int numqnz, const double *qval) {
    KSM_TRY(check_double_array_finite(model->env, numqnz, qval));
    return pending_update_ensure(model);
}

}  // namespace

// ---- Value checks ----

int check_double_array_finite(Env *env, int n, const double *values) {
    if (env == nullptr) return ERR_INVALID_ARGUMENT;
    // A null array counts as finite, so callers that require the array must test the pointer
    // themselves. A zero or negative n also passes, and the message names the first offending
    // element.
    if (values == nullptr) return 0;
    for (int i = 0; i < n; i++) {
        if (!std::isfinite(values[i])) {
            check_message(env, "Element %d of a double array is Nan or Inf.", i);
            return ERR_INVALID_ARGUMENT;
        }
    }
    return 0;
}

// Accepts infinities, which makes it fit for right-hand sides; check_double_finite is the stricter
// form. The index -1 picks the message without an element number.
int check_double_nan(Env *env, double x) {
    if (env == nullptr) return ERR_INVALID_ARGUMENT;
    if (!std::isnan(x)) return 0;
    check_message(env, "Double value is Nan.", -1);
    return ERR_INVALID_ARGUMENT;
}

int check_double_finite(Env *env, double x) {
    if (env == nullptr) return ERR_INVALID_ARGUMENT;
    if (std::isfinite(x)) return 0;
    check_message(env, "Double value is Nan or Inf.", -1);
    return ERR_INVALID_ARGUMENT;
}

// ---- Quadratic constraints ----

int pending_qconstr_append(Env *env, Model *model, PendingQConstrs *qc, int numlnz, const int *lind,
                           const double *lval, int numqnz, const int *qrow, const int *qcol,
                           const double *qval, char sense, double rhs) {
    // Appends one constraint behind those already buffered: raw terms are copied past the used
    // part, merged there in place, and become part of the buffer once the counters advance at the
    // end. A negative count is treated as zero. Indices and values are taken as given, so the
    // caller checks them first.
    int lin = numlnz > 0 ? numlnz : 0;
    int quad = numqnz > 0 ? numqnz : 0;
    char stored = constr_sense_normalize(sense);
    // The sense is settled before any array grows, so an unknown one leaves the buffer as it was.
    if (stored == 0) {
        set_env_error(env, ERR_INVALID_ARGUMENT, 1, "Invalid constraint sense: '%c'", sense);
        return ERR_INVALID_ARGUMENT;
    }
    KSM_TRY(qc_make_room(env, model, qc, lin, quad));
    const double tol = env->pv.KEST_PAR_ZERO;
    int dropped = 0;

    // These pointers must be taken after qc_make_room, which may move the arrays.
    int32_t *ind = qc->lin_ind.data() + qc->lin_nz;
    double *val = qc->lin_val.data() + qc->lin_nz;
    if (lin > 0) {
        std::memcpy(ind, lind, size_t(lin) * sizeof(int32_t));
        std::memcpy(val, lval, size_t(lin) * sizeof(double));
        int lost = 0;
        // The merge gets the count by address, and lin_nz later advances by what it leaves there.
        // Entries beyond that count are overwritten by the next append.
        merge_sparse_terms(&lin, ind, val, tol, &lost, 0);
        dropped += lost;
    }
    int32_t *row = qc->quad_row.data() + qc->quad_nz;
    int32_t *col = qc->quad_col.data() + qc->quad_nz;
    double *qv = qc->quad_val.data() + qc->quad_nz;
    if (quad > 0) {
        // Each pair is stored with the smaller index first, so that x3*x1 and x1*x3 both become
        // (1, 3) and the merge can see them as the same product.
        for (int k = 0; k < quad; k++) {
            row[k] = std::min(qrow[k], qcol[k]);
            col[k] = std::max(qrow[k], qcol[k]);
        }
        std::memcpy(qv, qval, size_t(quad) * sizeof(double));
        int lost = 0;
        merge_sparse_triples(&quad, row, col, qv, tol, &lost);
        dropped += lost;
    }
    // The flag lives in the pending buffer, so the warning is logged once per buffer however many
    // constraints lose terms.
    if (dropped > 0 && !qc->warned) {
        log_printf(env,
                   "Warning: zero or small (< 1e-13) coefficients in quadratic constraints, "
                   "ignored\n");
        qc->warned = 1;
    }
    // Nothing below can fail, so a constraint is either recorded whole or not at all. With 3 and
    // then 2 linear terms kept, lin_beg reads 0, 3, 5. The name starts as null; KSMaddqconstr
    // fills it in afterwards.
    int32_t i = qc->count;
    qc->sense[i] = stored;
    qc->rhs[i] = rhs;
    qc->name[i] = nullptr;
    qc->lin_nz += lin;
    qc->quad_nz += quad;
    qc->lin_beg[i + 1] = qc->lin_nz;
    qc->quad_beg[i + 1] = qc->quad_nz;
    qc->count = i + 1;
    return 0;
}

extern "C" KSM_API int KSMaddqconstr(KSMmodel *model, int numlnz, const int *lind,
                                     const double *lval, int numqnz, const int *qrow,
                                     const int *qcol, const double *qval, char sense, double rhs,
                                     const char *constrname) {
    const char *what = "Problem adding quadratic constraint";
    int rc = 0;
    KSM_TRY(begin_model_edit(model));
    Env *env = model->env;
    if ((rc = check_model_count(model, "numlnz", numlnz)) != 0 ||
        (rc = check_model_count(model, "numqnz", numqnz)) != 0)
        return quad_add_fail(model, rc, what);
    if (numlnz >= 1 && (lind == nullptr || lval == nullptr))
        return quad_add_fail(model, ERR_NULL_ARGUMENT, what);
    if (numqnz >= 1 && (qrow == nullptr || qcol == nullptr || qval == nullptr))
        return quad_add_fail(model, ERR_NULL_ARGUMENT, what);
    // This call also ensures the pending record, which is why model->pending is read after it.
    rc = qconstr_values_check(model, numlnz, lval, numqnz, qval, rhs);
    if (rc != 0) return quad_add_fail(model, rc, what);
    PendingUpdate *pending = model->pending;
    const int32_t limit = pending->vis_vars;
    auto outside = [limit](int j) { return j < 0 || j >= limit; };
    bool found = false;
    int bad = 0;
    // The search stops at the first bad index, linear terms before products. With a limit of 5,
    // the product (2, 9) passes on its row and reports 9.
    for (int k = 0; k < numlnz && !found; k++)
        if ((found = outside(lind[k]))) bad = lind[k];
    for (int k = 0; k < numqnz && !found; k++) {
        if ((found = outside(qrow[k])))
            bad = qrow[k];
        else if ((found = outside(qcol[k])))
            bad = qcol[k];
    }
    if (found) {
        set_env_error(env, ERR_INDEX_OUT_OF_RANGE, 1, "Variable index '%d' out of range in cone",
                      bad);
        return quad_add_fail(model, ERR_INDEX_OUT_OF_RANGE, what);
    }
    if (pending->qconstrs == nullptr) {
        pending->qconstrs = pending_qconstrs_new(env, 0, 0, 0);
        if (pending->qconstrs == nullptr) return quad_add_fail(model, ERR_OUT_OF_MEMORY, what);
    }
    PendingQConstrs *qc = pending->qconstrs;
    // The append raises the count, so the slot is noted beforehand for attaching the name.
    const int32_t index = qc->count;
    rc = pending_qconstr_append(env, model, qc, numlnz, lind, lval, numqnz, qrow, qcol, qval, sense,
                                rhs);
    if (rc != 0) return quad_add_fail(model, rc, what);

    ModelData *data = model->data;
    // Without a name pool, with IgnoreNames set, or for a null or empty name, the slot keeps the
    // null written by the append.
    if (data->names.name_pool != nullptr && env->pv.IgnoreNames == 0 && constrname != nullptr &&
        constrname[0] != '\0') {
        rc = check_name_length(model, constrname);
        // The constraint is already buffered at this point. The failure path discards the pending
        // edits, so it does not stay behind without its name.
        if (rc != 0) return quad_add_fail(model, rc, what);
        char *copy = pool_copy_name(env, data, constrname);
        if (copy == nullptr) return quad_add_fail(model, ERR_OUT_OF_MEMORY, what);
        qc->name[index] = copy;
    }
    set_default_error_message(env, 0);
    return 0;
}

// ---- Cones ----

extern "C" KSM_API int KSMaddcone(KSMmodel *model, int nummembers, const int *ind) {
    const char *what = "Problem adding cone";
    int rc = 0;
    KSM_TRY(begin_model_edit(model));
    if ((rc = check_model_count(model, "nummembers", nummembers)) != 0)
        return quad_add_fail(model, rc, what);
    // An empty cone is accepted and adds nothing, even with a null index array.
    if (nummembers == 0) return 0;
    if (ind == nullptr) return quad_add_fail(model, ERR_NULL_ARGUMENT, what);
    Env *env = model->env;
    rc = pending_scratch_ensure(model);
    if (rc != 0) return quad_add_fail(model, rc, what);
    PendingUpdate *pending = model->pending;

    // The scratch array marks members already seen, which finds duplicates in one pass. For the
    // members 4, 2, 4 the third step meets the mark on 4 and stops with k = 2. The range test
    // comes first because j indexes the array.
    int32_t *scratch = pending->col_scratch;
    int k = 0;
    for (; k < nummembers; k++) {
        int j = ind[k];
        if (j < 0 || j >= pending->vis_vars) {
            rc = ERR_INDEX_OUT_OF_RANGE;
            break;
        }
        if (scratch[j] != 0) {
            rc = ERR_DUPLICATES;
            break;
        }
        scratch[j] = 1;
    }
    // Runs on success and failure alike, as the next call relies on an all-zero array. Exactly the
    // first k members were marked; the one that stopped the loop set no mark of its own.
    for (int q = 0; q < k; q++) scratch[ind[q]] = 0;
    if (rc != 0) return quad_add_fail(model, rc, what);

    PendingCones *c = pending->cones;
    if (c == nullptr) {
        c = pending_cones_new(env, 1, nummembers);
        if (c == nullptr) return quad_add_fail(model, ERR_OUT_OF_MEMORY, what);
        pending->cones = c;
    }
    if (c->num_cones >= c->cone_cap || c->beg.empty()) {
        // Growth is by a tenth plus 10, so 10 full slots become 21. Exceeding QC_LIMIT is reported
        // as out of memory, with no clamping as in qc_make_room.
        int64_t cap = int64_t(double(c->num_cones) * 1.1) + 10;
        if (cap > QC_LIMIT) return quad_add_fail(model, ERR_OUT_OF_MEMORY, what);
        bool fresh = c->beg.empty();
        rc = c->beg.reserve(env, cap + 1);
        if (rc != 0) return quad_add_fail(model, rc, what);
        if (fresh) c->beg[0] = 0;
        c->cone_cap = int32_t(cap);
    }
    int64_t need = int64_t(c->num_members) + nummembers;
    if (need > c->member_cap) {
        int64_t cap = int64_t(double(need) * 1.1) + 10;
        if (cap > QC_LIMIT) return quad_add_fail(model, ERR_OUT_OF_MEMORY, what);
        rc = c->ind.reserve(env, cap);
        if (rc != 0) return quad_add_fail(model, rc, what);
        c->member_cap = int32_t(cap);
    }
    if (c->num_cones == 0) c->beg[0] = 0;
    // Members keep the caller's order. The copy and the counters come after both arrays have room,
    // and the new end offset closes this cone and starts the next.
    std::memcpy(c->ind.data() + c->num_members, ind, size_t(nummembers) * sizeof(int32_t));
    c->num_members += nummembers;
    c->num_cones++;
    c->beg[c->num_cones] = c->num_members;
    clear_error(env);
    return 0;
}

// ---- Bilinear constraints ----

int pending_bilinear_add(Env *env, Model *model, int numlnz, const int *lind, const double *lval,
                         int var1, int var2, double coef, char sense, double rhs, const char *name,
                         int negate) {
    // With negate set, a '>' constraint is turned into '<' by flipping every sign: x*y + 2z > 3 is
    // stored as -x*y - 2z < -3. Other senses keep factor 1. Failures come back as plain codes,
    // without discarding pending edits as the exported adders do.
    double factor = 1.0;
    if (negate && sense == '>') {
        factor = -1.0;
        sense = '<';
    }
    KSM_TRY(pending_update_ensure(model));
    PendingUpdate *pending = model->pending;
    if (pending->bilinear == nullptr) {
        pending->bilinear = pending_bilinear_new(env, 0, 0);
        if (pending->bilinear == nullptr) return ERR_OUT_OF_MEMORY;
    }
    PendingBilinear *b = pending->bilinear;
    if (b->count >= b->cap || b->beg.empty()) {
        int64_t cap = int64_t(double(b->count) * 1.1) + 10;
        if (cap > QC_LIMIT) return ERR_OUT_OF_MEMORY;
        bool fresh = b->beg.empty();
        KSM_TRY(b->beg.reserve(env, cap + 1));
        KSM_TRY(b->factor1.reserve(env, cap));
        KSM_TRY(b->factor2.reserve(env, cap));
        KSM_TRY(b->coef.reserve(env, cap));
        KSM_TRY(b->sense.reserve(env, cap));
        KSM_TRY(b->rhs.reserve(env, cap));
        KSM_TRY(b->name.reserve_zeroed(env, cap));
        if (fresh) b->beg[0] = 0;
        b->cap = int32_t(cap);
    }
    const int lin = numlnz > 0 ? numlnz : 0;
    // The end offset of the last constraint doubles as the number of linear entries in use, so
    // there is no separate counter to keep in step.
    const int32_t held = b->count > 0 ? b->beg[b->count] : 0;
    int64_t need = int64_t(held) + lin;
    if (need > b->nz_cap) {
        int64_t cap = int64_t(double(need) * 1.1) + 10;
        if (cap > QC_LIMIT) return ERR_OUT_OF_MEMORY;
        KSM_TRY(b->ind.reserve(env, cap));
        KSM_TRY(b->val.reserve(env, cap));
        b->nz_cap = int32_t(cap);
    }

    // The name is checked and copied before any entry of the new constraint is written, so a
    // failure here leaves the count and offsets unchanged.
    char *copy = nullptr;
    ModelData *data = model->data;
    if (data != nullptr && data->names.name_pool != nullptr && name != nullptr && name[0] != '\0') {
        KSM_TRY(check_name_length(model, name));
        copy = pool_copy_name(env, data, name);
        if (copy == nullptr) return ERR_OUT_OF_MEMORY;
    }

    const double tol = env->pv.KEST_PAR_ZERO;
    int32_t at = held;
    for (int k = 0; k < lin; k++) {
        // Coefficients of magnitude at or below the tolerance are skipped; written as a negated
        // test, this skips NaN as well. Repeated columns stay separate entries, as nothing is
        // merged here. Room was reserved for all terms, so fewer may be used.
        if (!(std::fabs(lval[k]) > tol)) continue;
        b->ind[at] = lind[k];
        b->val[at] = factor * lval[k];
        at++;
    }
    int32_t i = b->count;
    if (i == 0) b->beg[0] = 0;
    // The factors are stored smaller index first, whichever way the caller gave them. The product
    // coefficient is kept even when it is zero, unlike the linear ones.
    b->factor1[i] = std::min(var1, var2);
    b->factor2[i] = std::max(var1, var2);
    b->coef[i] = factor * coef;
    b->sense[i] = sense;
    b->rhs[i] = factor * rhs;
    b->name[i] = copy;
    b->count = i + 1;
    b->beg[i + 1] = at;
    return 0;
}

// ---- Quadratic objective terms ----

extern "C" KSM_API int KSMaddqpterms(KSMmodel *model, int numqnz, const int *qrow, const int *qcol,
                                     const double *qval) {
    const char *what = "Problem adding quadratic coefficients";
    int rc = 0;
    KSM_TRY(begin_model_edit(model));
    if ((rc = check_model_count(model, "numqnz", numqnz)) != 0)
        return quad_add_fail(model, rc, what);
    if (numqnz == 0) return 0;
    Env *env = model->env;
    if (qrow == nullptr || qcol == nullptr || qval == nullptr)
        return quad_add_fail(model, ERR_NULL_ARGUMENT, what);
    rc = qp_terms_check(model, numqnz, qval);
    if (rc != 0) return quad_add_fail(model, rc, what);
    PendingUpdate *pending = model->pending;
    // All indices are checked before the first term is written, so the copy loop below needs no
    // error exit.
    for (int k = 0; k < numqnz; k++) {
        if (qrow[k] < 0 || qrow[k] >= pending->vis_vars || qcol[k] < 0 ||
            qcol[k] >= pending->vis_vars)
            return quad_add_fail(model, ERR_INDEX_OUT_OF_RANGE, what);
    }
    rc = pending_triplets_make_room(env, &pending->q_terms, numqnz);
    if (rc != 0) return quad_add_fail(model, rc, what);
    // Read after making room, since that call receives the pointer's address and may set it.
    PendingTriplets *t = pending->q_terms;
    for (int k = 0; k < numqnz; k++) {
        // Terms go in behind the existing ones, smaller index first: with 5 held, the first new
        // one lands in slot 5. Duplicates and zeros are appended unmerged, and the count advances
        // after the loop because the slots are computed from it.
        t->row[t->count + k] = std::min(qrow[k], qcol[k]);
        t->col[t->count + k] = std::max(qrow[k], qcol[k]);
        t->val[t->count + k] = qval[k];
    }
    t->count += numqnz;
    return 0;
}
