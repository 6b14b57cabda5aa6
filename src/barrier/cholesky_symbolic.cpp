// Row structures, supernodes and the postorder renumbering of the symbolic
// factorization, and the driver that runs the later steps
// (cholesky_partition.cpp) after them.
#include "barrier/cholesky_symbolic.h"

#include <cstdint>
#include <cstring>

#include "barrier/cholesky_factor.h"
#include "barrier/normal_matrix.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Sum of the first k squares, in doubles (the operation counts).
inline double sum_squares(double k) { return k * (k + 1) * (2 * k + 1) / 6; }

// The row pattern of the constraint rows in mode 0: for each row the model
// columns it holds, built from the column-wise matrix.
struct RowPattern {
    EnvArray<int64_t> beg;  // m + 1
    EnvArray<int32_t> col;
};

int build_row_pattern(Env *env, const ModelData *d, int32_t m, int32_t n, RowPattern *rp) {
    const LinearMatrix &a = d->matrix;
    KSM_TRY(rp->beg.reserve_zeroed(env, int64_t(m) + 1));
    int64_t *beg = rp->beg.data();
    std::memset(beg, 0, sizeof(int64_t) * (size_t(m) + 1));
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = a.col_beg[j]; p < a.col_beg[j] + a.col_len[j]; p++) {
            const int32_t r = a.row_ind[p];
            if (r < 0 || r >= m) return ERR_INVALID_ARGUMENT;
            beg[r + 1]++;
        }
    for (int32_t i = 0; i < m; i++) beg[i + 1] += beg[i];
    KSM_TRY(rp->col.reserve(env, beg[m]));
    EnvArray<int64_t> fill;
    KSM_TRY(fill.reserve(env, int64_t(m) + 1));
    std::memcpy(fill.data(), beg, sizeof(int64_t) * (size_t(m) + 1));
    for (int32_t j = 0; j < n; j++)
        for (int64_t p = a.col_beg[j]; p < a.col_beg[j] + a.col_len[j]; p++)
            rp->col[fill[a.row_ind[p]]++] = j;
    return 0;
}

struct Symbolic {
    Env *env;
    CholeskyFactor *f;
    const NormalMatrix *nm;
    const ModelData *data;
    int32_t dim;
    int32_t rd;  // regular_dim
    int32_t k;   // dense columns (mode 0)
    EnvArray<int32_t> iperm;
    EnvArray<int32_t> mark;
    EnvArray<int64_t> col_off;  // start of each column's list in row_index
    EnvArray<int32_t> child_head, child_next;  // column elimination tree
    EnvArray<int32_t> cone_mark;  // the column that last took each cone's rows
    RowPattern rows;
    // Supernodes.
    int32_t nsn;
    EnvArray<int32_t> sn_of;     // position -> supernode
    EnvArray<int32_t> sn_width;
    EnvArray<int32_t> sn_count;  // row count
    EnvArray<int32_t> sn_head;   // column list: first position, then pos_next
    EnvArray<int32_t> pos_next;
    EnvArray<int32_t> sn_parent;  // -1 the virtual root
    EnvArray<int32_t> sn_child;   // child list head; -1 none
    EnvArray<int32_t> sn_sibling;
    EnvArray<uint8_t> sn_dead;
    EnvArray<int32_t> order;  // final supernode order
    int32_t root_child;
};

bool same_side(const Symbolic &s, int32_t a, int32_t b) { return (a < s.rd) == (b < s.rd); }

// Row list storage: room for one more list of up to dim entries.
int reserve_column(Symbolic &s, int64_t used) {
    CholeskyFactor *f = s.f;
    if (used + s.dim <= f->row_index_cap && f->row_index != nullptr) return 0;
    int64_t cap = int64_t(1.2 * double(f->row_index_cap));
    if (cap < used + s.dim) cap = used + s.dim;
    KSM_TRY(env_array_resize(s.env, f->row_index, cap));
    f->row_index_cap = cap;
    return 0;
}

inline void add_row(Symbolic &s, int32_t *list, int32_t *count, int32_t l, int32_t p) {
    if (s.mark[p] == l) return;
    s.mark[p] = l;
    list[(*count)++] = p;
}

