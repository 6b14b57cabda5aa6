// Fixed-charge network repair (see the header).
//
// Orientation.  A balance row may be stored with either sign, so the rows
// get signs +1 or -1 by a breadth-first labelling that makes the two unit
// coefficients of every arc opposite once multiplied by their rows' signs;
// the row where the signed coefficient is +1 is the arc's head.  Raising an
// arc's flow by t then adds t to its head's signed balance and takes t
// from its tail's.
//
// Pivots.  A non-tree arc at a bound enters; the tree path between its
// ends closes the cycle, and each tree arc on it changes in the direction
// that keeps both ends balanced.  The step is the smallest room on the
// cycle; a tree arc that reaches a bound leaves, and when only the
// entering arc is limiting it moves to its other bound instead.  Every
// pivot recomputes the MIP point and checks its rows, so a point that the
// structure does not describe fully is never returned.
#include "heuristics/fixed_charge_network.h"

#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/candidate_check.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/solution_eval.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Flows below this count as zero when a state is set, a partner is switched on or a fixed cost is
// counted; these tests share the constant so that cycle_cost and the recomputed point agree on
// which arcs are open.
constexpr double kFlowTol = 1e-8;      // a flow this close to a bound sits at it
constexpr double kViolationTol = 1e-6;
constexpr double kUnitTol = 1e-10;     // a coefficient this close to +-1 is a unit entry
// A pivot shorter than this is skipped. Tree arcs may sit at a bound and then leave no room in one
// direction, so steps of zero do occur.
constexpr double kMinStep = 1e-10;
// Each pivot has to promise a drop in cost larger than this, which keeps the pivot loop from
// trading equal-cost points back and forth.
constexpr double kMinGain = 1e-5;
constexpr double kHugeStep = 1e20;     // a step this long has no finite room

bool is_unit(double c) { return std::fabs(std::fabs(c) - 1.0) <= kUnitTol; }
int32_t unit_sign(double c) { return c > 0.0 ? 1 : -1; }

// Both ends are set together by fixed_charge_orient_network, or both are -1. An arc without ends
// keeps its flow in the point but never enters the tree or a cycle.
bool network_arc(const FixedChargeNetwork *r, int32_t a) {
    return r->head[a] >= 0 && r->tail[a] >= 0;
}

// The other end of the free network arc a at node row u, or -1 when u is
// neither end.
int32_t other_end(const FixedChargeNetwork *r, int32_t a, int32_t u) {
    if (r->head[a] == u) return r->tail[a];
    if (r->tail[a] == u) return r->head[a];
    return -1;
}

// Union-find over node rows with union by rank and path compression.
int32_t find_root(int32_t *up, int32_t u) {
    int32_t root = u;
    while (up[root] != root) root = up[root];
    // The second walk hangs every row on the path directly under the root, so later lookups from
    // them take one step.
    while (up[u] != root) {
        const int32_t next = up[u];
        up[u] = root;
        u = next;
    }
    return root;
}

// False means that u and v were already connected, so the arc between them would close a cycle;
// complete_tree relies on this to keep its arcs a tree.
bool join(int32_t *up, int32_t *rank, int32_t u, int32_t v) {
    u = find_root(up, u);
    v = find_root(up, v);
    if (u == v) return false;
    // After the swap u is the root of higher rank and the other goes beneath it. The rank grows
    // only on a tie, as two equal trees become one level deeper.
    if (rank[u] < rank[v]) {
        const int32_t t = u;
        u = v;
        v = t;
    }
    up[v] = u;
    if (rank[u] == rank[v]) rank[u]++;
    return true;
}

// The row-wise copy of the model's matrix and the compact column-wise one
// that fixed_charge_pairs reads, with the stored senses.
struct PairInput {
    // Both copies are compact: column j occupies col_beg[j] up to col_beg[j + 1], and rows work
    // the same way, hence one more start than there are columns or rows.
    EnvArray<int64_t> col_beg;
    EnvArray<int32_t> col_row;
    EnvArray<double> col_coef;
    EnvArray<int64_t> row_beg;
    EnvArray<int32_t> row_col;
    EnvArray<double> row_coef;
    EnvArray<char> sense;
};

