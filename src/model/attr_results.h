// Handlers of the solution, basis, sensitivity and IIS attributes: they
// decide from the result records a model holds whether a value is
// available (10005 when not) and where it is copied from: the simplex
// workspace of the last LP solve, the model's solution vectors, the MIP
// result, the stored basis or the IIS record.  Attributes that the result
// binders (attr_bind.h) point at a record are served by these handlers only
// while no pointer is bound.
#pragma once

struct Model;

// Primal and dual values.
int attr_get_x(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_pool_x(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_bar_x(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_bar_pi(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_rc(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_slack(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_qc_slack(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_pi(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_qc_pi(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_nlc_slack(Model *model, int zero, int start, int count, const int *ind, void *out);

// Where X reads its values from: nowhere (ATTR_X_NONE, reads give 10005),
// the simplex workspace of the last LP solve, or an array of the user's
// values (the one bound to X, else the solution vectors'), which *array
// then points at.
enum { ATTR_X_NONE = 0, ATTR_X_WORKSPACE = 1, ATTR_X_ARRAY = 2 };
int attr_x_source(Model *model, const double **array);

// Status and counts.
int attr_get_status(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_bar_status(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_concurrent_win_method(Model *model, int zero, int start, int count, const int *ind,
                                   void *out);
int attr_get_concurrent_winner(Model *model, int zero, int start, int count, const int *ind,
                               void *out);
int attr_get_sol_count(Model *model, int zero, int start, int count, const int *ind, void *out);
// MIPGap is read through the pointer a MIP result binds; this handler
// answers only when it is unbound: 10005, with the reason as the message.
int attr_get_mip_gap(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_first_sol_node(Model *model, int zero, int start, int count, const int *ind,
                            void *out);

// Basis and norms.
int attr_get_vbasis(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_vbasis(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_cbasis(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_cbasis(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_vdual_norm(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_vdual_norm(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_cdual_norm(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_set_cdual_norm(Model *model, int start, int count, const int *ind, const void *values);
int attr_get_has_dual_norm(Model *model, int zero, int start, int count, const int *ind,
                           void *out);
int attr_get_kappa(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_kappa_exact(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_n2kappa(Model *model, int zero, int start, int count, const int *ind, void *out);

// Sensitivity ranges.
int attr_get_sa_obj_low(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_sa_obj_up(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_sa_lb_low(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_sa_lb_up(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_sa_ub_low(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_sa_ub_up(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_sa_rhs_low(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_sa_rhs_up(Model *model, int zero, int start, int count, const int *ind, void *out);

// Infeasibility and unboundedness certificates.
int attr_get_infeas_var(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_unbd_var(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_farkas_proof(Model *model, int zero, int start, int count, const int *ind,
                          void *out);
int attr_get_farkas_dual(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_unbd_ray(Model *model, int zero, int start, int count, const int *ind, void *out);

// IIS membership.
int attr_get_iis_lb(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_iis_ub(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_iis_constr(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_iis_sos(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_iis_qconstr(Model *model, int zero, int start, int count, const int *ind, void *out);
int attr_get_iis_genconstr(Model *model, int zero, int start, int count, const int *ind,
                           void *out);
int attr_get_iis_nlconstr(Model *model, int zero, int start, int count, const int *ind,
                          void *out);
int attr_get_iis_minimal(Model *model, int zero, int start, int count, const int *ind, void *out);
