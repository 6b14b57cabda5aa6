// Symmetry cuts: images of the active cuts under the generators of the
// search's symmetry record and the powers of its cyclic generators.
#include "cuts/symmetry_cuts.h"

#include <climits>
#include <cmath>

#include "cuts/separator_rows.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_row_utils.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/deferred_buffer.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

constexpr double MIN_VIOLATION = 0.001;
constexpr int32_t MAX_IMAGES = 10;  // images of one cut per call
constexpr int64_t MAX_POWER = 1000;
constexpr int32_t SKIPPED_KIND = 5;

// State shared by one call, whose arrays belong to RunArrays. Each generator pass writes a
// permutation into perm through move_column, apply_permutation picks the active cuts it changes,
// map_cut tests and files their images, and restore_identity clears perm for the next permutation.
struct SymmetryCutRun {
    MipNode *node;
    CutPool *pool;
    const double *point;
    const double *lower;
    const double *upper;
    int32_t columns;
    int32_t *perm;         // identity between permutations
    int32_t *moved;        // columns the current permutation moves
    int32_t moved_count;
    // Sum of cuts_of_column over the moved columns, so a cut holding three of them counts three
    // times. It equals the number of index entries a walk over these columns would visit.
    int64_t weight;        // active cuts over the moved columns
    const int32_t *cuts_of_column;  // active cuts that contain each column
    int32_t *candidates;
    int32_t *stamp;        // per active cut: the permutation that listed it
    int32_t stamp_now;
    int32_t *image_count;  // per active cut
    int32_t *image_ind;
    double *image_val;
    double *test_val;
    int32_t *found;
    WorkCounter *work;
    Timer timer;
};

// A column may be moved once per permutation at most: moved has room for one entry per column, and
// a second call would also count its cuts twice in weight.
void move_column(SymmetryCutRun *run, int32_t from, int32_t to) {
    run->perm[from] = to;
    run->moved[run->moved_count++] = from;
    run->weight += run->cuts_of_column[from];
}

// Resets just the entries listed in moved, so the cost follows the size of the permutation and not
// the number of columns.
void restore_identity(SymmetryCutRun *run) {
    for (int32_t k = 0; k < run->moved_count; k++) run->perm[run->moved[k]] = run->moved[k];
    work_counter_charge(run->work, 3.0 * run->moved_count);
    run->moved_count = 0;
    run->weight = 0;
}

// Whether a cut may be mapped: rows that hold only in a node's subtree
// have no valid image outside it.
bool globally_valid(const PoolCut *cut) { return cut->valid_node < 0.0; }

// The image of one cut, added when the point violates it.
int map_cut(SymmetryCutRun *run, int32_t p) {
    PoolCut *cut = run->pool->list.cuts[p];
    const int32_t len = cut->len;
    double activity = 0.0;
    // The coefficients stay in place and only the column indices are mapped, so the right-hand
    // side carries over unchanged. With perm swapping 2 and 5, 3 x2 + x4 <= 3 becomes 3 x5 + x4 <=
    // 3.
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = run->perm[cut->ind[k]];
        run->image_ind[k] = j;
        run->image_val[k] = cut->val[k];
        activity += cut->val[k] * run->point[j];
    }
    work_counter_charge(run->work, 6.0 * len);
    const double v = cut->sense == '<'   ? activity - cut->rhs
                     : cut->sense == '>' ? cut->rhs - activity
                                         : std::fabs(activity - cut->rhs);
    // Written as a negated comparison so that a NaN activity is rejected too.
    if (!(v > MIN_VIOLATION)) return 0;
    // The test reads every sense but '=' as <=.
    const double sign = cut->sense == '>' ? -1.0 : 1.0;
    // The negated copy goes to a separate array because image_val must keep the signs of the
    // original sense for filing. For example, x + y >= 1 is tested as -x - y <= -1 but filed as
    // '>'.
    for (int32_t k = 0; k < len; k++) run->test_val[k] = sign * run->image_val[k];
    if (row_violation_test(len, run->image_ind, run->test_val, cut->sense == '=' ? '=' : '<',
                           sign * cut->rhs, run->upper, run->lower, run->point, 0.0,
                           1e-5) == 0)
        return 0;
    // Both tests above read the coefficients as the pool stores them. The scale is applied only
    // now, to the coefficients and the right-hand side alike, so the offered row describes the
    // same constraint.
    for (int32_t k = 0; k < len; k++) run->image_val[k] *= cut->scale;
    // The image is filed as its source cut is: same type and rank.
    const CutOffer offer{.len = len, .ind = run->image_ind, .val = run->image_val,
                         .sense = cut->sense, .rhs = cut->rhs * cut->scale, .type = cut->type,
                         .rank = cut->rank};
    KSM_TRY(add_ranked_cut_to_pool(run->node, nullptr, &offer, nullptr, run->work));
    (*run->found)++;
    // Counts only images that reached the pool without error; rejected ones do not use up the
    // cut's allowance, which spans all permutations of the call.
    run->image_count[p]++;
    return 0;
}

