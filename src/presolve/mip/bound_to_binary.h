// Columns that some optimal solution has at one of their bounds, rewritten
// as binaries (a dual reduction of the main presolve loop).
#pragma once

struct Env;
struct PresolveModel;
struct WorkCounter;

// Looks at the pending bounded columns that are not binary and have
// flag word 0.  A column qualifies when, in one direction, neither its
// cost nor any of its rows resists moving it, except rows that switch it
// over binaries: an inequality row whose other entries are binaries of
// the column's swing G = |a| (ub - lb) with the largest activity G and the
// smallest -(n - 1) G above the right-hand side (it forces the column to
// a bound or lets it reach the other), and in an equality row that or the
// mirror pattern.  One column relies on each such row.  A qualifying
// column becomes x = lb + (ub - lb) x' with x' binary
// (presolve_shift_or_complement_col), except that a column of range 1
// stays as it is unless KEST_PAR_PREDUALCONVTOBIN is 1 (or -1 while the
// qualifying columns do not outnumber five times the integer columns).
// 0, 10001, or the code of presolve_shift_or_complement_col.
int presolve_dual_to_binary(PresolveModel *pm, Env *env, WorkCounter *counter);
