// Domain repair of argument bounds: before a nonlinear model is relaxed or
// solved, the bounds of a column that is the argument of a logarithm, the
// base of a power or a divisor are moved so that the function is defined
// on the whole box, with one warning per kind of repair.
//
// A pass over a model owns one DomainWarnings record, zero at its start,
// and hands the same record to every call, so each warning is printed at
// most once per pass.  The three messages about a domain that cannot be
// repaired (log of zero, fractional power of a negative argument, division
// by zero) share one flag: only the first of them is printed, and a set
// shared flag tells the pass that the model is infeasible.
//
// Integer columns (any type but 'C') get the bounds 1 or -1 where
// continuous ones get 1e-10 or -1e-10.  Nothing here fails.
#pragma once

#include <cstdint>

struct Env;
struct WorkCounter;

struct DomainWarnings {
    int32_t log_lower;
    int32_t pow_lower;
    int32_t pow_upper;
    int32_t div_lower;
    int32_t div_upper;
    // A domain could not be repaired (and its warning was printed).
    int32_t shared;
};

// Column j as the argument of a logarithm: an upper bound of at most 0
// cannot be repaired; otherwise the lower bound becomes at least 1e-10.
void log_domain_repair(Env *env, double *lower, double *upper, const char *types,
                       DomainWarnings *w, int32_t j);
// Column j as the base of x^a: a fractional a > 0 needs x >= 0; a negative
// a keeps x away from 0 on the side its bounds allow (x in [0, 0] cannot
// be repaired); an integral a >= 0 needs nothing.
void pow_domain_repair(Env *env, double *lower, double *upper, const char *types,
                       DomainWarnings *w, double a, int32_t j);
// The repairs of the columns of one expression of n nodes in prefix
// order: the bases of powers with a constant exponent, the arguments of
// square roots and logarithms and the divisors that are single VARIABLE
// nodes.  scratch holds at least n ints; work (may be null) is charged.
void nl_domain_repair(Env *env, const int32_t *opcode, const double *data, const int32_t *parent,
                      int32_t n, double *lower, double *upper, const char *types,
                      DomainWarnings *w, int32_t *scratch, WorkCounter *work);
