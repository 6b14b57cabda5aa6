// Gomory cuts from the optimal simplex tableau of a node LP.
//
// Everything here is in the user's space of the relaxation model: its
// columns with their own bounds, and the slack of LP row i as variable
// n + i with A x + s = b (s >= 0 for a '<' row, s <= 0 for '>', s = 0 for
// '=').  For a fractional basic integer column the tableau row
// x_B + sum abar_k x_k = beta holds on every point of the LP's rows; over
// the distances d_k >= 0 of the nonbasic variables from the bounds they
// sit at it reads x_B + sum a_k d_k = x_B* (a_k negated at an upper
// bound).  Multiplied by 1 .. 7 and passed through the mixed-integer
// Gomory function or the stepped function it gives sum pi_k d_k >= 1,
// which no point with integral x_B and integral integer d_k violates.  The
// most efficacious variant is mapped back to the model's columns (slacks
// replaced by their rows) and handed to the node's cut pool.
//
// The distances are measured from the node LP's bounds: a cut that used a
// bound other than the search domain's, or a row of a cut valid only in a
// subtree, holds only below the node and is added local to it.
#include "cuts/gomory_cuts.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "kestrum_c.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_loop_ask.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_row_utils.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/tableau_rows.h"
#include "mip/propagation/derived_rows.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/propagation_work.h"
#include "mip/propagation/search_domain.h"
#include "mip/propagation/global_bounds.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/solutions/deferred_buffer.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_inverse.h"
#include "simplex/lp_access.h"
#include "simplex/lp_solution.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double ABSENT = 1e-200;  // mark of an empty accumulator slot
constexpr int32_t MAX_ROWS = 200;  // tableau rows per call
constexpr int32_t MAX_PENALTIES = 2000;

// Nonbasic codes of the statuses below; basic variables keep their basis
// position (>= 0).
constexpr int32_t AT_LOWER = TABLEAU_AT_LOWER;
constexpr int32_t AT_UPPER = TABLEAU_AT_UPPER;
constexpr int32_t FREE = TABLEAU_FREE;

void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

bool integral(double v) { return std::fabs(v - std::round(v)) <= 1e-10; }

// One entry of a tableau row kept for the cut, in the member's build.
template <typename Real>
struct RowEntry {
    int32_t index;
    Real raw;    // abar
    Real value;  // abar, negated at an upper bound
    int32_t at_upper;
    int32_t is_integer;
};

template <typename Real>
Real magnitude(Real v) {
    return v < Real(0) ? -v : v;
}

// Everything the separator allocates, freed together.
struct Scratch : TableauLpArrays {
    EnvArray<char> types;
    EnvArray<int32_t> subst;
    EnvArray<int32_t> rank_tag;
    EnvArray<uint8_t> row_local;
    EnvArray<int32_t> cand;
    EnvArray<double> score;
    EnvArray<int32_t> binv_ind;
    EnvArray<double> binv_val;
    EnvArray<int32_t> tab_ind;
    EnvArray<int32_t> marks;
    EnvArray<int32_t> cut_ind;
    EnvArray<double> cut_val;
    EnvArray<double> cache;  // of dual_pseudocost_estimate
    EnvArray<int32_t> partner;   // VUB partner of each column (n + m, slacks -1), or empty
    EnvArray<int32_t> prop_ind;  // the tableau row handed to bound propagation
    EnvArray<double> prop_val;
    EnvArray<int32_t> kkt_idx;  // 2 N, the KKT solve of a QP
    EnvArray<double> kkt_val;
};

// Types of columns and slacks: the search's for its own columns and model
// rows; the slack of a cut row is integral when its right-hand side and
// every coefficient are integral on integer columns only.
int build_types(MipSearch *search, int32_t n, int32_t m, int32_t n0, int32_t m0, Env *env,
                Scratch *s) {
    KSM_TRY(s->types.reserve(env, static_cast<int64_t>(n) + m));
    const char *working = mip_working_types(search);
    const char *cols = working != nullptr ? working : mip_column_types(search);
    char *t = s->types.data();
    for (int32_t j = 0; j < n; j++) t[j] = j < n0 && cols != nullptr ? cols[j] : 'C';
    for (int32_t i = 0; i < m; i++) {
        char type = 'C';
        if (i < m0) {
            if (working != nullptr) type = working[n0 + i];
        } else if (integral(s->rhs[i])) {
            type = 'I';
            const int64_t b = s->row_beg[i];
            for (int32_t e = 0; e < s->row_len[i]; e++) {
                const int32_t k = s->row_ind[b + e];
                if (k >= n) continue;
                if (t[k] == 'C' || !integral(s->row_val[b + e])) {
                    type = 'C';
                    break;
                }
            }
        }
        t[n + i] = type;
    }
    return 0;
}

// Substitution codes: an integer column nonbasic at a bound is eliminated
// through a model row ('=' or with an integral nonbasic slack) whose
// entries are all integral, nonbasic at bounds and not yet used, when the
// column has coefficient +-1 there and is the only one on its side.
int build_substitutions(int32_t n, int32_t m, int32_t m0, const ModelData *d, Env *env,
                        Scratch *s, int32_t *rows_used, WorkCounter *work) {
    KSM_TRY(s->subst.reserve(env, static_cast<int64_t>(n) + m));
    int32_t *code = s->subst.data();
    for (int64_t k = 0; k < static_cast<int64_t>(n) + m; k++) code[k] = s->types[k] == 'C' ? -2 : -1;
    *rows_used = 0;
    double units = 0.0;
    for (int32_t i = 0; i < m0 && i < m; i++) {
        const bool equality = d->lin.sense[i] == '=';
        if (!equality && (s->types[n + i] == 'C' || s->status[n + i] >= 0)) continue;
        int32_t slot_a = equality ? -1 : -2;
        int32_t slot_b = -1;
        double sign_a = 0.0;
        double sign_b = 0.0;
        bool complete = true;
        const int64_t b = s->row_beg[i];
        const int32_t len = s->row_len[i];
        for (int32_t e = 0; e < len; e++) {
            const int32_t j = s->row_ind[b + e];
            if (j >= n) continue;
            const double a = s->row_val[b + e];
            units += 3.0;
            if (code[j] != -1 || !integral(a) ||
                (s->status[j] != AT_LOWER && s->status[j] != AT_UPPER)) {
                complete = false;
                break;
            }
            const bool to_b = (a > 0.0) == (s->status[j] == AT_UPPER);
            int32_t *slot = to_b ? &slot_b : &slot_a;
            double *sign = to_b ? &sign_b : &sign_a;
            if (*slot == -1) {
                if (std::fabs(1.0 - std::fabs(a)) < 1e-10) {
                    *slot = j;
                    *sign = a > 0.0 ? 1.0 : -1.0;
                } else {
                    *slot = -2;
                }
            } else {
                *slot = -2;
            }
        }
        if (!complete || (slot_a < 0 && slot_b < 0)) continue;
        for (int32_t e = 0; e < len; e++) {
            const int32_t j = s->row_ind[b + e];
            if (j < n) code[j] = -2;
        }
        const int32_t chosen = slot_a >= 0 ? slot_a : slot_b;
        const double sign = slot_a >= 0 ? sign_a : sign_b;
        code[chosen] = sign > 0.0 ? i : -3 - i;
        (*rows_used)++;
    }
    charge(work, units + m);
    return 0;
}

