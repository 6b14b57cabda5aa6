// Knapsack cuts: the relaxation of one row to an integer knapsack over
// complemented integer columns, the search over inequalities whose
// coefficients take at most four values arranged by increasing weight, the
// separator over the tight rows of the search's model and its plugin row.
#include "cuts/knapsack_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/separator_rows.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// A column whose bounds lie this close is fixed.
constexpr double FIXED_RANGE = 1e-10;
// A continuous column this close to the bound its coefficient prefers
// takes that bound.
constexpr double AT_BOUND = 1e-6;
// Bounds of continuous columns beyond this are not used.
constexpr double CONTINUOUS_BOUND_LIMIT = 1e10;
// An integer column whose bound on the complemented side lies beyond this
// gives no knapsack.
constexpr double INTEGER_BOUND_LIMIT = 1e4;
// Work-row coefficients at or below this are dropped.
constexpr double COEF_ZERO = 1e-13;
// The scaled capacity must lie in (CAPACITY_MIN, CAPACITY_MAX].
constexpr double CAPACITY_MIN = 2.5000000001;
constexpr double CAPACITY_MAX = 1000.0;
// A cut must reach this value at the point.
constexpr double MIN_VALUE = 1.01;
// The sweeps with k = 3 and 4 run only for knapsacks of at most this many items.
constexpr int32_t WIDE_SEARCH_ITEMS = 100;
// A rounded weight that no pattern moves off coefficient 1 (weights
// above the capacity are cut down to capacity + 1).
constexpr int64_t NO_DISTANCE = INT64_MAX / 4;
// Rows between two status checks of the separator.
constexpr int32_t ROWS_PER_STATUS_CHECK = 100;

void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

// Adds coef to column j of the work row of *len entries.
void work_row_add(KnapsackWorkArrays *w, int32_t *len, int32_t j, double coef) {
    const int32_t p = w->position[j];
    if (p >= 0 && p < *len && w->row_cols[p] == j) {
        w->row_coefs[p] += coef;
        return;
    }
    w->position[j] = *len;
    w->row_cols[*len] = j;
    w->row_coefs[*len] = coef;
    (*len)++;
}

const ImplicationStore *implication_store_of(const MipSearch *search) {
    const ImplicationTable *t = search->parts.implications;
    return t != nullptr ? t->store : nullptr;
}

// Step 1: the row over integer columns only, each continuous column
// replaced by a bound or by its best variable bound at the point.  False
// when the row gives no knapsack.
bool relax_to_integer_columns(MipSearch *search, const KnapsackPoint *at, int32_t len,
                              const int32_t *cols, const double *coefs, KnapsackWorkArrays *w,
                              int32_t *wlen, double *rhs, WorkCounter *work) {
    const double *x = at->x;
    const int32_t *best_lower = at->best_lower;
    const int32_t *best_upper = at->best_upper;
    const char *types = at->types;
    const double *lb = at->lb;
    const double *ub = at->ub;
    const ImplicationStore *store = implication_store_of(search);
    const int32_t ncols = search->header.model->data->num_vars;
    double units = 0.0;
    bool ok = true;
    for (int32_t k = 0; k < len && ok; k++) {
        const int32_t j = cols[k];
        const double a = coefs[k];
        units += 7.0;
        if (a == 0.0) continue;
        if (ub[j] - lb[j] <= FIXED_RANGE) {
            *rhs -= a * lb[j];
            continue;
        }
        if (types[j] != 'C') {
            const bool far = a < 0.0 ? ub[j] > INTEGER_BOUND_LIMIT : lb[j] < -INTEGER_BOUND_LIMIT;
            if (far)
                ok = false;
            else
                work_row_add(w, wlen, j, a);
            continue;
        }
        units += 4.0;
        if (a > 0.0 && x[j] <= lb[j] + AT_BOUND && lb[j] >= -CONTINUOUS_BOUND_LIMIT) {
            *rhs -= a * lb[j];
            continue;
        }
        if (a < 0.0 && x[j] >= ub[j] - AT_BOUND && ub[j] <= CONTINUOUS_BOUND_LIMIT) {
            *rhs -= a * ub[j];
            continue;
        }
        // The variable bound on the side the coefficient needs: x_j >=
        // slope y + constant for a > 0, x_j <= slope y + constant for a < 0.
        const int32_t *best = a > 0.0 ? best_lower : best_upper;
        const int32_t entry = best != nullptr ? best[j] : -1;
        if (entry >= 0 && store != nullptr) {
            int32_t y = -1;
            double slope = 0.0, constant = 0.0;
            implication_query(store, entry, &y, &slope, &constant);
            if (y >= 0 && y < ncols && y != j && std::fabs(slope) < CONTINUOUS_BOUND_LIMIT &&
                std::fabs(constant) < CONTINUOUS_BOUND_LIMIT) {
                work_row_add(w, wlen, y, a * slope);
                *rhs -= a * constant;
                continue;
            }
        }
        if (a > 0.0 && lb[j] >= -CONTINUOUS_BOUND_LIMIT)
            *rhs -= a * lb[j];
        else if (a < 0.0 && ub[j] <= CONTINUOUS_BOUND_LIMIT)
            *rhs -= a * ub[j];
        else
            ok = false;
    }
    charge(work, units);
    return ok;
}

