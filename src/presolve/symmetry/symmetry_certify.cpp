// Certification of integer column cells (symmetry_state.h): a cell of
// integer columns is kept only when its columns form independent blocks,
// that is when no two of them share a row (overlap test), the rows around
// them treat every block alike (adjacency check) and each column lies in
// a connected component of its own (component test).  A failing cell is
// split and the refinement goes on from there.
#include <cstring>

#include "presolve/symmetry/symmetry_state.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"

namespace {

// A fresh stamp for row_mark.
int32_t symm_next_stamp(SymmDetect *d) {
    if (d->stamp == INT32_MAX) {
        std::memset(d->row_mark, 0, sizeof(int32_t) * (d->nrows > 0 ? d->nrows : 1));
        d->stamp = 0;
    }
    return ++d->stamp;
}

// Whether splitting column cell c must give way to putting every integer
// column in a cell of its own: c is continuous and integer columns are
// rare.
int symm_ask_instead(const SymmDetect *d, int32_t c) {
    int32_t first = d->cols.order[d->cols.start[c]];
    return !symm_is_int(d, first) &&
           static_cast<int64_t>(d->live_int) * 20 < static_cast<int64_t>(d->live_cols);
}

// Whether one row lies in every column of el[0 .. sz).
int symm_common_row(SymmDetect *d, const int32_t *el, int32_t sz) {
    const SymmMatrix *m = &d->cm;
    int32_t *count = d->mark_a;
    double work = 0.0;
    for (int32_t k = 0; k < sz; k++) {
        int32_t e = el[k];
        for (int64_t p = m->beg[e]; p < m->beg[e + 1]; p++)
            if (count[m->ind[p]] == k) count[m->ind[p]] = k + 1;
        work += static_cast<double>(m->beg[e + 1] - m->beg[e]);
    }
    int found = 0;
    int32_t e0 = el[0];
    for (int64_t p = m->beg[e0]; p < m->beg[e0 + 1]; p++) {
        if (count[m->ind[p]] == sz) found = 1;
        count[m->ind[p]] = 0;
    }
    symm_charge(d, SYMM_WORK_ENTRY * work);
    return found;
}

// The overlap test of column cell c (taken off the overlap worklist).
int symm_overlap_test(SymmDetect *d, int32_t c) {
    SymmSide *s = &d->cols;
    const SymmMatrix *m = &d->cm;
    int32_t sz = s->size[c];
    if (sz == 1) {
        index_set_exclude(d->overlap, c);
        return SYMM_CERT_DONE;
    }
    int32_t pos = s->start[c];
    int32_t *el = s->order + pos;
    uint64_t acc = 0;
    int clash = 0;
    for (int32_t k = 0; k < sz && !clash; k++) {
        uint64_t mask = d->row_mask[el[k]];
        if ((acc & mask) != 0) clash = 1;
        acc |= mask;
    }
    symm_charge(d, SYMM_WORK_ELEMENT * sz);
    if (clash) {
        int32_t stamp = symm_next_stamp(d);
        int32_t *marked = d->iscr;
        int32_t nmarked = 0;
        double work = 0.0;
        for (int32_t k = 0; k < sz; k++) {
            int32_t e = el[k];
            int hit = 0;
            if (k > 0) {
                for (int64_t p = m->beg[e]; p < m->beg[e + 1] && !hit; p++)
                    if (d->row_mark[m->ind[p]] == stamp) hit = 1;
            }
            marked[k] = hit;
            if (hit) {
                nmarked++;
            } else {
                for (int64_t p = m->beg[e]; p < m->beg[e + 1]; p++) d->row_mark[m->ind[p]] = stamp;
            }
            work += 2.0 * static_cast<double>(m->beg[e + 1] - m->beg[e]);
        }
        symm_charge(d, SYMM_WORK_ENTRY * work);
        if (nmarked > 0) {
            if (symm_ask_instead(d, c)) return SYMM_CERT_ASK;
            if (nmarked == sz - 1 && symm_common_row(d, el, sz)) {
                symm_split_singles(d, s, c);
                return SYMM_CERT_SPLIT;
            }
            // The unmarked columns keep the cell, the marked ones form a
            // new cell; both stay on the worklist.
            int32_t *tmp = d->iscr2;
            int32_t w = 0;
            for (int32_t k = 0; k < sz; k++)
                if (!marked[k]) tmp[w++] = el[k];
            int32_t unmarked = w;
            for (int32_t k = 0; k < sz; k++)
                if (marked[k]) tmp[w++] = el[k];
            std::memcpy(el, tmp, sizeof(int32_t) * sz);
            index_set_add(d->overlap, c);
            symm_take_group(d, s, c, pos, unmarked, 1, 1);
            symm_take_group(d, s, c, pos + unmarked, nmarked, 0, 1);
            return SYMM_CERT_SPLIT;
        }
    }
    // Passed: its rows' cells are checked for how they meet the blocks.
    index_set_exclude(d->overlap, c);
    double work = 0.0;
    for (int32_t k = 0; k < sz; k++) {
        int32_t e = el[k];
        for (int64_t p = m->beg[e]; p < m->beg[e + 1]; p++)
            index_set_add(d->adjacency, d->rows.cell[m->ind[p]]);
        work += static_cast<double>(m->beg[e + 1] - m->beg[e]);
    }
    symm_charge(d, SYMM_WORK_ENTRY * work);
    index_set_add(d->component, c);
    return SYMM_CERT_DONE;
}

// The adjacency check of row cell rc (taken off the adjacency worklist).
void symm_adjacency_check(SymmDetect *d, int32_t rc) {
    const SymmSide *rs = &d->rows;
    const SymmSide *cs = &d->cols;
    const SymmMatrix *m = &d->rm;
    const int32_t *el = rs->order + rs->start[rc];
    int32_t sz = rs->size[rc];
    int32_t *count = d->mark_b;
    int32_t *list = d->list_b;
    int meets = 0;
    double work = 0.0;
    for (int32_t k = 0; k < sz; k++) {
        int32_t r = el[k];
        int32_t n = 0;
        for (int64_t p = m->beg[r]; p < m->beg[r + 1]; p++) {
            int32_t cc = cs->cell[m->ind[p]];
            if (count[cc] == 0) list[n++] = cc;
            count[cc]++;
        }
        for (int32_t t = 0; t < n; t++) {
            int32_t cc = list[t];
            if (count[cc] != cs->size[cc]) index_set_add(d->overlap, cc);
            if (!index_set_contains(d->overlap, cc) && !index_set_is_excluded(d->overlap, cc))
                meets = 1;
            count[cc] = 0;
        }
        work += 2.0 * static_cast<double>(m->beg[r + 1] - m->beg[r]);
    }
    if (meets) {
        // Every row of the cell must meet each column cell with the key
        // the first row meets it with.
        int32_t *seen = d->mark_a;
        int64_t *first_key = d->kscr;
        int32_t *first_list = d->list_a;
        int32_t n0 = 0;
        int32_t r0 = el[0];
        for (int64_t p = m->beg[r0]; p < m->beg[r0 + 1]; p++) {
            int32_t cc = cs->cell[m->ind[p]];
            if (seen[cc]) continue;
            seen[cc] = 1;
            first_key[cc] = m->key[p];
            first_list[n0++] = cc;
        }
        for (int32_t k = 1; k < sz; k++) {
            int32_t r = el[k];
            for (int64_t p = m->beg[r]; p < m->beg[r + 1]; p++) {
                int32_t cc = cs->cell[m->ind[p]];
                if (!seen[cc] || first_key[cc] != m->key[p]) index_set_add(d->overlap, cc);
            }
            work += static_cast<double>(m->beg[r + 1] - m->beg[r]);
        }
        for (int32_t t = 0; t < n0; t++) seen[first_list[t]] = 0;
    }
    symm_charge(d, SYMM_WORK_ENTRY * work + sz);
}

// Labels with start every column reachable from column start through rows
// and columns of cells that passed the overlap test.
void symm_label_component(SymmDetect *d, int32_t start) {
    const SymmMatrix *cm = &d->cm;
    const SymmMatrix *rm = &d->rm;
    int32_t stamp = symm_next_stamp(d);
    d->label[start] = start;
    index_set_add(d->bfs_cols, start);
    double work = 0.0;
    int32_t x;
    while ((x = index_set_pop(d->bfs_cols)) != INDEX_NONE) {
        for (int64_t p = cm->beg[x]; p < cm->beg[x + 1]; p++) {
            int32_t r = cm->ind[p];
            if (d->row_mark[r] == stamp) continue;
            d->row_mark[r] = stamp;
            for (int64_t q = rm->beg[r]; q < rm->beg[r + 1]; q++) {
                int32_t y = rm->ind[q];
                if (d->label[y] == start) continue;
                if (!index_set_is_excluded(d->overlap, d->cols.cell[y])) continue;
                d->label[y] = start;
                index_set_add(d->bfs_cols, y);
            }
            work += static_cast<double>(rm->beg[r + 1] - rm->beg[r]);
        }
        work += static_cast<double>(cm->beg[x + 1] - cm->beg[x]);
    }
    symm_charge(d, SYMM_WORK_ENTRY * work);
}

// The component test of column cell c (taken off the component worklist).
int symm_component_test(SymmDetect *d, int32_t c) {
    SymmSide *s = &d->cols;
    const int32_t *el = s->order + s->start[c];
    int32_t sz = s->size[c];
    for (int32_t k = 0; k < sz; k++)
        if (d->label[el[k]] < 0) symm_label_component(d, el[k]);
    int32_t *seen = d->mark_a;
    int dup = 0;
    for (int32_t k = 0; k < sz; k++) {
        int32_t l = d->label[el[k]];
        if (seen[l]) dup = 1;
        seen[l] = 1;
    }
    for (int32_t k = 0; k < sz; k++) seen[d->label[el[k]]] = 0;
    symm_charge(d, SYMM_WORK_ELEMENT * 3.0 * sz);
    if (!dup) return SYMM_CERT_DONE;
    if (symm_ask_instead(d, c)) return SYMM_CERT_ASK;
    symm_split_singles(d, s, c);
    return SYMM_CERT_SPLIT;
}

}  // namespace

