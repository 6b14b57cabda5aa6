// State the MIP search keeps on a model (the node-domain record) and what
// the lower layers read of a search, all reached through their hook
// tables.  The search record itself is in mip_search.h, the model-level
// solution store in mip/solutions/model_solution_store.h.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct MipSearch;
struct NodeDomainRecord;
struct MipWorker;
struct WorkCounter;

// Releases the model's node-domain record and clears the pointer.
void node_domain_record_free(Env *env, NodeDomainRecord **handle);

// The incumbent objective of a search in minimization sense, 1e100 when
// it has none; and its branching priorities per column, null when none.
double mip_incumbent_obj(MipSearch *search);
const int32_t *mip_search_branch_priority(MipSearch *search);

// What a presolve run inside a search reads of it and reports back to it;
// the search holds none of this yet, so the view is empty and the reports
// change nothing.  A model keeps no bound-change list yet.
struct MipPresolveView;
void mip_presolve_view(MipSearch *search, MipPresolveView *out);
void mip_presolve_substituted(MipSearch *search, int32_t count);
void mip_presolve_symmetry_state(MipSearch *search, int state, int clear_counter);
void mip_presolve_solution_reduction_off(MipSearch *search);
// What the enumeration of a small model asks of the search it runs in:
// the status test (mip_check_status; a result other than 1 becomes the
// root search's status), its node-log line (mip_print_enumeration_line,
// with OutputFlag of the search's environment at 1 for the line while the
// solution-reduction mode is 2, that is while the search wants log output
// that a silenced presolve would hide), and a proven lower bound on the
// objective, which raises the root node queue's bound (capped at the
// incumbent).
int mip_presolve_enum_status(MipSearch *search, WorkCounter *work);
void mip_presolve_enum_line(MipSearch *search, int32_t depth, double nodes, WorkCounter *work);
void mip_presolve_enum_bound(MipSearch *search, double bound);
int mip_has_bound_changes(Model *model);
int mip_push_bound_change(Model *model, int32_t col, char sense, double value);

// Whether the search of a MIP worker has reached the point from which its
// thread polls the user callback.
int mip_worker_may_poll(const MipWorker *worker);
