// Common signed sums replaced by new columns (common_sums.h).
#include "presolve/sparsify/common_sums.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/aggregation/equation_aggregator.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/hash_table.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Counts of patterns, occurrences and keys stay below this.
constexpr int64_t COUNT_LIMIT = 1999999999;
// Bounds at or beyond this magnitude count as infinite in scan_runs and sum_bounds.
constexpr double INF = 1e30;
// An absolute tolerance, not scaled by the magnitudes compared; row_holds uses it too when it
// matches a row against a pattern.
constexpr double SAME_MAGNITUDE = 1e-13;  // entries of one run
constexpr double TINY = 1e-7;             // magnitudes below are not looked at
constexpr int32_t CORE_COL_MIN = 4;       // core columns have at least this many entries
constexpr int32_t CORE_ROW_MIN = 33;      // core rows likewise
// Stored entries are numbered from 0, so -1 cannot collide with one; the hash callbacks read the
// probe fields of their owner when they get it.
constexpr int32_t PROBE = -1;             // the hash-table index of the probe

// The distinct patterns found: members sorted by column, the first with
// sign +1; each occurrence says that the row's coefficient on member k is
// scale * s_k.
struct SumPatternTable {
    // start[0] is 0 and start[count] equals num_members; the members of pattern p are start[p] up
    // to, not including, start[p + 1].
    EnvArray<int64_t> start;  // count + 1 member offsets
    EnvArray<int32_t> occ_count;
    EnvArray<int32_t> occ_head;  // -1: no occurrence
    int32_t count = 0;
    EnvArray<int32_t> member_col;
    EnvArray<int8_t> member_sign;
    int64_t num_members = 0;
    EnvArray<double> occ_scale;
    EnvArray<int32_t> occ_next;  // -1 ends a pattern's list
    EnvArray<int32_t> occ_row;
    int64_t num_occ = 0;
    // Holds pattern indices only; the callbacks reach the members through the owner pointer, so a
    // pattern's arrays must be filled before its index is inserted.
    HashTable *hash = nullptr;
    // The candidate being looked up.
    const int32_t *probe_cols = nullptr;
    // These point into the run scratch of SumsRun, not into the table, so growing member_col or
    // member_sign does not invalidate them.
    const int8_t *probe_signs = nullptr;
    int32_t probe_len = 0;
};

// Pairs (|scale|, row) already used by an occurrence.
struct RowKeySet {
    EnvArray<double> scale;
    EnvArray<int32_t> row;
    int64_t count = 0;
    HashTable *hash = nullptr;
    double probe_scale = 0.0;
    int32_t probe_row = 0;
};

// The state of one pass, handed to every step. The steps share the scratch arrays, so each step
// must leave row_mark and col_sign all zero for the next candidate. The destructor frees both hash
// tables on every way out of the pass.
struct SumsRun {
    Env *env = nullptr;
    PresolveModel *pm = nullptr;
    Timer *timer = nullptr;
    // The steps add to it in bulk; checkpoint and the end of the pass hand it to the model's
    // counter and checkpoint sets it back to 0, so that nothing is charged twice.
    double units = 0.0;  // work not yet charged
    SumPatternTable pat;
    RowKeySet keys;
    // Core counts and peel marks.
    EnvArray<int32_t> core_row, core_col;
    EnvArray<uint8_t> row_out, col_out;
    // Per-run scratch of one row.
    EnvArray<int32_t> run_col;
    EnvArray<int8_t> run_sign;
    EnvArray<double> run_val, run_abs;
    // Candidates: saving and pattern.
    EnvArray<double> saving;
    EnvArray<int32_t> cand;
    int32_t num_cand = 0;
    // Row marks (the occurrence's scale, 0 unmarked) and member signs.
    EnvArray<double> row_mark;
    EnvArray<int8_t> col_sign;

    ~SumsRun() {
        hash_table_free(env, &pat.hash);
        hash_table_free(env, &keys.hash);
    }
};

// Order and signs both enter the hash, which is why record_run sorts and normalizes a run first.
// The arithmetic is unsigned and wraps: a single member of column 0 with sign +1 gives 0xFFFFFFFF
// + 0x100000, that is 0xFFFFF.
int32_t pattern_hash(void *owner, int32_t index, const void *) {
    const SumPatternTable *t = static_cast<const SumPatternTable *>(owner);
    const int32_t *cols;
    const int8_t *signs;
    int64_t len;
    if (index == PROBE) {
        cols = t->probe_cols;
        signs = t->probe_signs;
        len = t->probe_len;
    } else {
        cols = t->member_col.data() + t->start[index];
        signs = t->member_sign.data() + t->start[index];
        len = t->start[index + 1] - t->start[index];
    }
    uint32_t h = 0;
    for (int64_t k = 0; k < len; k++)
        h = 7u * h + ~uint32_t(cols[k]) + (signs[k] > 0 ? 0x100000u : 1024u);
    return int32_t(h);
}

