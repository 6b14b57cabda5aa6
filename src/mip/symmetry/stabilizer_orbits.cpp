// Stabiliser orbits of a bound vector under the stored symmetry group, and
// the orbits of the whole group as the rest of the search reads them.
//
// Stabilising elements come from three sources: the power of each cyclic
// generator that keeps the vector on every cycle, the involutions that
// already keep it, and the conjugate j i j of two involution-like
// candidates i and j that each change the same number of values when that
// conjugate keeps the vector.  Each element found merges the orbits of
// the columns it maps onto each other.
#include "mip/symmetry/stabilizer_orbits.h"

#include <climits>
#include <cmath>

#include "mip/search/symmetry_orbits.h"
#include "mip/symmetry/symmetry_records.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double EQUAL_TOL = 1e-10;  // bound values this close are equal
constexpr int32_t MAX_PERIOD_TRIES = 5;

bool same_value(double a, double b) { return std::fabs(a - b) <= EQUAL_TOL; }

int64_t gcd64(int64_t a, int64_t b) {
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Raises acc to lcm(acc, factor) (acc 0: none yet); false when the result
// would not fit in an i32.
bool lcm_into(int64_t *acc, int64_t factor) {
    if (*acc == 0) {
        *acc = factor;
        return true;
    }
    const int64_t f = factor / gcd64(*acc, factor);
    if (INT32_MAX / f < *acc) return false;
    *acc *= f;
    return true;
}

// A list of (from, to) column pairs.
struct PairList {
    int32_t *from = nullptr;
    int32_t *to = nullptr;
    int64_t count = 0;
};

void pair_push(PairList *list, int32_t x, int32_t y) {
    list->from[list->count] = x;
    list->to[list->count] = y;
    list->count++;
}

// A candidate element: its pairs in the candidate store, the differing
// ones from start to diff_end, then the equal ones up to end.
struct Candidate {
    int64_t start;
    int64_t diff_end;
    int64_t end;
};

struct StabilizerRun {
    const MipSymmetry *symmetry;
    int32_t columns;
    int32_t *labels;
    const double *bounds;
    const int32_t *orbit_first;
    const int32_t *orbit_order;
    WorkCounter *work;
    PairList differing;  // of the generator at hand
    PairList equal;
    PairList store;      // pairs of every candidate
    PairList collected;  // pairs of a combined element
    Candidate *candidates;
    int32_t candidate_count;
    int32_t *map_i;  // identity outside the entries set
    int32_t *map_j;
    int32_t elements;
};

// Gives every column of the higher-labelled sub-orbit of x or y the lower
// label, walking only x's orbit of the whole group.
void merge_pair(StabilizerRun *run, int32_t x, int32_t y) {
    const int32_t lx = run->labels[x];
    const int32_t ly = run->labels[y];
    if (lx == ly) return;
    const int32_t lo = lx < ly ? lx : ly;
    const int32_t hi = lx < ly ? ly : lx;
    const int32_t start = run->orbit_first[x];
    int32_t walked = 0;
    for (int32_t p = start; p < run->columns && run->orbit_first[run->orbit_order[p]] == start;
         p++) {
        walked++;
        int32_t &label = run->labels[run->orbit_order[p]];
        if (label == hi) label = lo;
    }
    work_counter_charge(run->work, 3.0 * walked);
}

void merge_list(StabilizerRun *run, const int32_t *from, const int32_t *to, int64_t count) {
    for (int64_t k = 0; k < count; k++) merge_pair(run, from[k], to[k]);
    work_counter_charge(run->work, 5.0 * static_cast<double>(count));
}

void record_candidate(StabilizerRun *run) {
    Candidate &c = run->candidates[run->candidate_count++];
    c.start = run->store.count;
    for (int64_t k = 0; k < run->differing.count; k++)
        pair_push(&run->store, run->differing.from[k], run->differing.to[k]);
    c.diff_end = run->store.count;
    for (int64_t k = 0; k < run->equal.count; k++)
        pair_push(&run->store, run->equal.from[k], run->equal.to[k]);
    c.end = run->store.count;
}

// Whether rotating the cycle by shift positions keeps every value.
bool rotation_keeps(StabilizerRun *run, const int32_t *cycle, int32_t length, int32_t shift) {
    work_counter_charge(run->work, 5.0 * length);
    for (int32_t l = 0; l < length; l++)
        if (run->bounds[cycle[l]] != run->bounds[cycle[(l + shift) % length]]) return false;
    return true;
}

// The smallest rotation found that keeps a binary cycle, or its length.
int32_t cycle_period(StabilizerRun *run, const int32_t *cycle, int32_t length) {
    int32_t zeros = 0;
    int32_t ones = 0;
    for (int32_t l = 0; l < length; l++) {
        const double v = run->bounds[cycle[l]];
        if (v == 0.0) zeros++;
        else if (v == 1.0) ones++;
    }
    work_counter_charge(run->work, 2.0 * length);
    if (zeros + ones != length) return length;
    const int32_t m = static_cast<int32_t>(gcd64(ones, zeros));
    if (m == 1) return length;
    const int32_t tries = m / 2 < MAX_PERIOD_TRIES ? m / 2 : MAX_PERIOD_TRIES;
    for (int32_t k = 1; k < tries; k++) {
        work_counter_charge(run->work, 2.0);
        if (m % k != 0) continue;
        const int32_t n = length / (m / k);
        if (n > 1 && rotation_keeps(run, cycle, length, n)) return n;
    }
    return length;
}

// Pairs every position of each cycle of generator g whose length does not
// divide power with the position power further on (power 0: the next
// one); with split, into the differing and equal lists by value.
void rotate_cycles(StabilizerRun *run, int32_t g, int64_t power, bool split) {
    const MipSymmetry *s = run->symmetry;
    run->differing.count = 0;
    run->equal.count = 0;
    for (int32_t c = s->cycle_of_generator[g]; c < s->cycle_of_generator[g + 1]; c++) {
        const int32_t *cycle = s->members + s->cycle_start[c];
        const int32_t length = s->cycle_start[c + 1] - s->cycle_start[c];
        if (length < 2) continue;
        const int32_t shift = power == 0 ? 1 : static_cast<int32_t>(power % length);
        if (shift == 0) continue;
        work_counter_charge(run->work, (split ? 8.0 : 4.0) * length);
        for (int32_t l = 0; l < length; l++) {
            const int32_t x = cycle[l];
            const int32_t y = cycle[(l + shift) % length];
            if (split && !same_value(run->bounds[x], run->bounds[y]))
                pair_push(&run->differing, x, y);
            else
                pair_push(&run->equal, x, y);
        }
    }
}

void cyclic_generator(StabilizerRun *run, int32_t g, int32_t *exponents) {
    const MipSymmetry *s = run->symmetry;
    int64_t period_lcm = 0;  // G
    int64_t half_lcm = 0;    // H
    for (int32_t c = s->cycle_of_generator[g]; c < s->cycle_of_generator[g + 1]; c++) {
        const int32_t *cycle = s->members + s->cycle_start[c];
        const int32_t length = s->cycle_start[c + 1] - s->cycle_start[c];
        work_counter_charge(run->work, 6.0 + 2.0 * length);
        int32_t changes = 0;
        for (int32_t l = 0; l < length; l++)
            if (!same_value(run->bounds[cycle[l]], run->bounds[cycle[(l + 1) % length]]))
                changes++;
        if (changes == 0) continue;
        const int32_t period = cycle_period(run, cycle, length);
        const int32_t half = length % 2 == 0 ? length / 2 : length;
        // A power too large to form drops the generator.
        if (!lcm_into(&period_lcm, period) || !lcm_into(&half_lcm, half)) return;
    }
    rotate_cycles(run, g, period_lcm, false);
    if (run->equal.count > 0) {
        merge_list(run, run->equal.from, run->equal.to, run->equal.count);
        run->elements++;
        if (exponents != nullptr)
            exponents[g] = static_cast<int32_t>(period_lcm > 1 ? period_lcm : 1);
    }
    if (half_lcm != 0 && half_lcm != period_lcm) {
        rotate_cycles(run, g, half_lcm, true);
        if (run->differing.count > 0) record_candidate(run);
    }
}

void involution_generator(StabilizerRun *run, int32_t g, int32_t *exponents) {
    const MipSymmetry *s = run->symmetry;
    run->differing.count = 0;
    run->equal.count = 0;
    const int32_t begin = s->generator_start[g];
    const int32_t end = s->generator_start[g + 1];
    work_counter_charge(run->work, 4.0 * (end - begin));
    for (int32_t k = begin; k + 1 < end; k += 2) {
        const int32_t a = s->members[k];
        const int32_t b = s->members[k + 1];
        PairList *list = same_value(run->bounds[a], run->bounds[b]) ? &run->equal : &run->differing;
        pair_push(list, a, b);
        pair_push(list, b, a);
    }
    if (run->differing.count == 0) {
        merge_list(run, run->equal.from, run->equal.to, run->equal.count);
        run->elements++;
        if (exponents != nullptr) exponents[g] = 1;
        return;
    }
    record_candidate(run);
}

void set_map(StabilizerRun *run, int32_t *map, const Candidate &c, bool clear) {
    for (int64_t k = c.start; k < c.end; k++)
        map[run->store.from[k]] = clear ? run->store.from[k] : run->store.to[k];
    work_counter_charge(run->work, 3.0 * static_cast<double>(c.end - c.start));
}

bool keeps(const StabilizerRun *run, int32_t x, int32_t z) {
    return x == z || same_value(run->bounds[x], run->bounds[z]);
}

// The conjugate j i j of candidates i and j: merged when it keeps the
// vector.  map_i holds i's entries on entry.
void combine_candidates(StabilizerRun *run, const Candidate &ci, const Candidate &cj) {
    const int32_t *mi = run->map_i;
    const double *v = run->bounds;
    work_counter_charge(run->work, 5.0);
    for (int64_t k = cj.start; k < cj.diff_end; k++) {
        const int32_t x = run->store.from[k];
        const int32_t y = run->store.to[k];
        work_counter_charge(run->work, 8.0);
        if (!same_value(v[x], v[mi[y]]) && !same_value(v[y], v[mi[x]])) return;
    }
    set_map(run, run->map_j, cj, false);
    const int32_t *mj = run->map_j;
    run->collected.count = 0;
    bool kept = true;
    for (int64_t k = cj.start; k < cj.end && kept; k++) {
        const int32_t x = run->store.from[k];
        const int32_t z = mj[mi[run->store.to[k]]];
        work_counter_charge(run->work, 8.0);
        kept = keeps(run, x, z);
        if (kept && z != x) pair_push(&run->collected, x, z);
    }
    for (int64_t k = ci.start; k < ci.end && kept; k++) {
        const int32_t x = run->store.from[k];
        if (mj[x] != x) continue;
        const int32_t z = mj[run->store.to[k]];
        work_counter_charge(run->work, 8.0);
        kept = keeps(run, x, z);
        if (kept && z != x) pair_push(&run->collected, x, z);
    }
    set_map(run, run->map_j, cj, true);
    if (!kept) return;
    merge_list(run, run->collected.from, run->collected.to, run->collected.count);
    run->elements++;
}

void combine_all(StabilizerRun *run) {
    if (run->candidate_count < 2) return;
    for (int32_t i = 0; i < run->candidate_count; i++) {
        const Candidate &ci = run->candidates[i];
        const int64_t differing = ci.diff_end - ci.start;
        set_map(run, run->map_i, ci, false);
        for (int32_t j = i + 1; j < run->candidate_count; j++) {
            const Candidate &cj = run->candidates[j];
            if (cj.diff_end - cj.start != differing) continue;
            combine_candidates(run, ci, cj);
        }
        set_map(run, run->map_i, ci, true);
    }
}

}  // namespace

