// The structural splits of the MIP-based IIS: independent components, the
// component of a confirmed element, a vertex separator of the constraint
// graph, a neighbourhood of the confirmed elements, and the probe of the
// elements a feasible test's solution violates.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "barrier/graph_partition.h"
#include "model/model.h"
#include "model/model_components.h"
#include "model/nl_store.h"
#include "model/row_matrix.h"
#include "model/solution_eval.h"
#include "optimize/iis/iis_work.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// The separator split and the neighbourhood growth need this many
// constraint members.
constexpr int32_t IIS_SPLIT_MIN_MEMBERS = 20;

// Elements a separator's failed test may probe.
constexpr int32_t IIS_SEPARATOR_PROBES = 10;

// A member counts as violated by a solution beyond this share of
// FeasibilityTol.
constexpr double IIS_PROBE_VIOLATION_SHARE = 0.1;

// The neighbourhood grows to this share of the unconfirmed members, and is
// not tested when it holds nearly all of them.
constexpr double IIS_NEIGHBOURHOOD_SHARE = 0.4;
constexpr double IIS_NEIGHBOURHOOD_WHOLE = 0.95;
// With 100 unconfirmed members the cut-off is 0.95 * 100 - 5 = 90. The slack also rules out small
// counts: with 8, growth that reaches its target of 3.2 stops at 4, already past 0.95 * 8 - 5 =
// 2.6, so no test is spent.
constexpr double IIS_NEIGHBOURHOOD_SLACK = 5.0;

// Keeps only the confirmed part of entry p of the set; 1 when a constraint
// entry changed.
int64_t settle(int32_t *set, const int32_t *confirmed, int64_t n, int64_t p) {
    // Variable entries are bit masks, 1 for the lower bound and 2 for the upper; from n on an
    // entry is a constraint that is in the set when nonzero.
    const int32_t old = set[p];
    if (p < n) {
        // With both bounds in the set (3) and the lower one confirmed (1), 3 & 1 leaves 1. The
        // result is 0 even so, because callers count removed constraints and not dropped bounds.
        set[p] = old & confirmed[p];
        return 0;
    }
    if (confirmed[p] == 0) set[p] = 0;
    // Settling the same entry a second time returns 0, so a repeated pass cannot inflate the
    // caller's count.
    return set[p] != old ? 1 : 0;
}

// A test of subset with no element left out: polling forwarded, no thread
// cap, no log forwarding.
int test_subset(IisWork *w, const int32_t *subset, double node_limit, double *solution,
                IisSubsetOutcome *out) {
    const IisSubsetTest test{subset, -1, 1, 0, node_limit, 0, solution};
    return iis_test_subset(w, &test, out);
}

// The positions of the constraint members of the set, in position order.
int list_constraint_members(IisWork *w, EnvArray<int32_t> *list, int32_t *count) {
    *count = 0;
    const int32_t *set = iis_current_set(w);
    const int64_t n = w->counts.n, total = w->counts.total;
    // Reserved for the case that every constraint is a member, so the filling loop needs no
    // capacity check.
    KSM_TRY(list->reserve(w->env, std::max<int64_t>(total - n, 1)));
    if (set == nullptr) return 0;
    for (int64_t p = n; p < total; p++)
        if (set[p] != 0) (*list)[(*count)++] = int32_t(p);
    work_counter_charge(w->counter, 2.0 * double(total - n));
    return 0;
}

// The components of the constraint members of the set with every variable.
int member_components(IisWork *w, ModelComponents *comps) {
    // The offset makes entry 0 the first constraint. It is added without a check, so callers must
    // have found the current set non-null. The entries that come back are positions in the whole
    // set, variables included.
    return model_components(w->model, nullptr, iis_current_set(w) + w->counts.n, comps,
                            w->counter);
}

