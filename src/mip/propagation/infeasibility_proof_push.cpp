// Pushing the proof row of an infeasible node off the bounds that branching
// set on the path to the node.
//
// The proof sigma * (y . x) <= sigma * rhs is a combination of LP rows in
// their '<' form with multipliers sigma * y[n + r] (never negative on an
// inequality).  Adding t times row r keeps it a valid combination as long
// as that multiplier keeps its sign; choosing t so that the coefficient of
// a column whose branching bound the proof uses becomes 0 gives a proof
// that holds for more of the tree.  A push is taken only when the node's
// bounds still violate the new row by a safe amount.
#include <algorithm>
#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/propagation/lp_infeasibility_proof.h"
#include "mip/propagation/lp_proof_data.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double RAY_ZERO = 1e-10;
constexpr double ENTRY_ZERO = 1e-13;
constexpr double MIN_PIVOT = 1e-3;
constexpr double MAX_STEP = 1e8;
constexpr double BOUND_INF = 1e30;
// The violation a pushed proof must keep (at most its own).
constexpr double PUSH_VIOLATION = 1e-4;

void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

// The bound the proof's minimum uses for an entry q of sigma * y.
double used_bound(double q, double lb, double ub) {
    if (q > ENTRY_ZERO) return lb;
    if (q < -ENTRY_ZERO) return ub;
    return 0.0;
}

// Whether an entry q of sigma * y that a push leaves at most ENTRY_ZERO in
// size may go: its largest contribution over the global bounds, *growth,
// then joins the right-hand side (of the '<' form), which keeps the proof
// valid in the whole tree.  An entry on a column without the bound that
// needs stays.
bool tiny_entry_goes(double q, double glb, double gub, double *growth) {
    const double bound = q > 0.0 ? glb : gub;
    if (bound <= -BOUND_INF || bound >= BOUND_INF) return false;
    *growth = -q * bound;
    return true;
}

struct PushState {
    int32_t n = 0;
    int32_t m = 0;
    double sigma = 1.0;
    double *y = nullptr;
    double rhs = 0.0;
    double violation = 0.0;
    int32_t tag = 0;
    const double *lb = nullptr;  // the node's bounds
    const double *ub = nullptr;
    const double *glb = nullptr;  // the global bounds
    const double *gub = nullptr;
    const char *types = nullptr;
    const LpProofData *lp = nullptr;
    // The rows of the LP, row-wise ('<' form).
    EnvArray<int64_t> row_beg;
    EnvArray<int32_t> row_col;
    EnvArray<double> row_val;
    EnvArray<int32_t> ranks;
    EnvArray<int32_t> lo_depth;  // deepest branching change of each lower bound, 0 none
    EnvArray<int32_t> up_depth;
    EnvArray<int32_t> list;
    EnvArray<uint8_t> listed;
    EnvArray<uint8_t> used;  // per row: bit 1 step up used, bit 2 step down used
    int32_t list_count = 0;
    int32_t pushes = 0;
    WorkCounter *work = nullptr;
};

int build_rows(Env *env, PushState *st) {
    const LpProofData &d = *st->lp;
    const int32_t n = d.n;
    const int32_t m = d.m;
    KSM_TRY(st->row_beg.reserve_zeroed(env, static_cast<int64_t>(m) + 1));
    const int nz = d.col_beg[n];
    KSM_TRY(st->row_col.reserve(env, static_cast<int64_t>(nz) + 1));
    KSM_TRY(st->row_val.reserve(env, static_cast<int64_t>(nz) + 1));
    for (int p = 0; p < nz; p++) st->row_beg[d.row_ind[p] + 1]++;
    for (int32_t i = 0; i < m; i++) st->row_beg[i + 1] += st->row_beg[i];
    EnvArray<int64_t> fill;
    KSM_TRY(fill.reserve(env, static_cast<int64_t>(m) + 1));
    for (int32_t i = 0; i < m; i++) fill[i] = st->row_beg[i];
    for (int32_t j = 0; j < n; j++)
        for (int p = d.col_beg[j]; p < d.col_beg[j + 1]; p++) {
            const int64_t q = fill[d.row_ind[p]]++;
            st->row_col[q] = j;
            st->row_val[q] = d.col_val[p];
        }
    charge(st->work, 3.0 * nz + m);
    return 0;
}

void mark_upper(PushState *st, int32_t c, int32_t depth, bool overwrite) {
    if (c < 0 || c >= st->n) return;
    if (st->up_depth[c] != 0 && !overwrite) return;
    if (st->sigma * st->y[c] < -RAY_ZERO && st->listed[c] == 0) {
        st->list[st->list_count++] = c;
        st->listed[c] = 1;
    }
    st->up_depth[c] = depth;
}

