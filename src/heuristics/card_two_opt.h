// Cardinality two-opt improvement: swaps inside rows whose coefficients
// share one absolute value and hold no continuous column.  One binary that
// contributes to the row is switched off and one that does not is switched
// on, so the row's activity stays; the other rows the two columns touch
// are repaired through their owner columns (a column whose only nonzero
// is in that row).  A swap is taken only when it lowers the objective.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct MipWorker;
struct Timer;
struct WorkCounter;

// Improves the feasible point x of the search's model in place within
// limit units of work (1e100 none); *objective (in and out) the objective
// of the point left in x.  round is mixed into the random stream with the
// search's Seed and explored node count.  A point outside the domain
// bounds is left unchanged.  0 or 10001 (x keeps the swaps made so far).
int card_two_opt(MipSearch *search, MipNode *node, double *objective, double *x, double limit,
                 int64_t round, WorkCounter *work);

// The heuristic around the incumbent (SOL_SRC_CARD_TWO_OPT): a budget from
// KEST_PAR_CARDTWOOPT and the search's work less what the heuristic's own
// Timer spent, capped by limit; it runs again only
// after the pool's best objective changed since its last run on the
// worker.  An improved point is submitted; *best_out (may be null) its
// objective when it was taken, else 1e100.
int run_card_two_opt_heuristic(MipNode *node, MipWorker *worker, Timer *heuristic_timers,
                               double *counters, double limit, double *best_out,
                               WorkCounter *work);

// The root driver's entry through the upper-services table.
int root_card_two_opt(MipNode *node, MipWorker *worker, double limit, WorkCounter *work);
