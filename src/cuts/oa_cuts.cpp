// The outer-approximation separator of quadratic rows and of convex square
// product-term rows, and its row in the cut loop.
#include "cuts/oa_cuts.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_row_utils.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The column bounds the separator reads: the search domain's (valid in the
// whole tree, as the cuts must be), else the model's.
void search_bounds(MipSearch *search, const double **lower, const double **upper) {
    // The domain hangs off the implication table, so a search without that table, or a table
    // without a domain, falls back to the model's own bounds. Both pointers refer to arrays owned
    // elsewhere; callers only read them.
    NodeDomain *domain =
        search->parts.implications != nullptr ? search->parts.implications->domain : nullptr;
    if (domain != nullptr) {
        *lower = domain_lower_bounds(domain);
        *upper = domain_upper_bounds(domain);
        return;
    }
    *lower = search->header.model->data->lin.lb;
    *upper = search->header.model->data->lin.ub;
}

// The per-call arrays over the n columns.
struct OaWork {
    // The copy of the caller's x that separate_oa_cuts makes and passes to the mode functions.
    EnvArray<double> point;
    // Accumulator of cut coefficients by column. Between uses all entries hold OA_ACC_MARK, which
    // means "column not touched yet"; a routine that writes here must put the mark back on the
    // columns it lists in touched, or the next row would inherit stale coefficients.
    EnvArray<double> acc;
    EnvArray<double> scratch_point;
    // The columns whose acc entry is in use, in order of first touch. cone_rows, which does not
    // use acc, borrows the array as its sorted member list.
    EnvArray<int32_t> touched;
    EnvArray<int32_t> cut_ind;
    EnvArray<double> cut_val;
    EnvArray<int32_t> cand_ind;
    EnvArray<double> cand_val;
    EnvArray<double> scaled;  // mode 2: the point of the rescue of an extreme violation
    // The current row read as <= (signed copies of its values).
    EnvArray<double> lin_val;
    // read_row writes the signed and reordered terms here, so a view it returned can change with
    // the next read_row call on the same OaWork.
    EnvArray<double> quad_val;
    EnvArray<int32_t> quad_i;
    EnvArray<int32_t> quad_j;
};

// Reserves the arrays for one call of separate_oa_cuts. longest is the greatest number of linear
// or of quadratic terms in a row. The cut arrays get at least n + 1 places because a cone cut
// writes its head in addition to the list of other columns.
int oa_work_make(Env *env, int32_t n, int32_t longest, bool refinement, OaWork *w) {
    const int64_t cut_room = std::max<int64_t>(n, 3) + 1;
    KSM_TRY(w->point.reserve(env, n));
    KSM_TRY(w->acc.reserve(env, n));
    KSM_TRY(w->scratch_point.reserve(env, n));
    KSM_TRY(w->touched.reserve(env, cut_room));
    KSM_TRY(w->cut_ind.reserve(env, cut_room));
    KSM_TRY(w->cut_val.reserve(env, cut_room));
    // Only violated_rows, which runs in mode 2, uses these three arrays; in the other modes they
    // stay unreserved and must not be touched.
    if (refinement) {
        KSM_TRY(w->cand_ind.reserve(env, cut_room));
        KSM_TRY(w->cand_val.reserve(env, cut_room));
        KSM_TRY(w->scaled.reserve(env, n));
    }
    KSM_TRY(w->lin_val.reserve(env, std::max(longest, 1)));
    KSM_TRY(w->quad_val.reserve(env, std::max(longest, 1)));
    KSM_TRY(w->quad_i.reserve(env, std::max(longest, 1)));
    KSM_TRY(w->quad_j.reserve(env, std::max(longest, 1)));
    // Establishes the rule that acc is all marks before the first row is read.
    for (int32_t j = 0; j < n; j++) w->acc[j] = OA_ACC_MARK;
    return 0;
}

// Row r of the model read as <= : a '>' row negated, an '=' row as its
// '<' side.  The model keeps a row's quadratic terms in column order, while
// the kernels take the first term as the head of a cone (a negative
// square) or of a rotated cone (a negative product): a row with exactly one
// such term gets it first, so that a cone whose head column comes later is
// not linearized as if it were convex (which cuts off points of the cone).
QuadRowTerms read_row(const ModelData *d, int32_t r, OaWork *w) {
    const QuadraticParts &q = d->quad;
    const double sign = q.qc_sense[r] == '>' ? -1.0 : 1.0;
    const int32_t lb = q.qc_lbeg[r], qb = q.qc_qbeg[r];
    QuadRowTerms row{};
    row.n_lin = q.qc_lbeg[r + 1] - lb;
    row.lin_cols = q.qc_lind + lb;
    row.n_prod = q.qc_qbeg[r + 1] - qb;
    row.prod_col1 = q.qc_qrow + qb;
    row.prod_col2 = q.qc_qcol + qb;
    row.rhs = sign * q.qc_rhs[r];
    // Heads: negative squares, and negative products of two columns without
    // a square in the row (a product of columns that have squares belongs
    // to a convex form such as x^2 - xy + y^2, whose first term is a square).
    auto has_square = [&](int32_t c) {
        for (int32_t k = 0; k < row.n_prod; k++)
            if (q.qc_qrow[qb + k] == c && q.qc_qcol[qb + k] == c) return true;
        return false;
    };
    int32_t head = -1, heads = 0;
    for (int32_t k = 0; k < row.n_prod; k++) {
        const int32_t i = q.qc_qrow[qb + k], j = q.qc_qcol[qb + k];
        // The test uses the signed coefficient, so in a '>' row it is the positive terms that can
        // become heads.
        if (!(sign * q.qc_qval[qb + k] < 0.0)) continue;
        if (i != j && (has_square(i) || has_square(j))) continue;
        if (heads++ == 0) head = k;
    }
    // With two or more candidates no term is a unique head and the model's order is kept; a head
    // already in position 0 needs no move either.
    const bool move_head = heads == 1 && head > 0;
    // An unsigned row in its original order needs no copy: the view points straight into the
    // model's arrays. Only negated or reordered rows pay for the copies below.
    if (sign > 0.0 && !move_head) {
        row.lin_coefs = q.qc_lval + lb;
        row.prod_coefs = q.qc_qval + qb;
        return row;
    }
    for (int32_t k = 0; k < row.n_lin; k++) w->lin_val[k] = sign * q.qc_lval[lb + k];
    // With head = 2 among four terms, positions 0, 1, 2, 3 of the view read terms 2, 0, 1, 3. The
    // coefficient and both column indices must move together.
    for (int32_t k = 0; k < row.n_prod; k++) {
        // Position k of the view: the head first, then the others in order.
        const int32_t from = !move_head ? k : k == 0 ? head : k <= head ? k - 1 : k;
        w->quad_val[k] = sign * q.qc_qval[qb + from];
        w->quad_i[k] = q.qc_qrow[qb + from];
        w->quad_j[k] = q.qc_qcol[qb + from];
    }
    row.lin_coefs = w->lin_val.data();
    row.prod_coefs = w->quad_val.data();
    row.prod_col1 = w->quad_i.data();
    row.prod_col2 = w->quad_j.data();
    return row;
}

