// Probing of the fractional binary columns of a node: each is fixed to 0
// on one scratch domain and to 1 on another, and both are propagated.
// A side that is infeasible fixes the column to the other value; bounds
// both sides imply hold at the node; at the search's root node the two
// sides also give implications, conditional objective bounds and
// two-literal cliques that hold in the whole tree.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_probing.h"
#include "mip/propagation/probe_cut_lifting.h"
#include "mip/propagation/probe_row_cuts.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip/search/plugin_tables.h"
#include "mip/solutions/deferred_buffer.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// The fractional columns the LP data lists (none without the list).
int32_t fractional_listed(const NodeLpData *lp) {
    if (lp->candidates.empty()) return 0;
    return static_cast<int32_t>(
        std::min<int64_t>(std::max(lp->fractional_count, 0), lp->candidates.capacity()));
}

// One bound change proven by a probe.
struct ProvenBound {
    int32_t col;
    char sense;
    double value;
};

// Everything one call reads and collects.
struct BinaryProbe {
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    MipSearch *search = nullptr;
    Env *env = nullptr;
    const char *types = nullptr;  // working types, columns then row slacks
    const double *x = nullptr;
    PseudocostTable *table = nullptr;
    NodeDomain *side[2] = {};  // side[0]: column at 0, side[1]: column at 1
    int32_t n = 0;
    int global = 0;    // proofs hold in the whole tree
    int in_phase = 0;  // deterministic parallel phase
    double int_tol = 1e-6;
    // What the current probe proved, applied to both domains after it.
    EnvArray<ProvenBound> proven;
    int32_t proven_count = 0;
    // Bound changes meant for this node alone (not global), applied at the
    // end of the call.
    EnvArray<int32_t> cols;
    EnvArray<char> senses;
    EnvArray<double> values;
    int32_t count = 0;
    int global_changed = 0;  // change_node_bound was used
    int infeasible = 0;      // the node is proved infeasible
    int32_t fixings = 0;     // F
    int32_t others = 0;      // T
    int32_t probes = 0;      // P
    int32_t substitutions = 0;  // S
    int32_t lift = 0;           // cut-lifting level of this call
    ProbeLiftCopies copies;     // the stored cuts being lifted
    // Scratch of the clique pairs: literals and their violations, and the
    // row of a pair on a row slack.
    EnvArray<int32_t> pair_literals;
    EnvArray<double> pair_violations;
    EnvArray<int32_t> pair_row_ind;
    EnvArray<double> pair_row_val;
    // The probe-clique separator and its session (null: cliques go to the
    // table as they are).
    SeparatorPlugin *clique_row = nullptr;
    void *clique_session = nullptr;
    int32_t probe_cuts = 0;     // cuts from the rows each probe touched
    ProbeRowCutScratch row_cuts;
};

int ends_unreliable(const BinaryProbe *p, int32_t c) {
    return pseudocost_unreliable(p->worker, p->node, p->x, p->table, c);
}

void free_probe(BinaryProbe *p) {
    if (p->clique_session != nullptr && p->clique_row != nullptr) {
        ProbeCliqueCall call{};
        call.step = PROBE_CLIQUE_END;
        call.session = &p->clique_session;
        SeparatorCall sep{};
        sep.site.search = p->search;
        sep.probe_clique = &call;
        PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
        (void)p->clique_row->exec(p->clique_row, &sep, &outcome, nullptr);
    }
    domain_free(p->env, &p->side[0]);
    domain_free(p->env, &p->side[1]);
}

int add_proven(BinaryProbe *p, int32_t col, char sense, double value) {
    KSM_TRY(p->proven.grow(p->env, p->proven_count + 1));
    p->proven[p->proven_count++] = ProvenBound{col, sense, value};
    return 0;
}

int push_local(BinaryProbe *p, const ProvenBound &b) {
    KSM_TRY(p->cols.grow(p->env, p->count + 1));
    KSM_TRY(p->senses.grow(p->env, p->count + 1));
    KSM_TRY(p->values.grow(p->env, p->count + 1));
    p->cols[p->count] = b.col;
    p->senses[p->count] = b.sense;
    p->values[p->count] = b.value;
    p->count++;
    return 0;
}

// The bounds the current probe proved go to the node (global at the root,
// else the node's own) and into both probe domains, committed, so that the
// next probes start from them.  A domain that becomes infeasible proves the
// node infeasible.
int settle_probe(BinaryProbe *p, WorkCounter *work) {
    for (int s = 0; s < 2; s++) domain_undo(p->side[s], work);
    for (int32_t k = 0; k < p->proven_count; k++) {
        const ProvenBound &b = p->proven[k];
        if (b.col >= p->n) {
            // A row slack: the search's column-bound entries take columns
            // only, so at the root it goes to the search domain through
            // the store; inside a phase, and below the root (where the
            // node keeps column bounds only), it stays in the probe
            // domains for the rest of the call.
            ImplicationStore *store = p->search->parts.implications->store;
            if (p->global && !p->in_phase && store != nullptr) {
                change_node_bound(store, b.col, b.sense, b.value, BOUND_CHANGE_GLOBAL, work);
                p->global_changed = 1;
            }
        } else if (p->global) {
            if (!p->in_phase) {
                KSM_TRY(change_node_bound(p->search, b.col, b.sense, b.value, work));
                p->global_changed = 1;
            } else {
                KSM_TRY(submit_global_bound_change(p->node, b.col, b.sense, b.value));
            }
        } else {
            KSM_TRY(push_local(p, b));
        }
        for (int s = 0; s < 2; s++) {
            if (domain_is_infeasible(p->side[s])) continue;
            if (domain_change_bound(p->side[s], b.col, b.sense, b.value, work) != 0)
                p->infeasible = 1;
        }
    }
    for (int s = 0; s < 2; s++) {
        if (domain_is_infeasible(p->side[s])) p->infeasible = 1;
        domain_commit(p->side[s]);
    }
    p->proven_count = 0;
    return 0;
}

