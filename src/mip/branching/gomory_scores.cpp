// Gomory scores of branching candidates: for a basic candidate column the
// efficacy of the Gomory mixed-integer cut of its tableau row in the
// relaxation's optimal basis.
//
// The tableau row comes from the basis inverse in the user's space, with
// the slack of row i (A x + s = b) as variable n + i: a '<' row's slack is
// at least 0, a '>' row's at most 0, an '=' row's fixed.  Over the
// distances of the nonbasic variables from the bounds they sit at, the
// row reads x_j + sum a_k d_k = value (a negated for a variable at its
// upper bound), and the cut is sum pi_k d_k >= 1 with pi from the
// fractional part f of x_j: a continuous entry a / f for a > 0 and
// -a / (1 - f) otherwise, an integer entry the Gomory function of a.  The
// LP point has every d_k at 0, so it lies 1 / ||pi|| from the cut.  Only
// the multiplier 1 and the mixed-integer function are tried, and no cut
// is made.
//
// The extended member reads the tableau row of the extended workspace in
// 80-bit arithmetic: the row, its fractional parts and each term of the
// sum of squares; the sum and the score stay double.  A QP's workspace
// gives no scores.
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/tableau_rows.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_inverse.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_work.h"

namespace {

// Models beyond this many nonzeros are never scored.
constexpr int64_t MAX_NONZEROS = 1333333333;
// Coefficients of the row copy and of the tableau row at or below this
// are zero.
constexpr double ROW_ZERO = 1e-13;
// Tableau entries at or below this, and variables whose domain is no
// wider, take no part in the cut.
constexpr double ENTRY_ZERO = 1e-10;

void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

// The arrays of one call, freed together; Real is the member's build.
template <typename Real>
struct ScoreArrays : TableauLpArrays {
    EnvArray<char> types;  // n + m
    EnvArray<int32_t> binv_ind;
    EnvArray<double> binv_val;
    EnvArray<Real> binv_ext;  // the extended member's row of B^-1
    EnvArray<int32_t> tab_ind;
    EnvArray<Real> tab_val;
    EnvArray<Real> acc;
    EnvArray<int32_t> marks;
};

// The fractional part below which (or with 1 - f below which) a candidate
// is not scored.  The extended member compares f with the extended
// constant nearest 1e-4, which lies below the double 1e-4.
template <typename Real>
constexpr Real FRACTION_MIN = static_cast<Real>(1e-4);
template <>
constexpr long double FRACTION_MIN<long double> = 1e-4L;

template <typename Real>
Real magnitude(Real v) {
    return v < Real(0) ? -v : v;
}

// Types of columns and slacks from the search: its columns and the slacks
// of its model's rows; the slacks of cut rows are continuous.
int build_types(const MipSearch *search, int32_t n, int32_t m, Env *env, EnvArray<char> *types) {
    KSM_TRY(types->reserve(env, static_cast<int64_t>(n) + m));
    const int32_t n0 = search->header.model->data->num_vars;
    const int32_t m0 = search->header.model->data->num_constrs;
    const char *working = mip_working_types(search);
    const char *cols = working != nullptr ? working : mip_column_types(search);
    char *t = types->data();
    for (int32_t j = 0; j < n; j++) t[j] = j < n0 && cols != nullptr ? cols[j] : 'C';
    for (int32_t i = 0; i < m; i++)
        t[n + i] = i < m0 && working != nullptr ? working[n0 + i] : 'C';
    return 0;
}

// The score of candidate j with fractional part f, or 0 when its row
// gives no cut.
template <typename Real>
int candidate_score(Model *lp, ScoreArrays<Real> *a, int32_t j, Real f, double *score,
                    WorkCounter *work) {
    *score = 0.0;
    const int32_t n = lp->data->num_vars;
    const int32_t m = lp->data->num_constrs;
    KSMsvec binv{0, a->binv_ind.data(), a->binv_val.data()};
    // The extended member keeps the extended values of the row of B^-1.
    BinvRowT<long double> binv_ext{0, a->binv_ind.data(), nullptr};
    if constexpr (std::is_same_v<Real, long double>) {
        binv_ext.value = a->binv_ext.data();
        KSM_TRY(binv_row_i_ext(lp, lp->simplex->basis.status[j], &binv_ext, work));
        binv.count = binv_ext.count;
    } else {
        KSM_TRY(binv_row_i_dispatch(lp, lp->simplex->basis.status[j], &binv, work));
    }
    if (binv.count == 0) return 0;
    const double row_entries = static_cast<double>(a->row_beg[m]);
    const int dense = binv.count < 0 || static_cast<double>(binv.count) * 3.0 * row_entries >=
                                            static_cast<double>(n) * m
                          ? 1
                          : 0;
    TableauRowT<Real> row{0, a->tab_ind.data(), a->tab_val.data()};
    const TableauRowCallT<Real> call{
        .tol = ROW_ZERO,
        .dense = dense,
        .rows = {m, n, a->row_beg.data(), a->row_len.data(), a->row_ind.data(), a->row_val.data()},
        .acc = a->acc.data(),
        .marks = a->marks.data()};
    if constexpr (std::is_same_v<Real, long double>)
        gomory_tableau_row_ext(&call, &binv_ext, &row, work);
    else
        gomory_tableau_row<Real>(&call, &binv, &row, work);
    const int32_t scan = row.count < 0 ? n + m : row.count;
    const Real entry_zero = static_cast<Real>(ENTRY_ZERO);
    double q = 1e-13;
    double units = 0.0;
    for (int32_t p = 0; p < scan; p++) {
        const int32_t k = row.count < 0 ? p : row.ind[p];
        Real v = row.count < 0 ? row.val[k] : row.val[p];
        if (a->ub[k] - a->lb[k] <= ENTRY_ZERO || magnitude(v) <= entry_zero) continue;
        if (k == j) {
            if (magnitude(v - Real(1)) > entry_zero) return 0;
            continue;
        }
        const int32_t st = a->status[k];
        if (st >= 0 || st == TABLEAU_FREE) return 0;
        if (st == TABLEAU_AT_UPPER) v = -v;
        const Real pi = a->types[k] != 'C' ? gomory_coef<Real>(0, v, f)
                                           : (v > Real(0) ? v / f : -v / (Real(1) - f));
        // Each term in the build's precision, the sum in double.
        q += static_cast<double>(pi * pi);
        units += 4.0;
    }
    charge(work, units);
    *score = 1.0 / std::sqrt(q);
    return 0;
}

template <typename Real>
int scores_member(MipNode *node, NodeRelaxation *relaxation, const double *x, int32_t count,
                  const int32_t *candidates, double *scores, int32_t *done, WorkCounter *work) {
    constexpr bool extended_member = std::is_same_v<Real, long double>;
    if (done != nullptr) *done = 0;
    if (node == nullptr || node->record == nullptr || relaxation == nullptr || x == nullptr)
        return 0;
    Model *lp = relaxation->lp_model;
    MipSearch *search = node->record->search;
    if (lp == nullptr || lp->data == nullptr || search == nullptr ||
        search->header.model == nullptr)
        return 0;
    const ModelData *data = lp->data;
    if (data->num_nzs > MAX_NONZEROS || search->header.model->data->num_nzs > MAX_NONZEROS)
        return 0;
    SimplexWork *sw = lp->simplex;
    // A QP's workspace holds no row copy of the kind read here.
    // The member reads its own build's factor.
    if (sw == nullptr || lp->status != 2 || sw->qp_work != nullptr ||
        simplex_arrays<Real>(sw)->lu == nullptr || (sw->extended != 0) != extended_member)
        return 0;
    const int32_t n = data->num_vars;
    const int32_t m = data->num_constrs;
    if (m < 1 || n < 3) return 0;
    Env *env = search->header.env;
    ScoreArrays<Real> a;
    KSM_TRY(tableau_lp_rows(lp, env, ROW_ZERO, &a));
    KSM_TRY(tableau_lp_status(lp, x, env, &a));
    KSM_TRY(build_types(search, n, m, env, &a.types));
    if (count <= 0) {
        if (done != nullptr) *done = 1;
        return 0;
    }
    const int64_t nm = static_cast<int64_t>(n) + m;
    KSM_TRY(a.binv_ind.reserve(env, m));
    KSM_TRY(a.binv_val.reserve(env, m));
    if constexpr (std::is_same_v<Real, long double>) KSM_TRY(a.binv_ext.reserve(env, m));
    KSM_TRY(a.tab_ind.reserve(env, nm));
    KSM_TRY(a.tab_val.reserve(env, nm));
    KSM_TRY(a.acc.reserve(env, nm));
    KSM_TRY(a.marks.reserve_zeroed(env, nm));
    const bool flipped_cols = data->cols_flipped == 1 && data->lin.inf_flags != nullptr;
    for (int32_t c = 0; c < count; c++) {
        scores[c] = 0.0;
        charge(work, 4.0);
        const int32_t j = candidates[c];
        if (j < 0 || j >= n) continue;
        const Real xj = static_cast<Real>(x[j]);
        const Real f = xj - std::floor(xj);
        // The second test on the double copy of f in both members.
        if (f < FRACTION_MIN<Real> || 1.0 - static_cast<double>(f) < 1e-4) continue;
        if (a.status[j] < 0 || sw->basis.status[j] < 0) continue;
        if (flipped_cols && data->lin.inf_flags[j] == 1) continue;
        KSM_TRY(candidate_score<Real>(lp, &a, j, f, &scores[c], work));
    }
    if (done != nullptr) *done = 1;
    return 0;
}

}  // namespace