int make_pair_input(Env *env, const ModelData *d, PairInput *p) {
    const int32_t n = d->num_vars, m = d->num_constrs;
    const LinearMatrix &a = d->matrix;
    int64_t nz = 0;
    // The model gives each column a start and a length, so the entry count is summed from the
    // lengths and no adjacency of columns is assumed.
    for (int32_t j = 0; j < n; j++) nz += a.col_len[j];
    KSM_TRY(p->col_beg.reserve(env, int64_t(n) + 1));
    KSM_TRY(p->col_row.reserve(env, nz));
    KSM_TRY(p->col_coef.reserve(env, nz));
    KSM_TRY(p->row_beg.reserve_zeroed(env, int64_t(m) + 1));
    KSM_TRY(p->row_col.reserve(env, nz));
    KSM_TRY(p->row_coef.reserve(env, nz));
    KSM_TRY(p->sense.reserve(env, m));
    int64_t at = 0;
    for (int32_t j = 0; j < n; j++) {
        p->col_beg[j] = at;
        for (int64_t e = a.col_beg[j]; e < a.col_beg[j] + a.col_len[j]; e++, at++) {
            p->col_row[at] = a.row_ind[e];
            p->col_coef[at] = a.coef[e];
            // Counts go one slot to the right, so that the running sum below turns them into
            // starts. Row counts 2, 1, 3 are stored as 0, 2, 1, 3 and become 0, 2, 3, 6.
            p->row_beg[a.row_ind[e] + 1]++;
        }
    }
    p->col_beg[n] = at;
    for (int32_t r = 0; r < m; r++) p->row_beg[r + 1] += p->row_beg[r];
    // Fill through a walking copy of the starts.
    EnvArray<int64_t> fill;
    KSM_TRY(fill.reserve(env, m > 0 ? m : 1));
    for (int32_t r = 0; r < m; r++) fill[r] = p->row_beg[r];
    for (int32_t j = 0; j < n; j++)
        for (int64_t e = p->col_beg[j]; e < p->col_beg[j + 1]; e++) {
            // The starts in row_beg must survive, so only the copy advances. Columns are visited
            // in ascending order, which leaves the entries of each row sorted by column.
            const int64_t k = fill[p->col_row[e]]++;
            p->row_col[k] = j;
            p->row_coef[k] = p->col_coef[e];
        }
    for (int32_t r = 0; r < m; r++) p->sense[r] = model_row_stored_sense(d, r);
    return 0;
}

// Node rows: rows that continuous flow can violate.
int mark_node_rows(const ModelData *d, const PairInput &p, const char *types, const double *lb,
                   const double *ub, char *is_node) {
    const int32_t m = d->num_constrs;
    for (int32_t r = 0; r < m; r++) {
        bool has_int = false;
        double max_cont = 0.0, min_int = 0.0;
        for (int64_t e = p.row_beg[r]; e < p.row_beg[r + 1]; e++) {
            const int32_t j = p.row_col[e];
            const double c = p.row_coef[e];
            if (types[j] == 'C') {
                // Takes the largest activity the continuous columns can reach; the integer columns
                // below contribute their smallest.
                max_cont += c > 0.0 ? c * ub[j] : c * lb[j];
            } else {
                has_int = true;
                min_int += c > 0.0 ? c * lb[j] : c * ub[j];
            }
        }
        // A row without integer columns is a node row in any case. For x - 10y <= 0 with x in [0,
        // 10] and y in [0, 1] the sum is 10 - 10 = 0, so the row is none; with x up to 15 it is 5
        // and the row becomes one, and since it is no equality the build then gives up.
        is_node[r] = !has_int || (-d->lin.rhs[r] + max_cont + min_int > 1e-6);
    }
    return 0;
}

// The node-arc matrix of rec's node rows and arcs, once their model rows
// (node_row) and columns (column_arc) are set: row-wise, then its
// transpose.
int build_incidence(Env *env, const PairInput &p, const char *types, FixedChargeNetwork *rec,
                    WorkCounter *work) {
    const int32_t rows = rec->rows, arcs = rec->arcs;
    FixedChargeIncidence &inc = rec->incidence;
    // Counting the continuous entries matches the fill below exactly, because every continuous
    // column has an arc number and every other column has -1 in column_arc.
    int64_t entries = 0;
    for (int32_t k = 0; k < rows; k++) {
        const int32_t r = rec->node_row[k];
        for (int64_t e = p.row_beg[r]; e < p.row_beg[r + 1]; e++)
            entries += types[p.row_col[e]] == 'C' ? 1 : 0;
    }
    KSM_TRY(inc.row_beg.reserve(env, int64_t(rows) + 1));
    KSM_TRY(inc.row_arc.reserve(env, entries));
    KSM_TRY(inc.row_coef.reserve(env, entries));
    KSM_TRY(inc.arc_beg.reserve(env, int64_t(arcs) + 1));
    KSM_TRY(inc.arc_count.reserve_zeroed(env, arcs));
    KSM_TRY(inc.arc_row.reserve(env, entries));
    KSM_TRY(inc.arc_coef.reserve(env, entries));
    int64_t at = 0;
    for (int32_t k = 0; k < rows; k++) {
        inc.row_beg[k] = at;
        const int32_t r = rec->node_row[k];
        for (int64_t e = p.row_beg[r]; e < p.row_beg[r + 1]; e++) {
            const int32_t a = rec->column_arc[p.row_col[e]];
            if (a < 0) continue;
            inc.row_arc[at] = a;
            inc.row_coef[at] = p.row_coef[e];
            inc.arc_count[a]++;
            at++;
        }
    }
    inc.row_beg[rows] = at;
    inc.arc_beg[0] = 0;
    // arc_count was gathered while the rows were written, so its running sum gives the starts of
    // the transpose without another pass over the entries.
    for (int32_t a = 0; a < arcs; a++) inc.arc_beg[a + 1] = inc.arc_beg[a] + inc.arc_count[a];
    {
        EnvArray<int64_t> fill;
        KSM_TRY(fill.reserve(env, arcs));
        for (int32_t a = 0; a < arcs; a++) fill[a] = inc.arc_beg[a];
        for (int32_t k = 0; k < rows; k++)
            for (int64_t e = inc.row_beg[k]; e < inc.row_beg[k + 1]; e++) {
                const int64_t q = fill[inc.row_arc[e]]++;
                inc.arc_row[q] = k;
                inc.arc_coef[q] = inc.row_coef[e];
            }
    }
    work_counter_charge(work, 2.0 * double(entries) + rows + arcs);
    return 0;
}

}  // namespace

