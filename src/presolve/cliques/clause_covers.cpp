// Clause subsumption and strengthening.  The clause rows are collected as
// sorted literal lists (literal j: x_j = 1, from a -1 coefficient; literal
// n + j: x_j = 0, from a +1 coefficient) with a literal-major occurrence
// index and two 64-bit signatures per clause.  Each clause C, rarest
// first, is compared with the clauses through its rarest literal (C
// itself, for subsumption) and, for each of its literals l, with the
// clauses through the rarer of the complement of l and C's rarest other
// literal (C with l flipped, for strengthening).  The occurrence index is
// not updated as clauses shrink: every hit is confirmed by a merge of the
// sorted lists.  The results go into the rows at the end.
#include "presolve/cliques/clause_covers.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "presolve/cliques/clique_subsumption.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/sparse_transpose_rows.h"
#include "runtime/work.h"

namespace {

constexpr int32_t MAX_COLS = 999999999;
constexpr int32_t MIN_LEN = 2;
constexpr int32_t MAX_LEN = 499;
constexpr int32_t MAX_OCCURRENCES = 4999;
constexpr double COEF_TOL = 1e-10;

double work_now(const PresolveModel *pm) { return pm->work != nullptr ? pm->work->work : 0.0; }

struct Clauses {
    int32_t n = 0;      // columns; literals are 0 .. 2n - 1
    int32_t count = 0;  // clauses
    EnvArray<int32_t> row_clause;  // per row: its clause, or -1
    EnvArray<int32_t> clause_row;
    EnvArray<int32_t> start;  // count + 1
    EnvArray<int32_t> len;    // live literals of each clause (0: subsumed)
    EnvArray<int32_t> lit;
    EnvArray<int32_t> occ_start;  // 2n + 1
    EnvArray<int32_t> occ;        // the clauses of each literal, ascending
    EnvArray<uint64_t> sig1, sig2;
};

int32_t complement(const Clauses &c, int32_t k) { return k < c.n ? k + c.n : k - c.n; }
int32_t occurrences(const Clauses &c, int32_t k) { return c.occ_start[k + 1] - c.occ_start[k]; }

void signatures(const int32_t *lits, int32_t len, uint64_t *s1, uint64_t *s2) {
    uint64_t a = 0, b = 0;
    for (int32_t i = 0; i < len; i++) {
        a |= uint64_t(1) << (uint32_t(lits[i]) % 64u);
        b |= uint64_t(1) << (uint32_t(lits[i]) % 63u);
    }
    *s1 = a;
    *s2 = b;
}

// Whether row r is a clause row; *len its entries.
bool is_clause_row(const PresolveModel *pm, int32_t r, int32_t *len, double *units) {
    *len = 0;
    if (pm->row_sense[r] != '<' || pm->row_len[r] < MIN_LEN || pm->row_len[r] > MAX_LEN)
        return false;
    int32_t positive = 0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        *units += 3.0;
        const int32_t j = e->column;
        if (j < 0) continue;
        if (pm->col_type[j] != 'B' || std::fabs(std::fabs(e->value) - 1.0) > COEF_TOL)
            return false;
        if (e->value > 0.0) positive++;
        (*len)++;
    }
    return std::fabs(pm->row_rhs[r] - double(positive - 1)) <= COEF_TOL;
}

int32_t literal_of(const Clauses &c, const PresolveNode *e) {
    return e->value < 0.0 ? e->column : e->column + c.n;
}

