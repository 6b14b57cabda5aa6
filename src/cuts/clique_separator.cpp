// The clique separator: cliques read off the rows and the clique table at
// the node's bounds, extended by the literals that conflict with all
// their members, stored in the search's clique table (or, when they hold
// only below the node, added as local cuts), then every table clique the
// point violates added as a cut.  Also the conflict search among binary
// literals and the extension and storing of one given clique.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cuts/clique_cuts.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// A clique allows a literal sum of at most 1, so a point counts as violating it only when it is
// over by more than 0.01.
constexpr double kViolatedValue = 1.01;
// Two literals of a row conflict when setting both pushes the smallest activity past the
// right-hand side by at least this much; a smaller excess is taken as rounding.
constexpr double kConflictTol = 1e-6;
// Phase A accepts a plain literal above this LP value and a complemented
// one below 1 minus it.
constexpr double kAcceptValue = 0.05;
// Longer cliques are cut to this many literals before an extension, which keeps them under
// kMaxMembers so that one conflict search can take them whole.
constexpr int32_t kBatch = 30;
// The highest bit is then 1 << 30 and the mask of all 31 members is 0x7fffffff, so no set of
// members can equal the -1 that marks a row as not set-packing.
constexpr int32_t kMaxMembers = 31;  // member bits stay positive
// Twice this is 2000000000, still below the int32_t limit of 2147483647, so a count over both
// literals of every column fits.
constexpr int64_t kSizeCap = 1000000000;
// The search's status is asked after every this many candidate cliques.
constexpr int32_t kStatusEvery = 32;

// After a candidate: true when the search is to stop (a limit, an
// interrupt, the end of the search).
bool stop_asked(MipSearch *search, int32_t *since, WorkCounter *work) {
    // Calls 1 to 31 return false without asking; call 32 resets the counter and does the real
    // check.
    if (++*since < kStatusEvery) return false;
    *since = 0;
    // Status 1 means the search goes on; any other value stops the separation.
    return mip_check_status(search, work) != 1;
}

bool free_binary(const CliqueView *view, int32_t column) {
    // The exact comparison holds for bounds 0 and 1; a column fixed at either value gives 0.0 and
    // is refused.
    return view->ub[column] - view->lb[column] == 1.0;
}

// A row whose plain literals exclude each other pairwise whatever the
// bounds: all coefficients positive and equal to the right-hand side over
// binary columns.
bool packing_row(const CliqueView *view, int32_t row) {
    // A "no" loses nothing: the conflict search then treats the row by its activities, which is
    // slower but needs no row class.
    if (view->row_class == nullptr) return false;
    const uint32_t flags = view->row_class[row];
    if ((flags & ROW_CLASS_ALL_POSITIVE) == 0 || (flags & ROW_CLASS_BIN_PACKING) == 0) return false;
    const LinearMatrix &a = view->data->matrix;
    const int64_t len = a.row_end[row] - a.row_beg[row];
    // An empty row has no first coefficient to read below.
    if (len == 0) return false;
    // In x + y = 1 the complemented literals exclude each other too, as both columns cannot be 0.
    // The packing shortcut sees plain literals only, so such short equalities are left to the
    // activity scan.
    if ((flags & ROW_CLASS_BIN_PARTITIONING) != 0 && len < 3) return false;
    const double s = view->row_sign[row];
    // One coefficient is compared, the flags standing for the rest: 2x + 2y <= 2 passes because 2
    // equals 2.
    return std::fabs(s * a.row_coef[a.row_beg[row]] - s * view->data->lin.rhs[row]) <= 1e-10;
}

int clique_cut_level(const MipSearch *search) { return search->settings.cuts.clique_cuts; }

