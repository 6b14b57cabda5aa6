// The model update's appliers of the quadratic objective, the quadratic
// constraints, the bilinear constraints and the cones, with their
// renumbering when variables are deleted.
//
// Each applier is a prepare step, which checks and reserves every
// allocation (grown capacities of the model data's arrays, or new arrays
// kept in the update's ConstrUpdateReserve), and a commit step that only
// uses what was reserved and cannot fail.  Arrays that another step of the
// same update may replace (the name and tag slots) are not grown in place:
// a new array is reserved and the current slots are copied into it at the
// commit.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/pending.h"
#include "model/quadratic.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"

namespace {

// Below the int32_t maximum of 2147483647, so a 64-bit total that passes this limit can be
// narrowed to int32_t for the counts, starts and capacities.
constexpr int64_t QC_NONZERO_LIMIT = 2000000000;

// Grows a model-data array to at least count elements (contents kept; the
// new part is not initialized).  0 or 10001; on failure the array is as it
// was.
template <typename T>
int grow_to(Env *env, T *&array, int64_t count) {
    // A request for zero elements still asks for one, so a zero count never reaches the resize.
    return env_array_resize(env, array, count < 1 ? 1 : count);
}

// A new array of count elements (at least one), zero-filled.
template <typename T>
T *new_zeroed(Env *env, int64_t count) {
    // Returns null when memory runs out. The prepare steps test the result, sometimes several
    // results together.
    return static_cast<T *>(env_calloc(env, size_t(std::max<int64_t>(count, 1)), sizeof(T)));
}

// The per-variable lists of quadratic and bilinear constraints are derived
// from the constraints; once those change they are stale.
void drop_qc_var_lists(Env *env, ModelData *d) {
    // All eight arrays go together, so no start array is left beside lists of another state.
    // Commits that append or renumber constraints call this after their writes.
    env_free_clear(env, d->quad.qc_var_beg);
    env_free_clear(env, d->quad.qc_var_con);
    env_free_clear(env, d->quad.qc_var_partner);
    env_free_clear(env, d->quad.qc_var_coef);
    env_free_clear(env, d->quad.qc_prod_beg);
    env_free_clear(env, d->quad.qc_prod_con);
    env_free_clear(env, d->quad.qc_prod_partner);
    env_free_clear(env, d->quad.qc_prod_coef);
}

// Installs a reserved slot array of at least keep entries in place of
// *current, copying the first keep slots.  With absent current slots the
// reserved array is installed only when wanted.
void install_slots(Env *env, char **&current, char **&reserved, int32_t keep, bool wanted) {
    // Nothing was reserved, or an earlier call already took the array.
    if (reserved == nullptr) return;
    // The array stays absent here, which reads the same as a slot array full of nulls.
    if (current == nullptr && !wanted) {
        env_free_clear(env, reserved);
        return;
    }
    // Only the pointers are copied; the strings stay where they are. Slots from keep onward remain
    // null because the callers reserve with new_zeroed.
    if (current != nullptr && keep > 0)
        std::memcpy(reserved, current, size_t(keep) * sizeof(char *));
    // Frees the old pointer array, not its strings. Clearing reserved afterwards moves ownership
    // to the model data, so the release of the reserve does not free the array again.
    env_free(env, current);
    current = reserved;
    reserved = nullptr;
}

// Decides whether a model without a name array needs one: additions that are all unnamed leave it
// absent.
bool any_name(char *const *names, int32_t count) {
    if (names == nullptr) return false;
    for (int32_t i = 0; i < count; i++)
        if (names[i] != nullptr) return true;
    return false;
}

}  // namespace

// Created on first use and then shared by the prepare steps of one update. The zero fill matters:
// a null field means that its step reserved nothing, which the commits test and the release relies
// on. Returns null when memory runs out, so callers must check.
ConstrUpdateReserve *update_constr_reserve(UpdateContext *uc) {
    if (uc->constr_reserve == nullptr)
        uc->constr_reserve =
            static_cast<ConstrUpdateReserve *>(env_calloc(uc->env, 1, sizeof(ConstrUpdateReserve)));
    return uc->constr_reserve;
}

// Works after a finished update as well as after a failed prepare step. The commits null each
// field they hand to the model data, so what is freed here is scratch space and reservations that
// were not taken.
void update_release_constr_reserve(UpdateContext *uc) {
    auto *r = uc->constr_reserve;
    if (r == nullptr) return;
    Env *env = uc->env;
    env_free_clear(env, r->q_row);
    env_free_clear(env, r->q_col);
    env_free_clear(env, r->q_val);
    env_free_clear(env, r->q_start);
    env_free_clear(env, r->q_gcol);
    env_free_clear(env, r->q_gval);
    env_free_clear(env, r->q_acc);
    env_free_clear(env, r->q_seen);
    env_free_clear(env, r->q_order);
    sos_weight_work_free(env, &r->sos_work);
    env_free_clear(env, r->sos_iis);
    env_free_clear(env, r->qc_iis);
    env_free_clear(env, r->qc_sense);
    env_free_clear(env, r->qc_rhs);
    env_free_clear(env, r->qc_name);
    env_free_clear(env, r->qc_tag);
    env_free_clear(env, r->bl_name);
    env_free(env, r);
    uc->constr_reserve = nullptr;
}

// ---- Quadratic objective ----

int update_drop_q_prepare(UpdateContext *) {
    // The commit only frees arrays and resets counts, so there is nothing to reserve.
    return 0;
}

