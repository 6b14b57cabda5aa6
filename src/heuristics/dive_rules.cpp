// The fixing rules of the fix-and-dive heuristic: candidate lists built
// from the node's LP point, ordered by their keys with tie-breaking noise,
// and fixed on the dive's domain column after column.
#include "heuristics/dive_rules.h"

#include <cmath>

#include "heuristics/fix_and_propagate.h"
#include "mip/branching/branching.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "model/model.h"
#include "model/model_class.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Scale of the random part added to the keys. It orders equal keys at random while keys further
// apart than this keep their order.
constexpr double kNoise = 1e-8;
// Width below which work_side treats a column's bounds, or a row's activity range, as closed.
constexpr double kTol = 1e-10;
// Tolerance on row activities and slacks, and also the floor for keys taken from duals or reduced
// costs.
constexpr double kRowTol = 1e-6;
// Ten times 1e-6 in double arithmetic: one unit in the last place below
// 1e-5.
constexpr double kRedundancyExcess = 9.999999999999999e-6;
// Cap on the moves spent on one side by the redundancy rule; the tight-row rule runs without a
// cap.
constexpr int32_t kMaxSideMoves = 1000;

// What the rules read of the search.
struct RuleView {
    MipSearch *search = nullptr;
    Env *env = nullptr;
    const ModelData *data = nullptr;
    const char *types = nullptr;  // 'C' continuous
    int32_t n = 0;
    int32_t m = 0;
    double int_tol = 1e-5;
    const double *lb = nullptr;  // the domain's current bounds
    const double *ub = nullptr;
};

// Gathers what the rules read and tells whether they can run. On false the rules return 0 without
// touching the domain, so missing data counts as nothing to do rather than as an error.
bool rule_view(MipSearch *search, const NodeDomain *domain, RuleView *v) {
    if (search == nullptr || domain == nullptr || search->header.model == nullptr ||
        search->header.model->data == nullptr)
        return false;
    v->search = search;
    v->env = search->header.env;
    v->data = search->header.model->data;
    v->types = mip_column_types(search);
    v->n = v->data->num_vars;
    v->m = v->data->num_constrs;
    v->int_tol = v->env->pv.IntFeasTol;
    // Pointers into the domain's own arrays, not copies: tests made after a fixing see the bounds
    // that propagation has tightened.
    v->lb = domain->bounds.lower.data();
    v->ub = domain->bounds.upper.data();
    return v->types != nullptr;
}

bool is_integer(const RuleView &v, int32_t j) { return v.types[j] != 'C'; }
bool unfixed(const RuleView &v, int32_t j) { return v.ub[j] > v.lb[j]; }
// The tolerance is added before the floor so that values just below an integer count too. With
// 1e-5, 2.999995 gives 3 and a difference of -5e-6, which passes; 2.5 leaves 0.5 and fails.
bool integral(double x, double tol) { return x - std::floor(x + tol) <= tol; }
// Without a random stream the noise is zero and ties are left to the sort.
double noise(uint64_t *rng) { return rng != nullptr ? random_double(rng) * kNoise : 0.0; }

// The count comes from the domain, so columns fixed by propagation count towards the target as
// well as those a rule fixed itself.
bool target_met(const DiveRuleInput *in) {
    return domain_fixed_count(in->domain) >= in->target;
}
// Either condition ends a rule: an infeasible domain cannot be extended, and one at its limit
// takes no further work.
bool domain_stopped(const NodeDomain *domain) {
    return domain_is_infeasible(domain) || domain_limit_reached(domain);
}

// Room for capacity (at least one) indices with their keys; the list is
// emptied.
int keyed_reserve(Env *env, EnvArray<int32_t> *ids, EnvArray<double> *keys, int32_t *count,
                  int32_t capacity) {
    // At least one entry is reserved so that an empty model does not ask for zero room.
    const int64_t cap = capacity > 0 ? capacity : 1;
    KSM_TRY(ids->reserve(env, cap));
    KSM_TRY(keys->reserve(env, cap));
    *count = 0;
    return 0;
}

// No capacity check: the caller must have reserved room for all entries it may add.
void keyed_add(EnvArray<int32_t> *ids, EnvArray<double> *keys, int32_t *count, int32_t id,
               double key) {
    (*ids)[*count] = id;
    (*keys)[*count] = key;
    (*count)++;
}

// A column list with its keys, sized for count entries.
struct CandidateList {
    // Parallel to keys: entry i of both belongs together, and the sort moves them as pairs.
    EnvArray<int32_t> columns;
    EnvArray<double> keys;
    int32_t count = 0;
};

int candidates_reserve(Env *env, CandidateList *list, int32_t capacity) {
    return keyed_reserve(env, &list->columns, &list->keys, &list->count, capacity);
}

