// The children of a branching on one column: creation with bound,
// estimate and heap key, the progress scores, and the two dominance
// reductions that may drop one child or tighten bounds in one child.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/branching/branch_dominance.h"
#include "mip/branching/branching.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/pseudocost.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/row_matrix.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Splits a node at the floor of a column's relaxation value and may then shrink the pair of
// children by dominance. branch_on_column creates the children in slots 0 (down) and 1 (up), fills
// in their bound, estimate and heap key, and then runs the two reductions. Each reduction has a
// decide step, which reads the parent node's bounds and fills a BranchDominance record, and an
// apply step, which releases a child or changes bounds in it. A released child leaves a null slot,
// and later steps test for that. The reductions need the row-wise matrix and the SOS lists, so
// these are built before any child exists.
const char *search_types(const MipSearch *search) {
    if (!search->copies.var_types.empty()) return search->copies.var_types.data();
    return search->header.model->data->lin.vtype;
}

// The type of row r's slack: the search's copy after the columns, else
// continuous.
char slack_type(const MipSearch *search, int32_t r) {
    // The model's own type array is no substitute here, because slack types are looked up behind
    // the num_vars column entries of the search's copy. Without the copy the slack counts as
    // continuous, which gives the weaker deduction in dominance_locks_decide.
    if (search->copies.var_types.empty()) return 'C';
    return search->copies.var_types[search->header.model->data->num_vars + r];
}

// Maximum and minimum activity of row r (read as <=) over the bounds;
// +-1e100 when unbounded that way.
void row_activity_range(const ModelData *d, int32_t r, const double *lb, const double *ub,
                        double *max_out, double *min_out, WorkCounter *work) {
    const int64_t b = d->matrix.row_beg[r];
    const int32_t n = static_cast<int32_t>(d->matrix.row_end[r] - b);
    const double s = model_row_le_sign(d, r);
    // Both ends come from the same minimum routine: the maximum is the negated minimum of the
    // negated row. For x + y with both in [0, 1], the minimum is 0 and the negated row has minimum
    // -2, so the maximum is 2.
    const double lo = row_min_activity(n, d->matrix.row_col + b, d->matrix.row_coef + b, lb, ub, s,
                                       work);
    const double hi = row_min_activity(n, d->matrix.row_col + b, d->matrix.row_coef + b, lb, ub,
                                       -s, work);
    *min_out = lo;
    *max_out = hi <= -1e100 ? 1e100 : -hi;
}

// The dominance arguments look only at linear rows, the linear objective and SOS membership. A
// quadratic constraint, product term or quadratic objective entry could also react to the moved
// column, so one of them is enough to turn the reductions off.
bool model_allows_dominance(const MipSearch *search) {
    const Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    return env->pv.KEST_PAR_DISJOINT != 0 && search->settings.strategy.dual_reductions != 0 &&
           d->num_qconstrs == 0 && d->num_bilinear == 0 && d->num_qnzs == 0;
}

bool column_in_sos(const ModelData *d, int32_t j) {
    return d->sos.var_beg != nullptr && d->sos.var_beg[j + 1] > d->sos.var_beg[j];
}

// No column is a scenario selector unless the model has scenarios; the
// reductions stay away from such models altogether.
bool scenario_model(const MipSearch *search) {
    return model_is_multi_scenario(search->header.model) != 0;
}

// The three arrays grow before anything is written and count rises last, so a failed allocation
// leaves the earlier changes intact and the record consistent.
int add_change(Env *env, BranchDominance *out, int32_t col, double value, char sense) {
    KSM_TRY(out->cols.grow(env, out->count + 1));
    KSM_TRY(out->values.grow(env, out->count + 1));
    KSM_TRY(out->senses.grow(env, out->count + 1));
    out->cols[out->count] = col;
    out->values[out->count] = value;
    out->senses[out->count] = sense;
    out->count++;
    return 0;
}

// Empties the slot before the node is discarded, so the caller keeps no pointer to a released
// child. An already empty slot is not an error. The queue is the root search's when this search
// has a root, else its own.
int release_child(MipSearch *search, MipNode *children[2], int32_t slot) {
    MipNode *child = children[slot];
    children[slot] = nullptr;
    if (child == nullptr) return 0;
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    return mip_node_set_lifecycle(search->header.env, child, root->parts.node_queue,
                                  NODE_LEVEL_DISCARDED);
}