// Reads uc->pending without a test, so the update must have a pending record.
void update_drop_q_commit(UpdateContext *uc) {
    ModelData *d = uc->data;
    if (!uc->pending->delete_q) return;
    Env *env = uc->env;
    env_free_clear(env, d->quad.q_row);
    env_free_clear(env, d->quad.q_col);
    env_free_clear(env, d->quad.q_val);
    // The counts are cleared along with the arrays. A merge that commits afterwards then finds
    // zero stored terms and builds the objective from the pending ones alone.
    d->num_qnzs = 0;
    d->cap.qnzs = 0;
    d->nonconvex_flag = 0;
}

// Reserves both the final triplet arrays and the scratch space for the merge, all sized before any
// duplicates are summed. The model data is only read here.
int update_merge_q_terms_prepare(UpdateContext *uc) {
    PendingTriplets *t = uc->pending->q_terms;
    if (t == nullptr || t->count <= 0) return 0;
    ModelData *d = uc->data;
    // The stored terms are counted even when the update drops them: the
    // reservation is for the worst case.
    int64_t total = int64_t(d->num_qnzs) + t->count;
    // The sum is formed in 64 bits. For example, 1500000000 stored and 600000000 pending terms
    // give 2100000000 and are refused, even if summing duplicates would have brought the number
    // under the limit.
    if (total > QC_NONZERO_LIMIT) {
        set_model_error(uc->model, ERR_OUT_OF_MEMORY, 0,
                        "Quadratic objective has more than 2 billion non-zeros");
        return ERR_OUT_OF_MEMORY;
    }
    ConstrUpdateReserve *r = update_constr_reserve(uc);
    if (r == nullptr) return ERR_OUT_OF_MEMORY;
    Env *env = uc->env;
    // Pending terms may refer to variables added by this same update, so the row and column range
    // covers the count after the additions.
    int32_t n = std::max(uc->vars_after_add, d->num_vars);
    r->q_total = total;
    r->q_n = n;
    r->q_row = static_cast<int32_t *>(env_malloc(env, size_t(std::max<int64_t>(total, 1)) * 4));
    r->q_col = static_cast<int32_t *>(env_malloc(env, size_t(std::max<int64_t>(total, 1)) * 4));
    r->q_val = static_cast<double *>(env_malloc(env, size_t(std::max<int64_t>(total, 1)) * 8));
    r->q_gcol = static_cast<int32_t *>(env_malloc(env, size_t(std::max<int64_t>(total, 1)) * 4));
    r->q_gval = static_cast<double *>(env_malloc(env, size_t(std::max<int64_t>(total, 1)) * 8));
    // Two entries more than there are rows, because the commit counts row j at start[j + 2]; the
    // last row, n - 1, uses index n + 1.
    r->q_start = new_zeroed<int32_t>(env, int64_t(n) + 2);
    r->q_acc = new_zeroed<double>(env, n);
    r->q_seen = new_zeroed<int32_t>(env, n);
    r->q_order = new_zeroed<int32_t>(env, n);
    // One test serves all nine allocations. Those that succeeded are already held by the reserve,
    // so an early return does not leak them.
    if (r->q_row == nullptr || r->q_col == nullptr || r->q_val == nullptr || r->q_gcol == nullptr ||
        r->q_gval == nullptr || r->q_start == nullptr || r->q_acc == nullptr ||
        r->q_seen == nullptr || r->q_order == nullptr)
        return ERR_OUT_OF_MEMORY;
    return 0;
}