// The gradient cut of the row at y: coefficients above 1e-10, rho = g . y
// over every touched column.  Returns the number of touched columns.
int32_t gradient_cut(const QuadRowTerms &row, const double *y, OaWork *w, OaCut *cut) {
    // The cut is g . x <= g . y, which is the tangent of the row when y lies on its boundary. For
    // x1^2 + x2^2 <= 25 at (3, 4) the gradient is (6, 8) and rho is 50, giving 6 x1 + 8 x2 <= 50.
    // At a point off the boundary rho is still g . y, so the choice of y is the caller's
    // responsibility.
    double *acc = w->acc.data();
    int32_t *touched = w->touched.data();
    int32_t count = 0;
    auto add = [&](int32_t j, double v) {
        // A value that happens to equal the mark is stored as 0; otherwise the column would look
        // untouched and be listed in touched a second time.
        if (acc[j] == OA_ACC_MARK) {
            touched[count++] = j;
            acc[j] = v == OA_ACC_MARK ? 0.0 : v;
        } else {
            const double s = acc[j] + v;
            acc[j] = s == OA_ACC_MARK ? 0.0 : s;
        }
    };
    for (int32_t k = 0; k < row.n_lin; k++) add(row.lin_cols[k], row.lin_coefs[k]);
    // Each product gives its derivative to both columns. For a square the two additions meet on
    // the same column: 3 x^2 at y = 2 adds 6 twice, which is the derivative 12.
    for (int32_t k = 0; k < row.n_prod; k++) {
        add(row.prod_col1[k], row.prod_coefs[k] * y[row.prod_col2[k]]);
        add(row.prod_col2[k], row.prod_coefs[k] * y[row.prod_col1[k]]);
    }
    double rho = 0.0;
    int32_t len = 0;
    for (int32_t t = 0; t < count; t++) {
        const int32_t j = touched[t];
        const double g = acc[j];
        // Restoring the mark while the list is walked resets acc in time proportional to the row,
        // not to n.
        acc[j] = OA_ACC_MARK;
        rho += g * y[j];
        if (std::fabs(g) > 1e-10) {
            cut->ind[len] = j;
            cut->val[len] = g;
            len++;
        }
    }
    cut->len = len;
    cut->rhs = rho;
    return count;
}

// The root-form cut  sum_k (a_k x_k / N) x_k - sqrt(b) t <= 0, N = ||x||_a,
// of a cone row  sum a_k x_k^2 - b t^2 <= 0  (no linear part, right-hand
// side 0, head t >= 0) whose root-form violation N - sqrt(b) t at x
// reaches min_violation.  It removes points that meet the squared form to
// the tolerance only because they lie near the apex.  false (and no cut)
// when the row is not a cone row or is met.
bool cone_root_cut(const QuadRowTerms &row, const double *lower, const double *x,
                   double min_violation, OaWork *w, OaCut *cut) {
    // The root form needs a homogeneous row: a right-hand side or a linear term other than 0 would
    // make the square root step invalid.
    if (row.rhs != 0.0) return false;
    for (int32_t k = 0; k < row.n_lin; k++)
        if (row.lin_coefs[k] != 0.0) return false;
    int32_t head = -1;
    double b = 0.0, norm2 = 0.0;
    for (int32_t k = 0; k < row.n_prod; k++) {
        const int32_t j = row.prod_col1[k];
        if (row.prod_col2[k] != j) return false;
        const double a = row.prod_coefs[k];
        if (a < 0.0) {
            // Repeated negative squares of one column are summed into b; negative squares on two
            // different columns leave no single head, and the row is refused.
            if (head >= 0 && head != j) return false;
            head = j;
            b -= a;
        } else {
            norm2 += a * x[j] * x[j];
        }
    }
    // Without t >= 0 the squared row also admits the mirrored cone, which the root form would cut
    // off. A zero norm is refused too, since the coefficients are divided by it.
    if (head < 0 || !(lower[head] >= 0.0) || !(norm2 > 0.0)) return false;
    // A positive square on the head column would change the true head coefficient, and the head is
    // appended below on the assumption that it is not among the accumulated columns.
    for (int32_t k = 0; k < row.n_prod; k++)
        if (row.prod_coefs[k] > 0.0 && row.prod_col1[k] == head) return false;
    // Take x1^2 + x2^2 - t^2 <= 0 at (0.003, 0.004) with t = 0.004. The squared violation is only
    // 0.000009, but the norm is 0.005 and the root violation 0.001. The cut is 0.6 x1 + 0.8 x2 - t
    // <= 0, violated by the same 0.001.
    const double norm = std::sqrt(norm2), root_b = std::sqrt(b);
    const double violation = norm - root_b * x[head];
    if (!(violation >= min_violation)) return false;
    double *acc = w->acc.data();
    int32_t *touched = w->touched.data();
    int32_t count = 0;
    for (int32_t k = 0; k < row.n_prod; k++) {
        const int32_t j = row.prod_col1[k];
        const double a = row.prod_coefs[k];
        if (a < 0.0) continue;
        const double g = a * x[j] / norm;
        if (acc[j] == OA_ACC_MARK) {
            touched[count++] = j;
            acc[j] = g;
        } else {
            acc[j] += g;
        }
    }
    // The squared length of the cut starts with b, the square of the head's coefficient, because
    // the head is not in the touched list.
    double sq = b;
    int32_t len = 0;
    for (int32_t t = 0; t < count; t++) {
        const int32_t j = touched[t];
        const double g = acc[j];
        acc[j] = OA_ACC_MARK;
        if (std::fabs(g) > 1e-10) {
            cut->ind[len] = j;
            cut->val[len] = g;
            len++;
            sq += g * g;
        }
    }
    cut->ind[len] = head;
    cut->val[len] = -root_b;
    cut->len = len + 1;
    cut->rhs = 0.0;
    cut->efficacy = violation / std::sqrt(sq);
    return true;
}

