// The integer rows and the residue system modulo k (integer_row_system.h).
#include "cuts/integer_row_system.h"

#include <algorithm>
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/solutions/deferred_buffer.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/indexed_heap.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// A bound of this size or more counts as no bound: it is neither substituted into a row nor used
// to raise a coefficient.
constexpr double INFINITE_BOUND = 1e30;
// A row with a larger coefficient in absolute value is given up as a whole, before any rounding.
constexpr double MAX_COEF = 1e6;
// Rows that keep a column with a lower bound below this are given up, since the rounding and the
// residues both shift each column by its lower bound.
constexpr double LOWEST_BOUND = -2e9;
// Work units between two polls of the search's status, in the elimination and in the extraction.
constexpr double POLL_STEP = 1e7;

inline void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

// When the search keeps no global bounds the answer is false, so rows are then treated as resting
// on the node's bounds. The comparison is exact: any tightening at the node counts.
bool bound_is_global(const IntegerRowSource *src, int32_t j) {
    if (src->global_lb == nullptr || src->global_ub == nullptr) return false;
    return src->lb[j] == src->global_lb[j] && src->ub[j] == src->global_ub[j];
}

const CutPoolList *active_cuts(const IntegerRowSource *src) {
    if (src->search == nullptr || src->search->parts.cut_manager == nullptr) return nullptr;
    return &src->search->parts.cut_manager->active.list;
}

// The source row of a code as a.x <= b: its entries into the build arrays
// (continuous columns replaced or moved to the rhs, equal columns merged).
// *empty is set when the row cannot be used.
void gather_source(IntegerRowCache *c, const IntegerRowSource *src, int32_t code,
                   const IntegerRowRules *rules, int32_t *len_out, double *rhs_out,
                   int32_t *node_bounds, int32_t *rank, bool *empty, WorkCounter *work) {
    *len_out = 0;
    *rhs_out = 0.0;
    *empty = true;
    *node_bounds = 0;
    *rank = 0;
    const ModelData *d = src->search->header.model->data;
    const int32_t R = src->rows;
    const int32_t *cols = nullptr;
    const double *coefs = nullptr;
    int32_t n = 0;
    double sign = 1.0;
    double scale = 1.0;
    double b = 0.0;
    // With R rows, code i below R is row i as a '<' row, R + i is the same row with its sign
    // turned, and 2R + p is active cut p. For R = 3, code 1 is row 1, code 4 is row 1 reversed and
    // code 6 is the first cut.
    if (code < 2 * R) {
        const int32_t i = code < R ? code : code - R;
        // Only an equality holds in both directions, so for other senses the reversed code stays
        // empty.
        if (code >= R && d->lin.sense[i] != '=') return;
        const int64_t begin = d->matrix.row_beg[i];
        n = int32_t(d->matrix.row_end[i] - begin);
        cols = d->matrix.row_col + begin;
        coefs = d->matrix.row_coef + begin;
        sign = model_row_le_sign(d, i) * (code >= R ? -1.0 : 1.0);
        b = sign * d->lin.rhs[i];
    } else {
        const CutPoolList *list = active_cuts(src);
        const int32_t p = code - 2 * R;
        // A code past the current list, or one whose slot holds no cut, leaves the row empty and
        // is no error.
        if (list == nullptr || p >= list->count || list->cuts[p] == nullptr) return;
        const PoolCut *cut = list->cuts[p];
        cols = cut->ind.data();
        coefs = cut->val.data();
        n = cut->len;
        scale = cut->scale;
        sign = cut->sense == '>' ? -1.0 : 1.0;
        // The cut's entries and its right-hand side are stored before scaling, so both get sign
        // and scale here to stay one consistent row.
        b = sign * cut->rhs * scale;
        *rank = cut->rank;
        // A cut tied to a node makes whatever is derived from it local, even if each bound used is
        // global.
        if (cut->valid_node >= 0.0) *node_bounds = 1;
        // The slack at the point is measured before any substitution; a pool cut too far from
        // tight is left out, as it would spend the slack a violated combination can afford.
        double activity = 0.0;
        for (int32_t q = 0; q < n; q++) activity += sign * scale * coefs[q] * src->point[cols[q]];
        if (b - activity > rules->pool_slack_limit) return;
    }
    const char *types = src->types;
    const ImplicationStore *store =
        src->search->parts.implications != nullptr ? src->search->parts.implications->store
                                                   : nullptr;
    int32_t *pos = c->position.data();
    int32_t *bi = c->build_ind.data();
    double *bv = c->build_val.data();
    int32_t len = 0;
    // Merges repeated columns without clearing pos between rows. A stale pos[j] is recognised
    // because the slot it names lies beyond len or holds another column, so only a true match is
    // added to.
    auto put = [&](int32_t j, double a) {
        const int32_t at = pos[j];
        if (at < len && bi[at] == j) {
            bv[at] += a;
        } else {
            pos[j] = len;
            bi[len] = j;
            bv[len] = a;
            len++;
        }
    };
    charge(work, 10.0 * n);
    for (int32_t q = 0; q < n; q++) {
        const int32_t j = cols[q];
        const double a = sign * scale * coefs[q];
        // Zero entries are skipped before the bound test, so that they do not make the row local.
        if (a == 0.0) continue;
        // Each column with a nonzero entry is tested, including those replaced below, because both
        // the substitution and the later rounding use its bound.
        if (!bound_is_global(src, j)) *node_bounds = 1;
        // A semi-continuous column takes fractional values like a continuous
        // one, and 0 besides its range: it is never rounded as an integer.
        // A semi-integer column whose range leaves out 0 also takes 0, where
        // rounding over its bound does not hold: it is read the same way.
        const bool semi = types[j] == 'S' ||
                          (types[j] == 'N' && (src->lb[j] > 0.0 || src->ub[j] < 0.0));
        if (types[j] != 'C' && !semi) {
            put(j, a);
            continue;
        }
        // A continuous column: its tightest variable bound at the point over
        // a binary, else its bound on the side that keeps the row valid.
        const int32_t *best = a > 0.0 ? src->best_lower : src->best_upper;
        const int32_t entry = best != nullptr ? best[j] : -1;
        int32_t y = -1;
        double slope = 0.0, constant = 0.0;
        // A failed query leaves y at -1, and the column then falls back to its constant bound.
        if (entry >= 0 && store != nullptr) {
            int32_t binary = -1;
            if (implication_query(store, entry, &binary, &slope, &constant) >= 0) y = binary;
        }
        // For a > 0, x >= slope * y + constant may replace x, as it lowers the left side. From 2x
        // + z <= 10 and x >= 3y + 1 comes 6y + z <= 8. For a < 0 the upper variable bound does the
        // same.
        if (y >= 0 && y < src->columns) {
            // The binary enters the row in place of the continuous column, so its bounds are now
            // the ones that matter for locality as well.
            if (!bound_is_global(src, y)) *node_bounds = 1;
            put(y, a * slope);
            b -= a * constant;
        } else {
            double bound = a > 0.0 ? src->lb[j] : src->ub[j];
            // The column may also sit at 0, so the bound is widened to include it: a range of 2 to
            // 5 with a > 0 uses 0 and not 2.
            if (semi) bound = a > 0.0 ? std::min(bound, 0.0) : std::max(bound, 0.0);
            // Without a finite bound the term cannot leave the row. The return comes while *empty
            // is still true, so the half-built entries are ignored.
            if (std::fabs(bound) >= INFINITE_BOUND) return;
            b -= a * bound;
        }
    }
    *len_out = len;
    *rhs_out = b;
    *empty = false;
}

}  // namespace

