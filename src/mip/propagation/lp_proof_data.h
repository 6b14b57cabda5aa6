// The data of an LP in user form as the proof routines read it: the
// column-wise matrix with every row in its '<' form ('>' rows negated,
// '=' rows as written), the right-hand sides in that form, the row senses
// '<' or '=', and the column bounds.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Model;
struct WorkCounter;

struct LpProofData {
    int32_t n = 0;
    int32_t m = 0;
    EnvArray<int> col_beg;     // n + 1
    EnvArray<int> row_ind;     // per nonzero
    EnvArray<double> col_val;  // per nonzero, rows in '<' form
    EnvArray<double> rhs;      // m, '<' form
    EnvArray<double> sign;     // m: -1 for a row negated into its '<' form, else 1
    EnvArray<char> sense;      // m: '<' or '='
    EnvArray<double> lb;       // n
    EnvArray<double> ub;       // n
};

// Reads lp (updated) into *out through the model queries, so that scaling
// or storage conventions of its model data do not matter.  0, 10001 or a
// query's error.
int lp_proof_data_read(Model *lp, LpProofData *out, WorkCounter *work);