// The capacity rule of the incidence arrays.
template <typename T>
int grow_to(Env *env, EnvArray<T> *array, int64_t needed) {
    if (needed <= array->capacity() && !array->empty()) return 0;
    // Growth is geometric plus a constant, which keeps repeated small requests from reallocating
    // each time: a capacity of 100 asked for 101 becomes 220. A larger request is met exactly.
    const double grown = 1.2 * double(array->capacity()) + 100.0;
    return array->reserve(env, std::max<int64_t>(int64_t(grown), needed));
}

// The model's random stream.
struct RandomStream {
    Model *model;
    uint64_t state;
    // The state is a copy of the seed taken here and written back by the destructor. Two streams
    // alive on one model would therefore draw the same numbers, and the later write would win.
    explicit RandomStream(Model *m) : model(m), state(uint64_t(m->run.seed)) {}
    ~RandomStream() { model->run.seed = int64_t(state); }
    // The bound is a divisor and must not be zero; callers draw only from non-empty ranges.
    int32_t below(int32_t bound) { return random_int(&state) % bound; }
};

// After an accepted removal: the backup follows the set when there is one,
// and bounds no remaining constraint can use leave.
int after_removal(IisWork *w, double nodes) {
    w->nodes_seen = nodes;
    // Passing KSM_INFEASIBLE takes the branch of iis_check_backtrack that copies the set over the
    // backup. The set must already hold the reduced entries by now, and it is saved before
    // unusable bounds are dropped.
    if (w->check_level > 0) KSM_TRY(iis_check_backtrack(w, KSM_INFEASIBLE, nullptr));
    return iis_keep_usable_bounds(w);
}

}  // namespace

int32_t iis_split_node_limit(double node_limit) {
    // The negated comparison sends NaN here too, along with values such as 1e100 that do not fit
    // an int32_t. The cast at the end then sees only values in range, and it truncates: 99.9 gives
    // 99.
    if (!(node_limit < 2147483647.0)) return INT32_MAX;
    if (node_limit < 0.0) return 0;
    return int32_t(node_limit);
}

// Tests the components order[first..end) together, with everything else left out, and shrinks the
// set by the answer. The scratch array spans all elements and must be zero on entry; it is zero
// again on return, so one array serves many calls.
int iis_test_component_range(IisWork *w, int32_t node_limit, const ModelComponents *comps,
                             const int32_t *order, int32_t first, int32_t end, int32_t *scratch,
                             int32_t *status, int64_t *removed) {
    // A status of 0 tells the caller that no test was run.
    if (status != nullptr) *status = 0;
    int32_t *set = iis_current_set(w);
    if (set == nullptr || first >= end) return 0;
    const int32_t *confirmed = w->arrays.confirmed.data();
    const int64_t n = w->counts.n;
    const int32_t *begin = comps->begin.data(), *entries = comps->entries.data();
    EnvArray<uint8_t> in_range;
    KSM_TRY(in_range.reserve_zeroed(w->env, std::max(comps->count, 1)));
    int64_t visited = 0;
    for (int32_t i = first; i < end; i++) {
        const int32_t c = order[i];
        in_range[c] = 1;
        // Variables are copied with their bound bits. Outside the range scratch stays zero, so
        // those constraints are deleted from the sub-model and those bounds relaxed.
        for (int32_t e = begin[c]; e < begin[c + 1]; e++) scratch[entries[e]] = set[entries[e]];
        visited += begin[c + 1] - begin[c];
    }
    IisSubsetOutcome out;
    // The return code is held back until the loop below has cleared scratch; returning at once on
    // an error would break the all-zero rule.
    const int rc = test_subset(w, scratch, double(node_limit), nullptr, &out);
    for (int32_t i = first; i < end; i++)
        for (int32_t e = begin[order[i]]; e < begin[order[i] + 1]; e++) scratch[entries[e]] = 0;
    work_counter_charge(w->counter, 3.0 * double(visited));
    KSM_TRY(rc);
    int64_t changed = 0;
    // Components share no variables, so a range that is feasible alone adds nothing to the
    // infeasibility of the rest, and its unconfirmed entries can go.
    if (out.status == KSM_OPTIMAL) {
        for (int32_t i = first; i < end; i++)
            for (int32_t e = begin[order[i]]; e < begin[order[i] + 1]; e++)
                changed += settle(set, confirmed, n, entries[e]);
    } else if (out.status == KSM_INFEASIBLE) {
        w->nodes_seen = out.nodes;
        // The range is infeasible by itself, so the rest is not needed. This loop runs over all
        // components and not just those in order, which also clears the ones the caller did not
        // find worth testing.
        for (int32_t c = 0; c < comps->count; c++)
            if (in_range[c] == 0)
                for (int32_t e = begin[c]; e < begin[c + 1]; e++)
                    changed += settle(set, confirmed, n, entries[e]);
        work_counter_charge(w->counter, 2.0 * double(comps->begin[comps->count]));
    }
    if (status != nullptr) *status = out.status;
    // Adds to the caller's total instead of setting it, so a series of calls can share one
    // counter. With an undecided status the set is untouched and the sum is zero.
    if (removed != nullptr) *removed += changed;
    return 0;
}