// Fills the source record of one call: the node's bounds, the global ones
// where the search keeps them.  False when the search lacks what the
// separator reads.
bool integer_row_source_make(MipSearch *search, const double *point, const int32_t *best_lower,
                             const int32_t *best_upper, int32_t use_pool,
                             IntegerRowSource *src) {
    // The checks cover what gather_source reads without testing; with false returned, the record
    // may be partly filled and must not be used.
    if (search->header.model == nullptr || search->header.model->data == nullptr) return false;
    const ModelData *d = search->header.model->data;
    if (d->matrix.row_beg == nullptr || d->matrix.row_end == nullptr) return false;
    src->search = search;
    src->point = point;
    src->lb = mip_domain_lb(search);
    src->ub = mip_domain_ub(search);
    src->types = mip_working_types(search);
    if (src->lb == nullptr || src->ub == nullptr || src->types == nullptr) return false;
    const ImplicationTable *table = search->parts.implications;
    const ImplicationStore *store = table != nullptr ? table->store : nullptr;
    // Both global arrays are set together or not at all, which is what bound_is_global relies on.
    if (store != nullptr && !store->global_lower.empty() && !store->global_upper.empty()) {
        src->global_lb = store->global_lower.data();
        src->global_ub = store->global_upper.data();
    }
    src->best_lower = best_lower;
    src->best_upper = best_upper;
    src->columns = d->num_vars;
    src->rows = d->num_constrs;
    const CutManager *cm = search->parts.cut_manager;
    // The count is taken as it stands now; with use_pool at 0 the source offers model rows alone.
    src->pool_rows = use_pool != 0 && cm != nullptr ? cm->active.list.count : 0;
    return true;
}

// Prepares an empty cache for codes 0 to codes - 1. Rows are built on first request by
// integer_row_get and stored back to back in ind and val.
int integer_row_cache_init(Env *env, IntegerRowCache *cache, int32_t codes, int32_t columns) {
    cache->codes = codes;
    cache->used = 0;
    const int64_t c = std::max<int64_t>(codes, 1);
    KSM_TRY(cache->offset.reserve(env, c));
    KSM_TRY(cache->length.reserve(env, c));
    KSM_TRY(cache->rhs.reserve(env, c));
    KSM_TRY(cache->slack.reserve(env, c));
    KSM_TRY(cache->node_bounds.reserve_zeroed(env, c));
    KSM_TRY(cache->rank.reserve_zeroed(env, c));
    // -1 means not built yet, while 0 means built and empty, so an unusable row is not built again
    // at each request.
    for (int32_t k = 0; k < codes; k++) cache->length[k] = -1;
    // Zeroed so that the first lookup in gather_source reads a valid index, though its value need
    // not mean anything.
    KSM_TRY(cache->position.reserve_zeroed(env, std::max(columns, 1)));
    KSM_TRY(cache->build_ind.reserve(env, std::max(columns, 1)));
    KSM_TRY(cache->build_val.reserve(env, std::max(columns, 1)));
    // A starting size; integer_row_get enlarges both arrays together as rows are added.
    KSM_TRY(cache->ind.reserve(env, 64));
    KSM_TRY(cache->val.reserve(env, 64));
    return 0;
}

// Builds the row of code once and answers later requests from the cache. The view points into the
// shared arrays, which a later build may enlarge and so move; use a view before asking for another
// row.
int integer_row_get(Env *env, IntegerRowCache *c, const IntegerRowSource *src,
                    const IntegerRowRules *rules, int32_t code, IntegerRowView *out,
                    WorkCounter *work) {
    *out = IntegerRowView{};
    // A code outside the cache gives the empty view and 0, the same answer as an unusable row.
    if (code < 0 || code >= c->codes) return 0;
    if (c->length[code] < 0) {
        int32_t len = 0, node_bounds = 0, rank = 0;
        double rhs = 0.0;
        bool empty = true;
        gather_source(c, src, code, rules, &len, &rhs, &node_bounds, &rank, &empty, work);
        int32_t *bi = c->build_ind.data();
        double *bv = c->build_val.data();
        const double *lb = src->lb;
        const double *ub = src->ub;
        const double *x = src->point;
        // Strengthening works in place on the build arrays and may change the length and the
        // right-hand side, so both are read back.
        if (!empty && len > 0 && env->pv.KEST_PAR_MIPCOESTRENGTH != 0) {
            int changed = 0;
            DerivedRow derived{.len = len, .ind = bi, .val = bv, .rhs = rhs, .lb = lb, .ub = ub,
                               .vtype = src->types};
            KSM_TRY(derive_cut_from_row(env, &derived, env->pv.KEST_PAR_PREPOWER, CUT_DERIVE_FULL,
                                        &changed, work));
            len = derived.len;
            rhs = derived.rhs;
        }
        charge(work, len);
        // Tested after the strengthening, which may have changed the coefficients.
        for (int32_t e = 0; e < len && !empty; e++)
            if (std::fabs(bv[e]) > MAX_COEF) empty = true;
        int32_t kept = 0;
        if (!empty) {
            // Round the coefficients down over x - lb >= 0.
            double shift = 0.0, kept_shift = 0.0;
            // With y = x - lb >= 0, lowering a coefficient keeps the row valid, and an integer
            // left side allows the right side to be rounded down. For 2.5x + 1.3y <= 7.9 with lb 1
            // and 0: shift is 2.5, floor(5.4) = 5, kept_shift is 2, giving 2x + y <= 7.
            for (int32_t e = 0; e < len; e++) {
                const int32_t j = bi[e];
                const double a = bv[e];
                if (lb[j] != 0.0) shift += a * lb[j];
                // The 1e-10 keeps a value such as 2.99999999999 at 3 instead of losing a whole
                // unit to round-off.
                const double r = std::floor(a + 1e-10);
                if (r == 0.0) continue;
                if (lb[j] != 0.0) kept_shift += r * lb[j];
                // kept never passes e, so writing the kept entries over the front of the build
                // arrays does not destroy unread ones.
                bi[kept] = j;
                bv[kept] = r;
                kept++;
            }
            charge(work, 4.0 * len + 3.0 * kept);
            // shift covers every column and kept_shift just those that stay, so the lower bounds
            // of dropped columns remain accounted for in the right-hand side.
            rhs = std::floor(rhs - shift + 1e-4) + kept_shift;
            if (rules->divide_by_gcd != 0 && kept > 0) {
                const double g = dbl_vector_gcd(kept, bv);
                // Dividing integer coefficients by their common divisor allows one more rounding:
                // 4x + 6y <= 9 becomes 2x + 3y <= 4. A divisor outside the range is ignored.
                if (g != 1.0 && g > 0.001 && g < 10000.0) {
                    for (int32_t e = 0; e < kept; e++) bv[e] = std::floor((bv[e] + 1e-10) / g);
                    rhs = std::floor((rhs + 1e-4) / g);
                }
            }
            const int32_t k = rules->raise_modulus;
            // Adds (k - r) times x <= ub for a column at its upper bound, which makes its
            // coefficient a multiple of k without costing slack. For k = 5, coefficient 7 and ub =
            // 1 it becomes 10 and the right-hand side grows by 3.
            if (k > 0) {
                for (int32_t e = 0; e < kept; e++) {
                    const int32_t j = bi[e];
                    const int32_t r = mod_k_residue(bv[e], k);
                    if (r != 0 && x[j] > ub[j] - env->pv.IntFeasTol &&
                        std::fabs(ub[j]) < INFINITE_BOUND) {
                        bv[e] += k - r;
                        rhs += (k - r) * ub[j];
                    }
                }
                charge(work, 4.0 * kept);
            }
            // Checked on the kept columns, after the rounding, since these are the ones whose
            // lower bounds are used again for residues.
            for (int32_t e = 0; e < kept && !empty; e++)
                if (lb[bi[e]] < LOWEST_BOUND) empty = true;
            charge(work, 2.0 * kept);
        }
        if (empty) kept = 0;
        // The slack is that of the rounded row, not of its source, so it can be smaller and even
        // slightly negative where the rounding cuts off the point.
        double slack = rhs;
        for (int32_t e = 0; e < kept; e++) slack -= bv[e] * x[bi[e]];
        charge(work, 3.0 * kept);
        if (c->used + kept > c->ind.capacity()) {
            // At least doubling keeps the number of moves low when many rows are added; a single
            // long row can ask for more.
            const int64_t need = std::max<int64_t>(2 * c->ind.capacity(), c->used + kept);
            KSM_TRY(c->ind.reserve(env, need));
            KSM_TRY(c->val.reserve(env, need));
        }
        c->offset[code] = c->used;
        for (int32_t e = 0; e < kept; e++) {
            c->ind[c->used + e] = bi[e];
            c->val[c->used + e] = bv[e];
        }
        c->used += kept;
        // From here the code counts as built. This comes after the last allocation, so a failure
        // above leaves the row to be built again.
        c->length[code] = kept;
        c->rhs[code] = empty ? 0.0 : rhs;
        c->slack[code] = empty ? 0.0 : slack;
        c->node_bounds[code] = uint8_t(node_bounds);
        c->rank[code] = rank;
    }
    out->len = c->length[code];
    out->ind = c->ind.data() + c->offset[code];
    out->val = c->val.data() + c->offset[code];
    out->rhs = c->rhs[code];
    out->slack = c->slack[code];
    out->node_bounds = c->node_bounds[code];
    out->rank = c->rank[code];
    return 0;
}

