// The solution that queries by SolutionNumber select: the MIP incumbent for
// number 0, a pool solution for the others.
#pragma once

struct Model;

// Copies count values from first, or the listed variables, of the solution
// selected by the SolutionNumber parameter; a count of -1 without a list is
// every variable.  0; 10005 without model data, MIP result or a solution of
// that number; 10006 for an index outside the variables.
int solution_values_for_query(Model *model, int first, int count, const int *list, double *out);