// The columns both sides moved past the node's bound; each gets the weaker
// of the two values, which holds whichever value c takes.
int tighten_common_bounds(BinaryProbe *p, int32_t c, bool *changed, WorkCounter *work) {
    NodeDomain *d = p->side[0];
    NodeDomain *u = p->side[1];
    for (int pass = 0; pass < 2; pass++) {
        const bool lower_side = pass == 0;
        const int32_t nd = d->trail.change_count[pass];
        const int32_t nu = u->trail.change_count[pass];
        const int32_t *lu = (lower_side ? u->trail.changed_lower : u->trail.changed_upper).data();
        const double *bd = (lower_side ? d->bounds.lower : d->bounds.upper).data();
        const double *bu = (lower_side ? u->bounds.lower : u->bounds.upper).data();
        const double *base = (lower_side ? d->bounds.saved_lower : d->bounds.saved_upper).data();
        const int32_t *posd = d->trail.change_pos[pass].data();
        work_counter_charge(work, 2.0 * (nd + nu));
        for (int32_t k = 0; k < nu; k++) {
            const int32_t j = lu[k];
            if (j == c || j < 0 || j >= p->n || posd[j] < 0) continue;
            const double e = bd[j];
            const double g = bu[j];
            const double l = base[j];
            if (lower_side) {
                if (!(e > l + p->int_tol && g > l + p->int_tol)) continue;
                const double v = std::min(e, g);
                if (!(v > -1e10)) continue;
                KSM_TRY(add_proven(p, j, '>', v));
            } else {
                if (!(e < l - p->int_tol && g < l - p->int_tol)) continue;
                const double v = std::max(e, g);
                if (!(v < 1e10)) continue;
                KSM_TRY(add_proven(p, j, '<', v));
            }
            *changed = true;
            if (p->types[j] == 'B') p->fixings++;
            else p->others++;
        }
    }
    return 0;
}

// Whether a probe's bound on position j is recorded as an implication:
// general integer and continuous columns (the implication entries of the
// search take column bounds only).  Implied bounds on continuous columns
// make the implied-bound separator add more cuts, after which node LPs
// end optimal on the scaled data only more often; the node LP path
// settles such nodes (unscaled re-solve, final LP of a fixed node).
bool implication_target(const BinaryProbe *p, int32_t j) {
    return j >= 0 && j < p->n && (p->types[j] == 'I' || p->types[j] == 'C');
}

// "c at s implies the bound" for the columns side s moved that
// implication_target takes, kept when it tightens the column's bound by
// more than 1e-6.
int record_implications(BinaryProbe *p, int32_t c, WorkCounter *work) {
    for (int s = 0; s < 2; s++) {
        const NodeDomain *d = p->side[s];
        for (int pass = 0; pass < 2; pass++) {
            const int32_t nl = d->trail.change_count[pass];
            const int32_t *list = (pass == 0 ? d->trail.changed_lower : d->trail.changed_upper).data();
            const double *b = (pass == 0 ? d->bounds.lower : d->bounds.upper).data();
            const double *base = (pass == 0 ? d->bounds.saved_lower : d->bounds.saved_upper).data();
            work_counter_charge(work, 6.0 * nl);
            for (int32_t k = 0; k < nl; k++) {
                const int32_t j = list[k];
                if (j == c || !implication_target(p, j)) continue;
                if (pass == 0 && b[j] > base[j] + 1e-6)
                    KSM_TRY(submit_implication(p->node, c, static_cast<char>(s), j, '>', b[j]));
                else if (pass == 1 && b[j] < base[j] - 1e-6)
                    KSM_TRY(submit_implication(p->node, c, static_cast<char>(s), j, '<', b[j]));
            }
        }
    }
    return 0;
}

// One step of the probe-clique separator's session.
int clique_step(BinaryProbe *p, int32_t step, const int32_t *pair, WorkCounter *work) {
    ProbeCliqueCall call{};
    call.step = step;
    call.session = &p->clique_session;
    call.node = p->node;
    call.x = p->x;
    call.reduced_costs = p->node->record->lp_data->reduced_costs;
    call.count_violated = p->node->record->depth == 0 ? 1 : 0;
    if (pair != nullptr) {
        call.literals[0] = pair[0];
        call.literals[1] = pair[1];
    }
    SeparatorCall sep{};
    sep.site.search = p->search;
    sep.site.worker = p->worker;
    sep.site.x = p->x;
    sep.site.depth = p->node->record->depth;
    sep.round = 100;
    sep.probe_clique = &call;
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    return p->clique_row->exec(p->clique_row, &sep, &outcome, work);
}