// The cut of a clique: +1 per plain, -1 per complemented literal on its
// column, the two entries of one column merged; *rhs is 1 less the
// complemented literals.  Returns the entries kept.
int32_t clique_cut_row(int32_t length, const int32_t *literals, int32_t *columns, double *values,
                       double *rhs) {
    *rhs = 1.0;
    int32_t len = 0;
    for (int32_t k = 0; k < length; k++) {
        const int32_t l = literals[k];
        const int32_t c = clique_literal_column(l);
        const double coef = l >= 0 ? 1.0 : -1.0;
        // A complemented literal stands for 1 - x, whose constant moves to the right: x3 + (1 -
        // x5) <= 1 becomes x3 - x5 <= 0.
        if (l < 0) *rhs -= 1.0;
        int32_t p = 0;
        while (p < len && columns[p] != c) p++;
        if (p == len) {
            columns[len] = c;
            values[len] = 0.0;
            len++;
        }
        // When both literals of a column are present their coefficients cancel: x + (1 - x) + y <=
        // 1 leaves 0 on x and the cut y <= 0.
        values[p] += coef;
    }
    // Compacts in place; kept never passes p, so no unread entry is overwritten. The values are
    // sums of +1 and -1, so the test against 0.0 is exact.
    int32_t kept = 0;
    for (int32_t p = 0; p < len; p++) {
        if (values[p] == 0.0) continue;
        columns[kept] = columns[p];
        values[kept] = values[p];
        kept++;
    }
    return kept;
}

// The clique to store: its length literals, and whether to extend it
// first (extend 1).
struct CliqueMembers {
    int32_t length = 0;
    // Borrowed, not owned: the array must outlive the call, and extend_and_submit works on its own
    // copy.
    const int32_t *literals = nullptr;
    int32_t extend = 0;
};