void candidates_add(CandidateList *list, int32_t j, double key) {
    keyed_add(&list->columns, &list->keys, &list->count, j, key);
}

// Sorts the list by key, largest first, and fixes in that order, rounding
// to the nearest integer.
void sort_and_fix_nearest(const DiveRuleInput *in, CandidateList *list, WorkCounter *work) {
    // The infeasible flag is dropped on purpose of the interface: callers read the outcome from
    // the domain. Without directions fix_in_order rounds to the nearest integer, and it stops by
    // itself once the target is reached.
    sort_dbl_desc_int(list->count, list->keys.data(), list->columns.data());
    int32_t infeasible = 0;
    fix_in_order(in->search, in->domain, list->count, list->columns.data(), nullptr, in->target,
                 in->x, &infeasible, work);
}

// The row's stored entries; false for a row the rules pass over (a row
// held in '>' form, which the search's model does not keep).
bool row_entries(const RuleView &v, int32_t r, int64_t *begin, int64_t *end) {
    const LinearMatrix &a = v.data->matrix;
    // The row-wise copy may be absent; rows then yield no candidates.
    if (a.row_beg == nullptr || a.row_end == nullptr) return false;
    if (model_row_stored_sense(v.data, r) == '>') return false;
    *begin = a.row_beg[r];
    *end = a.row_end[r];
    return true;
}

// Every unfixed column of row r is an integer column whose |a| passes
// test.
template <typename Test>
bool unfixed_integer_with_coef(const RuleView &v, int32_t r, Test test) {
    // Fixed columns are ignored whatever their type or coefficient, so a row with all columns
    // fixed passes. A row that row_entries turns down fails.
    int64_t b = 0, e = 0;
    if (!row_entries(v, r, &b, &e)) return false;
    const int32_t *col = v.data->matrix.row_col;
    const double *coef = v.data->matrix.row_coef;
    for (int64_t k = b; k < e; k++) {
        const int32_t j = col[k];
        if (!unfixed(v, j)) continue;
        if (!is_integer(v, j) || !test(std::fabs(coef[k]))) return false;
    }
    return true;
}

// Without duals the key is 0 and the noise alone decides the order. Otherwise it is the dual's
// absolute value, raised to at least 1e-6; rows past dual_count get that floor.
double side_key(const RowSideScan *scan, int32_t r) {
    if (scan->duals == nullptr) return 0.0;
    const double a = r < scan->dual_count ? std::fabs(scan->duals[r]) : 0.0;
    return a > kRowTol ? a : kRowTol;
}

int sides_reserve(Env *env, DiveRowSides *out, int32_t capacity) {
    return keyed_reserve(env, &out->sides, &out->keys, &out->count, capacity);
}

void sides_add(DiveRowSides *out, int32_t side, double key) {
    keyed_add(&out->sides, &out->keys, &out->count, side, key);
}

// Used when a reservation failed, so that the caller is left with an empty list and not a
// half-built one.
void sides_release(DiveRowSides *out) {
    out->sides.reset();
    out->keys.reset();
    out->count = 0;
}

// The status check of a collection before row r; true when it says stop.
bool scan_stops(MipSearch *search, const RowSideScan *scan, int32_t r, WorkCounter *work) {
    // A spacing of zero or less turns the check off; otherwise it is made at rows 0, spacing, 2 *
    // spacing and so on. Status 1 means the search still runs. The stopped flag lets the caller
    // tell a partial list from a complete one.
    if (scan->status_spacing <= 0 || r % scan->status_spacing != 0) return false;
    if (mip_check_status(search, work) == 1) return false;
    if (scan->stopped != nullptr) *scan->stopped = 1;
    return true;
}

void scan_row_charge(const RuleView &v, const RowSideScan *scan, int32_t r, WorkCounter *work) {
    // Optional charge per row, for scans that do not charge by the model's nonzeros instead.
    if (scan->row_charge == 0) return;
    const LinearMatrix &a = v.data->matrix;
    const double len = a.row_beg != nullptr ? static_cast<double>(a.row_end[r] - a.row_beg[r]) : 0.0;
    work_counter_charge(work, 2.0 * len + 4.0);
}

bool is_equality_row(const NodeDomain *domain, const RuleView &v, int32_t r) {
    // The domain's own row senses take precedence over the model's when it carries them.
    const char *senses = domain->view.row_senses != nullptr ? domain->view.row_senses
                                                            : v.data->lin.sense;
    return senses[r] == '=';
}