// The nearest residue in 0 to k - 1, also for negative values: -3 modulo 5 is -3 + 5 = 2. A value
// like 4.9999999 rounds to 5 and is folded back to 0 by the test below.
int32_t mod_k_residue(double value, int32_t k) {
    const double r = value - k * std::floor(value / k);
    int32_t v = int32_t(std::llround(r));
    if (v >= k) v -= k;
    if (v < 0) v += k;
    return v;
}

namespace {

}  // namespace

// The t with v * t = -1 modulo k, so that adding t times a row with entry v to one with entry 1
// clears the column. For k = 5 and v = 2 the inverse is 3 and t = 2. Other moduli give 0, and
// mod_k_eliminate then adds nothing.
int32_t mod_k_negated_inverse(int32_t v, int32_t k) {
    if (v <= 0 || v >= k) return 0;
    switch (k) {
        case 2:
        case 3:
        case 5:
        case 7:
        case 11:
        case 13:
            return (k - int_mod_inverse(v, k)) % k;
        default:
            return 0;
    }
}

namespace {

// Reuses entries freed by mod_k_reclaim first, chained through next_in_row. Growing may move the
// entries, so references into them must not be held across this call; -1 means that growing
// failed.
int32_t take_entry(ModKSystem *s) {
    if (s->free_entry >= 0) {
        const int32_t e = s->free_entry;
        s->free_entry = s->entries[e].next_in_row;
        return e;
    }
    if (s->entry_used >= s->entries.capacity()) {
        if (s->entries.grow(s->env, s->entry_used + 1) != 0) return -1;
    }
    return int32_t(s->entry_used++);
}

// Puts the new entry at the head of both its row list and its column list. A walk already under
// way in either list therefore does not meet it.
int link_entry(ModKSystem *s, int32_t row, int32_t column, int32_t value) {
    const int32_t e = take_entry(s);
    if (e < 0) return ERR_OUT_OF_MEMORY;
    ModKEntry &en = s->entries[e];
    en.value = value;
    en.row = row;
    en.column = column;
    en.next_in_row = s->rows.head[row];
    en.next_in_column = s->cols.head[column];
    s->rows.head[row] = e;
    s->cols.head[column] = e;
    s->rows.nnz[row]++;
    s->cols.count[column]++;
    // live counts the dead entries too until mod_k_reclaim takes them off, so it is the number of
    // linked entries rather than of usable ones.
    s->live++;
    return 0;
}

// Marks the entry dead by its column but leaves both links, so walks that stand on it can go on. A
// second call on the same entry changes nothing, which keeps the counts right.
void kill_entry(ModKSystem *s, int32_t e) {
    ModKEntry &en = s->entries[e];
    if (en.column < 0) return;
    s->rows.nnz[en.row]--;
    s->cols.count[en.column]--;
    en.column = -1;
    s->dead++;
}

// Room for n codes and n multipliers; the arena is compacted into a larger
// one when full.  Returns the start or -1 on failure.
int64_t origin_alloc(ModKSystem *s, int64_t n) {
    // A block is n codes followed by n multipliers, hence 2 * n places.
    if (s->origin_used + 2 * n <= s->origins.capacity()) {
        const int64_t at = s->origin_used;
        s->origin_used += 2 * n;
        return at;
    }
    int64_t total = 0;
    for (int32_t r = 0; r < s->row_count; r++) total += 2 * s->rows.origin_count[r];
    // total already counts codes and multipliers. With total = 100, n = 3 and an old capacity of
    // 104 the new size is max(206, min(124, 1e8)) = 206.
    const int64_t cap = std::max<int64_t>(2 * total + 2 * n,
                                          std::min<int64_t>(int64_t(1.2 * double(s->origins.capacity())),
                                                            int64_t(1e8)));
    EnvArray<int32_t> fresh;
    if (fresh.reserve(s->env, std::max<int64_t>(cap, 2 * total + 2 * n)) != 0) return -1;
    int64_t used = 0;
    // Compaction gives the rows new starting places, so pointers into the arena taken before this
    // call must be fetched again.
    for (int32_t r = 0; r < s->row_count; r++) {
        const int32_t cnt = s->rows.origin_count[r];
        const int64_t from = s->rows.origin_begin[r];
        for (int64_t q = 0; q < 2 * cnt; q++) fresh[used + q] = s->origins[from + q];
        s->rows.origin_begin[r] = used;
        used += 2 * cnt;
    }
    charge(s->work, double(total));
    s->origins = std::move(fresh);
    s->origin_used = used + 2 * n;
    return used;
}

// The distance of column j from its nearer bound at the point, and whether
// that bound is the upper one.
double nearer_bound(const ModKSystem *s, int32_t j, bool *at_upper) {
    *at_upper = false;
    // Without a point the distance is 0 at the lower bound, so absorbing a column then costs no
    // slack.
    if (s->point == nullptr) return 0.0;
    const double x = s->point[j];
    const double down = x - s->lb[j];
    const double up = s->ub[j] - x;
    if (up < down) {
        *at_upper = true;
        // A point slightly outside its bounds counts as lying on them, which keeps the slack from
        // shrinking.
        return std::max(up, 0.0);
    }
    return std::max(down, 0.0);
}

// Brings the row's place in the heap in line with its present state: it enters, moves or leaves.
// Call it after any change of entries, slack or origins; before the heap exists it does nothing.
void row_key(ModKSystem *s, int32_t r) {
    if (s->heap == nullptr) return;
    const bool present = heap_contains(s->heap, r) != 0;
    const int32_t nnz = s->rows.nnz[r];
    const double slack = s->rows.slack[r];
    const int32_t origins = s->rows.origin_count[r];
    bool candidate = nnz > 0;
    double key = 0.0;
    if (candidate) {
        if (s->rules.slack_rows_in_heap != 0) {
            // Tight rows rank by origins in steps of ten, then by entries; rows with slack are
            // pushed away by row_count. With 50 rows, a tight row of 3 entries and 25 origins gets
            // -2.000003, and one with slack 0.2 gets -50.2.
            key = slack >= 1e-6 ? -(slack + double(s->row_count))
                                : -(nnz * 1e-6 + double(origins / 10));
        } else {
            // In this mode only tight rows serve as pivots, and with tracking on, only those made
            // from few enough source rows.
            candidate = slack < 1e-6 &&
                        (s->rules.track_origins == 0 || origins < s->rules.max_origins);
            key = -double(nnz);
        }
    }
    if (!candidate) {
        if (present) heap_remove(s->heap, r);
    } else if (present) {
        heap_update_dbl(s->heap, r, key);
    } else {
        heap_push_dbl(s->heap, r, key);
    }
}

// Declared early because absorbing and deleting call each other: an absorbed column can push a row
// past the slack limit, and the deletion can leave further single columns. depth bounds that
// chain.
void delete_row_cascading(ModKSystem *s, int32_t r, int32_t depth);

// After a row's slack grew: the zero-half variant deletes a row past the
// limit, absorbing the columns it leaves with one entry.
void check_slack(ModKSystem *s, int32_t r, int32_t depth) {
    if (s->rules.delete_slack_rows != 0 && s->rows.nnz[r] >= 0 &&
        s->rows.slack[r] > s->slack_limit)
        delete_row_cascading(s, r, depth);
}

// Dead entries stay in the column list until the sweep, so the head need not be usable even if the
// count is 1.
int32_t first_live_in_column(ModKSystem *s, int32_t j) {
    for (int32_t e = s->cols.head[j]; e >= 0; e = s->entries[e].next_in_column) {
        if (s->entries[e].column >= 0) return e;
        charge(s->work, 22.0);
    }
    return -1;
}

// Takes a column out of one row by placing it at its nearer bound, paying for the distance in
// slack. The rest of the system is untouched unless the row then exceeds the slack limit and is
// deleted.
void absorb(ModKSystem *s, int32_t e, int32_t depth) {
    ModKEntry &en = s->entries[e];
    if (en.column < 0) return;
    const int32_t r = en.row;
    const int32_t j = en.column;
    const int32_t k = s->rules.k;
    const int32_t v = en.value;
    bool at_upper = false;
    const double dist = nearer_bound(s, j, &at_upper);
    if (at_upper) {
        // At the upper bound, k - v times x <= ub is added, which makes the entry 0 modulo k. For
        // k = 5, v = 3, a range of 4, residue 2 and distance 0.1, the residue becomes (4 * 2 + 2)
        // % 5 = 0 and the slack grows by 0.2.
        const int32_t range = mod_k_residue(s->ub[j] - s->lb[j], k);
        s->rows.rhs[r] = double((range * (k - v) + int32_t(s->rows.rhs[r])) % k);
        s->rows.slack[r] += dist * (k - v);
    } else {
        s->rows.slack[r] += dist * v;
    }
    kill_entry(s, e);
    charge(s->work, 7.0);
    // Past the limit no violated cut can come from this row any more, so it goes; the rule picks
    // whether its columns are followed up.
    if (s->rows.slack[r] > s->slack_limit) {
        if (s->rules.delete_slack_rows != 0)
            delete_row_cascading(s, r, depth);
        else
            mod_k_delete_row(s, r);
    }
    // Also correct after a deletion, as a row without live entries is no candidate for the heap.
    row_key(s, r);
}

void delete_row_cascading(ModKSystem *s, int32_t r, int32_t depth) {
    if (s->rows.nnz[r] < 0) return;
    // Kill first, then absorb the columns left with one entry.
    int32_t first = -1;
    for (int32_t e = s->rows.head[r]; e >= 0; e = s->entries[e].next_in_row) {
        charge(s->work, 23.0);
        if (s->entries[e].column < 0) continue;
        const int32_t j = s->entries[e].column;
        kill_entry(s, e);
        // Remember the column in the dead entry's value slot for the walk below.
        s->entries[e].value = -(j + 1);
        if (first < 0) first = e;
    }
    // -1 marks a deleted row, unlike 0, which is a row with no columns left that can still give a
    // cut.
    s->rows.nnz[r] = -1;
    if (s->heap != nullptr && heap_contains(s->heap, r)) heap_remove(s->heap, r);
    // At this depth the cascade ends: the row is gone, but columns left with one entry are not
    // absorbed.
    if (depth >= 100) return;
    // The second walk has to wait until the whole row is dead, since only then do the column
    // counts show which columns are down to a single entry.
    for (int32_t e = s->rows.head[r]; e >= 0; e = s->entries[e].next_in_row) {
        const int32_t v = s->entries[e].value;
        if (v >= 0) continue;
        const int32_t j = -v - 1;
        s->entries[e].value = 0;
        if (s->cols.count[j] == 1) {
            const int32_t f = first_live_in_column(s, j);
            if (f >= 0) absorb(s, f, depth + 1);
        }
    }
}

}  // namespace

