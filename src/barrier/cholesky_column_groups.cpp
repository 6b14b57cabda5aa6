// Column groups of the normal matrix: sparse columns of A whose rows below
// a first dense-enough row are the same.  Their products are formed as one
// dense block per group, so the groups change the cost estimate and each
// panel lists the groups with rows in it.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_symbolic.h"
#include "barrier/normal_matrix.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

// Longest run of equal signatures that is searched for one group: no more
// than a group may hold.
constexpr int32_t GROUP_RUN_MAX = CHOLESKY_GROUP_MEMBERS_MAX;
constexpr int32_t GROUP_MIN_COLUMNS = 10;
constexpr int32_t GROUP_MIN_ROWS = 20;

// The rows >= e of column j, ascending, into out; their count.
int32_t rows_from(const LinearMatrix &a, int32_t j, int32_t e, int32_t *out) {
    int32_t cnt = 0;
    for (int64_t p = a.col_beg[j]; p < a.col_beg[j] + a.col_len[j]; p++)
        if (a.row_ind[p] >= e) out[cnt++] = a.row_ind[p];
    sort_int_asc(cnt, out);
    return cnt;
}

}  // namespace

int cholesky_column_groups(Model *model, const NormalMatrix *normal, CholeskyFactor *f) {
    if (model == nullptr || normal == nullptr || f == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const ModelData *d = model->data;
    if (d == nullptr) return ERR_NULL_ARGUMENT;
    const LinearMatrix &a = d->matrix;
    const int32_t m = normal->rows, n = normal->cols;
    if (m < 0 || m > f->dim || n < 0 || n > d->num_vars) return ERR_INVALID_ARGUMENT;
    const int32_t *dense = normal->dense.pos;

    // The first row with more than four entries.
    EnvArray<int32_t> row_len;
    KSM_TRY(row_len.reserve(env, m > 0 ? m : 1));
    for (int32_t i = 0; i < m; i++) row_len[i] = 0;
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = a.col_beg[j]; p < a.col_beg[j] + a.col_len[j]; p++) {
            const int32_t r = a.row_ind[p];
            if (r < 0 || r >= m) return ERR_INVALID_ARGUMENT;
            row_len[r]++;
        }
    int32_t e = 0;
    while (e < m && row_len[e] <= 4) e++;
    if (e >= m || e >= m - 20) return 0;

    EnvArray<double> key;
    EnvArray<int32_t> cols, cnt_of, first_rows, other_rows;
    KSM_TRY(key.reserve(env, n > 0 ? n : 1));
    KSM_TRY(cols.reserve(env, n > 0 ? n : 1));
    KSM_TRY(cnt_of.reserve(env, n > 0 ? n : 1));
    KSM_TRY(first_rows.reserve(env, m));
    KSM_TRY(other_rows.reserve(env, m));
    int32_t count = 0;
    double sum = 0;
    for (int32_t j = 0; j < n; j++) {
        if (dense != nullptr && dense[j] >= 0) continue;
        int32_t cnt = 0;
        double sig = 0;
        for (int64_t p = a.col_beg[j]; p < a.col_beg[j] + a.col_len[j]; p++)
            if (a.row_ind[p] >= e) {
                cnt++;
                sig += 1.0 / (double(a.row_ind[p]) + 1);
            }
        cnt_of[j] = cnt;
        key[count] = 1.0 / (cnt + std::sqrt(2.0)) + sig;
        cols[count++] = j;
        sum += double(a.col_len[j]) * double(a.col_len[j]);
    }
    sort_dbl_desc_int(count, key.data(), cols.data());

    // Runs of equal signatures, at most GROUP_RUN_MAX long; in-group marks
    // per run.
    EnvArray<int32_t> group_of_pos;  // group index of each sorted column, -1 none
    KSM_TRY(group_of_pos.reserve(env, count > 0 ? count : 1));
    int32_t groups = 0, rows_max = 0;
    int64_t grouped = 0;
    double total = 0;
    for (int32_t i = 0; i < count;) {
        int32_t run = 1;
        while (i + run < count && run < GROUP_RUN_MAX && key[i + run] == key[i]) run++;
        for (int32_t t = 0; t < run; t++) group_of_pos[i + t] = -1;
        const int32_t lead = cols[i];
        const int32_t cnt = cnt_of[lead];
        if (run >= GROUP_MIN_COLUMNS && cnt >= GROUP_MIN_ROWS) {
            rows_from(a, lead, e, first_rows.data());
            group_of_pos[i] = groups;
            grouped++;
            for (int32_t t = 1; t < run; t++) {
                const int32_t j = cols[i + t];
                if (cnt_of[j] != cnt) continue;
                rows_from(a, j, e, other_rows.data());
                if (std::memcmp(first_rows.data(), other_rows.data(), sizeof(int32_t) * size_t(cnt)) != 0)
                    continue;
                group_of_pos[i + t] = groups;
                grouped++;
            }
            total += double(cnt) * double(cnt) * run;
            if (cnt > rows_max) rows_max = cnt;
            groups++;
        }
        i += run;
    }
    const double least = 0.1 * sum > 1e6 ? 0.1 * sum : 1e6;
    if (groups == 0 || total < least) return 0;

    // The groups in order, their sizes and the first row of each column.
    KSM_TRY(env_array_resize(env, f->group_first_row, n > 0 ? n : 1));
    KSM_TRY(env_array_resize(env, f->group_ptr, groups));
    KSM_TRY(env_array_resize(env, f->group_size, groups));
    KSM_TRY(env_array_resize(env, f->group_cols, grouped));
    for (int32_t j = 0; j < n; j++) f->group_first_row[j] = m;
    for (int32_t g = 0; g < groups; g++) f->group_size[g] = 0;
    for (int32_t i = 0; i < count; i++)
        if (group_of_pos[i] >= 0) f->group_size[group_of_pos[i]]++;
    int32_t at = 0;
    for (int32_t g = 0; g < groups; g++) {
        f->group_ptr[g] = at;
        at += f->group_size[g];
    }
    EnvArray<int32_t> fill, lead_of;
    KSM_TRY(fill.reserve(env, groups));
    KSM_TRY(lead_of.reserve(env, groups));
    for (int32_t g = 0; g < groups; g++) fill[g] = f->group_ptr[g];
    for (int32_t i = 0; i < count; i++) {
        const int32_t g = group_of_pos[i];
        if (g < 0) continue;
        if (fill[g] == f->group_ptr[g]) lead_of[g] = cols[i];
        f->group_cols[fill[g]++] = cols[i];
        f->group_first_row[cols[i]] = e;
    }

    // Each panel lists every group once whose first member has rows in it.
    KSM_TRY(env_array_resize(env, f->panel_groups_ptr, int64_t(f->dim) + 1));
    int32_t *ptr = f->panel_groups_ptr;
    std::memset(ptr, 0, sizeof(int32_t) * (size_t(f->dim) + 1));
    EnvArray<int32_t> seen;
    KSM_TRY(seen.reserve(env, f->dim > 0 ? f->dim : 1));
    for (int pass = 0; pass < 2; pass++) {
        for (int32_t p = 0; p < f->dim; p++) seen[p] = -1;
        for (int32_t g = 0; g < groups; g++) {
            const int32_t lead = lead_of[g];
            for (int64_t q = a.col_beg[lead]; q < a.col_beg[lead] + a.col_len[lead]; q++) {
                const int32_t r = a.row_ind[q];
                if (r < e) continue;
                const int32_t panel = r + (f->panel_map[r] < 0 ? f->panel_map[r] : 0);
                if (seen[panel] == g) continue;
                seen[panel] = g;
                if (pass == 0)
                    ptr[panel + 1]++;
                else
                    f->panel_groups[ptr[panel]++] = g;
            }
        }
        if (pass == 0) {
            for (int32_t p = 0; p < f->dim; p++) ptr[p + 1] += ptr[p];
            KSM_TRY(env_array_resize(env, f->panel_groups, ptr[f->dim] > 0 ? ptr[f->dim] : 1));
        }
    }
    for (int32_t p = f->dim; p > 0; p--) ptr[p] = ptr[p - 1];
    ptr[0] = 0;

    f->group_count = groups;
    f->group_rows_max = rows_max;
    f->group_share = total / sum;
    cholesky_cost_estimate(model, f);
    return 0;
}
