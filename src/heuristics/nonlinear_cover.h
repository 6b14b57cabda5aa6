// Column covers of the nonlinear terms of a model: fixing a cover at its
// node LP values leaves a sub-model linear in the free columns.
//
// A product term x*y is covered when x or y is in the cover, a square
// term x*x when x is.  The covers are greedy vertex covers of the graph
// whose edges are the terms.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipWorker;
struct Model;
struct NodeDomain;
struct NodeRelaxation;
struct WorkCounter;

// The heuristic: on a private domain of the node, fixes a cover of the
// product terms of the violated product-term rows, then one of all
// product terms of the product-term rows and quadratic constraints, at
// the node's LP values, and solves what is left as a sub-MIP (source 51)
// within the smaller of work_limit and the heuristic's own budget.  The
// random state is relaxation's (a state seeded from Seed without one).
// Models without quadratic constraints or product-term rows return at
// once.  *best_out: 1e100, lowered by an accepted solution.  0, 10001 or
// what the sub-MIP passes on.
int run_nonlinear_cover(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                        double work_limit, double *best_out, WorkCounter *work);

// The cover of the whole model's nonlinear terms: *count columns written
// to out (room for one entry per column), in fixing order.  0 or 10001.
int collect_cover_columns(Model *model, NodeDomain *domain, uint64_t *rng, int32_t *count,
                          int32_t *out, WorkCounter *work);

// The column pairs of count nonlinear terms: term i is the product of
// first[i] and second[i] (a square when they are equal).
struct TermPairs {
    int32_t count = 0;
    const int32_t *first = nullptr;
    const int32_t *second = nullptr;
};

// Covers the term pairs and, when the domain is feasible and the cover
// not empty, fixes it on domain at the
// node's LP values up to target fixed columns.  *fixed_count: the
// columns the domain fixed more than before.  0 or 10001.
int cover_term_pairs(MipNode *node, NodeDomain *domain, uint64_t *rng, const TermPairs *pairs,
                     int32_t target, int32_t *fixed_count, WorkCounter *work);

// Appends a greedy cover of the pairs to out from position *count on and
// adds its size to *count.  Pairs with a fixed column (ub - lb <= 1e-10)
// or a marked one (marks[j] 1; marks may be null) are left out; the
// chosen columns are marked when marks is given.  Square terms come
// first; runs of columns of equal degree are shuffled with rng.  out has
// room for column_count entries.  0 or 10001.
int compute_pair_cover(Env *env, uint64_t *rng, int32_t column_count, const double *lb,
                       const double *ub, const TermPairs *pairs, char *marks, int32_t *count,
                       int32_t *out, WorkCounter *work);

// Fixes the listed columns at their values in x (rounded for integer
// columns) on domain until its fixed count reaches target, an infeasible
// change or its limit.  A column is fixed only while it is free and some
// product-term partner of it is free.  Returns the number of columns
// fixed.
int32_t fix_cover_columns(Model *model, const char *col_types, const double *x,
                          NodeDomain *domain, int32_t count, const int32_t *columns,
                          int32_t target, WorkCounter *work);