// Rebuilds the whole objective in three passes: a counting sort groups the terms by row, each row
// is summed by column, and the result replaces the stored arrays. Terms (i, j) and (j, i) lie in
// different rows and are not combined.
void update_merge_q_terms_commit(UpdateContext *uc) {
    PendingTriplets *t = uc->pending->q_terms;
    auto *r = uc->constr_reserve;
    // The reserve may exist because another step created it, so q_row is what shows that this step
    // has its arrays.
    if (t == nullptr || t->count <= 0 || r == nullptr || r->q_row == nullptr) return;
    Env *env = uc->env;
    ModelData *d = uc->data;
    const int32_t n = r->q_n;
    // Read at the commit, not taken from the prepare step, so it is zero if the stored objective
    // has been dropped in between.
    const int64_t q = d->num_qnzs;
    const double z = env->pv.KEST_PAR_ZERO;
    const double factor = 2.0 * double(d->model_sense);
    uc->model->updates.work += double(q);

    // Group the stored terms and then the pending ones by row, each group in
    // its own order: counts at row + 2, so that placing through row + 1
    // leaves start[j] .. start[j + 1] as row j's range.
    int32_t *start = r->q_start;
    // Terms with an index outside 0 .. n - 1 are skipped. The counting and the placing loops must
    // apply the same test, or the row ranges would not match what is written into them.
    auto in_range = [n](int32_t i, int32_t j) { return i >= 0 && i < n && j >= 0 && j < n; };
    // With n = 3 and terms in rows 0, 2 and 0, the counts are start[2] = 2 and start[4] = 1, and
    // the running sum makes start {0, 0, 2, 2, 3}. Placing then advances start[1] from 0 to 2 and
    // start[3] from 2 to 3, which leaves {0, 2, 2, 3, 3}: row 0 has 0 .. 2, row 1 is empty and row
    // 2 has 2 .. 3.
    for (int64_t k = 0; k < q; k++)
        if (in_range(d->quad.q_row[k], d->quad.q_col[k])) start[d->quad.q_row[k] + 2]++;
    for (int64_t k = 0; k < t->count; k++)
        if (in_range(t->row[k], t->col[k])) start[t->row[k] + 2]++;
    for (int32_t j = 2; j <= n + 1; j++) start[j] += start[j - 1];
    // Stored terms are placed before the pending ones, so within a row their columns come first in
    // the merged order.
    for (int64_t k = 0; k < q; k++) {
        if (!in_range(d->quad.q_row[k], d->quad.q_col[k])) continue;
        int32_t at = start[d->quad.q_row[k] + 1]++;
        r->q_gcol[at] = d->quad.q_col[k];
        r->q_gval[at] = d->quad.q_val[k];
    }
    for (int64_t k = 0; k < t->count; k++) {
        if (!in_range(t->row[k], t->col[k])) continue;
        int32_t at = start[t->row[k] + 1]++;
        r->q_gcol[at] = t->col[k];
        // Only pending values are scaled; the stored ones were copied unchanged above. With a
        // model_sense of 1, a pending 1.5 becomes 3.0, and with -1 it becomes -3.0.
        r->q_gval[at] = factor * t->val[k];
    }

    // Sum each row by column, columns in the order of their first
    // occurrence; sums of magnitude at most z vanish.
    int64_t out = 0;
    // A row with the entries (2, 1.0), (0, 3.0) and (2, -1.0) collects the columns 2 and 0 in that
    // order. Column 2 sums to 0 and is left out, so the row yields the single term (0, 3.0).
    for (int32_t j = 0; j < n; j++) {
        int32_t len = 0;
        for (int32_t k = start[j]; k < start[j + 1]; k++) {
            int32_t c = r->q_gcol[k];
            // The accumulator is reset when a column first appears in the row, so values left by
            // earlier rows do not leak into this sum.
            if (!r->q_seen[c]) {
                r->q_seen[c] = 1;
                r->q_acc[c] = 0.0;
                r->q_order[len++] = c;
            }
            r->q_acc[c] += r->q_gval[k];
        }
        for (int32_t k = 0; k < len; k++) {
            int32_t c = r->q_order[k];
            // Clearing just the columns met in this row leaves q_seen all zero for the next one,
            // without a pass over all n entries per row. It must happen for vanished sums too.
            r->q_seen[c] = 0;
            if (std::fabs(r->q_acc[c]) > z) {
                r->q_row[out] = j;
                r->q_col[out] = c;
                r->q_val[out] = r->q_acc[c];
                out++;
            }
        }
    }

    env_free_clear(env, d->quad.q_row);
    env_free_clear(env, d->quad.q_col);
    env_free_clear(env, d->quad.q_val);
    // When every sum vanished, the model data keeps null arrays and the reserved ones stay with
    // the reserve, which frees them.
    if (out > 0) {
        d->quad.q_row = r->q_row;
        d->quad.q_col = r->q_col;
        d->quad.q_val = r->q_val;
        r->q_row = nullptr;
        r->q_col = nullptr;
        r->q_val = nullptr;
    }
    // The capacity is recorded as the number of terms kept, although the arrays were allocated for
    // q_total of them.
    d->num_qnzs = int32_t(out);
    d->cap.qnzs = int32_t(out);
    d->nonconvex_flag = 0;
}

// ---- Quadratic constraints ----

namespace {

// What update_apply_qconstrs will do, counted from the pending record.
struct QcPlan {
    int32_t existing;  // constraints of the model data
    int32_t flagged;   // constraints covered by the flag words
    // Existing constraints whose flag word has QC_MARK_DELETE.
    int32_t removed;
    int32_t survivors;
    int32_t added;
    int32_t new_count;
    // Linear and quadratic term counts are kept apart and in 64 bits, so the prepare step can
    // compare each with the limit before anything is narrowed.
    int64_t new_lin;
    int64_t new_quad;
    // Set as soon as one flag word carries an IIS value, even if that constraint is also deleted.
    bool iis_values;
};

// Run by the prepare step and again by the commit. Both get the same plan only while the
// constraint count, the start arrays and the pending record stay unchanged in between. The pending
// constraint record must exist.
QcPlan qc_plan(const UpdateContext *uc) {
    const ModelData *d = uc->data;
    const PendingQConstrs *pq = uc->pending->qconstrs;
    QcPlan p{};
    p.existing = d->num_qconstrs;
    // The flag words may cover fewer constraints than the model has. With 5 constraints and 3 flag
    // words, constraints 3 and 4 are kept as they are.
    p.flagged = !pq->flags.empty() ? std::min(pq->num_flags, p.existing) : 0;
    // The entry after the last constraint's start is the total number of terms. It is not read
    // when there are no constraints, since the start array may then be absent.
    int64_t lin = p.existing > 0 ? d->quad.qc_lbeg[p.existing] : 0;
    int64_t quad = p.existing > 0 ? d->quad.qc_qbeg[p.existing] : 0;
    for (int32_t i = 0; i < p.flagged; i++) {
        int32_t f = pq->flags[i];
        if (f & QC_MARK_IIS_FORCE) p.iis_values = true;
        // With linear starts {0, 2, 5, 6} and constraint 1 deleted, the count drops from 6 to 3;
        // added constraints with 4 linear terms then bring new_lin to 7.
        if (f & QC_MARK_DELETE) {
            p.removed++;
            lin -= d->quad.qc_lbeg[i + 1] - d->quad.qc_lbeg[i];
            quad -= d->quad.qc_qbeg[i + 1] - d->quad.qc_qbeg[i];
        }
    }
    p.survivors = p.existing - p.removed;
    p.added = pq->count;
    p.new_count = p.survivors + p.added;
    p.new_lin = lin + (p.added > 0 ? pq->lin_nz : 0);
    p.new_quad = quad + (p.added > 0 ? pq->quad_nz : 0);
    return p;
}

}  // namespace

