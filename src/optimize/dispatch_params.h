// The parameters the algorithm dispatch may change for one run: saved on
// entry and written back exactly on every exit, doubles bit for bit.
//
// Values are written straight into the environment's slots (env->pv), so
// internal values outside a parameter's public range (OutputFlag -1,
// NonConvex -1 after a pre-check, ...) are restored as they were.
#pragma once

#include <cstdint>

struct Env;

constexpr int DISPATCH_NUM_SAVED_PARAMS = 52;

struct DispatchSavedParams {
    uint64_t bits[DISPATCH_NUM_SAVED_PARAMS];  // raw slot contents
};

// Copies every listed slot of env into saved.
void dispatch_params_save(const Env *env, DispatchSavedParams *saved);
// Writes every saved slot back into env.
void dispatch_params_restore(Env *env, const DispatchSavedParams *saved);
// The name of saved parameter i (0 <= i < DISPATCH_NUM_SAVED_PARAMS).
const char *dispatch_params_name(int i);