// Returns 0 for equal, as a comparison does. The third argument is ignored: the stored pattern is
// compared with the probe fields, which must describe the candidate at that time.
int32_t pattern_equal(void *owner, int32_t stored, int32_t, const void *) {
    const SumPatternTable *t = static_cast<const SumPatternTable *>(owner);
    const int64_t s = t->start[stored];
    if (t->start[stored + 1] - s != t->probe_len) return 1;
    for (int32_t k = 0; k < t->probe_len; k++)
        if (t->member_col[s + k] != t->probe_cols[k] || t->member_sign[s + k] != t->probe_signs[k])
            return 1;
    return 0;
}

int32_t key_hash(void *owner, int32_t index, const void *) {
    const RowKeySet *k = static_cast<const RowKeySet *>(owner);
    const double scale = index == PROBE ? k->probe_scale : k->scale[index];
    const int32_t row = index == PROBE ? k->probe_row : k->row[index];
    int e = 0;
    const double m = std::frexp(scale, &e);
    // For scale 1, frexp gives m = 0.5 and e = 1, the exponent is cut to 0, and v is about 0.5 *
    // 2^30 = 536870912. Cutting positive exponents keeps v near or below 2^30, so that the
    // conversion to uint32_t fits however large the scale is; scales 1, 2 and 4 then share a hash
    // for the same row and are told apart by key_equal.
    const double v = std::ldexp(m + 1e-14, std::min(e, 0) + 30);
    return int32_t(uint32_t(v) + ~uint32_t(row));
}

// Returns 0 for equal. The row must match exactly and the scale within 1e-13; callers pass
// magnitudes, so occurrences of scale 3 and -3 in one row are the same key.
int32_t key_equal(void *owner, int32_t stored, int32_t, const void *) {
    const RowKeySet *k = static_cast<const RowKeySet *>(owner);
    if (k->row[stored] != k->probe_row) return 1;
    return std::fabs(k->scale[stored] - k->probe_scale) < 1e-13 ? 0 : 1;
}

// Overwrites the probe fields, which hold the last key asked for.
bool key_present(RowKeySet &k, double scale, int32_t row) {
    k.probe_scale = scale;
    k.probe_row = row;
    return hash_table_find(k.hash, PROBE, nullptr) != HASH_NOT_FOUND;
}

int key_add(Env *env, RowKeySet &k, double scale, int32_t row) {
    if (k.count >= COUNT_LIMIT) return ERR_OUT_OF_MEMORY;
    KSM_TRY(k.scale.grow(env, k.count + 1));
    KSM_TRY(k.row.grow(env, k.count + 1));
    // The entry is written before the insertion because key_hash reads it by index; count moves on
    // only after the insertion succeeded, so a failed one leaves the set's count as it was.
    k.scale[k.count] = scale;
    k.row[k.count] = row;
    KSM_TRY(hash_table_insert(env, k.hash, int32_t(k.count)));
    k.count++;
    return 0;
}

// The checkpoint of the pass: the work so far is charged; *stop is set
// when the pass is to end quietly (its timer ran out, or the presolve step
// limit is spent); else the stop test's code.
int checkpoint(SumsRun &R, bool *stop) {
    // The charge comes first so that the timer and the stop test below see the work done up to
    // here.
    work_counter_charge(R.pm->work, R.units);
    R.units = 0.0;
    *stop = false;
    if (R.timer != nullptr && timer_limit_reached(R.timer, R.pm->work)) {
        *stop = true;
        return 0;
    }
    // Limits are kept against the working model's counter: without one
    // there is nothing to test.
    if (R.pm->work != nullptr) KSM_TRY(presolve_check_stop(R.env, R.pm, nullptr));
    if (R.pm->settings.pass_limit < 0) *stop = true;
    return 0;
}

// Puts the occurrence at the head of the pattern's list, so lists run from the newest to the
// oldest. The count limit keeps every occurrence index within int32_t.
int push_occurrence(SumsRun &R, int32_t p, double scale, int32_t row) {
    SumPatternTable &t = R.pat;
    if (t.num_occ >= COUNT_LIMIT) return ERR_OUT_OF_MEMORY;
    KSM_TRY(t.occ_scale.grow(R.env, t.num_occ + 1));
    KSM_TRY(t.occ_next.grow(R.env, t.num_occ + 1));
    KSM_TRY(t.occ_row.grow(R.env, t.num_occ + 1));
    t.occ_scale[t.num_occ] = scale;
    t.occ_row[t.num_occ] = row;
    t.occ_next[t.num_occ] = t.occ_head[p];
    t.occ_head[p] = int32_t(t.num_occ);
    t.occ_count[p]++;
    t.num_occ++;
    return 0;
}

