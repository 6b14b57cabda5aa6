// Sparsification of cuts by the equality rows of the search's model
// (cut_strengthening.h).
//
// A multiple of an equality row added to a valid row gives a valid row of
// the same sense.  When many columns of an equality row sit in the cut with
// coefficients in one ratio to the row's, the multiple that cancels them
// shortens the cut.  The rows a cut shares many columns with are found by
// counting, per row, the cut's columns it holds (a column in more than 100
// equality rows adds its share of the rows to every count instead).
#include <cmath>
#include <cstdint>

#include "mip/cutpool/cut_strengthening.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

struct CutSparsifyWorkspace {
    int64_t rows = 0;             // rows the per-row arrays cover
    int64_t cols = 0;             // columns the per-column arrays cover
    EnvArray<int32_t> count;      // per row: the cut's columns it holds, zero between calls
    EnvArray<int32_t> touched;    // rows with a non-zero count
    EnvArray<int32_t> candidates;
    EnvArray<double> coef;        // per column: the cut's coefficient, zero between calls
    EnvArray<double> ratio;       // per entry of the row being tried
    EnvArray<int32_t> columns;    // the cut's columns, growing
};

namespace {

// Columns in more equality rows than this are not followed row by row.
constexpr int32_t DENSE_COLUMN = 100;
constexpr double ZERO = 1e-13;
// The largest multiple of a row, and the smallest dynamism bound.
constexpr double LARGEST_MULTIPLE = 10000.0;
// A coefficient cancelled by a multiple: no longer zero, so that its
// column is not listed twice.
constexpr double CANCELLED = 1e-200;

int reserve_workspace(Env *env, CutSparsifyWorkspace *ws, int64_t rows, int64_t cols) {
    const int64_t r = rows > 0 ? rows : 1, c = cols > 0 ? cols : 1;
    if (ws->rows < r) {
        KSM_TRY(ws->count.reserve_zeroed(env, r));
        KSM_TRY(ws->touched.reserve(env, r));
        KSM_TRY(ws->candidates.reserve(env, r));
        ws->rows = r;
    }
    if (ws->cols < c) {
        KSM_TRY(ws->coef.reserve_zeroed(env, c));
        KSM_TRY(ws->ratio.reserve(env, c));
        KSM_TRY(ws->columns.reserve(env, c));
        ws->cols = c;
    }
    return 0;
}

struct SparsifyState {
    CutSparsifyWorkspace *ws;
    const ModelData *d;
    const MipModelAnalysis *an;
    int32_t ntouched = 0;
    int32_t ncand = 0;
    double allow = 0.0;
};

int32_t row_length(const ModelData *d, int32_t r) {
    return int32_t(d->matrix.row_end[r] - d->matrix.row_beg[r]);
}

int32_t equality_rows_of(const MipModelAnalysis *an, int32_t j) {
    return int32_t(an->col_eq_begin[j + 1] - an->col_eq_begin[j]);
}

// Counts column j in each of its equality rows; a row whose count crosses
// the candidate threshold joins the candidates when listing is set.
void count_column(SparsifyState &st, int32_t j, bool listing, WorkCounter *work) {
    const MipModelAnalysis *an = st.an;
    CutSparsifyWorkspace *ws = st.ws;
    for (int64_t p = an->col_eq_begin[j]; p < an->col_eq_begin[j + 1]; p++) {
        const int32_t r = an->col_eq_rows[p];
        const int32_t old = ws->count[r]++;
        if (old == 0) ws->touched[st.ntouched++] = r;
        if (listing) {
            const double len = row_length(st.d, r);
            if (2.0 * (old + st.allow) <= len && len < 2.0 * (old + 1 + st.allow))
                ws->candidates[st.ncand++] = r;
        }
    }
    work_counter_charge(work, 3.0 * double(an->col_eq_begin[j + 1] - an->col_eq_begin[j]));
}

void clear_workspace(SparsifyState &st, int32_t ncolumns) {
    CutSparsifyWorkspace *ws = st.ws;
    for (int32_t i = 0; i < ncolumns; i++) ws->coef[ws->columns[i]] = 0.0;
    for (int32_t i = 0; i < st.ntouched; i++) ws->count[ws->touched[i]] = 0;
    st.ntouched = 0;
}

bool bounds_local(const MipSearch *search, const double *lb, const double *ub, int32_t j) {
    const ImplicationTable *t = search->parts.implications;
    const ImplicationStore *s = t != nullptr ? t->store : nullptr;
    if (s == nullptr || s->global_lower.empty() || s->global_upper.empty() || j >= s->ncols)
        return false;
    return lb[j] != s->global_lower[j] || ub[j] != s->global_upper[j];
}

// The cut's columns and the range of its coefficients, for the rows
// tried on it.
struct CutShape {
    const double *lb;
    const double *ub;
    bool any_integer = false;
    bool any_continuous = false;
    double largest = 0.0;   // M
    double smallest = 1e100;  // m
    double dynamism = 0.0;  // the largest ratio of two coefficients allowed
};

// Counts the cut's columns in their equality rows and lists as candidates
// the rows that hold enough of them; the cut's shape.  The number of
// candidates (st.ncand).
int32_t list_candidate_rows(SparsifyState &st, int32_t n, const int32_t *cut_ind,
                            const double *cut_val, const char *types, int32_t equalities,
                            CutShape *shape, WorkCounter *work) {
    CutSparsifyWorkspace *ws = st.ws;
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = cut_ind[k];
        if (types[j] == 'I') shape->any_integer = true;
        if (types[j] == 'C') shape->any_continuous = true;
        const int32_t R = equality_rows_of(st.an, j);
        if (R <= DENSE_COLUMN) count_column(st, j, false, work);
        else st.allow += double(R) / double(equalities);
        shape->largest = std::fmax(shape->largest, std::fabs(cut_val[k]));
        shape->smallest = std::fmin(shape->smallest, std::fabs(cut_val[k]));
    }
    work_counter_charge(work, 4.0 * n);
    if (st.ntouched == 0) return 0;
    for (int32_t i = 0; i < st.ntouched; i++) {
        const int32_t r = ws->touched[i];
        if (row_length(st.d, r) < 2.0 * (ws->count[r] + st.allow))
            ws->candidates[st.ncand++] = r;
    }
    return st.ncand;
}