// Hands one cut to the store: the node's deferred buffer, or the search's
// cut manager without a node.
int hand_over(MipNode *node, MipSearch *search, const OaCut &cut, int32_t force, int32_t direct,
              WorkCounter *work, int32_t lazy = 0) {
    // With a node the pool takes the cut and force, direct and lazy have no effect; they reach the
    // store only through the offer made without a node.
    if (node != nullptr)
        return add_cut_to_pool(node, cut.len, cut.ind, cut.val, '<', cut.rhs, CUT_OA, work);
    const CutOffer offer{.len = cut.len, .ind = cut.ind, .val = cut.val, .sense = '<',
                         .rhs = cut.rhs, .type = CUT_OA, .rank = 1, .readd = force,
                         .lazy = lazy, .direct = direct};
    return add_cut_with_strengthening(search, &offer, nullptr, work);
}

// Size of the list that the cuts go to, lazy or stored, and 0 without a manager. separate_oa_cuts
// takes the difference of two readings as the number of cuts gained, so both must use the same
// lazy flag.
int32_t stored_count(const MipSearch *search, int32_t lazy) {
    const CutManager *m = search->parts.cut_manager;
    if (m == nullptr) return 0;
    return lazy != 0 ? m->lazy.list.count : m->stored.list.count;
}

// Mode 4: the gradient cuts of the rows active at x within e.
int active_rows(MipNode *node, MipSearch *search, const OaCutSettings &s, const double *x,
                OaWork *w, int32_t *handed, WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    const double feas_tol = search->header.env->pv.FeasibilityTol;
    for (int32_t r = 0; r < d->num_qconstrs; r++) {
        const QuadRowTerms row = read_row(d, r, w);
        // Here min_violation is a distance on both sides: a row violated by more than it is
        // skipped just like a slack one. The tangent at x itself is used, which fits the row
        // because x is practically on its boundary.
        if (std::fabs(row.rhs - oa_row_activity(&row, x)) > s.min_violation) continue;
        OaCut cut{w->cut_ind.data(), w->cut_val.data(), 0, 0.0, 0.0};
        work_counter_charge(work, 5.0 * gradient_cut(row, x, w, &cut));
        int32_t k = 0;
        // One coefficient outside the range 0.1 * tolerance to 10 / tolerance stops the scan, and
        // k < cut.len then rejects the entire cut. With a tolerance of 1e-6 the range is 1e-7 to
        // 1e7.
        while (k < cut.len) {
            const double c = std::fabs(cut.val[k]);
            if (c > 10.0 / feas_tol || c < 0.1 * feas_tol) break;
            k++;
        }
        work_counter_charge(work, k);
        if (k < cut.len || cut.len == 0 || std::fabs(cut.rhs) > 1e8) continue;
        KSM_TRY(hand_over(node, search, cut, s.force, s.direct, work, s.lazy));
        (*handed)++;
    }
    work_counter_charge(work, 11.0 * d->num_qconstrs);
    return 0;
}

// Modes 2 and 3 on a model in cone form: every row is sum x_c^2 <= t^2
// with the head t the J column of its first term.
int cone_rows(MipNode *node, MipSearch *search, const OaCutSettings &s, const double *x,
              OaWork *w, int32_t *handed, WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    const QuadraticParts &q = d->quad;
    const double feas_tol = search->header.env->pv.FeasibilityTol;
    int32_t *ind = w->cut_ind.data();
    double *val = w->cut_val.data();
    int32_t *members = w->touched.data();
    for (int32_t r = 0; r < d->num_qconstrs; r++) {
        // The terms are read straight from the model, with neither sense nor coefficients looked
        // at, so this is valid only for rows in the cone form.
        const int32_t beg = q.qc_qbeg[r], end = q.qc_qbeg[r + 1];
        if (end - beg < 2) continue;
        const int32_t t = q.qc_qcol[beg];
        for (int32_t p = beg + 1; p < end; p++) {
            const int32_t c = q.qc_qcol[p];
            // Each member alone must satisfy |x_c| <= t. With x_c = -5 and t = 3 the cut is -x_c -
            // t <= 0, violated by 2. Violations below ten feasibility tolerances give no cut.
            if (std::fabs(x[c]) < x[t] + 10.0 * feas_tol) continue;
            OaCut cut{ind, val, 2, 0.0, 0.0};
            ind[0] = t;
            val[0] = -1.0;
            ind[1] = c;
            val[1] = x[c] > 0.0 ? 1.0 : -1.0;
            KSM_TRY(hand_over(node, search, cut, s.force, s.direct, work, s.lazy));
            (*handed)++;
        }
        // With one member, |x_c| <= t already describes the complete cone, so a joint cut would
        // add nothing.
        if (end - beg <= 2) continue;
        int32_t count = 0;
        for (int32_t p = beg + 1; p < end; p++)
            if (std::fabs(x[q.qc_qcol[p]]) > 1e-13) members[count++] = q.qc_qcol[p];
        // Largest magnitudes first, so that the loop below can stop at a tail of negligible
        // members; the stable sort keeps ties in row order.
        std::stable_sort(members, members + count,
                         [&](int32_t a, int32_t b) { return std::fabs(x[a]) > std::fabs(x[b]); });
        work_counter_charge(work, 2.0 * count);
        if (count == 0) continue;
        const double top = std::fabs(x[members[0]]);
        // sum is the squared violation of the members kept so far, starting at -t^2. Once it is
        // clearly positive, the first member whose square is below both sum and 1e-8 ends the
        // list. Leaving members out keeps the cut valid, because a part of the squares is also
        // bounded by t^2.
        double sum = -x[t] * x[t];
        int32_t kept = 0;
        for (; kept < count; kept++) {
            const double sq = x[members[kept]] * x[members[kept]];
            if (sum > 10.0 * feas_tol * top && sq < sum && sq < 1e-8) break;
            sum += sq;
        }
        // Both limits are scaled by the largest member, and kept + 1 is the length of the cut with
        // its head. Even with both limits at 0 the sum must be strictly positive, so a satisfied
        // row gives no cut.
        if (kept == 0 || !(top * s.min_efficacy < sum) ||
            !((kept + 1) * s.length_efficacy * top < sum))
            continue;
        double norm = 0.0;
        for (int32_t k = 0; k < kept; k++) norm += x[members[k]] * x[members[k]];
        OaCut cut{ind, val, kept + 1, 0.0, 0.0};
        ind[0] = t;
        // The cut is v . x <= ||v|| t with v the kept values of the point, valid because v . x <=
        // ||v|| ||x|| and ||x|| <= t. For members 4 and 3 with t = 4 it reads 4 x1 + 3 x2 - 5 t <=
        // 0, violated by 25 - 20 = 5.
        val[0] = -std::sqrt(norm);
        for (int32_t k = 0; k < kept; k++) {
            ind[k + 1] = members[k];
            val[k + 1] = x[members[k]];
        }
        KSM_TRY(hand_over(node, search, cut, s.force, s.direct, work, s.lazy));
        (*handed)++;
    }
    return 0;
}

