// The int2bin heuristic, for models dominated by general integer columns
// whose LP values lie in [0, 1]: a copy of the model in which each such
// column is restricted to [0, 1] is solved as a MIP, and its solution,
// feasible for the search's model, is submitted with source 34.  At the
// root of a top-level search with KEST_PAR_INT2BINNODES positive it
// explores that many nodes on all the search's threads and logs its
// progress; elsewhere it explores SubMIPNodes nodes within a work budget
// and is silent.
#pragma once

struct MipNode;
struct MipWorker;
struct WorkCounter;

// One run at node (worker may be null) with a work budget of budget units
// in node mode.  0, 10001 or the error of a model call, presolve, the
// solve or the submission.
int run_int2bin_heuristic(MipNode *node, MipWorker *worker, double budget, WorkCounter *work);

// Whether column j is a candidate: type 'I', a range above 1.5 in the
// bounds lb/ub and an LP value within [-1e-6, 1.000001].
bool int2bin_candidate(char type, double lb, double ub, double lp_value);
