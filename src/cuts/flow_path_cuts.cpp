// The flow path separator.
//
// Reading.  Every row is read in its '<' form (an equation also the other
// way round): sum sigma_j x_j <= b with sigma_j = +-1 on the flow columns
// and the fixed columns moved into b.  A column with sigma > 0 flows into
// the row's node (an inflow), one with sigma < 0 out of it.  A path is a
// sequence of rows, each met along an outflow of an earlier path row that
// enters it (a path arc).
//
// Validity.  For path positions k >= k*, the sum of the path rows from k*
// on says: the flow entering that part of the path from outside is at
// most the demand D_{k*} = sum_{i >= k*} max(0, e_i) plus the flow leaving
// it.  The cut sum_a x_a <= sum_a D_{p(a)} y_a + sum_out x_out over kept
// inflow columns a (switched off by their partner y_a at 0) follows with
// k* the first position whose inflow has its partner on; an outflow
// replaced by its capacity u adds u to the demand of its position, and a
// partner shared by several inflows keeps the demand of the first (the
// largest).  The partners come from implications valid in the whole tree;
// the fixed columns, the flow columns' nonnegativity and the capacities
// are read from the node's bounds, so a cut whose path reads a bound the
// node has tightened is filed local to the node's subtree.
#include "cuts/flow_path_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/separator_rows.h"
#include "mip/branching/mip_node.h"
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
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

// Column states.
constexpr int32_t FLOW_NEW = 1;        // flow column not yet met
constexpr int32_t FLOW_EXCLUDED = 2;   // binary or possibly negative: its rows are unusable
constexpr int32_t FLOW_FIXED = 3;      // fixed at the node: moved into the rows' sides
constexpr int32_t FLOW_DROPPED = 4;    // inflow of the path dropped from the inflow list
constexpr int32_t FLOW_INFLOW = 5;     // inflow of the path, kept in the inflow list
constexpr int32_t FLOW_TURNING = 6;    // inflow the row under evaluation meets as an outflow
constexpr int32_t FLOW_OUTFLOW = 7;    // outflow of the path
constexpr int32_t FLOW_BACKWARD = 8;   // inflow of a path row leaving a later one
constexpr int32_t FLOW_PATH_ARC = 9;   // outflow of a path row entering a later one

// Row flags.
constexpr int32_t ROW_USABLE = 0;
constexpr int32_t ROW_UNUSABLE = 1;
constexpr int32_t ROW_IN_PATH = 2;
constexpr int32_t ROW_CANDIDATE = 3;

constexpr double NOT_APPENDABLE = -1e100;
constexpr double CAP_LIMIT = 1e6;

// No row of the search's model belongs to a block of relaxation rows:
// product-term and function-constraint relaxations add none to it yet.
bool is_relaxation_row(const Model *model, int32_t row) {
    (void)model;
    (void)row;
    return false;
}

// The data of one call: the model read in '<' form and the path.
struct FlowPathState {
    const ModelData *d = nullptr;
    const double *x = nullptr;
    double inf = 1e30;
    // Per column.
    EnvArray<double> cap_ub;
    EnvArray<double> cap_lb;
    EnvArray<int32_t> partner;
    EnvArray<int32_t> state;
    EnvArray<int32_t> position;
    EnvArray<double> partner_value;
    EnvArray<int32_t> cut_position;  // -1, or the column's place in the cut
    // Per row.
    EnvArray<int32_t> row_flag;
    EnvArray<double> rhs;   // '<' form, fixed columns moved out
    EnvArray<double> sign;  // turns the stored row into its '<' form
    EnvArray<int32_t> path;
    EnvArray<int32_t> candidates;
    EnvArray<double> demand;  // m + 1
    // Lists over columns in the order of the positions they were added at.
    EnvArray<int32_t> inflow;
    EnvArray<int32_t> other;
    int32_t m_in = 0;
    int32_t m_other = 0;
    int32_t length = 0;  // rows in the path
    // The cut.
    EnvArray<int32_t> cut_ind;
    EnvArray<double> cut_val;
};

int32_t path_row(int32_t entry) { return entry >= 0 ? entry : ~entry; }
int32_t path_direction(int32_t entry) { return entry >= 0 ? 1 : -1; }

// The point's value of j's partner, 1 without one.
double partner_point(const FlowPathState *s, int32_t j) {
    const int32_t y = s->partner[j];
    return y >= 0 ? s->x[y] : 1.0;
}

