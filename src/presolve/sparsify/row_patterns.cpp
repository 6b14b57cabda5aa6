// Repeated row blocks replaced by new columns (row_patterns.h).
#include "presolve/sparsify/row_patterns.h"

#include <algorithm>
#include <cmath>

#include "presolve/aggregation/equation_aggregator.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Rows and blocks shorter than this are not looked at.
constexpr int32_t MIN_BLOCK = 20;
// Entries of at most this magnitude never belong to a block.
constexpr double TINY_ENTRY = 0.001;
// An absolute tolerance. It is applied to values already divided by the block's smallest
// magnitude, so the numbers compared are 1 or larger.
constexpr double EQUAL_TOL = 1e-10;
constexpr int64_t MAX_NONZEROS = 2000000000;

// The group of an entry: sign (0 positive, 1 negative) times 3 plus the
// kind (0 continuous, 1 general integer, 2 the other types).
int32_t entry_group(const PresolveModel *pm, int32_t j, double a) {
    // Without a type array each column counts as continuous, and the kind is then 0.
    const char t = pm->col_type != nullptr ? pm->col_type[j] : 'C';
    const int32_t kind = t == 'C' ? 0 : t == 'I' ? 1 : 2;
    // An entry of -2.5 in a column of type 'I' gives 3 + 1 = 4; the result lies in 0 to 5 and
    // indexes the six counters of collect.
    return (a < 0.0 ? 3 : 0) + kind;
}

// Rounds to six decimals and keeps the low 32 bits, so 1.5 gives 1500000. The clamp to 2^62 in
// magnitude comes before the conversion because casting a double outside the int64_t range is
// undefined behaviour.
int32_t value_key(double u) {
    double r = std::floor(1e6 * u + 0.5);
    r = std::min(std::max(r, -4611686018427387904.0), 4611686018427387904.0);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(r))));
}

// Borrowed pointers into the store's arrays. A view must not be kept across an append, since
// growing an array may move it.
struct PatternView {
    int32_t len;
    const int32_t *col;
    const double *val;
};

// Index -1 stands for the probe, so the hash table callbacks can treat a block that is not stored
// yet like a stored one. Stored pattern i occupies positions start[i] to start[i + 1] - 1 of the
// member arrays.
PatternView view_of(const RowPatternStore *S, int32_t index) {
    if (index < 0) return {S->probe_len, S->probe_col.data(), S->probe_val.data()};
    const int32_t b = S->start[index];
    return {S->start[index + 1] - b, S->member_col.data() + b, S->member_val.data() + b};
}

// Appends the probe as a new pattern; 0 or 10001 (the store unchanged).
int append_probe(Env *env, RowPatternStore *S) {
    const int32_t b = S->start[S->count];
    // With count patterns, count + 1 offsets are in use; the new pattern's end offset makes it
    // count + 2.
    KSM_TRY(S->start.grow(env, int64_t(S->count) + 2));
    KSM_TRY(S->member_col.grow(env, int64_t(b) + S->probe_len));
    KSM_TRY(S->member_val.grow(env, int64_t(b) + S->probe_len));
    for (int32_t k = 0; k < S->probe_len; k++) {
        S->member_col[b + k] = S->probe_col[k];
        S->member_val[b + k] = S->probe_val[k];
    }
    // The end offset has to be in place before the insertion, because the hash callback finds the
    // new pattern's length from it. The count goes up only after the insertion succeeded; until
    // then the copied members lie beyond the stored patterns and the next append overwrites them.
    S->start[S->count + 1] = b + S->probe_len;
    KSM_TRY(hash_table_insert(env, S->table, S->count));
    S->count++;
    return 0;
}

// Occurrences are appended row by row, so those of one pending row are consecutive and row_first
// with row_occ describes them. All three arrays grow before anything is written, which keeps them
// the same length when one growth fails.
int add_occurrence(Env *env, RowPatternStore *S, int32_t pattern, double scale, int32_t row) {
    KSM_TRY(S->occ_pattern.grow(env, int64_t(S->num_occ) + 1));
    KSM_TRY(S->occ_scale.grow(env, int64_t(S->num_occ) + 1));
    KSM_TRY(S->occ_row.grow(env, int64_t(S->num_occ) + 1));
    S->occ_pattern[S->num_occ] = pattern;
    S->occ_scale[S->num_occ] = scale;
    S->occ_row[S->num_occ] = row;
    S->num_occ++;
    return 0;
}