// Records the run of len entries at run_col/run_val[first ..] of
// magnitude v in row r as an occurrence of its pattern.
int record_run(SumsRun &R, int32_t first, int32_t len, double v, int32_t r) {
    SumPatternTable &t = R.pat;
    int32_t *cols = R.run_col.data() + first;
    double *vals = R.run_val.data() + first;
    int8_t *signs = R.run_sign.data() + first;
    // Sorting by column gives equal member sets the same key whatever order the row had. It
    // reorders run_col and run_val in place but not run_abs, whose entries for this run scan_runs
    // no longer reads.
    sort_int_asc_dbl(len, cols, vals);
    double scale = v;
    R.units += 3.0 * len;
    // A sum and its negative are one pattern: the first sign is made +1 and the scale takes the
    // minus. Values -3, 3, 3 on columns 2, 5, 9 become signs +, -, - with scale -3, and a row with
    // 2, -2, -2 there is a second occurrence with scale 2.
    if (vals[0] < 0.0) {
        for (int32_t k = 0; k < len; k++) vals[k] = -vals[k];
        scale = -v;
        R.units += len;
    }
    for (int32_t k = 0; k < len; k++) signs[k] = vals[k] > 0.0 ? 1 : -1;
    t.probe_cols = cols;
    t.probe_signs = signs;
    t.probe_len = len;
    R.units += 2.0 * len;
    int32_t p = hash_table_find(t.hash, PROBE, nullptr);
    if (p == HASH_NOT_FOUND) {
        if (t.count >= COUNT_LIMIT || t.num_members > INT64_MAX - len) return ERR_OUT_OF_MEMORY;
        KSM_TRY(t.member_col.grow(R.env, t.num_members + len));
        KSM_TRY(t.member_sign.grow(R.env, t.num_members + len));
        KSM_TRY(t.start.grow(R.env, int64_t(t.count) + 2));
        KSM_TRY(t.occ_count.grow(R.env, int64_t(t.count) + 1));
        KSM_TRY(t.occ_head.grow(R.env, int64_t(t.count) + 1));
        for (int32_t k = 0; k < len; k++) {
            t.member_col[t.num_members + k] = cols[k];
            t.member_sign[t.num_members + k] = signs[k];
        }
        p = t.count;
        t.num_members += len;
        // The end offset must be in place before the insertion, since pattern_hash takes the
        // length from start[p + 1]; this is why start is grown to count + 2 entries.
        t.start[p + 1] = t.num_members;
        t.occ_count[p] = 0;
        t.occ_head[p] = -1;
        KSM_TRY(hash_table_insert(R.env, t.hash, p));
        t.count++;
        R.units += 2.0 * len;
    }
    return push_occurrence(R, p, scale, r);
}

// Step 1: peels columns of fewer than CORE_COL_MIN and rows of fewer than
// CORE_ROW_MIN entries until none is left; the rest is the core.  False
// when the core is empty.
bool find_core(SumsRun &R) {
    // Columns and rows are swept in turn, each removal lowering the counts on the other side. A
    // column of 5 entries, two of them in short rows, falls to 3 once those rows are peeled and
    // goes in the next round. Each further round needs a removal in the one before, so the loop
    // ends.
    PresolveModel *pm = R.pm;
    const int32_t m = pm->num_rows, n = pm->num_cols;
    R.units += 2.0 * (2.0 * m + n);
    bool any_row = false;
    for (int32_t i = 0; i < m; i++) {
        R.core_row[i] = pm->row_len[i];
        R.row_out[i] = 0;
        if (pm->row_len[i] > 0) any_row = true;
    }
    for (int32_t j = 0; j < n; j++) {
        R.core_col[j] = pm->col_len[j];
        R.col_out[j] = 0;
    }
    if (!any_row) return false;
    for (bool changed = true; changed;) {
        changed = false;
        for (int32_t j = 0; j < n; j++) {
            if (R.col_out[j] || R.core_col[j] >= CORE_COL_MIN) continue;
            R.col_out[j] = 1;
            changed = true;
            if (pm->col_len[j] <= 0) continue;
            for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
                R.units += 2.0;
                // A node with a negative column is deleted but still linked in its lists, so every
                // walk in this pass has to skip it. Entries in rows already peeled were taken off
                // core_col when the row went and must not be counted again.
                if (e->column < 0 || R.row_out[e->row]) continue;
                R.core_row[e->row]--;
                R.core_col[j]--;
            }
        }
        for (int32_t i = 0; i < m; i++) {
            if (R.row_out[i] || R.core_row[i] >= CORE_ROW_MIN) continue;
            R.row_out[i] = 1;
            changed = true;
            if (pm->row_len[i] <= 0) continue;
            for (const PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
                R.units += 2.0;
                if (e->column < 0 || R.col_out[e->column]) continue;
                R.core_col[e->column]--;
                R.core_row[i]--;
            }
        }
    }
    for (int32_t i = 0; i < m; i++)
        if (!R.row_out[i]) return true;
    return false;
}