// Handles three cases: new IIS values need an array if the model has none, deletions need nothing
// because they compact in place, and additions need room for the final counts.
int update_apply_qconstrs_prepare(UpdateContext *uc) {
    PendingQConstrs *pq = uc->pending->qconstrs;
    if (pq == nullptr) return 0;
    Model *model = uc->model;
    ModelData *d = uc->data;
    Env *env = uc->env;
    QcPlan p = qc_plan(uc);
    if (p.new_lin > QC_NONZERO_LIMIT || p.new_quad > QC_NONZERO_LIMIT) {
        set_model_error(model, ERR_EXCEED_2B_NONZEROS, 0,
                        "Quadratic constraints have more than 2 billion non-zeros");
        return ERR_EXCEED_2B_NONZEROS;
    }
    ConstrUpdateReserve *r = update_constr_reserve(uc);
    if (r == nullptr) return ERR_OUT_OF_MEMORY;
    int32_t cap = std::max(d->cap.qconstrs, p.new_count);
    // IIS values of this update are kept only when no constraint is removed.
    if (p.iis_values && p.removed == 0 && model->elem_attrs.iis_qconstr_force == nullptr) {
        r->qc_iis = static_cast<int32_t *>(env_malloc(env, size_t(std::max(cap, 1)) * 4));
        if (r->qc_iis == nullptr) return ERR_OUT_OF_MEMORY;
        // Constraints that receive no value from the flags keep -1, the same value the commit
        // gives to added constraints.
        for (int32_t i = 0; i < std::max(cap, 1); i++) r->qc_iis[i] = -1;
    }
    // Without additions the survivors fit into the arrays they already occupy.
    if (p.added == 0) return 0;

    // The start arrays are grown in place (no reader keeps their address);
    // the sense and right-hand-side arrays, which the attribute table may
    // point into, are replaced at the commit.
    r->qc_cap = cap;
    // The start arrays need one entry beyond the capacity for the end of the last constraint. The
    // recorded constraint capacity is not raised here but at the commit, when the new sense and
    // right-hand-side arrays are in place.
    if (p.new_count > d->cap.qconstrs) {
        KSM_TRY(grow_to(env, d->quad.qc_lbeg, int64_t(cap) + 1));
        KSM_TRY(grow_to(env, d->quad.qc_qbeg, int64_t(cap) + 1));
        r->qc_sense = static_cast<char *>(env_malloc(env, size_t(std::max(cap, 1))));
        r->qc_rhs = static_cast<double *>(env_malloc(env, size_t(std::max(cap, 1)) * 8));
        if (r->qc_sense == nullptr || r->qc_rhs == nullptr) return ERR_OUT_OF_MEMORY;
    }
    if (p.new_lin > d->cap.qc_lnz) {
        KSM_TRY(grow_to(env, d->quad.qc_lind, p.new_lin));
        KSM_TRY(grow_to(env, d->quad.qc_lval, p.new_lin));
        // Raised only after both arrays have grown. If the second resize fails, the recorded
        // capacity still holds for each of them.
        d->cap.qc_lnz = int32_t(p.new_lin);
    }
    if (p.new_quad > d->cap.qc_qnz) {
        KSM_TRY(grow_to(env, d->quad.qc_qrow, p.new_quad));
        KSM_TRY(grow_to(env, d->quad.qc_qcol, p.new_quad));
        KSM_TRY(grow_to(env, d->quad.qc_qval, p.new_quad));
        d->cap.qc_qnz = int32_t(p.new_quad);
    }
    // With deletions the commit discards this array, so growing it would be pointless.
    if (model->elem_attrs.iis_qconstr_force != nullptr && p.removed == 0) {
        KSM_TRY(grow_to(env, model->elem_attrs.iis_qconstr_force, cap));
    }
    // Reserved for every addition, even when the capacity suffices. The commit appends only if it
    // finds both arrays.
    r->qc_name = new_zeroed<char *>(env, cap);
    r->qc_tag = new_zeroed<char *>(env, cap);
    if (r->qc_name == nullptr || r->qc_tag == nullptr) return ERR_OUT_OF_MEMORY;
    return 0;
}

