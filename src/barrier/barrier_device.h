// The barrier's device entry points and the per-iteration decision on the
// iterative normal-equations solve.
//
// A device build hands the normal-equation work to a sparse direct solver
// on a graphics processor.  This library has no device support: the entry
// points below keep their call sites, do nothing and return 0, and the
// work record's gpu flag stays 0 (barrier_work_create), so that no device
// path is taken.  A non-zero result of any entry point would be an error
// code that ends the operation calling it.
#pragma once

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct NormalMatrix;
struct WorkCounter;

// Symbolic phase of the device solver, called by barrier_solve while gpu
// is set: the two preparation steps, then the analysis.
int barrier_device_symbolic_step1(Env *env, BarrierWork *work);
int barrier_device_symbolic_step2(Env *env, BarrierWork *work);
int barrier_device_symbolic(Model *model, BarrierWork *work);
// The numeric factorization on the device (arguments of cholesky_numeric).
int barrier_device_numeric(Model *model, const NormalMatrix *normal, CholeskyFactor *factor,
                           WorkCounter *counter);
// The direct and the iterative normal-equations solve on the device
// (arguments of barrier_solve_normal).
int barrier_device_solve(Model *model, BarrierWork *work, CholeskyFactor *factor, double *dx,
                         double *dy, const double *r_x, const double *r_y, WorkCounter *counter);
int barrier_device_iterative_solve(Model *model, BarrierWork *work, CholeskyFactor *factor,
                                   double *dx, double *dy, const double *r_x, const double *r_y,
                                   WorkCounter *counter);
// Releases the device solver.
int barrier_device_release_solver();
// The release barrier_work_free calls first, whatever the record holds.
int barrier_device_release_solver_entry();
// The two releases of the device's record data, called by barrier_work_free
// after the solver release while gpu is set.
int barrier_device_release_1(Env *env, BarrierWork *work);
int barrier_device_release_2(Env *env, BarrierWork *work);

// Decides, once before the starting point and once per iteration, whether
// the iterative solve stays on (iterative set; 1 on, 0 off for good), with
// B = KEST_PAR_BARITERATIVE: off with a device and cone columns, when
// iter_solve.budget is the largest 64-bit value, or for B = 0 and any negative B
// but -1; for B > 0 on while iter + 2 <= B; for B = -1 on when the
// factorization's estimate e = (ops + formation_ops) 0.0005 / (2 nnz(A) +
// 1) exceeds 20 (negative budget) or reaches iter_solve.budget (iter_solve.estimate
// takes e truncated).  Then iter_solve.budget = 0.  When the solve is now off
// and dev.flag is set, releases the device solver and returns its code;
// else 0.
int barrier_iterative_mode_update(Model *model, BarrierWork *work, const CholeskyFactor *factor);
