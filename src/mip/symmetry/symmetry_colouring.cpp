// Colouring and first refinement of the MIP symmetry detection
// (symmetry_work.h): the examined model as a coloured bipartite graph,
// refined to an equitable partition, with wholly interchangeable cells
// detected directly.
#include <cmath>
#include <cstring>

#include "mip/search/mip_search.h"
#include "mip/symmetry/stabilizer_orbits.h"
#include "mip/symmetry/symmetry_refinement.h"
#include "mip/symmetry/symmetry_work.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

// Sorted values are compared with their neighbour, not with the first value of their class, so
// close values chain: 0, 0.8e-9 and 1.6e-9 share one class although the ends are 1.6e-9 apart.
constexpr double KEY_TOLERANCE = 1e-9;

bool all_binary(const SymmWork *w) {
    for (int32_t j = 0; j < w->n; j++)
        if (w->data->lin.vtype[j] != 'B') return false;
    return true;
}

// A first value for whole_set, set before the columns have colours: 2 says only that each column
// is binary. symm_colour_model sets it again after the refinement, when 2 also requires that all
// columns share one cell.
int32_t binary_indicator(const SymmWork *w) { return all_binary(w) ? 2 : 0; }

// Counts the cells of an ordered partition of n elements.
int32_t count_cells(const int32_t *order, const int32_t *cell, int32_t n) {
    int32_t cells = 0;
    // Only neighbours are compared, so the members of a cell must be contiguous in order. Cell ids
    // 0, 0, 2, 3, 3 read along the order count as 3 cells.
    for (int32_t k = 0; k < n; k++)
        if (k == 0 || cell[order[k]] != cell[order[k - 1]]) cells++;
    return cells;
}

// The colouring stages end with a reached stage limit.
bool stage_ends(SymmWork *w) {
    // A reached limit is not an error: callers return 0 after it, and their own callers have to
    // read w->outcome to learn that the detection is over.
    if (symm_stage_limit(w, w->progress.whole_set) == 0) return false;
    w->outcome = SYMM_END_LIMIT;
    return true;
}

int reserve_state(SymmWork *w) {
    Env *env = w->env;
    const int32_t n = w->n, m = w->m;
    for (SymmPartition *p : {&w->base, &w->image}) {
        KSM_TRY(p->col_order.reserve(env, n));
        KSM_TRY(p->col_cell.reserve(env, n));
        KSM_TRY(p->row_order.reserve(env, m));
        KSM_TRY(p->row_cell.reserve(env, m));
    }
    // These arrays must start at zero: the flags are tested bit by bit, and row_colours counts the
    // row lengths by incrementing row_len. The orbit and map arrays get their values later, in
    // symm_colour_model.
    KSM_TRY(w->col_flags.reserve_zeroed(env, n));
    KSM_TRY(w->row_flags.reserve_zeroed(env, m));
    KSM_TRY(w->orbit.reserve(env, n));
    KSM_TRY(w->col_map.reserve(env, n));
    KSM_TRY(w->row_map.reserve(env, m));
    KSM_TRY(w->graph.row_len.reserve_zeroed(env, m));
    return 0;
}

// Fresh column colours: sorted by type, length, objective and bounds, a
// new cell wherever the keys differ.
void fresh_column_colours(SymmWork *w) {
    // The sort brings columns with equal keys next to each other, so one pass over neighbouring
    // pairs finds the cells. At least one column is required, since order[0] is read
    // unconditionally.
    const ModelData *d = w->data;
    int32_t *order = w->base.col_order.data(), *cell = w->base.col_cell.data();
    for (int32_t j = 0; j < w->n; j++) order[j] = j;
    work_counter_charge(w->work, w->n);
    symm_sort_columns(w->n, order, d->lin.vtype, d->matrix.col_len, d->lin.obj, w->lower,
                      w->upper, w->work);
    // With continuous_only set, a pair with a non-continuous column on either side is split before
    // its keys are looked at. Each such column thus becomes a cell of its own and cannot be
    // exchanged, while continuous columns are still grouped by their keys.
    const bool only_continuous = w->request->continuous_only != 0;
    cell[order[0]] = 0;
    for (int32_t k = 1; k < w->n; k++) {
        const int32_t a = order[k - 1], b = order[k];
        bool split = only_continuous && (d->lin.vtype[a] != 'C' || d->lin.vtype[b] != 'C');
        if (!split) {
            const double va[3] = {d->lin.obj[a], w->lower[a], w->upper[a]};
            const double vb[3] = {d->lin.obj[b], w->lower[b], w->upper[b]};
            split = symm_compare_column_keys(d->lin.vtype[a], d->matrix.col_len[a], va,
                                             d->lin.vtype[b], d->matrix.col_len[b], vb) != 0;
        }
        // A cell is named by the position of its first column in the order, not by a running
        // number. Five columns with breaks at positions 2 and 3 get the ids 0, 0, 2, 3, 3. An id
        // therefore also says where its cell starts.
        cell[b] = split ? k : cell[a];
    }
    work_counter_charge(w->work, 11.0 * w->n);
}

