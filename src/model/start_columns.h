// The variables a MIP start needs so that a solve can work out the rest:
// the selection the start-file writer uses when it writes a start from a
// solution.
#pragma once

struct Env;
struct Model;

// Marks in marks[0..num_vars-1] (1 marked, 0 not) the variables whose values
// a start must give, for the solution x: integer, binary, semi-continuous
// and semi-integer variables, the members that carry the nonzero part of
// each SOS constraint, the variables of general, function and nonlinear
// constraints and the factors of product terms.  10005 (with a message) when the nonzero part
// of an SOS constraint does not fit its type: more than one nonzero for a
// type 1, more than two or two that are not adjacent for a type 2.  0 or
// 10005.
int start_column_selection(Env *env, Model *model, const double *x, char *marks);
