// The symmetry data of a MIP search: its symmetry record and stored
// generators (mip/symmetry/symmetry_records.h) and their detection
// (mip/symmetry/symmetry_detection.h).
#pragma once

#include <cstdint>

#include "mip/symmetry/symmetry_detection.h"
#include "mip/symmetry/symmetry_records.h"

struct MipSearch;
struct WorkCounter;