// clique_extend_and_submit on the caller's scratch.
int extend_and_submit(MipNode *node, const CliqueView *view, CliqueScratch *scratch,
                      const double *x, const double *reduced_costs, LiteralCounts *counts,
                      const CliqueMembers &members, int32_t *found, WorkCounter *work) {
    const int32_t length = members.length;
    const int32_t *literals = members.literals;
    const int32_t extend = members.extend;
    MipSearch *search = view->search;
    Env *env = search->header.env;
    const int32_t n = view->n;
    const CliqueTable *table = search->parts.cliques[0];
    // These exits report success. They come before the choice between table and local cut, so a
    // table in fill state 2 ends the local cuts made here as well.
    if ((table != nullptr && clique_table_fill_state(table) == 2) ||
        std::max(view->m, n) > kSizeCap || length < 1)
        return 0;
    const int32_t level = clique_cut_level(search);
    // A clique is skipped as covered when every member's count is above this. Normally one earlier
    // appearance of each member is enough; at level 2 each needs at least four.
    const int32_t threshold = level == 2 ? 3 : 0;
    bool covered = counts != nullptr;
    bool free_members = true;
    for (int32_t k = 0; k < length; k++) {
        const int32_t l = literals[k];
        const int32_t c = clique_literal_column(l);
        // The column indexes the bound arrays, so one literal outside the model's columns drops
        // the whole clique.
        if (c < 0 || c >= n) {
            work_counter_charge(work, 2.0 * (k + 1));
            return 0;
        }
        if (covered && literal_count(counts, l) <= threshold) covered = false;
        if (!free_binary(view, c)) free_members = false;
    }
    work_counter_charge(work, 2.0 * length);
    if (covered) return 0;

    // The members, then room for every literal as a candidate.
    EnvArray<int32_t> list;
    // The conflict search appends candidates without checking the capacity. It lists each literal
    // at most once, so 2n places beyond the members are enough.
    KSM_TRY(list.reserve(env, static_cast<int64_t>(length) + 2 * static_cast<int64_t>(n)));
    std::memcpy(list.data(), literals, sizeof(int32_t) * size_t(length));
    int32_t size = length;
    // The conflict tests read a member's step from its bound 0 or 1; a
    // member on a fixed column is stored as given, without extension.
    if (extend != 0 && free_members && scratch != nullptr && x != nullptr &&
        length <= scratch->keys.capacity()) {
        // Effort allowed for the greedy extension: with 50000 nonzeros it is 5e6 + 1e6 = 6e6, and
        // 6e8 at level 2. The first conflict search below is not held to it, but its effort counts
        // towards it.
        double budget = 100.0 * static_cast<double>(view->data->num_nzs) + 1e6;
        if (level == 2) budget *= 100.0;
        double effort = 0.0;
        double *keys = scratch->keys.data();
        // Literals dropped here are not put back as such; they return only if the extension finds
        // them again as candidates.
        clique_keep_top_literals(x, &size, list.data(), keys, work);
        int32_t end = size;
        // Starting at member 0 builds the candidate list afresh, in list[size] up to list[end -
        // 1].
        KSM_TRY(clique_common_conflicts(view, scratch, 0, size, &end, list.data(), &effort, work));
        const int32_t candidates = end - size;
        if (reduced_costs != nullptr && candidates > 0) {
            // Candidates of zero reduced cost first, in their order, then
            // the others by increasing |reduced cost|.
            int32_t *cand = list.data() + size;
            // Borrowed as sorting space. The conflict search has finished with its touched list
            // and starts the next one from an empty count.
            int32_t *rest = scratch->touched.data();
            int32_t zero = 0, others = 0;
            for (int32_t p = 0; p < candidates; p++) {
                const double r = std::fabs(reduced_costs[clique_literal_column(cand[p])]);
                if (r < 1e-6) {
                    cand[zero++] = cand[p];
                } else {
                    // The sort is descending, so the negated size puts small costs first. Costs
                    // 0.5, 0 and -0.2 for a, b and c leave b in front, then the keys -0.2 and -0.5
                    // give c and a.
                    keys[others] = -r;
                    rest[others++] = cand[p];
                }
            }
            sort_dbl_desc_int(others, keys, rest);
            std::memcpy(cand + zero, rest, sizeof(int32_t) * size_t(others));
            // The scratch keys are left all zero after each use, as clique_keep_top_literals does
            // too.
            for (int32_t p = 0; p < others; p++) keys[p] = 0.0;
            work_counter_charge(work, 2.0 * candidates + 3.0 * others + candidates);
        }
        KSM_TRY(clique_extend_greedy(view, scratch, &size, &end, list.data(), budget, &effort,
                                     work));
    }
    if (counts != nullptr) {
        // Counts the extended clique, not the one given, so that later cliques made of the same
        // literals are found covered. This happens even if no local cut follows below.
        for (int32_t k = 0; k < size; k++) literal_count(counts, list[k])++;
        work_counter_charge(work, 2.0 * size);
    }
    if (view->local == 0) return submit_clique(node, search, size, list.data());

    // Read off the node's bounds: the clique holds in the node's subtree
    // only.  It stays out of the table; its cut, when x violates it, is a
    // local cut of the node.
    if (x == nullptr || node == nullptr || size < 2) return 0;
    // Written as a negated comparison so that a NaN sum is rejected too.
    if (!(clique_lp_sum(size, list.data(), x, work) > kViolatedValue)) return 0;
    EnvArray<int32_t> columns;
    EnvArray<double> values;
    KSM_TRY(columns.reserve(env, size));
    KSM_TRY(values.reserve(env, size));
    double rhs = 1.0;
    const int32_t len = clique_cut_row(size, list.data(), columns.data(), values.data(), &rhs);
    work_counter_charge(work, 3.0 * size);
    // Every entry can cancel, as for a clique of just x and its complement; then there is no row
    // to add.
    if (len == 0) return 0;
    KSM_TRY(add_local_cut_to_pool(node, node, len, columns.data(), values.data(), '<', rhs,
                                  CUT_CLIQUE, work));
    if (found != nullptr) (*found)++;
    return 0;
}

}  // namespace