void mark_lower(PushState *st, int32_t c, int32_t depth, bool overwrite) {
    if (c < 0 || c >= st->n) return;
    if (st->lo_depth[c] != 0 && !overwrite) return;
    if (st->sigma * st->y[c] > RAY_ZERO && st->listed[c] == 0) {
        st->list[st->list_count++] = c;
        st->listed[c] = 1;
    }
    st->lo_depth[c] = depth;
}

// One push of row r to cancel column c's entry; *done 1 once c's entry is
// gone.
void push_row(PushState *st, int32_t c, int32_t r, double a, double tol) {
    const int32_t n = st->n;
    double *y = st->y;
    const double sigma = st->sigma;
    const double lambda = -sigma * y[c] / a;
    const double s = lambda > 0.0 ? 1.0 : -1.0;
    double t = lambda;
    if (st->lp->sense[r] != '=' && s < 0.0)
        t = std::max(lambda, -std::max(sigma * y[n + r], 0.0));
    if (!(s * t > RAY_ZERO)) return;
    const uint8_t bit = s > 0.0 ? 1 : 2;
    if ((st->used[r] & bit) != 0) return;
    st->used[r] |= bit;
    const int64_t begin = st->row_beg[r];
    const int64_t end = st->row_beg[r + 1];
    // Ratio test: no entry may come to lean on a bound that is infinite,
    // set by branching, or of a continuous column.
    for (int64_t p = begin; p < end; p++) {
        const int32_t k = st->row_col[p];
        const double v = st->row_val[p];
        const double q = sigma * y[k];
        const bool continuous = st->types != nullptr && st->types[k] == 'C';
        bool limits = false;
        if (s * v > ENTRY_ZERO && q <= RAY_ZERO)
            limits = st->lb[k] <= -BOUND_INF || st->lo_depth[k] > 0 || continuous;
        else if (s * v < -ENTRY_ZERO && q >= -RAY_ZERO)
            limits = st->ub[k] >= BOUND_INF || st->up_depth[k] > 0 || continuous;
        if (!limits) continue;
        const double ratio = -q / v;
        t = s < 0.0 ? std::max(t, ratio) : std::min(t, ratio);
    }
    charge(st->work, 7.0 * static_cast<double>(end - begin));
    if (!(s * t > RAY_ZERO) || s * t > MAX_STEP) return;
    // The violation of the pushed row over the node's bounds, with the
    // entries the push leaves tiny gone into the right-hand side.
    const double rhs_r = st->lp->rhs[r];
    double nu = st->violation - rhs_r * t;
    double growth = 0.0;
    for (int64_t p = begin; p < end; p++) {
        const int32_t k = st->row_col[p];
        const double q = sigma * y[k];
        const double q2 = q + st->row_val[p] * t;
        nu += used_bound(q2, st->lb[k], st->ub[k]) * q2 - used_bound(q, st->lb[k], st->ub[k]) * q;
        double g = 0.0;
        if (q2 != 0.0 && std::fabs(q2) <= ENTRY_ZERO &&
            tiny_entry_goes(q2, st->glb[k], st->gub[k], &g))
            growth += g;
    }
    nu -= growth;
    charge(st->work, 5.0 * static_cast<double>(end - begin));
    if (!(nu >= tol)) return;
    const double tp = sigma * t;
    for (int64_t p = begin; p < end; p++) {
        const int32_t k = st->row_col[p];
        y[k] += st->row_val[p] * tp;
        double g = 0.0;
        if (std::fabs(y[k]) <= ENTRY_ZERO &&
            tiny_entry_goes(sigma * y[k], st->glb[k], st->gub[k], &g))
            y[k] = 0.0;
    }
    // A multiplier says only which rows the proof combines: a tiny one
    // goes without touching the right-hand side.
    y[n + r] += tp;
    if (std::fabs(y[n + r]) <= ENTRY_ZERO) y[n + r] = 0.0;
    st->rhs += rhs_r * tp + sigma * growth;
    st->violation = nu;
    st->pushes++;
    charge(st->work, 3.0 * static_cast<double>(end - begin));
}

// Treats column c: rows of c push its entry towards 0.
void treat_column(PushState *st, int32_t c) {
    const double q = st->sigma * st->y[c];
    const bool lower = q > RAY_ZERO && st->lo_depth[c] > 0;
    const bool upper = q < -RAY_ZERO && st->up_depth[c] > 0;
    if (!lower && !upper) return;
    const double tol = std::min(st->violation, PUSH_VIOLATION);
    const LpProofData &d = *st->lp;
    for (int p = d.col_beg[c]; p < d.col_beg[c + 1]; p++) {
        if (std::fabs(st->y[c]) <= RAY_ZERO) break;
        charge(st->work, 8.0);
        const int32_t r = d.row_ind[p];
        const double a = d.col_val[p];
        if (!(std::fabs(a) > MIN_PIVOT)) continue;
        const int32_t rank = st->ranks[r];
        if (rank < 0 || rank > st->tag) continue;
        push_row(st, c, r, a, tol);
    }
}

}  // namespace

