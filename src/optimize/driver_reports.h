// What the barrier, PDHG and continuous-model drivers share around a
// solve: the report of a run of zero iterations, the line of a final
// result, and fresh solution records.
#pragma once

struct Env;
struct Model;
struct WorkCounter;

// "<name> solved model in 0 iterations and %.2f seconds (%.2f work units)"
// when solved, else "<name> performed 0 iterations in ...", with the
// counter's seconds and work units.
void log_zero_iterations(Model *model, const char *name, bool solved, const WorkCounter *counter);

// The line of a final result: "Optimal objective %.8e" with the objective
// (status 2), "Model is infeasible" (3), "Model is infeasible or
// unbounded" (4), "Model is unbounded" (5); nothing for other statuses.
void log_result_line(Env *env, int status, double objective);

// A new SolutionVectors in place of the old one, and no MIP result or
// simplex workspace left from an earlier solve.  0 or 10001 (the model then
// has no SolutionVectors).
int fresh_solution(Model *model);
