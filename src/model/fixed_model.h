// The fixed model of a MIP-like model: the continuous model that remains
// when every discrete decision is frozen at the values of a solution.
#pragma once

#include <cstdint>

struct Env;
struct Model;

// Flag bits of the per-variable word built by fixed_model_mark_vars; any
// non-zero word fixes the variable.
enum : int32_t {
    FIXED_MARK_SOS1 = 1,
    FIXED_MARK_SOS2 = 2,
    FIXED_MARK_SEMI = 4,
    FIXED_MARK_QUAD = 16,
    FIXED_MARK_INTEGER = 64,
    FIXED_MARK_PWL = 128,
    FIXED_MARK_GENCONSTR = 1024,
};

// One word per variable of model (flags, num_vars entries) from the
// solution x (1e101 undefined).  gen_select, when given, has one entry per
// general constraint; only those with a non-zero entry mark their
// variables.  Returns 10005 when an SOS set cannot be resolved.
int fixed_model_mark_vars(Env *env, Model *model, const double *x, int fix_all_quadratic,
                          int stop_after_genconstrs, const char *gen_select, int32_t *flags);

// Fixes the marked variables of source in target (same variables) at x, a
// lone semi-continuous mark by the bound rule; one update of target.
int fixed_model_fix_vars(Env *env, Model *source, Model *target, const double *x,
                         int fix_all_quadratic, int stop_after_genconstrs,
                         const char *gen_select);

// Adds the linear constraint of every indicator constraint of source that
// x makes active to target; *select (num_gen_constrs entries, allocated on
// the source's environment, freed by the caller with env_free) gets 0 for
// each indicator constraint and 1 for every other one.
int fixed_model_add_active_indicators(Model *source, const double *x, Model *target,
                                      char **select);

// The fixed model of source at x into *out (null on failure).
int copy_model_fixed(Model *source, const double *x, int fix_all_quadratic,
                     int stop_after_genconstrs, int keep_funcconstrs, Model **out);