// A side is done once it can no longer be violated: the upper side when
// the maximum activity is below the rhs + 1e-6, the lower side when the
// minimum activity is above the rhs - 1e-6.
bool side_done(const NodeDomain *domain, int32_t r, int32_t direction) {
    // The stored activities already have the right-hand side subtracted, so the comparison is with
    // zero: a maximum of -2 means the upper side has 2 units to spare.
    if (direction > 0) return domain->activity.max_activity[r] < kRowTol;
    return domain->activity.min_activity[r] > -kRowTol;
}

// Moves of one side: columns of the row with room, each pushed to a
// target (towards the side's relief by step units from its bound, step 1
// one unit inside, step 0 the bound itself) when it lies within reach of
// x.  Returns 1 when the domain became infeasible or stopped at its limit
// (the rule ends), else 0.
int work_side(const RuleView &v, const DiveRuleInput *in, int32_t r, int32_t direction,
              double step, double reach, int32_t max_moves, WorkCounter *work) {
    NodeDomain *domain = in->domain;
    int64_t b = 0, e = 0;
    if (!row_entries(v, r, &b, &e)) return 0;
    const int32_t *col = v.data->matrix.row_col;
    const double *coef = v.data->matrix.row_coef;
    const double *lb = domain_lower_bounds(domain);
    const double *ub = domain_upper_bounds(domain);
    // A negative max_moves means no cap. The loop still ends, because a move either closes one
    // more column or returns.
    for (int32_t move = 0; max_moves < 0 || move < max_moves; move++) {
        // Returns 0, not 1: nothing went wrong in the domain, and the calling rule makes its own
        // status check.
        if (move > 0 && move % 100 == 0 && mip_check_status(in->search, work) != 1) return 0;
        int32_t best = -1;
        double best_distance = 0.0, best_target = 0.0;
        for (int64_t k = b; k < e; k++) {
            const int32_t j = col[k];
            // Bounds are read afresh for each move, so columns closed by the last propagation drop
            // out.
            if (!(lb[j] < ub[j] - kTol)) continue;
            // Direction 1 is the upper side, -1 the lower. With direction 1, coefficient 3 and
            // bounds [0, 5], step 1 aims at 4, which cuts the maximum activity by 3, while step 0
            // aims at 5, which raises the minimum activity.
            const double target = coef[k] * direction > 0 ? ub[j] - step : lb[j] + step;
            const double distance = std::fabs(in->x[j] - target);
            // Takes the column whose LP value is nearest its target, so the push departs from the
            // LP point as little as possible; the first one wins a tie.
            if (best < 0 || distance < best_distance) {
                best = j;
                best_distance = distance;
                best_target = target;
            }
        }
        work_counter_charge(work, static_cast<double>(e - b));
        // When even the nearest column is out of reach the side is given up, and the rule goes on
        // with the next one.
        if (best < 0 || best_distance > reach) return 0;
        const int failed = domain_probe_fix(domain, best, best_target, work);
        if (failed != 0 || domain_stopped(domain)) return 1;
        // A column still open after its probe would be chosen again with the same target, so the
        // side is left here to avoid repeating the move.
        if (lb[best] < ub[best]) return 0;
        if (side_done(domain, r, direction)) return 0;
        // The row's activity can no longer vary, so further moves on it would achieve nothing.
        if (!(domain->activity.max_activity[r] - domain->activity.min_activity[r] >= kTol))
            return 0;
    }
    return 0;
}

}  // namespace

int domain_fix_or_flip(NodeDomain *domain, int32_t column, char sense, double value,
                       double alternative, WorkCounter *work) {
    // An infeasible domain stays infeasible: the undo before the
    // alternative would clear its flag and let the alternative apply.
    if (domain_is_infeasible(domain)) return 1;
    // Sets the point to which the undo returns; without it the undo could also take back changes
    // made before this call.
    domain_commit(domain);
    int infeasible = domain_change_bound(domain, column, sense, value, work);
    // 1e101 stands for no alternative, and the failure of the first change is then final.
    // Otherwise the change is taken back and the opposite bound tried: after x <= 2 fails, x >= 3
    // follows.
    if (infeasible != 0 && alternative != 1e101) {
        domain_undo(domain, work);
        infeasible = domain_change_bound(domain, column, sense == '<' ? '>' : '<', alternative,
                                         work);
    }
    // Commits whatever was reached, infeasible or not, so a later undo does not return past this
    // column.
    domain_commit(domain);
    return infeasible;
}

