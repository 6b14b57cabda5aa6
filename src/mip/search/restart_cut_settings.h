// The cut settings a restart leaves for the nested search it makes, and
// whether that search takes over the pseudocosts and active cuts of the
// search it comes from.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;

// What the choice of a restart's cut settings reads of the restart.
struct RestartCutFigures {
    int32_t qcp_switched = 0;  // the quadratic rows were switched to their LP relaxation
    // The original model is a QP, the new presolved model is not, and the
    // search's linearization setting differs from the user's.
    int32_t linearized = 0;
    int32_t postponed = 0;           // many nodes were postponed
    int32_t tree_limit_reached = 0;  // the tree has passed the restart tree limit
    double root_gain = 0.0;    // G: how far the root relaxation rose over its first solve
    double bound_gain = 0.0;   // O: the same, raised to the bound's rise over the root bound
    double lp_growth = 0.0;    // r: the relaxation's growth by cut rows
    double fractional = 0.0;   // the search's fractional-count statistic
};

// Every cut class whose parameter is -1 in env goes off, and the Gomory
// passes too when GomoryPasses is -1; with a null env every class and the
// Gomory passes go off.
void restart_cuts_off_auto(const Env *env, MipSearch *search);
// For parameters at -1: aggregation passes 5 and the MIR, strong
// Chvatal-Gomory, flow cover, mixing, flow path and symmetry classes at 2;
// the RLT class at 2 too when the model has product-term rows.
void restart_cuts_aggressive(const Env *env, MipSearch *search);
// Copies the Gomory and aggregation passes and the levels of the
// projected and dual implied bound, MIR, flow cover, flow path, GUB cover,
// MIP separation, mixing, strong Chvatal-Gomory, RLT, symmetry and sub-MIP
// classes.
void copy_cut_settings(MipSearch *destination, const MipSearch *source);
// Writes the cut settings of the nested search into search (the current
// search, whose settings the nested one starts from) by the rules of a
// restart, and returns the inherit flag (1: the nested search takes over
// pseudocost priors and active cuts).
int restart_choose_cut_settings(const Env *env, MipSearch *search, const RestartCutFigures *f);
