// Elements of one model read through the model interface for another
// model: the columns in the form the loader takes, and the SOS
// constraints added to a second model.  The source is only read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/env_array.h"

struct Model;

// A model's columns as model_load takes them, in the user's form: column j
// holds len[j] entries from position beg[j] of ind (row indices) and val.
// beg has n + 1 entries, beg[n] = nz.
struct ModelColumns {
    int32_t n = 0;
    size_t nz = 0;
    EnvArray<int64_t> beg;
    EnvArray<int> len;
    EnvArray<int> ind;
    EnvArray<double> val;
};

// Reads the columns of model (updated) into out, allocated on the model's
// environment.  0 or the error of the allocation or the query.
int model_columns_read(Model *model, ModelColumns *out);

// Adds the SOS constraints of source (types, members and weights as they
// stand) to target and updates target; nothing when source has none.
int model_sos_copy(const Model *source, Model *target);