void fix_in_order(MipSearch *search, NodeDomain *domain, int32_t count, const int32_t *columns,
                  const int32_t *directions, int32_t target, const double *x,
                  int32_t *infeasible, WorkCounter *work) {
    *infeasible = 0;
    // Taken once before the loop and read after each change, so later columns are judged by their
    // current bounds.
    const double *lb = domain_lower_bounds(domain);
    const double *ub = domain_upper_bounds(domain);
    // Propagation may fix many columns per step, so the fixed count is asked anew each time and
    // the list is often not used up.
    for (int32_t i = 0; i < count && domain_fixed_count(domain) < target; i++) {
        // On this exit, as on reaching the target, *infeasible is 0; the flag alone does not tell
        // whether the list was completed.
        if (i % 100 == 0 && mip_check_status(search, work) != 1) return;
        const int32_t j = columns[i];
        // Closed by propagation since the list was built.
        if (!(lb[j] < ub[j])) continue;
        const int32_t d = directions != nullptr ? directions[i] : DIVE_ROUND_NEAREST;
        char sense = '<';
        double v = 0.0;
        switch (d) {
            case DIVE_ROUND_DOWN:
                // The 1e-10 keeps a value a hair below an integer, such as 2.99999999999, from
                // being rounded down to 2.
                v = std::floor(x[j] + 1e-10);
                break;
            case DIVE_ROUND_UP:
                sense = '>';
                v = std::ceil(x[j] - 1e-10);
                break;
            case DIVE_AT_LOWER:
                // An upper bound equal to the lower bound fixes the column at once.
                v = lb[j];
                break;
            case DIVE_AT_UPPER:
                sense = '>';
                v = ub[j];
                break;
            default: {
                // The change is one bound on the side x comes from, which need not fix a general
                // integer. In [0, 5], 2.3 gives x <= 2 with alternative x >= 3, and 2.7 gives x >=
                // 3 with alternative x <= 2. A binary is fixed either way.
                const double r = std::floor(x[j] + 0.5);
                if (x[j] < r) sense = '>';
                v = r;
                break;
            }
        }
        // Bounds may have moved past the LP value since it was computed; clamping keeps the
        // request inside the present domain.
        if (v < lb[j]) v = lb[j];
        if (v > ub[j]) v = ub[j];
        // The complement of the bound for an integer column: what x <= v excludes begins at v + 1.
        const double alternative = sense == '<' ? v + 1.0 : v - 1.0;
        *infeasible = domain_fix_or_flip(domain, j, sense, v, alternative, work);
        if (*infeasible != 0 || domain_limit_reached(domain)) return;
    }
}

int collect_redundancy_sides(MipSearch *search, const NodeDomain *domain,
                             const RowSideScan *scan, DiveRowSides *out, WorkCounter *work) {
    out->count = 0;
    RuleView v;
    if (!rule_view(search, domain, &v)) return 0;
    // Two sides per row at most: r stands for the upper side and r + m for the lower side of an
    // equality row.
    if (sides_reserve(v.env, out, 2 * v.m) != 0) {
        sides_release(out);
        return ERR_OUT_OF_MEMORY;
    }
    const NodeDomainActivities &act = domain->activity;
    for (int32_t r = 0; r < v.m; r++) {
        // A stopped scan returns its list unsorted, with the sides found so far.
        if (scan_stops(search, scan, r, work)) return 0;
        // Rows with infinite contributions are skipped, as their activity sums do not give a
        // usable excess.
        if (act.min_inf[r] != 0 || act.max_inf[r] != 0) continue;
        const double lo = act.min_activity[r];  // minact - rhs
        const double hi = act.max_activity[r];  // maxact - rhs
        // Lower side of an equality row first, then the upper side.
        for (int32_t pass = is_equality_row(domain, v, r) ? 0 : 1; pass < 2; pass++) {
            // w is how far the worst activity overshoots the side. opposite must not be positive
            // beyond tolerance, or else even the best activity would violate the side and no move
            // could relieve it.
            const double w = pass == 0 ? -lo : hi;
            const double opposite = pass == 0 ? -hi : lo;
            if (!(w > kRedundancyExcess) || !(opposite < kRowTol)) continue;
            // One unit on any open column must remove the whole excess. With hi = 2, coefficients
            // 2 and 3 qualify, as one step brings the maximum to 0 or below; a coefficient of 1
            // rules the side out.
            if (!unfixed_integer_with_coef(v, r, [&](double c) { return c >= w - kRowTol; }))
                continue;
            sides_add(out, pass == 0 ? r + v.m : r, side_key(scan, r) + noise(scan->rng));
        }
        scan_row_charge(v, scan, r, work);
    }
    if (scan->nz_charge != 0.0)
        work_counter_charge(work, scan->nz_charge * static_cast<double>(v.data->num_nzs));
    // Rows with the largest duals come first, so they are worked on while most columns are still
    // free.
    sort_dbl_desc_int(out->count, out->keys.data(), out->sides.data());
    return 0;
}