// Step 2: the runs of equal magnitude in the core rows.
int scan_runs(SumsRun &R) {
    PresolveModel *pm = R.pm;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (R.pat.count > COUNT_LIMIT) break;
        if (R.row_out[r]) {
            R.units += 3.0;
            continue;
        }
        int32_t cnt = 0, entries = 0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t c = e->column;
            if (c < 0) continue;
            entries++;
            // Only columns with two finite bounds can be members, so the new column's bounds are
            // finite too unless their sum reaches 1e30.
            if (R.col_out[c] || !(pm->col_lb[c] > -INF) || !(pm->col_ub[c] < INF)) continue;
            R.run_col[cnt] = c;
            R.run_val[cnt] = e->value;
            R.run_abs[cnt] = std::fabs(e->value);
            cnt++;
        }
        R.units += 2.0 * (entries + cnt) + cnt;
        if (cnt < 3) continue;
        // Sorting by falling magnitude puts the entries of a run next to each other and lets the
        // loop stop at the first one below TINY.
        sort_dbl_desc_dbl_int(cnt, R.run_abs.data(), R.run_val.data(), R.run_col.data());
        int32_t first = 0;
        while (first < cnt) {
            // The run is measured against its first and largest entry, not against the neighbour,
            // so small differences cannot add up along it. This value also becomes the magnitude
            // of the occurrence's scale.
            const double v = R.run_abs[first];
            if (v < TINY) break;
            int32_t end = first + 1;
            while (end < cnt && std::fabs(R.run_abs[end] - v) <= SAME_MAGNITUDE) end++;
            // Shorter runs are passed over; a pattern therefore has at least three members, on
            // which the row lists of apply_pattern rely.
            if (end - first >= 3) KSM_TRY(record_run(R, first, end - first, v, r));
            first = end;
        }
    }
    return 0;
}

// Step 5c: whether row r holds every member of pattern p with one scale;
// *scale receives the row's coefficient on the first member.
bool row_holds(SumsRun &R, int32_t p, int32_t r, double unit, double *scale) {
    PresolveModel *pm = R.pm;
    const int32_t first_col = R.pat.member_col[R.pat.start[p]];
    const int64_t len = R.pat.start[p + 1] - R.pat.start[p];
    int64_t found = 0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t c = e->column;
        if (c < 0 || R.col_sign[c] == 0) continue;
        R.units += 1.0;
        // Dividing by the sign turns each member's coefficient into the row's scale, so one
        // comparison checks magnitude and sign together. With signs +, - the coefficients 3, -3
        // both give 3, while 3, 3 fails.
        if (std::fabs(unit - e->value / R.col_sign[c]) > SAME_MAGNITUDE) return false;
        // The first member's sign is +1, so its coefficient is the scale itself. It may be written
        // even when the row fails later; the caller reads it only on true.
        if (c == first_col) *scale = e->value;
        found++;
    }
    // Members missing from the row are noticed only here, by the count.
    return found == len;
}

