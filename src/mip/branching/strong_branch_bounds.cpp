// Branching bounds with their immediate consequences (SOS sets, cliques,
// implications) on the LP model of strong branching, and their undo.
#include "mip/branching/strong_branch_bounds.h"

#include "mip/cutpool/clique_table.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/propagation_work.h"
#include "mip/search/mip_search.h"
#include "model/change_elements.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

double feasibility_tol(const Model *model) { return model->env->pv.FeasibilityTol; }
double int_feas_tol(const Model *model) { return model->env->pv.IntFeasTol; }
// Zero when the model has no data; the clique and implication steps then pass over every entry,
// since they skip columns at or beyond this count.
int32_t model_columns(const Model *model) {
    return model->data != nullptr ? model->data->num_vars : 0;
}

// Puts a column on the list only while its flags are still zero, so each column is listed once
// however often its bounds move, and the list never outgrows the number of distinct columns. The
// bits accumulate: a column raised and later lowered carries both, and the undo restores both
// sides from its one entry.
void record_change(StrongBranchBounds *b, int32_t column, uint8_t bit) {
    if (b->change_flags[column] == 0) b->change_list[b->change_count++] = column;
    b->change_flags[column] |= bit;
}

int pending_one(Model *model, int32_t column, double value, char kind) {
    const int j = column;
    return pending_bounds_change(model, 1, &j, &value, &kind);
}

// Whether the working bounds already keep column away from zero.
bool forced_nonzero(const StrongBranchBounds *b, int32_t column, double tol) {
    // Reads the working bounds, so fixings made earlier in the same propagation count as well as
    // the bounds the node started with.
    return b->working_lb[column] > tol || b->working_ub[column] < -tol;
}

// Whether the branching bound keeps the column away from zero.
bool bound_forces_nonzero(char sense, double value, double tol) {
    const bool lower = sense == '>' || sense == '=';
    const bool upper = sense == '<' || sense == '=';
    // For example, x >= 1 and x <= -1 both exclude zero, while x <= 3 or x >= 0 do not. An
    // equality is tested on both sides, so x = 2 passes through the lower test.
    return (upper && value < -tol) || (lower && value > tol);
}

// The members of SOS set s that column's being nonzero forces to zero are
// fixed at 0.  p is the column's position among the members.
int zero_sos_members(StrongBranchBounds *b, Model *model, const ModelData *d, int32_t s,
                     int32_t p, int *infeasible, WorkCounter *work) {
    const int32_t first = d->sos.beg[s];
    const int32_t len = d->sos.beg[s + 1] - first;
    const int32_t *members = d->sos.ind + first;
    const double tol = int_feas_tol(model);
    // Positions that stay free: the column itself, and for type 2 the
    // neighbours that may be nonzero with it.
    int32_t spare_a = p, spare_b = p;
    // Take type 2 with four members and the column at position 1. With neither neighbour forced,
    // positions 0 and 2 stay free and only 3 is fixed; with position 2 forced nonzero, 0 and 3 are
    // fixed. When both neighbours are forced, the previous one is spared, and fixing the next one,
    // say with lower bound 1, reports infeasibility. For other types both spares stay at p, so all
    // other members are fixed.
    if (d->sos.type[s] == 2) {
        const bool has_prev = p > 0;
        const bool has_next = p + 1 < len;
        if (has_prev && forced_nonzero(b, members[p - 1], tol)) {
            spare_a = p - 1;
        } else if (!has_next) {
            if (has_prev) spare_a = p - 1;
        } else if (forced_nonzero(b, members[p + 1], tol)) {
            spare_b = p + 1;
        } else {
            if (has_prev) spare_a = p - 1;
            spare_b = p + 1;
        }
    }
    work_counter_charge(work, 5.0 * len);
    for (int32_t q = 0; q < len; q++) {
        if (q == p || q == spare_a || q == spare_b) continue;
        // Going through the shared setter puts each fixed member on the change list, where the
        // caller's last step finds it and follows its implications. Members fixed before an
        // infeasible one stay fixed until the undo.
        KSM_TRY(strong_branch_set_bound(b, model, members[q], '=', 0.0, infeasible));
        if (*infeasible != 0) return 0;
    }
    return 0;
}

