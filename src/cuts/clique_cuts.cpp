// The clique machinery below the clique separator: the view of bounds and
// row activities conflicts are read at, the pass over the clique table
// that counts or cuts off violated cliques, the greedy extension of a
// clique, the processing of one candidate clique with its set of tried
// cliques and its collection, and the conflict scan of one row side.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cuts/clique_cuts.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// A clique whose LP value exceeds this is violated.
constexpr double kViolatedValue = 1.01;
// A candidate clique is worth keeping above this LP value.
constexpr double kCollectValue = 1.05;
// Candidates below this LP value are not offered to the extension.
constexpr double kCandidateValue = 0.005;
// A row must be exceeded by more than this to prove a conflict, so two literals that fill the
// right-hand side exactly, or pass it by rounding error only, stay compatible.
constexpr double kConflictTol = 1e-6;
// Most literals of a candidate clique that are kept, and most members taken in one batch of the
// greedy extension. With one bit per member, a batch fits in an int32_t mask.
constexpr int32_t kBatch = 30;
// Length of the two stack arrays in clique_row_conflicts; its first loop stops there, so further
// members of a row are not recorded.
constexpr int32_t kLevelCap = 32;
// A bound at or beyond this magnitude is infinite (the stored form of
// infinite bounds is +-1e30).
constexpr double kInfiniteBound = 1e30;

bool is_equality(const ModelData *d, int32_t row) { return d->lin.sense[row] == '='; }

// The up and down steps of a literal in a row entry of signed coefficient
// a: a plain literal steps up by a when a > 0 and down by |a| when a < 0;
// a complemented one the other way round.
void literal_steps(int32_t literal, double a, double *up, double *down) {
    // Setting ~c to 1 moves x_c from 1 to 0. With a = -2 that raises the row by 2, so up is 2 and
    // down is 0. A zero coefficient gives two zero steps.
    const bool rises = literal >= 0 ? a > 0.0 : a < 0.0;
    *up = rises ? std::fabs(a) : 0.0;
    *down = rises ? 0.0 : std::fabs(a);
}

}  // namespace