// Step 5: each candidate's pattern is looked for in the other rows of its
// shortest member column.
int extend_candidates(SumsRun &R, double best, bool *stop) {
    PresolveModel *pm = R.pm;
    SumPatternTable &t = R.pat;
    for (int32_t j = 0; j < R.num_cand; j++) {
        // The candidates are sorted by falling saving and only the entry at j changes in the loop,
        // so all later ones fail as well. The factor lies a little under the 0.125 of the
        // selection, so a candidate just below that mark can still grow past it.
        if (R.saving[j] < 0.1125 * best) break;
        if (t.num_occ > COUNT_LIMIT - 1 || R.keys.count > COUNT_LIMIT - 1) break;
        const int32_t p = R.cand[j];
        const int64_t s = t.start[p];
        const int32_t len = int32_t(t.start[p + 1] - s);
        R.units += 12.0 * len;
        // Rows that already carry this pattern are marked so that they are not recorded a second
        // time.
        for (int32_t o = t.occ_head[p]; o >= 0; o = t.occ_next[o]) R.row_mark[t.occ_row[o]] = 1.0;
        int32_t shortest = t.member_col[s];
        int8_t shortest_sign = t.member_sign[s];
        for (int32_t k = 0; k < len; k++) {
            const int32_t c = t.member_col[s + k];
            R.col_sign[c] = t.member_sign[s + k];
            if (pm->col_len[c] < pm->col_len[shortest]) {
                shortest = c;
                shortest_sign = t.member_sign[s + k];
            }
        }
        // Each test walks the whole row, so very long rows are skipped: above 8192 entries for a
        // pattern of 3 members, above 10000 for one of 1000.
        const int32_t max_len = std::max(8192, 10 * len);
        int rc = 0;
        for (const PresolveNode *e = pm->col_head[shortest]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            const int32_t r = e->row;
            R.units += 3.0;
            if (R.row_mark[r] != 0.0 || pm->row_len[r] < len || pm->row_len[r] > max_len)
                continue;
            // The signed scale the row must have on all members if it holds the pattern.
            const double unit = e->value / shortest_sign;
            // A key that is present means that some candidate already uses entries of this
            // magnitude in this row. A second pattern there could need the same entries, and
            // apply_pattern leaves out a pattern as soon as one of its entries is gone.
            if (std::fabs(unit) < TINY || key_present(R.keys, std::fabs(unit), r)) continue;
            double scale = 0.0;
            if (!row_holds(R, p, r, unit, &scale)) continue;
            rc = key_add(R.env, R.keys, std::fabs(unit), r);
            // Errors leave the loop instead of returning, so that the marks and signs are cleared
            // below first.
            if (rc != 0) break;
            rc = push_occurrence(R, p, scale, r);
            if (rc != 0) break;
            // One more row turns len entries into one; the cost of the defining row is already in
            // the saving.
            R.saving[j] += len - 1;
            if (t.num_occ > COUNT_LIMIT - 1 || R.keys.count > COUNT_LIMIT - 1) break;
        }
        for (int32_t k = 0; k < len; k++) R.col_sign[t.member_col[s + k]] = 0;
        for (int32_t o = t.occ_head[p]; o >= 0; o = t.occ_next[o]) R.row_mark[t.occ_row[o]] = 0.0;
        KSM_TRY(rc);
        if (j % 100 == 99) {
            KSM_TRY(checkpoint(R, stop));
            if (*stop) return 0;
        }
    }
    return 0;
}

// The bounds of s_1 x_1 + ... + s_L x_L; a bound at or beyond 1e30
// makes that side infinite.
void sum_bounds(const SumsRun &R, int32_t p, double *lo, double *up) {
    const PresolveModel *pm = R.pm;
    double l = 0.0, u = 0.0;
    bool l_inf = false, u_inf = false;
    for (int64_t k = R.pat.start[p]; k < R.pat.start[p + 1]; k++) {
        const int32_t c = R.pat.member_col[k];
        // A member with sign -1 contributes its negated bounds with the sides exchanged. For x1 -
        // x2 with x1 in [0, 1] and x2 in [2, 5] the sum lies in [0 - 5, 1 - 2] = [-5, -1].
        const double lb = R.pat.member_sign[k] > 0 ? pm->col_lb[c] : -pm->col_ub[c];
        const double ub = R.pat.member_sign[k] > 0 ? pm->col_ub[c] : -pm->col_lb[c];
        // Infinite sides are kept as flags, so that the 1e30 placeholder never enters the sum.
        if (lb <= -INF) l_inf = true;
        else l += lb;
        if (ub >= INF) u_inf = true;
        else u += ub;
    }
    *lo = l_inf || l < -INF ? -INF : l;
    *up = u_inf || u > INF ? INF : u;
}

// The defining row s_1 x_1 + ... + s_L x_L - y = 0 of pattern p.  On a
// failed insertion the entries inserted so far are deleted again, so that
// the row stays empty.
int fill_new_row(SumsRun &R, int32_t p, int32_t row, int32_t y) {
    PresolveModel *pm = R.pm;
    const int64_t s = R.pat.start[p], len = R.pat.start[p + 1] - s;
    int rc = presolve_insert_nonzero(R.env, pm, row, y, -1.0, nullptr);
    for (int64_t k = 0; k < len && rc == 0; k++)
        rc = presolve_insert_nonzero(R.env, pm, row, R.pat.member_col[s + k],
                                     double(R.pat.member_sign[s + k]), nullptr);
    if (rc == 0) return 0;
    // Deleting means column = -1 with the three counts lowered; the nodes stay linked. The column
    // has to be read for col_len before it is overwritten.
    for (PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        pm->col_len[e->column]--;
        pm->row_len[row]--;
        pm->num_nonzeros--;
        e->column = -1;
    }
    return rc;
}

// One array serves both lists, filled from its two ends. Only rows that existed before the pass
// enter, each at most once, so with num_rows entries the ends cannot run into each other.
struct ApplyLists {
    int32_t *list;  // num_rows entries
    int32_t num_one = 0;         // rows of one entry, from the front
    int32_t two_begin = 0;       // equality rows of two entries, from the back
};

