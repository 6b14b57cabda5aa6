// This build runs on processors only: the GPU queries answer no, the GPU
// description stays empty, the GPU work factor is left as given and every
// device hook returns 0 without doing anything.
#include "pdhg/gpu.h"

#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "pdhg/pdhg_state.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"

// Supplies the processor-only side of the GPU interface, so that callers with device paths still
// link. Output arguments of the device hooks keep whatever the caller put in them, so a status of
// 0 says nothing about a result being there. The one routine with real control flow is the power
// iteration near the end: it drives the product, copy and vector hooks in a fixed order on vectors
// held in the PDHG state. The exported C functions forward to the query functions.
void gpu_env_info_clear(Env *env) {
    EnvMachine &machine = env->machine;
    machine.gpu_present = 0;
    // Writing the first byte alone makes each text an empty C string; the bytes behind it keep
    // their old content.
    machine.gpu_name[0] = '\0';
    machine.gpu_text[0] = '\0';
    machine.gpu_cuda_major = 0;
    machine.gpu_cuda_minor = 0;
    machine.gpu_compute_major = 0;
    machine.gpu_compute_minor = 0;
    machine.gpu_driver_version = 0;
}

// The factor is neither read nor written, so the caller has to preset it before the call.
void gpu_work_scale(Env *env, int64_t nonzeros, double *factor) {
    (void)env;
    (void)nonzeros;
    (void)factor;
}

int gpu_build_check(Env *env, const char *reason) {
    // The %s needs a real string, hence the test of reason; the answer is the same with or without
    // the log line.
    if (env != nullptr && reason != nullptr) log_printf(env, "Not a GPU build - %s\n", reason);
    return 0;
}

int gpu_supported_check(Env *env, const char *reason) {
    (void)env;
    (void)reason;
    return 0;
}

const char *gpu_ext_text(void) { return ""; }

// The handle keeps its value, so a caller that looks at it afterwards must have initialized it.
int gpu_barrier_context_init(uint64_t *device_handle) {
    (void)device_handle;
    return 0;
}

int gpu_barrier_context_free(uint64_t *device_handle) {
    (void)device_handle;
    return 0;
}

int gpu_feasjump_run(MipSearch *search, WorkCounter *work) {
    (void)search;
    (void)work;
    return 0;
}

int gpu_pdhg_setup(Model *model, PdhgState *state) {
    (void)model;
    (void)state;
    return 0;
}

int gpu_pdhg_release(Model *model, PdhgState *state) {
    (void)model;
    (void)state;
    return 0;
}

int gpu_pdhg_ax(Env *env, PdhgState *state, const double *x, double *out) {
    (void)env;
    (void)state;
    (void)x;
    (void)out;
    return 0;
}

int gpu_pdhg_aty(Env *env, PdhgState *state, const double *y, double *out) {
    (void)env;
    (void)state;
    (void)y;
    (void)out;
    return 0;
}

void gpu_pdhg_iterate(PdhgState *state, PdhgThreadCtx *ctx, WorkCounter *work) {
    (void)state;
    (void)ctx;
    (void)work;
}

int gpu_pdhg_primal_update(double *first, double *second, double *third, double *fourth) {
    (void)first;
    (void)second;
    (void)third;
    (void)fourth;
    return 0;
}

int gpu_pdhg_dual_update(double *first, double *second, double *third, const double *device_value) {
    (void)first;
    (void)second;
    (void)third;
    (void)device_value;
    return 0;
}

int gpu_pdhg_primal_residual(PdhgState *state, const double *x, const double *ax, double *first,
                             double *second, double *third) {
    (void)state;
    (void)x;
    (void)ax;
    (void)first;
    (void)second;
    (void)third;
    return 0;
}

int gpu_pdhg_dual_residual(PdhgState *state, const double *y, const double *aty, double *first,
                           double *second, double *third) {
    (void)state;
    (void)y;
    (void)aty;
    (void)first;
    (void)second;
    (void)third;
    return 0;
}

int gpu_pdhg_bound_gap_cols(PdhgState *state, const double *x, const double *rc, void *scratch) {
    (void)state;
    (void)x;
    (void)rc;
    (void)scratch;
    return 0;
}

int gpu_pdhg_bound_gap_rows(PdhgState *state, const double *y, void *scratch) {
    (void)state;
    (void)y;
    (void)scratch;
    return 0;
}

int gpu_vector_dot_blocks(int64_t n, const double *x, const double *y, void *block, double *result,
                          uint64_t stream) {
    (void)n;
    (void)x;
    (void)y;
    (void)block;
    (void)result;
    (void)stream;
    return 0;
}

int gpu_vector_distance_blocks(int64_t n, const double *x, const double *y, void *block,
                               double *result, uint64_t stream) {
    (void)n;
    (void)x;
    (void)y;
    (void)block;
    (void)result;
    (void)stream;
    return 0;
}

int gpu_pdhg_average_weights(void *unused, double *weight, double *complement, int reset) {
    (void)unused;
    (void)weight;
    (void)complement;
    (void)reset;
    return 0;
}

int gpu_pdhg_average_update(double *average, const double *weight_pair) {
    (void)average;
    (void)weight_pair;
    return 0;
}

int gpu_stream_sync(uint64_t stream) {
    (void)stream;
    return 0;
}

int gpu_copy_to_device(void *destination, const void *source, size_t bytes, uint64_t stream) {
    (void)destination;
    (void)source;
    (void)bytes;
    (void)stream;
    return 0;
}

int gpu_copy_on_device(void *destination, const void *source, size_t bytes, uint64_t stream) {
    (void)destination;
    (void)source;
    (void)bytes;
    (void)stream;
    return 0;
}

