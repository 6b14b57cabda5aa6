// Lifting of cut rows over conflicting binary literals
// (cut_strengthening.h).
//
// For a row sum a_k x_k <= d with maximum activity mx, a literal L whose
// truth lowers the maximum activity by w(L) > mx - d lets the term
// s(L) L with s(L) = w(L) - mx + d enter the left side: when L is true the
// row had slack s(L), when it is false nothing changes.  Terms of literals
// of which at most one can be true enter together.  The drops w(L) come
// from the cliques of the search's two tables (L true forces an entry's
// binary to its minimum side) and from the implications of the search's
// implication store (L true bounds an entry's column).
//
// Literal indices run over 2 * ncols: j stands for x_j = 1, ncols + j for
// x_j = 0.
#include <cmath>
#include <cstdint>

#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_strengthening.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/sparse_merge.h"
#include "runtime/work.h"

struct CutLiftWorkspace {
    int64_t literal_capacity = 0;    // literal indices the zeroed arrays cover
    EnvArray<double> range;          // per head entry
    EnvArray<double> lifted;         // per kept literal: its coefficient s
    EnvArray<double> key;            // per kept literal
    EnvArray<double> weight;         // per literal index, zero between calls
    EnvArray<int32_t> mark;          // per literal index, zero between calls
    EnvArray<int32_t> touched;       // literal indices with a weight or a mark
    EnvArray<int32_t> clique_marks;  // per clique of both tables, zero between calls
    int32_t clique_mark_capacity = 0;
    // The row being worked on: head copies sorted by range, the kept
    // literals with their live flags, the tail's keep flags and the
    // rebuilt row.
    EnvArray<int32_t> head_ind;
    EnvArray<double> head_val;
    EnvArray<int32_t> literals;
    EnvArray<int32_t> alive;
    EnvArray<int32_t> tail_keep;
    EnvArray<int32_t> out_ind;
    EnvArray<double> out_val;
    int32_t ntouched = 0;
    // Set for rows that must keep excluding every point they excluded
    // (lazy rows): tiny coefficients stay instead of moving into the rhs.
    int keep_tiny = 0;
};

