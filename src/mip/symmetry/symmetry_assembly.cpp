// Generator kinds and the record assembly of the MIP symmetry detection
// (symmetry_work.h).
#include <cstring>

#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/orbit_propagation.h"
#include "mip/symmetry/symmetry_refinement.h"
#include "mip/symmetry/symmetry_work.h"
#include "model/model.h"
#include "runtime/errors.h"

namespace {

// Shares col_flags with other bits, so classify sets and clears this bit alone and leaves none set
// when it returns.
constexpr int32_t FLAG_COUNTED = 0x200;  // column counted among the moved ones

// The side test of a kind-1 generator: its pairs can be oriented so that
// no row holds a column of both sides, and none touches a row at or
// beyond the base rows.  Orientations found are written back.  mark is
// zero per row on entry and on return.
bool sides_separate(SymmWork *w, SymmGenerator *g, int32_t *mark) {
    const ModelData *d = w->data;
    const int64_t *beg = d->matrix.col_beg;
    const int32_t *len = d->matrix.col_len, *row = d->matrix.row_ind;
    bool ok = true;
    int32_t done = 0;
    for (int32_t k = 0; k < g->n && ok; k++) {
        int32_t a = g->col_from[k], b = g->col_to[k];
        int32_t decide = 0;  // 1 keep, 2 swap
        for (int64_t e = beg[a]; e < beg[a] + len[a] && ok && decide == 0; e++) {
            // For the pair (3,7), if column 3 lies in a row marked 2, the pair must become (7,3);
            // a row marked 1 keeps it as it is.
            if (row[e] >= w->base_rows) ok = false;
            else if (mark[row[e]] != 0) decide = mark[row[e]] == 1 ? 1 : 2;
        }
        // The answers are reversed here, because b in a from-side row means that b belongs on the
        // from side.
        for (int64_t e = beg[b]; e < beg[b] + len[b] && ok && decide == 0; e++) {
            if (row[e] >= w->base_rows) ok = false;
            else if (mark[row[e]] != 0) decide = mark[row[e]] == 1 ? 2 : 1;
        }
        // Leaves before this pair has marked a row, so done must not count it.
        if (!ok) break;
        if (decide == 2) {
            g->col_from[k] = b;
            g->col_to[k] = a;
            a = g->col_from[k];
            b = g->col_to[k];
        }
        for (int64_t e = beg[a]; e < beg[a] + len[a] && ok; e++) {
            if (row[e] >= w->base_rows || mark[row[e]] == 2) ok = false;
            else mark[row[e]] = 1;
        }
        // Column a has just marked its rows 1, so a row holding both columns of the pair is caught
        // here as well.
        for (int64_t e = beg[b]; e < beg[b] + len[b] && ok; e++) {
            if (row[e] >= w->base_rows || mark[row[e]] == 1) ok = false;
            else mark[row[e]] = 2;
        }
        // Set even when the marking above failed midway, so that the cleanup also clears the rows
        // this pair did mark.
        done = k + 1;
        work_counter_charge(w->work, 4.0);
    }
    for (int32_t k = 0; k < done; k++)
        for (const int32_t j : {g->col_from[k], g->col_to[k]})
            for (int64_t e = beg[j]; e < beg[j] + len[j]; e++)
                if (row[e] < w->m) mark[row[e]] = 0;
    return ok;
}

// Final kind of each generator and the moved-column counts of kinds 3 to 5.
int classify(SymmWork *w, MipSymmetry *counts) {
    EnvArray<int32_t> mark;
    KSM_TRY(mark.reserve_zeroed(w->env, w->m));
    const char *vtype = w->data->lin.vtype;
    // A kind-1 generator becomes 3 when its sides separate. If its from columns are all
    // continuous, 3 becomes 4, while 1 and 2 become 5. Kinds 4 and 5 then stay out of the orbit
    // generators counted by symm_assemble_record.
    for (SymmGenerator *g = w->generators.head; g != nullptr; g = g->next) {
        const int32_t began = g->kind;
        if (g->kind == 1 && sides_separate(w, g, mark.data())) g->kind = 3;
        bool continuous = g->n > 0;
        for (int32_t k = 0; k < g->n && continuous; k++) continuous = vtype[g->col_from[k]] == 'C';
        if (continuous) g->kind = g->kind == 3 ? 4 : (g->kind == 1 || g->kind == 2 ? 5 : g->kind);
        work_counter_charge(w->work, 2.0 * w->n / 64.0 + 4.0 * g->n);
        if (g->kind < 3 || g->kind > 5) continue;
        int32_t added = 0;
        for (int32_t k = 0; k < g->n; k++) {
            const int32_t cols[2] = {g->col_from[k], g->col_to[k]};
            // A cyclic generator has each moved column once as a from entry, so one side is
            // enough; the pairs of a kind-1 generator move both columns. The kind at the start
            // decides, since g->kind may have changed by now.
            for (int32_t t = 0; t < (began == 1 ? 2 : 1); t++) {
                // A column counts only for the first generator in the list that moves it: if a
                // kind-3 and later a kind-5 generator move column 4, only the kind-3 count grows.
                if (w->col_flags[cols[t]] & FLAG_COUNTED) continue;
                w->col_flags[cols[t]] |= FLAG_COUNTED;
                added++;
            }
        }
        if (g->kind == 3) counts->kind3_moved_columns += added;
        if (g->kind == 4) counts->kind4_moved_columns += added;
        if (g->kind == 5) counts->kind5_moved_columns += added;
    }
    for (int32_t j = 0; j < w->n; j++) w->col_flags[j] &= ~FLAG_COUNTED;
    return 0;
}

// Writes the kind-2 generator g as its cycles.  mark (per column, zero on
// entry and return) and next (per column) are scratch.
void write_cycles(const SymmGenerator *g, MipSymmetry *r, int32_t *p, int32_t *cycles,
                  int32_t *mark, int32_t *next, WorkCounter *work) {
    for (int32_t k = 0; k < g->n; k++) {
        mark[g->col_from[k]] = 1;
        next[g->col_from[k]] = g->col_to[k];
    }
    work_counter_charge(work, 3.0 * g->n);
    for (int32_t k = 0; k < g->n; k++) {
        int32_t j = g->col_from[k];
        // Already written as part of an earlier cycle.
        if (mark[j] == 0) continue;
        r->cycle_start[(*cycles)++] = *p;
        // From entries 2,5,9 with to entries 5,9,2 are written as the cycle 2 5 9. The walk ends
        // at a cleared column, which in a permutation is the one it began with.
        while (mark[j] != 0) {
            r->members[(*p)++] = j;
            mark[j] = 0;
            j = next[j];
        }
    }
    work_counter_charge(work, 6.0 * g->n);
}

// The covering structure of an all-binary model in one starting cell: at
// most one row with a right-hand side other than -1, a node relaxation
// whose values sum to at least a quarter of the columns, and -1 as every
// coefficient.
bool covering_structure(SymmWork *w) {
    const ModelData *d = w->data;
    int32_t other_rows = 0;
    for (int32_t i = 0; i < w->m; i++)
        if (d->lin.rhs[i] != -1.0) other_rows++;
    work_counter_charge(w->work, double(w->m) + w->n);
    const MipNode *node = w->request->node;
    const double *x = node != nullptr && node->record != nullptr && node->record->lp_data != nullptr
                          ? node->record->lp_data->x
                          : nullptr;
    if (other_rows > 1 || x == nullptr) return false;
    double sum = 0.0;
    for (int32_t j = 0; j < w->n; j++) sum += x[j];
    // With 40 columns the values must sum to at least 10.
    if (sum < 0.25 * w->n) return false;
    for (int32_t j = 0; j < w->n; j++) {
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j]; k++)
            if (d->matrix.coef[k] != -1.0) return false;
        work_counter_charge(w->work, 2.0 + d->matrix.col_len[j]);
    }
    return true;
}

}  // namespace