int iis_split_components(IisWork *w, int32_t node_limit) {
    if (w->env->pv.KEST_PAR_IISCOMPONENTS == 0) return 0;
    int32_t *set = iis_current_set(w);
    if (set == nullptr) return 0;
    ModelComponents comps;
    KSM_TRY(member_components(w, &comps));
    if (comps.count < 2) return 0;
    const int32_t *confirmed = w->arrays.confirmed.data();
    const int64_t n = w->counts.n;
    const int32_t total = int32_t(w->counts.total);

    // The components worth testing, keyed by their entry counts; those
    // holding a confirmed entry sort first.
    EnvArray<int32_t> key, order;
    KSM_TRY(key.reserve(w->env, comps.count));
    KSM_TRY(order.reserve(w->env, comps.count));
    int32_t kept = 0, holding = 0;
    for (int32_t c = 0; c < comps.count; c++) {
        const int32_t b = comps.begin[c], len = comps.begin[c + 1] - b;
        // A lone variable has no member constraint, and a lone constraint with a zero entry is not
        // in the set. A member constraint that uses no variables passes, since it can be
        // infeasible by itself.
        if (len == 1 && (comps.entries[b] < n || set[comps.entries[b]] == 0)) continue;
        bool with_confirmed = false;
        for (int32_t e = b; e < b + len && !with_confirmed; e++)
            with_confirmed = confirmed[comps.entries[e]] != 0;
        // Every length is below total here, as there are at least two components, so the shifted
        // keys are negative. With 100 elements, a confirmed component of 30 gets -70 and sorts
        // before an unconfirmed one of 5; within each group smaller ones come first.
        key[kept] = with_confirmed ? len - total : len;
        order[kept++] = c;
        if (with_confirmed) holding++;
    }
    work_counter_charge(w->counter, 2.0 * double(comps.begin[comps.count]));
    // An unchanged count since the last attempt is taken as nothing new to split. Successful
    // removals reset the remembered count to -1, which no real count equals.
    if (kept == 1 || kept == w->last_components) return 0;
    w->last_components = kept;
    sort_int_asc_int(kept, key.data(), order.data());

    EnvArray<int32_t> scratch;
    KSM_TRY(scratch.reserve_zeroed(w->env, std::max(total, 1)));
    int64_t removed = 0;
    bool undecided = false;
    int32_t status = 0;
    auto test = [&](int32_t first, int32_t end) {
        return iis_test_component_range(w, node_limit, &comps, order.data(), first, end,
                                        scratch.data(), &status, &removed);
    };

    // A component with a confirmed element that is infeasible alone holds
    // an IIS, and everything else can go.
    for (int32_t i = 0; i < holding; i++) {
        // One component at a time, because a joint infeasible answer would not tell which of them
        // holds the conflict.
        KSM_TRY(test(i, i + 1));
        if (status == KSM_INFEASIBLE) {
            // The test has already stripped the other components, so no bisection is needed.
            if (removed > 0) w->last_components = -1;
            return 0;
        }
        if (status != KSM_OPTIMAL) undecided = true;
    }

    // Bisection over the others by their entry counts: a feasible half
    // leaves, an infeasible half is all that stays.
    int32_t a = holding, b = kept;
    // The range [a, b) holds the components still in question. Keys 2, 3, 5 and 10 sum to 20; the
    // running sum first exceeds 10 at the fourth, so the first three are tested against the last.
    while (b - a >= 2) {
        int64_t sum = 0;
        for (int32_t i = a; i < b; i++) sum += key[i];
        const int64_t half = sum / 2;
        int64_t running = 0;
        int32_t c = a;
        for (; c < b; c++) {
            running += key[c];
            if (running > half) break;
        }
        // Both parts keep at least one component, so each round shrinks the range and the loop
        // ends.
        c = std::min(std::max(c, a + 1), b - 1);
        KSM_TRY(test(a, c));
        if (status == KSM_INFEASIBLE) {
            b = c;
        } else {
            // Without a clear answer the tested half stays in the set and the search goes on in
            // the other half. The flag records that the last component can no longer be judged by
            // elimination.
            if (status != KSM_OPTIMAL) undecided = true;
            a = c;
        }
    }
    // When every other part proved feasible, the last component must carry the infeasibility of
    // the set and needs no test. One undecided answer breaks that inference.
    if (b - a == 1 && undecided) KSM_TRY(test(a, b));

    if (removed == 0) return 0;
    if (w->check_level == 2) {
        int32_t backtracked = 0;
        KSM_TRY(iis_verify_set(w, &backtracked));
        // The set has been restored from the backup. The remembered count stays as it is, so the
        // same number of components does not start the same split again.
        if (backtracked != 0) return 0;
    }
    w->last_components = -1;
    return 0;
}

