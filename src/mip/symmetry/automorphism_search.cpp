// The generator search of the MIP symmetry detection (symmetry_work.h).
//
// From the equitable base partition it walks along target cells.  In each
// it maps the cell's last column (the base column) onto every other column
// not yet known to lie in its orbit: it individualises the base column in
// the base partition and the candidate in the image partition, refines
// both in step, compares the two refinements, branches where the
// correspondence is not yet determined and checks the resulting column
// and row permutation against the model.  Each permutation that passes is
// recorded as a generator and merges orbits.  A candidate's descent may
// switch to one alternative: after the first failure the descent is
// replayed from the candidate's start up to the deepest level with an
// untried pair, which then takes its next pair; the next failure ends the
// candidate.  Every trial starts from the partition saved at its start and
// returns to it exactly, restoring only the positions and elements it
// changed.
#include <cstring>

#include "mip/symmetry/symmetry_search_state.h"
#include "mip/symmetry/symmetry_generators.h"
#include "mip/symmetry/symmetry_refinement.h"
#include "mip/symmetry/symmetry_work.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/errors.h"
#include "runtime/sort.h"

namespace {

constexpr int32_t FLAG_TRIED = 0x8;  // tried as a candidate, or the base column
constexpr int32_t FLAG_RESTORE = 0x10;  // its cell is restored after the trial
constexpr int32_t FLAG_SEEN = 0x80;  // cell collected while building the permutation

// Failed verifications after which the search also watches its work.
constexpr int32_t FAILED_VERIFICATIONS = 100;

}  // namespace

// One branching level of a candidate's descent: the side of its cell, the
// differing elements of the base cell and of the image cell, and the pair
// taken (indices into the two lists).
struct SymmSearchLevel {
    int32_t side = 1;  // 1 columns, 2 rows
    EnvArray<int32_t> base_candidates;
    EnvArray<int32_t> image_candidates;
    int32_t count = 0;
    int32_t base_index = 0;
    int32_t image_index = 0;
};

// The search's own state.
struct SymmSearchState {
    // The partition at the start of each trial (equal to the base and the
    // image partition between trials).
    SymmPartition saved;
    // The positions marked changed (SYMM_POSITION_CHANGED on the flag word
    // of the position's index).
    EnvArray<int32_t> col_marked;
    EnvArray<int32_t> row_marked;
    int32_t col_marked_count = 0;
    int32_t row_marked_count = 0;
    // Elements whose cell changed in either partition during the current
    // trial (flag 0x10); both partitions take their saved cell back.
    EnvArray<int32_t> restore_cols, restore_rows;
    int32_t restore_col_count = 0, restore_row_count = 0;
    // Per refinement call: changed elements and their previous cells.
    EnvArray<int32_t> changed_scratch;
    EnvArray<int32_t> split_cols[2], split_rows[2];
    int32_t split_col_count[2] = {0, 0}, split_row_count[2] = {0, 0};
    EnvArray<int32_t> prev_col_cell, prev_row_cell;
    EnvArray<int32_t> hash_scratch, sort_scratch;
    EnvArray<int32_t> colours_a, colours_b;
    EnvArray<int32_t> work_list;
    // The candidate permutation: moved columns and rows.
    EnvArray<int32_t> moved_cols, moved_rows;
    int32_t moved_col_count = 0, moved_row_count = 0;
    EnvArray<int32_t> in_image_col, in_image_row;
    EnvArray<double> row_scratch;
    // Scratch of recording an automorphism.
    EnvArray<int32_t> perm_copy, cycle_starts, cycle_lengths, distinct_lengths;
    EnvRecords<SymmSearchLevel> levels;
    int32_t level_count = 0;
    int32_t failed_verifications = 0;
};

