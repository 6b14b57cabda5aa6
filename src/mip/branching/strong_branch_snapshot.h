// The LP snapshot of strong branching: the optimal simplex state of a
// model's workspace, saved once before the child LPs of a strong-branching
// call and copied back after each child, so that every child starts from
// the parent's optimal basis, basis factor and dual pricing weights.
//
// The snapshot is a second SimplexWork of the live workspace's build with a
// basis factor and (unless the model is a QP) a dual pricing record of its
// own.  Its factor shares the live factor's storage (the L and U data and
// the per-step arrays): after the save both factors are marked shared
// (mode 2), so that neither frees the storage and a refactorization of the
// live factor first gives it arrays of its own.  A LuCopy holds a deep copy
// of that storage, which the restore writes back into it.
//
// Calling order:
//   strong_branch_snapshot_create(live, &snapshot, &lu)
//   strong_branch_snapshot_copy(live, snapshot, lu, 0, work)     save
//   strong_branch_snapshot_share(live, snapshot)
//   per child: bound changes, re-solve,
//              strong_branch_workspace_reset(model),
//              strong_branch_snapshot_copy(snapshot, model->simplex, lu, 1, work)
//   strong_branch_snapshot_release(model->simplex, &snapshot, &lu)
// The live workspace may be rebuilt by a re-solve; the reset and the
// restore always take the model's current one.
#pragma once

#include <cstdint>

#include "simplex/basis_factor.h"

struct Env;
struct Model;
struct SimplexWork;
struct WorkCounter;

// The deep copy of the live factor's shared storage at the save.
struct LuCopy {
    int32_t extended = 0;  // the build the copy was taken from
    FactorStorageCopy storage{};
};

// Makes the snapshot of the live workspace (its owner model and build, a
// factor with heading, eta records and their first positions, a dual
// pricing record with its weights unless the model is a QP, and the basis
// and value arrays) and the LuCopy of the live factor's storage.  0 with
// both set; 10002 without a live workspace and factor; 10001 with both
// null and everything made so far freed.
int strong_branch_snapshot_create(SimplexWork *live, SimplexWork **snapshot, LuCopy **lu_copy);

// Copies the optimal state from source to destination: save with source
// the live workspace, destination the snapshot and restore 0; restore with
// source the snapshot, destination the live workspace and restore 1.
// Outside a QP, a valid row-wise copy of the destination's nonbasic
// columns is kept in step for every column whose status changes.  Then the
// statuses, the primal values, the basic values and reduced costs of the
// build, the status and availability flags, the factor (every scalar and
// storage pointer with its sharing mode, the heading and the eta records,
// its operation count set to 0) and, outside a QP, the dual pricing
// weights are copied.  A restore then writes the LuCopy back into the
// shared storage, so that the destination's factor is the saved one.
// Work: 5 per changed column, 10 per column entry moved in or out of the
// row-wise copy and 2 per entry negated, plus 2n + m (n + m for a QP).
// Both workspaces have the same dimensions; the copy cannot fail.
void strong_branch_snapshot_copy(SimplexWork *source, SimplexWork *destination,
                                 const LuCopy *lu_copy, int restore, WorkCounter *work);

// Marks the factors of the live workspace and of the snapshot shared
// (mode 2), right after the save.  Like every restore (outside a QP), it
// also marks the live workspace's factor, when it has no updates, as one
// the next continued solve starts from as it stands (factor.restored).
void strong_branch_snapshot_share(SimplexWork *live, SimplexWork *snapshot);

// Puts the model's live workspace into a clean optimal state before a
// restore: workspace and model status 2, the primal pricing record freed,
// the storage of a factor that owns it (one a refactorization gave arrays
// of its own) freed, the factor's update counters cleared, and outside a
// QP a dual pricing record with its arrays made when missing.  A missing
// factor is made.  0, 10005 without a live workspace, or 10001.
int strong_branch_workspace_reset(Model *model);

// Frees the LuCopy's arrays and the record and clears the pointer; null is
// ignored.
void strong_branch_lu_copy_free(Env *env, LuCopy **lu_copy);

// Ends a strong-branching call: the storage goes to the live factor when it
// still shares it (it was never refactorized), else it is freed with the
// snapshot; then the snapshot and the LuCopy are freed and both pointers
// cleared.  live may be null (the workspace was dropped); a null snapshot
// or LuCopy is ignored.
void strong_branch_snapshot_release(SimplexWork *live, SimplexWork **snapshot,
                                    LuCopy **lu_copy);
