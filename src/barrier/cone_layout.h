// The cone layout the barrier solves in: every second-order cone a block of
// consecutive columns from column 0, head first, the cones one after the
// other in the model's cone order (barrier/barrier_setup.h).
//
// Cones added by the user name their members in any order and anywhere
// among the columns.  For such a model the barrier solves a copy whose
// columns are reordered: first the members of cone 0 as listed (head
// first), then those of cone 1, and so on, then every column that is in no
// cone, in its old order.  The rows, their senses and right-hand sides,
// the objective (its constant and its quadratic terms, renumbered) and the
// column types are the model's; the copy lives on the model's environment.
// After the solve the copy's results are mapped back: primal values and
// reduced costs by the column order, slacks and duals as they are.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct ModelData;

// Whether the cones of the model data are consecutive column blocks from
// column 0 within its columns: the member list is 0, 1, 2, ... in order
// (true without cones).
bool cones_laid_out(const ModelData *d);

// A model copy in the cone layout and the column map back.
struct ConeLayout {
    Model *model;      // the copy; null when the model needs none
    int32_t *new_pos;  // per column of the model, its column in the copy
    int32_t cols;      // number of columns of the model
};

// Fills *layout for the model: nothing (layout->model null) when its cones
// are laid out already; otherwise the copy and the column map.  The model
// data is read unscaled and without column negation (its scaling is put
// back afterwards).  0; 10001 out of memory; 10002 a null argument; 10003
// for a column in two cones, or for a model with parts the copy does not
// carry (quadratic constraints, product-term rows, SOS, general or
// nonlinear constraints, a piecewise-linear objective, several
// objectives or scenarios), with the model's error message set.  On an
// error *layout is empty.
int cone_layout_make(Model *model, ConeLayout *layout);

// Maps the results of the copy back into the model: the copy's status
// becomes the model's, its solution record's scalars go to the model's
// record (created when missing), primal values and reduced costs by the
// column map, slacks and duals as they are; the result attributes are
// bound.  A copy without a solution record passes its status only.  0;
// 10001 out of memory (the model's record then keeps its arrays); 10002 a
// null argument; 10005 when the layout holds no copy.
int cone_layout_results(Model *model, const ConeLayout *layout);

// Destroys the copy and frees the map; accepts an empty layout.
void cone_layout_free(Env *env, ConeLayout *layout);