namespace {

constexpr double INF_BOUND = 1e30;
constexpr double TOL4 = 9.999999999999999e-05;
// Ranges, slacks and sums at most this count for nothing.
constexpr double SMALL = 0.001;
// Cliques, implication chains and chosen candidates followed at most.
constexpr int32_t FOLLOW_LIMIT = 1000;
constexpr double ULP = 2.220446049250313e-16;  // 2^-52

// sum + term rounded down (mn) or up (mx) when the addition was inexact.
double add_rounded(double sum, double term, bool up) {
    const double s = sum + term;
    const double bb = s - sum;
    const double err = (sum - (s - bb)) + (term - bb);
    if (err == 0.0) return s;
    const bool grow = (s >= 0.0) == up;
    return s * (grow ? 1.0 + ULP : 1.0 - ULP);
}

int32_t literal_index(int32_t literal, int32_t ncols) {
    return literal >= 0 ? literal : ncols + ~literal;
}

int32_t table_literal(int32_t index, int32_t ncols) {
    return index < ncols ? index : ~(index - ncols);
}

struct LiftScan {
    CutLiftWorkspace *ws;
    const CliqueTable *tables[2];
    const ImplicationStore *store;
    int32_t ncols;
    const double *lb;
    const double *ub;
    const char *types;
    const double *xmin;
    const double *xmax;
    int exclude;
    WorkCounter *work;
};

bool table_used(const CliqueTable *t) { return t != nullptr && t->count > 0; }

// The first occurrence of a clique-table literal in a table, -1 none.
int32_t first_occurrence(const CliqueTable *t, int32_t literal) {
    if (literal >= 0) return t->head_pos.empty() ? -1 : t->head_pos[literal];
    return t->head_neg.empty() ? -1 : t->head_neg[~literal];
}

// Whether index L is a literal never true in an LP solution so far.
bool excluded(const LiftScan &s, int32_t L) {
    if (!s.exclude || s.xmin == nullptr || s.xmax == nullptr) return false;
    return L < s.ncols ? s.xmax[L] <= 1e-6 : s.xmin[L - s.ncols] >= 0.999999;
}

// Adds w to the weight of index L once for the entry of column j; the new
// weight, or 0 when L was passed over.
double add_weight(const LiftScan &s, int32_t L, int32_t j, double w) {
    CutLiftWorkspace *ws = s.ws;
    int32_t &m = ws->mark[L];
    if (m == -1 || m == j + 1) return 0.0;
    if (m == 0) {
        ws->touched[ws->ntouched++] = L;
        if (excluded(s, L)) {
            m = -1;
            return 0.0;
        }
    }
    m = j + 1;
    ws->weight[L] += w;
    return ws->weight[L];
}

void clear_literals(CutLiftWorkspace *ws) {
    for (int32_t i = 0; i < ws->ntouched; i++) {
        const int32_t L = ws->touched[i];
        ws->weight[L] = 0.0;
        ws->mark[L] = 0;
    }
    ws->ntouched = 0;
}

// The drops of the entry of binary column j with coefficient a through the
// cliques of its maximum-side literal and its own opposite literal; the
// largest weight reached.
double binary_entry_weights(const LiftScan &s, int32_t j, double a) {
    const double w = std::fabs(a);
    const int32_t own = a > 0.0 ? j : ~j;
    double top = 0.0;
    for (const CliqueTable *t : s.tables) {
        if (!table_used(t)) continue;
        for (int32_t e = first_occurrence(t, own); e >= 0; e = t->entry_next[e]) {
            const int32_t k = t->entry_clique[e];
            const int32_t b = t->begin[k], end = t->begin[k + 1];
            work_counter_charge(s.work, 1.0);
            if (end - b > FOLLOW_LIMIT) continue;
            for (int32_t p = b; p < end; p++) {
                const int32_t lit = t->literal[p];
                if ((lit >= 0 ? lit : ~lit) == j) continue;
                top = std::fmax(top, add_weight(s, literal_index(lit, s.ncols), j, w));
            }
            work_counter_charge(s.work, double(end - b));
        }
    }
    const int32_t opposite = a > 0.0 ? s.ncols + j : j;
    return std::fmax(top, add_weight(s, opposite, j, w));
}

// The drops of the entry of a non-binary column j through the implications
// that bound it on its maximum side, strongest first.
double implied_entry_weights(const LiftScan &s, int32_t j, double a) {
    const ImplicationStore *st = s.store;
    if (st == nullptr || st->count == 0 || j >= st->ncols + st->nrows) return 0.0;
    double top = 0.0;
    int32_t e = a > 0.0 ? st->head_le[j] : st->head_ge[j];
    for (int32_t walked = 0; e >= 0 && walked < FOLLOW_LIMIT; walked++) {
        const ImplicationEntry &im = st->entries[e];
        e = im.chain_next;
        work_counter_charge(s.work, 2.0);
        if (im.binary < 0 || im.column != j) continue;
        const double drop = a > 0.0 ? (s.ub[j] - im.bound) * a : (im.bound - s.lb[j]) * (-a);
        if (drop <= 1e-10) break;
        if (im.binary >= s.ncols) continue;
        const int32_t L = im.complemented ? im.binary : s.ncols + im.binary;
        top = std::fmax(top, add_weight(s, L, j, drop));
    }
    return top;
}

// Marks (value 1) or clears (value 0) the cliques of both tables that hold
// the literal of index L.
void mark_cliques(const LiftScan &s, int32_t L, int32_t value) {
    const int32_t lit = table_literal(L, s.ncols);
    int32_t offset = 0;
    for (const CliqueTable *t : s.tables) {
        if (table_used(t)) {
            for (int32_t e = first_occurrence(t, lit); e >= 0; e = t->entry_next[e]) {
                s.ws->clique_marks[offset + t->entry_clique[e]] = value;
                work_counter_charge(s.work, 1.0);
            }
            offset += t->count;
        }
    }
}

// Whether a clique of either table that holds the clique-table literal
// lit is marked.
bool in_marked_clique(const LiftScan &s, int32_t lit) {
    int32_t offset = 0;
    for (const CliqueTable *t : s.tables) {
        if (!table_used(t)) continue;
        for (int32_t e = first_occurrence(t, lit); e >= 0; e = t->entry_next[e]) {
            work_counter_charge(s.work, 1.0);
            if (s.ws->clique_marks[offset + t->entry_clique[e]] != 0) return true;
        }
        offset += t->count;
    }
    return false;
}

// Whether an implication triggered by the literal of index L holds column
// j at the bound where the entry a x_j is smallest.
bool implied_to_minimum(const LiftScan &s, int32_t L, int32_t j, double a) {
    const ImplicationStore *st = s.store;
    if (st == nullptr || st->count == 0) return false;
    const int32_t b = L < s.ncols ? L : L - s.ncols;
    int32_t e = L < s.ncols ? st->head_le[b] : st->head_ge[b];
    for (int32_t walked = 0; e >= 0 && walked < FOLLOW_LIMIT; walked++) {
        const ImplicationEntry &im = st->entries[e];
        e = im.literal_next;
        work_counter_charge(s.work, 2.0);
        if (im.binary != b || im.column != j) continue;
        if (im.sense == '>' && a < 0.0 && s.ub[j] - im.bound <= 1e-10) return true;
        if (im.sense == '<' && a > 0.0 && im.bound - s.lb[j] <= 1e-10) return true;
    }
    return false;
}

// Whether column j's bounds in the search domain differ from the global
// ones.
bool bounds_local(const ImplicationStore *st, const double *lb, const double *ub, int32_t j) {
    if (st == nullptr || st->global_lower.empty() || st->global_upper.empty() ||
        j >= st->ncols)
        return false;
    return lb[j] != st->global_lower[j] || ub[j] != st->global_upper[j];
}

int reserve_workspace(Env *env, CutLiftWorkspace *ws, int64_t nlit, int32_t n, int32_t cliques) {
    if (ws->literal_capacity < nlit) {
        KSM_TRY(ws->weight.reserve_zeroed(env, nlit));
        KSM_TRY(ws->mark.reserve_zeroed(env, nlit));
        KSM_TRY(ws->touched.reserve(env, nlit));
        KSM_TRY(ws->lifted.reserve(env, nlit));
        KSM_TRY(ws->key.reserve(env, nlit));
        KSM_TRY(ws->literals.reserve(env, nlit));
        KSM_TRY(ws->alive.reserve(env, nlit));
        ws->literal_capacity = nlit;
    }
    if (ws->clique_mark_capacity < cliques) {
        KSM_TRY(ws->clique_marks.reserve_zeroed(env, cliques));
        ws->clique_mark_capacity = cliques;
    }
    const int64_t rows = n > 0 ? n : 1;
    KSM_TRY(ws->range.reserve(env, rows));
    KSM_TRY(ws->head_ind.reserve(env, rows));
    KSM_TRY(ws->head_val.reserve(env, rows));
    KSM_TRY(ws->tail_keep.reserve(env, rows));
    KSM_TRY(ws->out_ind.reserve(env, rows + FOLLOW_LIMIT));
    KSM_TRY(ws->out_val.reserve(env, rows + FOLLOW_LIMIT));
    return 0;
}

}  // namespace