// Rank tags of the LP rows: 0 for model rows, the rank of the active cut
// in a cut row, the rank limit for rows too large to trust; row_local
// marks the rows of cuts valid only in a subtree.
int build_rank_tags(MipSearch *search, const double *x, int32_t n, int32_t m, int32_t m0,
                    int32_t limit, Env *env, Scratch *s, WorkCounter *work) {
    KSM_TRY(s->rank_tag.reserve(env, m));
    KSM_TRY(s->row_local.reserve_zeroed(env, m));
    int32_t *tag = s->rank_tag.data();
    const double *row_max =
        search->analysis.row_max_abs.empty() ? nullptr : search->analysis.row_max_abs.data();
    for (int32_t i = 0; i < m; i++) {
        if (i < m0)
            tag[i] = row_max != nullptr && row_max[i] >= 1e8 ? limit : 0;
        else
            tag[i] = limit;  // a row of no known cut is not used
    }
    if (search->parts.cut_manager != nullptr) {
        const CutPoolList &list = search->parts.cut_manager->active.list;
        for (int32_t p = 0; p < list.count; p++) {
            const PoolCut *cut = list.cuts[p];
            if (cut == nullptr || cut->lp_row < 0) continue;
            const int64_t i = static_cast<int64_t>(m0) + cut->lp_row;
            if (i >= m) continue;
            tag[i] = std::max(cut->rank, 0);
            if (cut->valid_node >= 0.0) s->row_local[i] = 1;
        }
        charge(work, list.count);
    }
    for (int32_t i = 0; i < m; i++) {
        bool big = std::fabs(x[n + i]) >= 1e8;
        const int64_t b = s->row_beg[i];
        for (int32_t e = 0; e < s->row_len[i] && !big; e++) {
            const int32_t k = s->row_ind[b + e];
            if (k < n && std::fabs(x[k]) >= 1e8) big = true;
        }
        if (big) tag[i] = std::max(tag[i], limit);
    }
    charge(work, 2.0 * static_cast<double>(s->row_ind.capacity()));
    return 0;
}

// Whether the value a bound of the node LP gave differs from the search
// domain's bound of that column (always true without a domain, and for a
// column of the LP that the search's model does not have).
bool bound_differs(const double *domain, int32_t n0, int32_t n, int32_t k, double value) {
    if (k >= n) return false;  // a slack's bound is the same everywhere
    if (k >= n0 || domain == nullptr) return true;
    const double g = domain[k];
    if (std::fabs(g) >= 1e30 && std::fabs(value) >= 1e30) return (g > 0) != (value > 0);
    return std::fabs(g - value) > 1e-9 * std::max(1.0, std::fabs(g));
}

// The arrays of one call in the member's build: the tableau row, its
// accumulator, the row's entries and the dense cut (ABSENT between
// candidates).
template <typename Real>
struct RealScratch {
    EnvArray<Real> binv_val;  // the extended member's row of B^-1 (m)
    EnvArray<Real> tab_val;
    EnvArray<Real> acc;
    EnvArray<RowEntry<Real>> entries;
    EnvArray<Real> cut;
};

// State of one call.
struct CallBase {
    MipNode *node;
    MipSearch *search;
    NodeRelaxation *relaxation;
    Model *lp;
    Env *env;
    const double *x;
    int32_t n, m, n0, m0;
    double zero;
    int32_t numeric_focus;
    int32_t rank_limit;
    int32_t subst_rows;
    const double *dom_lb;
    const double *dom_ub;
    bool at_root;
    bool propagate;  // rows of model rows only may tighten the search domain
    bool has_partners;
    bool qp;  // the LP is a QP solved on its KKT workspace
    Scratch s;
};

template <typename Real>
struct Call : CallBase {
    RealScratch<Real> r;
};

// A QP relaxation is solved on the KKT system of its optimality
// conditions (simplex/qp_work.h): N = n + m columns (x, then one
// multiplier per row) and N rows (n stationarity rows, then the m rows of
// the program); the slack of program row i is variable N + n + i.  Only
// the program's rows hold on every point of the relaxation: a tableau row
// of x_B is read over them alone, from the row of the KKT basis inverse
// when that row combines no stationarity row.
bool kkt_workspace(const Model *lp) {
    const SimplexWork *w = lp->simplex;
    const ModelData *d = lp->data;
    const int64_t N = int64_t(d->num_vars) + d->num_constrs;
    if (w->qp_work == nullptr || model_is_qp(lp) == 0 || w->lp.num_cols != N ||
        w->lp.num_rows != N)
        return false;
    // Columns stored negated would need their statuses read the other way
    // round: such relaxations are left alone.
    if (d->cols_flipped == 1 && d->lin.inf_flags != nullptr)
        for (int32_t j = 0; j < d->num_vars; j++)
            if (d->lin.inf_flags[j] == INF_FLAG_LOWER) return false;
    return true;
}