int collect_tight_sides(MipSearch *search, const NodeDomain *domain, const double *x,
                        const RowSideScan *scan, DiveRowSides *out, WorkCounter *work) {
    out->count = 0;
    RuleView v;
    if (!rule_view(search, domain, &v) || x == nullptr) return 0;
    if (sides_reserve(v.env, out, 2 * v.m) != 0) {
        sides_release(out);
        return ERR_OUT_OF_MEMORY;
    }
    const NodeDomainActivities &act = domain->activity;
    const int32_t *col = v.data->matrix.row_col;
    const double *coef = v.data->matrix.row_coef;
    // As with the senses, the domain's right-hand sides take precedence over the model's.
    const double *rhs = domain->view.rhs != nullptr ? domain->view.rhs : v.data->lin.rhs;
    for (int32_t r = 0; r < v.m; r++) {
        if (scan_stops(search, scan, r, work)) return 0;
        if (act.min_inf[r] != 0 || act.max_inf[r] != 0) continue;
        const double lo = act.min_activity[r];
        const double hi = act.max_activity[r];
        // Rows whose activity is practically fixed offer no move and are dropped before their
        // entries are read.
        if (!(lo < hi - kRowTol)) continue;
        scan_row_charge(v, scan, r, work);
        int64_t b = 0, e = 0;
        if (!row_entries(v, r, &b, &e)) continue;
        double activity = 0.0;
        for (int64_t k = b; k < e; k++) activity += coef[k] * x[col[k]];
        // Keeps rows that are tight, or violated, at x. For x + y + z <= 1 at (0.5, 0.5, 0) the
        // activity 1 reaches the right-hand side and the row stays.
        if (!(activity > rhs[r] - kRowTol)) continue;
        for (int32_t pass = is_equality_row(domain, v, r) ? 0 : 1; pass < 2; pass++) {
            // u is minus the gap between the bound activity and the right-hand side. For x + y + z
            // <= 1 over free binaries lo = -1, and a coefficient of 1 closes the gap: setting one
            // column to 1 uses up the row. On the lower side, hi is brought down to the right-hand
            // side in the same way.
            const double u = pass == 0 ? -hi : lo;
            if (!(u < -kRowTol)) continue;
            if (!unfixed_integer_with_coef(v, r, [&](double c) { return c + u >= -kRowTol; }))
                continue;
            sides_add(out, pass == 0 ? r + v.m : r, side_key(scan, r) + noise(scan->rng));
        }
    }
    if (scan->nz_charge != 0.0)
        work_counter_charge(work, scan->nz_charge * static_cast<double>(v.data->num_nzs));
    sort_dbl_desc_int(out->count, out->keys.data(), out->sides.data());
    return 0;
}

namespace {

// Scan settings shared by the two dive collectors below, which differ in their charge per nonzero.
RowSideScan dive_scan(const double *duals, uint64_t *rng, double nz_charge) {
    RowSideScan scan;
    scan.duals = duals;
    scan.dual_count = INT32_MAX;  // the duals cover every row
    scan.rng = rng;
    scan.nz_charge = nz_charge;
    return scan;
}

}  // namespace

int collect_redundancy_row_sides(MipSearch *search, const NodeDomain *domain,
                                 const double *duals, uint64_t *rng, DiveRowSides *out,
                                 WorkCounter *work) {
    const RowSideScan scan = dive_scan(duals, rng, 1.0);
    return collect_redundancy_sides(search, domain, &scan, out, work);
}

int collect_tight_row_sides(MipSearch *search, const NodeDomain *domain, const double *x,
                            const double *duals, uint64_t *rng, DiveRowSides *out,
                            WorkCounter *work) {
    const RowSideScan scan = dive_scan(duals, rng, 2.0);
    return collect_tight_sides(search, domain, x, &scan, out, work);
}