// The clause rows as sorted literal lists with their occurrence index and
// signatures; c->count 0 when there are fewer than two.
int collect(PresolveModel *pm, Env *env, Clauses *c) {
    const int32_t m = pm->num_rows;
    c->n = pm->num_cols;
    KSM_TRY(c->row_clause.reserve(env, std::max(1, m)));
    double units = 0.0;
    int64_t total = 0;
    int32_t count = 0;
    for (int32_t r = 0; r < m; r++) {
        units += 1.0;
        c->row_clause[r] = -1;
        int32_t len = 0;
        if (pm->row_len[r] < 0 || !is_clause_row(pm, r, &len, &units)) continue;
        c->row_clause[r] = count++;
        total += len;
    }
    work_counter_charge(pm->work, units);
    // The literal lists are indexed by 32-bit starts.
    if (count < 2 || total >= INT32_MAX) {
        c->count = 0;
        return 0;
    }
    c->count = count;
    const int64_t literals = 2 * int64_t(c->n);
    KSM_TRY(c->clause_row.reserve(env, count));
    KSM_TRY(c->start.reserve(env, int64_t(count) + 1));
    KSM_TRY(c->len.reserve(env, count));
    KSM_TRY(c->lit.reserve(env, total));
    KSM_TRY(c->occ_start.reserve(env, literals + 1));
    KSM_TRY(c->occ.reserve(env, total));
    KSM_TRY(c->sig1.reserve(env, count));
    KSM_TRY(c->sig2.reserve(env, count));
    EnvArray<int32_t> unsorted;
    KSM_TRY(unsorted.reserve(env, total));
    int32_t k = 0;
    for (int32_t r = 0; r < m; r++) {
        const int32_t q = c->row_clause[r];
        if (q < 0) continue;
        c->clause_row[q] = r;
        c->start[q] = k;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) unsorted[k++] = literal_of(*c, e);
        c->len[q] = k - c->start[q];
    }
    c->start[count] = k;
    // Literal-major, and back: every clause's literals come out ascending.
    sparse_transpose_rows(int32_t(literals), count, c->start.data(), unsorted.data(), nullptr,
                          c->occ_start.data(), c->occ.data(), nullptr, pm->work);
    sparse_transpose_rows(count, int32_t(literals), c->occ_start.data(), c->occ.data(), nullptr,
                          c->start.data(), c->lit.data(), nullptr, pm->work);
    for (int32_t q = 0; q < count; q++)
        signatures(c->lit.data() + c->start[q], c->len[q], &c->sig1[q], &c->sig2[q]);
    work_counter_charge(pm->work, double(total));
    return 0;
}

// Whether the sorted list b holds every literal of the sorted list a but
// the one at position skip (-1: none).
bool contains_all_but(const int32_t *a, int32_t la, int32_t skip, const int32_t *b, int32_t lb,
                      double *units) {
    int32_t k = 0;
    for (int32_t i = 0; i < la; i++) {
        if (i == skip) continue;
        while (k < lb && b[k] < a[i]) {
            k++;
            *units += 2.0;
        }
        *units += 2.0;
        if (k == lb || b[k] != a[i]) return false;
    }
    return true;
}

struct Search {
    EnvArray<int32_t> buf;  // C's literals, C' while one is flipped
    double found = 0.0;     // reductions found
};

// Compares clause C (p -1) or C with its literal at p flipped to d with the
// clauses of literal a.  3 with the culprits set when a clause loses its
// last literal, else 0.
int compare(PresolveModel *pm, Clauses *c, int32_t C, int32_t p, int32_t d, int32_t a,
            const int32_t *sorted_c, Search *s) {
    const int32_t len_c = c->len[C];
    uint64_t s1 = 0, s2 = 0;
    signatures(s->buf.data(), len_c, &s1, &s2);
    double units = 0.0;
    for (int32_t o = c->occ_start[a]; o < c->occ_start[a + 1]; o++) {
        units += 10.0;
        const int32_t D = c->occ[o];
        if (D == C || c->len[D] < len_c) continue;
        if ((s1 & ~c->sig1[D]) != 0 || (s2 & ~c->sig2[D]) != 0) continue;
        int32_t *lits = c->lit.data() + c->start[D];
        const int32_t len_d = c->len[D];
        if (!contains_all_but(sorted_c, len_c, p, lits, len_d, &units)) continue;
        if (p < 0) {
            c->len[D] = 0;
            s->found += 1.0;
            continue;
        }
        int32_t *at = std::lower_bound(lits, lits + len_d, d);
        units += 2.0 * std::log2(double(len_d) + 1.0);
        if (at == lits + len_d || *at != d) continue;
        std::copy(at + 1, lits + len_d, at);
        c->len[D] = len_d - 1;
        s->found += 1.0;
        if (c->len[D] == 0) {
            pm->infeas.col = d < c->n ? d : d - c->n;
            pm->infeas.row = c->clause_row[C];
            pm->infeas.aux[0] = c->clause_row[D];
            work_counter_charge(pm->work, units);
            return 3;
        }
        signatures(lits, c->len[D], &c->sig1[D], &c->sig2[D]);
    }
    work_counter_charge(pm->work, units);
    return 0;
}

