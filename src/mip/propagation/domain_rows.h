// The row activities a node domain keeps over its bounds.
#pragma once

struct Env;
struct NodeDomain;
struct WorkCounter;

// Brings the domain's rows up to date after the cut pool changed: a
// rebuild with the domain as its own source (domain_rebuild_rows), which
// sizes the cut rows for the pool, recomputes them and the nonlinear rows,
// keeps the model rows and, above level 0, propagates the cut rows.  0 or
// 10001 (the domain can then only be freed).
int domain_reset_rows(Env *env, NodeDomain *domain, WorkCounter *work);
