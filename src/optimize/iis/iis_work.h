// The working state of one MIP-based IIS computation and the routines that
// share it: the subset test and its verification (iis_subset.cpp), the
// candidate pruning (iis_prune.cpp), the deletion passes and their
// strategies (iis_passes.cpp, iis_group.cpp, iis_single.cpp), the size
// estimate and test statistics (iis_estimate.cpp), the structural splits
// (iis_splits.cpp), the progress log (iis_progress.cpp) and the driver
// (iis_mip.cpp).
//
// The current set is the membership array of the model's IisResult, in the
// element layout of model/iis_result.h.  Every array of the record has one
// entry per element position (N = iis_element_counts(model).total) unless
// said otherwise.  A subset test leaves out one element named by its
// excluded-element index (iis_leave_out_*).
#pragma once

#include <cstdint>

#include "model/iis_result.h"
#include "runtime/env_array.h"

struct Env;
struct Model;
struct WorkCounter;

// ---- Test statistics (iis_estimate.cpp) ----

// One decided test: S the size of the phase's set before it, q the
// elements left out, U the undecided elements before it, outcome 3 (the
// rest stayed infeasible, the q elements went) or 2 (the rest was
// feasible).
struct IisTestRecord {
    int32_t S;
    int32_t q;
    int32_t U;
    int32_t outcome;
};

constexpr int32_t IIS_HISTORY_CAPACITY = 10000;

// A ring of the decided tests of the current phase.
struct IisHistory {
    EnvArray<IisTestRecord> entries;  // IIS_HISTORY_CAPACITY entries
    int32_t last;                     // index of the last entry, -1 when empty
    int32_t wrapped;
};

// The cache of the size estimate: the count of outcome-3 entries held in
// the history, the bounds of the IIS size and the last bracket of the
// likelihood search with the log-likelihood and its slope at each end.
struct IisEstimateCache {
    int32_t removed_entries;
    int32_t lower;  // -1 none
    int32_t upper;  // -1 none
    int32_t bracket[2];  // -1 none
    double loglik[2];
    double slope[2];
};

constexpr int32_t WORK_RING_MAX = 20;

// One work sample: the work of a test (or of a batch, per test) and two
// counts the caller chooses.
struct WorkSample {
    double work;
    int32_t a;
    int32_t b;
};

// A ring of recent work samples of fixed capacity and the means of those
// held.
struct WorkRing {
    WorkSample samples[WORK_RING_MAX];
    int32_t capacity;  // 1 .. WORK_RING_MAX
    int32_t last;      // -1 when empty
    int32_t wrapped;
    double mean_work;
    double mean_a;
    double mean_b;
};

// ---- The working state ----

struct IisArrays {
    EnvArray<int32_t> candidate;  // elements that may be used at all
    EnvArray<int32_t> forced;     // elements with force 1 (and bounds forced by NL use)
    EnvArray<int32_t> confirmed;  // forced, then every element a test showed necessary
    EnvArray<int32_t> backup;     // the last verified set; empty unless KEST_PAR_IISCHECK
    EnvArray<double> scores;      // scores of the single-element tests
    EnvArray<int32_t> nl_marks;   // per variable, nlconstrs_mark_vars; empty without NL rows
};

// Wall-clock totals of the subset tests of one computation: their seconds,
// and the part of them spent making the private sub-models (the copy, its
// bounds and deletions, its update, and the copies of the parallel
// workers).  Figures for benchmarks: no decision reads them.
struct IisTestTimes {
    double build_seconds;
    double test_seconds;
    int64_t tests;
};

struct IisStats {
    IisTestTimes times;
    IisHistory history;
    IisEstimateCache cache;
    WorkRing seq_ring;  // capacity 20
    WorkRing par_ring;  // capacity 5 or 2
    int32_t guesses[2]; // per phase (0 constraints, 1 bounds), -1 none
};