// The clauses' new literal lists written into their rows.
void apply(PresolveModel *pm, Env *env, const Clauses &c) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        const int32_t q = c.row_clause[r];
        if (q < 0) continue;
        const int32_t len = c.len[q];
        if (len == 0) {
            presolve_mark_row_cols(pm->worklist, pm, r);
            presolve_remove_row_linked(pm, r);
            continue;
        }
        if (len >= pm->row_len[r]) continue;
        const int32_t *lits = c.lit.data() + c.start[q];
        double units = 0.0;
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            units += 3.0;
            const int32_t j = e->column;
            if (j < 0 || std::binary_search(lits, lits + len, literal_of(c, e))) continue;
            presolve_mark_col(pm->worklist, j);
            if (e->value > 0.0) pm->row_rhs[r] -= 1.0;
            e->column = -1;
            pm->row_len[r]--;
            pm->col_len[j]--;
        }
        work_counter_charge(pm->work, units);
        pm->counts.coef_changes++;
        presolve_mark_row(pm->worklist, r);
        presolve_compute_row_activity(pm, env, 1, &r);
    }
}

}  // namespace

int presolve_clause_covers(PresolveModel *pm, Env *env, Timer *timer) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->worklist == nullptr) return ERR_INVALID_ARGUMENT;
    if (pm->num_cols > MAX_COLS || pm->col_type == nullptr || pm->num_rows < 2) return 0;
    Clauses c;
    KSM_TRY(collect(pm, env, &c));
    if (c.count < 2) return 0;

    EnvArray<int32_t> order;
    EnvArray<double> keys;
    Search s;
    int32_t longest = 1;
    for (int32_t q = 0; q < c.count; q++) longest = std::max(longest, c.len[q]);
    KSM_TRY(order.reserve(env, c.count));
    KSM_TRY(keys.reserve(env, c.count));
    KSM_TRY(s.buf.reserve(env, longest));
    EnvArray<int32_t> sorted_c;
    KSM_TRY(sorted_c.reserve(env, longest));
    for (int32_t q = 0; q < c.count; q++) {
        int32_t f = INT32_MAX;
        for (int32_t i = c.start[q]; i < c.start[q] + c.len[q]; i++)
            f = std::min(f, occurrences(c, c.lit[i]));
        order[q] = q;
        keys[q] = double(f) * double(c.len[q]);
    }
    sort_dbl_asc_int(c.count, keys.data(), order.data());

    const double budget = std::min(1000.0 * double(pm->num_nonzeros) + 1e6, 0.2 * pm->settings.work_budget);
    const double began = work_now(pm);
    for (int32_t k = 0; k < c.count; k++) {
        const int32_t C = order[k];
        const int32_t len = c.len[C];
        if (len <= 0) continue;
        const double spent = work_now(pm) - began;
        if ((timer != nullptr && timer_limit_reached(timer, pm->work)) || spent > budget ||
            (s.found == 0.0 && 10.0 * spent > budget))
            break;
        const int32_t *lits = c.lit.data() + c.start[C];
        std::copy(lits, lits + len, sorted_c.data());
        std::copy(lits, lits + len, s.buf.data());
        // The rarest literal and the second rarest (-1 when C has one).
        int32_t r1 = -1, r2 = -1;
        for (int32_t i = 0; i < len; i++) {
            const int32_t l = lits[i];
            if (r1 < 0 || occurrences(c, l) < occurrences(c, r1)) {
                r2 = r1;
                r1 = l;
            } else if (r2 < 0 || occurrences(c, l) < occurrences(c, r2)) {
                r2 = l;
            }
        }
        work_counter_charge(pm->work, 2.0 * double(len));
        for (int32_t p = -1; p < len; p++) {
            int32_t a = r1, d = -1;
            if (p >= 0) {
                const int32_t l = sorted_c[p];
                d = complement(c, l);
                s.buf[p] = d;
                const int32_t b = l == r1 ? r2 : r1;
                a = b < 0 || occurrences(c, d) < occurrences(c, b) ? d : b;
            }
            int status = 0;
            if (occurrences(c, a) <= MAX_OCCURRENCES)
                status = compare(pm, &c, C, p, d, a, sorted_c.data(), &s);
            if (p >= 0) s.buf[p] = sorted_c[p];
            if (status != 0) return status;
        }
    }
    apply(pm, env, c);
    return 0;
}
