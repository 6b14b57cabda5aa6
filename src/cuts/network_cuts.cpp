// Tree cuts of single-commodity flow networks.
//
// Recognition.  A node row is an equality row of coefficients +-1 of
// which at least half the columns have a switching binary (x <= u y, y
// binary).  Rows are taken in index order and each gets an orientation
// o = +-1 such that a column already held by an accepted row appears
// with the opposite oriented sign here; a row whose columns ask for both
// orientations, or that holds a column of two accepted rows already, is
// no node row.  Every column of a node row is an arc: inner with two
// ends, or a supply, demand or outside arc with one.
//
// Validity.  For a set S of node rows the sum of o_r times row r is an
// equation that every point of the node satisfies; an arc with both ends
// in S cancels in it.  Read as a '<=' row, it is a single-node flow set,
// and its lifted flow cover cut holds for every point of the node.  The
// capacities and the columns moved to a bound come from the node's
// bounds, so a cut found below the root is filed local to the node's
// subtree.
#include "cuts/network_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/aggregation_context.h"
#include "cuts/aggregation_cut_forms.h"
#include "cuts/fixed_charge_row_cuts.h"
#include "cuts/network_aggregation_cuts.h"
#include "cuts/separator_rows.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_loop_ask.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/plugin_tables.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

constexpr double ABSENT = AGG_ABSENT;
constexpr double CAP_LIMIT = 1e6;

// The working data of one call.
struct NetworkState {
    EnvArray<int32_t> vb;           // switching binary per column, -1 none
    EnvArray<int32_t> orient;       // per row: 0, or the orientation of a node row
    EnvArray<int32_t> arc;          // per column: arc state, then arc index (-1 none)
    EnvArray<int32_t> arcs;         // arc columns
    EnvArray<int32_t> ends;         // 2 per column
    EnvArray<double> cap_lb;        // per column
    EnvArray<double> cap_ub;        // per column
    EnvArray<double> score;         // per arc
    EnvArray<int32_t> label;        // per row: component label
    EnvArray<int32_t> visit;        // per row: stamp of the last walk that reached it
    EnvArray<int32_t> forest;       // per column
    EnvArray<int32_t> queue;        // rows of a walk
    EnvArray<double> buffer;        // per column, ABSENT when untouched
    EnvArray<int32_t> touched;      // columns of the buffer
    EnvArray<int32_t> cut_ind;      // per column
    EnvArray<double> cut_dense;     // per column, ABSENT when empty
    EnvArray<double> cut_val;       // per column
    // Scratch of the flow cover form, one slot per row entry.
    EnvArray<int32_t> arc_flags;
    EnvArray<double> scratch[7];
    EnvArray<int32_t> order;
};

int allocate(NetworkState *s, Env *env, int32_t n, int32_t m) {
    const int64_t cols = std::max(n, 1), rows = std::max(m, 1);
    for (EnvArray<int32_t> *a : {&s->vb, &s->arc, &s->arcs, &s->forest, &s->touched, &s->cut_ind,
                                 &s->arc_flags, &s->order})
        KSM_TRY(a->reserve(env, cols));
    KSM_TRY(s->ends.reserve(env, 2 * cols));
    for (EnvArray<int32_t> *a : {&s->orient, &s->label, &s->visit, &s->queue})
        KSM_TRY(a->reserve(env, rows));
    for (EnvArray<double> *a : {&s->cap_lb, &s->cap_ub, &s->score, &s->buffer, &s->cut_dense,
                                &s->cut_val})
        KSM_TRY(a->reserve(env, cols));
    for (EnvArray<double> &a : s->scratch) KSM_TRY(a.reserve(env, cols));
    return 0;
}