// The multiple x of equality row r that cancels the most of the cut's
// entries (ties to the smallest |x|), when the row may be added to a cut
// of cur entries and cancels more entries than it brings in: *gain the
// entries cancelled less those brought in.  False when none.
bool best_multiple(SparsifyState &st, int32_t r, const CutShape &shape, double cur, double *x,
                   int32_t *gain, WorkCounter *work) {
    const ModelData *d = st.d;
    const MipModelAnalysis *an = st.an;
    CutSparsifyWorkspace *ws = st.ws;
    const double M = shape.largest, m = shape.smallest, dyn = shape.dynamism;
    const int32_t rowlen = row_length(d, r);
    const uint32_t bits = an->row_class[r];
    const bool has_c = (bits & ROW_CLASS_SOME_CONTINUOUS) != 0;
    const bool has_i = (bits & ROW_CLASS_SOME_INTEGER) != 0;
    if (!(rowlen < 2.0 * cur) || !(an->row_max_abs[r] <= an->row_min_abs[r] * dyn)) return false;
    if (!(shape.any_continuous || (!has_c && (!has_i || shape.any_integer)))) return false;
    const int64_t beg = d->matrix.row_beg[r];
    const int32_t *rcol = d->matrix.row_col + beg;
    const double *rcoef = d->matrix.row_coef + beg;
    int32_t out = 0, nratio = 0;
    double omin = 1e100, omax = 0.0;
    for (int32_t e = 0; e < rowlen; e++) {
        const int32_t j = rcol[e];
        if (!(shape.ub[j] - shape.lb[j] > ZERO)) continue;
        const double b = rcoef[e];
        const double cj = ws->coef[j];
        if (std::fabs(cj) <= ZERO) {
            out++;
            omin = std::fmin(omin, std::fabs(b));
            omax = std::fmax(omax, std::fabs(b));
        } else {
            const double t = -cj / b;
            if (std::fabs(t) <= LARGEST_MULTIPLE) {
                ws->ratio[nratio++] = t;
                work_counter_charge(work, 2.0);
            }
        }
    }
    work_counter_charge(work, 4.0 * rowlen);
    if (nratio <= out) return false;
    sort_dbl_desc(nratio, ws->ratio.data());
    int32_t best_size = 0;
    double best_x = 0.0;
    for (int32_t i = 0; i < nratio;) {
        const double v = ws->ratio[i];
        int32_t q = i + 1;
        while (q < nratio && v - ws->ratio[q] <= std::fmin(std::fabs(v), 1.0) * ZERO) q++;
        const int32_t size = q - i;
        const bool eligible =
            out == 0 || (M <= omin * dyn * std::fabs(v) && std::fabs(v) * omax <= m * dyn);
        if (eligible &&
            (size > best_size || (size == best_size && std::fabs(v) < std::fabs(best_x)))) {
            best_size = size;
            best_x = v;
        }
        i = q;
    }
    if (best_size <= out) return false;
    *x = best_x;
    *gain = best_size - out;
    return true;
}

// Adds x times equality row r to the cut's coefficients; a column new to
// the cut joins its columns (*ncolumns) and the row counts, listing the
// rows that become candidates.
void add_multiple(SparsifyState &st, int32_t r, double x, int32_t *ncolumns, WorkCounter *work) {
    const ModelData *d = st.d;
    CutSparsifyWorkspace *ws = st.ws;
    const int32_t rowlen = row_length(d, r);
    const int64_t beg = d->matrix.row_beg[r];
    const int32_t *rcol = d->matrix.row_col + beg;
    const double *rcoef = d->matrix.row_coef + beg;
    for (int32_t e = 0; e < rowlen; e++) {
        const int32_t j = rcol[e];
        const double old = ws->coef[j];
        if (old == 0.0) {
            ws->columns[(*ncolumns)++] = j;
            if (equality_rows_of(st.an, j) <= DENSE_COLUMN) count_column(st, j, true, work);
        }
        double now = old + x * rcoef[e];
        if (std::fabs(now) <= std::fabs(old) * ZERO + ZERO) now = CANCELLED;
        ws->coef[j] = now;
    }
    work_counter_charge(work, 3.0 * rowlen);
}

