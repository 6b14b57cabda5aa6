// The change tracker: its record, growth, marking, resets, the take
// operations with their neighbour widening, and the aggregator's bits.
#include "presolve/kernel/presolve_worklist.h"

#include "presolve/kernel/presolve_model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr int SETS = PRESOLVE_WORKLIST_SETS;

// One side (rows or columns) of the tracker, so that every operation is
// written once for both.
struct Side {
    // A Side is a bundle of references and pointers into the tracker, so passing it by value is
    // cheap and writes such as s.n = first + k still land in the PresolveWorklist itself.
    int32_t &n;
    int32_t &capacity;
    uint8_t *&marks;
    // For a set, list[0..count) is the visible part that the takes read, and list[count..total) is
    // the tail of indices marked since the set was armed. The tail stays hidden until the next
    // reset.
    int32_t *count;
    int32_t *total;
    int32_t **list;
    WorklistCache *taken;
    WorklistCache *taken_2hop;
    WorklistCache *taken_3hop;
};

Side rows_of(PresolveWorklist *wl) {
    return {wl->nrows,     wl->row_capacity, wl->row_marks,       wl->row_count,
            wl->row_total, wl->row_list,     wl->taken_rows,      wl->taken_rows_2hop,
            wl->taken_rows_3hop};
}

Side cols_of(PresolveWorklist *wl) {
    return {wl->ncols,     wl->col_capacity, wl->col_marks,       wl->col_count,
            wl->col_total, wl->col_list,     wl->taken_cols,      wl->taken_cols_2hop,
            wl->taken_cols_3hop};
}

// Meant for sets 1 and 2 only: set 0 has no bits of its own, and passing 0 here would yield the
// bits of set 2.
constexpr uint8_t listed_bit(int set) { return set == 1 ? WL_LISTED_OUTER : WL_LISTED_INNER; }
constexpr uint8_t marked_bit(int set) { return set == 1 ? WL_MARKED_OUTER : WL_MARKED_INNER; }

// A negative n means that no take is stored. Zero would not do, as it is a valid result: a take
// that found nothing.
void invalidate(Side s, int set) {
    s.taken[set].n = -1;
    s.taken_2hop[set].n = -1;
    s.taken_3hop[set].n = -1;
}

void invalidate_all(PresolveWorklist *wl, int set) {
    invalidate(rows_of(wl), set);
    invalidate(cols_of(wl), set);
}

// Every array of one side, for growth and release; the visit returns 0
// or an error code, the first of which stops the walk.
template <typename Visit>
int for_side_arrays(Side s, Visit visit) {
    // Set 0 gets a list but no take caches, because take_one and take_more hand out its list
    // directly and return before they touch a cache.
    for (int set = 0; set < SETS; set++) KSM_TRY(visit(s.list[set]));
    for (int set = 1; set < SETS; set++) {
        KSM_TRY(visit(s.taken[set].list));
        KSM_TRY(visit(s.taken_2hop[set].list));
        KSM_TRY(visit(s.taken_3hop[set].list));
    }
    return 0;
}

// Room for need entries on one side; the capacity is raised after the
// last array has grown, so a failure leaves it as it was.
int grow_side(Env *env, Side s, int64_t need) {
    if (need <= s.capacity) return 0;
    if (need > INT32_MAX) return ERR_OUT_OF_MEMORY;
    // The doubling is done in 64 bits and then capped, so it cannot overflow. With capacity 100, a
    // need of 101 gives 200 and a need of 500 gives 500.
    int64_t grown = 2 * int64_t(s.capacity);
    if (grown < need) grown = need;
    if (grown > INT32_MAX) grown = INT32_MAX;
    KSM_TRY(env_array_resize(env, s.marks, grown));
    KSM_TRY(for_side_arrays(s, [&](int32_t *&a) { return env_array_resize(env, a, grown); }));
    s.capacity = int32_t(grown);
    return 0;
}