// Column colours from the stored record: each stored orbit is split by the
// caller's bound vector (the lower bounds when given, else the upper).
int stored_column_colours(SymmWork *w) {
    const MipSymmetry *s = w->search->symmetry.symmetry;
    const double *value =
        w->request->lower != nullptr ? w->request->lower : w->request->upper;
    // When the request carries neither bound vector, the lower bounds held in w split the orbits.
    // symm_colour_model repeats this choice for the stabilizer orbits; the two must agree, or
    // colours and orbits would belong to different vectors.
    if (value == nullptr) value = w->lower;
    int32_t *order = w->base.col_order.data(), *cell = w->base.col_cell.data();
    std::memcpy(order, s->orbit_order, sizeof(int32_t) * size_t(w->n));
    EnvArray<double> keys;
    KSM_TRY(keys.reserve(w->env, w->n));
    const bool only_continuous = w->request->continuous_only != 0;
    for (int32_t p = 0; p < w->n;) {
        // orbit_first holds, for a column, the position where its stored orbit begins, so the
        // orbit starting at p extends as long as that value stays p. Sorting below is confined to
        // [p, q), which leaves the later orbits in their stored places for this scan.
        int32_t q = p + 1;
        while (q < w->n && s->orbit_first[order[q]] == p) q++;
        for (int32_t k = p; k < q; k++) keys[k] = value[order[k]];
        // The columns move along with their keys, so keys[k] remains the value of order[k] in the
        // comparison below.
        sort_dbl_asc_int(q - p, keys.data() + p, order + p);
        // Only the first column's type is tested, which relies on the columns of a stored orbit
        // having the same type.
        const bool alone =
            only_continuous && w->data->lin.vtype[order[p]] != 'C';
        cell[order[p]] = p;
        // Cells take the position of their first column as id, as in fresh_column_colours. An
        // orbit at positions 3 to 6 with sorted values 0, 0, 1, 1 becomes the cells 3, 3, 5, 5;
        // with alone set it becomes 3, 4, 5, 6.
        for (int32_t k = p + 1; k < q; k++)
            cell[order[k]] = alone || keys[k] > keys[k - 1] + KEY_TOLERANCE ? k : cell[order[k - 1]];
        work_counter_charge(w->work, 2.0 * (q - p));
        p = q;
    }
    return 0;
}

// Row colours: sorted by sense, length and right-hand side.
void row_colours(SymmWork *w) {
    const ModelData *d = w->data;
    int32_t *len = w->graph.row_len.data();
    // The matrix is held by columns, so row lengths come from a pass over its entries. The counts
    // add to what row_len holds, so this may run only once after reserve_state has zeroed it.
    for (int32_t j = 0; j < w->n; j++)
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j]; k++)
            len[d->matrix.row_ind[k]]++;
    int32_t *order = w->base.row_order.data(), *cell = w->base.row_cell.data();
    for (int32_t i = 0; i < w->m; i++) order[i] = i;
    work_counter_charge(w->work, 4.0 * w->m);
    symm_sort_rows(w->m, order, d->lin.sense, len, d->lin.rhs, w->work);
    cell[order[0]] = 0;
    for (int32_t k = 1; k < w->m; k++) {
        const int32_t a = order[k - 1], b = order[k];
        // Sense and length must match exactly; only the right-hand sides are compared with the
        // tolerance. Ids are again first positions, and at least one row is required.
        const bool split = d->lin.sense[a] != d->lin.sense[b] || len[a] != len[b] ||
                           std::fabs(d->lin.rhs[a] - d->lin.rhs[b]) > KEY_TOLERANCE;
        cell[b] = split ? k : cell[a];
    }
    work_counter_charge(w->work, 8.0 * w->m);
}