// Goes over the generator list once to size the record and again to fill it, so both passes must
// sort the kinds alike or the arrays would not fit. Cyclic generators come first, then kinds 1 and
// 3, then the rest: readers such as symm_stabilizer_orbits pick them by index range from the
// generator counts. Kind 0 is left out of both passes.
int symm_assemble_record(SymmWork *w, MipSymmetry **record) {
    *record = nullptr;
    // Only its three moved-column counts are used; the real record cannot be sized before classify
    // has settled the kinds.
    MipSymmetry counts;
    KSM_TRY(classify(w, &counts));
    int32_t cycle_gens = 0, orbit_gens = 0, other_gens = 0, members = 0, capacity = 0;
    for (const SymmGenerator *g = w->generators.head; g != nullptr; g = g->next) {
        work_counter_charge(w->work, 5.0);
        if (g->kind == 0) continue;
        if (g->kind == 2) {
            cycle_gens++;
            members += g->n;
            // A cycle holds at least one column, so the moved columns also bound the number of
            // cycles. A kind-2 generator of 3 columns and a kind-3 one of 2 pairs need 3 + 4 = 7
            // members and a capacity of 3.
            capacity += g->n;
        } else if (g->kind == 1 || g->kind == 3) {
            orbit_gens++;
            members += 2 * g->n;
        } else {
            other_gens++;
            members += 2 * g->n;
        }
    }
    const int32_t total = cycle_gens + orbit_gens + other_gens;
    if (total == 0) return 0;
    MipSymmetry *r = mip_symmetry_alloc(w->env, total, cycle_gens + orbit_gens, cycle_gens,
                                        members, capacity, w->n);
    if (r == nullptr) return 0;  // no record: nothing installed, no counts
    r->kind3_moved_columns = counts.kind3_moved_columns;
    r->kind4_moved_columns = counts.kind4_moved_columns;
    r->kind5_moved_columns = counts.kind5_moved_columns;
    r->abandoned_branches = w->abandoned;
    r->limit_hit = w->limit_hit;
    r->detection_work = timer_elapsed(&w->timer, w->work);
    r->lower_bound_fixing = w->search->symmetry.lower_bound_fixing;
    if (w->progress.whole_set != 0) {
        // Stays 2 only when all columns share one orbit label: labels 0,0,0 keep it, 0,0,3 lower
        // it to 1.
        r->whole_set_symmetric = 2;
        for (int32_t j = 1; j < w->n; j++)
            if (w->orbit[j] != w->orbit[0]) r->whole_set_symmetric = 1;
        if (covering_structure(w)) r->lower_bound_fixing = 1;
        // Written back so that the search and its new record agree on the fixing direction.
        w->search->symmetry.lower_bound_fixing = r->lower_bound_fixing;
    }
    EnvArray<int32_t> mark, next;
    int32_t p = 0, index = 0, cycles = 0, cycle_index = 0;
    int rc = 0;
    KSM_TRY_GOTO(mark.reserve_zeroed(w->env, w->n));
    // Needs no zeroing, because write_cycles reads next only at columns it has just set.
    KSM_TRY_GOTO(next.reserve(w->env, w->n));
    for (const SymmGenerator *g = w->generators.head; g != nullptr; g = g->next) {
        if (g->kind != 2) continue;
        r->generator_start[index] = p;
        r->generator_kind[index++] = 2;
        r->cycle_of_generator[cycle_index++] = cycles;
        write_cycles(g, r, &p, &cycles, mark.data(), next.data(), w->work);
    }
    // Closing entries: the end of a cycle or generator is read as the start of the following one,
    // so the last needs one too.
    r->cycle_of_generator[cycle_gens] = cycles;
    r->cycle_start[cycles] = p;
    for (int32_t group = 0; group < 2; group++)
        for (const SymmGenerator *g = w->generators.head; g != nullptr; g = g->next) {
            const bool in_group = group == 0 ? (g->kind == 1 || g->kind == 3) : g->kind >= 4;
            if (!in_group) continue;
            r->generator_start[index] = p;
            r->generator_kind[index++] = g->kind;
            for (int32_t k = 0; k < g->n; k++) {
                // The two columns of a pair stay adjacent, as involution_generator reads members
                // in steps of two.
                r->members[p++] = g->col_from[k];
                r->members[p++] = g->col_to[k];
            }
            work_counter_charge(w->work, 4.0 * g->n);
        }
    r->generator_start[total] = p;
    // One orbit over all columns needs no sorting: it starts at position 0 and any order serves.
    if (r->whole_set_symmetric == 2) {
        for (int32_t j = 0; j < w->n; j++) {
            r->orbit_first[j] = 0;
            r->orbit_order[j] = j;
        }
    } else {
        EnvArray<int32_t> index_scratch, sort_scratch;
        KSM_TRY_GOTO(index_scratch.reserve(w->env, w->n));
        KSM_TRY_GOTO(sort_scratch.reserve(w->env, w->n));
        for (int32_t j = 0; j < w->n; j++) index_scratch[j] = j;
        // Each orbit must be a contiguous run of orbit_order, with orbit_first holding the run's
        // start for each column. For orbits {0,2} and {1}, the order 0,2,1 goes with the starts
        // 0,2,0.
        symm_cells_from_keys(w->n, w->orbit.data(), index_scratch.data(), r->orbit_first,
                             r->orbit_order, sort_scratch.data(), w->work);
    }
    *record = r;
    return 0;
cleanup:
    // Reached only on failure, when *record is still null, so the caller never sees the freed
    // record.
    mip_symmetry_data_free(w->env, &r);
    return rc;
}

// The counts are reported even when no generator was found, but orbit_labels is then left
// untouched, so a caller must look at the generator number before reading the labels.
void symm_report_orbits(SymmWork *w, const SymmetryDetectOutputs *out) {
    if (out->orbit_count != nullptr || out->orbit_columns != nullptr)
        symm_count_open_cells(w->base.col_order.data(), w->orbit.data(), w->n, out->orbit_count,
                              out->orbit_columns);
    if (out->generators != nullptr) *out->generators = w->progress.generator_count;
    if (w->progress.generator_count > 0 && out->orbit_labels != nullptr)
        std::memcpy(out->orbit_labels, w->orbit.data(), sizeof(int32_t) * size_t(w->n));
}

int symm_propagate_new_record(SymmWork *w, MipSymmetry *record) {
    return symm_orbit_propagate_bounds(w->search, record, w->work);
}