// Applies a decision to the children: the release, or the bound changes
// in the target child.
int apply_dominance(MipSearch *search, const BranchDominance &dom, MipNode *children[2],
                    NodeRelaxation *relaxation, WorkCounter *work) {
    // A release takes precedence over bound changes. A target without changes, or whose child was
    // never created, leaves the children as they are.
    if (dom.release >= 0) return release_child(search, children, dom.release);
    if (dom.target < 0 || dom.count == 0 || children[dom.target] == nullptr) return 0;
    return mip_node_apply_bound_changes(children[dom.target], relaxation, dom.count,
                                        dom.cols.data(), dom.values.data(), dom.senses.data(), 1,
                                        work);
}

}  // namespace

// Takes the bounds from the first source that has them: the node's own arrays, the heuristic view,
// the propagation domain, then the model. Lower and upper come from the same source, since a view
// with just one of them is overwritten as a pair.
void branch_node_bounds(const MipNode *node, const double **lb, const double **ub) {
    const MipNodeRecord *rec = node->record;
    if (rec->lower != nullptr) {
        *lb = rec->lower;
        *ub = rec->upper;
        return;
    }
    *lb = heur_view_lb(node);
    *ub = heur_view_ub(node);
    if (*lb != nullptr && *ub != nullptr) return;
    const MipSearch *search = rec->search;
    if (search->parts.implications != nullptr && search->parts.implications->domain != nullptr) {
        *lb = domain_lower_bounds(search->parts.implications->domain);
        *ub = domain_upper_bounds(search->parts.implications->domain);
        return;
    }
    *lb = search->header.model->data->lin.lb;
    *ub = search->header.model->data->lin.ub;
}

// In the parallel phase a worker reads its own copy, falling back to the search's table when that
// copy is absent. The order of the local array must agree with the kind constants, which index
// both it and the search's tables; kind must be 0, 1 or 2.
PseudocostTable *branch_pseudocost_table(MipSearch *search, MipWorker *worker, int32_t kind) {
    if (worker != nullptr && mip_in_parallel_phase(search)) {
        PseudocostTable *copies[3] = {worker->parts.pseudocosts, worker->parts.rc_pseudocosts,
                                      worker->parts.inference_pseudocosts};
        if (copies[kind] != nullptr) return copies[kind];
    }
    return search->parts.pseudocosts[kind];
}

// Ranks nodes by bound b, with tiny relative additions that only separate nodes of nearly equal
// bound.
double branch_child_heap_key(const MipSearch *search, const MipNode *parent, double b) {
    const MipNodeRecord *rec = parent->record;
    const NodeLpData *lp = rec->lp_data;
    const double F = lp != nullptr && lp->fractional_count > 0 ? lp->fractional_count : 0.0;
    double key;
    // With this marker value the bound plays no part and nodes are ordered by their number of
    // fractional columns.
    if (search->objective.objective_step == -1e100) {
        key = F;
    } else {
        const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
        const int32_t last = root->root.root_fractional;
        const double L = last < 2 ? 1.0 : static_cast<double>(last);
        // The addition grows with the share of columns still fractional relative to the root and
        // is capped at a share of 1. For b = 1000, F = 5 and L = 10 it is 1000 * 2^-48 * 0.5,
        // about 1.8e-12, so real differences in bound still decide.
        key = b + std::max(std::fabs(b), 1.0) * std::ldexp(1.0, -48) * std::min(F / L, 1.0);
    }
    const double n = search->header.model->data->num_vars;
    // A node deeper than 100 times the column count gets a penalty. In the bound case it is eight
    // times the largest fractional addition (2^-45 against 2^-48), so it outweighs that tie-break.
    if (n * 100.0 < rec->depth) key += std::max(std::fabs(key), 1.0) * std::ldexp(1.0, -45);
    return key;
}

