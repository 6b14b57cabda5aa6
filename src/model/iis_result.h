// The result of an IIS computation kept on a model.
#pragma once

#include <cstdint>

struct Env;

constexpr int IIS_RESULT_ARRAYS = 8;

// Membership words run over all objects in this order: variables, linear
// constraints, SOS, quadratic constraints, general constraints, nonlinear
// constraints.  A variable's word has bit 0 set when its lower bound is in
// the IIS and bit 1 when its upper bound is; any other object is in the IIS
// when its word is nonzero.
struct IisResult {
    int32_t *membership;  // num_members words, null when not computed
    int32_t num_members;
    int32_t minimal;      // 1 when the IIS is known to be minimal
    void *arrays[IIS_RESULT_ARRAYS - 1];  // further data of the computation
};

// Releases the record's arrays and the record, and clears the pointer.
void iis_result_free(Env *env, IisResult **handle);
