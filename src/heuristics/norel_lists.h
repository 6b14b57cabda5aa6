// The NoRel solution lists: offering a point to one of the three sorted
// lists of a NoRelState (its phase value, a fingerprint against
// duplicates, the candidate check that turns a feasible point into an
// incumbent, the phase-1 log lines and the sorted insertion), and the
// switch from phase 1 (minimising violation) to phase 2 (improving the
// objective).  All of it runs on the driver's thread.
#pragma once

#include <cstdint>

#include "heuristics/norel_state.h"

struct Env;
struct MipSearch;
struct Model;
struct WorkCounter;

// The fingerprint of point x of search's model: the sum over integer
// columns j of (j + 1) round(x_j) / (j + 2) and, while activated lazy
// constraints exist (with_continuous), of x_j / (j + 2) over continuous
// columns with |x_j| > 1e-10.
double norel_fingerprint(const Model *model, const char *col_types, const double *x,
                         int32_t with_continuous);
// Capacity of a list: 5, or 1 while lazy constraints are in use.
int32_t norel_list_capacity(const MipSearch *search);
// The phase value of x: in mode 1 its violation measure against the
// search's activated lazy constraints, in mode 2 its objective.
int norel_phase_value(MipSearch *search, int32_t mode, const double *x, double *value);

// A point offered to one of NoRel's lists: the point x, the list it is
// offered to, the mode (phase) whose value ranks it, and the tag the list
// takes as its last when the point is stored.
struct NoRelOffer {
    int32_t mode = 1;
    int32_t tag = 0;
    int32_t list = 0;
    const double *x = nullptr;
};

// Offers a copy of the offer's point to its list of lists: a duplicate
// (same fingerprint and value, or same rounded integer part) changes
// nothing; a point worth it goes to the candidate check under source
// first (*solutions, may be null, counts acceptances); the point is
// stored sorted by value when it lies before the capacity.  *stored (may
// be null) is 1 when it was inserted; the list's last tag becomes the
// offer's.  Log lines need verbosity 2.  0, 10001 or the error of a
// callee (nothing inserted then).
int norel_offer_solution(Model *model, MipSearch *search, int32_t source,
                         const NoRelOffer *offer, NoRelLists *lists, int32_t *solutions,
                         int32_t *stored, int32_t verbosity, WorkCounter *work);

// Switches state to phase 2: prints "Transition to phase 2" (verbosity
// above 1, some list not empty), starts from the incumbent (else list 0's
// best point), empties the lists, offers the start to all three in mode 2
// and resets the bandit's figures and weights.  buffer has one value per
// column.  0 or the error of an offer.
int norel_enter_phase_two(Env *env, MipSearch *search, NoRelState *state, int32_t source,
                          double *buffer, int32_t *solutions, int32_t verbosity,
                          WorkCounter *work);