// Mode 2: a cut for every row that x violates by at least e.
int violated_rows(MipNode *node, MipSearch *search, const OaRowStructure *structure,
                  const OaCutSettings &s, const double *x, OaWork *w, int32_t *handed,
                  WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    Env *env = search->header.env;
    const double *lower = nullptr, *upper = nullptr;
    search_bounds(search, &lower, &upper);
    // Without a structure, or with one whose codes were not built, all rows take the general path.
    const bool coded = structure != nullptr && !structure->codes.empty();
    const int32_t *indicator =
        structure != nullptr && !structure->indicator.empty() ? structure->indicator.data()
                                                                 : nullptr;
    // The largest coefficient tolerated before a cut counts as badly scaled; a higher NumericFocus
    // lowers it.
    const double big = env->pv.NumericFocus == 1 ? 1e7 : env->pv.NumericFocus >= 2 ? 1e6 : 1e8;
    // The kernel's scratch is the same acc and touched that cone_root_cut uses. That works because
    // cone_root_cut restores the marks before it returns and makes all its refusals before it
    // writes.
    OaKernelScratch scratch{w->acc.data(), w->touched.data(), w->scratch_point.data(),
                            w->cand_ind.data(), w->cand_val.data()};
    for (int32_t r = 0; r < d->num_qconstrs; r++) {
        const QuadRowTerms row = read_row(d, r, w);
        const double lhs = oa_row_activity(&row, x);
        OaCut cut{w->cut_ind.data(), w->cut_val.data(), 0, 0.0, 0.0};
        // The row holds to within min_violation. The root form may still be violated near the apex
        // and is tried when the caller set a root threshold; such a cut skips the efficacy tests
        // below.
        if (row.rhs - lhs > -s.min_violation) {
            if (s.min_root_violation > 0.0 &&
                cone_root_cut(row, lower, x, s.min_root_violation, w, &cut)) {
                KSM_TRY(hand_over(node, search, cut, s.force, s.direct, work, s.lazy));
                (*handed)++;
            }
            continue;
        }
        const int32_t code = coded ? structure->codes[r] : QROW_GENERAL;
        if (code == QROW_GENERAL) {
            KSM_TRY(oa_general_row_cut(env, lower, upper, &row, x, &scratch, s.min_violation,
                                       &cut));
            bool badly_scaled = std::fabs(cut.rhs) > 1e10;
            for (int32_t k = 0; k < cut.len && !badly_scaled; k++)
                badly_scaled = std::fabs(cut.val[k]) > big;
            // For a negative right-hand side the second bound ensures that the activity itself is
            // positive: with rhs = -1e11 the violation must exceed 1.1e11, so the activity exceeds
            // 1e10. The activity then grows from 0 at the origin past the target, and a scale
            // between 0 and 1 exists.
            if (cut.efficacy >= s.min_efficacy && -(row.rhs - lhs) > std::max(1e10, -1.1 * row.rhs) &&
                badly_scaled) {
                // Rescue of an extreme violation: linearize at the point
                // scaled toward the origin where the row's activity is about
                // 1000 above its right-hand side.
                double beta = 0.0, gamma = 0.0;
                for (int32_t k = 0; k < row.n_lin; k++)
                    beta += row.lin_coefs[k] * x[row.lin_cols[k]];
                for (int32_t k = 0; k < row.n_prod; k++)
                    gamma += row.prod_coefs[k] * x[row.prod_col1[k]] * x[row.prod_col2[k]];
                // Solves gamma s^2 + beta s + kk = 0 for the scale s. The target activity is 1000
                // + rhs, or plain 1000 when rhs is negative. For x^2 <= 4 at x = 1e6, kk is -1004
                // and gamma 1e12, so s is about 3.17e-5 and the scaled point about 31.7, with
                // activity 1004.
                const double kk = row.rhs < 0.0 ? -1000.0 : -1000.0 - row.rhs;
                const double disc = beta * beta - 4.0 * kk * gamma;
                double scale = 1.0;
                // No real root: the scale stays 1 and the second kernel call gets the original
                // values.
                if (disc < 0.0) {
                    scale = 1.0;
                } else if (std::fabs(gamma) < 1e-10) {
                    scale = -kk / beta;
                } else {
                    // The root within [0, 1] is wanted, as it lies between the origin and x; s2 is
                    // taken when s1 falls outside.
                    const double s1 = (std::sqrt(disc) - beta) / (2.0 * gamma);
                    const double s2 = -(std::sqrt(disc) + beta) / (2.0 * gamma);
                    scale = s1 < 0.0 || s1 > 1.0 ? s2 : s1;
                }
                // The scaled point on the row's columns, apart from x (the
                // kernel overwrites its scratch point on them).
                double *p = w->scaled.data();
                for (int32_t k = 0; k < row.n_lin; k++)
                    p[row.lin_cols[k]] = scale * x[row.lin_cols[k]];
                for (int32_t k = 0; k < row.n_prod; k++) {
                    p[row.prod_col1[k]] = scale * x[row.prod_col1[k]];
                    p[row.prod_col2[k]] = scale * x[row.prod_col2[k]];
                }
                // Overwrites the first cut in place, so the tests below judge the rescued cut.
                KSM_TRY(oa_general_row_cut(env, lower, upper, &row, p, &scratch, s.min_violation,
                                           &cut));
            }
        } else {
            oa_structured_row_cut(lower, upper, d->lin.vtype, indicator, &structure->forms[r],
                                  x, code, 0, &cut);
        }
        if (cut.len == 0 || cut.efficacy <= 0.0) continue;
        // The second test asks longer cuts for more: with length_efficacy 0.0001, a cut of 50
        // entries needs an efficacy of at least 0.005.
        if (!(cut.efficacy >= s.min_efficacy) || !(cut.efficacy >= s.length_efficacy * cut.len))
            continue;
        KSM_TRY(hand_over(node, search, cut, s.force, s.direct, work, s.lazy));
        (*handed)++;
    }
    return 0;
}

// The head shift of mode 3 for a general row and the equation
// Q l^2 + L' l + C' = 0 of lhs(l x + delta) = b.
struct RayShift {
    // The defaults mean "no shift". ray_shift returns early with them where no usable head exists,
    // and the caller then works with the plain ray.
    int32_t cols[2] = {-1, -1};
    double delta[2] = {0.0, 0.0};
    int32_t count = 0;  // columns shifted (0 none)
    double lin = 0.0;   // L'
    double con = 0.0;   // C'
    bool check = false; // the point must land on the row's boundary
};

