// Row pairs of the root: for every row r, the rows that share r's
// non-binary columns are scanned from r's shortest column on, and up to
// three multipliers per partner r2 are tracked, each with the number of
// r's non-binary entries it cancels; a partner whose best multiplier
// leaves at most the allowed number of entries uncancelled is combined
// with r.
#include "mip/cutpool/row_pair_aggregation.h"

#include <algorithm>
#include <cmath>

#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/derived_rows.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "presolve/kernel/row_entry_order.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// A combined entry at most this large is a cancelled one.
constexpr double kCancelTol = 1e-10;
// Coefficients of the combined row below this (the double just below
// 1e-5) are dropped with their bound's contribution.
constexpr double kDropTol = 9.999999999999999e-06;
// Marks a column of row_b that row_a does not hold (yet).
constexpr double kMarked = 1e100;

// No row of the search's model belongs to a block of relaxation rows:
// product-term and function-constraint relaxations add none to it yet.
bool is_relaxation_row(const Model *model, int32_t row) {
    (void)model;
    (void)row;
    return false;
}

// The factor that reads row r as a '<' row or an equation.
double le_sign(const ModelData *d, int32_t r) { return model_row_le_sign(d, r); }
bool is_equation(const ModelData *d, int32_t r) { return d->lin.sense[r] == '='; }

// The largest multiplier by NumericFocus; 1 leaves no pair.
double multiplier_limit(int32_t focus) {
    switch (focus) {
    case 0: return 1e6;
    case 1: return 1e4;
    case 2: return 100.0;
    default: return 1.0;
    }
}

// Per partner row: three multipliers with the number of r's entries each
// cancels, how many of r's scanned columns it holds, whether it is listed.
struct PartnerSlots {
    EnvArray<double> lambda;  // 3 per row
    EnvArray<int32_t> count;  // 3 per row
    EnvArray<int32_t> seen;
    EnvArray<int32_t> listed;
};

struct PassScratch {
    EnvArray<int32_t> nb;       // per row: non-binary entries
    EnvArray<uint8_t> has_bin;  // per row: a binary entry exists
    EnvArray<int32_t> hist;     // per count 0 .. cols: rows with that many non-binary entries
    PartnerSlots slots;
    EnvArray<int32_t> touched;  // partners listed for the current row
    int32_t touched_count = 0;
    EnvArray<int32_t> cols;     // the current row's non-binary entries
    EnvArray<double> vals;
    EnvArray<int32_t> keys;     // and their column lengths
    EnvArray<int32_t> ind;      // the combined row
    EnvArray<double> val;
    EnvArray<double> dense;     // per column, 0 between pairs
};

int prepare_scratch(Env *env, const ModelData *d, const char *types, PassScratch *s,
                    WorkCounter *work) {
    const int32_t m = d->num_constrs;
    const int32_t n = d->num_vars;
    const LinearMatrix &a = d->matrix;
    KSM_TRY(s->nb.reserve(env, m));
    KSM_TRY(s->has_bin.reserve(env, m));
    KSM_TRY(s->hist.reserve_zeroed(env, int64_t(n) + 1));
    KSM_TRY(s->slots.lambda.reserve_zeroed(env, int64_t(m) * 3));
    KSM_TRY(s->slots.count.reserve_zeroed(env, int64_t(m) * 3));
    KSM_TRY(s->slots.seen.reserve_zeroed(env, m));
    KSM_TRY(s->slots.listed.reserve_zeroed(env, m));
    KSM_TRY(s->touched.reserve(env, m));
    KSM_TRY(s->cols.reserve(env, n));
    KSM_TRY(s->vals.reserve(env, n));
    KSM_TRY(s->keys.reserve(env, n));
    KSM_TRY(s->ind.reserve(env, n));
    KSM_TRY(s->val.reserve(env, n));
    KSM_TRY(s->dense.reserve_zeroed(env, n));
    for (int32_t r = 0; r < m; r++) {
        int32_t count = 0;
        uint8_t bin = 0;
        for (int64_t p = a.row_beg[r]; p < a.row_end[r]; p++) {
            if (types[a.row_col[p]] == 'B') bin = 1;
            else count++;
        }
        s->nb[r] = count;
        s->has_bin[r] = bin;
        s->hist[count]++;
        work_counter_charge(work, 2.0 * double(a.row_end[r] - a.row_beg[r]));
    }
    return 0;
}

