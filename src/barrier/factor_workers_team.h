// The worker team of one barrier run: pool threads started on first need
// and kept until the run's work record is freed, so that the numeric
// factorization and the triangular solves of every iteration hand their
// passes to threads that are already running instead of starting pool
// tasks and joining them each time.
//
// Thread 0 of a pass is the calling thread; worker i (1 <= i < size) runs
// the pass body on record i.  Between passes a worker spins for a few
// microseconds and then blocks in the kernel, so an idle team holds no
// processor, neither while the barrier works on one thread between
// factorizations nor on a machine whose cores are busy with other work.
// Each worker waits on its own cell, and a pass wakes only the workers it
// uses.  The values a pass computes never depend on which or how many
// threads ran it (the passes claim their tasks under the factor's lock and
// apply every update in a fixed order), so the number of threads a pass
// takes is a choice of speed alone.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct CholeskyFactor;
struct FactorThreadWork;
struct FactorTeam;

// Work of one thread's share below which a factorization pass takes no
// further thread, in the units of factor_cost_serial (about one per
// nanosecond of one-core work): a thread is added for every 4 ms of
// estimated one-thread factorization time.  Handing a pass to a worker and
// waiting for it costs tens of microseconds on an idle machine and far more
// on a loaded one, where every worker of a pass first has to be scheduled
// again and a panel update waits for the slowest of them.
constexpr double FACTOR_WORK_PER_THREAD = 4e6;

// Operations of one forward plus backward solve (the factor's solve_ops,
// two per stored entry) per thread below which a solve takes no further
// thread: a thread for every 1e7, some milliseconds of one-thread work.  A
// solve does one multiply-add per entry of L that it reads, so it is bound
// by memory, not by arithmetic; it meets the team twice (forward and
// backward), and near the root of the tree its tasks are single panels
// that wait for one another.  Handed to the factorization's threads, the
// solves of pilot87 (8e5 operations, 3 threads) took three times as long
// as on one thread, those of fit1p (4e5 operations, 8 threads) 25 times.
constexpr double SOLVE_WORK_PER_THREAD = 1e7;

// The formation of a panel by the direct path (a panel of few rows and
// many columns of A, such as fit2d's 25 rows and 10,500 columns, whose
// factorization is almost all formation) can be cut by the rows of its
// image among a team when the factor itself runs on one thread: each
// thread adds every column's products to its own rows only, in the order
// one thread would, so the image is the same bit for bit on any count.
// At most this many threads form one panel: every thread reads all the
// panel's columns to find the products of its rows, so more threads gain
// little (fit2d on 8 threads: 4 formed it as fast as 2, with 15 % more
// processor time), and each further worker is one more thread that a busy
// machine must schedule before the pass ends (at a load average of 25 on
// 16 cores, 4 threads made fit2d 5 % slower than one, 2 about 2 % faster).
constexpr int32_t FORMATION_THREADS_MAX = 2;

// Formation work (the factor's formation_ops, the squared column lengths
// of A: about two per product added) of one thread's share below which a
// panel's formation takes no further thread: 2e5, some tenths of a
// millisecond of one-thread work against the tens of microseconds a pass
// of the team costs.
constexpr double FORMATION_WORK_PER_THREAD = 2e5;

// A team for up to `size` threads of a pass, the calling thread included
// (size >= 1); no worker is started yet.  0 with *out set, 10001 with *out
// null, 10003 for size < 1.
int factor_team_create(Env *env, int32_t size, FactorTeam **out);

// Stops and joins the started workers, then frees the team; a null handle
// or team is accepted.  No pass may be running.
void factor_team_free(FactorTeam **team);

// The most threads a pass of the team can take (0 for a null team).
int32_t factor_team_size(const FactorTeam *team);

// Runs body(&records[i]) for i < count, record 0 on the calling thread and
// record i on worker i, starting the workers that are not running yet;
// returns when every one has finished.  count is cut to the team's size.
// A worker that cannot be started leaves its record's status at 10001 and
// its body unrun; the bodies that run must then share the work among
// themselves (as the factorization and solve passes do).  The writes of
// the workers are visible to the caller on return.
void factor_team_run(FactorTeam *team, void (*body)(void *), FactorThreadWork *records, int32_t count);

// The team in the slot that f's thread records were made with (the
// barrier run's, or the factor service's), made there on first need for
// as many threads as f has thread records (made again, larger, when f has
// more threads than the team).  Null in *out without an error when f has
// no slot (the KKT interface) or runs on one thread: such passes start
// pool threads of their own.  0 or 10001.
int factor_team_for(CholeskyFactor *f, FactorTeam **out);

// The team in f's slot, made there (or made again, larger) for at least
// count threads; null in *out without an error when f has no slot or count
// is below 2.  No pass of the team may be running.  0 or 10001.
int factor_team_for_count(const CholeskyFactor *f, int32_t count, FactorTeam **out);

// The team that f's passes already use, or null (no slot, or no pass on
// several threads yet).  Makes nothing.
FactorTeam *factor_team_of(const CholeskyFactor *f);

// The barrier's choice of its factor's threads, after the symbolic analysis
// and before the thread records are made; analysed is the thread count the
// analysis cut the panels and tasks for (f->threads before it, which the
// analysis may have lowered).  One thread when the operation count and the
// narrow-supernode count are both below 1e6, else at most
// factor_threads_for_work of the one-thread cost.  A factor given fewer
// threads than analysed is cut again into panels and tasks for its count
// and its cost estimated again, so that it is the factor an analysis for
// that count makes: the same values and the same corrector count as a run
// whose Threads is that count.  The solves get solve_threads_for_work of
// the solve's operations, at most the factor's threads (so a solve runs on
// several threads only where the factorization does).  A factor left on
// one thread gets formation_threads_for_work of its formation work out of
// the run's thread count for the formation of its panels (form_threads);
// the formed values do not depend on it.  0 or 10001.
int factor_threads_choose(Model *model, CholeskyFactor *f, int32_t analysed);

// The threads a factor of one-thread cost serial_cost is analysed and run
// for, out of `threads`: one per FACTOR_WORK_PER_THREAD of that cost, at
// least 1 and at most threads.
int32_t factor_threads_for_work(double serial_cost, int32_t threads);

// The threads of the formation of a panel of formation work `work`, out of
// `threads`: one per FORMATION_WORK_PER_THREAD of it, at least 1 and at
// most threads and FORMATION_THREADS_MAX.
int32_t formation_threads_for_work(double work, int32_t threads);

// The threads of the solves of a factor whose one solve (forward and
// backward) does solve_ops operations, out of `threads`: one per
// SOLVE_WORK_PER_THREAD of them, at least 1 and at most threads.
int32_t solve_threads_for_work(double solve_ops, int32_t threads);