namespace {

// The candidate permutation as the generator routines see it.
SymmPermutation permutation_of(SymmWork *w, SymmSearchState *s) {
    SymmPermutation p;
    p.col_perm = w->col_map.data();
    p.row_perm = w->row_map.data();
    p.col_flags = w->col_flags.data();
    p.row_flags = w->row_flags.data();
    p.col_count = s->moved_col_count;
    p.cols = s->moved_cols.data();
    p.row_count = s->moved_row_count;
    p.rows = s->moved_rows.data();
    return p;
}

SymmVerifyData verify_data(SymmWork *w, SymmSearchState *s) {
    SymmVerifyData v;
    v.model = w->data;
    v.row_length = w->graph.row_len.data();
    v.lb = w->lower;
    v.ub = w->upper;
    v.scratch = s->row_scratch.data();
    return v;
}

SymmGeneratorScratch scratch_of(SymmSearchState *s) {
    SymmGeneratorScratch g;
    g.perm_copy = s->perm_copy.data();
    g.cycle_start = s->cycle_starts.data();
    g.cycle_length = s->cycle_lengths.data();
    g.lengths = s->distinct_lengths.data();
    return g;
}

SymmOrbitState orbit_state(SymmWork *w) {
    SymmOrbitState o;
    o.label = w->orbit.data();
    o.cell_first = w->base.col_cell.data();
    o.cell_order = w->base.col_order.data();
    return o;
}

int reserve_search(SymmWork *w, SymmSearchState *s) {
    Env *env = w->env;
    const int32_t n = w->n, m = w->m, big = n > m ? n : m;
    KSM_TRY(s->saved.col_order.reserve(env, n));
    KSM_TRY(s->saved.col_cell.reserve(env, n));
    KSM_TRY(s->saved.row_order.reserve(env, m));
    KSM_TRY(s->saved.row_cell.reserve(env, m));
    KSM_TRY(s->col_marked.reserve(env, n));
    KSM_TRY(s->row_marked.reserve(env, m));
    for (EnvArray<int32_t> *a : {&s->restore_cols, &s->moved_cols, &s->prev_col_cell,
                                 &s->split_cols[0], &s->split_cols[1], &s->perm_copy,
                                 &s->cycle_starts, &s->cycle_lengths, &s->distinct_lengths})
        KSM_TRY(a->reserve(env, n));
    for (EnvArray<int32_t> *a : {&s->restore_rows, &s->moved_rows, &s->prev_row_cell,
                                 &s->split_rows[0], &s->split_rows[1]})
        KSM_TRY(a->reserve(env, m));
    KSM_TRY(s->in_image_col.reserve_zeroed(env, n));
    KSM_TRY(s->in_image_row.reserve_zeroed(env, m));
    for (EnvArray<int32_t> *a :
         {&s->changed_scratch, &s->hash_scratch, &s->sort_scratch, &s->colours_a, &s->colours_b,
          &s->work_list})
        KSM_TRY(a->reserve(env, int64_t(n) + m));
    KSM_TRY(s->row_scratch.reserve_zeroed(env, big));
    return s->levels.create(env, big);
}

void save_partition(SymmWork *w, SymmSearchState *s) {
    std::memcpy(s->saved.col_order.data(), w->base.col_order.data(), sizeof(int32_t) * size_t(w->n));
    std::memcpy(s->saved.col_cell.data(), w->base.col_cell.data(), sizeof(int32_t) * size_t(w->n));
    std::memcpy(s->saved.row_order.data(), w->base.row_order.data(), sizeof(int32_t) * size_t(w->m));
    std::memcpy(s->saved.row_cell.data(), w->base.row_cell.data(), sizeof(int32_t) * size_t(w->m));
    work_counter_charge(w->work, 2.0 * (double(w->n) + w->m));
}

// Notes elements whose cell a trial changed, once each (flag 0x10).
void note_changes(int32_t *flags, int32_t *into, int32_t *count, const int32_t *list,
                  int32_t len) {
    for (int32_t k = 0; k < len; k++) {
        const int32_t e = list[k];
        if (flags[e] & FLAG_RESTORE) continue;
        flags[e] |= FLAG_RESTORE;
        into[(*count)++] = e;
    }
}

// Returns both partitions to the saved one: the marked positions of the
// orders and the cells of every element the trial changed.  The maps are
// left alone.
void restore_trial(SymmWork *w, SymmSearchState *s) {
    // The base orders differ from the saved ones only at marked positions
    // (every position either partition changed is marked).
    for (int32_t t = 0; t < s->col_marked_count; t++)
        w->base.col_order[s->col_marked[t]] = s->saved.col_order[s->col_marked[t]];
    for (int32_t t = 0; t < s->row_marked_count; t++)
        w->base.row_order[s->row_marked[t]] = s->saved.row_order[s->row_marked[t]];
    symm_clear_cell_marks(w->n, w->col_flags.data(), &s->col_marked_count, s->col_marked.data(),
                          w->image.col_order.data(), s->saved.col_order.data(), w->work);
    symm_clear_cell_marks(w->m, w->row_flags.data(), &s->row_marked_count, s->row_marked.data(),
                          w->image.row_order.data(), s->saved.row_order.data(), w->work);
    const SymmCellCopy copies[4] = {
        {s->restore_col_count, s->restore_cols.data(), w->base.col_cell.data(), s->saved.col_cell.data()},
        {s->restore_row_count, s->restore_rows.data(), w->base.row_cell.data(), s->saved.row_cell.data()},
        {s->restore_col_count, s->restore_cols.data(), w->image.col_cell.data(), s->saved.col_cell.data()},
        {s->restore_row_count, s->restore_rows.data(), w->image.row_cell.data(), s->saved.row_cell.data()},
    };
    symm_copy_cell_state(copies, w->work);
    for (int32_t k = 0; k < s->restore_col_count; k++) w->col_flags[s->restore_cols[k]] &= ~FLAG_RESTORE;
    for (int32_t k = 0; k < s->restore_row_count; k++) w->row_flags[s->restore_rows[k]] &= ~FLAG_RESTORE;
    s->restore_col_count = s->restore_row_count = 0;
    s->level_count = 0;
}

// Runs the alternating refinement on partition p from the count elements
// of s->work_list (rows for start side 1, columns for 2).  With track, the
// changed positions join the marked lists.  The changed elements go to
// split_rows/split_cols[which] with their numbers.
void refine_partition(SymmWork *w, SymmSearchState *s, SymmPartition *p, int start_side,
                      int32_t count, bool track, int32_t which) {
    const SymmGraph &g = w->graph;
    SymmRefineSide rows, cols;
    rows.n = w->m;
    rows.order = p->row_order.data();
    rows.cell = p->row_cell.data();
    rows.flags = w->row_flags.data();
    rows.adjacency = {g.row_start.data(), g.row_col.data(), g.row_colour.data()};
    rows.previous_cell = s->prev_row_cell.data();
    rows.changed_position_count = &s->row_marked_count;
    rows.changed_positions = track ? s->row_marked.data() : nullptr;
    rows.recorded = s->split_rows[which].data();
    cols.n = w->n;
    cols.order = p->col_order.data();
    cols.cell = p->col_cell.data();
    cols.flags = w->col_flags.data();
    cols.adjacency = {g.col_start.data(), g.col_row.data(), g.col_colour.data()};
    cols.previous_cell = s->prev_col_cell.data();
    cols.changed_position_count = &s->col_marked_count;
    cols.changed_positions = track ? s->col_marked.data() : nullptr;
    cols.recorded = s->split_cols[which].data();
    symm_refine_partition(start_side, count, s->work_list.data(), s->changed_scratch.data(), &rows,
                          &cols, s->hash_scratch.data(), s->sort_scratch.data(), nullptr, w->work);
    s->split_row_count[which] = rows.recorded_count;
    s->split_col_count[which] = cols.recorded_count;
}

// Refines partition side (0 base, 1 image) from the neighbours of element
// e of the given side (1 column, 2 row); the split lists of that side
// receive the changed elements.
void refine_from(SymmWork *w, SymmSearchState *s, int32_t which, int32_t side, int32_t e) {
    SymmPartition &p = which == 0 ? w->base : w->image;
    const SymmGraph &g = w->graph;
    int32_t count = 0;
    if (side == 1) {
        for (int32_t k = g.col_start[e]; k < g.col_start[e + 1]; k++) s->work_list[count++] = g.col_row[k];
    } else {
        for (int32_t k = g.row_start[e]; k < g.row_start[e + 1]; k++) s->work_list[count++] = g.row_col[k];
    }
    refine_partition(w, s, &p, side, count, true, which);
    const int32_t changed_cols = s->split_col_count[which];
    const int32_t changed_rows = s->split_row_count[which];
    note_changes(w->col_flags.data(), s->restore_cols.data(), &s->restore_col_count,
                 s->split_cols[which].data(), changed_cols);
    note_changes(w->row_flags.data(), s->restore_rows.data(), &s->restore_row_count,
                 s->split_rows[which].data(), changed_rows);
}

// Whether two lists of elements show the same sorted sequence of cells.
bool same_colours(SymmWork *w, SymmSearchState *s, const int32_t *a, const int32_t *cell_a,
                  const int32_t *b, const int32_t *cell_b, int32_t len) {
    for (int32_t k = 0; k < len; k++) {
        s->colours_a[k] = cell_a[a[k]];
        s->colours_b[k] = cell_b[b[k]];
    }
    sort_int_asc(len, s->colours_a.data());
    sort_int_asc(len, s->colours_b.data());
    work_counter_charge(w->work, 4.0 * 2 * len);
    return std::memcmp(s->colours_a.data(), s->colours_b.data(), sizeof(int32_t) * size_t(len)) == 0;
}

// Compares the last refinements of the two partitions.
bool traces_match(SymmWork *w, SymmSearchState *s) {
    if (s->split_col_count[0] != s->split_col_count[1] ||
        s->split_row_count[0] != s->split_row_count[1])
        return false;
    return same_colours(w, s, s->split_cols[0].data(), w->base.col_cell.data(),
                        s->split_cols[1].data(), w->image.col_cell.data(), s->split_col_count[0]) &&
           same_colours(w, s, s->split_rows[0].data(), w->base.row_cell.data(),
                        s->split_rows[1].data(), w->image.row_cell.data(), s->split_row_count[0]);
}

// Reads the correspondence of one side from its marked positions.  Returns
// 0 when it is determined (mapped elements written), 1 when a cell is
// ambiguous (its differing elements in the level's lists), -1 when the
// two partitions disagree in their cells.
int read_side(SymmWork *w, SymmSearchState *s, int32_t side, SymmSearchLevel *level) {
    const bool cols = side == 1;
    const int32_t n = cols ? w->n : w->m;
    const int32_t *bo = cols ? w->base.col_order.data() : w->base.row_order.data();
    const int32_t *bc = cols ? w->base.col_cell.data() : w->base.row_cell.data();
    const int32_t *io = cols ? w->image.col_order.data() : w->image.row_order.data();
    const int32_t *ic = cols ? w->image.col_cell.data() : w->image.row_cell.data();
    int32_t *pos_flags = cols ? w->col_flags.data() : w->row_flags.data();
    const int32_t *marked = cols ? s->col_marked.data() : s->row_marked.data();
    const int32_t marked_count = cols ? s->col_marked_count : s->row_marked_count;
    int32_t *in_image = cols ? s->in_image_col.data() : s->in_image_row.data();
    int32_t *map = cols ? w->col_map.data() : w->row_map.data();
    int result = 0;
    int32_t seen = 0;
    for (int32_t t = 0; t < marked_count && result == 0; t++) {
        const int32_t p = bc[bo[marked[t]]];
        if (pos_flags[p] & FLAG_SEEN) continue;
        pos_flags[p] |= FLAG_SEEN;
        s->colours_a[seen++] = p;
        int32_t q = p;
        bool agree = true;
        while (q < n && bc[bo[q]] == p) {
            if (ic[io[q]] != p) agree = false;
            q++;
        }
        if (q < n && ic[io[q]] == p) agree = false;
        if (!agree) {
            result = -1;
            break;
        }
        work_counter_charge(w->work, 5.0 + 3.0 * (q - p));
        if (q - p == 1) {
            if (bo[p] != io[p]) {
                map[bo[p]] = io[p];
                if (cols)
                    s->moved_cols[s->moved_col_count++] = bo[p];
                else
                    s->moved_rows[s->moved_row_count++] = bo[p];
            }
            continue;
        }
        for (int32_t k = p; k < q; k++) in_image[io[k]] = 1;
        int32_t differ = 0, diff_base = -1;
        for (int32_t k = p; k < q; k++)
            if (in_image[bo[k]] == 0) {
                differ++;
                diff_base = bo[k];
            }
        for (int32_t k = p; k < q; k++) in_image[io[k]] = 0;
        if (differ == 0) continue;
        if (differ == 1) {
            for (int32_t k = p; k < q; k++) in_image[bo[k]] = 1;
            int32_t diff_image = -1;
            for (int32_t k = p; k < q; k++)
                if (in_image[io[k]] == 0) diff_image = io[k];
            for (int32_t k = p; k < q; k++) in_image[bo[k]] = 0;
            map[diff_base] = diff_image;
            if (cols)
                s->moved_cols[s->moved_col_count++] = diff_base;
            else
                s->moved_rows[s->moved_row_count++] = diff_base;
            continue;
        }
        // Ambiguous: the level's candidates are the differing elements.
        level->side = side;
        level->count = differ;
        if (level->base_candidates.reserve(w->env, differ) != 0 ||
            level->image_candidates.reserve(w->env, differ) != 0) {
            result = -2;
            break;
        }
        for (int32_t k = p; k < q; k++) in_image[io[k]] = 1;
        int32_t c = 0;
        for (int32_t k = p; k < q; k++)
            if (in_image[bo[k]] == 0) level->base_candidates[c++] = bo[k];
        for (int32_t k = p; k < q; k++) in_image[io[k]] = 0;
        for (int32_t k = p; k < q; k++) in_image[bo[k]] = 1;
        c = 0;
        for (int32_t k = p; k < q; k++)
            if (in_image[io[k]] == 0) level->image_candidates[c++] = io[k];
        for (int32_t k = p; k < q; k++) in_image[bo[k]] = 0;
        level->base_index = 0;
        level->image_index = 0;
        result = 1;
    }
    for (int32_t t = 0; t < seen; t++) pos_flags[s->colours_a[t]] &= ~FLAG_SEEN;
    return result;
}

// Clears the candidate permutation.
void reset_maps(SymmWork *w, SymmSearchState *s) {
    for (int32_t k = 0; k < s->moved_col_count; k++) w->col_map[s->moved_cols[k]] = s->moved_cols[k];
    for (int32_t k = 0; k < s->moved_row_count; k++) w->row_map[s->moved_rows[k]] = s->moved_rows[k];
    s->moved_col_count = s->moved_row_count = 0;
}

// Individualises the pair (x in the base, y in the image) of the given
// side and refines both partitions from it.
bool step_pair(SymmWork *w, SymmSearchState *s, int32_t side, int32_t x, int32_t y) {
    if (side == 1) {
        const SymmPartitionPair cols{w->n,
                                     w->base.col_cell.data(),
                                     w->image.col_cell.data(),
                                     w->base.col_order.data(),
                                     w->image.col_order.data(),
                                     w->col_flags.data(),
                                     &s->col_marked_count,
                                     s->col_marked.data()};
        symm_individualize_pair(&cols, x, y, w->work);
        const int32_t pair[2] = {x, y};
        note_changes(w->col_flags.data(), s->restore_cols.data(), &s->restore_col_count, pair, 2);
    } else {
        const SymmPartitionPair rows{w->m,
                                     w->base.row_cell.data(),
                                     w->image.row_cell.data(),
                                     w->base.row_order.data(),
                                     w->image.row_order.data(),
                                     w->row_flags.data(),
                                     &s->row_marked_count,
                                     s->row_marked.data()};
        symm_individualize_pair(&rows, x, y, w->work);
        const int32_t pair[2] = {x, y};
        note_changes(w->row_flags.data(), s->restore_rows.data(), &s->restore_row_count, pair, 2);
    }
    refine_from(w, s, 0, side, x);
    refine_from(w, s, 1, side, y);
    return traces_match(w, s);
}

// Outcome of one descent.
enum { DESCENT_FAILED = 0, DESCENT_FOUND = 1, DESCENT_STOP = 2, DESCENT_NO_ROOM = 3 };

// Descends from the current state (the levels below level_count already
// entered) until the permutation is determined, then verifies it.  *kind
// receives the verification's kind on success.
int descend(SymmWork *w, SymmSearchState *s, bool traces_ok, int32_t *kind, int32_t *moved,
            int32_t *moved_rows) {
    bool ok = traces_ok;
    while (ok) {
        if (s->level_count >= s->levels.count()) return DESCENT_NO_ROOM;
        SymmSearchLevel *level = &s->levels[s->level_count];
        reset_maps(w, s);
        int r = read_side(w, s, 1, level);
        if (r == 0) r = read_side(w, s, 2, level);
        if (r == -2) return DESCENT_NO_ROOM;
        if (r < 0) {
            ok = false;
            break;
        }
        if (r == 0) {
            SymmPermutation perm = permutation_of(w, s);
            symm_verify_permutation(verify_data(w, s), perm, moved, moved_rows, kind, w->work);
            if (*kind != 0) return DESCENT_FOUND;
            s->failed_verifications++;
            ok = false;
            break;
        }
        reset_maps(w, s);
        s->level_count++;
        ok = step_pair(w, s, level->side, level->base_candidates[0], level->image_candidates[0]);
        if (symm_stage_limit(w, w->progress.whole_set)) {
            w->limit_hit = 1;
            return DESCENT_STOP;
        }
    }
    reset_maps(w, s);
    return DESCENT_FAILED;
}

int record_found(SymmWork *w, SymmSearchState *s, int32_t kind, int32_t moved,
                 int32_t moved_rows);

// Tries candidate c for base column b; *found is set when a generator was
// recorded.
int try_candidate(SymmWork *w, SymmSearchState *s, int32_t b, int32_t c, int *found,
                  int *stop) {
    *found = 0;
    int32_t kind = 0, moved = 0, moved_rows = 0;
    bool ok = step_pair(w, s, 1, b, c);
    if (symm_stage_limit(w, w->progress.whole_set)) {
        w->limit_hit = 1;
        *stop = 1;
        restore_trial(w, s);
        return 0;
    }
    int outcome = descend(w, s, ok, &kind, &moved, &moved_rows);
    int32_t alternatives = 0;
    while (outcome == DESCENT_FAILED && alternatives == 0) {
        // The deepest level with an untried pair takes its next one; the
        // descent is replayed up to it.
        int32_t deepest = -1;
        for (int32_t l = s->level_count - 1; l >= 0 && deepest < 0; l--) {
            const SymmSearchLevel &lv = s->levels[l];
            if (lv.base_index < lv.count - 1 || lv.image_index < lv.count - 1) deepest = l;
        }
        if (deepest < 0) break;
        for (int32_t l = deepest + 1; l < s->level_count; l++) {
            const SymmSearchLevel &lv = s->levels[l];
            if (lv.base_index < lv.count - 1 || lv.image_index < lv.count - 1) w->abandoned++;
        }
        SymmSearchLevel &lv = s->levels[deepest];
        if (++lv.image_index >= lv.count) {
            lv.image_index = 0;
            lv.base_index++;
        }
        alternatives++;
        restore_trial(w, s);
        ok = step_pair(w, s, 1, b, c);
        for (int32_t l = 0; ok && l <= deepest; l++) {
            const SymmSearchLevel &p = s->levels[l];
            s->level_count = l + 1;
            ok = step_pair(w, s, p.side, p.base_candidates[p.base_index],
                           p.image_candidates[p.image_index]);
        }
        if (symm_stage_limit(w, w->progress.whole_set)) {
            w->limit_hit = 1;
            outcome = DESCENT_STOP;
            break;
        }
        outcome = descend(w, s, ok, &kind, &moved, &moved_rows);
    }
    if (outcome == DESCENT_FAILED) {
        for (int32_t l = 0; l < s->level_count; l++) {
            const SymmSearchLevel &lv = s->levels[l];
            if (lv.base_index < lv.count - 1 || lv.image_index < lv.count - 1) w->abandoned++;
        }
    }
    if (outcome == DESCENT_STOP) *stop = 1;
    if (outcome == DESCENT_NO_ROOM) *stop = 2;
    if (outcome != DESCENT_FOUND) {
        reset_maps(w, s);
        restore_trial(w, s);
        return 0;
    }
    restore_trial(w, s);
    KSM_TRY(record_found(w, s, kind, moved, moved_rows));
    *found = 1;
    return 0;
}

}  // namespace