struct PassSettings {
    int32_t cancel = -1;
    double limit = 1e6;
};

// Uncancelled entries a pair may leave.
int32_t pair_allowance(const PassSettings &ps, const PassScratch &s, int32_t r, int32_t r2) {
    if (ps.cancel == 1) return 0;
    if (s.has_bin[r] != 0) return 1;
    return s.has_bin[r2] != 0 ? 1 : 2;
}

// The partner r2 met at position i of r's scan with r's coefficient a and
// its own b: a matching slot counts one more, else a new multiplier may
// open a slot.  *best is the largest slot count so far.
void scan_partner(const PassSettings &ps, PassScratch &s, const ModelData *d, int32_t r,
                  int32_t r2, int32_t i, double a, double b, int32_t *best) {
    const int32_t nb = s.nb[r];
    const int32_t nb2 = s.nb[r2];
    const int32_t allow = pair_allowance(ps, s, r, r2);
    double *lambda = s.slots.lambda.data() + int64_t(r2) * 3;
    int32_t *count = s.slots.count.data() + int64_t(r2) * 3;
    int32_t &seen = s.slots.seen[r2];
    const int32_t u = std::max(0, nb2 + i - seen - nb);
    int32_t matched = -1;
    if (count[0] >= 1 && count[0] >= i - allow + u && std::fabs(lambda[0] * b + a) < kCancelTol)
        matched = 0;
    else if (allow >= 1 && count[1] >= 1 && count[1] >= i - allow + u &&
             std::fabs(lambda[1] * b + a) < kCancelTol)
        matched = 1;
    else if (allow == 2 && count[2] >= 1 && count[2] >= u + i - 2 &&
             std::fabs(lambda[2] * b + a) < kCancelTol)
        matched = 2;
    if (matched >= 0) {
        count[matched]++;
        *best = std::max(*best, count[matched]);
    } else if (i <= allow) {
        const double l = -a / b;
        if (l > 0.0 || is_equation(d, r) || is_equation(d, r2)) {
            for (int32_t k = 0; k < 3; k++)
                if (count[k] == 0) {
                    lambda[k] = l;
                    count[k] = 1;
                    *best = std::max(*best, 1);
                    break;
                }
        }
    }
    if (s.slots.listed[r2] == 0) {
        s.slots.listed[r2] = 1;
        s.touched[s.touched_count++] = r2;
    }
    seen++;
}

// The partner's slot with the largest count, a tie going to the later slot.
int32_t best_slot(const int32_t *count) {
    int32_t best = 0;
    for (int32_t k = 1; k < 3; k++)
        if (count[k] >= count[best]) best = k;
    return best;
}

