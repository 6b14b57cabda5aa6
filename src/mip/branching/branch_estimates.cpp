// Scores and estimates of branching candidates, one row of a node's
// relaxation, the fractional count of a tight unit row and the count of
// the searches that run beside a search.
#include "mip/branching/branch_estimates.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_search.h"
#include "model/excluded_rows.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Prices the two directions of a branching, for single columns and for SOS splits, and serves row
// data to the code that does so. Column costs come either from pseudocost tables or from the
// column's own rows; the latter use row duals where available and otherwise a per-row activity
// room kept in a cache the caller owns. Both SOS sums cut the member list with the same split
// helper and then add up per-column costs for each part. Row access treats model rows and active
// cuts as one index range, and the memo of unit rows, like the activity cache, relies on zero
// meaning "not computed yet".
int32_t nonnegative(int32_t n) { return n > 0 ? n : 0; }

// The candidate count of the whole list: the fractional columns, then the
// SOS, product-term and function-constraint columns.
int32_t candidate_list_length(const NodeLpData *lp) {
    return nonnegative(lp->fractional_count) + nonnegative(lp->sos_candidate_count) +
           nonnegative(lp->bilinear_candidate_count) + nonnegative(lp->nlfunc_candidate_count);
}

// The two row factors of activity mode for row w of L, cached: the
// negative room E between the row's minimal activity and its right-hand
// side (at most -0.001), and for an equality the room on the other side
// (at least 0.001; 0.001 for another sense).
void activity_factors(MipNode *node, MipSearch *search, const ModelData *ldata, int32_t w,
                      int32_t m, double *cache, WorkCounter *work) {
    // Zero can serve as the "unknown" mark because a computed entry is at most -0.001.
    if (cache[w] != 0.0) return;
    const double *lb = nullptr;
    const double *ub = nullptr;
    branch_node_bounds(node, &lb, &ub);
    int32_t len = 0;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
    double rhs = 0.0;
    mip_get_lp_row(search, w, &len, &ind, &val, &rhs, nullptr, nullptr);
    const double minact = row_min_activity(len, ind, val, lb, ub, 1.0, work);
    // With minimal activity 2 and right-hand side 5 the entry is -3. The cap at -0.001 keeps a row
    // without room from causing a division by zero later; its reciprocal has magnitude 1000 at
    // most.
    cache[w] = std::min(minact - rhs, -0.001);
    double stored = 0.001;
    if (ldata->lin.sense[w] == '=') {
        // The multiplier -1 turns the minimum into that of the negated row, so f is negative when
        // the activity can rise above the right-hand side: f = -4 stores a room of 4.
        const double f = row_min_activity(len, ind, val, lb, ub, -1.0, work) + rhs;
        if (f < -0.001) stored = -f;
    }
    cache[m + w] = stored;
}

// Position range [b, e) of the members with |x| > t, and the middle.
struct SosSplit {
    int32_t b;
    int32_t e;
    int32_t q;
    int32_t right_begin;  // q for type 1, q + 1 for type 2
};

// With six members and |x| > t at positions 1 and 4, b = 1, e = 5 and q = 3: the left part is {1,
// 2}, the right part {3, 4} for type 1 and {4} for type 2.
SosSplit sos_split(const ModelData *data, int32_t s, double t, const double *x) {
    const int32_t beg = data->sos.beg[s];
    const int32_t len = data->sos.beg[s + 1] - beg;
    const int32_t *members = data->sos.ind + beg;
    // When no member exceeds t these values survive, and both parts come out empty.
    SosSplit split{len, len, len, len};
    for (int32_t p = 0; p < len; p++)
        if (std::fabs(x[members[p]]) > t) {
            split.b = p;
            break;
        }
    split.e = split.b;
    // Stopping at b is enough, since the first scan found nothing before it.
    for (int32_t p = len - 1; p >= split.b; p--)
        if (std::fabs(x[members[p]]) > t) {
            split.e = p + 1;
            break;
        }
    split.q = (split.b + split.e) / 2;
    // For type 2 this can land one past e when nothing exceeds t, so callers must treat a begin
    // beyond the end as an empty part.
    split.right_begin = data->sos.type[s] == 2 ? split.q + 1 : split.q;
    return split;
}

}  // namespace

double strong_branch_score(double a, double b) {
    // A NaN gain counts as no gain.
    const double da = std::isnan(a) ? 1e-10 : std::max(a, 1e-10);
    const double db = std::isnan(b) ? 1e-10 : std::max(b, 1e-10);
    // The offset of 1e-5 keeps a one-sided gain from scoring almost nothing: gains 0 and 100 give
    // about 0.0316, while 4 and 9 give about 6. Subtracting it again returns two floored gains to
    // about 1e-10.
    return std::sqrt((da + 1e-5) * (db + 1e-5)) - 1e-5;
}

