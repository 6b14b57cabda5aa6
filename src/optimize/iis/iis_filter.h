// The deletion filter that makes an infeasible set of bounds and linear
// constraints irreducible, and verifies it so.
#pragma once

struct Model;
struct WorkCounter;

// The set in the model's IisResult (bounds and linear constraints of an LP
// without integer variables) is tested on a private LP that holds only the
// set, in an environment of its own: one dual simplex solve of the whole
// set, then for each element in turn a solve with that element left out,
// warm-started from the last basis.  An element without which the set
// stays infeasible is left out for good, and so is every element that the
// proof of that solve does not use once a solve confirms the smaller set;
// an element without which the set is feasible (by a point that meets it
// well within FeasibilityTol, or else by a solve from scratch) stays.  The IisResult then
// holds the elements that stayed, *bounds and *constrs their counts, and
// minimal is 1 when every test was decided.  A test that ends in numeric
// trouble keeps its element undecided; a limit or an interrupt (logged as
// the solve's would be) ends the tests with the set found so far: minimal
// is then 0, and so it is when the first solve does not find the set
// infeasible.  0, 10001 or the error of a solve or an attribute call.
int iis_filter_irreducible(Model *model, WorkCounter *counter, int *bounds, int *constrs);
