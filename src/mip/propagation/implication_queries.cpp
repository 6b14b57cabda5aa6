// Read-only questions asked of the implication store: the best variable
// bounds at a point, one implication as a variable bound, the binaries
// that switch columns off, and the implications that push a column to its
// opposite bound.  Bounds are the store's global bounds throughout.
#include <cmath>

#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// The value is 0 exactly when the entry's implication applies. A plain entry acts at y = 0 and a
// complemented one at y = 1, so y = 1 under a complemented entry gives 0.
double literal_value(const ImplicationEntry &e, const double *point) {
    const double y = point[e.binary];
    return e.complemented != 0 ? 1.0 - y : y;
}

// The 0 and 1 are compared exactly against the global bounds, so a binary already fixed for the
// whole tree fails. With no type array the bounds alone decide, and an integer column on [0, 1]
// then counts too.
bool unfixed_binary(const ImplicationStore *store, int32_t b) {
    const char *types = store->sources.types;
    return (types == nullptr || types[b] == 'B') && store->global_lower[b] == 0.0 &&
           store->global_upper[b] == 1.0;
}

// Means that y = 0 forces the column to at most zero. The bound is tested without an absolute
// value, so a negative one passes as well; callers that need the column to be exactly zero also
// test its global lower bound.
bool switch_off(const ImplicationEntry &e) {
    return e.binary >= 0 && e.complemented == 0 && e.sense == '<' && e.bound < 1e-10;
}

// Whether implication i beats the best found so far (h against best, by
// more than 1e-6 in direction s, or a tie within 1e-6 that trades a
// row-slack binary for a binary column).
bool takes_over(const ImplicationStore *store, int32_t i, int32_t current, double h, double best,
                double s) {
    // s is -1 for upper bounds, where smaller is better, and +1 for lower bounds. With best 5 and
    // h 3 on the upper side, (3 - 5) * -1 = 2 counts as a clear gain.
    if ((h - best) * s > 1e-6) return true;
    // Past this line the two values tie. A tie never displaces the plain global bound (current is
    // -1 there), so an entry has to gain more than 1e-6 at the point to be chosen at all.
    if (!((h - best) * s > -1e-6)) return false;
    const int32_t ncols = store->ncols;
    return store->entries[i].binary < ncols && current >= 0 &&
           store->entries[current].binary >= ncols;
}

}  // namespace

// Scans the whole store once and keeps, for each column and row slack, the entry giving the
// tightest bound at the point. best[0] receives lower and best[1] upper entries, both of length
// ncols + nrows, and -1 means the global bound is still the tightest. The point must also cover
// row slacks when allow_slack_binaries is nonzero, since their values are then read.
int best_variable_bounds_at_point(const ImplicationStore *store, const double *point,
                                  int32_t *const best[2], int32_t allow_slack_binaries,
                                  WorkCounter *work) {
    const int32_t n = store->ncols + store->nrows;
    EnvArray<double> best_lb;
    EnvArray<double> best_ub;
    KSM_TRY(best_lb.reserve(store->env, n));
    KSM_TRY(best_ub.reserve(store->env, n));
    const double *lower = store->global_lower.data();
    const double *upper = store->global_upper.data();
    for (int32_t e = 0; e < n; e++) {
        best_lb[e] = lower[e];
        best_ub[e] = upper[e];
        best[0][e] = best[1][e] = -1;
    }
    for (int32_t i = 0; i < store->count; i++) {
        const ImplicationEntry &e = store->entries[i];
        if (e.binary < 0) continue;
        if (e.binary >= store->ncols && allow_slack_binaries == 0) continue;
        // Clamping keeps a point slightly outside [0, 1] from extrapolating past either end of the
        // interpolation below.
        const double g = std::fmin(std::fmax(literal_value(e, point), 0.0), 1.0);
        const int32_t k = e.column;
        if (e.sense == '<') {
            // An entry that barely improves on the global bound gives an almost flat line, so it
            // is dropped whatever the point.
            if (e.bound >= upper[k] - 1e-6) continue;
            // Interpolates between the implied bound at literal 0 and the global bound at literal
            // 1. With a global upper bound of 10, an implied bound of 0 and a literal at 0.3, h =
            // (10 - 0) * 0.3 + 0 = 3.
            const double h = (upper[k] - e.bound) * g + e.bound;
            if (takes_over(store, i, best[1][k], h, best_ub[k], -1.0)) {
                best_ub[k] = h;
                best[1][k] = i;
            }
        } else {
            if (e.bound <= lower[k] + 1e-6) continue;
            const double h = (lower[k] - e.bound) * g + e.bound;
            if (takes_over(store, i, best[0][k], h, best_lb[k], 1.0)) {
                best_lb[k] = h;
                best[0][k] = i;
            }
        }
    }
    work_counter_charge(work, 4.0 * n + 7.0 * store->count);
    return 0;
}