int gpu_copy_to_host(void *destination, const void *source, size_t bytes, uint64_t stream) {
    (void)destination;
    (void)source;
    (void)bytes;
    (void)stream;
    return 0;
}

int gpu_vector_scale(double *v, double factor, int64_t n, uint64_t stream) {
    (void)v;
    (void)factor;
    (void)n;
    (void)stream;
    return 0;
}

int gpu_vector_axpby(double *y, double a, const double *x, double b) {
    (void)y;
    (void)a;
    (void)x;
    (void)b;
    return 0;
}

// *result is not written here, so callers must initialize it, as the power iteration does with nu
// and e.
int gpu_vector_norm(const double *v, void *scratch, int64_t n, double *result, uint64_t stream) {
    (void)v;
    (void)scratch;
    (void)n;
    (void)result;
    (void)stream;
    return 0;
}

int gpu_vector_sum(const double *v, void *scratch, int64_t n, double *result, uint64_t stream) {
    (void)v;
    (void)scratch;
    (void)n;
    (void)result;
    (void)stream;
    return 0;
}

int gpu_vector_dot(const double *x, const double *y, void *scratch, int64_t n, double *result,
                   uint64_t stream) {
    (void)x;
    (void)y;
    (void)scratch;
    (void)n;
    (void)result;
    (void)stream;
    return 0;
}

// The power iteration of the device path: runs k product pairs between
// normalizations, k growing with the iterations done and shrinking when the
// estimate still moves, until the residual reaches the tolerance or the
// budget is spent.
int pdhg_power_iteration_device(Model *model, PdhgState *state, int *budget, double *tolerance,
                                double *estimate, WorkCounter *work) {
    (void)work;
    const int allowed = *budget;
    // Without a budget neither model nor state is touched. The estimate 1e50 is the square root of
    // 1e100, the starting value of rho below, so it matches the answer of a loop whose rho was
    // never updated.
    if (allowed < 1) {
        *budget = 0;
        *tolerance = 1e100;
        *estimate = 1e50;
        return 0;
    }
    Env *env = model->env;
    const int64_t m = model->data->num_constrs;
    const uint64_t stream = state->device_stream;
    double *s = state->device_power_vector;
    double *v = state->device_work_vector;
    // The work vector holds m row entries followed by the column-space vector u, so it must be
    // long enough for both. The test avoids pointer arithmetic on null.
    double *u = v != nullptr ? v + m : nullptr;
    void *scratch = state->device_scratch;
    const double goal = *tolerance;
    // The huge start of e lets the first pass run for any goal up to 1e100, and the huge rho gives
    // a cap of 0 extra products until a real estimate exists.
    double rho = 1e100, e = 1e100;
    int done = 0;
    while (e >= goal) {
        // Extra product pairs are a tenth of those done: none while done is below 10, 1 at 10, 5
        // at 50.
        int k = int(std::floor(0.1 * done));
        if (allowed - done < k) k = allowed - done;
        if (rho > 0.0 && std::fabs(std::log10(rho)) > 0.01) {
            // Each unnormalized pair scales s by roughly rho, so the cap holds the total change
            // near 40 decimal orders, against overflow and underflow. With rho = 100 the logarithm
            // is 2 and the cap 20, since 100^20 = 1e40. Close to 1 the scaling is harmless, and
            // the test above also avoids dividing by a logarithm near 0.
            const int cap = int(std::floor(40.0 / std::fabs(std::log10(rho))));
            if (cap < k) k = cap;
        }
        if (rho <= 0.0) k = 0;
        for (int r = 0; r < k; r++) {
            KSM_TRY(gpu_pdhg_aty(env, state, s, u));
            KSM_TRY(gpu_pdhg_ax(env, state, u, s));
        }
        double nu = 0.0;
        // The iterate stays in s, which carries it into the next pass; v is a copy to normalize
        // and later to overwrite with the residual.
        KSM_TRY(gpu_copy_on_device(v, s, sizeof(double) * size_t(m), stream));
        KSM_TRY(gpu_vector_norm(v, scratch, m, &nu, stream));
        // A zero vector gets the factor 0 instead of a division by zero.
        KSM_TRY(gpu_vector_scale(v, nu != 0.0 ? 1.0 / nu : 0.0, m, stream));
        KSM_TRY(gpu_pdhg_aty(env, state, v, u));
        KSM_TRY(gpu_pdhg_ax(env, state, u, s));
        // As v has unit length and s is now A A^T v, this product is the Rayleigh quotient of A
        // A^T; its square root is the singular value estimate returned.
        KSM_TRY(gpu_vector_dot(s, v, scratch, m, &rho, stream));
        // Turns v into s - rho v, whose norm e is the eigenvector residual, so rho must be
        // computed before v is overwritten.
        KSM_TRY(gpu_vector_axpby(v, 1.0, s, -rho));
        KSM_TRY(gpu_vector_norm(v, scratch, m, &e, stream));
        poll_user_callback(env, nullptr);
        // Counts the k unnormalized pairs plus the measured one.
        done += k + 1;
        if (done >= allowed) break;
    }
    *budget = done;
    *tolerance = e;
    *estimate = std::sqrt(rho > 0.0 ? rho : 0.0);
    return 0;
}

extern "C" {

// Null arguments keep this query from logging.
KSM_API int KSMisgpubuild(void) { return gpu_build_check(nullptr, nullptr); }

KSM_API int KSMisgpusupported(KSMenv *env) { return gpu_supported_check(env, nullptr); }

KSM_API const char *KSMgetgpuext(void) { return gpu_ext_text(); }

}  // extern "C"