// The entries below the diagonal of column l of an explicit matrix.
void explicit_column_structure(Symbolic &s, int32_t l, int32_t *list, int32_t *count) {
    const CholeskyFactor *f = s.f;
    const int32_t c = s.iperm[l];
    const int32_t full = s.dim - l;
    for (int64_t p = f->mat_colptr[c]; p < f->mat_colptr[c + 1] && *count < full; p++) {
        const int32_t q = f->perm[f->mat_rowidx[p]];
        if (q > l) add_row(s, list, count, l, q);
    }
}

// The entries that the cone columns hit by row o = iperm(l) bring to column
// l: a dense cone its dense row, a sparse one its rows.  Where row o lies in
// the densest sparse cone column, that one brings all its rows and the
// others only their rows outside it.
void normal_row_structure_cones(Symbolic &s, int32_t l, int32_t *list, int32_t *count) {
    const CholeskyFactor *f = s.f;
    const NormalMatrix *nm = s.nm;
    const int32_t o = s.iperm[l];
    const int32_t full = s.rd + s.k - l;
    const int32_t densest = nm->cones.dominant != nullptr ? nm->cones.dominant[o] : -1;
    for (int64_t e = nm->cones.row_cone_begin[o]; e < nm->cones.row_cone_begin[o + 1] && *count < full; e++) {
        const int32_t c = nm->cones.row_cones[e];
        if (s.cone_mark[c] == l) continue;
        s.cone_mark[c] = l;
        if (nm->cones.mark != nullptr && nm->cones.mark[c] >= 0) {
            const int32_t q = f->perm[s.rd + nm->cones.mark[c]];
            if (q > l) add_row(s, list, count, l, q);
            continue;
        }
        const bool reduced = densest >= 0 && c != densest && nm->cones.row_begin2 != nullptr;
        const int64_t *beg = reduced ? nm->cones.row_begin2 : nm->cones.row_begin;
        const int32_t *rows = reduced ? nm->cones.rows2 : nm->cones.rows;
        for (int64_t p = beg[c]; p < beg[c + 1] && *count < full; p++) {
            const int32_t q = f->perm[rows[p]];
            if (q > l) add_row(s, list, count, l, q);
        }
    }
}

// The entries below the diagonal of column l of the normal matrix A A^T
// (with the dense columns as extra rows), l in the regular part.
void normal_column_structure(Symbolic &s, int32_t l, int32_t *list, int32_t *count) {
    const CholeskyFactor *f = s.f;
    const LinearMatrix &a = s.data->matrix;
    const int32_t o = s.iperm[l];
    const int32_t full = s.rd + s.k - l;
    const int32_t *dense = s.nm->dense.pos;
    if (s.nm->cones.count > 0) normal_row_structure_cones(s, l, list, count);
    for (int64_t e = s.rows.beg[o]; e < s.rows.beg[o + 1] && *count < full; e++) {
        const int32_t c = s.rows.col[e];
        if (dense != nullptr && dense[c] >= 0) {
            const int32_t q = f->perm[s.rd + dense[c]];
            if (q > l) add_row(s, list, count, l, q);
            continue;
        }
        for (int64_t p = a.col_beg[c]; p < a.col_beg[c] + a.col_len[c] && *count < full; p++) {
            const int32_t q = f->perm[a.row_ind[p]];
            if (q > l && q < s.rd) add_row(s, list, count, l, q);
        }
    }
}