// Builds a cost per unit of movement for each direction, g for down and h for up, and multiplies
// by the distances only at the end. Costs are in unscaled terms, so the scale factors of column,
// row and objective are divided out.
int dual_pseudocost_estimate(MipNode *node, const NodeRelaxation *relaxation, int all_rows,
                             int32_t j, double dd, double du, EnvArray<double> *cache,
                             double *out_down, double *out_up, WorkCounter *work) {
    const Model *lp_model = relaxation->lp_model;
    const ModelData *ldata = lp_model->data;
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const NodeLpData *result = rec->lp_data;
    const ModelScaling &sc = ldata->scaling;
    const double d = sc.col_scale != nullptr ? sc.col_scale[j] : 1.0;
    const double c = (sc.obj_scale > 0.0 ? sc.obj_scale : 1.0) * d;
    // Both rates start slightly positive, so a column without any costly row still gets a nonzero
    // cost for a nonzero move.
    double g = 1e-6;
    double h = 1e-6;
    const bool dual_mode = all_rows == 0 && result != nullptr && result->duals != nullptr;
    if (dual_mode) {
        // A positive objective coefficient makes only the up move dearer, a negative one only the
        // down move: o = -2 gives g = 2.000001 and leaves h at 1e-6.
        const double o = ldata->lin.obj[j] / c;
        if (o > 0.0)
            h = o + 1e-6;
        else
            g = 1e-6 - o;
    }
    const int32_t m = ldata->num_constrs;
    const int64_t begin = ldata->matrix.col_beg[j];
    const int32_t len = ldata->matrix.col_len[j];
    // The whole column is charged up front, including rows skipped below.
    work_counter_charge(work, 5.0 * len);
    int rc = 0;
    for (int64_t p = begin; p < begin + len; p++) {
        const int32_t w = ldata->matrix.row_ind[p];
        const double a = ldata->matrix.coef[p];
        if (excluded_rows_contains(ldata, w)) continue;
        if (all_rows == 0) {
            // A row for which no slack is recorded reads as 0, hence counts as tight and is kept.
            const double slack = result != nullptr && result->slack != nullptr &&
                                         w < result->row_count
                                     ? result->slack[w]
                                     : 0.0;
            if (std::fabs(slack) > 0.001) continue;
        }
        const bool equality = ldata->lin.sense[w] == '=';
        double C = 0.0;
        double D = 0.0;
        if (dual_mode) {
            const double y = w < result->row_count ? result->duals[w] : 0.0;
            // C prices an increase of the row's activity and D a decrease; only an equality
            // resists both. For an equality with dual -2, C is 1e-5 and D is 2.
            C = std::max(1e-5, y);
            D = equality ? std::max(1e-5, -y) : 0.0;
        } else {
            if (cache->empty()) {
                // Allocation waits until a row needs activity mode, so dual mode leaves the cache
                // untouched. On failure the loop ends, yet the outputs are still written from the
                // partial rates.
                if (cache->reserve_zeroed(search->header.env, 2 * static_cast<int64_t>(m)) != 0) {
                    rc = ERR_OUT_OF_MEMORY;
                    break;
                }
            }
            double *values = cache->data();
            activity_factors(node, search, ldata, w, m, values, work);
            // A smaller room means a higher price: a stored -4 gives C = 0.25, a stored -0.001
            // gives 1000.
            C = -1.0 / values[w];
            D = equality ? 1.0 / values[m + w] : 0.0;
        }
        const double r = sc.row_scale != nullptr ? sc.row_scale[w] : 1.0;
        const double B = a / (r * d);
        // Moving up raises the activity for a positive coefficient and lowers it for a negative
        // one, so C and D swap directions with the sign. With B = 3, C = 1e-5 and D = 2, h grows
        // by 3e-5 and g by 6.
        if (B > 0.0) {
            h += C * B;
            g += D * B;
        } else {
            h += D * std::fabs(B);
            g += C * std::fabs(B);
        }
    }
    *out_down = g * dd;
    *out_up = h * du;
    return rc;
}