// Statuses of the program's columns and row slacks from the KKT
// workspace, as tableau_lp_status gives them for an LP.
int kkt_tableau_status(Model *lp, const double *x, Env *env, TableauLpArrays *s) {
    const ModelData *d = lp->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    const int64_t N = int64_t(n) + m;
    KSM_TRY(s->status.reserve(env, N));
    const int32_t *live = lp->simplex->basis.status;
    for (int64_t k = 0; k < N; k++) {
        const int32_t st = k < n ? live[k] : live[N + n + (k - n)];
        int32_t code = st;
        if (st < 0) {
            if (k >= n) {
                code = d->lin.sense[k - n] == '>' ? AT_UPPER : AT_LOWER;
            } else {
                code = st == -1 || st == -4 ? AT_LOWER : (st == -2 || st == -5 ? AT_UPPER : FREE);
            }
        }
        const double l = s->lb[k];
        const double u = s->ub[k];
        if (code >= 0) {
            if (x[k] - l < 1e-10) code = AT_LOWER;
            else if (u - x[k] < 1e-10) code = AT_UPPER;
        }
        if ((code == AT_LOWER && l <= -1e30) || (code == AT_UPPER && u >= 1e30)) code = FREE;
        s->status[k] = code;
    }
    return 0;
}

// Row `position` of the KKT basis inverse as multipliers of the program's
// rows in their user form (out->count 0 when the row is dense or combines
// a stationarity row).  tmp holds 2 N indices and values.
void kkt_binv_row(Model *lp, int32_t position, int32_t *tmp_idx, double *tmp_val, KSMsvec *out,
                  WorkCounter *work) {
    out->count = 0;
    SimplexWork *w = lp->simplex;
    const ModelData *d = lp->data;
    const int32_t n = d->num_vars;
    const int32_t N = w->lp.num_rows;
    BasisFactorT<double> *f = w->arrays_d.lu;
    if (f == nullptr || f->head == nullptr || f->dim != N || position < 0 || position >= N) return;
    const int32_t v = f->head[position];
    const double *cs = w->lp.col_scale;
    const double *rs = w->lp.row_scale;
    const double e = v < N ? (cs != nullptr ? cs[v] : 1.0) : 1.0 / (rs != nullptr ? rs[v - N] : 1.0);
    SparseVectorT<double> in{1, tmp_idx, tmp_val};
    SparseVectorT<double> res{0, tmp_idx + N, tmp_val + N};
    in.idx[0] = position;
    in.val[0] = e;
    factor_btran(f, &in, &res, work);
    if (res.count < 0) return;
    int32_t c = 0;
    for (int32_t t = 0; t < res.count; t++) {
        const int32_t r = res.idx[t];
        const double value = res.val[t] * (rs != nullptr ? rs[r] : 1.0);
        if (std::fabs(value) <= 1e-13) continue;
        if (r < n) {
            out->count = 0;
            return;
        }
        const int32_t i = r - n;
        out->index[c] = i;
        out->value[c] = model_row_negated(d, i) ? -value : value;
        c++;
    }
    out->count = c;
}

// The penalty pass: dual fixings at the search's root, then scores.  Sets
// *stop when a limit of the search ended the call.
int order_candidates(CallBase *c, int32_t *kept, int32_t dual_fixing, int *stop, WorkCounter *work) {
    MipSearch *search = c->search;
    const double step = search->objective.objective_step;
    const bool no_objective = step == -1e100;
    int32_t *cand = c->s.cand.data();
    double *score = c->s.score.data();
    if ((no_objective || *kept > MAX_PENALTIES) && !c->qp) {
        for (int32_t p = 0; p < *kept; p++) {
            const int32_t j = cand[p];
            const double f = c->x[j] - std::floor(c->x[j]);
            double down = 0.0;
            double up = 0.0;
            KSM_TRY(dual_pseudocost_estimate(c->node, c->relaxation, no_objective ? 1 : 0, j, f, 1.0 - f,
                                             &c->s.cache, &down, &up, work));
            score[p] = (down + 1e-6) * (up + 1e-6);
        }
        sort_dbl_desc_int(*kept, score, cand);
    }
    if (no_objective) return 0;
    *kept = std::min(*kept, MAX_PENALTIES);
    double cutoff = 5e99;
    if (dual_fixing != 0) {
        const double inc = mip_incumbent_obj(search);
        if (inc < 5e99) cutoff = inc;
    }
    const double z = c->node->record->lp_objective;
    // Penalty fixings are global bound changes: only the root LP's
    // penalties bound the objective of the whole tree, and only in the
    // minimizing form of the search's objective.
    const bool may_fix = c->at_root && c->lp->data->model_sense == 1;
    int32_t out = 0;
    bool changed = false;
    for (int32_t p = 0; p < *kept; p++) {
        if (p % 100 == 0 && mip_check_status(search, work) != 1) {
            *stop = 1;
            return 0;
        }
        const int32_t j = cand[p];
        const double v = c->x[j];
        double pd = 0.0;
        double pu = 0.0;
        KSM_TRY(lp_dual_penalties_dispatch(c->lp, j, v, std::floor(v), std::floor(v) + 1.0, &pd,
                                           &pu, work));
        bool fixed = false;
        if (may_fix && j < c->n0) {
            if (pd + z > cutoff) {
                KSM_TRY(change_node_bound(search, j, '>', std::floor(v) + 1.0, work));
                fixed = true;
                if (pu + z > cutoff) KSM_TRY(change_node_bound(search, j, '<', std::floor(v), work));
            } else if (pu + z > cutoff) {
                KSM_TRY(change_node_bound(search, j, '<', std::floor(v), work));
                fixed = true;
            }
        }
        if (fixed) {
            changed = true;
            continue;
        }
        cand[out] = j;
        score[out] = (pd + 1e-6) * (pu + 1e-6);
        out++;
    }
    *kept = out;
    if (changed) KSM_TRY(flush_node_bound_changes(search, work));
    sort_dbl_desc_int(*kept, score, cand);
    return 0;
}

