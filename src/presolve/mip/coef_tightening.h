// Coefficient tightening of the inequality rows of the main presolve loop:
// rows made tighter without changing their integral points.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// The classic tightening of the pending '<' rows: in a row whose largest
// activity exceeds the right-hand side by d (>= FeasibilityTol, no
// infinite contribution), an integral column whose coefficient magnitude
// exceeds d takes coefficient +-d, and the right-hand side follows, since
// the row only binds when that column sits at the bound of its largest
// term.  Rows and columns changed are marked, counts.coef_changes counts the
// coefficients changed, the activity data stay current.  Returns the
// number of pending rows examined.
int32_t presolve_tighten_coefs(PresolveModel *pm, Env *env);

// Each pending '<' row goes through the cut derivation (ModelHooks::cuts)
// in its presolve mode and is replaced by the stronger inequality it
// returns: entries whose coefficient becomes 0 leave the row, a row found
// redundant is left empty.  counts.coef_changes counts the rows changed, whose
// activity data are recomputed.  0, or the error code of the derivation
// or of an allocation (10001).
int presolve_strengthen_rows(PresolveModel *pm, Env *env);
