// The convexity test of the nonlinear part of a model's presolved model,
// which lets a local solve of a convex model report a global optimum.
#pragma once

struct Model;
struct WorkCounter;

// Decides whether the presolved model of model's presolve link is convex
// over the bounds lower and upper (indexed by its columns) and records it
// in its data's nl_convex_flag (1 convex).  A model already found convex is
// not tested again.  The quadratic parts must pass the quadratic convexity
// test, product-term rows (and a nonlinear store or general constraints
// left in the presolved model) make the model non-convex, and every function
// constraint must have a curvature that suits its sense: '=' linear or
// constant, '>' not concave, '<' not convex.  0 (also when a quadratic part
// is found non-convex), 10003 without a presolved model, or the error of a
// called service with the flag cleared.
int nl_model_convexity(Model *model, const double *lower, const double *upper,
                       WorkCounter *work);

// The test as a local solve runs it on model's presolved model before the
// solve: skipped (flag cleared) when the model or its presolved model is
// already marked non-convex (a PSD verdict).  The quadratic test frees the
// presolved model when it fails for another reason than non-convexity;
// that ends in 10005 with the model's error message set.
int nl_presolved_convexity(Model *model, WorkCounter *work);
