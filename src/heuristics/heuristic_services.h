// The heuristics' entries of the MIP search's upper-services table.
#pragma once

struct MipUpperServices;

// The table the library puts in force at load: the search's defaults with
// the heuristics built so far in their entries.
const MipUpperServices *heuristic_upper_services(void);