// Maps the affected active cuts through the current permutation.
int apply_permutation(SymmetryCutRun *run) {
    // No active cut contains a moved column, so every image would equal its source.
    if (run->weight == 0) return 0;
    const CutPoolList &list = run->pool->list;
    const CutPoolIndex &index = run->pool->index;
    int32_t count = 0;
    // The column index pays off only when it visits less than half of the stored nonzeros: with
    // 1000 nonzeros, a weight of 499 uses it and 500 scans all cuts. It must also cover the whole
    // list, or cuts not yet indexed would be missed.
    const bool through_index =
        2 * run->weight < list.nonzeros && index.indexed_count == list.count;
    run->stamp_now++;
    if (through_index) {
        for (int32_t k = 0; k < run->moved_count; k++) {
            const int32_t j = run->moved[k];
            for (int64_t e = index.col_begin[j]; e < index.col_begin[j + 1]; e++) {
                const int32_t p = index.col_cut[e];
                // A cut with several moved columns turns up once for each of them. The stamp lists
                // it once, which keeps candidates within its one slot per active cut and avoids
                // mapping the same image twice. Raising stamp_now per permutation saves clearing
                // the array.
                if (run->stamp[p] == run->stamp_now) continue;
                run->stamp[p] = run->stamp_now;
                run->candidates[count++] = p;
            }
            work_counter_charge(run->work,
                                2.0 + 3.0 * double(index.col_begin[j + 1] - index.col_begin[j]));
        }
    } else {
        for (int32_t p = 0; p < list.count; p++) run->candidates[count++] = p;
    }
    for (int32_t c = 0; c < count; c++) {
        const int32_t p = run->candidates[c];
        const PoolCut *cut = list.cuts[p];
        work_counter_charge(run->work, 2.0);
        if (run->image_count[p] >= MAX_IMAGES || !globally_valid(cut)) continue;
        // Candidates from the index hold a moved column by construction; after a full scan this
        // has to be checked, since an unmoved cut would be its own image.
        if (!through_index) {
            bool moves = false;
            for (int32_t k = 0; k < cut->len && !moves; k++)
                moves = run->perm[cut->ind[k]] != cut->ind[k];
            work_counter_charge(run->work, 2.0 * cut->len);
            if (!moves) continue;
        }
        KSM_TRY(map_cut(run, p));
    }
    return 0;
}

// Asked between permutations, so one that has begun is always carried through. Both generator
// passes draw on the same limit, and the involutions run first.
bool out_of_work(const SymmetryCutRun *run) {
    return timer_limit_reached(&run->timer, run->work) != 0;
}

