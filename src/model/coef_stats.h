// Coefficient statistics of a model (the attributes MaxCoeff .. MinQCRHS),
// the "Coefficient statistics:" report with its numerical warnings, the
// relative MIP gap, and the warning about unbounded variables in product
// and nonlinear terms.
#pragma once

struct Env;
struct Model;

// The sixteen statistics, as (largest, smallest) magnitude pairs.  A pair
// with no values reads 0 and 0.
struct CoefStats {
    double max_obj, min_obj;      // linear objective (all objectives, scenarios)
    double max_qobj, min_qobj;    // quadratic objective
    double max_bound, min_bound;  // finite nonzero bounds, scenario bounds
    double max_rhs, min_rhs;      // nonzero right-hand sides, scenario rhs
    double max_coef, min_coef;    // linear matrix (zeros included)
    double max_qc, min_qc;        // quadratic constraints, quadratic terms
    double max_qcl, min_qcl;      // quadratic constraints, linear terms
    double max_qcrhs, min_qcrhs;  // nonzero quadratic right-hand sides
};

// Computes the statistics of the model's data into *stats (the data is
// unscaled for the computation and scaled again).  0, 10001, or the error
// of reading a scenario or objective row.
int coef_stats_fill(Model *model, CoefStats *stats);
// The model's cache: makes and fills *cache when it is null, else leaves it
// as it is.  0 or an error of coef_stats_fill (nothing cached then).
int coef_stats_compute(Model *model, CoefStats **cache);
// Frees a cache and clears the pointer; null is ignored.
void coef_stats_free(Env *env, CoefStats **cache);

// Prints the report: mode 0 computes only, mode 2 prints under "Coefficient
// statistics after scaling:", any other mode under "Coefficient
// statistics:".  Nothing while the model runs in the background.  0 or the
// error of the statistics.
int print_coefficient_statistics(Model *model, int mode);
// The relative gap between an objective and a bound (1e101: no bound known).
double mip_gap(int sense, double bound, double objective);