// Records a change of index i in sets 1 and 2, whichever set is current. The bits keep an index
// from entering a list twice, so no list outgrows the side's n and appending needs no capacity
// check. The other bits in the mark byte are carried over unchanged.
void mark(PresolveWorklist *wl, Side s, int32_t i) {
    uint8_t f = s.marks[i];
    for (int set = 1; set < SETS; set++) {
        const uint8_t listed = listed_bit(set), marked = marked_bit(set);
        // An index that already has either bit is on the list, in the visible part or in the tail,
        // and is not appended again.
        if ((f & (listed | marked)) == 0) {
            if (wl->armed[set] == 0) {
                // The visible part grows: what was taken from it (on
                // either side, as the takes widen) is stale.
                s.list[set][s.count[set]++] = i;
                // While a set is unarmed it has no hidden tail, so count and total must move
                // together. The append above, which writes at count, relies on that.
                s.total[set]++;
                f |= listed;
                invalidate_all(wl, set);
            } else {
                // Only total moves here. A pass that is working through the visible part sees no
                // growth, and its cached takes stay valid for the rest of the round.
                s.list[set][s.total[set]++] = i;
            }
        }
        // Set even when the index was already listed: this bit is what makes reset_side keep it
        // for the next round. Before arming it is not needed, since the first reset drops nothing.
        if (wl->armed[set] != 0) f |= marked;
    }
    s.marks[i] = f;
}

// Appends k new entries to a side: unflagged, listed in set 0, marked.
int add_entries(PresolveWorklist *wl, Env *env, Side s, int32_t k) {
    if (k <= 0) return 0;
    // Growth comes before any change to n or the lists, so on failure the tracker still describes
    // the old entries. It may move the arrays, so list pointers handed out earlier must be fetched
    // again afterwards.
    KSM_TRY(grow_side(env, s, int64_t(s.n) + k));
    const int32_t first = s.n;
    // The mark bytes are cleared explicitly, since mark would take a stray listed bit to mean that
    // the index is already on a list.
    for (int32_t i = first; i < first + k; i++) s.marks[i] = 0;
    s.n = first + k;
    for (int32_t i = first; i < first + k; i++) {
        s.list[0][s.count[0]++] = i;
        s.total[0] = s.count[0];
        // In an unarmed set the new index becomes visible at once; in an armed one it waits in the
        // tail for the next reset.
        mark(wl, s, i);
    }
    invalidate(s, 0);
    return 0;
}

bool arrays_current(const PresolveModel *pm) {
    return pm->arr.mode != 0 && pm->arr.row_start != nullptr && pm->arr.col_start != nullptr;
}

// Calls visit(row) for every row of the column's entries that are not
// deleted; returns the work of the walk.
template <typename Visit>
double for_col_rows(const PresolveModel *pm, int32_t column, Visit visit) {
    // The contiguous arrays are used when they are present, the linked lists otherwise. A removed
    // column has a negative length and is walked as empty in the arrays.
    if (arrays_current(pm)) {
        const int64_t begin = pm->arr.col_start[column];
        const int64_t end = begin + (pm->arr.col_len[column] > 0 ? pm->arr.col_len[column] : 0);
        for (int64_t k = begin; k < end; k++)
            if (pm->arr.col_row[k] >= 0) visit(pm->arr.col_row[k]);
        return 3.0 * double(end - begin);
    }
    double units = 0.0;
    for (const PresolveNode *e = pm->col_head[column]; e != nullptr; e = e->next_in_col) {
        units += 5.0;
        // The deletion flag of a node is a negative column, so the column is tested here although
        // the walk delivers rows.
        if (e->column >= 0) visit(e->row);
    }
    return units;
}

template <typename Visit>
double for_row_cols(const PresolveModel *pm, int32_t row, Visit visit) {
    if (arrays_current(pm)) {
        const int64_t begin = pm->arr.row_start[row];
        const int64_t end = begin + (pm->arr.row_len[row] > 0 ? pm->arr.row_len[row] : 0);
        for (int64_t k = begin; k < end; k++)
            if (pm->arr.row_col[k] >= 0) visit(pm->arr.row_col[k]);
        return 3.0 * double(end - begin);
    }
    double units = 0.0;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        units += 4.0;
        if (e->column >= 0) visit(e->column);
    }
    return units;
}