// The rows reachable from start over forest arcs, start first, into the
// queue; each gets the stamp.  The number of rows.
int32_t walk_tree(NetworkState *s, const LinearMatrix &mat, int32_t start, int32_t stamp,
                  WorkCounter *work) {
    int32_t *queue = s->queue.data();
    int32_t *visit = s->visit.data();
    const int32_t *forest = s->forest.data();
    const int32_t *ends = s->ends.data();
    int32_t head = 0, tail = 0;
    queue[tail++] = start;
    visit[start] = stamp;
    double entries = 0.0;
    while (head < tail) {
        const int32_t r = queue[head++];
        for (int64_t q = mat.row_beg[r]; q < mat.row_end[r]; q++) {
            const int32_t c = mat.row_col[q];
            if (forest[c] == 0) continue;
            for (int32_t e = 0; e < 2; e++) {
                const int32_t t = ends[2 * c + e];
                if (t >= 0 && visit[t] != stamp) {
                    visit[t] = stamp;
                    queue[tail++] = t;
                }
            }
        }
        entries += double(mat.row_end[r] - mat.row_beg[r]);
    }
    work_counter_charge(work, 5.0 * entries + 3.0 * tail);
    return tail;
}

// Whether a cut found at this node must stay in its subtree.
bool needs_local(const MipNode *node) {
    return node->record != nullptr && node->record->depth > 0;
}

// The flow balance of the rows in the queue (count rows) handed to the
// flow cover form; the cut it gives is added.  *added is set when one was.
int cut_from_node_set(NetworkState *s, MipNode *node, const ModelData *d, int32_t count,
                      const double *x, const char *types, double infbound, double int_tol,
                      int32_t *added, WorkCounter *work) {
    *added = 0;
    const LinearMatrix &mat = d->matrix;
    double *buf = s->buffer.data();
    int32_t *touched = s->touched.data();
    int32_t nt = 0;
    double beta = 0.0;
    double entries = 0.0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t r = s->queue[k];
        const double o = s->orient[r];
        for (int64_t q = mat.row_beg[r]; q < mat.row_end[r]; q++) {
            const int32_t c = mat.row_col[q];
            const double v = o * mat.row_coef[q];
            if (buf[c] == ABSENT) {
                touched[nt++] = c;
                buf[c] = v;
            } else {
                buf[c] += v;
                if (buf[c] == ABSENT) buf[c] = 0.0;
            }
        }
        beta += o * d->lin.rhs[r];
        entries += double(mat.row_end[r] - mat.row_beg[r]);
    }
    work_counter_charge(work, 4.0 * entries + 6.0 * count);
    // Fixed columns move to the right-hand side; cancelled inner arcs go.
    int32_t kept = 0;
    for (int32_t k = 0; k < nt; k++) {
        const int32_t c = touched[k];
        if (s->cap_ub[c] - s->cap_lb[c] < 1e-10) {
            beta -= buf[c] * s->cap_lb[c];
            buf[c] = ABSENT;
        } else if (std::fabs(buf[c]) < 1e-10) {
            buf[c] = ABSENT;
        } else {
            touched[kept++] = c;
        }
    }
    work_counter_charge(work, 4.0 * nt);
    const AggFormColumns columns{.lb = s->cap_lb.data(),
                                 .ub = s->cap_ub.data(),
                                 .types = types,
                                 .x = x,
                                 .vb = s->vb.data(),
                                 .infbound = infbound,
                                 .int_tol = int_tol,
                                 .min_efficacy = 0.01};
    const FlowCoverScratch scratch{s->arc_flags.data(),  s->scratch[0].data(),
                                   s->scratch[1].data(), s->scratch[2].data(),
                                   s->scratch[3].data(), s->scratch[4].data(),
                                   s->scratch[5].data(), s->scratch[6].data(),
                                   s->order.data()};
    AggFormCut cut{s->cut_ind.data(), s->cut_dense.data()};
    flow_cover_cut_from_row(&columns, kept, beta, touched, buf, &scratch, &cut, work);
    const int32_t len = cut.count;
    const double rhs = cut.rhs;
    int rc = 0;
    if (len > 0) {
        int32_t cl = 0;
        for (int32_t k = 0; k < len; k++) {
            const int32_t c = s->cut_ind[k];
            const double v = s->cut_dense[c];
            s->cut_dense[c] = ABSENT;
            if (std::fabs(v) > 1e-10) {
                s->cut_ind[cl] = c;
                s->cut_val[cl++] = v;
            }
        }
        work_counter_charge(work, 3.0 * len);
        if (cl > 0) {
            if (needs_local(node))
                rc = add_local_cut_to_pool(node, node, cl, s->cut_ind.data(), s->cut_val.data(),
                                           '<', rhs, CUT_NETWORK, work);
            else
                rc = add_cut_to_pool(node, cl, s->cut_ind.data(), s->cut_val.data(), '<', rhs,
                                     CUT_NETWORK, work);
            if (rc == 0) *added = 1;
        }
    }
    // The form may reorder the kept columns, never drop them.
    for (int32_t k = 0; k < kept; k++) buf[touched[k]] = ABSENT;
    work_counter_charge(work, 2.0 * kept);
    return rc;
}