// Coefficient colours of the column-wise lists: 1 for the largest value,
// the next colour wherever a value is more than 1e-9 below its
// predecessor.
int coefficient_colours(SymmWork *w) {
    const ModelData *d = w->data;
    SymmGraph &g = w->graph;
    Env *env = w->env;
    KSM_TRY(g.col_start.reserve(env, int64_t(w->n) + 1));
    int64_t total = 0;
    for (int32_t j = 0; j < w->n; j++) total += d->matrix.col_len[j];
    KSM_TRY(g.col_row.reserve(env, total));
    KSM_TRY(g.col_colour.reserve(env, total));
    EnvArray<double> values;
    EnvArray<int32_t> position;
    KSM_TRY(values.reserve(env, total));
    KSM_TRY(position.reserve(env, total));
    // The entries are copied without gaps, column after column, and position remembers where each
    // one went. The sort can then reorder values while col_row and the column starts stay as they
    // are.
    int32_t p = 0;
    for (int32_t j = 0; j < w->n; j++) {
        g.col_start[j] = p;
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j]; k++) {
            g.col_row[p] = d->matrix.row_ind[k];
            values[p] = d->matrix.coef[k];
            position[p] = p;
            p++;
        }
    }
    g.col_start[w->n] = p;
    work_counter_charge(w->work, 7.0 * double(total) + 3.0 * w->n);
    // Leaving here returns 0 with col_colour still unfilled, so colour_and_hash tests the outcome
    // before it builds the row lists.
    if (stage_ends(w)) return 0;
    sort_dbl_desc_int(total, values.data(), position.data());
    int32_t colour = 1;
    for (int64_t k = 0; k < total; k++) {
        // For entries 3, 1, 3, -2 the sorted values are 3, 3, 1, -2 with colours 1, 1, 2, 3;
        // written back through position, the entries get 1, 2, 1, 3.
        if (k > 0 && values[k] < values[k - 1] - KEY_TOLERANCE) colour++;
        g.col_colour[position[k]] = colour;
    }
    w->progress.coef_colours = colour;
    work_counter_charge(w->work, 3.0 * double(total));
    return 0;
}

// The row-wise lists (column, coefficient colour), columns ascending in
// each row.
int row_lists(SymmWork *w) {
    SymmGraph &g = w->graph;
    Env *env = w->env;
    const int32_t total = g.col_start[w->n];
    KSM_TRY(g.row_start.reserve_zeroed(env, int64_t(w->m) + 1));
    KSM_TRY(g.row_col.reserve(env, total));
    KSM_TRY(g.row_colour.reserve(env, total));
    // Counts go one slot ahead, so the running sum turns them into starts. Row lengths 2, 0, 3
    // give 0, 2, 0, 3 and then 0, 2, 2, 5, where the last value is the total and an empty row has
    // equal start and end.
    for (int32_t k = 0; k < total; k++) g.row_start[g.col_row[k] + 1]++;
    for (int32_t i = 0; i < w->m; i++) g.row_start[i + 1] += g.row_start[i];
    work_counter_charge(w->work, 2.0 * total + 2.0 * w->m);
    EnvArray<int32_t> fill;
    KSM_TRY(fill.reserve(env, w->m));
    // The copy serves as a write cursor per row, since advancing row_start itself would destroy
    // the starts.
    std::memcpy(fill.data(), g.row_start.data(), sizeof(int32_t) * size_t(w->m));
    // Visiting the columns in ascending order is what leaves each row's columns ascending, which
    // rows_exchange needs for its parallel walk.
    for (int32_t j = 0; j < w->n; j++)
        for (int32_t k = g.col_start[j]; k < g.col_start[j + 1]; k++) {
            const int32_t q = fill[g.col_row[k]]++;
            g.row_col[q] = j;
            g.row_colour[q] = g.col_colour[k];
        }
    work_counter_charge(w->work, 6.0 * total + w->n);
    return 0;
}

