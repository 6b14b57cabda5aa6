// What a new search takes over from the model it was made from or from its
// parent search, mapped into its own columns through its reduction log.
#pragma once

struct MipSearch;
struct Model;

// The branching priorities: the parent's (over the parent model's
// columns) or, for a root search, model's BranchPriority values.  Every
// column of the search's model that presolve kept gets the priority of
// the column it stands for, the others 0; without a source nothing is
// made.  0, or the error of building the column map or 10001 with the
// search's priorities left empty.
int mip_inherit_branch_priorities(Model *model, MipSearch *search);