int mod_k_create(Env *env, ModKSystem *sys, const ModKRules *rules, const ModKColumns *over,
                 int32_t row_capacity, int32_t codes, WorkCounter *work) {
    const int32_t columns = over->count;
    sys->env = env;
    sys->work = work;
    sys->rules = *rules;
    // Rounding gains at most the residue k - 1, so a row with slack s gives a violation of at most
    // (k - 1 - s) / k. The limit sits half a unit lower: 0.5 for k = 2 and 3.5 for k = 5.
    sys->slack_limit = rules->k - 1.5;
    sys->lb = over->lb;
    sys->ub = over->ub;
    sys->point = over->point;
    sys->int_tol = over->int_tol;
    sys->row_capacity = row_capacity;
    sys->row_count = 0;
    sys->columns = columns;
    const int64_t w = std::max(row_capacity, 1);
    KSM_TRY(sys->rows.head.reserve(env, w));
    KSM_TRY(sys->rows.nnz.reserve(env, w));
    KSM_TRY(sys->rows.rhs.reserve(env, w));
    KSM_TRY(sys->rows.slack.reserve(env, w));
    KSM_TRY(sys->rows.origin_begin.reserve(env, w));
    KSM_TRY(sys->rows.origin_count.reserve_zeroed(env, w));
    KSM_TRY(sys->cols.head.reserve(env, std::max(columns, 1)));
    KSM_TRY(sys->cols.count.reserve_zeroed(env, std::max(columns, 1)));
    for (int32_t j = 0; j < columns; j++) sys->cols.head[j] = -1;
    // Only a first guess; take_entry enlarges the array when needed.
    KSM_TRY(sys->entries.reserve(env, int64_t(row_capacity / 2 + columns) / 8 + 10));
    // mark is indexed by column in some methods and by code in others, so it has to cover the
    // larger range. It starts at zero, and its users rely on finding it zero.
    sys->mark_size = std::max({row_capacity, columns, codes, 1});
    KSM_TRY(sys->mark.reserve_zeroed(env, sys->mark_size));
    if (rules->track_origins != 0) KSM_TRY(sys->origins.reserve(env, 8 * w));
    return 0;
}

void mod_k_free(ModKSystem *sys) {
    // The heap is released first, because resetting the record would lose the pointer to it.
    if (sys->heap != nullptr) heap_free(sys->env, &sys->heap);
    *sys = ModKSystem{};
}

int mod_k_new_row(ModKSystem *s, int32_t code, double slack, int32_t len, const int32_t *cols,
                  const int32_t *residues, int32_t rho, int32_t *row_out) {
    if (row_out != nullptr) *row_out = -1;
    // A full system drops the row without an error; *row_out stays -1.
    if (s->row_count >= s->row_capacity) return 0;
    const int32_t r = s->row_count++;
    s->rows.head[r] = -1;
    s->rows.nnz[r] = 0;
    s->rows.rhs[r] = double(rho);
    // Slack of 1e-4 or less, negative values included, counts as tight.
    s->rows.slack[r] = slack > 1e-4 ? slack : 0.0;
    // Set before origin_alloc, which may compact the arena over all rows including this one and
    // must find an empty block here.
    s->rows.origin_count[r] = 0;
    s->rows.origin_begin[r] = 0;
    if (s->rules.track_origins != 0) {
        const int64_t at = origin_alloc(s, 1);
        if (at < 0) return ERR_OUT_OF_MEMORY;
        s->rows.origin_begin[r] = at;
        s->rows.origin_count[r] = 1;
        s->origins[at] = code;
        // The row starts as one times its own source code; mod_k_add_multiple builds its
        // combinations from this.
        s->origins[at + 1] = 1;
    }
    for (int32_t q = 0; q < len; q++) KSM_TRY(link_entry(s, r, cols[q], residues[q]));
    charge(s->work, 12.0 * len);
    // Just the row before is compared, which catches repeats that arrive side by side;
    // mod_k_remove_duplicates finds the others. The dropped row keeps its number, so row_count
    // does not go back.
    if (s->rules.drop_repeated_row != 0 && r > 0 && mod_k_rows_identical(s, r, r - 1)) {
        mod_k_delete_row(s, r);
        return 0;
    }
    if (row_out != nullptr) *row_out = r;
    return 0;
}