// The order of the parts matters: flags use the old positions, so new values are written before
// the deletions shift the constraints, and additions go behind the survivors. The pending record
// is read throughout and freed last.
void update_apply_qconstrs_commit(UpdateContext *uc) {
    PendingUpdate *pending = uc->pending;
    PendingQConstrs *pq = pending->qconstrs;
    if (pq == nullptr) return;
    Model *model = uc->model;
    ModelData *d = uc->data;
    Env *env = uc->env;
    auto *r = uc->constr_reserve;
    QcPlan p = qc_plan(uc);

    // Sense, right-hand side and IIS values of existing constraints.
    if (!pq->flags.empty()) {
        if (d->names.qc_index != nullptr) string_table_free(env, &d->names.qc_index);
        if (p.iis_values && model->elem_attrs.iis_qconstr_force == nullptr && r != nullptr &&
            r->qc_iis != nullptr) {
            // The array now belongs to the model; clearing the reserve's pointer prevents a second
            // free.
            model->elem_attrs.iis_qconstr_force = r->qc_iis;
            r->qc_iis = nullptr;
        }
        for (int32_t i = 0; i < p.flagged; i++) {
            int32_t f = pq->flags[i];
            // A set bit alone is not enough: the value array is empty when no value of that kind
            // was stored.
            if ((f & QC_MARK_SENSE) && !pq->new_sense.empty())
                d->quad.qc_sense[i] = pq->new_sense[i];
            if ((f & QC_MARK_RHS) && !pq->new_rhs.empty()) d->quad.qc_rhs[i] = pq->new_rhs[i];
            if ((f & QC_MARK_IIS_FORCE) && !pq->new_iis_force.empty() &&
                model->elem_attrs.iis_qconstr_force != nullptr)
                model->elem_attrs.iis_qconstr_force[i] = pq->new_iis_force[i];
        }
        model->updates.work += double(d->num_qconstrs) + double(d->num_qcnzs);
        d->nonconvex_flag = 0;
    }

    // Removal of the constraints flagged for deletion; the survivors
    // keep their order.
    if (p.removed > 0) {
        // Compacts in place. The write positions never pass the read positions, so no unread term
        // is overwritten. With linear starts {0, 2, 5, 6} and constraint 1 deleted, constraint 2
        // moves its term from position 5 to 2, and the starts become {0, 2, 3}.
        int32_t out = 0;
        int32_t lin_out = 0, quad_out = 0;
        int32_t lin_start = d->quad.qc_lbeg[0], quad_start = d->quad.qc_qbeg[0];
        for (int32_t i = 0; i < p.existing; i++) {
            // The ends are read before the starts at out are written, and the next start is
            // carried in a variable, because the entry at i may already hold a compacted value.
            int32_t lin_end = d->quad.qc_lbeg[i + 1], quad_end = d->quad.qc_qbeg[i + 1];
            bool gone = i < p.flagged && (pq->flags[i] & QC_MARK_DELETE);
            if (gone) {
                // The strings stay in their pools after the slot is gone. These counters are what
                // later triggers the compaction of the pools.
                if (d->names.qc_name != nullptr && d->names.qc_name[i] != nullptr)
                    model->updates.dead_names++;
                if (d->names.qctag != nullptr && d->names.qctag[i] != nullptr) model->updates.dead_tags++;
            } else {
                d->quad.qc_lbeg[out] = lin_out;
                d->quad.qc_qbeg[out] = quad_out;
                for (int32_t k = lin_start; k < lin_end; k++, lin_out++) {
                    d->quad.qc_lind[lin_out] = d->quad.qc_lind[k];
                    d->quad.qc_lval[lin_out] = d->quad.qc_lval[k];
                }
                for (int32_t k = quad_start; k < quad_end; k++, quad_out++) {
                    d->quad.qc_qrow[quad_out] = d->quad.qc_qrow[k];
                    d->quad.qc_qcol[quad_out] = d->quad.qc_qcol[k];
                    d->quad.qc_qval[quad_out] = d->quad.qc_qval[k];
                }
                d->quad.qc_sense[out] = d->quad.qc_sense[i];
                d->quad.qc_rhs[out] = d->quad.qc_rhs[i];
                if (d->names.qc_name != nullptr) d->names.qc_name[out] = d->names.qc_name[i];
                if (d->names.qctag != nullptr) d->names.qctag[out] = d->names.qctag[i];
                out++;
            }
            lin_start = lin_end;
            quad_start = quad_end;
        }
        // Closes the last survivor's range; with no survivors it sets the first start to 0.
        d->quad.qc_lbeg[out] = lin_out;
        d->quad.qc_qbeg[out] = quad_out;
        d->num_qconstrs = out;
        d->num_qcnzs = lin_out + quad_out;
        d->nonconvex_flag = 0;
        // These values are indexed by the old positions and are not compacted, so they are
        // dropped, including any written above in this commit.
        env_free_clear(env, model->elem_attrs.iis_qconstr_force);
    }

    // The added constraints, appended with their starts shifted (the
    // prepare step grew the arrays and reserved the slot arrays).
    if (p.added > 0 && r != nullptr && r->qc_name != nullptr && r->qc_tag != nullptr &&
        (r->qc_sense != nullptr || p.new_count <= d->cap.qconstrs)) {
        // Needed again here, because an update that only adds constraints has no flag words and
        // skips the earlier release.
        if (d->names.qc_index != nullptr) string_table_free(env, &d->names.qc_index);
        // Taken after the deletions, so base is the number of survivors and lin0 and quad0 are the
        // ends of their compacted terms.
        const int32_t base = d->num_qconstrs;
        const int32_t lin0 = base > 0 ? d->quad.qc_lbeg[base] : 0;
        const int32_t quad0 = base > 0 ? d->quad.qc_qbeg[base] : 0;
        if (r->qc_sense != nullptr && r->qc_rhs != nullptr) {
            if (base > 0) {
                std::memcpy(r->qc_sense, d->quad.qc_sense, size_t(base));
                std::memcpy(r->qc_rhs, d->quad.qc_rhs, size_t(base) * sizeof(double));
            }
            env_free_clear(env, d->quad.qc_sense);
            env_free_clear(env, d->quad.qc_rhs);
            d->quad.qc_sense = r->qc_sense;
            d->quad.qc_rhs = r->qc_rhs;
            r->qc_sense = nullptr;
            r->qc_rhs = nullptr;
            // From here on the start, sense and right-hand-side arrays all have room for this many
            // constraints.
            d->cap.qconstrs = r->qc_cap;
        }
        install_slots(env, d->names.qc_name, r->qc_name, base,
                      any_name(pq->name.data(), pq->count));
        // Added constraints have no tags, so a model without a tag array does not get one on their
        // account.
        install_slots(env, d->names.qctag, r->qc_tag, base, false);
        if (pq->lin_nz > 0) {
            std::memcpy(d->quad.qc_lind + lin0, pq->lin_ind.data(),
                        size_t(pq->lin_nz) * sizeof(int32_t));
            std::memcpy(d->quad.qc_lval + lin0, pq->lin_val.data(),
                        size_t(pq->lin_nz) * sizeof(double));
        }
        if (pq->quad_nz > 0) {
            std::memcpy(d->quad.qc_qrow + quad0, pq->quad_row.data(),
                        size_t(pq->quad_nz) * sizeof(int32_t));
            std::memcpy(d->quad.qc_qcol + quad0, pq->quad_col.data(),
                        size_t(pq->quad_nz) * sizeof(int32_t));
            std::memcpy(d->quad.qc_qval + quad0, pq->quad_val.data(),
                        size_t(pq->quad_nz) * sizeof(double));
        }
        // The pending starts count from 0 and are shifted behind the survivors' terms. With lin0 =
        // 3, pending starts {0, 2} and 4 new terms, the new starts are 3 and 5 and the closing
        // entry is 7.
        for (int32_t i = 0; i < pq->count; i++) {
            d->quad.qc_lbeg[base + i] = lin0 + pq->lin_beg[i];
            d->quad.qc_qbeg[base + i] = quad0 + pq->quad_beg[i];
            d->quad.qc_sense[base + i] = pq->sense[i];
            d->quad.qc_rhs[base + i] = pq->rhs[i];
            if (d->names.qc_name != nullptr) d->names.qc_name[base + i] = pq->name[i];
            if (d->names.qctag != nullptr) d->names.qctag[base + i] = nullptr;
            if (model->elem_attrs.iis_qconstr_force != nullptr) model->elem_attrs.iis_qconstr_force[base + i] = -1;
        }
        d->num_qconstrs = base + pq->count;
        d->quad.qc_lbeg[d->num_qconstrs] = lin0 + pq->lin_nz;
        d->quad.qc_qbeg[d->num_qconstrs] = quad0 + pq->quad_nz;
        d->num_qcnzs = lin0 + pq->lin_nz + quad0 + pq->quad_nz;
        d->nonconvex_flag = 0;
    }
    drop_qc_var_lists(env, d);
    pending_qconstrs_free(env, &pending->qconstrs);
}

