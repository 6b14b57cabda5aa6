// Pieces of the columns with piecewise-linear costs in the dual simplex:
// the starting pieces of a run, the agreement of the nonbasic statuses
// with the pieces before the first iteration, and the restoration of dual
// feasibility after the reduced costs were recomputed (the piecewise
// counterpart of bound flipping).
#include <cmath>

#include "model/model.h"
#include "simplex/basis_products.h"
#include "simplex/dual_simplex.h"
#include "simplex/extended_real.h"
#include "simplex/pwl_dual.h"
#include "simplex/pwl_work.h"
#include "simplex/rowwise_matrix.h"

namespace {

inline double slope_of(const PwlWork *pw, int32_t j, int32_t p) {
    return pw->piece_slope[pw->first_piece[j] + p];
}

// Switches structural or slack column j between at lower and at upper
// without touching its dj (the callers set it).
void switch_status(SimplexWork *sw, int32_t j, int32_t status) {
    sw->basis.status[j] = status;
    if (j < sw->lp.num_cols) rowwise_matrix_negate_col(&sw->lp.rowwise, sw, j);
}

}  // namespace

void pwl_dual_init_pieces(Model *model) {
    SimplexWork *sw = model->simplex;
    PwlWork *pw = sw->pwl_work;
    if (pw->piece_state > 0) return;
    if (pw->piece_state == PWL_STATE_FRESH) {
        const double inf = sw->lp.inf_bound;
        for (int32_t j = 0; j < pw->num_cols; j++) {
            const int32_t P = pw->num_pieces[j];
            if (P < 1) {
                pw->cur_piece[j] = -1;
                continue;
            }
            // The last piece ends at the column's upper bound.
            const bool open_above = pw->piece_end[pw->first_piece[j] + P - 1] >= inf;
            pw->cur_piece[j] = open_above ? P - 1 : 0;
        }
        pw->piece_state = PWL_STATE_CHOSEN;
    }
    pwl_load_pieces(sw, model_lp_data(model));
}

void pwl_dual_align_pieces(Model *model) {
    SimplexWork *sw = model->simplex;
    PwlWork *pw = sw->pwl_work;
    for (int32_t j = 0; j < pw->num_cols; j++) {
        const int32_t P = pw->num_pieces[j];
        if (P < 1) continue;
        const int32_t k = pw->cur_piece[j];
        const int32_t s = sw->basis.status[j];
        if (k >= P) {
            // A piece index past the column's pieces names no intercept in
            // the objective offset: only the last piece's is added.
            pw->cur_piece[j] = -1;
            pwl_set_piece(sw, j, P - 1);
            if (s == NONBASIC_AT_LOWER) switch_status(sw, j, NONBASIC_AT_UPPER);
        } else if (s == NONBASIC_AT_UPPER && k < P - 1) {
            // The upper end of piece k is the lower end of piece k + 1.
            pwl_set_piece(sw, j, k + 1);
            switch_status(sw, j, NONBASIC_AT_LOWER);
        }
    }
    pw->piece_state = PWL_STATE_INSTALLED;
}

