// The search's symmetry record as its implication store and its presolve
// read it.
#include "mip/symmetry/symmetry_install.h"

#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip/search/symmetry_orbits.h"
#include "mip/symmetry/symmetry_records.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/env_array.h"

namespace {

// A missing model or missing model data counts as zero columns.
int32_t search_columns(const MipSearch *search) {
    const Model *model = search->header.model;
    return model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
}

ImplicationStore *search_store(MipSearch *search) {
    ImplicationTable *table = search->parts.implications;
    return table != nullptr ? table->store : nullptr;
}

}  // namespace

// Reads the record from the search itself, so the caller must set or clear
// search->symmetry.symmetry first. The store receives pointers into the record's buffer, not
// copies, and this has to run again before that buffer goes away.
void mip_symmetry_share_orbits(MipSearch *search) {
    ImplicationStore *store = search_store(search);
    if (store == nullptr) return;
    ImplicationSources &s = store->sources;
    const MipSymmetry *symmetry = search->symmetry.symmetry;
    const int32_t n = search_columns(search);
    const int32_t orbits = mip_symmetry_orbit_count(symmetry, n);
    s.symmetry_count = orbits;
    s.orbit_of = orbits > 0 ? symmetry->orbit_first : nullptr;
    s.orbit_members = orbits > 0 ? symmetry->orbit_order : nullptr;
    // orbit_order holds one entry per column, so its length is the column count n, not the number
    // of orbits.
    s.orbit_member_count = orbits > 0 ? n : 0;
}

void mip_symmetry_drop(MipSearch *search) {
    MipSymmetry *symmetry = search->symmetry.symmetry;
    // Clearing the pointer first makes the sharing call below find no record and empty the store's
    // orbit fields. Only then may the buffer be freed, as the store and presolve_data both point
    // into it.
    search->symmetry.symmetry = nullptr;
    mip_symmetry_share_orbits(search);
    search->symmetry.presolve_data = MipSymmetryData{};
    mip_symmetry_data_free(search->header.env, &symmetry);
}

void mip_symmetry_presolve_view(MipSearch *search, MipPresolveView *view) {
    MipSymmetry *symmetry = search->symmetry.symmetry;
    MipSymmetryData &data = search->symmetry.presolve_data;
    // Everything is emptied before the first return, so an early exit leaves no pointers from a
    // previous call.
    data = MipSymmetryData{};
    view->symmetry_entries = 0;
    view->symmetry_orbit = nullptr;
    view->symmetry_data = nullptr;
    if (symmetry == nullptr || symmetry->generator_count <= 0) return;
    // Presolve gets a copy of the kinds (it clears the kinds of entries it
    // drops); without memory for it the view carries no symmetry.
    EnvArray<int32_t> &kinds = search->symmetry.presolve_kinds;
    if (kinds.resize(search->header.env, symmetry->generator_count) != 0) return;
    for (int32_t g = 0; g < symmetry->generator_count; g++) kinds[g] = symmetry->generator_kind[g];
    data.num_sym_entries = symmetry->generator_count;
    // The kind-2 generators come first in the record, so this count marks where cycle storage ends
    // and pairs begin.
    data.num_lead_entries = symmetry->cycle_generator_count;
    data.sym_entry_kind = kinds.data();
    // Starts and columns are borrowed, unlike the kinds: an edit made through them changes the
    // record, and the view is valid only while the record lives.
    data.sym_entry_beg = symmetry->generator_start;
    data.sym_pairs = symmetry->members;
    view->symmetry_entries = symmetry->generator_count;
    view->symmetry_orbit = symmetry->orbit_first;
    view->symmetry_data = &data;
}