// Compares what the two values of j force on the other columns. Column j must be binary with both
// values open, since one coefficient is taken as the whole effect of j on a row. If one value
// forces nothing beyond what the other forces, and costs no more, the other child can go. If it
// forces exactly one more column, the other child need only keep the points where that column is
// off the forced bound.
int dominance_conflict_rows_decide(const MipSearch *search, const double *lb, const double *ub,
                                   int32_t j, BranchDominance *out, WorkCounter *work) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const char *types = search_types(search);
    out->release = out->target = -1;
    out->count = 0;
    if (scenario_model(search)) return 0;
    const int64_t cb = d->matrix.col_beg[j];
    const int32_t cn = d->matrix.col_len[j];
    if (cn == 0) return 0;
    // An equality row restricts j in both directions, so one is enough to give up, as is a
    // coefficient too small to be told from the tolerances.
    for (int64_t k = cb; k < cb + cn; k++)
        if (d->lin.sense[d->matrix.row_ind[k]] == '=' || std::fabs(d->matrix.coef[k]) < 1e-4)
            return 0;
    // The locking rows: those that j at its worse value makes binding for
    // every other column.
    bool any_locking = false, partner = false;
    for (int64_t k = cb; k < cb + cn; k++) {
        const int32_t r = d->matrix.row_ind[k];
        const double rhs = model_row_le_sign(d, r) * d->lin.rhs[r];
        const double a = std::fabs(d->matrix.coef[k]);
        double hi, lo;
        row_activity_range(d, r, lb, ub, &hi, &lo, work);
        // A row that cannot be violated even at its maximum activity restricts nobody and is
        // skipped.
        if (!(hi > rhs + 1e-6)) continue;
        // The row must be redundant with j at its better value and leave no room at all at its
        // worse one. For 3j + 2y + z <= 3 over binaries, hi = 6, lo = 0 and a = 3: j = 0 leaves at
        // most 3, while j = 1 uses up the 3 and forces y = z = 0. A row between these extremes
        // ends the attempt, because its effect is not a plain fixing.
        if (hi >= 1e100 || lo <= -1e100 || hi - a > rhs + 1e-6 || std::fabs(rhs - (lo + a)) > 1e-6)
            return 0;
        any_locking = true;
        // Finding a partner ends only this inner scan; the outer loop goes on, as the remaining
        // rows of j must still pass the test above.
        for (int64_t e = d->matrix.row_beg[r]; e < d->matrix.row_end[r] && !partner; e++) {
            const int32_t c = d->matrix.row_col[e];
            if (c != j && types[c] != 'C' && lb[c] != ub[c]) partner = true;
        }
    }
    if (!any_locking || !partner) return 0;
    // The marks of the other columns, gathered per entry of the locking
    // rows and merged per column, so that the work follows the rows and
    // not the model's size; columns are listed in the order of their first
    // mark.
    int64_t entries = 0;
    // Counts the entries of all rows of j, redundant ones too, which bounds the number of marks
    // from above, so the fill loop needs no growth check.
    for (int64_t k = cb; k < cb + cn; k++) {
        const int32_t r = d->matrix.row_ind[k];
        entries += d->matrix.row_end[r] - d->matrix.row_beg[r];
    }
    EnvArray<uint64_t> keys;
    EnvArray<int32_t> marks;
    KSM_TRY(keys.reserve(env, entries));
    KSM_TRY(marks.reserve(env, entries));
    int32_t marked = 0;
    for (int64_t k = cb; k < cb + cn; k++) {
        const int32_t r = d->matrix.row_ind[k];
        const double s = model_row_le_sign(d, r);
        const double rhs = s * d->lin.rhs[r];
        double hi, lo;
        row_activity_range(d, r, lb, ub, &hi, &lo, work);
        if (!(hi > rhs + 1e-6)) continue;
        const double arj = s * d->matrix.coef[k];
        // Bits 1 and 2 belong to child 0, bits 4 and 8 to child 1. A row with a negative
        // coefficient on j is tight at j = 0, one with a positive coefficient at j = 1. Within
        // each pair the first bit means the column is forced to its lower bound, the second to its
        // upper bound.
        const int32_t pos_bit = arj < 0.0 ? 1 : 4, neg_bit = arj < 0.0 ? 2 : 8;
        for (int64_t e = d->matrix.row_beg[r]; e < d->matrix.row_end[r]; e++) {
            const int32_t c = d->matrix.row_col[e];
            if (c == j || !(ub[c] > lb[c] + 1e-6)) continue;
            const double ark = s * d->matrix.row_coef[e];
            const int32_t bit = ark > 1e-6 ? pos_bit : ark < -1e-6 ? neg_bit : 0;
            if (bit == 0) continue;
            // The column sits in the high half and the running mark number in the low half, so one
            // sort groups the marks by column and puts the earliest mark of a column first in its
            // group.
            keys[marked] = (static_cast<uint64_t>(c) << 32) | static_cast<uint32_t>(marked);
            marks[marked++] = bit;
        }
        work_counter_charge(work, static_cast<double>(d->matrix.row_end[r] - d->matrix.row_beg[r]));
    }
    sort_u64_asc_int(marked, keys.data(), marks.data());
    EnvArray<int32_t> listed, first_seen;
    EnvArray<uint8_t> column_bits;
    KSM_TRY(listed.reserve(env, marked));
    KSM_TRY(first_seen.reserve(env, marked));
    KSM_TRY(column_bits.reserve(env, marked));
    int32_t nlisted = 0;
    for (int32_t q = 0; q < marked; q++) {
        const int32_t c = static_cast<int32_t>(keys[q] >> 32);
        if (q > 0 && static_cast<int32_t>(keys[q - 1] >> 32) == c) {
            // A further mark of the same column is merged into the entry just opened; first_seen
            // keeps the number of the group's first mark.
            column_bits[nlisted - 1] |= static_cast<uint8_t>(marks[q]);
            continue;
        }
        first_seen[nlisted] = static_cast<int32_t>(keys[q] & 0xffffffffu);
        listed[nlisted] = c;
        column_bits[nlisted++] = static_cast<uint8_t>(marks[q]);
    }
    // Back to the order of first marks; the bits travel with an index.
    EnvArray<int32_t> order;
    KSM_TRY(order.reserve(env, nlisted));
    for (int32_t q = 0; q < nlisted; q++) order[q] = q;
    sort_int_asc_int(nlisted, first_seen.data(), order.data());
    EnvArray<uint8_t> bits_of;
    EnvArray<int32_t> cols_of;
    KSM_TRY(bits_of.reserve(env, nlisted));
    KSM_TRY(cols_of.reserve(env, nlisted));
    for (int32_t q = 0; q < nlisted; q++) {
        cols_of[q] = listed[order[q]];
        bits_of[q] = column_bits[order[q]];
    }
    // Both bits of a pair mean that this child forces a column to its lower and its upper bound at
    // once. Columns with no width were not marked, so the child is infeasible and goes, whatever
    // the objective says.
    for (int32_t q = 0; q < nlisted; q++)
        if ((bits_of[q] & 3) == 3) {
            out->release = 0;
            return 0;
        }
    for (int32_t q = 0; q < nlisted; q++)
        if ((bits_of[q] & 12) == 12) {
            out->release = 1;
            return 0;
        }
    // n counts the columns forced only at j = 0, i those forced only at j = 1, and m those forced
    // to opposite bounds. Columns forced to the same bound in both children count nowhere, as they
    // do not tell the children apart.
    int32_t n = 0, i = 0, m = 0, b = -1, h = -1;
    uint8_t b_bits = 0, h_bits = 0;
    for (int32_t q = 0; q < nlisted; q++) {
        const int32_t c = cols_of[q];
        const uint8_t low = bits_of[q] & 3, high = (bits_of[q] >> 2) & 3;
        if (high == 0) {
            n++;
            if (types[c] != 'C') {
                b = c;
                b_bits = low;
            }
        } else if (low == 0) {
            i++;
            if (types[c] != 'C') {
                h = c;
                h_bits = high;
            }
        } else if (low != high) {
            m++;
        }
    }
    // With a column at opposite bounds, no point of one child can be carried into the other by
    // changing j alone.
    if (m > 0) return 0;
    const double c = d->lin.obj[j];
    // For the single row j + y <= 1 and zero cost, y is forced only at j = 1, so n = 0: a point
    // with j = 1 stays feasible when j drops to 0, and child 1 goes.
    if (n == 0 && c > -1e-10) {
        out->release = 1;
    } else if (i == 0 && c < 1e-10) {
        out->release = 0;
    } else if (c > -1e-10 && n == 1 && b >= 0) {
        out->target = 1;
        if (b_bits == 1) KSM_TRY(add_change(env, out, b, lb[b] + 1.0, '>'));
        else KSM_TRY(add_change(env, out, b, ub[b] - 1.0, '<'));
    } else if (c < 1e-10 && i == 1 && h >= 0) {
        out->target = 0;
        if (h_bits == 1) KSM_TRY(add_change(env, out, h, lb[h] + 1.0, '>'));
        else KSM_TRY(add_change(env, out, h, ub[h] - 1.0, '<'));
    }
    return 0;
}

