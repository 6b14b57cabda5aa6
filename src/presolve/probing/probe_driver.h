// The probing pass of the presolve main loop.
//
// Probing tentatively fixes binary columns at 0 and at 1, propagates each
// fixing through the rows and keeps what holds in both outcomes.  The pass
// selects the rows that take part and the candidates (binary columns, and
// inequality rows that are probed as a whole), builds the probing
// workspace, runs the probing search on one to twelve threads with a
// deterministic split of the candidates, merges the threads' results in
// job order and transfers them to the working model: tighter bounds and
// fixings, columns linked to a probed binary (substituted out), rows proven
// to be equalities, rows lifted by the row-slack implications, and
// conflict pairs for the clique table.  When the clique table grew much in
// the first round, one more round runs.
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct Env;
struct MipSearch;
struct Model;
struct PresolveModel;
struct ProbeWorkspace;

// The probing search a job runs on its workspace, its candidates and the
// counter it charges: 0 or an error code.
using ProbeSearchFn = int (*)(PresolveModel *pm, ProbeWorkspace *ws, int32_t *cands,
                              int32_t n_cands, WorkCounter *counter);

// One slice of the candidates, probed on its own workspace.  Job 0 runs on
// the calling thread with the working model's WorkCounter; the others run
// on the calling thread or on pool threads, each with a private copy of
// that counter.  `done` is
// set (atomically, release) once the job's result is stored.
struct ProbeJob {
    PresolveModel *pm;
    ProbeWorkspace *ws;
    int32_t *cands;     // the job's candidate codes, a slice of the pass's list
    int32_t n_cands;
    WorkCounter own_counter;  // the private copy of jobs 1 .. T - 1
    WorkCounter *counter;     // the counter the job charges
    int32_t done;             // accessed atomically
    int32_t result;
    ProbeSearchFn search;     // the probing search (tests run their own)
};

// Runs the probing search of the job, stores its result, sets the done
// flag and returns the result.
int probe_worker_main(ProbeJob *job);

// The number of jobs for a probing round: 1 for fewer than 50 candidates,
// when candidates times workspace entries stay below 1e9 or when the budget
// is below 2e9; otherwise `available`, at most 12.  The pass asks with 12
// available whatever the thread setting, so that the split, and with it
// the presolved model, is the same on any number of threads.
int32_t probe_thread_count(int32_t n_cands, double ws_entries, double budget,
                           int32_t available);

// The number of jobs for a probing round that probe_thread_count keeps on
// one job: 8 jobs (PROBE_TEAM_JOBS) for at least 50 candidates per job
// whose count times the workspace entries reaches 1e8, else 1.  Like the
// split above it reads the round alone, not the thread setting, so that the
// presolved model is the same on any number of threads; the jobs run side
// by side when the setting allows.
int32_t probe_team_job_count(int32_t n_cands, double ws_entries);

// The search budget of each of T jobs that share the budget of one job:
// every job charges its work scaled by T^0.33 (probe_run_jobs), so each
// stops after a T-th of the budget's plain work.
double probe_team_job_budget(double budget, int32_t T);

// Splits the n candidates into at most `threads` contiguous chunks of about
// equal weight: chunk k ends after the last candidate whose running weight
// total stays within k W / T (W the total weight), the last chunk taking
// the rest.  A split that leaves a chunk with fewer than 10 candidates is
// tried again with one thread fewer, down to 2; the number of chunks made
// is returned (1 when no split of 2 or more works) and chunk k is
// [start[k], start[k + 1]) (start has room for threads + 1 entries).
int32_t probe_split_candidates(int32_t n, const double *weight, int32_t threads, int32_t *start);

// The probing pass.  search is the MIP search the presolve runs in (null
// for a root presolve), timer the pass's own Timer; level is at least 2;
// after_round marks the call after the round loop (fixed candidate order),
// want_impl asks for row-slack records, allow_fill lets the lifting insert
// nonzeros, use_ref lets it weigh by the reference values.  Returns 0, 3
// (infeasible; pm->infeas_col names the column), 10001, or the code of a
// routine it calls.  Every job it started is joined before it returns.
int presolve_probe_pass(Model *model, MipSearch *search, PresolveModel *pm, Env *env,
                        Timer *timer, int level, int after_round, int want_impl, int allow_fill,
                        int use_ref);