namespace {

// Records the verified permutation in the maps: orbits merge, the
// generator joins the working list (and with install the new stored
// list); the maps return to the identity.
int record_found(SymmWork *w, SymmSearchState *s, int32_t kind, int32_t moved,
                 int32_t moved_rows) {
    for (int32_t k = 0; k < s->moved_col_count; k++) w->col_flags[s->moved_cols[k]] |= SYMM_TOUCHED;
    for (int32_t k = 0; k < s->moved_row_count; k++) w->row_flags[s->moved_rows[k]] |= SYMM_TOUCHED;
    w->progress.generator_count++;
    const SymmetryDetectRequest *r = w->request;
    SymmPermutation perm = permutation_of(w, s);
    SymmOrbitState orbits = orbit_state(w);
    const SymmGeneratorScratch scratch = scratch_of(s);
    const SymmGeneratorSink sink{&w->generators, &w->stored, r->continuous_only == 0,
                                 r->install != 0, &scratch, &orbits};
    const SymmFound found{kind, moved, moved_rows, &perm};
    const int rc = symm_record_automorphism(w->env, w->search, &sink, &found, w->work);
    for (int32_t k = 0; k < perm.col_count; k++) {
        w->col_flags[perm.cols[k]] &= ~SYMM_TOUCHED;
        w->col_map[perm.cols[k]] = perm.cols[k];
    }
    for (int32_t k = 0; k < perm.row_count; k++) {
        w->row_flags[perm.rows[k]] &= ~SYMM_TOUCHED;
        w->row_map[perm.rows[k]] = perm.rows[k];
    }
    s->moved_col_count = s->moved_row_count = 0;
    return rc;
}

// Clears the position marks: the base partition as it is now is the state
// to return to.
void accept_marks(SymmWork *w, SymmSearchState *s) {
    for (int32_t t = 0; t < s->col_marked_count; t++)
        w->col_flags[s->col_marked[t]] &= ~SYMM_POSITION_CHANGED;
    for (int32_t t = 0; t < s->row_marked_count; t++)
        w->row_flags[s->row_marked[t]] &= ~SYMM_POSITION_CHANGED;
    s->col_marked_count = s->row_marked_count = 0;
}

// The end of the cell that begins at position p of the column order.
int32_t cell_end(const SymmWork *w, int32_t p) {
    const int32_t *order = w->base.col_order.data(), *cell = w->base.col_cell.data();
    int32_t q = p + 1;
    while (q < w->n && cell[order[q]] == p) q++;
    return q;
}

// Finishes the target cell [p, q) of base column b: the columns of b's
// orbit move to its end and, when they do not fill it, become a cell of
// their own; the base partition is refined from their rows and both
// partitions and the saved one take the result.
void finish_cell(SymmWork *w, SymmSearchState *s, int32_t p, int32_t q, int32_t b) {
    int32_t *order = w->base.col_order.data(), *cell = w->base.col_cell.data();
    const int32_t label = w->orbit[b];
    int32_t *keep = s->colours_a.data(), *orbit_part = s->colours_b.data();
    int32_t kept = 0, in_orbit = 0;
    for (int32_t k = p; k < q; k++) {
        const int32_t j = order[k];
        if (w->orbit[j] == label)
            orbit_part[in_orbit++] = j;
        else
            keep[kept++] = j;
    }
    for (int32_t k = 0; k < kept; k++) {
        order[p + k] = keep[k];
        w->col_flags[keep[k]] &= ~FLAG_TRIED;
    }
    for (int32_t k = 0; k < in_orbit; k++) order[p + kept + k] = orbit_part[k];
    work_counter_charge(w->work, 2.0 * (q - p));
    if (kept > 0) {
        const int32_t start = p + kept;
        int32_t count = 0;
        const SymmGraph &g = w->graph;
        for (int32_t k = 0; k < in_orbit; k++) {
            const int32_t j = orbit_part[k];
            cell[j] = start;
            w->col_flags[j] |= FLAG_TRIED;
            for (int32_t e = g.col_start[j]; e < g.col_start[j + 1]; e++) {
                const int32_t row = g.col_row[e];
                if (w->row_flags[row] & 0x2) continue;
                w->row_flags[row] |= 0x2;
                s->work_list[count++] = row;
            }
        }
        for (int32_t k = 0; k < count; k++) w->row_flags[s->work_list[k]] &= ~0x2;
        refine_partition(w, s, &w->base, 1, count, true, 0);
    }
    accept_marks(w, s);
    std::memcpy(w->image.col_order.data(), order, sizeof(int32_t) * size_t(w->n));
    std::memcpy(w->image.col_cell.data(), cell, sizeof(int32_t) * size_t(w->n));
    std::memcpy(w->image.row_order.data(), w->base.row_order.data(), sizeof(int32_t) * size_t(w->m));
    std::memcpy(w->image.row_cell.data(), w->base.row_cell.data(), sizeof(int32_t) * size_t(w->m));
    save_partition(w, s);
}

// The next target cell from position from on: the first position whose
// column shares its cell with the next column but not its orbit.  The
// cell's start, or -1 when none is left.
int32_t next_target(const SymmWork *w, int32_t from) {
    const int32_t *order = w->base.col_order.data(), *cell = w->base.col_cell.data();
    for (int32_t k = from; k + 1 < w->n; k++)
        if (cell[order[k]] == cell[order[k + 1]] && w->orbit[order[k]] != w->orbit[order[k + 1]])
            return cell[order[k]];
    return -1;
}

}  // namespace

