// One run of the PDHG method on an LP model: the optional symmetry
// reduction (and presolve of the reduced model), the scaling of the model
// data with an optional saved copy of the unscaled values, the device
// check, the run state with its vectors, bound strengthening on the run's
// own bound copies, the thread team (thread 0 is the caller), the solution
// and summary lines, the clean-up and the map back through the reduction.
#pragma once

#include <cstdint>

struct Model;
struct PdhgState;
struct PdhgDeviceEstimate;
struct WorkCounter;

// Threads of a run: one below this many nonzeros.
constexpr int64_t PDHG_SINGLE_THREAD_NONZEROS = 150001;

// Solves the LP model (status 1, solution records reset) and leaves the
// result in its SolutionVectors and status.  0, 10001, 10033 when the
// device is required but not available, or the error of a called routine.
int pdhg_run(Model *model, WorkCounter *counter);

// Puts the saved unscaled data (*saved: nz matrix values, n lower bounds,
// n upper bounds, n objective coefficients, m right-hand sides) back into
// the model data, scaled again by its factors rounded to powers of two,
// so that unscaling gives the saved values exactly.  Frees the copy and
// nulls *saved in every case; a null *saved does nothing.
void pdhg_restore_saved_data(Model *model, double **saved);

// One bound-strengthening pass over the rows of the model's row-wise copy,
// tightening the state's lower and upper bound copies in row order.
void pdhg_strengthen_bounds(Model *model, PdhgState *state, WorkCounter *counter);

// The device memory sizes of a model with m rows, n columns and nz
// nonzeros: 8m + 12nz + 20n, 12nz + 24m + 8n, 48n and 41m; the other
// fields of the record are zero.
void pdhg_device_memory_estimate(int32_t m, int32_t n, int64_t nz, PdhgDeviceEstimate *out);
