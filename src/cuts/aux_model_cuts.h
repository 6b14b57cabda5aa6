// The auxiliary-model separator (CUT_AUX_MODEL): the orbits of a symmetry
// detection on the search's model (run by this separator, its record not
// installed) group the columns into classes, and the rows whose entries
// agree over those classes form row classes.  A small model with one
// variable per column class (the sum of its columns) and one row per row
// class (the sum of its rows) is a relaxation of the search's model; its
// root is solved as a MIP with cuts, and every cut of its final root LP is
// mapped back by giving each column the coefficient of its class.
//
// Validity.  The sum of a row class is a row of the class variables only
// when every column of a class has the same summed coefficient in it, and
// the class variable's objective is that of each of its columns only when
// they share it; both are checked (to 1e-9 relative) before anything is
// built, so the mapped cuts hold for every point of the search's model.
// The auxiliary solve runs without dual reductions (which keep only some
// of its optima, not necessarily the images of the search's).  Each cut
// keeps its sense: a '>' cut is negated into '<' form, an '=' cut gives
// both of its '<' readings.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"
#include "runtime/env_array.h"

struct Env;
struct ModelData;
struct MipNode;
struct PoolCut;
struct WorkCounter;

// Separates at the search's root node; *count grows by the number of cuts
// added, also when an error stops the loop.  0 (also when the model has no
// orbits, is not linear, or the auxiliary solve stopped at a limit),
// 10001, or the error of a model call or of the pool.
int separate_aux_model_cuts(MipNode *node, const double *x, int32_t *count, WorkCounter *work);

// The column classes of an auxiliary model: its columns are the classes
// 0 .. count-1; class c's columns are order[start[c] .. start[c + 1]).
struct AuxColumnClasses {
    const int32_t *start = nullptr;
    const int32_t *order = nullptr;
    int32_t count = 0;
};

// Maps one cut of the auxiliary model to the search's columns and adds it
// to the node's pool in '<' form with the cut's type and rank: a '<' cut
// as it is, a '>' cut negated, an '=' cut as both.  A reading nearly
// parallel to the objective (cosine at least 0.9 in magnitude, obj_norm2
// the objective's squared norm) is left out.  ind and val are work
// arrays.  *count grows by the cuts the pool kept.  0, 10001 or the pool's
// error.
int aux_map_cut(MipNode *node, const AuxColumnClasses *classes, const PoolCut *cut,
                double obj_norm2, Env *env, EnvArray<int32_t> *ind, EnvArray<double> *val,
                int32_t *count, WorkCounter *work);

// The root start of an auxiliary model over the column classes `columns`
// and the row classes `rows` (laid out alike) of the model d: primal[c] the
// sum of x over class c's columns, dual[r] the average over class r's rows
// of their duals (the node relaxation's, duals[i] for row i), each read in
// the '<' form the class row sums (a '>' row's dual negated).  For an
// optimal node point of a model the classes are orbits of, the two are an
// optimal pair of the auxiliary model's relaxation.
void aux_orbit_start(const ModelData *d, const AuxColumnClasses *columns,
                     const AuxColumnClasses *rows, const double *x, const double *duals,
                     double *primal, double *dual);

// The plugin row's exec: separate_aux_model_cuts on the cut round's node.
int aux_model_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                             PluginOutcome *outcome, WorkCounter *work);
