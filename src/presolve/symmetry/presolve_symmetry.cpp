// Symmetry of the presolve working model (presolve_symmetry.h): the
// column-wise matrix without dead entries, the detection, and the merge of
// the column cells with the drop of the rows that became copies.
#include "presolve/symmetry/presolve_symmetry.h"

#include <cstdint>

#include "presolve/aggregation/column_substitution.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_col_tests.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/symmetry/symmetry_detect.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The column-wise matrix the detection reads: contiguous columns, begins
// with num_cols + 1 entries.  In the array form the arrays are the
// model's own; in the linked form the copy's.
struct SymmetryMatrix {
    const int64_t *beg;
    const int32_t *ind;
    const double *val;
    EnvArray<int64_t> own_beg;
    EnvArray<int32_t> own_ind;
    EnvArray<double> own_val;
};

bool row_live(const PresolveModel *pm, int32_t r) {
    return r >= 0 && r < pm->num_rows && pm->row_len[r] >= 0;
}

// Array form: every live column keeps its live entries (a live row, not a
// killed slot) in order, moved down against the previous column; removed
// columns keep their negative stored length and get no entries.
void compact_array_form(PresolveModel *pm, SymmetryMatrix *out) {
    const int32_t n = pm->num_cols;
    int64_t at = 0;
    double units = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const int64_t begin = pm->arr.col_start[j];
        const int32_t stored = pm->arr.col_len[j];
        pm->arr.col_start[j] = at;
        if (pm->col_len[j] < 0) {
            if (stored > 0) pm->arr.col_len[j] = 0;
            continue;
        }
        for (int64_t p = begin; p < begin + (stored > 0 ? stored : 0); p++) {
            const int32_t r = pm->arr.col_row[p];
            if (!row_live(pm, r)) continue;
            pm->arr.col_row[at] = r;
            pm->arr.col_val[at] = pm->arr.col_val[p];
            at++;
        }
        pm->arr.col_len[j] = int32_t(at - pm->arr.col_start[j]);
        units += 2.0 + double(stored > 0 ? stored : 0);
    }
    pm->arr.col_start[n] = at;
    work_counter_charge(pm->work, units);
    out->beg = pm->arr.col_start;
    out->ind = pm->arr.col_row;
    out->val = pm->arr.col_val;
}

// Linked form: a copy of the live entries, column by column.  0, 10001, or
// 10003 when a column's list holds more live entries than its count.
int copy_linked_form(Env *env, PresolveModel *pm, SymmetryMatrix *out) {
    const int32_t n = pm->num_cols;
    int64_t total = 0;
    for (int32_t j = 0; j < n; j++) total += pm->col_len[j] > 0 ? pm->col_len[j] : 0;
    KSM_TRY(out->own_beg.reserve(env, int64_t(n) + 1));
    KSM_TRY(out->own_ind.reserve(env, total > 0 ? total : 1));
    KSM_TRY(out->own_val.reserve(env, total > 0 ? total : 1));
    int64_t *beg = out->own_beg.data();
    int32_t *ind = out->own_ind.data();
    double *val = out->own_val.data();
    int64_t at = 0;
    double units = 0.0;
    for (int32_t j = 0; j < n; j++) {
        beg[j] = at;
        if (pm->col_len[j] <= 0) continue;
        const int64_t end = at + pm->col_len[j];
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            units += 1.0;
            if (e->column < 0 || !row_live(pm, e->row)) continue;
            if (at == end) return ERR_INVALID_ARGUMENT;
            ind[at] = e->row;
            val[at++] = e->value;
        }
    }
    beg[n] = at;
    work_counter_charge(pm->work, units + double(n));
    out->beg = beg;
    out->ind = ind;
    out->val = val;
    return 0;
}

// The cells' partition as the detection hands it out.
struct SymmetryCells {
    Env *env;
    int32_t ncols = 0;
    int32_t nrows = 0;
    int32_t *col_cell = nullptr;
    int32_t *col_order = nullptr;
    int32_t *row_cell = nullptr;
    int32_t *row_order = nullptr;
    explicit SymmetryCells(Env *e) : env(e) {}
    SymmetryCells(const SymmetryCells &) = delete;
    SymmetryCells &operator=(const SymmetryCells &) = delete;
    ~SymmetryCells() {
        env_free(env, col_cell);
        env_free(env, col_order);
        env_free(env, row_cell);
        env_free(env, row_order);
    }
};

