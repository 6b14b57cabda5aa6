// Colour refinement kernels of the MIP symmetry detection: the initial
// sorts into cells, the hash splits and the alternating work-list
// refinement of columns and rows, and small queries on partitions.
#include "mip/symmetry/symmetry_refinement.h"

#include <cmath>
#include <initializer_list>

#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// -1, 0 or 1 for two doubles that count as equal within 1e-9.
int compare_close(double a, double b) {
    // The tolerance is absolute, whatever the magnitude: 5.0 and 5.0000000005 give 0, while 0 and
    // 2e-9 give -1.
    if (std::fabs(a - b) <= 1e-9) return 0;
    return a < b ? -1 : 1;
}

// Compares instead of subtracting, so no pair of values can overflow.
int compare_ints(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Shell sort of an index array: the gap starts at n/2 and shrinks by 2.2
// (2 goes to 1); an element moves past another only when less(a, b) says
// it is strictly smaller.  ops_per_step is charged per element of a pass.
template <typename Less>
void shell_sort(int32_t n, int32_t *index, double ops_per_step, WorkCounter *work, Less less) {
    if (n < 2) return;
    // For n = 20 the gaps are 10, 4 and 1. Gap 2 is a special case because 2 * 0.4545 truncates to
    // 0, which would end the loop without the gap 1 pass that completes the sort.
    for (int32_t gap = n / 2; gap > 0;
         gap = gap == 2 ? 1 : static_cast<int32_t>(gap * 0.45454545454545453)) {
        for (int32_t i = gap; i < n; i++) {
            const int32_t moving = index[i];
            int32_t j = i;
            // Ties stop the shift, but passes with a larger gap can still carry an element over an
            // equal one, so the sort is not stable.
            while (j >= gap && less(moving, index[j - gap])) {
                index[j] = index[j - gap];
                j -= gap;
            }
            index[j] = moving;
        }
        work_counter_charge(work, ops_per_step * (n - gap));
    }
}

// The last position of the cell that begins at position p.
int32_t cell_end(int32_t n, const int32_t *order, const int32_t *cell, int32_t p) {
    // The run is tested against p itself, so p must be an identifier and not just some position
    // inside a cell.
    int32_t q = p;
    while (q + 1 < n && cell[order[q + 1]] == p) q++;
    return q;
}

// Marks a position whose element changed, listing it once.
void mark_position(int32_t *flags, int32_t position, int32_t *count, int32_t *positions) {
    // The index here is a position, although the same array also holds the bits of elements. The
    // two uses do not clash because each touches its own bit.
    if ((flags[position] & SYMM_POSITION_CHANGED) != 0) return;
    flags[position] |= SYMM_POSITION_CHANGED;
    // Without a list the positions are still counted.
    if (positions != nullptr) positions[*count] = position;
    (*count)++;
}

}  // namespace

uint32_t symm_edge_hash(int32_t c, int32_t k) {
    // Both inputs are sign-extended to 64 bits, and the unsigned arithmetic wraps by definition.
    const uint64_t y = static_cast<uint64_t>(static_cast<int64_t>(c)) * 0x685f98a2018fade9ULL +
                       static_cast<uint64_t>(static_cast<int64_t>(k)) * 0x5851f42d4c957f2dULL +
                       0x1a08ee1184ba6d32ULL;
    // The upper half is kept because its bits depend on all lower bits of the products. Each shift
    // step below is invertible, so the mixing itself never makes two different upper halves equal.
    uint32_t h = static_cast<uint32_t>(y >> 32);
    h ^= h >> 11;
    h ^= (h << 7) & 0x9d2c5680U;
    h ^= (h << 15) & 0xefc60000U;
    h ^= h >> 18;
    return h;
}

