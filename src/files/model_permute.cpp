// Random permutation of a freshly read model.
#include "files/model_permute.h"

#include <cstring>
#include <utility>

#include "model/model.h"
#include "model/name_lookup.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"

namespace {

// True when only the linear part, bounds, types and names are present, so
// that the permutation remaps everything that refers to an index.
int permute_applies(const Model *model) {
    // Answers 1 when none of the parts tested here is present. permute_build rewrites the
    // column-wise matrix, the linear data and the names, so a part it leaves out would keep
    // pointing at old positions.
    const ModelData *d = model->data;
    if (d == nullptr) return 0;
    if (d->num_sos > 0 || d->num_qconstrs > 0 || d->num_bilinear > 0 || d->num_cones > 0 ||
        d->num_gen_constrs > 0 || d->num_func_constrs > 0 || d->num_nlfunc > 0 ||
        d->num_nl_constrs > 0 || d->num_nl_terms > 0 || d->nl.obj_size > 0 ||
        d->multiobj_flag != 0 || d->num_obj > 1 || d->num_scenarios > 0 || d->num_qnzs > 0 ||
        d->num_pwl_obj_vars > 0) {
        return 0;
    }
    // A row-wise matrix, scale factors or tags would still be in the old order after the swap, as
    // permute_build makes no new copy of them.
    if (d->num_tagged > 0 || d->names.vtag != nullptr || d->names.ctag != nullptr ||
        d->scaling.col_scale != nullptr || d->matrix.row_beg != nullptr ||
        d->excluded_rows != nullptr) {
        return 0;
    }
    if (model->mip_starts.count > 0 || model->elem_attrs.branch_priority != nullptr || model->elem_attrs.lazy != nullptr ||
        model->elem_attrs.var_hint_val != nullptr || model->elem_attrs.var_hint_pri != nullptr ||
        model->elem_attrs.partition != nullptr || model->elem_attrs.pool_ignore != nullptr ||
        model->elem_attrs.var_attr_values != nullptr) {
        return 0;
    }
    return 1;
}

// The new arrays; all null until allocated.
struct PermutedData {
    // Sized by the model's capacities, not its counts. After permute_install the same fields hold
    // the arrays the model had before.
    double *obj, *lb, *ub, *rhs, *coef;
    char *vtype, *sense;
    char **var_name, **constr_name;
    uint8_t *inf_flags;
    int64_t *col_beg;
    int32_t *col_len, *row_ind;
};

void permuted_free(Env *env, PermutedData *p) {
    env_free(env, p->obj);
    env_free(env, p->lb);
    env_free(env, p->ub);
    env_free(env, p->rhs);
    env_free(env, p->coef);
    env_free(env, p->vtype);
    env_free(env, p->sense);
    // Frees the pointer array alone. The strings stay with the model, since permute_build copies
    // pointers and both orders share them.
    env_free(env, p->var_name);
    env_free(env, p->constr_name);
    env_free(env, p->inf_flags);
    env_free(env, p->col_beg);
    env_free(env, p->col_len);
    env_free(env, p->row_ind);
}

// A count of zero still asks for one element, so a null result can be read as a failure. *failed
// is set but not cleared here, which lets a run of calls share one check.
template <typename T>
T *permute_alloc(Env *env, int64_t count, int *failed) {
    size_t n = static_cast<size_t>(count > 0 ? count : 1);
    T *array = static_cast<T *>(env_calloc(env, n, sizeof(T)));
    if (array == nullptr) *failed = 1;
    return array;
}

// Copies a column- or row-sized array in the new order; the tail beyond
// count (capacity) is copied as it is.
template <typename T>
void permute_copy(T *to, const T *from, int32_t count, int64_t cap, const int32_t *order) {
    if (from == nullptr) return;
    // order[k] is the old position of what ends up at k: with order {2, 0, 1}, {a, b, c} becomes
    // {c, a, b}.
    for (int32_t k = 0; k < count; k++) to[k] = from[order[k]];
    for (int64_t k = count; k < cap; k++) to[k] = from[k];
}

// Builds every new array; 0 or 10001.
int permute_build(Model *model, const int32_t *col_order, const int32_t *row_order,
                  const int32_t *row_inverse, PermutedData *p) {
    // The model is read but not written here, so a failure leaves it as it was; the caller frees
    // whatever p holds by then. The orders map new to old positions, row_inverse old to new.
    Env *env = model->env;
    ModelData *d = model->data;
    int32_t n = d->num_vars, m = d->num_constrs;
    int failed = 0;
    // Capacity sizes are needed because permute_install swaps these arrays in without touching
    // d->cap.
    p->obj = permute_alloc<double>(env, d->cap.cols, &failed);
    p->lb = permute_alloc<double>(env, d->cap.cols, &failed);
    p->ub = permute_alloc<double>(env, d->cap.cols, &failed);
    p->vtype = permute_alloc<char>(env, d->cap.cols, &failed);
    p->inf_flags = permute_alloc<uint8_t>(env, d->cap.cols, &failed);
    p->col_beg = permute_alloc<int64_t>(env, static_cast<int64_t>(d->cap.cols) + 1, &failed);
    p->col_len = permute_alloc<int32_t>(env, d->cap.cols, &failed);
    p->rhs = permute_alloc<double>(env, d->cap.rows, &failed);
    p->sense = permute_alloc<char>(env, d->cap.rows, &failed);
    p->row_ind = permute_alloc<int32_t>(env, d->cap.nzs, &failed);
    p->coef = permute_alloc<double>(env, d->cap.nzs, &failed);
    if (d->names.var_name != nullptr)
        p->var_name = permute_alloc<char *>(env, d->cap.cols, &failed);
    if (d->names.constr_name != nullptr) {
        p->constr_name = permute_alloc<char *>(env, d->cap.rows, &failed);
    }
    if (failed) return ERR_OUT_OF_MEMORY;

    permute_copy(p->obj, d->lin.obj, n, d->cap.cols, col_order);
    permute_copy(p->lb, d->lin.lb, n, d->cap.cols, col_order);
    permute_copy(p->ub, d->lin.ub, n, d->cap.cols, col_order);
    permute_copy(p->vtype, d->lin.vtype, n, d->cap.cols, col_order);
    permute_copy(p->var_name, d->names.var_name, n, d->cap.cols, col_order);
    permute_copy(p->rhs, d->lin.rhs, m, d->cap.rows, row_order);
    permute_copy(p->sense, d->lin.sense, m, d->cap.rows, row_order);
    permute_copy(p->constr_name, d->names.constr_name, m, d->cap.rows, row_order);

    // The flags are derived afresh from the permuted bounds, so they match the new order. A column
    // free in both directions gets both flags.
    double inf = env->pv.KEST_PAR_INFBOUND;
    for (int32_t k = 0; k < n; k++) {
        uint8_t flags = 0;
        if (p->lb[k] <= -inf) flags |= INF_FLAG_LOWER;
        if (p->ub[k] >= inf) flags |= INF_FLAG_UPPER;
        p->inf_flags[k] = flags;
    }

    int64_t at = 0;
    for (int32_t k = 0; k < n; k++) {
        int32_t old = col_order[k];
        int64_t beg = d->matrix.col_beg[old];
        int32_t len = d->matrix.col_len[old];
        p->col_beg[k] = at;
        p->col_len[k] = len;
        for (int32_t e = 0; e < len; e++) {
            // The entry carries an old row number, hence the inverse: row_order {2, 0, 1} gives
            // row_inverse {1, 2, 0}, and an entry of old row 2 moves to row 0.
            p->row_ind[at + e] = row_inverse[d->matrix.row_ind[beg + e]];
            p->coef[at + e] = d->matrix.coef[beg + e];
        }
        // Renumbering can break the order of rows within the column; the sort restores ascending
        // rows and carries the coefficients along.
        sort_int_asc_dbl(len, p->row_ind + at, p->coef + at);
        at += len;
    }
    // Entry n gets the end of the last column, and the unused slots up to capacity repeat it.
    for (int64_t k = n; k <= d->cap.cols; k++) p->col_beg[k] = at;
    return 0;
}

// Swapping pointers cannot fail, so the model goes from the old order to the new one as a whole.
// It may run only after permute_build has returned 0.
void permute_install(ModelData *d, PermutedData *p) {
    std::swap(d->lin.obj, p->obj);
    std::swap(d->lin.lb, p->lb);
    std::swap(d->lin.ub, p->ub);
    std::swap(d->lin.vtype, p->vtype);
    std::swap(d->lin.inf_flags, p->inf_flags);
    std::swap(d->matrix.col_beg, p->col_beg);
    std::swap(d->matrix.col_len, p->col_len);
    std::swap(d->lin.rhs, p->rhs);
    std::swap(d->lin.sense, p->sense);
    std::swap(d->matrix.row_ind, p->row_ind);
    std::swap(d->matrix.coef, p->coef);
    if (p->var_name != nullptr) std::swap(d->names.var_name, p->var_name);
    if (p->constr_name != nullptr) std::swap(d->names.constr_name, p->constr_name);
}

}  // namespace