// ---- Bilinear constraints ----

int update_append_bilinear_prepare(UpdateContext *uc) {
    // An empty record needs no reservation; the commit still frees it.
    PendingBilinear *pb = uc->pending->bilinear;
    if (pb == nullptr || pb->count <= 0) return 0;
    ModelData *d = uc->data;
    Env *env = uc->env;
    const int32_t old = d->num_bilinear;
    const int64_t old_nz = old > 0 ? d->quad.bl_beg[old] : 0;
    const int64_t new_count = int64_t(old) + pb->count;
    // The pending starts carry a closing entry, so beg[count] is the number of pending linear
    // terms.
    const int64_t new_nz = old_nz + pb->beg[pb->count];
    if (new_count > QC_NONZERO_LIMIT || new_nz > QC_NONZERO_LIMIT) return ERR_OUT_OF_MEMORY;
    // Grows to exactly the new count. Each row takes two factor entries, and the starts need one
    // extra for the end. The capacity is raised only after all five arrays have grown.
    if (new_count > d->cap.bilinear) {
        KSM_TRY(grow_to(env, d->quad.bl_beg, new_count + 1));
        KSM_TRY(grow_to(env, d->quad.bl_factor, 2 * new_count));
        KSM_TRY(grow_to(env, d->quad.bl_coef, new_count));
        KSM_TRY(grow_to(env, d->quad.bl_sense, new_count));
        KSM_TRY(grow_to(env, d->quad.bl_rhs, new_count));
        d->cap.bilinear = int32_t(new_count);
    }
    if (new_nz > d->cap.bl_nz) {
        KSM_TRY(grow_to(env, d->quad.bl_ind, new_nz));
        KSM_TRY(grow_to(env, d->quad.bl_val, new_nz));
        d->cap.bl_nz = int32_t(new_nz);
    }
    ConstrUpdateReserve *r = update_constr_reserve(uc);
    if (r == nullptr) return ERR_OUT_OF_MEMORY;
    // The name slots are not grown with the other arrays; the commit swaps in this array and
    // copies the old slots into it.
    r->bl_name = new_zeroed<char *>(env, std::max<int64_t>(new_count, d->cap.bilinear));
    return r->bl_name != nullptr ? 0 : ERR_OUT_OF_MEMORY;
}