// Tolerance of an inflow's test against the demand D it would carry.
double inflow_tolerance(const FlowPathState *s, int32_t a, double D, bool or_equal) {
    if (s->partner[a] < 0) return 1e-10;
    const bool room = or_equal ? s->cap_ub[a] >= D : s->cap_ub[a] > D;
    return room ? -1e-10 : 1e-10;
}

// What appending row r in direction delta at position p adds to the
// violation of the path's cut, or NOT_APPENDABLE.  Leaves no state
// changed.
double flow_path_extension_gain(FlowPathState *s, int32_t r, int32_t delta, int32_t p,
                                int32_t m_in, WorkCounter *work) {
    const LinearMatrix &a = s->d->matrix;
    const double *x = s->x;
    int32_t *state = s->state.data();
    const double h = std::max(0.0, delta * s->rhs[r]);
    const double f = delta * s->sign[r];
    const int64_t beg = a.row_beg[r], end = a.row_end[r];
    double G = 0.0;
    bool appendable = true;
    int64_t q = beg;
    for (; q < end && appendable; q++) {
        const int32_t j = a.row_col[q];
        const double sigma = f * a.row_coef[q];
        switch (state[j]) {
        case FLOW_NEW:
            if (sigma > 0.0) {
                const double v = x[j] - h * partner_point(s, j);
                if (v > 1e-10) G += v;
            } else {
                G -= x[j];
            }
            break;
        case FLOW_DROPPED:
            if (sigma > 0.0) appendable = false;
            else G -= x[j];
            break;
        case FLOW_INFLOW:
            if (sigma > 0.0) {
                appendable = false;
            } else {
                G -= x[j];
                state[j] = FLOW_TURNING;
            }
            break;
        case FLOW_OUTFLOW:
            if (sigma >= 0.0) G += x[j];
            else appendable = false;
            break;
        case FLOW_BACKWARD:
        case FLOW_PATH_ARC: appendable = false; break;
        default: break;  // excluded, fixed, turning: ignored
        }
    }
    if (!appendable) {
        for (int64_t k = beg; k < q; k++)
            if (state[a.row_col[k]] == FLOW_TURNING) state[a.row_col[k]] = FLOW_INFLOW;
        work_counter_charge(work, 2.0 * double(q - beg));
        return NOT_APPENDABLE;
    }
    const double *c = s->demand.data();
    for (int32_t k = 0; k < m_in; k++) {
        const int32_t col = s->inflow[k];
        const double D = c[p] + h - c[s->position[col]];
        const double ybar = s->partner_value[col];
        if (state[col] == FLOW_TURNING) {
            G += (D - h) * ybar - x[col];
            state[col] = FLOW_INFLOW;
        } else if (x[col] - ybar * D < 1e-10) {
            G += (D - h) * ybar - x[col];
        } else {
            G -= ybar * h;
        }
    }
    work_counter_charge(work, 5.0 * double(end - beg) + 6.0 * m_in);
    return G;
}

// Appends row r in direction delta at position p and updates the lists.
void flow_path_append_row(FlowPathState *s, int32_t r, int32_t delta, int32_t p,
                          WorkCounter *work) {
    const LinearMatrix &a = s->d->matrix;
    const double *x = s->x;
    int32_t *state = s->state.data();
    double *c = s->demand.data();
    s->row_flag[r] = ROW_IN_PATH;
    s->path[p] = delta > 0 ? r : ~r;
    c[p + 1] = c[p] + std::max(0.0, delta * s->rhs[r]);
    const double f = delta * s->sign[r];
    const int64_t beg = a.row_beg[r], end = a.row_end[r];
    for (int64_t q = beg; q < end; q++) {
        const int32_t j = a.row_col[q];
        switch (state[j]) {
        case FLOW_DROPPED:
        case FLOW_INFLOW:
            s->other[s->m_other++] = j;
            s->position[j] = p;
            state[j] = FLOW_BACKWARD;
            break;
        case FLOW_OUTFLOW: state[j] = FLOW_PATH_ARC; break;
        case FLOW_NEW:
            s->position[j] = p;
            if (f * a.row_coef[q] > 0.0) {
                s->inflow[s->m_in++] = j;
                s->partner_value[j] = partner_point(s, j);
                state[j] = FLOW_INFLOW;
            } else {
                s->other[s->m_other++] = j;
                state[j] = FLOW_OUTFLOW;
            }
            break;
        default: break;
        }
    }
    work_counter_charge(work, 8.0 * double(end - beg) + 7.0 * s->m_in);
    // Inflows that can no longer carry their share of the demand leave the
    // list.
    int32_t kept = 0;
    for (int32_t k = 0; k < s->m_in; k++) {
        const int32_t col = s->inflow[k];
        if (state[col] != FLOW_INFLOW) continue;
        const double D = c[p + 1] - c[s->position[col]];
        const double ybar = s->partner_value[col];
        if (x[col] >= D * ybar + inflow_tolerance(s, col, D, false))
            s->inflow[kept++] = col;
        else
            state[col] = FLOW_DROPPED;
    }
    s->m_in = kept;
}