struct IisWork {
    Model *model;
    Env *env;
    WorkCounter *counter;
    IisElementCounts counts;
    int32_t threads;          // get_thread_count of the model's environment
    int32_t check_level;      // KEST_PAR_IISCHECK
    int32_t last_line;        // index of the last progress line, -1 before the first
    int32_t last_components;  // component count of the last split, 0 before one
    double nodes_initial;     // N0, the node count of the initial solve
    double nodes_seen;        // node count of the last test that removed elements
    IisArrays arrays;
    IisStats stats;
};

// Sets up the record for model: counts, thread count, the arrays of N
// entries zeroed (the backup only when KEST_PAR_IISCHECK is set, the marks
// only with nonlinear constraints), the statistics cleared and the guesses
// -1.  0 or 10001.
int iis_work_make(Model *model, WorkCounter *counter, IisWork *w);

// The membership array of the model's IisResult (null when there is none).
int32_t *iis_current_set(const IisWork *w);

// Empties the history, clears the estimate cache (counts 0, bounds and
// bracket -1) and sets the phase's guess to -1: the start of a phase.
void iis_stats_phase_reset(IisWork *w, int32_t phase);

// ---- Subset test and verification (iis_subset.cpp) ----

struct IisSubsetTest {
    const int32_t *subset;  // element array of the kept elements
    int64_t exclude;        // excluded-element index, -1 none
    int32_t forward_polling;
    int32_t thread_cap;     // 0 none
    double node_limit;
    int32_t forward_log;
    double *solution;       // n doubles, may be null
};

struct IisSubsetOutcome {
    int32_t status;       // 0 when the call fails
    int32_t nonconvex;    // 10020 or 10021 when the solve failed for that reason, else 0
    double nodes;         // NodeCount of the sub-model
    double build_seconds; // wall clock of making the sub-model
    double seconds;       // wall clock of the whole test
};

// Solves a private copy of model that keeps only the test's subset (less
// its excluded element) with a zero objective.  Status 3 infeasible, 2
// feasible, 12 for a feasible solution that violates the sub-model by more
// than 1000 FeasibilityTol (or integrality by 1000 IntFeasTol), otherwise
// the limit status of the solve.  The model is not changed (its row-wise
// matrix may be built).  0, 10001, or the error of a called operation.
int iis_check_subset(Model *model, const IisSubsetTest *test, IisSubsetOutcome *out,
                     WorkCounter *counter);

// iis_check_subset on the computation's model and counter, its times added
// to the computation's totals.
int iis_test_subset(IisWork *w, const IisSubsetTest *test, IisSubsetOutcome *out);

// Adds one test's times to the totals.
void iis_times_add(IisTestTimes *times, const IisSubsetOutcome *out);

// An observer that each MIP-based IIS computation hands the totals of its
// tests when it ends, on every way out after its working state was made;
// none by default.  For the tests and benchmarks that link the library's
// objects: neither the log nor an attribute shows how the time of the
// tests divides.  Set it while no computation runs.
using IisTimesObserver = void (*)(const IisTestTimes *times, void *data);
void iis_set_times_observer(IisTimesObserver observer, void *data);

// Hands the computation's totals to the observer, when there is one.
void iis_report_times(const IisWork *w);

// After a test of the current set with the given status: status 2 steps
// back to the backup (or, when the set equals the backup, 10014); any
// other status copies the set into the backup.  *backtracked (may be
// null) tells whether the set was replaced.
int iis_check_backtrack(IisWork *w, int32_t status, int32_t *backtracked);

// Tests the current set and steps back as iis_check_backtrack does; a
// limit leaves everything as it is.  0, 10014 or an error.
int iis_verify_set(IisWork *w, int32_t *backtracked);

// ---- Candidate pruning (iis_prune.cpp) ----

// Each works in place on the current set without a solve, builds the
// model's row-wise matrix when it is missing, charges the counter and
// returns 0 or 10001.

