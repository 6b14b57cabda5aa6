// The binary expansion of the bounded integer columns of a presolved
// model's quadratic objective that is not positive semi-definite: x = sum
// m z_m over the non-zero values m of its range, at most one z_m at 1, so
// that x^2 = sum m^2 z_m turns its diagonal term into costs of the z_m.
#pragma once

struct Model;
struct WorkCounter;

// Expands every integer column of a quadratic term with bounds within
// [-100, 100] into one binary per non-zero value of its range (appended in
// index order, values increasing), the rows sum m z_m - x = 0 and sum z_m
// <= 1 (= 1 when 0 is not in the range); diagonal terms of expanded columns
// and of binaries go into the costs.  An all-diagonal objective whose other
// columns have no clearly negative diagonal (below -1e-8; tiny negative
// ones are dropped) becomes linear in the expanded columns; otherwise the
// PSD test runs on what is left, once more after the diagonal of the
// quadratic columns is raised by PSDTol (and the costs lowered by half of
// it).  *added receives the number of binaries appended.  0; 10020 when the
// expansion does not apply or the objective stays not PSD, the model then
// unchanged; 10001 or an error of the model-building calls.
int presolve_qobj_expand_integers(Model *model, int *added, WorkCounter *work);