// Compares columns and values, not right-hand sides or slacks. Equal counts are required first, so
// it is enough to find each entry of r1 in r2.
bool mod_k_rows_identical(ModKSystem *s, int32_t r1, int32_t r2) {
    if (s->rows.nnz[r1] != s->rows.nnz[r2] || s->rows.nnz[r1] < 0) return false;
    int32_t *mark = s->mark.data();
    for (int32_t e = s->rows.head[r1]; e >= 0; e = s->entries[e].next_in_row)
        if (s->entries[e].column >= 0) mark[s->entries[e].column] = -1;
    // Values are written only over the -1 left by r1, so a column missing from r2 keeps -1, which
    // is no residue, and a column missing from r1 gets no mark that would need clearing.
    for (int32_t e = s->rows.head[r2]; e >= 0; e = s->entries[e].next_in_row)
        if (s->entries[e].column >= 0 && mark[s->entries[e].column] == -1)
            mark[s->entries[e].column] = s->entries[e].value;
    bool same = true;
    for (int32_t e = s->rows.head[r1]; e >= 0; e = s->entries[e].next_in_row) {
        const ModKEntry &en = s->entries[e];
        if (en.column < 0) continue;
        if (mark[en.column] != en.value) same = false;
    }
    for (int32_t e = s->rows.head[r1]; e >= 0; e = s->entries[e].next_in_row)
        if (s->entries[e].column >= 0) mark[s->entries[e].column] = 0;
    charge(s->work, 70.0 * s->rows.nnz[r1]);
    return same;
}

// Deletes without following up the columns left with one entry, unlike delete_row_cascading. A
// second call returns at once.
void mod_k_delete_row(ModKSystem *s, int32_t r) {
    if (s->rows.nnz[r] < 0) return;
    for (int32_t e = s->rows.head[r]; e >= 0; e = s->entries[e].next_in_row) {
        kill_entry(s, e);
        charge(s->work, 23.0);
    }
    s->rows.nnz[r] = -1;
    if (s->heap != nullptr && heap_contains(s->heap, r)) heap_remove(s->heap, r);
}

// Replaces row by row + m * other modulo k, together with its right-hand side, slack and origins.
// The heap key is not brought up to date here; the caller does that.
int mod_k_add_multiple(ModKSystem *s, int32_t row, int32_t other, int32_t m) {
    const int32_t k = s->rules.k;
    m = ((m % k) + k) % k;
    if (m == 0 || row == other) return 0;
    int32_t *mark = s->mark.data();
    for (int32_t e = s->rows.head[other]; e >= 0; e = s->entries[e].next_in_row) {
        const ModKEntry &en = s->entries[e];
        if (en.column >= 0) mark[en.column] = (en.value * m) % k + k;  // k .. 2k-1: set
        charge(s->work, 23.0);
    }
    // The row's own entries: dead ones unlinked, the others combined.
    int32_t prev = -1;
    for (int32_t e = s->rows.head[row]; e >= 0;) {
        ModKEntry &en = s->entries[e];
        // Read before the entry may be unlinked, so the walk can continue after a change.
        const int32_t next = en.next_in_row;
        charge(s->work, 23.0);
        if (en.column >= 0 && mark[en.column] != 0) {
            const int32_t add = mark[en.column] - k;
            mark[en.column] = 0;
            // For k = 5, an entry 3, other's entry 4 and m = 3, the mark is 12 % 5 + 5 = 7, the
            // addition 2, and the new value 0, so the entry dies.
            en.value = (en.value + add) % k;
            if (en.value == 0) kill_entry(s, e);
        }
        if (en.column < 0) {
            // Unlinked from the row only; the column list keeps it until the
            // sweep, so it is not reused before then.
            if (prev < 0)
                s->rows.head[row] = next;
            else
                s->entries[prev].next_in_row = next;
        } else {
            prev = e;
        }
        e = next;
    }
    for (int32_t e = s->rows.head[other]; e >= 0; e = s->entries[e].next_in_row) {
        const ModKEntry &en = s->entries[e];
        charge(s->work, 26.0);
        if (en.column < 0 || mark[en.column] == 0) continue;
        // Value and column are copied before link_entry, which may move the entries and leave en
        // pointing at old storage. Marks still set here belong to columns that row did not have.
        const int32_t v = mark[en.column] - k;
        const int32_t j = en.column;
        mark[j] = 0;
        // With a composite k the product of two nonzero residues can be 0, and a zero entry must
        // not be linked.
        if (v != 0) KSM_TRY(link_entry(s, row, j, v));
    }
    s->rows.rhs[row] = double((m * int32_t(s->rows.rhs[other]) + int32_t(s->rows.rhs[row])) % k);
    // Slacks are not reduced modulo k: they are real distances, and m in 1 to k - 1 scales them
    // with the row.
    s->rows.slack[row] += m * s->rows.slack[other];
    if (s->rules.track_origins != 0) {
        const int32_t cr = s->rows.origin_count[row];
        const int32_t co = s->rows.origin_count[other];
        // Room for the case that no code is shared. The row pointers are taken after this call
        // because it may move the arena.
        const int64_t at = origin_alloc(s, int64_t(cr) + co);
        if (at < 0) return ERR_OUT_OF_MEMORY;
        // mark is indexed by code here; it is zero again on the way out.
        const int32_t *rc = s->origins.data() + s->rows.origin_begin[row];
        const int32_t *oc = s->origins.data() + s->rows.origin_begin[other];
        for (int32_t q = 0; q < cr; q++) mark[rc[q]] = rc[cr + q] + k;
        for (int32_t q = 0; q < co; q++) {
            const int32_t prior = mark[oc[q]] != 0 ? mark[oc[q]] - k : 0;
            // A code found in both rows gets the sum of its multipliers: 2 in row and 4 in other
            // with m = 2 give (8 + 2) % 5 = 0, and the code drops out below.
            mark[oc[q]] = (m * oc[co + q] + prior) % k + k;
        }
        charge(s->work, 5.0 * (cr + co));
        int32_t n = 0;
        int32_t *codes = s->origins.data() + at;
        // Codes first into the block's code half, multipliers after: the
        // multipliers of n codes go to codes[cr + co + q] then move down.
        int32_t *mult = codes + cr + co;
        for (int32_t q = 0; q < cr; q++) {
            const int32_t c = rc[q];
            if (mark[c] > k) {
                codes[n] = c;
                mult[n] = mark[c] - k;
                n++;
            }
            // Clearing right after the code is handled also keeps a shared code from being written
            // a second time in the loop over other's codes.
            mark[c] = 0;
        }
        for (int32_t q = 0; q < co; q++) {
            const int32_t c = oc[q];
            if (mark[c] > k) {
                codes[n] = c;
                mult[n] = mark[c] - k;
                n++;
            }
            mark[c] = 0;
        }
        // Since n is at most cr + co, copying upwards reads each multiplier before its place can
        // be overwritten. The block then has the layout that mod_k_origins describes: n codes,
        // then n multipliers.
        for (int32_t q = 0; q < n; q++) codes[n + q] = mult[q];
        charge(s->work, 8.0 * (cr + co));
        s->rows.origin_begin[row] = at;
        s->rows.origin_count[row] = n;
    }
    if (s->rules.delete_slack_rows != 0) check_slack(s, row, 1);
    return 0;
}

void mod_k_absorb_entry(ModKSystem *s, int32_t entry) { absorb(s, entry, 0); }