// The direction with more room from 0: bounds [0, 10] give +1, [-10, 3] give -1. A symmetric range
// gives -1.
double direction_sign(const double *lower, const double *upper, int32_t j) {
    return upper[j] > -lower[j] ? 1.0 : -1.0;
}

// Relies on read_row having put the head into term 0. Moving the head first brings the start of
// the ray inside the row, so that the ray leaves it at a positive l where a tangent can be taken.
// x is the direction and lin its linear activity.
RayShift ray_shift(const QuadRowTerms &row, const double *lower, const double *upper,
                   const double *x, double lin) {
    RayShift h;
    h.lin = lin;
    h.con = -row.rhs;
    if (row.n_prod == 0) return h;
    const int32_t k = row.prod_col2[0], m = row.prod_col1[0];
    const double q0 = row.prod_coefs[0];
    const double b = row.rhs;
    if (k == m) {
        // A nonnegative square is no head, and a head column with practically no width cannot be
        // moved.
        if (q0 >= 0.0 || upper[k] - lower[k] < 1e-10) return h;
        // tau is large enough that the constant C' is negative, which with Q > 0 gives one
        // positive root. For x^2 - t^2 <= -4: b / q0 = 4, tau = max(1, 4) = 4 and C' = -16 + 4 =
        // -12.
        const double tau = b > 0.0 ? 1.0 : std::max(1.0, 2.0 * std::sqrt(b / q0));
        h.cols[0] = k;
        h.delta[0] = direction_sign(lower, upper, k) * tau;
        h.count = 1;
        h.lin = lin + 2.0 * q0 * h.delta[0] * x[k];
        h.con = q0 * tau * tau - b;
        // The equation covers the head's own square only, not linear entries or other products of
        // the shifted column, so the caller must confirm the point against the complete row.
        h.check = true;
        return h;
    }
    if (upper[k] - lower[k] < 1e-10 || upper[m] - lower[m] < 1e-10) return h;
    // Set before the refusals below, so a product head that ends up unshifted still has its point
    // tested against the boundary.
    h.check = true;
    double ak = 0.0, am = 0.0;
    for (int32_t t = 1; t < row.n_prod; t++) {
        if (row.prod_col2[t] == k) ak = row.prod_coefs[t];
        if (row.prod_col2[t] == m) am = row.prod_coefs[t];
    }
    const double sk = direction_sign(lower, upper, k), sm = direction_sign(lower, upper, m);
    const double p = q0 * sk * sm;
    // The move must lower the product (p < 0), and the two-column form must be indefinite, which
    // is what 4 ak am < q0^2 says; otherwise no move of the pair can make it negative.
    if (ak < 0.0 || am < 0.0 || !(p < 0.0) || !(4.0 * ak * am < q0 * q0)) return h;
    int32_t f = k, sc = m;
    double af = ak, as = am, sf = sk, ss = sm;
    // After the swap a single zero square coefficient belongs to the second column, so af == 0
    // below means that both are zero.
    if (ak == 0.0 && am != 0.0) {
        std::swap(f, sc);
        std::swap(af, as);
        std::swap(sf, ss);
    }
    // Activity of the pair after unit steps in both columns, minus b. If this is clearly negative,
    // unit steps already lead inside the row.
    const double dd = af + as + p - b;
    double df = 0.0, ds = 0.0;
    if (dd < -0.001) {
        df = sf;
        ds = ss;
    } else if (af == 0.0) {
        // Picks the steps so that the product equals b - 1, one unit inside. With p = -1 and b =
        // -4, r is 5, both steps are sqrt(5) long and the product is -5.
        const double r = (b - 1.0) / p;
        if (!(r >= 0.0)) return h;
        df = std::sqrt(r) * sf;
        ds = std::sqrt(r) * ss;
    } else if (as == 0.0) {
        df = sf;
        // The first column moves by one and the second makes up the rest to reach b - 1. With af =
        // 1, q0 = -1, b = 0 and sf = 1, ds is 2 and the form is 1 - 2 = -1.
        ds = (b - 1.0 - af) * sf / q0;
    } else {
        const double z = p / std::sqrt(af * as) + 2.0;
        if (!(z <= -1e-10)) return h;
        const double r = (b - 1.0) / z;
        if (!(r >= 0.0)) return h;
        df = std::sqrt(r) * sf * std::sqrt(af);
        ds = std::sqrt(r) * ss * std::sqrt(as);
    }
    h.cols[0] = f;
    h.cols[1] = sc;
    h.delta[0] = df;
    h.delta[1] = ds;
    h.count = 2;
    // The cross terms of the shift with the direction go into L', and the pair's form at the shift
    // minus b becomes C'.
    h.lin = lin + q0 * (df * x[sc] + ds * x[f]) + 2.0 * (af * df * x[f] + as * ds * x[sc]);
    h.con = af * df * df + as * ds * ds + q0 * df * ds - b;
    return h;
}