// Rewrites an entry as column <= slope * y + constant, or >= for a lower bound entry. With a
// global upper bound of 10 and an implied bound of 2, a plain entry gives 8y + 2 and a
// complemented one gives -8y + 10; both reach 2 where the implication acts and 10 at the other
// value. The line depends on the current global bound, so it goes stale when that bound is
// tightened.
int32_t implication_query(const ImplicationStore *store, int32_t entry, int32_t *binary_out,
                          double *slope_out, double *constant_out) {
    // A negative index stands for "no entry", as in the -1 of best_variable_bounds_at_point. Slope
    // and constant are left unwritten, so callers must look at the binary first.
    if (entry < 0) {
        *binary_out = -1;
        return -1;
    }
    const ImplicationEntry &e = store->entries[entry];
    const double b = e.sense == '<' ? store->global_upper[e.column] : store->global_lower[e.column];
    const double c = e.bound;
    if (e.complemented == 0) {
        *slope_out = b - c;
        *constant_out = c;
    } else {
        *slope_out = c - b;
        *constant_out = b;
    }
    *binary_out = e.binary;
    return e.binary;
}

// Gives a column the switching binary with the smallest value at the point. pair is read as well
// as written: the caller sets it to -1 beforehand, and a pair already present stays unless a
// binary lower by more than 1e-6 turns up. count_out tells only how many columns were newly
// paired, not how many pairs exist.
void variable_upper_bound_pairs(const ImplicationStore *store, const double *point,
                                int32_t *pair, int32_t limit, int32_t *count_out,
                                WorkCounter *work) {
    int32_t count = 0;
    for (int32_t i = 0; i < store->count; i++) {
        const ImplicationEntry &e = store->entries[i];
        if (!switch_off(e) || !unfixed_binary(store, e.binary)) continue;
        const int32_t k = e.column;
        // A lower bound of zero turns "at most zero" into "exactly zero" when y = 0. The cap of
        // 1e9 leaves out columns whose upper bound is infinite or too large to give a useful
        // coefficient on y.
        if (k >= limit || !(std::fabs(store->global_lower[k]) < 1e-10) ||
            !(store->global_upper[k] <= 1e9))
            continue;
        if (pair[k] < 0) {
            pair[k] = e.binary;
            count++;
            work_counter_charge(work, 1.0);
        } else if (point[e.binary] < point[pair[k]] - 1e-6) {
            pair[k] = e.binary;
        }
    }
    work_counter_charge(work, 10.0 * store->count);
    if (count_out != nullptr) *count_out = count;
}

// Needs no point: a later entry overwrites an earlier one, so the last qualifying binary in store
// order wins, even over a pair the caller passed in.
void variable_upper_bound_pairs_any(const ImplicationStore *store, int32_t *pair, int32_t limit,
                                    WorkCounter *work) {
    for (int32_t i = 0; i < store->count; i++) {
        const ImplicationEntry &e = store->entries[i];
        if (!switch_off(e) || !unfixed_binary(store, e.binary)) continue;
        const int32_t k = e.column;
        if (k < limit && std::fabs(store->global_lower[k]) < 1e-10 &&
            store->global_upper[k] <= 1e9)
            pair[k] = e.binary;
    }
    work_counter_charge(work, 10.0 * store->count);
}