int symm_search_state_alloc(SymmWork *w) {
    // The verification reads the rows of the model.
    if (w->data->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(w->model));
    w->search_state = env_new<SymmSearchState>(w->env);
    if (w->search_state == nullptr) return ERR_OUT_OF_MEMORY;
    return reserve_search(w, w->search_state);
}

void symm_search_state_free(SymmWork *w) { env_delete(w->env, w->search_state); }

int symm_refine_base_partition(SymmWork *w) {
    SymmSearchState *s = w->search_state;
    int32_t count = 0;
    for (int32_t i = 0; i < w->m; i++)
        if ((w->row_flags[i] & 1) == 0) s->work_list[count++] = i;
    refine_partition(w, s, &w->base, 1, count, true, 0);
    accept_marks(w, s);
    return 0;
}

int symm_revalidate_stored(SymmWork *w) {
    SymmSearchState *s = w->search_state;
    const SymmetryDetectRequest *r = w->request;
    int32_t recorded = 0;
    SymmPermutation perm = permutation_of(w, s);
    SymmOrbitState orbits = orbit_state(w);
    const SymmGeneratorScratch scratch = scratch_of(s);
    const SymmGeneratorSink sink{&w->generators, &w->stored, r->continuous_only == 0, 0,
                                 &scratch, &orbits};
    KSM_TRY(symm_revalidate_stored_generators(w->env, verify_data(w, s), w->search,
                                              r->install != 0, &sink, &perm, &recorded, w->work));
    w->progress.generator_count += recorded;
    return 0;
}

