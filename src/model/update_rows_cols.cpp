// Appending the pending variables and constraints to the model data.
//
// Added variables wait column-wise in PendingCols and added constraints
// row-wise in PendingRows.  The appends keep the stored forms of the model
// data: objective coefficients times ModelSense, rows of sense '>' with
// negated coefficients and right-hand side, infinite-bound flags, and one
// slack entry per constraint after the variables in the per-variable
// arrays.  Appending rows moves every column once to make room at its end;
// no column is visited once per added row.
#include <algorithm>
#include <cstring>

#include "model/capacity.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/model_scaling.h"
#include "model/pending.h"
#include "model/row_matrix.h"
#include "model/simplex_codes.h"
#include "model/solution.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"

namespace {

// Slack of capacity growth on the normal path.
constexpr int64_t APPEND_NZ_SLACK = 1024;
constexpr int32_t APPEND_SLOT_SLACK = 256;

// What the append prepare steps reserve for their commits.
struct AppendState {
    int64_t *new_beg;        // vars_after_add + 1: the row append's new column starts
    char **var_name;         // name array for named added variables of an unnamed model
    char **constr_name;      // the same for constraints
    char *vtype;             // type array for typed added variables of an untyped model
    BasisRecord *carried;    // additions-first: the basis built from the saved statuses
    BasisRecord *replaced;   // additions-first: the basis record the carried one replaced
    int32_t *old_col_len;    // additions-first: lengths of the old columns (rollback)
    int32_t old_vars;
    int32_t old_constrs;
    int32_t old_num_constr_names;
    int32_t carried_installed;
};

int append_state(UpdateContext *uc, AppendState **out) {
    if (uc->append_state == nullptr) {
        uc->append_state = env_calloc(uc->env, 1, sizeof(AppendState));
        if (uc->append_state == nullptr) return ERR_OUT_OF_MEMORY;
    }
    *out = static_cast<AppendState *>(uc->append_state);
    return 0;
}

void basis_detached_free(Env *env, BasisRecord *basis) {
    if (basis == nullptr) return;
    env_free(env, basis->status);
    env_free(env, basis->dual_norms);
    env_free(env, basis->start);
    sparse_vector_free(env, &basis->row_shift);
    env_free(env, basis);
}

int64_t matrix_end(const ModelData *d) {
    int32_t n = d->num_vars;
    return n > 0 ? d->matrix.col_beg[n - 1] + d->matrix.col_len[n - 1] : 0;
}

const PendingRows *pending_rows(const UpdateContext *uc) {
    const PendingRows *rows = uc->pending->rows;
    return rows != nullptr && rows->num_rows > 0 ? rows : nullptr;
}

const PendingCols *pending_cols(const UpdateContext *uc) {
    const PendingCols *cols = uc->pending->cols;
    return cols != nullptr && cols->num_cols > 0 ? cols : nullptr;
}

// Makes sure the model data has room for every addition of this update:
// variable slots for variables, range variables and slacks, row slots and
// nonzeros.  Exact sizes on the additions-first path, with slack on the
// normal path (where the matrix reservation has normally already done it).
int append_reserve(UpdateContext *uc, bool exact) {
    Model *model = uc->model;
    ModelData *d = uc->data;
    const PendingRows *rows = pending_rows(uc);
    const PendingCols *cols = pending_cols(uc);
    int64_t nzs = matrix_end(d) + (cols != nullptr ? cols->num_nz : 0) +
                  (rows != nullptr ? rows->num_nz + rows->num_ranges : 0);
    int64_t slots = int64_t(uc->vars_after_add) + uc->constrs_after_add;
    int64_t row_slots = uc->constrs_after_add;
    if (slots > INT32_MAX - APPEND_SLOT_SLACK) return ERR_OUT_OF_MEMORY;

    if (d->cap.cols < slots) {
        KSM_TRY(grow_col_capacity(model, int32_t(exact ? slots : slots + APPEND_SLOT_SLACK)));
    }
    if (d->cap.rows < row_slots) {
        KSM_TRY(
            grow_row_capacity(model, int32_t(exact ? row_slots : row_slots + APPEND_SLOT_SLACK)));
    }
    if (d->cap.nzs < nzs) {
        int64_t cap = exact ? nzs : nzs + APPEND_NZ_SLACK;
        KSM_TRY(env_array_resize(uc->env, d->matrix.row_ind, cap));
        KSM_TRY(env_array_resize(uc->env, d->matrix.coef, cap));
        d->cap.nzs = cap;
    }
    return 0;
}

// The arrays the appends may have to make: names and types of a model that
// had none, and the new column starts of the row append.
int append_reserve_arrays(UpdateContext *uc) {
    ModelData *d = uc->data;
    Env *env = uc->env;
    const PendingRows *rows = pending_rows(uc);
    const PendingCols *cols = pending_cols(uc);
    AppendState *st = nullptr;
    KSM_TRY(append_state(uc, &st));
    if (cols != nullptr && !cols->name.empty() && d->names.var_name == nullptr &&
        st->var_name == nullptr) {
        st->var_name = static_cast<char **>(env_calloc(env, size_t(d->cap.cols), sizeof(char *)));
        if (st->var_name == nullptr) return ERR_OUT_OF_MEMORY;
    }
    if (cols != nullptr && !cols->vtype.empty() && d->lin.vtype == nullptr &&
        st->vtype == nullptr) {
        st->vtype = static_cast<char *>(env_malloc(env, size_t(d->cap.cols)));
        if (st->vtype == nullptr) return ERR_OUT_OF_MEMORY;
        std::memset(st->vtype, 'C', size_t(d->cap.cols));
    }
    if (rows != nullptr && !rows->name.empty() && d->names.constr_name == nullptr &&
        st->constr_name == nullptr) {
        st->constr_name =
            static_cast<char **>(env_calloc(env, size_t(d->cap.rows), sizeof(char *)));
        if (st->constr_name == nullptr) return ERR_OUT_OF_MEMORY;
    }
    if (rows != nullptr && st->new_beg == nullptr) {
        st->new_beg = static_cast<int64_t *>(
            env_malloc(env, (size_t(uc->vars_after_add) + 1) * sizeof(int64_t)));
        if (st->new_beg == nullptr) return ERR_OUT_OF_MEMORY;
    }
    return 0;
}

void append_cols_now(UpdateContext *uc) {
    ModelData *d = uc->data;
    Env *env = uc->env;
    PendingCols *cols = uc->pending->cols;
    AppendState *st = static_cast<AppendState *>(uc->append_state);
    const int32_t n = d->num_vars;
    const int32_t k = cols->num_cols;
    const int64_t p = matrix_end(d);
    const double inf_bound = env->pv.KEST_PAR_INFBOUND;

    if (d->names.var_index != nullptr) string_table_free(env, &d->names.var_index);
    if (!cols->name.empty()) {
        if (d->names.var_name == nullptr && st != nullptr)
            std::swap(d->names.var_name, st->var_name);
        if (d->names.var_name != nullptr)
            for (int32_t j = 0; j < k; j++) d->names.var_name[n + j] = cols->name[j];
    } else if (d->names.var_name != nullptr) {
        for (int32_t j = 0; j < k; j++) d->names.var_name[n + j] = nullptr;
    }
    if (d->lin.vtype == nullptr && !cols->vtype.empty() && st != nullptr)
        std::swap(d->lin.vtype, st->vtype);
    if (d->lin.vtype != nullptr) {
        for (int32_t j = 0; j < k; j++)
            d->lin.vtype[n + j] = !cols->vtype.empty() ? cols->vtype[j] : 'C';
    }

    for (int64_t e = 0; e < cols->num_nz; e++) {
        int32_t row = cols->ind[e];
        double v = cols->val[e];
        d->matrix.row_ind[p + e] = row;
        d->matrix.coef[p + e] = d->lin.sense[row] == '>' ? -v : v;
    }
    for (int32_t j = 0; j < k; j++) {
        double lb = cols->lb[j];
        double ub = cols->ub[j];
        d->lin.lb[n + j] = lb;
        d->lin.ub[n + j] = ub;
        d->lin.obj[n + j] = d->model_sense == -1 ? -cols->obj[j] : cols->obj[j];
        uint8_t flags = 0;
        if (lb <= -inf_bound) flags |= INF_FLAG_LOWER;
        if (ub >= inf_bound) flags |= INF_FLAG_UPPER;
        d->lin.inf_flags[n + j] = flags;
        d->matrix.col_beg[n + j] = p + cols->beg[j];
        d->matrix.col_len[n + j] = int32_t(cols->beg[j + 1] - cols->beg[j]);
    }
    d->matrix.col_beg[n + k] = p + cols->num_nz;
    d->num_vars = n + k;
    uc->model->updates.work += k;
}

void append_rows_now(UpdateContext *uc) {
    ModelData *d = uc->data;
    Env *env = uc->env;
    PendingRows *rows = uc->pending->rows;
    AppendState *st = static_cast<AppendState *>(uc->append_state);
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const int32_t r = rows->num_rows;
    int64_t *new_beg = st->new_beg;

    if (d->excluded_rows != nullptr) d->excluded_rows->cache_valid = 0;
    if (d->names.constr_index != nullptr) string_table_free(env, &d->names.constr_index);

    // New lengths: the current ones plus the entries of the added rows;
    // rows of sense '>' are negated in the pending buffer on the way.
    for (int32_t j = 0; j < n; j++) new_beg[j] = d->matrix.col_len[j];
    for (int32_t i = 0; i < r; i++) {
        bool negate = rows->sense[i] == '>';
        if (negate) rows->rhs[i] = -rows->rhs[i];
        for (int64_t e = rows->beg[i]; e < rows->beg[i + 1]; e++) {
            if (negate) rows->val[e] = -rows->val[e];
            new_beg[rows->ind[e]]++;
        }
    }
    int64_t total = 0;
    bool in_place = true;
    for (int32_t j = 0; j < n; j++) {
        int64_t len = new_beg[j];
        new_beg[j] = total;
        if (total < d->matrix.col_beg[j]) in_place = false;
        total += len;
    }
    new_beg[n] = total;

    // Columns that would have to move towards the front are packed first;
    // then every column moves, last to first, so that no entry is
    // overwritten before it has moved.
    if (!in_place) {
        int64_t pos = 0;
        for (int32_t j = 0; j < n; j++) {
            int64_t beg = d->matrix.col_beg[j];
            int32_t len = d->matrix.col_len[j];
            if (beg != pos) {
                std::memmove(d->matrix.row_ind + pos, d->matrix.row_ind + beg,
                             size_t(len) * sizeof(int32_t));
                std::memmove(d->matrix.coef + pos, d->matrix.coef + beg,
                             size_t(len) * sizeof(double));
                d->matrix.col_beg[j] = pos;
            }
            pos += len;
        }
    }
    for (int32_t j = n - 1; j >= 0; j--) {
        int64_t beg = d->matrix.col_beg[j];
        int32_t len = d->matrix.col_len[j];
        if (beg != new_beg[j]) {
            std::memmove(d->matrix.row_ind + new_beg[j], d->matrix.row_ind + beg,
                         size_t(len) * sizeof(int32_t));
            std::memmove(d->matrix.coef + new_beg[j], d->matrix.coef + beg,
                         size_t(len) * sizeof(double));
            d->matrix.col_beg[j] = new_beg[j];
        }
    }
    for (int32_t i = 0; i < r; i++) {
        for (int64_t e = rows->beg[i]; e < rows->beg[i + 1]; e++) {
            int32_t c = rows->ind[e];
            int64_t pos = d->matrix.col_beg[c] + d->matrix.col_len[c]++;
            d->matrix.row_ind[pos] = m + i;
            d->matrix.coef[pos] = rows->val[e];
        }
    }
    d->matrix.col_beg[n] = total;

    for (int32_t i = 0; i < r; i++) {
        d->lin.rhs[m + i] = rows->rhs[i];
        d->lin.sense[m + i] = rows->sense[i];
    }
    if (!rows->name.empty()) {
        if (d->names.constr_name == nullptr) std::swap(d->names.constr_name, st->constr_name);
        if (d->names.constr_name != nullptr)
            for (int32_t i = 0; i < r; i++) d->names.constr_name[m + i] = rows->name[i];
    } else if (d->names.constr_name != nullptr) {
        for (int32_t i = 0; i < r; i++) d->names.constr_name[m + i] = nullptr;
    }
    d->num_constrs = m + r;
    uc->model->updates.work += double(total) + 2.0 * (double(n) + m + r);

    if (rows->num_ranges > 0) range_vars_add_commit(uc);
    rows->num_rows = 0;
    rows->num_ranges = 0;
    rows->num_nz = 0;
}

// Statuses of the basis kept by the additions-first step: the current
// workspace's statuses, or the stored basis when it is validated or carried.
const int32_t *additions_saved_statuses(const Model *model, int32_t n, int32_t m,
                                        const int32_t **row_status) {
    int64_t count = 0;
    const int32_t *published =
        model->simplex != nullptr
            ? model_hooks()->workspace.published_statuses(model->simplex, &count)
            : nullptr;
    if (published != nullptr) {
        int64_t row_offset = model_is_qp(model) ? 2 * int64_t(n) + m : n;
        if (count >= row_offset + m) {
            *row_status = published + row_offset;
            return published;
        }
    }
    const BasisRecord *basis = model->basis;
    if (basis != nullptr && basis->status != nullptr && basis->size >= n + m &&
        (basis->basis_state == BASIS_STATE_VALIDATED || basis->basis_state == BASIS_STATE_CARRIED)) {
        *row_status = basis->status + n;
        return basis->status;
    }
    return nullptr;
}

// Builds the basis that the additions-first step carries: old variables,
// added variables at a finite bound, range variables, old constraints,
// added constraints basic (0).
int additions_carry_basis(UpdateContext *uc, AppendState *st) {
    Model *model = uc->model;
    const ModelData *d = uc->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const int32_t *row_status = nullptr;
    const int32_t *var_status = additions_saved_statuses(model, n, m, &row_status);
    if (var_status == nullptr) return 0;

    const PendingCols *cols = pending_cols(uc);
    const int32_t k = cols != nullptr ? cols->num_cols : 0;
    const int32_t ranges = uc->census.ranges_added;
    const int32_t r = uc->census.rows_added;
    const int32_t size = n + k + ranges + m + r;
    const double inf_bound = uc->env->pv.KEST_PAR_INFBOUND;

    BasisRecord *basis = static_cast<BasisRecord *>(env_calloc(uc->env, 1, sizeof(BasisRecord)));
    if (basis == nullptr) return ERR_OUT_OF_MEMORY;
    basis->status = static_cast<int32_t *>(env_malloc(uc->env, size_t(std::max(size, 1)) * sizeof(int32_t)));
    if (basis->status == nullptr) {
        env_free(uc->env, basis);
        return ERR_OUT_OF_MEMORY;
    }
    int32_t *s = basis->status;
    int32_t at = 0;
    for (int32_t j = 0; j < n; j++) s[at++] = var_status[j];
    for (int32_t j = 0; j < k; j++) {
        if (cols->lb[j] > -inf_bound)
            s[at++] = NONBASIC_AT_LOWER;
        else if (cols->ub[j] < inf_bound)
            s[at++] = NONBASIC_AT_UPPER;
        else
            s[at++] = NONBASIC_FREE;
    }
    for (int32_t t = 0; t < ranges; t++) s[at++] = 0;
    for (int32_t i = 0; i < m; i++) s[at++] = row_status[i];
    for (int32_t i = 0; i < r; i++) s[at++] = 0;
    basis->size = size;
    basis->num_constrs_seen = m + r;
    basis->basis_state = BASIS_STATE_CARRIED;
    basis->start_state = START_STATE_NONE;
    if (model->basis != nullptr) basis->update_mode_warned = model->basis->update_mode_warned;
    st->carried = basis;
    return 0;
}

}  // namespace

