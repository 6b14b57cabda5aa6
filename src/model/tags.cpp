// Tag uniqueness and range variables.
#include "model/tags.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "model/model.h"
#include "model/pending.h"
#include "model/solution.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/text.h"

namespace {

// Tag uniqueness is tested by putting array indices into a hash table whose callbacks read the
// strings through its owner. Range rows get one extra column each in two phases:
// range_vars_prepare does the allocations and formats the names into a RangeVarsPlan, and
// range_vars_commit then writes the columns without allocating. Between the phases of a model
// update the plan waits in the context's names_state. Commit ignores a plan that is not active, so
// a failed or skipped prepare adds nothing.
constexpr uint32_t TAG_HASH_MODULUS = 2147483647u;
constexpr uint32_t TAG_BUCKETS_LIMIT = 2000000000u;
constexpr double RANGE_INF_THRESHOLD = 1e20;

// Borrows the caller's array. It lives on the stack of tags_check_unique, so the table must be
// freed before that returns.
struct TagArray {
    char *const *tags;
};

int32_t tag_hash(void *owner, int32_t index, const void *) {
    const char *tag = static_cast<TagArray *>(owner)->tags[index];
    return tag != nullptr ? int32_t(name_hash(tag, TAG_HASH_MODULUS)) : 0;
}

// Follows strcmp: 0 means equal. Two null tags compare equal, a null and a string do not.
int32_t tag_equal(void *owner, int32_t stored, int32_t probe, const void *) {
    char *const *tags = static_cast<TagArray *>(owner)->tags;
    const char *a = tags[stored];
    const char *b = tags[probe];
    if (a == nullptr || b == nullptr) return a == b ? 0 : 1;
    return std::strcmp(a, b) == 0 ? 0 : 1;
}

}  // namespace

// Null and empty tags are skipped, so they may repeat. For "a", "", "b", "a" the lookup at index 3
// finds index 0 and the call fails; counter grows only when the whole array passes.
int tags_check_unique(Env *env, char *const *tags, int32_t count, const char *label,
                      int64_t *counter) {
    if (tags == nullptr || count <= 0) return 0;
    // Computed in double because 1.5 times a large count exceeds int32_t: 2147483647 would want
    // about 3.2e9 buckets and gets 2e9.
    double wanted = 1.5 * double(count);
    uint32_t buckets = wanted > double(TAG_BUCKETS_LIMIT) ? TAG_BUCKETS_LIMIT : uint32_t(wanted);
    TagArray owner{tags};
    HashTable *table = nullptr;
    int rc = 0;
    KSM_TRY(hash_table_create(env, &table, count, buckets, &owner, tag_hash, tag_equal));
    int64_t found = 0;
    for (int32_t i = 0; i < count && rc == 0; i++) {
        if (tags[i] == nullptr || tags[i][0] == '\0') continue;
        // The lookup comes before the insertion, otherwise each tag would find itself.
        if (hash_table_contains(table, i, nullptr)) {
            set_env_error(env, ERR_INVALID_ARGUMENT, 1, "%s tags need to be unique.", label);
            rc = ERR_INVALID_ARGUMENT;
            break;
        }
        found++;
        rc = hash_table_insert(env, table, i);
    }
    hash_table_free(env, &table);
    if (rc == 0 && counter != nullptr) *counter += found;
    return rc;
}

// ---- Range variables ----