// Propagates the bounds of the set through its linear rows (entry 1), the
// shortest first (the longest first when reversed): a row that can never
// be violated over the box leaves the set, and once the rows so far
// conflict every later row leaves it.  Confirmed rows and rows with a
// semi-continuous or semi-integer column stay.  Without general and
// nonlinear constraints a variable whose coefficients all point one way
// first sits at the bound that helps every row.
int iis_prune_by_propagation(IisWork *w, int32_t reverse);
// Drops the bounds that no member can use (a '<' row uses the lower bound
// of a positive and the upper bound of a negative coefficient); bounds
// whose force attribute is 1 and those of semi-continuous and semi-integer
// variables stay.
int iis_keep_usable_bounds(IisWork *w);
// Drops each member bound that a member row implies from the other member
// bounds, and keeps the bounds such a row rests on; bounds whose force
// attribute is 1 stay.  The dropped bounds rest on the rows, so call it
// only once every constraint of the set is confirmed.
int iis_prune_bounds_by_rows(IisWork *w);

// ---- Size estimate and statistics (iis_estimate.cpp) ----

// The entries the history holds: last + 1, or all of the ring once it
// wrapped.
int32_t iis_history_count(const IisHistory *history);

// Appends count records to the history and estimates the IIS size of the
// phase: the set size while no test removed anything, the lower bound
// while every test did, otherwise the size in the bounds the records give
// (within [current_min, current_max]) with the largest log-likelihood found
// in budget evaluations, reusing the cached bracket.  Returns 2, or 7 when
// the budget ran out; *estimate receives the size (-1 when none).
int iis_estimate_size(IisHistory *history, const IisTestRecord *records, int32_t count,
                      IisEstimateCache *cache, int32_t current_min, int32_t current_max,
                      int32_t budget, int32_t *estimate, int32_t *evaluations);
// The log-likelihood of an IIS of size elements, and its slope in size,
// over the history entries first .. last (first -1: all of them).
double iis_log_likelihood(int32_t size, const IisHistory *history, int32_t first, int32_t last);
double iis_log_likelihood_slope(int32_t size, const IisHistory *history, int32_t first,
                                int32_t last);
// The log-probability of one test's outcome (3 or 2) when b = S - H of its
// set are removable, and its derivative in H.
double iis_test_log_prob(int32_t q, int32_t b, int32_t U, int32_t outcome);
double iis_test_log_prob_slope(int32_t q, int32_t b, int32_t U, int32_t outcome);
void work_ring_init(WorkRing *ring, int32_t capacity);
// Appends the samples (the oldest go once the ring is full) and sets the
// means over the samples held.
void work_ring_add(WorkRing *ring, const WorkSample *samples, int32_t count);
// The guess of the phase from the success rate of the tests since the last
// reset of the statistics (failures = tests whose rest was feasible), while
// the history is short: taken only when one test more or less would not
// move it much, averaged with the previous guess and rounded to tens below
// max.
void iis_update_guess(int32_t phase, int32_t *guesses, int64_t min, int64_t max,
                      int64_t best_max, int32_t tests, int32_t failures, int32_t group_size);
// The phase's (min, max), its guess and d, the expected share of its
// undecided elements that are not needed; returns the size of a first
// group (0 when nothing is undecided or every element seems needed).
int32_t iis_guess_group_size(const int64_t constraints[2], const int64_t bounds[2],
                             const int32_t *guesses, int32_t phase, int64_t *max, int64_t *min,
                             int32_t *guess, double *d);

// ---- Deletion passes and their strategies ----

// The two phases of deletion passes (iis_passes.cpp): constraints, then,
// unless IISMethod is 2, bounds; then the final verification (with
// KEST_PAR_IISCHECK) and a forced progress line.  0 or an error.
int iis_deletion_passes(IisWork *w);

enum {
    IIS_STRATEGY_SEQUENTIAL = 0,
    IIS_STRATEGY_PARALLEL = 1,
    IIS_STRATEGY_GROUP = 2,
    IIS_STRATEGY_NONE = 3,  // before the first pass of a phase
};