// Step 1: the row list of every column, children before parents.
int column_structures(Symbolic &s) {
    CholeskyFactor *f = s.f;
    const int32_t dim = s.dim;
    KSM_TRY(s.mark.reserve(s.env, dim));
    KSM_TRY(s.col_off.reserve(s.env, dim));
    KSM_TRY(s.child_head.reserve(s.env, dim));
    KSM_TRY(s.child_next.reserve(s.env, dim));
    const int32_t cones = s.nm != nullptr && f->matrix_mode == FACTOR_MODE_NORMAL ? s.nm->cones.count : 0;
    KSM_TRY(s.cone_mark.reserve(s.env, cones > 0 ? cones : 1));
    for (int32_t c = 0; c < cones; c++) s.cone_mark[c] = -1;
    for (int32_t j = 0; j < dim; j++) {
        s.mark[j] = -1;
        s.child_head[j] = -1;
    }
    env_free_clear(s.env, f->row_index);
    f->row_index_cap = 5 * int64_t(dim);
    KSM_TRY(env_array_resize(s.env, f->row_index, f->row_index_cap));
    int64_t used = 0;
    for (int32_t l = 0; l < dim; l++) {
        KSM_TRY(reserve_column(s, used));
        int32_t *list = f->row_index + used;
        int32_t count = 0;
        add_row(s, list, &count, l, l);
        for (int32_t c = s.child_head[l]; c >= 0; c = s.child_next[c]) {
            const int32_t *crow = f->row_index + s.col_off[c];
            for (int32_t i = 1; i < f->col_count[c]; i++)
                if (crow[i] > l) add_row(s, list, &count, l, crow[i]);
        }
        if (count < dim - l) {
            if (f->matrix_mode != FACTOR_MODE_NORMAL)
                explicit_column_structure(s, l, list, &count);
            else if (l < s.rd)
                normal_column_structure(s, l, list, &count);
        }
        f->col_count[l] = count;
        const int32_t *prev = l > 0 ? f->row_index + s.col_off[l - 1] : nullptr;
        if (l > 0 && f->col_count[l - 1] - 1 == count && f->col_count[l - 1] >= 2 && prev[1] == l) {
            s.col_off[l] = s.col_off[l - 1] + 1;  // column l - 1's list from its second entry
        } else {
            sort_int_asc(count, list);
            s.col_off[l] = used;
            used += count;
        }
        if (count >= 2) {
            const int32_t parent = f->row_index[s.col_off[l] + 1];
            s.child_next[l] = s.child_head[parent];
            s.child_head[parent] = l;
        }
    }
    for (int32_t j = 0; j < dim; j++) f->col_rows[j] = f->row_index + s.col_off[j];
    return 0;
}

inline void push_child(Symbolic &s, int32_t parent, int32_t child) {
    if (parent < 0) {
        s.sn_sibling[child] = s.root_child;
        s.root_child = child;
    } else {
        s.sn_sibling[child] = s.sn_child[parent];
        s.sn_child[parent] = child;
    }
}

// Removes child from its parent's child list.
void unlink_child(Symbolic &s, int32_t parent, int32_t child) {
    int32_t *link = parent < 0 ? &s.root_child : &s.sn_child[parent];
    while (*link >= 0 && *link != child) link = &s.sn_sibling[*link];
    if (*link == child) *link = s.sn_sibling[child];
}

// Steps 2 and 3: fundamental supernodes and their tree.
int fundamental_supernodes(Symbolic &s) {
    const CholeskyFactor *f = s.f;
    const int32_t dim = s.dim;
    KSM_TRY(s.sn_of.reserve(s.env, dim));
    KSM_TRY(s.pos_next.reserve(s.env, dim));
    s.nsn = 0;
    for (int32_t u = 0; u < dim;) {
        int32_t w = 1;
        const int32_t *list = f->col_rows[u];
        while (u + w < dim && f->col_count[u + w] == f->col_count[u] - w && w < f->col_count[u] &&
               list[w] == u + w && same_side(s, u, u + w))
            w++;
        for (int32_t i = 0; i < w; i++) s.sn_of[u + i] = s.nsn;
        s.nsn++;
        u += w;
    }
    const int32_t nsn = s.nsn;
    KSM_TRY(s.sn_width.reserve(s.env, nsn));
    KSM_TRY(s.sn_count.reserve(s.env, nsn));
    KSM_TRY(s.sn_head.reserve(s.env, nsn));
    KSM_TRY(s.sn_parent.reserve(s.env, nsn));
    KSM_TRY(s.sn_child.reserve(s.env, nsn));
    KSM_TRY(s.sn_sibling.reserve(s.env, nsn));
    KSM_TRY(s.sn_dead.reserve_zeroed(s.env, nsn));
    std::memset(s.sn_dead.data(), 0, size_t(nsn));
    for (int32_t t = 0; t < nsn; t++) {
        s.sn_width[t] = 0;
        s.sn_head[t] = -1;
        s.sn_child[t] = -1;
    }
    for (int32_t j = 0; j < dim; j++) {
        const int32_t t = s.sn_of[j];
        if (s.sn_width[t] == 0) s.sn_count[t] = f->col_count[j];
        s.sn_width[t]++;
        s.pos_next[j] = s.sn_head[t];
        s.sn_head[t] = j;
    }
    s.root_child = -1;
    for (int32_t t = 0; t < nsn; t++) {
        const int32_t first = s.sn_head[t] - s.sn_width[t] + 1;
        const int32_t w = s.sn_width[t];
        s.sn_parent[t] = s.sn_count[t] == w ? -1 : s.sn_of[f->col_rows[first][w]];
        push_child(s, s.sn_parent[t], t);
    }
    return 0;
}