// Working state of one pass, shared by the steps collect, select_patterns, substitute and
// finish_rows. Between two substitutions row_scale and col_member are zero throughout; each
// substitution relies on that and restores it.
struct PatternRun {
    Env *env;
    PresolveModel *pm;
    Timer *timer;
    RowPatternStore *S;
    int32_t n;  // pending rows
    const int32_t *list;
    // Per pending row (by position in the list): its first occurrence and
    // its number of occurrences.
    EnvArray<int32_t> row_first;
    EnvArray<int32_t> row_occ;
    // The occurrences grouped by pattern: occ_order[occ_start[p] ..
    // occ_start[p + 1] - 1].
    EnvArray<int32_t> occ_start;
    EnvArray<int32_t> occ_order;
    EnvArray<uint8_t> marked;  // per pattern
    // Per row: the scale of the current pattern (0 elsewhere), and whether
    // the row was changed (for the singleton and two-entry lists).
    EnvArray<double> row_scale;
    EnvArray<uint8_t> row_changed;
    // The rows touched by substitutions, each listed once thanks to row_changed, even if several
    // patterns were replaced in it.
    EnvArray<int32_t> changed;
    int32_t num_changed;
    EnvArray<uint8_t> col_member;  // per column, the members of the current pattern
    // The entries of the defining row under construction, kept so that they can be taken back.
    EnvArray<PresolveNode *> added;
    int64_t deleted;  // entries deleted since the last purge
    // Set once a block matches a stored pattern; while it is false no pattern has two occurrences
    // and the pass has nothing to gain.
    bool repeated;
};

bool out_of_time(const PatternRun *R) {
    return R->timer != nullptr && timer_limit_reached(R->timer, R->pm->work);
}

// The blocks of the pending rows into the store.
int collect(PatternRun *R) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    RowPatternStore *S = R->S;
    // These pointers stay good for the whole loop: the probe arrays were reserved for num_cols
    // entries, and only the pattern and occurrence arrays grow here.
    int32_t *pc = S->probe_col.data();
    double *pv = S->probe_val.data();
    for (int32_t t = 0; t < R->n; t++) {
        const int32_t r = R->list[t];
        R->row_first[t] = S->num_occ;
        R->row_occ[t] = 0;
        if (pm->row_len[r] < MIN_BLOCK) continue;
        // The first walk only counts the entries per group, so that the second walk, which copies
        // a block, is made just for groups of at least MIN_BLOCK entries.
        int32_t size[6] = {0, 0, 0, 0, 0, 0};
        int64_t walked = 0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row, walked++)
            if (e->column >= 0 && std::fabs(e->value) > TINY_ENTRY)
                size[entry_group(pm, e->column, e->value)]++;
        for (int32_t g = 0; g < 6; g++) {
            if (size[g] < MIN_BLOCK) continue;
            int32_t len = 0;
            double smallest = INFINITY;
            for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
                if (e->column < 0 || std::fabs(e->value) <= TINY_ENTRY ||
                    entry_group(pm, e->column, e->value) != g)
                    continue;
                pc[len] = e->column;
                pv[len++] = e->value;
                smallest = std::min(smallest, std::fabs(e->value));
            }
            walked += pm->row_len[r];
            // Dividing by the signed smallest magnitude makes the values positive with minimum 1,
            // so blocks that are multiples of each other coincide. Entries -2, -4, -6 have scale
            // -2 and become 1, 2, 3; entries 3, 6, 9 over the same columns have scale 3 and become
            // the same pattern.
            const double scale = g >= 3 ? -smallest : smallest;
            for (int32_t k = 0; k < len; k++) pv[k] /= scale;
            // Hash and comparison go position by position, so the order of the entries in the
            // row's list must not matter.
            sort_int_asc_dbl(len, pc, pv);
            S->probe_len = len;
            int32_t p = hash_table_find(S->table, -1, nullptr);
            if (p == HASH_NOT_FOUND) {
                KSM_TRY(append_probe(env, S));
                p = S->count - 1;
            } else {
                R->repeated = true;
            }
            // The groups of one row cover different columns, so a pattern occurs at most once per
            // row. That is why substitute can manage with a single scale per row.
            KSM_TRY(add_occurrence(env, S, p, scale, r));
            R->row_occ[t]++;
        }
        work_counter_charge(pm->work, double(walked));
    }
    return 0;
}