// The pairs of row r: its non-binary entries scanned from the shortest
// column on, then every listed partner whose best multiplier cancels
// enough combined with r.
int pair_row(MipSearch *search, const PassSettings &ps, PassScratch &s, int32_t r,
             int32_t *cuts_added, int32_t *bounds_changed, WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    const LinearMatrix &a = d->matrix;
    const char *types = mip_column_types(search);
    const int32_t nb = s.nb[r];
    const double sign = le_sign(d, r);
    int32_t c = 0;
    for (int64_t p = a.row_beg[r]; p < a.row_end[r]; p++) {
        const int32_t j = a.row_col[p];
        if (types[j] == 'B') continue;
        s.cols[c] = j;
        s.vals[c] = sign * a.row_coef[p];
        s.keys[c] = a.col_len[j];
        c++;
    }
    sort_int_asc_int_dbl(c, s.keys.data(), s.cols.data(), s.vals.data());
    work_counter_charge(work, 6.0 * c);
    const int32_t base = ps.cancel == 1 ? 0 : (s.has_bin[r] != 0 ? 1 : 2);
    int32_t best = 0;
    s.touched_count = 0;
    for (int32_t i = 0; i < c; i++) {
        const int32_t j = s.cols[i];
        const int64_t beg = a.col_beg[j];
        const int64_t end = beg + a.col_len[j];
        for (int64_t p = beg; p < end; p++) {
            const int32_t r2 = a.row_ind[p];
            if (r2 == r) continue;
            const int32_t nb2 = s.nb[r2];
            if (ps.cancel == 1 ? nb2 != nb : (nb2 < nb - 1 || nb2 > nb)) continue;
            if (nb2 == nb && r2 < r) continue;
            const double b = le_sign(d, r2) * a.coef[p];
            if (b == 0.0) continue;
            scan_partner(ps, s, d, r, r2, i, s.vals[i], b, &best);
        }
        work_counter_charge(work, 8.0 * double(end - beg) + 4.0);
        if (!(i + 1 < nb && i + 1 - base <= best)) break;
    }
    int rc = 0;
    for (int32_t t = 0; t < s.touched_count; t++) {
        const int32_t r2 = s.touched[t];
        double *lambda = s.slots.lambda.data() + int64_t(r2) * 3;
        int32_t *count = s.slots.count.data() + int64_t(r2) * 3;
        const int32_t k = best_slot(count);
        const int32_t matched = count[k];
        const double l = lambda[k];
        const int32_t allow = pair_allowance(ps, s, r, r2);
        const int32_t left = nb - matched;
        const bool take = matched > 0 && left <= allow &&
                          left + (s.nb[r2] - s.slots.seen[r2]) <= allow &&
                          !is_relaxation_row(search->header.model, r2) &&
                          std::fabs(l) > 1.0 / ps.limit && std::fabs(l) < ps.limit;
        if (take && rc == 0) {
            // A '<' row enters with a positive multiplier only.
            double ma = 1.0, mb = l;
            if (l < 0.0 && !is_equation(d, r2)) {
                ma = -1.0;
                mb = -l;
            }
            const RowPair pair{ma, r, mb, r2};
            rc = aggregate_row_pair(search, &pair, s.ind.data(), s.val.data(), s.dense.data(),
                                    cuts_added, bounds_changed, work);
            if (rc == 0 && is_equation(d, r) && is_equation(d, r2)) {
                const RowPair negated{-ma, r, -mb, r2};
                rc = aggregate_row_pair(search, &negated, s.ind.data(), s.val.data(),
                                        s.dense.data(), cuts_added, bounds_changed, work);
            }
        }
        for (int32_t q = 0; q < 3; q++) {
            lambda[q] = 0.0;
            count[q] = 0;
        }
        s.slots.seen[r2] = 0;
        s.slots.listed[r2] = 0;
        work_counter_charge(work, 6.0);
    }
    s.touched_count = 0;
    return rc;
}

}  // namespace

int aggregate_row_pair_form(MipSearch *search, const RowPair *pair, int32_t *ind, double *val,
                            double *dense, int32_t *len, double *rhs, int *changed,
                            WorkCounter *work) {
    const double mult_a = pair->mult_a;
    const int32_t row_a = pair->row_a;
    const double mult_b = pair->mult_b;
    const int32_t row_b = pair->row_b;
    *len = 0;
    *rhs = 0.0;
    *changed = 0;
    const Model *model = search->header.model;
    const ModelData *d = model->data;
    const LinearMatrix &a = d->matrix;
    if (a.row_beg == nullptr || a.row_end == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const double sa = mult_a * le_sign(d, row_a);
    const double sb = mult_b * le_sign(d, row_b);
    for (int64_t p = a.row_beg[row_b]; p < a.row_end[row_b]; p++) dense[a.row_col[p]] = kMarked;
    work_counter_charge(work, 2.0 * double(a.row_end[row_b] - a.row_beg[row_b]));
    int32_t count = 0;
    for (int64_t p = a.row_beg[row_a]; p < a.row_end[row_a]; p++) {
        const int32_t j = a.row_col[p];
        dense[j] = sa * a.row_coef[p];
        ind[count++] = j;
    }
    work_counter_charge(work, 4.0 * double(a.row_end[row_a] - a.row_beg[row_a]));
    for (int64_t p = a.row_beg[row_b]; p < a.row_end[row_b]; p++) {
        const int32_t j = a.row_col[p];
        const double v = sb * a.row_coef[p];
        if (dense[j] == kMarked) {
            dense[j] = v;
            ind[count++] = j;
        } else {
            dense[j] += v;
        }
    }
    work_counter_charge(work, 4.0 * double(a.row_end[row_b] - a.row_beg[row_b]));
    int32_t kept = 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = ind[k];
        const double v = dense[j];
        dense[j] = 0.0;
        if (std::fabs(v) <= kCancelTol) continue;
        ind[kept] = j;
        val[kept] = v;
        kept++;
    }
    work_counter_charge(work, 4.0 * count);
    double side = sb * d->lin.rhs[row_b] + sa * d->lin.rhs[row_a];
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (lb == nullptr || ub == nullptr) {
        lb = d->lin.lb;
        ub = d->lin.ub;
    }
    Env *env = search->header.env;
    if (env->pv.KEST_PAR_MIPCOESTRENGTH != 0) {
        DerivedRow derived{.len = kept, .ind = ind, .val = val, .rhs = side, .lb = lb, .ub = ub,
                           .vtype = mip_column_types(search)};
        KSM_TRY(derive_cut_from_row(env, &derived, env->pv.KEST_PAR_PREPOWER, CUT_DERIVE_FULL,
                                    changed, work));
        kept = derived.len;
        side = derived.rhs;
    }
    drop_tiny_coefficients(lb, ub, &kept, &side, ind, val, kDropTol);
    *len = kept;
    *rhs = side;
    return 0;
}