// Step 2: tiny coefficients and columns fixed by the bounds leave the work
// row, their least contribution over the bounds moved into the
// right-hand side.
void clean_work_row(KnapsackWorkArrays *w, int32_t *wlen, double *rhs, const double *lb,
                    const double *ub, WorkCounter *work) {
    int32_t kept = 0;
    for (int32_t p = 0; p < *wlen; p++) {
        const int32_t j = w->row_cols[p];
        const double a = w->row_coefs[p];
        if (ub[j] - lb[j] <= FIXED_RANGE) {
            *rhs -= a * lb[j];
            continue;
        }
        if (std::fabs(a) <= COEF_ZERO) {
            *rhs -= a * (a > 0.0 ? lb[j] : ub[j]);
            continue;
        }
        w->row_cols[kept] = j;
        w->row_coefs[kept] = a;
        w->position[j] = kept;
        kept++;
    }
    charge(work, 2.0 * *wlen + 2.0 * kept);
    *wlen = kept;
}

bool integral(double v) { return std::fabs(v - std::round(v)) <= 1e-9; }

// Step 3: the scale that makes the weights integers, the complementing
// and the capacity; the weights (as doubles) go to cut_coefs.  False when
// the row gives no knapsack.
bool scale_and_complement(KnapsackWorkArrays *w, int32_t wlen, double rhs, const double *x,
                          const double *lb, const double *ub, double *capacity,
                          WorkCounter *work) {
    if (wlen < 2) return false;
    for (int32_t p = 0; p < wlen; p++) w->cut_coefs[p] = std::fabs(w->row_coefs[p]);
    const double d = dbl_vector_gcd(wlen, w->cut_coefs);
    if (!(d > 1e-8 && d < 1e8)) return false;
    const double s = std::min(1.0 / d, 1e5);
    double beta = s * rhs;
    int32_t positive = 0;
    bool ok = true;
    for (int32_t p = 0; p < wlen; p++) {
        const int32_t j = w->row_cols[p];
        const double c = s * w->row_coefs[p];
        const double bound = c <= 0.0 ? ub[j] : lb[j];
        // z = x - lb or ub - x counts whole units only from an integral bound.
        if (!integral(bound)) ok = false;
        w->complement[j] = c <= 0.0 ? 1 : 0;
        w->distance[j] = c <= 0.0 ? ub[j] - x[j] : x[j] - lb[j];
        beta -= bound * c;
        w->cut_coefs[p] = std::fabs(c);
        if (std::fabs(c) > 1e-10) positive++;
    }
    charge(work, 5.0 * wlen);
    *capacity = beta;
    return ok && beta > CAPACITY_MIN && beta <= CAPACITY_MAX && positive >= 2;
}