int32_t first_open_position(const SymmWork *w) {
    const int32_t *order = w->base.col_order.data(), *cell = w->base.col_cell.data();
    // A cell is contiguous in the order, so two equal neighbours mark the first cell with more
    // than one column. The result is a position, not a column index; -1 means that each column
    // stands alone.
    for (int32_t k = 0; k + 1 < w->n; k++)
        if (cell[order[k]] == cell[order[k + 1]]) return k;
    return -1;
}

void mark_singletons(SymmWork *w) {
    symm_mark_singleton_cells(w->n, w->m, w->col_flags.data(), w->base.col_order.data(),
                              w->base.col_cell.data(), w->row_flags.data(),
                              w->base.row_order.data(), w->base.row_cell.data(), w->work);
}

// Appends the kind-1 generator exchanging columns a and b (no rows).
int append_pair(SymmWork *w, int32_t a, int32_t b) {
    SymmGenerator *g = symm_generator_alloc(w->env, 1, 0);
    if (g == nullptr) return ERR_OUT_OF_MEMORY;
    g->kind = 1;
    // The pair is stored with the smaller index first, so the generator reads the same whichever
    // way round the caller names the columns.
    g->col_from[0] = a < b ? a : b;
    g->col_to[0] = a < b ? b : a;
    if (w->generators.head == nullptr)
        w->generators.head = g;
    else
        w->generators.tail->next = g;
    w->generators.tail = g;
    return 0;
}

// Whether row r2 is row r1 with column f exchanged for column g: equal
// lengths, and after leaving out f's entry of r1 and g's entry of r2 the
// same (column, colour) entries, with f and g at the same colour.  Both
// rows list their columns in ascending order.
bool rows_exchange(const SymmGraph &g, int32_t r1, int32_t f, int32_t r2, int32_t col_g,
                   WorkCounter *work) {
    const int32_t b1 = g.row_start[r1], e1 = g.row_start[r1 + 1];
    const int32_t b2 = g.row_start[r2], e2 = g.row_start[r2 + 1];
    if (e1 - b1 != e2 - b2) return false;
    int32_t cf = -1, cg = -1;
    int32_t k1 = b1, k2 = b2;
    // Both rows are walked in step, skipping f in r1 and col_g in r2 wherever they occur. With f =
    // 2 and col_g = 5, the rows {2: colour 1, 7: colour 3} and {5: colour 1, 7: colour 3} match:
    // the skipped entries agree in colour and the rest is identical.
    while (true) {
        while (k1 < e1 && g.row_col[k1] == f) cf = g.row_colour[k1++];
        while (k2 < e2 && g.row_col[k2] == col_g) cg = g.row_colour[k2++];
        // The test follows the skips so that an f or col_g at the very end of its row is still
        // consumed.
        if (k1 >= e1 || k2 >= e2) break;
        if (g.row_col[k1] != g.row_col[k2] || g.row_colour[k1] != g.row_colour[k2]) return false;
        k1++;
        k2++;
    }
    work_counter_charge(work, 3.0 * (e1 - b1));
    // Both rows must be used up, and cf >= 0 rejects the case where neither row holds its column,
    // in which cf and cg would agree at -1.
    return k1 >= e1 && k2 >= e2 && cf >= 0 && cf == cg;
}