template <typename Real>
void pwl_dual_restore_feasibility(SimplexWork *sw, int flag, int32_t *count) {
    PwlWork *pw = sw->pwl_work;
    Real *dj = simplex_arrays<Real>(sw)->dj;
    const int32_t n = sw->lp.num_cols, m = sw->lp.num_rows;
    const double dtol = sw->run.opt_tol;
    const double inf = sw->lp.inf_bound;
    int32_t c = 0;
    for (int32_t j = 0; j < n; j++) {
        const int32_t s = sw->basis.status[j];
        if (s != NONBASIC_AT_LOWER && s != NONBASIC_AT_UPPER) continue;
        const double d = double(dj[j]);
        const bool pwl = pwl_column(pw, j);
        const bool keeps = d >= -dtol && (d >= dtol || flag == 0);
        if (s == NONBASIC_AT_LOWER) {
            bool up = d < -dtol;
            if (sw->lp.lb[j] <= -inf) {
                if (keeps) {
                    c++;
                    continue;
                }
                up = true;
            }
            if (up) {
                if (!pwl) {
                    switch_status(sw, j, NONBASIC_AT_UPPER);
                    dj[j] = -dj[j];
                    // A plain column moved onto an infinite upper bound rests
                    // at an artificial bound like a piece that is open above.
                    if (sw->lp.ub[j] >= inf) c++;
                    continue;
                }
                const int32_t P = pw->num_pieces[j];
                const int32_t k = pw->cur_piece[j];
                const Real D = dj[j] - Real(sw->lp.obj[j]);
                int32_t p = k + 1;
                while (p < P && !(double(D) + slope_of(pw, j, p) >= dtol)) p++;
                if (p < P) {
                    pwl_set_piece(sw, j, p);
                    dj[j] = D + Real(slope_of(pw, j, p));
                } else {
                    pwl_set_piece(sw, j, P - 1);
                    dj[j] = -(D + Real(slope_of(pw, j, P - 1)));
                    switch_status(sw, j, NONBASIC_AT_UPPER);
                    if (sw->lp.ub[j] >= inf) c++;
                }
                continue;
            }
            // On a breakpoint: the piece below may be the better one.
            if (!pwl) continue;
            const int32_t k = pw->cur_piece[j];
            if (k < 1) continue;
            const Real D = dj[j] - Real(sw->lp.obj[j]);
            int32_t p = k - 1;
            while (p >= 0 && !(double(D) + slope_of(pw, j, p) <= dtol)) p--;
            const int32_t np = p + 1;
            if (np != k) {
                pwl_set_piece(sw, j, np);
                dj[j] = D + Real(slope_of(pw, j, np));
            }
            continue;
        }
        // At upper.
        bool down = d < -dtol;
        if (sw->lp.ub[j] >= inf) {
            if (keeps) {
                c++;
                continue;
            }
            down = true;
        }
        if (!down) continue;
        if (!pwl) {
            switch_status(sw, j, NONBASIC_AT_LOWER);
            dj[j] = -dj[j];
            if (sw->lp.lb[j] <= -inf) c++;
            continue;
        }
        const int32_t k = pw->cur_piece[j];
        const Real D = -dj[j] - Real(sw->lp.obj[j]);
        int32_t p = k - 1;
        while (p >= 0 && !(double(D) + slope_of(pw, j, p) <= dtol)) p--;
        const int32_t np = p + 1;
        pwl_set_piece(sw, j, np);
        dj[j] = D + Real(slope_of(pw, j, np));
        switch_status(sw, j, NONBASIC_AT_LOWER);
        if (np == 0 && sw->lp.lb[j] <= -inf) c++;
    }
    for (int32_t i = 0; i < m; i++) {
        const int32_t j = n + i;
        const int32_t s = sw->basis.status[j];
        const double d = double(dj[j]);
        if (s == NONBASIC_AT_LOWER) {
            if (d < -dtol) {
                sw->basis.status[j] = NONBASIC_AT_UPPER;
                dj[j] = -dj[j];
                c++;
            }
        } else if (s == NONBASIC_AT_UPPER) {
            // A slack put on its upper bound by an earlier restoration
            // counts as long as it stays on an infinite bound; it goes back
            // to its lower bound (0) when its reduced cost has turned.
            const bool infinite = sw->lp.ub[j] >= inf;
            if (infinite && d >= -dtol && (d >= dtol || flag == 0)) {
                c++;
            } else if (infinite || d < -dtol) {
                sw->basis.status[j] = NONBASIC_AT_LOWER;
                dj[j] = -dj[j];
            }
        }
    }
    *count = c;
}

template void pwl_dual_restore_feasibility<double>(SimplexWork *, int, int32_t *);
template void pwl_dual_restore_feasibility<long double>(SimplexWork *, int, int32_t *);