// Step 4: a quick bound on what a cut can reach at the point.
bool passes_pretest(const KnapsackWorkArrays *w, int32_t wlen, double beta, WorkCounter *work) {
    double sum = 0.0;
    for (int32_t p = 0; p < wlen && sum <= MIN_VALUE; p++) {
        const double wt = w->cut_coefs[p];
        const double z = w->distance[w->row_cols[p]];
        if (wt > beta / 2.0)
            sum += z;
        else if (wt > beta / 3.0)
            sum += z / 2.0;
        else if (wt > beta / 4.0)
            sum += z / 3.0;
        else if (wt > beta / 5.0)
            sum += z / 4.0;
    }
    charge(work, 5.0 * wlen);
    return sum > MIN_VALUE;
}

// A cut pattern over the items sorted by weight: items [a, lo) have 1/k,
// [lo, hi] 1/2, (hi, b] 1 - 1/k and the items above b 1 (for k = 2,
// a = lo and b = hi).
struct Pattern {
    int32_t k = 2;
    int32_t a = 0, lo = 0, hi = -1, b = -1;
    double value = 0.0;
};

// The items sorted by rounded weight, with the integer capacity.
struct Items {
    int32_t n = 0;
    const int32_t *r = nullptr;     // weights, ascending
    const int32_t *col = nullptr;   // column of each item
    const double *z = nullptr;      // distance per column
    int64_t cap = 0;                // B

    double zi(int32_t i) const { return z[col[i]]; }
};

// The 1/k sweeps from the half-sweep state (lo, hi, value): two ranges
// grow outward around the fixed 1/2 range, 1/k below it and 1 - 1/k above.
void sweep_thirds_and_quarters(const Items &it, int32_t lo, int32_t hi, double value,
                               Pattern *best, WorkCounter *work) {
    const int64_t B = it.cap;
    const int64_t m = std::min<int64_t>(it.r[lo], B + 1 - it.r[hi]);
    for (int32_t k = 3; k <= 4; k++) {
        const int64_t t = k == 3 ? (B + 2 - m) / 2 : std::max<int64_t>(B + 1 - 2 * m, (m + 1) / 2);
        int32_t a = lo, b = hi;
        double v = value;
        double steps = 0.0;
        for (;;) {
            const bool below = a > 0;
            const bool above = b + 1 < it.n;
            const int64_t rb = below ? it.r[a - 1] : 0;
            const int64_t ra = above ? it.r[b + 1] : 0;
            if (!((below && rb >= t) || (above && ra <= B - t))) break;
            const int64_t p = above ? 2 * ra - B : NO_DISTANCE;
            const int64_t q = below ? B - 2 * rb : NO_DISTANCE;
            if (p <= q)
                while (b + 1 < it.n && it.r[b + 1] == ra) v -= it.zi(++b) / k;
            if (q <= p)
                while (a > 0 && it.r[a - 1] == rb) v += it.zi(--a) / k;
            steps += 1.0;
            if (v > best->value) *best = Pattern{k, a, lo, hi, b, v};
        }
        charge(work, 3.0 * steps);
    }
}

