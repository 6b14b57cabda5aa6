// The MIP starts of a model (the Start attribute and the start vectors a
// host gives, and the final point of the model's previous MIP run),
// processed before the search.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Checks, completes and stores the model's MIP starts in its solution
// store: the user's starts in order, then the final incumbent of the
// model's previous MIP run (Model::final_solution), never forced and with
// its continuous values dropped unless StartNodeLimit keeps them.  force
// is the saved KEST_PAR_FORCESTART, work the run's counter (the
// completion sub-MIPs count on it).  0 or an error code.
int process_mip_starts(Model *model, int force, WorkCounter *work);

// Normalises a start vector of count values in place: entries of 1e101
// stay undefined; binary, integer and semi-integer values are rounded to
// floor(v + 0.5); a semi-continuous or semi-integer value becomes 0 when
// ub - lb < -1e-10, else, when lb > 1e-10, 0 if v < lb / 2 and max(v, lb)
// otherwise, else, when ub < -1e-10, 0 if v > ub / 2 and min(v, ub)
// otherwise.  With drop_continuous set, continuous entries become
// undefined.  *has_undefined (may be null) tells whether any entry is
// undefined afterwards.
void mip_start_normalize(double *point, const double *lb, const double *ub, const char *types,
                         int32_t count, int drop_continuous, int *has_undefined);