int32_t symm_neighbourhood_hash(const SymmAdjacency &adjacency, int32_t element,
                                const int32_t *other_cell) {
    // An unsigned sum wraps where a signed one would be undefined. An element without entries
    // hashes to 0. Equal neighbourhoods always get equal hashes, but different ones can collide,
    // and a split by hash then leaves them together.
    uint32_t sum = 0;
    for (int32_t e = adjacency.start[element]; e < adjacency.start[element + 1]; e++)
        sum += symm_edge_hash(other_cell[adjacency.neighbour[e]], adjacency.colour[e]);
    // The callers sort these values as signed integers, so a large unsigned sum comes first as a
    // negative number. This affects the order of the new cells, not which elements share one.
    return static_cast<int32_t>(sum);
}

int symm_compare_column_keys(char type_a, int32_t length_a, const double values_a[3],
                             char type_b, int32_t length_b, const double values_b[3]) {
    // Whether plain char is signed depends on the platform; the casts make the order the same
    // everywhere.
    int c = compare_ints(static_cast<unsigned char>(type_a), static_cast<unsigned char>(type_b));
    if (c == 0) c = compare_ints(length_a, length_b);
    // The loop ends at the first value that differs, so later values only break ties.
    for (int k = 0; k < 3 && c == 0; k++) c = compare_close(values_a[k], values_b[k]);
    return c;
}

void symm_sort_columns(int32_t n, int32_t *index, const char *type, const int32_t *length,
                       const double *obj, const double *lb, const double *ub, WorkCounter *work) {
    shell_sort(n, index, 12.0, work, [&](int32_t a, int32_t b) {
        // The order of the entries sets their priority: objective, then lower bound, then upper
        // bound.
        const double va[3] = {obj[a], lb[a], ub[a]};
        const double vb[3] = {obj[b], lb[b], ub[b]};
        return symm_compare_column_keys(type[a], length[a], va, type[b], length[b], vb) < 0;
    });
}

void symm_sort_rows(int32_t n, int32_t *index, const char *sense, const int32_t *length,
                    const double *rhs, WorkCounter *work) {
    // The index array is permuted in place, while the key arrays stay indexed by row.
    shell_sort(n, index, 8.0, work, [&](int32_t a, int32_t b) {
        int c = compare_ints(static_cast<unsigned char>(sense[a]),
                             static_cast<unsigned char>(sense[b]));
        if (c == 0) c = compare_ints(length[a], length[b]);
        if (c == 0) c = compare_close(rhs[a], rhs[b]);
        return c < 0;
    });
}

void symm_cells_from_keys(int32_t n, const int32_t *key, int32_t *index, int32_t *cell,
                          int32_t *order, int32_t *sort_scratch, WorkCounter *work) {
    // The keys are gathered in index order so that the sort can carry the elements along with
    // them. With keys 7, 3, 3 for elements 0, 1, 2 the sorted keys are 3, 3, 7; elements 1 and 2
    // get identifier 0 and element 0 gets identifier 2.
    for (int32_t i = 0; i < n; i++) sort_scratch[i] = key[index[i]];
    sort_int_asc_int(n, sort_scratch, index);
    int32_t first = 0;
    for (int32_t i = 0; i < n; i++) {
        order[i] = index[i];
        // A new run takes its own start position as identifier, which is what cell_end and the
        // refinement rely on.
        if (i > 0 && sort_scratch[i] != sort_scratch[i - 1]) first = i;
        cell[index[i]] = first;
    }
    work_counter_charge(work, 4.0 * n);
}

void symm_mark_singleton_cells(int32_t num_cols, int32_t num_rows, int32_t *col_flag,
                               const int32_t *col_order, const int32_t *col_cell,
                               int32_t *row_flag, const int32_t *row_order,
                               const int32_t *row_cell, WorkCounter *work) {
    const auto mark = [work](int32_t n, int32_t *flag, const int32_t *order, const int32_t *cell) {
        for (int32_t i = 0; i < n; i++) flag[i] = 0;
        for (int32_t i = 0; i < n; i++) {
            const int32_t c = cell[order[i]];
            // Comparing with the two adjacent positions is enough because the elements of a cell
            // are contiguous in the order.
            const bool alone_before = i == 0 || cell[order[i - 1]] != c;
            const bool alone_after = i == n - 1 || cell[order[i + 1]] != c;
            if (alone_before && alone_after) flag[order[i]] = 1;
        }
        // The charge covers the inner positions only; the test keeps it from going negative for n
        // below 2.
        if (n > 2) work_counter_charge(work, 6.0 * (n - 2));
    };
    mark(num_cols, col_flag, col_order, col_cell);
    mark(num_rows, row_flag, row_order, row_cell);
}

