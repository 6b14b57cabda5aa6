// The MIP starts a host gives with a model (the Start attribute and the
// start vectors), processed before the search.
#pragma once

struct Model;

// Checks, completes and stores the model's MIP starts in its solution
// store; force is the saved KEST_PAR_FORCESTART.  0 or an error code.
int process_mip_starts(Model *model, int force);