// Maps a column to a binary whose value 0 forces it to zero. The proof may take two entries, one
// for each side, or a single one when the global bound on the other side is already zero. For x in
// [0, 5], y = 0 giving x <= 0 is enough; for x in [-3, 5], x >= 0 must follow from y = 0 too.
// Columns mapped on entry are kept, and otherwise the lowest binary index wins.
int zero_forcing_binary_map(const ImplicationStore *store, int32_t *map, int32_t len) {
    EnvArray<uint8_t> le;
    EnvArray<uint8_t> ge;
    KSM_TRY(le.reserve(store->env, len));
    KSM_TRY(ge.reserve(store->env, len));
    const double *lower = store->global_lower.data();
    const double *upper = store->global_upper.data();
    const int32_t n = store->ncols + store->nrows;
    for (int32_t i = 0; i < n; i++) {
        // For a binary, head_ge starts the chain of what its value 0 implies, linked through
        // literal_next; implication_walk_literal uses the same convention.
        if (!unfixed_binary(store, i) || store->head_ge[i] < 0) continue;
        // Pass 1 clears the marks of the columns this chain may force.
        for (int32_t at = store->head_ge[i]; at >= 0; at = store->entries[at].literal_next) {
            const ImplicationEntry &e = store->entries[at];
            if (e.column < len && std::fabs(e.bound) < 1e-10 && map[e.column] < 0)
                le[e.column] = ge[e.column] = 0;
        }
        // The marks have to be cleared for the whole chain before any is set. Otherwise a "<="
        // left by one binary could combine with a ">=" of another and claim a forcing that neither
        // proves alone.
        for (int32_t at = store->head_ge[i]; at >= 0; at = store->entries[at].literal_next) {
            const ImplicationEntry &e = store->entries[at];
            const int32_t k = e.column;
            if (k >= len || !(std::fabs(e.bound) < 1e-10) || map[k] >= 0) continue;
            bool other_side_zero = false;
            if (e.sense == '<') {
                le[k] = 1;
                other_side_zero = std::fabs(lower[k]) < 1e-10;
            } else {
                ge[k] = 1;
                other_side_zero = std::fabs(upper[k]) < 1e-10;
            }
            if ((le[k] != 0 && ge[k] != 0) || other_side_zero) map[k] = i;
        }
    }
    return 0;
}

// Lists the entries that push the column onto its global upper bound (direction 1) or lower bound
// (direction -1). direction must be exactly 1 or -1, because it also scales the tolerance test.
// With an upper bound of 5 and chained bounds 5, 5, 3, the first two are candidates and the walk
// ends at the 3.
void forcing_implications_of_column(const ImplicationStore *store, int32_t *list_out,
                                    int32_t column, int32_t direction, int32_t binary_limit,
                                    int32_t *count_out) {
    const double c = direction > 0 ? store->global_upper[column] : store->global_lower[column];
    const int32_t head = direction > 0 ? store->head_ge[column] : store->head_le[column];
    int32_t count = 0;
    for (int32_t at = head; at >= 0; at = store->entries[at].chain_next) {
        const ImplicationEntry &e = store->entries[at];
        // Strongest first: once one entry falls short, the rest do too.
        if ((e.bound - c) * direction < -1e-10) break;
        if (e.binary < binary_limit && unfixed_binary(store, e.binary) &&
            std::fabs(e.bound - c) < 1e-10)
            list_out[count++] = at;
    }
    *count_out = count;
}