// What the strategy of a pass is chosen from.
struct IisStrategyInputs {
    int32_t previous;    // strategy of the previous pass, IIS_STRATEGY_NONE at first
    int32_t history;     // entries in the test history
    int32_t guess;       // the phase's guess, -1 none
    double d;            // expected share of undecided elements not needed
    int32_t group_size;  // iis_guess_group_size
    int32_t threads;
    int64_t undecided;
    double seq_work;     // mean work of a sequential test
    double par_work;     // mean work per test of a parallel batch, 0 none yet
};

// The strategy with the largest expected yield per unit of work.
int32_t iis_choose_strategy(const IisStrategyInputs *in);
// The number of tests a pass may make: unlimited in the first pass of a
// phase, else the undecided elements spread over the passes left, rounded
// up to whole batches of width, at least 64.
int64_t iis_pass_budget(int32_t passes_left, int64_t undecided, int32_t width);
// The node limit of a pass's tests.
double iis_pass_node_limit(double floor, double nodes_seen, double nodes_initial);
// The floor of the node limit after a pass that ordered `ordered` elements
// and whose tests left `undecided` of them undecided at node_limit: the
// limit times 2 to the undecided share; unchanged when none was undecided.
double iis_raise_floor(double floor, double node_limit, int32_t undecided, int32_t ordered);
// The next number of the model's random stream, in [0, 1).
double iis_random_double(IisWork *w);

// The members of the current set as iis_count_members gives them (confirmed,
// all), by phase: constraints (phase 0) and bounds (phase 1).
struct IisMemberCounts {
    int64_t constraints[2];
    int64_t bounds[2];
    const int64_t *phase(int32_t p) const { return p == 0 ? constraints : bounds; }
};

inline void iis_recount(const IisWork *w, IisMemberCounts *c) {
    iis_count_members(w->model, w->arrays.confirmed.data(), c->constraints, c->bounds);
}

// Random group deletion of the phase (iis_group.cpp): removes random groups
// of undecided elements while the rest stays infeasible, adapting the group
// size to the success rate.  *tests_done receives the group tests made.
int iis_group_deletion(IisWork *w, int32_t phase, double node_limit, int64_t budget,
                       int32_t *tests_done);

struct IisSingleOutcome {
    int32_t numeric;    // sequential: every test ended in numeric trouble
    int32_t ordered;    // elements ordered for testing
    int32_t tests;      // tests made
    int32_t undecided;  // tests that ended undecided
};

// Single-element tests of the phase (iis_single.cpp).  The order lists the
// phase's undecided members (bounds: j for the lower bound of variable j,
// ~j for its upper bound; constraints: the element position) by score plus
// a random half, lowest first.
int iis_test_order(IisWork *w, int32_t phase, EnvArray<int32_t> *order, int32_t *count);
int iis_sequential_tests(IisWork *w, int32_t phase, double node_limit, int64_t budget,
                         IisSingleOutcome *out);
// Batches of 4T tests on T threads, each on its own copy of the model,
// merged in order: of the elements of one batch that could go, only the
// first goes.
int iis_parallel_tests(IisWork *w, int32_t phase, double node_limit, int64_t budget,
                       IisSingleOutcome *out);

// ---- Structural splits (iis_splits.cpp) ----
//
// An IIS is connected: its elements are linked by shared variables.  These
// routines drop many elements of the current set with few tests by that
// structure.  None of them removes a confirmed element, and a test accepts
// a removal only on status 3 (the rest is infeasible); a component split
// also drops components that a test shows to be feasible on their own,
// since then the IIS lies in another one.

// The node limit of a component split from a strategy's node limit:
// truncated to an integer, 2147483647 for 2^31 or more (and for NaN), 0
// for a negative limit.
int32_t iis_split_node_limit(double node_limit);

struct ModelComponents;

// Tests the components order[first .. end) of comps (components of the
// current set) together on their own; scratch holds N zeros and is zero
// again on return.  Status 2: their unconfirmed entries leave the set;
// status 3: those of every other component leave and nodes_seen takes the
// test's node count; any other status changes nothing.  *status (may be
// null) receives the status, *removed grows by the constraint entries
// that changed.  0 or an error.
int iis_test_component_range(IisWork *w, int32_t node_limit, const ModelComponents *comps,
                             const int32_t *order, int32_t first, int32_t end, int32_t *scratch,
                             int32_t *status, int64_t *removed);