// A null record is accepted. Otherwise the record is reset to its default state, and this also
// holds for one that a build left half filled.
void fixed_charge_network_free(Env *, FixedChargeNetwork *record) {
    if (record == nullptr) return;
    *record = FixedChargeNetwork{};
}

// A return of 0 with *applicable at 0 means that the model lacks the structure, which is no error.
// The record may be partly filled on any return, so the callers free it whatever the result.
int fixed_charge_network_build(MipSearch *search, int32_t *applicable,
                               FixedChargeNetwork *rec, WorkCounter *work) {
    *applicable = 0;
    if (search == nullptr || search->header.model == nullptr) return ERR_NULL_ARGUMENT;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    Env *env = search->header.env != nullptr ? search->header.env : model->env;
    rec->env = env;
    const int32_t n = d->num_vars, m = d->num_constrs;
    // 1.
    if (n == 0 || m == 0 || d->num_sos > 0 || model_has_q_objective(model) ||
        d->num_nzs > 2000000000)
        return 0;
    const char *types = mip_column_types(search);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    // Bounds are taken as a pair: if either array is absent, both come from the model, so that a
    // lower bound is never matched with an upper bound from another source.
    if (lb == nullptr || ub == nullptr) {
        lb = d->lin.lb;
        ub = d->lin.ub;
    }
    if (types == nullptr) return 0;
    PairInput p;
    KSM_TRY(make_pair_input(env, d, &p));
    work_counter_charge(work, 3.0 * double(p.col_beg[n]) + n + m);

    // 2. Integer columns sit only in two-entry inequality rows with
    // right-hand side 0, all their coefficients of one sign.
    for (int32_t j = 0; j < n; j++) {
        if (types[j] == 'C') continue;
        int32_t sign = 0;
        for (int64_t e = p.col_beg[j]; e < p.col_beg[j + 1]; e++) {
            const int32_t r = p.col_row[e];
            if (p.sense[r] == '=' || d->lin.rhs[r] != 0.0 || p.row_beg[r + 1] - p.row_beg[r] > 2)
                return 0;
            // Only the sign matters here, so a coefficient of -10 is fine. A column with -10 in
            // one row and +1 in another ends the build.
            const int32_t s = unit_sign(p.col_coef[e]);
            if (sign != 0 && s != sign) return 0;
            sign = s;
        }
    }
    // 3.
    EnvArray<char> is_node;
    KSM_TRY(is_node.reserve(env, m));
    mark_node_rows(d, p, types, lb, ub, is_node.data());
    int32_t rows = 0;
    for (int32_t r = 0; r < m; r++) rows += is_node[r] ? 1 : 0;
    if (rows == 0) return 0;
    // 4.
    int32_t arcs = 0;
    for (int32_t j = 0; j < n; j++) {
        if (types[j] != 'C') continue;
        // Flows are measured from zero throughout: state -1 means flow 0, and the room to lower an
        // arc is its flow itself. A shifted lower bound would make both wrong.
        if (lb[j] != 0.0) return 0;
        arcs++;
    }
    // 5.
    for (int32_t r = 0; r < m; r++)
        if (is_node[r] && p.sense[r] != '=') return 0;

    // The tests that need only the model are passed by now, so the arrays are sized once with the
    // final counts of node rows and arcs.
    rec->rows = rows;
    rec->arcs = arcs;
    rec->cols = n;
    rec->objective = d->lin.obj;
    KSM_TRY(rec->capacity.reserve(env, arcs));
    KSM_TRY(rec->tail.reserve(env, arcs));
    KSM_TRY(rec->head.reserve(env, arcs));
    KSM_TRY(rec->sign.reserve_zeroed(env, rows));
    KSM_TRY(rec->arc_partner.reserve(env, arcs));
    KSM_TRY(rec->state.reserve(env, arcs));
    KSM_TRY(rec->rhs.reserve(env, rows));
    KSM_TRY(rec->node_row.reserve(env, rows));
    KSM_TRY(rec->arc_column.reserve(env, arcs));
    KSM_TRY(rec->column_arc.reserve(env, n));
    KSM_TRY(rec->column_partner.reserve(env, n));
    KSM_TRY(rec->lower.reserve(env, n));
    KSM_TRY(rec->upper.reserve(env, n));
    KSM_TRY(rec->flow.reserve_zeroed(env, arcs));
    KSM_TRY(rec->point.reserve_zeroed(env, n));
    KSM_TRY(rec->tree.parent.reserve_zeroed(env, rows));
    KSM_TRY(rec->tree.parent_arc.reserve(env, rows));
    KSM_TRY(rec->tree.depth.reserve(env, rows));
    // A tree path has at most rows - 1 arcs, and the entering arc makes rows. The guard in
    // pivot_cycle still lets an entry be written at index rows, which the extra slot holds.
    KSM_TRY(rec->tree.cycle.reserve(env, int64_t(rows) + 1));
    for (int32_t j = 0, a = 0; j < n; j++) {
        rec->lower[j] = lb[j];
        rec->upper[j] = ub[j];
        rec->column_arc[j] = -1;
        if (types[j] != 'C') continue;
        rec->column_arc[j] = a;
        rec->arc_column[a] = j;
        rec->capacity[a] = ub[j];
        // States are 0 for a free or tree arc, -1 for one at zero and -2 for one at its capacity.
        // The repair sets them anew from its starting point.
        rec->state[a] = -1;
        a++;
    }
    EnvArray<int32_t> row_node;  // model row -> node row, -1 for none
    KSM_TRY(row_node.reserve(env, m));
    // Node rows are numbered in model row order; node_row and row_node map between the two
    // numberings.
    for (int32_t r = 0, k = 0; r < m; r++) {
        row_node[r] = -1;
        if (!is_node[r]) continue;
        row_node[r] = k;
        rec->node_row[k] = r;
        rec->rhs[k] = d->lin.rhs[r];
        k++;
    }
    KSM_TRY(build_incidence(env, p, types, rec, work));

    // 6.
    for (int32_t j = 0; j < n; j++) rec->column_partner[j] = -1;
    const ImplicationTable *table = search->parts.implications;
    // Without the table every partner stays -1. The network remains usable, but the pivots then
    // weigh only the costs of the arcs themselves.
    if (table != nullptr && table->store != nullptr) {
        FixedChargeView view;
        view.col_beg = p.col_beg.data();
        view.col_row = p.col_row.data();
        view.col_coef = p.col_coef.data();
        view.row_beg = p.row_beg.data();
        view.row_col = p.row_col.data();
        view.row_coef = p.row_coef.data();
        view.row_sense = p.sense.data();
        view.rhs = d->lin.rhs;
        view.objective = d->lin.obj;
        fixed_charge_pairs(table->store, &view, rec->column_partner.data(), work);
    }
    // The partner remains a model column, so it can index the objective directly; only the lookup
    // is by arc.
    for (int32_t a = 0; a < arcs; a++) rec->arc_partner[a] = rec->column_partner[rec->arc_column[a]];

    // 7.
    KSM_TRY(fixed_charge_orient_network(env, rec));
    for (int32_t a = 0; a < arcs; a++)
        if (network_arc(rec, a)) {
            *applicable = 1;
            break;
        }
    return 0;
}

