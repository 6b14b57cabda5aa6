// The child environments a model owns: the per-solver settings of the
// concurrent optimizer and the per-pass settings of multi-objective
// optimization.  The exported getters and discards are declared in
// kestrum_c.h; the lists are built on runtime/child_env.h.
#pragma once

struct Model;

// Release a child list without checks and without remote requests (model
// reset and destruction).
void model_release_concurrent_envs(Model *model);
void model_release_multiobj_envs(Model *model);
// Both child lists of a model; model_destroy calls it.
void model_child_envs_free(Model *model);
