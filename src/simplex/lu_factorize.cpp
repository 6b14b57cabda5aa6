// Markowitz LU factorization of the simplex basis: the start, the sparse
// Markowitz phase with threshold pivoting over linked lists held in the
// fact space, the hand-off to the dense phases and the final packing into
// the layout the solves read.
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>

#include "model/model.h"
#include "model/simplex_codes.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/extended_real.h"
#include "simplex/simplex_work.h"

void lu_list_unlink(int32_t *heads, int32_t *link, int32_t id, int32_t count) {
    const int32_t next = link[2 * id + 1];
    if (next == id) {
        heads[count] = -1;
        return;
    }
    const int32_t prev = link[2 * id];
    link[2 * prev + 1] = next;
    link[2 * next] = prev;
    if (heads[count] == id) heads[count] = next;
}

void lu_list_link(int32_t *heads, int32_t *link, int32_t id, int32_t count) {
    const int32_t h = heads[count];
    if (h == -1) {
        link[2 * id] = id;
        link[2 * id + 1] = id;
    } else {
        const int32_t tail = link[2 * h];
        link[2 * id] = tail;
        link[2 * id + 1] = h;
        link[2 * tail + 1] = id;
        link[2 * h] = id;
    }
    heads[count] = id;
}

namespace {

constexpr double PENDING_LIMIT = 1e8;

template <typename Real>
using Node = FactNodeT<Real>;

template <typename Real>
Real mag(Real x) {
    return x < 0 ? -x : x;
}

// Fact-space value entries that one node would take (4 in the double
// build, 3 in the extended one).
template <typename Real>
constexpr int64_t node_val_entries() {
    return (static_cast<int64_t>(sizeof(Node<Real>)) + static_cast<int64_t>(sizeof(Real)) - 1) /
           static_cast<int64_t>(sizeof(Real));
}

// The nodes a claim of the fact-space range [lo, lo + len) stands for: as
// many as its value entries hold, then as many as its index entries from
// the next multiple of 4 on hold.
template <typename Real>
int64_t pool_claim_nodes(int64_t lo, int64_t len) {
    const int64_t in_values = len / node_val_entries<Real>();
    const int64_t base = (lo + 3) / 4 * 4;
    const int64_t bytes = (lo + len - base) * 4;
    const int64_t in_index = bytes > 0 ? bytes / static_cast<int64_t>(sizeof(Node<Real>)) : 0;
    return in_values + in_index;
}

// Claims the fact-space range [lo, lo + len) for the node pool (the caller
// moves fact_low past it): the pool's free nodes become those of the next
// chunk, made or enlarged to the claim's node count.  0, or 10001 (also
// left in st->pool_error) when the chunk cannot be had.
template <typename Real>
int pool_claim(LuState<Real> *st, int64_t lo, int64_t len) {
    FactorScratchT<Real> *s = st->f->scratch;
    const int64_t count = pool_claim_nodes<Real>(lo, len);
    const int64_t k = st->pool_claims;
    if (k >= s->num_chunks) {
        const int64_t chunks = 2 * k + 4;
        if (env_array_resize_zeroed(st->env, s->node_chunks, s->num_chunks, chunks) != 0)
            return st->pool_error = ERR_OUT_OF_MEMORY;
        s->num_chunks = chunks;
    }
    FactNodeChunkT<Real> *chunk = &s->node_chunks[k];
    if (chunk->capacity < count) {
        // The chunk holds no node of this factorization yet: its content
        // need not move.
        env_free(st->env, chunk->nodes);
        chunk->nodes = nullptr;
        chunk->capacity = 0;
        if (env_array_resize(st->env, chunk->nodes, count > 0 ? count : 1) != 0)
            return st->pool_error = ERR_OUT_OF_MEMORY;
        chunk->capacity = count;
    }
    st->pool_claims = k + 1;
    st->pool_next = chunk->nodes;
    st->pool_end = chunk->nodes + count;
    return 0;
}

// Why a node request failed: the chunk of a claim could not be had (10001),
// else the fact space has no room left (-1).
template <typename Real>
int node_failure(const LuState<Real> *st) {
    return st->pool_error != 0 ? st->pool_error : -1;
}

// A fresh node; claims a further range of 16m entries when the pool is
// used up.  Null when the fact space has no room left (the L column being
// written still needs l_need entries at the top) or the claim's chunk
// cannot be had (node_failure tells which).
template <typename Real>
Node<Real> *node_new(LuState<Real> *st, int64_t l_need) {
    if (st->pool_next < st->pool_end) return st->pool_next++;
    BasisFactorT<Real> *f = st->f;
    const int64_t len = 16 * static_cast<int64_t>(st->m);
    if ((st->top - l_need) - f->fact_low <= len) return nullptr;
    if (pool_claim(st, f->fact_low, len) != 0) return nullptr;
    f->fact_low += len;
    if (f->fact_low > st->floor) st->floor = f->fact_low;
    if (st->pool_next < st->pool_end) return st->pool_next++;
    return nullptr;
}

template <typename Real>
void node_link(LuState<Real> *st, Node<Real> *node, int32_t row, int32_t col, Real value) {
    node->value = value;
    node->row = row;
    node->col = col;
    node->next_in_row = st->row_nodes[row];
    node->next_in_col = st->col_nodes[col];
    st->row_nodes[row] = node;
    st->col_nodes[col] = node;
}

// Adds pending work to the counter once it passes 1e8 and polls the
// limits; 1 when a limit stops the factorization.
template <typename Real>
int pending_check(LuState<Real> *st) {
    if (st->pending <= PENDING_LIMIT) return 0;
    work_counter_charge(st->counter, st->pending);
    st->pending = 0;
    if (st->env == nullptr || st->counter == nullptr) return 0;
    const int code = check_limits(st->env, st->counter);
    if (code != 0) {
        st->error = code;
        return 1;
    }
    return 0;
}

template <typename Real>
void reject_row(LuState<Real> *st, int32_t r) {
    st->row_count[r] = -1;
    st->f->step_row[st->m - 1 - st->rej_rows++] = r;
}

template <typename Real>
void reject_col(LuState<Real> *st, int32_t c) {
    st->col_count[c] = -1;
    st->f->step_pos[st->m - 1 - st->rej_pos++] = c;
}

template <typename Real>
void relink_row(LuState<Real> *st, int32_t r) {
    if (st->row_count[r] < 0)
        reject_row(st, r);
    else
        lu_list_link(st->row_list_head, st->row_link, r, st->row_count[r]);
}

template <typename Real>
void relink_col(LuState<Real> *st, int32_t c) {
    if (st->col_count[c] < 0)
        reject_col(st, c);
    else
        lu_list_link(st->col_list_head, st->col_link, c, st->col_count[c]);
}

// Drops deleted nodes from column c's list; returns the sum of the counts
// of its rows and stores the largest magnitude in *maxv.
template <typename Real>
int64_t compact_col(LuState<Real> *st, int32_t c, Real *maxv) {
    Node<Real> **link = &st->col_nodes[c];
    int64_t s = 0;
    Real mx = 0;
    while (*link != nullptr) {
        Node<Real> *x = *link;
        if (x->col < 0) {
            *link = x->next_in_col;
            continue;
        }
        s += st->row_count[x->row];
        if (mag(x->value) > mx) mx = mag(x->value);
        link = &x->next_in_col;
    }
    *maxv = mx;
    return s;
}

template <typename Real>
int64_t compact_row(LuState<Real> *st, int32_t r, Real *maxv) {
    Node<Real> **link = &st->row_nodes[r];
    int64_t s = 0;
    Real mx = 0;
    while (*link != nullptr) {
        Node<Real> *x = *link;
        if (x->col < 0) {
            *link = x->next_in_row;
            continue;
        }
        s += st->col_count[x->col];
        if (mag(x->value) > mx) mx = mag(x->value);
        link = &x->next_in_row;
    }
    *maxv = mx;
    return s;
}

template <typename Real>
void begin_step(LuState<Real> *st, int32_t r, int32_t c, Real pivot) {
    BasisFactorT<Real> *f = st->f;
    const int32_t k = st->steps;
    f->step_row[k] = r;
    f->step_pos[k] = c;
    f->pivot[k] = pivot;
    f->l_start[k] = st->top;
    f->u_start[k] = st->u_next;
}

template <typename Real>
void end_step(LuState<Real> *st, int32_t r, int32_t c) {
    st->row_count[r] = -1;
    st->col_count[c] = -1;
    st->row_nodes[r] = nullptr;
    st->col_nodes[c] = nullptr;
    st->steps++;
}

// Column singleton c: pivot on its only node; the rest of the row is U.
template <typename Real>
int pivot_col_singleton(LuState<Real> *st, int32_t c) {
    Node<Real> *pv = st->col_nodes[c];
    while (pv != nullptr && pv->col < 0) pv = pv->next_in_col;
    const int32_t r = pv->row;
    lu_list_unlink(st->col_list_head, st->col_link, c, 0);
    lu_list_unlink(st->row_list_head, st->row_link, r, st->row_count[r]);
    begin_step(st, r, c, pv->value);
    pv->col = -1;
    if (st->row_count[r] > st->e - st->u_next) return -1;
    BasisFactorT<Real> *f = st->f;
    int64_t moved = 0;
    for (Node<Real> *x = st->row_nodes[r]; x != nullptr; x = x->next_in_row) {
        const int32_t j = x->col;
        if (j < 0) continue;
        f->fact_idx[st->u_next] = j;
        f->fact_val[st->u_next] = x->value;
        st->u_next++;
        moved++;
        x->col = -1;
        lu_list_unlink(st->col_list_head, st->col_link, j, st->col_count[j]);
        st->col_count[j]--;
        if (st->col_max[j] <= mag(x->value) + static_cast<Real>(st->drop_tol)) st->col_max[j] = 0;
        relink_col(st, j);
    }
    end_step(st, r, c);
    st->pending += 10 + 10 * static_cast<double>(moved);
    return 0;
}

// Row singleton r: pivot on its only node; the rest of the column is L.
template <typename Real>
int pivot_row_singleton(LuState<Real> *st, int32_t r) {
    Node<Real> *pv = st->row_nodes[r];
    while (pv != nullptr && pv->col < 0) pv = pv->next_in_row;
    const int32_t c = pv->col;
    const Real p = pv->value;
    lu_list_unlink(st->row_list_head, st->row_link, r, 0);
    lu_list_unlink(st->col_list_head, st->col_link, c, st->col_count[c]);
    begin_step(st, r, c, p);
    pv->col = -1;
    if (st->col_count[c] > st->top - st->floor) return -1;
    BasisFactorT<Real> *f = st->f;
    int64_t moved = 0;
    for (Node<Real> *x = st->col_nodes[c]; x != nullptr; x = x->next_in_col) {
        if (x->col < 0) continue;
        const int32_t i = x->row;
        f->fact_idx[st->top] = i;
        f->fact_val[st->top] = x->value / p;
        st->top--;
        moved++;
        x->col = -1;
        lu_list_unlink(st->row_list_head, st->row_link, i, st->row_count[i]);
        st->row_count[i]--;
        relink_row(st, i);
    }
    end_step(st, r, c);
    st->pending += 10 + 10 * static_cast<double>(moved);
    return 0;
}

// Result of the pivot search.
enum { SEARCH_FOUND = 0, SEARCH_DONE = 1, SEARCH_DENSE_LU = 2, SEARCH_DENSE_ARRAY = 3,
       SEARCH_NONE = 4 };

template <typename Real>
struct Choice {
    Node<Real> *node;
    int64_t examined;
    int64_t bound;
};

// One count list of the Markowitz search: the columns (by_col) or rows of
// count c.  In a line whose largest magnitude is at least tol, a candidate
// is taken when its merit is lower and its magnitude above u times that
// largest one, or when its merit is equal and its ratio to the largest one
// higher.  True when the search stops here: enough lines examined, or a
// merit at the bound.
template <bool by_col, typename Real>
bool scan_count_list(LuState<Real> *st, int64_t c, Real u, Real tol, int64_t limit,
                     int64_t bound, int64_t *best, Real *best_ratio, Node<Real> **chosen,
                     int64_t *examined) {
    int32_t *list_head = by_col ? st->col_list_head : st->row_list_head;
    const int32_t *link = by_col ? st->col_link : st->row_link;
    const int32_t *other_count = by_col ? st->row_count : st->col_count;
    const int32_t h = list_head[c];
    if (h == -1) return false;
    int32_t x = h;
    do {
        Real mx;
        if (by_col) {
            mx = st->col_max[x];
            if (mx == 0) {
                compact_col(st, x, &mx);
                st->col_max[x] = mx;
            }
        } else {
            compact_row(st, x, &mx);
        }
        const int32_t next = link[2 * x + 1];
        if (mx >= tol) {
            for (Node<Real> *nd = by_col ? st->col_nodes[x] : st->row_nodes[x]; nd != nullptr;
                 nd = by_col ? nd->next_in_col : nd->next_in_row) {
                if (nd->col < 0) continue;
                const int64_t merit =
                    static_cast<int64_t>(other_count[by_col ? nd->row : nd->col]) * c;
                const Real a = mag(nd->value);
                if ((merit < *best && a > u * mx) || (merit == *best && a / mx > *best_ratio)) {
                    *best = merit;
                    *best_ratio = a / mx;
                    *chosen = nd;
                }
            }
            (*examined)++;
            if (*examined >= limit || *best <= bound) {
                if (*chosen == nullptr || (by_col ? (*chosen)->col : (*chosen)->row) != x)
                    list_head[c] = next;
                return true;
            }
        }
        x = next;
    } while (x != h);
    return false;
}

// Threshold Markowitz search over the count lists.
template <typename Real>
int search_pivot(LuState<Real> *st, Choice<Real> *out) {
    const int32_t m = st->m;
    const int64_t kp = static_cast<int64_t>(m) - st->steps - st->rej_pos;
    if (kp <= 0) return SEARCH_DONE;
    const double kp2 = static_cast<double>(kp) * static_cast<double>(kp);

    if (st->estimate > 0.36 * kp2 && kp2 > 4.0 * m && kp >= 51 && kp2 + m < 2e9) {
        int64_t exact = 0;
        for (int32_t c = 0; c < m; c++)
            if (st->col_count[c] >= 0) exact += st->col_count[c] + 1;
        st->estimate = static_cast<double>(exact);
        if (static_cast<double>(exact) > 0.325 * kp2) return SEARCH_DENSE_LU;
    }

    int64_t ic = m, ir = m;
    for (int32_t c = 1; c < m; c++)
        if (st->col_list_head[c] != -1) {
            ic = c;
            break;
        }
    for (int32_t c = 1; c < m; c++)
        if (st->row_list_head[c] != -1) {
            ir = c;
            break;
        }
    int64_t limit = (ic < ir ? ic : ir) / 2;
    if (limit < 5) limit = 4;
    if (limit > kp) limit = kp;

    if (kp >= 201 && kp <= 9999 && static_cast<double>(ic * ir) > 0.1 * static_cast<double>(kp) &&
        0.25 * kp2 > st->estimate)
        return SEARCH_DENSE_ARRAY;

    int64_t c = ic < ir ? ic : ir;
    if (c >= m) return SEARCH_NONE;
    const Real u = static_cast<Real>(st->markowitz_tol);
    const Real tol = static_cast<Real>(st->drop_tol);
    int64_t best = static_cast<int64_t>(m) * m;
    Real best_ratio = 0;
    Node<Real> *chosen = nullptr;
    int64_t bound = ic * ir;
    int64_t examined = 0;
    bool stop = false;
    for (; c < m && !stop; c++) {
        if (c * c > bound) bound = c * c;
        // Columns of count c, then rows of count c.
        stop = scan_count_list<true>(st, c, u, tol, limit, bound, &best, &best_ratio, &chosen,
                                     &examined);
        if (stop) break;
        stop = scan_count_list<false>(st, c, u, tol, limit, bound, &best, &best_ratio, &chosen,
                                      &examined);
    }
    out->node = chosen;
    out->examined = examined;
    out->bound = bound;
    return chosen != nullptr ? SEARCH_FOUND : SEARCH_NONE;
}

// Eliminates the chosen pivot node.
template <typename Real>
int eliminate(LuState<Real> *st, Node<Real> *pv) {
    BasisFactorT<Real> *f = st->f;
    const int32_t r = pv->row;
    const int32_t c = pv->col;
    const Real p = pv->value;
    const Real tol = static_cast<Real>(st->drop_tol);
    const int64_t rcount = st->row_count[r] + 1;
    const int64_t ccount = st->col_count[c] + 1;
    pv->col = -1;
    lu_list_unlink(st->row_list_head, st->row_link, r, st->row_count[r]);
    lu_list_unlink(st->col_list_head, st->col_link, c, st->col_count[c]);
    // The largest possible net change of the active entries: the fill of
    // the (r - 1) x (c - 1) update less the pivot row and column.
    st->estimate += static_cast<double>((rcount - 1) * (ccount - 1) - (rcount + ccount - 1));
    begin_step(st, r, c, p);
    const int32_t k = st->steps;
    Real dummy;
    const int64_t sc = compact_col(st, c, &dummy);
    const int64_t sr = compact_row(st, r, &dummy);
    int32_t *mark = f->mark;
    Real *dw = f->dense_work;
    const int64_t l_len = st->col_count[c];  // entries of the L column

    if (sc < sr) {
        // Walk the rows of the pivot column.
        if (st->row_count[r] > st->e - st->u_next) return -1;
        for (Node<Real> *x = st->row_nodes[r]; x != nullptr; x = x->next_in_row) {
            const int32_t j = x->col;
            if (j < 0) continue;
            f->fact_idx[st->u_next] = j;
            f->fact_val[st->u_next] = x->value;
            st->u_next++;
            dw[j] = x->value;
            x->col = -1;
            lu_list_unlink(st->col_list_head, st->col_link, j, st->col_count[j]);
            st->col_count[j]--;
        }
        const int64_t u_beg = f->u_start[k];
        const int64_t u_end = st->u_next;
        if (l_len > st->top - st->floor) return -1;
        int64_t written = 0;
        for (Node<Real> *y = st->col_nodes[c]; y != nullptr; y = y->next_in_col) {
            if (y->col < 0) continue;
            const int32_t i = y->row;
            const Real mult = y->value / p;
            lu_list_unlink(st->row_list_head, st->row_link, i, st->row_count[i]);
            f->fact_idx[st->top] = i;
            f->fact_val[st->top] = mult;
            st->top--;
            written++;
            y->col = -1;
            st->row_count[i]--;
            for (Node<Real> *x = st->row_nodes[i]; x != nullptr; x = x->next_in_row) {
                const int32_t j = x->col;
                if (j < 0 || dw[j] == 0) continue;
                mark[j] = 1;
                x->value -= dw[j] * mult;
                if (mag(x->value) < tol) {
                    x->col = -1;
                    st->row_count[i]--;
                    st->col_count[j]--;
                }
            }
            for (int64_t q = u_beg; q < u_end; q++) {
                const int32_t j = f->fact_idx[q];
                if (mark[j] != 0) {
                    mark[j] = 0;
                    continue;
                }
                const Real v = -f->fact_val[q] * mult;
                if (mag(v) >= tol) {
                    Node<Real> *nd = node_new(st, l_len - written);
                    if (nd == nullptr) return node_failure(st);
                    node_link(st, nd, i, j, v);
                    st->row_count[i]++;
                    st->col_count[j]++;
                }
            }
            relink_row(st, i);
        }
        for (int64_t q = u_beg; q < u_end; q++) {
            const int32_t j = f->fact_idx[q];
            dw[j] = 0;
            st->col_max[j] = 0;
            relink_col(st, j);
        }
    } else {
        // Walk the columns of the pivot row.
        if (l_len > st->top - st->floor) return -1;
        const int64_t l_first = st->top;  // L entries at l_first, l_first - 1, ...
        for (Node<Real> *y = st->col_nodes[c]; y != nullptr; y = y->next_in_col) {
            if (y->col < 0) continue;
            const int32_t i = y->row;
            const Real mult = y->value / p;
            f->fact_idx[st->top] = i;
            f->fact_val[st->top] = mult;
            st->top--;
            dw[i] = mult;
            y->col = -1;
            lu_list_unlink(st->row_list_head, st->row_link, i, st->row_count[i]);
            st->row_count[i]--;
        }
        const int64_t l_last = st->top;  // exclusive
        if (st->row_count[r] > st->e - st->u_next) return -1;
        for (Node<Real> *x = st->row_nodes[r]; x != nullptr; x = x->next_in_row) {
            const int32_t j = x->col;
            if (j < 0) continue;
            const Real uval = x->value;
            f->fact_idx[st->u_next] = j;
            f->fact_val[st->u_next] = uval;
            st->u_next++;
            x->col = -1;
            lu_list_unlink(st->col_list_head, st->col_link, j, st->col_count[j]);
            st->col_count[j]--;
            // The walk visits every node of column j, so its maximum is
            // recomputed exactly on the way.
            Real mx = 0;
            for (Node<Real> *y = st->col_nodes[j]; y != nullptr; y = y->next_in_col) {
                if (y->col < 0) continue;
                const int32_t i = y->row;
                if (dw[i] != 0) {
                    mark[i] = 1;
                    y->value -= dw[i] * uval;
                    if (mag(y->value) < tol) {
                        y->col = -1;
                        st->row_count[i]--;
                        st->col_count[j]--;
                        continue;
                    }
                }
                if (mag(y->value) > mx) mx = mag(y->value);
            }
            for (int64_t q = l_first; q > l_last; q--) {
                const int32_t i = f->fact_idx[q];
                if (mark[i] != 0) {
                    mark[i] = 0;
                    continue;
                }
                const Real v = -uval * dw[i];
                if (mag(v) >= tol) {
                    Node<Real> *nd = node_new(st, 0);
                    if (nd == nullptr) return node_failure(st);
                    node_link(st, nd, i, j, v);
                    st->row_count[i]++;
                    st->col_count[j]++;
                    if (mag(v) > mx) mx = mag(v);
                }
            }
            st->col_max[j] = mx;
            relink_col(st, j);
        }
        for (int64_t q = l_first; q > l_last; q--) {
            const int32_t i = f->fact_idx[q];
            dw[i] = 0;
            relink_row(st, i);
        }
    }
    end_step(st, r, c);
    st->pending += 10 * static_cast<double>(sc < sr ? sc : sr);
    return 0;
}

// Markowitz set-up: node lists and count lists of the nucleus.
template <typename Real>
int markowitz_setup(LuState<Real> *st) {
    BasisFactorT<Real> *f = st->f;
    const int32_t m = st->m;
    const int32_t n = st->n;
    const int64_t lu_so_far = st->u_next + (f->fact_high - st->top);
    if (st->counter != nullptr) st->work->factor.factor_work_mark = st->counter->work;
    work_counter_charge(st->counter, 3.0 * static_cast<double>(lu_so_far) + 5.0 * m + 100);

    // The count, list and node arrays of the factor's scratch record.
    FactorScratchT<Real> *sb = f->scratch;
    st->col_max = sb->col_max;
    st->row_nodes = sb->row_nodes;
    st->col_nodes = sb->col_nodes;
    st->row_list_head = sb->row_list_head;
    st->col_list_head = sb->col_list_head;
    st->row_link = sb->row_link;
    st->col_link = sb->col_link;
    st->row_count = sb->row_count;
    st->col_count = sb->col_count;
    // The column maxima, 40 bytes of counts, lists and node pointers per row.
    sb->used = static_cast<int64_t>((40 + sizeof(Real)) * static_cast<size_t>(m));
    for (int32_t i = 0; i < m; i++) {
        st->row_nodes[i] = nullptr;
        st->col_nodes[i] = nullptr;
    }

    // Nodes for the nucleus.
    int64_t nn = 0;
    for (int32_t p = 0; p < m; p++) {
        if (f->pos_step[p] != -1) continue;
        const int32_t v = f->head[p];
        if (v >= n) {
            nn++;
            continue;
        }
        for (int64_t q = st->col_start[v]; q < st->col_start[v] + st->col_len[v]; q++)
            if (f->row_step[st->row_ind[q]] == -1) nn++;
    }
    if (nn < 1) nn = 1;
    const int64_t claim = nn * node_val_entries<Real>();
    if (f->fact_low > st->top || claim >= st->top - f->fact_low) return -1;
    KSM_TRY(pool_claim(st, f->fact_low, claim));
    f->fact_low += claim;
    st->floor = f->fact_low > st->e ? f->fact_low : st->e;

    for (int32_t i = 0; i < m; i++) {
        st->row_count[i] = -1;
        st->col_count[i] = -1;
    }
    const Real tol = static_cast<Real>(st->drop_tol);
    for (int32_t p = 0; p < m; p++) {
        if (f->pos_step[p] != -1) continue;
        st->col_max[p] = 0;
        const int32_t v = f->head[p];
        if (v >= n) {
            const int32_t r = v - n;
            if (f->row_step[r] != -1) continue;
            Node<Real> *nd = node_new(st, 0);
            if (nd == nullptr) return node_failure(st);
            node_link(st, nd, r, p, static_cast<Real>(1));
            st->row_count[r]++;
            st->col_count[p]++;
            st->col_max[p] = 1;
            continue;
        }
        for (int64_t q = st->col_start[v]; q < st->col_start[v] + st->col_len[v]; q++) {
            const int32_t r = st->row_ind[q];
            if (f->row_step[r] != -1) continue;
            const Real a = static_cast<Real>(st->values[q]);
            if (mag(a) < tol) continue;
            Node<Real> *nd = node_new(st, 0);
            if (nd == nullptr) return node_failure(st);
            node_link(st, nd, r, p, a);
            st->row_count[r]++;
            st->col_count[p]++;
            if (mag(a) > st->col_max[p]) st->col_max[p] = mag(a);
        }
    }
    for (int32_t i = 0; i < m; i++) {
        st->row_list_head[i] = -1;
        st->col_list_head[i] = -1;
    }
    for (int32_t r = 0; r < m; r++) {
        if (f->row_step[r] != -1) continue;
        relink_row(st, r);
    }
    for (int32_t p = 0; p < m; p++) {
        if (f->pos_step[p] != -1) continue;
        relink_col(st, p);
    }
    work_counter_charge(st->counter, 10.0 * m + 3.0 * static_cast<double>(st->z) +
                                         7.0 * static_cast<double>(nn));
    return 0;
}

// Node for the bordered elimination: from the pool, else from a further
// range of min(4m, b(m - s)) nodes that must end below `limit` (the start
// of the border block).
template <typename Real>
Node<Real> *border_node_new(LuState<Real> *st, int64_t nodes, int64_t limit) {
    if (st->pool_next < st->pool_end) return st->pool_next++;
    BasisFactorT<Real> *f = st->f;
    const int64_t len = nodes * node_val_entries<Real>();
    if (f->fact_low + len > limit) return nullptr;
    if (pool_claim(st, f->fact_low, len) != 0) return nullptr;
    f->fact_low += len;
    if (f->fact_low > st->floor) st->floor = f->fact_low;
    if (st->pool_next < st->pool_end) return st->pool_next++;
    return nullptr;
}

// The first active node of column c in an inner row (row < s), or null.
template <typename Real>
Node<Real> *inner_row_node(LuState<Real> *st, int32_t c, int32_t s) {
    for (Node<Real> *x = st->col_nodes[c]; x != nullptr; x = x->next_in_col)
        if (x->col >= 0 && x->row < s) return x;
    return nullptr;
}

// 1 when the nucleus has the structure the bordered elimination relies
// on: every inner column holds at most one node in an inner row, no two
// inner columns share that row, the column's other nodes lie in border
// rows and the row's other nodes in border columns.
template <typename Real>
int border_structure_holds(LuState<Real> *st, int32_t s) {
    BasisFactorT<Real> *f = st->f;
    const int32_t m = st->m;
    int ok = 1;
    for (int32_t c = 0; c < m && ok; c++) {
        if (st->col_count[c] < 0 || f->head[c] >= s) continue;
        Node<Real> *pv = nullptr;
        for (Node<Real> *x = st->col_nodes[c]; x != nullptr; x = x->next_in_col) {
            if (x->col < 0 || x->row >= s) continue;
            if (pv != nullptr) ok = 0;
            pv = x;
        }
        if (pv == nullptr || !ok) continue;
        if (f->mark[pv->row] != 0) {
            ok = 0;
            break;
        }
        f->mark[pv->row] = 1;
        for (Node<Real> *x = st->row_nodes[pv->row]; x != nullptr; x = x->next_in_row)
            if (x->col >= 0 && x != pv && f->head[x->col] < s) ok = 0;
    }
    for (int32_t i = 0; i < s && i < m; i++) f->mark[i] = 0;
    return ok;
}

// Bordered elimination: pivots every inner column on its inner-row node
// and accumulates the update of the border block in a dense array W.
template <typename Real>
int border_eliminate(LuState<Real> *st) {
    BasisFactorT<Real> *f = st->f;
    const int32_t m = st->m;
    const int32_t s = st->border_start;
    if (s <= 0 || s >= m) return 0;
    if (!border_structure_holds(st, s)) return 0;
    const int64_t nb_rows = m - s;
    const Real tol = static_cast<Real>(st->drop_tol);

    // Border numbers (in pos_step for the moment) and the sizes.
    int64_t b = 0, s1 = 0, s2 = 0;
    for (int32_t c = 0; c < m; c++) {
        if (st->col_count[c] < 0) continue;
        if (f->head[c] >= s) {
            f->pos_step[c] = static_cast<int32_t>(b++);
            continue;
        }
        Node<Real> *pv = inner_row_node(st, c, s);
        if (pv == nullptr) continue;
        s1 += st->col_count[c];
        s2 += st->row_count[pv->row];
    }
    // The border block W, just below the room of the L columns.
    const int64_t wsize = b * nb_rows;
    if (wsize + s1 > st->top - st->floor || s2 > st->e - st->u_next) {
        for (int32_t c = 0; c < m; c++)
            if (st->col_count[c] >= 0 && f->head[c] >= s) f->pos_step[c] = -1;
        return -1;
    }
    work_counter_charge(st->counter, 3.0 * static_cast<double>(s1 + s2 + wsize));
    const int64_t w_start = st->top - s1 - wsize + 1;
    Real *w = f->fact_val + w_start;
    for (int64_t q = 0; q < wsize; q++) w[q] = 0;

    // Inner pivots.
    for (int32_t c = 0; c < m; c++) {
        if (st->col_count[c] < 0 || f->head[c] >= s) continue;
        Node<Real> *pv = inner_row_node(st, c, s);
        if (pv == nullptr) continue;
        const int32_t r = pv->row;
        const Real p = pv->value;
        lu_list_unlink(st->col_list_head, st->col_link, c, st->col_count[c]);
        lu_list_unlink(st->row_list_head, st->row_link, r, st->row_count[r]);
        begin_step(st, r, c, p);
        const int64_t l_first = st->top;
        for (Node<Real> *x = st->col_nodes[c]; x != nullptr; x = x->next_in_col) {
            if (x->col < 0 || x == pv) continue;
            f->fact_idx[st->top] = x->row;
            f->fact_val[st->top] = x->value / p;
            st->top--;
        }
        for (Node<Real> *x = st->row_nodes[r]; x != nullptr; x = x->next_in_row) {
            if (x->col < 0 || x == pv) continue;
            const int32_t j = x->col;
            const Real u = x->value;
            f->fact_idx[st->u_next] = j;
            f->fact_val[st->u_next] = u;
            st->u_next++;
            Real *wcol = w + static_cast<int64_t>(f->pos_step[j]) * nb_rows;
            for (int64_t q = l_first; q > st->top; q--)
                wcol[f->fact_idx[q] - s] -= u * f->fact_val[q];
        }
        end_step(st, r, c);
    }

    // Border columns: drop nodes of removed rows, add W.
    const int64_t further = std::min<int64_t>(4 * static_cast<int64_t>(m), wsize);
    for (int32_t c = 0; c < m; c++) {
        if (st->col_count[c] < 0 || f->head[c] < s) continue;
        Real *wcol = w + static_cast<int64_t>(f->pos_step[c]) * nb_rows;
        lu_list_unlink(st->col_list_head, st->col_link, c, st->col_count[c]);
        for (Node<Real> *x = st->col_nodes[c]; x != nullptr; x = x->next_in_col) {
            if (x->col < 0) continue;
            const int32_t i = x->row;
            if (st->row_count[i] < 0) {
                x->col = -1;
                continue;
            }
            if (i >= s) {
                x->value += wcol[i - s];
                wcol[i - s] = 0;
            }
            if (mag(x->value) < tol) x->col = -1;
        }
        for (int64_t t = 0; t < nb_rows; t++) {
            const Real v = wcol[t];
            if (v == 0) continue;
            wcol[t] = 0;
            if (mag(v) < tol) continue;
            const int32_t i = static_cast<int32_t>(s + t);
            if (st->row_count[i] < 0) continue;
            Node<Real> *nd = border_node_new(st, further, w_start);
            if (nd == nullptr) return node_failure(st);
            node_link(st, nd, i, c, v);
        }
        Real mx;
        int32_t count = -1;
        compact_col(st, c, &mx);
        for (Node<Real> *x = st->col_nodes[c]; x != nullptr; x = x->next_in_col) count++;
        st->col_count[c] = count;
        st->col_max[c] = mx;
        f->pos_step[c] = -1;
        relink_col(st, c);
    }

    // Border rows: drop nodes of removed columns, recount.
    for (int32_t i = s; i < m; i++) {
        if (st->row_count[i] < 0) continue;
        lu_list_unlink(st->row_list_head, st->row_link, i, st->row_count[i]);
        int32_t count = -1;
        Node<Real> **link = &st->row_nodes[i];
        while (*link != nullptr) {
            Node<Real> *x = *link;
            if (x->col >= 0 && st->col_count[x->col] < 0) x->col = -1;
            if (x->col < 0) {
                *link = x->next_in_row;
                continue;
            }
            count++;
            link = &x->next_in_row;
        }
        st->row_count[i] = count;
        relink_row(st, i);
    }
    return 0;
}

// Markowitz main loop; 0 when the elimination is complete (sparse or by a
// dense phase), else -1 or an error code.
template <typename Real>
int markowitz_loop(LuState<Real> *st) {
    bool retried = false;
    for (;;) {
        if (st->col_list_head[0] != -1) {
            KSM_TRY(pivot_col_singleton(st, st->col_list_head[0]));
        } else if (st->row_list_head[0] != -1) {
            KSM_TRY(pivot_row_singleton(st, st->row_list_head[0]));
        } else {
            Choice<Real> ch{};
            const int s = search_pivot(st, &ch);
            if (s == SEARCH_DONE) return 0;
            if (s == SEARCH_DENSE_LU || s == SEARCH_DENSE_ARRAY) {
                return lu_dense_enter(st, s == SEARCH_DENSE_LU ? LU_DENSE_LU : LU_DENSE_ARRAY);
            }
            if (s == SEARCH_NONE) {
                // Cached column maxima may be stale; recompute them once.
                // With exact maxima the largest entry of a line always
                // passes the threshold test, so a search that still finds
                // nothing met entries that are not finite: an overflow.
                if (!retried) {
                    retried = true;
                    for (int32_t p = 0; p < st->m; p++)
                        if (st->col_count[p] >= 0) st->col_max[p] = 0;
                    continue;
                }
                return SIMPLEX_CODE_OVERFLOW;
            }
            retried = false;
            if (mag(ch.node->value) > static_cast<Real>(st->pivot_limit))
                return SIMPLEX_CODE_OVERFLOW;
            const double cand = static_cast<double>(ch.examined) * static_cast<double>(ch.bound);
            KSM_TRY(eliminate(st, ch.node));
            st->pending += 6.0 * cand;
        }
        if (pending_check(st)) return 0;
    }
}

template <typename Real>
int final_packing(LuState<Real> *st) {
    BasisFactorT<Real> *f = st->f;
    const int32_t m = st->m;
    const int64_t e_term = st->dense_first >= 0 ? st->dense_first + st->dense_keep : m;
    int64_t n_u = st->u_next;
    int64_t n_l = f->fact_high - st->top;
    if (2 * (n_u + n_l + e_term) > f->fact_cap) return -1;

    for (int32_t k = 0; k < m; k++) {
        f->row_step[f->step_row[k]] = k;
        f->pos_step[f->step_pos[k]] = k;
    }
    if (st->dense_first >= 0) {
        lu_dense_pack(st);
        n_u = st->u_next;
        n_l = f->fact_high - st->top;
    }
    f->u_start[m] = n_u;

    // L next to U, rows renumbered to steps.
    int32_t *fidx = f->fact_idx;
    Real *fval = f->fact_val;
    for (int32_t k = 0; k < m; k++) f->l_start[k] = f->fact_high - f->l_start[k];
    f->l_start[m] = n_l;
    for (int64_t t = 0; t < n_l; t++) {
        const int64_t from = f->fact_high - t;
        fidx[n_u + t] = f->row_step[fidx[from]];
        fval[n_u + t] = fval[from];
    }
    f->l_idx = fidx + n_u;
    f->l_val = fval + n_u;
    for (int64_t q = 0; q < n_u; q++) fidx[q] = f->pos_step[fidx[q]];
    f->u_idx = fidx;
    f->u_val = fval;

    // Transposed copies.
    f->uc_idx = fidx + n_u + n_l;
    f->uc_val = fval + n_u + n_l;
    lu_transpose_u(m, f->u_start, f->u_idx, f->u_val, f->uc_start, f->uc_mid, f->uc_idx, f->uc_val,
                   f->n_slack, f->n_colsing);
    f->lr_idx = fidx + 2 * n_u + n_l;
    f->lr_val = fval + 2 * n_u + n_l;
    lu_transpose_l(m, f->l_start, f->l_idx, f->l_val, f->lr_start, f->lr_idx, f->lr_val);
    f->fact_low = 2 * (n_u + n_l);

    // Density statistics of the solves.
    if (n_l <= m) {
        f->l_sparse_limit = 2;
    } else {
        const double g = 1.0 + static_cast<double>(n_l) / m;
        const double lim = std::floor(5.0 * g * g);
        f->l_sparse_limit = lim < m ? static_cast<int32_t>(lim) : m;
    }
    f->n_lead = f->n_colsing;
    const int32_t tail = m - f->n_lead;
    f->u_avg_tail = tail > 0 ? 1.0 + static_cast<double>(n_u - f->u_start[f->n_lead]) / tail : 1.5;
    const int32_t mid = f->n_lead - f->n_slack;
    f->u_avg_mid =
        mid > 0 ? 1.0 + static_cast<double>(f->u_start[f->n_lead] - f->u_start[f->n_slack]) / mid
                : 1.5;

    const double nz = static_cast<double>(n_l + n_u);
    double fac;
    if (24.0 * nz <= 2e6)
        fac = 1;
    else if (24.0 * nz >= 4e6)
        fac = 10;
    else
        fac = 0.000108 * nz - 8;
    work_counter_charge(st->counter, 2.0 * (nz + 2.0 * m) * fac);

    if (f->l_level != nullptr && m >= 250 && m > f->l_sparse_limit) {
        lu_levels(f, m);
        work_counter_charge(st->counter, 2.0 * static_cast<double>(n_l + m));
    } else {
        f->l_levels = -1;
        f->lt_levels = -1;
    }

    const int endfac = st->env != nullptr ? st->env->pv.KEST_PAR_SIMPLEXENDFAC : 1;
    const int level = st->env != nullptr ? st->env->context.sub_solve_level : 0;
    if (endfac != 0 && level < 2 && st->counter != nullptr) {
        const double cost = st->counter->work - st->work->factor.factor_work_mark;
        const double old = st->work->factor.factor_work_cost;
        st->work->factor.factor_work_cost = old > 0 ? 0.5 * (old + cost) : cost;
    }
    return 0;
}

template <typename Real>
int factorize_body(LuState<Real> *st) {
    BasisFactorT<Real> *f = st->f;
    const int32_t m = st->m;
    const int32_t n = st->n;

    // Start of the factorization.
    int64_t z = 0;
    for (int32_t p = 0; p < m; p++) {
        const int32_t v = f->head[p];
        z += v < n ? st->col_len[v] : 1;
    }
    st->z = z;
    const double a = static_cast<double>(z) / m;
    double fa;
    if (m < 500)
        fa = a;
    else if (m <= 2999)
        fa = std::sqrt(a);
    else if (m <= 9999)
        fa = std::pow(a, 0.25);
    else
        fa = 1;
    const double t = std::fmin(std::floor(m / 2.0) + 2, fa * a);
    const double e1 = static_cast<double>(f->fact_cap / 5);
    const double e2 = t * 2.0 * m;
    st->e = static_cast<int64_t>(e1 > e2 ? e1 : e2);
    f->fact_low = st->e;
    for (int32_t i = 0; i < m; i++) {
        f->row_step[i] = -1;
        f->pos_step[i] = -1;
    }
    st->top = f->fact_high;
    st->floor = st->e;
    st->u_next = 0;
    st->estimate = static_cast<double>(z);
    if (z + st->e >= f->fact_high) return -1;

    // Triangular phases.
    KSM_TRY(lu_triangular(st));

    // Markowitz set-up, the border, then the main loop.
    KSM_TRY(markowitz_setup(st));
    KSM_TRY(border_eliminate(st));
    KSM_TRY(markowitz_loop(st));
    if (st->error != 0) return 0;

    // End of the elimination.
    if (st->dense_first < 0) {
        for (int32_t k = st->steps; k < m; k++) {
            f->pivot[k] = 1;
            f->l_start[k] = st->top;
            f->u_start[k] = st->u_next;
        }
        st->dropped = st->rej_pos;
    }
    work_counter_charge(st->counter, st->pending);
    st->pending = 0;
    return final_packing(st);
}

}  // namespace