void update_append_bilinear_commit(UpdateContext *uc) {
    PendingUpdate *pending = uc->pending;
    PendingBilinear *pb = pending->bilinear;
    auto *r = uc->constr_reserve;
    Env *env = uc->env;
    // Without rows to add or without a reservation nothing is appended, but the pending record is
    // still released.
    if (pb == nullptr || pb->count <= 0 || r == nullptr || r->bl_name == nullptr) {
        pending_bilinear_free(env, &pending->bilinear);
        return;
    }
    ModelData *d = uc->data;
    const int32_t base = d->num_bilinear;
    const int32_t nz0 = base > 0 ? d->quad.bl_beg[base] : 0;
    const int32_t nz = pb->beg[pb->count];
    // Must come before the loop, which writes into the installed array at positions from base
    // onward.
    install_slots(env, d->quad.bl_name, r->bl_name, base, any_name(pb->name.data(), pb->count));
    if (nz > 0) {
        std::memcpy(d->quad.bl_ind + nz0, pb->ind.data(), size_t(nz) * sizeof(int32_t));
        std::memcpy(d->quad.bl_val + nz0, pb->val.data(), size_t(nz) * sizeof(double));
    }
    // The two variables of row k's product lie side by side: row 4 uses the factor entries 8 and
    // 9. Its linear terms start at the pending start plus the terms already stored.
    for (int32_t i = 0; i < pb->count; i++) {
        int32_t k = base + i;
        d->quad.bl_beg[k] = nz0 + pb->beg[i];
        d->quad.bl_factor[2 * k] = pb->factor1[i];
        d->quad.bl_factor[2 * k + 1] = pb->factor2[i];
        d->quad.bl_coef[k] = pb->coef[i];
        d->quad.bl_sense[k] = pb->sense[i];
        d->quad.bl_rhs[k] = pb->rhs[i];
        if (d->quad.bl_name != nullptr) d->quad.bl_name[k] = pb->name[i];
    }
    d->num_bilinear = base + pb->count;
    // The closing entry lets the next append read the number of stored terms from it.
    d->quad.bl_beg[d->num_bilinear] = nz0 + nz;
    drop_qc_var_lists(env, d);
    pending_bilinear_free(env, &pending->bilinear);
}

// ---- Cones ----

int update_apply_cones_prepare(UpdateContext *uc) {
    // Cones have no name or tag slots here, so growing the two arrays in place is enough and the
    // shared reserve is not needed.
    PendingCones *pc = uc->pending->cones;
    if (pc == nullptr || pc->num_cones <= 0) return 0;
    ModelData *d = uc->data;
    Env *env = uc->env;
    const int32_t old = d->num_cones;
    const int64_t old_members = old > 0 ? d->quad.cone_beg[old] : 0;
    const int64_t new_count = int64_t(old) + pc->num_cones;
    const int64_t new_members = old_members + pc->num_members;
    if (new_count > QC_NONZERO_LIMIT || new_members > QC_NONZERO_LIMIT) return ERR_OUT_OF_MEMORY;
    if (new_count > d->cap.cones) {
        KSM_TRY(grow_to(env, d->quad.cone_beg, new_count + 1));
        // Raised only once the starts have room for the closing entry as well; until then the old
        // capacity stands.
        d->cap.cones = int32_t(new_count);
    }
    if (new_members > d->cap.cone_nnz) {
        KSM_TRY(grow_to(env, d->quad.cone_ind, new_members));
        d->cap.cone_nnz = int32_t(new_members);
    }
    return 0;
}

void update_apply_cones_commit(UpdateContext *uc) {
    PendingUpdate *pending = uc->pending;
    PendingCones *pc = pending->cones;
    Env *env = uc->env;
    ModelData *d = uc->data;
    // The prepare step grew the capacities to the new totals.
    if (pc != nullptr && pc->num_cones > 0 &&
        int64_t(d->num_cones) + pc->num_cones <= d->cap.cones &&
        int64_t(d->num_cones > 0 ? d->quad.cone_beg[d->num_cones] : 0) + pc->num_members <=
            d->cap.cone_nnz) {
        // Offsets are taken from the cones already stored; for the first cones both are 0 and the
        // start array is not read.
        const int32_t base = d->num_cones;
        const int32_t m0 = base > 0 ? d->quad.cone_beg[base] : 0;
        if (pc->num_members > 0)
            std::memcpy(d->quad.cone_ind + m0, pc->ind.data(),
                        size_t(pc->num_members) * sizeof(int32_t));
        for (int32_t i = 0; i < pc->num_cones; i++) d->quad.cone_beg[base + i] = m0 + pc->beg[i];
        d->num_cones = base + pc->num_cones;
        d->quad.cone_beg[d->num_cones] = m0 + pc->num_members;
    }
    // Released whether or not any cones were appended.
    pending_cones_free(env, &pending->cones);
}

// ---- Renumbering after variable deletions ----

namespace {

// The new index of variable j, -1 when it is deleted (or unknown).
inline int32_t mapped(const UpdateContext *uc, int32_t j) {
    // Indices are those after the additions and before the deletions. The map itself is not
    // tested, so callers first make sure that var_map is present.
    return j >= 0 && j < uc->vars_after_add ? uc->var_map[j] : -1;
}

}  // namespace

int update_renumber_qconstrs_prepare(UpdateContext *) {
    // Renumbering only rewrites and shortens lists in place, so no memory is needed.
    return 0;
}