// The candidate rows, in index order: '=' rows of unit coefficients, at
// least half of whose columns have a switching binary, oriented (in
// s->orient) so that every column is an arc (s->arc: its direction, 2 for
// a column of more than two rows) leaving one row and entering another.
// Returns their count.
int32_t network_candidate_rows(NetworkState *s, const ModelData *d, WorkCounter *work) {
    const LinearMatrix &mat = d->matrix;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const int32_t *vb = s->vb.data();
    int32_t *orient = s->orient.data();
    int32_t *arc = s->arc.data();
    for (int32_t r = 0; r < m; r++) orient[r] = 0;
    for (int32_t j = 0; j < n; j++) arc[j] = 0;
    int32_t N = 0;
    double scanned = 0.0, accepted_entries = 0.0;
    for (int32_t r = 0; r < m; r++) {
        if (d->lin.sense[r] != '=') continue;
        const int64_t beg = mat.row_beg[r], end = mat.row_end[r];
        if (end <= beg) continue;
        scanned += double(end - beg);
        bool unit = true;
        int64_t switched = 0;
        for (int64_t q = beg; q < end && unit; q++) {
            const double a = std::fabs(mat.row_coef[q]);
            unit = a >= 0.9999999999 && a <= 1.0000000001;
            if (vb[mat.row_col[q]] >= 0) switched++;
        }
        if (!unit || 2 * switched < end - beg) continue;
        int32_t need = 0;
        bool rejected = false;
        int64_t q = beg;
        for (; q < end && !rejected; q++) {
            const int32_t st = arc[mat.row_col[q]];
            if (st == 2) {
                rejected = true;
                break;
            }
            const double p = st * mat.row_coef[q];
            if (p > 0.0) {
                if (need == 1) rejected = true;
                need = -1;
            } else if (p < 0.0) {
                if (need == -1) rejected = true;
                need = 1;
            }
        }
        if (rejected) {
            scanned += 3.0 * double(q - beg);
            continue;
        }
        const int32_t o = need != 0 ? need : 1;
        orient[r] = o;
        N++;
        for (q = beg; q < end; q++) {
            const int32_t c = mat.row_col[q];
            if (arc[c] == 0) arc[c] = mat.row_coef[q] * o > 0.0 ? 1 : -1;
            else arc[c] = 2;
        }
        accepted_entries += double(end - beg);
    }
    work_counter_charge(work, 3.0 * scanned + 4.0 * m + 6.0 * accepted_entries + 3.0 * m);
    return N;
}

