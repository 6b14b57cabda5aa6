// The relax-and-lift separator.  For every row of the node LP that is
// tight at the point (model rows, then the cuts in the LP but the clique
// cuts): the row in '<=' form (an equality once negated and once as it
// stands) is strengthened over the node's bounds, clique rows are passed
// over, the free terms (those whose column can move to lower the activity)
// come first, and a row of at most Q free terms is lifted.  Q is 100 when
// RelaxLiftCuts is set or the search has been restarted, else 10.
#include "cuts/relax_lift_cuts.h"

#include <algorithm>
#include <cmath>

#include "cuts/separator_rows.h"
#include "mip/branching/branch_estimates.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_row_utils.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/relax_lift_row.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr int32_t ROWS_PER_LIMIT_CHECK = 1000;
constexpr int64_t MOST_COLUMNS = 666666666;
constexpr double INFINITE_BOUND = 1e30;

struct SepState {
    MipNode *node;
    MipSearch *search;
    Env *env;
    const double *x;
    const double *lb;
    const double *ub;
    const char *types;
    const ImplicationStore *store;
    int32_t n;  // columns
    int32_t q;  // the free-term limit
    RelaxLiftWork *lift;
    EnvArray<int32_t> ind;  // three entries per column
    EnvArray<double> val;
    EnvArray<int32_t> marker;  // per column: the last row that held it, -1 none
    int32_t found = 0;
};

bool is_binary(const SepState &s, int32_t j) { return s.types != nullptr && s.types[j] == 'B'; }

// Every coefficient of one magnitude L, every column binary, and the
// right-hand side L (1 - number of negative coefficients): a clique over
// literals, which the clique separator deals with.
bool is_clique_row(const SepState &s, int32_t len, const int32_t *ind, const double *val,
                   double rhs) {
    if (len == 0) return false;
    const double l = std::fabs(val[0]);
    int32_t negative = 0;
    for (int32_t k = 0; k < len; k++) {
        if (!is_binary(s, ind[k]) || std::fabs(std::fabs(val[k]) - l) > 1e-10) return false;
        if (val[k] < 0.0) negative++;
    }
    return std::fabs(rhs - l * (1.0 - negative)) <= 1e-10;
}

// Whether a row over these columns read node bounds that differ from the
// global ones.
bool reads_node_bounds(const SepState &s, int32_t len, const int32_t *ind) {
    if (s.store == nullptr || s.store->global_lower.empty() || s.store->global_upper.empty())
        return true;
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = ind[k];
        if (s.lb[j] != s.store->global_lower[j] || s.ub[j] != s.store->global_upper[j])
            return true;
    }
    return false;
}

// One orientation of row r: sign times the row read as '<='.  local is
// set when the result holds only below the node.
int one_row(SepState &s, int32_t r, int32_t len, const int32_t *src_ind, const double *src_val,
            double sign, double src_rhs, int32_t rank, bool local, WorkCounter *work) {
    int32_t *ind = s.ind.data();
    double *val = s.val.data();
    for (int32_t k = 0; k < len; k++) {
        ind[k] = src_ind[k];
        val[k] = sign * src_val[k];
    }
    double rhs = sign * src_rhs;
    int changed = 0;
    DerivedRow derived{.len = len, .ind = ind, .val = val, .rhs = rhs, .lb = s.lb, .ub = s.ub,
                       .vtype = s.types};
    KSM_TRY(derive_cut_from_row(s.env, &derived, 0, CUT_DERIVE_FULL, &changed, work));
    len = derived.len;
    rhs = derived.rhs;
    if (len <= 0 || is_clique_row(s, len, ind, val, rhs)) return 0;
    // Free terms first, in their order; the others behind them, reversed.
    int32_t free = 0;
    bool all_binary = true;
    {
        int32_t back = len;
        EnvArray<int32_t> &ti = s.ind;
        EnvArray<double> &tv = s.val;
        // The spare room behind the row (a third of the buffers) holds the
        // others while the row is rewritten.
        int32_t *oi = ti.data() + 2 * static_cast<int64_t>(s.n);
        double *ov = tv.data() + 2 * static_cast<int64_t>(s.n);
        int32_t others = 0;
        for (int32_t k = 0; k < len; k++) {
            const int32_t j = ind[k];
            const double a = val[k];
            const bool is_free =
                (a > 0.0 && s.x[j] > s.lb[j] + 1e-6) || (a < 0.0 && s.x[j] < s.ub[j] - 1e-6);
            if (is_free) {
                ind[free] = j;
                val[free] = a;
                free++;
                if (!is_binary(s, j)) all_binary = false;
            } else {
                oi[others] = j;
                ov[others] = a;
                others++;
            }
        }
        for (int32_t k = 0; k < others; k++) {
            back--;
            ind[back] = oi[k];
            val[back] = ov[k];
        }
        work_counter_charge(work, 6.0 * len);
    }
    if (free == 0 || free > s.q) return 0;
    if (len > s.q) {
        for (int32_t k = free; k < len; k++) {
            const int32_t j = ind[k];
            const double a = val[k];
            if (a > 0.0) {
                if (s.lb[j] <= -INFINITE_BOUND) return 0;
                rhs -= a * s.lb[j];
            } else if (a < 0.0) {
                if (s.ub[j] >= INFINITE_BOUND) return 0;
                rhs -= a * s.ub[j];
            }
        }
        work_counter_charge(work, 3.0 * (len - free));
        len = free;
    }
    int32_t considered = 0;
    const RelaxLiftRow row{s.x, free, &len, ind, val, &rhs};
    KSM_TRY(relax_lift_row(s.env, s.search, s.lift, &row, &considered, work));
    if (considered == 0) return 0;
    if (all_binary) {
        bool brings_new = false;
        for (int32_t k = 0; k < len && !brings_new; k++) brings_new = s.marker[ind[k]] < r;
        if (!brings_new) return 0;
    }
    if (row_violation_test(len, ind, val, '<', rhs, s.ub, s.lb, s.x, 0.001, 1e-6) == 0) return 0;
    // A lifted row is derived from its source row: one rank above it.
    const CutOffer offer{.len = len, .ind = ind, .val = val, .sense = '<', .rhs = rhs,
                         .type = CUT_RELAX_LIFT, .rank = rank + 1};
    KSM_TRY(add_ranked_cut_to_pool(s.node, local ? s.node : nullptr, &offer, nullptr, work));
    s.found++;
    return 0;
}