// The model rows whose slacks (positions n + u) the clique pairs take:
// rows whose stored coefficients read as '<', so that the slack, rhs
// minus activity, lies in [0, 1] when it is binary.
int32_t pair_slack_rows(const BinaryProbe *p) {
    const ModelData *data = p->search->header.model->data;
    if (data->matrix.row_beg == nullptr) return 0;
    return std::max(std::min(data->num_constrs, p->side[0]->counts.num_model_rows), 0);
}

bool pair_slack_row(const BinaryProbe *p, int32_t u) {
    return model_row_stored_sense(p->search->header.model->data, u) == '<';
}

// The slack rhs - a x of model row u at the LP point.
double row_slack_at(const BinaryProbe *p, int32_t u, WorkCounter *work) {
    const ModelData *data = p->search->header.model->data;
    const LinearMatrix &mat = data->matrix;
    double activity = 0.0;
    for (int64_t q = mat.row_beg[u]; q < mat.row_end[u]; q++)
        activity += mat.row_coef[q] * p->x[mat.row_col[q]];
    work_counter_charge(work, 2.0 * static_cast<double>(mat.row_end[u] - mat.row_beg[u]));
    return data->lin.rhs[u] - activity;
}

// A pair of the probe literal and the binary slack k of row u (sum a x <=
// rhs): the clique table holds column literals only, so the pair goes to
// the pool as the row it stands for.  With L the probe literal's value
// (x_c, or 1 - x_c for ~c) and k = rhs - a x:
//   the side forced k to 1 (literal ~k): L <= k, that is a x + L <= rhs;
//   the side forced k to 0 (literal k):  L + k <= 1, -a x + L <= 1 - rhs.
// Both hold at every point of the model, where k is 0 or 1, so the row
// holds in the whole tree (pairs are made where probing proves globally).
int add_slack_pair_row(BinaryProbe *p, int32_t probe_literal, int32_t slack_literal,
                       WorkCounter *work) {
    MipNode *node = p->node;
    if (node->record->deferred == nullptr) return 0;
    const ModelData *data = p->search->header.model->data;
    const LinearMatrix &mat = data->matrix;
    const int32_t u = (slack_literal >= 0 ? slack_literal : ~slack_literal) - p->n;
    const double sign = slack_literal < 0 ? 1.0 : -1.0;
    double rhs = slack_literal < 0 ? data->lin.rhs[u] : 1.0 - data->lin.rhs[u];
    const int32_t c = probe_literal >= 0 ? probe_literal : ~probe_literal;
    const double lc = probe_literal >= 0 ? 1.0 : -1.0;
    if (probe_literal < 0) rhs -= 1.0;
    const int64_t len = mat.row_end[u] - mat.row_beg[u];
    KSM_TRY(p->pair_row_ind.grow(p->env, len + 1));
    KSM_TRY(p->pair_row_val.grow(p->env, len + 1));
    int32_t *ind = p->pair_row_ind.data();
    double *val = p->pair_row_val.data();
    int32_t k = 0;
    bool has_c = false;
    for (int64_t q = mat.row_beg[u]; q < mat.row_end[u]; q++) {
        const int32_t j = mat.row_col[q];
        double a = sign * mat.row_coef[q];
        if (j == c) {
            a += lc;
            has_c = true;
            if (a == 0.0) continue;
        }
        ind[k] = j;
        val[k++] = a;
    }
    if (!has_c) {
        ind[k] = c;
        val[k++] = lc;
    }
    work_counter_charge(work, 2.0 * static_cast<double>(len));
    if (k == 0) return 0;
    const CutOffer offer{.len = k, .ind = ind, .val = val, .sense = '<', .rhs = rhs,
                         .type = CUT_CLIQUE, .rank = 1};
    return add_ranked_cut_to_pool(node, nullptr, &offer, nullptr, work);
}

