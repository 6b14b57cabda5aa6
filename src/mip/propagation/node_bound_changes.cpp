// The hub of node bound changes and the conditional objective bounds of
// the implication store.  Every tightening of the node being processed is
// queued on the search domain here; a change valid in the whole tree also
// tightens the global bounds, goes to the helper search that runs this
// search, and is repeated on the other columns of its symmetry orbit.
#include <cmath>

#include "mip/cutpool/clique_table.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "runtime/env_array.h"
#include "runtime/work.h"

namespace {

// 1e-5 less one unit in the last place.
constexpr double RATE_MARGIN = 9.999999999999999e-06;

// Without a types array every position counts as continuous, so no bound is rounded anywhere.
bool is_integral(const ImplicationStore *store, int32_t e) {
    const char *types = store->sources.types;
    return types != nullptr && types[e] != 'C';
}

// Tightens the global bound of e; integral positions round inward.
void tighten_global(ImplicationStore *store, int32_t e, char sense, double value) {
    // The tolerance keeps a value just past an integer from rounding a whole unit too far: with
    // int_tol 1e-6, a lower bound of 2.0000001 becomes 2, while 2.3 becomes 3. The stored bound
    // only ever moves inward, and nothing here checks whether lower and upper cross.
    const double tol = store->sources.int_tol;
    if (sense == '>') {
        const double v = is_integral(store, e) ? std::ceil(value - tol) : value;
        if (v > store->global_lower[e]) store->global_lower[e] = v;
    } else {
        const double v = is_integral(store, e) ? std::floor(value + tol) : value;
        if (v < store->global_upper[e]) store->global_upper[e] = v;
    }
}

// Queueing needs a domain that exists and is still feasible; once it is infeasible, further
// changes to the node are dropped.
bool domain_stopped(const ImplicationStore *store) {
    return store->domain == nullptr || store->domain->state.infeasible != 0;
}

void queue_change(ImplicationStore *store, int32_t e, char sense, double value,
                  WorkCounter *work) {
    domain_queue_bound_change(store->domain, e, sense, value, work);
}

// Repeats a change valid in the whole tree on the other members of
// column e's orbit.  A member the change would make infeasible by more
// than 1e-10 is left alone.
void repeat_on_orbit(ImplicationStore *store, int32_t e, char sense, double value,
                     WorkCounter *work) {
    const ImplicationSources &s = store->sources;
    if (s.symmetry_count <= 0 || s.orbit_of == nullptr || s.orbit_members == nullptr) return;
    // Positions from ncols on are rows, which have no orbit.
    if (e >= store->ncols) return;
    // An orbit is named by the index of its first member in orbit_members, and its members follow
    // one another there. The scan therefore starts at that index and ends at the first column that
    // names another orbit.
    const int32_t orbit = s.orbit_of[e];
    if (orbit < 0 || orbit >= store->ncols) return;
    for (int32_t at = orbit; at < s.orbit_member_count; at++) {
        // Tested on each pass, because a change queued for one member may already have made the
        // node infeasible.
        if (domain_stopped(store)) return;
        const int32_t k = s.orbit_members[at];
        if (s.orbit_of[k] != orbit) return;
        if (k == e) continue;
        const double lo = store->domain->bounds.lower[k];
        const double up = store->domain->bounds.upper[k];
        work_counter_charge(work, 1.0);
        if (sense == '>') {
            if (!(value < up + 1e-10)) continue;
            // The global bound is tightened even when the node's own bound is already as tight,
            // since the two can differ; only a gain of more than 1e-6 in the node is worth
            // queueing.
            tighten_global(store, k, sense, value);
            if (value > lo + 1e-6) queue_change(store, k, sense, value, work);
        } else {
            if (!(value > lo - 1e-10)) continue;
            tighten_global(store, k, sense, value);
            if (value < up - 1e-6) queue_change(store, k, sense, value, work);
        }
    }
}

}  // namespace

