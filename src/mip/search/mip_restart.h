// Restarts of a MIP search: the requests made while the search runs, the
// tests that decide whether one is made, the restart itself and the model
// it searches next.
#pragma once

#include <cstddef>
#include <cstdint>

struct Env;
struct MipSearch;
struct Model;
struct NodeRelaxation;
struct ReductionLog;
struct WorkCounter;

// 1 when restarts may be asked for: KEST_PAR_MIPLIM below 1e100, Presolve
// not 0 and KEST_PAR_PREMAKEEQ 0.
int restart_enabled(const Env *env);
// Records a request of level 1 to 4 on search, the current search: only
// when restarts are enabled (restart_enabled), KEST_PAR_MIPSEARCHSTRATEGY
// is not 0 or the level is 4, the root search is below its cap of root
// restarts, the level is above the one pending and the restart model can
// describe the search's model.  The root search gets the largest level
// pending in its chain, which the root processing and the node
// reductions read.
void mip_request_restart(MipSearch *search, int32_t level);
// A restart asked for by the host (from a callback, or between two
// optimize calls of a kept search): the next test of the node loop
// restarts, whatever the rules say.
void mip_force_restart(MipSearch *search);
// 1 when the columns fixed in the search domain beyond fixed_at_start,
// plus the substitutions recorded since the parent's last presolve, exceed
// (C - fixed_at_start) / 5 + 10, C the column count of the search's model.
int mip_large_reductions(const Env *env, MipSearch *search);
// Whether the root may still restart for the columns it fixed.  Once a
// helper search has been started at the root since the last tree restart
// (they start only in a top-level search on at least 4 threads, and only
// where their kind is one this library runs), only the first root restart
// since that tree restart is taken for them: the helpers' incumbents
// arrive during the root's rounds and fix columns once the root's work is
// spent, and another root restart would process the root once more on the
// calling thread alone, while the tree it makes smaller runs on every
// worker.  A first root restart asked for another reason (a background
// presolve's model, implied equations) closes the gate as well: the root
// is then in its second pass, and a restart for fixed columns would start
// a third.  Always true where no helper search was started.
bool root_fixings_restart_open(const MipSearch *search);
// The number of tree nodes since the last restart from which the tree
// counts as large: 50 sqrt(W) KEST_PAR_MIPLIM, W the root search's
// workers (50 * 255 * W^(1/4) for a quadratically constrained model under
// an automatic MIQCPMethod with the default KEST_PAR_MIPLIM).
double restart_tree_limit(const MipSearch *search);
// 1 when five sub-model tests or more have run and the nearest search of
// the chain (from search outwards) that was restarted had reached the
// tree limit by then; 0 otherwise.
int restart_tree_limit_reached(const MipSearch *search);
// The restart rules, asked by the node loop between two nodes of search,
// the current search: 1 restart now, 0 go on, -1 ask the sub-model test.
// Keeps the record of the fixed-column rule, and may set the
// objective-step and predictor marks and the quadratic-objective switch.
int restart_decision(MipSearch *search);
// The test by a sub-model of what the search knows: 0 no restart, 1
// restart, 2 restart with strengthened cut settings.  It may also settle
// the search: its status is then written into the root search, or every
// open node is dropped and the queue's bound becomes 1e100.  A failure of
// a routine it calls answers 0.
int restart_test_by_submodel(MipSearch *search, WorkCounter *work);
// Every worker of the root search gives its nodes back, every open node
// is dropped and the queue's best bound becomes 1e100: nothing better than
// the pool's solutions is left.  0 or an error code.
int restart_empty_tree(MipSearch *search);
// Clears the marks of the restart rules that hold only until the next
// restart; called when a restart goes ahead.
void restart_rules_on_restart(MipSearch *search);

// The payoff predictor of tree restarts: the probability in (0, 1) that a
// tree restart of search pays off; 0.5 and above counts as yes.
constexpr int32_t RESTART_PREDICTOR_FEATURES = 6;
constexpr int32_t RESTART_PREDICTOR_TREES = 19;
double restart_payoff_predictor(const MipSearch *search);
// Its figures, in this order: the share of retired nodes without
// objective gain, the share of flat pseudocosts among the columns observed
// both ways, stored cuts per row, open nodes per tree node, the running
// growth of the tree, and the bound's progress since the last root over
// its progress since the first.
void restart_predictor_features(const MipSearch *search, double *features);
// The probability for given figures.
double restart_payoff_from_features(const double *features);