int range_vars_prepare(Model *model, int32_t first_row, int32_t count, char *const *row_names,
                       const double *range_lower, RangeVarsPlan *plan) {
    Env *env = model->env;
    ModelData *data = model->data;
    *plan = RangeVarsPlan{};
    plan->first_row = first_row;
    plan->num_rows = count;
    plan->range_lower = range_lower;
    // -1 tells the commit to leave num_constr_names alone; it stays so when no range row needs a
    // generated name.
    plan->next_constr_names = -1;
    for (int32_t k = 0; k < count; k++)
        if (range_lower[k] > -MODEL_INFINITY) plan->num_range++;
    // Without a name pool the plan is still active but has no names, and the commit gives the new
    // columns null names.
    if (plan->num_range == 0 || data->names.name_pool == nullptr) {
        plan->active = 1;
        return 0;
    }

    // Unnamed rows are numbered from the larger of the first row and the
    // number of constraint names given out so far.
    int64_t base = first_row > data->num_constr_names ? first_row : data->num_constr_names;
    // This pass must measure exactly what the second one writes, terminators included: "Rg" plus a
    // name takes strlen + 3, and number 12 gives "RgR12", 6 bytes.
    size_t total = 0;
    for (int32_t k = 0; k < count; k++) {
        if (range_lower[k] <= -MODEL_INFINITY) continue;
        const char *name = row_names != nullptr ? row_names[k] : nullptr;
        if (name != nullptr)
            total += std::strlen(name) + 3;
        else
            total += size_t(std::snprintf(nullptr, 0, "RgR%" PRId64, base + k)) + 1;
    }
    // Declared ahead of the gotos, since C++ forbids jumping past an initialised declaration in
    // the same scope.
    char *block = nullptr;
    char *at = nullptr;
    int32_t t = 0;
    plan->names = static_cast<char **>(env_calloc(env, size_t(plan->num_range), sizeof(char *)));
    if (plan->names == nullptr) return ERR_OUT_OF_MEMORY;
    if (data->names.var_name == nullptr) {
        // The names of the range variables need the array; null entries
        // read as no name, so installing it changes nothing visible.
        int64_t slots = data->cap.cols > 0 ? data->cap.cols : 1;
        data->names.var_name = static_cast<char **>(env_calloc(env, size_t(slots), sizeof(char *)));
        if (data->names.var_name == nullptr) goto cleanup;
    }
    // One pool block holds all the strings; plan->names only points into it.
    block = static_cast<char *>(pool_alloc(env, data->names.name_pool, total));
    if (block == nullptr) goto cleanup;
    at = block;
    for (int32_t k = 0; k < count; k++) {
        if (range_lower[k] <= -MODEL_INFINITY) continue;
        const char *name = row_names != nullptr ? row_names[k] : nullptr;
        size_t room = size_t(block + total - at);
        int written;
        if (name != nullptr) {
            written = std::snprintf(at, room, "Rg%s", name);
        } else {
            // k also counts rows without a range and named rows, so numbers can skip: base 8 with
            // unnamed ranges at k 0 and 2 gives RgR8 and RgR10.
            int64_t number = base + k;
            written = std::snprintf(at, room, "RgR%" PRId64, number);
            plan->next_constr_names = number > INT32_MAX ? INT32_MAX : int32_t(number);
        }
        plan->names[t++] = at;
        at += written + 1;
    }
    plan->active = 1;
    return 0;

cleanup:
    range_vars_plan_release(env, plan);
    return ERR_OUT_OF_MEMORY;
}