bool tables_empty(const MipSearch *search) {
    for (const CliqueTable *t : search->parts.cliques)
        if (t != nullptr && t->count > 0) return false;
    const ImplicationTable *it = search->parts.implications;
    return it == nullptr || it->store == nullptr || it->store->count == 0;
}

// The state's row arrays for n columns.
int reserve_state(Env *env, SepState *s, int32_t n) {
    KSM_TRY(s->ind.reserve(env, 3 * static_cast<int64_t>(n)));
    KSM_TRY(s->val.reserve(env, 3 * static_cast<int64_t>(n)));
    return s->marker.reserve(env, n);
}

int relax_lift_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr) return 0;
    const double *x = round->lp_point != nullptr ? round->lp_point : round->point;
    if (x == nullptr) return 0;
    return separate_relax_lift_cuts(round->node, x, round->found, work);
}

}  // namespace

int separate_relax_lift_cuts(MipNode *node, const double *x, int32_t *count, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || x == nullptr) return ERR_NULL_ARGUMENT;
    MipSearch *search = node->record->search;
    if (search == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars;
    const int32_t m = d->num_constrs;
    if (n > MOST_COLUMNS || n == 0 || tables_empty(search)) return 0;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const char *types = mip_working_types(search);
    if (lb == nullptr || ub == nullptr || types == nullptr) return 0;
    Env *env = search->header.env;
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    SepState s{node,
               search,
               env,
               x,
               lb,
               ub,
               types,
               search->parts.implications != nullptr ? search->parts.implications->store
                                                     : nullptr,
               n,
               env->pv.RelaxLiftCuts != -1 || root->restarts.tree_restarts > 0 ? 100 : 10,
               nullptr,
               {},
               {},
               {},
               0};
    s.lift = relax_lift_work_new(env);
    if (s.lift == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = reserve_state(env, &s, n);
    if (rc != 0) {
        relax_lift_work_free(env, &s.lift);
        return rc;
    }
    for (int32_t j = 0; j < n; j++) s.marker[j] = -1;
    const CutPoolList *active =
        search->parts.cut_manager != nullptr ? &search->parts.cut_manager->active.list : nullptr;
    const int32_t rows = m + (active != nullptr ? active->count : 0);
    int32_t visited = 0;
    for (int32_t r = 0; r < rows && rc == 0; r++) {
        if (r % ROWS_PER_LIMIT_CHECK == 0 && mip_check_status(search, work) != 1) break;
        visited++;
        if (std::fabs(x[n + r]) > 1e-6) continue;
        bool local = false;
        if (r >= m) {
            const PoolCut *cut = active->cuts[r - m];
            if (cut->type == CUT_CLIQUE) continue;
            local = cut->valid_node >= 0.0;
        }
        int32_t len = 0;
        const int32_t *ind = nullptr;
        const double *val = nullptr;
        double rhs = 0.0;
        char sense = '<';
        int32_t rank = 0;
        mip_get_lp_row(search, r, &len, &ind, &val, &rhs, &sense, &rank);
        if (len <= 0) continue;
        // The stored row read as '<=': a '>' row held as given is negated.
        double sign = 1.0;
        if (r < m) {
            sign = model_row_le_sign(d, r);
        } else if (sense == '>') {
            sign = -1.0;
        }
        for (int32_t k = 0; k < len; k++) s.marker[ind[k]] = r;
        local = local || reads_node_bounds(s, len, ind);
        // A model row read as an equality because its slack has no room:
        // when only the node fixed the slack, so is the negated reading.
        if (r < m && sense == '=' && !local && s.store != nullptr &&
            !s.store->global_upper.empty()) {
            const int32_t e = n + r;
            local = s.lb[e] != s.store->global_lower[e] || s.ub[e] != s.store->global_upper[e];
        }
        if (sense == '=') {
            rc = one_row(s, r, len, ind, val, -sign, rhs, rank, local, work);
            if (rc != 0) break;
        }
        rc = one_row(s, r, len, ind, val, sign, rhs, rank, local, work);
    }
    work_counter_charge(work, 5.0 * visited);
    relax_lift_work_free(env, &s.lift);
    if (rc != 0) return rc;
    if (count != nullptr) *count += s.found;
    return 0;
}

int relax_lift_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                              PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, relax_lift_round);
}