// Generators from index cycle_generator_count upwards are stored as pairs of columns to swap.
int involution_generators(SymmetryCutRun *run, const MipSymmetry *s, int32_t start) {
    const int32_t n = s->generator_count;
    const int32_t cyclic = s->cycle_generator_count;
    for (int32_t i = 0; i < n - cyclic && !out_of_work(run); i++) {
        // Wraps around within the non-cyclic range. With 5 generators, 2 of them cyclic, start 4
        // visits 3, 4, 2. If all are cyclic the loop body is not entered, so the modulus is never
        // zero.
        const int32_t g = (start + i) % (n - cyclic) + cyclic;
        work_counter_charge(run->work, 2.0);
        if (s->generator_kind[g] == SKIPPED_KIND) continue;
        for (int32_t k = s->generator_start[g]; k + 1 < s->generator_start[g + 1]; k += 2) {
            const int32_t a = s->members[k];
            const int32_t b = s->members[k + 1];
            // Skipping pairs with an already moved column keeps perm one-to-one and moved within
            // its capacity.
            if (a == b || run->perm[a] != a || run->perm[b] != b) continue;
            move_column(run, a, b);
            move_column(run, b, a);
        }
        work_counter_charge(run->work,
                            10.0 * (s->generator_start[g + 1] - s->generator_start[g]));
        const int rc = apply_permutation(run);
        // Restored before the error check because apply_permutation leaves perm as it was on every
        // return path.
        restore_identity(run);
        KSM_TRY(rc);
    }
    return 0;
}

// The order of the power cycle of a cyclic generator: the lcm of its cycle
// lengths, or 1000 when that is 1001 or more.
int64_t power_limit(const MipSymmetry *s, int32_t g, WorkCounter *work) {
    int64_t l = 1;
    for (int32_t c = s->cycle_of_generator[g]; c < s->cycle_of_generator[g + 1]; c++) {
        work_counter_charge(work, 2.0);
        const int32_t m = s->cycle_start[c + 1] - s->cycle_start[c];
        if (m < 1) continue;
        // Dividing by the gcd first gives the lcm: l = 4 and m = 6 give f = 3 and l = 12. The
        // narrowing cast is exact, since l never exceeds 1000 when an iteration starts.
        const int64_t f = m / int_gcd(static_cast<int32_t>(l), m);
        if (INT32_MAX / f < l) return MAX_POWER;
        l *= f;
        if (l > MAX_POWER) return MAX_POWER;
    }
    return l;
}

int cyclic_generators(SymmetryCutRun *run, const MipSymmetry *s, int32_t start) {
    const int32_t cyclic = s->cycle_generator_count;
    for (int32_t i = 0; i < cyclic && !out_of_work(run); i++) {
        const int32_t g = (start + i) % cyclic;
        const int64_t limit = power_limit(s, g, run->work);
        int64_t p = 1;
        // Power 0 and the power equal to the order are the identity, so p runs from 1 to limit -
        // 1.
        for (; p < limit && !out_of_work(run); p++) {
            for (int32_t c = s->cycle_of_generator[g]; c < s->cycle_of_generator[g + 1]; c++) {
                const int32_t *cycle = s->members + s->cycle_start[c];
                const int32_t m = s->cycle_start[c + 1] - s->cycle_start[c];
                // A cycle whose length divides p stands still under this power: for lengths 4 and
                // 6 and p = 4, only the 6-cycle moves.
                if (m < 2 || p % m == 0) continue;
                const int32_t r = static_cast<int32_t>(p % m);
                // The power is read straight off the cycle as a shift by r, without composing
                // permutations. For the cycle 3, 7, 9 and r = 2, the moves are 3 to 9, 7 to 3 and
                // 9 to 7.
                for (int32_t u = 0; u < m; u++) move_column(run, cycle[u], cycle[(u + r) % m]);
                work_counter_charge(run->work, 6.0 * m);
            }
            const int rc = apply_permutation(run);
            restore_identity(run);
            KSM_TRY(rc);
        }
        work_counter_charge(run->work, 2.0 * double(p) + 2.0);
    }
    return 0;
}

// Owns the storage that SymmetryCutRun points into, so it has to outlive the run.
struct RunArrays {
    EnvArray<int32_t> perm, moved, cuts_of_column, candidates, stamp, image_count, image_ind;
    EnvArray<double> image_val, test_val;
};