// Reads a clique greedily off one row. It relies on the entries from row_bin_beg on being ordered
// by falling absolute coefficient, and on a finite minimum activity, here taken relative to the
// right-hand side. For 5x + 4y + 3z + 2.5w + u <= 6, K is -6; x, y and z are accepted if their LP
// values allow, and w stops the scan as 3 - 6 + 2.5 < 0.
int32_t clique_row_literals(const CliqueView *view, int32_t row, const double *x, int32_t *lits,
                   WorkCounter *work) {
    const LinearMatrix &a = view->data->matrix;
    const int64_t begin = a.row_bin_beg[row], end = a.row_end[row];
    const double s = view->row_sign[row];
    const double K = view->min_act[row];
    // F is the size of the last accepted coefficient, U that of the one before, and v the LP value
    // of the last literal. The huge start lets the first literal pass without a partner.
    double F = 1e100, U = 1e100, v = 0.0;
    int32_t count = 0;
    int64_t stop = -1;
    for (int64_t k = begin; k < end; k++) {
        const double coef = s * a.row_coef[k];
        const double size = std::fabs(coef);
        // F is the smallest accepted coefficient, so an entry that conflicts with it conflicts
        // with all the others too. Later entries are smaller still, hence the stop.
        if (F + K + size < kConflictTol) {
            stop = k;
            break;
        }
        const int32_t c = a.row_col[k];
        if (!free_binary(view, c)) continue;
        int32_t literal = 0;
        if (coef > 0.0 && x[c] > kAcceptValue)
            literal = c;
        else if (coef < 0.0 && x[c] < 1.0 - kAcceptValue)
            literal = ~c;
        else
            continue;
        lits[count++] = literal;
        U = F;
        F = size;
        v = clique_literal_value(literal, x);
    }
    work_counter_charge(work, 6.0 * static_cast<double>((stop >= 0 ? stop : end) - begin));
    // With fewer than two literals U still holds its huge start value and would let any entry
    // through below.
    if (count < 2) return count;
    // A later entry that still conflicts with all accepted literals but
    // the last may take the last one's place when its LP value is larger.
    if (stop >= 0 && stop != end - 1) {
        // In the example above w fits x and y, since 4 - 6 + 2.5 = 0.5, and replaces z if its LP
        // value is larger; u fails with 4 - 6 + 1 = -1 and ends the loop. Repeated swaps are sound
        // because only the last place changes, so U stays the right partner to test against.
        for (int64_t k = stop; k < end; k++) {
            const double coef = s * a.row_coef[k];
            if (U + K + std::fabs(coef) < kConflictTol) break;
            const int32_t c = a.row_col[k];
            if (!free_binary(view, c)) continue;
            if (coef > 0.0 && x[c] > v) {
                lits[count - 1] = c;
                v = x[c];
            } else if (coef < 0.0 && 1.0 - x[c] > v) {
                lits[count - 1] = ~c;
                v = 1.0 - x[c];
            }
        }
    }
    return count;
}

// Keeps the literals of largest LP value, sorted by it. A list of 30 or fewer is left in its given
// order. The keys array needs room for the full length.
void clique_keep_top_literals(const double *x, int32_t *length, int32_t *literals, double *keys,
                              WorkCounter *work) {
    if (*length <= kBatch) return;
    const int32_t len = *length;
    for (int32_t k = 0; k < len; k++) keys[k] = clique_literal_value(literals[k], x);
    sort_dbl_desc_int(len, keys, literals);
    for (int32_t k = 0; k < len; k++) keys[k] = 0.0;
    *length = kBatch;
    work_counter_charge(work, 4.0 * len);
}

