// Cliques read off linear rows: in a row sum a_k x_k <= rhs whose binary
// entries come last by decreasing |a|, two binaries i < k of the binary
// part cannot both leave the side that gives the row's minimum activity
// when |a_i| + |a_k| exceeds rhs minus that minimum.  The leading entries
// for which consecutive pairs already exceed it conflict pairwise, since
// every earlier |a| is at least as large.
#include <algorithm>
#include <cmath>

#include "mip/cutpool/clique_table.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"

namespace {

// Below this minimum activity a row is unbounded below.
constexpr double kUnboundedActivity = -1e100;
// The margin a pair must clear: the double just below 1e-4.
constexpr double kPairMargin = 9.999999999999999e-05;
// Most cliques one row gives.
constexpr int32_t kCliquesPerRow = 10;

// The working types of the search's columns ('B' binary), the model's
// types while the search has none of its own.
const char *working_types(const MipSearch *search) {
    if (!search->copies.var_types_override.empty()) return search->copies.var_types_override.data();
    if (!search->copies.var_types.empty()) return search->copies.var_types.data();
    return search->header.model->data->lin.vtype;
}

// Bounds that hold in the whole tree: cliques, which every node shares,
// are read over the bounds of the search's model.
void global_bounds(const MipSearch *search, const double **lb, const double **ub) {
    const ModelData *d = search->header.model->data;
    *lb = d->lin.lb;
    *ub = d->lin.ub;
}

int32_t literal_of(int32_t column, double value) { return value > 0.0 ? column : ~column; }

// A binary column: working type 'B' and bounds within [0, 1].
bool is_binary(const char *types, const double *lb, const double *ub, int32_t j) {
    return types[j] == 'B' && lb[j] >= 0.0 && ub[j] <= 1.0;
}

// The cliques of one row over the search's global bounds; scratch holds n
// literals.
int extract_row(CliqueTable *table, MipSearch *search, int32_t n, const int32_t *cols,
                const double *vals, double rhs, int check_pair, int32_t *scratch,
                WorkCounter *work) {
    if (clique_table_fill_state(table) == 2 || n < 2) return 0;
    const ModelData *d = search->header.model->data;
    for (int32_t k = 0; k < n; k++)
        if (cols[k] < 0 || cols[k] >= d->num_vars) return ERR_INDEX_OUT_OF_RANGE;
    const char *types = working_types(search);
    const double *lb = nullptr, *ub = nullptr;
    global_bounds(search, &lb, &ub);
    // The binary entries must be the row's last ones, by decreasing |a|;
    // the span below relies on it.
    if (!is_binary(types, lb, ub, cols[n - 2]) || !is_binary(types, lb, ub, cols[n - 1]))
        return 0;
    int32_t e = n - 2;
    while (e > 0 && is_binary(types, lb, ub, cols[e - 1])) e--;
    for (int32_t k = e; k + 1 < n; k++)
        if (std::fabs(vals[k]) < std::fabs(vals[k + 1])) return 0;
    const double minact = row_min_activity(n, cols, vals, lb, ub, 1.0, work);
    if (minact <= kUnboundedActivity) return 0;
    const double slack = rhs - minact + kPairMargin;

    // Entries e .. d - 1 conflict pairwise.
    int32_t span_end = n;
    for (int32_t k = e; k + 1 < n; k++)
        if (std::fabs(vals[k]) + std::fabs(vals[k + 1]) < slack) {
            span_end = k + 1;
            break;
        }
    if (span_end - e <= 1) return 0;
    // A short span may take, instead of its last entry, any later entry
    // that conflicts with the span's second-to-last one (and so with all
    // before it).
    int32_t ext_end = span_end;
    const int32_t span = span_end - e;
    if (span >= 2 && span <= 3 && span_end < n) {
        const double pivot = std::fabs(vals[span_end - 2]);
        ext_end = n;
        for (int32_t k = span_end; k < n; k++)
            if (std::fabs(vals[k]) + pivot < slack) {
                ext_end = k;
                break;
            }
    }

    int32_t base = 0;
    for (int32_t k = e; k <= span_end - 2; k++)
        if (lb[cols[k]] != ub[cols[k]]) scratch[base++] = literal_of(cols[k], vals[k]);
    if (base == 0) return 0;
    const int check = check_pair == 0 || check_pair == 1 ? check_pair : (span_end < n || e > 0);

    int32_t added = 0;
    for (int32_t p = span_end - 1; p < ext_end; p++) {
        if (!(lb[cols[p]] < ub[cols[p]] - 0.5)) continue;
        scratch[base] = literal_of(cols[p], vals[p]);
        KSM_TRY(add_clique(search->header.env, table, search, base + 1, scratch, check));
        added++;
        if (added >= kCliquesPerRow || clique_table_fill_state(table) != 0) return 0;
    }
    if (added == 0 && base >= 2)
        KSM_TRY(add_clique(search->header.env, table, search, base, scratch, check));
    return 0;
}

}  // namespace

int clique_table_extract_from_row(CliqueTable *table, MipSearch *search, int32_t n,
                                  const int32_t *cols, const double *vals, double rhs,
                                  int check_pair, WorkCounter *work) {
    if (n < 2) return 0;
    EnvArray<int32_t> scratch;
    KSM_TRY(scratch.reserve(search->header.env, n));
    return extract_row(table, search, n, cols, vals, rhs, check_pair, scratch.data(), work);
}

int clique_table_extract_from_rows(CliqueTable *table, MipSearch *search, WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    const LinearMatrix &a = d->matrix;
    if (a.row_beg == nullptr || a.row_end == nullptr) return 0;
    Env *env = search->header.env;
    int64_t longest = 1;
    for (int32_t i = 0; i < d->num_constrs; i++)
        longest = std::max<int64_t>(longest, a.row_end[i] - a.row_beg[i]);
    EnvArray<int32_t> scratch;
    EnvArray<double> negated;
    KSM_TRY(scratch.reserve(env, longest));
    for (int32_t i = 0; i < d->num_constrs; i++) {
        const int32_t n = static_cast<int32_t>(a.row_end[i] - a.row_beg[i]);
        const int32_t *cols = a.row_col + a.row_beg[i];
        const double *vals = a.row_coef + a.row_beg[i];
        double rhs = d->lin.rhs[i];
        // A '>' row is stored negated while rows_negated is set; otherwise
        // its negation is the '<' row.
        if (model_row_le_sign(d, i) < 0.0) {
            if (negated.empty()) KSM_TRY(negated.reserve(env, longest));
            for (int32_t k = 0; k < n; k++) negated[k] = -vals[k];
            vals = negated.data();
            rhs = -rhs;
        }
        KSM_TRY(extract_row(table, search, n, cols, vals, rhs, -1, scratch.data(), work));
    }
    return 0;
}