// Fills one array with links both ways. A switched column x holds y, or ncols + y when y = 1
// switches it off; the binary holds -2 - x, or -ncols - 2 - x; -1 means no link. With 10 columns,
// x = 3 and a complemented y = 7 give map[3] = 17 and map[7] = -15. The ranges don't overlap, so a
// reader can decode the value alone.
void switching_binary_map(const ImplicationStore *store, const double *point, int32_t *map,
                          double *best_value, int32_t *count_out, WorkCounter *work) {
    const int32_t ncols = store->ncols;
    const char *types = store->sources.types;
    for (int32_t j = 0; j < ncols; j++) map[j] = -1;
    int32_t count = 0;
    int32_t binaries = 0;
    for (int32_t j = 0; j < ncols; j++)
        if (types != nullptr && types[j] == 'B') binaries++;
    // A model with no binaries, or with nothing but binaries, keeps the map at -1 throughout.
    if (binaries > 0 && binaries < ncols) {
        for (int32_t i = 0; i < store->count; i++) {
            const ImplicationEntry &e = store->entries[i];
            if (e.binary < 0 || e.binary >= ncols || e.column >= ncols) continue;
            if (e.sense != '<' || !(e.bound < 1e-10) || !unfixed_binary(store, e.binary)) continue;
            const int32_t x = e.column;
            const int32_t y = e.binary;
            if (!(std::fabs(store->global_lower[x]) <= 1e-10)) continue;
            const int32_t literal = e.complemented != 0 ? ncols + y : y;
            const int32_t back = e.complemented != 0 ? -ncols - 2 - x : -2 - x;
            // With a point, x keeps the literal closest to switching it off and y keeps the
            // switched column with the largest value. best_value holds a literal value for x but a
            // column value for y, and it is touched only in this branch, so it may be null when
            // point is null.
            if (point != nullptr) {
                const double value = literal_value(e, point);
                if (map[x] < 0) {
                    map[x] = literal;
                    best_value[x] = value;
                    count++;
                } else if (value < best_value[x]) {
                    map[x] = literal;
                    best_value[x] = value;
                }
                if (map[y] == -1 || point[x] > best_value[y]) {
                    map[y] = back;
                    best_value[y] = point[x];
                }
            } else {
                // Without a point the first entry in store order wins in both directions. The test
                // on x is "< 0" rather than "== -1", so a literal may also replace a back link
                // stored there earlier.
                if (map[x] < 0) {
                    map[x] = literal;
                    count++;
                }
                if (map[y] == -1) map[y] = back;
            }
        }
        work_counter_charge(work, 11.0 * store->count);
    }
    if (count_out != nullptr) *count_out = count;
}

// Works from the rows, not from the stored implications: it looks for a binary y with positive
// cost whose only negative entry lies in a two-entry row d x - a y <= 0. For 2x - 6y <= 0, y = 0
// forces x to 0 and y = 1 allows x up to 3. If several binaries qualify for one x, the highest
// index stays.
void fixed_charge_pairs(const ImplicationStore *store, const FixedChargeView *view, int32_t *pair,
                        WorkCounter *work) {
    // 1e-4 less one unit in the last place.
    constexpr double MIN_COEF = 9.999999999999999e-05;
    const int32_t ncols = store->ncols;
    const char *types = store->sources.types;
    const double *lower = store->global_lower.data();
    const double *upper = store->global_upper.data();
    for (int32_t j = 0; j < ncols; j++) pair[j] = -1;
    for (int32_t y = 0; y < ncols; y++) {
        work_counter_charge(work, 12.0);
        if (types == nullptr || types[y] == 'C' || lower[y] != 0.0 || upper[y] != 1.0) continue;
        if (!(view->objective[y] > 1e-10)) continue;
        if (view->nonlinear != nullptr && view->nonlinear[y] != 0) continue;
        int32_t row = -1;
        bool usable = true;
        for (int64_t k = view->col_beg[y]; k < view->col_beg[y + 1] && usable; k++) {
            const int32_t r = view->col_row[k];
            if (view->row_sense[r] == '=') usable = false;
            // Nonnegative entries of y are passed over. A second negative entry finds row already
            // set and disqualifies y, since y would then open for more than one purpose.
            if (!usable || !(view->col_coef[k] < 0.0)) continue;
            // Only a '<' row d x - a y <= 0 forces x to 0 with y.
            usable = row < 0 && view->col_coef[k] <= -1e-6 && view->row_sense[r] == '<' &&
                     view->row_beg[r + 1] - view->row_beg[r] == 2 &&
                     std::fabs(view->rhs[r]) <= 1e-10;
            row = r;
        }
        if (!usable || row < 0) continue;
        const int64_t first = view->row_beg[row];
        // The row has exactly two entries, so the one that is not y's must be x's. Should both
        // name y, x equals y and the pair is dropped just below.
        const int64_t other = view->row_col[first] == y ? first + 1 : first;
        const int32_t x = view->row_col[other];
        const double d = view->row_coef[other];
        if (x == y) continue;
        if (types[x] != 'B' && std::fabs(lower[x]) < 1e-10 && std::fabs(upper[x]) > MIN_COEF &&
            d > MIN_COEF)
            pair[x] = y;
    }
}