int dive_rule_switching_rows(const DiveRuleInput *in, WorkCounter *work) {
    RuleView v;
    // The row slacks are required here because this rule picks its rows by them.
    if (!rule_view(in->search, in->domain, &v) || target_met(in) || in->slack == nullptr) return 0;
    MipSearch *search = in->search;
    const MipModelAnalysis &an = search->analysis;
    if (an.row_class_counts[ROW_COUNT_SWITCHING_INEQ] == 0 &&
        an.row_class_counts[ROW_COUNT_SWITCHING_EQ] == 0)
        return 0;
    // Applies only to models with quadratic parts.
    if (!model_has_quadratic_parts(search->header.model)) return 0;
    const ImplicationTable *table = search->parts.implications;
    if (table == nullptr || table->store == nullptr || an.row_class.empty()) return 0;
    const int32_t n = v.n;
    EnvArray<int32_t> map, position, directions;
    EnvArray<double> best_value;
    KSM_TRY(map.reserve(v.env, n > 0 ? n : 1));
    KSM_TRY(best_value.reserve(v.env, n > 0 ? n : 1));
    int32_t pairs = 0;
    // Afterwards map[c] is negative for no partner, below n for a binary taken plainly, and n or
    // more for a complemented one, whose index is map[c] - n.
    switching_binary_map(table->store, in->x, map.data(), best_value.data(), &pairs, work);
    if (pairs <= 0) return 0;
    CandidateList list;
    KSM_TRY(candidates_reserve(v.env, &list, n));
    KSM_TRY(directions.reserve(v.env, n > 0 ? n : 1));
    KSM_TRY(position.reserve(v.env, n > 0 ? n : 1));
    for (int32_t j = 0; j < n; j++) position[j] = -1;
    const int32_t *col = v.data->matrix.row_col;
    for (int32_t r = 0; r < v.m; r++) {
        // Takes switching rows with no slack left at the LP point.
        if (!(in->slack[r] <= kRowTol) || (an.row_class[r] & ROW_CLASS_SWITCHING) == 0) continue;
        int64_t b = 0, e = 0;
        if (!row_entries(v, r, &b, &e)) continue;
        const int32_t first_new = list.count;
        bool keep = false;
        for (int64_t k = b; k < e; k++) {
            const int32_t c = col[k];
            const int32_t literal = map[c];
            if (literal < 0) continue;
            const bool plain = literal < n;
            const int32_t binary = plain ? literal : literal - n;
            const double f = std::fabs(in->x[binary]);
            // The partner binary must be nonzero in the LP point, and the column must still have
            // at least half a unit of room.
            if (!(f > v.int_tol) || !(v.ub[c] - v.lb[c] >= 0.5)) continue;
            const double key = f + noise(in->rng);
            const int32_t direction = plain ? DIVE_AT_UPPER : DIVE_AT_LOWER;
            // A column met in an earlier row keeps one entry, with the larger key and its
            // direction. Hence the list holds at most n columns. Such an update remains even if
            // the present row is dropped below.
            const int32_t p = position[c];
            if (p >= 0) {
                if (key > list.keys[p]) {
                    list.keys[p] = key;
                    directions[p] = direction;
                }
                continue;
            }
            position[c] = list.count;
            directions[list.count] = direction;
            candidates_add(&list, c, key);
            const double h = in->x[c];
            // The row counts only if one of its new columns is not yet where its direction points.
            // A plain column at 1 gives no reason to keep the row; one at 0 or 0.4 does.
            if (!integral(h, v.int_tol) || (plain && h <= v.int_tol) ||
                (!plain && h >= 1.0 - v.int_tol))
                keep = true;
        }
        work_counter_charge(work, 4.0 * static_cast<double>(e - b));
        if (!keep) {
            // Positions are reset before the list is cut back, so that a later row can add these
            // columns again.
            for (int32_t i = first_new; i < list.count; i++) position[list.columns[i]] = -1;
            list.count = first_new;
        }
    }
    if (list.count == 0) return 0;
    // The directions travel with their columns: sort positions by key.
    EnvArray<int32_t> order, columns, dirs;
    KSM_TRY(order.reserve(v.env, list.count));
    KSM_TRY(columns.reserve(v.env, list.count));
    KSM_TRY(dirs.reserve(v.env, list.count));
    for (int32_t i = 0; i < list.count; i++) order[i] = i;
    // The sort reorders list.keys too, so from here on they no longer match list.columns; columns
    // and directions are reached through order.
    sort_dbl_desc_int(list.count, list.keys.data(), order.data());
    for (int32_t i = 0; i < list.count; i++) {
        columns[i] = list.columns[order[i]];
        dirs[i] = directions[order[i]];
    }
    int32_t infeasible = 0;
    fix_in_order(search, in->domain, list.count, columns.data(), dirs.data(), in->target, in->x,
                 &infeasible, work);
    return 0;
}

int dive_rule_near_integral(const DiveRuleInput *in, double distance, WorkCounter *work) {
    RuleView v;
    if (!rule_view(in->search, in->domain, &v) || target_met(in)) return 0;
    CandidateList list;
    KSM_TRY(candidates_reserve(v.env, &list, v.n));
    for (int32_t j = 0; j < v.n; j++) {
        if (!is_integer(v, j) || !unfixed(v, j)) continue;
        const double x = in->x[j];
        // Columns already integral are left out, so the rule spends its fixings on fractional
        // values.
        if (integral(x, v.int_tol)) continue;
        const double e = std::fabs(x - std::floor(x + 0.5));
        if (!(e < distance)) continue;
        // The distance is negated because the sort puts the largest first: 2.95 with key -0.05
        // comes before 3.1 with key -0.1.
        candidates_add(&list, j, -e + noise(in->rng));
    }
    work_counter_charge(work, static_cast<double>(v.n));
    sort_and_fix_nearest(in, &list, work);
    return 0;
}