// Clears the path: its rows usable again, their columns new (fixed ones
// stay fixed), both lists empty.
void reset_path(FlowPathState *s, WorkCounter *work) {
    const LinearMatrix &a = s->d->matrix;
    for (int32_t k = 0; k < s->length; k++) {
        const int32_t r = path_row(s->path[k]);
        s->row_flag[r] = ROW_USABLE;
        for (int64_t q = a.row_beg[r]; q < a.row_end[r]; q++) {
            const int32_t j = a.row_col[q];
            if (s->state[j] != FLOW_FIXED) s->state[j] = FLOW_NEW;
        }
        work_counter_charge(work, 2.0 * double(a.row_end[r] - a.row_beg[r]) + 4.0);
    }
    s->length = 0;
    s->m_in = 0;
    s->m_other = 0;
}

// Whether the cut read a bound that only the node's subtree has: below the
// root, a column of a path row or a partner in the cut whose node bounds
// differ from the global ones.
bool path_needs_local_cut(const FlowPathState *s, const MipSearch *search, const MipNode *node,
                          const double *lb, const double *ub, int32_t cut_len) {
    if (node->record == nullptr || node->record->depth <= 0) return false;
    const ImplicationTable *t = search->parts.implications;
    const ImplicationStore *store = t != nullptr ? t->store : nullptr;
    if (store == nullptr || store->global_lower.empty() || store->global_upper.empty())
        return true;
    const double *glb = store->global_lower.data();
    const double *gub = store->global_upper.data();
    auto differs = [&](int32_t j) { return lb[j] != glb[j] || ub[j] != gub[j]; };
    const LinearMatrix &a = s->d->matrix;
    for (int32_t k = 0; k < s->length; k++) {
        const int32_t r = path_row(s->path[k]);
        for (int64_t q = a.row_beg[r]; q < a.row_end[r]; q++)
            if (differs(a.row_col[q])) return true;
    }
    for (int32_t k = 0; k < cut_len; k++)
        if (differs(s->cut_ind[k])) return true;
    return false;
}

// The cut of the current path, added when it has entries.  *added is set
// when it was.
int add_path_cut(FlowPathState *s, MipNode *node, MipSearch *search, const double *lb,
                 const double *ub, int32_t *added, WorkCounter *work) {
    *added = 0;
    const int32_t L = s->length;
    const double *x = s->x;
    double *e = s->demand.data();
    for (int32_t k = 0; k < L; k++) {
        const int32_t entry = s->path[k];
        e[k] = path_direction(entry) * s->rhs[path_row(entry)];
    }
    // Outflow capacities: an outflow whose capacity the inflows' partners
    // at the point would not need is replaced by its capacity.
    double t = 0.0;
    int32_t qi = 0, qo = 0, kept = 0;
    for (int32_t k = 0; k < L; k++) {
        while (qi < s->m_in && s->position[s->inflow[qi]] <= k)
            t += s->partner_value[s->inflow[qi++]];
        while (qo < s->m_other && s->position[s->other[qo]] <= k) {
            const int32_t col = s->other[qo++];
            const int32_t st = s->state[col];
            if (st == FLOW_PATH_ARC) continue;
            const double u = s->cap_ub[col];
            if (st == FLOW_OUTFLOW && u < s->inf && x[col] > u * t) {
                e[s->position[col]] += u;
                continue;
            }
            s->other[kept++] = col;
        }
    }
    s->m_other = kept;
    work_counter_charge(work, 3.0 * L + 3.0 * qi + 5.0 * qo);
    // Suffix sums of the positive demands.
    double sum = 0.0;
    for (int32_t k = L - 1; k >= 0; k--) {
        sum += std::max(0.0, e[k]);
        e[k] = sum;
    }
    work_counter_charge(work, 2.0 * L);
    // The inflow part.
    int32_t len = 0;
    double rhs = 0.0;
    for (int32_t k = 0; k < s->m_in; k++) {
        const int32_t col = s->inflow[k];
        const double D = e[s->position[col]];
        const double ybar = s->partner_value[col];
        if (!(x[col] - ybar * D > inflow_tolerance(s, col, D, true))) continue;
        s->cut_ind[len] = col;
        s->cut_val[len++] = 1.0;
        const int32_t y = s->partner[col];
        if (y < 0) {
            rhs += D;
        } else if (s->cut_position[y] < 0 && D > 1e-10) {
            s->cut_position[y] = len;
            s->cut_ind[len] = y;
            s->cut_val[len++] = -D;
        }
    }
    work_counter_charge(work, 10.0 * s->m_in + 2.0 * len);
    for (int32_t k = 0; k < s->m_other; k++) {
        s->cut_ind[len] = s->other[k];
        s->cut_val[len++] = -1.0;
    }
    work_counter_charge(work, 4.0 * s->m_other);
    for (int32_t k = 0; k < len; k++) s->cut_position[s->cut_ind[k]] = -1;
    if (len == 0) return 0;
    const bool local = path_needs_local_cut(s, search, node, lb, ub, len);
    if (local)
        KSM_TRY(add_local_cut_to_pool(node, node, len, s->cut_ind.data(), s->cut_val.data(), '<',
                                      rhs, CUT_FLOW_PATH, work));
    else
        KSM_TRY(add_cut_to_pool(node, len, s->cut_ind.data(), s->cut_val.data(), '<', rhs,
                                CUT_FLOW_PATH, work));
    *added = 1;
    return 0;
}