// Mode 3: x is a direction along which the linear relaxation is
// unbounded; every row it leaves gets a cut at a point of the ray (moved
// along the row's head), without an efficacy test.
int unbounded_direction(MipNode *node, MipSearch *search, const OaRowStructure *structure,
                        const OaCutSettings &s, const double *x, OaWork *w, int32_t *handed,
                        WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    const double *lower = nullptr, *upper = nullptr;
    search_bounds(search, &lower, &upper);
    const bool coded = structure != nullptr && !structure->codes.empty();
    const int32_t *indicator =
        structure != nullptr && !structure->indicator.empty() ? structure->indicator.data()
                                                               : nullptr;
    double *y = w->scratch_point.data();
    for (int32_t r = 0; r < d->num_qconstrs; r++) {
        const QuadRowTerms row = read_row(d, r, w);
        double quad = 0.0, lin = 0.0;
        for (int32_t k = 0; k < row.n_prod; k++)
            quad += row.prod_coefs[k] * x[row.prod_col1[k]] * x[row.prod_col2[k]];
        for (int32_t k = 0; k < row.n_lin; k++) lin += row.lin_coefs[k] * x[row.lin_cols[k]];
        // Along l x the row's activity is quad l^2 + lin l. The ray leaves the row for good if the
        // quadratic part grows, or if that part is practically 0 and the linear part grows; other
        // rows need no cut.
        if (!(quad > 1e-6 || (quad >= -1e-10 && quad <= 1e-6 && row.n_lin > 0 && lin > 1e-6)))
            continue;
        OaCut cut{w->cut_ind.data(), w->cut_val.data(), 0, 0.0, 0.0};
        const int32_t code = coded ? structure->codes[r] : QROW_GENERAL;
        if (code != QROW_GENERAL) {
            // The flag 1 tells the structured kernel that x is a direction; violated_rows passes 0
            // for a point. No step length is computed on this path.
            oa_structured_row_cut(lower, upper, d->lin.vtype, indicator, &structure->forms[r],
                                  x, code, 1, &cut);
            if (cut.len == 0) continue;
            KSM_TRY(hand_over(node, search, cut, s.force, s.direct, work, s.lazy));
            (*handed)++;
            continue;
        }
        RayShift h = ray_shift(row, lower, upper, x, lin);
        double lambda = 0.0;
        bool final_lambda = false;
        if (quad > 1e-6) {
            const double disc = h.lin * h.lin - 4.0 * quad * h.con;
            if (disc < 0.0) {
                lambda = -1e100;
                h.count = 0;
            } else {
                // The larger root, where the ray finally leaves the row. For x^2 <= 25 with
                // direction 1 it is sqrt(100) / 2 = 5, and the gradient cut there is 10 x <= 50.
                lambda = (std::sqrt(disc) - h.lin) / (2.0 * quad);
                // The shift is kept only if its root is a usable step between 0 and 1e6; otherwise
                // it is dropped and the step is adjusted below.
                if (h.count > 0 && lambda >= 0.0 && lambda <= 1e6)
                    final_lambda = true;
                else
                    h.count = 0;
            }
            if (!final_lambda) {
                // mu is the nonzero root of Q l^2 + L' l when L' is negative, and 0 for a positive
                // L'. A smaller step is raised to at least 1 or mu, which also replaces the -1e100
                // set when there is no real root.
                const double mu = h.lin > 0.0 ? 0.0 : -h.lin / quad;
                if (lambda < mu) lambda = std::max(1.0, mu);
                if (h.count == 0 && lambda < 0.5) lambda = 1.0;
            }
        } else {
            // The linear case has a single crossing l0. A shifted ray stops exactly there; an
            // unshifted one goes somewhat beyond, with a minimum step of 1: l0 = 5 gives 6.5, l0 =
            // 0 gives 1.
            const double l0 = h.lin != 0.0 ? -h.con / h.lin : 0.0;
            if (h.count > 0 && l0 > 1e-10) {
                lambda = l0;
            } else {
                h.count = 0;
                lambda = 0.5 + 1.2 * l0 >= 1.0 ? 0.5 + 1.2 * l0 : 1.0;
            }
        }
        for (int32_t k = 0; k < row.n_lin; k++) y[row.lin_cols[k]] = lambda * x[row.lin_cols[k]];
        for (int32_t k = 0; k < row.n_prod; k++) {
            y[row.prod_col1[k]] = lambda * x[row.prod_col1[k]];
            y[row.prod_col2[k]] = lambda * x[row.prod_col2[k]];
        }
        // Must follow the two loops above, which assign the row's columns and would wipe out a
        // shift added earlier.
        for (int32_t c = 0; c < h.count; c++) y[h.cols[c]] += h.delta[c];
        // A row whose point misses the boundary by more than 1e-6 gets no cut, as the gradient
        // cut's right-hand side g . y is the tangent's only on the boundary.
        if (h.check && std::fabs(row.rhs - oa_row_activity(&row, y)) > 1e-6) continue;
        gradient_cut(row, y, w, &cut);
        if (cut.len == 0) continue;
        KSM_TRY(hand_over(node, search, cut, s.force, s.direct, work, s.lazy));
        (*handed)++;
    }
    return 0;
}

// A binary column z with z = 0 forcing column j to 0, from the two-entry
// rows a x_j + c z <= 0 (a > 0, c < 0) of a column with a nonnegative lower
// bound.
void find_indicators(const ModelData *d, const double *lower, const double *upper,
                     int32_t *indicator, WorkCounter *work) {
    const LinearMatrix &a = d->matrix;
    // -1 stands for "no indicator column"; it is also the result for all columns if the matrix has
    // no row-wise form.
    for (int32_t j = 0; j < d->num_vars; j++) indicator[j] = -1;
    if (a.row_beg == nullptr) return;
    for (int32_t i = 0; i < d->num_constrs; i++) {
        const int64_t beg = a.row_beg[i];
        if (a.row_end[i] - beg != 2 || std::fabs(d->lin.rhs[i]) > 1e-12) continue;
        const char sense = d->lin.sense[i];
        if (sense != '<' && sense != '>') continue;
        const double sign = sense == '>' ? -1.0 : 1.0;
        // Either entry may play x_j, so both orders are tried. x - 10 z <= 0 with x >= 0 makes z
        // the indicator of x: z = 0 leaves only x = 0. The first row found for a column wins.
        for (int32_t side = 0; side < 2; side++) {
            const int32_t j = a.row_col[beg + side], z = a.row_col[beg + 1 - side];
            const double cj = sign * a.row_coef[beg + side], cz = sign * a.row_coef[beg + 1 - side];
            // An integer column counts as binary if its bounds lie within [0, 1].
            const bool binary = d->lin.vtype[z] != 'C' && lower[z] >= 0.0 && upper[z] <= 1.0;
            if (cj > 0.0 && cz < 0.0 && binary && lower[j] >= 0.0 && indicator[j] < 0)
                indicator[j] = z;
        }
    }
    work_counter_charge(work, 2.0 * d->num_constrs);
}

}  // namespace

// Classifies the rows once for the structured kernels, using the bounds at the time of the call.
// For a model without quadratic rows or in cone form it returns 0 with the arrays untouched; empty
// codes then mean that rows are treated as general, and cone models go through cone_rows, which
// needs no structure.
int oa_row_structure_build(MipSearch *search, OaRowStructure *out, WorkCounter *work) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t q = d->num_qconstrs;
    if (q <= 0 || d->quad.qc_cone_form != 0) return 0;
    const double *lower = nullptr, *upper = nullptr;
    search_bounds(search, &lower, &upper);
    KSM_TRY(out->indicator.resize(env, d->num_vars));
    // The search's indicator columns from its implications; a search made
    // without them reads the two-entry rows.
    const EnvArray<int32_t> &known = search->analysis.col_indicator;
    // The search's list is used only if it has room for all columns; the capacity serves as the
    // test that it was made.
    if (known.capacity() >= d->num_vars && d->num_vars > 0) {
        for (int32_t j = 0; j < d->num_vars; j++) out->indicator[j] = known[j];
    } else {
        find_indicators(d, lower, upper, out->indicator.data(), work);
    }
    KSM_TRY(out->codes.resize(env, q));
    KSM_TRY(out->forms.resize(env, q));
    qrow_classify(d, lower, upper, out->indicator.data(), out->codes.data(), out->forms.data(),
                  &out->counts, work);
    return 0;
}