// The estimates are stored by list position, not by column, so they describe the list only while
// its order stays as passed in.
void branch_candidate_estimates(MipNode *node, MipWorker *worker, int32_t k,
                                const int32_t *list, WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    NodeLpData *lp = rec->lp_data;
    if (lp == nullptr || lp->x == nullptr || lp->cand_down_est == nullptr ||
        lp->cand_up_est == nullptr)
        return;
    MipSearch *search = rec->search;
    PseudocostTable *objective = branch_pseudocost_table(search, worker, PSEUDOCOST_OBJECTIVE);
    if (objective == nullptr) return;
    PseudocostTable *reduced = branch_pseudocost_table(search, worker, PSEUDOCOST_REDUCED);
    // The capacity bounds both loops, which keeps writes inside the per-position arrays even when
    // the candidate counts add up to more.
    const int32_t total = std::min(candidate_list_length(lp), lp->cand_capacity);
    if (k > total) k = total;
    if (k < 0) k = 0;
    for (int32_t p = 0; p < k; p++) {
        const int32_t j = list[p];
        const double x = lp->x[j];
        double down = 0.0;
        double up = 0.0;
        pseudocost_estimate(worker, objective, reduced, j, x, &down, &up);
        // The tiny raise puts a column with a cached result ahead of one whose estimates are
        // otherwise equal.
        if (pseudocost_sb_cached(worker, objective, j, x)) {
            if (down > 1e-6) down *= 1.0001;
            if (up > 1e-6) up *= 1.0001;
        }
        lp->cand_down_est[p] = down;
        lp->cand_up_est[p] = up;
    }
    for (int32_t p = k; p < total; p++) {
        lp->cand_down_est[p] = 0.0;
        lp->cand_up_est[p] = 0.0;
    }
    // Set only after every position up to total is written; the early returns above leave the flag
    // as it was.
    lp->estimates_ready = 1;
    work_counter_charge(work, 4.0 * k + 2.0 * (total - k));
}

void sos_branch_pseudocost_sums(const MipWorker *worker, int32_t s, const ModelData *data,
                                double t, const double *x, const PseudocostTable *table,
                                double *out_left, double *out_right) {
    const SosSplit split = sos_split(data, s, t, x);
    const int32_t *members = data->sos.ind + data->sos.beg[s];
    auto part = [&](int32_t from, int32_t to) {
        double sum = 0.0;
        for (int32_t p = from; p < to; p++) {
            const int32_t col = members[p];
            const double v = std::fabs(x[col]);
            // Written as a negated comparison so that a NaN value is skipped too.
            if (!(v > t)) continue;
            double down = 0.0;
            double up = 0.0;
            // The table is asked at the fixed value 0.5 and the result scaled by |x|, so a
            // member's cost grows with its distance from zero. Only the down estimate enters the
            // sum.
            pseudocost_estimate(worker, table, nullptr, col, 0.5, &down, &up);
            sum += 1e-5 + v * down;
        }
        return sum;
    };
    *out_left = part(split.b, split.q);
    *out_right = part(split.right_begin, split.e);
}

int sos_branch_dual_sums(MipNode *node, const NodeRelaxation *relaxation, int all_rows, int32_t s,
                         EnvArray<double> *cache, double *out_left, double *out_right,
                         WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    const ModelData *data = search->header.model->data;
    const double *x = rec->lp_data->x;
    const double t = search->header.model->env->pv.IntFeasTol;
    const SosSplit split = sos_split(data, s, t, x);
    const int32_t *members = data->sos.ind + data->sos.beg[s];
    const int32_t len = data->sos.beg[s + 1] - data->sos.beg[s];
    // The scan for the first position walks b + 1 members (all when none
    // is found) and the scan for the last one the members from the end
    // back to e - 1.
    const int32_t scanned = std::min(len, split.b + 1) + (len - std::max(split.e - 1, split.b));
    work_counter_charge(work, 2.0 * scanned);
    double sums[2] = {0.0, 0.0};
    const int32_t from[2] = {split.b, split.right_begin};
    const int32_t to[2] = {split.q, split.e};
    int rc = 0;
    for (int side = 0; side < 2 && rc == 0; side++) {
        // The test matters for type 2, where the right part may begin past its end and would
        // otherwise give a negative charge.
        if (to[side] > from[side]) work_counter_charge(work, 5.0 * (to[side] - from[side]));
        for (int32_t p = from[side]; p < to[side]; p++) {
            const int32_t col = members[p];
            const double v = x[col];
            if (!(std::fabs(v) > t)) continue;
            double down = 0.0;
            double up = 0.0;
            // The distances describe moving the member to zero: a value of 0.3 moves down by 0.3,
            // one of -0.3 moves up by 0.3. The unused direction has distance 0 and contributes
            // nothing.
            rc = dual_pseudocost_estimate(node, relaxation, all_rows, col, std::max(v, 0.0),
                                          std::max(-v, 0.0), cache, &down, &up, work);
            if (rc != 0) break;
            // The constant makes each counted member weigh something, so a part with more members
            // costs more even where the estimates vanish.
            sums[side] += 1e-5 + down + up;
        }
    }
    *out_left = sums[0];
    *out_right = sums[1];
    return rc;
}