// Moves the children of `from` onto the child list of `to`.
void move_children(Symbolic &s, int32_t from, int32_t to) {
    for (int32_t c = s.sn_child[from]; c >= 0;) {
        const int32_t next = s.sn_sibling[c];
        s.sn_parent[c] = to;
        push_child(s, to, c);
        c = next;
    }
    s.sn_child[from] = -1;
}

// Appends the column list of `from` (in its order) to the front of `to`'s.
void push_columns(Symbolic &s, int32_t from, int32_t to) {
    for (int32_t p = s.sn_head[from]; p >= 0;) {
        const int32_t next = s.pos_next[p];
        s.pos_next[p] = s.sn_head[to];
        s.sn_head[to] = p;
        p = next;
    }
    s.sn_head[from] = -1;
}

// Step 4: relaxed amalgamation of a supernode into its parent where the
// extra operations are small.
void amalgamate(Symbolic &s) {
    for (int32_t c = 0; c < s.nsn; c++) {
        const int32_t p = s.sn_parent[c];
        if (p < 0 || s.sn_dead[c]) continue;
        const double w = s.sn_width[c], cc = s.sn_count[c], cp = s.sn_count[p];
        if (cc < 2 || !same_side(s, s.sn_head[c], s.sn_head[p])) continue;
        const double f = w < 192 ? 3.0 : 0.1;
        const double extra = (sum_squares(cc - w) + sum_squares(w + cp)) -
                             (sum_squares(cc) + sum_squares(cp));
        if (!(1000 + f * (cc - w) * (cc - w) > extra)) continue;
        push_columns(s, c, p);
        unlink_child(s, p, c);
        move_children(s, c, p);
        s.sn_count[p] += s.sn_width[c];
        s.sn_width[p] += s.sn_width[c];
        s.sn_dead[c] = 1;
    }
}

// Whether the width-1 supernodes a and b have the same rows below their
// diagonal.
bool same_rows_below(const Symbolic &s, int32_t a, int32_t b) {
    const int32_t pa = s.sn_head[a], pb = s.sn_head[b];
    const int32_t n = s.f->col_count[pa];
    if (n == 1) return true;
    return std::memcmp(s.f->col_rows[pa] + 1, s.f->col_rows[pb] + 1, sizeof(int32_t) * size_t(n - 1)) ==
           0;
}

// Step 5: single columns with equal rows below that hang from one parent
// are merged, up to 24 columns.
void merge_siblings(Symbolic &s) {
    for (int32_t x = 0; x < s.nsn; x++) {
        if (s.sn_dead[x]) continue;
        for (int32_t c = s.sn_child[x]; c >= 0; c = s.sn_sibling[c]) {
            if (s.sn_width[c] != 1 || s.sn_count[c] < 25) continue;
            const int32_t c_pos = s.sn_head[c];
            const int32_t c_count = s.f->col_count[c_pos];
            int32_t *link = &s.sn_sibling[c];
            while (*link >= 0 && s.sn_width[c] <= 23) {
                const int32_t sib = *link;
                const int32_t sp = s.sn_head[sib];
                if (s.sn_width[sib] == 1 && s.f->col_count[sp] == c_count && same_side(s, c_pos, sp) &&
                    same_rows_below(s, c, sib)) {
                    s.sn_width[c]++;
                    s.sn_count[c]++;
                    s.pos_next[sp] = s.sn_head[c];
                    s.sn_head[c] = sp;
                    s.sn_head[sib] = -1;
                    *link = s.sn_sibling[sib];
                    move_children(s, sib, c);
                    s.sn_dead[sib] = 1;
                } else {
                    link = &s.sn_sibling[sib];
                }
            }
        }
    }
}

