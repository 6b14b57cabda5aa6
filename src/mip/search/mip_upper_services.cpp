// The table of the upper layers' routines and its defaults, which change
// nothing.
#include "mip/search/mip_upper_services.h"

namespace {

int fixed_charge_none(MipSearch *, WorkCounter *) { return 0; }

void norel_free_none(Env *, NoRelData **data) {
    if (data != nullptr) *data = nullptr;
}

void discard_none(Env *, MipWorker *) {}

// No heuristic above the search made a state the defaults could own.
void set_partition_free_none(Env *, SetPartitionState **) {}

int oa_candidate_none(MipSearch *, const double *, int32_t, double, double, int32_t *,
                      WorkCounter *) {
    return 0;
}

const MipUpperServices kDefaults = {
    fixed_charge_none, norel_free_none, discard_none, set_partition_free_none, oa_candidate_none,
};

const MipUpperServices *library = &kDefaults;
const MipUpperServices *installed = &kDefaults;

}  // namespace

const MipUpperServices *mip_upper_services(void) { return installed; }

void mip_upper_services_set_library(const MipUpperServices *services) {
    const bool in_force = installed == library;
    library = services != nullptr ? services : &kDefaults;
    if (in_force) installed = library;
}

void mip_upper_services_install(const MipUpperServices *services) {
    installed = services != nullptr ? services : library;
}

const MipUpperServices *mip_upper_services_library(void) { return library; }

const MipUpperServices *mip_upper_services_defaults(void) { return &kDefaults; }
