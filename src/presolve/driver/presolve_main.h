// The full presolve of mixed-integer, quadratic and nonlinear models
// (continuous linear models go through presolve_lp, presolve/presolve_lp.h).
//
// Every entry leaves the model's PresolveLink holding the ReductionLog and
// the presolved model when its result is 0 and *status 0.  *status
// receives a status when presolve itself decides the model or stops on a
// limit: 3 infeasible, 4 infeasible or unbounded, 5 unbounded, 9 time
// limit, 11 interrupted, 16 work limit, 17 memory limit; the presolved
// model is then destroyed and only the log (with its status) remains.
// The result is 0 or an error code (10001, 10020 for a quadratic
// objective that is not PSD, 10021 for non-convex quadratic equalities, or
// the code of a reduction or of the user callback); *status is 0 then.
//
// The model's data must be current (pending updates applied).  Presolve
// changes AggFill, NonConvex, KEST_PAR_PREQSUBST and KEST_PAR_AGEQ of the
// model's own Env for the duration of the call (restored on every path),
// so no other thread may presolve with that Env meanwhile.
#pragma once

#include <cstdint>

struct PresolvePassTable;
struct MipSearch;
struct Model;
struct WorkCounter;

// The presolve of the optimize paths (and of the searches and heuristics
// that presolve sub-models): a presolved model that no longer needs the
// MIP machinery is still marked to be solved as a MIP.  probe_level is the
// probing level (KEST_PAR_PREPROBE, or 0 or 1 for sub-models); search is
// the MIP search presolve runs in, or null.
int presolve_run(Model *model, int probe_level, MipSearch *search, WorkCounter *counter,
                 int *status);
// The presolve of the presolved-model interface and the continuous-model
// driver: the presolved model keeps its own class.
int presolve_run_api(Model *model, int probe_level, MipSearch *search, WorkCounter *counter,
                     int *status);

// Runs the main loop and, when its first run flags a known failure of
// aggressive substitution (a quadratic matrix made non-PSD by
// substitutions, or a presolved model of bad numerics after equality
// aggregation), runs it once more with those substitutions off.  AggFill
// -1 is read as 0 for the call.
int presolve_with_retry(Model *model, int probe_level, MipSearch *search, int keep_as_mip,
                        WorkCounter *counter, int *status);
// The same with the reductions of the given table.
int presolve_with_retry_using(Model *model, int probe_level, MipSearch *search, int keep_as_mip,
                              WorkCounter *counter, int *status, const PresolvePassTable *passes);

// One run of the main loop.  *q_retry is set when the run failed with
// 10020 or 10021 after substitutions into quadratic terms that may have
// caused it; *numeric_retry when it succeeded but equality aggregation
// left a presolved model with bad coefficient statistics.
int presolve_main(Model *model, int probe_level, MipSearch *search, int keep_as_mip,
                  WorkCounter *counter, int *status, int *q_retry, int *numeric_retry);
// The same with the reductions of the given table.
int presolve_main_with(Model *model, int probe_level, MipSearch *search, int keep_as_mip,
                       WorkCounter *counter, int *status, int *q_retry, int *numeric_retry,
                       const PresolvePassTable *passes);