// With KEST_PAR_IISCOMPONENTS set, splits the set into the components of
// its constraint members and keeps one that holds an IIS: components with
// a confirmed entry are tested alone first, then the rest by bisection,
// smallest first.  Nothing is done when the count of components worth
// testing is 1 or equals last_components (which then takes it; -1 after a
// removal).  Verifies the set after a removal when KEST_PAR_IISCHECK is 2.
// 0, 10001 or an error.
int iis_split_components(IisWork *w, int32_t node_limit);

// After the element at position was confirmed: the unconfirmed entries of
// every component of the constraint members that does not hold it leave
// the set (whatever KEST_PAR_IISCOMPONENTS says).  0, 10001 or an error.
int iis_keep_component_of(IisWork *w, int64_t position);

// With 20 constraint members or more and an element graph that is not too
// dense, partitions the members' graph (elements adjacent when they share
// a variable) and tests the set without the vertex separator; status 3
// removes it, status 2 probes the separator with the test's solution.  A
// separator holding a confirmed element is not tested.  0, 10001 or an
// error.
int iis_remove_separator(IisWork *w, double node_limit);

// With 20 constraint members or more: grows a neighbourhood of the
// confirmed members (or of one drawn at random) breadth-first to about 0.4
// of the unconfirmed members and tests the set reduced to it and the
// confirmed ones; status 3 keeps it.  0, 10001 or an error.
int iis_grow_neighbourhood(IisWork *w, double node_limit);

// Uses the solution of a feasible test: the constraint members it violates
// by more than 0.1 FeasibilityTol (general constraints are not examined)
// lie in the group that test left out.  One such element in a model
// without general constraints is confirmed at once; up to max_count are
// tested one by one until one is confirmed.  A confirmed element keeps
// only its component.  0, 10001 or an error.
int iis_probe_violated(IisWork *w, const double *solution, int32_t max_count, double node_limit);

// The variables of a list of constraint elements and, per variable, the
// listed elements that use it (as indices into the list).
struct IisIncidence {
    int32_t count;                // listed elements
    EnvArray<int64_t> elem_begin; // count + 1: element i's variables are
    EnvArray<int32_t> elem_vars;  //   elem_vars[elem_begin[i] .. elem_begin[i + 1])
    EnvArray<int64_t> var_begin;  // n + 1: variable j's elements are
    EnvArray<int32_t> var_elems;  //   var_elems[var_begin[j] .. var_begin[j + 1])
};

// Builds inc for the count element positions of list (the row-wise matrix
// is built when missing).  0, 10001 or an error.
int iis_build_incidence(IisWork *w, int32_t count, const int32_t *list, IisIncidence *inc);

// The distinct neighbours of listed element i (the other listed elements
// sharing a variable with it) into neighbours (room for inc->count);
// marks holds inc->count zeros and is zero again on return.
void iis_element_neighbours(const IisIncidence *inc, int32_t i, int32_t *marks,
                            int32_t *neighbours, int32_t *count, WorkCounter *counter);

// ---- The driver (iis_mip.cpp) ----

// The IIS of the continuous relaxation of the model (bounds and linear
// constraints) as the starting set: with exclusions only when it lies
// within the current set.  Skipped under IISMethod 1 and 2.  *found tells
// whether the current set was replaced.  0 or the error of the copy, its
// solve or its IIS.
int iis_relaxation_phase(IisWork *w, int32_t exclusions, int32_t *found);

// ---- Progress log (iis_progress.cpp) ----

// Prints a progress line at most once per DisplayInterval (always with
// force), the header before the first, and reports the line to the user
// callback with where code 9.  Returns the callback's result or 0.
int iis_log_progress(IisWork *w, int32_t force);