// Meant for an element just confirmed: the set is feasible without it, so each infeasible part
// contains it. An IIS cannot span two components without shared variables, hence it lies in this
// element's component.
int iis_keep_component_of(IisWork *w, int64_t position) {
    int32_t *set = iis_current_set(w);
    if (set == nullptr) return 0;
    ModelComponents comps;
    KSM_TRY(member_components(w, &comps));
    if (comps.count < 2) return 0;
    int32_t own = -1;
    for (int32_t c = 0; c < comps.count && own < 0; c++)
        for (int32_t e = comps.begin[c]; e < comps.begin[c + 1]; e++)
            if (comps.entries[e] == position) own = c;
    work_counter_charge(w->counter, 2.0 * double(comps.begin[comps.count]));
    // An element outside every component (no longer a member) says nothing
    // about where the IIS lies.
    if (own < 0) return 0;
    const int32_t *confirmed = w->arrays.confirmed.data();
    // Confirmed entries elsewhere survive, as settle never clears them. The number of changes is
    // not reported to the caller.
    for (int32_t c = 0; c < comps.count; c++)
        if (c != own)
            for (int32_t e = comps.begin[c]; e < comps.begin[c + 1]; e++)
                settle(set, confirmed, w->counts.n, comps.entries[e]);
    return 0;
}