// The direct detection of one cell [p, q) of the column order: when its
// columns have pairwise disjoint rows and every further column's rows are
// the first column's rows with the two columns exchanged, the cell is one
// orbit, made of the kind-1 generators (f, g).  table (per row colour) and
// row_mark (per row) are -1 / 0 on entry and on return.
int direct_cell(SymmWork *w, int32_t p, int32_t q, int32_t *table, int32_t *row_mark) {
    const SymmGraph &g = w->graph;
    const int32_t *order = w->base.col_order.data(), *row_cell = w->base.row_cell.data();
    const int32_t f = order[p];
    work_counter_charge(w->work, 5.0);
    bool ok = true;
    // table leads from a row colour to f's row of that colour. Two rows of f with one colour would
    // leave the partner of another column's row ambiguous, so the cell is then given up. The loop
    // still runs to its end, and the reset below covers the same rows.
    for (int32_t k = g.col_start[f]; k < g.col_start[f + 1]; k++) {
        const int32_t colour = row_cell[g.col_row[k]];
        if (table[colour] >= 0) ok = false;
        table[colour] = g.col_row[k];
    }
    // Disjoint rows: row_mark holds 1 on the rows seen in the cell so far.
    int32_t marked_to = p;
    for (int32_t c = p; ok && c < q; c++) {
        const int32_t col = order[c];
        for (int32_t k = g.col_start[col]; ok && k < g.col_start[col + 1]; k++)
            if (row_mark[g.col_row[k]] != 0)
                ok = false;
            else
                row_mark[g.col_row[k]] = 1;
        // Set even when this column failed halfway, so that the cleanup also clears the marks it
        // had already made.
        marked_to = c + 1;
        work_counter_charge(w->work, 2.0 * (g.col_start[col + 1] - g.col_start[col]));
    }
    // The rows of f in use by the current g: row_mark 2.
    for (int32_t c = p + 1; ok && c < q; c++) {
        const int32_t col = order[c];
        for (int32_t k = g.col_start[col]; ok && k < g.col_start[col + 1]; k++) {
            // Say f = 3 is in row 10 and col = 8 in row 12, both rows of colour 4: table[4] is 10,
            // so row 10 is compared with row 12. A colour in which f has no row, or a row of f
            // already taken by this column, ends the attempt.
            const int32_t r2 = g.col_row[k];
            const int32_t r1 = table[row_cell[r2]];
            if (r1 < 0 || row_mark[r1] == 2 || !rows_exchange(g, r1, f, r2, col, w->work))
                ok = false;
            else
                row_mark[r1] = 2;
        }
        // Back to 1, so that the next column can use all rows of f again.
        for (int32_t k = g.col_start[f]; k < g.col_start[f + 1]; k++) row_mark[g.col_row[k]] = 1;
        work_counter_charge(w->work, 4.0 * (g.col_start[col + 1] - g.col_start[col]));
    }
    // Cleanup comes before the test of ok, because the next cell uses the same scratch arrays
    // whether or not this one succeeded.
    for (int32_t c = p; c < marked_to; c++) {
        const int32_t col = order[c];
        for (int32_t k = g.col_start[col]; k < g.col_start[col + 1]; k++) row_mark[g.col_row[k]] = 0;
    }
    for (int32_t k = g.col_start[f]; k < g.col_start[f + 1]; k++) table[row_cell[g.col_row[k]]] = -1;
    // Not an error: the cell keeps its separate orbits and gets no generator here.
    if (!ok) return 0;
    // Exchanges with f alone are enough to generate every permutation of the cell, so a cell of 4
    // columns needs 3 generators rather than 6. The columns join the orbit of f, whose number must
    // already be set.
    for (int32_t c = p + 1; c < q; c++) {
        KSM_TRY(append_pair(w, f, order[c]));
        w->orbit[order[c]] = w->orbit[f];
        w->progress.generator_count++;
    }
    return 0;
}

int direct_detection(SymmWork *w) {
    EnvArray<int32_t> table, row_mark;
    KSM_TRY(table.reserve(w->env, w->m));
    KSM_TRY(row_mark.reserve_zeroed(w->env, w->m));
    // Filled once for all cells; direct_cell restores both arrays by touching only the entries it
    // used, which avoids a pass over all rows for each cell.
    for (int32_t i = 0; i < w->m; i++) table[i] = -1;
    const int32_t *order = w->base.col_order.data(), *cell = w->base.col_cell.data();
    for (int32_t p = 0; p < w->n;) {
        int32_t q = p + 1;
        while (q < w->n && cell[order[q]] == cell[order[p]]) q++;
        if (q - p >= 2) KSM_TRY(direct_cell(w, p, q, table.data(), row_mark.data()));
        p = q;
    }
    return 0;
}