// A column found in one row alone cannot be cancelled against another row, so it is settled at its
// nearer bound. This is a single pass: a plain deletion may leave a single column behind the scan
// for a later call.
void mod_k_absorb_singletons(ModKSystem *s) {
    for (int32_t j = 0; j < s->columns; j++) {
        charge(s->work, 2.0);
        if (s->cols.count[j] != 1) continue;
        const int32_t e = first_live_in_column(s, j);
        if (e >= 0) absorb(s, e, 0);
    }
}

int mod_k_remove_duplicates(ModKSystem *s) {
    EnvArray<double> key;
    EnvArray<int32_t> order;
    KSM_TRY(key.reserve(s->env, std::max(s->row_count, 1)));
    KSM_TRY(order.reserve(s->env, std::max(s->row_count, 1)));
    int32_t n = 0;
    for (int32_t r = 0; r < s->row_count; r++) {
        charge(s->work, 3.0);
        if (s->rows.nnz[r] <= 0) continue;
        double sum = 0.0;
        for (int32_t e = s->rows.head[r]; e >= 0; e = s->entries[e].next_in_row) {
            const ModKEntry &en = s->entries[e];
            // A cheap fingerprint: entries 1 in column 0 and 2 in column 3 give 2 / 1 + 3 / 4 =
            // 2.75. Different rows may share a key, so mod_k_rows_identical decides.
            if (en.column >= 0) sum += double(en.value + 1) / double(en.column + 1);
            charge(s->work, 23.0);
        }
        order[n] = r;
        key[n] = sum;
        n++;
    }
    // Ascending keys, equal keys by row id so that runs repeat.
    {
        EnvArray<int32_t> idx;
        KSM_TRY(idx.reserve(s->env, std::max(n, 1)));
        for (int32_t q = 0; q < n; q++) idx[q] = q;
        std::stable_sort(idx.data(), idx.data() + n,
                         [&](int32_t a, int32_t b) { return key[a] < key[b]; });
        EnvArray<int32_t> rows_sorted;
        EnvArray<double> keys_sorted;
        KSM_TRY(rows_sorted.reserve(s->env, std::max(n, 1)));
        KSM_TRY(keys_sorted.reserve(s->env, std::max(n, 1)));
        for (int32_t q = 0; q < n; q++) {
            rows_sorted[q] = order[idx[q]];
            keys_sorted[q] = key[idx[q]];
        }
        for (int32_t q = 0; q < n; q++) {
            order[q] = rows_sorted[q];
            key[q] = keys_sorted[q];
        }
    }
    charge(s->work, 5.0 * n);
    const int32_t k = s->rules.k;
    for (int32_t a = 0; a < n; a++) {
        const int32_t r = order[a];
        for (int32_t b = a + 1; b < n && s->rows.nnz[r] > 0; b++) {
            // Keys ascend, so the first one too far off ends the run. The tolerance is there
            // because equal rows may add up their entries in different orders.
            if (std::fabs(key[b] - key[a]) > 1e-10) break;
            const int32_t t = order[b];
            charge(s->work, 5.0);
            // Earlier steps may have emptied, deleted or altered row t since its key was taken, so
            // its present entries are compared.
            if (s->rows.nnz[t] <= 0 || !mod_k_rows_identical(s, r, t)) continue;
            if (s->rows.rhs[r] != s->rows.rhs[t]) {
                // The difference: no columns left, the rhs residues' difference.
                const bool r_receives = s->rows.slack[r] > s->rows.slack[t];
                const int32_t into = r_receives ? r : t;
                const int32_t from = r_receives ? t : r;
                KSM_TRY(mod_k_add_multiple(s, into, from, k - 1));
            } else if (s->rows.slack[t] < s->rows.slack[r] + 1e-6) {
                if (s->rules.delete_slack_rows != 0)
                    delete_row_cascading(s, r, 1);
                else
                    mod_k_delete_row(s, r);
            } else {
                if (s->rules.delete_slack_rows != 0)
                    delete_row_cascading(s, t, 1);
                else
                    mod_k_delete_row(s, t);
            }
        }
    }
    return 0;
}

// Sized by the present row count, so the rows have to be complete before this call.
int mod_k_make_heap(ModKSystem *s) {
    KSM_TRY(heap_create_dbl(s->env, std::max(s->row_count, 1), &s->heap));
    for (int32_t r = 0; r < s->row_count; r++) row_key(s, r);
    return 0;
}

void mod_k_heap_update(ModKSystem *s, int32_t row) { row_key(s, row); }

void mod_k_reclaim(ModKSystem *s) {
    // Sweeps once more than 100 entries are dead and they exceed a quarter of the linked ones:
    // with 500 linked, 126 dead start it and 125 do not.
    if (!(s->dead > 100 && s->live < 4 * s->dead)) return;
    // The row lists are cleaned before the column lists, because the second pass reuses
    // next_in_row for the free chain and would break a row list that still held the entry.
    for (int32_t r = 0; r < s->row_count; r++) {
        int32_t prev = -1;
        for (int32_t e = s->rows.head[r]; e >= 0;) {
            const int32_t next = s->entries[e].next_in_row;
            charge(s->work, 22.0);
            if (s->entries[e].column < 0) {
                if (prev < 0)
                    s->rows.head[r] = next;
                else
                    s->entries[prev].next_in_row = next;
            } else {
                prev = e;
            }
            e = next;
        }
        charge(s->work, 2.0);
    }
    for (int32_t j = 0; j < s->columns; j++) {
        int32_t prev = -1;
        for (int32_t e = s->cols.head[j]; e >= 0;) {
            const int32_t next = s->entries[e].next_in_column;
            charge(s->work, 22.0);
            if (s->entries[e].column < 0) {
                if (prev < 0)
                    s->cols.head[j] = next;
                else
                    s->entries[prev].next_in_column = next;
                // Entries that mod_k_add_multiple already took out of their row are still in their
                // column list, so freeing them here returns each dead entry exactly once.
                s->entries[e].next_in_row = s->free_entry;
                s->free_entry = e;
            } else {
                prev = e;
            }
            e = next;
        }
        charge(s->work, 2.0);
    }
    s->live -= s->dead;
    s->dead = 0;
}

