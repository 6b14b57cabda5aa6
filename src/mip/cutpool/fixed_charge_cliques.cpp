// Cliques of two switching binaries from fixed-charge columns whose
// constraint columns cancel each other: when x_p and x_q (each switched
// off by its binary, x <= u y) have opposite columns outside their linking
// rows, lowering both by the smaller of the two changes no other row, and
// with x_p + x_q's cost non-negative costs nothing; the column that reaches
// 0 can then have its binary lowered to 0.  That last step is free only
// when the binary's cost is non-negative and no row other than its linking
// row keeps it from going down, so only such binaries take part: then an
// optimal solution with y_p + y_q <= 1 exists.
#include "mip/cutpool/fixed_charge_cliques.h"

#include <cmath>
#include <cstring>

#include "mip/cutpool/cliques.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/lazy_constraints.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

// The working arrays of one call, freed on every way out.
struct FixedChargeArrays {
    Env *env = nullptr;
    // A compact column-wise copy: the model's columns may hold spare room
    // past their length, which the pairing would read as entries.
    int64_t *col_beg = nullptr;  // columns + 1
    int32_t *col_row = nullptr;
    double *col_coef = nullptr;
    int64_t *row_beg = nullptr;  // rows + 1
    int32_t *row_col = nullptr;
    double *row_coef = nullptr;
    int32_t *pair = nullptr;       // columns
    int32_t *linking = nullptr;    // columns: the linking row of a paired column
    double *signature = nullptr;   // columns
    int32_t *sign = nullptr;       // columns
    int32_t *list = nullptr;       // columns
    double *keys = nullptr;        // columns
    double *dense = nullptr;       // rows

    ~FixedChargeArrays() {
        env_free(env, col_beg);
        env_free(env, col_row);
        env_free(env, col_coef);
        env_free(env, row_beg);
        env_free(env, row_col);
        env_free(env, row_coef);
        env_free(env, pair);
        env_free(env, linking);
        env_free(env, signature);
        env_free(env, sign);
        env_free(env, list);
        env_free(env, keys);
        env_free(env, dense);
    }
};

template <typename T>
bool make(Env *env, T **out, int64_t count) {
    *out = static_cast<T *>(env_calloc(env, size_t(count > 0 ? count : 1), sizeof(T)));
    return *out != nullptr;
}

// The row of the two entries x and y (y's coefficient negative) that links
// x to its binary y; -1 when there is none.
int32_t linking_row(const LinearMatrix &a, const FixedChargeArrays &w, int32_t x, int32_t y) {
    for (int64_t p = a.col_beg[y]; p < a.col_beg[y] + a.col_len[y]; p++) {
        const int32_t r = a.row_ind[p];
        if (!(a.coef[p] < 0.0) || w.row_beg[r + 1] - w.row_beg[r] != 2) continue;
        const int64_t b = w.row_beg[r];
        if (w.row_col[b] == x || w.row_col[b + 1] == x) return r;
    }
    return -1;
}

// Whether the binary y can go down to 0 in every row but its linking row:
// only rows where lowering y lowers the stored activity of a '<' row (or
// of a '>' row stored negated) or raises that of a '>' row.
bool lowerable(const ModelData *data, int32_t y, int32_t link) {
    const LinearMatrix &a = data->matrix;
    for (int64_t p = a.col_beg[y]; p < a.col_beg[y] + a.col_len[y]; p++) {
        const int32_t r = a.row_ind[p];
        if (r == link) continue;
        const char s = data->lin.sense[r];
        const double v = a.coef[p];
        const bool as_le = s == '<' || model_row_negated(data, r);
        if (as_le ? !(v > 0.0) : !(s == '>' && v < 0.0)) return false;
    }
    return true;
}

}  // namespace