// Two-literal cliques the LP solution violates by more than 0.01: with c
// at s, every binary the side forced to a value excludes the opposite
// value of that binary.  Literals: j for x_j = 1, ~j for x_j = 0, over the
// columns and the binary slacks of the model's rows (position n + u).
// The cliques of one side go out by violation, largest first; once the
// table is at its entry limit only the most violated one, and none when
// it is far beyond it.  Column pairs go to the table, pairs on a slack
// to the pool as rows (add_slack_pair_row) while clique cuts are on.
int record_clique_pairs(BinaryProbe *p, int32_t c, WorkCounter *work) {
    const CliqueTable *table = p->search->parts.cliques[0];
    if (table == nullptr || clique_table_fill_state(table) > 1) return 0;
    if (p->search->settings.cuts.clique_cuts <= 1 && p->node->record->depth != 0) return 0;
    const bool only_first = clique_table_fill_state(table) != 0;
    // A pair on a slack becomes a row of the LP, a clique cut in effect:
    // none while clique cuts are off.
    const int32_t rows = p->search->settings.cuts.clique_cuts >= 1 ? pair_slack_rows(p) : 0;
    const int32_t positions = p->n + rows;
    if (p->pair_literals.empty()) {
        KSM_TRY(p->pair_literals.reserve(p->env, std::max(positions, 1)));
        KSM_TRY(p->pair_violations.reserve(p->env, std::max(positions, 1)));
    }
    int32_t *literals = p->pair_literals.data();
    double *violations = p->pair_violations.data();
    for (int s = 0; s < 2; s++) {
        const NodeDomain *d = p->side[s];
        const int32_t probe_literal = s == 1 ? c : ~c;
        const double w = s == 1 ? p->x[c] : 1.0 - p->x[c];
        int32_t kept = 0;
        for (int pass = 0; pass < 2; pass++) {
            const int32_t nl = d->trail.change_count[pass];
            const int32_t *list = (pass == 0 ? d->trail.changed_lower : d->trail.changed_upper).data();
            work_counter_charge(work, 2.0 * nl);
            for (int32_t k = 0; k < nl; k++) {
                const int32_t j = list[k];
                if (j == c || j < 0 || j >= positions || p->types[j] != 'B') continue;
                if (j >= p->n && !pair_slack_row(p, j - p->n)) continue;
                const double value = j < p->n ? p->x[j] : row_slack_at(p, j - p->n, work);
                // Forced to 1 (pass 0): c at s and x_j = 0 exclude each other.
                const double violation = pass == 0 ? w - value : w - 1.0 + value;
                if (!(violation > 0.01) || kept >= positions) continue;
                literals[kept] = pass == 0 ? ~j : j;
                violations[kept++] = violation;
            }
        }
        if (kept == 0) continue;
        sort_dbl_desc_int(kept, violations, literals);
        work_counter_charge(work, 2.0 * kept);
        if (only_first) kept = 1;
        for (int32_t k = 0; k < kept; k++) {
            const int32_t other = literals[k] >= 0 ? literals[k] : ~literals[k];
            if (other >= p->n) {
                KSM_TRY(add_slack_pair_row(p, probe_literal, literals[k], work));
                continue;
            }
            int32_t pair[2] = {std::min(probe_literal, literals[k]),
                               std::max(probe_literal, literals[k])};
            if (p->clique_row == nullptr) {
                KSM_TRY(submit_clique(p->node, p->search, 2, pair));
                continue;
            }
            // Extended by conflicting literals and stored by the clique
            // separator; the session starts with the first clique.
            if (p->clique_session == nullptr)
                KSM_TRY(clique_step(p, PROBE_CLIQUE_BEGIN, nullptr, work));
            KSM_TRY(clique_step(p, PROBE_CLIQUE_PAIR, pair, work));
        }
    }
    return 0;
}

// Columns the two sides fix at opposite ends of their range follow c:
// x_j = l_j + (u_j - l_j) x_c, or x_j = u_j + (l_j - u_j) x_c, with l_j
// and u_j the bounds before the probe.
int record_substitutions(BinaryProbe *p, int32_t c, WorkCounter *work) {
    const NodeDomain *d = p->side[0];
    const NodeDomain *u = p->side[1];
    const double *base_lo = d->bounds.saved_lower.data();
    const double *base_hi = d->bounds.saved_upper.data();
    const double *dlo = d->bounds.lower.data();
    const double *dhi = d->bounds.upper.data();
    const double *ulo = u->bounds.lower.data();
    const double *uhi = u->bounds.upper.data();
    for (int pass = 0; pass < 2; pass++) {
        // Pass 0: fixed at its lower bound on the down side (its upper
        // bound moved there); pass 1: at its upper bound.
        const int32_t nl = d->trail.change_count[pass == 0 ? 1 : 0];
        const int32_t *list = (pass == 0 ? d->trail.changed_upper : d->trail.changed_lower).data();
        work_counter_charge(work, 2.0 * nl);
        for (int32_t k = 0; k < nl; k++) {
            const int32_t j = list[k];
            if (j == c || j < 0 || j >= p->n) continue;
            const double l = base_lo[j];
            const double h = base_hi[j];
            if (!(l > -1e30 && h < 1e30) || !(h - l > 0.0)) continue;
            double scale = 0.0;
            double offset = 0.0;
            if (pass == 0 && dhi[j] < l + 1e-10 && ulo[j] > h - 1e-10) {
                scale = h - l;
                offset = l;
            } else if (pass == 1 && dlo[j] > h - 1e-10 && uhi[j] < l + 1e-10) {
                scale = l - h;
                offset = h;
            } else {
                continue;
            }
            int recorded = 0;
            KSM_TRY(submit_substitution(p->node, c, j, scale, offset, &recorded));
            p->substitutions += recorded;
        }
    }
    return 0;
}

