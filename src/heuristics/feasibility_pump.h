// The feasibility pump: from a node's LP point, alternate between the
// rounded point and the LP point nearest to it over the integer columns,
// and turn progress into solutions through sub-MIPs (source 28).
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct Model;
struct NodeRelaxation;
struct WorkCounter;

// The pump at node on a copy of relaxation's LP, warm-started from the
// node's basis; PumpPasses bounds the passes (below 1: nothing runs).
// Every solution reaches the search through the pump's sub-MIPs.  0 when
// it skips, finds nothing or finds solutions; else the first error.
int run_feasibility_pump(MipNode *node, NodeRelaxation *relaxation, WorkCounter *work);

// The pump's LP: a copy of relaxation_model with the node's basis and,
// for every general-integer column of a domain wider than one unit, a
// split column of the same nonzeros whose index goes to split (one entry
// per column; may be null when the model has no columns).  On failure
// *out is null.
int pump_build_lp(MipNode *node, Model *relaxation_model, int32_t *split, Model **out);

// Rounds x into xr within the domain and updates the rounding signature:
// 1e100 when this rounding repeats the previous one.
void pump_round(MipSearch *search, const double *x, double *xr, double *signature,
                uint64_t *rng);

// Flips the rounding of the most fractional integer columns of xr.
void pump_flip_fractional(MipSearch *search, const double *x, double *xr, uint64_t *rng);

// Random flips of xr on integer columns of a one-unit domain.
void pump_perturb(MipSearch *search, const double *x, double *xr, uint64_t *rng);

// Repairs xr by the shift walk on the search's model.  0 or 10001.
int pump_shift_search(MipSearch *search, NodeRelaxation *relaxation, double *xr,
                      WorkCounter *work);

// Sets the distance objective toward xr on lp (mode 2 lets wide general
// integers in), solves it and reads its point into x (split columns added
// back); *stop becomes 1 when the LP ends neither optimal nor at its
// iteration limit.
int pump_solve_distance_lp(MipSearch *search, Model *lp, const int32_t *split, int32_t mode,
                           double *x, const double *xr, uint64_t *rng, int32_t *stop,
                           WorkCounter *work);

// The sub-MIP of the columns whose LP value stayed at ref over the window
// that ends at pass, when enough of them did; *found is lowered to the
// objective of what it finds.
int pump_fix_stable_columns(MipNode *node, const double *ref, int32_t pass, double *found,
                            WorkCounter *work);