// Counts the presolve of a restart that goes ahead, by its reduction log
// (null counts as a presolve that changed nothing), in the root search's
// counters that presolve reads.
void mip_count_restart_presolve(MipSearch *search, const ReductionLog *log);

// Carries a restart out on search, the active search: every open node is
// dropped, the restart model is presolved and, unless presolve settles it
// (then the queue's bound becomes 1e100) or stops on a limit (the status
// goes to the root search), a nested search on it becomes the active
// search, its root processed and queued.  relaxation is the caller's node
// relaxation or null.  0 or an error code.
int restart_search(MipSearch *search, NodeRelaxation *relaxation, WorkCounter *work);
// The switch of a restart from outer approximation to quadratic node
// relaxations: for a model with quadratic rows (at least twice the
// search's qc_row_count) under MIQCPMethod -1 while the root search's
// miqcp_method is nonzero, with a finite root bound rb and an incumbent
// inc, the search's relaxation with its quadratic rows is solved by the
// barrier (no cutoff, the remaining threads, a work budget of
// max(2 x the root's total_work_copy, x) + 1e10, x 5% of the total work
// when the bound stands at rb); when the gap of the search's bound to inc
// is at least 1.5 times that of the relaxation's objective, the root
// search's miqcp_method becomes 0 and *switched 1 (restart_search then
// hands 0 to the nested search too).  0 or an error code.
int restart_qcp_switch(MipSearch *search, int32_t *switched, WorkCounter *work);
// After a tree restart, on the solved fractional root node with a solution
// or a stored near-feasible point: the fixing heuristic toward that point
// with fixing fraction 0.01 and 5% of the search's total work, under the
// heuristics Timer; then the node's buffer is applied and the implication
// chains sorted.  Nothing without a relaxation.  0 or an error code.
int restart_root_heuristics(MipSearch *search, NodeRelaxation *relaxation, WorkCounter *work);

// 1 when build_restart_model can describe the search's model: linear and
// quadratic rows, cones, a linear or quadratic objective, SOS
// constraints, the selectors of a combined scenario model, no
// product-term, general, function or nonlinear constraints, scenarios of a
// user's model, piecewise-linear or multiple objectives, and a search
// domain.
int restart_model_supported(const MipSearch *search);
// The model of what the search knows, built through the model interface in
// the search's environment (kind 1: in an environment of its own, for the
// restart test's sub-model).  search may be the root search: the model
// describes its innermost search p.  The model holds p's model columns (with
// the selector range of a combined scenario model) at
// the search domain's bounds with p's column types, its objective and
// constant and quadratic objective, its SOS constraints, its quadratic rows
// with the senses the search holds for them and its cones, and its rows:
// each '<' right-hand side lowered by the slack the domain proves (a row
// whose slack the domain holds at 0 becomes '='), fixed terms moved into the
// right-hand side, terms of a column whose range is at most 1e-10 moved
// there at their smallest value, every inequality strengthened over the
// domain (derive_cut_from_row and, with KEST_PAR_RCFIX on and no symmetry
// record whose b is below its a, by the root reduced costs), rows over
// integer columns divided by the divisor of their coefficients.  A '>' row
// is stored as the '<' row of its negation.  With restart_mode and
// KEST_PAR_OBJCUT, when the cutoff objective c is below 1e7 and the
// objective step g is a positive integer, the row of the linear objective
// terms + constant <= c - g keeps only improving points (a convex quadratic
// part only adds to the objective).  Unless skip_cuts, the global cuts of
// the cut manager follow: the active cuts of classes CUT_OA and 18, every
// lazy cut, and the model-lazy rows that wait outside the LP with their Lazy
// levels.  Then the reductions of restart_model_reductions.cpp, each under
// its gate: one_row_lp_tightening (restart mode, no symmetry record),
// inactive_rows_to_lazy and, in restart mode,
// disaggregate_multiple_implications.  *out receives the model also when an
// error code is returned (the caller frees it).  0, 10001 or the error of
// the model interface.
int build_restart_model(MipSearch *search, int kind, int restart_mode, int skip_cuts,
                        Model **out, WorkCounter *work);

