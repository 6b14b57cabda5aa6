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

struct IisStats {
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
};

// Solves a private copy of model that keeps only the test's subset (less
// its excluded element) with a zero objective.  Status 3 infeasible, 2
// feasible, 12 for a feasible solution that violates the sub-model by more
// than 1000 FeasibilityTol (or integrality by 1000 IntFeasTol), otherwise
// the limit status of the solve.  The model is not changed (its row-wise
// matrix may be built).  0, 10001, or the error of a called operation.
int iis_check_subset(Model *model, const IisSubsetTest *test, IisSubsetOutcome *out,
                     WorkCounter *counter);

// After a test of the current set with the given status: status 2 steps
// back to the backup (or, when the set equals the backup, 10014); any
// other status copies the set into the backup.  *backtracked (may be
// null) tells whether the set was replaced.
int iis_check_backtrack(IisWork *w, int32_t status, int32_t *backtracked);

// Tests the current set and steps back as iis_check_backtrack does; a
// limit leaves everything as it is.  0, 10014 or an error.
int iis_verify_set(IisWork *w, int32_t *backtracked);

// ---- Candidate pruning (iis_prune.cpp) ----

int iis_prune_by_propagation(IisWork *w, int32_t reverse);
int iis_keep_usable_bounds(IisWork *w);
int iis_prune_bounds_by_rows(IisWork *w);

// ---- Size estimate and statistics (iis_estimate.cpp) ----

int iis_estimate_size(IisHistory *history, const IisTestRecord *records, int32_t count,
                      IisEstimateCache *cache, int32_t current_min, int32_t current_max,
                      int32_t budget, int32_t *estimate, int32_t *evaluations);
double iis_log_likelihood(int32_t size, const IisHistory *history, int32_t first, int32_t last);
double iis_log_likelihood_slope(int32_t size, const IisHistory *history, int32_t first,
                                int32_t last);
double iis_test_log_prob(int32_t q, int32_t b, int32_t U, int32_t outcome);
double iis_test_log_prob_slope(int32_t q, int32_t b, int32_t U, int32_t outcome);
void work_ring_init(WorkRing *ring, int32_t capacity);
void work_ring_add(WorkRing *ring, const WorkSample *samples, int32_t count);
void iis_update_guess(int32_t phase, int32_t *guesses, int64_t min, int64_t max,
                      int64_t best_max, int32_t tests, int32_t failures, int32_t group_size);
int32_t iis_guess_group_size(const int64_t constraints[2], const int64_t bounds[2],
                             const int32_t *guesses, int32_t phase, int64_t *max, int64_t *min,
                             int32_t *guess, double *d);

// ---- Deletion passes and their strategies ----

// The two phases of deletion passes (iis_passes.cpp).
int iis_deletion_passes(IisWork *w);

// Random group deletion of the phase (iis_group.cpp).
int iis_group_deletion(IisWork *w, int32_t phase, double node_limit, int64_t budget,
                       int32_t *tests_done);

struct IisSingleOutcome {
    int32_t numeric;    // sequential: a test ended in numeric trouble
    int32_t ordered;    // elements ordered for testing
    int32_t tests;      // tests made
    int32_t undecided;  // tests that ended undecided
};

// Single-element tests of the phase (iis_single.cpp).
int iis_test_order(IisWork *w, int32_t phase, EnvArray<int32_t> *order, int32_t *count);
int iis_sequential_tests(IisWork *w, int32_t phase, double node_limit, int64_t budget,
                         IisSingleOutcome *out);
int iis_parallel_tests(IisWork *w, int32_t phase, double node_limit, int64_t budget,
                       IisSingleOutcome *out);

// ---- Structural splits (iis_splits.cpp) ----

int iis_split_components(IisWork *w, int32_t node_limit);
int iis_keep_component_of(IisWork *w, int64_t position);
int iis_remove_separator(IisWork *w, double node_limit);
int iis_grow_neighbourhood(IisWork *w, double node_limit);
int iis_probe_violated(IisWork *w, const double *solution, int32_t max_count, double node_limit);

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