// Writes the slack entry of every constraint after the variables: objective
// 0, lower bound 0, upper bound 0 for '=' and the infinite bound otherwise.
void update_write_slacks(ModelData *d, double inf_bound) {
    int32_t n = d->num_vars;
    for (int32_t i = 0; i < d->num_constrs; i++) {
        int32_t s = n + i;
        d->lin.obj[s] = 0.0;
        d->lin.lb[s] = 0.0;
        d->lin.ub[s] = d->lin.sense[i] == '=' ? 0.0 : inf_bound;
    }
}

int update_append_cols_prepare(UpdateContext *uc) {
    if (pending_cols(uc) == nullptr) return 0;
    KSM_TRY(append_reserve(uc, false));
    return append_reserve_arrays(uc);
}

void update_append_cols_commit(UpdateContext *uc) {
    if (pending_cols(uc) == nullptr) return;
    append_cols_now(uc);
    uc->pending->cols->num_cols = 0;
    uc->pending->cols->num_nz = 0;
    update_write_slacks(uc->data, uc->env->pv.KEST_PAR_INFBOUND);
}

int update_append_rows_prepare(UpdateContext *uc) {
    const PendingRows *rows = pending_rows(uc);
    if (rows == nullptr) return 0;
    KSM_TRY(append_reserve(uc, false));
    KSM_TRY(append_reserve_arrays(uc));
    if (rows->num_ranges > 0) KSM_TRY(range_vars_add_prepare(uc));
    return 0;
}

