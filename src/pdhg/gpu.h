// Graphics-processor entry points.  This build has no GPU support: the
// queries answer that no GPU is there, the set-up and kernel routines return
// 0 without doing anything and the void routines do nothing.  Because the
// two queries answer 0, no caller takes its device path, so the device
// kernels are never reached at run time; they let the device paths of the
// callers compile and link.
#pragma once

#include <cstddef>
#include <cstdint>

struct Env;
struct MipSearch;
struct Model;
struct PdhgState;
struct PdhgThreadCtx;
struct WorkCounter;

// Build and device queries, environment hooks.

// Whether this library was built with GPU support: 0 here.  With both an
// environment and a reason given it logs "Not a GPU build - <reason>".
int gpu_build_check(Env *env, const char *reason);
// Whether a usable GPU is present: 0 here; prints nothing.
int gpu_supported_check(Env *env, const char *reason);
// The text the version banner and the batch request insert after the
// platform name: empty here.
const char *gpu_ext_text(void);
// Clears the GPU description of a new environment.
void gpu_env_info_clear(Env *env);
// The work rate of the device work kinds: leaves the preset factor.
void gpu_work_scale(Env *env, int64_t nonzeros, double *factor);
// The barrier's device context; device_handle is the barrier's opaque handle.
int gpu_barrier_context_init(uint64_t *device_handle);
int gpu_barrier_context_free(uint64_t *device_handle);
// The feasibility-jump heuristic on the device at the root of a MIP search.
int gpu_feasjump_run(MipSearch *search, WorkCounter *work);

// PDHG device hooks; every status is 0 here.  Vectors are device memory,
// stream the state's device stream.

int gpu_pdhg_setup(Model *model, PdhgState *state);
int gpu_pdhg_release(Model *model, PdhgState *state);
// out = A x and out = A^T y with the matrix held on the device.
int gpu_pdhg_ax(Env *env, PdhgState *state, const double *x, double *out);
int gpu_pdhg_aty(Env *env, PdhgState *state, const double *y, double *out);
// One whole iteration on the device.
void gpu_pdhg_iterate(PdhgState *state, PdhgThreadCtx *ctx, WorkCounter *work);
// The primal update of a step; first and third may be null.
int gpu_pdhg_primal_update(double *first, double *second, double *third, double *fourth);
// The dual update of a step, with a value held on the device.
int gpu_pdhg_dual_update(double *first, double *second, double *third, const double *device_value);
// Residual terms of an evaluation delivered to the host.
int gpu_pdhg_primal_residual(PdhgState *state, const double *x, const double *ax, double *first,
                             double *second, double *third);
int gpu_pdhg_dual_residual(PdhgState *state, const double *y, const double *aty, double *first,
                           double *second, double *third);
// Per-column, then per-row, bound-gap products written to the scratch.
int gpu_pdhg_bound_gap_cols(PdhgState *state, const double *x, const double *rc, void *scratch);
int gpu_pdhg_bound_gap_rows(PdhgState *state, const double *y, void *scratch);
// Partial dot products / squared distances in one 1024-entry block.
int gpu_vector_dot_blocks(int64_t n, const double *x, const double *y, void *block, double *result,
                          uint64_t stream);
int gpu_vector_distance_blocks(int64_t n, const double *x, const double *y, void *block,
                               double *result, uint64_t stream);
// Averaging weights w = (k + 1) / (k + 2) and 1 - w kept on the device; k
// restarts at 0 on reset.
int gpu_pdhg_average_weights(void *unused, double *weight, double *complement, int reset);
int gpu_pdhg_average_update(double *average, const double *weight_pair);
// Streams and copies.
int gpu_stream_sync(uint64_t stream);
int gpu_copy_to_device(void *destination, const void *source, size_t bytes, uint64_t stream);
int gpu_copy_on_device(void *destination, const void *source, size_t bytes, uint64_t stream);
int gpu_copy_to_host(void *destination, const void *source, size_t bytes, uint64_t stream);
// Vector kernels: v := factor v; y := a x + b y; norm, sum and dot on the host.
int gpu_vector_scale(double *v, double factor, int64_t n, uint64_t stream);
int gpu_vector_axpby(double *y, double a, const double *x, double b);
int gpu_vector_norm(const double *v, void *scratch, int64_t n, double *result, uint64_t stream);
int gpu_vector_sum(const double *v, void *scratch, int64_t n, double *result, uint64_t stream);
int gpu_vector_dot(const double *x, const double *y, void *scratch, int64_t n, double *result,
                   uint64_t stream);

// The power iteration of the step-size estimation on the device path:
// *budget in: iterations allowed, out: done; *tolerance in: residual asked
// for, out: reached; *estimate: the largest singular value.  0 or the first
// nonzero hook status.
int pdhg_power_iteration_device(Model *model, PdhgState *state, int *budget, double *tolerance,
                                double *estimate, WorkCounter *work);
