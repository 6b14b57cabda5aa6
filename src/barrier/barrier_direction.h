// Newton directions of the barrier iteration.
//
// The augmented system of an iteration is
//     -Theta^-1 dx + A^T dy = r_x      (n + m entries)
//      A dx                 = r_y      (m entries)
// with A the constraint matrix extended by a unit column for the slack of
// every inequality row; it is solved by barrier_solve_normal with the
// iteration's factor and improved by the refinement the factor asks for
// (its refine_mode: 1 barrier_refine, 2 barrier_refine_krylov, otherwise
// none).  The other components of a direction (dz, the upper-bound slack
// and dual, the explicit lower-bound slack and dual of cone columns, the
// scaled cone directions, and in the homogeneous form dtau and dkappa) are
// recovered from dx, dy and the right-hand sides.
//
// Direction set s (0 predictor, 1 corrector) lives in the work record: dx
// in dir[s], dy in dir[2 + s], dz in dir[4 + s], dw in dir[6 + s], dv in
// dir[8 + s], dg in dir[10 + s], dh in dir[12 + s], the scaled cone parts
// in cone.dir_x[s] and cone.dir_z[s], dtau in step_vals[s] and
// step_vals[2 + s], dkappa in step_vals[4 + s] and step_vals[6 + s].
//
// Neither routine allocates; only the Krylov refinement they may call does.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct WorkCounter;

// Direction set `set` (0 or 1) for the right-hand sides prepared in the
// record.  Both sets take the x part from nrhs (filled for the set being
// computed) and the complementarity right-hand sides comp_rhs, comp_rhs_u,
// comp_rhs_c and comp_rhs_tk; set 0 takes the row residual rp, the
// upper-bound residual ru, the lower-bound residual rc and the gap residual
// gap_val, set 1 zeros for all four.
//
// While kappa > 0 the homogeneous variables are eliminated through the
// second system of barrier_homog_system (homog.dx, homog.dy and their
// residual norms): dtau from the gap equation, then dx += dtau homog.dx,
// dy += dtau homog.dy, and the set's residual norms move by dtau times the
// second system's norms.  With kappa <= 0 dtau is 0 and the set's tau and
// kappa components are left as they are.
//
// dir_res_rows[set] and dir_res_cols[set] receive the refinement's final
// residual norms (0 without refinement).  Charges the solve, the
// refinement and a fixed multiple of n + m per pass to counter.
//
// 0; 10002 for a missing model, record or factor, or kappa > 0 without the
// second system's vectors; 10003 for a set other than 0 or 1 or a record
// whose dimensions are not the model's; otherwise
// the code of the normal-equations solve or of the refinement (10001 when
// the Krylov refinement cannot allocate), and the direction is then
// incomplete.
int barrier_direction(Model *model, BarrierWork *work, CholeskyFactor *factor, int set, WorkCounter *counter);

// The homogeneous second system of an iteration (called while kappa > 0,
// after the factorization and before set 0): x part c on the structural
// entries and 0 on the row slacks, less u_j v_j / w_j on the columns with a
// finite upper bound and l_j h_j / g_j on the cone columns with an explicit
// lower bound; y part the right-hand side b.  The x part is built in dir[0]
// (free scratch at that point); the solution goes to homog.dx and
// homog.dy, refined like a direction, and the refinement's norms to
// homog.res_rows and homog.res_cols (0 without refinement).
//
// 0; 10002 for a missing model, record or factor, or missing homog.dx or
// homog.dy while n + m > 0; 10003 for a record whose dimensions are not the
// model's; otherwise the code of the solve or of the refinement.
int barrier_homog_system(Model *model, BarrierWork *work, CholeskyFactor *factor, WorkCounter *counter);
