// Solving an LP whose constraint matrix falls apart into independent
// blocks: each block is solved as a model of its own, and the combined
// basis starts one primal simplex pass on the whole model.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

// Splits the model's LP into its connected pieces and solves them one
// after the other.  *solved is 1 when the model holds the result (optimal,
// or the status of the first piece that was not optimal), 0 when the model
// was not split (too small, one piece, a piece with more than 80 % of the
// rows or columns, a piecewise-linear objective) and the caller must solve
// it.  *basis_refused is 1 (and *solved 0) when the simplex refused the
// combined basis before its first iteration, so that the caller solves the
// model from scratch.  0, or an error code (then *solved is 0).
int solve_disconnected_pieces(Model *model, int *solved, int32_t *basis_refused,
                              WorkCounter *counter);

// Creates the count piece models from the model data: piece[j] for column
// j < n and piece[n + i] for row i name the piece, local receives the
// index of every column and row inside its piece (columns first, then
// rows).  Each piece model lives on its own copy of env, with
// KEST_PAR_LPDISCONNECTED 0 and Presolve 0.  On failure the models made so
// far are destroyed and the slots cleared.  0, 10001 or another error code.
int disconnected_build_pieces(const ModelData *data, Env *env, Model **pieces, int32_t count,
                              const int32_t *piece, int32_t *local);

// Finds the connected pieces: piece receives n + m entries (columns first,
// then rows), numbered in order of first appearance, rows before columns;
// an empty column is a piece of its own.  *count receives the number of
// pieces.  0 or 10001.
int disconnected_find_pieces(Env *env, const ModelData *data, int32_t *piece, int32_t *count);