int push_infeasibility_proof(NodeRelaxation *relaxation, MipNode *node, WorkCounter *work) {
    if (relaxation == nullptr || relaxation->lp_model == nullptr || node == nullptr ||
        node->record == nullptr)
        return ERR_NULL_ARGUMENT;
    MipNodeRecord *rec = node->record;
    NodeLpData *lp_data = rec->lp_data;
    MipSearch *search = rec->search;
    if (lp_data == nullptr || lp_data->proof_length < 0 || lp_data->proof_values.empty())
        return 0;
    if (rec->lower == nullptr || rec->upper == nullptr) return 0;
    // Product-term relaxation rows change with the node; their multiples
    // are not tracked here.
    if (relaxation->product_relax != nullptr) return 0;
    Model *lp = relaxation->lp_model;
    Env *env = lp->env;
    LpProofData data;
    KSM_TRY(lp_proof_data_read(lp, &data, work));
    const int32_t n = data.n;
    const int32_t m = data.m;
    if (search == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr || search->header.model->data->num_vars != n ||
        lp_data->row_count != m)
        return 0;
    const int64_t nm = static_cast<int64_t>(n) + m;
    if (lp_data->proof_values.capacity() < nm) return 0;

    PushState st;
    st.n = n;
    st.m = m;
    st.sigma = lp_data->proof_scale < 0 ? -1.0 : 1.0;
    st.y = lp_data->proof_values.data();
    st.rhs = lp_data->proof_rhs;
    st.violation = lp_data->proof_aux;
    st.tag = lp_data->proof_tag;
    st.lb = rec->lower;
    st.ub = rec->upper;
    st.glb = mip_domain_lb(search);
    st.gub = mip_domain_ub(search);
    if (st.glb == nullptr || st.gub == nullptr) {
        st.glb = search->header.model->data->lin.lb;
        st.gub = search->header.model->data->lin.ub;
    }
    st.types = !search->copies.var_types.empty() ? search->copies.var_types.data()
                                                 : search->header.model->data->lin.vtype;
    st.lp = &data;
    st.work = work;

    // A copy of the ray to put back.
    EnvArray<double> saved;
    KSM_TRY(saved.reserve(env, nm + 1));
    for (int64_t k = 0; k < nm; k++) saved[k] = st.y[k];
    KSM_TRY(st.lo_depth.reserve_zeroed(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(st.up_depth.reserve_zeroed(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(st.list.reserve(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(st.listed.reserve_zeroed(env, static_cast<int64_t>(n) + 1));
    KSM_TRY(st.used.reserve_zeroed(env, static_cast<int64_t>(m) + 1));
    KSM_TRY(st.ranks.reserve(env, static_cast<int64_t>(m) + 1));
    KSM_TRY(proof_lp_row_ranks(search, lp, st.ranks.data(), work));
    KSM_TRY(build_rows(env, &st));

    // From the node up to the root's child, the deepest change first.
    int32_t depth = std::max(rec->depth, 1);
    for (const MipNode *v = node; v != nullptr && v->parent != nullptr; v = v->parent) {
        const int32_t level = std::max(depth, 1);
        const int32_t *zeros = mip_node_zero_columns(v);
        const int32_t *ones = mip_node_one_columns(v);
        for (int32_t k = 0; k < v->zero_count && zeros != nullptr; k++)
            mark_upper(&st, zeros[k], level, false);
        for (int32_t k = 0; k < v->one_count && ones != nullptr; k++)
            mark_lower(&st, ones[k], level, false);
        charge(work, 3.0 * (static_cast<double>(v->zero_count) + v->one_count));
        for (int32_t k = 0; k < v->change_count; k++) {
            const NodeBoundChange &ch = v->changes[k];
            if (ch.sense == '<' || ch.sense == '=') mark_upper(&st, ch.column, level, true);
            if (ch.sense == '>' || ch.sense == '=') mark_lower(&st, ch.column, level, true);
        }
        charge(work, 4.0 * v->change_count);
        while (st.list_count > 0) {
            const int32_t c = st.list[--st.list_count];
            st.listed[c] = 0;
            charge(work, 1.0);
            treat_column(&st, c);
        }
        charge(work, 2.0);
        depth--;
    }

    // The rewritten ray measured again, or put back.
    if (st.pushes == 0) return 0;
    double rhs = st.rhs;
    int32_t tag = 0;
    double efficacy = 0.0;
    int status = 0;
    const int rc =
        proof_row_normalize(lp, search, st.sigma, &rhs, &tag, &efficacy, st.y, &status, work);
    if (rc == 0 && status == 0) {
        lp_data->proof_rhs = rhs;
        lp_data->proof_tag = tag;
        lp_data->proof_aux = efficacy;
        return 0;
    }
    for (int64_t k = 0; k < nm; k++) st.y[k] = saved[k];
    return rc == ERR_OUT_OF_MEMORY ? rc : 0;
}
