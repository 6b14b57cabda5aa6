// The violation measure of a point: how far a point that satisfies the
// integrality of a model lies from satisfying its constraints, summed over
// the linear, quadratic and product-term rows, the cuts of a pool and the
// objective cutoff.  NoRel ranks its phase-1 points by it, and the
// infeasibility-improvement heuristic measures its repair point with it.
#pragma once

struct CutPool;
struct Model;

// *value = the sum of the violations of point (one double per column of
// model) over the model's linear, quadratic and product-term rows, the
// cuts of pool (null for none; each cut's violation times its pending
// scale, negative violations not summed) and, when Cutoff is below 1e100,
// the objective minus Cutoff (added with its sign); 0 when the largest of
// these terms is below FeasibilityTol.  A violated '<' or '>' row counts
// its shortfall, an equality its distance either way.  0, or 10001 with
// *value 1e101; when the objective fails, its error with *value the sum
// without the cutoff term and without the tolerance test.
int norel_relaxation_value(Model *model, const CutPool *pool, const double *point,
                           double *value);