// Steps 6 to 8: the start pattern, the half sweep and, for small
// knapsacks, the 1/k sweeps from every state of the half sweep.
Pattern best_pattern(const Items &it, WorkCounter *work) {
    const int64_t B = it.cap;
    int32_t big = it.n;
    double value = 0.0;
    while (big > 0 && 2 * int64_t(it.r[big - 1]) > B) value += it.zi(--big);
    charge(work, 3.0 * (it.n - big));
    Pattern best{2, big, big, big - 1, big - 1, value};
    int32_t lo = big, hi = big - 1;
    for (;;) {
        const bool below = lo > 0;
        const bool above = hi + 1 < it.n;
        const int64_t rb = below ? it.r[lo - 1] : 0;
        const int64_t ra = above ? it.r[hi + 1] : 0;
        if (!((below && 3 * rb > B) || (above && 3 * ra < 2 * B))) break;
        const int64_t p = above ? 2 * ra - B : NO_DISTANCE;
        const int64_t q = below ? B - 2 * rb : NO_DISTANCE;
        if (p <= q)
            while (hi + 1 < it.n && it.r[hi + 1] == ra) value -= it.zi(++hi) / 2.0;
        if (q <= p)
            while (lo > 0 && it.r[lo - 1] == rb) value += it.zi(--lo) / 2.0;
        if (value > best.value) best = Pattern{2, lo, lo, hi, hi, value};
        if (it.n <= WIDE_SEARCH_ITEMS) sweep_thirds_and_quarters(it, lo, hi, value, &best, work);
    }
    charge(work, 3.0 * std::max(0, hi - lo + 1));
    return best;
}

// Step 9: the pattern as a cut over the columns, complementing undone.
void write_cut(const Items &it, const Pattern &best, const KnapsackWorkArrays *w,
               const double *lb, const double *ub, int32_t *cut_cols, double *cut_coefs,
               int32_t *cut_len, double *cut_rhs, WorkCounter *work) {
    const double k = best.k;
    double rhs = 1.0;
    int32_t q = 0;
    for (int32_t i = best.a; i < it.n; i++, q++) {
        double c = 1.0;
        if (i < best.lo)
            c = 1.0 / k;
        else if (i <= best.hi)
            c = 0.5;
        else if (i <= best.b)
            c = 1.0 - 1.0 / k;
        const int32_t j = it.col[i];
        cut_cols[q] = j;
        if (w->complement[j] != 0) {
            cut_coefs[q] = -c;
            rhs -= c * ub[j];
        } else {
            cut_coefs[q] = c;
            rhs += c * lb[j];
        }
    }
    charge(work, 1.0 * q + 0.5 * q + 4.0 * q);
    *cut_len = q;
    *cut_rhs = rhs;
}

}  // namespace

void knapsack_cut_from_row(MipSearch *search, const KnapsackPoint *at, int32_t len, double rhs,
                           const int32_t *cols, const double *coefs, KnapsackWorkArrays *w,
                           RowCutOut *cut, WorkCounter *work) {
    const double *x = at->x;
    const double *lb = at->lb;
    const double *ub = at->ub;
    cut->count = 0;
    cut->rhs = 0.0;
    int32_t wlen = 0;
    if (!relax_to_integer_columns(search, at, len, cols, coefs, w, &wlen, &rhs, work)) return;
    clean_work_row(w, &wlen, &rhs, lb, ub, work);
    double beta = 0.0;
    if (!scale_and_complement(w, wlen, rhs, x, lb, ub, &beta, work)) return;
    if (!passes_pretest(w, wlen, beta, work)) return;
    // Step 5: the rounded weights, sorted ascending with their columns.  A
    // weight above the capacity takes coefficient 1 in every pattern, so it
    // is cut down to capacity + 1.
    const double itol = std::min(search->header.env->pv.IntFeasTol, 1e-5);
    const int64_t B = static_cast<int64_t>(std::floor(beta + itol));
    for (int32_t p = 0; p < wlen; p++) {
        const double r = std::floor(w->cut_coefs[p] + 1e-10);
        w->weights[p] = r > double(B + 1) ? int32_t(B + 1) : int32_t(r);
    }
    charge(work, 2.0 * wlen);
    sort_int_asc_int(wlen, w->weights, w->row_cols);
    Items it;
    it.n = wlen;
    it.r = w->weights;
    it.col = w->row_cols;
    it.z = w->distance;
    it.cap = B;
    const Pattern best = best_pattern(it, work);
    if (!(best.value > MIN_VALUE) || best.lo > best.hi) return;
    write_cut(it, best, w, lb, ub, cut->ind, cut->val, &cut->count, &cut->rhs, work);
}

