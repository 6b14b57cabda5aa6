// Presolve's own outcome codes: what a presolve run reports beside 0 and
// the model statuses of the public header (3 infeasible, 4 infeasible or
// unbounded, 5 unbounded, the limits 9, 11, 16, 17).  Each has one name
// and a value no status and no error code takes.
#pragma once

// No presolve ran: this build cannot hand a presolved model over, and
// nothing is left on the model's link.
constexpr int PRESOLVE_OUTCOME_NOT_RUN = 1;

// Presolve stands aside and hands nothing over; the model is solved as it
// is.  Either presolve was given up as unproductive (the dependent-row
// search finds that it removed next to nothing), or a special method takes
// the LP over (the model data's structure_code says which: 8 the network
// simplex).
constexpr int PRESOLVE_OUTCOME_STOOD_ASIDE = -1000;