int cut_lift_workspace_create(Env *env, CutLiftWorkspace **ws) {
    *ws = env_new<CutLiftWorkspace>(env);
    return *ws == nullptr ? ERR_OUT_OF_MEMORY : 0;
}

void cut_lift_workspace_keep_tiny(CutLiftWorkspace *ws, int keep) {
    if (ws != nullptr) ws->keep_tiny = keep != 0;
}

void cut_lift_workspace_free(Env *env, CutLiftWorkspace **ws) {
    if (ws == nullptr) return;
    env_delete(env, *ws);
}

namespace {

// The row a lifting call works on, and what its steps find.
struct LiftRow {
    const int32_t *ind;
    const double *val;
    int32_t n;
    int32_t head;  // entries from head on are the tail
    // The rhs less the tail at its minimum side; then the rebuilt row's.
    double d = 0.0;
    double mn = 0.0;  // the head's activity bounds
    double mx = 0.0;
};

// The tail held at its minimum side and the head's ranges and activity
// bounds, the head sorted by range.  False when an entry has an infinite
// bound or the row cannot be violated.
bool hold_tail_and_head(const LiftScan &s, double rhs, LiftRow *r) {
    CutLiftWorkspace *ws = s.ws;
    const double *lb = s.lb, *ub = s.ub;
    double d = rhs;
    for (int32_t k = r->head; k < r->n; k++) {
        const int32_t j = r->ind[k];
        const double a = r->val[k];
        const double bound = a > 0.0 ? lb[j] : ub[j];
        if (std::fabs(bound) >= INF_BOUND) return false;
        d -= a * bound;
        ws->tail_keep[k - r->head] = 1;
    }
    double mn = 0.0, mx = 0.0;
    for (int32_t k = 0; k < r->head; k++) {
        const int32_t j = r->ind[k];
        const double a = r->val[k];
        if (std::fabs(lb[j]) >= INF_BOUND || std::fabs(ub[j]) >= INF_BOUND) return false;
        ws->head_ind[k] = j;
        ws->head_val[k] = a;
        ws->range[k] = (ub[j] - lb[j]) * std::fabs(a);
        mn = add_rounded(mn, a * (a > 0.0 ? lb[j] : ub[j]), false);
        mx = add_rounded(mx, a * (a > 0.0 ? ub[j] : lb[j]), true);
    }
    work_counter_charge(s.work, 3.0 * r->n);
    r->d = d;
    r->mn = mn;
    r->mx = mx;
    if (d - TOL4 > mx) return false;
    sort_dbl_desc_dbl_int(r->head, ws->range.data(), ws->head_val.data(), ws->head_ind.data());
    return true;
}

// The conflict weights of the literals over the head's entries, given up
// (false, the literals cleared) as soon as no literal can reach a slack.
bool conflict_weights(const LiftScan &s, const LiftRow &r) {
    CutLiftWorkspace *ws = s.ws;
    double U = r.mn, T = 0.0;
    for (int32_t k = 0; k < r.head; k++) {
        const int32_t j = ws->head_ind[k];
        const double a = ws->head_val[k], range = ws->range[k];
        U += range;
        if (range > SMALL) {
            const bool binary = s.types[j] == 'B' && s.lb[j] == 0.0 && s.ub[j] == 1.0;
            const double w = binary ? binary_entry_weights(s, j, a) : implied_entry_weights(s, j, a);
            T = std::fmax(T, w);
        }
        if (r.d - U + T <= SMALL) {
            clear_literals(ws);
            return false;
        }
    }
    return true;
}

// The literals that reach a slack, with their slacks as coefficients, by
// key (at most FOLLOW_LIMIT); the literals' weights cleared.  Their number.
int32_t slack_literals(const LiftScan &s, const LiftRow &r) {
    CutLiftWorkspace *ws = s.ws;
    const int32_t ncols = s.ncols;
    int32_t kept = 0;
    for (int32_t i = 0; i < ws->ntouched; i++) {
        const int32_t L = ws->touched[i];
        if (ws->mark[L] == -1) continue;
        const double sl = ws->weight[L] - r.mx + r.d;
        if (!(sl > SMALL)) continue;
        const int32_t j = L < ncols ? L : L - ncols;
        double omega = 1.0;
        if (s.xmin != nullptr && s.xmax != nullptr)
            omega = L < ncols ? s.xmax[j] : 1.0 - s.xmin[j];
        // Before any LP solution the ranges are empty (+-1e30).
        omega = std::fmin(std::fmax(omega, 0.0), 1.0);
        ws->literals[kept] = L;
        ws->lifted[kept] = sl;
        ws->key[kept++] = (omega + 1e-10) * sl;
    }
    work_counter_charge(s.work, 2.0 * ws->ntouched);
    clear_literals(ws);
    if (kept == 0) return 0;
    sort_dbl_desc_dbl_int(kept, ws->key.data(), ws->lifted.data(), ws->literals.data());
    return kept > FOLLOW_LIMIT ? FOLLOW_LIMIT : kept;
}

// The head, then a set of pairwise conflicting literals chosen greedily by
// key, into the workspace's out arrays (*out entries); the tail entries
// no chosen literal forces to their minimum side lose their keep flag.
// The number of literals chosen.
int32_t choose_literals(const LiftScan &s, LiftRow *r, int32_t kept, int32_t *out) {
    CutLiftWorkspace *ws = s.ws;
    const int32_t ncols = s.ncols;
    const int32_t ntail = r->n - r->head;
    for (int32_t i = 0; i < kept; i++) ws->alive[i] = 1;
    int32_t o = 0;
    for (int32_t k = 0; k < r->head; k++) {
        ws->out_ind[o] = r->ind[k];
        ws->out_val[o++] = r->val[k];
    }
    int32_t chosen = 0;
    for (int32_t i = 0; i < kept; i++) {
        if (!ws->alive[i]) continue;
        const int32_t L = ws->literals[i];
        const double sl = ws->lifted[i];
        const int32_t c = L < ncols ? L : L - ncols;
        ws->out_ind[o] = c;
        if (L < ncols) {
            ws->out_val[o++] = sl;
        } else {
            ws->out_val[o++] = -sl;
            r->d -= sl;
        }
        chosen++;
        bool last = true;
        for (int32_t q = i + 1; q < kept && last; q++)
            if (ws->alive[q]) last = false;
        if (last && ntail == 0) break;
        mark_cliques(s, L, 1);
        for (int32_t q = i + 1; q < kept; q++) {
            if (!ws->alive[q]) continue;
            if (!in_marked_clique(s, table_literal(ws->literals[q], ncols))) ws->alive[q] = 0;
        }
        for (int32_t t = 0; t < ntail; t++) {
            if (!ws->tail_keep[t]) continue;
            const int32_t j = r->ind[r->head + t];
            const double a = r->val[r->head + t];
            const bool binary = s.types[j] == 'B' && s.lb[j] == 0.0 && s.ub[j] == 1.0;
            // A literal of the entry's own column forces it to its minimum
            // side only when it is that side (its maximum-side literal lies
            // in every clique of the literal itself).
            bool forced;
            if (j == c) forced = L == (a > 0.0 ? ncols + j : j);
            else if (binary) forced = in_marked_clique(s, a > 0.0 ? j : ~j);
            else forced = implied_to_minimum(s, L, j, a);
            if (!forced) ws->tail_keep[t] = 0;
        }
        mark_cliques(s, L, 0);
    }
    *out = o;
    return chosen;
}

// The rebuilt row in the out arrays: the kept tail entries after the out
// entries, terms of one column merged, fixed columns and (unless the
// workspace keeps them) tiny coefficients moved into r->d.  Its length;
// *is_local when a column's bounds are local.
int32_t rebuild_row(const LiftScan &s, LiftRow *r, int32_t out, bool *is_local) {
    CutLiftWorkspace *ws = s.ws;
    const double *lb = s.lb, *ub = s.ub;
    const int32_t ntail = r->n - r->head;
    double d = r->d;
    for (int32_t t = 0; t < ntail; t++) {
        if (!ws->tail_keep[t]) continue;
        const int32_t j = r->ind[r->head + t];
        const double a = r->val[r->head + t];
        d += a * (a > 0.0 ? lb[j] : ub[j]);
        ws->out_ind[out] = j;
        ws->out_val[out++] = a;
    }
    bool local = false;
    for (int32_t k = 0; k < r->n && !local; k++)
        if (bounds_local(s.store, lb, ub, r->ind[k])) local = true;
    int count = out;
    merge_sparse_terms(&count, ws->out_ind.data(), ws->out_val.data(), 1e-13, nullptr, 0);
    int32_t m = 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = ws->out_ind[k];
        const double a = ws->out_val[k];
        if (bounds_local(s.store, lb, ub, j)) local = true;
        if (ub[j] - lb[j] <= 1e-13) {
            d -= a * lb[j];
            continue;
        }
        if (std::fabs(a) < 1e-10 && !ws->keep_tiny) {
            // Every column left has finite bounds (the head's were checked,
            // the literals are binaries).
            d -= a * (a > 0.0 ? lb[j] : ub[j]);
            continue;
        }
        ws->out_ind[m] = j;
        ws->out_val[m++] = a;
    }
    work_counter_charge(s.work, 3.0 * count);
    r->d = d;
    *is_local = local;
    return m;
}

}  // namespace