int aggregate_row_pair(MipSearch *search, const RowPair *pair, int32_t *ind, double *val,
                       double *dense, int32_t *cuts_added, int32_t *bounds_changed,
                       WorkCounter *work) {
    int32_t len = 0;
    double rhs = 0.0;
    int changed = 0;
    KSM_TRY(aggregate_row_pair_form(search, pair, ind, val, dense, &len, &rhs, &changed, work));
    int32_t n = 0;
    KSM_TRY(propagate_derived_row(search, nullptr, len, ind, val, rhs, 1.0, &n, work));
    *bounds_changed += n;
    const ModelData *d = search->header.model->data;
    const char *types = mip_column_types(search);
    // The dense array serves as the sort's key scratch and is cleared after.
    row_sort_entries_binary_last(len, ind, val, types, d->lin.lb, d->lin.ub, dense, nullptr, work);
    std::fill(dense, dense + len, 0.0);
    if (search->parts.cliques[0] != nullptr)
        KSM_TRY(clique_table_extract_from_row(search->parts.cliques[0], search, len, ind, val, rhs,
                                              1, work));
    if (len >= 2 && changed != 0 && search->header.env->pv.Cuts != 0) {
        int32_t nc = 0;
        const CutOffer offer{
            .len = len, .ind = ind, .val = val, .sense = '<', .rhs = rhs, .type = CUT_LEARNED};
        KSM_TRY(add_cut_with_strengthening(search, &offer, &nc, work));
        (*cuts_added)++;
        *bounds_changed += nc;
    }
    return 0;
}

int aggregate_row_pairs(MipSearch *search, WorkCounter *work) {
    Env *env = search->header.env;
    PassSettings ps;
    ps.cancel = env->pv.KEST_PAR_CANCEL;
    if (ps.cancel == 0) return 0;
    ps.limit = multiplier_limit(env->pv.NumericFocus);
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    const LinearMatrix &a = d->matrix;
    if (d->num_constrs < 2 || d->num_vars < 1 || a.row_beg == nullptr || a.row_end == nullptr ||
        a.col_beg == nullptr)
        return 0;
    Timer timer;
    timer_init_start(&timer, work, 0);
    timer_set_limit(&timer, (double(d->num_constrs) + double(d->num_vars)) * 1000.0 + 1e7);
    PassScratch s;
    const char *types = mip_column_types(search);
    KSM_TRY(prepare_scratch(env, d, types, &s, work));
    int32_t cuts_added = 0;
    int32_t bounds_changed = 0;
    for (int32_t r = 0; r < d->num_constrs; r++) {
        if (timer_limit_reached(&timer, work)) return 0;
        const int32_t nb = s.nb[r];
        if (is_relaxation_row(model, r) || nb < 1) continue;
        if (s.hist[nb - 1] + s.hist[nb] <= 1) continue;
        if (ps.cancel == 1 && s.hist[nb] < 2) continue;
        KSM_TRY(pair_row(search, ps, s, r, &cuts_added, &bounds_changed, work));
        poll_user_callback(env, nullptr);
        if (check_limits(env, work) != 0) return 0;
    }
    return 0;
}
