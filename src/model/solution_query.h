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

// Copies count values from first, or the listed variables, of the solution
// selected by the SolutionNumber parameter; a count of -1 without a list is
// every variable.  0; 10005 without model data or a solution of that
// number (nothing copied); 10006 for an index outside the variables.
int solution_values_for_query(Model *model, int first, int count, const int *list, double *out);

// The same two for solution `number` instead of SolutionNumber's, for the
// library's own readers (files, checks, copies of a pool): SolutionNumber
// is not touched.
int solution_point_at(Model *model, int number, const double **point);
int solution_values_at(Model *model, int number, int first, int count, const int *list,
                       double *out);

// Every column's value of pool solution `number` (PoolNX) and its objective
// value (PoolNObjVal), as the attribute reads give them for that
// SolutionNumber, with their message on a failure; SolutionNumber is not
// touched.
int solution_pool_x_at(Model *model, int number, double *out);
int solution_pool_objective_at(Model *model, int number, double *out);