// Pairs columns with switches when both are zero at the point, and the first entry found wins.
// Pairs present on entry are kept and not counted. Unlike the other pair routines it does not ask
// that the binary be unfixed, and its cap on the upper bound is 1e7.
void vub_pairs_at_zero(const ImplicationStore *store, const double *x, const int32_t *filter,
                       int32_t *pair, int32_t limit, int32_t *count_out, WorkCounter *work) {
    int32_t count = 0;
    for (int32_t i = 0; i < store->count; i++) {
        const ImplicationEntry &e = store->entries[i];
        if (!switch_off(e)) continue;
        const int32_t j = e.binary;
        const int32_t k = e.column;
        if (k >= limit || !(x[j] < 1e-10) || !(x[k] < 1e-10) || pair[k] >= 0) continue;
        if (!(std::fabs(store->global_lower[k]) < 1e-10) || !(store->global_upper[k] <= 1e7))
            continue;
        // When a filter is given, only binaries marked -1 in it may be used; it is indexed by the
        // binary, not by the column.
        if (filter != nullptr && filter[j] != -1) continue;
        pair[k] = j;
        count++;
    }
    work_counter_charge(work, 10.0 * store->count + count);
    if (count_out != nullptr) *count_out = count;
}

// Computes the least activity of a row on the condition that no listed implication pushes the
// column to its bound. Each free binary is temporarily fixed at the value that keeps its
// implication from acting: with a coefficient of 3 on y and an entry acting at y = 0, y
// contributes 3 instead of 0. A count of -1 with activity 1e100 means the push can't be avoided.
void min_activity_avoiding_forcing_literals(const ImplicationStore *store, double *lo, double *hi,
                                            const ForcingRow *row, int32_t *list,
                                            double *minact_out, int32_t *count_out,
                                            WorkCounter *work) {
    const int32_t row_len = row->len;
    const int32_t *row_cols = row->cols;
    const double *row_coefs = row->coefs;
    const int32_t column = row->column;
    const int32_t direction = row->direction;
    const int32_t binary_limit = row->binary_limit;
    const double c = direction > 0 ? store->global_upper[column] : store->global_lower[column];
    const int32_t head = direction > 0 ? store->head_ge[column] : store->head_le[column];
    int32_t listed = 0;
    bool triggered = false;
    double units = 0.0;
    for (int32_t at = head; at >= 0 && !triggered; at = store->entries[at].chain_next) {
        units += 8.0;
        const ImplicationEntry &e = store->entries[at];
        if ((e.bound - c) * direction < -1e-10) break;
        const int32_t b = e.binary;
        if (b >= binary_limit || !(std::fabs(e.bound - c) < 1e-10)) continue;
        const bool plain = e.complemented == 0;
        // The literal already has its acting value under lo and hi. This also catches a binary
        // that forces the column at both values: the first entry sets lo to 1, and the
        // complemented one then finds it there.
        if ((plain && hi[b] == 0.0) || (!plain && lo[b] == 1.0)) {
            triggered = true;
            units += 2.0;
            break;
        }
        // The bounds passed in must be exactly 0 and 1 as well as the global ones. That is what
        // lets the restore loop write back constants instead of saved values, and it keeps a
        // binary from being listed twice.
        if (lo[b] == 0.0 && hi[b] == 1.0 && unfixed_binary(store, b)) {
            if (plain)
                lo[b] = 1.0;
            else
                hi[b] = 0.0;
            list[listed++] = b;
            units += 2.0;
        }
    }
    if (triggered) {
        *minact_out = 1e100;
    } else {
        *minact_out = row_min_activity(row_len, row_cols, row_coefs, lo, hi, 1.0, work);
    }
    // Runs in the triggered case too, because bounds may have been changed before the trigger was
    // found. The caller gets lo and hi back as they were.
    for (int32_t i = 0; i < listed; i++) {
        lo[list[i]] = 0.0;
        hi[list[i]] = 1.0;
    }
    units += 3.0 * listed;
    *count_out = triggered ? -1 : listed;
    work_counter_charge(work, units);
}

