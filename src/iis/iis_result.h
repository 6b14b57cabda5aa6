// The result of an IIS computation kept on a model.
#pragma once

struct Env;

constexpr int IIS_RESULT_ARRAYS = 8;

struct IisResult {
    void *arrays[IIS_RESULT_ARRAYS];
};

// Releases the record's arrays and the record, and clears the pointer.
void iis_result_free(Env *env, IisResult **handle);