// During the labelling a sign of 0 means not reached, +1 or -1 labelled and -2 rejected. A row is
// queued only when its sign leaves 0, so it enters the queue at most once and rows slots are
// enough.
int fixed_charge_orient_network(Env *env, FixedChargeNetwork *rec) {
    const int32_t rows = rec->rows, arcs = rec->arcs;
    const FixedChargeIncidence &inc = rec->incidence;
    EnvArray<char> settled;
    EnvArray<int32_t> queue;
    KSM_TRY(settled.reserve_zeroed(env, rows));
    KSM_TRY(queue.reserve(env, rows));
    for (int32_t k = 0; k < rows; k++) rec->sign[k] = 0;
    for (int32_t start = 0; start < rows; start++) {
        if (rec->sign[start] != 0) continue;
        int32_t units = 0;
        for (int64_t e = inc.row_beg[start]; e < inc.row_beg[start + 1]; e++)
            units += is_unit(inc.row_coef[e]) ? 1 : 0;
        // A row with at most one unit entry starts no component, but it can still be labelled from
        // a neighbour. If no neighbour reaches it, its sign stays 0 and it is no end of any arc.
        if (units <= 1) continue;
        int32_t front = 0, back = 0;
        rec->sign[start] = 1;
        queue[back++] = start;
        while (front < back) {
            const int32_t r = queue[front++];
            const int32_t sr = rec->sign[r];
            bool consistent = true;
            for (int64_t e = inc.row_beg[r]; e < inc.row_beg[r + 1] && consistent; e++) {
                if (!is_unit(inc.row_coef[e])) continue;
                const int32_t a = inc.row_arc[e];
                const int32_t mine = sr * unit_sign(inc.row_coef[e]);
                for (int64_t f = inc.arc_beg[a]; f < inc.arc_beg[a + 1]; f++) {
                    const int32_t o = inc.arc_row[f];
                    // Only settled rows are compared. A neighbour that is merely queued makes the
                    // same test when its turn comes, so each pair is checked by whichever row is
                    // taken later.
                    if (o == r || !settled[o] || !is_unit(inc.arc_coef[f])) continue;
                    if (rec->sign[o] * unit_sign(inc.arc_coef[f]) != -mine) {
                        consistent = false;
                        break;
                    }
                }
            }
            if (!consistent) {
                // The rejected row passes no labels on and counts as no end of an arc below. It is
                // also not settled, so it cannot make other rows inconsistent.
                rec->sign[r] = -2;
                continue;
            }
            settled[r] = 1;
            for (int64_t e = inc.row_beg[r]; e < inc.row_beg[r + 1]; e++) {
                if (!is_unit(inc.row_coef[e])) continue;
                const int32_t a = inc.row_arc[e];
                const int32_t mine = sr * unit_sign(inc.row_coef[e]);
                for (int64_t f = inc.arc_beg[a]; f < inc.arc_beg[a + 1]; f++) {
                    const int32_t o = inc.arc_row[f];
                    if (o == r || rec->sign[o] != 0 || !is_unit(inc.arc_coef[f])) continue;
                    // The sign is chosen so that the two signed coefficients cancel. With mine =
                    // +1, a coefficient of +1 in row o gives it sign -1, and a coefficient of -1
                    // gives it sign +1.
                    rec->sign[o] = -mine * unit_sign(inc.arc_coef[f]);
                    queue[back++] = o;
                }
            }
        }
    }
    for (int32_t a = 0; a < arcs; a++) {
        int32_t heads = 0, tails = 0, h = -1, t = -1;
        for (int64_t f = inc.arc_beg[a]; f < inc.arc_beg[a + 1]; f++) {
            const int32_t o = inc.arc_row[f];
            const int32_t s = rec->sign[o];
            // Entries in unlabelled or rejected rows and non-unit entries are passed over, so an
            // arc may have ends and still touch further rows. This is why each pivot has its point
            // checked against the model.
            if ((s != 1 && s != -1) || !is_unit(inc.arc_coef[f])) continue;
            if (s * unit_sign(inc.arc_coef[f]) > 0) {
                heads++;
                h = o;
            } else {
                tails++;
                t = o;
            }
        }
        // Exactly one head and one tail are needed; an arc with two heads, or with a head alone,
        // gets -1 for both ends and takes no part in pivots.
        const bool ok = heads == 1 && tails == 1;
        rec->head[a] = ok ? h : -1;
        rec->tail[a] = ok ? t : -1;
    }
    return 0;
}

