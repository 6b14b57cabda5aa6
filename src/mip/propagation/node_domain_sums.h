// The arithmetic a node domain keeps its activities with: outward rounding
// after every addition, and the contribution of one linear term to a
// row's minimum or maximum activity.
#pragma once

#include <cstdint>

struct CutPool;
struct Env;
struct NodeDomain;
struct WorkCounter;

// Bounds at or beyond this magnitude are infinite for the activities.
constexpr double DOMAIN_INF = 1e30;
// Finite contributions of at most this magnitude are left out of sums.
constexpr double DOMAIN_TINY = 1e-13;

// A minimum after an addition, moved down by one relative unit.
inline double domain_round_min(double sum) {
    constexpr double eps = 2.220446049250313e-16;
    return sum < 0.0 ? sum * (1.0 + eps) : sum * (1.0 - eps);
}
// A maximum after an addition, moved up by one relative unit.
inline double domain_round_max(double sum) {
    constexpr double eps = 2.220446049250313e-16;
    return sum < 0.0 ? sum * (1.0 - eps) : sum * (1.0 + eps);
}

// The contribution a * bound: false when it is infinite (the bound at or
// beyond DOMAIN_INF in magnitude), else true with *value, which is 0 for a
// contribution of at most DOMAIN_TINY.
inline bool domain_term_value(double a, double bound, double *value) {
    if (bound <= -DOMAIN_INF || bound >= DOMAIN_INF) return false;
    double v = a * bound;
    if (v <= DOMAIN_TINY && v >= -DOMAIN_TINY) v = 0.0;
    *value = v;
    return true;
}

// Moves one sum (minimum when is_min, else maximum) and its infinite count
// from the contribution a * old_bound to a * new_bound.
inline void domain_move_sum(double a, double old_bound, double new_bound, bool is_min,
                            double *sum, int32_t *inf_count) {
    double v = 0.0;
    if (domain_term_value(a, old_bound, &v)) {
        if (v != 0.0) *sum = is_min ? domain_round_min(*sum - v) : domain_round_max(*sum - v);
    } else {
        (*inf_count)--;
    }
    if (domain_term_value(a, new_bound, &v)) {
        if (v != 0.0) *sum = is_min ? domain_round_min(*sum + v) : domain_round_max(*sum + v);
    } else {
        (*inf_count)++;
    }
}

// Adds the term a x over bounds [lower, upper] to a row's sums.
inline void domain_add_term(double a, double lower, double upper, double *min_sum,
                            int32_t *min_inf, double *max_sum, int32_t *max_inf) {
    const double at_min = a > 0.0 ? lower : upper;
    const double at_max = a > 0.0 ? upper : lower;
    double v = 0.0;
    if (domain_term_value(a, at_min, &v)) {
        if (v != 0.0) *min_sum = domain_round_min(*min_sum + v);
    } else {
        (*min_inf)++;
    }
    if (domain_term_value(a, at_max, &v)) {
        if (v != 0.0) *max_sum = domain_round_max(*max_sum + v);
    } else {
        (*max_inf)++;
    }
}

// The sums of one row over the current bounds: the finite parts of its
// smallest and largest activity, the numbers of infinite contributions to
// each, and the largest range of one term.
struct DomainRowSums {
    double min_sum = 0.0;
    double max_sum = 0.0;
    int32_t min_inf = 0;
    int32_t max_inf = 0;
    double range = 0.0;
};

// Stores the sums of row r (linear, cut or nonlinear position) less its
// right-hand side rhs as the row's activities, rounded outward.
void domain_store_row_sums(NodeDomain *domain, int32_t row, double rhs, const DomainRowSums &sums);

// Type of a position: the working type for columns and model-row slacks,
// 'C' for the slacks of the other rows.
char domain_position_type(const NodeDomain *domain, int32_t position);
// The side tolerance of row r: 1e-6 times its activity range, at least 1e-4.
double domain_row_tolerance(const NodeDomain *domain, int32_t row);
// Rounds a derived bound of an integral position inward.
double domain_round_upper(const NodeDomain *domain, int32_t position, double value);
double domain_round_lower(const NodeDomain *domain, int32_t position, double value);
// Whether the first side (activity at most the right-hand side) and the
// second side (at least) of linear row r hold by its slack's bounds.
bool domain_first_side_active(const NodeDomain *domain, int32_t row);
bool domain_second_side_active(const NodeDomain *domain, int32_t row);

// The bounds the activities of row r give its slack, applied when they
// improve by more than 1e-6 (rounded inward for an integral slack).  1 on
// infeasibility.
int domain_tighten_slack(NodeDomain *domain, int32_t row, int32_t level, WorkCounter *work);
// The sense of quadratic or product row k (0 <= k < Q + P).
char domain_nonlinear_sense(const NodeDomain *domain, int32_t k);
// Sums the activities of quadratic or product row k over the current
// bounds and tightens its slack by them.
void domain_sum_nonlinear_row(NodeDomain *domain, int32_t k, WorkCounter *work);
// Moves the activities of the quadratic and product rows of column j for
// one bound (lower_side: its lower bound) going from old_value to
// new_value, with the queueing at level 2 (unless infeasible is set) and
// the slack bounds at level 1.  1 when a slack bound proves
// infeasibility.
int domain_update_nonlinear_terms(NodeDomain *domain, int32_t j, bool lower_side,
                                  double old_value, double new_value, int32_t level,
                                  bool infeasible, WorkCounter *work);

// The rebuild count of a domain's cut pool (0 without one): a domain's
// cut rows and the search's reduced-cost row are sized for one count.
int32_t domain_pool_rebuilds(const CutPool *pool);
// When the pool was rebuilt since the domain's rows were sized: the
// search's types and senses read again, the linear rows sized for the
// pool's cuts (arrays grown as needed), every cut-row and nonlinear-row
// slack started over by its sense (current and saved), the queue made for
// the new range and the reduced-cost row dropped.  The activities are
// left for the rebuild to sum.  0 or 10001.
int domain_follow_pool(Env *env, NodeDomain *domain, WorkCounter *work);
