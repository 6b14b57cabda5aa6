// Coefficient statistics, the coefficient report with its numerical
// warnings, the relative MIP gap and the unbounded nonlinear variables
// warning (see coef_stats.h).
#include "model/coef_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/genconstr_queries.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/row_store.h"

namespace {

// A running (largest, smallest) pair of magnitudes.
struct Range {
    double max = 0.0;
    double min = 1e100;
    void add(double v) {
        v = std::fabs(v);
        max = std::max(max, v);
        min = std::min(min, v);
    }
    void add_nonzero(double v) {
        if (v != 0.0) add(v);
    }
    // Largest, and the smaller of the smallest and the largest, so that an
    // empty pair reads 0 and 0.
    void store(double *out_max, double *out_min) const {
        *out_max = max;
        *out_min = std::min(min, max);
    }
};

// Adds every nonzero stored value of rows 0 .. count-1 of a row store.
int add_row_store(Env *env, RowStore *store, int32_t count, Range *range) {
    if (store == nullptr) return 0;
    for (int32_t r = 0; r < count; r++) {
        int32_t len = 0;
        double *val = nullptr;
        KSM_TRY(row_store_get_row(env, store, r, &len, nullptr, &val));
        for (int32_t k = 0; k < len; k++) range->add_nonzero(val[k]);
    }
    return 0;
}

// Statistics of the middle points (all but the first and last) of point
// lists: the smallest and largest |x| and |y|.
struct PointStats {
    double min_x = 1e100, max_x = 0.0, min_y = 1e100, max_y = 0.0;
    void add(const double *x, const double *y, int32_t npts) {
        for (int32_t k = 1; k + 1 < npts; k++) {
            min_x = std::min(min_x, std::fabs(x[k]));
            max_x = std::max(max_x, std::fabs(x[k]));
            min_y = std::min(min_y, std::fabs(y[k]));
            max_y = std::max(max_y, std::fabs(y[k]));
        }
    }
    bool present() const { return min_x < 1e100 && min_y < 1e100; }
};

double log_range(double v) { return std::log10(v + 1e-10); }

void print_range(Env *env, const char *label, double min, double max) {
    log_printf(env, "  %s[%.0e, %.0e]\n", label, min, max);
}

// "x and y", "x" or "y" values of middle points above 1e7; true when printed.
bool warn_middle_points(Env *env, const PointStats &p, const char *what) {
    if (!p.present()) return false;
    bool big_x = p.max_x > 1e7, big_y = p.max_y > 1e7;
    if (!big_x && !big_y) return false;
    const char *which = big_x && big_y ? "x and y" : big_x ? "x" : "y";
    log_printf(env, "Warning: Model contains large %s values for middle points of PWL %s\n", which,
               what);
    return true;
}

}  // namespace

int coef_stats_fill(Model *model, CoefStats *stats) {
    Env *env = model->env;
    const ModelData *d = model->data;
    Range obj, qobj, bound, rhs, coef, qc, qcl, qcrhs;
    int rc;

    if (d->num_obj < 2 || d->objn.rows == nullptr) {
        for (int32_t j = 0; j < d->num_vars; j++) obj.add_nonzero(d->lin.obj[j]);
    } else if ((rc = add_row_store(env, d->objn.rows, d->num_obj, &obj)) != 0) {
        return rc;
    }
    if (d->num_scenarios > 0 && (rc = add_row_store(env, d->scen.obj, d->num_scenarios, &obj)) != 0)
        return rc;

    // Stored quadratic objective values are twice the coefficient.
    for (int32_t k = 0; k < d->num_qnzs; k++) qobj.add_nonzero(0.5 * d->quad.q_val[k]);

    for (int32_t j = 0; j < d->num_vars; j++) {
        if (std::fabs(d->lin.lb[j]) < MODEL_INF_BOUND) bound.add_nonzero(d->lin.lb[j]);
        if (std::fabs(d->lin.ub[j]) < MODEL_INF_BOUND) bound.add_nonzero(d->lin.ub[j]);
    }
    if (d->num_scenarios > 0) {
        KSM_TRY(add_row_store(env, d->scen.lb, d->num_scenarios, &bound));
        KSM_TRY(add_row_store(env, d->scen.ub, d->num_scenarios, &bound));
    }

    for (int32_t i = 0; i < d->num_constrs; i++) rhs.add_nonzero(d->lin.rhs[i]);
    if (d->num_scenarios > 0 && (rc = add_row_store(env, d->scen.rhs, d->num_scenarios, &rhs)) != 0)
        return rc;

    for (int32_t j = 0; j < d->num_vars; j++) {
        int64_t end = d->matrix.col_beg[j] + d->matrix.col_len[j];
        for (int64_t e = d->matrix.col_beg[j]; e < end; e++) coef.add(d->matrix.coef[e]);
    }

    for (int32_t i = 0; i < d->num_qconstrs; i++) {
        for (int32_t e = d->quad.qc_qbeg[i]; e < d->quad.qc_qbeg[i + 1]; e++)
            qc.add(d->quad.qc_qval[e]);
        for (int32_t e = d->quad.qc_lbeg[i]; e < d->quad.qc_lbeg[i + 1]; e++)
            qcl.add(d->quad.qc_lval[e]);
        qcrhs.add_nonzero(d->quad.qc_rhs[i]);
    }

    obj.store(&stats->max_obj, &stats->min_obj);
    qobj.store(&stats->max_qobj, &stats->min_qobj);
    bound.store(&stats->max_bound, &stats->min_bound);
    rhs.store(&stats->max_rhs, &stats->min_rhs);
    coef.store(&stats->max_coef, &stats->min_coef);
    qc.store(&stats->max_qc, &stats->min_qc);
    qcl.store(&stats->max_qcl, &stats->min_qcl);
    qcrhs.store(&stats->max_qcrhs, &stats->min_qcrhs);
    return 0;
}

