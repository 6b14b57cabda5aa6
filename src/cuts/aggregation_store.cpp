// The working copy of the aggregation separator (aggregation_store.h).
#include "cuts/aggregation_store.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/aggregation_context.h"
#include "cuts/aggregation_separator.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sparse_transpose.h"
#include "runtime/work.h"

namespace {

// Marks an empty slot of cur_dense. It is not 0.0, so a coefficient that cancels to exactly zero
// can still be told from a column that is not in the row.
constexpr double kEmpty = 1e-200;
// The flag pass takes a column range below this as fixed, while build_rows folds a column only up
// to a range of 1e-13. A column with a range of 1e-11 therefore stays in its rows but carries
// AGGCOL_FIXED, and the loops over flags have to pass over it.
constexpr double kZero = 1e-10;
constexpr uint64_t kSeedBase = 20090626;

// The model's environment goes before the search's. aggregation_skipped and
// aggregation_store_build both ask here, so the skip test and the settings read the same
// parameters.
Env *model_env(MipSearch *search) {
    Model *model = search->header.model;
    return model->env != nullptr ? model->env : search->header.env;
}

// Null without a cut manager. The build then sets P to 0, so the loops over pool cuts never touch
// the null pointer.
const CutPoolList *active_pool(const MipSearch *search) {
    const CutManager *manager = search->parts.cut_manager;
    return manager != nullptr ? &manager->active.list : nullptr;
}

// The settings of the call.
void call_settings(AggregationStore *st, const Env *env) {
    AggStoreSettings &s = st->set;
    MipSearch *search = st->search;
    s.depth = st->node->record->depth;
    s.numeric_focus = env->pv.NumericFocus;
    s.infbound = env->pv.KEST_PAR_INFBOUND;
    s.int_tol = env->pv.IntFeasTol;
    // Numeric focus is tested before depth, so a root call with focus 1 also leaves the pool out
    // and keeps the smaller multiplier limit. pool_rank_limit is set in the last branch only; in
    // the other two P becomes 0 and nothing reads it.
    if (s.numeric_focus >= 1) {
        s.use_pool = 0;
        s.max_mult = 10.0;
    } else if (s.depth >= 1) {
        s.use_pool = 0;
        s.max_mult = 100.0;
    } else {
        s.use_pool = 1;
        s.max_mult = 100.0;
        s.pool_rank_limit =
            st->levels.mir < 2 && st->levels.flow_cover < 2 ? 3 : 2000000000;
    }
    // A search setting of -1 means 2 passes. Below the root the count goes back to 2 whenever the
    // environment's parameter is -1, even if the search setting holds another number. Any other
    // negative value ends as 0.
    int32_t passes = search->settings.cuts.cut_agg_passes;
    if (passes == -1) passes = 2;
    if (env->pv.CutAggPasses == -1 && s.depth >= 1) passes = 2;
    s.passes = passes < 0 ? 0 : passes;
    // The limit grows with the square root of the column count but not below 100: 400 columns give
    // 200, 50 columns give 70 and so 100.
    s.scan_limit = std::max(100, int32_t(10.0 * std::sqrt(double(st->n))));
    s.model_seed = search->header.model->run.seed;
}

// Bounds, types and points over the extended columns.  Model-row
// slack values are recomputed from the rows in the store's sign.
void column_bounds(AggregationStore *st, const double *point, const double *dom_lb,
                   const double *dom_ub, const char *working_types, const char *col_types) {
    const int32_t n = st->n, m = st->m, N = st->N;
    const double inf = st->set.infbound;
    AggStoreColumns &c = st->col;
    for (int32_t j = 0; j < n + m; j++) {
        const double lo = dom_lb[j], up = dom_ub[j];
        const double x = j < n ? point[j] : 0.0;
        // Bounds beyond 1e6 in size count as infinite, so an upper bound of 2e6 is stored as
        // infbound. local_bounds must clip the global bounds in the same way, because it compares
        // the two with ==.
        c.upper[j] = up > 1e6 ? inf : up;
        c.lower[j] = lo < -1e6 ? -inf : lo;
        // Model-row slacks get 0.0 only as a placeholder, and pool slacks get nothing here.
        // slack_values fills both once the rows exist, so x must not be read for a slack before
        // that.
        c.x[j] = x;
        char t = 'C';
        // The working types cover the model-row slacks as well; the column types are read for
        // structural columns only. A slack without working types is continuous.
        if (working_types != nullptr) t = working_types[j];
        else if (j < n && col_types != nullptr) t = col_types[j];
        c.types[j] = t;
    }
    // Pool cuts are stored in '<' form, so their slacks run from 0 upwards.
    for (int32_t j = n + m; j < N; j++) {
        c.lower[j] = 0.0;
        c.upper[j] = inf;
        c.types[j] = 'C';
    }
}

// The slack of every stored row at the point: rhs minus activity over the
// row as stored (its slack entry left out).
void slack_values(AggregationStore *st) {
    const int32_t n = st->n;
    AggStoreRows &w = st->row;
    double *x = st->col.x.data();
    for (int32_t r = 0; r < st->R; r++) {
        // An equality has no slack entry, but the index n + r is still reserved for it. Setting
        // the value to 0 keeps the extended point defined there.
        if (w.eq[r]) {
            x[n + r] = 0.0;
            continue;
        }
        const int64_t b = w.start[r];
        double act = 0.0;
        // The loop stops one entry early because the slack is the last entry of an inequality row.
        // For 2x + 3y + s = 12 at x = 1.5, y = 2 the activity is 9 and the slack 3. Columns folded
        // into the rhs need no term here, since build_rows has already taken them out of it.
        for (int32_t k = 0; k + 1 < w.len[r]; k++) act += w.coefs[b + k] * x[w.cols[b + k]];
        x[n + r] = w.rhs[r] - act;
    }
}

// Signed distance to the nearer bound: positive from the lower, negative from the upper. With
// bounds 0 and 1, x = 0.3 gives 0.3 and x = 0.8 gives -0.2. The size is kept at 1e-10 or more for
// structural columns and model-row slacks, so a point on or slightly past a bound keeps the right
// sign and is never 0. Pool slacks have lower bound 0, so their distance is the value itself.
void distances(AggregationStore *st) {
    AggStoreColumns &c = st->col;
    for (int32_t j = 0; j < st->N; j++) {
        const double x = c.x[j];
        if (j >= st->n + st->m) {
            c.dist[j] = x;
            continue;
        }
        const double lo = c.lower[j], up = c.upper[j];
        if (x <= 0.5 * (lo + up)) c.dist[j] = std::max(x - lo, 1e-10);
        else c.dist[j] = std::min(x - up, -1e-10);
    }
}

// The row store.  Entries on columns fixed at the node are folded
// into the right-hand side.
int build_rows(AggregationStore *st, const ModelData *data, WorkCounter *work) {
    Env *env = st->env;
    const int32_t n = st->n, m = st->m, R = st->R;
    AggStoreRows &w = st->row;
    const CutPoolList *pool = active_pool(st->search);
    int64_t entries = 0;
    // One extra entry per row is counted for the slack. Folding and dropping only shorten rows, so
    // the count is an upper bound and the writes at `at` need no further check.
    for (int32_t i = 0; i < m; i++) entries += data->matrix.row_end[i] - data->matrix.row_beg[i] + 1;
    for (int32_t p = 0; p < st->P; p++)
        entries += (pool->cuts[p] != nullptr ? pool->cuts[p]->len : 0) + 1;
    KSM_TRY(w.cols.reserve(env, std::max<int64_t>(entries, 1)));
    KSM_TRY(w.coefs.reserve(env, std::max<int64_t>(entries, 1)));
    const double *lo = st->col.lower.data();
    const double *up = st->col.upper.data();
    int64_t at = 0;
    for (int32_t i = 0; i < m; i++) {
        // The row as the model stores it, whose slack (rhs minus activity)
        // is the domain's: at most 0 when it reads as '>'.
        const int64_t b = data->matrix.row_beg[i], e = data->matrix.row_end[i];
        double rhs = data->lin.rhs[i];
        w.start[i] = at;
        for (int64_t k = b; k < e; k++) {
            const int32_t j = data->matrix.row_col[k];
            const double a = data->matrix.row_coef[k];
            // A column fixed by the whole tree is folded: with rhs 10, coefficient 3 and a column
            // fixed at 2, the row keeps rhs 4. A column whose node bounds differ from the global
            // ones stays even when fixed, because folding it would hide that the row rests on a
            // node bound. local_bounds must therefore have run before.
            if (up[j] - lo[j] > 1e-13 || st->col.local_fixed[j]) {
                w.cols[at] = j;
                w.coefs[at] = a;
                at++;
            } else {
                rhs -= a * lo[j];
            }
        }
        w.eq[i] = model_row_stored_sense(data, i) == '=' ? 1 : 0;
        // The slack goes in last with coefficient 1. slack_values, column_flags and tails_and_view
        // rely on that position.
        if (!w.eq[i]) {
            w.cols[at] = n + i;
            w.coefs[at] = 1.0;
            at++;
        }
        w.len[i] = int32_t(at - w.start[i]);
        w.rhs[i] = rhs;
        work_counter_charge(work, 2.0 * double(e - b) + 2.0);
    }
    for (int32_t p = 0; p < st->P; p++) {
        const int32_t r = m + p;
        const PoolCut *cut = pool->cuts[p];
        // Each pool position gets a row, even for a null cut or one whose rank is too high, so
        // that row m + p always belongs to cut p. Such a row has rhs 0 and no structural entries.
        w.start[r] = at;
        w.eq[r] = cut != nullptr && cut->sense == '=' ? 1 : 0;
        w.pool_rank[p] = cut != nullptr ? cut->rank : 0;
        double rhs = 0.0;
        if (cut != nullptr && cut->rank < st->set.pool_rank_limit) {
            // Turns a '>' cut around: 2x - y >= 1 is stored as -2x + y <= -1.
            const double sign = cut->sense == '>' ? -1.0 : 1.0;
            rhs = sign * cut->rhs;
            bool empty = false;
            for (int32_t k = 0; k < cut->len && !empty; k++) {
                const int32_t j = cut->ind[k];
                const double a = sign * cut->val[k];
                if (up[j] - lo[j] <= 1e-13 && !st->col.local_fixed[j]) {
                    rhs -= a * lo[j];
                } else if (std::fabs(a) > kZero) {
                    w.cols[at] = j;
                    w.coefs[at] = a;
                    at++;
                } else {
                    // A tiny coefficient is replaced by the smallest value its term can take,
                    // which keeps a '<' row valid: the lower bound for a positive coefficient, the
                    // upper bound otherwise.
                    const double bound = a > 0.0 ? lo[j] : up[j];
                    // Without a finite bound the term cannot be moved to the rhs, so the whole cut
                    // is given up and its row emptied.
                    if (std::fabs(bound) >= 1e30) empty = true;
                    else rhs -= a * bound;
                }
            }
            if (empty) {
                // Going back to the row's start discards the entries already written; the slack,
                // if there is one, then takes the first place.
                at = w.start[r];
                rhs = 0.0;
            }
            work_counter_charge(work, 2.0 * cut->len + 2.0);
        }
        if (!w.eq[r]) {
            w.cols[at] = n + r;
            w.coefs[at] = 1.0;
            at++;
        }
        w.len[r] = int32_t(at - w.start[r]);
        w.rhs[r] = rhs;
    }
    (void)R;
    return 0;
}

void set_position_flags(AggregationStore *st, int32_t j) {
    AggStoreColumns &c = st->col;
    const double tol = st->set.int_tol;
    const char t = c.types[j];
    // Assigns the whole flag word, so it has to run before set_vub or defining_rows add their
    // bits.
    uint32_t f = t == 'B' ? AGGCOL_BINARY : t == 'I' ? AGGCOL_INTEGER : AGGCOL_CONTINUOUS;
    const double x = c.x[j];
    // The upper bound is tested first, so a column whose range is within the tolerance of both
    // bounds counts as at the upper one. With a tolerance of 1e-5 and upper bound 1, x = 0.999995
    // is at the bound and x = 0.9 is inside.
    if (x > c.upper[j] - tol) f |= AGGCOL_AT_UB;
    else if (x < c.lower[j] + tol) f |= AGGCOL_AT_LB;
    else f |= AGGCOL_INSIDE;
    c.flags[j] = f;
}

// A variable upper bound x <= u * y on column (or slack) j with binary y.
void set_vub(AggregationStore *st, int32_t j, int32_t y) {
    AggStoreColumns &c = st->col;
    c.vub[j] = y;
    c.flags[j] |= AGGCOL_HAS_VUB;
    // A column on its variable bound may still carry AGGCOL_INSIDE, so the code that collects
    // inside columns tests both bits. With upper bound 10 and y = 0.4, x = 4 is at the variable
    // bound and x = 3 is not.
    if (c.x[j] > c.upper[j] * c.x[y] - 1e-10) c.flags[j] |= AGGCOL_AT_VUB;
    // The column takes over the binary's distance, so distances must have run for every column
    // before this.
    c.dist[j] = c.dist[y];
}

// The column flags, with the variable-upper-bound rows.
void column_flags(AggregationStore *st, const ImplicationStore *store, WorkCounter *work) {
    const int32_t n = st->n, N = st->N;
    AggStoreColumns &c = st->col;
    AggStoreRows &w = st->row;
    for (int32_t j = 0; j < N; j++) {
        c.vub[j] = -1;
        c.def_row[j] = -1;
        c.def_coef[j] = 0.0;
    }
    for (int32_t j = 0; j < n; j++) {
        // A fixed column gets this flag alone, without type or position bits, and so drops out of
        // the counts and tails below.
        if (c.upper[j] - c.lower[j] < kZero) {
            c.flags[j] = AGGCOL_FIXED;
            continue;
        }
        set_position_flags(st, j);
    }
    if (store != nullptr && n > 0) {
        // Borrows cand_cols, which the start-row loop does not use yet. The entries are preset to
        // -1 so that a column without a pair is recognised afterwards.
        int32_t *pair = st->scr.cand_cols.data();
        for (int32_t j = 0; j < n; j++) pair[j] = -1;
        variable_upper_bound_pairs(store, c.x.data(), pair, n, nullptr, work);
        for (int32_t j = 0; j < n; j++) {
            const int32_t y = pair[j];
            if (y < 0 || y >= n || (c.flags[j] & AGGCOL_FIXED) != 0) continue;
            set_vub(st, j, y);
        }
    }
    for (int32_t r = 0; r < st->R; r++) {
        const int32_t s = n + r;
        if (w.eq[r] || c.upper[s] - c.lower[s] < kZero) {
            c.flags[s] = AGGCOL_FIXED;
            continue;
        }
        set_position_flags(st, s);
        // Looks for rows of two columns and a slack whose slack has a variable upper bound. Rows
        // stored as '>' are left out because their slack is at most 0. row_class was zeroed at
        // allocation, so 0 means that the row has no class yet.
        if (w.len[r] != 3 || c.upper[s] >= 1e6 || c.types[s] == 'B' || w.row_class[r] != 0 ||
            (r < st->m && w.row_ge[r]))
            continue;
        const int64_t b = w.start[r];
        const int32_t c0 = w.cols[b], c1 = w.cols[b + 1];
        const double a0 = w.coefs[b], a1 = w.coefs[b + 1];
        if (c0 >= n || c1 >= n) continue;
        // The binary with the negative coefficient may stand in either place. If the first entry
        // does not qualify, the second is taken as y and the next test rejects the row if that one
        // does not qualify either.
        const bool first = c.types[c0] == 'B' && a0 < 0.0;
        const int32_t y = first ? c0 : c1, xcol = first ? c1 : c0;
        const double ay = first ? a0 : a1, ax = first ? a1 : a0;
        if (c.types[y] != 'B' || ay >= 0.0) continue;
        // The bound at which the other column's term is smallest gives the largest slack. For x -
        // 10y + s = 0 with x >= 0, the slack is 10y - x, at most 10y, so y = 0 forces s to 0. The
        // test on rhs minus this term checks that nothing is left over when y is 0.
        const double bound = ax > 0.0 ? c.lower[xcol] : c.upper[xcol];
        if (!(w.rhs[r] - ax * bound < 1e-10) || !(c.lower[s] < 1e-10)) continue;
        w.row_class[r] = AGGROW_VUB;
        set_vub(st, s, y);
    }
}

// Row classes and scores.
void row_classes(AggregationStore *st, uint64_t *rng) {
    const int32_t n = st->n;
    AggStoreColumns &c = st->col;
    AggStoreRows &w = st->row;
    for (int32_t r = 0; r < st->R; r++) {
        const int64_t b = w.start[r];
        int32_t cnt = 0, vubs = 0, inside = 0, gen = 0, bin = 0, int_inside = 0, cont_inside = 0;
        double int_mass = 0.0;
        for (int32_t k = 0; k < w.len[r]; k++) {
            // The slack entry is counted too. Two free binaries with a free continuous slack give
            // cnt 3 and bin 2, so the row is AGGROW_MIXED and not AGGROW_ALL_BINARY.
            const int32_t j = w.cols[b + k];
            const uint32_t f = c.flags[j];
            if ((f & AGGCOL_FIXED) != 0) continue;
            cnt++;
            if ((f & AGGCOL_HAS_VUB) != 0) vubs++;
            if ((f & AGGCOL_INSIDE) != 0) inside++;
            if ((f & AGGCOL_INTEGER) != 0) gen++;
            if ((f & AGGCOL_BINARY) != 0) bin++;
            if ((f & AGGCOL_INSIDE) != 0 && (f & AGGCOL_AT_VUB) == 0) {
                if ((f & AGGCOL_CONTINUOUS) != 0) {
                    cont_inside++;
                } else {
                    int_inside++;
                    // Half the distance per integer column strictly inside: distances 0.5 and -0.3
                    // add up to 0.4. defining_rows doubles the sum again to get the plain total.
                    int_mass += 0.5 * std::fabs(c.dist[j]);
                }
            }
        }
        (void)n;
        int32_t &cls = w.row_class[r];
        // The variable-bound class was set by column_flags and must survive this pass.
        if (cls != AGGROW_OBJECTIVE && cls != AGGROW_VUB) {
            const int32_t ints = gen + bin;
            if (cnt <= 1) cls = AGGROW_TRIVIAL;
            else if (ints == 0 && vubs == 0) cls = AGGROW_CONTINUOUS;
            else if (bin == cnt) cls = AGGROW_ALL_BINARY;
            else if (ints == cnt) cls = AGGROW_ALL_INTEGER;
            else cls = AGGROW_MIXED;
            // Comes after the chain because it overrides it. A row with no free entry at all also
            // ends here, since both counts are then 0.
            if (ints == cnt && inside == 0) cls = AGGROW_INTEGER_AT_BOUNDS;
        }
        w.cont_inside[r] = cont_inside;
        w.int_mass[r] = int_mass;
        // A low score marks a short row with little fractionality. A row of length 10 with two
        // inside integers and int_mass 0.4 scores 6 + 10 + 40 = 56.
        const double score = 3.0 * int_inside + w.len[r] + 100.0 * int_mass;
        // The random factor changes the score by about one part in a million, enough to separate
        // equal rows without reordering clearly different ones. The draw is made for every row in
        // order, so the result depends only on the seed and the data.
        w.score[r] = score * (1.0 + 1e-6 * random_double(rng));
    }
}

// The tails and their column view.
int tails_and_view(AggregationStore *st, WorkCounter *work) {
    Env *env = st->env;
    const int32_t n = st->n;
    AggStoreColumns &c = st->col;
    AggStoreRows &w = st->row;
    // Borrows two scratch arrays of N entries. cur_dense is not used for this, since its slots
    // must stay at 1e-200 for the start-row loop.
    int32_t *tmp_i = st->scr.cur_ind.data();
    double *tmp_v = st->scr.prop_val.data();
    int64_t total = 0;
    for (int32_t r = 0; r < st->R; r++) {
        const int64_t b = w.start[r];
        const int32_t len = w.len[r];
        // The slack of an inequality stays out of the partition and so remains the last entry. It
        // also keeps the tails free of slack indices, which the column view over n columns needs.
        const int32_t body = w.eq[r] ? len : len - 1;
        int32_t head = 0, tail = 0;
        for (int32_t k = 0; k < body; k++) {
            const uint32_t f = c.flags[w.cols[b + k]];
            if ((f & AGGCOL_INSIDE) != 0 && (f & AGGCOL_AT_VUB) == 0) tail++;
        }
        // Stable partition: the other entries first, then the tail.
        int32_t t = body - tail;
        for (int32_t k = 0; k < body; k++) {
            const int32_t j = w.cols[b + k];
            const uint32_t f = c.flags[j];
            // Both halves keep their order. Entries A, b, C, d with b and d inside become A, C, b,
            // d, and the tail starts at the third place.
            const int32_t at = (f & AGGCOL_INSIDE) != 0 && (f & AGGCOL_AT_VUB) == 0 ? t++ : head++;
            tmp_i[at] = j;
            tmp_v[at] = w.coefs[b + k];
        }
        for (int32_t k = 0; k < body; k++) {
            w.cols[b + k] = tmp_i[k];
            w.coefs[b + k] = tmp_v[k];
        }
        w.tail_start[r] = b + (body - tail);
        w.tail_len[r] = tail;
        total += tail;
        work_counter_charge(work, 2.0 * body + 4.0);
    }
    KSM_TRY(w.cv_start.reserve(env, n + 1));
    KSM_TRY(w.cv_len.reserve(env, std::max(n, 1)));
    KSM_TRY(w.cv_rows.reserve(env, std::max<int64_t>(total, 1)));
    KSM_TRY(w.cv_coefs.reserve(env, std::max<int64_t>(total, 1)));
    if (n > 0)
        sparse_transpose(n, st->R, w.tail_start.data(), w.tail_len.data(), w.cols.data(),
                         w.coefs.data(), w.cv_start.data(), w.cv_len.data(), w.cv_rows.data(),
                         w.cv_coefs.data(), 0, work);
    // Rows of every inside column by increasing score.
    for (int32_t j = 0; j < n; j++) {
        const uint32_t f = c.flags[j];
        if ((f & AGGCOL_INSIDE) == 0 || (f & AGGCOL_AT_VUB) != 0) continue;
        const int64_t b = w.cv_start[j];
        const int32_t len = w.cv_len[j];
        if (len < 2) continue;
        for (int32_t k = 0; k < len; k++) {
            tmp_i[k] = w.cv_rows[b + k];
            tmp_v[k] = w.cv_coefs[b + k];
        }
        // Sorts positions and not the rows themselves, so that row numbers and coefficients can be
        // moved together afterwards. Equal scores fall back to the row number, which makes the
        // order the same on every run.
        int32_t *order = st->scr.cand_cols.data();
        for (int32_t k = 0; k < len; k++) order[k] = k;
        const double *score = w.score.data();
        std::sort(order, order + len, [&](int32_t p, int32_t q) {
            const double sp = score[tmp_i[p]], sq = score[tmp_i[q]];
            return sp < sq || (sp == sq && tmp_i[p] < tmp_i[q]);
        });
        for (int32_t k = 0; k < len; k++) {
            w.cv_rows[b + k] = tmp_i[order[k]];
            w.cv_coefs[b + k] = tmp_v[order[k]];
        }
        work_counter_charge(work, 2.0);
    }
    return 0;
}

// Defining rows of continuous inside columns, then the
// search's zero-rhs equality definitions.
void defining_rows(AggregationStore *st) {
    const int32_t n = st->n;
    AggStoreColumns &c = st->col;
    AggStoreRows &w = st->row;
    // Rows scoring this much or more are not used to define a column: with 99 columns the limit is
    // 600.
    const double limit = 6.0 * (n + 1);
    for (int32_t j = 0; j < n; j++) {
        const uint32_t f = c.flags[j];
        if ((f & AGGCOL_CONTINUOUS) == 0 || (f & AGGCOL_INSIDE) == 0 ||
            (f & (AGGCOL_AT_VUB | AGGCOL_ROW_DEFINED)) != 0)
            continue;
        const int64_t b = w.cv_start[j];
        for (int32_t k = 0; k < w.cv_len[j]; k++) {
            const int32_t r = w.cv_rows[b + k];
            // The column is itself a continuous inside entry of the row, so a count of 1 means it
            // is the only one. An inequality whose continuous slack lies inside would count 2 and
            // is refused. The rows come by increasing score, so the first that passes is the best.
            if (w.cont_inside[r] != 1 || w.row_class[r] == AGGROW_OBJECTIVE ||
                w.score[r] >= limit)
                continue;
            c.flags[j] |= AGGCOL_ROW_DEFINED;
            c.def_row[j] = r;
            c.def_coef[j] = w.cv_coefs[b + k];
            w.row_class[r] = AGGROW_DEFINING;
            // From here on the distance is the summed distance of the inside integer columns in
            // the defining row, no longer the distance to the column's own bound.
            c.dist[j] = 2.0 * w.int_mass[r];
            break;
        }
    }
    const MipModelAnalysis &an = st->search->analysis;
    for (int32_t k = 0; k < an.defining_count; k++) {
        const int32_t j = an.defining_cols[k], r = an.defining_rows[k];
        if (j < 0 || j >= n || r < 0 || r >= st->m) continue;
        const uint32_t f = c.flags[j];
        // Runs second, so a definition found in the loop above is kept. If a column appears twice
        // in the search's list, the later usable pair replaces the earlier one.
        if ((f & AGGCOL_INSIDE) == 0 || (f & (AGGCOL_AT_VUB | AGGCOL_ROW_DEFINED)) != 0) continue;
        const int64_t b = w.start[r];
        double a = 0.0;
        for (int32_t q = 0; q < w.len[r]; q++)
            if (w.cols[b + q] == j) a = w.coefs[b + q];
        // The coefficient stays 0 when the column is not among the row's entries; such a pair
        // cannot be used to substitute the column.
        if (std::fabs(a) <= kZero) continue;
        c.flags[j] |= AGGCOL_EQ_DEFINED;
        c.def_row[j] = r;
        c.def_coef[j] = a;
        st->set.second_substitution = 1;
    }
}

// Whether cuts from the node's bounds may hold only in its subtree: below
// the root, when some bound of the node is not the global one (or the
// search keeps no global bounds).  Columns and row slacks the node fixes
// but the tree does not are marked, so that the rows keep them and the
// cuts of those rows see the node bound.
void local_bounds(AggregationStore *st) {
    const int32_t n = st->n;
    AggStoreColumns &c = st->col;
    for (int32_t j = 0; j < n + st->m; j++) c.local_fixed[j] = 0;
    st->set.local = 0;
    // At the root no mark is set, so build_rows folds every fixed column there.
    if (st->set.depth == 0) return;
    const ImplicationTable *table = st->search->parts.implications;
    if (table == nullptr || table->store == nullptr || table->store->global_lower.empty() ||
        table->store->global_upper.empty()) {
        st->set.local = 1;
        // Without global bounds to compare with, every column is taken as local: nothing is folded
        // and the cuts count as valid in the subtree only.
        for (int32_t j = 0; j < n + st->m; j++) c.local_fixed[j] = 1;
        return;
    }
    const double *glb = table->store->global_lower.data();
    const double *gub = table->store->global_upper.data();
    const double inf = st->set.infbound;
    for (int32_t j = 0; j < n + st->m; j++) {
        const double lo = glb[j] < -1e6 ? -inf : glb[j];
        const double up = gub[j] > 1e6 ? inf : gub[j];
        // An exact comparison is enough because both sides went through the same clipping. Any
        // difference marks the column, not only a fixed one; build_rows looks at the mark only
        // when the range is closed.
        if (c.lower[j] == lo && c.upper[j] == up) continue;
        st->set.local = 1;
        c.local_fixed[j] = 1;
    }
}

// Whether the cut-generating LP may run in this call.
bool cglp_eligible(const AggregationStore *st, const Env *env, const double *stats) {
    if (env->context.sub_solve_level != 0 || st->set.numeric_focus != 0 || st->set.depth != 0 ||
        stats == nullptr)
        return false;
    bool tails = false;
    for (int32_t r = 0; r < st->R && !tails; r++) tails = st->row.tail_len[r] > 0;
    if (!tails) return false;
    const double builds = stats[AGG_STAT_CGLP_BUILDS], cuts = stats[AGG_STAT_CGLP_CUTS];
    // The first three builds are free; after that the LP must have found two cuts per build on
    // average. With 4 builds it needs 8 cuts.
    return builds < 3.0 || cuts >= 2.0 * builds;
}

}  // namespace

