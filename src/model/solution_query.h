// The solution that queries by SolutionNumber select: the MIP incumbent for
// number 0, else solution k of the pool of the MIP search the model keeps,
// or of the model's solution store when it keeps none.
#pragma once

struct Model;

// The point of solution number SolutionNumber over the model's columns,
// held by the model's MIP result or the kept search's pool (valid until
// either changes).  0; 10005 when there is no solution of that number;
// 10001.
int solution_point_for_number(Model *model, const double **point);
// The same for solution number k, whatever SolutionNumber says.
int solution_point_numbered(Model *model, int k, const double **point);

// Copies count values from first, or the listed variables, of the solution
// selected by the SolutionNumber parameter; a count of -1 without a list is
// every variable.  0; 10005 without model data or a solution of that
// number (nothing copied); 10006 for an index outside the variables.
int solution_values_for_query(Model *model, int first, int count, const int *list, double *out);