int allocate_state(FlowPathState *s, Env *env, int32_t n, int32_t m) {
    const int64_t cols = std::max(n, 1), rows = std::max(m, 1);
    KSM_TRY(s->cap_ub.reserve(env, cols));
    KSM_TRY(s->cap_lb.reserve(env, cols));
    KSM_TRY(s->partner.reserve(env, cols));
    KSM_TRY(s->state.reserve(env, cols));
    KSM_TRY(s->position.reserve(env, cols));
    KSM_TRY(s->partner_value.reserve(env, cols));
    KSM_TRY(s->cut_position.reserve(env, cols));
    KSM_TRY(s->row_flag.reserve(env, rows));
    KSM_TRY(s->rhs.reserve(env, rows));
    KSM_TRY(s->sign.reserve(env, rows));
    KSM_TRY(s->path.reserve(env, rows));
    KSM_TRY(s->candidates.reserve(env, rows));
    KSM_TRY(s->demand.reserve(env, rows + 1));
    KSM_TRY(s->inflow.reserve(env, cols));
    KSM_TRY(s->other.reserve(env, cols));
    // The cut holds at most every column once.
    KSM_TRY(s->cut_ind.reserve(env, cols));
    KSM_TRY(s->cut_val.reserve(env, cols));
    return 0;
}

// The column states, the rows' '<' forms and which rows may enter a path.
void prepare_rows(FlowPathState *s, const Model *model, const char *types, const double *lb,
                  const double *ub, WorkCounter *work) {
    const ModelData *d = s->d;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const double inf = s->inf;
    for (int32_t j = 0; j < n; j++) {
        s->cap_ub[j] = ub[j] > CAP_LIMIT ? inf : ub[j];
        s->cap_lb[j] = lb[j] < -CAP_LIMIT ? -inf : lb[j];
        s->position[j] = -1;
        s->cut_position[j] = -1;
    }
    work_counter_charge(work, 4.0 * n);
    for (int32_t j = 0; j < n; j++) {
        if (s->cap_ub[j] - s->cap_lb[j] < 1e-10)
            s->state[j] = FLOW_FIXED;
        else if (types[j] == 'B' || s->cap_lb[j] < -1e-10)
            s->state[j] = FLOW_EXCLUDED;
        else
            s->state[j] = FLOW_NEW;
    }
    work_counter_charge(work, 4.0 * n);
    const LinearMatrix &a = d->matrix;
    for (int32_t r = 0; r < m; r++) {
        const double f = model_row_le_sign(d, r);
        s->sign[r] = f;
        s->rhs[r] = f * d->lin.rhs[r];
        if (is_relaxation_row(model, r)) {
            s->row_flag[r] = ROW_UNUSABLE;
            continue;
        }
        const int64_t beg = a.row_beg[r], end = a.row_end[r];
        bool complete = true, paired = false;
        int64_t q = beg;
        for (; q < end; q++) {
            const int32_t j = a.row_col[q];
            const double coef = f * a.row_coef[q];
            if (s->state[j] == FLOW_NEW) {
                if (!(std::fabs(std::fabs(coef) - 1.0) <= 1e-10)) {
                    complete = false;
                    break;
                }
            } else if (s->state[j] == FLOW_FIXED) {
                s->rhs[r] -= s->cap_lb[j] * coef;
            } else {
                complete = false;
                break;
            }
            if (s->partner[j] >= 0) paired = true;
        }
        work_counter_charge(work, 5.0 * double(q - beg) + 3.0);
        s->row_flag[r] = complete && end - beg >= 2 && paired ? ROW_USABLE : ROW_UNUSABLE;
    }
}