bool aggregation_skipped(MipSearch *search, const CutFormLevels *levels) {
    const Model *model = search->header.model;
    const ModelData *d = model->data;
    const CutPoolList *pool = active_pool(search);
    const int64_t pool_nz = pool != nullptr ? pool->nonzeros : 0;
    // The sum is formed in double, so the two counts cannot overflow while being added.
    if (double(pool_nz) + double(d->num_nzs) > 1999999999.0) return true;
    const Env *env = model_env(search);
    return env->pv.MIRCuts == -1 && env->pv.FlowCoverCuts == -1 && levels->mir < 2 &&
           levels->flow_cover < 2 && mip_root_search(search)->restarts.tree_restarts == 0 &&
           d->num_int_vars <= 10 && d->num_vars >= 5000;
}

int aggregation_store_build(AggregationStore *st, MipNode *node, MipWorker *worker,
                            const double *point, const double *reduced_costs,
                            const CutFormLevels *levels, const double *stats, WorkCounter *work) {
    MipSearch *search = node->record->search;
    Env *env = model_env(search);
    const ModelData *data = search->header.model->data;
    st->env = env;
    st->search = search;
    st->node = node;
    st->worker = worker;
    st->levels = *levels;
    st->n = data->num_vars;
    st->m = data->num_constrs;
    call_settings(st, env);
    const double *dom_lb = mip_domain_lb(search);
    const double *dom_ub = mip_domain_ub(search);
    // Returns success with nothing built, and R is still 0 in a fresh store. A caller has to check
    // R before it uses the arrays, as a return value of 0 alone does not say that rows exist.
    if (dom_lb == nullptr || dom_ub == nullptr ||
        (st->m > 0 && (data->matrix.row_beg == nullptr || data->matrix.row_end == nullptr)))
        return 0;
    const CutPoolList *pool = active_pool(search);
    st->P = st->set.use_pool && pool != nullptr ? pool->count : 0;
    st->R = st->m + st->P;
    st->N = st->n + st->R;
    if (st->R == 0) return 0;
    const int32_t n = st->n, m = st->m, N = st->N, R = st->R;
    AggStoreColumns &c = st->col;
    AggStoreRows &w = st->row;
    AggStoreScratch &s = st->scr;
    for (EnvArray<double> *a : {&c.lower, &c.upper, &c.x, &c.dist, &c.def_coef, &s.cur_dense,
                                &s.prop_val})
        KSM_TRY(a->reserve(env, N));
    for (EnvArray<int32_t> *a : {&c.vub, &c.def_row, &s.cur_ind, &s.cand_cols, &s.prop_ind})
        KSM_TRY(a->reserve(env, N));
    KSM_TRY(c.local_fixed.reserve(env, std::max(n + st->m, 1)));
    if (levels->mixing > 0) KSM_TRY(mixing_scratch_alloc(env, N, &st->mix));
    KSM_TRY(c.types.reserve(env, N));
    KSM_TRY(c.flags.reserve(env, N));
    for (EnvArray<double> *a : {&w.rhs, &w.score, &w.int_mass}) KSM_TRY(a->reserve(env, R));
    for (EnvArray<int32_t> *a : {&w.len, &w.tail_len, &w.cont_inside, &s.row_last_pair})
        KSM_TRY(a->reserve(env, R));
    KSM_TRY(w.row_class.reserve_zeroed(env, R));
    KSM_TRY(w.start.reserve(env, R));
    KSM_TRY(w.tail_start.reserve(env, R));
    KSM_TRY(w.eq.reserve(env, R));
    KSM_TRY(w.pool_rank.reserve_zeroed(env, std::max(st->P, 1)));
    KSM_TRY(w.row_ge.reserve_zeroed(env, std::max(m, 1)));
    KSM_TRY(s.used.reserve(env, st->set.passes + 2));
    for (EnvArray<int32_t> *a : {&s.pair_row, &s.pair_listed}) KSM_TRY(a->reserve(env, 100));
    for (EnvArray<double> *a : {&s.pair_mult, &s.pair_scratch}) KSM_TRY(a->reserve(env, 100));
    // Every slot starts empty; the start-row loop relies on finding the array in this state.
    for (int32_t j = 0; j < N; j++) s.cur_dense[j] = kEmpty;
    for (int32_t r = 0; r < R; r++) s.row_last_pair[r] = -1;
    for (int32_t i = 0; i < m; i++) w.row_ge[i] = model_row_stored_sense(data, i) == '>' ? 1 : 0;
    // The array stays empty without reduced costs or with cover cuts off, and the context then
    // passes null for the weights.
    if (reduced_costs != nullptr && levels->cover > 0) {
        KSM_TRY(c.cover_weight.reserve(env, N));
        for (int32_t j = 0; j < N; j++) c.cover_weight[j] = j < n ? std::fabs(reduced_costs[j]) : 0.0;
    }

    // The order of the steps below is fixed. The marks need the bounds, the rows need the marks,
    // the slacks need the rows, and the distances need the slacks. The flags read the distances,
    // the classes read the flags, the tails are sorted by the scores, and the defining rows search
    // the sorted view.
    column_bounds(st, point, dom_lb, dom_ub, mip_working_types(search), mip_column_types(search));
    local_bounds(st);
    KSM_TRY(build_rows(st, data, work));
    slack_values(st);
    distances(st);
    const ImplicationTable *table = search->parts.implications;
    column_flags(st, table != nullptr ? table->store : nullptr, work);
    // The seed is made from the model's seed, the root round and the depth, so a repeated run
    // breaks ties alike while another round may break them differently.
    uint64_t rng = kSeedBase + uint64_t(st->set.model_seed) + uint64_t(search->root.root_round) +
                   uint64_t(st->set.depth);
    row_classes(st, &rng);
    KSM_TRY(tails_and_view(st, work));
    defining_rows(st);
    st->model_row_class = search->analysis.row_class.empty() ? nullptr
                                                             : search->analysis.row_class.data();
    if (cglp_eligible(st, env, stats)) KSM_TRY(s.cglp.reserve(env, R));
    if (levels->mixing > 0)
        KSM_TRY(agg_rows_create_pair(env, search, &st->lists, st->set.passes + 1, N,
                                     st->P > 0 ? 1 : 0));
    return 0;
}