// Step 7 for one candidate, with its new column y and row.  A candidate
// left out keeps them empty.
int apply_pattern(SumsRun &R, int32_t p, int32_t y, int32_t row, ApplyLists &L) {
    PresolveModel *pm = R.pm;
    SumPatternTable &t = R.pat;
    const int64_t s = t.start[p];
    const int32_t len = int32_t(t.start[p + 1] - s);
    int64_t occurrences = 0;
    for (int32_t o = t.occ_head[p]; o >= 0; o = t.occ_next[o]) {
        // The mark holds the scale rather than a flag because the moved entries take their new
        // coefficient from it; a scale is at least 1e-7 in magnitude, so it is never mistaken for
        // unmarked.
        R.row_mark[t.occ_row[o]] = t.occ_scale[o];
        occurrences++;
    }
    const auto clear_marks = [&] {
        for (int32_t o = t.occ_head[p]; o >= 0; o = t.occ_next[o]) R.row_mark[t.occ_row[o]] = 0.0;
    };
    int64_t present = 0;
    for (int64_t k = s; k < s + len; k++)
        for (const PresolveNode *e = pm->col_head[t.member_col[k]]; e != nullptr;
             e = e->next_in_col) {
            R.units += 3.0;
            if (e->column >= 0 && R.row_mark[e->row] != 0.0) present++;
        }
    // An earlier pattern took some of the entries: this one is left.
    if (present != occurrences * len) {
        clear_marks();
        return 0;
    }
    double lo = 0.0, up = 0.0;
    sum_bounds(R, p, &lo, &up);
    // These bounds follow from the members' bounds, so the new column restricts nothing that was
    // allowed before.
    pm->col_lb[y] = lo;
    pm->col_ub[y] = up;
    const int rc = fill_new_row(R, p, row, y);
    if (rc != 0) {
        clear_marks();
        return rc;
    }
    pm->row_sense[row] = '=';
    pm->row_rhs[row] = 0.0;
    // The first member's entries move to y, with the row's scale.
    const int32_t c1 = t.member_col[s];
    PresolveNode *prev = nullptr;
    for (PresolveNode *e = pm->col_head[c1]; e != nullptr;) {
        // The link is saved first because moving the node overwrites next_in_col.
        PresolveNode *next = e->next_in_col;
        // The defining row's own entry must stay with the member; its row is unmarked as well.
        if (e->column >= 0 && e->row != row && R.row_mark[e->row] != 0.0) {
            if (prev == nullptr) pm->col_head[c1] = next;
            else prev->next_in_col = next;
            // The node is reused: it changes column lists but stays in its row's list, so row_len
            // and num_nonzeros do not change here. A row with 3 x1 - 3 x2 - 3 x3 gets 3 y from
            // this step and loses the other two entries in the next.
            e->column = y;
            e->value = R.row_mark[e->row];
            e->next_in_col = pm->col_head[y];
            pm->col_head[y] = e;
            pm->col_len[y]++;
            pm->col_len[c1]--;
        } else {
            // prev moves on only past nodes that stay, so that it always names the last node still
            // in this column's list.
            prev = e;
        }
        e = next;
    }
    // The other members' entries go.
    for (int64_t k = s + 1; k < s + len; k++) {
        const int32_t c = t.member_col[k];
        for (PresolveNode *e = pm->col_head[c]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0 || e->row == row || R.row_mark[e->row] == 0.0) continue;
            const int32_t r = e->row;
            // Only the column is overwritten; next_in_col stays intact, so the walk can go on from
            // this node.
            e->column = -1;
            pm->col_len[c]--;
            pm->row_len[r]--;
            pm->num_nonzeros--;
        }
    }
    // A row left this short holds no further pattern, so that it enters
    // one list at most once.
    for (int32_t o = t.occ_head[p]; o >= 0; o = t.occ_next[o]) {
        const int32_t r = t.occ_row[o];
        // Clears the marks on the successful path, in place of clear_marks; a mark left behind
        // would spoil the entry count of the next candidate.
        R.row_mark[r] = 0.0;
        if (pm->row_len[r] == 2 && pm->row_sense[r] == '=') L.list[--L.two_begin] = r;
        if (pm->row_len[r] == 1) L.list[L.num_one++] = r;
        if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
        // The row's terms have changed from the members to y, so its stored activity has to be
        // computed anew.
        presolve_compute_row_activity(pm, R.env, 1, &r);
    }
    if (pm->worklist != nullptr) {
        for (int64_t k = s; k < s + len; k++) presolve_mark_col(pm->worklist, t.member_col[k]);
        presolve_mark_col(pm->worklist, y);
        presolve_mark_row(pm->worklist, row);
    }
    presolve_compute_row_activity(pm, R.env, 1, &row);
    R.units += 10.0 * double(occurrences) + 6.0 * len;
    return 0;
}