// Step 2 of strong_branch_apply_bound: the SOS sets that hold column.
int apply_sos(StrongBranchBounds *b, Model *model, const ModelData *d, int32_t column,
              int *infeasible, WorkCounter *work) {
    // The column test must come before the index is read, because var_beg is read at column and
    // column + 1.
    if (d == nullptr || d->num_sos <= 0 || column >= d->num_vars) return 0;
    const bool listed = d->sos.var_beg != nullptr && d->sos.var_list != nullptr;
    const int32_t begin = listed ? d->sos.var_beg[column] : 0;
    // Without the column-to-set index, every set is searched and k is itself the set number; with
    // it, k is a position in var_list.
    const int32_t end = listed ? d->sos.var_beg[column + 1] : d->num_sos;
    for (int32_t k = begin; k < end; k++) {
        const int32_t s = listed ? d->sos.var_list[k] : k;
        const int32_t first = d->sos.beg[s];
        const int32_t len = d->sos.beg[s + 1] - first;
        int32_t p = -1;
        int32_t scanned = 0;
        // The counter is advanced before the comparison result is used, so it equals the number of
        // members looked at: a match on the third member gives scanned 3, charged as work, and p =
        // 2.
        while (scanned < len) {
            if (d->sos.ind[first + scanned++] == column) {
                p = scanned - 1;
                break;
            }
        }
        work_counter_charge(work, scanned);
        // Reached in the unindexed search for the sets that do not contain the column.
        if (p < 0) continue;
        KSM_TRY(zero_sos_members(b, model, d, s, p, infeasible, work));
        if (*infeasible != 0) return 0;
    }
    return 0;
}

// Step 3 of strong_branch_apply_bound: the clique partners of the literal
// the bound makes true are fixed to false.
int apply_cliques(StrongBranchBounds *b, Model *model, const CliqueTable *table, int32_t column,
                  bool at_one, int *infeasible, WorkCounter *work) {
    // Columns beyond the table's arrays have no clique entries to start a walk from.
    if (table == nullptr || column >= table->head_pos.capacity()) return 0;
    const double tol = feasibility_tol(model);
    const int32_t n = model_columns(model);
    CliquePartnerWalk walk;
    // A literal is the column for "at one" and its bitwise complement for "at zero". The
    // complement is negative even for column 0 (~0 is -1), which plain negation could not express;
    // column 5 at zero is -6, and ~(-6) gives 5 back.
    clique_partner_walk_begin(&walk, table, at_one ? column : ~column, 4.0, 3.0);
    int32_t literal = 0, clique = 0;
    while (clique_partner_walk_next(&walk, &literal, &clique, work) != 0) {
        const bool complemented = literal < 0;
        const int32_t k = complemented ? ~literal : literal;
        if (k >= n) continue;
        if (complemented) {  // x_k = 0 is false: x_k must be 1
            if (1.0 - b->working_ub[k] > tol) {
                *infeasible = 1;
                return 0;
            }
            // A partner already at the needed value is neither queued nor recorded again.
            if (b->working_lb[k] < 1.0) {
                // The model's change is queued before the working bound and the record are
                // updated, so the list holds only changes that the model has received. The undo
                // relies on this.
                KSM_TRY(pending_one(model, k, 1.0, '>'));
                b->working_lb[k] = 1.0;
                record_change(b, k, STRONG_BRANCH_LB_CHANGED);
            }
        } else {  // x_k = 1 is false: x_k must be 0
            if (b->working_lb[k] > tol) {
                *infeasible = 1;
                return 0;
            }
            if (b->working_ub[k] > 0.0) {
                KSM_TRY(pending_one(model, k, 0.0, '<'));
                b->working_ub[k] = 0.0;
                record_change(b, k, STRONG_BRANCH_UB_CHANGED);
            }
        }
    }
    return 0;
}

// False without sources or column types; such a column then goes through no clique step, and its
// implications are read from the bound chains instead of the literal chains.
bool is_binary(const StrongBranchSources *sources, int32_t column) {
    return sources != nullptr && sources->col_types != nullptr &&
           sources->col_types[column] == 'B';
}

}  // namespace

// Gathers borrowed pointers into the search and its model; nothing is copied, so the result must
// not outlive them or a reallocation of the column type array. A null search gives a
// default-constructed record.
StrongBranchSources strong_branch_sources_of(const MipSearch *search) {
    StrongBranchSources s;
    if (search == nullptr) return s;
    const Model *model = search->header.model;
    s.sos_data = model != nullptr ? model->data : nullptr;
    s.col_types = search->copies.col_types.data();
    s.cliques = propagation_clique_table(search);
    s.implications = propagation_implication_store(search);
    return s;
}