void symm_count_open_cells(const int32_t *order, const int32_t *cell, int32_t n,
                           int32_t *open_cells, int32_t *open_elements) {
    int32_t cells = 0;
    int32_t elements = 0;
    // Each step jumps over one whole cell. Identifiers 0, 0, 2, 3, 3 along the order give 2 open
    // cells with 4 elements.
    for (int32_t i = 0; i < n;) {
        int32_t j = i + 1;
        while (j < n && cell[order[j]] == cell[order[i]]) j++;
        if (j - i >= 2) {
            cells++;
            elements += j - i;
        }
        i = j;
    }
    if (open_cells != nullptr) *open_cells = cells;
    if (open_elements != nullptr) *open_elements = elements;
}

// Hashes read only the other side's identifiers, so rewriting cell while walking the order does
// not disturb the hashes of later cells, as long as cell and other_cell are different arrays.
int32_t symm_refine_by_hash(int32_t n, int32_t *order, int32_t *cell,
                            const SymmAdjacency &adjacency, const int32_t *other_cell,
                            int32_t *hash_scratch, WorkCounter *work) {
    int32_t cells = 0;
    double ops = 0.0;
    for (int32_t p = 0; p < n;) {
        // The end must be found before the identifiers of this cell are rewritten below, since
        // afterwards the run would end at the first split.
        const int32_t q = cell_end(n, order, cell, p);
        ops += 2.0 * (q - p + 1);
        for (int32_t k = p; k <= q; k++) {
            const int32_t e = order[k];
            hash_scratch[k] = symm_neighbourhood_hash(adjacency, e, other_cell);
            ops += 3.0 * (adjacency.start[e + 1] - adjacency.start[e]);
        }
        // Hashes are stored by position, so the same offset p addresses the cell in both arrays. A
        // cell of one element needs no sort.
        if (q > p) sort_int_asc_int(q - p + 1, hash_scratch + p, order + p);
        int32_t id = p;
        for (int32_t k = p; k <= q; k++) {
            // A cell at positions 4 to 7 with sorted hashes 5, 5, 9, 9 gets identifiers 4, 4, 6,
            // 6. The first part always keeps the old identifier.
            if (k > p && hash_scratch[k] != hash_scratch[k - 1]) id = k;
            if (k == p || id == k) cells++;
            cell[order[k]] = id;
        }
        ops += 3.0 * (q - p + 1);
        p = q + 1;
    }
    work_counter_charge(work, ops);
    return cells;
}