// Settles the bounds first and then derives the activities from them, so a later change of a bound
// makes the activities stale and calls for a new build.
int clique_view_build(CliqueView *view, MipNode *node, MipSearch *search, WorkCounter *work) {
    Model *model = search != nullptr ? search->header.model : nullptr;
    if (model == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    const ModelData *d = model->data;
    const LinearMatrix &a = d->matrix;
    if (d->num_constrs > 0 && (a.row_beg == nullptr || a.row_end == nullptr)) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    view->search = search;
    view->data = d;
    view->n = d->num_vars;
    view->m = d->num_constrs;
    view->local = 0;
    view->row_class = search->analysis.row_class.empty() ? nullptr : search->analysis.row_class.data();
    const int32_t n = view->n, m = view->m;

    const double *glb = mip_domain_lb(search);
    const double *gub = mip_domain_ub(search);
    // Without both arrays of the search domain the model's own bounds serve as the global ones,
    // never a mix of the two sources.
    if (glb == nullptr || gub == nullptr) {
        glb = d->lin.lb;
        gub = d->lin.ub;
    }
    view->lb = glb;
    view->ub = gub;
    const MipNodeRecord *rec = node != nullptr ? node->record : nullptr;
    if (rec != nullptr && rec->lower != nullptr && rec->upper != nullptr && n > 0) {
        KSM_TRY(view->own_lb.reserve(env, n));
        KSM_TRY(view->own_ub.reserve(env, n));
        bool differs = false;
        // Taking the tighter of the two bounds matters where the node's record is looser than the
        // global domain; such a column ends at the global bound and does not count as differing.
        for (int32_t j = 0; j < n; j++) {
            view->own_lb[j] = std::max(rec->lower[j], glb[j]);
            view->own_ub[j] = std::min(rec->upper[j], gub[j]);
            if (view->own_lb[j] != glb[j] || view->own_ub[j] != gub[j]) differs = true;
        }
        work_counter_charge(work, 1.0 * n);
        // The view now points into its own arrays, so these pointers last only as long as own_lb
        // and own_ub keep their storage.
        view->lb = view->own_lb.data();
        view->ub = view->own_ub.data();
        // Below the search's root, tighter bounds make what is read off
        // them local to the node's subtree.
        view->local = differs && rec->depth > 0 && node != search->root.root_node ? 1 : 0;
    }

    // Without rows the activity arrays stay unreserved, and the bounds alone make up the view.
    if (m == 0) return 0;
    KSM_TRY(view->row_sign.reserve(env, m));
    KSM_TRY(view->min_act.reserve(env, m));
    KSM_TRY(view->max_act.reserve(env, m));
    KSM_TRY(view->min_inf.reserve(env, m));
    KSM_TRY(view->max_inf.reserve(env, m));
    const double *lb = view->lb, *ub = view->ub;
    int64_t entries = 0;
    for (int32_t i = 0; i < m; i++) {
        // Multiplying the coefficients and the right-hand side by the same sign lets all later
        // tests read the row as "activity <= rhs".
        const double s = model_row_le_sign(d, i);
        double lo = 0.0, hi = 0.0;
        int32_t lo_inf = 0, hi_inf = 0;
        for (int64_t k = a.row_beg[i]; k < a.row_end[i]; k++) {
            const int32_t j = a.row_col[k];
            const double c = s * a.row_coef[k];
            if (c == 0.0) continue;
            // The bound giving the smaller contribution depends on the sign: for c = -2 and bounds
            // [0, 1] the minimum uses x = 1 and adds -2, the maximum uses x = 0 and adds 0.
            const double at_lo = c > 0.0 ? lb[j] : ub[j];
            const double at_hi = c > 0.0 ? ub[j] : lb[j];
            // Infinite contributions are counted instead of added, which keeps the sum finite. The
            // sum is a true activity bound only while its count is 0, so readers must test the
            // count first.
            if (std::fabs(at_lo) >= kInfiniteBound) lo_inf++;
            else lo += c * at_lo;
            if (std::fabs(at_hi) >= kInfiniteBound) hi_inf++;
            else hi += c * at_hi;
        }
        entries += a.row_end[i] - a.row_beg[i];
        const double rhs = s * d->lin.rhs[i];
        view->row_sign[i] = s;
        // For x + y <= 1 on binaries this stores -1, and max_act stores 1. Raising both columns
        // gives 1 + 1 - 1 = 1 > 0, which is how a conflict is read off.
        view->min_act[i] = lo - rhs;
        view->max_act[i] = hi - rhs;
        view->min_inf[i] = lo_inf;
        view->max_inf[i] = hi_inf;
    }
    work_counter_charge(work, 2.0 * static_cast<double>(entries));
    return 0;
}

// At least one entry is reserved per array, so a model without columns still gets valid storage.
int literal_counts_make(Env *env, LiteralCounts *counts, int32_t n) {
    KSM_TRY(counts->plain.reserve_zeroed(env, std::max(n, 1)));
    return counts->complemented.reserve_zeroed(env, std::max(n, 1));
}

// The step scratch has two halves of m entries, up steps first and down steps from m on. Users
// must put back the zeros they overwrite, since the next use relies on them.
int clique_scratch_make(Env *env, CliqueScratch *scratch, const CliqueView *view) {
    const int64_t n = view->n, m = view->m;
    KSM_TRY(scratch->marks.reserve_zeroed(env, std::max<int64_t>(m, 1)));
    KSM_TRY(scratch->member_bits.reserve_zeroed(env, std::max<int64_t>(2 * n, 1)));
    KSM_TRY(scratch->conflicts.reserve_zeroed(env, std::max<int64_t>(2 * n, 1)));
    KSM_TRY(scratch->touched.reserve(env, std::max<int64_t>(2 * n, 1)));
    KSM_TRY(scratch->steps.reserve_zeroed(env, std::max<int64_t>(2 * m, 1)));
    KSM_TRY(scratch->keys.reserve_zeroed(env, std::max<int64_t>(2 * std::max(n, m), 1)));
    KSM_TRY(scratch->rows.reserve(env, 16));
    return scratch->slow_rows.reserve(env, 16);
}

// Each clique is summed at x first, and only a violated one is walked a second time to be counted
// or turned into a row.
int clique_table_separate(MipNode *node, int32_t n, Env *env, const CliqueTable *table,
                          const double *x, LiteralCounts *counts, int32_t *found,
                          WorkCounter *work) {
    if (table == nullptr) return 0;
    const bool cut_mode = counts == nullptr;
    // The cut's entries, one per column of the clique: a clique may hold a
    // column and its complement, so the buffers are sized by the longest
    // clique, and the two entries of one column are merged.
    EnvArray<int32_t> columns;
    EnvArray<double> values;
    // Maps a column to its entry in the row being built, -1 when it has none, so a second literal
    // of the same column is found without a search.
    EnvArray<int32_t> position;
    if (cut_mode && n > 0) {
        int32_t longest = 1;
        for (int32_t k = 0; k < table->count; k++)
            longest = std::max(longest, table->begin[k + 1] - table->begin[k]);
        KSM_TRY(columns.reserve(env, longest));
        KSM_TRY(values.reserve(env, longest));
        KSM_TRY(position.reserve(env, n));
        for (int32_t j = 0; j < n; j++) position[j] = -1;
    }
    double scanned = 0.0, cut_literals = 0.0;
    for (int32_t k = 0; k < table->count; k++) {
        const int32_t first = table->begin[k], last = table->begin[k + 1];
        double sum = 0.0;
        bool excluded = false;
        for (int32_t e = first; e < last; e++) {
            scanned += 1.0;
            const int32_t l = table->literal[e];
            // A literal beyond the n columns has no value to read here, so the whole clique is
            // left out, not just that literal.
            if (clique_literal_column(l) >= n) {
                excluded = true;
                break;
            }
            sum += clique_literal_value(l, x);
        }
        // The negated comparison also skips a clique whose sum is NaN.
        if (excluded || !(sum > kViolatedValue)) continue;
        if (!cut_mode) {
            for (int32_t e = first; e < last; e++) literal_count(counts, table->literal[e])++;
            continue;
        }
        int32_t len = 0;
        double rhs = 1.0;
        for (int32_t e = first; e < last; e++) {
            const int32_t l = table->literal[e];
            const int32_t c = clique_literal_column(l);
            const double coef = l >= 0 ? 1.0 : -1.0;
            // A complemented literal contributes 1 - x, and its constant moves to the right. The
            // clique {a, ~b, ~c} becomes a - b - c <= 1 - 2 = -1.
            if (l < 0) rhs -= 1.0;
            if (position[c] < 0) {
                position[c] = len;
                columns[len] = c;
                values[len] = coef;
                len++;
            } else {
                // A column met with its complement sums to 0 while rhs has already dropped by 1:
                // {x, ~x, y} leaves y <= 0.
                values[position[c]] += coef;
            }
        }
        int32_t kept = 0;
        for (int32_t p = 0; p < len; p++) {
            // The reset must come before the zero test below, because a cancelled column also has
            // to be forgotten before the next clique. Undoing only the used entries avoids a sweep
            // over all n columns.
            position[columns[p]] = -1;
            if (values[p] == 0.0) continue;
            columns[kept] = columns[p];
            values[kept] = values[p];
            kept++;
        }
        cut_literals += static_cast<double>(last - first);
        // Only a clique that holds every column and its complement merges
        // to nothing; it says the node is infeasible and gives no row.
        if (kept == 0) continue;
        KSM_TRY(add_cut_to_pool(node, kept, columns.data(), values.data(), '<', rhs, CUT_CLIQUE,
                                work));
        if (found != nullptr) (*found)++;
    }
    work_counter_charge(work, 2.0 * scanned + 3.0 * cut_literals +
                                  2.0 * static_cast<double>(table->count));
    return 0;
}

// Works in one sweep because the binary entries come by decreasing |coefficient|. The first loop
// stores, for each member in the row, the mask of members up to it and the level its step reaches;
// the second finds for each entry the longest prefix of members it conflicts with. Since sizes
// fall along the row, that prefix can only shrink.
double clique_row_conflicts(const CliqueView *view, int32_t row, int32_t sign, double threshold,
                            const int32_t *member_bits, int32_t *conflicts, int32_t *touched,
                            int32_t *touched_count, double effort, WorkCounter *work) {
    const ModelData *d = view->data;
    const LinearMatrix &a = d->matrix;
    if (a.row_bin_beg == nullptr) return effort;  // no binary part known
    const int32_t n = view->n;
    const int64_t begin = a.row_bin_beg[row], end = a.row_end[row];
    // With sign -1 every coefficient is flipped, so the literals that lower the row become the
    // ones that step this side up.
    const double s = static_cast<double>(sign) * view->row_sign[row];
    int32_t masks[kLevelCap];
    double levels[kLevelCap];
    int32_t count = 0;
    int32_t mask = 0;
    for (int64_t k = begin; k < end && count < kLevelCap; k++) {
        const int32_t c = a.row_col[k];
        const double v = s * a.row_coef[k];
        const int32_t up = v > 0.0 ? c : ~c;
        // Members are looked up as the literal that steps this side up; a member whose setting
        // lowers it has no bit at that slot and is passed over.
        const int32_t bit = member_bits[clique_literal_slot(up, n)];
        if (bit == 0) continue;
        mask |= bit;
        masks[count] = mask;
        // For 3a + 2b + 2c + d <= 4 on binaries min_act is -4. With members a and b the levels are
        // about -1 and -2, each less 1e-6. Entry c (size 2) reaches only the first level and gets
        // a's bit; d (size 1) misses it by the tolerance, as a + d fills the row exactly.
        levels[count] = std::fabs(v) + threshold;
        count++;
    }
    double visited = static_cast<double>(end - begin);
    int32_t at = count - 1;
    for (int64_t k = begin; k < end && at >= 0; k++) {
        const int32_t c = a.row_col[k];
        const double v = s * a.row_coef[k];
        const double size = std::fabs(v);
        while (at >= 0 && levels[at] + size < 0.0) at--;
        // Once an entry conflicts with no member, the smaller ones after it cannot either.
        if (at < 0) break;
        visited += 1.0;
        const int32_t slot = clique_literal_slot(v > 0.0 ? c : ~c, n);
        // The stored masks are never 0, so a zero accumulator means a first touch and each slot is
        // listed once, even across several rows. A member's own entry is treated like the others
        // and may receive its own bit.
        if (conflicts[slot] == 0) touched[(*touched_count)++] = slot;
        conflicts[slot] |= masks[at];
    }
    work_counter_charge(work, 5.0 * visited);
    // The effort grows by the full binary part even when the sweep stopped early; the charged work
    // follows the entries really visited.
    return effort + 12.0 * static_cast<double>(end - begin);
}

// Rests on one invariant: at the start of each round every remaining candidate conflicts with all
// of list[0 .. *size). Candidates therefore need testing only against the members of the current
// batch, and clique_common_conflicts restores the invariant by filtering the rest against that
// batch.
int clique_extend_greedy(const CliqueView *view, CliqueScratch *scratch, int32_t *size,
                         int32_t *candidate_end, int32_t *list, double budget, double *effort,
                         WorkCounter *work) {
    const ModelData *d = view->data;
    const LinearMatrix &a = d->matrix;
    const int32_t m = view->m;
    double *steps = scratch->steps.data();
    // The budget is looked at between batches only, so a batch once begun is finished and the
    // filter after it is run.
    while (*size < *candidate_end && *effort < budget) {
        const int32_t c = *size;
        // A single remaining candidate needs no test, since the invariant already makes it a
        // member.
        if (c + 1 >= *candidate_end) {
            *size = c + 1;
            break;
        }
        // The first candidate conflicts with every member so far.
        int32_t i = c + 1;
        double examined = 0.0, entry_work = 0.0;
        // The batch starts with list[c], so it holds at most 30 members, list[c] to list[c + 29].
        while (i < *candidate_end && i < c + kBatch) {
            examined += 1.0;
            const int32_t b = list[i];
            const int32_t bc = clique_literal_column(b);
            const int64_t bb = a.col_beg[bc], be = bb + a.col_len[bc];
            // Spreads the candidate's steps over its rows, so that each member below is tested by
            // walking its own column alone.
            for (int64_t k = bb; k < be; k++) {
                const int32_t r = a.row_ind[k];
                double up = 0.0, down = 0.0;
                literal_steps(b, view->row_sign[r] * a.coef[k], &up, &down);
                steps[r] = up;
                steps[m + r] = down;
            }
            entry_work += 5.0 * static_cast<double>(be - bb);
            bool all = true;
            // One member without a proven conflict is enough to reject the candidate.
            for (int32_t p = c; p < i && all; p++) {
                const int32_t member = list[p];
                const int32_t mc = clique_literal_column(member);
                const int64_t mb = a.col_beg[mc], me = mb + a.col_len[mc];
                bool conflict = false;
                for (int64_t k = mb; k < me && !conflict; k++) {
                    entry_work += 8.0;
                    const int32_t r = a.row_ind[k];
                    double up = 0.0, down = 0.0;
                    literal_steps(member, view->row_sign[r] * a.coef[k], &up, &down);
                    // Both literals must push the same row up. min_act has both at their lowest
                    // contribution, so adding the two steps gives the least activity with both
                    // set; this needs a finite minimum.
                    if (steps[r] > 0.0 && up > 0.0 && view->min_inf[r] == 0 &&
                        up + steps[r] + view->min_act[r] > kConflictTol)
                        conflict = true;
                    else if (is_equality(d, r) && steps[m + r] > 0.0 && down > 0.0 &&
                             view->max_inf[r] == 0 &&
                             down + steps[m + r] - view->max_act[r] > kConflictTol)
                        conflict = true;
                }
                all = conflict;
            }
            // Clears only the candidate's rows; a leftover step would be taken for a step of the
            // next candidate.
            for (int64_t k = bb; k < be; k++) {
                const int32_t r = a.row_ind[k];
                steps[r] = 0.0;
                steps[m + r] = 0.0;
            }
            entry_work += 3.0 * static_cast<double>(be - bb);
            if (all) {
                i++;
                continue;
            }
            // The rejected candidate is closed over with the order kept, because the order is the
            // caller's priority. i stays, as the next candidate now sits there.
            const int32_t moved = *candidate_end - i - 1;
            if (moved > 0) std::memmove(&list[i], &list[i + 1], sizeof(int32_t) * size_t(moved));
            entry_work += static_cast<double>(moved);
            (*candidate_end)--;
        }
        work_counter_charge(work, entry_work + 3.0 * examined);
        *size = i;
        if (*size < *candidate_end)
            KSM_TRY(clique_common_conflicts(view, scratch, c, *size, candidate_end, list, effort,
                                            work));
    }
    return 0;
}

// Reads the clique from the owner and ignores the index, so the key must be filled before the set
// is probed or inserted into. The literals {3, 5} give 31 * 3 + 5 = 98. The unsigned arithmetic
// lets negative literals and long keys wrap.
int32_t clique_key_hash(void *owner, int32_t, const void *) {
    const CliqueKey *key = static_cast<const CliqueKey *>(owner);
    uint32_t h = 0;
    for (int32_t k = 0; k < key->length; k++) h = 31u * h + static_cast<uint32_t>(key->literals[k]);
    return static_cast<int32_t>(h);
}

// Two different cliques with one hash cost only the extension of the second; no conflict is
// concluded from the match.
int32_t clique_key_equal(void *, int32_t, int32_t, const void *) { return 0; }

double clique_lp_sum(int32_t length, const int32_t *literals, const double *x, WorkCounter *work) {
    double sum = 0.0;
    for (int32_t k = 0; k < length; k++) sum += clique_literal_value(literals[k], x);
    work_counter_charge(work, 2.0 * length);
    return sum;
}

// Sorts the caller's array in place, so the order of the list is lost afterwards. A duplicate
// returns 0 just like a new clique.
int clique_record(Env *env, CliqueCollection *collection, int32_t length, int32_t *literals,
                  WorkCounter *work) {
    sort_int_asc(length, literals);
    double f = 0.0;
    for (int32_t i = 0; i < length; i++) {
        const double code = std::fabs(static_cast<double>(literals[i]));
        // The position enters the sum, and sorting first makes it the same for any input order:
        // {2, 7} gives 3/7 + 4/12, about 0.762.
        f += (i + 3.0) / (code + 5.0);
    }
    double compared = 0.0;
    for (int32_t k = 0; k < collection->count; k++) {
        const int32_t first = collection->begin[k];
        // Equal sorted lists go through the same operations, so exact comparison of the doubles is
        // sound here. Different lists can share a value, since 3 and ~2 (stored as -3) have the
        // same magnitude; the comparison of the literals decides.
        if (collection->begin[k + 1] - first != length || collection->fingerprint[k] != f) continue;
        compared += 3.0 + 2.0 * length;
        if (length == 0 || std::memcmp(&collection->literals[first], literals,
                                       sizeof(int32_t) * size_t(length)) == 0) {
            work_counter_charge(work, compared + length);
            return 0;
        }
    }
    work_counter_charge(work, compared + length);
    const int32_t k = collection->count;
    // All three arrays grow before a counter changes, so a failed growth leaves the collected
    // cliques as they were.
    KSM_TRY(collection->begin.grow(env, k + 2));
    KSM_TRY(collection->fingerprint.grow(env, k + 1));
    KSM_TRY(collection->literals.grow(env, collection->literal_count + std::max(length, 1)));
    if (k == 0) collection->begin[0] = 0;
    if (length > 0)
        std::memcpy(&collection->literals[collection->literal_count], literals,
                    sizeof(int32_t) * size_t(length));
    collection->literal_count += length;
    collection->begin[k + 1] = static_cast<int32_t>(collection->literal_count);
    collection->fingerprint[k] = f;
    // Raised last, once the clique's range, literals and fingerprint are in place.
    collection->count = k + 1;
    return 0;
}

// Filters in order of cost: the hash of the tried cliques, then the LP value of the clique with
// all its common conflicts, and only then the greedy extension.
int clique_extend_candidate(Env *env, const CliqueView *view, const double *x,
                            const CliqueCandidateRun *run, int32_t *length, int32_t *list,
                            WorkCounter *work) {
    HashTable *tried = run->tried;
    CliqueKey *key = run->key;
    CliqueScratch *scratch = run->scratch;
    CliqueCollection *collection = run->collection;
    LiteralCounts *collected = run->collected;
    double *effort = run->effort;
    double *keys = scratch->keys.data();
    // Only a list repeating literals is longer than the keys (2 max(n, m)).
    if (*length > scratch->keys.capacity()) return 0;
    if (*length > kBatch) clique_keep_top_literals(x, length, list, keys, work);
    const int32_t len = *length;
    key->length = len;
    // Sorting a copy makes the hash independent of the order the literals arrive in, while list
    // keeps its own order.
    std::memcpy(key->literals.data(), list, sizeof(int32_t) * size_t(len));
    sort_int_asc(len, key->literals.data());
    if (hash_table_contains(tried, -1, nullptr)) return 0;
    // Entered before the extension, so a candidate that leads nowhere is not tried again either.
    KSM_TRY(hash_table_insert(env, tried, -1));

    int32_t end = len;
    KSM_TRY(clique_common_conflicts(view, scratch, 0, len, &end, list, effort, work));
    const double sum = clique_lp_sum(end, list, x, work);
    // The sum over members and all common conflicts bounds what an extension can reach while the
    // values are not negative, so a low sum ends the work early. A clique that nothing extends is
    // not collected, whatever its own value.
    if (end == len || !(sum > kCollectValue)) return 0;

    // The candidates by decreasing LP value less the number of collected
    // cliques already holding them.
    int32_t kept = len;
    for (int32_t p = len; p < end; p++) {
        const int32_t l = list[p];
        const double v = clique_literal_value(l, x);
        if (!(v > kCandidateValue)) continue;
        // A literal of value 0.9 already in one collected clique gets -0.1 and ranks behind an
        // unused one of value 0.1, which steers later cliques to other literals.
        keys[kept - len] = v - literal_count(collected, l);
        list[kept++] = l;
    }
    const int32_t candidates = kept - len;
    sort_dbl_desc_int(candidates, keys, list + len);
    // The keys are shared scratch that has to be zero between uses; only the entries written above
    // need clearing.
    for (int32_t p = 0; p < candidates; p++) keys[p] = 0.0;
    work_counter_charge(work, 4.0 * candidates);

    int32_t size = len;
    // The budget of 1e100 is practically no limit, so the extension runs until the candidates are
    // used up.
    KSM_TRY(clique_extend_greedy(view, scratch, &size, &kept, list, 1e100, effort, work));
    // Tested again because the greedy pass may have dropped candidates that counted in the earlier
    // sum.
    if (!(clique_lp_sum(size, list, x, work) > kCollectValue)) return 0;
    KSM_TRY(clique_record(env, collection, size, list, work));
    for (int32_t p = 0; p < size; p++) literal_count(collected, list[p])++;
    work_counter_charge(work, 2.0 * size);
    return 0;
}