// Follows only the arcs in state 0 and therefore has to run again after each change of states.
// Rows that cannot be reached from row 0 keep depth -1, which pivot_cycle takes as off the tree.
int fixed_charge_spanning_tree(Env *env, FixedChargeNetwork *rec) {
    const int32_t rows = rec->rows;
    if (rows == 0) return 0;
    FixedChargeTree &tree = rec->tree;
    const FixedChargeIncidence &inc = rec->incidence;
    EnvArray<int32_t> queue;
    KSM_TRY(queue.reserve(env, rows));
    for (int32_t k = 0; k < rows; k++) {
        tree.parent[k] = 0;
        tree.parent_arc[k] = -1;
        tree.depth[k] = -1;
    }
    int32_t front = 0, back = 0;
    tree.depth[0] = 0;
    queue[back++] = 0;
    while (front < back) {
        const int32_t u = queue[front++];
        for (int64_t e = inc.row_beg[u]; e < inc.row_beg[u + 1]; e++) {
            const int32_t a = inc.row_arc[e];
            if (rec->state[a] != 0 || !network_arc(rec, a)) continue;
            const int32_t v = other_end(rec, a, u);
            if (v < 0 || tree.depth[v] >= 0) continue;
            tree.depth[v] = tree.depth[u] + 1;
            // The value holds both the parent and the direction of the arc: negative if v is the
            // head, positive if v is the tail. Parent 3 gives -4 or 4, and even parent 0 gives -1
            // or 1, so 0 is left for no parent.
            tree.parent[v] = rec->head[a] == v ? ~u : u + 1;
            tree.parent_arc[v] = a;
            queue[back++] = v;
        }
    }
    return 0;
}

// Overwrites rec->point from the flows alone, so whatever a caller put there must have been read
// into rec->flow first.
int fixed_charge_network_point(Model *model, FixedChargeNetwork *rec, double *violation,
                               double *objective, WorkCounter *work) {
    const ModelData *d = model->data;
    const int32_t n = rec->cols;
    double *x = rec->point.data();
    for (int32_t j = 0; j < n; j++) x[j] = 0.0;
    for (int32_t a = 0; a < rec->arcs; a++) x[rec->arc_column[a]] = rec->flow[a];
    for (int32_t j = 0; j < n; j++) {
        // A partner goes to its upper bound as soon as its arc carries flow and otherwise stays 0.
        // A start with flow 4 and partner 0.4 thus becomes 4 and 1 if that bound is 1.
        const int32_t y = rec->column_partner[j];
        if (y >= 0 && x[j] > kFlowTol) x[y] = d->lin.ub[y];
    }
    for (int32_t j = 0; j < n; j++)
        if (rec->lower[j] == rec->upper[j]) x[j] = rec->lower[j];
    work_counter_charge(work, 3.0 * n + 2.0 * double(d->num_nzs));
    KSM_TRY(solution_constr_violation(model, x, 1, violation, kViolationTol, 0));
    return solution_objective_value(model, x, objective);
}

