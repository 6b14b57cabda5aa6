// The derived row-wise index of the model data.
//
// Everything here is built by counting sorts: count per target, prefix
// sums, scatter.  All arrays are sized exactly from the counts.
#include "model/row_matrix.h"

#include <algorithm>
#include <cstring>

#include "model/model.h"
#include "model/nlfunc.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

// Limit of the per-variable quadratic-constraint lists.
constexpr int64_t ROW_MATRIX_QC_LIMIT = 2000000000;

// A count of zero still gives one element, so a null result means that memory ran out and not that
// a list is empty. The counting arrays rely on zero for cleared memory.
template <typename T>
T *alloc_array(Env *env, int64_t count, bool zero) {
    size_t n = size_t(std::max<int64_t>(count, 1));
    return static_cast<T *>(zero ? env_calloc(env, n, sizeof(T)) : env_malloc(env, n * sizeof(T)));
}

// The row-wise copy of the columns' live entries.
int row_matrix_rows(Env *env, ModelData *d) {
    const int32_t m = d->num_constrs;
    const int32_t n = d->num_vars;
    if (m <= 0) return 0;
    // Cleared because row_end doubles as the counter below. With rows but no columns both arrays
    // stay zero, which reads as every row empty.
    d->matrix.row_beg = alloc_array<int64_t>(env, m, true);
    d->matrix.row_end = alloc_array<int64_t>(env, m, true);
    if (d->matrix.row_beg == nullptr || d->matrix.row_end == nullptr) return ERR_OUT_OF_MEMORY;
    if (n <= 0) return 0;

    // The end of the last column bounds all entry positions as long as the columns lie in index
    // order. Where columns have free room between them, the span exceeds the live entries and the
    // row arrays end in unused space.
    int64_t span = d->matrix.col_beg[n - 1] + d->matrix.col_len[n - 1];
    if (span > 0) {
        d->matrix.row_col = alloc_array<int32_t>(env, span, false);
        d->matrix.row_coef = alloc_array<double>(env, span, false);
        if (d->matrix.row_col == nullptr || d->matrix.row_coef == nullptr) return ERR_OUT_OF_MEMORY;
    }
    // Counts per row, exclusive prefix sums, fill pointers in row_end.
    int64_t *fill = d->matrix.row_end;
    for (int32_t j = 0; j < n; j++) {
        int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        for (int64_t e = d->matrix.col_beg[j]; e < end; e++) fill[d->matrix.row_ind[e]]++;
    }
    int64_t total = 0;
    for (int32_t i = 0; i < m; i++) {
        int64_t count = fill[i];
        d->matrix.row_beg[i] = total;
        fill[i] = total;
        total += count;
    }
    // Moves each fill pointer past the entry it places, so after the loop row_end[i] is the true
    // end of row i. Walking the columns in ascending order leaves each row sorted by column.
    for (int32_t j = 0; j < n; j++) {
        int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        for (int64_t e = d->matrix.col_beg[j]; e < end; e++) {
            int64_t at = fill[d->matrix.row_ind[e]]++;
            d->matrix.row_col[at] = j;
            d->matrix.row_coef[at] = d->matrix.coef[e];
        }
    }
    return 0;
}

