// Support passes of the presolve main loop around a MIP search: the
// probing order and the two root vectors carried from a running search
// into a new presolve, the rewrite of ordering rows over one-hot
// encodings, and the export of tightened bounds to a helper search.
//
// What the search holds reaches presolve as a MipPresolveView
// (model/model_hooks.h), which the main loop fills through the model hook
// table; a null view, or one without the data a routine reads, leaves the
// working model as it is.
#pragma once

#include <cstdint>

struct Env;
struct MipPresolveView;
struct Model;
struct PresolveModel;
struct WorkCounter;

// The probing order from the search's root: with the root primal values x
// and reduced costs v, the binary columns fall into three groups (group 1:
// 1e-5 < x < 0.99999, largest min(x, 1 - x) first; group 2: |v| < 1e-6, in
// column order; group 3: the rest, smallest |v| first); with n columns in
// the groups, the column at position k of the three lists one after the
// other gets scratch.probe_rank n - k.  Other columns get 0.  scratch.probe_rank is sized
// for the working model's columns; columns beyond the view's count are not
// ranked.  Nothing happens without x or v.  0 or 10001 (scratch.probe_rank as it
// was).
int presolve_rank_probe_cols(PresolveModel *pm, Env *env, const MipPresolveView *view);

// Copies the search's root primal values into scratch.root_vec_a and, when it has
// them, its second root vector into scratch.root_vec_b (otherwise scratch.root_vec_b is
// dropped); num_cols is the column count of the search's model, env that
// model's environment (the working model's arrays come from it).  Entries
// beyond num_cols are 0.  With num_cols <= 0 both vectors are dropped;
// without root primal values nothing happens.  0 or 10001 (both as they
// were).
int presolve_copy_root_vectors(PresolveModel *pm, int32_t num_cols, Env *env,
                               const MipPresolveView *view);

// Ordering rows over one-hot encodings.  A partition row has right-hand
// side 1 and more than two entries, all binary columns with coefficient 1;
// an ordering row has sense '<', right-hand side 0 and 2k entries (3 <= k
// <= 20) of binary columns whose coefficients are 1, ..., k and -1, ...,
// -k, each once.  When more than four rows of each kind exist, every
// ordering row whose positive columns share a partition row and whose
// negative columns share one gets coefficients +-2^(c - 1) for +-c (the
// same order relation on the encoded values, with a stronger relaxation);
// its activity data are recomputed and it is marked changed.  *out_count
// gets the number of rows rewritten; counts.enc_rows_rescaled is set when it is
// positive.  0 or 10001 (nothing rewritten).
int presolve_rescale_encoding_rows(Env *env, PresolveModel *pm, int32_t *out_count);

// For a model that keeps a helper search's bound-change list (the model
// hook's has_bound_changes): every column i < columns of the model that
// the presolve log keeps or removes outright (crush map entry -1 or more)
// and whose final bound lb[i] (ub[i]) is tighter than the model's by more
// than 1e-6 is appended as (i, '>', lb[i]) or (i, '<', ub[i]).  lb and ub
// are indexed by working-model column.  Derived columns are skipped.  0;
// the crush map's code (no log: 10002); 10001.
int presolve_export_tightened_bounds(Env *env, Model *model, int32_t columns, const double *lb,
                                     const double *ub, WorkCounter *work);