// Whether the sparsified cut is shorter than the n entries it had without
// a wider range of coefficients.
bool shorter(const SparsifyState &st, const CutShape &shape, int32_t ncolumns, int32_t n) {
    const CutSparsifyWorkspace *ws = st.ws;
    int32_t n2 = 0;
    double M2 = 0.0, m2 = 1e100;
    for (int32_t i = 0; i < ncolumns; i++) {
        const int32_t j = ws->columns[i];
        const double cj = ws->coef[j];
        if (std::fabs(cj) > ZERO && shape.ub[j] - shape.lb[j] > ZERO) {
            n2++;
            M2 = std::fmax(M2, std::fabs(cj));
            m2 = std::fmin(m2, std::fabs(cj));
        }
    }
    return !(n2 >= n || M2 > m2 * shape.dynamism);
}

}  // namespace

void cut_sparsify_workspace_free(Env *env, CutSparsifyWorkspace **ws) {
    if (ws == nullptr) return;
    env_delete(env, *ws);
}

int cut_sparsify_by_equalities(MipSearch *search, char sense, int32_t *len,
                               EnvArray<int32_t> *ind, EnvArray<double> *val, double *rhs,
                               int *changed, WorkCounter *work, int *local) {
    (void)sense;  // every sense stays valid under the addition of an equality
    if (changed != nullptr) *changed = 0;
    if (local != nullptr) *local = 0;
    const int32_t n = *len;
    if (n < 2 || search == nullptr) return 0;
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    const MipModelAnalysis *an = &search->analysis;
    const int32_t E = an->row_class_counts[ROW_COUNT_EQUALITY];
    if (E <= 0 || an->col_eq_begin.empty() || an->row_min_abs.empty() ||
        an->row_max_abs.empty() || an->row_class.empty() || d->matrix.row_beg == nullptr)
        return 0;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const char *types = mip_column_types(search);
    if (lb == nullptr || ub == nullptr || types == nullptr) return 0;
    Env *env = search->header.env;
    if (search->parts.sparsify == nullptr) {
        search->parts.sparsify = env_new<CutSparsifyWorkspace>(env);
        if (search->parts.sparsify == nullptr) return ERR_OUT_OF_MEMORY;
    }
    CutSparsifyWorkspace *ws = search->parts.sparsify;
    KSM_TRY(reserve_workspace(env, ws, d->num_constrs, d->num_vars));
    SparsifyState st{ws, d, an};
    const int32_t *cut_ind = ind->data();
    const double *cut_val = val->data();

    // The equality rows the cut's columns lie in.
    CutShape shape;
    shape.lb = lb;
    shape.ub = ub;
    if (list_candidate_rows(st, n, cut_ind, cut_val, types, E, &shape, work) == 0) {
        clear_workspace(st, 0);
        return 0;
    }
    int32_t ncolumns = 0;
    for (int32_t k = 0; k < n; k++) {
        ws->coef[cut_ind[k]] = cut_val[k];
        ws->columns[ncolumns++] = cut_ind[k];
    }
    shape.dynamism = std::fmax(10.0 * shape.largest / shape.smallest, LARGEST_MULTIPLE);
    double cur = n;
    double new_rhs = *rhs;
    bool applied = false;
    for (int32_t p = 0; p < st.ncand; p++) {
        const int32_t r = ws->candidates[p];
        double x = 0.0;
        int32_t gain = 0;
        if (!best_multiple(st, r, shape, cur, &x, &gain, work)) continue;
        add_multiple(st, r, x, &ncolumns, work);
        new_rhs += x * d->lin.rhs[r];
        cur -= gain;
        applied = true;
    }
    if (!applied || !shorter(st, shape, ncolumns, n)) {
        clear_workspace(st, ncolumns);
        return 0;
    }
    bool is_local = false;
    int32_t kept = 0;
    for (int32_t i = 0; i < ncolumns; i++) {
        const int32_t j = ws->columns[i];
        const double cj = ws->coef[j];
        if (!(std::fabs(cj) > ZERO)) continue;
        if (ub[j] - lb[j] > ZERO) {
            (*ind)[kept] = j;
            (*val)[kept++] = cj;
        } else {
            new_rhs -= lb[j] * cj;
            if (bounds_local(search, lb, ub, j)) is_local = true;
        }
    }
    *len = kept;
    *rhs = new_rhs;
    clear_workspace(st, ncolumns);
    if (changed != nullptr) *changed = 1;
    if (local != nullptr) *local = is_local ? 1 : 0;
    return 0;
}