// The two sides seen from one of them: `own` the side taken, `other` the
// side whose lists widen it, with the model's lengths of each.
struct TakeView {
    // Building a second view with rows negated swaps the two sides, which is how take_more asks
    // for the take of the other side.
    PresolveWorklist *wl;
    const PresolveModel *pm;
    bool rows;  // own side is the rows
    Side own() const { return rows ? rows_of(wl) : cols_of(wl); }
    Side other() const { return rows ? cols_of(wl) : rows_of(wl); }
    const int32_t *own_len() const { return rows ? pm->row_len : pm->col_len; }
    const int32_t *other_len() const { return rows ? pm->col_len : pm->row_len; }
    // Own neighbours of an index of the other side.
    template <typename Visit>
    double neighbours(int32_t i, Visit visit) const {
        return rows ? for_col_rows(pm, i, visit) : for_row_cols(pm, i, visit);
    }
};

void charge(const PresolveModel *pm, double units) { work_counter_charge(pm->work, units); }

// Every live index of the own side, in index order, into the cache.
void take_all(const TakeView &v, WorklistCache &cache) {
    Side s = v.own();
    const int32_t *len = v.own_len();
    int32_t n = 0;
    for (int32_t i = 0; i < s.n; i++)
        if (len[i] >= 0) cache.list[n++] = i;
    cache.n = n;
    charge(v.pm, 2.0 * double(s.n));
}

// The visible pending own indices followed by the own neighbours of the
// `k` other-side indices `others`, once each, compacted to the live ones.
void take_widened(const TakeView &v, int set, const int32_t *others, int32_t k,
                  WorklistCache &cache) {
    Side s = v.own();
    int32_t n = 0;
    double units = 0.0;
    for (int32_t p = 0; p < s.count[set]; p++) {
        const int32_t i = s.list[set][p];
        // WL_COLLECTED is a scratch bit that is clear between calls. It makes each index enter the
        // cache once, which also bounds n by the side's size, the room the cache has.
        if ((s.marks[i] & WL_COLLECTED) != 0) continue;
        s.marks[i] |= WL_COLLECTED;
        cache.list[n++] = i;
        units += 3.0;
    }
    for (int32_t p = 0; p < k; p++) {
        units += 2.0;
        // For example, with row 4 pending and column 2 pending with entries in rows 4 and 7, the
        // list becomes 4, 7: row 4 is already collected when the column is walked.
        units += v.neighbours(others[p], [&](int32_t i) {
            if ((s.marks[i] & WL_COLLECTED) != 0) return;
            s.marks[i] |= WL_COLLECTED;
            cache.list[n++] = i;
        });
    }
    const int32_t *len = v.own_len();
    int32_t kept = 0;
    for (int32_t p = 0; p < n; p++) {
        const int32_t i = cache.list[p];
        // The bit is cleared for dropped indices too. One left set would hide its index from later
        // takes. The compaction can run in place because kept never passes p.
        s.marks[i] &= uint8_t(~WL_COLLECTED);
        if (len[i] >= 0) cache.list[kept++] = i;
    }
    units += 3.0 * double(n);
    cache.n = kept;
    charge(v.pm, units);
}

// The live length sum of k indices of the other side.
int64_t other_length(const TakeView &v, const int32_t *others, int32_t k) {
    const int32_t *len = v.other_len();
    int64_t sum = 0;
    for (int32_t p = 0; p < k; p++) sum += len[others[p]] > 0 ? len[others[p]] : 0;
    charge(v.pm, 2.0 * double(k));
    return sum;
}

// The caller gets the cache's own storage, not a copy. The list was filtered for live indices when
// it was built, so a pass that removes rows or columns can still meet them in a cached list and
// has to check the length itself.
void hand_out(const WorklistCache &cache, int32_t *count, int32_t **list) {
    *count = cache.n;
    *list = cache.list;
}

