// Triangular phases at the start of every LU factorization: row
// singletons, pure slack rows, initial column singletons with the remaining
// slacks, and column singletons.  Stacks and counts only; the remaining
// rows and positions form the nucleus of the Markowitz phase.
#include <cmath>
#include <cstdint>

#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "simplex/basis_factor.h"
#include "simplex/extended_real.h"
#include "simplex/simplex_work.h"

namespace {

// The triangular phases' arrays of the factor's scratch record.
struct TriArrays {
    int64_t *row_beg;   // m + 1: start of each row's row-wise copy
    int64_t *row_fill;  // m: fill position of each row (U rows of block steps too)
    int32_t *col_act;   // m: active entries of each unpivoted position
    int32_t *row_cnt;   // m: active entries of each row (+ m + 1 per slack)
    int32_t *stack;     // m
    int32_t *pairs;     // m + 2: the 2x2 pair list, two ids per pair
};

template <typename Real>
TriArrays tri_arrays(LuState<Real> *st) {
    FactorScratchT<Real> *s = st->f->scratch;
    TriArrays t;
    t.row_beg = s->row_beg;
    t.row_fill = s->row_fill;
    t.col_act = s->col_act;
    t.row_cnt = s->row_cnt;
    t.stack = s->stack;
    t.pairs = s->pairs;
    return t;
}

// One pivot step: records row, position, pivot and the starts of its L
// column and U row, and keeps the inverse arrays current.
template <typename Real>
void tri_make_step(LuState<Real> *st, int32_t r, int32_t c, Real pivot, int64_t u_start) {
    BasisFactorT<Real> *f = st->f;
    const int32_t k = st->steps++;
    f->step_row[k] = r;
    f->step_pos[k] = c;
    f->pivot[k] = pivot;
    f->l_start[k] = st->top;
    f->u_start[k] = u_start;
    f->row_step[r] = k;
    f->pos_step[c] = k;
}


constexpr double PAIR_PIVOT_MIN = 1e-10;

template <typename Real>
Real mag(Real x) {
    return x < 0 ? -x : x;
}

// The pair hash table of the 2x2 phase: per id (row or position) its key
// and its chain link, and the bucket heads.  The keys and the heads are
// arrays of the scratch record; the links lie in the index array of the
// fact space, in the range the table reserves there: m entries from
// `base` for the keys and links, then one value entry per two heads, so
// that L stays above the same range whatever the storage.
template <typename Real>
struct PairTable {
    int64_t *key;    // m, addressed by id
    int32_t *next;   // m, addressed by id
    int32_t *heads;  // P
    int32_t size;    // P
    int32_t npairs;
    int64_t end;     // first fact-space entry behind the table
};

template <typename Real>
void pair_table_reset(PairTable<Real> *h) {
    for (int32_t b = 0; b < h->size; b++) h->heads[b] = -1;
    h->npairs = 0;
}

// Inserts id with partners x (first) and y into the table, or appends the
// pair (earlier entry, id) to the pair list when an entry with the same
// key is found (the earlier entry then leaves its chain).
template <typename Real>
void pair_insert(PairTable<Real> *h, int32_t *pairs, int32_t id, int32_t x, int32_t y, int32_t m) {
    const int64_t key = static_cast<int64_t>(y) * m + x;
    const int32_t b = static_cast<int32_t>(key % h->size);
    int32_t *link = &h->heads[b];
    while (*link != -1) {
        const int32_t e = *link;
        if (h->key[e] == key) {
            *link = h->next[e];
            pairs[2 * h->npairs] = e;
            pairs[2 * h->npairs + 1] = id;
            h->npairs++;
            return;
        }
        link = &h->next[e];
    }
    h->key[id] = key;
    h->next[id] = h->heads[b];
    h->heads[b] = id;
}

// Orders two partners by (active count, index), the smaller first.
inline void pair_order(const int32_t *count, int32_t *a, int32_t *b) {
    if (count[*b] < count[*a] || (count[*b] == count[*a] && *b < *a)) {
        const int32_t t = *a;
        *a = *b;
        *b = t;
    }
}

// Inserts row r with exactly two active entries: its active entries move
// to the front of its row-wise copy, the partner with the smaller (active
// count, index) first.
template <typename Real>
void lu_pair_hash_insert(LuState<Real> *st, void *table_v, int32_t r) {
    PairTable<Real> *h = static_cast<PairTable<Real> *>(table_v);
    BasisFactorT<Real> *f = st->f;
    TriArrays t = tri_arrays(st);
    int64_t w = t.row_beg[r];
    for (int64_t q = t.row_beg[r]; q < t.row_fill[r]; q++) {
        if (f->pos_step[f->fact_idx[q]] != -1) continue;
        f->fact_idx[w] = f->fact_idx[q];
        f->fact_val[w] = f->fact_val[q];
        w++;
    }
    t.row_fill[r] = w;
    const int64_t b = t.row_beg[r];
    if (w - b != 2) return;
    int32_t x = f->fact_idx[b], y = f->fact_idx[b + 1];
    pair_order(t.col_act, &x, &y);
    if (x != f->fact_idx[b]) {
        const Real v = f->fact_val[b];
        f->fact_idx[b] = x;
        f->fact_val[b] = f->fact_val[b + 1];
        f->fact_idx[b + 1] = y;
        f->fact_val[b + 1] = v;
    }
    pair_insert(h, t.pairs, r, x, y, st->m);
}

// Value of position c in the row-wise copy of row r (0 when absent).
template <typename Real>
Real row_value(const LuState<Real> *st, const TriArrays &t, int32_t r, int32_t c) {
    for (int64_t q = t.row_beg[r]; q < t.row_fill[r]; q++)
        if (st->f->fact_idx[q] == c) return st->f->fact_val[q];
    return 0;
}

// The test of a 2x2 block with first pivot p1 (p2 the other entry of its
// line) and second line (q1, q2) is made in double in both builds, so that
// both take the same pairs: a block whose second pivot q2 - q1 p2 / p1 is
// below PAIR_PIVOT_MIN in magnitude is left to the Markowitz phase.
template <typename Real>
bool pair_block_too_small(Real p1, Real p2, Real q1, Real q2) {
    const double t = static_cast<double>(q2) -
                     static_cast<double>(q1) * static_cast<double>(p2) / static_cast<double>(p1);
    return std::fabs(t) < PAIR_PIVOT_MIN;
}

// Row count of an active row drops by one: 3 -> 2 enters the hash table,
// 2 -> 1 the singleton stack.
template <typename Real>
void row_count_drop(LuState<Real> *st, PairTable<Real> *h, int32_t i, int32_t *sp) {
    TriArrays t = tri_arrays(st);
    const int32_t c = --t.row_cnt[i];
    if (c == 2)
        lu_pair_hash_insert(st, h, i);
    else if (c == 1)
        t.stack[(*sp)++] = i;
}

// Position's active count drops by one (column phase).
template <typename Real>
void col_count_drop(LuState<Real> *st, PairTable<Real> *h, int32_t j, int32_t *sp) {
    TriArrays t = tri_arrays(st);
    BasisFactorT<Real> *f = st->f;
    const int32_t c = --t.col_act[j];
    if (c == 2) {
        // The two active rows of the column, by (active count, index).
        const int32_t v = f->head[j];
        int32_t rows[2] = {-1, -1};
        int got = 0;
        for (int64_t q = st->col_start[v]; q < st->col_start[v] + st->col_len[v] && got < 2; q++) {
            const int32_t i = st->row_ind[q];
            if (st->values[q] != 0.0 && f->row_step[i] == -1 && t.row_cnt[i] > 0) rows[got++] = i;
        }
        if (got == 2) {
            pair_order(t.row_cnt, &rows[0], &rows[1]);
            pair_insert(h, t.pairs, j, rows[0], rows[1], st->m);
        }
    } else if (c == 1) {
        t.stack[(*sp)++] = j;
    }
}

// Writes L entry (i, v) at the top; 0, or -1 without room above the table.
template <typename Real>
int l_push(LuState<Real> *st, const PairTable<Real> *h, int32_t i, Real v) {
    if (st->top <= h->end) return -1;
    st->f->fact_idx[st->top] = i;
    st->f->fact_val[st->top] = v;
    st->top--;
    return 0;
}

template <typename Real>
int pair_row_phase(LuState<Real> *st, PairTable<Real> *h) {
    BasisFactorT<Real> *f = st->f;
    TriArrays t = tri_arrays(st);
    const int32_t m = st->m;
    const Real tol = static_cast<Real>(st->drop_tol);
    int32_t sp = 0;
    pair_table_reset(h);
    for (int32_t i = 0; i < m; i++)
        if (f->row_step[i] == -1 && t.row_cnt[i] == 2) lu_pair_hash_insert(st, h, i);
    for (;;) {
        if (sp > 0) {
            const int32_t r = t.stack[--sp];
            if (f->row_step[r] != -1 || t.row_cnt[r] != 1) continue;
            int32_t c = -1;
            Real a = 0;
            for (int64_t q = t.row_beg[r]; q < t.row_fill[r]; q++) {
                const int32_t j = f->fact_idx[q];
                if (f->pos_step[j] == -1 && t.col_act[j] > 0) {
                    c = j;
                    a = f->fact_val[q];
                    break;
                }
            }
            if (c < 0) continue;
            t.row_cnt[r] = 0;
            t.col_act[c] = 0;
            tri_make_step(st, r, c, a, st->u_next);
            const int32_t v = f->head[c];
            for (int64_t q = st->col_start[v]; q < st->col_start[v] + st->col_len[v]; q++) {
                const int32_t i = st->row_ind[q];
                if (st->values[q] == 0.0 || f->row_step[i] != -1) continue;
                KSM_TRY(l_push(st, h, i, static_cast<Real>(st->values[q]) / a));
                row_count_drop(st, h, i, &sp);
            }
            continue;
        }
        if (h->npairs == 0) return 0;
        h->npairs--;
        const int32_t r1 = t.pairs[2 * h->npairs];
        const int32_t r2 = t.pairs[2 * h->npairs + 1];
        if (f->row_step[r1] != -1 || f->row_step[r2] != -1 || t.row_cnt[r1] != 2 ||
            t.row_cnt[r2] != 2)
            continue;
        const int32_t c1 = f->fact_idx[t.row_beg[r1]];
        const int32_t c2 = f->fact_idx[t.row_beg[r1] + 1];
        if (f->pos_step[c1] != -1 || f->pos_step[c2] != -1) continue;
        if (st->top - h->end < 2 * static_cast<int64_t>(t.col_act[c1]) + t.col_act[c2]) return -1;
        if (st->e - st->u_next < 2) return -1;
        int32_t p = r1, q = r2;
        if (mag(row_value(st, t, r1, c1)) < mag(row_value(st, t, r2, c1))) {
            p = r2;
            q = r1;
        }
        const Real p1 = row_value(st, t, p, c1), p2 = row_value(st, t, p, c2);
        const Real q1 = row_value(st, t, q, c1), q2 = row_value(st, t, q, c2);
        if (pair_block_too_small(p1, p2, q1, q2)) continue;
        const Real s = q2 - q1 * p2 / p1;
        Real *dw = f->dense_work;
        int32_t *mark = f->mark;
        // Step k = (p, c1): U row (c2, a(p, c2)); L column of c1.
        tri_make_step(st, p, c1, p1, st->u_next);
        f->fact_idx[st->u_next] = c2;
        f->fact_val[st->u_next] = p2;
        st->u_next++;
        t.row_cnt[p] = 0;
        const int64_t l1_first = st->top;
        const int32_t v1 = f->head[c1];
        for (int64_t k = st->col_start[v1]; k < st->col_start[v1] + st->col_len[v1]; k++) {
            const int32_t i = st->row_ind[k];
            if (st->values[k] == 0.0 || f->row_step[i] != -1) continue;
            const Real b = static_cast<Real>(st->values[k]);
            KSM_TRY(l_push(st, h, i, b / p1));
            dw[i] = -b * p2 / p1;
        }
        const int64_t l1_last = st->top;
        // Step k + 1 = (q, c2) with pivot s.
        tri_make_step(st, q, c2, s, st->u_next);
        t.row_cnt[q] = 0;
        const int32_t v2 = f->head[c2];
        for (int64_t k = st->col_start[v2]; k < st->col_start[v2] + st->col_len[v2]; k++) {
            const int32_t i = st->row_ind[k];
            if (st->values[k] == 0.0 || f->row_step[i] != -1) continue;
            mark[i] = 1;
            const Real v = (dw[i] + static_cast<Real>(st->values[k])) / s;
            if (mag(v) > tol) KSM_TRY(l_push(st, h, i, v));
        }
        for (int64_t k = l1_first; k > l1_last; k--) {
            const int32_t i = f->fact_idx[k];
            if (i == q) {
                dw[i] = 0;
                continue;
            }
            if (mark[i] == 0) {
                const Real v = dw[i] / s;
                if (mag(v) > tol) KSM_TRY(l_push(st, h, i, v));
            }
        }
        // Counts: rows of column c1, then of column c2, lose one each.
        t.col_act[c1] = 0;
        t.col_act[c2] = 0;
        for (int64_t k = l1_first; k > l1_last; k--) {
            const int32_t i = f->fact_idx[k];
            dw[i] = 0;
            if (i != q) row_count_drop(st, h, i, &sp);
        }
        for (int64_t k = st->col_start[v2]; k < st->col_start[v2] + st->col_len[v2]; k++) {
            const int32_t i = st->row_ind[k];
            if (st->values[k] == 0.0 || f->row_step[i] != -1 || mark[i] == 0) continue;
            mark[i] = 0;
            row_count_drop(st, h, i, &sp);
        }
    }
}

template <typename Real>
int pair_col_phase(LuState<Real> *st, PairTable<Real> *h) {
    BasisFactorT<Real> *f = st->f;
    TriArrays t = tri_arrays(st);
    const int32_t m = st->m;
    const Real tol = static_cast<Real>(st->drop_tol);
    int32_t sp = 0;
    pair_table_reset(h);
    for (int32_t j = 0; j < m; j++) {
        if (f->pos_step[j] != -1) continue;
        if (t.col_act[j] == 1) {
            t.stack[sp++] = j;
        } else if (t.col_act[j] == 2) {
            t.col_act[j]++;  // re-enters through the 3 -> 2 transition
            col_count_drop(st, h, j, &sp);
        }
    }
    Real *dw = f->dense_work;
    int32_t *mark = f->mark;
    for (;;) {
        if (sp > 0) {
            const int32_t c = t.stack[--sp];
            if (f->pos_step[c] != -1 || t.col_act[c] != 1) continue;
            const int32_t v = f->head[c];
            int32_t r = -1;
            Real a = 0;
            for (int64_t q = st->col_start[v]; q < st->col_start[v] + st->col_len[v]; q++) {
                if (st->values[q] != 0.0 && f->row_step[st->row_ind[q]] == -1) {
                    r = st->row_ind[q];
                    a = static_cast<Real>(st->values[q]);
                    break;
                }
            }
            if (r < 0) continue;
            t.col_act[c] = 0;
            tri_make_step(st, r, c, a, st->u_next);
            t.row_cnt[r] = 0;
            if (t.row_fill[r] - t.row_beg[r] > st->e - st->u_next) return -1;
            for (int64_t q = t.row_beg[r]; q < t.row_fill[r]; q++) {
                const int32_t j = f->fact_idx[q];
                if (f->pos_step[j] != -1 || t.col_act[j] <= 0) continue;
                f->fact_idx[st->u_next] = j;
                f->fact_val[st->u_next] = f->fact_val[q];
                st->u_next++;
                col_count_drop(st, h, j, &sp);
            }
            continue;
        }
        if (h->npairs == 0) return 0;
        h->npairs--;
        const int32_t c1 = t.pairs[2 * h->npairs];
        const int32_t c2 = t.pairs[2 * h->npairs + 1];
        if (f->pos_step[c1] != -1 || f->pos_step[c2] != -1 || t.col_act[c1] != 2 ||
            t.col_act[c2] != 2)
            continue;
        // The common rows: x with the smaller (active count, index).
        int32_t rows[2] = {-1, -1};
        int got = 0;
        const int32_t v1 = f->head[c1];
        for (int64_t q = st->col_start[v1]; q < st->col_start[v1] + st->col_len[v1] && got < 2; q++) {
            const int32_t i = st->row_ind[q];
            if (st->values[q] != 0.0 && f->row_step[i] == -1) rows[got++] = i;
        }
        if (got != 2) continue;
        pair_order(t.row_cnt, &rows[0], &rows[1]);
        const int32_t x = rows[0], y = rows[1];
        if (st->top <= h->end) return -1;
        if (st->e - st->u_next < 2 * static_cast<int64_t>(t.row_cnt[x]) + t.row_cnt[y]) return -1;
        const Real x1 = row_value(st, t, x, c1), x2 = row_value(st, t, x, c2);
        const Real y1 = row_value(st, t, y, c1), y2 = row_value(st, t, y, c2);
        int32_t p = c1, q = c2;
        Real xp = x1, xq = x2, yp = y1, yq = y2;
        if (mag(x1) < mag(x2)) {
            p = c2;
            q = c1;
            xp = x2;
            xq = x1;
            yp = y2;
            yq = y1;
        }
        if (pair_block_too_small(xp, xq, yp, yq)) continue;
        const Real s = yq - yp * xq / xp;
        // Step k = (x, p): U row from row x's other active entries, closed
        // by (q, a(x, q)); the single L entry (y, a(y, p) / a(x, p)).
        tri_make_step(st, x, p, xp, st->u_next);
        const Real ly = yp / xp;
        const int64_t ux_first = st->u_next;
        for (int64_t k = t.row_beg[x]; k < t.row_fill[x]; k++) {
            const int32_t j = f->fact_idx[k];
            if (j == c1 || j == c2 || f->pos_step[j] != -1 || t.col_act[j] <= 0) continue;
            f->fact_idx[st->u_next] = j;
            f->fact_val[st->u_next] = f->fact_val[k];
            st->u_next++;
            dw[j] = -f->fact_val[k] * ly;
        }
        const int64_t ux_last = st->u_next;
        f->fact_idx[st->u_next] = q;
        f->fact_val[st->u_next] = xq;
        st->u_next++;
        KSM_TRY(l_push(st, h, y, ly));
        // Step k + 1 = (y, q) with pivot s: row y updated by row x.
        tri_make_step(st, y, q, s, st->u_next);
        for (int64_t k = t.row_beg[y]; k < t.row_fill[y]; k++) {
            const int32_t j = f->fact_idx[k];
            if (j == c1 || j == c2 || f->pos_step[j] != -1 || t.col_act[j] <= 0) continue;
            mark[j] = 1;
            const Real v = dw[j] + f->fact_val[k];
            if (mag(v) > tol) {
                f->fact_idx[st->u_next] = j;
                f->fact_val[st->u_next] = v;
                st->u_next++;
            }
        }
        for (int64_t k = ux_first; k < ux_last; k++) {
            const int32_t j = f->fact_idx[k];
            if (mark[j] == 0 && mag(dw[j]) > tol) {
                f->fact_idx[st->u_next] = j;
                f->fact_val[st->u_next] = dw[j];
                st->u_next++;
            }
        }
        // Both rows leave the active matrix: every column of either row
        // loses one count per row.
        t.col_act[c1] = 0;
        t.col_act[c2] = 0;
        t.row_cnt[x] = 0;
        t.row_cnt[y] = 0;
        for (int64_t k = ux_first; k < ux_last; k++) {
            const int32_t j = f->fact_idx[k];
            dw[j] = 0;
            col_count_drop(st, h, j, &sp);
        }
        for (int64_t k = t.row_beg[y]; k < t.row_fill[y]; k++) {
            const int32_t j = f->fact_idx[k];
            if (j == c1 || j == c2 || f->pos_step[j] != -1 || mark[j] == 0) continue;
            mark[j] = 0;
            if (t.col_act[j] > 0) col_count_drop(st, h, j, &sp);
        }
    }
}

}  // namespace

