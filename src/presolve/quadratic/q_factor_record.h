// Complement-symmetric binary quadratic programs.  A model of binary
// columns without constraints whose objective takes the same value at x and
// at 1 - x has its optima in pairs x*, 1 - x*: one column can be fixed at 0
// without losing an optimum.  The presolved model gets that fixing, and the
// reduction log a REDREC_Q_FACTOR record, by which crush complements a
// point whose fixed column is at 1 (the point's complement has the same
// objective).  A solution of the presolved model maps back unchanged: the
// fixed column is at 0 in it, and the terms removed with the column vanish
// there.
#pragma once

#include <cstdint>

struct Model;
struct ReductionLog;
struct WorkCounter;

// *out = 1 when KEST_PAR_QUBO is nonzero, the model has a quadratic
// objective and no linear, SOS, quadratic, bilinear, general or function
// constraints, every column is binary or an integer within [0, 1], and the
// objective is unchanged by complementing every column: for every column
// twice its linear coefficient plus its quadratic coefficients (a square's
// twice) sum to 0, and so do all linear and quadratic coefficients, each
// within 1e-6.  The objective constant plays no part.  Otherwise *out = 0.
// 0, 10001 (*out 0) or 10002.
int qubo_complement_symmetric(const Model *model, int *out);

// Factors the model's objective matrix with twice the linear coefficients
// added on its diagonal (the matrix M with x^T M x = 2 f(x) - 2 f(0) on
// binary points) through the factor service, and picks the column whose
// pivot is the smallest against its diagonal, a dropped pivot first (for a
// complement-symmetric objective the all-ones vector lies in the kernel of
// M, so the factor shows one column to depend on the others).  *column is
// -1 when no column occurs in the matrix, the factor service is not
// installed, or it stopped on a limit (left in the model's status).  0,
// 10001, 10002 or an error of the factor service.
int q_factor_pick_col(Model *model, int32_t *column, WorkCounter *counter);

// Fixes one column of a complement-symmetric binary quadratic presolved
// model at 0: its quadratic terms are removed (the others keep their
// order), its objective coefficient and upper bound become 0, and a
// REDREC_Q_FACTOR record for it goes on the log.  Nothing changes unless
// qubo_complement_symmetric holds and every column can take both 0 and 1
// (a column held at one value does not follow the complement), a log is
// given and q_factor_pick_col picks a column.  0, 10001 or the code of the
// factor service.
int presolve_q_factor_record(Model *presolved, ReductionLog *log, WorkCounter *counter);