// One step: the pending own indices widened by the pending other ones.
void take_one(const TakeView &v, int32_t *count, int32_t **list) {
    Side s = v.own(), o = v.other();
    const int set = v.wl->current_set;
    if (set == 0) {
        *count = s.count[0];
        *list = s.list[0];
        return;
    }
    WorklistCache &cache = s.taken[set];
    // The result is computed once and repeated calls return it unchanged until an invalidation,
    // even if entries of the matrix have changed in between.
    if (cache.n < 0) {
        // Taking everything is chosen when a fifth of the other side or a quarter of this side is
        // pending, or when the estimated walk exceeds the side's size. With 100 rows and 100
        // columns, 10 pending rows and 5 pending columns of total length 60 give 30 + 60 = 90, so
        // the take is widened; a length of 71 gives 101 and takes all. The sum is only computed if
        // the two cheap tests fail.
        const int64_t r = s.count[set], c = o.count[set];
        if (5 * c >= o.n || 4 * r >= s.n ||
            3 * r + other_length(v, o.list[set], o.count[set]) > s.n)
            take_all(v, cache);
        else
            take_widened(v, set, o.list[set], o.count[set], cache);
    }
    hand_out(cache, count, list);
}

// Two or three steps: the pending own indices widened by the other side's
// take of one (two) steps.
void take_more(const TakeView &v, int steps, int32_t *count, int32_t **list) {
    Side s = v.own();
    const int set = v.wl->current_set;
    if (set == 0) {
        *count = s.count[0];
        *list = s.list[0];
        return;
    }
    WorklistCache &cache = steps == 2 ? s.taken_2hop[set] : s.taken_3hop[set];
    if (cache.n < 0) {
        const int64_t r = s.count[set];
        if (5 * r >= s.n) {
            take_all(v, cache);
        } else {
            // The steps alternate between the sides. Three steps for rows need the two-step take
            // of columns, which needs the one-step take of rows, which is widened by the pending
            // columns. Each level fills its own cache, so a later call for a shorter take on the
            // way costs nothing.
            const TakeView back{v.wl, v.pm, !v.rows};
            int32_t k = 0;
            int32_t *others = nullptr;
            if (steps == 2)
                take_one(back, &k, &others);
            else
                take_more(back, 2, &k, &others);
            // With 100 own indices and 10 of them pending, a neighbour length of 40 gives 20 + 80
            // = 100 and takes all, while 39 gives 98 and widens. The list in others lives in a
            // cache of the other side, so filling this one does not overwrite it.
            if (2 * r + 2 * other_length(v, others, k) >= s.n)
                take_all(v, cache);
            else
                take_widened(v, set, others, k, cache);
        }
    }
    hand_out(cache, count, list);
}

// Keeps the live entries of a set-0 list.
int32_t keep_live(int32_t *list, int32_t n, const int32_t *len) {
    int32_t kept = 0;
    for (int32_t p = 0; p < n; p++)
        if (len[list[p]] >= 0) list[kept++] = list[p];
    return kept;
}

// The reset of sets 1 and 2 on one side: what was marked in the round
// stays, visible; the rest leaves; removed indices leave with their bits.
int32_t reset_side(Side s, int set, const int32_t *len) {
    const uint8_t listed = listed_bit(set), marked = marked_bit(set);
    int32_t kept = 0;
    for (int32_t p = 0; p < s.total[set]; p++) {
        const int32_t i = s.list[set][p];
        // The bits of a removed index stay set on purpose of the test in mark: with them, a late
        // mark of that index does not put it back on the list.
        if (len[i] < 0) continue;
        if ((s.marks[i] & marked) != 0) {
            s.marks[i] = uint8_t((s.marks[i] | listed) & ~marked);
            s.list[set][kept++] = i;
        } else {
            s.marks[i] &= uint8_t(~(listed | marked));
        }
    }
    const int32_t examined = s.total[set];
    s.count[set] = s.total[set] = kept;
    return examined;
}

}  // namespace

