// Clause rows: subsumption and strengthening by resolution.
//
// A clause row is a '<' row of 2 to 499 binary entries with coefficients
// +1 (set P) and -1 (set N) and right-hand side |P| - 1: some x_j of P is
// 0 or some x_j of N is 1.  Over the literals of all clause rows
// - a clause that contains another one is redundant: its row goes;
// - when a clause D holds the complement of a literal l of clause C and
//   every other literal of C, the resolvent of C and D is D without that
//   complement, which therefore leaves D's row.
// Both keep the set of binary points that satisfy the rows, so no
// reduction record is written.
#pragma once

struct Env;
struct PresolveModel;
struct Timer;

// Runs both reductions over all clause rows of the linked form and applies
// them at the end.  timer may be null (no limit).  0; 3 when a clause loses
// its last literal (infeas.col: the column of that literal, infeas.row and
// infeas.aux[0]: the rows of the two clauses; the model is unchanged then);
// or 10001 when memory runs out (the model unchanged).
int presolve_clause_covers(PresolveModel *pm, Env *env, Timer *timer);