int32_t symm_refine_side(SymmRefineSide *side, int32_t count, int32_t *list,
                         const int32_t *other_cell, int32_t *changed, int32_t *hash_scratch,
                         int32_t *sort_scratch, WorkCounter *work) {
    const int32_t n = side->n;
    int32_t *order = side->order;
    int32_t *cell = side->cell;
    int32_t *flags = side->flags;
    int32_t *position_count = side->changed_position_count;
    int32_t scratch_count = 0;
    // A local counter stands in when the caller keeps none, so mark_position can always count.
    if (position_count == nullptr) position_count = &scratch_count;
    double ops = 2.0 * count;
    // Group the listed elements by their cell.
    for (int32_t i = 0; i < count; i++) sort_scratch[i] = cell[list[i]];
    // Sorting by identifier makes the elements of one cell adjacent in the list, so each touched
    // cell is handled once.
    sort_int_asc_int(count, sort_scratch, list);
    int32_t changed_count = 0;
    for (int32_t g0 = 0; g0 < count;) {
        // Identifiers given to one group stay within that cell's positions, so the groups still to
        // come can be recognised by their old identifiers.
        const int32_t p = cell[list[g0]];
        int32_t g1 = g0 + 1;
        while (g1 < count && cell[list[g1]] == p) g1++;
        for (int32_t i = g0; i < g1; i++) {
            const int32_t e = list[i];
            hash_scratch[i] = symm_neighbourhood_hash(side->adjacency, e, other_cell);
            ops += 3.0 * (side->adjacency.start[e + 1] - side->adjacency.start[e]);
        }
        // Here hashes are indexed by place in the list, not by position, and the sort reorders the
        // list itself.
        sort_int_asc_int(g1 - g0, hash_scratch + g0, list + g0);
        // Rebuild the cell: the unlisted elements first, in their order,
        // then the group in hash order.  A cell listed whole whose hashes
        // are all equal does not split and keeps its order.
        const int32_t q = cell_end(n, order, cell, p);
        // The hashes are sorted, so equal first and last values mean that all are equal. A cell
        // listed only in part is not skipped: it splits from its unlisted elements even when the
        // listed hashes agree.
        if (g1 - g0 == q - p + 1 && hash_scratch[g0] == hash_scratch[g1 - 1]) {
            ops += 6.0 * (q - p + 1) + 8.0 * (g1 - g0);
            g0 = g1;
            continue;
        }
        // The write position never passes the read position k, so no unread element is
        // overwritten. Listed elements that get overwritten are still held in the list.
        int32_t at = p;
        for (int32_t k = p; k <= q; k++) {
            const int32_t e = order[k];
            // The flags must match the list exactly, without duplicates: a listed element lacking
            // the bit would be placed twice and push the group beyond the end of the cell.
            if ((flags[e] & SYMM_IN_WORK_LIST) != 0) continue;
            if (order[at] != e) {
                order[at] = e;
                mark_position(flags, at, position_count, side->changed_positions);
            }
            at++;
        }
        ops += 6.0 * (q - p + 1);
        // With cell 10 to 14 and three listed elements hashing to 4, 4, 9, the two unlisted ones
        // keep identifier 10 and the listed ones get 12, 12, 14. If the whole cell is listed, at
        // equals p and the first hash run keeps its identifier, so it does not count as changed.
        int32_t id = at;
        for (int32_t i = g0; i < g1; i++, at++) {
            const int32_t e = list[i];
            if (order[at] != e) {
                order[at] = e;
                mark_position(flags, at, position_count, side->changed_positions);
            }
            if (i > g0 && hash_scratch[i] != hash_scratch[i - 1]) id = at;
            if (cell[e] != id) {
                // The bit is set only later, by record_changed, so a second change in a later
                // round does not overwrite the identifier from before the first.
                if ((flags[e] & SYMM_RECORDED) == 0) side->previous_cell[e] = cell[e];
                changed[changed_count++] = e;
                cell[e] = id;
            }
        }
        ops += 8.0 * (g1 - g0);
        g0 = g1;
    }
    work_counter_charge(work, ops);
    return changed_count;
}