// Marks the patterns worth substituting; *any is set when one is marked.
int select_patterns(PatternRun *R, double threshold, bool *any) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    RowPatternStore *S = R->S;
    const int32_t np = S->count;
    KSM_TRY(R->occ_start.reserve_zeroed(env, int64_t(np) + 1));
    KSM_TRY(R->occ_order.reserve(env, std::max(1, S->num_occ)));
    KSM_TRY(R->marked.reserve_zeroed(env, np));
    int32_t *start = R->occ_start.data();
    // A counting sort. Counts go one slot to the right, so that the running sums turn them into
    // start offsets. Occurrences of patterns 0, 1, 0 give counts 0, 2, 1, then offsets 0, 2, 3,
    // and occ_order becomes 0, 2, 1.
    for (int32_t o = 0; o < S->num_occ; o++) start[S->occ_pattern[o] + 1]++;
    for (int32_t p = 0; p < np; p++) start[p + 1] += start[p];
    {
        EnvArray<int32_t> fill;
        KSM_TRY(fill.reserve(env, std::max(1, np)));
        // The write positions advance in a copy, as start is still needed unchanged for the group
        // limits.
        for (int32_t p = 0; p < np; p++) fill[p] = start[p];
        for (int32_t o = 0; o < S->num_occ; o++) R->occ_order[fill[S->occ_pattern[o]]++] = o;
    }
    const auto occurrences = [&](int32_t p) { return start[p + 1] - start[p]; };
    const auto members = [&](int32_t p) { return S->start[p + 1] - S->start[p]; };
    for (int32_t t = 0; t < R->n; t++) {
        const int32_t r = R->list[t];
        const int32_t z = R->row_occ[t];
        const bool eq = pm->row_sense[r] == '=';
        // A row speaks for its patterns only if few blocks make it up: at most two, or three in an
        // equality row.
        if (z < 1 || z > (eq ? 3 : 2)) continue;
        bool ok = true;
        int64_t covered = 0;
        for (int32_t o = R->row_first[t]; o < R->row_first[t] + z && ok; o++) {
            const int32_t p = S->occ_pattern[o];
            const double nn = occurrences(p), l = members(p);
            // The net saving in entries: nn * l entries give way to nn entries of the new column
            // plus l + 1 in the defining row. Four occurrences of 20 members save 76 - 21 = 55,
            // three only 57 - 21 = 36. Doubles keep the product from overflowing.
            ok = nn >= 2 && nn * (l - 1.0) - l - 1.0 > threshold;
            covered += members(p);
        }
        // The blocks must cover the whole row; an equality row with one or two blocks may have one
        // entry left over. An inequality with one block thus shrinks to a single entry, and an
        // equality with one block to at most two, the cases finish_rows picks up.
        if (!ok || covered < pm->row_len[r] - (eq && z < 3 ? 1 : 0)) continue;
        for (int32_t o = R->row_first[t]; o < R->row_first[t] + z; o++)
            R->marked[S->occ_pattern[o]] = 1;
    }
    for (int32_t p = 0; p < np; p++) {
        if (!R->marked[p]) continue;
        bool longer = false;
        // At least one occurrence row must have entries besides the pattern. If each row consists
        // of the pattern alone, the rows are just multiples of one another and the pattern is
        // dropped.
        for (int32_t k = start[p]; k < start[p + 1] && !longer; k++)
            longer = pm->row_len[S->occ_row[R->occ_order[k]]] > members(p);
        R->marked[p] = longer ? 1 : 0;
        if (longer) *any = true;
    }
    work_counter_charge(pm->work, 2.0 * double(S->num_occ) + double(R->n) + double(np));
    return 0;
}

// Sums of the members' bounds scaled by x u_k, rounded outwards; infinite
// once one member bound is.
void new_col_bounds(PresolveModel *pm, double inf, double x, const PatternView &v, double *lb,
                    double *ub) {
    // Since x and the pattern values are positive, lower bounds feed only the lower sum and upper
    // bounds only the upper one; no sign test is needed.
    double lo = 0.0, hi = 0.0;
    bool lo_inf = false, hi_inf = false;
    for (int32_t k = 0; k < v.len; k++) {
        const int32_t j = v.col[k];
        const double a = x * v.val[k];
        if (pm->col_lb[j] <= -inf) lo_inf = true;
        else if (!lo_inf) lo = presolve_sum_down(lo, a * pm->col_lb[j]);
        if (pm->col_ub[j] >= inf) hi_inf = true;
        else if (!hi_inf) hi = presolve_sum_up(hi, a * pm->col_ub[j]);
    }
    *lb = lo_inf ? -inf : lo;
    *ub = hi_inf ? inf : hi;
}