// The single-product lists: entries with a partner of constraints with
// exactly one product term (every bilinear row), sorted by partner per
// variable.
int row_matrix_products(Env *env, ModelData *d) {
    const int32_t n = d->num_vars;
    const int32_t num_qc = d->num_qconstrs;
    // A constraint number at or above num_qconstrs is a bilinear row, which has exactly one
    // product. Testing this first keeps qc_qbeg from being read past its end.
    auto single_product = [&](int32_t con) {
        if (con >= num_qc) return true;
        return d->quad.qc_qbeg[con + 1] - d->quad.qc_qbeg[con] == 1;
    };
    // Counts entries, not products: x * y stands in the lists of both x and y and counts twice,
    // while a square has its own variable as partner and counts once. Partner -1 marks a linear
    // term.
    int64_t total = 0;
    for (int32_t e = 0; e < d->quad.qc_var_beg[n]; e++)
        if (d->quad.qc_var_partner[e] != -1 && single_product(d->quad.qc_var_con[e])) total++;
    if (total == 0) return 0;

    d->quad.qc_prod_beg = alloc_array<int32_t>(env, int64_t(n) + 1, true);
    d->quad.qc_prod_con = alloc_array<int32_t>(env, total, false);
    d->quad.qc_prod_partner = alloc_array<int32_t>(env, total, false);
    d->quad.qc_prod_coef = alloc_array<double>(env, total, false);
    if (d->quad.qc_prod_beg == nullptr || d->quad.qc_prod_con == nullptr ||
        d->quad.qc_prod_partner == nullptr || d->quad.qc_prod_coef == nullptr)
        return ERR_OUT_OF_MEMORY;
    int32_t at = 0;
    for (int32_t j = 0; j < n; j++) {
        d->quad.qc_prod_beg[j] = at;
        for (int32_t e = d->quad.qc_var_beg[j]; e < d->quad.qc_var_beg[j + 1]; e++) {
            if (d->quad.qc_var_partner[e] == -1 || !single_product(d->quad.qc_var_con[e])) continue;
            d->quad.qc_prod_con[at] = d->quad.qc_var_con[e];
            d->quad.qc_prod_partner[at] = d->quad.qc_var_partner[e];
            d->quad.qc_prod_coef[at] = d->quad.qc_var_coef[e];
            at++;
        }
        int32_t len = at - d->quad.qc_prod_beg[j];
        if (len > 1)
            sort_int_asc_int_dbl(len, d->quad.qc_prod_partner + d->quad.qc_prod_beg[j],
                                 d->quad.qc_prod_con + d->quad.qc_prod_beg[j],
                                 d->quad.qc_prod_coef + d->quad.qc_prod_beg[j]);
    }
    d->quad.qc_prod_beg[n] = at;
    return 0;
}

}  // namespace

void free_row_matrix(Model *model) {
    if (model == nullptr || model->data == nullptr) return;
    free_row_matrix_data(model->env, model->data);
}

// Also clears the pointers, which lets it run on a partly built or already dropped index;
// build_row_matrix needs both.
void free_row_matrix_data(Env *env, ModelData *d) {
    env_free_clear(env, d->matrix.row_beg);
    env_free_clear(env, d->matrix.row_end);
    env_free_clear(env, d->matrix.row_col);
    env_free_clear(env, d->matrix.row_coef);
    env_free_clear(env, d->matrix.row_bin_beg);
    env_free_clear(env, d->sos.var_beg);
    env_free_clear(env, d->sos.var_list);
    env_free_clear(env, d->quad.qc_var_beg);
    env_free_clear(env, d->quad.qc_var_con);
    env_free_clear(env, d->quad.qc_var_partner);
    env_free_clear(env, d->quad.qc_var_coef);
    env_free_clear(env, d->quad.qc_prod_beg);
    env_free_clear(env, d->quad.qc_prod_con);
    env_free_clear(env, d->quad.qc_prod_partner);
    env_free_clear(env, d->quad.qc_prod_coef);
    env_free_clear(env, d->nl.nlfunc_res_beg);
    env_free_clear(env, d->nl.nlfunc_res_list);
    env_free_clear(env, d->nl.nlfunc_arg_beg);
    env_free_clear(env, d->nl.nlfunc_arg_list);
}

