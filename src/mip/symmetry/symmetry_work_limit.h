// The work limit of each stage of the MIP symmetry detection, set on the
// detection's Timer from the size of the search's model, the work the
// search has done and the progress of the detection, so that where a
// stage stops does not depend on the clock.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct Timer;

// The size figures of the search's model that the limit grows with: rows
// (linear, SOS, quadratic and bilinear constraints), columns, and
// nonzeros (linear, SOS members, twice the quadratic objective terms, the
// quadratic constraints' linear plus twice their quadratic terms, the
// bilinear rows' entries plus two per row).
struct SymmModelSize {
    double rows = 0.0;
    double cols = 0.0;
    double nonzeros = 0.0;
};
SymmModelSize symm_model_size(const MipSearch *search);

// Sets the Timer's limit for the coming stage in the automatic symmetry
// modes (search symmetry mode below 0); an explicit mode keeps the limit
// the Timer has.  With reduced_budget the base is 2% of the search's work
// plus 1e6, else the larger of 20% plus 1e6 and a size term, ten times
// more for an all-binary model.  The counts a, b, c (positive) and d
// measure the detection's progress: the base is scaled by a factor that
// starts at 10 and falls with them.  The main model gets 1e8 more than a
// sub-MIP, the root processing's mode -2 ten times more, and the stage's
// own estimate e is taken off.  A limit of exactly 0 is set as -1
// (expired), since 0 would mean none.
void symm_detection_set_limit(Env *env, MipSearch *search, int reduced_budget, int all_binary,
                              int32_t a, int32_t b, int32_t c, int32_t d, double e,
                              Timer *timer);