// Counts what stops j from moving up and from moving down. No lock in a direction lets a child's
// points move into the other child; a single lock means that only points which this one row or SOS
// holds back need to stay, and that becomes bounds on its other columns.
int dominance_locks_decide(const MipSearch *search, const double *lb, const double *ub, int32_t j,
                           double x, BranchDominance *out, WorkCounter *work) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const char *types = search_types(search);
    const double feas_tol = env->pv.FeasibilityTol, int_tol = env->pv.IntFeasTol;
    out->release = out->target = -1;
    out->count = 0;
    if (lb[j] >= ub[j] || scenario_model(search)) return 0;
    const int64_t cb = d->matrix.col_beg[j];
    const int32_t cn = d->matrix.col_len[j];
    for (int64_t k = cb; k < cb + cn; k++)
        if (d->lin.sense[d->matrix.row_ind[k]] == '=') return 0;
    const double c = d->lin.obj[j];
    // The objective counts as two locks in the direction that raises the cost, so a costly
    // direction can never pass for one with a single lock.
    int32_t up = c > 1e-10 ? 2 : 0, down = c < -1e-10 ? 2 : 0;
    int32_t up_lock = -1, down_lock = -1;  // row, or NumConstrs + SOS index
    double up_coef = 0.0, down_coef = 0.0;
    if (column_in_sos(d, j)) {
        for (int32_t e = d->sos.var_beg[j]; e < d->sos.var_beg[j + 1] && (up < 2 || down < 2);
             e++) {
            const int32_t k = d->sos.var_list[e];
            if (sos_satisfied_by_bounds(d, k, lb, ub, int_tol)) continue;
            if (x > 0.0) {
                up++;
                up_lock = d->num_constrs + k;
                up_coef = 1.0;
            } else {
                down++;
                down_lock = d->num_constrs + k;
                down_coef = -1.0;
            }
        }
    }
    // Scanning stops once both directions have two locks, as further rows could not change the
    // outcome. A row that its maximum activity cannot violate does not lock.
    for (int64_t k = cb; k < cb + cn && (up < 2 || down < 2); k++) {
        const int32_t r = d->matrix.row_ind[k];
        const double s = model_row_le_sign(d, r);
        double hi, lo;
        row_activity_range(d, r, lb, ub, &hi, &lo, work);
        if (!(hi - s * d->lin.rhs[r] > 0.1 * feas_tol)) continue;
        const double a = s * d->matrix.coef[k];
        if (a > 0.0) {
            up++;
            up_lock = r;
            up_coef = a;
        } else {
            down++;
            down_lock = r;
            down_coef = a;
        }
    }
    if (up >= 2 && down >= 2) return 0;
    // A direction nothing locks dominates the other child.  When neither
    // direction is locked only the down child goes: dropping both would
    // lose the node's whole subtree.
    if (up == 0) {
        out->release = 0;
        return 0;
    }
    if (down == 0) {
        out->release = 1;
        return 0;
    }
    int32_t k_child, lock;
    double a;
    // With one lock on the way down, the points of the up child are the ones that would move, so
    // the up child is tightened; one lock on the way up tightens the down child. If both hold,
    // only the up child is treated, because the argument leans on the sibling to take the moved
    // points.
    if (down == 1) {
        k_child = 1;
        lock = down_lock;
        a = down_coef;
    } else if (up == 1) {
        k_child = 0;
        lock = up_lock;
        a = up_coef;
    } else {
        return 0;
    }
    if (lock < 0) return 0;  // the single lock is the objective's pair: none
    if (lock >= d->num_constrs) {
        // An SOS lock: j is 0 in the child, and a single other member that
        // can be nonzero is forced away from 0 when it is not continuous.
        const int32_t k = lock - d->num_constrs;
        out->target = k_child;
        if (lb[j] < 0.0) KSM_TRY(add_change(env, out, j, 0.0, '>'));
        if (ub[j] > 0.0) KSM_TRY(add_change(env, out, j, 0.0, '<'));
        int32_t other = -1, others = 0;
        for (int32_t e = d->sos.beg[k]; e < d->sos.beg[k + 1]; e++) {
            const int32_t m = d->sos.ind[e];
            if (m != j && (lb[m] < 0.0 || ub[m] > 0.0)) {
                other = m;
                others++;
            }
        }
        if (others == 1 && types[other] != 'C') {
            if (lb[other] == 0.0) KSM_TRY(add_change(env, out, other, 1.0, '>'));
            else if (ub[other] == 0.0) KSM_TRY(add_change(env, out, other, -1.0, '<'));
        }
        return 0;
    }
    const int32_t r = lock;
    const double s = model_row_le_sign(d, r);
    double hi, lo;
    row_activity_range(d, r, lb, ub, &hi, &lo, work);
    // An unbounded maximum activity gives no limit on the other columns, so nothing can be
    // derived.
    if (hi >= 1e100) return 0;
    const double g = a > 0.0 ? ub[j] - std::ceil(x) : std::floor(x) - lb[j];
    const double slack = s * d->lin.rhs[r] - hi + a * g;
    // t is the total distance the other columns may keep from their activity-maximising bounds
    // while the row still blocks the move. When the row's slack is not continuous, a violation is
    // at least one whole unit, which takes 1 off t.
    double t = slack_type(search, r) == 'C' ? -slack : -1.0 - slack;
    // A clearly negative t means the row cannot block the move at all, so the whole child is
    // dominated. Values within the tolerance are treated as 0.
    if (t <= -feas_tol) {
        out->release = k_child;
        return 0;
    }
    if (t < 0.0) t = 0.0;
    out->target = k_child;
    // Each column may use up all of t by itself. Take j + 2y <= 2 over binaries, with the row
    // locking j upwards and a continuous slack: hi = 3, slack = -1 and t = 1, so y >= 1 - 1/2,
    // rounded up to 1. With y = 0, j could have been raised, so the down child needs only y = 1.
    for (int64_t e = d->matrix.row_beg[r]; e < d->matrix.row_end[r]; e++) {
        const int32_t m = d->matrix.row_col[e];
        if (m == j) continue;
        const double bm = s * d->matrix.row_coef[e];
        const bool integer = types[m] != 'C';
        if (bm < 0.0) {
            double v = lb[m] - t / bm;
            if (integer) v = std::floor(v + int_tol);
            // The change is recorded only if it moves the bound by more than half a unit, which
            // drops changes that would leave an integer column's bound where it is.
            if (v < ub[m] - 0.5) KSM_TRY(add_change(env, out, m, v, '<'));
        } else if (bm > 0.0) {
            double v = ub[m] - t / bm;
            if (integer) v = std::ceil(v - int_tol);
            if (v > lb[m] + 0.5) KSM_TRY(add_change(env, out, m, v, '>'));
        }
    }
    work_counter_charge(work, static_cast<double>(d->matrix.row_end[r] - d->matrix.row_beg[r]));
    return 0;
}

