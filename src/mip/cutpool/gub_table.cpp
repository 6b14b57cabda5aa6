// The row classification for the GUB cover cuts and the table of GUB rows
// it builds: literal lists per GUB row and GUB lists per column.
#include "mip/cutpool/gub_table.h"

#include <cmath>
#include <cstdint>

#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// Sorts the linear rows of a model into GUB, mixed and other by counting the kinds of their
// unfixed entries, then indexes the GUB rows both by row and by column. A first pass over the rows
// counts and classifies, which gives the exact array sizes; a second pass writes the literals,
// from which a counting sort derives each column's GUB list. Both passes must agree on the row
// sign and on which columns are fixed, or the literals would not fit the space counted for them.
// The setup check runs the same classification only to learn whether a table would exist.
struct RowCounts {
    int32_t p = 0;  // binaries with coefficient +1
    int32_t q = 0;  // binaries with coefficient -1
    int32_t o = 0;  // other binaries, and implied non-binary columns
    int32_t f = 0;  // non-binary columns without implications
    bool crossed = false;  // a column's bounds cross
    double b = 0.0;        // the right-hand side less the fixed columns
};

// Bounds are tested before type, so a fixed column is never counted, whatever its type. With types
// null no column counts as binary, and so no row can become a GUB.
RowCounts count_row(const ModelData *d, int32_t i, double sign, const int32_t *best_lower,
                    const int32_t *best_upper, const char *types, const double *lb,
                    const double *ub, const double *rhs) {
    RowCounts c;
    c.b = sign * rhs[i];
    const LinearMatrix &mat = d->matrix;
    for (int64_t e = mat.row_beg[i]; e < mat.row_end[i]; e++) {
        const int32_t j = mat.row_col[e];
        const double a = sign * mat.row_coef[e];
        // The counts and b are incomplete after this return, so the caller has to test crossed
        // before using them.
        if (ub[j] < lb[j] - 1e-10) {
            c.crossed = true;
            return c;
        }
        if (ub[j] < lb[j] + 1e-10) {
            c.b -= a * lb[j];
            continue;
        }
        if (types != nullptr && types[j] == 'B') {
            if (std::fabs(a - 1.0) < 1e-10)
                c.p++;
            else if (std::fabs(a + 1.0) < 1e-10)
                c.q++;
            else
                c.o++;
        } else {
            const bool implied = (best_lower != nullptr && best_lower[j] != -1) ||
                                 (best_upper != nullptr && best_upper[j] != -1);
            if (implied)
                c.o++;
            else
                c.f++;
        }
    }
    return c;
}

// The sign that turns the stored row into '<' form; it applies to the coefficients and the
// right-hand side alike.
double row_sign(const ModelData *d, int32_t i) {
    return d->lin.sense[i] == '>' && d->rows_negated == 0 ? -1.0 : 1.0;
}

}  // namespace

void gub_table_free(Env *env, GubTable **table) {
    if (table == nullptr || *table == nullptr) return;
    GubTable *t = *table;
    env_free(env, t->row_class);
    env_free(env, t->gub_start);
    env_free(env, t->literals);
    env_free(env, t->col_start);
    env_free(env, t->gub_ids);
    env_free(env, t->gub_row);
    env_free(env, t);
    *table = nullptr;
}