namespace {

// The parts of the index, each in its arrays; on an error some may be
// left half made, which build_row_matrix then drops.
int build_row_matrix_parts(Model *model) {
    Env *env = model->env;
    ModelData *d = model->data;
    KSM_TRY(row_matrix_rows(env, d));

    // The SOS type serves as the owner filter, so a set whose type is zero or negative is left out
    // of the lists.
    if (d->num_sos > 0) {
        KSM_TRY(invert_incidence_lists(env, d->num_vars, d->num_sos, d->sos.type, d->sos.beg,
                                       nullptr, d->sos.ind, &d->sos.var_beg, &d->sos.var_list));
    }
    if (d->num_qconstrs + d->num_bilinear > 0) {
        KSM_TRY(build_var_qconstr_lists(
            env, d->num_vars, d->num_qconstrs, d->quad.qc_lbeg, nullptr, d->quad.qc_lind,
            d->quad.qc_lval, d->quad.qc_qbeg, nullptr, d->quad.qc_qrow, d->quad.qc_qcol,
            d->quad.qc_qval, d->num_bilinear, d->quad.bl_beg, nullptr, d->quad.bl_ind,
            d->quad.bl_val, d->quad.bl_factor, d->quad.bl_coef, &d->quad.qc_var_beg,
            &d->quad.qc_var_con, &d->quad.qc_var_partner, &d->quad.qc_var_coef));
        // Reads the qc_var lists made just above, so it cannot run before them.
        KSM_TRY(row_matrix_products(env, d));
    }
    if (d->num_nlfunc > 0) {
        KSM_TRY(nlfunc_build_var_index(env, d->num_vars, d->num_nlfunc, d->nl.nlfunc,
                                       &d->nl.nlfunc_res_beg, &d->nl.nlfunc_res_list,
                                       &d->nl.nlfunc_arg_beg, &d->nl.nlfunc_arg_list));
    }
    return 0;
}

}  // namespace

// Readers take a row-wise index that exists as complete: a build that
// fails leaves none.
int build_row_matrix(Model *model) {
    // The parts assign fresh arrays over the old pointers, so the old index must go first or it
    // would leak. Parts that no longer apply are thereby left null.
    free_row_matrix(model);
    const int rc = build_row_matrix_parts(model);
    if (rc != 0) free_row_matrix(model);
    return rc;
}

// A counting sort from owners to members. Within a member the owners come out ascending, and an
// owner that names a member twice is listed twice. When no owner contributes a member, the starts
// are still made, all zero, and the list stays null with result 0.
int invert_incidence_lists(Env *env, int32_t num_members, int32_t num_owners,
                           const int32_t *owner_filter, const int32_t *owner_beg,
                           const int32_t *owner_end, const int32_t *member,
                           int32_t **member_beg_out, int32_t **owner_list_out) {
    *member_beg_out = nullptr;
    *owner_list_out = nullptr;
    auto included = [&](int32_t i) { return owner_filter == nullptr || owner_filter[i] > 0; };
    auto end_of = [&](int32_t i) { return owner_end != nullptr ? owner_end[i] : owner_beg[i + 1]; };

    int32_t *beg = alloc_array<int32_t>(env, int64_t(num_members) + 1, true);
    if (beg == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t i = 0; i < num_owners; i++) {
        if (!included(i)) continue;
        // Counts one slot up, so that the running sum makes beg[v] the start of v: members used 2,
        // 1 and 0 times give 0, 2, 1, 0 and then the starts 0, 2, 3, 3.
        for (int32_t e = owner_beg[i]; e < end_of(i); e++) beg[member[e] + 1]++;
    }
    for (int32_t v = 0; v < num_members; v++) beg[v + 1] += beg[v];
    int32_t total = beg[num_members];
    int32_t *list = nullptr;
    if (total > 0) {
        list = alloc_array<int32_t>(env, total, false);
        if (list == nullptr) {
            env_free(env, beg);
            return ERR_OUT_OF_MEMORY;
        }
        // beg[v] is used as the fill pointer of member v; afterwards it is
        // the start of member v + 1, so the starts shift back by one.
        for (int32_t i = 0; i < num_owners; i++) {
            if (!included(i)) continue;
            for (int32_t e = owner_beg[i]; e < end_of(i); e++) list[beg[member[e]]++] = i;
        }
        // In that example the fill leaves 2, 3, 3, 3. Shifting from the top down reads each value
        // before it is overwritten and gives 0, 2, 3, 3 again.
        for (int32_t v = num_members; v > 0; v--) beg[v] = beg[v - 1];
        beg[0] = 0;
    }
    *member_beg_out = beg;
    *owner_list_out = list;
    return 0;
}