// Decides on the parent's bounds, not those of the children, so both children are judged from the
// same box.
int dominance_by_conflict_rows(MipNode *node, int32_t j, MipNode *children[2],
                               NodeRelaxation *relaxation, WorkCounter *work) {
    MipSearch *search = node->record->search;
    const double *lb, *ub;
    branch_node_bounds(node, &lb, &ub);
    BranchDominance dom;
    KSM_TRY(dominance_conflict_rows_decide(search, lb, ub, j, &dom, work));
    return apply_dominance(search, dom, children, relaxation, work);
}

int dominance_by_locks(MipNode *node, int32_t j, double x, MipNode *children[2],
                       NodeRelaxation *relaxation, WorkCounter *work) {
    MipSearch *search = node->record->search;
    const double *lb, *ub;
    branch_node_bounds(node, &lb, &ub);
    BranchDominance dom;
    KSM_TRY(dominance_locks_decide(search, lb, ub, j, x, &dom, work));
    return apply_dominance(search, dom, children, relaxation, work);
}

// Splits j at x into j <= floor(x) and j >= floor(x) + 1; x = 2.4 gives 2 and 3. The caller must
// pass children with null slots, since a side that is skipped is not written and the tests at the
// end read both.
int branch_on_column(MipNode *node, NodeRelaxation *relaxation, int32_t j,
                     const double child_bounds[2], MipNode *children[2], WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    MipSearch *search = rec->search;
    Model *model = search->header.model;
    // The reductions read the row-wise matrix and the per-column SOS
    // lists, which are built together; a model without rows may still
    // need its SOS lists.
    const ModelData *md = model->data;
    const bool rows_missing = md->matrix.row_beg == nullptr && md->num_constrs > 0;
    const bool sos_missing = md->sos.var_beg == nullptr && md->num_sos > 0;
    if (rows_missing || sos_missing) KSM_TRY(build_row_matrix(model));
    // Read again after the build, so that the row-wise matrix and SOS lists just made are the ones
    // used.
    const ModelData *d = model->data;
    const NodeLpData *lp = rec->lp_data;
    if (lp == nullptr || lp->x == nullptr) return 0;  // no relaxation value to round
    const double x = lp->x[j];
    const double f = std::floor(x);
    const bool ready = lp->estimates_ready != 0;
    // The estimates come from entry 0 of the candidate lists whatever j is, so they fit only when
    // j is the first candidate. Without ready estimates both sides get the same small value.
    const double est[2] = {ready ? lp->cand_down_est[0] : 1e-6, ready ? lp->cand_up_est[0] : 1e-6};
    const double a = ready ? std::min(est[0], est[1]) : 1e-6;
    const bool arrays = rec->lower != nullptr;
    const double lbj = arrays ? rec->lower[j] : 0.0, ubj = arrays ? rec->upper[j] : 0.0;
    for (int32_t dir = 0; dir < 2; dir++) {
        const double v = dir == 0 ? f : f + 1.0;
        const char sense = dir == 0 ? '<' : '>';
        // A side whose new bound would cross the opposite bound of j is empty and gets no node.
        if (arrays && (dir == 0 ? f < lbj - 1e-6 : f + 1.0 > ubj + 1e-6)) continue;
        MipNode *child = nullptr;
        KSM_TRY(mip_node_create(node, search, &child));
        if (child == nullptr) return ERR_OUT_OF_MEMORY;
        children[dir] = child;
        // A bound that does not tighten the node's own is not applied. Without own arrays there is
        // nothing to compare with, so it is applied regardless.
        const bool apply = !arrays || (dir == 0 ? f <= ubj - 1e-6 : f + 1.0 >= lbj + 1e-6);
        // Unfiltered: a split beyond 1e8 must still reach the child, or
        // the child would be its parent again.
        if (apply)
            KSM_TRY(mip_node_apply_bound_changes(child, relaxation, 1, &j, &v, &sense, 1, work));
        MipNodeRecord *cr = child->record;
        cr->branch_column = j;
        cr->branch_value = x;
        cr->branch_sense = sense;
        const double bound = std::max(
            {child_bounds[dir], cr->lower_bound, branch_objective_bound(search, j, sense, v)});
        cr->lower_bound = bound;
        // The cheaper side's cost is taken off the parent's estimate and this side's is added.
        // With a parent estimate of 10 and side costs 0.3 and 0.5, the children get 10 and 10.2;
        // if the up child's bound already lies 2 above the LP objective, it gets 11.7 instead.
        cr->estimate = rec->estimate - a + std::max(est[dir], bound - rec->lp_objective);
        cr->heap_key = branch_child_heap_key(search, node, bound);
    }
    if (!model_allows_dominance(search)) return 0;
    const char *types = search_types(search);
    // Dominance needs the sibling to exist, so both slots must be filled. SOS members are kept out
    // because the conflict-row test looks only at rows.
    if (types[j] == 'B' && children[0] != nullptr && children[1] != nullptr &&
        !column_in_sos(d, j))
        KSM_TRY(dominance_by_conflict_rows(node, j, children, relaxation, work));
    // The slots are tested again because the first reduction may have released a child; dropping
    // the other one as well would lose the subtree.
    if (model_allows_dominance(search) && types[j] != 'C' && children[0] != nullptr &&
        children[1] != nullptr)
        KSM_TRY(dominance_by_locks(node, j, x, children, relaxation, work));
    return 0;
}

// Adds the inference estimates of j, taken at a fraction of 0.5, to the scores of the children
// that still exist. Doubling precedes the cut to an integer, so an estimate of 1.3 adds 2. Without
// a table the scores stay as they are.
void add_child_progress_scores(MipSearch *search, MipWorker *worker, int32_t j,
                               MipNode *children[2]) {
    const PseudocostTable *table = branch_pseudocost_table(search, worker, PSEUDOCOST_INFERENCE);
    if (table == nullptr) return;
    double d = 0.0, u = 0.0;
    pseudocost_estimate(worker, table, nullptr, j, 0.5, &d, &u);
    if (children[0] != nullptr && children[0]->record != nullptr)
        children[0]->record->progress_score += static_cast<int32_t>(2.0 * d);
    if (children[1] != nullptr && children[1]->record != nullptr)
        children[1]->record->progress_score += static_cast<int32_t>(2.0 * u);
}
