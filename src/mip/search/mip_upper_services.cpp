// The table of heuristic entry points and its defaults, which report that
// nothing was found: the search then goes on as if every heuristic had run
// without result.
#include "mip/search/mip_upper_services.h"

#include "model/model.h"

namespace {

int no_incumbent_none(MipNode *, MipWorker *, int32_t, int32_t, Timer *, double *,
                      WorkCounter *) {
    return 0;
}

int node_heuristics_none(MipNode *, MipWorker *, NodeRelaxation *, double, double, int32_t,
                         int32_t *, const int32_t *, int32_t *, double *, Timer *, Timer *,
                         double *, WorkCounter *) {
    return 0;
}

int norel_tree_none(Env *, MipSearch *, int32_t, WorkCounter *) { return 0; }

int norel_timed_none(MipSearch *, Model *, Timer *, double *, int32_t, double, int32_t, void *,
                     WorkCounter *) {
    return 0;
}

void adapt_frequency_none(MipSearch *, int32_t, int32_t, double) {}

int repair_none(MipSearch *, double *, double, double *out_obj, WorkCounter *) {
    *out_obj = 1e101;
    return 0;
}

int fixed_charge_none(MipSearch *, WorkCounter *) { return 0; }

void norel_free_none(Env *, NoRelData **data) {
    if (data != nullptr) *data = nullptr;
}

int gpu_feas_jump_none(MipSearch *, WorkCounter *) { return 0; }

int partition_none(MipNode *, int32_t, WorkCounter *) { return 0; }

int around_incumbent_none(MipNode *, MipWorker *, WorkCounter *) { return 0; }

void discard_none(Env *, MipWorker *) {}

// No heuristic above the search made a state the defaults could own.
void set_partition_free_none(Env *, SetPartitionState **) {}

int restart_fixing_none(MipNode *, double, double, WorkCounter *) { return 0; }

int lp_point_fixing_none(MipNode *, MipWorker *, NodeRelaxation *, double *, WorkCounter *) {
    return 0;
}

// A walk that moves nothing: its best point is its start, which callers
// read whatever the score.
int shift_walk_none(Model *model, uint64_t *, double *point, const char *, const double *,
                    const double *, double, double *best_point, int32_t *best_score, int32_t,
                    Timer *, WorkCounter *) {
    if (best_score != nullptr) *best_score = 2000000000;
    if (best_point != nullptr && point != nullptr && model != nullptr && model->data != nullptr)
        for (int32_t j = 0; j < model->data->num_vars; j++) best_point[j] = point[j];
    return 0;
}

int fix_list_none(int32_t, MipNode *, int32_t, int32_t *, double *, int32_t, double, double,
                  WorkCounter *) {
    return 0;
}

int oa_candidate_none(MipSearch *, const double *, int32_t, double, double, int32_t *,
                      WorkCounter *) {
    return 0;
}

const MipUpperServices kDefaults = {
    no_incumbent_none, node_heuristics_none, norel_tree_none,   norel_timed_none,
    adapt_frequency_none, repair_none,      fixed_charge_none, norel_free_none,
    gpu_feas_jump_none, partition_none,
    around_incumbent_none, discard_none,
    set_partition_free_none,
    restart_fixing_none,
    lp_point_fixing_none,
    shift_walk_none,
    fix_list_none,
    oa_candidate_none,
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