// Reductions of a restart model (restart_model_reductions.cpp).  Each keeps
// every integer point of the model's bounds that its rows hold, except
// points that a row of the model already limits to be no better than the
// search's cutoff.

// Coefficient tightening by one-row LPs over the LP relaxation of model:
// an inequality row whose largest activity under the other rows is below
// its right-hand side + 1e-10 becomes free (rhs 1e100); otherwise the
// reduced costs of that LP raise or lower the coefficients of nonbasic
// integer columns where the row's deficit shows that the column cannot
// leave its bound by one.  Nothing happens when the first LP is not solved
// to optimality, and nothing is applied when a later LP stops on a status
// other than a limit.  The LPs run under a work deadline of 0.1 times the
// search's total work.  0, 10001 or the error of the model interface.
int one_row_lp_tightening(MipSearch *search, Model *model, WorkCounter *work);

// With KEST_PAR_INACTIVETOLAZY 2 every inequality row of model gets Lazy 3.
// With -1 or 1, on models with many more rows than columns, inequality rows
// whose root row value (row_values, per row; null: none) lies strictly
// between 1e-6 and 1e30, until as many rows as inequalities less columns.
// 0 does nothing.  value_count is the number of entries of row_values
// (the rows of the search's model); later rows are never selected by value.
// 0 or the error of the model interface.
int inactive_rows_to_lazy(Env *env, Model *model, const double *row_values, int32_t value_count,
                          WorkCounter *work);

// Scratch arrays of disaggregate_implication_rows, sized by the caller's
// model: per row its entries (begin, columns, coefficients), per column
// bounds and types, and room for the implication and consequence entries
// of one row.
struct ImplicationRowScratch {
    const size_t *row_begin = nullptr;  // rows + 1
    const int *row_ind = nullptr;
    const double *row_val = nullptr;
    const double *rhs = nullptr;
    const char *sense = nullptr;
    const double *lb = nullptr;
    const double *ub = nullptr;
    const char *types = nullptr;
    int *implication_cols = nullptr;   // columns + 1
    double *implication_coefs = nullptr;
    int *consequence_pos = nullptr;    // columns + 1: entry positions in the row
    int *new_ind = nullptr;            // columns + 1
    double *new_val = nullptr;
    int *replaced = nullptr;           // rows + 1
};

// One pass over the '<' rows of model whose slack above their minimum
// activity, D, is positive, in which binary columns of coefficient at
// least D - 1e-10 (implications) force every other column (consequences,
// whose ranges times coefficients fit in D) to its minimum side: with at
// least one implication and two consequences, the row stands for one row
// per consequence, sum (implication literal) + scaled consequence <= 1,
// the implication at coefficient 2 when it exceeds D by more than feastol
// (it can never leave its side).  mode 0 counts: *new_rows,
// *new_nonzeros and *rows_replaced as if every such row were replaced; mode
// 1 replaces rows of at most 4 consequences, mode 2 every such row (the new
// rows are added, the replaced ones deleted; no update).  0, 10001 or the
// error of the model interface.
int disaggregate_implication_rows(double feastol, Model *model, MipSearch *search, int mode,
                                  ImplicationRowScratch *scratch, int64_t *new_rows,
                                  int64_t *new_nonzeros, int64_t *rows_replaced,
                                  WorkCounter *work);

// disaggregate_implication_rows on model under KEST_PAR_DISAGGMULTIMPL:
// with -1 a counting pass first (unless the search had a tree restart)
// chooses mode 1 when the rows would grow past 5 m + 10000, else mode 2;
// with 1 mode 2.  Nothing without binary columns or rows, or with -1 on
// models of more than 999999 columns and at least 100 columns per row.
// The model is updated.  0, 10001 or the error of the model interface.
int disaggregate_multiple_implications(Env *env, Model *model, MipSearch *search,
                                       WorkCounter *work);