// Drops the entries towards singleton elements from both lists, so that
// the search only follows edges that can still split a cell.
void compact_lists(SymmWork *w) {
    SymmGraph &g = w->graph;
    const int32_t *col_flags = w->col_flags.data(), *row_flags = w->row_flags.data();
    int32_t p = 0;
    for (int32_t j = 0; j < w->n; j++) {
        // The compaction works in place. Both ends are read before col_start[j] is overwritten,
        // and p never passes the read position k, so no entry is lost before it has been looked
        // at.
        const int32_t b = g.col_start[j], e = g.col_start[j + 1];
        g.col_start[j] = p;
        // A singleton column gets an empty list, as its start equals the next start. The flags
        // must match the current partition, which is why mark_singletons runs again after the
        // refinement.
        if (col_flags[j] & 1) continue;
        for (int32_t k = b; k < e; k++)
            if (!(row_flags[g.col_row[k]] & 1)) {
                g.col_row[p] = g.col_row[k];
                g.col_colour[p++] = g.col_colour[k];
            }
        work_counter_charge(w->work, 8.0 * (e - b));
    }
    g.col_start[w->n] = p;
    p = 0;
    for (int32_t i = 0; i < w->m; i++) {
        const int32_t b = g.row_start[i], e = g.row_start[i + 1];
        g.row_start[i] = p;
        if (row_flags[i] & 1) continue;
        for (int32_t k = b; k < e; k++)
            if (!(col_flags[g.row_col[k]] & 1)) {
                g.row_col[p] = g.row_col[k];
                g.row_colour[p++] = g.row_colour[k];
            }
        work_counter_charge(w->work, 8.0 * (e - b));
    }
    g.row_start[w->m] = p;
    work_counter_charge(w->work, 3.0 * (w->n + w->m));
}

// Steps up to the first refinement; sets w->outcome when the detection ends.
int colour_and_hash(SymmWork *w) {
    SymmProgress &pr = w->progress;
    // Set before the first limit test, which passes whole_set on to symm_stage_limit.
    pr.whole_set = binary_indicator(w);
    if (stage_ends(w)) return 0;
    if (w->from_record)
        KSM_TRY(stored_column_colours(w));
    else
        fresh_column_colours(w);
    pr.col_cells = count_cells(w->base.col_order.data(), w->base.col_cell.data(), w->n);
    const double c = w->n, r = w->m;
    // After a step, the estimate is lowered by that step's terms: 1024 columns take off 12 * 1024
    // * 10 + 12 * 1024 = 135168. The guard keeps log2 away from zero.
    pr.estimate -= 12.0 * c * (c > 1.0 ? std::log2(c) : 0.0) + 12.0 * c;
    if (stage_ends(w)) return 0;
    // With each column in its own cell, no two columns can be exchanged, so the work on rows and
    // coefficients is spared.
    if (pr.col_cells == w->n) {
        w->outcome = SYMM_END_NONE;
        return 0;
    }
    row_colours(w);
    pr.estimate -= 4.0 * r + 8.0 * r * (r > 1.0 ? std::log2(r) : 0.0);
    if (stage_ends(w)) return 0;
    pr.row_cells = count_cells(w->base.row_order.data(), w->base.row_cell.data(), w->m);
    pr.estimate -= 8.0 * r;
    if (stage_ends(w)) return 0;
    // Rows that all differ also end the detection without a result, even if some columns still
    // share a cell.
    if (pr.row_cells == w->m) {
        w->outcome = SYMM_END_NONE;
        return 0;
    }
    mark_singletons(w);
    KSM_TRY(coefficient_colours(w));
    if (w->outcome != SYMM_GO_ON) return 0;
    pr.estimate -= 3.0 * c + 7.0 * double(w->nz) + 6.0 * (c + r);
    pr.estimate -= 3.0 * double(w->nz);
    if (stage_ends(w)) return 0;
    KSM_TRY(row_lists(w));
    KSM_TRY(w->graph.col_start.grow(w->env, int64_t(w->n) + 1));
    EnvArray<int32_t> scratch;
    KSM_TRY(scratch.reserve(w->env, w->n));
    SymmAdjacency adjacency;
    adjacency.start = w->graph.col_start.data();
    adjacency.neighbour = w->graph.col_row.data();
    adjacency.colour = w->graph.col_colour.data();
    // Splits the column cells by the row cells and coefficient colours met in each column's list.
    // This needs the row colours and coefficient colours from the steps above, and may already
    // leave each column alone.
    pr.col_cells = symm_refine_by_hash(w->n, w->base.col_order.data(), w->base.col_cell.data(),
                                       adjacency, w->base.row_cell.data(), scratch.data(), w->work);
    pr.estimate -= 2.0 * r + 8.0 * double(w->nz) + c;
    if (stage_ends(w)) return 0;
    if (pr.col_cells == w->n) w->outcome = SYMM_END_NONE;
    return 0;
}

}  // namespace