int dive_rule_row_redundancy(const DiveRuleInput *in, WorkCounter *work) {
    RuleView v;
    if (!rule_view(in->search, in->domain, &v) || target_met(in)) return 0;
    // Sides are numbered up to 2 * m, which at 1e9 rows is 2e9 and still fits a 32-bit integer.
    if (static_cast<double>(v.m) > 1e9) return 0;
    DiveRowSides sides;
    KSM_TRY(collect_redundancy_row_sides(in->search, in->domain, in->duals, in->rng, &sides,
                                         work));
    for (int32_t i = 0; i < sides.count && !target_met(in); i++) {
        if (mip_check_status(in->search, work) != 1) break;
        const int32_t side = sides.sides[i];
        const int32_t r = side < v.m ? side : side - v.m;
        const int32_t direction = side < v.m ? 1 : -1;
        // Work on earlier sides may have settled this one through propagation.
        if (side_done(in->domain, r, direction)) continue;
        // Step 1 and reach 1: with bounds [0, 5] and a positive coefficient on an upper side, an
        // LP value of 4.6 is 0.6 from the target 4 and is moved, while 2.5 is 1.5 away and ends
        // the side.
        if (work_side(v, in, r, direction, 1.0, 1.0, kMaxSideMoves, work) != 0) break;
    }
    return 0;
}

int dive_rule_sos(const DiveRuleInput *in, WorkCounter *work) {
    RuleView v;
    if (!rule_view(in->search, in->domain, &v) || target_met(in)) return 0;
    const SosData &sos = v.data->sos;
    NodeDomain *domain = in->domain;
    for (int32_t k = 0; k < v.data->num_sos && !target_met(in); k++) {
        if (k % 10 == 0 && mip_check_status(in->search, work) != 1) break;
        const double *lb = domain_lower_bounds(domain);
        const double *ub = domain_upper_bounds(domain);
        if (sos_satisfied_by_bounds(v.data, k, lb, ub, v.int_tol)) continue;
        const int32_t b = sos.beg[k], e = sos.beg[k + 1];
        const int32_t len = e - b;
        if (len <= 0) continue;
        int32_t chosen = -1;
        // Starts below zero so that a set whose LP values are all zero still gets a column, its
        // first.
        double largest = -1.0;
        for (int32_t p = 0; p < len; p++) {
            const int32_t j = sos.ind[b + p];
            // A column whose bounds exclude zero must stay nonzero, so it is chosen ahead of
            // larger LP values.
            if (lb[j] > 1e-5 || ub[j] < -1e-5) {
                chosen = p;
                break;
            }
            const double a = std::fabs(in->x[j]);
            if (a > largest) {
                largest = a;
                chosen = p;
            }
        }
        work_counter_charge(work, static_cast<double>(len));
        int32_t first = chosen, last = chosen;
        // Type 2 allows two neighbours to be nonzero, so the larger neighbour is kept as well, the
        // right one on a tie. For absolute values 0, 0.3, 0.7, 0.5 position 2 is chosen and 2 to 3
        // are kept. At either end there is one neighbour to take.
        if (sos.type[k] == 2 && len > 1) {
            if (chosen == 0) {
                last = 1;
            } else if (chosen == len - 1) {
                first = chosen - 1;
            } else {
                const double left = std::fabs(in->x[sos.ind[b + chosen - 1]]);
                const double right = std::fabs(in->x[sos.ind[b + chosen + 1]]);
                if (left > right) first = chosen - 1;
                else last = chosen + 1;
            }
        }
        for (int32_t p = 0; p < len; p++) {
            if (p >= first && p <= last) continue;
            // Changes are queued for all columns outside the kept range and propagated together
            // afterwards, instead of once per column.
            if (domain_queue_bound_change(domain, sos.ind[b + p], '<', 0.0, work) != 0) break;
        }
        domain_propagate(domain, work);
        if (domain_stopped(domain)) break;
    }
    return 0;
}