int symm_search_generators(SymmWork *w) {
    SymmSearchState *s = w->search_state;
    save_partition(w, s);
    const int32_t at_start = w->progress.generator_count;
    int32_t p = w->base.col_cell[w->base.col_order[w->target]];
    int32_t q = cell_end(w, p);
    int32_t b = w->base.col_order[q - 1];
    w->col_flags[b] |= FLAG_TRIED;
    if (symm_stage_limit(w, w->progress.whole_set)) {
        w->limit_hit = 1;
        return 0;
    }
    if (mip_limit_reached(w->search, w->request->node, w->work)) return 0;
    while (true) {
        if (w->progress.generator_count > at_start &&
            symm_stage_limit(w, w->progress.whole_set)) {
            w->limit_hit = 1;
            return 0;
        }
        if (timer_limit_reached(&w->timer, w->work) && w->timer.limit != 0.0) {
            w->limit_hit = 1;
            return 0;
        }
        if (s->failed_verifications >= FAILED_VERIFICATIONS &&
            timer_elapsed(&w->timer, w->work) > 0.05 * w->start_work + 1e10)
            return 0;
        int32_t candidate = -1;
        const int32_t *order = w->base.col_order.data();
        for (int32_t k = p; k < q - 1 && candidate < 0; k++) {
            const int32_t j = order[k];
            if ((w->col_flags[j] & FLAG_TRIED) == 0 && w->orbit[j] != w->orbit[b]) candidate = j;
        }
        work_counter_charge(w->work, 4.0 * (q - p));
        if (candidate < 0) {
            finish_cell(w, s, p, q, b);
            const int32_t next = next_target(w, p);
            if (next < 0) return 0;
            p = next;
            q = cell_end(w, p);
            b = w->base.col_order[q - 1];
            w->col_flags[b] |= FLAG_TRIED;
            if (mip_limit_reached(w->search, w->request->node, w->work)) return 0;
            continue;
        }
        w->col_flags[candidate] |= FLAG_TRIED;
        int found = 0, stop = 0;
        KSM_TRY(try_candidate(w, s, b, candidate, &found, &stop));
        if (stop == 2) {
            // No room for another level: the detection ends without a
            // record.
            w->outcome = SYMM_END_NONE;
            return 0;
        }
        if (stop != 0) return 0;
        if (mip_limit_reached(w->search, w->request->node, w->work)) return 0;
    }
}
