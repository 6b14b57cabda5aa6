// The value type of the extended-precision simplex build.
//
// The extended build computes with the x87 80-bit format (64-bit
// significand) held in 16-byte slots.  A compiler set to make long double
// the double format (-mlong-double-64) or the IEEE quadruple format
// (-mlong-double-128, computed in software), or to relax floating-point
// semantics (-ffast-math), would silently change what that build computes;
// every file that instantiates the extended build includes this header, so
// such a build fails here.  CMake refuses the same flags for the simplex
// sources before the build starts.
#pragma once

#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64 && sizeof(long double) == 16,
              "the extended simplex build needs long double to be the 80-bit x87 format in a "
              "16-byte slot");

#ifdef __FAST_MATH__
#error "the simplex sources must not be compiled with -ffast-math"
#endif