void permutation_shuffle(int32_t count, int32_t *order, int32_t *inverse, uint64_t *state) {
    if (count <= 0) return;
    // Works from the end down: position i receives an element drawn from 0..i and is not touched
    // again, so its inverse can be recorded at once. With i = 3 and x = 0.6 the product 2.4 gives
    // j = 2.
    for (int32_t i = count - 1; i >= 1; i--) {
        double x = random_double(state);
        int32_t j = static_cast<int32_t>((i + 1) * x);
        // Keeps j in range should the product reach i + 1.
        if (j > i) j = i;
        int32_t held = order[i];
        order[i] = order[j];
        order[j] = held;
        inverse[order[i]] = i;
    }
    // The loop stops at 1, so position 0 is recorded here; for count 1 this is the sole write.
    inverse[order[0]] = 0;
}

int model_permute_after_read(Model *model) {
    Env *env = model->env;
    if (env->pv.KEST_PAR_PERMUTATIONSEED < 1) return 0;
    // Edits a reader left pending are applied first, so that they do not
    // refer to the old order.
    int rc = model_update_apply(model);
    if (rc != 0 || !permute_applies(model)) return rc;
    ModelData *d = model->data;
    int32_t n = d->num_vars, m = d->num_constrs;
    uint64_t state = static_cast<uint64_t>(env->pv.KEST_PAR_PERMUTATIONSEED);

    int failed = 0;
    int32_t *col_order = permute_alloc<int32_t>(env, n, &failed);
    int32_t *col_inverse = permute_alloc<int32_t>(env, n, &failed);
    int32_t *row_order = permute_alloc<int32_t>(env, m, &failed);
    int32_t *row_inverse = permute_alloc<int32_t>(env, m, &failed);
    // Null pointers from the start, so that permuted_free has defined values to work on even when
    // the build was skipped.
    PermutedData p{};
    rc = failed ? ERR_OUT_OF_MEMORY : 0;
    if (rc == 0) {
        for (int32_t k = 0; k < n; k++) col_order[k] = col_inverse[k] = k;
        for (int32_t k = 0; k < m; k++) row_order[k] = row_inverse[k] = k;
        // Both shuffles draw from one state, rows first, so switching the row permutation off can
        // change the column order for the same seed.
        if (env->pv.KEST_PAR_PERMUTEROWS != 0) permutation_shuffle(m, row_order, row_inverse, &state);
        if (env->pv.KEST_PAR_PERMUTECOLS != 0) permutation_shuffle(n, col_order, col_inverse, &state);
        rc = permute_build(model, col_order, row_order, row_inverse, &p);
    }
    if (rc == 0) {
        permute_install(d, &p);
        // The name indexes map names to the old positions.
        if (d->names.var_index != nullptr && d->names.var_name != nullptr) {
            // Needs the swapped names in place, so it follows permute_install. A model without an
            // index gets none here.
            rc = name_index_build(model, NAME_KIND_VAR);
        }
        if (rc == 0 && d->names.constr_index != nullptr && d->names.constr_name != nullptr) {
            rc = name_index_build(model, NAME_KIND_CONSTR);
        }
    }
    permuted_free(env, &p);  // the old arrays after an install, else the new ones
    env_free(env, col_order);
    env_free(env, col_inverse);
    env_free(env, row_order);
    env_free(env, row_inverse);
    return rc;
}
