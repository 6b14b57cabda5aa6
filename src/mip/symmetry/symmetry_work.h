// The working state of one MIP symmetry detection, shared by its stages:
// the colouring and first refinement (symmetry_colouring.cpp), the
// generator search (automorphism_search.cpp) and the record assembly
// (symmetry_assembly.cpp).  Everything here lives for one detection.
//
// Columns and rows are kept as ordered partitions: an order array lists
// the elements cell after cell, and each element's cell is the position
// in the order array where its cell begins.
#pragma once

#include <cstdint>

#include "mip/symmetry/symmetry_detection.h"
#include "mip/symmetry/symmetry_records.h"
#include "runtime/env_array.h"
#include "runtime/work.h"

struct Env;
struct ModelData;
struct SymmSearchState;

// One ordered partition of the columns and of the rows.
struct SymmPartition {
    EnvArray<int32_t> col_order;
    EnvArray<int32_t> col_cell;
    EnvArray<int32_t> row_order;
    EnvArray<int32_t> row_cell;
};

// The coloured bipartite graph of the examined model: columns and rows
// with, per entry, the neighbour and the colour of its coefficient.
struct SymmGraph {
    EnvArray<int32_t> col_start;  // n + 1
    EnvArray<int32_t> col_row;
    EnvArray<int32_t> col_colour;
    EnvArray<int32_t> row_start;  // m + 1
    EnvArray<int32_t> row_col;
    EnvArray<int32_t> row_colour;
    EnvArray<int32_t> row_len;  // nonzeros per row of the model
};

// Counts the stages pass to their work limits.
struct SymmProgress {
    int32_t col_cells = 0;
    int32_t row_cells = 0;
    int32_t coef_colours = 1;
    int32_t generator_count = 0;
    // 2 when every column is binary and (after the refinement) all
    // columns share one cell; 0 otherwise.
    int32_t whole_set = 0;
    double estimate = 0.0;  // work of the colouring stages still ahead
};

// Where the detection ended before the search.
enum {
    SYMM_GO_ON = 0,     // continue with the next stage
    SYMM_END_NONE = 1,  // no symmetry possible: status 0, no record
    SYMM_END_LIMIT = 2, // a stage limit was reached: status 1, no record
};

struct SymmWork {
    Env *env = nullptr;
    MipSearch *search = nullptr;
    const SymmetryDetectRequest *request = nullptr;
    Model *model = nullptr;  // the examined model
    const ModelData *data = nullptr;
    int32_t n = 0;
    int32_t m = 0;
    int64_t nz = 0;
    int32_t base_rows = 0;
    const double *lower = nullptr;
    const double *upper = nullptr;
    // A stored record is the source of the colouring (orbital fixing's
    // detection): no fresh colouring.
    int32_t from_record = 0;
    Timer timer{};
    WorkCounter *work = nullptr;
    double start_work = 0.0;  // the counter's work when the detection started
    SymmPartition base;
    SymmPartition image;
    SymmGraph graph;
    EnvArray<int32_t> col_flags;
    EnvArray<int32_t> row_flags;
    EnvArray<int32_t> orbit;  // label per column
    EnvArray<int32_t> col_map;
    EnvArray<int32_t> row_map;
    SymmProgress progress;
    int32_t target = -1;  // the first open position of the refined column order
    int32_t outcome = SYMM_GO_ON;
    int32_t limit_hit = 0;
    int32_t abandoned = 0;
    // The generators of this detection, and with install those kept for
    // the next one.
    SymmGeneratorList generators;
    SymmGeneratorList stored;
    SymmSearchState *search_state = nullptr;  // made by symm_search_state_alloc
};

// Sets the stage limit of the detection's Timer for the current progress
// and tests it; 1 when the limit is reached.
int symm_stage_limit(SymmWork *w, int32_t all_binary);

// Colouring, first refinement, direct detection of interchangeable cells,
// re-checking of stored generators and the set-up of the search
// (symmetry_colouring.cpp).  Sets w->outcome; returns 0 or an error.
int symm_colour_model(SymmWork *w);

// The state of the generator search, made after the colouring; 0 or
// 10001.
int symm_search_state_alloc(SymmWork *w);
// Re-checks the generators the search keeps from its last installing
// detection and records those that still hold (with install they move to
// the new stored list, the others are freed); 0 or an error.
int symm_revalidate_stored(SymmWork *w);
// The alternating refinement of the base partition from every row that is
// not alone in its cell (after symm_search_state_alloc); 0 or an error.
int symm_refine_base_partition(SymmWork *w);

// The generator search from the first open cell of the refined partition
// (automorphism_search.cpp); 0 or an error.  Stops early, keeping what it
// found, at a stage limit (limit_hit) or a search limit.
int symm_search_generators(SymmWork *w);
// Frees the levels and arrays of the search.
void symm_search_state_free(SymmWork *w);

// Gives the generators their final kinds and packs them and the orbits
// into a new record in *record (null when there is nothing to pack or the
// record cannot be allocated) (symmetry_assembly.cpp).  0 or an error.
int symm_assemble_record(SymmWork *w, MipSymmetry **record);
// The orbit bound propagation on a new record; its error is returned.
int symm_propagate_new_record(SymmWork *w, MipSymmetry *record);
// The orbit counts and labels of the outputs from the final orbit labels.
void symm_report_orbits(SymmWork *w, const SymmetryDetectOutputs *out);
