// Connected components of a model's constraints and variables, by
// union-find over the variables the constraints share.
#include "model/model_components.h"

#include <algorithm>

#include "model/genconstr_queries.h"
#include "model/iis_result.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/row_matrix.h"
#include "runtime/errors.h"
#include "runtime/union_find.h"
#include "runtime/work.h"

namespace {

// Appends column j to list unless scratch marks it.
inline void add_var(int32_t j, int32_t *scratch, int32_t *list, int32_t *count) {
    // A variable met twice in one constraint, as in a square term, is listed once, so list needs
    // at most one slot per variable.
    if (scratch[j] != 0) return;
    scratch[j] = 1;
    list[(*count)++] = j;
}

// Frees the union-find on every return path, the early KSM_TRY ones included.
struct UnionFindOwner {
    Env *env = nullptr;
    UnionFind *uf = nullptr;
    ~UnionFindOwner() { union_find_free(env, &uf); }
};

}  // namespace

// Positions number the variables first, then the rows, SOS, quadratic, general and nonlinear
// constraints. The caller hands in scratch zeroed, one mark per variable. A variable's own
// position, or one past the last constraint, gives 0.
int32_t model_element_vars(const Model *model, int64_t position, int32_t *scratch,
                           int32_t *list) {
    const ModelData *d = model->data;
    const IisElementCounts c = iis_element_counts(model);
    // Each failed test below takes off the size of the block it passed: with n = 4, m = 3 and s =
    // 2, position 8 gives k = 4, past the rows, then k = 1, the second SOS.
    int64_t k = position - c.n;
    int32_t count = 0;
    if (k < 0) return 0;
    if (k < c.m) {
        const LinearMatrix &a = d->matrix;
        for (int64_t e = a.row_beg[k]; e < a.row_end[k]; e++)
            add_var(a.row_col[e], scratch, list, &count);
    } else if ((k -= c.m) < c.s) {
        for (int32_t e = d->sos.beg[k]; e < d->sos.beg[k + 1]; e++)
            add_var(d->sos.ind[e], scratch, list, &count);
    } else if ((k -= c.s) < c.q) {
        const QuadraticParts &q = d->quad;
        for (int32_t e = q.qc_lbeg[k]; e < q.qc_lbeg[k + 1]; e++)
            add_var(q.qc_lind[e], scratch, list, &count);
        for (int32_t e = q.qc_qbeg[k]; e < q.qc_qbeg[k + 1]; e++) {
            add_var(q.qc_qrow[e], scratch, list, &count);
            add_var(q.qc_qcol[e], scratch, list, &count);
        }
    } else if ((k -= c.q) < c.g) {
        // This branch and the next return before the clearing loop, so the state of the marks
        // afterwards is up to the collector.
        genconstr_list_vars(model, scratch, int(k), &count, list);
        return count;
    } else if ((k -= c.g) < c.l) {
        nlconstr_collect_vars(model, int32_t(k), scratch, &count, list);
        return count;
    } else {
        return 0;
    }
    // Clearing only the marks just set keeps the cost to the constraint's size. A mark left over
    // would hide that variable from the next constraint and could split a component.
    for (int32_t i = 0; i < count; i++) scratch[list[i]] = 0;
    return count;
}

// Joins each selected constraint with its selected variables. A null selection takes everything,
// unselected elements land in no component, and a selected variable that no selected constraint
// uses forms one of its own.
int model_components(Model *model, const int32_t *var_selection, const int32_t *constr_selection,
                     ModelComponents *out, WorkCounter *counter) {
    out->count = 0;
    Env *env = model->env;
    const IisElementCounts c = iis_element_counts(model);
    if (c.total > INT32_MAX) return ERR_EXCEED_2B_NONZEROS;
    const int32_t n = int32_t(c.n), total = int32_t(c.total);
    if (c.m > 0 && model->data->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    auto selected = [&](int32_t p) {
        if (p < n) return var_selection == nullptr || var_selection[p] != 0;
        return constr_selection == nullptr || constr_selection[p - n] != 0;
    };

    EnvArray<int32_t> codes, scratch, list;
    KSM_TRY(codes.reserve_zeroed(env, std::max(total, 1)));
    KSM_TRY(scratch.reserve_zeroed(env, std::max(n, 1)));
    KSM_TRY(list.reserve(env, std::max(n, 1)));
    UnionFindOwner owner;
    owner.env = env;
    KSM_TRY(union_find_create(env, &owner.uf, total, codes.data(), nullptr));
    for (int32_t p = n; p < total; p++) {
        if (!selected(p)) continue;
        const int32_t vars = model_element_vars(model, p, scratch.data(), list.data());
        // Two constraints that share only an unselected variable are not joined through it.
        for (int32_t i = 0; i < vars; i++)
            if (selected(list[i])) union_find_join(owner.uf, p, list[i]);
        work_counter_charge(counter, 2.0 * (vars + 1));
    }

    // Component numbers in the order of first entries, then the entries
    // by a counting sort over the numbers, ascending within each.
    EnvArray<int32_t> number;
    KSM_TRY(number.reserve(env, std::max(total, 1)));
    for (int32_t p = 0; p < total; p++) number[p] = -1;
    int32_t count = 0;
    for (int32_t p = 0; p < total; p++) {
        if (!selected(p)) continue;
        const int32_t root = union_find_root(owner.uf, p);
        if (number[root] < 0) number[root] = count++;
    }
    KSM_TRY(out->begin.reserve(env, int64_t(count) + 1));
    for (int32_t b = 0; b <= count; b++) out->begin[b] = 0;
    int32_t entries = 0;
    for (int32_t p = 0; p < total; p++) {
        if (!selected(p)) continue;
        // Counts go one slot up so that the running sum turns them into starts: sizes 2 and 3 give
        // 0, 2, 3 here and 0, 2, 5 after it.
        out->begin[number[union_find_root(owner.uf, p)] + 1]++;
        entries++;
    }
    for (int32_t b = 0; b < count; b++) out->begin[b + 1] += out->begin[b];
    KSM_TRY(out->entries.reserve(env, std::max(entries, 1)));
    EnvArray<int32_t> next;
    KSM_TRY(next.reserve(env, std::max(count, 1)));
    for (int32_t b = 0; b < count; b++) next[b] = out->begin[b];
    for (int32_t p = 0; p < total; p++) {
        if (!selected(p)) continue;
        out->entries[next[number[union_find_root(owner.uf, p)]]++] = p;
    }
    work_counter_charge(counter, 2.0 * total);
    // Set last, so count is still 0 after any earlier failure.
    out->count = count;
    return 0;
}