// Builds a tracker in which every row and column is pending in all sets and no set is armed. The
// model's worklist pointer is set only at the end, so after a failure it is null and not a
// half-built tracker.
int presolve_worklist_create(Env *env, PresolveModel *pm) {
    pm->worklist = nullptr;
    PresolveWorklist *wl =
        static_cast<PresolveWorklist *>(env_calloc(env, 1, sizeof(PresolveWorklist)));
    if (wl == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    // Needed after the zeroed allocation: a cache with n = 0 would be read as a finished, empty
    // take.
    for (int set = 0; set < SETS; set++) invalidate_all(wl, set);
    {
        // The constants sit in an inner block because C++ does not let a goto to cleanup jump over
        // initialised variables that are still in scope at the label.
        const int32_t nrows = pm->num_rows, ncols = pm->num_cols;
        const int32_t row_cap = pm->row_capacity > nrows ? pm->row_capacity : nrows;
        const int32_t col_cap = pm->col_capacity > ncols ? pm->col_capacity : ncols;
        KSM_TRY_GOTO(grow_side(env, rows_of(wl), row_cap));
        KSM_TRY_GOTO(grow_side(env, cols_of(wl), col_cap));
        wl->nrows = nrows;
        wl->ncols = ncols;
        // The bits must agree with the full lists filled below. Without them, the first mark of an
        // index would append it a second time.
        for (int32_t i = 0; i < nrows; i++) wl->row_marks[i] = WL_LISTED_OUTER | WL_LISTED_INNER;
        for (int32_t j = 0; j < ncols; j++) wl->col_marks[j] = WL_LISTED_OUTER | WL_LISTED_INNER;
        for (int set = 0; set < SETS; set++) {
            for (int32_t i = 0; i < nrows; i++) wl->row_list[set][i] = i;
            for (int32_t j = 0; j < ncols; j++) wl->col_list[set][j] = j;
            wl->row_count[set] = wl->row_total[set] = nrows;
            wl->col_count[set] = wl->col_total[set] = ncols;
        }
        work_counter_charge(pm->work, 9.0 * (double(nrows) + double(ncols)) + 48.0);
    }
    pm->worklist = wl;
    return 0;

cleanup:
    presolve_worklist_free(&wl, env);
    return rc;
}

// Accepts a null handle or a handle to null. The visit returns 0 for each array, so the walk
// releases them all, and the handle is cleared at the end.
void presolve_worklist_free(PresolveWorklist **handle, Env *env) {
    if (handle == nullptr || *handle == nullptr) return;
    PresolveWorklist *wl = *handle;
    for (Side s : {rows_of(wl), cols_of(wl)}) {
        env_free(env, s.marks);
        for_side_arrays(s, [&](int32_t *&a) {
            env_free(env, a);
            return 0;
        });
    }
    env_free(env, wl);
    *handle = nullptr;
}

int presolve_worklist_add_rows(PresolveWorklist *wl, Env *env, int32_t n) {
    return add_entries(wl, env, rows_of(wl), n);
}

int presolve_worklist_add_cols(PresolveWorklist *wl, Env *env, int32_t n) {
    return add_entries(wl, env, cols_of(wl), n);
}

int presolve_worklist_current_set(const PresolveWorklist *wl) { return wl->current_set; }

// An index outside the sets is ignored and the current set stays. The choice steers the takes,
// resets and compaction, but not marking, which serves sets 1 and 2 together.
void presolve_worklist_set_current(PresolveWorklist *wl, int set) {
    if (set >= 0 && set < SETS) wl->current_set = set;
}

void presolve_mark_row(PresolveWorklist *wl, int32_t row) { mark(wl, rows_of(wl), row); }
void presolve_mark_col(PresolveWorklist *wl, int32_t column) { mark(wl, cols_of(wl), column); }

void presolve_mark_rows(PresolveWorklist *wl, int32_t n, const int32_t *rows) {
    for (int32_t k = 0; k < n; k++) presolve_mark_row(wl, rows[k]);
}

void presolve_mark_cols(PresolveWorklist *wl, int32_t n, const int32_t *cols) {
    for (int32_t k = 0; k < n; k++) presolve_mark_col(wl, cols[k]);
}

// Marks the columns of the row's remaining entries, so entries already flagged as deleted no
// longer reach their column. The walk is charged as one sum.
void presolve_mark_row_cols(PresolveWorklist *wl, const PresolveModel *pm, int32_t row) {
    charge(pm, for_row_cols(pm, row, [&](int32_t j) { presolve_mark_col(wl, j); }));
}

void presolve_mark_col_rows(PresolveWorklist *wl, const PresolveModel *pm, int32_t column) {
    charge(pm, for_col_rows(pm, column, [&](int32_t r) { presolve_mark_row(wl, r); }));
}

// The visible part as it stands, neither widened nor filtered, so it can contain indices removed
// since the last reset.
void presolve_pending_rows(PresolveWorklist *wl, int32_t *count, int32_t **list) {
    *count = wl->row_count[wl->current_set];
    *list = wl->row_list[wl->current_set];
}

void presolve_pending_cols(PresolveWorklist *wl, int32_t *count, int32_t **list) {
    *count = wl->col_count[wl->current_set];
    *list = wl->col_list[wl->current_set];
}

// The same array as presolve_pending_rows but with the longer count, which takes in what was
// marked since the set was armed.
void presolve_pending_rows_all(PresolveWorklist *wl, int32_t *count, int32_t **list) {
    *count = wl->row_total[wl->current_set];
    *list = wl->row_list[wl->current_set];
}

void presolve_pending_cols_all(PresolveWorklist *wl, int32_t *count, int32_t **list) {
    *count = wl->col_total[wl->current_set];
    *list = wl->col_list[wl->current_set];
}

void presolve_take_pending_rows(PresolveWorklist *wl, const PresolveModel *pm, int32_t *count,
                                int32_t **list) {
    take_one({wl, pm, true}, count, list);
}

void presolve_take_pending_cols(PresolveWorklist *wl, const PresolveModel *pm, int32_t *count,
                                int32_t **list) {
    take_one({wl, pm, false}, count, list);
}

void presolve_take_pending_rows_2hop(PresolveWorklist *wl, const PresolveModel *pm,
                                     int32_t *count, int32_t **list) {
    take_more({wl, pm, true}, 2, count, list);
}

void presolve_take_pending_cols_2hop(PresolveWorklist *wl, const PresolveModel *pm,
                                     int32_t *count, int32_t **list) {
    take_more({wl, pm, false}, 2, count, list);
}

void presolve_take_pending_rows_3hop(PresolveWorklist *wl, const PresolveModel *pm,
                                     int32_t *count, int32_t **list) {
    take_more({wl, pm, true}, 3, count, list);
}

void presolve_take_pending_cols_3hop(PresolveWorklist *wl, const PresolveModel *pm,
                                     int32_t *count, int32_t **list) {
    take_more({wl, pm, false}, 3, count, list);
}

// Ends a round for the current set only; the other sets keep their lists and arming. What was
// marked during the round becomes the visible part of the next one.
void presolve_reset_pending(PresolveWorklist *wl, const PresolveModel *pm) {
    const int set = wl->current_set;
    // Whatever was taken before the reset is stale after it.
    invalidate_all(wl, set);
    // The first reset only arms the set. Its list stays visible, and from here on marks are
    // collected separately for the following round.
    if (wl->armed[set] == 0) {
        wl->armed[set] = 1;
        return;
    }
    // Set 0 is the list of all live indices, so marks play no part in it: removed ones are dropped
    // and the order is kept.
    if (set == 0) {
        const int32_t nr = wl->row_total[0], nc = wl->col_total[0];
        wl->row_count[0] = wl->row_total[0] = keep_live(wl->row_list[0], nr, pm->row_len);
        wl->col_count[0] = wl->col_total[0] = keep_live(wl->col_list[0], nc, pm->col_len);
        charge(pm, 2.0 * double(nr) + 3.0 * double(nc));
        return;
    }
    const int32_t nr = reset_side(rows_of(wl), set, pm->row_len);
    const int32_t nc = reset_side(cols_of(wl), set, pm->col_len);
    charge(pm, 3.0 * (double(nr) + double(nc)));
}

// Flags the whole visible part for presolve_take_changed_cols without marking anything, so the
// lists and cached takes are unaffected.
void presolve_touch_pending(PresolveWorklist *wl, const PresolveModel *pm) {
    const int set = wl->current_set;
    for (int32_t p = 0; p < wl->row_count[set]; p++) wl->row_marks[wl->row_list[set][p]] |= WL_AGG_CHANGED;
    for (int32_t p = 0; p < wl->col_count[set]; p++) wl->col_marks[wl->col_list[set][p]] |= WL_AGG_CHANGED;
    charge(pm, 2.0 * (double(wl->row_count[set]) + double(wl->col_count[set])));
}

void presolve_untouch_pending(PresolveWorklist *wl, const PresolveModel *pm) {
    const int set = wl->current_set;
    const uint8_t keep = uint8_t(~WL_AGG_CHANGED);
    for (int32_t p = 0; p < wl->row_count[set]; p++) wl->row_marks[wl->row_list[set][p]] &= keep;
    for (int32_t p = 0; p < wl->col_count[set]; p++) wl->col_marks[wl->col_list[set][p]] &= keep;
    charge(pm, 2.0 * (double(wl->row_count[set]) + double(wl->col_count[set])));
}

void presolve_touch_row(PresolveWorklist *wl, int32_t row) {
    presolve_mark_row(wl, row);
    // The prune bit comes with a mark because presolve_compact_lists finds flagged rows only
    // through the current set's list, and marking puts the row on the lists of sets 1 and 2.
    wl->row_marks[row] |= WL_PRUNE | WL_AGG_CHANGED;
}

void presolve_touch_col(PresolveWorklist *wl, int32_t column) {
    presolve_mark_col(wl, column);
    wl->col_marks[column] |= WL_PRUNE | WL_AGG_CHANGED;
}

// Call it while the row's nodes still name their columns: once a node carries a negative column it
// is skipped here and that column is not flagged.
void presolve_touch_row_cols(PresolveWorklist *wl, const PresolveModel *pm, int32_t row) {
    double units = 0.0;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        units += 4.0;
        if (e->column >= 0) presolve_touch_col(wl, e->column);
    }
    charge(pm, units);
}

