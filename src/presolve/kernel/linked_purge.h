// Batch upkeep of the presolve working model's linked form: deleted
// entries unlinked from their lists, and the node storage compacted when
// free nodes dominate it.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Unlinks the deleted entries (negative column) of the lists.  full = 1:
// every column and row list; the unlinked nodes and the deferred list join
// the free list and num_nonzeros becomes exact.  full = 0: only the
// pending columns and rows of the worklist; nodes unlinked from a column go
// to the deferred list (a row that is not listed may still link them), and
// num_nonzeros falls by one for each.  Returns the number of rows walked.
int64_t presolve_purge_deleted_nonzeros(PresolveModel *pm, int32_t full);

// Moves all live nodes into fresh storage when free nodes dominate the
// node storage; then the array form is dropped (unless the matrix is held
// in it, arr.mode 1).  0 or the code of the rebuild.
int presolve_compact_nodes(Env *env, PresolveModel *pm);