// The index and value outputs point into the matrix or the cut itself, so they are to be read only
// and not kept across a change of either.
void mip_get_lp_row(MipSearch *search, int32_t i, int32_t *out_length, const int32_t **out_ind,
                    const double **out_val, double *out_rhs, char *out_sense, int32_t *out_depth) {
    int32_t len = 0;
    const int32_t *ind = nullptr;
    const double *val = nullptr;
    double rhs = 0.0;
    char sense = '<';
    int32_t depth = 0;
    const ModelData *data = search->header.model->data;
    const int32_t m = data->num_constrs;
    if (i >= 0 && i < m) {
        const LinearMatrix &mat = data->matrix;
        // Without a row-wise copy the length stays 0 and the pointers null, but right-hand side
        // and sense are still reported.
        if (mat.row_beg != nullptr) {
            const int64_t b = mat.row_beg[i];
            len = static_cast<int32_t>(mat.row_end[i] - b);
            ind = mat.row_col + b;
            val = mat.row_coef + b;
        }
        rhs = data->lin.rhs[i];
        sense = data->lin.sense[i];
        // The slack (right-hand side minus activity of the stored row) has
        // no room when it is fixed at 0 from the side its stored sense
        // leaves open: above for a '<' row, below for a '>' row held as
        // given, whose slack is never positive.
        const int32_t s = data->num_vars + i;
        const char stored = model_row_stored_sense(data, i);
        const double *dlb = mip_domain_lb(search);
        const double *dub = mip_domain_ub(search);
        if (stored == '<' && dub != nullptr && dub[s] <= 1e-10) sense = '=';
        if (stored == '>' && dlb != nullptr && dlb[s] >= -1e-10) sense = '=';
    } else if (i >= m && search->parts.cut_manager != nullptr) {
        const CutPoolList &active = search->parts.cut_manager->active.list;
        // With 10 model rows, index 12 is active cut 2; an index past the active count keeps the
        // defaults set at the top.
        if (i - m < active.count) {
            const PoolCut *cut = active.cuts[i - m];
            len = cut->len;
            ind = cut->ind.data();
            val = cut->val.data();
            rhs = cut->rhs;
            sense = cut->sense;
            depth = cut->rank;
        }
    }
    if (out_length != nullptr) *out_length = len;
    if (out_ind != nullptr) *out_ind = ind;
    if (out_val != nullptr) *out_val = val;
    if (out_rhs != nullptr) *out_rhs = rhs;
    if (out_sense != nullptr) *out_sense = sense;
    if (out_depth != nullptr) *out_depth = depth;
}

int32_t unit_row_fraction_count(const ModelData *data, int32_t *memo, const double *x, int32_t r,
                                WorkCounter *work) {
    // A count of 0 is stored as the same value as "unknown", so such a row is scanned again on
    // each call. The answer depends on x, so a memo is valid for one set of primal values only.
    if (memo[r] != 0) return memo[r];
    // Recorded before the tests, so every early return below leaves -1 as the remembered answer.
    memo[r] = -1;
    const LinearMatrix &mat = data->matrix;
    if (mat.row_beg == nullptr) return -1;
    const int64_t begin = mat.row_beg[r];
    const int64_t end = mat.row_end[r];
    // The binary part of the row; the whole row is its non-binary part
    // until the entries are ordered.
    const int64_t marker = mat.row_bin_beg != nullptr ? mat.row_bin_beg[r] : end;
    if (marker != begin) return -1;
    if (std::fabs(data->lin.rhs[r] - 1.0) > 1e-10) return -1;
    // The slack is read behind the columns, so x must hold the row slacks as well.
    if (data->lin.sense[r] != '=' && x[data->num_vars + r] > 1e-6) return -1;
    int32_t count = 0;
    for (int64_t p = marker; p < end; p++) {
        if (std::fabs(mat.row_coef[p] - 1.0) > 1e-10) {
            work_counter_charge(work, 2.0 * static_cast<double>(p - marker + 1));
            return -1;
        }
        const double v = x[mat.row_col[p]];
        // Adding 1e-5 before rounding makes values just below an integer count as integral:
        // 0.999995 rounds to 1 and leaves a negative difference, while 0.4 leaves 0.4 and is
        // counted.
        if (v - std::floor(v + 1e-5) > 1e-5) count++;
    }
    work_counter_charge(work, 2.0 * static_cast<double>(end - marker));
    memo[r] = count;
    return count;
}

int32_t active_search_threads(const MipSearch *search) {
    int32_t n = 0;
    if (search->parts.background_jobs[0] != nullptr) n++;
    if (search->parts.background_jobs[1] != nullptr) n++;
    for (const HelperSearch *helper : search->parts.helpers)
        if (helper != nullptr) n++;
    return n;
}
