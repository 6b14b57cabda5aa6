// The values of the Method parameter, shared by the optimize driver and
// the solvers that report the method they ran.
#pragma once

// Method parameter values.
enum {
    METHOD_AUTO = -1,
    METHOD_PRIMAL = 0,
    METHOD_DUAL = 1,
    METHOD_BARRIER = 2,
    METHOD_CONCURRENT = 3,
    METHOD_DET_CONCURRENT = 4,
    METHOD_DET_CONCURRENT_SIMPLEX = 5,
    METHOD_PDHG = 6,
    METHOD_NL_BARRIER = 7,
};