template <typename Real>
int lu_factorize(SimplexWork *work, BasisFactorT<Real> *f, int32_t *dropped, int32_t *error,
                 WorkCounter *counter) {
    *dropped = 0;
    *error = 0;
    f->eta_count = 0;
    f->eta_nnz = 0;
    f->updates = 0;
    const int32_t m = f->dim;
    if (m < 1) return 0;

    LuState<Real> st{};
    st.f = f;
    st.work = work;
    st.env = work->model != nullptr ? work->model->env : nullptr;
    st.counter = counter;
    st.m = m;
    st.n = work->lp.num_cols;
    st.col_start = work->lp.col_start;
    st.col_len = work->lp.col_len;
    st.row_ind = work->lp.row_ind;
    st.values = work->lp.values;
    st.drop_tol = work->run.zero_tol;
    st.markowitz_tol = work->factor.markowitz_tol;
    st.pivot_limit = 1e99;
    if (work->stats.prior_iterations + work->stats.iterations == 0 &&
        (work->basis.warm_basis == 1 || work->basis.warm_basis == 2))
        st.pivot_limit = work->lp.inf_bound;
    st.border_start = work->factor.lu_border_start;
    st.dense_first = -1;

    const int rc = factorize_body(&st);
    if (rc != 0 || st.error != 0) {
        for (int32_t i = 0; i < m; i++) {
            f->mark[i] = 0;
            f->dense_work[i] = 0;
        }
        *error = st.error;
        return rc;
    }
    *dropped = st.dropped;
    return 0;
}

template int lu_factorize<double>(SimplexWork *, BasisFactorT<double> *, int32_t *, int32_t *,
                                  WorkCounter *);
template int lu_factorize<long double>(SimplexWork *, BasisFactorT<long double> *, int32_t *,
                                       int32_t *, WorkCounter *);