int symm_stabilizer_orbits(Env *env, const MipSymmetry *symmetry, int32_t columns,
                           int32_t *labels, const double *bounds, const int32_t *orbit_first,
                           const int32_t *orbit_order, int32_t *elements, int32_t *exponents,
                           WorkCounter *work) {
    if (elements != nullptr) *elements = 0;
    if (columns <= 0) return 0;
    for (int32_t p = 0; p < columns; p++) labels[orbit_order[p]] = p;
    work_counter_charge(work, 2.0 * columns);
    if (symmetry == nullptr) return 0;
    const int32_t orbit_generators = symmetry->orbit_generator_count;
    const int32_t cyclic = symmetry->cycle_generator_count;
    if (exponents != nullptr)
        for (int32_t g = 0; g < symmetry->generator_count; g++) exponents[g] = 0;
    if (orbit_generators <= 0) return 0;

    // Room: each member entry gives at most two pairs, in the lists of its
    // generator, in the candidate store and in a combined element.
    int64_t largest = 0;
    for (int32_t g = 0; g < orbit_generators; g++) {
        const int64_t size = symmetry->generator_start[g + 1] - symmetry->generator_start[g];
        if (size > largest) largest = size;
    }
    const int64_t total = symmetry->generator_start[orbit_generators] - symmetry->generator_start[0];
    EnvArray<int32_t> lists;
    EnvArray<int32_t> maps;
    EnvArray<Candidate> candidates;
    const int64_t list_entries = 8 * largest + 8 * total;
    if (lists.reserve(env, list_entries > 0 ? list_entries : 1) != 0 ||
        maps.reserve(env, 2 * static_cast<int64_t>(columns)) != 0 ||
        candidates.reserve(env, orbit_generators) != 0)
        return ERR_OUT_OF_MEMORY;

    StabilizerRun run{};
    run.symmetry = symmetry;
    run.columns = columns;
    run.labels = labels;
    run.bounds = bounds;
    run.orbit_first = orbit_first;
    run.orbit_order = orbit_order;
    run.work = work;
    int32_t *at = lists.data();
    PairList *carve[4] = {&run.differing, &run.equal, &run.store, &run.collected};
    const int64_t sizes[4] = {2 * largest, 2 * largest, 2 * total, 2 * total};
    for (int32_t k = 0; k < 4; k++) {
        carve[k]->from = at;
        at += sizes[k];
        carve[k]->to = at;
        at += sizes[k];
    }
    run.candidates = candidates.data();
    run.map_i = maps.data();
    run.map_j = maps.data() + columns;
    for (int32_t j = 0; j < columns; j++) run.map_i[j] = run.map_j[j] = j;
    work_counter_charge(work, 6.0 * columns);

    for (int32_t g = 0; g < cyclic && g < orbit_generators; g++)
        cyclic_generator(&run, g, exponents);
    for (int32_t g = cyclic; g < orbit_generators; g++) involution_generator(&run, g, exponents);
    combine_all(&run);
    if (elements != nullptr) *elements = run.elements;
    return 0;
}

int32_t mip_symmetry_orbit_count(const MipSymmetry *symmetry, int32_t columns) {
    if (symmetry == nullptr || symmetry->orbit_generator_count <= 0 ||
        symmetry->orbit_first == nullptr)
        return 0;
    // Orbits of at least two columns: runs of equal orbit starts.
    int32_t count = 0;
    const int32_t *first = symmetry->orbit_first;
    const int32_t *order = symmetry->orbit_order;
    for (int32_t p = 0; p + 1 < columns; p++)
        if (first[order[p]] == p && first[order[p + 1]] == p) count++;
    return count;
}

const int32_t *mip_symmetry_orbit_of(const MipSymmetry *symmetry, int32_t columns) {
    return mip_symmetry_orbit_count(symmetry, columns) > 0 ? symmetry->orbit_first : nullptr;
}
