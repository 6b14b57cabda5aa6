// The probe domain: the bounds of one tentative fixing while presolve
// probes a binary column.  It is a presolve-local, reduced form of the
// node domain of the MIP search (which lives with the search in src/mip and
// also keeps a change trail): the column types, local copies of the lower
// and upper bounds taken from a source (the working model's bound arrays),
// and two change lists, the columns whose local lower bound was raised and
// those whose local upper bound was lowered, each with a position map
// (-1: not listed).  Only listed columns differ from the source, so a reset
// touches the listed columns only and one probe costs in proportion to
// what it changed.  Presolve needs nothing more of the search's domain, so
// it keeps this record to itself rather than reaching into the MIP layer.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct WorkCounter;

struct ProbeDomain {
    int32_t n;  // columns covered
    const char *col_type;
    // The source bounds: read at set-up and by every reset, so that the
    // owner's changes to listed columns are seen after the next reset.
    const double *src_lb;
    const double *src_ub;
    WorkCounter *work;  // charged by set-up and reset; may be null

    // Local bounds, n entries each.
    EnvArray<double> lb;
    EnvArray<double> ub;

    // The change lists and their position maps.
    EnvArray<int32_t> raised;  // columns whose local lower bound was raised
    EnvArray<int32_t> raised_pos;
    int32_t n_raised;
    EnvArray<int32_t> lowered;  // columns whose local upper bound was lowered
    EnvArray<int32_t> lowered_pos;
    int32_t n_lowered;
};

// Sets up the domain over n columns with local bounds copied from the
// source and empty change lists; charges 3 n work units.  0 or 10001
// (whatever was allocated is freed by probe_state_free or the record's
// end).
int probe_state_init(Env *env, ProbeDomain *state, int32_t n, const char *col_type,
                     WorkCounter *work, const double *col_lb, const double *col_ub);

// Restores the listed columns' local bounds from the source, clears their
// map entries and empties both lists (4 work units per listed column).
void probe_state_reset(WorkCounter *work, ProbeDomain *state);

// Frees the domain's arrays; the record may be set up again.
void probe_state_free(Env *env, ProbeDomain *state);

// Raises the local lower bound of column k to value (listing k when it is
// not yet listed), or lowers its local upper bound.
void probe_domain_raise_lb(ProbeDomain *state, int32_t k, double value);
void probe_domain_lower_ub(ProbeDomain *state, int32_t k, double value);

// The domain's current local bound arrays.
double *domain_lower_bounds(ProbeDomain *state);
double *domain_upper_bounds(ProbeDomain *state);