// Only queues the change: the caller must flush before relying on its consequences. A change
// without global scope touches the node alone. Any sense other than '<' or '>' is ignored.
void change_node_bound(ImplicationStore *store, int32_t e, char sense, double value,
                       int32_t scope, WorkCounter *work) {
    if (sense != '<' && sense != '>') return;
    const bool global = scope == BOUND_CHANGE_GLOBAL;
    // The helper's main search may only learn what holds in the whole tree.
    if (global && store->sources.export_bound != nullptr)
        store->sources.export_bound(store->sources.export_owner, sense == '>' ? e : ~e, value);
    // Done before the domain is looked at, so a global change is kept even when there is no domain
    // or the node is already infeasible.
    if (global) tighten_global(store, e, sense, value);
    if (!domain_stopped(store)) {
        const double lo = store->domain->bounds.lower[e];
        const double up = store->domain->bounds.upper[e];
        if ((sense == '>' && value > lo + 1e-6) || (sense == '<' && value < up - 1e-6))
            queue_change(store, e, sense, value, work);
    }
    // Reached even if the change to e itself was too small to queue, because other members of the
    // orbit may have looser bounds in this node.
    if (global) repeat_on_orbit(store, e, sense, value, work);
}

// Propagates everything queued so far and passes on the result of domain_propagate; without a
// domain there is nothing to do and 0 is returned.
int flush_node_bound_changes(ImplicationStore *store, WorkCounter *work) {
    if (store->domain == nullptr) return 0;
    return domain_propagate(store->domain, work);
}

int change_node_bound_and_flush(ImplicationStore *store, int32_t e, char sense, double value,
                                int32_t scope, WorkCounter *work) {
    change_node_bound(store, e, sense, value, scope, work);
    return flush_node_bound_changes(store, work);
}

// Keeps one record per position, the one with the greatest bound: solutions that violate the
// change "e sense value" have an objective of at least bound. Fractional values are refused, as
// branch_objective_bound compares values at a distance of one half.
void record_branch_objective_bound(ImplicationStore *store, double bound, int32_t e, char sense,
                                   double value, int32_t *counter) {
    if (std::floor(value) != value) return;
    if (!(bound > store->cond_bound[e])) return;
    // Counts only marked improvements. Going from 10 to 12 gains 2, more than 0.1 * 12 + 0.1 =
    // 1.3, and counts; going from 10 to 11 gains 1, less than 1.2, and is stored without being
    // counted.
    if (counter != nullptr && bound - store->cond_bound[e] > 0.1 * std::fabs(bound) + 0.1)
        (*counter)++;
    store->cond_bound[e] = bound;
    store->cond_value[e] = value;
    store->cond_sense[e] = sense;
}

void record_column_objective_rate(ImplicationStore *store, int32_t j, double ref, char sense,
                                  double bound, double rate, int32_t *counter) {
    // The value -1e100 marks a column with no record. Otherwise records are ranked by bound +
    // rate, the objective bound one unit away from the reference: 9 + 3 replaces 10 + 1 although
    // its base bound is lower.
    if (store->rate_bound[j] != -1e100) {
        const double old = store->rate_bound[j] + store->rate[j];
        if (!(bound + rate > old)) return;
        if (counter != nullptr && bound + rate - old > 0.1 * std::fabs(bound + rate) + 0.1)
            (*counter)++;
    } else if (counter != nullptr) {
        (*counter)++;
    }
    store->rate_ref[j] = ref;
    store->rate_bound[j] = bound;
    store->rate[j] = rate;
    store->rate_sense[j] = sense;
}

// Looks up what is known about a branch before it is solved. The recorded bound applies only if
// the branch contradicts the recorded change: with "at most 0" on record, the branch "at least 1"
// gets the bound, while "at least 0" does not. The answer -1e100 means nothing is known.
double branch_objective_bound(const ImplicationStore *store, int32_t e, char sense,
                              double value) {
    const double bound = store->cond_bound[e];
    if (!(bound > -1e100)) return -1e100;
    if (sense == '>' && store->cond_sense[e] == '<' && value - 0.5 > store->cond_value[e])
        return bound;
    if (sense == '<' && store->cond_sense[e] == '>' && store->cond_value[e] > value + 0.5)
        return bound;
    return -1e100;
}