namespace {

// Step 3 of the repair: whether the free network arcs form a forest, by
// peeling rows with one remaining free arc.
int free_arcs_form_forest(Env *env, const FixedChargeNetwork *rec, bool *forest) {
    const int32_t rows = rec->rows, arcs = rec->arcs;
    const FixedChargeIncidence &inc = rec->incidence;
    EnvArray<int32_t> degree, queue;
    EnvArray<char> removed;
    KSM_TRY(degree.reserve_zeroed(env, rows));
    KSM_TRY(queue.reserve(env, rows));
    KSM_TRY(removed.reserve_zeroed(env, arcs));
    int32_t free_arcs = 0;
    for (int32_t a = 0; a < arcs; a++) {
        if (rec->state[a] != 0 || !network_arc(rec, a)) continue;
        free_arcs++;
        degree[rec->head[a]]++;
        degree[rec->tail[a]]++;
    }
    int32_t front = 0, back = 0;
    // Each round takes a row with one arc left and removes that arc. Rows on a cycle keep at least
    // two, so a triangle queues nothing and ends with 0 of 3 arcs peeled, while a path is peeled
    // completely.
    for (int32_t k = 0; k < rows; k++)
        if (degree[k] == 1) queue[back++] = k;
    int32_t peeled = 0;
    while (front < back) {
        const int32_t u = queue[front++];
        // The row may have lost its last arc since it was queued, as happens when both ends of one
        // remaining arc are waiting.
        if (degree[u] != 1) continue;
        for (int64_t e = inc.row_beg[u]; e < inc.row_beg[u + 1]; e++) {
            const int32_t a = inc.row_arc[e];
            if (removed[a] || rec->state[a] != 0 || !network_arc(rec, a)) continue;
            const int32_t v = other_end(rec, a, u);
            if (v < 0) continue;
            removed[a] = 1;
            peeled++;
            degree[u]--;
            degree[v]--;
            if (degree[v] == 1) queue[back++] = v;
            break;
        }
    }
    *forest = peeled == free_arcs;
    return 0;
}

// Step 4: completes the free network arcs to a spanning tree with the
// other network arcs nearest a bound first.  *tree_arcs the arcs of the
// tree.
int complete_tree(Env *env, FixedChargeNetwork *rec, int32_t *tree_arcs, WorkCounter *work) {
    const int32_t rows = rec->rows, arcs = rec->arcs;
    EnvArray<int32_t> up, rank, order;
    EnvArray<double> keys;
    KSM_TRY(up.reserve(env, rows));
    KSM_TRY(rank.reserve_zeroed(env, rows));
    KSM_TRY(order.reserve(env, arcs));
    KSM_TRY(keys.reserve(env, arcs));
    for (int32_t k = 0; k < rows; k++) up[k] = k;
    int32_t count = 0, candidates = 0;
    for (int32_t a = 0; a < arcs; a++) {
        if (!network_arc(rec, a)) continue;
        if (rec->state[a] == 0) {
            // Free arcs go in first, ahead of all candidates, so that arcs strictly between their
            // bounds keep their place in the tree. After a successful forest test none of these
            // joins can fail.
            if (join(up.data(), rank.data(), rec->head[a], rec->tail[a])) count++;
            continue;
        }
        const double f = rec->flow[a], room = rec->capacity[a] - f;
        // The key is the distance to the nearer bound: flow 2 of capacity 10 gives 2, flow 9 gives
        // 1.
        keys[candidates] = f < room ? f : room;
        order[candidates] = a;
        candidates++;
    }
    sort_dbl_desc_int(candidates, keys.data(), order.data());
    // The keys are sorted in descending order, so walking from the back takes the smallest
    // distance first. The loop stops at rows - 1 arcs, the size of a spanning tree.
    for (int32_t i = candidates - 1; i >= 0 && count < rows - 1; i--) {
        const int32_t a = order[i];
        if (!join(up.data(), rank.data(), rec->head[a], rec->tail[a])) continue;
        // The arc joins with its flow unchanged, so a tree arc can lie at a bound. Such an arc
        // limits some cycles to a step of zero.
        rec->state[a] = 0;
        count++;
    }
    work_counter_charge(work, 2.0 * arcs + rows + 2.0 * candidates);
    *tree_arcs = count;
    return 0;
}

// The cycle that entering arc a closes through the tree, in
// rec->tree.cycle, and its step: the smallest room of its arcs; -1 when
// an end of a lies off the tree.
double pivot_cycle(FixedChargeNetwork *rec, int32_t a) {
    FixedChargeTree &tree = rec->tree;
    int32_t u = rec->head[a], v = rec->tail[a];
    tree.cycle_length = 0;
    if (tree.depth[u] < 0 || tree.depth[v] < 0) return -1.0;
    const int32_t dir = rec->state[a] == -2 ? -1 : 1;
    double step = dir < 0 ? rec->flow[a] : rec->capacity[a] - rec->flow[a];
    // Entries are arc + 1 when the flow rises and ~arc when it falls, so arc 4 is stored as 5 or
    // -5 and the sign is clear even for arc 0. The entering arc is always entry 0, which
    // apply_pivot relies on.
    tree.cycle[tree.cycle_length++] = dir > 0 ? a + 1 : ~a;
    while (u != v) {
        int32_t t, change;
        // The deeper end climbs until both meet at their common ancestor, so only arcs on the path
        // between the two ends are recorded.
        if (tree.depth[u] >= tree.depth[v]) {
            // Flow goes from the head side back towards the tail side.
            t = tree.parent_arc[u];
            const bool head = tree.parent[u] < 0;
            // Raising the entering arc gives its head row a surplus. A tree arc that flows into
            // that row must then fall, and one that leaves it must rise; on the tail side, which
            // runs short, the directions are reversed.
            change = head ? -dir : dir;
            u = head ? ~tree.parent[u] : tree.parent[u] - 1;
        } else {
            t = tree.parent_arc[v];
            const bool head = tree.parent[v] < 0;
            change = head ? dir : -dir;
            v = head ? ~tree.parent[v] : tree.parent[v] - 1;
        }
        if (t < 0 || tree.cycle_length > rec->rows) return -1.0;
        const double room = change < 0 ? rec->flow[t] : rec->capacity[t] - rec->flow[t];
        // With room 10 on the entering arc and a falling tree arc that carries 4, the step is 4,
        // and that tree arc will reach zero.
        if (room < step) step = room;
        tree.cycle[tree.cycle_length++] = change > 0 ? t + 1 : ~t;
    }
    return step;
}

// The objective change of moving the cycle by step: the arcs' costs and
// the fixed costs of partners opened or closed.
double cycle_cost(const FixedChargeNetwork *rec, double step) {
    double cost = 0.0;
    for (int32_t i = 0; i < rec->tree.cycle_length; i++) {
        const int32_t entry = rec->tree.cycle[i];
        const bool up = entry > 0;
        const int32_t b = up ? entry - 1 : ~entry;
        const double f = rec->flow[b];
        cost += (up ? step : -step) * rec->objective[rec->arc_column[b]];
        const int32_t y = rec->arc_partner[b];
        if (y < 0) continue;
        // A fixed cost counts only when the flow crosses the tolerance. Moving 4 units onto an
        // empty arc of cost 2 with a fixed cost of 50 adds 58; taking the 4 units off an arc of
        // cost 3 with a fixed cost of 60, which empties it, saves 72, for a total of -14.
        if (up && f < kFlowTol && f + step > kFlowTol) cost += rec->objective[y];
        if (!up && f > kFlowTol && f - step < kFlowTol) cost -= rec->objective[y];
    }
    return cost;
}

// Moves the cycle by step and updates the states: the first tree arc met
// from the cycle's end that reaches a bound leaves and the entering arc
// joins the tree; without one the entering arc moves to its other bound.
void apply_pivot(FixedChargeNetwork *rec, double step) {
    const FixedChargeTree &tree = rec->tree;
    int32_t leaving = -1;
    for (int32_t i = tree.cycle_length - 1; i >= 0; i--) {
        const int32_t entry = tree.cycle[i];
        const int32_t b = entry > 0 ? entry - 1 : ~entry;
        rec->flow[b] += entry > 0 ? step : -step;
        // The loop goes on after the leaving arc is found, because every arc of the cycle has to
        // move. Entry 0 is the entering arc and cannot leave. Further arcs that reach a bound at
        // the same time stay in the tree.
        if (i == 0 || leaving >= 0) continue;
        const double f = rec->flow[b];
        if (f < kFlowTol || rec->capacity[b] - f < kFlowTol) leaving = b;
    }
    const int32_t first = tree.cycle[0];
    const int32_t a = first > 0 ? first - 1 : ~first;
    const auto at_bound = [&](int32_t b) { return rec->flow[b] < kFlowTol ? -1 : -2; };
    if (leaving >= 0) {
        rec->state[a] = 0;
        rec->state[leaving] = at_bound(leaving);
    } else {
        rec->state[a] = at_bound(a);
    }
}

}  // namespace

