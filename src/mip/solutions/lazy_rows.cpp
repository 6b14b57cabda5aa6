// The lazy-row tests of candidate points and of unbounded directions.
#include "mip/solutions/lazy_rows.h"

#include <algorithm>
#include <cmath>

#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/mip_search.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

constexpr double kViolationTol = 1e-6;

// The violation of the cut as it was added: the stored row is normalised,
// its scale multiplies it back.
double added_violation(const PoolCut *cut, const double *x) {
    // With scale 4, a stored violation of 5e-7 counts as 2e-6 and so exceeds kViolationTol, though
    // the stored figure alone would not.
    return pool_cut_violation(cut, x) * cut->scale;
}

// How far the cut's activity moves to its wrong side along the direction
// ray, against its largest coefficient, in the scale it was added in.
double ray_violation(const PoolCut *cut, const double *ray, double *largest) {
    // The right-hand side plays no part, since only the change along the direction matters. For 2x
    // - 3y <= rhs with scale 1 and ray (1, 0.5), change is 2 - 1.5 = 0.5 and largest is 3.
    double change = 0.0;
    *largest = 0.0;
    for (int32_t k = 0; k < cut->len; k++) {
        change += cut->val[k] * ray[cut->ind[k]];
        *largest = std::max(*largest, std::fabs(cut->val[k]));
    }
    const double scale = std::fabs(cut->scale);
    *largest *= scale;
    change *= cut->scale;
    // A '>' row is left when its activity falls, an '=' row when it moves either way; a negative
    // result means the ray moves away from the limit.
    if (cut->sense == '>') return -change;
    if (cut->sense == '=') return std::fabs(change);
    return change;
}

bool ray_leaves(const PoolCut *cut, const double *ray) {
    double largest = 0.0;
    const double v = ray_violation(cut, ray, &largest);
    // The strict comparison keeps a row without coefficients from being left: both sides are 0.
    return v > 1e-9 * largest;
}

// *found is set before any exit, so it reads 1 even when the row stays put or the copy fails.
int move_row(MipSearch *search, CutManager *manager, PoolCut *row, int force, int *found) {
    *found = 1;
    // The row keeps its level here, so a later call can still find and move it.
    if (force == 0 && search->root.root_lp_iterations < 0.0) return 0;
    Env *env = search->header.env;
    PoolCut *copy = nullptr;
    KSM_TRY(pool_cut_copy(env, row, &copy));
    copy->type = CUT_LAZY;
    copy->lazy = 1;
    copy->lazy_level = 0;
    // lp_row -1 and valid_node -1 make the copy count as outside the relaxation and valid in the
    // whole tree, which the lazy-pool walks below test for.
    copy->lp_row = -1;
    copy->readd = 0;
    copy->select_count = 0;
    copy->valid_node = -1.0;
    int dup = 0;
    const int rc = cut_pool_add(env, &manager->lazy, copy, 0, &dup);
    if (rc != 0) {
        pool_cut_free(env, &copy);
        return rc;
    }
    // Marked only after the add succeeded, so a failed move leaves the row waiting. Both walks of
    // the model-lazy pool skip negative levels, which keeps a row from being copied twice.
    row->lazy_level = -1;
    return 0;
}

}  // namespace

int activate_violated_lazy_rows(MipSearch *search, const double *x, int hold_level2, int force,
                                int *found) {
    *found = 0;
    if (search == nullptr || x == nullptr) return 0;
    CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    CutPoolList &list = manager->model_lazy.list;
    PoolCut *most = nullptr;
    double most_violation = kViolationTol;
    bool moved = false;
    for (int32_t i = 0; i < list.count; i++) {
        PoolCut *row = list.cuts[i];
        if (row == nullptr || row->lazy_level < 0) continue;
        const double v = added_violation(row, x);
        // Written as a negation so that a NaN violation also skips the row.
        if (!(v > kViolationTol)) continue;
        if (v > most_violation || most == nullptr) {
            most = row;
            most_violation = v;
        }
        if (row->lazy_level >= 3 || (row->lazy_level == 2 && hold_level2 == 0)) {
            KSM_TRY(move_row(search, manager, row, force, found));
            moved = true;
        }
    }
    // With two violated level 1 rows, at 0.2 and 0.5, only the second moves; if a level 3 row is
    // violated too, that one moves and both level 1 rows wait.
    if (!moved && most != nullptr) KSM_TRY(move_row(search, manager, most, force, found));
    return 0;
}

int lazy_cuts_violated(const MipSearch *search, const double *x, int outside_lp_only, double tol) {
    if (search == nullptr || x == nullptr) return 0;
    const CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    const CutPoolList &list = manager->lazy.list;
    for (int32_t i = 0; i < list.count; i++) {
        const PoolCut *cut = list.cuts[i];
        if (cut == nullptr || cut->valid_node >= 0.0) continue;
        if (outside_lp_only != 0 && cut->lp_row >= 0) continue;
        if (added_violation(cut, x) > tol) return 1;
    }
    return 0;
}

int lazy_constraints_in_use(const MipSearch *search) {
    if (search == nullptr) return 0;
    const Env *env = search->header.env;
    if (env != nullptr && env->pv.LazyConstraints != 0) return 1;
    const CutManager *manager = search->parts.cut_manager;
    // Moved rows stay in the model-lazy list, so its count does not drop as they are taken.
    return manager != nullptr && (manager->lazy.list.count > 0 || manager->model_lazy.list.count > 0)
               ? 1
               : 0;
}

int take_lazy_rows_left_by_ray(MipSearch *search, const double *ray, int *left) {
    *left = 0;
    if (search == nullptr || ray == nullptr) return 0;
    CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return 0;
    const CutPoolList &taken = manager->lazy.list;
    // The lazy pool must be counted before the waiting rows move: their copies join this same list
    // and would otherwise be counted twice.
    for (int32_t i = 0; i < taken.count; i++) {
        const PoolCut *cut = taken.cuts[i];
        if (cut == nullptr || cut->valid_node >= 0.0 || cut->lp_row >= 0) continue;
        if (ray_leaves(cut, ray)) (*left)++;
    }
    CutPoolList &waiting = manager->model_lazy.list;
    for (int32_t i = 0; i < waiting.count; i++) {
        PoolCut *row = waiting.cuts[i];
        if (row == nullptr || row->lazy_level < 0 || !ray_leaves(row, ray)) continue;
        int found = 0;
        // Force is 1, so the move does not depend on root_lp_iterations. On an error *left holds
        // the rows counted so far.
        KSM_TRY(move_row(search, manager, row, 1, &found));
        (*left)++;
    }
    return 0;
}
