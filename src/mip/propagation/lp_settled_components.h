// The parts of a model that an optimal LP solution has settled: groups of
// rows and SOS constraints, linked through their columns, that hold no
// fractional or otherwise unsettled column, no violated row and no row
// whose dual has the wrong sign, and whose columns no other row can pull
// away.  The LP solution restricted to such a group is optimal for the
// group alone, so its columns can be fixed at their LP values without
// losing every optimal solution: a dual reduction, run only with
// DualReductions on.
#pragma once

struct MipNode;
struct Model;
struct WorkCounter;

// Finds and fixes the settled groups of the search's model at the node's
// LP solution: x holds the column values and then the row slacks, d the
// reduced costs and then the row duals, both as the LP model reports them
// (model sense, user space).  lp is the relaxation's LP model when it
// holds rows beyond the model's (cuts), else null; only the model's rows
// justify a fixing.  The fixings go into the search domain (queued as
// global bound changes inside the parallel phase); many of them ask for a
// restart.  0, 10001 or the error of a called routine.
int node_dual_reductions(MipNode *node, Model *lp, const double *x, const double *d,
                         WorkCounter *work);