// Starts a walk over what follows from fixing the binary at value; any nonzero value is taken as
// 1. Nothing is tested here, so the entries come from implication_walk_next.
void implication_walk_literal(ImplicationWalk *walk, const ImplicationStore *store,
                              int32_t binary, int32_t value) {
    *walk = ImplicationWalk{};
    walk->store = store;
    walk->owner = binary;
    walk->next = value == 0 ? store->head_ge[binary] : store->head_le[binary];
}

// Starts a walk over the implications that a new bound on the column rules out. A new upper bound
// conflicts with implied lower bounds, hence the opposite chain. With a new upper bound of 3 and
// an entry "y = 0 gives x >= 5", the entry is contradicted and y can't be 0.
void implication_walk_contradicted(ImplicationWalk *walk, const ImplicationStore *store,
                                   int32_t column, char sense, double value, double margin) {
    *walk = ImplicationWalk{};
    walk->store = store;
    walk->owner = column;
    walk->bound_chain = true;
    walk->upper = sense == '<';
    walk->value = value;
    walk->margin = margin;
    walk->next = walk->upper ? store->head_ge[column] : store->head_le[column];
}

// Returns 1 with an entry index, or 0 when the walk is over. The cursor moves on before an entry
// is handed out, so each call resumes behind the last one. walked counts the entries passed over
// as well as those returned.
int implication_walk_next(ImplicationWalk *walk, int32_t *entry) {
    const ImplicationStore *store = walk->store;
    while (walk->next >= 0) {
        const int32_t at = walk->next;
        const ImplicationEntry &e = store->entries[at];
        walk->walked++;
        if (!walk->bound_chain) {
            walk->next = e.literal_next;
            if (e.column < 0 || e.binary != walk->owner) continue;
        } else {
            const bool contradicted = walk->upper ? walk->value < e.bound - walk->margin
                                                  : walk->value > e.bound + walk->margin;
            // The chain runs from strongest to weakest, so the first entry that still agrees with
            // the new bound ends the walk. Setting next to -1 makes further calls return 0 as
            // well.
            if (!contradicted) {
                walk->next = -1;
                return 0;
            }
            walk->next = e.chain_next;
            if (e.binary < 0 || e.column != walk->owner) continue;
        }
        *entry = at;
        return 1;
    }
    return 0;
}

// Gives the bound on the binary that follows once its implication is contradicted: y >= 1 for a
// plain entry, which acts at y = 0, and y <= 0 for a complemented one.
void implication_release_bound(const ImplicationEntry &entry, char *sense, double *value) {
    *sense = entry.complemented != 0 ? '<' : '>';
    *value = entry.complemented != 0 ? 0.0 : 1.0;
}

// The search's side: the same questions asked of the search's table, with
// the model's SOS1 constraints added to the switching map.