int apply_objective_bound_fixings(ImplicationStore *store, double incumbent, WorkCounter *work) {
    const double c = incumbent;
    const int32_t n = store->ncols + store->nrows;
    // tighten_global writes into these arrays in place, so later passes of both loops see the
    // fixings made by earlier ones, including those repeated on an orbit.
    const double *lower = store->global_lower.data();
    const double *upper = store->global_upper.data();
    bool called = false;
    // Every solution better than the incumbent satisfies the recorded
    // change, so it holds in the whole tree.
    for (int32_t e = 0; e < n; e++) {
        // The bound must exceed the incumbent by more than 1e-9, so a tie fixes nothing. With a
        // bound of 12 for violating "at most 0" and an incumbent of 10, the upper bound becomes 0.
        if (!(store->cond_bound[e] - 1e-9 > c)) continue;
        const double v = store->cond_value[e];
        if (store->cond_sense[e] == '<') {
            if (upper[e] > v) {
                change_node_bound(store, e, '<', v, BOUND_CHANGE_GLOBAL, work);
                called = true;
            }
        } else if (v > lower[e]) {
            change_node_bound(store, e, '>', v, BOUND_CHANGE_GLOBAL, work);
            called = true;
        }
    }
    const double tol = store->sources.int_tol;
    const double inf = store->sources.inf_bound;
    for (int32_t j = 0; j < store->ncols; j++) {
        if (!(store->rate_bound[j] > -1e100)) continue;
        // A rate that does not exceed its margin bounds nothing.
        if (!(store->rate[j] - 1e-6 > 0.0)) continue;
        // The distance the column can move before its objective bound reaches the incumbent.
        // Taking 1e-6 off the rate lengthens it, which errs toward a weaker bound. With incumbent
        // 10, bound 4 and rate 2.000001 it is 3, so a column measured down from 5 gets lower bound
        // 2. An incumbent below the recorded bound gives 0, not a negative distance.
        const double t = std::fmax((c - store->rate_bound[j]) / (store->rate[j] - 1e-6), 0.0);
        // The move is measured from the reference or the column's bound,
        // whichever is tighter; from an infinite one it bounds nothing.
        if (store->rate_sense[j] == '>') {
            const double from = std::fmin(store->rate_ref[j], upper[j]);
            if (!(from < inf)) continue;
            double v = from - t;
            if (is_integral(store, j)) v = std::ceil(v - tol);
            // Tiny gains are skipped, and a column that had no finite lower bound does not receive
            // one of -1e6 or less. An infinite incumbent makes v minus infinity and fails here
            // too.
            if (v > lower[j] + RATE_MARGIN && (v > -1e6 || lower[j] > -inf)) {
                change_node_bound(store, j, '>', v, BOUND_CHANGE_GLOBAL, work);
                called = true;
            }
        } else {
            const double from = std::fmax(store->rate_ref[j], lower[j]);
            if (!(from > -inf)) continue;
            double v = from + t;
            if (is_integral(store, j)) v = std::floor(v + tol);
            if (v < upper[j] - RATE_MARGIN && (v < 1e6 || upper[j] < inf)) {
                change_node_bound(store, j, '<', v, BOUND_CHANGE_GLOBAL, work);
                called = true;
            }
        }
    }
    // One propagation serves all the fixings queued above.
    if (called && store->domain != nullptr) domain_propagate(store->domain, work);
    return 0;
}