// One binary column probed on both sides.  *stop ends the loop.
int probe_binary(BinaryProbe *p, int32_t c, int *stop, WorkCounter *work) {
    NodeDomain *down = p->side[0];
    NodeDomain *up = p->side[1];
    const int32_t fixed_down = domain_fixed_count(down);
    const int inf_d = domain_change_bound(down, c, '<', 0.0, work);
    update_pseudocost(p->table, c, -1.0,
                      inf_d ? 2e9 : static_cast<double>(domain_fixed_count(down) - fixed_down));
    const int32_t fixed_up = domain_fixed_count(up);
    const int inf_u = domain_change_bound(up, c, '>', 1.0, work);
    update_pseudocost(p->table, c, +1.0,
                      inf_u ? 2e9 : static_cast<double>(domain_fixed_count(up) - fixed_up));
    p->proven_count = 0;
    if (!inf_d && !inf_u) {
        if (p->global && !p->in_phase && p->search->settings.strategy.dual_reductions != 0 &&
            !model_has_q_objective(p->search->header.model) &&
            p->search->parts.implications != nullptr) {
            ImplicationStore *store = p->search->parts.implications->store;
            if (store != nullptr) {
                record_branch_objective_bound(store, domain_objective_lower_bound(down), c, '>',
                                              1.0, nullptr);
                record_branch_objective_bound(store, domain_objective_lower_bound(up), c, '<',
                                              0.0, nullptr);
            }
        }
        bool changed = false;
        KSM_TRY(tighten_common_bounds(p, c, &changed, work));
        if (p->global) {
            KSM_TRY(record_implications(p, c, work));
            KSM_TRY(record_clique_pairs(p, c, work));
            KSM_TRY(record_substitutions(p, c, work));
        }
        if (p->lift > 0 && p->copies.count > 0)
            probe_lift_pool_cuts(&p->copies, c, p->x[c], p->side, work);
        if (p->probe_cuts)
            KSM_TRY(probe_separate_row_cuts(p->node, c, p->x, p->side, p->global, &p->row_cuts,
                                            nullptr, work));
    } else {
        // A side that is infeasible leaves c the other value; both prove
        // the node infeasible.
        if (inf_d) KSM_TRY(add_proven(p, c, '>', 1.0));
        if (inf_u) KSM_TRY(add_proven(p, c, '<', 0.0));
        if (inf_d && inf_u) p->infeasible = 1;
        p->fixings++;
    }
    KSM_TRY(settle_probe(p, work));
    if (p->infeasible) *stop = 1;
    return 0;
}

int run_binary_probes(BinaryProbe *p, const NodeLpData *lp, double budget, Timer &timer,
                      WorkCounter *work) {
    const int32_t count = fractional_listed(lp);
    const int32_t *cand = lp->candidates.data();
    for (int32_t k = 0; k < count && !p->infeasible; k++) {
        if (domain_is_infeasible(p->search->parts.implications->domain)) break;
        const int32_t c = cand[k];
        if (c < 0 || c >= p->n || p->types[c] != 'B') continue;
        const double *lo = domain_lower_bounds(p->side[0]);
        const double *hi = domain_upper_bounds(p->side[0]);
        if (!(lo[c] < hi[c])) continue;
        if (!ends_unreliable(p, c)) continue;
        const double r = std::clamp((p->others + 100.0 + 20.0 * p->fixings +
                                     10.0 * p->substitutions) /
                                        (p->probes + 100.0),
                                    0.01, 100.0);
        if (r * budget < timer_elapsed(&timer, work)) break;
        int stop = 0;
        KSM_TRY(probe_binary(p, c, &stop, work));
        if (stop) break;
        poll_user_callback(p->env, p->worker);
        p->probes++;
        if (check_limits(p->env, work) != 0) break;
    }
    return 0;
}

// Fixes position j to 0 on domain d ('<' then '>'); the infeasible flag.
int fix_to_zero(NodeDomain *d, int32_t j, WorkCounter *work) {
    if (domain_change_bound(d, j, '<', 0.0, work) != 0) return 1;
    return domain_change_bound(d, j, '>', 0.0, work);
}

// Member j must be 0: its proven bounds at 0, as far as they are not.
int prove_zero(BinaryProbe *p, int32_t j) {
    // The bounds before the probe: the committed ones.
    const double *lo = p->side[0]->bounds.saved_lower.data();
    const double *hi = p->side[0]->bounds.saved_upper.data();
    if (hi[j] > 0.0) KSM_TRY(add_proven(p, j, '<', 0.0));
    if (lo[j] < 0.0) KSM_TRY(add_proven(p, j, '>', 0.0));
    p->others++;
    return 0;
}