// Tightens one or both working bounds and queues the same change on the model; a bound that is no
// tighter than the present one does nothing. A conflict with the opposite bound beyond the
// feasibility tolerance sets the infeasible flag and still returns 0, since it is a result and not
// an error. The flag is never cleared here, so the caller must start it at 0.
int strong_branch_set_bound(StrongBranchBounds *bounds, Model *model, int32_t column, char sense,
                            double value, int *infeasible) {
    const double tol = feasibility_tol(model);
    double *lb = bounds->working_lb;
    double *ub = bounds->working_ub;
    if (sense == '>' || sense == '=') {
        if (value - ub[column] > tol) {
            *infeasible = 1;
            return 0;
        }
        if (value > lb[column]) {
            KSM_TRY(pending_one(model, column, value, '>'));
            lb[column] = value;
            record_change(bounds, column, STRONG_BRANCH_LB_CHANGED);
        }
    }
    // For an equality the lower bound may already have been raised above, so this half compares
    // against the updated value.
    if (sense == '<' || sense == '=') {
        if (value - lb[column] < -tol) {
            *infeasible = 1;
            return 0;
        }
        if (value < ub[column]) {
            KSM_TRY(pending_one(model, column, value, '<'));
            ub[column] = value;
            record_change(bounds, column, STRONG_BRANCH_UB_CHANGED);
        }
    }
    return 0;
}

// Tightens the branching bound first, then follows its SOS, clique and implication consequences,
// stopping at the first infeasibility. Changes made up to that point remain in the working bounds
// and on the model, so strong_branch_undo_bounds is needed after an infeasible outcome too.
int strong_branch_apply_bound(StrongBranchBounds *bounds, Model *model,
                              const StrongBranchSources *sources, int32_t column, char sense,
                              double value, int *infeasible, WorkCounter *work) {
    *infeasible = 0;
    KSM_TRY(strong_branch_set_bound(bounds, model, column, sense, value, infeasible));
    if (*infeasible != 0) return 0;

    if (sources != nullptr && bound_forces_nonzero(sense, value, int_feas_tol(model))) {
        KSM_TRY(apply_sos(bounds, model, sources->sos_data, column, infeasible, work));
        if (*infeasible != 0) return 0;
    }

    // A bound that leaves a binary free to take either value forces none
    // of its clique partners: only a fixing does.
    if (sources != nullptr && is_binary(sources, column)) {
        // For a binary, >= 1 gives to_one and <= 0 gives to_zero, while <= 1 or >= 0 gives
        // neither. An equality sets exactly one of them, as the two value tests exclude each
        // other.
        const bool to_one = (sense == '>' || sense == '=') && value >= 0.5;
        const bool to_zero = (sense == '<' || sense == '=') && value < 0.5;
        if (to_one || to_zero) {
            KSM_TRY(apply_cliques(bounds, model, sources->cliques, column, to_one, infeasible,
                                  work));
            if (*infeasible != 0) return 0;
        }
    }

    // The list grows while it is walked: the implications of the changes
    // that implications make are applied too.
    for (int32_t i = 0; i < bounds->change_count; i++) {
        work_counter_charge(work, 2.0);
        const int32_t j = bounds->change_list[i];
        const uint8_t flags = bounds->change_flags[j];
        if ((flags & STRONG_BRANCH_LB_CHANGED) != 0) {
            KSM_TRY(strong_branch_apply_implications(bounds, model, sources, j, '>',
                                                     bounds->working_lb[j], infeasible, work));
            if (*infeasible != 0) return 0;
        }
        if ((flags & STRONG_BRANCH_UB_CHANGED) != 0) {
            KSM_TRY(strong_branch_apply_implications(bounds, model, sources, j, '<',
                                                     bounds->working_ub[j], infeasible, work));
            if (*infeasible != 0) return 0;
        }
    }
    return 0;
}

