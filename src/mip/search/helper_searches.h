// Helper searches and background jobs of a MIP search: searches of their
// own on the free threads that share bounds and solutions with it, and the
// background presolve and feasibility jobs the root processing starts and
// takes over at fixed points of its work.
#pragma once

#include <cstdint>

struct MipSearch;
struct Model;
struct WorkCounter;

// Starts count helper searches of the given kind on the relaxation model.
int start_helper_searches(MipSearch *search, Model *relaxation_model, int32_t kind,
                          int32_t count, WorkCounter *work);
// Takes over what the helper searches found so far, in helper order.
int collect_helper_results(MipSearch *search, WorkCounter *work);
// Frees the helper searches of one kind.
int helper_searches_free_kind(MipSearch *search, int32_t kind);
// Stops the helper searches of kinds up to max_kind.
int stop_helper_searches(MipSearch *search, Model *relaxation_model, int32_t max_kind);

// Starts the background presolve job.
int background_presolve_start(MipSearch *search, WorkCounter *work);
// Takes over the background presolve job's result: mode 0 only when the
// job has finished, 1 after stopping it just below the search's work, 2
// after waiting for its end.
int background_presolve_take(MipSearch *search, int32_t mode, WorkCounter *work);
// Starts the background feasibility job on the relaxation model.
int background_feasibility_start(MipSearch *search, Model *relaxation_model, WorkCounter *work);
// Takes over the background feasibility job's outcome (a point goes
// through the candidate check, a proof settles the status); with wait the
// job is waited for.  candidate may be null.
int helper_improve_candidate(MipSearch *search, Model *relaxation_model, const double *candidate,
                             int wait, WorkCounter *work);