// Calls visit(first, size) for each cell of a side, in id order: the
// members are order[first .. first + size), the representative first.
template <typename Visit>
void for_each_cell(int32_t n, const int32_t *cell, const int32_t *order, Visit &&visit) {
    int32_t p = 0;
    while (p < n) {
        const int32_t id = cell[order[p]];
        int32_t q = p + 1;
        while (q < n && cell[order[q]] == id) q++;
        visit(p, q - p);
        p = q;
    }
}

// The merge of the column cells and the drop of the repeated rows.
int apply_cells(Env *env, PresolveModel *pm, const SymmetryCells &cells) {
    const int32_t n = pm->num_cols, m = pm->num_rows;
    EnvArray<int32_t> map;
    KSM_TRY(map.reserve(env, n > 0 ? n : 1));
    for (int32_t j = 0; j < n; j++) map[j] = -1;
    int32_t mapped = 0;
    int rc = 0;
    // Records written before a failing one are taken back (their storage
    // stays in the arena), so that a failure changes nothing.
    ReductionRecord *const newest = pm->reductions.records;
    for_each_cell(n, cells.col_cell, cells.col_order, [&](int32_t first, int32_t size) {
        if (rc != 0 || size < 2) return;
        const int32_t *members = cells.col_order + first;
        for (int32_t k = 1; k < size; k++) map[members[k]] = members[0];
        mapped += size - 1;
        rc = reduction_log_symmetry(env, pm, members[0], size, members);
    });
    work_counter_charge(pm->work, 3.0 * double(n));
    if (rc != 0) {
        pm->reductions.records = newest;
        return rc;
    }
    if (mapped == 0) return 0;
    // The detection left every flagged and every removed column out of the
    // cells, so the substitution takes every member: then each row of a
    // row cell reads like the first one, over the representatives alone.
    int32_t done = 0;
    rc = presolve_substitute(pm, env, -1, nullptr, map.data(), nullptr, nullptr, 1, &done);
    if (rc != 0) {
        // With no column moved the model is as it was: the cells' records
        // go too.  Otherwise they stay with the substitutions made.
        if (done == 0) pm->reductions.records = newest;
        return rc;
    }
    for_each_cell(m, cells.row_cell, cells.row_order, [&](int32_t first, int32_t size) {
        for (int32_t k = 1; k < size; k++) presolve_drop_row_linked(pm, cells.row_order[first + k]);
    });
    work_counter_charge(pm->work, 2.0 * double(m));
    return 0;
}

}  // namespace

int presolve_symmetry(Env *env, PresolveModel *pm, double factor, int32_t pass_limit,
                      double work_limit, int32_t apply, int32_t *code) {
    if (code == nullptr) return ERR_NULL_ARGUMENT;
    *code = 0;
    if (env == nullptr || pm == nullptr) return ERR_NULL_ARGUMENT;
    if (apply != 0 && pm->arr.mode != 0) return ERR_INVALID_ARGUMENT;
    const int32_t n = pm->num_cols, m = pm->num_rows;
    if (n <= 0 || m <= 0) return 0;

    SymmetryMatrix matrix{};
    if (pm->arr.mode != 0) {
        if (pm->arr.col_start == nullptr || pm->arr.col_len == nullptr) return ERR_INVALID_ARGUMENT;
        compact_array_form(pm, &matrix);
    } else {
        KSM_TRY(copy_linked_form(env, pm, &matrix));
    }

    SymmetryCells cells(env);
    const bool want = apply != 0;
    int32_t result = 0;
    KSM_TRY(detect_symmetry(env, pm, n, m, matrix.beg, nullptr, matrix.ind, matrix.val,
                            pm->col_obj, pm->qobj.diag, pm->col_lb, pm->col_ub, pm->row_rhs,
                            pm->row_sense, pm->col_len, pm->row_len, pm->col_type,
                            reinterpret_cast<const int32_t *>(pm->col_flags), 0, factor,
                            pass_limit, 0, work_limit, &cells.ncols,
                            want ? &cells.col_cell : nullptr, want ? &cells.col_order : nullptr,
                            &cells.nrows, want ? &cells.row_cell : nullptr,
                            want ? &cells.row_order : nullptr, &result, pm->work));
    *code = result;
    if (!want || (result != SYMMETRY_FOUND && result != SYMMETRY_STRONG)) return 0;
    if (cells.col_cell == nullptr || cells.col_order == nullptr || cells.row_cell == nullptr ||
        cells.row_order == nullptr)
        return 0;
    return apply_cells(env, pm, cells);
}
