// The use of a MIP search's symmetry record at its root node.
#include "mip/symmetry/root_symmetry.h"

#include <cmath>

#include "mip/branching/mip_node.h"
#include "mip/propagation/global_bounds.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_restart.h"
#include "mip/search/mip_search.h"
#include "mip/symmetry/orbit_propagation.h"
#include "mip/symmetry/orbital_fixing.h"
#include "mip/symmetry/symmetry_install.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "runtime/errors.h"

namespace {

// Absolute, not scaled by the size of the objective. The comparisons below are written as !(x <
// VALUE_TOL), so a NaN or an infinite difference counts as a mismatch and nothing is fixed.
constexpr double VALUE_TOL = 1e-8;

// Without a type array no column counts as binary, which makes the fixing below give up.
bool is_binary(const char *types, int32_t j) { return types != nullptr && types[j] == 'B'; }

}  // namespace

int mip_symmetry_root_install(MipSearch *search, MipNode *root, int32_t orbit_columns,
                              WorkCounter *work) {
    mip_symmetry_share_orbits(search);
    const MipSymmetry *symmetry = search->symmetry.symmetry;
    if (symmetry == nullptr) return 0;
    orbital_fixing_set_node_mode(search, root, orbit_columns, work);
    // A record with only kinds 4 and 5 has still set the node mode above, but it has no generator
    // to propagate over.
    if (symmetry->orbit_generator_count <= 0) return 0;
    return symm_orbit_propagate_bounds(search, symmetry, work);
}

// Works in two phases: up to the comparison of members with count it only tests, so each earlier
// return leaves the record and the bounds alone; after it the record is dropped and the bounds
// change.
void symmetry_fix_objective_orbit(MipNode *node, WorkCounter *work) {
    MipSearch *search = node->record->search;
    const MipSymmetry *symmetry = search->symmetry.symmetry;
    const Model *model = search->header.model;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    if (symmetry == nullptr || model == nullptr || model->data == nullptr || lb == nullptr ||
        symmetry->orbit_first == nullptr)
        return;
    const ImplicationTable *table = search->parts.implications;
    if (table == nullptr || table->domain == nullptr || domain_is_infeasible(table->domain))
        return;
    const ModelData *data = model->data;
    const double bound = mip_objective_bound(search, 0);
    const double best = mip_pool_best_obj(search);
    const double step = search->objective.objective_step;
    const int32_t count = search->objective.integer_objective_nonzeros;
    // 1.-2. One step from the bound, with every objective binary at 0 or
    // every one at 1.
    if (count < 0 || !(step > 0.001) || !(std::fabs(best - (bound + step)) < VALUE_TOL)) return;
    const double objcon = data->lin.obj_con;
    const double offset = std::fabs(best - objcon);
    // With a constant of 5, step 1 and count 3, an incumbent of 5 means all at 0 and one of 8
    // means all at 1; 6 or 7 ends the attempt.
    const bool all_zero = offset < VALUE_TOL;
    if (!all_zero && !(std::fabs(best - objcon - step * count) < VALUE_TOL)) return;
    // 3.-4. The first objective column and every later one: binaries of
    // one orbit, count of them.
    const double *obj = data->lin.obj;
    const char *types = data->lin.vtype;
    const int32_t n = data->num_vars;
    int32_t first = -1;
    for (int32_t j = 0; j < n && first < 0; j++)
        if (obj[j] != 0.0) first = j;
    // The representative must still be free between 0 and 1 globally, otherwise it could not take
    // the value the incumbent does not have.
    if (first < 0 || !is_binary(types, first) || lb[first] != 0.0 || ub[first] != 1.0)
        return;
    if (!all_zero && !(std::fabs(best - (objcon + count * obj[first])) < VALUE_TOL)) return;
    const int32_t orbit = symmetry->orbit_first[first];
    int32_t members = 1;
    for (int32_t j = first + 1; j < n; j++) {
        if (obj[j] == 0.0) continue;
        if (!is_binary(types, j) || symmetry->orbit_first[j] != orbit) return;
        members++;
    }
    // A different number means the stored count does not describe these columns, so the deductions
    // from best do not hold.
    if (members != count) return;
    // 5.-6. The record goes first: these changes keep one representative
    // and must not be repeated over the orbit.
    mip_symmetry_drop(search);
    search->symmetry.symmetry_bound_changes++;
    // For three columns, an incumbent of 0,0,0 gives the fixing 1,0,0, and one of 1,1,1 gives
    // 0,1,1.
    int rc = apply_global_bound_change(search, first, all_zero ? '>' : '<', all_zero ? 1.0 : 0.0,
                                   work);
    // Stops at the first failed change or as soon as the domain is infeasible; the restart below
    // is requested either way.
    for (int32_t j = first + 1; j < n && rc == 0 && !domain_is_infeasible(table->domain); j++) {
        if (obj[j] == 0.0) continue;
        rc = apply_global_bound_change(search, j, all_zero ? '<' : '>', all_zero ? 0.0 : 1.0,
                                       work);
        search->symmetry.symmetry_bound_changes++;
    }
    if (domain_is_infeasible(table->domain)) mip_node_set_state(node, NODE_INFEASIBLE);
    // 7. The fixed model is solved again from a restart.
    mip_request_restart(search, 1);
}