void update_append_rows_commit(UpdateContext *uc) {
    if (pending_rows(uc) == nullptr) return;
    append_rows_now(uc);
    update_write_slacks(uc->data, uc->env->pv.KEST_PAR_INFBOUND);
}

int update_grow_marks(Env *env, PendingUpdate *pending, int32_t n_vars, int32_t n_constrs) {
    if ((pending->flags & PENDING_COL_MARKS_ARMED) && pending->col_marks != nullptr &&
        pending->col_cap < n_vars) {
        KSM_TRY(pending_grow_col_arrays(env, pending, n_vars));
    }
    if ((pending->flags & PENDING_ROW_MARKS_ARMED) && pending->row_marks != nullptr &&
        pending->row_cap < n_constrs) {
        KSM_TRY(pending_grow_row_arrays(env, pending, n_constrs));
    }
    return 0;
}

int update_additions_first_prepare(UpdateContext *uc) {
    Model *model = uc->model;
    const ModelData *d = uc->data;
    AppendState *st = nullptr;
    KSM_TRY(append_state(uc, &st));
    st->old_vars = d->num_vars;
    st->old_constrs = d->num_constrs;
    st->old_num_constr_names = d->num_constr_names;
    st->old_col_len = static_cast<int32_t *>(
        env_malloc(uc->env, size_t(std::max(d->num_vars, 1)) * sizeof(int32_t)));
    if (st->old_col_len == nullptr) return ERR_OUT_OF_MEMORY;
    if (d->num_vars > 0)
        std::memcpy(st->old_col_len, d->matrix.col_len, size_t(d->num_vars) * sizeof(int32_t));

    KSM_TRY(additions_carry_basis(uc, st));
    KSM_TRY(append_reserve(uc, true));
    KSM_TRY(append_reserve_arrays(uc));
    if (pending_rows(uc) != nullptr && uc->pending->rows->num_ranges > 0)
        KSM_TRY(range_vars_add_prepare(uc));
    KSM_TRY(update_grow_marks(uc->env, uc->pending, uc->vars_after_add, uc->constrs_after_add));
    (void)model;
    return update_attr_table_prepare(uc);
}