// Stores the incidence in both directions: the variables of each listed element, and the elements
// of each variable. Elements are named by their index in list, not by their position in the set,
// so users must map back through list.
int iis_build_incidence(IisWork *w, int32_t count, const int32_t *list, IisIncidence *inc) {
    Model *model = w->model;
    Env *env = w->env;
    const int32_t n = int32_t(w->counts.n);
    // The count stays 0 until both directions are complete, so a failure on the way does not leave
    // a count that promises usable arrays.
    inc->count = 0;
    if (w->counts.m > 0 && model->data->matrix.row_beg == nullptr)
        KSM_TRY(build_row_matrix(model));
    EnvArray<int32_t> scratch, vars;
    KSM_TRY(scratch.reserve_zeroed(env, std::max(n, 1)));
    KSM_TRY(vars.reserve(env, std::max(n, 1)));
    KSM_TRY(grow_to(env, &inc->elem_begin, int64_t(count) + 1));
    KSM_TRY(grow_to(env, &inc->var_begin, int64_t(n) + 1));
    int64_t at = 0;
    for (int32_t i = 0; i < count; i++) {
        inc->elem_begin[i] = at;
        const int32_t k = model_element_vars(model, list[i], scratch.data(), vars.data());
        KSM_TRY(grow_to(env, &inc->elem_vars, at + k));
        for (int32_t t = 0; t < k; t++) inc->elem_vars[at++] = vars[t];
    }
    inc->elem_begin[count] = at;
    work_counter_charge(w->counter, 2.0 * double(at + count));

    // Per variable the listed elements, by a counting sort.
    for (int32_t j = 0; j <= n; j++) inc->var_begin[j] = 0;
    // Counts go one slot to the right so that the prefix sum turns them into start offsets. If
    // element 0 uses variables 0 and 1 and element 1 uses variable 1, the array goes from 0, 1, 2
    // to 0, 1, 3.
    for (int64_t e = 0; e < at; e++) inc->var_begin[inc->elem_vars[e] + 1]++;
    for (int32_t j = 0; j < n; j++) inc->var_begin[j + 1] += inc->var_begin[j];
    KSM_TRY(grow_to(env, &inc->var_elems, std::max<int64_t>(at, 1)));
    EnvArray<int64_t> next;
    KSM_TRY(next.reserve(env, std::max(n, 1)));
    // A separate cursor per variable advances during filling, which leaves var_begin intact.
    // Elements are placed in rising order, so each variable's list is sorted.
    for (int32_t j = 0; j < n; j++) next[j] = inc->var_begin[j];
    for (int32_t i = 0; i < count; i++)
        for (int64_t e = inc->elem_begin[i]; e < inc->elem_begin[i + 1]; e++)
            inc->var_elems[next[inc->elem_vars[e]]++] = i;
    work_counter_charge(w->counter, 2.0 * double(at + n));
    inc->count = count;
    return 0;
}

// Lists the elements that share a variable with element i, each once. The marks must be zero on
// entry and are zero again on return; neighbours needs room for all other listed elements.
void iis_element_neighbours(const IisIncidence *inc, int32_t i, int32_t *marks,
                            int32_t *neighbours, int32_t *count, WorkCounter *counter) {
    int32_t k = 0;
    int64_t visited = 0;
    // Marking the element itself keeps it out of its own list, since it is found again under each
    // of its variables.
    marks[i] = 1;
    for (int64_t e = inc->elem_begin[i]; e < inc->elem_begin[i + 1]; e++) {
        const int32_t j = inc->elem_vars[e];
        for (int64_t f = inc->var_begin[j]; f < inc->var_begin[j + 1]; f++) {
            const int32_t other = inc->var_elems[f];
            if (marks[other] != 0) continue;
            marks[other] = 1;
            neighbours[k++] = other;
        }
        visited += 1 + inc->var_begin[j + 1] - inc->var_begin[j];
    }
    marks[i] = 0;
    // Resets just the marks that were set, so the cost follows the neighbourhood and not the
    // number of elements.
    for (int32_t t = 0; t < k; t++) marks[neighbours[t]] = 0;
    work_counter_charge(counter, 2.0 * double(visited + k));
    *count = k;
}