// The best extension of the path of S rows: among the usable rows entered
// by an outflow of the last row that carries flow, the one (and its
// direction, *best_dir) of the largest gain (*best_gain); -1 for none.
int32_t best_extension(FlowPathState *s, int32_t S, double int_tol, double *best_gain_out,
                       int32_t *best_dir_out, WorkCounter *work) {
    const ModelData *d = s->d;
    const LinearMatrix &mat = d->matrix;
    const double *x = s->x;
    const int32_t last = path_row(s->path[S - 1]);
    int32_t best = -1, best_dir = 1, cand = 0;
    double best_gain = -1e6;
    for (int64_t q = mat.row_beg[last]; q < mat.row_end[last]; q++) {
        const int32_t col = mat.row_col[q];
        if (s->state[col] != FLOW_OUTFLOW || !(x[col] > int_tol)) continue;
        const int64_t cb = mat.col_beg[col];
        for (int64_t p = cb; p < cb + mat.col_len[col]; p++) {
            const int32_t r = mat.row_ind[p];
            if (s->row_flag[r] != ROW_USABLE) continue;
            const double coef = s->sign[r] * mat.coef[p];
            const bool eq = d->lin.sense[r] == '=';
            int32_t dir = 0;
            if (coef > 0.0 && (!eq || s->rhs[r] >= 0.0)) dir = 1;
            else if (eq && coef < 0.0 && s->rhs[r] <= 0.0) dir = -1;
            if (dir == 0) continue;
            s->row_flag[r] = ROW_CANDIDATE;
            s->candidates[cand++] = r;
            const double g = flow_path_extension_gain(s, r, dir, S, s->m_in, work);
            if (g > best_gain) {
                best_gain = g;
                best = r;
                best_dir = dir;
            }
        }
        work_counter_charge(work, 4.0 * mat.col_len[col]);
    }
    work_counter_charge(work, 5.0 * double(mat.row_end[last] - mat.row_beg[last]) +
                                  2.0 * cand);
    for (int32_t k = 0; k < cand; k++) s->row_flag[s->candidates[k]] = ROW_USABLE;
    *best_gain_out = best_gain;
    *best_dir_out = best_dir;
    return best;
}

}  // namespace