// Finds the literals that conflict with all of list[first] to list[end - 1]. Each member gets a
// bit, and every row ORs into conflicts[slot] the bits of the members that exclude that literal;
// with three members the bits are 1, 2 and 4, and a literal qualifies at 7. With first 0 new
// candidates are gathered; otherwise the present ones are filtered against the added members.
int clique_common_conflicts(const CliqueView *view, CliqueScratch *scratch, int32_t first,
                            int32_t end, int32_t *candidate_end, int32_t *list, double *effort,
                            WorkCounter *work) {
    // An empty range is an error as well: its full mask would be 0, which every untouched literal
    // matches.
    if (end - first > kMaxMembers || end <= first) return ERR_INVALID_ARGUMENT;
    const ModelData *d = view->data;
    const LinearMatrix &a = d->matrix;
    const int32_t n = view->n;
    Env *env = view->search->header.env;
    // The marks, conflicts and member_bits arrays must be all zero on entry and are zeroed again
    // by the normal return. Only the entries used are reset, so a call need not sweep whole
    // arrays.
    int32_t *marks = scratch->marks.data();
    int32_t *conflicts = scratch->conflicts.data();
    int32_t *touched = scratch->touched.data();
    int32_t *member_bits = scratch->member_bits.data();
    int32_t touched_count = 0;
    double work_units = 0.0;

    // Row pass: every row of a member is listed once; a set-packing row
    // keeps the bits of its plain members, any other row is marked -1.
    int32_t row_count = 0;
    for (int32_t j = first; j < end; j++) {
        const int32_t l = list[j];
        const int32_t c = clique_literal_column(l);
        const int32_t bit = 1 << (j - first);
        const int64_t cb = a.col_beg[c], ce = cb + a.col_len[c];
        // Room for the worst case, in which every row of this column is new.
        KSM_TRY(scratch->rows.grow(env, row_count + (ce - cb)));
        for (int64_t k = cb; k < ce; k++) {
            const int32_t r = a.row_ind[k];
            const int32_t g = marks[r];
            if (g == 0) {
                scratch->rows[row_count++] = r;
                // A complemented member sends a newly met row to the activity scan, even a packing
                // row, because the shortcut knows conflicts of plain literals only.
                marks[r] = l >= 0 && packing_row(view, r) ? bit : -1;
            } else if (g != -1 && l >= 0) {
                // The mark -1 is final, so a row once sent to the activity scan takes no bits. A
                // complemented member met later leaves a packing row's mask as it is.
                marks[r] = g | bit;
            }
        }
        work_units += 3.0 * static_cast<double>(ce - cb) + 3.0;
    }
    int32_t slow_count = 0;
    KSM_TRY(scratch->slow_rows.grow(env, std::max(row_count, 1)));
    for (int32_t p = 0; p < row_count; p++) {
        const int32_t r = scratch->rows[p];
        const int32_t g = marks[r];
        // Cleared while the row is at hand, for the next call.
        marks[r] = 0;
        if (g == -1) {
            scratch->slow_rows[slow_count++] = r;
            continue;
        }
        for (int64_t k = a.row_beg[r]; k < a.row_end[r]; k++) {
            const int32_t slot = a.row_col[k];  // the plain literal
            // A slot is recorded only when its mask is still zero, so it enters the touched list
            // once however many rows reach it.
            if (conflicts[slot] == 0) touched[touched_count++] = slot;
            conflicts[slot] |= g;
        }
        const double entries = static_cast<double>(a.row_end[r] - a.row_beg[r]);
        work_units += 2.0 * entries;
        *effort += 2.0 * entries;
    }
    work_units += 2.0 * row_count;

    if (slow_count > 0) {
        // Lets the row scan recognise which entries are members and which bit each one has.
        for (int32_t j = first; j < end; j++)
            member_bits[clique_literal_slot(list[j], n)] = 1 << (j - first);
        for (int32_t p = 0; p < slow_count; p++) {
            const int32_t r = scratch->slow_rows[p];
            // An infinite contribution to the minimum activity means this side of the row can
            // prove no conflict.
            if (view->min_inf[r] == 0)
                *effort = clique_row_conflicts(view, r, 1, view->min_act[r] - kConflictTol,
                                               member_bits, conflicts, touched, &touched_count,
                                               *effort, work);
            // An equality also bounds the activity from below, handled as the negated row. In x +
            // y + z = 2 the largest activity exceeds the right side by 1; setting two columns to 0
            // gives -1 + 1 + 1 = 1 > 0, so their complemented literals conflict.
            if (d->lin.sense[r] == '=' && view->max_inf[r] == 0)
                *effort = clique_row_conflicts(view, r, -1, -kConflictTol - view->max_act[r],
                                               member_bits, conflicts, touched, &touched_count,
                                               *effort, work);
        }
        for (int32_t j = first; j < end; j++) member_bits[clique_literal_slot(list[j], n)] = 0;
        work_units += 6.0 * slow_count + 4.0 * (end - first);
    }

    // The members conflict with each other; none is its own candidate.
    for (int32_t j = 0; j < end; j++) conflicts[clique_literal_slot(list[j], n)] = 0;
    work_units += 2.0 * end;

    // The shift is unsigned because 31 members need 1u << 31, which a signed int cannot hold.
    const int32_t full = static_cast<int32_t>((1u << (end - first)) - 1u);
    if (first == 0) {
        int32_t at = end;
        for (int32_t p = 0; p < touched_count; p++) {
            const int32_t slot = touched[p];
            if (conflicts[slot] != full) continue;
            const int32_t literal = clique_slot_literal(slot, n);
            // A literal on a fixed column is not offered as a candidate. The filtering branch
            // below does not repeat this test, since its list already passed it.
            if (!free_binary(view, clique_literal_column(literal))) continue;
            list[at++] = literal;
        }
        *candidate_end = at;
        work_units += 5.0 * touched_count;
    } else {
        int32_t at = end;
        // Filters in place and keeps the order, so a ranking by reduced cost survives the
        // extension.
        for (int32_t p = end; p < *candidate_end; p++)
            if (conflicts[clique_literal_slot(list[p], n)] == full) list[at++] = list[p];
        work_units += 2.0 * (*candidate_end - end);
        *candidate_end = at;
    }
    for (int32_t p = 0; p < touched_count; p++) conflicts[touched[p]] = 0;
    work_units += 2.0 * touched_count;
    work_counter_charge(work, work_units);
    return 0;
}

