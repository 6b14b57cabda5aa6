// The working state of one branching selection (select_branching), shared
// by the funnel and the branching rules it asks (the rows of the branching
// plugin table, handed this record through their BranchingCall): the
// candidate list of the node's relaxation result with its four
// per-position arrays, the working count C and the SOS count S', the
// branching chosen.
//
// Working counts: C >= 0 the candidates still in play, -1 the node proved
// infeasible, -2 nothing is left to branch on.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"
#include "runtime/work.h"

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct NodeLpData;
struct NodeRelaxation;
struct PseudocostTable;
struct WorkCounter;

// Where the branching chosen goes (select_branching's outputs): the index
// and BRANCH_* kind of a column or SOS branching, the rows of a row pair
// and the children's bounds.  A rule that writes a SOS branching sets
// index and kind; a column branching is the funnel's, on the one
// candidate a rule left at the front.
struct BranchChoice {
    int32_t *index = nullptr;
    int32_t *row1 = nullptr;
    int32_t *row2 = nullptr;
    int32_t *kind = nullptr;
    double *bounds = nullptr;  // two entries
};

struct BranchSelection {
    MipNode *node = nullptr;
    MipWorker *worker = nullptr;
    NodeRelaxation *relaxation = nullptr;
    MipSearch *search = nullptr;
    NodeLpData *lp = nullptr;
    Env *env = nullptr;           // the search's
    Model *lp_model = nullptr;    // the relaxation model, null without one
    int32_t has_basis = 0;        // lp_has_basis_info of the relaxation model
    const double *x = nullptr;    // the node's relaxation point
    int32_t F = 0;                // fractional candidates
    int32_t T = 0;                // list length over the four groups
    int32_t C = 0;                // working count
    int32_t S = 0;                // SOS still in play (front of sos)
    int32_t vb = 0;               // effective VarBranch
    int32_t pstar = -1;           // candidate whose strong branching fixed a side
    double z0 = 0.0;              // the node's lp_objective
    double zstar = 5e99;          // incumbent objective, 5e99 without one
    int32_t all_rows = 0;         // flag A of the dual estimates
    int32_t saved_reliability = 0;
    int32_t saved_sb_mode = 0;
    double sb_work_limit = 1e100;
    int32_t selection_only = 0;   // only the effects on the pseudocosts, no choice
    BranchChoice out;
    WorkCounter *work = nullptr;
    int32_t *cols = nullptr;      // the candidate list
    double *arrays[4] = {};       // down est, up est, down bound, up bound
    EnvArray<int32_t> sos;        // violated SOS in play (S' of them at the front)
    EnvArray<double> dual_cache;  // of dual_pseudocost_estimate in activity mode
    EnvArray<double> gomory_scores;
};

// Moves the entry at position from to position to (to <= from) with its
// four per-position values, shifting the entries between one place back.
void branch_selection_move(BranchSelection *sel, int32_t from, int32_t to);

// Keeps, in order, the first count candidate positions for which
// keep(position) holds (positions as they were before the call), moving
// them to the front; returns how many were kept.
template <typename Keep>
int32_t branch_selection_keep(BranchSelection *sel, int32_t count, Keep keep) {
    int32_t kept = 0;
    for (int32_t p = 0; p < count; p++)
        if (keep(p)) branch_selection_move(sel, p, kept++);
    work_counter_charge(sel->work, 10.0 * kept + count);
    return kept;
}

// The same for the SOS list.
template <typename Keep>
int32_t branch_selection_keep_sos(BranchSelection *sel, int32_t count, Keep keep) {
    int32_t kept = 0;
    for (int32_t k = 0; k < count; k++)
        if (keep(k)) sel->sos[kept++] = sel->sos[k];
    work_counter_charge(sel->work, 10.0 * kept + count);
    return kept;
}

// A column counts as binary for the branching when it is an integer
// column of the search's model with bounds within [0, 1].
bool branch_column_is_binary(const MipSearch *search, int32_t j);

// (Re)builds the working state from the node's relaxation result: the
// four per-position arrays (estimates 0, bounds at lp_objective,
// estimates not ready), C = F and the SOS list.  0 or 10001.
int branch_selection_reset(BranchSelection *sel);
