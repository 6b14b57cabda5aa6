// Searches for models that are unconstrained quadratic programs in binary
// columns (model_is_qubo): the flip tabu search with its pair descent and
// the node heuristic that improves the incumbent with it (source 46), and
// the rank-two relaxation with its node heuristic (source 52).
//
// The routines assume such a model (no rows, every column binary) and do
// not test it.  They read the model data as stored: the objective in
// minimization form, each quadratic entry (i, k, v) meaning 0.5 v x_i x_k.
//
// The adjacency form of the quadratic objective: per variable i the entry
// range begin[i] .. begin[i + 1] of neighbour and weight, and linear[i].
// A diagonal entry (i, i, v) adds v / 2 to linear_i (which starts as the
// objective coefficient); an off-diagonal one (i, k, v) gives i the
// neighbour k and k the neighbour i, both with weight v / 4, in the order
// of the stored entries.  Flipping a binary x_i then changes the objective
// by gain_i = f_i (linear_i + 2 sum over i's entries of weight x_k), f_i
// being +1 for a 0 and -1 for a 1; flipping both ends of an entry adds
// 2 w f_i f_k to the two gains.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipNode;
struct MipWorker;
struct Model;
struct WorkCounter;

// Fills the four arrays of the adjacency form (begin n + 1 entries, linear
// n, neighbour and weight one per entry).  0, or 10001 with all four empty.
int qubo_build_adjacency(Model *model, EnvArray<int32_t> *begin_out,
                         EnvArray<int32_t> *neighbour_out, EnvArray<double> *weight_out,
                         EnvArray<double> *linear_out, WorkCounter *work);

// gain[i] for every variable of the binary point x, from scratch.
void qubo_flip_gains(int32_t n, const int32_t *begin, const int32_t *neighbour,
                     const double *weight, const double *linear, const double *x, double *gain,
                     WorkCounter *work);

// Single and pair flips along every entry, in a random order of the
// variables, while one lowers the objective by more than 1e-6; gain must
// hold x's gains and is kept up to date, *objective follows the flips.
// 0 or 10001 (x, gain and *objective then as on entry).
int qubo_pair_descent(Env *env, uint64_t *rng, int32_t n, const int32_t *begin,
                      const int32_t *neighbour, const double *weight, double *x,
                      double *objective, double *gain, WorkCounter *work);

// Improves the binary point x (n values) in place; *objective is x's
// objective on entry and the returned point's on exit.  perturb 1 starts
// from a perturbed copy.  rng null: a local stream from the Seed
// parameter plus 12343.  Models of fewer than 3 columns are left alone.
// 0, 10001 or the error of the objective evaluation; after an error x and
// *objective hold the best point copied out before it.
int qubo_tabu_search(Model *model, double *x, double *objective, int32_t perturb, uint64_t *rng,
                     WorkCounter *work);

// The best cut of the rank-two relaxation as a binary point: x_out and
// *obj_out are written only when a cut was found.  long_run chooses the
// longer work limit.  rng, the caller's stream, must be given (10002
// otherwise).  0, 10001 or the error of a called service.
int qubo_rank2_search(Model *model, double *x_out, double *obj_out, uint64_t *rng,
                      int32_t long_run, WorkCounter *work);

// The node heuristic of source 46: a perturbed copy of the incumbent
// improved by qubo_tabu_search, submitted when it is better than the
// incumbent by more than 1e-6.  *best_out 1e100, or the objective of the
// accepted point.  0 or the first error.
int run_qubo_incumbent_search(MipNode *node, MipWorker *worker, uint64_t *rng, double *best_out,
                              WorkCounter *work);

// The node heuristic of source 52: the point of qubo_rank2_search,
// submitted when its objective is below the cutoff.  *best_out as above.
int run_qubo_rank2_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, double *best_out,
                             int32_t long_run, WorkCounter *work);