void presolve_touch_col_rows(PresolveWorklist *wl, const PresolveModel *pm, int32_t column) {
    double units = 0.0;
    for (const PresolveNode *e = pm->col_head[column]; e != nullptr; e = e->next_in_col) {
        units += 5.0;
        if (e->column >= 0) presolve_touch_row(wl, e->row);
    }
    charge(pm, units);
}

// Gathers the visible columns with the changed bit, then the columns of visible rows with it. The
// caller's array needs room for every distinct column found, up to the tracker's number of
// columns, since removed ones are only dropped at the end.
void presolve_take_changed_cols(PresolveWorklist *wl, const PresolveModel *pm, int32_t *count,
                                int32_t *cols) {
    const int set = wl->current_set;
    const uint8_t clear = uint8_t(~WL_AGG_CHANGED);
    int32_t n = 0;
    double units = 0.0;
    for (int32_t p = 0; p < wl->col_count[set]; p++) {
        const int32_t j = wl->col_list[set][p];
        units += 3.0;
        if ((wl->col_marks[j] & WL_AGG_CHANGED) == 0 || (wl->col_marks[j] & WL_COLLECTED) != 0)
            continue;
        // The changed bit is consumed, so a second call does not return the column for the same
        // change. WL_COLLECTED takes over as the guard against duplicates.
        wl->col_marks[j] = uint8_t((wl->col_marks[j] & clear) | WL_COLLECTED);
        cols[n++] = j;
    }
    for (int32_t p = 0; p < wl->row_count[set]; p++) {
        const int32_t r = wl->row_list[set][p];
        units += 3.0;
        if ((wl->row_marks[r] & WL_AGG_CHANGED) == 0) continue;
        wl->row_marks[r] &= clear;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            units += 3.0;
            const int32_t j = e->column;
            if (j < 0 || (wl->col_marks[j] & WL_COLLECTED) != 0) continue;
            // The column's own changed bit is left alone. If the column is still in the hidden
            // tail with that bit set, it is returned again once a reset makes it visible.
            wl->col_marks[j] |= WL_COLLECTED;
            cols[n++] = j;
        }
    }
    int32_t kept = 0;
    for (int32_t p = 0; p < n; p++) {
        const int32_t j = cols[p];
        wl->col_marks[j] &= uint8_t(~WL_COLLECTED);
        if (pm->col_len[j] >= 0) cols[kept++] = j;
    }
    units += 3.0 * double(n);
    *count = kept;
    charge(pm, units);
}