// The nonbasic entries at bounds of a tableau row, and what they say of it.
struct RowEntries {
    int32_t count = 0;
    bool differs = false;       // a bound the row rests on differs from the search domain's
    bool usable = true;         // no basic or free entry besides the candidate's own
    bool tiny_dropped = false;  // an entry of a column that moves was dropped as tiny
    bool partnered = false;     // an entry stands for a partner's bound expression
};

// Extraction of the row's entries at bounds into the call's entries.
template <typename Real>
void extract_entries(Call<Real> *c, int32_t jb, const TableauRowT<Real> &row, RowEntries *out,
                     WorkCounter *work) {
    Scratch &s = c->s;
    const int32_t n = c->n;
    const int32_t nm = n + c->m;
    RowEntry<Real> *ent = c->r.entries.data();
    int32_t count = 0;
    bool differs = false;
    bool usable = true;
    bool tiny_dropped = false;
    bool partnered = false;
    const int32_t scan = row.count < 0 ? nm : row.count;
    for (int32_t p = 0; p < scan && usable; p++) {
        const int32_t k = row.count < 0 ? p : row.ind[p];
        const Real a = row.count < 0 ? row.val[k] : row.val[p];
        const double l = s.lb[k];
        const double u = s.ub[k];
        if (magnitude(a) < Real(1e-10)) {
            if (a != Real(0) && u - l >= 1e-10) tiny_dropped = true;
            continue;
        }
        if (u - l < 1e-10) {
            // A fixed variable stays at its value: the cut relies on it.
            if (bound_differs(c->dom_lb, c->n0, n, k, l) || bound_differs(c->dom_ub, c->n0, n, k, u))
                differs = true;
            continue;
        }
        const int32_t st = s.status[k];
        if (k == jb) {
            if (magnitude(a - Real(1)) > Real(1e-10)) usable = false;
            continue;
        }
        if (st >= 0 || st == FREE) {
            usable = false;
            continue;
        }
        const bool up = st == AT_UPPER;
        if (bound_differs(up ? c->dom_ub : c->dom_lb, c->n0, n, k, up ? u : l)) differs = true;
        int32_t is_integer = s.types[k] != 'C' ? 1 : 0;
        if (c->has_partners && s.partner[k] >= 0) {
            // x stands for u_x y - x, which x <= u_x y keeps nonnegative;
            // integral only with an integral u_x.
            partnered = true;
            if (bound_differs(c->dom_ub, c->n0, n, k, u)) differs = true;
            if (!integral(u)) is_integer = 0;
        }
        ent[count++] = {k, a, up ? -a : a, up ? 1 : 0, is_integer};
    }
    charge(work, 3.0 * scan);
    out->count = count;
    out->differs = differs;
    out->usable = usable;
    out->tiny_dropped = tiny_dropped;
    out->partnered = partnered;
}

// The equation x_B + sum abar_k x_k = beta of the candidate's row over its
// count entries, propagated both ways into the search domain.  The search
// domain holds columns only: a row with a slack entry is not propagated.
template <typename Real>
int propagate_tableau_row(CallBase *c, int32_t jb, const RowEntry<Real> *ent, int32_t count,
                          WorkCounter *work) {
    Scratch &s = c->s;
    const int32_t n = c->n;
    int32_t *pi = s.prop_ind.data();
    double *pv = s.prop_val.data();
    int32_t plen = 0;
    double beta = c->x[jb];
    bool fits = true;
    for (int32_t p = 0; p < count && fits; p++) {
        const RowEntry<Real> &e = ent[p];
        if (e.index >= n) fits = false;
        pi[plen] = e.index < n ? e.index : c->n0 + (e.index - n);
        const double raw = static_cast<double>(e.raw);
        pv[plen] = raw;
        beta += raw * (e.at_upper != 0 ? s.ub[e.index] : s.lb[e.index]);
        plen++;
    }
    if (fits) {
        pi[plen] = jb;
        pv[plen] = 1.0;
        plen++;
        KSM_TRY(propagate_derived_row(c->search, nullptr, plen, pi, pv, beta, 1.0, nullptr,
                                      work));
        KSM_TRY(propagate_derived_row(c->search, nullptr, plen, pi, pv, beta, -1.0, nullptr,
                                      work));
    }
    return 0;
}

// The multiplier and the coefficient function of the cut: the one of
// largest efficacy estimate, up to seven multiples of the row.
template <typename Real>
struct GomoryChoice {
    int32_t fn = -1;  // index into the coefficient functions, -1 for none
    double sigma = 0.0;
    Real phi = Real(0);
};

// The limit on the squared norm of the continuous part of a multiple: the
// extended member compares with the extended value nearest 1e12 + 2^-14.
template <typename Real>
constexpr double CONTINUOUS_NORM_LIMIT = 1e12;
template <>
constexpr double CONTINUOUS_NORM_LIMIT<long double> = 1e12 + 0x1p-14;