int symm_colour_model(SymmWork *w) {
    KSM_TRY(reserve_state(w));
    KSM_TRY(colour_and_hash(w));
    // A return value of 0 covers both an ended and a continuing detection; only SYMM_GO_ON leads
    // to the search state being allocated.
    if (w->outcome != SYMM_GO_ON) return 0;
    SymmProgress &pr = w->progress;
    pr.estimate = 0.0;
    if (stage_ends(w)) return 0;
    KSM_TRY(symm_search_state_alloc(w));
    KSM_TRY(symm_refine_base_partition(w));
    w->target = first_open_position(w);
    if (w->target < 0) {
        w->outcome = SYMM_END_NONE;
        return 0;
    }
    // The refinement can have created new singletons since the first marking, and compact_lists
    // depends on these flags.
    mark_singletons(w);
    pr.col_cells = count_cells(w->base.col_order.data(), w->base.col_cell.data(), w->n);
    pr.row_cells = count_cells(w->base.row_order.data(), w->base.row_cell.data(), w->m);
    if (all_binary(w)) {
        const int32_t *cell = w->base.col_cell.data();
        pr.whole_set = 2;
        for (int32_t j = 1; j < w->n; j++)
            if (cell[j] != cell[0]) pr.whole_set = 0;
    } else {
        pr.whole_set = 0;
    }
    if (stage_ends(w)) return 0;
    // A reached MIP limit is reported as SYMM_END_NONE, unlike a stage limit, which gives
    // SYMM_END_LIMIT.
    if (mip_limit_reached(w->search, w->request->node, w->work)) {
        w->outcome = SYMM_END_NONE;
        return 0;
    }
    bool any_open = false;
    for (int32_t j = 0; j < w->n && !any_open; j++) any_open = (w->col_flags[j] & 1) == 0;
    if (!any_open) {
        w->outcome = SYMM_END_NONE;
        return 0;
    }
    const int32_t *order = w->base.col_order.data();
    // Each column starts as its own orbit, numbered by its position in the order. This must
    // precede direct_detection, which merges orbits by copying the number of the cell's first
    // column.
    for (int32_t k = 0; k < w->n; k++) w->orbit[order[k]] = k;
    if (!w->from_record) {
        KSM_TRY(direct_detection(w));
    } else {
        // The orbits of the stored group's part that keeps the caller's
        // bound vector.
        const MipSymmetry *s = w->search->symmetry.symmetry;
        const double *value = w->request->lower != nullptr ? w->request->lower : w->request->upper;
        if (value == nullptr) value = w->lower;
        int32_t elements = 0;
        KSM_TRY(symm_stabilizer_orbits(w->env, s, w->n, w->orbit.data(), value, s->orbit_first,
                                       s->orbit_order, &elements, nullptr, w->work));
        pr.generator_count = elements;
    }
    // Must follow direct_detection, whose row comparison reads the full lists including the
    // entries of singleton columns.
    compact_lists(w);
    // The maps start as the identity, which agrees with the image partition being made an exact
    // copy of the base below.
    for (int32_t j = 0; j < w->n; j++) w->col_map[j] = j;
    for (int32_t i = 0; i < w->m; i++) w->row_map[i] = i;
    KSM_TRY(symm_revalidate_stored(w));
    for (auto pair : {std::pair{&w->base.col_order, &w->image.col_order},
                      std::pair{&w->base.col_cell, &w->image.col_cell}})
        std::memcpy(pair.second->data(), pair.first->data(), sizeof(int32_t) * size_t(w->n));
    for (auto pair : {std::pair{&w->base.row_order, &w->image.row_order},
                      std::pair{&w->base.row_cell, &w->image.row_cell}})
        std::memcpy(pair.second->data(), pair.first->data(), sizeof(int32_t) * size_t(w->m));
    return 0;
}
