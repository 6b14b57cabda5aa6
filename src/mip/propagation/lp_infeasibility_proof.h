// The Farkas proof of an infeasible LP read as multipliers of its column
// bounds and its rows, for callers that fix bounds from it.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// For a model whose last solve proved it INFEASIBLE through the simplex,
// the certificate of its final basis as n + m multipliers, columns first,
// with *sign chosen so that
//   sign * y_j > 0: the lower bound of column j takes part in the proof,
//   sign * y_j < 0: its upper bound does,
//   sign * y_(n+i) > 0: row i takes part on its '<' side (a '<' row, or an
//                      '=' row), < 0: on its '>' side ('>' or '='),
// every multiplier of magnitude below tol being set to 0.  The proof holds
// on the data in user form, whatever scaling the solve left behind.
// *no_proof is 1 when the model holds no such certificate (no simplex
// workspace, another status, a certificate from crossed bounds of one
// column alone); multipliers are then all 0.  0, 10001 or an error of the
// simplex.
int lp_infeasibility_proof_row(Model *model, double *multipliers, double *sign, double tol,
                               int *no_proof, WorkCounter *work);