int dive_rule_tight_rows(const DiveRuleInput *in, WorkCounter *work) {
    RuleView v;
    if (!rule_view(in->search, in->domain, &v) || target_met(in)) return 0;
    if (static_cast<double>(v.m) > 1e9) return 0;
    DiveRowSides sides;
    KSM_TRY(collect_tight_row_sides(in->search, in->domain, in->x, in->duals, in->rng, &sides,
                                    work));
    for (int32_t i = 0; i < sides.count && !target_met(in); i++) {
        if (i % 100 == 0 && mip_check_status(in->search, work) != 1) break;
        const int32_t side = sides.sides[i];
        const int32_t r = side < v.m ? side : side - v.m;
        const int32_t direction = side < v.m ? 1 : -1;
        if (side_done(in->domain, r, direction)) continue;
        // Step 0 and reach 0.5 push columns onto the bound they are already near. For a target of
        // 1, a binary at 0.6 is moved, while one at 0.3 is 0.7 away and ends the side. No cap on
        // moves is set.
        if (work_side(v, in, r, direction, 0.0, 0.5, -1, work) != 0) break;
    }
    return 0;
}

int dive_rule_reduced_cost(const DiveRuleInput *in, WorkCounter *work) {
    RuleView v;
    if (in->rc == nullptr || !rule_view(in->search, in->domain, &v) || target_met(in)) return 0;
    CandidateList list;
    KSM_TRY(candidates_reserve(v.env, &list, v.n));
    for (int32_t j = 0; j < v.n; j++) {
        if (!is_integer(v, j) || !unfixed(v, j)) continue;
        const double a = std::fabs(in->rc[j]);
        // Largest reduced costs go first. Columns at or below 1e-6 are skipped, as their reduced
        // cost says nothing about a preferred value.
        if (a > kRowTol) candidates_add(&list, j, a + noise(in->rng));
    }
    work_counter_charge(work, static_cast<double>(v.n));
    sort_and_fix_nearest(in, &list, work);
    return 0;
}

int dive_rule_zero_reduced_cost(const DiveRuleInput *in, WorkCounter *work) {
    RuleView v;
    if (in->rc == nullptr || !rule_view(in->search, in->domain, &v) || target_met(in)) return 0;
    CandidateList list;
    KSM_TRY(candidates_reserve(v.env, &list, v.n));
    const int32_t *len = v.data->matrix.col_len;
    for (int32_t j = 0; j < v.n; j++) {
        if (!is_integer(v, j) || !unfixed(v, j) || !integral(in->x[j], v.int_tol)) continue;
        // Complements the previous rule: integral columns with practically no reduced cost,
        // ordered by their number of entries, so the columns touching most rows are fixed first
        // and propagate furthest.
        if (!(std::fabs(in->rc[j]) < kRowTol)) continue;
        const double entries = len != nullptr ? static_cast<double>(len[j]) : 0.0;
        candidates_add(&list, j, entries + noise(in->rng));
    }
    work_counter_charge(work, static_cast<double>(v.n));
    sort_and_fix_nearest(in, &list, work);
    return 0;
}

int dive_rule_integral_columns(const DiveRuleInput *in, WorkCounter *work) {
    RuleView v;
    if (!rule_view(in->search, in->domain, &v) || target_met(in)) return 0;
    CandidateList list;
    KSM_TRY(candidates_reserve(v.env, &list, v.n));
    auto base_key = [&](int32_t j) {
        // Without reduced costs all columns share the key 0, and the tail below then covers the
        // whole list.
        if (in->rc == nullptr) return 0.0;
        const double a = std::fabs(in->rc[j]);
        return a > kRowTol ? a : kRowTol;
    };
    for (int32_t j = 0; j < v.n; j++) {
        if (!is_integer(v, j) || !unfixed(v, j) || !integral(in->x[j], v.int_tol)) continue;
        candidates_add(&list, j, base_key(j) + noise(in->rng));
    }
    work_counter_charge(work, static_cast<double>(v.n));
    sort_dbl_desc_int(list.count, list.keys.data(), list.columns.data());
    // The tail of keys at most 1e-6 (before their noise) is ordered by the
    // objective coefficients instead.
    int32_t tail = list.count;
    while (tail > 0 && base_key(list.columns[tail - 1]) <= kRowTol) tail--;
    const double *obj = v.data->lin.obj;
    // Example: reduced costs 0.5, 0, 0 with objective coefficients 1, 3, 7 leave the first column
    // in front and order the other two as 7, then 3.
    for (int32_t i = tail; i < list.count; i++)
        list.keys[i] = std::fabs(obj[list.columns[i]]) + noise(in->rng);
    // Sorts the tail alone, through offset pointers, so the order by reduced cost in front of it
    // is preserved.
    sort_dbl_desc_int(list.count - tail, list.keys.data() + tail, list.columns.data() + tail);
    int32_t infeasible = 0;
    fix_in_order(in->search, in->domain, list.count, list.columns.data(), nullptr, in->target,
                 in->x, &infeasible, work);
    return 0;
}
