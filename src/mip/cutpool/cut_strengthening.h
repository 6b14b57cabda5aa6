// The strengthening steps a cut row goes through before the cut manager
// stores it: reduced-cost strengthening against the incumbent, scaling by
// the coefficient divisor, lifting over conflicting binary literals and
// sparsification by the model's equality rows.  Each step rewrites a '<'
// row in place and keeps every point of the search's feasible region
// feasible; the validity of the result (global or local to a subtree) is
// that of the input row together with the bounds the caller passes.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipSearch;
struct WorkCounter;

// Tightens the row with the reduced costs of an LP over bounds [lb, ub]
// and the gap between the incumbent and that LP's objective, so that it
// keeps every solution better than the incumbent.  *changed (may be null)
// is 1 when the row was rewritten.  0 or 10001.
int cut_row_redcost_strengthen(Env *env, int32_t *len, int32_t *ind, double *val, double *rhs,
                               const double *lb, const double *ub, const char *vtype,
                               const double *redcost, double gap, int *changed, WorkCounter *work);
// The step above with the search's root node LP, when it exists with
// reduced costs and an incumbent below 5e99; otherwise nothing (*changed 0).
int cut_row_redcost_strengthen_root(Env *env, MipSearch *search, int32_t *len, int32_t *ind,
                                    double *val, double *rhs, int *changed, WorkCounter *work);
// Divides the row by the largest divisor of its integral coefficients
// when that keeps it valid; the length never changes.
void cut_row_scale_by_gcd(int32_t n, const int32_t *ind, double *val, double *rhs,
                          const char *vtype, int *changed);

struct CutLiftWorkspace;
// A zeroed lifting workspace.  0 or 10001 (*ws null).
int cut_lift_workspace_create(Env *env, CutLiftWorkspace **ws);
// Frees the workspace and its arrays and clears the pointer; null ignored.
void cut_lift_workspace_free(Env *env, CutLiftWorkspace **ws);
// Lifts the row (*len entries in ind and val, right-hand side *rhs) over
// literals of the search's clique tables that conflict with its entries.
// Entries from position head on are the tail, held at their
// minimum-activity bound during the scan.  With exclude set, literals never
// true in an LP solution seen so far (xmin, xmax) are left out; with
// write_back set ind and val grow to hold the added terms.  *nlifted (may
// be null) receives the number of added literals.  0 or 10001.
int lift_cut_by_conflicts(Env *env, MipSearch *search, CutLiftWorkspace *ws, const double *xmin,
                          const double *xmax, int exclude, int write_back, int32_t head,
                          int32_t *len, EnvArray<int32_t> *ind, EnvArray<double> *val,
                          double *rhs, int32_t *nlifted, WorkCounter *work);

// Adds multiples of the search model's equality rows to the cut (*len
// entries in ind and val, right-hand side *rhs, sense '<', '>' or '=')
// when that makes it shorter without widening its coefficient range; ind
// and val may grow during the step.  *changed (may be null) is 1 when the
// cut was rewritten.  0 or 10001.
int cut_sparsify_by_equalities(MipSearch *search, char sense, int32_t *len,
                               EnvArray<int32_t> *ind, EnvArray<double> *val, double *rhs,
                               int *changed, WorkCounter *work);