int classify_rows_for_cuts(Model *model, const int32_t *best_lower, const int32_t *best_upper,
                           const char *types, const double *lb, const double *ub,
                           const double *rhs, GubTable **out) {
    *out = nullptr;
    if (model == nullptr || model->data == nullptr) return 0;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (m == 0 || d->matrix.row_beg == nullptr || d->matrix.row_end == nullptr) return 0;
    // The array pointers start out null, so the failure exits below can hand a partly built table
    // to gub_table_free.
    GubTable *t = static_cast<GubTable *>(env_calloc(env, 1, sizeof(GubTable)));
    if (t == nullptr) return ERR_OUT_OF_MEMORY;
    *t = GubTable{};
    t->ncols = n;
    t->nrows = m;
    t->row_class = static_cast<int32_t *>(env_malloc(env, size_t(m) * sizeof(int32_t)));
    if (t->row_class == nullptr) {
        gub_table_free(env, &t);
        return ERR_OUT_OF_MEMORY;
    }
    int32_t gubs = 0, mixed = 0;
    int64_t literal_count = 0;
    for (int32_t i = 0; i < m; i++) {
        const RowCounts c =
            count_row(d, i, row_sign(d, i), best_lower, best_upper, types, lb, ub, rhs);
        int32_t cls = GUB_ROW_OTHER;
        // Replacing each -x by (1 - x) - 1 adds q to the right-hand side, so the row is a GUB when
        // b + q is 1. For x1 + x2 - x3 <= 0, p = 2, q = 1 and b = 0, which reads x1 + x2 + (1 -
        // x3) <= 1.
        if (!c.crossed && c.o == 0 && c.f == 0 && c.p + c.q >= 2 &&
            std::fabs(c.b - 1.0 + c.q) < 1e-10) {
            cls = GUB_ROW_GUB;
            gubs++;
            // Columns counted in f do not stop a row from being mixed, but they do not count
            // towards its two entries either.
            literal_count += c.p + c.q;
        } else if (!c.crossed && c.o >= 1 && c.p + c.q + c.o >= 2) {
            cls = GUB_ROW_MIXED;
            mixed++;
        }
        t->row_class[i] = cls;
    }
    // Offsets into the literal arrays are 32-bit, so a larger total also ends without a table, and
    // without an error.
    if (gubs == 0 || mixed == 0 || literal_count > INT32_MAX) {
        gub_table_free(env, &t);
        return 0;
    }
    const int32_t L = int32_t(literal_count);
    t->gub_count = gubs;
    t->gub_start = static_cast<int32_t *>(env_malloc(env, size_t(gubs + 1) * sizeof(int32_t)));
    t->gub_row = static_cast<int32_t *>(env_malloc(env, size_t(gubs) * sizeof(int32_t)));
    t->literals = static_cast<int32_t *>(env_malloc(env, size_t(L > 0 ? L : 1) * sizeof(int32_t)));
    t->gub_ids = static_cast<int32_t *>(env_malloc(env, size_t(L > 0 ? L : 1) * sizeof(int32_t)));
    t->col_start = static_cast<int32_t *>(env_calloc(env, size_t(n) + m + 2, sizeof(int32_t)));
    if (t->gub_start == nullptr || t->gub_row == nullptr || t->literals == nullptr ||
        t->gub_ids == nullptr || t->col_start == nullptr) {
        gub_table_free(env, &t);
        return ERR_OUT_OF_MEMORY;
    }
    // The literals of each GUB row, in row order.
    const LinearMatrix &mat = d->matrix;
    int32_t g = 0, put = 0;
    for (int32_t i = 0; i < m; i++) {
        if (t->row_class[i] != GUB_ROW_GUB) continue;
        const double sign = row_sign(d, i);
        t->gub_start[g] = put;
        t->gub_row[g] = i;
        for (int64_t e = mat.row_beg[i]; e < mat.row_end[i]; e++) {
            const int32_t j = mat.row_col[e];
            // This must stay the same test as in count_row: literal_count holds only unfixed
            // entries, and a looser test here would write past the end of literals.
            if (ub[j] < lb[j] + 1e-10) continue;
            // The complement of column 0 is -1, so the sign of a literal tells the two forms apart
            // for every column.
            t->literals[put++] = sign * mat.row_coef[e] > 0.0 ? j : ~j;
        }
        g++;
    }
    t->gub_start[gubs] = put;
    // The GUBs of each column: counts, prefix sums, one pass in id order.
    int32_t *cs = t->col_start;
    for (int32_t k = 0; k < L; k++) {
        const int32_t lit = t->literals[k];
        // Counting one slot ahead makes the prefix sums below give starts. For GUBs {0, ~1} and
        // {1, 2} over three columns, the counts 0, 1, 2, 1 become the starts 0, 1, 3, 4.
        cs[(lit >= 0 ? lit : ~lit) + 1]++;
    }
    for (int32_t j = 0; j < n; j++) cs[j + 1] += cs[j];
    for (int32_t j = n + 1; j < n + m + 2; j++) cs[j] = L;
    // Visiting the GUBs in id order is what leaves each column's list ascending.
    for (int32_t gg = 0; gg < gubs; gg++) {
        for (int32_t k = t->gub_start[gg]; k < t->gub_start[gg + 1]; k++) {
            const int32_t lit = t->literals[k];
            const int32_t j = lit >= 0 ? lit : ~lit;
            t->gub_ids[cs[j]++] = gg;
        }
    }
    // The pass moved each start to the next column's; shift back.
    for (int32_t j = n; j > 0; j--) cs[j] = cs[j - 1];
    cs[0] = 0;
    *out = t;
    return 0;
}

int gub_cover_setup_level(MipSearch *search) {
    if (search == nullptr || search->settings.cuts.gub_cover_cuts == 0) return 0;
    Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const int64_t n = model->data->num_vars, m = model->data->num_constrs;
    // The 64-bit operands keep the product from overflowing. With 5000 columns, 4 rows go on to
    // the classification and 5 rows leave the level as it is.
    if (m * 1000 >= n) return 0;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (lb == nullptr || ub == nullptr) return 0;
    GubTable *table = nullptr;
    // Without implication arrays, unfixed non-binary columns all count in f, so only a binary with
    // a coefficient other than +1 or -1 can make a row mixed here.
    KSM_TRY(classify_rows_for_cuts(model, nullptr, nullptr, mip_column_types(search), lb, ub,
                                   model->data->lin.rhs, &table));
    // Only the table's existence matters here; its contents are freed unread.
    if (table == nullptr) search->settings.cuts.gub_cover_cuts = 0;
    gub_table_free(model->env, &table);
    return 0;
}