int symm_certify_begin(SymmDetect *d) {
    int rc = 0;
    int32_t nc = d->ncols > 0 ? d->ncols : 1;
    int32_t nr = d->nrows > 0 ? d->nrows : 1;
    d->row_mask = env_calloc_array<uint64_t>(d->env, nc, &rc);
    d->label = env_calloc_array<int32_t>(d->env, nc, &rc);
    d->row_mark = env_calloc_array<int32_t>(d->env, nr, &rc);
    if (rc) return rc;
    KSM_TRY(index_set_create(d->env, 0, d->ncols, &d->overlap, d->wc));
    KSM_TRY(index_set_create(d->env, 0, d->ncols, &d->component, d->wc));
    KSM_TRY(index_set_create(d->env, 0, d->nrows, &d->adjacency, d->wc));
    KSM_TRY(index_set_create(d->env, 0, d->ncols, &d->bfs_cols, d->wc));
    const SymmMatrix *m = &d->cm;
    for (int32_t j = 0; j < d->ncols; j++) {
        uint64_t mask = 0;
        for (int64_t p = m->beg[j]; p < m->beg[j + 1]; p++) mask |= uint64_t{1} << (m->ind[p] & 63);
        d->row_mask[j] = mask;
        d->label[j] = -1;
    }
    symm_charge(d, SYMM_WORK_ENTRY * static_cast<double>(m->nnz) + d->ncols);
    d->cols.aux = d->overlap;
    d->rows.aux = d->adjacency;
    for (int32_t c = 0; c < d->cols.ncells; c++)
        if (d->cols.size[c] == 1) index_set_exclude(d->overlap, c);
    for (int32_t c = 0; c < d->rows.ncells; c++)
        if (d->rows.size[c] == 1) index_set_exclude(d->adjacency, c);
    return 0;
}

void symm_certify_free(SymmDetect *d) {
    env_free_clear(d->env, d->row_mask);
    env_free_clear(d->env, d->label);
    env_free_clear(d->env, d->row_mark);
    index_set_free(d->env, &d->overlap);
    index_set_free(d->env, &d->component);
    index_set_free(d->env, &d->adjacency);
    index_set_free(d->env, &d->bfs_cols);
}

int symm_certify(SymmDetect *d) {
    for (;;) {
        if (index_set_size(d->overlap) > 0) {
            int result = symm_overlap_test(d, index_set_pop(d->overlap));
            if (result != SYMM_CERT_DONE) return result;
        } else if (index_set_size(d->adjacency) > 0) {
            symm_adjacency_check(d, index_set_pop(d->adjacency));
        } else if (index_set_size(d->component) > 0) {
            int result = symm_component_test(d, index_set_pop(d->component));
            if (result != SYMM_CERT_DONE) return result;
        } else {
            return SYMM_CERT_DONE;
        }
    }
}