// Releases the arrays but not the structure itself, whose block belongs to whoever allocated it.
void oa_row_structure_free(Env *env, OaRowStructure *structure) {
    (void)env;
    structure->codes.reset();
    structure->forms.reset();
    structure->indicator.reset();
}

// Runs one pass over all quadratic rows in the mode of the settings and raises *added on success
// only; after an error code it is left alone, though cuts handed over earlier in the pass may
// already be stored.
int separate_oa_cuts(MipNode *node, MipSearch *search, const OaRowStructure *structure,
                     const double *x, const OaCutSettings *settings, int32_t *added,
                     WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars;
    if (n <= 0 || d->num_qconstrs <= 0) return 0;
    Env *env = search->header.env;
    const QuadraticParts &q = d->quad;
    int32_t longest = 0;
    for (int32_t r = 0; r < d->num_qconstrs; r++)
        longest = std::max({longest, q.qc_lbeg[r + 1] - q.qc_lbeg[r], q.qc_qbeg[r + 1] - q.qc_qbeg[r]});
    OaWork w;
    int rc = oa_work_make(env, n, longest, settings->mode == 2, &w);
    if (rc == 0) {
        // The mode functions read this copy, so a change to the caller's x while cuts are being
        // added cannot alter the pass.
        for (int32_t j = 0; j < n; j++) w.point[j] = x[j];
        const int32_t before = stored_count(search, settings->lazy);
        int32_t handed = 0;
        const double *p = w.point.data();
        // Mode 4 is tested before the cone form, so active rows get gradient cuts on cone models
        // too, while cone_rows replaces both mode 2 and mode 3 there.
        if (settings->mode == 4)
            rc = active_rows(node, search, *settings, p, &w, &handed, work);
        else if (q.qc_cone_form != 0)
            rc = cone_rows(node, search, *settings, p, &w, &handed, work);
        else if (settings->mode == 2)
            rc = violated_rows(node, search, structure, *settings, p, &w, &handed, work);
        else if (settings->mode == 3)
            rc = unbounded_direction(node, search, structure, *settings, p, &w, &handed, work);
        if (rc == 0) {
            const int32_t lin = q.qc_lbeg[d->num_qconstrs];
            const int32_t quad = q.qc_qbeg[d->num_qconstrs];
            work_counter_charge(work, 5.0 * (double(n) + d->num_qconstrs + lin + quad));
            // For direct adds without a node, the growth of the list is counted, as a cut handed
            // over need not lengthen it; a list that became shorter counts as 0. In the other
            // cases the number handed over is reported.
            if (node == nullptr && settings->direct != 0)
                *added += std::max(0, stored_count(search, settings->lazy) - before);
            else
                *added += handed;
        }
    }
    return rc;
}

// Handles the product-term rows whose two factors are the same column: a linear part plus c x_p^2.
// Only the convex side can be linearized at any point without losing feasible points, so other
// rows and sides are skipped.
int separate_product_oa_cuts(MipNode *node, MipSearch *search, const double *x,
                             int32_t *added, int32_t force, WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    const int32_t rows = d->num_bilinear;
    if (rows <= 0) return 0;
    Env *env = search->header.env;
    const int32_t n = d->num_vars;
    const QuadraticParts &q = d->quad;
    // In the search's copy the senses of the quadratic rows come first, so the product rows start
    // at num_qconstrs.
    const char *senses = search->copies.nl_row_senses != nullptr
                             ? search->copies.nl_row_senses + d->num_qconstrs
                             : q.bl_sense;
    const double *lower = nullptr, *upper = nullptr;
    search_bounds(search, &lower, &upper);
    EnvArray<double> acc;
    EnvArray<int32_t> cols;
    EnvArray<double> vals;
    KSM_TRY(acc.reserve(env, std::max(n, 1)));
    KSM_TRY(cols.reserve(env, std::max(n, 1) + 1));
    KSM_TRY(vals.reserve(env, std::max(n, 1) + 1));
    int rc = 0;
    for (int32_t j = 0; rc == 0 && j < n; j++) acc[j] = OA_ACC_MARK;
    for (int32_t i = 0; rc == 0 && i < rows; i++) {
        const int32_t p = q.bl_factor[2 * i];
        if (p != q.bl_factor[2 * i + 1]) continue;
        const double c = q.bl_coef[i];
        const char sense = senses[i];
        if (!((sense == '<' && c > 0.0) || (sense == '>' && c < 0.0) || (sense == '=' && c != 0.0)))
            continue;
        // sigma turns the convex side into <= form. An '=' row uses the side that is convex for
        // the sign of c: '<' for a positive c, '>' for a negative one.
        const double sigma = c > 0.0 ? 1.0 : -1.0;
        const int32_t beg = q.bl_beg[i], end = q.bl_beg[i + 1];
        double activity = c * x[p] * x[p];
        for (int32_t k = beg; k < end; k++) activity += q.bl_val[k] * x[q.bl_ind[k]];
        work_counter_charge(work, 3.0 * (end - beg));
        const double excess = sigma * activity - sigma * q.bl_rhs[i];
        // Normally a row must be violated by more than 0.1. With force, rows active to within 1e-9
        // get their tangent as well.
        if (!(excess > 0.1 || (force != 0 && std::fabs(excess) <= 1e-9))) continue;
        // The tangent at x_p, merged with a linear entry of p.
        int32_t count = 0;
        auto add = [&](int32_t j, double v) {
            if (acc[j] == OA_ACC_MARK) {
                cols[count++] = j;
                acc[j] = v == OA_ACC_MARK ? 0.0 : v;
            } else {
                const double s = acc[j] + v;
                acc[j] = s == OA_ACC_MARK ? 0.0 : s;
            }
        };
        for (int32_t k = beg; k < end; k++) add(q.bl_ind[k], q.bl_val[k]);
        add(p, 2.0 * c * x[p]);
        int32_t len = 0;
        double small = 1e300, large = 0.0;
        for (int32_t t = 0; t < count; t++) {
            const int32_t j = cols[t];
            const double g = acc[j];
            acc[j] = OA_ACC_MARK;
            if (std::fabs(g) <= 1e-10) continue;
            // Compacts cols in place. len never passes t, so no column is overwritten before it
            // has been read.
            cols[len] = j;
            vals[len] = sigma * g;
            small = std::min(small, std::fabs(g));
            large = std::max(large, std::fabs(g));
            len++;
        }
        // Drops an empty cut and one whose coefficients differ by a factor of more than 1e5.
        if (len == 0 || large > 1e5 * small) continue;
        // The tangent of c x_p^2 at the point v is 2 c v x_p - c v^2, so c v^2 moves to the right.
        // For x^2 - y <= 0 at x = 3, y = 1 the cut is 6 x - y <= 9, violated by 17 - 9 = 8, the
        // same as the row.
        const double rho = sigma * (c * x[p] * x[p] + q.bl_rhs[i]);
        if (force == 0 &&
            row_violation_test(len, cols.data(), vals.data(), '<', rho, upper, lower, x, 0.001,
                               0.0) == 0)
            continue;
        if (node != nullptr)
            rc = add_cut_to_pool(node, len, cols.data(), vals.data(), '<', rho, CUT_OA, work);
        else {
            const CutOffer offer{.len = len, .ind = cols.data(), .val = vals.data(), .sense = '<',
                                 .rhs = rho, .type = CUT_OA, .rank = 1, .readd = force};
            rc = add_cut_with_strengthening(search, &offer, nullptr, work);
        }
        if (rc == 0) (*added)++;
    }
    return rc;
}