// Expects '<' or '>' as the sense, one call per changed bound. It reads the store in one of two
// ways: a binary column's fixing triggers the bounds it implies on other columns, while a bound on
// another column is used in reverse, to fix the binaries whose implications it rules out.
int strong_branch_apply_implications(StrongBranchBounds *bounds, Model *model,
                                     const StrongBranchSources *sources, int32_t column,
                                     char sense, double value, int *infeasible,
                                     WorkCounter *work) {
    const ImplicationStore *store = sources != nullptr ? sources->implications : nullptr;
    if (store == nullptr || column >= store->ncols) return 0;
    const int32_t n = model_columns(model);
    const ImplicationEntry *entries = store->entries.data();

    if (is_binary(sources, column)) {
        // The literal chains: head_le holds what y = 1 implies (the
        // complemented literal 1 - y is 0), head_ge what y = 0 implies.
        int32_t at = -1;
        if (sense == '>' && value >= 0.5)
            at = store->head_le[column];
        else if (sense == '<' && value < 0.5)
            at = store->head_ge[column];
        for (; at >= 0; at = entries[at].literal_next) {
            work_counter_charge(work, 8.0);
            const ImplicationEntry &e = entries[at];
            // Such entries are passed over without ending the chain, since later ones may still
            // apply.
            if (e.binary < 0 || e.column < 0 || e.column >= n) continue;
            KSM_TRY(strong_branch_set_bound(bounds, model, e.column, e.sense, e.bound,
                                            infeasible));
            if (*infeasible != 0) return 0;
        }
        return 0;
    }

    // A new upper bound contradicts implications x >= bound (the '>'
    // chain), a new lower bound those of x <= bound; each chain runs
    // strongest first, so the walk ends at the first one not contradicted.
    const double margin = 100.0 * feasibility_tol(model);
    int32_t at = sense == '<' ? store->head_ge[column] : store->head_le[column];
    for (; at >= 0; at = entries[at].chain_next) {
        const ImplicationEntry &e = entries[at];
        const double pass = sense == '<' ? e.bound - value : value - e.bound;
        // With a feasibility tolerance of 1e-6 the margin is 1e-4. After a new upper bound of 3,
        // an implied x >= 5 is passed by 2 and fixes its binary, while an implied x >= 3.00005 is
        // passed by only 5e-5 and stops the walk.
        if (!(pass > margin)) break;
        work_counter_charge(work, 8.0);
        if (e.binary < 0 || e.binary >= n) continue;
        // The literal must be 1: y = 1 for the literal y, y = 0 for 1 - y.
        if (e.complemented != 0)
            KSM_TRY(strong_branch_set_bound(bounds, model, e.binary, '<', 0.0, infeasible));
        else
            KSM_TRY(strong_branch_set_bound(bounds, model, e.binary, '>', 1.0, infeasible));
        if (*infeasible != 0) return 0;
    }
    return 0;
}

// Takes the working bounds and the model back to the unchanged bounds for every listed column,
// then empties the list. The unchanged arrays must still hold the bounds from before the first
// recorded change.
int strong_branch_undo_bounds(StrongBranchBounds *bounds, Model *model, WorkCounter *work) {
    for (int32_t i = 0; i < bounds->change_count; i++) {
        const int32_t j = bounds->change_list[i];
        const uint8_t flags = bounds->change_flags[j];
        // The flag says that the bound moved at some time; the comparison then queues a change
        // only where the working bound is still tighter. A lower bound raised from 0 to 1 is
        // queued back to 0.
        if ((flags & STRONG_BRANCH_LB_CHANGED) != 0 &&
            bounds->working_lb[j] > bounds->unchanged_lb[j]) {
            KSM_TRY(pending_one(model, j, bounds->unchanged_lb[j], '>'));
            bounds->working_lb[j] = bounds->unchanged_lb[j];
        }
        if ((flags & STRONG_BRANCH_UB_CHANGED) != 0 &&
            bounds->unchanged_ub[j] > bounds->working_ub[j]) {
            KSM_TRY(pending_one(model, j, bounds->unchanged_ub[j], '<'));
            bounds->working_ub[j] = bounds->unchanged_ub[j];
        }
        // Must be cleared with the list: a flag left set would keep record_change from listing the
        // column next time, and that change would never be undone.
        bounds->change_flags[j] = 0;
    }
    // Charged before the count is reset, so three changes cost 18 units.
    work_counter_charge(work, 6.0 * bounds->change_count);
    bounds->change_count = 0;
    return 0;
}