// The integer entries come first in ent.  The multiples of the row, their
// fractional parts and the coefficient functions' arguments and results
// are in the member's build; the norms and the sums of squares are double
// sums of terms formed in that build.
template <typename Real>
GomoryChoice<Real> choose_function(const RowEntry<Real> *ent, int32_t count, Real xb,
                                   WorkCounter *work) {
    // The norms of the continuous entries by sign.
    double np = 0.0;
    double nn = 0.0;
    for (int32_t p = 0; p < count; p++) {
        if (ent[p].is_integer != 0) continue;
        const double square = static_cast<double>(ent[p].value * ent[p].value);
        if (ent[p].value > Real(0))
            np += square;
        else
            nn += square;
    }
    np = std::sqrt(np);
    nn = std::sqrt(nn);
    if (np < 1e-10) np = 0.0;
    if (nn < 1e-10) nn = 0.0;
    double best = 0.0;
    int32_t choice_fn = -1;
    double choice_sigma = 0.0;
    Real choice_phi = Real(0);
    for (int32_t mult = 1; mult <= 7; mult++) {
        const Real mx = static_cast<Real>(mult) * xb;
        const Real f0 = mx - std::floor(mx);
        if (f0 < Real(1e-4) || Real(1) - f0 < Real(1e-4)) continue;
        const double f0d = static_cast<double>(f0);
        const double cp = mult * np / f0d;
        const double cn = mult * nn / (1.0 - f0d);
        const double cc = cp * cp + cn * cn;
        if (cc > CONTINUOUS_NORM_LIMIT<Real> || std::sqrt(cc) * best > 0.9090909090909091)
            continue;
        double g = cc;
        double st = nn == 0.0 && f0d > 0.0003 && f0d < 0.9997 ? cc : 1e100;
        double tt = np == 0.0 && 1.0 - f0d > 0.0003 && 1.0 - f0d < 0.9997 ? cc : 1e100;
        for (int32_t p = 0; p < count && ent[p].is_integer != 0; p++) {
            const Real v = static_cast<Real>(mult) * ent[p].value;
            const Real gv = gomory_coef<Real>(0, v, f0);
            g += static_cast<double>(gv * gv);
            if (st < 1e100) {
                const Real sv = gomory_coef<Real>(1, v, f0);
                st += static_cast<double>(sv * sv);
            }
            if (tt < 1e100) {
                const Real tv = gomory_coef<Real>(1, -v, Real(1) - f0);
                tt += static_cast<double>(tv * tv);
            }
        }
        charge(work, 5.0 * count);
        bool done = false;
        const double tries[3] = {g, nn == 0.0 ? st : 1e100, np == 0.0 ? tt : 1e100};
        for (int32_t t = 0; t < 3 && !done; t++) {
            if (tries[t] >= 1e100) continue;
            const double e = 1.0 / std::sqrt(tries[t] + 1e-10);
            if (e > 1.1 * best && e > 1e-6) {
                best = e;
                choice_fn = t == 0 ? 0 : 1;
                choice_sigma = t == 2 ? -mult : mult;
                choice_phi = t == 2 ? Real(1) - f0 : f0;
                if (e > 1e9) done = true;
            }
        }
        if (done) break;
    }
    GomoryChoice<Real> choice;
    choice.fn = choice_fn;
    choice.sigma = choice_sigma;
    choice.phi = choice_phi;
    return choice;
}

// Partnered columns back (pi (u_x y - x) = pi u_x y - pi x), then slacks
// replaced by their rows (s_i = b_i - sum a_ik x_k) in the dense cut over
// ci[0 .. *len), with its right-hand side *rhs.  Every slack entry is
// replaced, the tiny ones too: dropping one would tighten the cut by its
// coefficient times the slack's value.  False when a partnered cut is
// empty; *cut_row_slack tells whether a cut row's slack had a coefficient.
template <typename Real>
bool substitute_partners_and_slacks(Call<Real> *c, bool partnered, int32_t *len_io, Real *rhs_io,
                                    bool *cut_row_slack_out, WorkCounter *work) {
    Scratch &s = c->s;
    const int32_t n = c->n;
    Real *dense_cut = c->r.cut.data();
    int32_t *ci = s.cut_ind.data();
    int32_t len = *len_io;
    Real rhs = *rhs_io;
    if (partnered) {
        if (len == 0) return false;
        const int32_t listed = len;
        for (int32_t p = 0; p < listed; p++) {
            const int32_t k = ci[p];
            if (k >= n || s.partner[k] < 0) continue;
            const int32_t y = s.partner[k];
            if (dense_cut[y] == Real(ABSENT)) {
                dense_cut[y] = Real(0);
                ci[len++] = y;
            }
            dense_cut[y] += dense_cut[k] * static_cast<Real>(s.ub[k]);
            if (dense_cut[y] == Real(0)) dense_cut[y] = Real(1e-300);  // keep it present
            dense_cut[k] = -dense_cut[k];
        }
        charge(work, 3.0 * listed);
    }
    bool cut_row_slack = false;
    const int32_t first_len = len;
    for (int32_t p = 0; p < first_len; p++) {
        const int32_t k = ci[p];
        if (k < n) continue;
        const Real coef = dense_cut[k];
        const int32_t i = k - n;
        if (i >= c->m0 && magnitude(coef) > Real(1e-13)) cut_row_slack = true;
        rhs -= coef * static_cast<Real>(s.rhs[i]);
        const int64_t b = s.row_beg[i];
        for (int32_t e = 0; e < s.row_len[i]; e++) {
            const int32_t col = s.row_ind[b + e];
            if (col >= n) continue;
            const Real a = static_cast<Real>(s.row_val[b + e]);
            if (dense_cut[col] == Real(ABSENT)) {
                dense_cut[col] = -coef * a;
                ci[len++] = col;
            } else {
                dense_cut[col] -= coef * a;
            }
            if (dense_cut[col] == Real(0)) dense_cut[col] = Real(1e-300);  // keep it present
        }
        charge(work, 5.0 * s.row_len[i]);
    }
    *len_io = len;
    *rhs_io = rhs;
    *cut_row_slack_out = cut_row_slack;
    return true;
}