// Gaussian elimination modulo k: pops a pivot row, clears one of its columns from the other rows,
// then absorbs that column in the pivot row. The rows stay in the system as sources of cuts; the
// heap must exist already.
int mod_k_eliminate(ModKSystem *s, const ModKLimits *limits) {
    const int32_t k = s->rules.k;
    const double budget = limits->budget;
    const Timer *timer = limits->timer;
    double since_poll = 0.0;
    double row_units = 0.0, origin_units = 0.0;
    // With a timer the polls follow the counter's work.
    double polled_at = s->work != nullptr ? s->work->work : 0.0;
    while (true) {
        bool ask = false;
        // With a timer its limit ends the loop; without one, the work estimated below sets both
        // the polls and the budget.
        if (timer != nullptr) {
            if (timer_limit_reached(timer, s->work)) break;
            const double now = s->work != nullptr ? s->work->work : 0.0;
            if (now - polled_at > POLL_STEP) {
                polled_at = now;
                ask = true;
            }
        } else if (since_poll > POLL_STEP) {
            since_poll = 0.0;
            ask = true;
        }
        if (ask && limits->poll != nullptr && limits->poll(limits->context) == 0) {
            // stopped tells a stop by the search from an exhausted heap, time limit or budget; all
            // of them return 0.
            s->stopped = 1;
            return 0;
        }
        const int32_t r = heap_pop_dbl(s->heap, nullptr);
        if (r < 0) break;
        // Pivot: the first live entry, or the one farthest from its bounds.
        int32_t pivot = -1;
        double widest = -1.0;
        for (int32_t e = s->rows.head[r]; e >= 0; e = s->entries[e].next_in_row) {
            const ModKEntry &en = s->entries[e];
            charge(s->work, 23.0);
            if (en.column < 0 || s->cols.count[en.column] <= 0) continue;
            if (s->rules.widest_pivot == 0) {
                pivot = e;
                break;
            }
            double w = 0.0;
            if (s->point != nullptr) {
                const double x = s->point[en.column];
                // The column farthest from both bounds would cost the most slack to absorb, so it
                // is the one worth eliminating.
                w = std::min(x - s->lb[en.column], s->ub[en.column] - x);
            }
            if (w > widest) {
                widest = w;
                pivot = e;
            }
        }
        if (pivot >= 0) {
            const int32_t j = s->entries[pivot].column;
            const int32_t tp = mod_k_negated_inverse(s->entries[pivot].value, k);
            // The walk ends early if a cascade started by an addition deletes or empties the pivot
            // row itself.
            for (int32_t e = s->cols.head[j]; e >= 0 && s->rows.nnz[r] > 0;) {
                const int32_t next = s->entries[e].next_in_column;
                // A copy, not a reference, because mod_k_add_multiple may enlarge the entries and
                // move them. next is saved for the same walk; entries linked meanwhile go to the
                // head, behind it.
                const ModKEntry en = s->entries[e];
                charge(s->work, 29.0);
                if (en.column >= 0 && en.row != r && s->rows.nnz[en.row] > 0) {
                    const int32_t srow = en.row;
                    // For k = 5 and pivot entry 2, tp is 2; an entry 3 gives m = 6 % 5 = 1, and 3
                    // + 1 * 2 = 5 vanishes modulo 5.
                    const int32_t m = (en.value * tp) % k;
                    KSM_TRY(mod_k_add_multiple(s, srow, r, m));
                    // The addition may have deleted the row for its slack, in which case it has
                    // already left the heap.
                    if (s->rows.nnz[srow] >= 0) row_key(s, srow);
                    const double units = 10.0 * (s->rows.nnz[r] + std::max(s->rows.nnz[srow], 0)) +
                                         2.0 * (s->rows.origin_count[r] + s->rows.origin_count[srow]);
                    row_units += 10.0 * (s->rows.nnz[r] + std::max(s->rows.nnz[srow], 0));
                    origin_units +=
                        2.0 * (s->rows.origin_count[r] + s->rows.origin_count[srow]);
                    since_poll += units;
                }
                e = next;
            }
            if (s->rules.widest_pivot != 0) {
                // Every column of the pivot row that is left in it alone.
                for (int32_t e = s->rows.head[r]; e >= 0 && s->rows.nnz[r] > 0;
                     e = s->entries[e].next_in_row) {
                    const ModKEntry &en = s->entries[e];
                    charge(s->work, 23.0);
                    if (en.column >= 0 && s->cols.count[en.column] == 1) absorb(s, e, 0);
                }
            } else if (s->entries[pivot].column >= 0) {
                absorb(s, pivot, 0);
            }
        }
        // The popped row goes back with a fresh key if it still has columns, so it can serve as
        // pivot for another one.
        if (s->rules.slack_rows_in_heap != 0 && s->rows.nnz[r] >= 0) row_key(s, r);
        // Done between two pivots, when no walk holds an entry index that the sweep could free.
        mod_k_reclaim(s);
        if (timer == nullptr && (row_units >= budget || origin_units / 2.0 >= budget)) break;
    }
    s->work_done = row_units + origin_units;
    return 0;
}

const int32_t *mod_k_origins(const ModKSystem *s, int32_t row, int32_t *count) {
    *count = s->rows.origin_count[row];
    if (*count == 0) return nullptr;
    return s->origins.data() + s->rows.origin_begin[row];
}

int mod_k_add_code(ModKSystem *s, IntegerRowCache *cache, const IntegerRowSource *src,
                   const IntegerRowRules *rules, int32_t code, int32_t *scratch_cols,
                   int32_t *scratch_res, WorkCounter *work) {
    IntegerRowView row;
    KSM_TRY(integer_row_get(s->env, cache, src, rules, code, &row, work));
    // Covers codes out of range and unusable rows, whose views are empty with right-hand side 0.
    if (row.len == 0 && row.rhs == 0.0) return 0;
    // Rows too slack for a violated cut stay out from the start, as do rows that the point
    // violates by 1e-6 or more.
    if (!(row.slack > -1e-6 && row.slack < s->slack_limit)) return 0;
    if (std::fabs(row.rhs) >= 1e8) return 0;
    const int32_t k = s->rules.k;
    double rhs = row.rhs;
    int32_t n = 0;
    for (int32_t e = 0; e < row.len; e++) {
        const int32_t j = row.ind[e];
        const double a = row.val[e];
        // Residues are taken for the shifted columns x - lb, so each lower bound moves into the
        // right-hand side, even for a column whose own residue is 0.
        if (s->lb[j] != 0.0) rhs -= a * s->lb[j];
        const int32_t v = mod_k_residue(a, k);
        if (v == 0) continue;
        const double x = src->point[j];
        // At its lower bound the shifted column is 0 and adds nothing, so it needs no entry.
        if (!(x - s->lb[j] > s->int_tol)) continue;
        if (!(s->ub[j] - x > s->int_tol)) {
            // At its upper bound: taken there (the mod-k rows were raised
            // already; this handles the zero-half rows).
            rhs -= a * (s->ub[j] - s->lb[j]);
            continue;
        }
        scratch_cols[n] = j;
        scratch_res[n] = v;
        n++;
    }
    charge(work, 4.0 * row.len);
    // The check keeps the value within the range that mod_k_residue and its 32-bit result handle.
    if (std::fabs(rhs) > 2e9) return 0;
    const int32_t rho = mod_k_residue(rhs, k);
    // A row without columns and with residue 0 has nothing to round down, so it cannot lead to a
    // cut.
    if (n > 0 || rho > 0) KSM_TRY(mod_k_new_row(s, code, row.slack, n, scratch_cols, scratch_res, rho, nullptr));
    return 0;
}

// Goes back to the integer rows behind a system row, adds them with their multipliers, divides by
// k and rounds down. From x + y <= 1, x + z <= 1 and y + z <= 1 with k = 2 comes 2x + 2y + 2z <=
// 3, hence x + y + z <= 1.
int mod_k_rebuild_cut(ModKSystem *s, IntegerRowCache *cache, const IntegerRowSource *src,
                      const IntegerRowRules *rules, int32_t row, int32_t *slot, RowCutOut *cut,
                      int32_t *rank, WorkCounter *work) {
    int32_t *len = &cut->count;
    int32_t *ind = cut->ind;
    double *val = cut->val;
    double *rhs_out = &cut->rhs;
    int32_t *node_bounds = &cut->local;
    *len = 0;
    *node_bounds = 0;
    *rank = 0;
    int32_t count = 0;
    const int32_t *origin = mod_k_origins(s, row, &count);
    const int32_t k = s->rules.k;
    double rhs = 0.0;
    int32_t n = 0;
    for (int32_t q = 0; q < count; q++) {
        IntegerRowView ir;
        KSM_TRY(integer_row_get(s->env, cache, src, rules, origin[q], &ir, work));
        // The multipliers lie behind the codes in the same block.
        const double m = origin[count + q];
        if (ir.node_bounds) *node_bounds = 1;
        *rank = std::max(*rank, ir.rank);
        for (int32_t e = 0; e < ir.len; e++) {
            const int32_t j = ir.ind[e];
            // slot must hold -1 for every column on entry; it maps a column to its place in the
            // cut, and the loop below restores it.
            if (slot[j] < 0) {
                slot[j] = n;
                ind[n] = j;
                val[n] = 0.0;
                n++;
            }
            val[slot[j]] += m * ir.val[e];
        }
        rhs += m * ir.rhs;
        charge(work, 6.0 * ir.len + 3.0);
    }
    const double *x = src->point;
    const double *lb = s->lb;
    const double *ub = s->ub;
    for (int32_t e = 0; e < n; e++) {
        const int32_t j = ind[e];
        slot[j] = -1;
        const int32_t r = mod_k_residue(val[e], k);
        // A column nearer to its upper bound is raised to a multiple of k by adding (k - r) times
        // x <= ub, mirroring the choice made in absorb. Otherwise the division rounds its
        // coefficient down, which costs little near the lower bound.
        if (r != 0 && ub[j] - x[j] < x[j] - lb[j] && std::fabs(ub[j]) < INFINITE_BOUND) {
            val[e] += k - r;
            rhs += (k - r) * ub[j];
        }
    }
    double shift = 0.0, kept_shift = 0.0;
    int32_t kept = 0;
    for (int32_t e = 0; e < n; e++) {
        const int32_t j = ind[e];
        const double a = val[e] / k;
        if (lb[j] != 0.0) shift += a * lb[j];
        // The same rounding over x - lb >= 0 as in integer_row_get, now on coefficients that k
        // need not divide.
        const double f = std::floor(a + 1e-10);
        if (f == 0.0) continue;
        if (lb[j] != 0.0) kept_shift += f * lb[j];
        ind[kept] = j;
        val[kept] = f;
        kept++;
    }
    charge(work, 4.0 * n + 3.0 * kept);
    *rhs_out = std::floor(rhs / k - shift + 1e-4) + kept_shift;
    *len = kept;
    for (int32_t e = 0; e < kept && *node_bounds == 0; e++)
        if (!bound_is_global(src, ind[e])) *node_bounds = 1;
    return 0;
}