int clique_extend_and_submit(MipNode *node, const CliqueView *view, const double *x,
                             const double *reduced_costs, LiteralCounts *counts, int32_t length,
                             const int32_t *literals, int32_t extend, int32_t *found,
                             WorkCounter *work) {
    // Builds its own scratch for one clique. Code that handles many cliques calls
    // extend_and_submit with a shared scratch instead. Without extension none is made, and the
    // null pointer below makes the literals go on as given.
    CliqueScratch scratch;
    if (extend != 0) KSM_TRY(clique_scratch_make(view->search->header.env, &scratch, view));
    const CliqueMembers members{.length = length, .literals = literals, .extend = extend};
    return extend_and_submit(node, view, extend != 0 ? &scratch : nullptr, x, reduced_costs,
                             counts, members, found, work);
}

namespace {

// What one probing call keeps between its probe-clique steps.
struct ProbeCliqueSession {
    // Built once when the session begins, so every pair of the session is judged at the bounds of
    // that moment; the scratch is sized from this view.
    CliqueView view;
    CliqueScratch scratch;
    LiteralCounts counts;
    // Set only once counts has been filled. While it is 0 the pairs are passed without counts, and
    // none is skipped as covered.
    int32_t with_counts = 0;
};

}  // namespace

// Serves the steps of probing. A list step stands alone, with its own view. A begin step makes a
// session in *pc->session, each later pair step extends two literals with it, and the end step
// deletes it and clears the pointer.
int probe_clique_exec(SeparatorPlugin *, const SeparatorCall *call, PluginOutcome *outcome,
                      WorkCounter *work) {
    *outcome = PLUGIN_DID_NOT_RUN;
    const ProbeCliqueCall *pc = call != nullptr ? call->probe_clique : nullptr;
    MipSearch *search = call != nullptr ? call->site.search : nullptr;
    if (pc == nullptr || search == nullptr) return 0;
    if (pc->step == PROBE_CLIQUE_LIST) {
        if (pc->node == nullptr || pc->list == nullptr || pc->length < 2) return 0;
        CliqueView view;
        KSM_TRY(clique_view_build(&view, pc->node, search, work));
        int32_t found = 0;
        KSM_TRY(clique_extend_and_submit(pc->node, &view, pc->x, pc->reduced_costs, nullptr,
                                         pc->length, pc->list, 1, &found, work));
        *outcome = PLUGIN_SEPARATED;
        return 0;
    }
    if (pc->session == nullptr) return 0;
    Env *env = search->header.env;
    ProbeCliqueSession *s = static_cast<ProbeCliqueSession *>(*pc->session);
    if (pc->step == PROBE_CLIQUE_END) {
        env_delete(env, s);
        *pc->session = nullptr;
        return 0;
    }
    if (pc->step == PROBE_CLIQUE_BEGIN) {
        // A second begin keeps the session that is already open.
        if (s != nullptr) return 0;
        s = env_new<ProbeCliqueSession>(env);
        if (s == nullptr) return ERR_OUT_OF_MEMORY;
        *pc->session = s;
        // The session was handed to the caller before this point, so if building the view or the
        // scratch fails, an end step can still free it.
        KSM_TRY(clique_view_build(&s->view, pc->node, search, work));
        KSM_TRY(clique_scratch_make(env, &s->scratch, &s->view));
        if (pc->count_violated != 0 && s->view.n >= 1 && pc->x != nullptr) {
            KSM_TRY(literal_counts_make(env, &s->counts, s->view.n));
            KSM_TRY(clique_count_violated(pc->node, search, pc->x, &s->counts, work));
            s->with_counts = 1;
        }
        *outcome = PLUGIN_FOUND_NOTHING;
        return 0;
    }
    // A pair step without an open session does nothing and leaves the outcome at "did not run".
    if (s == nullptr || pc->x == nullptr) return 0;
    int32_t found = 0;
    const CliqueMembers members{.length = 2, .literals = pc->literals, .extend = 1};
    KSM_TRY(extend_and_submit(pc->node, &s->view, &s->scratch, pc->x, pc->reduced_costs,
                              s->with_counts != 0 ? &s->counts : nullptr, members, &found, work));
    *outcome = PLUGIN_SEPARATED;
    return 0;
}