// The members of the SOS the LP solution violates, each probed at 0 (side
// A) and with every member outside its window at 0 (side B; the window is
// the member itself for type 1, its neighbours too for type 2).  Side A
// infeasible: the member is nonzero, so the members outside its window
// are 0.  Side B infeasible: some member outside the window is nonzero,
// so this one is 0.
int run_sos_probes(BinaryProbe *p, const NodeLpData *lp, double budget, Timer *timer,
                   WorkCounter *work) {
    const ModelData *data = p->search->header.model->data;
    if (lp->violated_sos.empty() || data->num_sos <= 0 || data->sos.beg == nullptr) return 0;
    const int32_t listed = static_cast<int32_t>(
        std::min<int64_t>(std::max(lp->violated_sos_count, 0), lp->violated_sos.capacity()));
    for (int32_t q = 0; q < listed && !p->infeasible; q++) {
        const int32_t k = lp->violated_sos[q];
        if (k < 0 || k >= data->num_sos) continue;
        const int32_t width = data->sos.type[k] == 2 ? 2 : 1;
        const int32_t b = data->sos.beg[k];
        const int32_t e = data->sos.beg[k + 1];
        for (int32_t pos = b; pos < e && !p->infeasible; pos++) {
            if (domain_is_infeasible(p->search->parts.implications->domain)) return 0;
            const int32_t v = data->sos.ind[pos];
            if (v < 0 || v >= p->n || !(std::fabs(p->x[v]) > p->int_tol)) continue;
            if (!ends_unreliable(p, v)) continue;
            const double r = std::clamp((p->others + 10.0 * p->substitutions + 100.0 +
                                         20.0 * p->fixings) /
                                            (p->probes + 100.0),
                                        0.01, 100.0);
            if (r * budget < timer_elapsed(timer, work)) break;
            NodeDomain *a = p->side[0];
            NodeDomain *bside = p->side[1];
            const int32_t fixed_a = domain_fixed_count(a);
            const int inf_a = fix_to_zero(a, v, work);
            update_pseudocost(p->table, v, -1.0,
                              inf_a ? 2e9 : static_cast<double>(domain_fixed_count(a) - fixed_a));
            const int32_t fixed_b = domain_fixed_count(bside);
            int inf_b = 0;
            int32_t moved = 0;
            for (int32_t o = b; o < e && !inf_b; o++) {
                if (std::abs(o - pos) < width) continue;
                inf_b = fix_to_zero(bside, data->sos.ind[o], work);
                moved++;
            }
            if (moved > 0)
                update_pseudocost(p->table, v, +1.0,
                                  inf_b ? 2e9
                                        : static_cast<double>(domain_fixed_count(bside) - fixed_b));
            p->proven_count = 0;
            if (!inf_a && !inf_b) {
                bool changed = false;
                KSM_TRY(tighten_common_bounds(p, v, &changed, work));
            } else {
                if (inf_a)
                    for (int32_t o = b; o < e; o++)
                        if (std::abs(o - pos) >= width) KSM_TRY(prove_zero(p, data->sos.ind[o]));
                if (inf_b) KSM_TRY(prove_zero(p, v));
            }
            KSM_TRY(settle_probe(p, work));
            poll_user_callback(p->env, p->worker);
            p->probes++;
            if (check_limits(p->env, work) != 0) return 0;
        }
    }
    return 0;
}

// Whether row u's slack (position n + u) is a row-slack candidate: a '<'
// row whose slack is binary, fractional in the LP solution, with
// unreliable probing pseudocosts.  Only rows given as '<': their LP slack
// and their domain slack are both rhs minus activity.
bool row_slack_candidate(const BinaryProbe *p, const NodeLpData *lp, int32_t u) {
    const ModelData *data = p->search->header.model->data;
    if (data->lin.sense[u] != '<' || p->types[p->n + u] != 'B') return false;
    const double s = lp->slack[u];
    if (!(s > p->int_tol && s < 1.0 - p->int_tol)) return false;
    // The slack has no entry in the LP's column values, so no cached
    // strong-branching result is looked up for it.
    return pseudocost_unreliable(p->worker, p->node, nullptr, p->table, p->n + u) != 0;
}

// The model rows whose slacks may be probed: those the LP data holds
// slack values for and the probe domains hold as rows.
int32_t slack_rows(const BinaryProbe *p, const NodeLpData *lp) {
    const ModelData *data = p->search->header.model->data;
    if (lp->slack == nullptr || data->matrix.row_beg == nullptr) return 0;
    int32_t m = std::min(data->num_constrs, p->side[1]->counts.num_model_rows);
    if (lp->row_count > 0) m = std::min(m, lp->row_count);
    return std::max(m, 0);
}

// Row u (sense '<') with a binary slack k = n + u: rhs minus the row's
// least activity is 1, so the slack at 1 is every column of the row at
// the bound that minimises the activity.  The up domain takes that side.
// What its propagation proves follows from k = 1 (an implication, kept at
// the search's root node); when it is infeasible the slack is 0, the row
// tight.
int probe_row_slack(BinaryProbe *p, int32_t u, WorkCounter *work) {
    NodeDomain *up = p->side[1];
    const int32_t k = p->n + u;
    if (!(up->activity.min_inf[u] == 0 && up->activity.min_activity[u] <= -1e-6)) return 0;
    const LinearMatrix &mat = p->search->header.model->data->matrix;
    // The bounds before the probe: the committed ones.
    const double *lo = up->bounds.saved_lower.data();
    const double *hi = up->bounds.saved_upper.data();
    const int32_t fixed = domain_fixed_count(up);
    int inf = 0;
    for (int64_t q = mat.row_beg[u]; q < mat.row_end[u] && inf == 0; q++) {
        const int32_t j = mat.row_col[q];
        if (!(lo[j] < hi[j])) continue;
        inf = mat.row_coef[q] > 0.0 ? domain_queue_bound_change(up, j, '<', lo[j], work)
                                    : domain_queue_bound_change(up, j, '>', hi[j], work);
    }
    work_counter_charge(work, 2.0 * static_cast<double>(mat.row_end[u] - mat.row_beg[u]));
    if (domain_propagate(up, work) != 0 || domain_is_infeasible(up)) inf = 1;
    update_pseudocost(p->table, k, -1.0, 0.0);
    p->proven_count = 0;
    if (inf == 0) {
        update_pseudocost(p->table, k, +1.0, static_cast<double>(domain_fixed_count(up) - fixed));
        if (p->global) {
            for (int pass = 0; pass < 2; pass++) {
                const int32_t nl = up->trail.change_count[pass];
                const int32_t *list =
                    (pass == 0 ? up->trail.changed_lower : up->trail.changed_upper).data();
                const double *b = (pass == 0 ? up->bounds.lower : up->bounds.upper).data();
                const double *base = pass == 0 ? lo : hi;
                work_counter_charge(work, 6.0 * nl);
                for (int32_t e = 0; e < nl; e++) {
                    const int32_t j = list[e];
                    if (j == k || !implication_target(p, j)) continue;
                    if (pass == 0 && b[j] > base[j] + 1e-6)
                        KSM_TRY(submit_implication(p->node, k, 1, j, '>', b[j]));
                    else if (pass == 1 && b[j] < base[j] - 1e-6)
                        KSM_TRY(submit_implication(p->node, k, 1, j, '<', b[j]));
                }
            }
        }
    } else {
        update_pseudocost(p->table, k, +1.0, 2e9);
        KSM_TRY(add_proven(p, k, '<', 0.0));
    }
    return settle_probe(p, work);
}

