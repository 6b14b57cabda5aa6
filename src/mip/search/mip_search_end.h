// The end of a MIP search: the final status settled from the search's
// figures, the result record of the presolved model, and the summary
// blocks printed after the tree.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct Model;
struct WorkCounter;

// What the final status is settled from: the search status, the open
// nodes left, the solutions found, the best objective and the Cutoff
// parameter (both in the search's minimization form).
struct MipFinalFigures {
    int32_t status = 1;
    double open_nodes = 0.0;
    int32_t solutions = 0;
    double best = 1e100;
    double cutoff = 1e100;
};

// The final status: a search that ran out of nodes is optimal with a
// solution, else infeasible (cut off under a finite Cutoff); an infeasible
// search that holds a solution is optimal, and *bound_to_infinity is set
// (its queue bound becomes 1e100); without a solution a finite Cutoff
// turns optimal or infeasible into cut off; an optimal search whose best
// objective is at or beyond Cutoff (with 1e-8 absolute and relative slack)
// is cut off.  Other statuses stay.
int32_t mip_final_status(const MipFinalFigures *figures, int *bound_to_infinity);

// The end sequence of mip_optimize for every way out: the search's final
// status, the presolved model's MIP result record, the cut and residual
// summaries; with an error the search is freed and the model's slot
// cleared.  error is the loops' error (0 none).  Returns the error to pass
// up: the loops' error, else that of writing the result.
int mip_search_end(Model *presolved, int error, WorkCounter *work);

// Writes the presolved model's MIP result record from the search with the
// given final status.  0 or 10001.
int mip_write_result(Model *presolved, MipSearch *search, int32_t status);

// Prints the node-LP residual statistics block when the four primal
// residual counts of stats sum to at least 1.
void mip_print_residual_statistics(Env *env, const double *stats);