int extract(SumsRun &R) {
    PresolveModel *pm = R.pm;
    Env *env = R.env;
    bool stop = false;
    const int32_t m = pm->num_rows, n = pm->num_cols;
    if (pm->num_nonzeros > 2000000000 || m == 0 || n == 0) return 0;
    KSM_TRY(R.pat.start.reserve(env, 4097));
    KSM_TRY(R.pat.occ_count.reserve(env, 4096));
    KSM_TRY(R.pat.occ_head.reserve(env, 4096));
    KSM_TRY(R.pat.member_col.reserve(env, 65536));
    KSM_TRY(R.pat.member_sign.reserve(env, 65536));
    KSM_TRY(R.pat.occ_scale.reserve(env, 65536));
    KSM_TRY(R.pat.occ_next.reserve(env, 65536));
    KSM_TRY(R.pat.occ_row.reserve(env, 65536));
    R.pat.start[0] = 0;
    // The runs of a row do not overlap and have at least three entries, so a third of the nonzeros
    // bounds the number of occurrences and thus of patterns. The limit on num_nonzeros above keeps
    // the quotient within int32_t.
    const int32_t buckets = next_prime(int32_t(std::max<int64_t>(pm->num_nonzeros / 3, 16)));
    KSM_TRY(hash_table_create(env, &R.pat.hash, std::min(m, 1024), uint32_t(buckets), &R.pat,
                              pattern_hash, pattern_equal));
    KSM_TRY(R.run_col.reserve(env, n));
    KSM_TRY(R.run_sign.reserve(env, n));
    KSM_TRY(R.run_val.reserve(env, n));
    KSM_TRY(R.run_abs.reserve(env, n));
    KSM_TRY(R.core_row.reserve(env, m));
    KSM_TRY(R.row_out.reserve(env, m));
    KSM_TRY(R.core_col.reserve(env, n));
    KSM_TRY(R.col_out.reserve(env, n));

    // 1. The core.
    if (!find_core(R)) return 0;
    KSM_TRY(checkpoint(R, &stop));
    if (stop) return 0;

    // 2. Runs.
    KSM_TRY(scan_runs(R));
    KSM_TRY(checkpoint(R, &stop));
    if (stop || R.pat.count == 0) return 0;
    // Only the first two steps use these arrays; they are released before the key set and the
    // marks are allocated.
    R.core_row.reset();
    R.core_col.reset();
    R.row_out.reset();
    R.col_out.reset();
    R.run_col.reset();
    R.run_sign.reset();
    R.run_val.reset();
    R.run_abs.reset();

    // 3. Candidates.
    hash_table_free(env, &R.pat.hash);
    SumPatternTable &t = R.pat;
    KSM_TRY(R.saving.reserve(env, t.count));
    KSM_TRY(R.cand.reserve(env, t.count));
    int64_t total_occ = 0;
    for (int32_t p = 0; p < t.count; p++) {
        const double len = double(t.start[p + 1] - t.start[p]);
        // len entries become one in each occurrence's row, and the defining row costs len + 1.
        // With 5 members, 20 occurrences save 4 * 20 - 6 = 74 and qualify, while 13 save 46 and do
        // not.
        const double sv = (len - 1.0) * t.occ_count[p] - len - 1.0;
        R.units += 3.0;
        // The second test matters for long patterns: 100 members in 2 rows would save 97 but are
        // still left out.
        if (sv < 48.0 || t.occ_count[p] < 3) continue;
        R.saving[R.num_cand] = sv;
        R.cand[R.num_cand] = p;
        R.num_cand++;
        R.units += 1.0;
    }
    KSM_TRY(checkpoint(R, &stop));
    if (stop || R.num_cand == 0) return 0;
    sort_dbl_desc_int(R.num_cand, R.saving.data(), R.cand.data());
    // The sort comes first so that the cut to a fifth of the rows keeps the largest savings. With
    // fewer than 5 rows the limit is 0 and the pass ends.
    R.num_cand = int32_t(std::min<int64_t>(R.num_cand, int64_t(0.2 * double(m))));
    if (R.num_cand == 0) return 0;
    const double best = std::trunc(R.saving[0]);

    // 4. Row keys of the candidates' occurrences.
    for (int32_t j = 0; j < R.num_cand; j++) total_occ += t.occ_count[R.cand[j]];
    total_occ = std::min<int64_t>(total_occ, 2000000000);
    KSM_TRY(R.keys.scale.reserve(env, total_occ));
    KSM_TRY(R.keys.row.reserve(env, total_occ));
    KSM_TRY(hash_table_create(env, &R.keys.hash, int32_t(std::max<int64_t>(total_occ, 16)),
                              uint32_t(next_prime(int32_t(std::max<int64_t>(total_occ, 16)))),
                              &R.keys, key_hash, key_equal));
    // The keys of all candidates go in before any extension, so that an early candidate cannot
    // take a row's entries that a later one was already found to use.
    for (int32_t j = 0; j < R.num_cand; j++) {
        R.units += 2.0;
        const int32_t p = R.cand[j];
        bool full = false;
        for (int32_t o = t.occ_head[p]; o >= 0; o = t.occ_next[o]) {
            KSM_TRY(key_add(env, R.keys, std::fabs(t.occ_scale[o]), t.occ_row[o]));
            R.units += 11.0;
            if (R.keys.count >= COUNT_LIMIT) {
                full = true;
                break;
            }
        }
        if (full) {
            // Candidates from j on do not have all their keys in the set and are dropped.
            R.num_cand = j;
            break;
        }
    }
    KSM_TRY(checkpoint(R, &stop));
    if (stop || R.num_cand == 0) return 0;

    // 5. Extension to the other rows that hold a candidate's pattern.
    KSM_TRY(R.row_mark.reserve_zeroed(env, m));
    KSM_TRY(R.col_sign.reserve_zeroed(env, n));
    for (int32_t i = 0; i < m; i++) R.row_mark[i] = 0.0;
    for (int32_t j = 0; j < n; j++) R.col_sign[j] = 0;
    KSM_TRY(extend_candidates(R, best, &stop));
    if (stop) return 0;

    // 6. Selection.
    sort_dbl_desc_int(R.num_cand, R.saving.data(), R.cand.data());
    const double best2 = std::trunc(R.saving[0]);
    int64_t rows_long = 0, nnz = 0;
    for (int32_t i = 0; i < m; i++) {
        if (pm->row_len[i] > 2) rows_long++;
        if (pm->row_len[i] > 0) nnz += pm->row_len[i];
    }
    R.units += m;
    // At most a tenth of the rows longer than 2, but no less than 512, are allowed: 20000 such
    // rows permit 2000 patterns.
    int32_t chosen = int32_t(
        std::min<int64_t>(R.num_cand, std::max<int64_t>(512, int64_t(0.1 * double(rows_long)))));
    // Only the candidates that step 7 can reach get a column and a row.
    int32_t reach = 0;
    while (reach < chosen && R.saving[reach] >= 0.125 * best2) reach++;
    chosen = reach;
    if (chosen == 0) return 0;
    EnvArray<int32_t> lists;
    KSM_TRY(lists.reserve(env, m));
    // m and n were read before this growth, so candidate p owns column n + p and row m + p.
    KSM_TRY(presolve_reserve_cols(env, pm, chosen));
    KSM_TRY(presolve_reserve_rows(env, pm, chosen));
    // The new rows are in the member columns' lists from now on.
    KSM_TRY(R.row_mark.reserve(env, int64_t(m) + chosen));
    // apply_pattern reads the mark of every row it meets in a member's column, including the
    // defining rows of earlier patterns; these must read as unmarked.
    for (int32_t i = m; i < m + chosen; i++) R.row_mark[i] = 0.0;

    // 7. Application.
    ApplyLists L;
    L.list = lists.data();
    L.two_begin = m;
    double total = 0.0;
    for (int32_t p = 0; p < chosen; p++) {
        // The estimated saving is added even when apply_pattern leaves the candidate out, so total
        // can exceed what was removed.
        total += R.saving[p];
        R.units += 4.0;
        KSM_TRY(apply_pattern(R, R.cand[p], n + p, m + p, L));
        if (p % 100 == 99) {
            KSM_TRY(checkpoint(R, &stop));
            if (stop) return 0;
        }
    }

    // 8. Finish.
    if (total > 1024.0 && total > 0.1 * double(nnz)) presolve_purge_deleted_nonzeros(pm, 1);
    work_counter_charge(pm->work, R.units);
    R.units = 0.0;
    if (L.num_one > 0) KSM_TRY(presolve_singleton_rows_linked(pm, env, L.num_one, L.list, nullptr));
    // The two-entry equality rows fill the array from two_begin to m, so their number is m -
    // two_begin.
    if (L.two_begin < m) {
        int out = 0;
        KSM_TRY(presolve_aggregate_equation_map(pm, env, 0, m - L.two_begin, L.list + L.two_begin,
                                                &out));
        // A nonzero result of the aggregation ends the pass with that value as its return code.
        if (out != 0) return out;
    }
    return 0;
}

}  // namespace

int presolve_extract_common_sums(Env *env, PresolveModel *pm, Timer *timer) {
    SumsRun R;
    R.env = env;
    R.pm = pm;
    R.timer = timer;
    const int rc = extract(R);
    // Charges what is left when extract returns early or fails; after a full run the units are
    // already 0.
    work_counter_charge(pm->work, R.units);
    return rc;
}