template <typename Real>
int lu_triangular(LuState<Real> *st) {
    BasisFactorT<Real> *f = st->f;
    const int32_t m = st->m;
    const int32_t n = st->n;
    const int32_t *head = f->head;
    const int64_t *cbeg = st->col_start;
    const int32_t *clen = st->col_len;
    const int32_t *rind = st->row_ind;
    const double *cval = st->values;
    int32_t *fidx = f->fact_idx;
    Real *fval = f->fact_val;
    TriArrays t = tri_arrays(st);
    const int64_t slack_mark = static_cast<int64_t>(m) + 1;

    // Row counts and the row-wise copy of the structural entries.
    // Entries stored as exact zeros are no entries of the basis.  Slacks are
    // counted first so that a row's structural count never reaches m + 1.
    for (int32_t i = 0; i < m; i++) t.row_cnt[i] = 0;
    for (int32_t p = 0; p < m; p++) {
        const int32_t v = head[p];
        if (v >= n && t.row_cnt[v - n] == 0) t.row_cnt[v - n] = static_cast<int32_t>(slack_mark);
    }
    for (int32_t p = 0; p < m; p++) {
        const int32_t v = head[p];
        if (v >= n) continue;  // counted above; a repeated slack adds nothing
        for (int64_t q = cbeg[v]; q < cbeg[v] + clen[v]; q++)
            if (cval[q] != 0.0) t.row_cnt[rind[q]]++;
    }
    int64_t sum = st->e;
    for (int32_t i = 0; i < m; i++) {
        t.row_beg[i] = sum;
        t.row_fill[i] = sum;
        if (t.row_cnt[i] <= m) sum += t.row_cnt[i];
    }
    t.row_beg[m] = sum;
    for (int32_t p = 0; p < m; p++) {
        const int32_t v = head[p];
        if (v >= n) continue;
        for (int64_t q = cbeg[v]; q < cbeg[v] + clen[v]; q++) {
            const int32_t i = rind[q];
            if (cval[q] == 0.0 || t.row_cnt[i] > m) continue;
            const int64_t at = t.row_fill[i]++;
            fidx[at] = p;
            fval[at] = static_cast<Real>(cval[q]);
        }
    }
    int32_t sp = 0;
    for (int32_t i = 0; i < m; i++)
        if (t.row_cnt[i] == 1) t.stack[sp++] = i;

    // Row singletons.
    while (sp > 0) {
        const int32_t r = t.stack[--sp];
        if (t.row_cnt[r] == 0) continue;
        t.row_cnt[r] = 0;
        int32_t c = -1;
        Real a = 0;
        for (int64_t q = t.row_beg[r]; q < t.row_fill[r]; q++) {
            if (f->pos_step[fidx[q]] == -1) {
                c = fidx[q];
                a = fval[q];
                break;
            }
        }
        if (c < 0) continue;  // cannot happen with consistent counts
        const int32_t v = head[c];
        tri_make_step(st, r, c, a, 0);
        if (st->top - (st->z + st->e) < clen[v]) return -1;
        for (int64_t q = cbeg[v]; q < cbeg[v] + clen[v]; q++) {
            const int32_t i = rind[q];
            if (cval[q] == 0.0 || f->row_step[i] != -1) continue;
            fidx[st->top] = i;
            fval[st->top] = static_cast<Real>(cval[q]) / a;
            st->top--;
            if (--t.row_cnt[i] == 1) t.stack[sp++] = i;
        }
    }
    f->n_rowsing = st->steps;

    // Pure slack rows.
    for (int32_t p = 0; p < m; p++) {
        const int32_t v = head[p];
        if (v < n || f->pos_step[p] != -1) continue;
        const int32_t r = v - n;
        if (t.row_cnt[r] != slack_mark || f->row_step[r] != -1) continue;
        tri_make_step(st, r, p, static_cast<Real>(1), 0);
        t.row_cnt[r] = 1;
    }
    f->n_slack = st->steps;

    // Initial column singletons and the remaining slacks.  A slack whose
    // row is already pivoted (a repeated slack) stays for the Markowitz
    // phase, which rejects it.
    for (int32_t p = 0; p < m; p++) {
        if (f->pos_step[p] != -1) continue;
        const int32_t v = head[p];
        if (v >= n) {
            const int32_t r = v - n;
            if (f->row_step[r] != -1) continue;
            tri_make_step(st, r, p, static_cast<Real>(1), 0);
            t.row_cnt[r] -= m;
            continue;
        }
        if (clen[v] != 1 || cval[cbeg[v]] == 0.0) continue;
        const int32_t r = rind[cbeg[v]];
        if (t.row_cnt[r] > m || f->row_step[r] != -1) continue;
        tri_make_step(st, r, p, static_cast<Real>(cval[cbeg[v]]), 0);
    }
    f->n_colsing = st->steps;
    f->n_lead = st->steps;

    if (f->n_colsing == f->n_rowsing) {
        f->n_slack = f->n_rowsing;
        f->n_tri = f->n_rowsing;
        return 0;
    }

    // U rows of the block steps, then the active structure.
    int64_t u_total = 0;
    for (int32_t k = f->n_rowsing; k < f->n_colsing; k++) {
        const int32_t r = f->step_row[k];
        f->u_start[k] = u_total;
        t.row_fill[r] = u_total;
        u_total += t.row_cnt[r] - 1;
    }
    if (u_total > st->e) return -1;
    st->u_next = u_total;
    sum = st->e;
    for (int32_t i = 0; i < m; i++) {
        if (f->row_step[i] != -1) continue;
        t.row_beg[i] = sum;
        t.row_fill[i] = sum;
        if (t.row_cnt[i] <= m) sum += t.row_cnt[i];
    }
    const int64_t copy_end = sum;
    sp = 0;
    for (int32_t c = 0; c < m; c++) {
        t.col_act[c] = 0;
        if (f->pos_step[c] != -1) continue;
        const int32_t v = head[c];
        if (v >= n) continue;
        for (int64_t q = cbeg[v]; q < cbeg[v] + clen[v]; q++) {
            if (cval[q] == 0.0) continue;
            const int32_t i = rind[q];
            const int32_t k = f->row_step[i];
            if (k == -1) {
                const int64_t at = t.row_fill[i]++;
                fidx[at] = c;
                fval[at] = static_cast<Real>(cval[q]);
                t.col_act[c]++;
            } else if (k >= f->n_rowsing && k < f->n_colsing) {
                const int64_t at = t.row_fill[i]++;
                fidx[at] = c;
                fval[at] = static_cast<Real>(cval[q]);
            }
        }
        if (t.col_act[c] == 1) t.stack[sp++] = c;
    }

    // Column singletons.
    while (sp > 0) {
        const int32_t c = t.stack[--sp];
        if (t.col_act[c] == 0 || f->pos_step[c] != -1) continue;
        t.col_act[c] = 0;
        const int32_t v = head[c];
        int32_t r = -1;
        Real a = 0;
        for (int64_t q = cbeg[v]; q < cbeg[v] + clen[v]; q++) {
            if (cval[q] != 0.0 && f->row_step[rind[q]] == -1) {
                r = rind[q];
                a = static_cast<Real>(cval[q]);
                break;
            }
        }
        if (r < 0) continue;
        tri_make_step(st, r, c, a, st->u_next);
        if (t.row_fill[r] - t.row_beg[r] > st->e - st->u_next) return -1;
        for (int64_t q = t.row_beg[r]; q < t.row_fill[r]; q++) {
            const int32_t j = fidx[q];
            if (f->pos_step[j] != -1) continue;
            fidx[st->u_next] = j;
            fval[st->u_next] = fval[q];
            st->u_next++;
            if (--t.col_act[j] == 1) t.stack[sp++] = j;
        }
    }
    f->n_tri = st->steps;

    // 2x2 blocks on the nucleus left.
    SimplexWork *w = st->work;
    const int64_t r = static_cast<int64_t>(m) - st->steps;
    if (r <= 3 || r > 500000000 || w->factor.lu2x2 < 0 || (w->factor.lu2x2 < 2000000000 && r < 50)) return 0;
    w->factor.lu2x2_tries++;
    const int32_t size = next_prime(static_cast<int32_t>(2 * r));
    const int64_t head_slots = (static_cast<int64_t>(size) + 1) / 2;
    if (st->top - copy_end < head_slots + m) return -1;
    PairTable<Real> h;
    h.key = f->scratch->pair_key;
    h.next = fidx + copy_end;
    h.heads = f->scratch->pair_heads;
    h.size = size;
    h.npairs = 0;
    h.end = copy_end + m + head_slots;
    const int32_t before = st->steps;
    KSM_TRY(pair_row_phase(st, &h));
    KSM_TRY(pair_col_phase(st, &h));
    if (w->factor.lu2x2 < 2000000000 && st->steps - before > 19) w->factor.lu2x2++;
    if (w->factor.factor_count > 20 && w->factor.lu2x2 >= 0 && w->factor.lu2x2 < 2000000000)
        w->factor.lu2x2 = (2 * static_cast<int64_t>(w->factor.lu2x2) < w->factor.lu2x2_tries) ? -1 : 2000000000;
    return 0;
}

template int lu_triangular<double>(LuState<double> *);
template int lu_triangular<long double>(LuState<long double> *);
