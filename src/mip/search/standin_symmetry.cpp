// Symmetry before its detection exists: no search finds orbits, so no
// record and no entry is ever made and there is nothing to free.
#include "mip/search/mip_symmetry.h"

void mip_symmetry_data_free(Env *env, MipSymmetryData **data) {
    (void)env;
    if (data != nullptr) *data = nullptr;
}

void symmetry_list_free(Env *env, SymmetryEntry **list) {
    (void)env;
    if (list != nullptr) *list = nullptr;
}

int mip_detect_symmetry(MipSearch *search, int allow, int *found, int32_t *generators,
                        int32_t *orbit_columns, WorkCounter *work) {
    (void)search;
    (void)allow;
    (void)work;
    *found = 0;
    *generators = 0;
    *orbit_columns = 0;
    return 0;
}