namespace {

// Records the changed elements of a side once (SYMM_RECORDED).
void record_changed(SymmRefineSide *side, int32_t count, const int32_t *changed,
                    WorkCounter *work) {
    for (int32_t i = 0; i < count; i++) {
        const int32_t e = changed[i];
        // An element can change in several rounds; the bit keeps it to one entry, so the list
        // never needs more than n.
        if ((side->flags[e] & SYMM_RECORDED) != 0) continue;
        side->flags[e] |= SYMM_RECORDED;
        side->recorded[side->recorded_count++] = e;
    }
    work_counter_charge(work, 4.0 * count);
}

// The next work list: the unlisted neighbours of the changed elements.
int32_t neighbours_of_changed(const SymmRefineSide *side, int32_t count, const int32_t *changed,
                              SymmRefineSide *other, int32_t *list, WorkCounter *work) {
    int32_t listed = 0;
    double ops = 0.0;
    for (int32_t i = 0; i < count; i++) {
        const int32_t e = changed[i];
        for (int32_t a = side->adjacency.start[e]; a < side->adjacency.start[e + 1]; a++) {
            const int32_t v = side->adjacency.neighbour[a];
            if ((other->flags[v] & SYMM_IN_WORK_LIST) != 0) continue;
            // The bit prevents duplicates here and then tells symm_refine_side which elements are
            // listed.
            other->flags[v] |= SYMM_IN_WORK_LIST;
            list[listed++] = v;
        }
        ops += 3.0 * (side->adjacency.start[e + 1] - side->adjacency.start[e]);
    }
    work_counter_charge(work, ops + 2.0 * listed);
    return listed;
}

void clear_work_list(SymmRefineSide *side, int32_t count, const int32_t *list,
                     WorkCounter *work) {
    // The refinement may have permuted the list, but it still holds the same elements. This must
    // run before the list is refilled, or bits would be left behind.
    for (int32_t i = 0; i < count; i++) side->flags[list[i]] &= ~SYMM_IN_WORK_LIST;
    work_counter_charge(work, 2.0 * count);
}

}  // namespace

int symm_refine_partition(int start_side, int32_t count, int32_t *list,
                          int32_t *changed_scratch, SymmRefineSide *rows, SymmRefineSide *cols,
                          int32_t *hash_scratch, int32_t *sort_scratch, const Timer *timer,
                          WorkCounter *work) {
    rows->recorded_count = 0;
    cols->recorded_count = 0;
    SymmRefineSide *first = start_side == 2 ? cols : rows;
    // The caller passes a plain list; the bits that symm_refine_side requires are set here.
    for (int32_t i = 0; i < count; i++) first->flags[list[i]] |= SYMM_IN_WORK_LIST;
    work_counter_charge(work, 2.0 * count);
    // A start from columns skips the row half of the first round only.
    bool skip_rows = start_side == 2;
    const auto stopped = [&]() { return timer != nullptr && timer_limit_reached(timer, work); };
    while (true) {
        if (!skip_rows) {
            const int32_t changed = symm_refine_side(rows, count, list, cols->cell,
                                                     changed_scratch, hash_scratch,
                                                     sort_scratch, work);
            // Clearing comes before the exit test, so no work-list bit survives any way out of the
            // loop.
            clear_work_list(rows, count, list, work);
            if (changed == 0) break;
            record_changed(rows, changed, changed_scratch, work);
            if (stopped()) return 0;
            // The list can be overwritten because the changed elements sit in a separate array. An
            // empty column list needs no test here: the column step then reports no change and
            // ends the loop.
            count = neighbours_of_changed(rows, changed, changed_scratch, cols, list, work);
        }
        skip_rows = false;
        // Columns are hashed over the row identifiers just refined, so each half sees the other's
        // latest splits.
        const int32_t changed = symm_refine_side(cols, count, list, rows->cell, changed_scratch,
                                                 hash_scratch, sort_scratch, work);
        clear_work_list(cols, count, list, work);
        if (changed == 0) break;
        record_changed(cols, changed, changed_scratch, work);
        if (stopped()) return 0;
        count = neighbours_of_changed(cols, changed, changed_scratch, rows, list, work);
        if (count == 0) break;
    }
    // Only the recorded elements carry the bit, so clearing costs as much as the changes and not
    // as much as the side. The recorded lists and previous_cell stay filled for the caller.
    for (SymmRefineSide *side : {rows, cols}) {
        for (int32_t i = 0; i < side->recorded_count; i++)
            side->flags[side->recorded[i]] &= ~SYMM_RECORDED;
        work_counter_charge(work, 2.0 * side->recorded_count);
    }
    return 0;
}