// Returns deleted nodes to the free list and relinks the lists of flagged columns and rows in the
// current set. Run it before a reset drops flagged indices from that set, as they are found only
// through its list.
void presolve_compact_lists(PresolveWorklist *wl, PresolveModel *pm) {
    double units = 0.0;
    if (pm->nodes.deferred_head != nullptr) {
        // The deferred nodes go in front of the free list as one chain.
        PresolveNode *tail = pm->nodes.deferred_head;
        units += 1.0;
        // The free list is chained through next_in_col, and the walk to the tail is needed to join
        // the two chains.
        while (tail->next_in_col != nullptr) {
            tail = tail->next_in_col;
            units += 1.0;
        }
        tail->next_in_col = pm->nodes.free_head;
        pm->nodes.free_head = pm->nodes.deferred_head;
        pm->nodes.free_count += pm->nodes.deferred_count;
        pm->nodes.deferred_head = nullptr;
        pm->nodes.deferred_count = 0;
    }
    const int set = wl->current_set;
    const uint8_t clear = uint8_t(~WL_PRUNE);
    // Columns come first. Freeing a node here rewrites only next_in_col, so the row pass below can
    // still step over it by next_in_row and recognise it by its negative column. Nodes must not be
    // reused in between.
    for (int32_t p = 0; p < wl->col_total[set]; p++) {
        const int32_t j = wl->col_list[set][p];
        units += 3.0;
        if ((wl->col_marks[j] & WL_PRUNE) == 0) continue;
        wl->col_marks[j] &= clear;
        PresolveNode **link = &pm->col_head[j];
        while (*link != nullptr) {
            PresolveNode *e = *link;
            units += 2.0;
            if (e->column >= 0) {
                link = &e->next_in_col;
                continue;
            }
            *link = e->next_in_col;
            // The node may still hang in its row's list at this point. A deletion therefore has to
            // flag the row as well as the column, or that row would keep a link to a free node.
            e->next_in_col = pm->nodes.free_head;
            pm->nodes.free_head = e;
            pm->nodes.free_count++;
            pm->num_nonzeros--;
        }
    }
    for (int32_t p = 0; p < wl->row_total[set]; p++) {
        const int32_t r = wl->row_list[set][p];
        units += 3.0;
        if ((wl->row_marks[r] & WL_PRUNE) == 0) continue;
        wl->row_marks[r] &= clear;
        const int32_t live = pm->row_len[r] > 0 ? pm->row_len[r] : 0;
        PresolveNode **link = &pm->row_head[r];
        int32_t seen = 0;
        // The walk ends once row_len live nodes are found, without visiting a tail of deleted
        // ones. For nodes a, b, c, d with a and c deleted and a length of 2, the head becomes b, b
        // links to d and d ends the list. A length of zero or less empties it.
        for (PresolveNode *e = pm->row_head[r]; e != nullptr && seen < live; e = e->next_in_row) {
            units += 2.0;
            if (e->column < 0) continue;
            *link = e;
            link = &e->next_in_row;
            seen++;
        }
        *link = nullptr;
    }
    charge(pm, units);
}

// The result is the bit itself and not 1, so callers should test for non-zero.
int presolve_row_needs_prune(const PresolveWorklist *wl, int32_t row) {
    return wl->row_marks[row] & WL_PRUNE;
}

int presolve_col_needs_prune(const PresolveWorklist *wl, int32_t column) {
    return wl->col_marks[column] & WL_PRUNE;
}

int presolve_row_agg_changed(const PresolveWorklist *wl, int32_t row) {
    return wl->row_marks[row] & WL_AGG_CHANGED;
}

int presolve_col_agg_changed(const PresolveWorklist *wl, int32_t column) {
    return wl->col_marks[column] & WL_AGG_CHANGED;
}
