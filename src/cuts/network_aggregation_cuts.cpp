// Network super-node aggregation cuts.
//
// Validity.  An accepted row r with orientation o_r is read as o_r times
// the row, its sense exchanged ('<' and '>') for o_r = -1.  A super-node
// is a set of accepted rows, and its row the sum of their oriented rows:
// '<' rows add to a '<' row, an equation keeps the other sense, two
// equations give an equation; a '<' and a '>' row are never added.  Such a
// sum holds at every point of the node.  The cut candidate relaxes it to
// binaries over the node's bounds, implications and variable-bound
// expressions (each substitution moves the row's activity down, so the
// relaxed row holds too) and strengthens it with the shared derivation
// over the node's bounds; it is filed local to the node's subtree when it
// rests on node bounds below the root.
#include "cuts/network_aggregation_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/cover_cuts.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/variable_bound_tables.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/union_find.h"
#include "runtime/work.h"

namespace {

constexpr int8_t ROW_UNVISITED = 0;
constexpr int8_t ROW_EXCLUDED = 2;
constexpr char SENSE_NONE = 0;

// One super-node: its first row and, once merged, its own row.
struct SuperNode {
    int32_t first = -1;  // first row, -1 once merged into another
    char sense = SENSE_NONE;
    double rhs = 0.0;
    int32_t *col = nullptr;  // owned; capacity 0: still its single model row
    double *val = nullptr;
    int32_t len = 0;
    int32_t cap = 0;
};

struct AggregationState {
    Env *env = nullptr;
    EnvArray<int8_t> state;      // per row: ROW_ states or the orientation +1 / -1
    EnvArray<int32_t> accepted;  // per row
    EnvArray<int32_t> counted;   // per column: rows not excluded holding it
    EnvArray<int32_t> design;    // per column: 1 for a design arc
    EnvArray<double> design_value;
    EnvArray<int32_t> vb;        // per column
    EnvArray<int32_t> plus_end;  // per column
    EnvArray<int32_t> minus_end;
    EnvArray<int32_t> queue;     // rows
    EnvArray<int32_t> arcs;      // arc columns
    EnvArray<double> keys;
    EnvArray<int32_t> node_of;   // per row: super-node, -1 none
    EnvArray<int32_t> next_row;  // per row
    EnvArray<SuperNode> nodes;   // per accepted row
    int32_t node_count = 0;
    EnvArray<int32_t> comp_cols;  // per row (at the component's root)
    EnvArray<int32_t> comp_rows;
    EnvArray<int32_t> stamp;      // per column
    EnvArray<int32_t> pos;        // per column, -1 between merges
    EnvArray<int32_t> relax_pos;  // per column and row slack, zeroed once
    EnvArray<int32_t> relax_ind;  // per column
    EnvArray<double> relax_val;
    EnvArray<int32_t> side_col;   // a model row read as a side
    EnvArray<double> side_val;
    // The row-derived variable bounds at the separation point, integer
    // columns allowed as terms (the packed arrays owned here).
    EnvArray<int32_t> vlb_entry, vub_entry, vlb_source, vub_source;
    VarBoundTables tables;
    ~AggregationState() {
        env_free(env, tables.packed_int);
        env_free(env, tables.packed_val);
        for (int32_t k = 0; k < node_count; k++) {
            env_free(env, nodes[k].col);
            env_free(env, nodes[k].val);
        }
    }
};

int sign_of(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

bool unit_arc(const AggregationState *s, int32_t c, double a) {
    return s->design[c] != 0 && std::fabs(std::fabs(a) - 1.0) < 1e-10;
}

// Numbers the accepted rows, each its own super-node of its oriented
// sense (the sense its stored coefficients read with: a '>' row the
// model stores negated is a '<' row).
void network_init_super_nodes(AggregationState *s, const ModelData *d, int32_t m,
                              const double *rhs, WorkCounter *work) {
    s->node_count = 0;
    for (int32_t r = 0; r < m; r++) {
        s->node_of[r] = -1;
        s->next_row[r] = -1;
        if (s->accepted[r] == 0) continue;
        const int32_t o = s->state[r];
        SuperNode &sn = s->nodes[s->node_count];
        sn = SuperNode{};
        sn.first = r;
        char sense = model_row_stored_sense(d, r);
        if (o < 0 && sense == '<') sense = '>';
        else if (o < 0 && sense == '>') sense = '<';
        sn.sense = sense;
        sn.rhs = o * rhs[r];
        s->node_of[r] = s->node_count++;
    }
    work_counter_charge(work, 1.0 * m + 4.0 * s->node_count);
}

// Merges the super-node of the minus end q into that of the plus end p,
// with D the distinct columns of their component (a bound on any union
// inside it).  0 or 10001.
int network_merge_super_nodes(AggregationState *s, const ModelData *d, int32_t p, int32_t q,
                              int32_t D, WorkCounter *work) {
    const LinearMatrix &mat = d->matrix;
    SuperNode &A = s->nodes[s->node_of[p]];
    SuperNode &B = s->nodes[s->node_of[q]];
    int32_t *pos = s->pos.data();
    // B's side as columns and coefficients (times its orientation when it
    // is still a model row).
    const int32_t *bcol;
    const double *bval;
    int32_t blen;
    double bmul;
    if (B.cap > 0) {
        bcol = B.col;
        bval = B.val;
        blen = B.len;
        bmul = 1.0;
    } else {
        bcol = mat.row_col + mat.row_beg[q];
        bval = mat.row_coef + mat.row_beg[q];
        blen = int32_t(mat.row_end[q] - mat.row_beg[q]);
        bmul = s->state[q];
    }
    // A's row into arrays of capacity D: its own, B's when A has none, or
    // new ones.
    if (A.cap == 0) {
        const int32_t alen = int32_t(mat.row_end[p] - mat.row_beg[p]);
        const double amul = s->state[p];
        int32_t *col = nullptr;
        double *val = nullptr;
        int32_t cap = 0;
        if (B.cap > 0) {
            // B's arrays become A's: B's entries move to the side buffer.
            for (int32_t k = 0; k < blen; k++) {
                s->side_col[k] = bcol[k];
                s->side_val[k] = bval[k];
            }
            bcol = s->side_col.data();
            bval = s->side_val.data();
            col = B.col;
            val = B.val;
            cap = B.cap;
            B.col = nullptr;
            B.val = nullptr;
            B.cap = 0;
            work_counter_charge(work, 2.0 * blen);
        } else {
            const int32_t want = std::max(D, 1);
            KSM_TRY(env_array_resize(s->env, col, want));
            if (env_array_resize(s->env, val, want) != 0) {
                env_free(s->env, col);
                return ERR_OUT_OF_MEMORY;
            }
            cap = want;
        }
        for (int32_t k = 0; k < alen; k++) {
            col[k] = mat.row_col[mat.row_beg[p] + k];
            val[k] = amul * mat.row_coef[mat.row_beg[p] + k];
        }
        work_counter_charge(work, 2.5 * alen);
        A.col = col;
        A.val = val;
        A.len = alen;
        A.cap = cap;
    }
    for (int32_t k = 0; k < A.len; k++) pos[A.col[k]] = k;
    int32_t len = A.len;
    for (int32_t k = 0; k < blen; k++) {
        const int32_t c = bcol[k];
        const double v = bmul * bval[k];
        if (pos[c] >= 0) {
            A.val[pos[c]] += v;
            continue;
        }
        if (len == A.cap) {
            // The component's count bounds every union; grow all the same
            // rather than lose an entry of the sum.
            const int32_t grown = 2 * A.cap + 1;
            if (env_array_resize(s->env, A.col, grown) != 0 ||
                env_array_resize(s->env, A.val, grown) != 0) {
                for (int32_t t = 0; t < len; t++) pos[A.col[t]] = -1;
                return ERR_OUT_OF_MEMORY;
            }
            A.cap = grown;
        }
        pos[c] = len;
        A.col[len] = c;
        A.val[len++] = v;
    }
    work_counter_charge(work, 5.0 * len + 2.0 * (A.len + blen));
    for (int32_t k = 0; k < len; k++) pos[A.col[k]] = -1;
    int32_t kept = 0;
    for (int32_t k = 0; k < len; k++) {
        if (std::fabs(A.val[k]) <= 1e-10) continue;
        A.col[kept] = A.col[k];
        A.val[kept++] = A.val[k];
    }
    A.len = kept;
    work_counter_charge(work, 4.0 * len);
    // B's own arrays, if any are left, go.
    env_free_clear(s->env, B.col);
    env_free_clear(s->env, B.val);
    B.cap = 0;
    B.len = 0;
    // The sense of the sum.
    if (A.sense != B.sense) {
        if (A.sense == '=') A.sense = B.sense;
        else if (B.sense != '=') A.sense = SENSE_NONE;
    }
    A.rhs += B.rhs;
    if (A.sense == '>') {
        for (int32_t k = 0; k < A.len; k++) A.val[k] = -A.val[k];
        A.rhs = -A.rhs;
        A.sense = '<';
        work_counter_charge(work, 1.0 * A.len);
    }
    // B's rows join A's list.
    const int32_t a_index = s->node_of[p];
    int32_t last = A.first, walked = 0;
    while (s->next_row[last] >= 0) {
        last = s->next_row[last];
        walked++;
    }
    s->next_row[last] = B.first;
    int32_t moved = 0;
    for (int32_t r = B.first; r >= 0; r = s->next_row[r], moved++) s->node_of[r] = a_index;
    B.first = -1;
    work_counter_charge(work, 1.0 * walked + 2.0 * moved);
    return 0;
}

// The relaxed row strengthened over the node's bounds and added when the
// point violates it by more than 0.05.
int network_check_add_cut(const CutRound *round, const CoverRelaxContext *ctx, int32_t len,
                          int32_t *ind, double *val, double rhs, int32_t local,
                          WorkCounter *work) {
    int changed = 0;
    DerivedRow derived{.len = len, .ind = ind, .val = val, .rhs = rhs, .lb = ctx->lb, .ub = ctx->ub,
                       .vtype = ctx->types};
    KSM_TRY(derive_cut_from_row(ctx->env, &derived, 0, CUT_DERIVE_FULL, &changed, work));
    len = derived.len;
    rhs = derived.rhs;
    if (len <= 0) return 0;
    const double *x = round->point;
    double activity = 0.0;
    for (int32_t k = 0; k < len; k++) activity += val[k] * x[ind[k]];
    work_counter_charge(work, 3.0 * len);
    if (!(activity - rhs > 0.05)) return 0;
    if (local != 0 || round->depth > 0)
        KSM_TRY(add_local_cut_to_pool(round->node, round->node, len, ind, val, '<', rhs,
                                      CUT_NETWORK, work));
    else
        KSM_TRY(add_cut_to_pool(round->node, len, ind, val, '<', rhs, CUT_NETWORK, work));
    if (round->found != nullptr) (*round->found)++;
    return 0;
}

// A super-node's row as a cut candidate, read with the sign (1, or -1
// for the other reading of an equation).
int separate_super_node(AggregationState *s, const CutRound *round, CoverRelaxContext *ctx,
                        const SuperNode &A, double sign, WorkCounter *work) {
    CoverRelaxedRow out;
    out.ind = s->relax_ind.data();
    out.val = s->relax_val.data();
    const int32_t count = cover_relax_row(ctx, -1, A.len, A.col, A.val, A.rhs, sign,
                                          s->relax_pos.data(), &out, work);
    if (count <= 0) return 0;
    return network_check_add_cut(round, ctx, out.count, out.ind, out.val, out.rhs, out.local,
                                 work);
}

// Marks the rows the network cannot use as excluded in s->state: long
// rows, variable-bound rows (continuous and other columns, tight at the
// bounds that push them apart), and split rows (continuous '=' rows with
// zero right-hand side, one entry of a sign and a crowded column).
void network_exclude_rows(AggregationState *s, const ModelData *d, const char *types,
                          WorkCounter *work) {
    const LinearMatrix &mat = d->matrix;
    const int32_t m = d->num_constrs;
    int8_t *state = s->state.data();
    const double *mlb = d->lin.lb;
    const double *mub = d->lin.ub;
    const char *sense = d->lin.sense;
    const double *rhs = d->lin.rhs;
    const double limit = std::min(100.0 * double(d->num_nzs) / double(m), 2e9);
    const int64_t L = int64_t(limit);
    for (int32_t r = 0; r < m; r++) {
        const int64_t beg = mat.row_beg[r], end = mat.row_end[r];
        if (end - beg > L) {
            state[r] = ROW_EXCLUDED;
            continue;
        }
        if (sense[r] == '=') continue;
        int32_t cont = 0, other = 0;
        for (int64_t q = beg; q < end; q++) {
            if (types[mat.row_col[q]] == 'C') cont++;
            else other++;
        }
        if (cont == 0 || other == 0) continue;
        double act = 0.0;
        for (int64_t q = beg; q < end; q++) {
            const int32_t c = mat.row_col[q];
            const double a = mat.row_coef[q];
            const bool high = types[c] != 'C';
            act += a * ((a > 0.0) == high ? mub[c] : mlb[c]);
        }
        work_counter_charge(work, 5.0 * double(end - beg) + 5.0);
        if (std::fabs(rhs[r] - act) < 1e-6) state[r] = ROW_EXCLUDED;
    }
    work_counter_charge(work, 3.0 * m);
    for (int32_t r = 0; r < m; r++) {
        if (state[r] == ROW_EXCLUDED) continue;
        for (int64_t q = mat.row_beg[r]; q < mat.row_end[r]; q++) s->counted[mat.row_col[q]]++;
        work_counter_charge(work, 2.0 * double(mat.row_end[r] - mat.row_beg[r]) + 3.0);
    }
    for (int32_t r = 0; r < m; r++) {
        if (state[r] == ROW_EXCLUDED || sense[r] != '=' || rhs[r] != 0.0) continue;
        int32_t neg = 0, pos = 0;
        bool all_cont = true, crowded = false;
        for (int64_t q = mat.row_beg[r]; q < mat.row_end[r]; q++) {
            const int32_t c = mat.row_col[q];
            all_cont = all_cont && types[c] == 'C';
            if (mat.row_coef[q] < 0.0) neg++;
            else if (mat.row_coef[q] > 0.0) pos++;
            crowded = crowded || s->counted[c] > 2;
        }
        work_counter_charge(work, 4.0 * double(mat.row_end[r] - mat.row_beg[r]) + 4.0);
        if (all_cont && (neg == 1 || pos == 1) && crowded) state[r] = ROW_EXCLUDED;
    }
}

// The design arcs in s->design with their design values: a column with a
// switching binary, else one with a row-derived upper bound.
void network_design_arcs(AggregationState *s, const ImplicationStore *store, const double *x,
                         const VarBoundTables *tables, int32_t n, WorkCounter *work) {
    int32_t *vb = s->vb.data();
    for (int32_t j = 0; j < n; j++) vb[j] = -1;
    variable_upper_bound_pairs(store, x, vb, n, nullptr, work);
    for (int32_t j = 0; j < n; j++) {
        if (vb[j] >= 0 && vb[j] < n) {
            s->design[j] = 1;
            s->design_value[j] = x[vb[j]];
        } else if (tables != nullptr && tables->upper_entry != nullptr &&
                   tables->upper_entry[j] >= 0) {
            const int32_t p = tables->upper_entry[j];
            const int32_t t = tables->packed_int[p];
            double v = 0.0;
            for (int32_t k = 1; k <= t; k++) v += x[tables->packed_int[p + k]];
            s->design[j] = 1;
            s->design_value[j] = v;
            work_counter_charge(work, 3.0 * t);
        }
    }
    work_counter_charge(work, 5.0 * n);
}

// Network detection, breadth-first from each row with two unit arcs: a
// row is accepted (s->accepted) when its unit arcs keep the orientation
// of the accepted rows they share; s->state holds each row's orientation
// or its exclusion.  Whether a row was accepted.
bool network_detect(AggregationState *s, const ModelData *d, WorkCounter *work) {
    const LinearMatrix &mat = d->matrix;
    const int32_t m = d->num_constrs;
    int8_t *state = s->state.data();
    int32_t any_accepted = 0;
    for (int32_t r = 0; r < m; r++) {
        if (state[r] != ROW_UNVISITED) continue;
        int32_t units = 0;
        for (int64_t q = mat.row_beg[r]; q < mat.row_end[r]; q++)
            if (unit_arc(s, mat.row_col[q], mat.row_coef[q])) units++;
        work_counter_charge(work, 3.0 * double(mat.row_end[r] - mat.row_beg[r]));
        if (units < 2) continue;
        state[r] = 1;
        int32_t head = 0, tail = 0;
        s->queue[tail++] = r;
        while (head < tail) {
            const int32_t row = s->queue[head++];
            const int32_t o = state[row];
            double scanned = 0.0;
            bool ok = true;
            for (int64_t q = mat.row_beg[row]; q < mat.row_end[row] && ok; q++) {
                const int32_t c = mat.row_col[q];
                const double a = mat.row_coef[q];
                if (!unit_arc(s, c, a)) continue;
                for (int64_t e = mat.col_beg[c]; e < mat.col_beg[c] + mat.col_len[c]; e++) {
                    const int32_t t = mat.row_ind[e];
                    scanned += 1.0;
                    if (t == row || s->accepted[t] == 0 || !unit_arc(s, c, mat.coef[e])) continue;
                    if (sign_of(a * o) == sign_of(mat.coef[e] * state[t])) {
                        ok = false;
                        break;
                    }
                }
            }
            const double entries = double(mat.row_end[row] - mat.row_beg[row]);
            work_counter_charge(work, 4.0 * scanned + 6.0 * entries + 5.0);
            if (!ok) {
                state[row] = ROW_EXCLUDED;
                continue;
            }
            s->accepted[row] = 1;
            any_accepted = 1;
            scanned = 0.0;
            for (int64_t q = mat.row_beg[row]; q < mat.row_end[row]; q++) {
                const int32_t c = mat.row_col[q];
                const double a = mat.row_coef[q];
                if (!unit_arc(s, c, a)) continue;
                for (int64_t e = mat.col_beg[c]; e < mat.col_beg[c] + mat.col_len[c]; e++) {
                    const int32_t t = mat.row_ind[e];
                    scanned += 1.0;
                    if (t == row || state[t] != ROW_UNVISITED || !unit_arc(s, c, mat.coef[e]))
                        continue;
                    state[t] = int8_t(-sign_of(a * o) * sign_of(mat.coef[e]));
                    s->queue[tail++] = t;
                }
            }
            work_counter_charge(work, 4.0 * scanned + 6.0 * entries);
        }
    }
    work_counter_charge(work, 4.0 * m);
    return any_accepted != 0;
}

// The arc ends among the accepted rows (s->plus_end, s->minus_end) of
// the design arcs, which go to s->arcs with their design values as keys.
// Returns their count.
int32_t network_arc_ends(AggregationState *s, const ModelData *d, WorkCounter *work) {
    const LinearMatrix &mat = d->matrix;
    const int32_t n = d->num_vars;
    const int8_t *state = s->state.data();
    int32_t A = 0;
    for (int32_t j = 0; j < n; j++) {
        s->plus_end[j] = -1;
        s->minus_end[j] = -1;
        if (s->design[j] == 0) continue;
        bool bad = false;
        for (int64_t e = mat.col_beg[j]; e < mat.col_beg[j] + mat.col_len[j]; e++) {
            const int32_t t = mat.row_ind[e];
            if (s->accepted[t] == 0 || !unit_arc(s, j, mat.coef[e])) continue;
            int32_t &end = mat.coef[e] * state[t] > 0.0 ? s->plus_end[j] : s->minus_end[j];
            if (end >= 0) bad = true;
            end = t;
        }
        work_counter_charge(work, 3.0 * mat.col_len[j] + 4.0);
        if (bad || s->plus_end[j] < 0 || s->minus_end[j] < 0) {
            s->plus_end[j] = -1;
            s->minus_end[j] = -1;
            continue;
        }
        s->arcs[A] = j;
        s->keys[A++] = s->design_value[j];
    }
    return A;
}

}  // namespace

int separate_network_aggregation_cuts(const CutRound *round, WorkCounter *work) {
    if (round == nullptr || round->node == nullptr || round->search == nullptr ||
        round->point == nullptr)
        return 0;
    MipSearch *search = round->search;
    Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    const LinearMatrix &mat = d->matrix;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (n == 0 || m == 0 || mat.row_beg == nullptr || mat.row_end == nullptr) return 0;
    const ImplicationTable *table = search->parts.implications;
    const ImplicationStore *store = table != nullptr ? table->store : nullptr;
    const char *types = mip_working_types(search);
    if (store == nullptr || types == nullptr) return 0;
    CoverRelaxContext ctx;
    if (cover_context_for_round(round, &ctx) != 0) return 0;
    // The candidates are relaxed without the point.
    ctx.x = nullptr;
    ctx.use_sources = 0;
    const double *x = round->point;
    Env *env = search->header.env;

    Timer timer;
    timer_init_start(&timer, work, 0);
    timer_set_limit(&timer, 0.1 * mip_timer_sum(search, -1, work) + 1e8);

    AggregationState s;
    s.env = env;
    const int64_t cols = std::max(n, 1), rows = std::max(m, 1);
    KSM_TRY(s.state.reserve(env, rows));
    for (EnvArray<int32_t> *a : {&s.accepted, &s.queue, &s.node_of, &s.next_row, &s.comp_cols,
                                 &s.comp_rows})
        KSM_TRY(a->reserve(env, rows));
    for (EnvArray<int32_t> *a : {&s.counted, &s.design, &s.vb, &s.plus_end, &s.minus_end,
                                 &s.arcs, &s.stamp, &s.pos, &s.relax_ind, &s.side_col})
        KSM_TRY(a->reserve(env, cols));
    for (EnvArray<double> *a : {&s.design_value, &s.keys, &s.relax_val, &s.side_val})
        KSM_TRY(a->reserve(env, cols));
    KSM_TRY(s.nodes.reserve(env, rows));
    KSM_TRY(s.relax_pos.reserve_zeroed(env, cols + rows));
    for (EnvArray<int32_t> *a : {&s.vlb_entry, &s.vub_entry, &s.vlb_source, &s.vub_source})
        KSM_TRY(a->reserve(env, cols));
    s.tables.lower_entry = s.vlb_entry.data();
    s.tables.upper_entry = s.vub_entry.data();
    s.tables.lower_source = s.vlb_source.data();
    s.tables.upper_source = s.vub_source.data();
    KSM_TRY(build_variable_bound_tables(search, x, 0, round->best_lower_implication,
                                        round->best_upper_implication, &s.tables));
    const VarBoundTables *tables =
        s.tables.packed_int != nullptr && s.tables.packed_val != nullptr ? &s.tables : nullptr;
    // The candidates are relaxed over these tables.
    ctx.tables = tables;
    int8_t *state = s.state.data();
    for (int32_t r = 0; r < m; r++) {
        state[r] = ROW_UNVISITED;
        s.accepted[r] = 0;
    }
    for (int32_t j = 0; j < n; j++) {
        s.design[j] = 0;
        s.counted[j] = 0;
        s.pos[j] = -1;
    }
    work_counter_charge(work, 2.0 * n);

    network_exclude_rows(&s, d, types, work);
    network_design_arcs(&s, store, x, tables, n, work);
    if (!network_detect(&s, d, work)) return 0;
    const int32_t A = network_arc_ends(&s, d, work);
    if (A == 0) return 0;

    network_init_super_nodes(&s, d, m, d->lin.rhs, work);
    sort_dbl_desc_int(A, s.keys.data(), s.arcs.data());
    work_counter_charge(work, 2.0 * n + A);

    // Components of the arcs and their distinct columns.
    UnionFind *uf = nullptr;
    KSM_TRY(union_find_create(env, &uf, m, nullptr, nullptr));
    for (int32_t k = 0; k < A; k++) {
        const int32_t c = s.arcs[k];
        union_find_join(uf, s.plus_end[c], s.minus_end[c]);
    }
    work_counter_charge(work, 3.0 * A);
    for (int32_t r = 0; r < m; r++) {
        s.comp_cols[r] = 0;
        s.comp_rows[r] = 0;
    }
    for (int32_t j = 0; j < n; j++) s.stamp[j] = -1;
    for (int32_t r = 0; r < m; r++) {
        if (s.accepted[r] == 0) continue;
        const int32_t root = union_find_root(uf, r);
        s.comp_rows[root]++;
        for (int64_t q = mat.row_beg[r]; q < mat.row_end[r]; q++) {
            const int32_t c = mat.row_col[q];
            if (s.stamp[c] == root) continue;
            s.stamp[c] = root;
            s.comp_cols[root]++;
        }
        work_counter_charge(work, 2.0 * double(mat.row_end[r] - mat.row_beg[r]) + 3.0);
    }

    // Contraction in the order of decreasing design value.
    int rc = 0;
    int32_t taken = 0;
    for (int32_t k = 0; k < A && rc == 0; k++) {
        const int32_t c = s.arcs[k];
        const int32_t p = s.plus_end[c], q = s.minus_end[c];
        const int32_t root = union_find_root(uf, p);
        int32_t &D = s.comp_cols[root];
        if (D == 0 || 6.0 * double(D) * double(s.comp_rows[root]) >= 1e10) {
            D = 0;
            continue;
        }
        if (timer_limit_reached(&timer, work)) break;
        taken++;
        const int32_t ia = s.node_of[p], ib = s.node_of[q];
        if (ia == ib) continue;
        const char sa = s.nodes[ia].sense, sb = s.nodes[ib].sense;
        if ((sa == '<' && sb == '>') || (sa == '>' && sb == '<')) continue;
        rc = network_merge_super_nodes(&s, d, p, q, D, work);
        if (rc != 0) break;
        const SuperNode &sn = s.nodes[ia];
        if (sn.len <= 0 || sn.sense == SENSE_NONE) continue;
        rc = separate_super_node(&s, round, &ctx, sn, 1.0, work);
        if (rc == 0 && sn.sense == '=') rc = separate_super_node(&s, round, &ctx, sn, -1.0, work);
    }
    work_counter_charge(work, 11.0 * taken + 2.0 * m);
    union_find_free(env, &uf);
    return rc;
}