// Makes the same table call as the start of separate_clique_cuts, so probing and the separator
// judge covered literals by the same counts. Without model data the column count is 0.
int clique_count_violated(MipNode *node, MipSearch *search, const double *x, LiteralCounts *counts,
                          WorkCounter *work) {
    const Model *model = search->header.model;
    const int32_t n = model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
    return clique_table_separate(node, n, search->header.env, search->parts.cliques[0], x, counts,
                                 nullptr, work);
}

// The order matters: the counts of violated cliques come first because phase C skips cliques they
// cover, phases A and B only collect, phase C stores, and the table is separated last so that it
// can include what was just stored.
int separate_clique_cuts(MipNode *node, MipSearch *search, const double *x,
                         const double *reduced_costs, int32_t *found, WorkCounter *work) {
    const Model *model = search != nullptr ? search->header.model : nullptr;
    if (model == nullptr || model->data == nullptr || x == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = search->header.env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const CliqueTable *table = search->parts.cliques[0];
    // Read once, so phase B walks the cliques present on entry.
    const int32_t table_count = table != nullptr ? table->count : 0;
    int rc = 0;

    LiteralCounts violated;
    if (n >= 1) KSM_TRY(literal_counts_make(env, &violated, n));
    KSM_TRY(clique_table_separate(node, n, env, table, x, &violated, nullptr, work));

    // When nothing more can be stored, the three phases are skipped and only the cliques already
    // in the table are separated.
    const bool storing = n >= 1 && (table == nullptr || clique_table_fill_state(table) != 2) &&
                         std::max<int64_t>(n, static_cast<int64_t>(m) + table_count) <= kSizeCap;
    if (storing) {
        CliqueView view;
        KSM_TRY(clique_view_build(&view, node, search, work));
        CliqueScratch scratch;
        KSM_TRY(clique_scratch_make(env, &scratch, &view));
        // A row yields at most n literals, but a table clique may be longer, so the buffer is
        // sized for the longest of both.
        int32_t longest = n;
        for (int32_t k = 0; k < table_count; k++)
            longest = std::max(longest, table->begin[k + 1] - table->begin[k]);
        // A candidate's literals, then room for every literal as a
        // candidate of its extension.
        EnvArray<int32_t> lits;
        KSM_TRY(lits.reserve(env, static_cast<int64_t>(longest) + 2 * static_cast<int64_t>(n)));
        CliqueCollection collection;
        LiteralCounts collected;
        KSM_TRY(literal_counts_make(env, &collected, n));
        CliqueKey key;
        KSM_TRY(key.literals.reserve(env, std::max(n, kBatch + 2)));
        HashTable *tried = nullptr;
        // The cap leaves room for the next prime to fit int32_t. With 5000 rows and 300 table
        // cliques the request is 6324 buckets, raised to a prime.
        const int64_t buckets = std::min<int64_t>(static_cast<int64_t>(m) + table_count + 1024,
                                                  INT32_MAX / 2);
        KSM_TRY(hash_table_create(env, &tried, 1024,
                                  static_cast<uint32_t>(next_prime(static_cast<int32_t>(buckets))),
                                  &key, clique_key_hash, clique_key_equal));
        double effort = 0.0;
        const CliqueCandidateRun run{tried, &key, &scratch, &collection, &collected, &effort};
        bool stopped = mip_check_status(search, work) != 1;
        int32_t since = 0;

        // Phase A: the cliques of the rows' binary parts.
        if (d->matrix.row_bin_beg != nullptr) {
            for (int32_t i = 0; i < m && !stopped && rc == 0; i++) {
                // clique_row_literals needs a finite minimum activity.
                if (view.min_inf[i] != 0) continue;
                int32_t len = clique_row_literals(&view, i, x, lits.data(), work);
                if (len < 2) continue;
                // The code is kept in rc instead of returned at once, so that the hash table is
                // freed before an error leaves the function.
                rc = clique_extend_candidate(env, &view, x, &run, &len, lits.data(), work);
                if (rc == 0 && stop_asked(search, &since, work)) stopped = true;
            }
            work_counter_charge(work, 4.0 * m);
        }
        // Phase B: the table's cliques on free columns that x does not
        // violate yet.
        for (int32_t k = 0; k < table_count && !stopped && rc == 0; k++) {
            int32_t len = 0;
            double sum = 0.0;
            for (int32_t e = table->begin[k]; e < table->begin[k + 1]; e++) {
                const int32_t l = table->literal[e];
                const int32_t c = clique_literal_column(l);
                // Bounds exist only for the first n columns, so the index is tested before they
                // are read.
                if (c >= n || view.ub[c] - view.lb[c] != 1.0) continue;
                const double v = clique_literal_value(l, x);
                if (!(v > kAcceptValue)) continue;
                lits[len++] = l;
                sum += v;
            }
            work_counter_charge(work, 5.0 * (table->begin[k + 1] - table->begin[k]));
            // A clique with values 0.6 and 0.5 sums to 1.1 and is left to the last table pass; one
            // with 0.5 and 0.4 is tried, as added literals may lift it over the limit.
            if (len < 2 || sum > kViolatedValue) continue;
            rc = clique_extend_candidate(env, &view, x, &run, &len, lits.data(), work);
            if (rc == 0 && stop_asked(search, &since, work)) stopped = true;
        }
        work_counter_charge(work, 4.0 * table_count);
        // Both loops leave through here, whether finished, stopped or failed.
        hash_table_free(env, &tried);
        if (rc != 0) return rc;

        // Phase C: the collected cliques extended once more and stored;
        // a limit drops them.
        for (int32_t k = 0; k < collection.count && !stopped; k++) {
            const int32_t first = collection.begin[k];
            const CliqueMembers members{.length = collection.begin[k + 1] - first,
                                        .literals = &collection.literals[first],
                                        .extend = 1};
            KSM_TRY(extend_and_submit(node, &view, &scratch, x, reduced_costs, &violated, members,
                                      found, work));
        }
        work_counter_charge(work, 3.0 * collection.count);
    }
    // The table's violated cliques, the ones stored above among them
    // outside a parallel phase.
    return clique_table_separate(node, n, env, search->parts.cliques[0], x, nullptr, found, work);
}

int clique_separator_exec(SeparatorPlugin *, const SeparatorCall *call, PluginOutcome *outcome,
                          WorkCounter *work) {
    *outcome = PLUGIN_DID_NOT_RUN;
    const CutRound *round = call != nullptr ? call->cut_round : nullptr;
    if (round == nullptr || round->node == nullptr || round->search == nullptr ||
        round->point == nullptr)
        return 0;
    int32_t found = 0;
    const int rc = separate_clique_cuts(round->node, round->search, round->point,
                                        round->reduced_costs, &found, work);
    // Added before rc is returned, so cuts found ahead of a failure are still reported to the
    // round.
    if (round->found != nullptr) *round->found += found;
    *outcome = found > 0 ? PLUGIN_SEPARATED : PLUGIN_FOUND_NOTHING;
    return rc;
}
