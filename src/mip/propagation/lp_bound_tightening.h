// Bound tightening by LP: each column's bounds tightened by optimizing it
// over the root relaxation.
#pragma once

#include <cstdint>

struct MipNode;
struct MipWorker;
struct NodeRelaxation;
struct WorkCounter;

// *changed is 1 when some bound was tightened.
int bound_tightening_by_lp(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                           int *changed, WorkCounter *work);

struct MipSearch;

// What the LP-based bound tightening holds of the proof row of one
// tightened bound: the valid row sum val[k] x[ind[k]] <= rhs built from
// the duals of the tightening LP (which carries the objective cutoff row
// with right-hand side `cutoff`), the dense per-column array the row was
// accumulated in, and a dense per-column scratch.  Every array has room
// for one entry per column of the search's model.
struct BoundTighteningWork {
    MipSearch *search = nullptr;
    double cutoff = 1e100;
    int32_t proof_len = 0;
    double proof_rhs = 0.0;
    int32_t *proof_ind = nullptr;
    double *proof_val = nullptr;
    double *proof_dense = nullptr;  // by column; 1e-200 marks a column already read
    double *scratch = nullptr;      // by column
};
