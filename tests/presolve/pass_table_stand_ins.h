// Stand-in passes for the loop tests: a row of this build's pass table
// (its name and the loops that run it) with the test's exec in place of
// the real one.
#pragma once

#include "presolve/driver/presolve_passes.h"

inline void put_pass(PresolvePassTable *table, PresolvePassId id, PresolvePassExec exec) {
    table->passes[id] = presolve_pass_table()->passes[id];
    table->passes[id].exec = exec;
}