// The starting point is read from rec->point, and the result is left there with its value in
// *objective. A return of 0 with *objective at 1e100 means that no usable point was found, so
// callers must look at both.
int fixed_charge_network_repair(Model *model, FixedChargeNetwork *rec, double *objective,
                                WorkCounter *work) {
    *objective = 1e100;
    rec->pivots = 0;
    Env *env = rec->env;
    const int32_t arcs = rec->arcs, rows = rec->rows;
    if (rows == 0) return 0;
    // 1.
    for (int32_t a = 0; a < arcs; a++) {
        // Only the arc flows are kept from the start. The integer columns are rebuilt from them by
        // the call in step 2, which also overwrites the point.
        const double f = rec->point[rec->arc_column[a]];
        rec->flow[a] = f;
        rec->state[a] = f < kFlowTol ? -1 : (std::fabs(rec->capacity[a] - f) <= kFlowTol ? -2 : 0);
    }
    // 2.
    double violation = 0.0, value = 1e100;
    // The value is that of the rebuilt point, so a start that meets the rows yields a solution
    // even if no pivot follows.
    KSM_TRY(fixed_charge_network_point(model, rec, &violation, &value, work));
    if (violation > kViolationTol) return 0;
    // 3.
    bool forest = true;
    // If the free arcs contain a cycle, each is labelled with its nearer bound while its flow
    // stays as it is: 7 of 10 gets -2, 3 of 10 gets -1. The tree is then chosen afresh among all
    // network arcs.
    KSM_TRY(free_arcs_form_forest(env, rec, &forest));
    if (!forest)
        for (int32_t a = 0; a < arcs; a++)
            if (rec->state[a] == 0)
                rec->state[a] = rec->flow[a] > rec->capacity[a] - rec->flow[a] ? -2 : -1;
    // 4. and 5.
    int32_t tree_arcs = 0;
    KSM_TRY(complete_tree(env, rec, &tree_arcs, work));
    // An incomplete tree is accepted only if the free arcs were a forest. Arcs with an end outside
    // the tree that grows from row 0 are then skipped by pivot_cycle.
    if (tree_arcs != rows - 1 && !forest) return 0;
    KSM_TRY(fixed_charge_spanning_tree(env, rec));
    work_counter_charge(work, 2.0 * rows + double(rec->incidence.row_beg[rows]));

    // 6.  Every scan and pivot is charged; the limits end the pivots with
    // the point reached, which the last recomputation checked.
    const int32_t pivot_limit = 10 * rows;
    while (rec->pivots < pivot_limit) {
        bool improved = false;
        for (int32_t a = 0; a < arcs && !improved; a++) {
            work_counter_charge(work, 1.0);
            if (rec->state[a] == 0 || !network_arc(rec, a)) continue;
            const double step = pivot_cycle(rec, a);
            work_counter_charge(work, 4.0 * rec->tree.cycle_length);
            // Written as a negation so that the -1 of a failed cycle and a step that is not a
            // number are refused as well. A huge step means that nothing on the cycle limits the
            // flow.
            if (!(step > kMinStep) || step >= kHugeStep) continue;
            if (!(cycle_cost(rec, step) < -kMinGain)) continue;
            apply_pivot(rec, step);
            // The old parents and depths describe the tree before the exchange, so they must be
            // rebuilt before another cycle is traced.
            KSM_TRY(fixed_charge_spanning_tree(env, rec));
            work_counter_charge(work, 2.0 * rows + double(rec->incidence.row_beg[rows]));
            KSM_TRY(fixed_charge_network_point(model, rec, &violation, &value, work));
            // The point has already been overwritten, so earlier ones cannot be handed back;
            // *objective is still 1e100 and tells the caller so.
            if (violation > kViolationTol) return 0;
            rec->pivots++;
            // Ends the scan at the first gain, and the next one starts again from arc 0, since the
            // changed flows and tree can make arcs worthwhile that were passed over before.
            improved = true;
        }
        if (!improved) break;
        if (check_limits(env, work) != 0) break;
    }
    *objective = value;
    return 0;
}