// The cut of one candidate, when its tableau row gives one.
template <typename Real>
int candidate_cut(Call<Real> *c, int32_t jb, int32_t *cut_count, bool *made, bool *rank_zero,
                  WorkCounter *work) {
    *made = false;
    *rank_zero = false;
    Scratch &s = c->s;
    const int32_t n = c->n;
    const int32_t m = c->m;
    const int32_t nm = n + m;
    KSMsvec binv{0, s.binv_ind.data(), s.binv_val.data()};
    // The extended member's row of B^-1 keeps its extended values (same
    // indices as binv).
    BinvRowT<long double> binv_ext{0, s.binv_ind.data(), nullptr};
    const int32_t position = c->lp->simplex->basis.status[jb];
    if (position < 0) return 0;
    if constexpr (std::is_same_v<Real, long double>) {
        binv_ext.value = c->r.binv_val.data();
        KSM_TRY(binv_row_i_ext(c->lp, position, &binv_ext, work));
        binv.count = binv_ext.count;
    } else if (c->qp) {
        kkt_binv_row(c->lp, position, s.kkt_idx.data(), s.kkt_val.data(), &binv, work);
    } else {
        KSM_TRY(binv_row_i_dispatch(c->lp, position, &binv, work));
    }
    if (binv.count == 0) return 0;
    // Rank of the rows combined, and whether one is a cut of a subtree.
    int32_t rank = 0;
    bool local = false;
    bool model_rows_only = true;
    for (int32_t e = 0; e < binv.count; e++) {
        const int32_t i = binv.index[e];
        rank = std::max(rank, s.rank_tag[i]);
        if (s.row_local[i] != 0) local = true;
        if (i >= c->m0) model_rows_only = false;
    }
    charge(work, binv.count);
    if (rank >= c->rank_limit) return 0;
    *rank_zero = rank == 0;
    // Dense accumulation once the estimated sparse work reaches n m.
    const int64_t row_entries = s.row_beg[m];
    const int dense = static_cast<double>(binv.count) * 3.0 * static_cast<double>(row_entries) >=
                              static_cast<double>(n) * m
                          ? 1
                          : 0;
    TableauRowT<Real> row{0, s.tab_ind.data(), c->r.tab_val.data()};
    double mu_min = 1e100;
    double mu_max = 0.0;
    const TableauRowCallT<Real> call{
        .tol = 1e-5 * c->zero,
        .dense = dense,
        .rows = {m, n, s.row_beg.data(), s.row_len.data(), s.row_ind.data(), s.row_val.data()},
        .acc = c->r.acc.data(),
        .marks = s.marks.data(),
        .subst = s.subst.data(),
        .subst_on = c->subst_rows,
        .vub_partner = c->has_partners ? s.partner.data() : nullptr,
        .vub_factor = c->has_partners ? s.ub.data() : nullptr,
        .min_mult = &mu_min,
        .max_mult = &mu_max};
    if constexpr (std::is_same_v<Real, long double>)
        gomory_tableau_row_ext(&call, &binv_ext, &row, work);
    else
        gomory_tableau_row<Real>(&call, &binv, &row, work);
    if (mu_max <= c->zero) return 0;
    if (c->numeric_focus >= 3 && mu_min < 1e-7 * mu_max) return 0;
    if (c->numeric_focus >= 2 && mu_min < 1e-10 * mu_max) return 0;
    if (c->numeric_focus >= 1 && mu_min < 1e-13 * mu_max) return 0;
    // Extraction over the nonbasic entries at bounds.
    RowEntry<Real> *ent = c->r.entries.data();
    RowEntries found;
    extract_entries(c, jb, row, &found, work);
    const int32_t count = found.count;
    bool differs = found.differs;
    bool partnered = found.partnered;
    if (!found.usable) return 0;
    // A row of model rows only holds on every solution (the root LP's
    // fixed columns are fixed in the whole tree): its equation tightens the
    // search domain both ways.  Only rows over structural columns are
    // propagated, and only when no bound the row rests on (a fixed column
    // left out of it included) differs from the search domain's.
    if (c->has_partners && s.partner[jb] >= 0) partnered = true;
    if (c->propagate && *rank_zero && model_rows_only && !found.tiny_dropped && !partnered &&
        !differs)
        KSM_TRY(propagate_tableau_row(c, jb, ent, count, work));
    // Integer entries first.
    std::stable_partition(ent, ent + count,
                          [](const RowEntry<Real> &e) { return e.is_integer != 0; });
    // Multiplier and function.
    const GomoryChoice<Real> choice =
        choose_function<Real>(ent, count, static_cast<Real>(c->x[jb]), work);
    const int32_t choice_fn = choice.fn;
    const Real choice_sigma = static_cast<Real>(choice.sigma);
    const Real choice_phi = choice.phi;
    if (choice_fn < 0) return 0;
    // The cut over the variables: sum coef_k x_k >= rhs.
    Real *dense_cut = c->r.cut.data();
    int32_t *ci = s.cut_ind.data();
    int32_t len = 0;
    Real rhs = Real(1);
    for (int32_t p = 0; p < count; p++) {
        const RowEntry<Real> &e = ent[p];
        const Real v = choice_sigma * e.value;
        Real pi = Real(0);
        if (e.is_integer != 0)
            pi = gomory_coef<Real>(choice_fn, v, choice_phi);
        else
            pi = v > Real(0) ? v / choice_phi : -v / (Real(1) - choice_phi);
        if (magnitude(pi) < Real(1e-10)) continue;
        const Real coef = e.at_upper != 0 ? -pi : pi;
        rhs += coef * static_cast<Real>(e.at_upper != 0 ? s.ub[e.index] : s.lb[e.index]);
        dense_cut[e.index] = coef;
        ci[len++] = e.index;
    }
    bool cut_row_slack = false;
    if (!substitute_partners_and_slacks(c, partnered, &len, &rhs, &cut_row_slack, work)) return 0;
    // Compaction over the columns; a coefficient too small to keep moves
    // into the right-hand side at the bound that keeps the cut valid.
    int32_t out = 0;
    double *cv = s.cut_val.data();
    int32_t *oi = s.cut_ind.data() + nm;  // second half of the index buffer
    bool ok = true;
    double cmin = 1e100;
    double cmax = 0.0;
    for (int32_t p = 0; p < len; p++) {
        const int32_t k = ci[p];
        const Real coef = dense_cut[k];
        if (k >= n) continue;
        if (magnitude(coef) <= Real(1e-10)) {
            // sum coef x <= coef * (ub or lb) for the largest value it takes.
            const double bound = coef > Real(0) ? s.ub[k] : s.lb[k];
            if (coef == Real(0) || magnitude(coef) <= Real(1e-300)) continue;
            if (std::fabs(bound) >= 1e30) {
                ok = false;
                continue;
            }
            if (bound_differs(coef > Real(0) ? c->dom_ub : c->dom_lb, c->n0, n, k, bound))
                differs = true;
            rhs -= coef * static_cast<Real>(bound);
            continue;
        }
        if (k >= c->n0) ok = false;  // a column the search's model does not hold
        oi[out] = k;
        // The cut's coefficients become double only here.
        cv[out] = static_cast<double>(coef);
        out++;
        cmin = std::min(cmin, std::fabs(cv[out - 1]));
        cmax = std::max(cmax, std::fabs(cv[out - 1]));
    }
    for (int32_t p = 0; p < len; p++) dense_cut[ci[p]] = Real(ABSENT);
    charge(work, 4.0 * len);
    if (!ok || out == 0) return 0;
    if (cmax > cmin * (cut_row_slack ? 1e4 : 1e7)) return 0;
    // As a '<' row, in ascending column order.
    sort_int_asc_dbl(out, oi, cv);
    for (int32_t p = 0; p < out; p++) cv[p] = -cv[p];
    double le_rhs = -static_cast<double>(rhs);
    if (mu_max > 1e6 * mu_min) le_rhs += 1e-6;
    if (row_violation_test(out, oi, cv, '<', le_rhs, s.ub.data(), s.lb.data(), c->x, 0.0, 1e-4) ==
        0)
        return 0;
    MipNode *owner = !c->at_root && (differs || local) ? c->node : nullptr;
    const CutOffer offer{.len = out, .ind = oi, .val = cv, .sense = '<', .rhs = le_rhs,
                         .type = CUT_GOMORY, .rank = rank + 1};
    KSM_TRY(add_ranked_cut_to_pool(c->node, owner, &offer, nullptr, work));
    (*cut_count)++;
    *made = true;
    if (!mip_in_parallel_phase(c->search)) poll_user_callback(c->search->header.env, nullptr);
    return 0;
}