namespace {

// The current set, its constraint members and their incidence, where both
// splits start; *count is 0, and nothing built, without a current set or
// with fewer members than a split is worth.
int split_members(IisWork *w, int32_t **set, EnvArray<int32_t> *list, int32_t *count,
                  IisIncidence *inc) {
    *count = 0;
    *set = iis_current_set(w);
    if (*set == nullptr) return 0;
    KSM_TRY(list_constraint_members(w, list, count));
    if (*count < IIS_SPLIT_MIN_MEMBERS) {
        *count = 0;
        return 0;
    }
    return iis_build_incidence(w, *count, list->data(), inc);
}

}  // namespace

int iis_remove_separator(IisWork *w, double node_limit) {
    int32_t *set = nullptr;
    EnvArray<int32_t> list;
    int32_t count = 0;
    IisIncidence inc;
    KSM_TRY(split_members(w, &set, &list, &count, &inc));
    if (count == 0) return 0;
    Env *env = w->env;

    // A graph this dense costs more to build and split than it can save.
    double squares = 0.0;
    // The sum of squared use counts bounds the adjacency entries before any are built. With 10000
    // members and 50000 nonzeros the limit is 101.5 million: one variable used by every member
    // adds 100 million, two such variables exceed the limit.
    for (int64_t j = 0; j < w->counts.n; j++) {
        const double users = double(inc.var_begin[j + 1] - inc.var_begin[j]);
        squares += users * users;
    }
    const double dense = 10.0 * double(w->model->data->num_nzs) + 10000.0 * count + 1000000.0;
    if (squares > dense) return 0;

    EnvArray<int64_t> adj_begin;
    EnvArray<int32_t> adj, marks, neighbours, part;
    KSM_TRY(adj_begin.reserve(env, int64_t(count) + 1));
    KSM_TRY(marks.reserve_zeroed(env, count));
    KSM_TRY(neighbours.reserve(env, count));
    KSM_TRY(part.reserve(env, count));
    int64_t at = 0;
    for (int32_t i = 0; i < count; i++) {
        adj_begin[i] = at;
        int32_t k = 0;
        iis_element_neighbours(&inc, i, marks.data(), neighbours.data(), &k, w->counter);
        KSM_TRY(adj.grow(env, std::max<int64_t>(at + k, 1)));
        for (int32_t t = 0; t < k; t++) adj[at++] = neighbours[t];
    }
    adj_begin[count] = at;
    KSM_TRY(adj.grow(env, 1));
    {
        // The block ends the stream's life here, so the advanced seed is back in the model before
        // the subset test starts.
        RandomStream random(w->model);
        KSM_TRY(graph_partition(env, count, adj_begin.data(), adj.data(), part.data(), 1,
                                &random.state, w->counter));
    }
    int32_t sides[3] = {0, 0, 0};
    for (int32_t i = 0; i < count; i++) sides[part[i]]++;
    const int32_t separator = sides[PARTITION_SEPARATOR];
    // Worth a test only if the separator is no larger than either side: 6 members between sides of
    // 40 and 50 go on, between sides of 3 and 90 they do not.
    if (separator == 0 || separator > sides[0] || separator > sides[1]) return 0;

    const int32_t *confirmed = w->arrays.confirmed.data();
    for (int32_t i = 0; i < count; i++)
        if (part[i] == PARTITION_SEPARATOR && confirmed[list[i]] != 0) return 0;
    const int64_t total = w->counts.total;
    EnvArray<int32_t> copy;
    EnvArray<double> solution;
    KSM_TRY(copy.reserve(env, total));
    KSM_TRY(solution.reserve(env, std::max<int64_t>(w->counts.n, 1)));
    // The removal is tried on a copy; the set itself changes only after the copy proved
    // infeasible.
    std::memcpy(copy.data(), set, sizeof(int32_t) * size_t(total));
    for (int32_t i = 0; i < count; i++)
        if (part[i] == PARTITION_SEPARATOR) copy[list[i]] = 0;
    IisSubsetOutcome out;
    // A feasible answer means the set needs something from the separator. The solution returned
    // here then serves to find which members it violates.
    KSM_TRY(test_subset(w, copy.data(), node_limit, solution.data(), &out));
    if (out.status == KSM_OPTIMAL)
        return iis_probe_violated(w, solution.data(), IIS_SEPARATOR_PROBES, node_limit);
    if (out.status != KSM_INFEASIBLE) return 0;
    std::memcpy(set, copy.data(), sizeof(int32_t) * size_t(total));
    return after_removal(w, out.nodes);
}