int aggregation_store_context(AggregationStore *st, AggregationContext *ctx,
                              const GubTable *gub_table,
                              const int32_t *const best_implications[2]) {
    // The context holds plain pointers into the store's arrays. The store has to outlive it and
    // must not reserve those arrays again while the context is in use.
    ctx->node = st->node;
    ctx->search = st->search;
    ctx->worker = st->worker;
    ctx->point = st->col.x.data();
    ctx->size.n = st->n;
    ctx->size.m = st->m;
    ctx->size.N = st->N;
    ctx->size.R = st->R;
    ctx->levels.mir = st->levels.mir;
    ctx->levels.flow_cover = st->levels.flow_cover;
    ctx->levels.cover = st->levels.cover;
    // The GUB form is switched off when there is no table, whatever level was asked for.
    ctx->levels.gub = gub_table != nullptr ? st->levels.gub : 0;
    ctx->levels.strong_cg = st->levels.strong_cg;
    ctx->levels.knapsack = st->levels.knapsack;
    ctx->gub_table = gub_table;
    AggregationColumns &cc = ctx->cols;
    cc.flags = st->col.flags.data();
    cc.defining_row = st->col.def_row.data();
    cc.defining_coef = st->col.def_coef.data();
    cc.lb = st->col.lower.data();
    cc.ub = st->col.upper.data();
    cc.types = st->col.types.data();
    cc.vub_binary = st->col.vub.data();
    cc.cover_weight = st->col.cover_weight.empty() ? nullptr : st->col.cover_weight.data();
    ctx->row_class = st->row.row_class.data();
    AggregationRowStore &rs = ctx->rows;
    rs.rhs = st->row.rhs.data();
    rs.start = st->row.start.data();
    rs.length = st->row.len.data();
    rs.columns = st->row.cols.data();
    rs.coefs = st->row.coefs.data();
    rs.pool_rank = st->row.pool_rank.data();
    rs.tail_start = st->row.tail_start.data();
    rs.tail_length = st->row.tail_len.data();
    ctx->view.start = st->row.cv_start.data();
    ctx->view.length = st->row.cv_len.data();
    ctx->view.rows = st->row.cv_rows.data();
    ctx->view.coefs = st->row.cv_coefs.data();
    ctx->best_lower = best_implications != nullptr ? best_implications[0] : nullptr;
    ctx->best_upper = best_implications != nullptr ? best_implications[1] : nullptr;
    ctx->max_multiplier = st->set.max_mult;
    // The store folds only columns the whole tree fixes (local_fixed keeps
    // the others): its rows rest on no node bound.
    ctx->store_local = 0;
    ctx->mixing = st->lists;
    KSM_TRY(aggregation_scratch_alloc(st->env, st->N, &ctx->scratch));
    return aggregation_forms_prepare(ctx);
}

void aggregation_store_free(AggregationStore *st) {
    // The lists are null when mixing is off or the build failed before creating them, so this can
    // be called after a partly finished build.
    if (st->lists != nullptr) agg_rows_free(st->env, &st->lists);
}