int clique_opposite_fixed_charge(MipSearch *search, WorkCounter *work) {
    // An optimal solution keeps these cliques, not every feasible one.
    if (!mip_dual_arguments_allowed(search)) return 0;
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    if (n == 0 || m == 0) return 0;
    // Only linear models: a column in any other constraint or a quadratic
    // objective term could be held up by what the linear rows do not show.
    if (data->num_qnzs > 0 || data->num_qconstrs > 0 || data->num_bilinear > 0 ||
        data->num_sos > 0 || data->num_gen_constrs > 0 || data->num_func_constrs > 0 ||
        data->num_nl_constrs > 0 || data->num_cones > 0 || data->num_norm2_constrs > 0)
        return 0;
    if (search->parts.implications == nullptr || search->parts.implications->store == nullptr)
        return 0;
    const ImplicationStore *store = search->parts.implications->store;
    const LinearMatrix &a = data->matrix;
    FixedChargeArrays w;
    w.env = search->header.env;
    int64_t nonzeros = 0;
    for (int32_t j = 0; j < n; j++) nonzeros += a.col_len[j];
    if (!make(w.env, &w.col_beg, int64_t(n) + 1) || !make(w.env, &w.col_row, nonzeros) ||
        !make(w.env, &w.col_coef, nonzeros) ||
        !make(w.env, &w.row_beg, int64_t(m) + 1) || !make(w.env, &w.row_col, nonzeros) ||
        !make(w.env, &w.row_coef, nonzeros) || !make(w.env, &w.pair, n) ||
        !make(w.env, &w.linking, n) || !make(w.env, &w.signature, n) ||
        !make(w.env, &w.sign, n) || !make(w.env, &w.list, n) || !make(w.env, &w.keys, n) ||
        !make(w.env, &w.dense, m))
        return ERR_OUT_OF_MEMORY;
    // The compact column-wise and the row-wise copies the pairing reads.
    for (int32_t j = 0; j < n; j++) {
        int64_t at = w.col_beg[j];
        for (int64_t p = a.col_beg[j]; p < a.col_beg[j] + a.col_len[j]; p++, at++) {
            w.col_row[at] = a.row_ind[p];
            w.col_coef[at] = a.coef[p];
        }
        w.col_beg[j + 1] = at;
    }
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = a.col_beg[j]; p < a.col_beg[j] + a.col_len[j]; p++)
            w.row_beg[a.row_ind[p] + 1]++;
    for (int32_t r = 0; r < m; r++) w.row_beg[r + 1] += w.row_beg[r];
    {
        int64_t *fill = w.row_beg;  // walks one ahead, restored below
        for (int32_t j = 0; j < n; j++)
            for (int64_t p = a.col_beg[j]; p < a.col_beg[j] + a.col_len[j]; p++) {
                const int32_t r = a.row_ind[p];
                const int64_t at = fill[r]++;
                w.row_col[at] = j;
                w.row_coef[at] = a.coef[p];
            }
        for (int32_t r = m; r > 0; r--) w.row_beg[r] = w.row_beg[r - 1];
        w.row_beg[0] = 0;
    }
    FixedChargeView view;
    view.col_beg = w.col_beg;
    view.col_row = w.col_row;
    view.col_coef = w.col_coef;
    view.row_beg = w.row_beg;
    view.row_col = w.row_col;
    view.row_coef = w.row_coef;
    view.row_sense = data->lin.sense;
    view.rhs = data->lin.rhs;
    view.objective = data->lin.obj;
    fixed_charge_pairs(store, &view, w.pair, work);

    // Signatures of the paired columns whose binaries may go down freely.
    const double *obj = data->lin.obj;
    int32_t count = 0;
    for (int32_t j = 0; j < n; j++) {
        const int32_t y = w.pair[j];
        w.sign[j] = 1;
        if (y < 0) continue;
        const int32_t link = linking_row(a, w, j, y);
        if (link < 0 || !(obj[y] >= 0.0) || !lowerable(data, y, link)) continue;
        double s = 0.0;
        for (int64_t p = a.col_beg[j]; p < a.col_beg[j] + a.col_len[j]; p++)
            if (a.row_ind[p] != link) s += a.coef[p] / (a.row_ind[p] + 1.3712);
        if (s < 0.0) {
            s = -s;
            w.sign[j] = -1;
        }
        w.signature[j] = s;
        w.linking[j] = link;
        w.keys[count] = s;
        w.list[count++] = j;
    }
    sort_dbl_asc_int(count, w.keys, w.list);

    const char *types = data->lin.vtype;
    for (int32_t k = 0; k < count;) {
        int32_t end = k + 1;
        while (end < count && w.keys[end] - w.keys[k] <= 1e-13) end++;
        for (int32_t ia = k; ia + 1 < end; ia++) {
            const int32_t p = w.list[ia];
            for (int32_t ib = ia + 1; ib < end; ib++) {
                const int32_t q = w.list[ib];
                if (w.sign[p] * w.sign[q] != -1) continue;
                if (!(obj[p] + obj[q] >= -1e-10)) continue;
                if (types[p] != types[q]) continue;
                // The columns cancel outside their linking rows.
                for (int64_t e = a.col_beg[p]; e < a.col_beg[p] + a.col_len[p]; e++)
                    w.dense[a.row_ind[e]] = 0.0;
                int32_t t = 0;
                for (int64_t e = a.col_beg[q]; e < a.col_beg[q] + a.col_len[q]; e++) {
                    if (a.row_ind[e] == w.linking[q]) continue;
                    w.dense[a.row_ind[e]] = a.coef[e];
                    t++;
                }
                for (int64_t e = a.col_beg[p]; e < a.col_beg[p] + a.col_len[p]; e++) {
                    if (a.row_ind[e] == w.linking[p]) continue;
                    const double sum = w.dense[a.row_ind[e]] + a.coef[e];
                    t += std::fabs(sum) > 1e-10 ? 1 : -1;
                }
                if (t != 0) continue;
                const int32_t clique[2] = {w.pair[p], w.pair[q]};
                KSM_TRY(add_clique(search, 2, clique));
            }
        }
        k = end;
    }
    return 0;
}