void knapsack_cut_from_dense_row(MipSearch *search, MipWorker *worker, const KnapsackPoint *at,
                                 int32_t len, double rhs, const int32_t *cols,
                                 const double *dense, KnapsackWorkArrays *w, RowCutOut *cut,
                                 WorkCounter *work) {
    double *cut_coefs = cut->val;
    cut->count = 0;
    cut->rhs = 0.0;
    if (len > KNAPSACK_MAX_ROW_LENGTH) return;
    // The row's coefficients in entry order, gathered into the output
    // array: the relaxation reads them all before the cut is written.
    for (int32_t k = 0; k < len; k++) cut_coefs[k] = dense[cols[k]];
    charge(work, 3.0 * len);
    Timer *timer = worker != nullptr ? &worker->work.timers.cut[CUT_KNAPSACK]
                                     : &search->timing.timers.cut[CUT_KNAPSACK];
    if (work != nullptr) timer_start(timer, work);
    knapsack_cut_from_row(search, at, len, rhs, cols, cut_coefs, w, cut, work);
    if (work != nullptr) timer_stop(timer, work);
}

namespace {

// The scratch of separate_knapsack_cuts, freed with the record.
struct KnapsackScratch {
    EnvArray<int32_t> row_cols, position, weights, complement, cut_cols;
    EnvArray<double> row_coefs, cut_coefs, distance, signed_coefs;
    KnapsackWorkArrays w;

    // n columns; rows of up to longest entries are read.
    int make(Env *env, int32_t n, int32_t longest) {
        KSM_TRY(row_cols.reserve(env, n));
        KSM_TRY(position.reserve_zeroed(env, n));
        KSM_TRY(weights.reserve(env, n));
        KSM_TRY(complement.reserve(env, n));
        KSM_TRY(cut_cols.reserve(env, n));
        KSM_TRY(row_coefs.reserve(env, n));
        KSM_TRY(cut_coefs.reserve(env, n));
        KSM_TRY(distance.reserve(env, n));
        KSM_TRY(signed_coefs.reserve(env, std::max(longest, 1)));
        w.row_cols = row_cols.data();
        w.row_coefs = row_coefs.data();
        w.cut_coefs = cut_coefs.data();
        w.position = position.data();
        w.weights = weights.data();
        w.complement = complement.data();
        w.distance = distance.data();
        return 0;
    }
};

// Whether a cut over these columns read bounds that only the node's
// subtree allows: at a node below the root, some column of the row or of
// the cut has node bounds other than the global ones.
bool needs_local_cut(const MipSearch *search, const MipNode *node, const double *lb,
                     const double *ub, int32_t len, const int32_t *cols, int32_t cut_len,
                     const int32_t *cut_cols) {
    if (node->record == nullptr || node->record->depth <= 0) return false;
    const ImplicationStore *s = implication_store_of(search);
    if (s == nullptr || s->global_lower.empty() || s->global_upper.empty()) return true;
    const double *glb = s->global_lower.data();
    const double *gub = s->global_upper.data();
    for (int32_t k = 0; k < len; k++)
        if (lb[cols[k]] != glb[cols[k]] || ub[cols[k]] != gub[cols[k]]) return true;
    for (int32_t k = 0; k < cut_len; k++)
        if (lb[cut_cols[k]] != glb[cut_cols[k]] || ub[cut_cols[k]] != gub[cut_cols[k]])
            return true;
    return false;
}

}  // namespace