int integer_row_cut_add(MipNode *node, const CutOffer *offer, int32_t local, int32_t *found,
                        WorkCounter *work) {
    const int32_t depth = node->record != nullptr ? node->record->depth : 0;
    // A local cut belongs to its node, but at depth 0 it goes in without an owner, like a global
    // one.
    MipNode *owner = local != 0 && depth > 0 ? node : nullptr;
    // Every cut the pool takes counts, also one the buffer drops as a copy
    // of a cut it holds: the count tells the round that the class found
    // something, which the mod-k calls after zero-half go by.
    KSM_TRY(add_ranked_cut_to_pool(node, owner, offer, nullptr, work));
    if (found != nullptr) (*found)++;
    return 0;
}

namespace {

// Carries the search and the counter through the untyped context pointer of ModKLimits.
struct SearchPoll {
    MipSearch *search;
    WorkCounter *work;
};

int poll_search_status(void *context) {
    SearchPoll *p = static_cast<SearchPoll *>(context);
    // mod_k_eliminate stops on 0, so every status other than 1 ends the elimination.
    return mip_check_status(p->search, p->work) == 1 ? 1 : 0;
}

}  // namespace

// The order matters. Absorbing single columns makes more rows equal, removing duplicates leaves
// new single columns, and the heap comes last so that its keys describe the settled rows.
int mod_k_settle_and_eliminate(ModKSystem *sys, MipSearch *search, const Timer *timer,
                               double *budget, WorkCounter *work) {
    mod_k_absorb_singletons(sys);
    KSM_TRY(mod_k_remove_duplicates(sys));
    mod_k_absorb_singletons(sys);
    KSM_TRY(mod_k_make_heap(sys));
    SearchPoll poll{search, work};
    ModKLimits limits;
    limits.timer = timer;
    limits.poll = poll_search_status;
    // poll lives on this stack frame, which is enough because the elimination ends before the
    // function returns.
    limits.context = &poll;
    if (timer == nullptr)
        limits.budget = 10.0 * double(search->header.model->data->num_nzs) + 1e7;
    *budget = limits.budget;
    return mod_k_eliminate(sys, &limits);
}

// Measures how much source data a rebuild of this row reads. Codes outside the cache and rows that
// are empty or not built count as 0.
int64_t mod_k_origin_entries(const ModKSystem *sys, const IntegerRowCache *cache, int32_t row) {
    int32_t origins = 0;
    const int32_t *codes = mod_k_origins(sys, row, &origins);
    int64_t entries = 0;
    for (int32_t o = 0; o < origins; o++) {
        const int32_t code = codes[o];
        if (code >= 0 && code < cache->codes && cache->length[code] > 0)
            entries += cache->length[code];
    }
    return entries;
}

// Turns the rows left after the elimination into cuts. Each is first freed of its remaining
// columns, then offered to the wanted callback, and only an accepted row is rebuilt from its
// sources and added to the node's pool.
int mod_k_extract_cuts(MipNode *node, MipSearch *search, ModKSystem *sys, IntegerRowCache *cache,
                       const IntegerRowSource *src, const IntegerRowRules *rules, double budget,
                       const ModKExtraction *how, int32_t *found, WorkCounter *work) {
    Env *env = search->header.env;
    const int32_t n = src->columns;
    EnvArray<int32_t> slot, ind;
    EnvArray<double> val;
    KSM_TRY(slot.reserve(env, std::max(n, 1)));
    KSM_TRY(ind.reserve(env, std::max(n, 1)));
    KSM_TRY(val.reserve(env, std::max(n, 1)));
    // The state mod_k_rebuild_cut expects at its first call and restores for the next.
    for (int32_t j = 0; j < n; j++) slot[j] = -1;
    const double extract_start = work->work;
    // Without a timer the extraction may use 1.2 times the elimination's budget, converted by the
    // counter's rate so that it compares with work->work.
    const double extract_limit = 1.2 * budget * work->rate;
    double progress = 0.0, polled_at = 0.0;
    for (int32_t r = 0; r < sys->row_count; r++) {
        if (how->timer != nullptr) {
            if (timer_limit_reached(how->timer, work)) break;
            if (progress - polled_at > POLL_STEP) {
                polled_at = progress;
                if (mip_check_status(search, work) != 1) break;
            }
        } else if (work->work - extract_start > extract_limit) {
            break;
        }
        // Tested at each turn, since absorbing entries of an earlier row can delete later ones in
        // a cascade.
        if (sys->rows.nnz[r] < 0) continue;
        // Places the remaining columns at their nearer bounds. The slack this costs may delete the
        // row, which ends the walk and is caught by the test after it.
        for (int32_t e = sys->rows.head[r]; e >= 0 && sys->rows.nnz[r] > 0;
             e = sys->entries[e].next_in_row) {
            if (how->entry_charge > 0.0) work_counter_charge(work, how->entry_charge);
            // The absorbed entry keeps its link, so the walk can step on from it.
            if (sys->entries[e].column >= 0) mod_k_absorb_entry(sys, e);
        }
        if (sys->rows.nnz[r] < 0) continue;
        int32_t origins = 0;
        mod_k_origins(sys, r, &origins);
        if (!how->wanted(sys, r, origins, how->data)) continue;
        int32_t rank = 0;
        RowCutOut cut{ind.data(), val.data()};
        KSM_TRY(mod_k_rebuild_cut(sys, cache, src, rules, r, slot.data(), &cut, &rank, work));
        const int32_t len = cut.count;
        const double rhs = cut.rhs;
        const int32_t node_bounds = cut.local;
        if (how->timer != nullptr) progress += 5.0 * double(mod_k_origin_entries(sys, cache, r));
        // All coefficients may round down to 0, and such a row is not offered as a cut.
        if (len == 0) continue;
        // Without a fixed rank the cut ranks one above its highest-ranked source.
        const int32_t cut_rank = how->fixed_rank > 0 ? how->fixed_rank : rank + 1;
        const CutOffer offer{.len = len, .ind = ind.data(), .val = val.data(), .sense = '<',
                             .rhs = rhs, .type = how->cut_type, .rank = cut_rank};
        // node_bounds becomes the local flag: a cut that rests on the node's own bounds or on a
        // local cut is tied to this node.
        KSM_TRY(integer_row_cut_add(node, &offer, node_bounds, found, work));
    }
    // Charged for the full row count, even when a limit ended the loop early.
    work_counter_charge(work, how->row_charge * sys->row_count);
    return 0;
}
