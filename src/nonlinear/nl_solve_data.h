// The record of one local nonlinear solve, its internal result codes and
// the row order of its per-row results.
//
// Every per-row result of a local solve (slacks, duals) comes in one
// order: the linear constraints, the cone constraints, the quadratic
// constraints, the product-term rows, then the function constraints.
#pragma once

#include <cstdint>

struct Env;
struct NLEvaluator;

// Results of the local-solve core that never reach the library's caller.
enum : int32_t {
    NLRC_NOT_SOLVED = 11000,   // no solve was performed or no result exists
    NLRC_UNAVAILABLE = 11002,  // the algorithm asked for is not in this build
};

// One local solve's data, made zeroed by the solve and freed when it ends.
struct NLSolveData {
    NLEvaluator *evaluator;  // of the function constraints
    // Per-column scratch for counting the distinct columns of quadratic
    // rows; only when the model has quadratic constraints.
    int64_t *col_marks;   // n words, every bit set at the start
    int32_t *col_scratch; // n entries
    // The defined-variable plan: resultant columns whose values follow
    // from their defining function, level by level.
    int32_t defined_count;
    int32_t level_count;
    int32_t *level_start;        // level_count + 1 entries, the last defined_count
    int32_t *defined_cols;       // the resultant of each defined variable
    int32_t *defining_positions; // its function constraint's position in the model data's list
};

// Frees the record with its evaluator and arrays and clears the pointer;
// null (or a pointer to null) is ignored.
void nl_solve_data_free(Env *env, NLSolveData **data);