// Pattern p through column y and row r.  The defining row is built first
// and taken back when an insertion fails, so that no row refers to y before
// y is defined.
int substitute(PatternRun *R, int32_t p, int32_t y, int32_t r) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    RowPatternStore *S = R->S;
    PresolveWorklist *wl = pm->worklist;
    const double inf = presolve_inf_bound(env);
    const PatternView v = view_of(S, p);
    const int32_t *start = R->occ_start.data();
    double *row_scale = R->row_scale.data();
    // x becomes the smallest scale magnitude, so the new column's coefficients are at least 1 in
    // magnitude. Scales 2 and -6 give x = 2 and coefficients 1 and -3. A nonzero row_scale also
    // marks the occurrence rows in the walks below.
    double x = INFINITY;
    for (int32_t k = start[p]; k < start[p + 1]; k++) {
        const int32_t o = R->occ_order[k];
        row_scale[S->occ_row[o]] = S->occ_scale[o];
        x = std::min(x, std::fabs(S->occ_scale[o]));
    }
    // The member with the shortest column is chosen because its whole column list is walked to
    // find the entries to move.
    int32_t pick = v.col[0];
    for (int32_t k = 1; k < v.len; k++)
        if (pm->col_len[v.col[k]] < pm->col_len[pick]) pick = v.col[k];

    // The defining row  sum x u_k x_k - y = 0.
    int rc = 0;
    int32_t num_added = 0;
    for (int32_t k = 0; k <= v.len && rc == 0; k++) {
        const int32_t j = k < v.len ? v.col[k] : y;
        const double a = k < v.len ? x * v.val[k] : -1.0;
        PresolveNode *node = nullptr;
        rc = presolve_insert_nonzero(env, pm, r, j, a, &node);
        if (rc != 0) break;
        R->added[num_added++] = node;
    }
    if (rc != 0) {
        // Taking back means marking the entries deleted and lowering the lengths; the nodes stay
        // linked. The scales are cleared as well.
        for (int32_t t = 0; t < num_added; t++) {
            PresolveNode *node = R->added[t];
            pm->row_len[r]--;
            pm->col_len[node->column]--;
            node->column = -1;
        }
        for (int32_t k = start[p]; k < start[p + 1]; k++)
            row_scale[S->occ_row[R->occ_order[k]]] = 0.0;
        return rc;
    }
    pm->row_sense[r] = '=';
    pm->row_rhs[r] = 0.0;
    new_col_bounds(pm, inf, x, v, &pm->col_lb[y], &pm->col_ub[y]);

    // The picked member's entries in the occurrence rows move to y.
    int64_t walked = 0;
    // Walking by the address of the link lets an entry be cut out of this column and put at the
    // head of y's list. It stays in its row's list, so the row length does not change. The entries
    // passed over are deleted ones, the one in row r, which defines y, and those of rows without
    // the pattern.
    for (PresolveNode **link = &pm->col_head[pick]; *link != nullptr;) {
        PresolveNode *e = *link;
        walked++;
        if (e->column < 0 || e->row == r || row_scale[e->row] == 0.0) {
            link = &e->next_in_col;
            continue;
        }
        *link = e->next_in_col;
        // The block equals scale times the sum of u_k x_k, and y is x times that sum, so y takes
        // the coefficient scale / x.
        e->value = row_scale[e->row] / x;
        e->column = y;
        e->next_in_col = pm->col_head[y];
        pm->col_head[y] = e;
        pm->col_len[pick]--;
        pm->col_len[y]++;
    }
    // The other members' entries there are deleted.
    uint8_t *member = R->col_member.data();
    for (int32_t k = 0; k < v.len; k++) member[v.col[k]] = 1;
    for (int32_t k = start[p]; k < start[p + 1]; k++) {
        const int32_t row = S->occ_row[R->occ_order[k]];
        // The moved entry already carries column y, which is no member, so it survives this walk;
        // row r is not among the occurrences and keeps its members.
        for (PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row, walked++) {
            if (e->column < 0 || !member[e->column]) continue;
            if (wl != nullptr) presolve_mark_col(wl, e->column);
            pm->col_len[e->column]--;
            pm->row_len[row]--;
            e->column = -1;
            // Deleted entries remain in the linked lists until a purge, and this count decides
            // when one is due.
            R->deleted++;
        }
        row_scale[row] = 0.0;
        if (!R->row_changed[row]) {
            R->row_changed[row] = 1;
            R->changed[R->num_changed++] = row;
        }
        if (wl != nullptr) presolve_mark_row(wl, row);
    }
    for (int32_t k = 0; k < v.len; k++) {
        member[v.col[k]] = 0;
        if (wl != nullptr) presolve_mark_col(wl, v.col[k]);
    }
    if (wl != nullptr) {
        presolve_mark_col(wl, y);
        presolve_mark_row(wl, r);
    }
    // Recomputed whole: the bounds of y are sums rounded outwards, so the
    // rows' activity data stay valid.
    presolve_compute_row_activity(pm, env, 1, &r);
    for (int32_t k = start[p]; k < start[p + 1]; k++) {
        const int32_t row = S->occ_row[R->occ_order[k]];
        presolve_compute_row_activity(pm, env, 1, &row);
    }
    work_counter_charge(pm->work, 2.0 * double(walked) + 4.0 * double(v.len));
    return 0;
}

