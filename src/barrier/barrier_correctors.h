// Adapting the number of correctors, and restarts of a stalled solve.
//
// Three small controllers of the barrier's main loop.  After each
// iteration's correctors barrier_adapt_correctors sets how many correctors
// the next iteration computes and how many trial weights the corrector
// weight search uses.  After each step barrier_restart_check decides
// whether the iteration is stuck in a way a restart can cure: a new start
// from a more shifted point (kind 1, only before the first restart) or a
// switch to the homogeneous form (kind 2, only while BarHomogeneous is
// automatic and the form is off); barrier_restart carries it out.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Model;
struct WorkCounter;

// Adds a corrector (up to 20) while the later correctors take less than a
// quarter of the iteration's work (of the factorization, predictor, first
// corrector and step timers, elapsed on counter), or while there are fewer
// than a cap that grows with the column count and the recent steps are
// short; removes one (down to 1) when they take more and there are more
// than the cap or the recent steps are long.  Sets correctors and
// weight_trials (correctors + 1 between 3 and 9, or 10 from 9 correctors
// on) and returns weight_trials.
int barrier_adapt_correctors(BarrierWork *work, WorkCounter *counter);

// Writes into *kind 0 (no restart), 1 (restart from a more shifted start)
// or 2 (switch to the homogeneous form).  Kind 1 only while restart_iter is
// 0: after three very short steps with stagnating mu_tau and accurate
// directions (models without cones, bar_safe 0), or after two zero steps,
// each only while the complementarity is still above 1e-4.  Kind 2 only
// when BarHomogeneous is -1 and homogeneous is 0: when the norm of x or y
// passes 1e15 times the largest right-hand side or objective entry (at
// least 1), or from iteration 10 on 1e8 times without primal or dual
// progress over the last two iterations.
void barrier_restart_check(Model *model, BarrierWork *work, int *kind);

// Restarts the iteration: barrier_restart_prepare for the kind, then a new
// starting point (barrier_start_point); when it succeeds best.dobj = -1e100
// and restart_iter = iter + 1.  The code of the starting point; 10003 for a
// kind other than 1 or 2 (nothing changed).
int barrier_restart(Model *model, BarrierWork *work, CholeskyFactor *factor, int kind,
                    WorkCounter *counter);

// What a restart of the kind changes before the new starting point: kind 2
// sets homogeneous; kind 1 raises bar_safe to at least 1000 (5000 with a
// diagonal objective Q or in careful mode) and to ten times bar_safe_cur.
// The tau-kappa pair leaves the count of complementary pairs when the
// homogeneous form had counted it (kappa not 0), and kappa becomes 0: the
// new start has no such pair, and the homogeneous start counts it again
// when it switches the form back on.  0; 10003 for a kind other than 1 or
// 2 (nothing changed).
int barrier_restart_prepare(BarrierWork *work, int kind);
