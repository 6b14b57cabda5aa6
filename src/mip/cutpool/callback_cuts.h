// Rows a user callback states in the columns of the model the user built:
// user cuts (CUT_USER) and lazy constraints (CUT_LAZY).  The search works
// on a presolved model, possibly presolved again at every restart; such a
// row is mapped down through the reduction log of every search of the
// chain, from the root search to the latest one, and offered to the latest
// search's cut manager.
//
// The levels of the chain: the root search's log maps the user's model to
// the root's model, the log of each nested search maps its parent's model
// to its own.  A level without a log keeps the columns as they are.  A
// user cut is crushed over the bounds valid in the whole tree of each level
// (so that small coefficients are dropped safely and the cut stays valid
// everywhere); a lazy constraint and an equation are crushed without
// bounds, so that nothing they exclude is lost.
#pragma once

#include <cstdint>

struct Model;
struct MipSearch;
struct PoolCut;
struct WorkCounter;

// The warning printed, once per root search, when a user cut cannot be
// stated in the presolved model.
extern const char *const CALLBACK_CUT_IGNORED_WARNING;

// Maps the row `in` (sense '<', '>' or '='; scale other than 1 multiplies
// it) into the space of the latest search of search's chain, through the
// levels from position `start` of the chain (0: from the user's model).
// `out` is reset first and owns its arrays afterwards; it holds a '<' or
// '=' row with lp_row -1, int_class 'C' and init_value -1e100.  A '>' row
// is negated before the crush (the bounds drop small coefficients of a
// '<' row only).  A row that presolve settled entirely (no entry left and
// a right-hand side that every point meets, within FeasibilityTol) comes
// back as the empty row 0 <= 0; an empty row that no point meets keeps its
// right-hand side.  Returns 0, 10001 (out empty), 10002 for a null
// argument, 10006 for a column outside a level's columns, or
// CRUSH_REFUSED (20000) when a level cannot state the row (out empty).
int crush_callback_cut(MipSearch *search, const PoolCut *in, PoolCut *out, int32_t start);

// Adds the callback row of type CUT_USER or CUT_LAZY to the latest search
// of search's chain through add_cut_with_strengthening (rank 1, the lazy
// flag left to the manager).  Without a search nothing is added, nothing
// is changed and the result is 0.  A user cut that a level cannot state is
// ignored: the result is 0 and the root search prints
// CALLBACK_CUT_IGNORED_WARNING the first time.  A lazy constraint that
// cannot be stated returns CRUSH_REFUSED: it must not be dropped quietly.
// When the row was handed over and nodestamp is given, its value becomes
// the latest search's last-callback-cut stamp.  model is the model whose
// callback posts the row (not read).  Returns 0 or the first error.
int add_callback_cut(Model *model, MipSearch *search, const int64_t *nodestamp, int32_t type,
                     int32_t len, const int32_t *ind, const double *val, char sense, double rhs,
                     WorkCounter *work);
