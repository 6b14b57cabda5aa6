// The model's attribute table, as far as the model store builds, unbinds
// and frees it.
#pragma once

struct Env;
struct Model;
struct AttrTable;
struct CallbackContext;

// Makes the model's attribute table when it has none; 0 or 10001.
int attr_table_build(Model *model);
// Releases the table and clears the model's pointer.
void attr_table_free(Model *model);
// Clears the bound data pointer of every result attribute.
void attr_unbind_results(Model *model);
// Releases the values the table caches for a remote model.
void attr_remote_cache_free(Model *model);
// Forgets the per-solve state of a callback context; null is ignored.
void callback_context_new_solve(CallbackContext *context);