// Step 6: the supernodes in postorder, those of the regular part first.
int postorder(Symbolic &s) {
    EnvArray<int32_t> stack, seq;
    KSM_TRY(stack.reserve(s.env, s.nsn));
    KSM_TRY(seq.reserve(s.env, s.nsn));
    KSM_TRY(s.order.reserve(s.env, s.nsn));
    int32_t top = 0, n = 0;
    for (int32_t c = s.root_child; c >= 0; c = s.sn_sibling[c]) stack[top++] = c;
    while (top > 0) {
        const int32_t t = stack[--top];
        seq[n++] = t;
        for (int32_t c = s.sn_child[t]; c >= 0; c = s.sn_sibling[c]) stack[top++] = c;
    }
    int32_t out = 0;
    for (int pass = 0; pass < 2; pass++)
        for (int32_t i = n - 1; i >= 0; i--) {
            const int32_t t = seq[i];
            if ((s.sn_head[t] < s.rd) == (pass == 0)) s.order[out++] = t;
        }
    s.nsn = out;  // the live supernodes, now counted in s.order
    return 0;
}

// Step 7: new positions supernode after supernode; each supernode's list is
// its own positions followed by the rows below its highest old position.
int renumber(Symbolic &s) {
    CholeskyFactor *f = s.f;
    Env *env = s.env;
    const int32_t dim = s.dim;
    EnvArray<int32_t> newpos, top;
    KSM_TRY(newpos.reserve(env, dim));
    KSM_TRY(top.reserve(env, s.nsn));
    int32_t next = 0;
    int64_t index_len = 0;
    for (int32_t i = 0; i < s.nsn; i++) {
        const int32_t t = s.order[i];
        int32_t highest = -1;
        for (int32_t p = s.sn_head[t]; p >= 0; p = s.pos_next[p]) {
            newpos[p] = next++;
            if (p > highest) highest = p;
        }
        top[i] = highest;
        index_len += s.sn_width[t] + f->col_count[highest] - 1;
    }
    // The new structure is held here until it is complete and then handed
    // to the factor, which keeps the old one until then.
    EnvArray<int32_t> index_block, count_block, map_block;
    EnvArray<int32_t *> rows_block;
    KSM_TRY(index_block.resize(env, index_len > 0 ? index_len : 1));
    KSM_TRY(count_block.resize(env, dim));
    KSM_TRY(rows_block.resize(env, dim));
    KSM_TRY(map_block.resize(env, dim));
    int32_t *new_index = index_block.data();
    int32_t *new_count = count_block.data();
    int32_t **new_rows = rows_block.data();
    int32_t *sn_map = map_block.data();
    int64_t at = 0;
    int32_t first = 0;
    for (int32_t i = 0; i < s.nsn; i++) {
        const int32_t t = s.order[i];
        const int32_t w = s.sn_width[t];
        const int32_t h = top[i];
        int32_t *list = new_index + at;
        for (int32_t j = 0; j < w; j++) list[j] = first + j;
        const int32_t *old = f->col_rows[h];
        const int32_t below = f->col_count[h] - 1;
        for (int32_t j = 0; j < below; j++) list[w + j] = newpos[old[1 + j]];
        sort_int_asc(below, list + w);
        const int32_t count = w + below;
        for (int32_t j = 0; j < w; j++) {
            new_count[first + j] = count - j;
            new_rows[first + j] = list + j;
            sn_map[first + j] = j == 0 ? w : -j;
        }
        at += count;
        first += w;
    }
    for (int32_t i = 0; i < dim; i++) f->perm[i] = newpos[f->perm[i]];
    if (f->iperm != nullptr)
        for (int32_t i = 0; i < dim; i++) f->iperm[f->perm[i]] = i;
    env_free(env, f->row_index);
    env_free(env, f->col_count);
    env_free(env, f->col_rows);
    env_free(env, f->supernode_map);
    f->row_index = index_block.release();
    f->row_index_cap = index_len;
    f->index_len = index_len;
    f->col_count = count_block.release();
    f->col_rows = rows_block.release();
    f->supernode_map = map_block.release();
    return 0;
}