int separate_flow_path_cuts(MipNode *node, MipSearch *search, const double *x,
                            int32_t *cut_count, WorkCounter *work) {
    if (node == nullptr || search == nullptr || x == nullptr) return 0;
    Model *model = search->header.model;
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    const LinearMatrix &mat = d->matrix;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (n == 0 || m == 0 || mat.row_beg == nullptr || mat.row_end == nullptr) return 0;
    Env *env = search->header.env;
    const ParamValues &pv = env->pv;
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    // Models of many columns and few integer ones have no network worth
    // the scan, unless the user asked for the class or the tree restarted.
    if (pv.FlowPathCuts == -1 && root->restarts.tree_restarts == 0 && d->num_int_vars <= 10 &&
        n >= 5000)
        return 0;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const char *types = mip_working_types(search);
    const ImplicationTable *table = search->parts.implications;
    const ImplicationStore *store = table != nullptr ? table->store : nullptr;
    if (lb == nullptr || ub == nullptr || types == nullptr || store == nullptr) return 0;

    const int32_t passes = pv.KEST_PAR_FLOWPATHPASSES;
    Timer timer;
    timer_init_start(&timer, work, 0);
    double limit = 0.05 * mip_timer_sum(search, -1, work) + 1e8;
    if (passes > 200) limit *= 10.0;
    timer_set_limit(&timer, limit);
    const int32_t P = passes == -1 ? 100 : passes;

    FlowPathState s;
    s.d = d;
    s.x = x;
    s.inf = pv.KEST_PAR_INFBOUND;
    KSM_TRY(allocate_state(&s, env, n, m));
    for (int32_t j = 0; j < n; j++) s.partner[j] = -1;
    variable_upper_bound_pairs(store, x, s.partner.data(), n, nullptr, work);
    // A partner must be a column of its own: the cut writes it as one.
    for (int32_t j = 0; j < n; j++)
        if (s.partner[j] >= n) s.partner[j] = -1;
    prepare_rows(&s, model, types, lb, ub, work);
    const double int_tol = pv.IntFeasTol;
    double *c = s.demand.data();

    for (int32_t j = 0; j < m; j++) {
        if (s.row_flag[j] != ROW_USABLE) continue;
        int32_t dirs[2] = {1, 1};
        int32_t dir_count = 1;
        if (d->lin.sense[j] == '=') {
            const double b = s.rhs[j];
            if (b < 0.0) dirs[0] = -1;
            else if (b == 0.0) {
                dirs[0] = -1;
                dir_count = 2;
            }
        }
        work_counter_charge(work, 1.0 + dir_count);
        for (int32_t t = 0; t < dir_count; t++) {
            if (timer_limit_reached(&timer, work) || check_limits(env, work) != 0) return 0;
            const int32_t delta = dirs[t];
            c[0] = 0.0;
            s.m_in = s.m_other = 0;
            double Q = flow_path_extension_gain(&s, j, delta, 0, 0, work);
            flow_path_append_row(&s, j, delta, 0, work);
            s.length = 1;
            int32_t R = -1;
            if (P >= 2) {
                double Z = 0.0, DB = 1.0;
                int32_t B = -1;
                for (;;) {
                    const int32_t S = s.length;
                    // Candidates: rows entered by an outflow of the last
                    // row that carries flow.
                    int32_t best_dir = 1;
                    double best_gain = -1e6;
                    const int32_t best =
                        best_extension(&s, S, int_tol, &best_gain, &best_dir, work);
                    if (best < 0) {
                        R = DB * Z <= 1e-5 ? S : B;
                        break;
                    }
                    flow_path_append_row(&s, best, best_dir, S, work);
                    Q += best_gain;
                    s.length = S + 1;
                    if (Q > Z) {
                        double D = 0.0;
                        int32_t scanned = 0;
                        for (int32_t k = 0; k < s.m_in; k++) {
                            scanned++;
                            const int32_t col = s.inflow[k];
                            const int32_t y = s.partner[col];
                            if (y >= 0 && x[y] > 1e-6 && x[y] < 1.0 - 1e-6) {
                                D = c[S + 1] - c[s.position[col]];
                                break;
                            }
                        }
                        work_counter_charge(work, 2.0 * scanned);
                        D = std::max(D, 1.0);
                        const double score = Q / D;
                        if (score > Z) {
                            Z = score;
                            B = S + 1;
                            DB = D;
                        }
                    }
                    if (S - B > P / 5 || S + 1 == P) {
                        R = B;
                        break;
                    }
                }
                work_counter_charge(work, 4.0 * s.length);
            }
            // Back to the prefix that scored best.
            if (R != -1) {
                const int32_t full = s.length;
                for (int32_t k = 0; k < full; k++) s.candidates[k] = s.path[k];
                reset_path(&s, work);
                c[0] = 0.0;
                Q = 0.0;
                for (int32_t k = 0; k < R; k++) {
                    const int32_t r = path_row(s.candidates[k]);
                    const int32_t dir = path_direction(s.candidates[k]);
                    Q += flow_path_extension_gain(&s, r, dir, k, s.m_in, work);
                    flow_path_append_row(&s, r, dir, k, work);
                    s.length = k + 1;
                }
                work_counter_charge(work, double(R));
            }
            if (s.length >= 2 && Q > 1e-5) {
                int32_t added = 0;
                KSM_TRY(add_path_cut(&s, node, search, lb, ub, &added, work));
                if (added != 0 && cut_count != nullptr) (*cut_count)++;
            }
            reset_path(&s, work);
        }
    }
    work_counter_charge(work, 2.0 * m);
    return 0;
}

namespace {

// The cut loop's call: flow path cuts at the point of the round.
int flow_path_separator_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->search == nullptr || round->point == nullptr) return 0;
    return separate_flow_path_cuts(round->node, round->search, round->point, round->found, work);
}

}  // namespace

int flow_path_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                             PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, flow_path_separator_round);
}
