// The model record.  Only the fields that the environment's object checks
// read are here so far; the model store fills in the rest.
#pragma once

#include <cstdint>

struct Env;

struct Model {
    uint32_t magic;       // MODEL_MAGIC while the record is alive
    int32_t busy;         // an optimization of this model is running
    int32_t in_callback;  // the model is inside one of its own user callbacks
    Env *env;
};
