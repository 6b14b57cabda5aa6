// Symbolic factorization: from an ordered symmetric pattern to the complete
// structure of a CholeskyFactor.
//
// cholesky_symbolic builds the row structure of every column of L (children
// in the elimination tree passing their rows up, a mark array instead of set
// operations, columns sharing the list of their supernode), the fundamental
// supernodes, relaxed amalgamation of a supernode into its parent and
// merging of narrow siblings with equal structure, a postorder of the
// supernodes (those of the regular part first) by which the positions are
// renumbered, and then the panels, the per-panel update lists, the task
// list of the worker threads, the index lists of the product-form dense
// updates and the work statistics.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct CholeskyFactor;
struct NormalMatrix;
struct WorkCounter;

// Analyses the factor's matrix in the order factor->perm gives.  Reads dim,
// regular_dim, perm, matrix_mode, the explicit matrix (modes 1 and 2) or the
// model's constraint matrix with the normal matrix's dense columns and
// cones (mode 0, which needs normal; it may be null otherwise), threads and
// product_form.  Writes
// col_count, col_rows, row_index, index_len, supernode_map, panel_map, the
// update lists, the tasks, the product-form lists, nnz, ops, narrow_ops,
// formation_ops, dense_ops, the cost estimate, possibly threads (down to 1
// for a small factor), and rewrites perm (and iperm when present) to the
// postorder.
//
// 0; 10001 when an allocation fails or a count of L does not fit (the factor
// keeps what was completed, all of it safe to free); 10002 for a missing
// array; 10003 when perm is not a permutation, a dense index does not go to
// the dense positions, or the matrix does not fit the factor.  A limit
// reached while the product-form lists are made is stored as the model's
// status and the routine returns 0.
int cholesky_symbolic(Model *model, const NormalMatrix *normal, CholeskyFactor *factor,
                      WorkCounter *counter);

// Column groups of the normal matrix, whose model rows the caller has
// renumbered to factor positions (the model's constraint matrix): columns
// with equal rows from the first row with more than four entries on, in
// runs of equal signatures.  Sets the group fields and the panels' group
// lists and repeats the cost estimate when the groups carry enough of the
// normal matrix's formation; otherwise leaves the factor as it is.  0,
// 10001, 10002 for a missing record, 10003 for a matrix that does not fit.
int cholesky_column_groups(Model *model, const NormalMatrix *normal, CholeskyFactor *factor);

// The steps after the renumbering, each on a factor whose structure is set.
// Panels of every supernode (panel_map).  0 or 10001.
int cholesky_panel_partition(Env *env, CholeskyFactor *factor);
// The per-panel lists of the supernodes that update it.  0 or 10001.
int cholesky_update_lists(Env *env, CholeskyFactor *factor);
// The tasks of the worker threads.  0 or 10001.
int cholesky_task_partition(Env *env, CholeskyFactor *factor);
// The source lists of the dense rows and the index lists of the product-form
// updates (only with product_form, a normal matrix and dense columns).  0 or
// 10001; a limit reached goes to the model's status.
int cholesky_product_form_analyse(Model *model, const NormalMatrix *normal, CholeskyFactor *factor,
                                  WorkCounter *counter);
// solve_ops, factor_cost and factor_cost_serial, only while the model's
// status is still loaded.
void cholesky_cost_estimate(Model *model, CholeskyFactor *factor);