int coef_stats_compute(Model *model, CoefStats **cache) {
    if (*cache != nullptr) return 0;
    auto *stats = static_cast<CoefStats *>(env_calloc(model->env, 1, sizeof(CoefStats)));
    if (stats == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    KSM_TRY_GOTO(coef_stats_fill(model, stats));
    *cache = stats;
    return 0;

cleanup:
    env_free(model->env, stats);
    return rc;
}

void coef_stats_free(Env *env, CoefStats **cache) {
    if (cache == nullptr || *cache == nullptr) return;
    env_free(env, *cache);
    *cache = nullptr;
}

int print_coefficient_statistics(Model *model, int mode) {
    if (model->optimize.async_thread != nullptr) return 0;
    Env *env = model->env;
    const ModelData *d = model->data;
    CoefStats s;
    KSM_TRY(coef_stats_fill(model, &s));

    PointStats pwl_obj;
    const bool has_pwl_obj = d->num_pwl_obj_vars > 0 && d->pwl.npts != nullptr &&
                             d->pwl.beg != nullptr && d->pwl.x != nullptr && d->pwl.y != nullptr;
    if (has_pwl_obj)
        for (int32_t j = 0; j < d->num_vars; j++)
            if (d->pwl.npts[j] >= 3)
                pwl_obj.add(d->pwl.x + d->pwl.beg[j], d->pwl.y + d->pwl.beg[j], d->pwl.npts[j]);
    GenConstrCoefRanges gs;
    const bool has_gen = d->num_gen_constrs > 0 && d->nl.gen_constrs != nullptr;
    genconstr_coef_ranges(d, &gs);
    if (mode == 0) return 0;

    log_printf(env, mode == 2 ? "Coefficient statistics after scaling:\n" : "Coefficient statistics:\n");
    print_range(env, "Matrix range     ", s.min_coef, s.max_coef);
    if (s.max_qc != 0.0) print_range(env, "QMatrix range    ", s.min_qc, s.max_qc);
    if (s.max_qcl != 0.0) print_range(env, "QLMatrix range   ", s.min_qcl, s.max_qcl);
    print_range(env, "Objective range  ", s.min_obj, s.max_obj);
    if (s.max_qobj != 0.0) print_range(env, "QObjective range ", s.min_qobj, s.max_qobj);
    print_range(env, "Bounds range     ", s.min_bound, s.max_bound);
    print_range(env, "RHS range        ", s.min_rhs, s.max_rhs);
    if (s.max_qcrhs != 0.0) print_range(env, "QRHS range       ", s.min_qcrhs, s.max_qcrhs);
    if (has_pwl_obj && pwl_obj.present()) {
        print_range(env, "PWLObj x range   ", pwl_obj.min_x, pwl_obj.max_x);
        print_range(env, "PWLObj obj range ", pwl_obj.min_y, pwl_obj.max_y);
    }
    double const_min = std::min(gs.max_con.min, gs.min_con.min);
    double const_max = std::max(gs.max_con.max, gs.min_con.max);
    if (has_gen) {
        if (gs.pwl_x.min < 1e100 && gs.pwl_y.min < 1e100) {
            print_range(env, "PWLCon x range   ", gs.pwl_x.min, gs.pwl_x.max);
            print_range(env, "PWLCon y range   ", gs.pwl_y.min, gs.pwl_y.max);
        }
        if (gs.ind_rhs.min < 1e100) print_range(env, "GenCon rhs range ", gs.ind_rhs.min, gs.ind_rhs.max);
        if (gs.ind_coef.min < 1e100) print_range(env, "GenCon coe range ", gs.ind_coef.min, gs.ind_coef.max);
        if (const_min < 1e100) print_range(env, "GenCon const rng ", const_min, const_max);
    }
    if (d->nl.store != nullptr) {
        double obj_max, obj_min, con_max, con_min, rhs_max;
        nl_coef_ranges(model, &obj_max, &obj_min, &con_max, &con_min, &rhs_max);
        if (obj_min < 1e100) print_range(env, "NLObj coe range  ", obj_min, obj_max);
        if (con_min < 1e100) print_range(env, "NLCon coe range  ", con_min, con_max);
    }

    bool advice = false;
    if (log_range(s.max_coef) - log_range(s.min_coef) >= 12.0) {
        log_printf(env, "Warning: Model contains large matrix coefficient range\n");
        advice = true;
    } else if (s.max_coef > 1e8) {
        log_printf(env, "Warning: Model contains large matrix coefficients\n");
        advice = true;
    }
    if (s.max_obj > 1e9) {
        log_printf(env, "Warning: Model contains large objective coefficients\n");
        advice = true;
    }
    if (s.max_rhs > 1e9) {
        log_printf(env, "Warning: Model contains large rhs\n");
        advice = true;
    }
    if (s.max_bound > 1e9) {
        log_printf(env, "Warning: Model contains large bounds\n");
        advice = true;
    }
    const char *subject =
        d->num_qconstrs < 2 ? "Quadratic constraint contains" : "Quadratic constraints contain";
    if (s.max_qc != 0.0) {
        if (log_range(s.max_qc) - log_range(s.min_qc) >= 10.0) {
            log_printf(env, "Warning: %s large coefficient range\n", subject);
            advice = true;
        } else if (s.max_qc > 1e8) {
            log_printf(env, "Warning: %s large coefficients\n", subject);
            advice = true;
        }
    }
    if (s.max_qcl != 0.0) {
        if (log_range(s.max_qcl) - log_range(s.min_qcl) >= 12.0) {
            log_printf(env, "Warning: %s large coefficient range on linear part\n", subject);
            advice = true;
        } else if (s.max_qcl > 1e8) {
            log_printf(env, "Warning: %s large coefficients on linear part\n", subject);
            advice = true;
        }
    }
    if (s.max_qcrhs > 1e9) {
        log_printf(env, "Warning: Model contains large rhs on quadratic constraints\n");
        advice = true;
    }
    if (s.max_qobj != 0.0) {
        if (log_range(s.max_qobj) - log_range(s.min_qobj) >= 10.0) {
            log_printf(env, "Warning: Model contains large quadratic objective coefficient range\n");
            advice = true;
        } else if (s.max_qobj > 1e8) {
            log_printf(env, "Warning: Model contains large quadratic objective coefficients\n");
            advice = true;
        }
    }
    if (has_pwl_obj && warn_middle_points(env, pwl_obj, "objective")) advice = true;
    if (has_gen) {
        PointStats pwl_con;
        pwl_con.min_x = gs.pwl_x.min, pwl_con.max_x = gs.pwl_x.max;
        pwl_con.min_y = gs.pwl_y.min, pwl_con.max_y = gs.pwl_y.max;
        if (warn_middle_points(env, pwl_con, "constraints")) advice = true;
        if (gs.ind_rhs.min < 1e100 && gs.ind_rhs.max > 1e9) {
            log_printf(env, "Warning: Model contains large rhs on indicator constraints\n");
            advice = true;
        }
        if (gs.ind_coef.min < 1e100 &&
            log_range(gs.ind_coef.max) - log_range(gs.ind_coef.min) >= 12.0) {
            log_printf(env, "Warning: Model contains large coefficient range on indicator constraints\n");
            advice = true;
        }
        if (gs.max_con.max > 1e9) {
            log_printf(env, "Warning: Model contains large constants on general MAX constraints\n");
            advice = true;
        }
        if (gs.min_con.max > 1e9) {
            log_printf(env, "Warning: Model contains large constants on general MIN constraints\n");
            advice = true;
        }
    }
    if (advice && env->pv.NumericFocus == 0)
        log_printf(env, "         Consider reformulating model or setting NumericFocus parameter\n"
                        "         to avoid numerical issues.\n");
    return 0;
}

double mip_gap(int sense, double bound, double objective) {
    if (bound == MODEL_UNDEFINED) return MODEL_UNDEFINED;
    if (std::fabs(objective) >= MODEL_INFINITY || std::fabs(bound) >= MODEL_INFINITY)
        return MODEL_INFINITY;
    if (sense * bound > sense * objective - 1e-10) return 0.0;
    if (std::fabs(objective) < 1e-6) return MODEL_INFINITY;
    return std::fabs(objective - bound) / std::fabs(objective);
}
