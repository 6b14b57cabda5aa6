// The IIS of an infeasible model: the exported KSMcomputeIIS and the
// driver that picks the algorithm for the model's kind.
#pragma once

struct Model;
struct WorkCounter;

// Computes the IIS of the model (updates applied) into its IisResult with
// the algorithm its kind needs, inside the optimize bracket (run time and
// work on the model).  Also called by optimize for an ".ilp" result file.
// Returns 0 (also after a limit stop) or the algorithm's error code.
int iis_driver(Model *model);

// The IIS that tests sub-models, for every model kind: MIP-like and
// quadratically constrained models, IISMethod 1 and KEST_PAR_FORCEMIP 1.
int iis_mip_based(Model *model, WorkCounter *counter);