// Counts the entries per variable, then fills each segment from its end. Constraints and their
// terms are visited backwards too, so the lists read forwards: quadratic constraints by ascending
// number, then bilinear rows numbered num_qc + k, and within one constraint the linear terms
// before the products. The outputs stay null on failure.
int build_var_qconstr_lists(Env *env, int32_t n, int32_t num_qc, const int32_t *lin_beg,
                            const int32_t *lin_end, const int32_t *lin_ind,
                            const double *lin_val, const int32_t *quad_beg,
                            const int32_t *quad_end, const int32_t *quad_row,
                            const int32_t *quad_col, const double *quad_val, int32_t num_bl,
                            const int32_t *bl_beg, const int32_t *bl_end, const int32_t *bl_ind,
                            const double *bl_val, const int32_t *bl_factor,
                            const double *bl_coef, int32_t **beg_out, int32_t **con_out,
                            int32_t **partner_out, double **coef_out) {
    *beg_out = *con_out = *partner_out = nullptr;
    *coef_out = nullptr;
    auto lin_stop = [&](int32_t c) { return lin_end != nullptr ? lin_end[c] : lin_beg[c + 1]; };
    auto quad_stop = [&](int32_t c) { return quad_end != nullptr ? quad_end[c] : quad_beg[c + 1]; };
    auto bl_stop = [&](int32_t k) { return bl_end != nullptr ? bl_end[k] : bl_beg[k + 1]; };

    // Size check over the quadratic constraints (bilinear rows not counted).
    int64_t size = 0;
    for (int32_t c = 0; c < num_qc; c++) {
        size += lin_stop(c) - lin_beg[c];
        // A product of two variables needs an entry at each of them, a square just one: 3 linear
        // terms, x * y and x * x make 6.
        for (int32_t t = quad_beg[c]; t < quad_stop(c); t++) size += quad_row[t] != quad_col[t] ? 2 : 1;
    }
    if (size > ROW_MATRIX_QC_LIMIT) {
        set_env_error(env, ERR_EXCEED_2B_NONZEROS, 0,
                      "Quadratic constraints have more than 2 billion non-zeros");
        return ERR_EXCEED_2B_NONZEROS;
    }

    int32_t *beg = alloc_array<int32_t>(env, int64_t(n) + 1, true);
    if (beg == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t c = 0; c < num_qc; c++) {
        for (int32_t e = lin_beg[c]; e < lin_stop(c); e++) beg[lin_ind[e]]++;
        for (int32_t t = quad_beg[c]; t < quad_stop(c); t++) {
            beg[quad_row[t]]++;
            if (quad_col[t] != quad_row[t]) beg[quad_col[t]]++;
        }
    }
    for (int32_t k = 0; k < num_bl; k++) {
        for (int32_t e = bl_beg[k]; e < bl_stop(k); e++) beg[bl_ind[e]]++;
        // The factors of row k sit side by side at 2k and 2k + 1, and equal factors count once.
        // These counts must agree with the placing loops below, or segments would run into each
        // other.
        int32_t a = bl_factor[2 * k];
        int32_t b = bl_factor[2 * k + 1];
        beg[a]++;
        if (b != a) beg[b]++;
    }
    // Inclusive prefix sums: beg[j] is the end of variable j's segment and
    // moves down to its start while the entries are placed from the back.
    for (int32_t j = 1; j < n; j++) beg[j] += beg[j - 1];
    // Counts 2, 0, 3 have become the ends 2, 2, 5. The extra slot beg[n] takes the total and is
    // not moved by the placing, so it closes the last segment.
    int64_t total = n > 0 ? beg[n - 1] : 0;
    beg[n] = int32_t(total);

    int32_t *con = alloc_array<int32_t>(env, total, false);
    int32_t *partner = alloc_array<int32_t>(env, total, false);
    double *coef = alloc_array<double>(env, total, false);
    if (con == nullptr || partner == nullptr || coef == nullptr) {
        env_free(env, beg);
        env_free(env, con);
        env_free(env, partner);
        env_free(env, coef);
        return ERR_OUT_OF_MEMORY;
    }
    auto place = [&](int32_t var, int32_t c, int32_t other, double value) {
        // Stepping down before writing makes beg[var] the position just filled, which is the
        // segment's start once all entries are placed.
        int32_t at = --beg[var];
        con[at] = c;
        partner[at] = other;
        coef[at] = value;
    };
    for (int32_t k = num_bl - 1; k >= 0; k--) {
        int32_t c = num_qc + k;
        int32_t a = bl_factor[2 * k];
        int32_t b = bl_factor[2 * k + 1];
        if (b != a) place(b, c, a, bl_coef[k]);
        place(a, c, b, bl_coef[k]);
        for (int32_t e = bl_stop(k) - 1; e >= bl_beg[k]; e--) place(bl_ind[e], c, -1, bl_val[e]);
    }
    for (int32_t c = num_qc - 1; c >= 0; c--) {
        for (int32_t t = quad_stop(c) - 1; t >= quad_beg[c]; t--) {
            int32_t r = quad_row[t];
            int32_t q = quad_col[t];
            if (q != r) place(q, c, r, quad_val[t]);
            place(r, c, q, quad_val[t]);
        }
        for (int32_t e = lin_stop(c) - 1; e >= lin_beg[c]; e--) place(lin_ind[e], c, -1, lin_val[e]);
    }
    *beg_out = beg;
    *con_out = con;
    *partner_out = partner;
    *coef_out = coef;
    return 0;
}