int gomory_branch_scores(MipNode *node, NodeRelaxation *relaxation, const double *x,
                         int32_t count, const int32_t *candidates, double *scores, int32_t *done,
                         WorkCounter *work) {
    return scores_member<double>(node, relaxation, x, count, candidates, scores, done, work);
}

int gomory_branch_scores_ext(MipNode *node, NodeRelaxation *relaxation, const double *x,
                             int32_t count, const int32_t *candidates, double *scores,
                             int32_t *done, WorkCounter *work) {
    ExtendedGuard guard;
    extended_guard_enter(&guard);
    const int rc =
        scores_member<long double>(node, relaxation, x, count, candidates, scores, done, work);
    extended_guard_leave(&guard);
    return rc;
}

int gomory_branch_scores_dispatch(MipNode *node, NodeRelaxation *relaxation, const double *x,
                                  int32_t count, const int32_t *candidates, double *scores,
                                  int32_t *done, WorkCounter *work) {
    if (done != nullptr) *done = 0;
    if (relaxation == nullptr || relaxation->lp_model == nullptr ||
        relaxation->lp_model->simplex == nullptr)
        return 0;
    if (relaxation->lp_model->simplex->extended != 0)
        return gomory_branch_scores_ext(node, relaxation, x, count, candidates, scores, done,
                                        work);
    return gomory_branch_scores(node, relaxation, x, count, candidates, scores, done, work);
}