void update_additions_first_commit(UpdateContext *uc) {
    Model *model = uc->model;
    ModelData *d = uc->data;
    AppendState *st = static_cast<AppendState *>(uc->append_state);
    PendingRows *rows = uc->pending->rows;
    PendingCols *cols = uc->pending->cols;
    bool add_rows = pending_rows(uc) != nullptr;
    bool add_cols = pending_cols(uc) != nullptr;

    if (st->carried != nullptr) {
        st->replaced = model->basis;
        model->basis = st->carried;
        st->carried = nullptr;
        st->carried_installed = 1;
    }
    model_unscale(model, 0);

    if (add_cols) {
        if (add_rows) {
            // Added variables may have entries in added rows: those rows'
            // senses decide the sign of the entries.
            for (int32_t i = 0; i < rows->num_rows; i++)
                d->lin.sense[d->num_constrs + i] = rows->sense[i];
        }
        append_cols_now(uc);
    }
    if (add_rows) append_rows_now(uc);
    update_write_slacks(d, uc->env->pv.KEST_PAR_INFBOUND);
    if (rows != nullptr) {
        rows->num_rows = 0;
        rows->num_ranges = 0;
        rows->num_nz = 0;
    }
    if (cols != nullptr) {
        cols->num_cols = 0;
        cols->num_nz = 0;
    }
    if (d->names.constr_index != nullptr) string_table_free(uc->env, &d->names.constr_index);
    if (d->names.qc_index != nullptr) string_table_free(uc->env, &d->names.qc_index);
    update_drop_results(model, 0);
    int32_t saved_level = uc->warm_level;
    uc->warm_level = 0;
    update_recount_commit(uc, 1, add_cols);
    uc->warm_level = saved_level;
}

