// Cuts from the rows a binary probe touched (mip/propagation/node_probing.h):
// each row on which at least two columns moved under the probes, one of
// them not binary, goes with both probe domains to the search's probe-row
// separator, which derives a cut valid for either value of the probed
// column.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct MipNode;
struct MipSearch;
struct NodeDomain;
struct WorkCounter;

// Scratch of one probing call: per model row a mark, the touched rows, and
// room for the longest row's cut.
struct ProbeRowCutScratch {
    int32_t ready = 0;       // made
    int32_t all_binary = 0;  // every column of the model is binary: no cuts
    int32_t rows = 0;
    EnvArray<uint8_t> marks;
    EnvArray<int32_t> touched;
    EnvArray<int32_t> cut_cols;
    EnvArray<double> cut_coefs;
};

// Makes the scratch for the search's model.  0 or 10001.
int probe_row_cut_scratch_make(MipSearch *search, ProbeRowCutScratch *scratch);

// The cuts of the rows the probes of binary c touched, read off both probe
// domains (sides[0]: c at 0, sides[1]: c at 1) at the node's LP values x.
// Cuts have type CUT_LEARNED and rank 1; they hold in the whole tree when
// global is set (the domains hold global bounds), else in the node's
// subtree only.
// *added rises by their number.  Without a probe-row separator nothing is
// done.  0 or the error of the separator or the cut pool.
int probe_separate_row_cuts(MipNode *node, int32_t c, const double *x, NodeDomain *const sides[2],
                            int32_t global, ProbeRowCutScratch *scratch, int32_t *added,
                            WorkCounter *work);