template <typename Real>
int run(Call<Real> *c, int32_t count, const int32_t *candidates, int32_t dual_fixing,
        int32_t *tried_count, int32_t *tried, int32_t *cut_count, WorkCounter *work) {
    Scratch &s = c->s;
    Env *env = c->env;
    const int32_t n = c->n;
    const int32_t m = c->m;
    const int64_t nm = static_cast<int64_t>(n) + m;
    KSM_TRY(tableau_lp_rows(c->lp, env, c->zero, &s));
    KSM_TRY(build_types(c->search, n, m, c->n0, c->m0, env, &s));
    if (c->qp) {
        KSM_TRY(kkt_tableau_status(c->lp, c->x, env, &s));
        const int64_t N2 = 2 * nm;
        KSM_TRY(s.kkt_idx.reserve(env, N2));
        KSM_TRY(s.kkt_val.reserve(env, N2));
    } else {
        KSM_TRY(tableau_lp_status(c->lp, c->x, env, &s));
    }
    KSM_TRY(build_substitutions(n, m, c->m0, c->lp->data, env, &s, &c->subst_rows, work));
    // Variable upper bounds x <= u_x y of columns at zero whose binary y
    // sits at its lower bound 0.
    c->has_partners = false;
    const ImplicationStore *store = propagation_implication_store(c->search);
    if (store != nullptr && n == c->n0) {
        KSM_TRY(s.partner.reserve(env, nm));
        for (int64_t k = 0; k < nm; k++) s.partner[k] = -1;
        int32_t pairs = 0;
        vub_pairs_at_zero(store, c->x, s.status.data(), s.partner.data(), n, &pairs, work);
        // A partner that has a partner of its own would be replaced twice:
        // such chains are not used.
        pairs = 0;
        for (int32_t k = 0; k < n; k++) {
            const int32_t y = s.partner[k];
            if (y >= 0 && s.partner[y] >= 0) s.partner[k] = -1;
            if (s.partner[k] >= 0) pairs++;
        }
        c->has_partners = pairs > 0;
    }
    charge(work, 3.0 * static_cast<double>(nm));
    // Candidates: integer (the branching list may also hold continuous
    // columns of SOS or product terms, whose rows give no valid cut),
    // basic, inside their bounds, fractional.
    KSM_TRY(s.cand.reserve(env, std::max(count, 1)));
    KSM_TRY(s.score.reserve(env, std::max(count, 1)));
    int32_t kept = 0;
    for (int32_t p = 0; p < count; p++) {
        const int32_t j = candidates[p];
        if (j < 0 || j >= n || s.types[j] == 'C' || s.status[j] < 0) continue;
        const double v = c->x[j];
        if (v < s.lb[j] + 1e-4 || v > s.ub[j] - 1e-4 || std::fabs(v) > 1e6) continue;
        const double f = v - std::floor(v);
        if (f < 1e-4 || 1.0 - f < 1e-4) continue;
        s.cand[kept] = j;
        s.score[kept] = 0.0;
        kept++;
    }
    charge(work, 4.0 * count);
    int stop = 0;
    KSM_TRY(order_candidates(c, &kept, dual_fixing, &stop, work));
    if (stop != 0) return 0;
    KSM_TRY(build_rank_tags(c->search, c->x, n, m, c->m0, c->rank_limit, env, &s, work));
    // Product-term rows refreshed for bounds tighter than the search
    // domain's hold in this subtree only, as local cuts do.
    for (int32_t i = 0; i < c->m0; i++)
        if (product_row_relax_loose(c->search->parts.product_term_map, c->relaxation, i))
            s.row_local[i] = 1;
    KSM_TRY(s.binv_ind.reserve(env, m));
    KSM_TRY(s.binv_val.reserve(env, m));
    KSM_TRY(s.tab_ind.reserve(env, nm));
    if constexpr (std::is_same_v<Real, long double>) KSM_TRY(c->r.binv_val.reserve(env, m));
    KSM_TRY(c->r.tab_val.reserve(env, nm));
    KSM_TRY(c->r.acc.reserve(env, nm));
    KSM_TRY(s.marks.reserve_zeroed(env, nm));
    KSM_TRY(c->r.entries.reserve(env, nm));
    KSM_TRY(c->r.cut.reserve(env, nm));
    KSM_TRY(s.cut_ind.reserve(env, 2 * nm));
    KSM_TRY(s.cut_val.reserve(env, nm));
    KSM_TRY(s.prop_ind.reserve(env, nm + 1));
    KSM_TRY(s.prop_val.reserve(env, nm + 1));
    for (int64_t k = 0; k < nm; k++) c->r.cut[k] = Real(ABSENT);
    const int32_t rows = std::min(kept, MAX_ROWS);
    for (int32_t p = 0; p < rows; p++) {
        const int32_t jb = s.cand[p];
        const int32_t mark = tried_count != nullptr ? *tried_count : 0;
        if (tried != nullptr && tried_count != nullptr) tried[(*tried_count)++] = jb;
        bool made = false;
        bool rank_zero = false;
        KSM_TRY(candidate_cut<Real>(c, jb, cut_count, &made, &rank_zero, work));
        // A candidate that gave a cut, or whose row combined model rows
        // only, leaves the tried list.
        if (tried != nullptr && tried_count != nullptr && (made || rank_zero))
            *tried_count = mark;
    }
    return 0;
}

}  // namespace