// The row-slack probes, in row order, at most 10 per earlier probe plus
// 10, under one yield ratio computed before the first.
int run_row_slack_probes(BinaryProbe *p, const NodeLpData *lp, double budget, Timer *timer,
                         WorkCounter *work) {
    const int32_t m = slack_rows(p, lp);
    const double r = std::clamp((10.0 * p->substitutions + 100.0 + p->others +
                                 20.0 * p->fixings) /
                                    (p->probes + 100.0),
                                0.01, 100.0);
    int32_t probed = 0;
    for (int32_t u = 0; u < m && !p->infeasible; u++) {
        if (domain_is_infeasible(p->search->parts.implications->domain)) break;
        if (probed >= 10 * p->probes + 10) break;
        if (!row_slack_candidate(p, lp, u)) continue;
        if (r * budget < timer_elapsed(timer, work)) break;
        KSM_TRY(probe_row_slack(p, u, work));
        probed++;
        poll_user_callback(p->env, p->worker);
        if (check_limits(p->env, work) != 0) break;
    }
    return 0;
}

// The copies of the stored cuts to lift; level 1 takes the cuts that
// hold a column the call will probe.
int make_lift_copies(BinaryProbe *p, const NodeLpData *lp, WorkCounter *work) {
    EnvArray<uint8_t> marks;
    KSM_TRY(marks.reserve_zeroed(p->env, p->n));
    const int32_t count = fractional_listed(lp);
    const int32_t *cand = lp->candidates.data();
    int32_t marked = 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t c = cand[k];
        if (c < 0 || c >= p->n || p->types[c] != 'B' || marks[c] != 0) continue;
        if (!ends_unreliable(p, c)) continue;
        marks[c] = 1;
        marked++;
    }
    return probe_lift_copies_make(p->search, p->lift, cand, marked, marks.data(), &p->copies,
                                  work);
}

// Anything to probe among the columns: a fractional binary with
// unreliable probing pseudocosts whose node bounds differ, or a nonzero
// member of a violated SOS with unreliable pseudocosts.
bool has_candidate(const BinaryProbe *p, const NodeLpData *lp) {
    const int32_t count = fractional_listed(lp);
    const int32_t *cand = lp->candidates.data();
    const MipNodeRecord *rec = p->node->record;
    for (int32_t k = 0; k < count; k++) {
        const int32_t c = cand[k];
        if (c < 0 || c >= p->n || p->types[c] != 'B') continue;
        if (rec->lower != nullptr && !(rec->lower[c] < rec->upper[c])) continue;
        if (ends_unreliable(p, c)) return true;
    }
    const ModelData *data = p->search->header.model->data;
    if (!lp->violated_sos.empty() && data->num_sos > 0 && data->sos.beg != nullptr) {
        const int32_t listed = static_cast<int32_t>(
            std::min<int64_t>(std::max(lp->violated_sos_count, 0), lp->violated_sos.capacity()));
        for (int32_t q = 0; q < listed; q++) {
            const int32_t k = lp->violated_sos[q];
            if (k < 0 || k >= data->num_sos) continue;
            for (int32_t pos = data->sos.beg[k]; pos < data->sos.beg[k + 1]; pos++) {
                const int32_t v = data->sos.ind[pos];
                if (v >= 0 && v < p->n && std::fabs(p->x[v]) > p->int_tol &&
                    ends_unreliable(p, v))
                    return true;
            }
        }
    }
    return false;
}

// Whether some row slack is a candidate (before the domains exist, so the
// rows are bounded by the model and the LP data alone).
bool has_row_slack_candidate(const BinaryProbe *p, const NodeLpData *lp) {
    const ModelData *data = p->search->header.model->data;
    if (lp->slack == nullptr || data->matrix.row_beg == nullptr) return false;
    int32_t m = data->num_constrs;
    if (lp->row_count > 0) m = std::min(m, lp->row_count);
    for (int32_t u = 0; u < m; u++)
        if (row_slack_candidate(p, lp, u)) return true;
    return false;
}