int iis_grow_neighbourhood(IisWork *w, double node_limit) {
    int32_t *set = nullptr;
    EnvArray<int32_t> list;
    int32_t count = 0;
    IisIncidence inc;
    KSM_TRY(split_members(w, &set, &list, &count, &inc));
    if (count == 0) return 0;
    Env *env = w->env;

    const int64_t total = w->counts.total;
    const int32_t *confirmed = w->arrays.confirmed.data();
    EnvArray<int32_t> copy, queue, marked, marks, neighbours;
    KSM_TRY(copy.reserve(env, total));
    KSM_TRY(queue.reserve(env, count));
    KSM_TRY(marked.reserve_zeroed(env, count));
    KSM_TRY(marks.reserve_zeroed(env, count));
    KSM_TRY(neighbours.reserve(env, count));
    // Copying the whole set keeps the variable bounds as they are; only unconfirmed constraints
    // are taken out below and put back as the search reaches them.
    std::memcpy(copy.data(), set, sizeof(int32_t) * size_t(total));
    int32_t unconfirmed = 0, queued = 0;
    for (int32_t i = 0; i < count; i++) {
        if (confirmed[list[i]] != 0) {
            // Confirmed members are the roots of the search. They stay in the copy and do not
            // count towards the target.
            marked[i] = 1;
            queue[queued++] = i;
        } else {
            copy[list[i]] = 0;
            unconfirmed++;
        }
    }
    RandomStream random(w->model);
    if (queued == 0) {
        // With nothing confirmed yet the search starts from one random member. Its entry in the
        // copy is still zero, so it is restored and counted like the others.
        const int32_t seed = random.below(count);
        marked[seed] = 1;
        queue[queued++] = seed;
    }
    for (int32_t i = 0; i < queued; i++) std::swap(queue[i], queue[random.below(queued)]);

    // Breadth first, each new layer in random order, until the copy holds
    // the target share of the unconfirmed members again.
    const double target = IIS_NEIGHBOURHOOD_SHARE * unconfirmed;
    int32_t grown = 0;
    // The queue grows while it is read. If it runs dry before the target, the members it could not
    // reach remain left out of the copy.
    for (int32_t head = 0; head < queued && grown < target; head++) {
        const int32_t i = queue[head];
        if (copy[list[i]] == 0) {
            copy[list[i]] = set[list[i]];
            grown++;
        }
        int32_t k = 0;
        iis_element_neighbours(&inc, i, marks.data(), neighbours.data(), &k, w->counter);
        const int32_t layer = queued;
        for (int32_t t = 0; t < k; t++) {
            if (marked[neighbours[t]] != 0) continue;
            // Marked on entering the queue, not on leaving it, so a member is queued at most once
            // and the queue never outgrows count.
            marked[neighbours[t]] = 1;
            queue[queued++] = neighbours[t];
        }
        const int32_t added = queued - layer;
        // Shuffles just the entries added for this head. When none were added the loop does not
        // run, so below is not called with zero.
        for (int32_t t = layer; t < queued; t++)
            std::swap(queue[t], queue[layer + random.below(added)]);
    }
    if (grown >= IIS_NEIGHBOURHOOD_WHOLE * unconfirmed - IIS_NEIGHBOURHOOD_SLACK) return 0;
    IisSubsetOutcome out;
    KSM_TRY(test_subset(w, copy.data(), node_limit, nullptr, &out));
    if (out.status != KSM_INFEASIBLE) return 0;
    std::memcpy(set, copy.data(), sizeof(int32_t) * size_t(total));
    return after_removal(w, out.nodes);
}

