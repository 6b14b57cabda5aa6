// Helper searches and background jobs as the relaxation solve sees them.
// A helper search marks the model it runs; no search starts background
// jobs yet, so none stops a solve and a hand-over finds no job to take it.
#include "mip/relaxation/relaxation_helpers.h"

#include "mip/search/mip_search.h"
#include "model/model.h"

int relaxation_in_helper_search(const MipSearch *search) {
    const Model *model = search->header.model;
    return model != nullptr && model->links.helper_search != nullptr ? 1 : 0;
}

int relaxation_stopped_by_background_job(const MipSearch *) { return 0; }

int relaxation_helper_improve_candidate(MipSearch *, MipNode *, NodeRelaxation *,
                                        WorkCounter *) {
    return 0;
}