// The spanning forest of the A arcs (s->arcs, by decreasing score) over
// the N node rows in Kruskal order (s->forest), stopping at the first arc
// with one end.
void network_spanning_forest(NetworkState *s, const LinearMatrix &mat, int32_t n, int32_t m,
                             int32_t A, int32_t N, WorkCounter *work) {
    const int32_t *ends = s->ends.data();
    int32_t *label = s->label.data();
    int32_t *forest = s->forest.data();
    int32_t *visit = s->visit.data();
    for (int32_t r = 0; r < m; r++) {
        label[r] = r;
        visit[r] = -1;
    }
    for (int32_t j = 0; j < n; j++) forest[j] = 0;
    work_counter_charge(work, 1.0 * m);
    int32_t merges = 0;
    for (int32_t k = 0; k < A; k++) {
        work_counter_charge(work, 9.0);
        const int32_t c = s->arcs[k];
        if (ends[2 * c + 1] < 0) break;
        const int32_t e0 = ends[2 * c], e1 = ends[2 * c + 1];
        if (label[e0] == label[e1]) continue;
        if (++merges >= N - 1) {
            forest[c] = 1;
            break;
        }
        const int32_t keep = std::min(label[e0], label[e1]);
        const int32_t from = label[e0] == keep ? e1 : e0;
        // Relabel the larger-labelled tree: it is what the forest reaches
        // from that end.
        const int32_t size = walk_tree(s, mat, from, -2 - k, work);
        for (int32_t t = 0; t < size; t++) label[s->queue[t]] = keep;
        forest[c] = 1;
    }
}

}  // namespace