int separate_knapsack_cuts(MipNode *node, MipSearch *search, const int32_t *best_lower,
                           const int32_t *best_upper, const double *point, int32_t *found,
                           WorkCounter *work) {
    if (node == nullptr || search == nullptr || point == nullptr) return ERR_NULL_ARGUMENT;
    Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    const LinearMatrix &a = d->matrix;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const char *types = mip_working_types(search);
    if (n == 0 || m == 0 || a.row_beg == nullptr || a.row_end == nullptr || lb == nullptr ||
        ub == nullptr || types == nullptr)
        return 0;
    Env *env = search->header.env;
    int32_t longest = 0;
    for (int32_t i = 0; i < m; i++) {
        const int64_t len = a.row_end[i] - a.row_beg[i];
        if (len <= KNAPSACK_MAX_ROW_LENGTH) longest = std::max(longest, static_cast<int32_t>(len));
    }
    charge(work, m);
    KnapsackScratch scratch;
    KSM_TRY(scratch.make(env, n, longest));
    const KnapsackPoint at{point, lb, ub, types, best_lower, best_upper};
    const uint32_t *row_class =
        search->analysis.row_class.empty() ? nullptr : search->analysis.row_class.data();
    int32_t tight = 0;
    int32_t since_check = 0;
    int rc = 0;
    for (int32_t i = 0; i < m && rc == 0; i++) {
        if (row_class != nullptr && (row_class[i] & ROW_CLASS_EQUAL_COEFS) != 0) continue;
        const double rhs = d->lin.rhs[i];
        // The slack is rhs - activity as the row is given, so its magnitude
        // is the distance from the bound whatever the sense.
        if (!(std::fabs(point[n + i]) <= std::max(1e-6, 0.001 * std::fabs(rhs)))) continue;
        tight++;
        const int64_t begin = a.row_beg[i];
        const int32_t len = static_cast<int32_t>(a.row_end[i] - begin);
        if (len > KNAPSACK_MAX_ROW_LENGTH) continue;
        if (++since_check >= ROWS_PER_STATUS_CHECK) {
            since_check = 0;
            if (mip_check_status(search, work) != 1) break;
        }
        const int32_t *cols = a.row_col + begin;
        const double *stored = a.row_coef + begin;
        // The row as sum <= rhs, and an equality also the other way round.
        const double sign = model_row_le_sign(d, i);
        const int directions = d->lin.sense[i] == '=' ? 2 : 1;
        for (int dir = 0; dir < directions && rc == 0; dir++) {
            const double f = dir == 0 ? sign : -sign;
            for (int32_t k = 0; k < len; k++) scratch.signed_coefs[k] = f * stored[k];
            RowCutOut cut{scratch.cut_cols.data(), scratch.cut_coefs.data()};
            knapsack_cut_from_row(search, &at, len, f * rhs, cols, scratch.signed_coefs.data(),
                                  &scratch.w, &cut, work);
            const int32_t cut_len = cut.count;
            const double cut_rhs = cut.rhs;
            if (cut_len == 0) continue;
            const int32_t *cc = scratch.cut_cols.data();
            const double *cv = scratch.cut_coefs.data();
            if (needs_local_cut(search, node, lb, ub, len, cols, cut_len, cc))
                rc = add_local_cut_to_pool(node, node, cut_len, cc, cv, '<', cut_rhs, CUT_KNAPSACK,
                                           work);
            else
                rc = add_cut_to_pool(node, cut_len, cc, cv, '<', cut_rhs, CUT_KNAPSACK, work);
            if (rc == 0 && found != nullptr) (*found)++;
        }
    }
    charge(work, 4.0 * tight + 2.0 * m);
    return rc;
}

namespace {

// The cut loop's call: knapsack cuts at the point of the round.
int knapsack_separator_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->search == nullptr || round->point == nullptr) return 0;
    return separate_knapsack_cuts(round->node, round->search, round->best_lower_implication,
                                  round->best_upper_implication, round->point, round->found,
                                  work);
}

}  // namespace

int knapsack_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                            PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, knapsack_separator_round);
}