// Step 8: entry and operation counts; 10001 when the entry count of L does
// not fit a 64-bit integer.
int statistics(Symbolic &s) {
    CholeskyFactor *f = s.f;
    int64_t nnz = 0;
    double ops = 0, narrow = 0;
    for (int32_t j = 0; j < s.dim; j += f->supernode_map[j]) {
        const int64_t w = f->supernode_map[j];
        const int64_t c = f->col_count[j];
        // w c - w (w - 1) / 2 <= 2^62 for 32-bit w and c; the sum may not fit.
        const int64_t entries = w * c - w * (w - 1) / 2;
        if (__builtin_add_overflow(nnz, entries, &nnz)) return ERR_OUT_OF_MEMORY;
        const double o = sum_squares(double(c)) - sum_squares(double(c - w));
        ops += o;
        if (w <= 4) narrow += o;
    }
    f->nnz = nnz;
    f->ops = ops;
    f->narrow_ops = narrow;
    f->formation_ops = 0;
    if (f->matrix_mode == FACTOR_MODE_NORMAL && s.nm != nullptr) {
        const LinearMatrix &a = s.data->matrix;
        double formation = 0;
        for (int32_t j = 0; j < s.nm->cols; j++) {
            if (s.nm->dense.pos != nullptr && s.nm->dense.pos[j] >= 0) continue;
            formation += double(a.col_len[j]) * double(a.col_len[j]);
        }
        for (int32_t c = 0; c < s.nm->cones.count; c++) {
            if (s.nm->cones.mark != nullptr && s.nm->cones.mark[c] >= 0) continue;
            const double rows = double(s.nm->cones.row_begin[c + 1] - s.nm->cones.row_begin[c]);
            formation += rows * rows;
        }
        f->formation_ops = formation;
    }
    return 0;
}

// The cone data of the normal matrix: lists within the rows and the cones,
// dense indices within the dense rows.
int check_cones(const Symbolic &s) {
    const NormalMatrix *nm = s.nm;
    const int32_t nc = nm->cones.count;
    if (nc < 0) return ERR_INVALID_ARGUMENT;
    if (nc == 0) return 0;
    if (nm->cones.row_begin == nullptr || nm->cones.row_cone_begin == nullptr) return ERR_NULL_ARGUMENT;
    auto lists_ok = [](const int64_t *beg, const int32_t *items, int32_t lists, int32_t bound) {
        if (beg[0] < 0) return false;
        for (int32_t i = 0; i < lists; i++) {
            if (beg[i + 1] < beg[i]) return false;
            for (int64_t p = beg[i]; p < beg[i + 1]; p++)
                if (items == nullptr || items[p] < 0 || items[p] >= bound) return false;
        }
        return true;
    };
    if (!lists_ok(nm->cones.row_begin, nm->cones.rows, nc, s.rd)) return ERR_INVALID_ARGUMENT;
    if (!lists_ok(nm->cones.row_cone_begin, nm->cones.row_cones, s.rd, nc)) return ERR_INVALID_ARGUMENT;
    if (nm->cones.row_begin2 != nullptr && !lists_ok(nm->cones.row_begin2, nm->cones.rows2, nc, s.rd))
        return ERR_INVALID_ARGUMENT;
    if (nm->cones.mark != nullptr)
        for (int32_t c = 0; c < nc; c++)
            if (nm->cones.mark[c] >= s.k) return ERR_INVALID_ARGUMENT;
    if (nm->cones.dominant != nullptr)
        for (int32_t i = 0; i < s.rd; i++)
            if (nm->cones.dominant[i] >= nc) return ERR_INVALID_ARGUMENT;
    return 0;
}