int separate_network_cuts(MipNode *node, MipSearch *search, const double *x,
                          int32_t *cut_count, WorkCounter *work) {
    if (node == nullptr || search == nullptr || x == nullptr) return 0;
    Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    const LinearMatrix &mat = d->matrix;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (n == 0 || m == 0 || mat.row_beg == nullptr || mat.row_end == nullptr) return 0;
    if (2.0 * double(n) > 2e9) return 0;
    Env *env = search->header.env;
    const ParamValues &pv = env->pv;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const char *types = mip_working_types(search);
    const ImplicationTable *table = search->parts.implications;
    const ImplicationStore *store = table != nullptr ? table->store : nullptr;
    if (lb == nullptr || ub == nullptr || types == nullptr || store == nullptr) return 0;

    Timer timer;
    timer_init_start(&timer, work, 0);
    timer_set_limit(&timer, 0.1 * mip_timer_sum(search, -1, work) + 1e8);

    NetworkState s;
    KSM_TRY(allocate(&s, env, n, m));
    // Switching binaries.
    int32_t *vb = s.vb.data();
    for (int32_t j = 0; j < n; j++) vb[j] = -1;
    int32_t P = 0;
    variable_upper_bound_pairs(store, x, vb, n, &P, work);
    for (int32_t j = 0; j < n; j++)
        if (vb[j] >= n) vb[j] = -1;
    if (P < 10 || n > 10 * P) return 0;

    // Candidate rows, oriented in index order.
    const int32_t N = network_candidate_rows(&s, d, work);
    int32_t *orient = s.orient.data();
    int32_t *arc = s.arc.data();
    if (N <= 4) {
        search->settings.cuts.network_cuts = 0;
        return 0;
    }

    // Arc index and the capped node bounds.
    const double inf = pv.KEST_PAR_INFBOUND;
    int32_t A = 0;
    for (int32_t j = 0; j < n; j++) {
        if (arc[j] != 0) {
            s.arcs[A] = j;
            arc[j] = A++;
        } else {
            arc[j] = -1;
        }
    }
    for (int32_t j = 0; j < n; j++) {
        s.cap_lb[j] = lb[j] < -CAP_LIMIT ? -inf : lb[j];
        s.cap_ub[j] = ub[j] > CAP_LIMIT ? inf : ub[j];
        if (s.cap_lb[j] > s.cap_ub[j] + 1e-10) return 0;
    }
    work_counter_charge(work, 4.0 * n);
    // Arc ends.
    int32_t *ends = s.ends.data();
    for (int64_t k = 0; k < 2 * int64_t(n); k++) ends[k] = -1;
    double node_entries = 0.0;
    for (int32_t r = 0; r < m; r++) {
        if (orient[r] == 0) continue;
        for (int64_t q = mat.row_beg[r]; q < mat.row_end[r]; q++) {
            const int32_t c = mat.row_col[q];
            if (ends[2 * c] < 0) ends[2 * c] = r;
            else if (ends[2 * c + 1] < 0) ends[2 * c + 1] = r;
        }
        node_entries += double(mat.row_end[r] - mat.row_beg[r]);
    }
    work_counter_charge(work, 2.0 * node_entries + 3.0 * N);
    // Scores: above 3 for an arc whose fractional binary's capacity is used
    // up at x (the cut arcs).
    int32_t J = 0;
    for (int32_t k = 0; k < A; k++) {
        const int32_t c = s.arcs[k];
        double sc = 0.0;
        if (ends[2 * c + 1] >= 0) {
            sc = 1.0;
            const int32_t y = vb[c];
            if (y >= 0) {
                const double f = std::min(x[y], 1.0 - x[y]);
                sc = 2.0 + f;
                if (f > 0.001 && x[c] + 1e-4 > s.cap_ub[c] * x[y]) sc = 3.0 + f;
            }
        }
        s.score[k] = sc;
        if (sc > 3.0) J++;
    }
    work_counter_charge(work, 7.0 * A);
    if (J == 0) return 0;
    double *buf = s.buffer.data();
    for (int32_t j = 0; j < n; j++) {
        buf[j] = ABSENT;
        s.cut_dense[j] = ABSENT;
    }
    work_counter_charge(work, 2.0 * n);
    sort_dbl_desc_int(A, s.score.data(), s.arcs.data());

    // Spanning forest in Kruskal order.
    network_spanning_forest(&s, mat, n, m, A, N, work);
    int32_t *forest = s.forest.data();

    // Cut phase: each forest cut arc splits its tree into two sides.
    const double int_tol = pv.IntFeasTol;
    int32_t added = 0, examined = 0, stamp = 0;
    int rc = 0;
    for (int32_t k = 0; k < J && rc == 0; k++) {
        const int32_t c = s.arcs[k];
        if (forest[c] == 0) continue;
        if (timer_limit_reached(&timer, work)) break;
        examined++;
        forest[c] = 0;
        for (int32_t e = 0; e < 2 && rc == 0; e++) {
            const int32_t size = walk_tree(&s, mat, ends[2 * c + e], stamp++, work);
            if (size <= 1) continue;
            int32_t one = 0;
            rc = cut_from_node_set(&s, node, d, size, x, types, inf, int_tol, &one, work);
            added += one;
        }
        forest[c] = 1;
        work_counter_charge(work, 8.0);
    }
    work_counter_charge(work, 2.0 * examined);
    if (rc != 0) return rc;
    if (cut_count != nullptr) *cut_count += added;
    return 0;
}

namespace {

int network_separator_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->search == nullptr || round->point == nullptr) return 0;
    if (round->variant == 1) return separate_network_aggregation_cuts(round, work);
    // The fixed-charge row cuts read the relaxation solution itself.
    if (round->variant == 2)
        return separate_fixed_charge_row_cuts(round->node, round->search,
                                              round->lp_point != nullptr ? round->lp_point
                                                                         : round->point,
                                              round->best_lower_implication,
                                              round->best_upper_implication, round->found, work);
    return separate_network_cuts(round->node, round->search, round->point, round->found, work);
}

}  // namespace

int network_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                           PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, network_separator_round);
}

int network_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask) {
    const CutRound &r = *call->round;
    *ask = cut_ask_class_on(call, self->cut_type) && r.search->settings.cuts.network_cuts > 0 &&
                   (call->variant != 2 || r.dual_reductions != 0)
               ? 1
               : 0;
    return 0;
}