// For each free binary column, bounds the objective from below with the column at 0 and then at 1,
// records the better of the two as a conditional bound, and finally fixes what the incumbent
// allows.
int derive_root_conditional_bounds(ImplicationStore *store, const double *objective,
                                   double objective_constant, const CliqueTable *cliques,
                                   double incumbent, WorkCounter *work) {
    const int32_t ncols = store->ncols;
    const double *lower = store->global_lower.data();
    const double *upper = store->global_upper.data();
    const char *types = store->sources.types;
    EnvArray<int32_t> marks;
    KSM_TRY(marks.reserve(store->env, ncols > 0 ? ncols : 1));
    // The least objective over the box of global bounds.
    double u0 = objective_constant;
    for (int32_t j = 0; j < ncols; j++) {
        work_counter_charge(work, 2.0);
        const double c = objective[j];
        if (c > 1e-10) {
            // An infinite bound on the side the cost favours leaves no finite least objective, so
            // no scenario could be bounded and nothing is recorded.
            if (lower[j] <= -1e30) return 0;
            u0 += c * lower[j];
        } else if (c < -1e-10) {
            if (upper[j] >= 1e30) return 0;
            u0 += c * upper[j];
        }
    }
    // Stamps start at 0, so -1 matches none of them.
    for (int32_t j = 0; j < ncols; j++) marks[j] = -1;
    for (int32_t k = 0; k < ncols; k++) {
        work_counter_charge(work, 6.0);
        if (types == nullptr || types[k] != 'B' || lower[k] != 0.0 || upper[k] != 1.0) continue;
        const double ck = objective[k];
        for (int32_t scenario = 0; scenario <= 1; scenario++) {
            // Each pair of column and scenario has its own stamp, for example 7 for column 3 at 1.
            // A column marked with it has been dealt with in this scenario and cannot add its gain
            // twice, and the marks never need clearing.
            const int32_t stamp = 2 * k + scenario;
            double t = u0;
            // u0 has the column at its cheaper end; forcing it to the other end costs the full
            // |ck|, as its range is 0 to 1.
            if ((scenario == 0 && ck < -1e-10) || (scenario == 1 && ck > 1e-10)) t += std::fabs(ck);
            marks[k] = stamp;
            // Only the terms counted in u0 may gain: a cost of at most 1e-10
            // stands for none, as there.
            // The implications of the literal that is 0 in this scenario.
            const int32_t head = scenario == 0 ? store->head_ge[k] : store->head_le[k];
            for (int32_t at = head; at >= 0; at = store->entries[at].literal_next) {
                work_counter_charge(work, 6.0);
                const ImplicationEntry &e = store->entries[at];
                const int32_t d = e.column;
                if (d < 0 || d >= ncols || marks[d] == stamp) continue;
                const double cd = objective[d];
                if (cd > 1e-10 && e.sense == '>' && e.bound > lower[d]) {
                    // Replaces the term counted in u0 by the one at the implied bound: a cost of 2
                    // and a lower bound raised from 0 to 4 add 8. The first entry that gains is
                    // used; a stronger one later is passed over, leaving t a valid but weaker
                    // bound.
                    t += (e.bound - lower[d]) * cd;
                    marks[d] = stamp;
                } else if (cd < -1e-10 && e.sense == '<' && e.bound < upper[d]) {
                    t += (e.bound - upper[d]) * cd;
                    marks[d] = stamp;
                }
            }
            // The other members of the cliques of the literal that is 1.
            if (cliques != nullptr) {
                const int32_t own = scenario == 0 ? ~k : k;
                const int32_t first = scenario == 0 ? cliques->head_neg[k] : cliques->head_pos[k];
                for (int32_t at = first; at >= 0; at = cliques->entry_next[at]) {
                    const int32_t q = cliques->entry_clique[at];
                    const int32_t begin = cliques->begin[q];
                    const int32_t end = cliques->begin[q + 1];
                    work_counter_charge(work, 2.0);
                    // Long cliques are skipped to limit the work, which can only make t smaller.
                    if (end - begin > 20) continue;
                    for (int32_t p = begin; p < end; p++) {
                        work_counter_charge(work, 5.0);
                        const int32_t literal = cliques->literal[p];
                        if (literal == own) continue;
                        const int32_t i = literal >= 0 ? literal : ~literal;
                        if (marks[i] == stamp || upper[i] - lower[i] <= 1e-10) continue;
                        // With the own literal at 1, every other literal of the clique is 0: a
                        // plain one puts its column at 0 and loses a negative cost, a complemented
                        // one puts it at 1 and pays a positive cost. For costs 3 and -2 in one
                        // clique, u0 is -2; the first column at 1 gives -2 + 3 + 2 = 3.
                        if (literal >= 0 && objective[i] < -1e-10) t -= objective[i];
                        if (literal < 0 && objective[i] > 1e-10) t += objective[i];
                        marks[i] = stamp;
                    }
                }
            }
            // The record states the opposite of the scenario: if the column at 1 costs at least t,
            // a better solution needs it to be at most 0. Both scenarios share one slot, so the
            // greater bound stays, and a tie keeps the earlier record.
            if (t > store->cond_bound[k]) {
                store->cond_bound[k] = t;
                store->cond_value[k] = scenario == 0 ? 1.0 : 0.0;
                store->cond_sense[k] = scenario == 0 ? '>' : '<';
            }
        }
    }
    return apply_objective_bound_fixings(store, incumbent, work);
}