void update_additions_first_rollback(UpdateContext *uc) {
    Model *model = uc->model;
    ModelData *d = uc->data;
    AppendState *st = static_cast<AppendState *>(uc->append_state);
    if (st == nullptr || st->old_col_len == nullptr) return;
    // The appended entries stay behind the old columns' lengths, where
    // nothing reads them.
    d->num_vars = st->old_vars;
    d->num_constrs = st->old_constrs;
    if (d->num_vars > 0)
        std::memcpy(d->matrix.col_len, st->old_col_len, size_t(d->num_vars) * sizeof(int32_t));
    d->matrix.col_beg[d->num_vars] = matrix_end(d);
    d->num_constr_names = st->old_num_constr_names;
    if (d->names.var_index != nullptr) string_table_free(uc->env, &d->names.var_index);
    if (d->names.constr_index != nullptr) string_table_free(uc->env, &d->names.constr_index);
    if (d->excluded_rows != nullptr) d->excluded_rows->cache_valid = 0;
    update_write_slacks(d, uc->env->pv.KEST_PAR_INFBOUND);
    if (st->carried_installed) {
        // Put back the basis record the additions replaced (possibly none),
        // whatever happened to the carried one since.
        basis_detached_free(uc->env, model->basis);
        model->basis = st->replaced;
        st->replaced = nullptr;
        st->carried_installed = 0;
    }
    free_row_matrix(model);
    int64_t nzs = 0;
    for (int32_t j = 0; j < d->num_vars; j++) nzs += d->matrix.col_len[j];
    d->num_nzs = nzs;
    int32_t ints = 0, bins = 0;
    if (d->lin.vtype != nullptr) {
        for (int32_t j = 0; j < d->num_vars; j++) {
            if (d->lin.vtype[j] != 'C') ints++;
            if (d->lin.vtype[j] == 'B') bins++;
        }
    }
    d->num_int_vars = ints;
    d->num_bin_vars = bins;
}

void update_release_appends(UpdateContext *uc) {
    AppendState *st = static_cast<AppendState *>(uc->append_state);
    if (st == nullptr) return;
    Env *env = uc->env;
    env_free(env, st->new_beg);
    env_free(env, st->var_name);
    env_free(env, st->constr_name);
    env_free(env, st->vtype);
    env_free(env, st->old_col_len);
    basis_detached_free(env, st->carried);
    basis_detached_free(env, st->replaced);
    env_free(env, st);
    uc->append_state = nullptr;
}