// Makes cuts for a point or direction outside the cut loop: no node and no row structure, so
// quadratic rows not in cone form take the general path. Modes other than 2, 3 and 4 do nothing
// and return 0.
int oa_candidate_cuts(MipSearch *search, const double *x, int32_t mode, double violation,
                      double tolerance, int32_t *added, WorkCounter *work) {
    if (search == nullptr || x == nullptr || search->header.model == nullptr) return 0;
    OaCutSettings s{};
    s.mode = mode;
    if (mode == 4) {
        s.direct = 0;
        s.min_violation = 1e-9;
        s.force = 1;
        return separate_oa_cuts(nullptr, search, nullptr, x, &s, added, work);
    }
    if (mode == 3) {
        s.direct = 1;
        s.lazy = 1;
        s.min_violation = 0.0001;
        s.min_efficacy = tolerance;
        return separate_oa_cuts(nullptr, search, nullptr, x, &s, added, work);
    }
    if (mode != 2) return 0;
    s.direct = 1;
    s.lazy = 1;
    s.min_root_violation = tolerance;
    // One hundredth of the reported violation, not below the tolerance and capped at 0.001. With a
    // tolerance of 1e-6, a violation of 0.01 gives 0.0001 and one of 0.5 gives the cap.
    s.min_violation = std::min(std::max(tolerance, 0.01 * violation), 0.001);
    s.min_efficacy = tolerance;
    int32_t found = 0;
    KSM_TRY(separate_oa_cuts(nullptr, search, nullptr, x, &s, &found, work));
    // The second pass drops the efficacy floor and concentrates on rows violated by at least half
    // the given amount. The count is kept in found so that *added changes only after both passes
    // succeeded.
    if (found == 0) {
        // A rejected point that no cut removes comes back unchanged.
        s.min_violation = 0.5 * violation;
        s.min_efficacy = 0.0;
        KSM_TRY(separate_oa_cuts(nullptr, search, nullptr, x, &s, &found, work));
    }
    *added += found;
    return 0;
}

int oa_separator_exec(SeparatorPlugin *self, const SeparatorCall *call, PluginOutcome *outcome,
                      WorkCounter *work) {
    *outcome = PLUGIN_DID_NOT_RUN;
    // The outcome was set to "did not run" first, so all the early returns here report that along
    // with code 0.
    if (call == nullptr || call->cut_round == nullptr) return 0;
    const CutRound *round = call->cut_round;
    MipSearch *search = round->search != nullptr ? round->search : call->site.search;
    if (search == nullptr || round->lp_point == nullptr) return 0;
    const ModelData *d = search->header.model->data;
    // Quadratic rows are linearized only with a miqcp_method of at least 1; the product rows do
    // not depend on this setting.
    const bool quadratic =
        d->num_qconstrs > 0 && search->settings.relaxation.miqcp_method >= 1;
    if (!quadratic && d->num_bilinear <= 0) return 0;
    Env *env = search->header.env;
    int32_t found = 0;
    if (quadratic) {
        // The row structure is built at the first call and kept in the plugin's data for later
        // rounds, so it reflects the bounds of that first call.
        if (self->data == nullptr) {
            void *block = env_malloc(env, sizeof(OaRowStructure));
            if (block == nullptr) return ERR_OUT_OF_MEMORY;
            OaRowStructure *made = new (block) OaRowStructure();
            // Stored before the build, so that oa_separator_free can release the block even if the
            // build returns an error.
            self->data = made;
            KSM_TRY(oa_row_structure_build(search, made, work));
        }
        // Restarts are counted on the root search; a search without a root link is its own root.
        const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
        const bool restarted = root->restarts.restart_count != 0;
        const bool at_root = round->round < 100 && round->depth == 0;
        const double feas_tol = env->pv.FeasibilityTol;
        OaCutSettings s{};
        s.mode = 2;
        s.direct = at_root ? 0 : 1;
        s.min_violation = 0.0001;
        // With a tolerance of 1e-6 the floor is 1e-6 at the root and 1e-4 below it; after a
        // restart it is the tolerance everywhere, and the length test is off.
        s.min_efficacy = restarted ? feas_tol : std::max(feas_tol, at_root ? 1e-6 : 1e-4);
        s.length_efficacy = !restarted && !at_root ? 0.0001 : 0.0;
        s.force = 0;
        KSM_TRY(separate_oa_cuts(round->node, search, static_cast<OaRowStructure *>(self->data),
                                 round->lp_point, &s, &found, work));
    }
    if (d->num_bilinear > 0)
        KSM_TRY(separate_product_oa_cuts(round->node, search, round->lp_point, &found, 0, work));
    // Adds to the round's total, which other separators may share, instead of setting it.
    if (round->found != nullptr) *round->found += found;
    *outcome = found > 0 ? PLUGIN_SEPARATED : PLUGIN_FOUND_NOTHING;
    return 0;
}

// Counterpart of the placement new in oa_separator_exec: the arrays are released, the destructor
// is called by hand, and the raw block goes back to the environment. Null data means the structure
// was never made.
void oa_separator_free(Env *env, void *data) {
    if (data == nullptr) return;
    OaRowStructure *s = static_cast<OaRowStructure *>(data);
    oa_row_structure_free(env, s);
    s->~OaRowStructure();
    env_free(env, s);
}