// Works on the triples in place. If memory runs out, the terms are already swapped and sorted but
// not merged, and *count is unchanged, so the list still stands for the same quadratic form.
int normalize_q_terms(Env *env, int64_t *count, int32_t *row, int32_t *col, double *val) {
    int64_t k = *count;
    if (k <= 0) return 0;
    int32_t largest = 0;
    for (int64_t t = 0; t < k; t++) {
        if (row[t] > col[t]) std::swap(row[t], col[t]);
        largest = std::max(largest, col[t]);
    }
    // Orders by row alone. Columns inside a row come in no promised order, which is why duplicates
    // are looked up by column and not compared with a neighbour.
    sort_int_asc_int_dbl(k, row, col, val);

    // first[c] is the position of the first term with column c in the current row, or -1. After
    // the swap the column is the larger index, so largest + 1 slots suffice.
    int64_t *first = alloc_array<int64_t>(env, int64_t(largest) + 1, false);
    if (first == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t c = 0; c <= largest; c++) first[c] = -1;
    for (int64_t run = 0; run < k;) {
        int64_t stop = run;
        while (stop < k && row[stop] == row[run]) stop++;
        for (int64_t t = run; t < stop; t++) {
            int64_t &f = first[col[t]];
            if (f < 0) {
                f = t;
            } else {
                // Terms (1, 2) with values 3 and -3 add up to 0 in the first one, the second is
                // zeroed, and the compaction below drops both.
                val[f] += val[t];
                val[t] = 0.0;
            }
        }
        // Resets just the columns this row touched, so the pass does not clear the whole array
        // again for every row.
        for (int64_t t = run; t < stop; t++) first[col[t]] = -1;
        run = stop;
    }
    env_free(env, first);

    int64_t kept = 0;
    for (int64_t t = 0; t < k; t++) {
        // The test is exact, so a tiny sum left by rounding stays. kept does not pass t, hence no
        // term is overwritten before it is read.
        if (val[t] == 0.0) continue;
        row[kept] = row[t];
        col[kept] = col[t];
        val[kept] = val[t];
        kept++;
    }
    *count = kept;
    return 0;
}
