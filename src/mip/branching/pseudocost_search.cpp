// The pseudocost table as a search and the distributed optimizer reach
// it: sharing over the search's symmetry orbits, and the exchange of the
// table of the search kept on a model.
#include "mip/branching/pseudocost.h"

#include "mip/search/mip_search.h"
#include "mip/search/symmetry_orbits.h"
#include "model/model.h"
#include "runtime/errors.h"

namespace {

// The table of the innermost search of the search kept on model (or on
// its presolved model); null when a link is missing.
PseudocostTable *kept_table(Model *model) {
    if (model == nullptr) return nullptr;
    MipSearch *search = model->mip_search;
    if (search == nullptr && model->presolve_link.presolved != nullptr)
        search = model->presolve_link.presolved->mip_search;
    if (search == nullptr) return nullptr;
    MipSearch *active = search->links.active != nullptr ? search->links.active : search;
    return active->parts.pseudocosts[0];
}

}  // namespace

int pseudocost_share_orbits(Env *env, const MipSearch *search, PseudocostTable *table) {
    if (search == nullptr || table == nullptr) return ERR_NULL_ARGUMENT;
    const MipSymmetry *symmetry = search->symmetry.symmetry;
    const Model *model = search->header.model;
    const int32_t columns = model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
    if (symmetry == nullptr || mip_symmetry_orbit_count(symmetry, columns) < 1) return 0;
    return pseudocost_table_share_orbits(env, table, mip_symmetry_orbit_of(symmetry, columns));
}

int pseudocost_export(Model *model, int32_t *out_reliability, int32_t *out_mode,
                      double *out_iterations, int32_t *counts, double *sums) {
    const PseudocostTable *table = kept_table(model);
    if (table == nullptr) return ERR_DATA_NOT_AVAILABLE;
    pseudocost_export_table(table, out_reliability, out_mode, out_iterations, counts, sums);
    return 0;
}

int pseudocost_import(Model *model, int32_t num_cols, int32_t reliability, int32_t mode,
                      double iterations, const int32_t *counts, const double *sums) {
    PseudocostTable *table = kept_table(model);
    if (table == nullptr) return ERR_DATA_NOT_AVAILABLE;
    return pseudocost_import_table(table, num_cols, reliability, mode, iterations, counts, sums);
}
