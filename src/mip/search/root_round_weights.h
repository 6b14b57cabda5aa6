// How the root's rounds of cuts weigh their progress: the weights of the
// tailing-off test (different in a search nested after a tree restart,
// which measures itself against the search before it) and the review of
// such a search's root once its rounds are over.
#pragma once

#include <cstdint>

struct MipSearch;

struct RootProgressWeights {
    double progress_factor = 1.0;   // weight of the LP growth
    double improve_factor = 0.01;   // weight of the bound improvement
    double outside_bound = -1e100;  // objective bound known from outside this search
    double start_bound = 0.0;       // root bound of the outer search when this one began
    int after_restart = 0;          // nested after a tree restart, with bound data
};

// The weights for one root processing of search.  *cut_pass_limit becomes
// 0 when Cuts is automatic and the search dives quickly.
void root_progress_weights(const MipSearch *search, RootProgressWeights *weights,
                           int32_t *cut_pass_limit);

// The objective bound known from outside the search that a round weighs
// its progress against: inside a helper search the bound the helper
// shares with its owner, else outside_bound.
double root_round_outside_bound(const MipSearch *search, double outside_bound);

// The review after the rounds of a search nested after a tree restart
// (weights->after_restart, no restart asked for): a root bound that gained
// much over the search before asks for another restart; one that gained
// little from cheap cut classes keeps the rest of the search's cuts and
// cut classes small.
void root_review_after_restart(MipSearch *search, const RootProgressWeights *weights);