int lift_cut_by_conflicts(Env *env, MipSearch *search, CutLiftWorkspace *ws,
                          const CutLiftCall *call, const CutRowArrays *row, int32_t *nlifted,
                          WorkCounter *work, int *local) {
    int32_t *len = row->len;
    EnvArray<int32_t> *ind = row->ind;
    EnvArray<double> *val = row->val;
    if (nlifted != nullptr) *nlifted = 0;
    if (local != nullptr) *local = 0;
    const int32_t n = *len;
    if (search == nullptr || ws == nullptr || n <= 0) return 0;
    const Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    if (model->data->num_vars > 1000000000) return 0;
    const int32_t ncols = model->data->num_vars;
    LiftScan s{};
    s.ws = ws;
    s.tables[0] = search->parts.cliques[0];
    s.tables[1] = search->parts.cliques[1];
    const ImplicationTable *itab = search->parts.implications;
    s.store = itab != nullptr ? itab->store : nullptr;
    s.ncols = ncols;
    s.lb = mip_domain_lb(search);
    s.ub = mip_domain_ub(search);
    s.types = mip_column_types(search);
    s.xmin = call->xmin;
    s.xmax = call->xmax;
    s.exclude = call->exclude;
    s.work = work;
    const bool any_implication = s.store != nullptr && s.store->count > 0;
    if (!table_used(s.tables[0]) && !table_used(s.tables[1]) && !any_implication) return 0;
    if (s.lb == nullptr || s.ub == nullptr || s.types == nullptr) return 0;
    LiftRow r;
    r.n = n;
    r.head = call->head < 0 || call->head > n ? n : call->head;
    const int32_t cliques = (table_used(s.tables[0]) ? s.tables[0]->count : 0) +
                            (table_used(s.tables[1]) ? s.tables[1]->count : 0);
    KSM_TRY(reserve_workspace(env, ws, 2 * int64_t(ncols), n, cliques));
    r.ind = ind->data();
    r.val = val->data();

    if (!hold_tail_and_head(s, *row->rhs, &r)) return 0;
    if (!conflict_weights(s, r)) return 0;
    const int32_t kept = slack_literals(s, r);
    if (kept == 0) return 0;
    int32_t out = 0;
    const int32_t chosen = choose_literals(s, &r, kept, &out);
    bool is_local = false;
    const int32_t m = rebuild_row(s, &r, out, &is_local);
    if (m > ind->capacity() || m > val->capacity()) {
        if (!call->write_back) return 0;
        KSM_TRY(ind->grow(env, m));
        KSM_TRY(val->grow(env, m));
    }
    for (int32_t k = 0; k < m; k++) {
        (*ind)[k] = ws->out_ind[k];
        (*val)[k] = ws->out_val[k];
    }
    *len = m;
    *row->rhs = r.d;
    if (nlifted != nullptr) *nlifted = chosen;
    if (local != nullptr) *local = is_local ? 1 : 0;
    return 0;
}