namespace {

// Null when the search has no implication table; the callers below then fall back to an empty
// answer.
const ImplicationStore *search_store(const MipSearch *search) {
    const ImplicationTable *table = search->parts.implications;
    return table != nullptr ? table->store : nullptr;
}

// Every unfixed binary member y of an SOS1 switches off every other member
// x through the literal 1 - y, once the set pairs few enough members.
void sos_switching(const MipSearch *search, const ImplicationStore *store, const double *point,
                   int32_t *map, double *best_value, int32_t *count, WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    const int32_t ncols = store->ncols;
    double units = 0.0;
    for (int32_t k = 0; k < d->num_sos; k++) {
        // Only type 1 sets qualify: at most one member may be nonzero, so y = 1 forces the others
        // to zero from both sides. No lower bound test on x is needed here.
        if (d->sos.type[k] != 1) continue;
        const int32_t beg = d->sos.beg[k], end = d->sos.beg[k + 1];
        const int32_t members = end - beg;
        int32_t binaries = 0;
        for (int32_t p = beg; p < end; p++)
            if (unfixed_binary(store, d->sos.ind[p])) binaries++;
        const int32_t others = members - binaries;
        units += 5.0 * members;
        // Limits the pairs to 100 per member on average. A set of 5 binaries and 10 others has 50
        // pairs against a limit of 1500 and is used; 300 of each would make 90000 against 60000
        // and is skipped.
        if (others < 1 || binaries < 1 ||
            100.0 * members < static_cast<double>(others) * binaries)
            continue;
        units += 2.0 * others;
        for (int32_t q = beg; q < end; q++) {
            const int32_t x = d->sos.ind[q];
            if (unfixed_binary(store, x)) continue;
            units += 3.0 * binaries;
            for (int32_t p = beg; p < end; p++) {
                const int32_t y = d->sos.ind[p];
                if (!unfixed_binary(store, y)) continue;
                const int32_t literal = ncols + y;
                const int32_t back = -ncols - 2 - x;
                if (point != nullptr) {
                    const double value = 1.0 - point[y];
                    if (map[x] < 0) {
                        map[x] = literal;
                        best_value[x] = value;
                        (*count)++;
                    } else if (value < best_value[x]) {
                        map[x] = literal;
                        best_value[x] = value;
                    }
                    // x may be negative in an SOS1, so its magnitude is compared, unlike in the
                    // pass over the store.
                    if (map[y] == -1 || std::fabs(point[x]) > best_value[y]) {
                        map[y] = back;
                        best_value[y] = std::fabs(point[x]);
                    }
                } else {
                    if (map[x] < 0) {
                        map[x] = literal;
                        (*count)++;
                    }
                    if (map[y] == -1) map[y] = back;
                }
            }
        }
    }
    work_counter_charge(work, units);
}

}  // namespace

// The pass over the store must come first, because it resets the map; the SOS1 pass then competes
// with the links and best values it left. Without a store of matching column count the map is all
// -1 and the count 0, even if the model has SOS1 constraints.
void switching_binary_map(const MipSearch *search, const double *point, int32_t *map,
                          double *best_value, int32_t *count_out, WorkCounter *work) {
    const ModelData *d = search->header.model->data;
    const int32_t ncols = d->num_vars;
    const ImplicationStore *store = search_store(search);
    int32_t count = 0;
    if (store == nullptr || store->ncols != ncols) {
        for (int32_t j = 0; j < ncols; j++) map[j] = -1;
    } else {
        switching_binary_map(store, point, map, best_value, &count, work);
        const char *types = store->sources.types;
        int32_t binaries = 0;
        for (int32_t j = 0; j < ncols; j++)
            if (types != nullptr && types[j] == 'B') binaries++;
        if (binaries > 0 && binaries < ncols && d->num_sos > 0 && d->sos.beg != nullptr)
            sos_switching(search, store, point, map, best_value, &count, work);
    }
    if (count_out != nullptr) *count_out = count;
}

// marks first serves as the pair array, holding binary indices or -1, and is then reduced in place
// to 1 for continuous columns with a switching binary and 0 for the rest. Without a store or type
// array every mark is 0.
void implication_switch_marks(const MipSearch *search, int32_t *marks, WorkCounter *work) {
    const int32_t ncols = search->header.model->data->num_vars;
    const ImplicationStore *store = search_store(search);
    for (int32_t j = 0; j < ncols; j++) marks[j] = -1;
    if (store != nullptr && store->ncols == ncols)
        variable_upper_bound_pairs_any(store, marks, ncols, work);
    const char *types = store != nullptr ? store->sources.types : nullptr;
    for (int32_t j = 0; j < ncols; j++)
        marks[j] = marks[j] >= 0 && types != nullptr && types[j] == 'C' ? 1 : 0;
}

double branch_objective_bound(const MipSearch *search, int32_t j, char dir, double v) {
    const ImplicationStore *store = search_store(search);
    // -1e100 acts as minus infinity, a lower bound that says nothing, so callers need no separate
    // test for missing data.
    if (store == nullptr || store->cond_bound.empty()) return -1e100;
    return branch_objective_bound(store, j, dir, v);
}
