// The free-column sub-model: the search's model under local bounds, over
// the columns those bounds leave free, with a penalised slack column on
// every constraint that a start point violates and no other objective, so
// that solving it minimises the violation left at the start point while
// keeping integrality.  NoRel's phase-1 jobs and the infeasibility-
// improvement heuristic solve it.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct WorkCounter;

// Builds the sub-model of model under lower/upper (one entry per column)
// around start.  column_map receives per column its index in the new model
// (-1 for a fixed column), *mapped_count the number of mapped columns; the
// slack columns follow them and have no map entry.  Constraints that start
// satisfies are tightened on the free columns' bounds; function
// constraints are not carried over.  With Cutoff below 1e100 and a linear
// objective, the objective becomes a '<' row with right-hand side Cutoff
// minus the objective constant.  0 with *out null when the bounds or a
// constraint are infeasible; 10001 or a model error otherwise, after which
// the caller destroys whatever *out holds.
int build_free_column_submodel(Model *model, const char *col_types, const double *start,
                               Model **out, int32_t *mapped_count, int32_t *column_map,
                               const double *lower, const double *upper, WorkCounter *work);

// Adds one linear constraint of the source model (term_count terms over
// term_cols, null for a dense row over the first term_count columns, with
// coefs, sense '<', '=' or '>', right-hand side rhs) to sub: fixed columns
// move into the right-hand side at their upper bound; when start satisfies
// an inequality the free terms are tightened on the bounds; when start
// violates it, a slack column (objective 1, [0, 1e100]) with coefficient
// -1 (start above) or +1 (start below an equality) joins the row and
// *slack_count grows.  A constraint left without any term is dropped
// (*infeasible 1 when the tightening leaves it empty with a right-hand
// side below -FeasibilityTol); an added one raises *row_count.  The two
// buffers hold at least term_count + 1 entries.  0, 10001 or a model error.
int submodel_add_derived_rows(Env *env, Model *sub, int32_t mapped_count,
                              const int32_t *column_map, const double *lower,
                              const double *upper, const char *col_types, const double *start,
                              int32_t term_count, const int32_t *term_cols, const double *coefs,
                              char sense, double rhs, int32_t *index_buf, double *coef_buf,
                              int32_t *infeasible, int32_t *slack_count, int32_t *row_count,
                              WorkCounter *work);