// Without a map there is nothing to renumber. Constraints are never removed here: one that loses
// all its terms stays with empty ranges, and its sense and right-hand side are untouched.
void update_renumber_qconstrs_commit(UpdateContext *uc) {
    ModelData *d = uc->data;
    if (uc->var_map == nullptr || d->num_qconstrs <= 0) return;
    uc->model->updates.work += double(d->num_qcnzs);
    int32_t lin_out = 0, quad_out = 0;
    int32_t lin_start = d->quad.qc_lbeg[0], quad_start = d->quad.qc_qbeg[0];
    for (int32_t i = 0; i < d->num_qconstrs; i++) {
        int32_t lin_end = d->quad.qc_lbeg[i + 1], quad_end = d->quad.qc_qbeg[i + 1];
        d->quad.qc_lbeg[i] = lin_out;
        d->quad.qc_qbeg[i] = quad_out;
        // With the map {0, -1, 1}, linear terms on the variables 0, 1 and 2 become terms on 0 and
        // 1; the coefficient of the deleted variable is discarded.
        for (int32_t k = lin_start; k < lin_end; k++) {
            int32_t j = mapped(uc, d->quad.qc_lind[k]);
            if (j < 0) continue;
            d->quad.qc_lind[lin_out] = j;
            d->quad.qc_lval[lin_out] = d->quad.qc_lval[k];
            lin_out++;
        }
        for (int32_t k = quad_start; k < quad_end; k++) {
            int32_t a = mapped(uc, d->quad.qc_qrow[k]);
            int32_t b = mapped(uc, d->quad.qc_qcol[k]);
            // One deleted variable is enough to drop the product. With the map {0, -1, 1}, the
            // term (1, 2) disappears and (2, 2) becomes (1, 1).
            if (a < 0 || b < 0) continue;
            d->quad.qc_qrow[quad_out] = a;
            d->quad.qc_qcol[quad_out] = b;
            d->quad.qc_qval[quad_out] = d->quad.qc_qval[k];
            quad_out++;
        }
        lin_start = lin_end;
        quad_start = quad_end;
    }
    d->quad.qc_lbeg[d->num_qconstrs] = lin_out;
    d->quad.qc_qbeg[d->num_qconstrs] = quad_out;
    d->num_qcnzs = lin_out + quad_out;
    d->nonconvex_flag = 0;
    drop_qc_var_lists(uc->env, d);
}

// Here a deletion can be refused: a bilinear row cannot lose a variable of its product, whereas
// its linear terms may disappear. The test must come in the prepare phase because the commit has
// no way to fail.
int update_renumber_bilinear_prepare(UpdateContext *uc) {
    if (uc->var_map == nullptr) return 0;
    const ModelData *d = uc->data;
    bool refused = false;
    for (int32_t i = 0; i < d->num_bilinear && !refused; i++)
        refused = mapped(uc, d->quad.bl_factor[2 * i]) < 0 ||
                  mapped(uc, d->quad.bl_factor[2 * i + 1]) < 0;
    // Rows still pending are appended before the deletions run.
    const PendingBilinear *pb = uc->pending->bilinear;
    // These rows are not in the model data yet, but they will be when the renumbering commits, so
    // their factors must pass the same test.
    for (int32_t i = 0; pb != nullptr && i < pb->count && !refused; i++)
        refused = mapped(uc, pb->factor1[i]) < 0 || mapped(uc, pb->factor2[i]) < 0;
    if (!refused) return 0;
    set_model_error(uc->model, ERR_MODEL_MODIFICATION, 0, "Model modification error");
    return ERR_MODEL_MODIFICATION;
}

void update_renumber_bilinear_commit(UpdateContext *uc) {
    ModelData *d = uc->data;
    if (uc->var_map == nullptr || d->num_bilinear <= 0) return;
    uc->model->updates.work += 2.0 * d->num_bilinear + double(d->quad.bl_beg[d->num_bilinear]);
    int32_t out = 0;
    int32_t start = d->quad.bl_beg[0];
    for (int32_t i = 0; i < d->num_bilinear; i++) {
        int32_t end = d->quad.bl_beg[i + 1];
        d->quad.bl_beg[i] = out;
        for (int32_t k = start; k < end; k++) {
            int32_t j = mapped(uc, d->quad.bl_ind[k]);
            // A linear term of a deleted variable is dropped and the row itself remains.
            if (j < 0) continue;
            d->quad.bl_ind[out] = j;
            d->quad.bl_val[out] = d->quad.bl_val[k];
            out++;
        }
        start = end;
        // The prepare step refused the deletion of a product variable.
        d->quad.bl_factor[2 * i] = mapped(uc, d->quad.bl_factor[2 * i]);
        d->quad.bl_factor[2 * i + 1] = mapped(uc, d->quad.bl_factor[2 * i + 1]);
    }
    // The number of rows is unchanged; only the end of the linear terms moves.
    d->quad.bl_beg[d->num_bilinear] = out;
    drop_qc_var_lists(uc->env, d);
}

int update_renumber_cones_prepare(UpdateContext *) {
    return 0;
}

// Cones shrink but are not removed. The remaining members keep their relative order, and a cone
// whose members are all deleted stays with an empty range.
void update_renumber_cones_commit(UpdateContext *uc) {
    ModelData *d = uc->data;
    if (uc->var_map == nullptr || d->num_cones <= 0) return;
    int32_t out = 0;
    int32_t start = d->quad.cone_beg[0];
    for (int32_t i = 0; i < d->num_cones; i++) {
        int32_t end = d->quad.cone_beg[i + 1];
        d->quad.cone_beg[i] = out;
        for (int32_t k = start; k < end; k++) {
            int32_t j = mapped(uc, d->quad.cone_ind[k]);
            // The write position never passes k, so compacting in place does not overwrite unread
            // members.
            if (j >= 0) d->quad.cone_ind[out++] = j;
        }
        start = end;
    }
    d->quad.cone_beg[d->num_cones] = out;
}