int detect_fixed_charge_network(MipSearch *search, WorkCounter *work) {
    // Cleared first, so the flag stays 0 on each early or failing return. The record serves only
    // for the test and is freed at once; the heuristic builds its own.
    search->heuristics.fixed_charge = 0;
    const Model *model = search->header.model;
    if (model == nullptr || model->data->num_nzs > 2000000000) return 0;
    FixedChargeNetwork rec;
    int32_t applicable = 0;
    const int rc = fixed_charge_network_build(search, &applicable, &rec, work);
    fixed_charge_network_free(search->header.env, &rec);
    if (rc != 0) return rc;
    search->heuristics.fixed_charge = applicable;
    return 0;
}

// Starts from the LP point of the node and does nothing without one. The argument without a name
// is not used.
int run_fixed_charge_heuristic(MipNode *node, MipWorker *worker, double, WorkCounter *work) {
    MipSearch *search = node->record->search;
    const NodeLpData *lp = node->record->lp_data;
    if (lp == nullptr || lp->x == nullptr) return 0;
    FixedChargeNetwork rec;
    int32_t applicable = 0;
    int rc = fixed_charge_network_build(search, &applicable, &rec, work);
    if (rc == 0 && applicable) {
        Model *model = search->header.model;
        for (int32_t j = 0; j < rec.cols; j++) rec.point[j] = lp->x[j];
        const double best = mip_has_incumbent(search) ? mip_pool_best_obj(search) : 1e100;
        double value = 1e100;
        rc = fixed_charge_network_repair(model, &rec, &value, work);
        // The solution is submitted only if it beats both the incumbent and the worker's current
        // cutoff. The record is freed after that, because the point passed on lies inside it.
        if (rc == 0 && value < 1e100 && value < best && value < current_cutoff(worker, search))
            rc = submit_heuristic_solution(node, worker, rec.point.data(), value,
                                           SOL_SRC_FIXED_CHARGE, nullptr, work);
    }
    fixed_charge_network_free(search->header.env, &rec);
    return rc;
}

// x needs an entry for each model column. It and *objective change together, and only if the
// repair gives a strictly lower value; otherwise both are left as they came.
int fixed_charge_improve_point(MipSearch *search, double *x, double *objective,
                               WorkCounter *work) {
    FixedChargeNetwork rec;
    int32_t applicable = 0;
    int rc = fixed_charge_network_build(search, &applicable, &rec, work);
    if (rc == 0 && applicable) {
        for (int32_t j = 0; j < rec.cols; j++) rec.point[j] = x[j];
        double value = 1e100;
        rc = fixed_charge_network_repair(search->header.model, &rec, &value, work);
        if (rc == 0 && value < *objective) {
            for (int32_t j = 0; j < rec.cols; j++) x[j] = rec.point[j];
            *objective = value;
        }
    }
    fixed_charge_network_free(search->header.env, &rec);
    return rc;
}