int symmetry_separator_round(const CutRound *round, WorkCounter *work) {
    if (round->node == nullptr || round->point == nullptr) return 0;
    return separate_symmetry_cuts(round->node, round->point, round->found, work);
}

}  // namespace

int separate_symmetry_cuts(MipNode *node, const double *point, int32_t *found,
                           WorkCounter *work) {
    MipNodeRecord *rec = node->record;
    if (rec == nullptr) return 0;
    MipSearch *search = rec->search;
    const MipSymmetry *s = search->symmetry.symmetry;
    CutManager *manager = search->parts.cut_manager;
    // Besides skipping useless work, the test on generator_count protects the modulus that picks
    // the start below.
    if (manager == nullptr || manager->active.list.count == 0 || s == nullptr ||
        s->generator_count <= 0 || rec->orbital_mode == 0)
        return 0;
    const ModelData *data = search->header.model->data;
    const int32_t n = data->num_vars;
    CutPool *pool = &manager->active;
    const int32_t cuts = pool->list.count;
    int32_t longest = 0;
    for (int32_t p = 0; p < cuts; p++)
        if (pool->list.cuts[p]->len > longest) longest = pool->list.cuts[p]->len;
    Env *env = search->header.env;
    RunArrays a;
    if (a.perm.reserve(env, n) != 0 || a.moved.reserve(env, n) != 0 ||
        a.cuts_of_column.reserve_zeroed(env, n) != 0 || a.candidates.reserve(env, cuts) != 0 ||
        a.stamp.reserve_zeroed(env, cuts) != 0 || a.image_count.reserve_zeroed(env, cuts) != 0 ||
        a.image_ind.reserve(env, longest + 1) != 0 || a.image_val.reserve(env, longest + 1) != 0 ||
        a.test_val.reserve(env, longest + 1) != 0)
        return ERR_OUT_OF_MEMORY;
    SymmetryCutRun run{};
    run.node = node;
    run.pool = pool;
    run.point = point;
    // Bounds the node record does not hold are taken from the search's domain.
    run.lower = rec->lower != nullptr ? rec->lower : mip_node_domain_lb(search);
    run.upper = rec->upper != nullptr ? rec->upper : mip_node_domain_ub(search);
    run.columns = n;
    run.perm = a.perm.data();
    run.moved = a.moved.data();
    run.cuts_of_column = a.cuts_of_column.data();
    run.candidates = a.candidates.data();
    run.stamp = a.stamp.data();
    run.image_count = a.image_count.data();
    run.image_ind = a.image_ind.data();
    run.image_val = a.image_val.data();
    run.test_val = a.test_val.data();
    run.found = found;
    run.work = work;
    // Every permutation is built on the identity, so perm must hold it before the first generator.
    for (int32_t j = 0; j < n; j++) run.perm[j] = j;
    for (int32_t p = 0; p < cuts; p++) {
        const PoolCut *cut = pool->list.cuts[p];
        for (int32_t k = 0; k < cut->len; k++) a.cuts_of_column[cut->ind[k]]++;
    }
    work_counter_charge(work, n + double(pool->list.nonzeros));
    // The timer starts after the set-up has been charged, so the limit covers the generator passes
    // alone.
    timer_init_start(&run.timer, work, 0);
    timer_set_limit(&run.timer, 1000.0 * double(data->num_nzs) + 1e9);
    // A start that moves with the node, so that repeated calls spread
    // over the group.
    uint64_t seed = static_cast<uint64_t>(node->number) * 2654435761u + uint64_t(cuts);
    // One start serves both passes; each reduces it modulo the size of its own range.
    const int32_t start = random_int(&seed) % s->generator_count;
    KSM_TRY(involution_generators(&run, s, start));
    return cyclic_generators(&run, s, start);
}

int symmetry_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                            PluginOutcome *outcome, WorkCounter *work) {
    (void)self;
    return cut_round_exec(call, outcome, work, symmetry_separator_round);
}