// The probes of a node whose two sides are feasible: the binaries (with the
// lifting of the stored cuts), the SOS and the row slacks, then the bound
// changes they found.
int probe_feasible_node(BinaryProbe *p, MipNode *node, const MipNodeRecord *rec,
                        const NodeLpData *lp, bool slacks_only, WorkCounter *work) {
    const MipSearch *root = p->search->links.root != nullptr ? p->search->links.root : p->search;
    const double budget = 0.1 * p->search->root.root_timer_sum +
                          (root->restarts.tree_restarts > 0 ? 1.01e9 : 1e7);
    // Cut lifting: the search's level, off inside a phase and at a node
    // without separation.
    p->lift = p->in_phase || rec->cut_flag == 0 || slacks_only
                 ? 0
                 : p->search->settings.cuts.cut_lift;
    if (p->lift > 0) KSM_TRY(make_lift_copies(p, lp, work));
    // Probe cuts: KEST_PAR_PROBECUTS 1 at the search's root node once the
    // root search restarted its tree, 2 at every node; only where the
    // node separates, and only into the node's buffer.
    const int32_t probe_cuts = p->env->pv.KEST_PAR_PROBECUTS;
    p->probe_cuts = probe_cuts > 0 && (root->restarts.tree_restarts > 0 || probe_cuts != 1) &&
                           (p->search->root.root_node == node || probe_cuts != 1) &&
                           rec->cut_flag != 0 && rec->deferred != nullptr
                       ? 1
                       : 0;
    if (p->probe_cuts) KSM_TRY(probe_row_cut_scratch_make(p->search, &p->row_cuts));
    Timer timer;
    timer_init_start(&timer, work, 0);
    KSM_TRY(run_binary_probes(p, lp, budget, timer, work));
    if (p->lift > 0 && p->copies.strengthened > 0 && !p->infeasible)
        KSM_TRY(probe_add_lifted_cuts(node, p->global ? 0 : 1, &p->copies, p->x, work));
    probe_lift_copies_free(&p->copies);
    if (!p->infeasible && check_limits(p->env, work) == 0)
        KSM_TRY(run_sos_probes(p, lp, budget, &timer, work));
    if (!p->infeasible && check_limits(p->env, work) == 0)
        KSM_TRY(run_row_slack_probes(p, lp, budget, &timer, work));
    if (p->global_changed) KSM_TRY(flush_node_bound_changes(p->search, work));
    if (p->count > 0 && !p->infeasible)
        KSM_TRY(mip_node_apply_bound_changes(node, nullptr, p->count, p->cols.data(),
                                             p->values.data(), p->senses.data(), 0, work));
    // Many fixings from few probes at the root pay for a new search.
    if (p->global && p->fixings > 10 && p->probes < 10 * p->fixings &&
        (root->restarts.root_restart_count == 0 || root->restarts.tree_restarts > 0))
        mip_request_restart(p->search, 2);
    return 0;
}

}  // namespace

int node_probe_binaries(MipNode *node, MipWorker *worker, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr) return 0;
    MipNodeRecord *rec = node->record;
    const NodeLpData *lp = rec->lp_data;
    if (lp == nullptr || lp->x == nullptr) return 0;
    BinaryProbe p;
    p.node = node;
    p.worker = worker;
    p.search = rec->search;
    p.env = p.search->header.env;
    p.types = mip_working_types(p.search);
    p.x = lp->x;
    p.in_phase = mip_in_parallel_phase(p.search) ? 1 : 0;
    p.table = branch_pseudocost_table(p.search, worker, 2);
    p.global = probe_results_global(node);
    const Model *model = p.search->header.model;
    if (p.env == nullptr || model == nullptr || model->data == nullptr || p.types == nullptr ||
        p.table == nullptr ||
        p.search->parts.implications == nullptr || p.search->parts.implications->domain == nullptr)
        return 0;
    p.n = model->data->num_vars;
    p.int_tol = p.env->pv.IntFeasTol;
    p.clique_row = mip_separator_of_type(&p.search->plugins, SEPARATOR_PROBE_CLIQUE);
    // Only row slacks to probe: the stored cuts are not lifted.
    bool slacks_only = false;
    if (!has_candidate(&p, lp)) {
        if (!has_row_slack_candidate(&p, lp)) return 0;
        slacks_only = true;
    }

    int rc = 0;
    for (int s = 0; s < 2 && rc == 0; s++) rc = probe_domain_make(node, 0.01, &p.side[s], work);
    if (rc == 0 && (p.side[0] == nullptr || p.side[1] == nullptr)) {
        free_probe(&p);
        return 0;
    }
    if (rc == 0 && (domain_is_infeasible(p.side[0]) || domain_is_infeasible(p.side[1]))) {
        p.infeasible = 1;
    } else if (rc == 0) {
        rc = probe_feasible_node(&p, node, rec, lp, slacks_only, work);
    }
    // The lifted copies go also when a step failed before their release.
    probe_lift_copies_free(&p.copies);
    free_probe(&p);
    if (rc != 0) return rc;
    if (p.infeasible || domain_is_infeasible(p.search->parts.implications->domain))
        mip_node_set_state(node, NODE_INFEASIBLE);
    return 0;
}
