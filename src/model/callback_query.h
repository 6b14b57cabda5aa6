// Progress queries inside a user callback: the what-code table (type and
// shape of every code) and the answering routine behind KSMcbget.
#pragma once

#include <cstdint>

struct CallbackContext;

// Result types of the what codes.
constexpr int CB_TYPE_INT = 1;
constexpr int CB_TYPE_DOUBLE = 2;
constexpr int CB_TYPE_STRING = 3;

// Progress records that the solvers hand over as where data (where 7 and
// 11) or keep in the context (presolve_progress, where 1).  Where 9 hands
// six int32 counters: constraints minimum, bounds minimum, constraints
// maximum, bounds maximum, constraints guess, bounds guess.
struct CallbackPresolveProgress {
    int32_t cols_removed;
    int32_t rows_removed;
    int32_t sense_changed;  // inequalities changed to equalities
    int32_t bounds_tightened;
    int32_t coefs_changed;
};

struct CallbackBarrierProgress {
    int32_t iterations;
    double sense;  // +1 or -1: the objectives are reported times it
    double primal_obj;
    double dual_obj;
    double primal_residual[2];  // the primal infeasibility is their 2-norm
    double dual_infeas;
    double complementarity;
};

struct CallbackNlBarrierProgress {
    int32_t iterations;
    double objective;
    double primal_residual;
    double dual_residual;
    double complementarity;
};

// Type (CB_TYPE_*) and array flag (1: one double per variable) of a what
// code; 0, or 10011 for an unknown code (nothing written then).
int callback_what_info(int what, int *type, int *array);
// Answers a what code for the where point in progress of ctx, writing the
// result in the type callback_what_info gives.  0; 10011 for a null
// context, a code of another where point, missing data or an unknown code;
// 10005 when a solution is asked for and there is none; 10001.
int callback_get_info(CallbackContext *ctx, int what, void *result);
// Slot of what codes 9001 to 9006 among the six IIS counters; -1 for any
// other code.
int callback_iis_what_slot(int what);