// The input checks: perm a permutation, the dense indices at the end, the
// matrix of the mode present and within the factor's indices.
int check_input(Symbolic &s) {
    const CholeskyFactor *f = s.f;
    const int32_t dim = s.dim;
    if (dim > 0 && (f->perm == nullptr || f->col_count == nullptr || f->col_rows == nullptr))
        return ERR_NULL_ARGUMENT;
    if (s.rd < 0 || s.rd > dim) return ERR_INVALID_ARGUMENT;
    KSM_TRY(s.iperm.reserve(s.env, dim));
    for (int32_t j = 0; j < dim; j++) s.iperm[j] = -1;
    for (int32_t i = 0; i < dim; i++) {
        const int32_t p = f->perm[i];
        if (p < 0 || p >= dim || s.iperm[p] >= 0) return ERR_INVALID_ARGUMENT;
        s.iperm[p] = i;
    }
    if (f->matrix_mode == FACTOR_MODE_NORMAL) {
        if (s.nm == nullptr || s.data == nullptr) return ERR_NULL_ARGUMENT;
        if (s.nm->rows != s.rd || s.nm->dense.count != dim - s.rd || s.nm->rows > s.data->num_constrs ||
            s.nm->cols > s.data->num_vars || s.nm->cols < 0)
            return ERR_INVALID_ARGUMENT;
        for (int32_t i = 0; i < dim; i++)
            if ((i < s.rd) != (f->perm[i] < s.rd)) return ERR_INVALID_ARGUMENT;
        if (s.k > 0 && s.nm->dense.pos == nullptr) return ERR_NULL_ARGUMENT;
        if (s.nm->dense.pos != nullptr)
            for (int32_t j = 0; j < s.nm->cols; j++)
                if (s.nm->dense.pos[j] >= s.k) return ERR_INVALID_ARGUMENT;
        return check_cones(s);
    }
    if (dim == 0) return 0;
    if (f->mat_colptr == nullptr || (f->mat_colptr[dim] > 0 && f->mat_rowidx == nullptr))
        return ERR_NULL_ARGUMENT;
    for (int32_t c = 0; c < dim; c++) {
        if (f->mat_colptr[c] > f->mat_colptr[c + 1] || f->mat_colptr[c] < 0) return ERR_INVALID_ARGUMENT;
        for (int64_t p = f->mat_colptr[c]; p < f->mat_colptr[c + 1]; p++)
            if (f->mat_rowidx[p] < 0 || f->mat_rowidx[p] >= dim) return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

}  // namespace

int cholesky_symbolic(Model *model, const NormalMatrix *normal, CholeskyFactor *f, WorkCounter *counter) {
    if (model == nullptr || f == nullptr) return ERR_NULL_ARGUMENT;
    Symbolic s{};
    s.env = model->env;
    s.f = f;
    s.nm = normal;
    s.data = model->data;
    s.dim = f->dim;
    s.rd = f->regular_dim;
    s.k = f->dim - f->regular_dim;
    KSM_TRY(check_input(s));
    if (f->matrix_mode == FACTOR_MODE_NORMAL)
        KSM_TRY(build_row_pattern(s.env, s.data, s.rd, normal->cols, &s.rows));
    KSM_TRY(column_structures(s));
    work_counter_charge(counter, double(f->row_index_cap));
    KSM_TRY(fundamental_supernodes(s));
    amalgamate(s);
    merge_siblings(s);
    KSM_TRY(postorder(s));
    KSM_TRY(renumber(s));
    KSM_TRY(statistics(s));
    work_counter_charge(counter, double(f->index_len));
    KSM_TRY(cholesky_panel_partition(s.env, f));
    KSM_TRY(cholesky_update_lists(s.env, f));
    KSM_TRY(cholesky_task_partition(s.env, f));
    KSM_TRY(cholesky_product_form_analyse(model, normal, f, counter));
    cholesky_cost_estimate(model, f);
    if (f->threads >= 2) {
        const double small = 1e4 * double(f->task_count) > 1e6 ? 1e4 * double(f->task_count) : 1e6;
        if (f->factor_cost_serial < small) {
            // Scratch made for more threads goes first, so that the records
            // of the threads dropped here are not left behind.
            if (f->thread_work != nullptr) {
                cholesky_thread_work_release(s.env, f);
                env_free_clear(s.env, f->thread_work);
                f->thread_work_count = 0;
            }
            f->threads = 1;
            cholesky_cost_estimate(model, f);
        }
    }
    return 0;
}