// The column arrays must already have room for num_range more columns, the matrix for as many more
// entries, and rhs must hold the upper limits of the rows. Clearing active first makes a second
// call do nothing.
void range_vars_commit(Model *model, RangeVarsPlan *plan, int write_basis) {
    if (plan == nullptr || !plan->active) return;
    plan->active = 0;
    if (plan->num_range == 0) return;
    ModelData *data = model->data;
    const int32_t n = data->num_vars;
    const int32_t added = plan->num_range;
    int64_t pos = n > 0 ? data->matrix.col_beg[n - 1] + data->matrix.col_len[n - 1] : 0;
    const bool basis = write_basis && basis_record_usable(model) != 0;
    BasisRecord *record = model->basis;

    int32_t t = 0;
    for (int32_t k = 0; k < plan->num_rows; k++) {
        double lower = plan->range_lower[k];
        if (lower <= -MODEL_INFINITY) continue;
        int32_t row = plan->first_row + k;
        // t advances only for range rows, in the same order as in the prepare, which keeps column
        // j and names[t] paired.
        int32_t j = n + t;
        double upper = data->lin.rhs[row];
        double lb = 0.0;
        // With coefficient 1 in a row read as an equality, the column is the distance below the
        // upper limit: a range of 2 to 10 gives bounds 0 and 8.
        double ub = upper - lower;
        if (upper >= RANGE_INF_THRESHOLD && lower <= -RANGE_INF_THRESHOLD) {
            lb = -MODEL_INF_BOUND;
            ub = MODEL_INF_BOUND;
        } else if (ub >= RANGE_INF_THRESHOLD) {
            // An upper limit of 5 with a lower one of -1e20 gives a width of 1e20, which is stored
            // as no upper bound.
            ub = MODEL_INF_BOUND;
        }
        data->lin.lb[j] = lb;
        data->lin.ub[j] = ub;
        data->lin.obj[j] = 0.0;
        data->matrix.col_beg[j] = pos;
        data->matrix.col_len[j] = 1;
        data->matrix.row_ind[pos] = row;
        data->matrix.coef[pos] = 1.0;
        pos++;
        if (data->lin.vtype != nullptr) data->lin.vtype[j] = 'C';
        if (data->lin.inf_flags != nullptr) data->lin.inf_flags[j] = 0;
        if (data->names.var_name != nullptr)
            data->names.var_name[j] = plan->names != nullptr ? plan->names[t] : nullptr;
        if (basis) {
            // Variables (the range variables included) come first, then rows.
            int64_t var_slot = j;
            // The offset counts all the new columns, not just those written so far: n 3, added 2
            // and row 1 give slot 6.
            int64_t row_slot = int64_t(n) + added + row;
            if (var_slot < record->size) record->status[var_slot] = 0;
            if (row_slot < record->size) record->status[row_slot] = -1;
        }
        t++;
    }
    data->num_vars = n + added;
    // The extra start closes the last column, so col_beg has to hold num_vars + 1 entries.
    data->matrix.col_beg[data->num_vars] = pos;
    if (plan->next_constr_names >= 0) data->num_constr_names = plan->next_constr_names;
    range_vars_plan_release(model->env, plan);
}

// Frees only the pointer array. The strings belong to the name pool, and after a commit var_name
// points at them.
void range_vars_plan_release(Env *env, RangeVarsPlan *plan) {
    if (plan == nullptr) return;
    env_free(env, plan->names);
    plan->names = nullptr;
    plan->active = 0;
}

// ---- The update's reservations ----

int update_names_state(UpdateContext *uc, NamesUpdateState **out) {
    if (uc->names_state == nullptr) {
        // Zeroed memory leaves the range plan inactive until a prepare fills it.
        uc->names_state =
            static_cast<NamesUpdateState *>(env_calloc(uc->env, 1, sizeof(NamesUpdateState)));
        if (uc->names_state == nullptr) return ERR_OUT_OF_MEMORY;
    }
    *out = uc->names_state;
    return 0;
}

int range_vars_add_prepare(UpdateContext *uc) {
    const PendingRows *rows = uc->pending != nullptr ? uc->pending->rows : nullptr;
    if (rows == nullptr || rows->num_rows == 0 || rows->num_ranges == 0) return 0;
    NamesUpdateState *xs = nullptr;
    KSM_TRY(update_names_state(uc, &xs));
    return range_vars_prepare(uc->model, uc->old_constrs, rows->num_rows, rows->name.data(),
                              rows->range_lower.data(), &xs->range_vars);
}

// Passes 0 for write_basis, so the basis record is not touched here.
void range_vars_add_commit(UpdateContext *uc) {
    NamesUpdateState *xs = uc->names_state;
    if (xs != nullptr) range_vars_commit(uc->model, &xs->range_vars, 0);
}
