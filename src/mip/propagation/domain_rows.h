// The row activities a node domain keeps over its bounds.
#pragma once

struct Env;
struct NodeDomain;
struct WorkCounter;

// Recomputes the domain's row activities from its bounds (after rows
// were added or the reduced-cost row changed).  0 or an error code.
int domain_reset_rows(Env *env, NodeDomain *domain, WorkCounter *work);