// The rows left with one entry become bounds; equality rows left with two
// entries go to the aggregator.
int finish_rows(PatternRun *R) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    int32_t ns = 0, nt = 0;
    EnvArray<int32_t> single, pair;
    KSM_TRY(single.reserve(env, std::max(1, R->num_changed)));
    KSM_TRY(pair.reserve(env, std::max(1, R->num_changed)));
    // Lengths are read only after all substitutions, since a later pattern may shorten a row
    // further.
    for (int32_t t = 0; t < R->num_changed; t++) {
        const int32_t row = R->changed[t];
        R->row_changed[row] = 0;
        if (pm->row_len[row] == 1) single[ns++] = row;
        else if (pm->row_len[row] == 2 && pm->row_sense[row] == '=') pair[nt++] = row;
    }
    R->num_changed = 0;
    if (ns > 0) KSM_TRY(presolve_singleton_rows_linked(pm, env, ns, single.data(), nullptr));
    if (nt > 0 && env->pv.Aggregate != 0) {
        int out = 0;
        KSM_TRY(presolve_aggregate_equation_map(pm, env, 0, nt, pair.data(), &out));
        // A nonzero outcome of the aggregation is handed on as the return value of the pass.
        if (out != 0) return out;
    }
    return 0;
}

int run(PatternRun *R) {
    PresolveModel *pm = R->pm;
    Env *env = R->env;
    RowPatternStore *S = R->S;
    KSM_TRY(R->row_first.reserve(env, R->n));
    KSM_TRY(R->row_occ.reserve(env, R->n));
    KSM_TRY(S->probe_col.reserve(env, std::max(1, pm->num_cols)));
    KSM_TRY(S->probe_val.reserve(env, std::max(1, pm->num_cols)));
    // Zeroed because start[0] must be 0 for the empty store: the first append reads it as its
    // offset.
    KSM_TRY(S->start.reserve_zeroed(env, 1024 + 1));
    KSM_TRY(S->member_col.reserve(env, 65536));
    KSM_TRY(S->member_val.reserve(env, 65536));
    KSM_TRY(S->occ_pattern.reserve(env, 1024));
    KSM_TRY(S->occ_scale.reserve(env, 1024));
    KSM_TRY(S->occ_row.reserve(env, 1024));
    KSM_TRY(collect(R));
    // Up to the reservation of the new columns and rows the matrix has only been read, so these
    // early returns leave it as it was.
    if (!R->repeated || out_of_time(R)) return 0;
    const double threshold = std::max(49, env->pv.AggFill);
    bool any = false;
    KSM_TRY(select_patterns(R, threshold, &any));
    if (!any || out_of_time(R)) return 0;
    int32_t k = 0, longest = 0;
    for (int32_t p = 0; p < S->count; p++)
        if (R->marked[p]) {
            k++;
            longest = std::max(longest, S->start[p + 1] - S->start[p]);
        }
    // The i-th substituted pattern, counted from 0, gets column y0 + i and defining row r0 + i.
    const int32_t y0 = pm->num_cols, r0 = pm->num_rows;
    KSM_TRY(presolve_reserve_cols(env, pm, k));
    KSM_TRY(presolve_reserve_rows(env, pm, k));
    KSM_TRY(R->row_scale.reserve_zeroed(env, pm->num_rows));
    KSM_TRY(R->row_changed.reserve_zeroed(env, pm->num_rows));
    KSM_TRY(R->changed.reserve(env, pm->num_rows));
    KSM_TRY(R->col_member.reserve_zeroed(env, pm->num_cols));
    // One more than the longest pattern, for the entry of y in the defining row.
    KSM_TRY(R->added.reserve(env, int64_t(longest) + 1));
    PresolveTick tick = presolve_tick_start(pm);
    int32_t done = 0;
    for (int32_t p = 0; p < S->count; p++) {
        if (!R->marked[p]) continue;
        KSM_TRY(substitute(R, p, y0 + done, r0 + done));
        done++;
        // Purging after each pattern would cost a sweep every time; waiting until the deleted
        // entries outnumber the nonzeros by 10000 limits the dead nodes that the walks have to
        // step over.
        if (R->deleted > pm->num_nonzeros + 10000) {
            presolve_purge_deleted_nonzeros(pm, 1);
            R->deleted = 0;
        }
        // Stopping happens between whole substitutions, so each replaced block has its defining
        // row. The final purge and finish_rows still run after the break.
        if (out_of_time(R)) break;
        KSM_TRY(presolve_tick(env, pm, &tick));
        if (tick.spent || tick.early) break;
    }
    presolve_purge_deleted_nonzeros(pm, 1);
    return finish_rows(R);
}

}  // namespace