// Uses a point that satisfies a smaller subset to choose which members of the full set to examine:
// those it violates are the candidates for being necessary.
int iis_probe_violated(IisWork *w, const double *solution, int32_t max_count, double node_limit) {
    int32_t *set = iis_current_set(w);
    if (set == nullptr || solution == nullptr || max_count < 1) return 0;
    Model *model = w->model;
    Env *env = w->env;
    const IisElementCounts &c = w->counts;
    int32_t *confirmed = w->arrays.confirmed.data();
    const double limit = IIS_PROBE_VIOLATION_SHARE * env->pv.FeasibilityTol;

    // The violated members in position order, one more than may be probed
    // at most.
    EnvArray<int32_t> violated;
    KSM_TRY(violated.reserve(env, int64_t(max_count) + 1));
    int32_t found = 0;
    // Positions run through variables, then linear, SOS, quadratic, general and nonlinear
    // constraints. With 5 variables and counts 3, 1, 2, 2, general constraints start at 11 and
    // nonlinear ones at 13, and position 8 is the first SOS constraint.
    const int64_t first_gen = c.n + c.m + c.s + c.q, first_nl = first_gen + c.g;
    // The scan stops at max_count + 1 hits, which is the size of the array and enough to show that
    // there are too many.
    for (int64_t p = c.n; p < c.total && found <= max_count; p++) {
        if (set[p] == 0 || (p >= first_gen && p < first_nl)) continue;
        double v = 0.0;
        if (p < c.n + c.m) {
            v = solution_row_violation(model, solution, int(p - c.n));
        } else if (p < c.n + c.m + c.s) {
            v = solution_sos_violation(model, solution, nullptr, nullptr, int(p - c.n - c.m));
        } else if (p < first_gen) {
            v = solution_qconstr_violation(model, solution, int(p - c.n - c.m - c.s));
        } else {
            KSM_TRY(nlconstr_violation(env, model->data->nl.store, int32_t(p - first_nl),
                                       solution, &v));
        }
        if (v > limit) violated[found++] = int32_t(p);
    }
    work_counter_charge(w->counter, 2.0 * double(c.total - c.n));
    // Beyond the allowed number no member is probed, not even the first max_count.
    if (found == 0 || found > max_count) return 0;

    // Only one removed element fails the point, which meets the rest: the
    // set without it is feasible.  A general constraint, not examined,
    // could be failed as well.
    if (found == 1 && c.g == 0) {
        confirmed[violated[0]] = 1;
        set[violated[0]] = 1;
        return iis_keep_component_of(w, violated[0]);
    }
    for (int32_t i = 0; i < found; i++) {
        const int32_t e = violated[i];
        if (confirmed[e] != 0 || set[e] == 0) continue;
        // Leaves out e from the set as it stands now, so removals from earlier rounds are already
        // taken into account.
        const IisSubsetTest test{set, iis_leave_out_constraint(c.n, e), 1, 0, node_limit, 0,
                                 nullptr};
        IisSubsetOutcome out;
        KSM_TRY(iis_test_subset(w, &test, &out));
        if (out.status == KSM_OPTIMAL) {
            // Feasible without e but infeasible with it, so each IIS inside the current set
            // contains e. That is what lets the next call drop the other components.
            confirmed[e] = 1;
            KSM_TRY(iis_keep_component_of(w, e));
        } else if (out.status == KSM_INFEASIBLE) {
            // Still infeasible without e, so e can leave for good. Any other status leaves it in
            // the set, unconfirmed.
            set[e] = 0;
            w->nodes_seen = out.nodes;
            KSM_TRY(iis_keep_usable_bounds(w));
        }
        KSM_TRY(iis_log_progress(w, 0));
        // Ends at the first confirmed element or when a limit is reported; violated members not
        // yet tried simply stay in the set.
        if (confirmed[e] != 0 || check_limits(env, w->counter) != 0) break;
    }
    return 0;
}
