// The settings a MIP search fixes when it is made: the levels of the cut
// classes resolved against Cuts, the branching, symmetry and relaxation
// choices, the scaled Heuristics level, and the warnings a root search
// prints about methods that cannot serve its relaxation and about the
// PDHG-based heuristic.  They read the parameters once and write none.
#pragma once

#include <cstdint>

#include "mip/search/mip_search_settings.h"

struct Env;
struct MipSearch;
struct Model;

// How an automatic (-1) cut-class parameter is resolved against Cuts.
enum MipCutRule : int32_t {
    MIP_CUT_RULE_A1 = 0,   // 1 with automatic Cuts, else min(Cuts, 2)
    MIP_CUT_RULE_A2,       // 2 with automatic Cuts, else min(Cuts, 2)
    MIP_CUT_RULE_A0,       // 0 with automatic Cuts, else min(Cuts, 2)
    MIP_CUT_RULE_AM1,      // -1 with automatic Cuts, else min(Cuts, 2)
    MIP_CUT_RULE_B1,       // 1 from Cuts 2 on, else 0
    MIP_CUT_RULE_B2,       // 2 from Cuts 2 on, else 0
};

// The level of one cut class: the parameter when it is 0 or more, else the
// rule applied to cuts (the Cuts parameter, -1 to 3).
int32_t mip_cut_level(int32_t rule, int32_t param, int32_t cuts);
// The search's Gomory passes: the parameter when it is 0 or more or Cuts is
// automatic; else 0 for Cuts 0, the parameter for Cuts 1, 5 for Cuts 2 and
// -3 (the stronger automatic setting) for Cuts 3.
int32_t mip_gomory_passes(int32_t param, int32_t cuts);

// The settings of a root search derived from the parameters of env.
// in_sub_mip is 1 when env is the environment of a sub-MIP.
void mip_settings_derive(const Env *env, int32_t in_sub_mip, MipSearchSettings *out);
// A nested search's settings: its parent's, without the marks that belong
// to one search (the presolve symmetry mark, the size-based choice of the
// quadratic method and the quadratic row count).
void mip_settings_inherit(const MipSearchSettings *parent, MipSearchSettings *out);

// The settings step of a search's creation: a nested search (one with
// links.parent set) copies its parent's thread count, inherited flag,
// fixed-charge switch and settings; a root search takes its thread counts
// from env (workers_in_use := thread_count, worker_slots := the logical
// count), derives its settings from env's parameters and switches the
// fixed-charge heuristic on when KEST_PAR_FIXEDCHARGE is not 0.  Then the
// Heuristics level is scaled (mip_settings_scale_heuristics).  env is the
// root search's environment; in_sub_mip as for mip_settings_derive.
void mip_settings_apply(MipSearch *search, Env *env, int32_t in_sub_mip);

// Scales the search's Heuristics level by KEST_PAR_DYNAMICHEURFAC of env
// (the root search's environment).  A root search without tree restarts
// saves Heuristics first when it has not yet; after tree restarts a nested
// search whose parent ran at the scaled level goes back to the saved one.
void mip_settings_scale_heuristics(MipSearch *search, const Env *env);

// The warnings of a root search about its relaxation: a QP root cannot be
// solved by barrier, PDHG or concurrent (dual simplex is used), and PDHG on
// the GPU as node method wants NodeLimit 1.  env holds the search model's
// parameters; the lines go to its log.
void mip_root_relaxation_warnings(Env *env, const Model *model);

// The checks of the PDHG-based heuristic for a root search on creating, the
// model being optimized, with the parameters of env: a model with SOS,
// quadratic or nonlinear parts rules it out (settings->heuristic.pdhgmip_off
// becomes 1, with a warning); with PDHGGPU 1 the GPU tests run, and when
// KEST_PAR_REQUIREGPU is 1 a missing GPU is error 10033.  0 or 10033.
int mip_pdhgmip_checks(Env *env, const Model *creating, MipSearchSettings *settings);