// Uses columns and rounded values in stored order; the unsigned arithmetic wraps around on
// overflow, which is well defined.
int32_t presolve_row_pattern_hash(void *store, int32_t index, const void *) {
    const PatternView v = view_of(static_cast<const RowPatternStore *>(store), index);
    uint32_t h = 0;
    for (int32_t k = 0; k < v.len; k++)
        h = 961u * h + 31u * static_cast<uint32_t>(v.col[k]) +
            static_cast<uint32_t>(value_key(v.val[k]));
    return static_cast<int32_t>(h);
}

// Returns 0 when the two patterns agree and 1 when they differ, as a comparison function does.
// Columns must match exactly, values within EQUAL_TOL.
int32_t presolve_row_pattern_equal(void *store, int32_t stored, int32_t probe, const void *) {
    const RowPatternStore *S = static_cast<const RowPatternStore *>(store);
    const PatternView a = view_of(S, stored), b = view_of(S, probe);
    if (a.len != b.len) return 1;
    for (int32_t k = 0; k < a.len; k++)
        if (a.col[k] != b.col[k] || std::fabs(a.val[k] - b.val[k]) > EQUAL_TOL) return 1;
    return 0;
}

void presolve_free_row_patterns(Env *env, RowPatternStore **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    hash_table_free(env, &(*handle)->table);
    env_delete(env, *handle);
}

int presolve_extract_row_patterns(Env *env, PresolveModel *pm, Timer *timer) {
    if (pm->num_nonzeros > MAX_NONZEROS || pm->arr.mode != 0 || pm->worklist == nullptr)
        return 0;
    PatternRun R{};
    R.env = env;
    R.pm = pm;
    R.timer = timer;
    int32_t *list = nullptr;
    presolve_take_pending_rows_2hop(pm->worklist, pm, &R.n, &list);
    // A pattern occurs at most once in a row, so a single pending row cannot repeat one.
    if (R.n <= 1) return 0;
    // The take result is the tracker's; the pass marks rows while it works.
    EnvArray<int32_t> rows;
    KSM_TRY(rows.reserve(env, R.n));
    for (int32_t t = 0; t < R.n; t++) rows[t] = list[t];
    R.list = rows.data();
    R.S = env_new<RowPatternStore>(env);
    if (R.S == nullptr) return ERR_OUT_OF_MEMORY;
    // Each block has at least 20 entries, so a twentieth of the nonzeros bounds the number of
    // blocks; the maximum with 1 covers tiny models.
    const uint32_t buckets =
        static_cast<uint32_t>(next_prime(static_cast<int32_t>(std::max<int64_t>(pm->num_nonzeros / 20, 1))));
    int rc = 0;
    KSM_TRY_GOTO(hash_table_create(env, &R.S->table, std::max(16, std::min(pm->num_rows, 1024)),
                                   buckets, R.S, presolve_row_pattern_hash,
                                   presolve_row_pattern_equal));
    KSM_TRY_GOTO(run(&R));
cleanup:
    // Reached after success and failure alike; the store serves this one pass only, while rc keeps
    // the result.
    presolve_free_row_patterns(env, &R.S);
    return rc;
}
