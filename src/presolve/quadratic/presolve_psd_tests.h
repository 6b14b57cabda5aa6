// The positive-semidefiniteness tests of a presolved model's quadratic
// objective, in the form of the slots of the presolve loops' tables; they
// reach the factor service of the barrier layer through the model hook
// table (model/model_hooks.h).  Each answers 0, 10020 (not PSD) or an
// error.
#pragma once

struct Model;
struct WorkCounter;

// Factors the objective's terms (diagonal adjustments on binaries allowed)
// and frees the factor again: 0 when the objective is PSD.
int presolve_q_psd_factor(Model *presolved, WorkCounter *counter);
// The objective check that may adjust the diagonal; *adjusted is 1 when it
// did (binaries allowed).
int presolve_q_psd_check(Model *presolved, int *adjusted, WorkCounter *counter);
// The objective check of the LP presolve: with adjustment given, only the
// largest adjustment needed is measured (10020 when it exceeds PSDTol,
// without a message); skip_binaries allows adjustments on binaries.
int presolve_lp_q_psd_check(Model *presolved, int skip_binaries, double *adjustment,
                            WorkCounter *counter);