namespace {

// The separator of the build Real: the double member for a double
// workspace, the extended member (tableau rows, their multiples and the
// cut's coefficients in 80-bit arithmetic) for an extended one.  Bounds
// are tightened from rank-0 tableau rows in the double build only, a test
// of the workspace's build at the call.
template <typename Real>
int separate_member(MipNode *node, NodeRelaxation *lp, const double *x,
                    const GomoryCandidates *candidates, int32_t *cut_count, WorkCounter *work) {
    constexpr bool extended_member = std::is_same_v<Real, long double>;
    int32_t *tried_count = candidates->tried_count;
    if (tried_count != nullptr) *tried_count = 0;
    if (node == nullptr || node->record == nullptr || lp == nullptr || x == nullptr) return 0;
    Model *lpm = lp->lp_model;
    if (lpm == nullptr || lpm->data == nullptr) return 0;
    SimplexWork *sw = lpm->simplex;
    // The member reads its own build's factor, fresh.
    if (sw == nullptr || lpm->status != 2 || (sw->extended != 0) != extended_member ||
        simplex_arrays<Real>(sw)->lu == nullptr)
        return 0;
    if (sw->qp_work != nullptr && (extended_member || !kkt_workspace(lpm))) return 0;
    if (factor_update_count(sw) != 0) return 0;
    MipSearch *search = node->record->search;
    if (search == nullptr || search->header.model == nullptr) return 0;
    Call<Real> c{};
    c.node = node;
    c.search = search;
    c.relaxation = lp;
    c.lp = lpm;
    c.env = search->header.env;
    c.x = x;
    c.n = lpm->data->num_vars;
    c.m = lpm->data->num_constrs;
    if (c.m < 1 || c.n < 3) return 0;
    c.qp = sw->qp_work != nullptr;
    c.n0 = search->header.model->data->num_vars;
    c.m0 = std::min(search->header.model->data->num_constrs, c.m);
    c.zero = lpm->env->pv.KEST_PAR_ZERO;
    c.numeric_focus = lpm->env->pv.NumericFocus;
    c.rank_limit = candidates->rank_limit;
    c.dom_lb = mip_domain_lb(search);
    c.dom_ub = mip_domain_ub(search);
    c.at_root = node->record->depth == 0 && node->parent == nullptr;
    c.propagate = sw->extended == 0 && c.at_root && c.n == c.n0 &&
                  c.m == lpm->data->num_constrs && search->parts.product_term_map == nullptr &&
                  c.dom_lb != nullptr;
    int32_t local_count = 0;
    return run<Real>(&c, candidates->count, candidates->columns, candidates->dual_fixing,
                     tried_count, candidates->tried,
                     cut_count != nullptr ? cut_count : &local_count, work);
}

}  // namespace

int separate_gomory_cuts(MipNode *node, NodeRelaxation *lp, const double *x,
                         const GomoryCandidates *candidates, int32_t *cut_count,
                         WorkCounter *work) {
    return separate_member<double>(node, lp, x, candidates, cut_count, work);
}

int separate_gomory_cuts_ext(MipNode *node, NodeRelaxation *lp, const double *x,
                             const GomoryCandidates *candidates, int32_t *cut_count,
                             WorkCounter *work) {
    ExtendedGuard guard;
    extended_guard_enter(&guard);
    const int rc = separate_member<long double>(node, lp, x, candidates, cut_count, work);
    extended_guard_leave(&guard);
    return rc;
}

int separate_gomory_cuts_dispatch(MipNode *node, NodeRelaxation *lp, const double *x,
                                  const GomoryCandidates *candidates, int32_t *cut_count,
                                  WorkCounter *work) {
    if (lp == nullptr || lp->lp_model == nullptr || lp->lp_model->simplex == nullptr) return 0;
    if (lp->lp_model->simplex->extended != 0)
        return separate_gomory_cuts_ext(node, lp, x, candidates, cut_count, work);
    return separate_gomory_cuts(node, lp, x, candidates, cut_count, work);
}

int gomory_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                          PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    *outcome = PLUGIN_DID_NOT_RUN;
    // Only the cut loop calls with a round; elsewhere the row does not run.
    const CutRound *round = call != nullptr ? call->cut_round : nullptr;
    if (round == nullptr || round->node == nullptr) return 0;
    *outcome = PLUGIN_FOUND_NOTHING;
    int32_t cuts = 0;
    const GomoryCandidates candidates{.count = round->candidate_count,
                                      .columns = round->candidates,
                                      .rank_limit = round->gomory_rank_limit,
                                      .dual_fixing = round->dual_reductions,
                                      .tried = round->gomory_tried,
                                      .tried_count = round->gomory_tried_count};
    const int rc = separate_gomory_cuts_dispatch(round->node, round->relaxation, round->lp_point,
                                                 &candidates, &cuts, work);
    if (round->found != nullptr) *round->found += cuts;
    if (cuts > 0) *outcome = PLUGIN_SEPARATED;
    return rc;
}

int gomory_separator_asks(const SeparatorPlugin *self, CutAskCall *call, int32_t *ask) {
    (void)self;
    const CutLoopSwitches &sw = *call->switches;
    *ask = 0;
    if (call->round->round >= sw.gomory_rounds) return 0;
    if (sw.on[CUT_LIFT_PROJECT] && sw.level[CUT_LIFT_PROJECT] <= 1)
        KSM_TRY(cut_ask_make_tried_list(call));
    *ask = 1;
    return 0;
}
