// The combined model of a multi-scenario model, built through the model
// interface on a copy of the user's model (see scenario_combined.h).
//
// With the selector y of a scenario at 1 each shifted row reads as the
// scenario's value: a.x + (b - v) y <= b gives a.x <= v; the lower-bound
// row -x + (v - t) y <= -t gives x >= v; the upper-bound row
// x + (u - v) y <= u gives x <= v.  A row or bound that is finite in some
// scenarios and infinite in others has an auxiliary binary a, tied to the
// selectors by one equality, and an indicator a = 1 -> row replaces it.
#include "optimize/scenario_combined.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "runtime/run_settings.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/row_store.h"
#include "runtime/work.h"

namespace {

// Right-hand sides and costs count as infinite from 1e100, bounds already from 1e30: 1e40 is an
// infinite upper bound but a finite right-hand side. Mixing up the two thresholds would give a row
// or bound the wrong kind of auxiliary.
constexpr double kRhsInf = 1e100;
constexpr double kBoundInf = 1e30;
// Absolute tolerance below which a scenario value equals the base. compute_stats and
// selector_column must apply the same test, because the first decides which bound rows exist and
// the second puts entries into them.
constexpr double kSame = 1e-10;

// Per row and per column: how many scenarios change the value, and the
// extreme changed value.
struct ChangeStats {
    // The counts take in just the scenarios whose value differs from the current base, not each
    // stored entry. Right-hand sides need both extremes since the loosest value is the largest for
    // '<' and the smallest for '>'; a bound has one loose direction, so one extreme is enough.
    EnvArray<int32_t> rhs_count;
    EnvArray<double> rhs_min;
    EnvArray<double> rhs_max;
    EnvArray<int32_t> lb_count;
    EnvArray<double> lb_min;
    EnvArray<int32_t> ub_count;
    EnvArray<double> ub_max;
};

// The base values of the user's model and the work arrays of the build.
struct CombinedBuild {
    Model *user;
    // The copy being extended. The build owns it until build_combined_scenario_model hands it to
    // the slot or destroys it.
    Model *c;
    Env *env;  // the user's environment (work arrays)
    WorkCounter *work;
    // Sizes of the user's model, which stay fixed while the copy grows. Columns of the copy are
    // laid out as n model columns, k auxiliaries, then S selectors; with n = 10, k = 2 and S = 3
    // the selectors are columns 12 to 14.
    int32_t n, m, S;
    // These hold the base the selector coefficients are measured from. replace_common_changes may
    // move rhs, lb and ub away from the user's values, so later steps must read them here and not
    // from the user's model.
    EnvArray<double> rhs;  // the user's orientation
    EnvArray<char> sense;
    EnvArray<double> lb, ub, obj;
    EnvArray<char> vtype;
    ChangeStats st;
    // Column of the auxiliary binary of each row, lower and upper bound,
    // and the row of each bound (-1: none).
    EnvArray<int32_t> row_aux, lb_aux, ub_aux, lb_row, ub_row;
    // The equality row of each auxiliary binary, by auxiliary column - n.
    EnvArray<int32_t> aux_row;
    int32_t k = 0;  // auxiliary binaries
};

// A null counter is accepted, so callers without work accounting need no check of their own.
void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

// Tests the type read at the start of the build. It stays 'B' here even after widen_bounds has
// made the column integer in the copy.
bool is_binary(const CombinedBuild &b, int32_t j) { return b.vtype[j] == 'B'; }

// Entries of scenario s in one store of the user's model.
int scenario_row(CombinedBuild &b, RowStore *store, int32_t s, int32_t *len, int32_t **ind,
                 double **val) {
    *len = 0;
    *ind = nullptr;
    *val = nullptr;
    // A kind of change without a store, or a scenario past the store's last row, counts as having
    // no changes: the length stays 0 and the callers' loops do nothing.
    if (store == nullptr || s >= store->row_count) return 0;
    return row_store_get_row(b.env, store, s, len, ind, val);
}

// A lower bound at or below 0 says nothing new about a binary, so it reads as 0, matching the
// clamp in read_base. A scenario value of -5 on a binary with base 0 is therefore no change, while
// 1 is one.
double scenario_lb_value(const CombinedBuild &b, int32_t j, double v) {
    return is_binary(b, j) && v <= 0.0 ? 0.0 : v;
}
double scenario_ub_value(const CombinedBuild &b, int32_t j, double v) {
    return is_binary(b, j) && v >= 1.0 ? 1.0 : v;
}

// Recomputes all statistics from scratch against the current base, so it can run again after the
// base has moved. Starting each minimum at plus and each maximum at minus the infinity value makes
// an unchanged entry neutral in later min and max steps.
int compute_stats(CombinedBuild &b) {
    ChangeStats &st = b.st;
    for (int32_t r = 0; r < b.m; r++) {
        st.rhs_count[r] = 0;
        st.rhs_min[r] = kRhsInf;
        st.rhs_max[r] = -kRhsInf;
    }
    for (int32_t j = 0; j < b.n; j++) {
        st.lb_count[j] = st.ub_count[j] = 0;
        st.lb_min[j] = kBoundInf;
        st.ub_max[j] = -kBoundInf;
    }
    charge(b.work, 2.0 * b.m + 2.0 * b.n + 6.0 * b.S);
    const ModelData *d = b.user->data;
    for (int32_t s = 0; s < b.S; s++) {
        int32_t len = 0;
        int32_t *ind = nullptr;
        double *val = nullptr;
        KSM_TRY(scenario_row(b, d->scen.rhs, s, &len, &ind, &val));
        charge(b.work, 5.0 * len);
        for (int32_t e = 0; e < len; e++) {
            const int32_t r = ind[e];
            // The negated comparison also skips a difference that is not a number, such as one
            // between two IEEE infinities, so equal infinities count as unchanged.
            if (r < 0 || r >= b.m || !(std::fabs(val[e] - b.rhs[r]) > kSame)) continue;
            st.rhs_count[r]++;
            st.rhs_min[r] = std::min(st.rhs_min[r], val[e]);
            st.rhs_max[r] = std::max(st.rhs_max[r], val[e]);
        }
        KSM_TRY(scenario_row(b, d->scen.lb, s, &len, &ind, &val));
        charge(b.work, 5.0 * len);
        for (int32_t e = 0; e < len; e++) {
            const int32_t j = ind[e];
            if (j < 0 || j >= b.n) continue;
            // The value is normalised before the comparison, exactly as selector_column does it;
            // otherwise a selector could have an entry for a bound that got no row.
            const double v = scenario_lb_value(b, j, val[e]);
            if (!(std::fabs(v - b.lb[j]) > kSame)) continue;
            st.lb_count[j]++;
            st.lb_min[j] = std::min(st.lb_min[j], v);
        }
        KSM_TRY(scenario_row(b, d->scen.ub, s, &len, &ind, &val));
        charge(b.work, 5.0 * len);
        for (int32_t e = 0; e < len; e++) {
            const int32_t j = ind[e];
            if (j < 0 || j >= b.n) continue;
            const double v = scenario_ub_value(b, j, val[e]);
            if (!(std::fabs(v - b.ub[j]) > kSame)) continue;
            st.ub_count[j]++;
            st.ub_max[j] = std::max(st.ub_max[j], v);
        }
    }
    return 0;
}

int reserve_all(CombinedBuild &b) {
    Env *env = b.env;
    // At least one element is reserved per array, so a model without rows or columns still gets
    // valid storage.
    const int64_t m = std::max(b.m, 1), n = std::max(b.n, 1);
    KSM_TRY(b.rhs.reserve(env, m));
    KSM_TRY(b.sense.reserve(env, m));
    KSM_TRY(b.lb.reserve(env, n));
    KSM_TRY(b.ub.reserve(env, n));
    KSM_TRY(b.obj.reserve(env, n));
    KSM_TRY(b.vtype.reserve(env, n));
    KSM_TRY(b.st.rhs_count.reserve(env, m));
    KSM_TRY(b.st.rhs_min.reserve(env, m));
    KSM_TRY(b.st.rhs_max.reserve(env, m));
    KSM_TRY(b.st.lb_count.reserve(env, n));
    KSM_TRY(b.st.lb_min.reserve(env, n));
    KSM_TRY(b.st.ub_count.reserve(env, n));
    KSM_TRY(b.st.ub_max.reserve(env, n));
    KSM_TRY(b.row_aux.reserve(env, m));
    KSM_TRY(b.lb_aux.reserve(env, n));
    KSM_TRY(b.ub_aux.reserve(env, n));
    KSM_TRY(b.lb_row.reserve(env, n));
    KSM_TRY(b.ub_row.reserve(env, n));
    // Upper limit on the auxiliaries: one per row plus one for each of the two bounds of a column.
    KSM_TRY(b.aux_row.reserve(env, m + 2 * n));
    return 0;
}

// Base values, read from the copy (which has the user's data).
int read_base(CombinedBuild &b) {
    Model *c = b.c;
    if (b.m > 0) {
        KSM_TRY(KSMgetdblattrarray(c, "RHS", 0, b.m, b.rhs.data()));
        KSM_TRY(KSMgetcharattrarray(c, "Sense", 0, b.m, b.sense.data()));
    }
    if (b.n > 0) {
        KSM_TRY(KSMgetdblattrarray(c, "LB", 0, b.n, b.lb.data()));
        KSM_TRY(KSMgetdblattrarray(c, "UB", 0, b.n, b.ub.data()));
        KSM_TRY(KSMgetdblattrarray(c, "Obj", 0, b.n, b.obj.data()));
        KSM_TRY(KSMgetcharattrarray(c, "VType", 0, b.n, b.vtype.data()));
    }
    charge(b.work, 3.0 * b.m);
    for (int32_t j = 0; j < b.n; j++) {
        // Bounds of a binary outside 0 and 1 are cut back, so an infinite bound on a binary never
        // asks for an auxiliary and scenario values are compared with the effective bound.
        if (!is_binary(b, j)) continue;
        if (b.lb[j] < 0.0) b.lb[j] = 0.0;
        if (b.ub[j] > 1.0) b.ub[j] = 1.0;
    }
    return 0;
}

// A row or bound that every scenario changes takes its loosest scenario
// value as base; *replaced_rhs tells whether a right-hand side moved.
void replace_common_changes(CombinedBuild &b, bool *replaced_any, bool *replaced_rhs) {
    *replaced_any = *replaced_rhs = false;
    for (int32_t r = 0; r < b.m; r++) {
        // When the count equals S no scenario uses the old base any more, so it can be dropped.
        if (b.st.rhs_count[r] != b.S) continue;
        // For a '<' row with base 10 and scenario values 12 and 15, the base becomes 15, and just
        // the first scenario still needs a shift, 15 - 12 = 3. An equality also takes the maximum;
        // any finite base works there, because the shift restores each scenario's value exactly.
        b.rhs[r] = b.sense[r] == '>' ? b.st.rhs_min[r] : b.st.rhs_max[r];
        *replaced_any = *replaced_rhs = true;
    }
    for (int32_t j = 0; j < b.n; j++) {
        if (b.st.lb_count[j] == b.S) {
            b.lb[j] = b.st.lb_min[j];
            *replaced_any = true;
        }
        if (b.st.ub_count[j] == b.S) {
            b.ub[j] = b.st.ub_max[j];
            *replaced_any = true;
        }
    }
    if (*replaced_any) charge(b.work, 1.0 * b.m + 2.0 * b.n);
}

// The auxiliary binaries of rows and bounds whose finiteness differs
// between the base and some scenario (steps in the order of the layout).
int add_auxiliaries(CombinedBuild &b) {
    // -1 marks "none" in these arrays, and later steps test for it, so they are filled even when
    // no auxiliary turns out to be needed.
    for (int32_t r = 0; r < b.m; r++) b.row_aux[r] = -1;
    for (int32_t j = 0; j < b.n; j++) b.lb_aux[j] = b.ub_aux[j] = b.lb_row[j] = b.ub_row[j] = -1;
    int32_t next = b.n;
    for (int32_t r = 0; r < b.m; r++) {
        if (b.st.rhs_count[r] == 0) continue;
        bool need = false;
        // True when base and loosest changed value differ in finiteness. A '<' row with base 10
        // and a scenario at 1e100 needs an auxiliary, as does base 1e100 with a scenario at 5;
        // base 10 with 12 does not. Equality rows never get one, since selector_column refuses
        // infinite values for them.
        if (b.sense[r] == '<') need = (b.st.rhs_max[r] >= kRhsInf) != (b.rhs[r] >= kRhsInf);
        else if (b.sense[r] == '>') need = (b.st.rhs_min[r] <= -kRhsInf) != (b.rhs[r] <= -kRhsInf);
        if (need) b.row_aux[r] = next++;
    }
    for (int32_t j = 0; j < b.n; j++) {
        if (b.st.lb_count[j] > 0 && (b.st.lb_min[j] <= -kBoundInf) != (b.lb[j] <= -kBoundInf))
            b.lb_aux[j] = next++;
        if (b.st.ub_count[j] > 0 && (b.st.ub_max[j] >= kBoundInf) != (b.ub[j] >= kBoundInf))
            b.ub_aux[j] = next++;
    }
    b.k = next - b.n;
    if (b.k == 0) return 0;
    EnvArray<char> types;
    EnvArray<double> ones;
    KSM_TRY(types.reserve(b.env, b.k));
    KSM_TRY(ones.reserve(b.env, b.k));
    for (int32_t a = 0; a < b.k; a++) {
        types[a] = 'B';
        ones[a] = 1.0;
    }
    // The auxiliaries are appended directly behind the n model columns in the order numbered
    // above. The update applies them before add_linking_rows refers to them by index.
    KSM_TRY(KSMaddvars(b.c, b.k, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ones.data(),
                       types.data(), nullptr));
    return KSMupdatemodel(b.c);
}

// One single-entry row.
int add_single_row(CombinedBuild &b, int32_t col, double coef, char sense, double rhs) {
    int beg = 0;
    int ind = col;
    return KSMaddconstrs(b.c, 1, 1, &beg, &ind, &coef, &sense, &rhs, nullptr);
}

// The equality of each auxiliary binary and the bound rows.
int add_linking_rows(CombinedBuild &b) {
    // Counts along with the rows added below, starting behind the model's m rows. Each successful
    // add must advance it once, in the same order, or aux_row, lb_row and ub_row would point at
    // the wrong rows.
    int32_t row = b.m;
    for (int32_t r = 0; r < b.m; r++) {
        if (b.row_aux[r] < 0) continue;
        // The auxiliary's value when no selector touches it: 1 for a finite base, so the indicator
        // enforces the row, and 0 for an infinite one. selector_column adds the entries that flip
        // it for single scenarios.
        const double value = std::fabs(b.rhs[r]) < kRhsInf ? 1.0 : 0.0;
        KSM_TRY(add_single_row(b, b.row_aux[r], 1.0, '=', value));
        b.aux_row[b.row_aux[r] - b.n] = row++;
    }
    charge(b.work, 1.0 * b.m);
    for (int32_t j = 0; j < b.n; j++) {
        if (b.lb_aux[j] >= 0) {
            KSM_TRY(add_single_row(b, b.lb_aux[j], 1.0, '=', b.lb[j] > -kBoundInf ? 1.0 : 0.0));
            b.aux_row[b.lb_aux[j] - b.n] = row++;
        }
        if (b.ub_aux[j] >= 0) {
            KSM_TRY(add_single_row(b, b.ub_aux[j], 1.0, '=', b.ub[j] < kBoundInf ? 1.0 : 0.0));
            b.aux_row[b.ub_aux[j] - b.n] = row++;
        }
    }
    for (int32_t j = 0; j < b.n; j++) {
        if (b.st.lb_count[j] > 0) {
            // An infinite base leaves 0 on the right, and the selector then carries the whole
            // bound. With base 2 and scenario value 5 the finished row is -x + 3y <= -2, giving x
            // >= 5 at y = 1; with an infinite base it is -x + 5y <= 0.
            KSM_TRY(add_single_row(b, j, -1.0, '<', b.lb[j] > -kBoundInf ? -b.lb[j] : 0.0));
            b.lb_row[j] = row++;
        }
        if (b.st.ub_count[j] > 0) {
            KSM_TRY(add_single_row(b, j, 1.0, '<', b.ub[j] < kBoundInf ? b.ub[j] : 0.0));
            b.ub_row[j] = row++;
        }
    }
    charge(b.work, 2.0 * b.n);
    return KSMupdatemodel(b.c);
}

// A negative scenario number means the base value is at fault. The message goes on the user's
// model, because the copy is destroyed when the build fails.
int fail_infinite(CombinedBuild &b, const char *what, char sign, int32_t s) {
    if (s >= 0)
        set_model_error(b.user, ERR_VALUE_OUT_OF_RANGE, 1,
                        "Cannot set %s to %cinfinity in scenario %d", what, sign, s);
    else
        set_model_error(b.user, ERR_VALUE_OUT_OF_RANGE, 1,
                        "Cannot set %s to %cinfinity in master model", what, sign);
    return ERR_VALUE_OUT_OF_RANGE;
}

int fail_rhs(CombinedBuild &b, char sense, char sign, int32_t s) {
    if (s >= 0)
        set_model_error(b.user, ERR_VALUE_OUT_OF_RANGE, 1,
                        "Cannot set rhs of %c= constraint to %cinfinity in scenario %d", sense,
                        sign, s);
    else
        set_model_error(b.user, ERR_VALUE_OUT_OF_RANGE, 1,
                        "Cannot set rhs of %c= constraint to %cinfinity in master model", sense,
                        sign);
    return ERR_VALUE_OUT_OF_RANGE;
}

// The column of scenario s's selector: its shift coefficients and its
// entries in the auxiliary equalities.  An entry whose finiteness matches
// the base has no auxiliary entry: its auxiliary binary follows the base.
int selector_column(CombinedBuild &b, int32_t s, EnvArray<int> &ind, EnvArray<double> &val,
                    int *len) {
    const ModelData *d = b.user->data;
    int count = 0;
    int32_t elen = 0;
    int32_t *eind = nullptr;
    double *evals = nullptr;
    charge(b.work, 9.0);
    KSM_TRY(scenario_row(b, d->scen.rhs, s, &elen, &eind, &evals));
    charge(b.work, 6.0 * elen);
    for (int32_t e = 0; e < elen; e++) {
        const int32_t r = eind[e];
        if (r < 0 || r >= b.m) continue;
        const double v = evals[e], base = b.rhs[r];
        const char sense = b.sense[r];
        // Infinity is accepted just in the direction that relaxes the row: plus for '<', minus for
        // '>', neither for '='. The base is checked only for rows that the scenario has an entry
        // for.
        if (v >= kRhsInf && sense != '<') return fail_rhs(b, sense, '+', s);
        if (v <= -kRhsInf && sense != '>') return fail_rhs(b, sense, '-', s);
        if (base >= kRhsInf && sense != '<') return fail_rhs(b, sense, '+', -1);
        if (base <= -kRhsInf && sense != '>') return fail_rhs(b, sense, '-', -1);
        const bool v_inf = std::fabs(v) >= kRhsInf, b_inf = std::fabs(base) >= kRhsInf;
        if (!v_inf && std::fabs(v - base) > kSame) {
            ind[count] = r;
            // With an infinite base the indicator gets 0 on the right, so the selector brings in
            // the whole value: a.x - 5y <= 0 reads a.x <= 5 at y = 1.
            val[count++] = b_inf ? -v : base - v;
        }
        if (b.row_aux[r] >= 0 && v_inf != b_inf) {
            ind[count] = b.aux_row[b.row_aux[r] - b.n];
            // A finite base has the equality a + y = 1, so an infinite scenario turns the
            // auxiliary off. An infinite base has a - y = 0, so a finite scenario turns it on.
            val[count++] = b_inf ? -1.0 : 1.0;
        }
    }
    KSM_TRY(scenario_row(b, d->scen.lb, s, &elen, &eind, &evals));
    charge(b.work, 6.0 * elen);
    for (int32_t e = 0; e < elen; e++) {
        const int32_t j = eind[e];
        if (j < 0 || j >= b.n) continue;
        const double v = scenario_lb_value(b, j, evals[e]), t = b.lb[j];
        if (v >= kBoundInf) return fail_infinite(b, "lower bound", '+', s);
        if (t >= kBoundInf) return fail_infinite(b, "lower bound", '+', -1);
        const bool v_inf = v <= -kBoundInf, t_inf = t <= -kBoundInf;
        if (!v_inf && std::fabs(v - t) > kSame && b.lb_row[j] >= 0) {
            ind[count] = b.lb_row[j];
            // The sign is the reverse of the right-hand-side case because the lower-bound row is
            // written in -x.
            val[count++] = t_inf ? v : v - t;
        }
        if (b.lb_aux[j] >= 0 && v_inf != t_inf) {
            ind[count] = b.aux_row[b.lb_aux[j] - b.n];
            val[count++] = t_inf ? -1.0 : 1.0;
        }
    }
    KSM_TRY(scenario_row(b, d->scen.ub, s, &elen, &eind, &evals));
    charge(b.work, 6.0 * elen);
    for (int32_t e = 0; e < elen; e++) {
        const int32_t j = eind[e];
        if (j < 0 || j >= b.n) continue;
        const double v = scenario_ub_value(b, j, evals[e]), u = b.ub[j];
        if (v <= -kBoundInf) return fail_infinite(b, "upper bound", '-', s);
        if (u <= -kBoundInf) return fail_infinite(b, "upper bound", '-', -1);
        const bool v_inf = v >= kBoundInf, u_inf = u >= kBoundInf;
        if (!v_inf && std::fabs(v - u) > kSame && b.ub_row[j] >= 0) {
            ind[count] = b.ub_row[j];
            // Base 8 and scenario value 6 give x + 2y <= 8, which is x <= 6 at y = 1.
            val[count++] = u_inf ? -v : u - v;
        }
        if (b.ub_aux[j] >= 0 && v_inf != u_inf) {
            ind[count] = b.aux_row[b.ub_aux[j] - b.n];
            val[count++] = u_inf ? -1.0 : 1.0;
        }
    }
    *len = count;
    return 0;
}

int add_selectors(CombinedBuild &b) {
    // A selector column has at most two entries per row, lower and upper
    // bound change of the model.
    const int64_t cap = 2 * (int64_t(b.m) + 2 * int64_t(b.n)) + 1;
    EnvArray<int> ind;
    EnvArray<double> val;
    KSM_TRY(ind.reserve(b.env, cap));
    KSM_TRY(val.reserve(b.env, cap));
    // Selectors are added in scenario order, one column each, so scenario s sits at column n + k +
    // s. add_objective_terms and add_selector_row compute the index this way.
    for (int32_t s = 0; s < b.S; s++) {
        int len = 0;
        KSM_TRY(selector_column(b, s, ind, val, &len));
        int beg = 0;
        double zero = 0.0, one = 1.0;
        char type = 'B';
        KSM_TRY(KSMaddvars(b.c, 1, len, &beg, ind.data(), val.data(), &zero, &zero, &one, &type,
                           nullptr));
    }
    return KSMupdatemodel(b.c);
}

// The changed costs: (v - c) x_j y_s in the objective.
int add_objective_terms(CombinedBuild &b) {
    const ModelData *d = b.user->data;
    const int32_t first = b.n + b.k;
    for (int32_t s = 0; s < b.S; s++) {
        int32_t elen = 0;
        int32_t *eind = nullptr;
        double *evals = nullptr;
        charge(b.work, 3.0);
        KSM_TRY(scenario_row(b, d->scen.obj, s, &elen, &eind, &evals));
        charge(b.work, 6.0 * elen);
        EnvArray<int> qrow, qcol;
        EnvArray<double> qval;
        KSM_TRY(qrow.reserve(b.env, std::max(elen, 1)));
        KSM_TRY(qcol.reserve(b.env, std::max(elen, 1)));
        KSM_TRY(qval.reserve(b.env, std::max(elen, 1)));
        int count = 0;
        for (int32_t e = 0; e < elen; e++) {
            const int32_t j = eind[e];
            if (j < 0 || j >= b.n) continue;
            const double v = evals[e];
            // Infinite costs are refused before the comparison with the base, as no product term
            // could express them.
            if (std::fabs(v) >= kRhsInf) {
                set_model_error(b.user, ERR_VALUE_OUT_OF_RANGE, 1,
                                "Cannot set objective coefficient to %cinfinity in scenario %d",
                                v > 0 ? '+' : '-', s);
                return ERR_VALUE_OUT_OF_RANGE;
            }
            if (!(std::fabs(v - b.obj[j]) > kSame)) continue;
            qrow[count] = j;
            qcol[count] = first + s;
            // The product counts only while the selector is 1. With base cost 3 and scenario cost
            // 5, the objective 3x + 2xy becomes 5x at y = 1 and stays 3x at y = 0.
            qval[count++] = v - b.obj[j];
        }
        if (count > 0) KSM_TRY(KSMaddqpterms(b.c, count, qrow.data(), qcol.data(), qval.data()));
    }
    return KSMupdatemodel(b.c);
}

// The widened bounds: every scenario's values fit; a binary whose bounds
// are no longer 0 and 1 becomes integer.
int widen_bounds(CombinedBuild &b) {
    if (b.n == 0) return 0;
    EnvArray<double> lb, ub;
    KSM_TRY(lb.reserve(b.env, b.n));
    KSM_TRY(ub.reserve(b.env, b.n));
    charge(b.work, 4.0 * b.n);
    for (int32_t j = 0; j < b.n; j++) {
        // An unchanged bound has lb_min at 1e30 and ub_max at -1e30, so the base wins. A binary
        // with a scenario upper bound of 3 becomes an integer in 0 to 3, and its bound row
        // restores the limit of 1 in the other scenarios.
        lb[j] = std::min(b.lb[j], b.st.lb_min[j]);
        ub[j] = std::max(b.ub[j], b.st.ub_max[j]);
        if (is_binary(b, j) && (lb[j] != 0.0 || ub[j] != 1.0))
            KSM_TRY(KSMsetcharattrelement(b.c, "VType", j, 'I'));
    }
    KSM_TRY(KSMsetdblattrarray(b.c, "LB", 0, b.n, lb.data()));
    KSM_TRY(KSMsetdblattrarray(b.c, "UB", 0, b.n, ub.data()));
    return KSMupdatemodel(b.c);
}

// One row of the combined model as an indicator a = 1 -> row.
int row_as_indicator(CombinedBuild &b, int32_t row, int32_t aux, char sense, double rhs,
                     EnvArray<int> &ind, EnvArray<double> &val) {
    int nz = 0, beg = 0;
    // Reads the row from the copy after the selectors were added, so the indicator includes their
    // shift entries. The right-hand side comes from the caller, because the stored one may be
    // infinite.
    KSM_TRY(KSMgetconstrs(b.c, &nz, &beg, ind.data(), val.data(), row, 1));
    return KSMaddgenconstrIndicator(b.c, nullptr, aux, 1, nz, ind.data(), val.data(), sense, rhs);
}

// Rows and bounds with an auxiliary binary become indicator constraints.
// A model row keeps its place (the results of the model's rows are read
// by position) but can no longer bind: its right-hand side goes to
// infinity.  The bound rows are deleted.
int make_indicators(CombinedBuild &b) {
    if (b.k == 0) return 0;
    const int64_t cap = std::max<int64_t>(b.c->data->num_vars, 1);
    EnvArray<int> ind, del;
    EnvArray<double> val;
    KSM_TRY(ind.reserve(b.env, cap));
    KSM_TRY(val.reserve(b.env, cap));
    KSM_TRY(del.reserve(b.env, 2 * std::max(b.n, 1)));
    for (int32_t r = 0; r < b.m; r++) {
        if (b.row_aux[r] < 0) continue;
        const double rhs = std::fabs(b.rhs[r]) >= kRhsInf ? 0.0 : b.rhs[r];
        KSM_TRY(row_as_indicator(b, r, b.row_aux[r], b.sense[r], rhs, ind, val));
        // Relaxed only after its entries have been copied into the indicator.
        KSM_TRY(KSMsetdblattrelement(b.c, "RHS", r, b.sense[r] == '>' ? -kRhsInf : kRhsInf));
    }
    int count = 0;
    for (int32_t j = 0; j < b.n; j++) {
        if (b.lb_aux[j] >= 0) {
            const double rhs = b.lb[j] <= -kBoundInf ? 0.0 : -b.lb[j];
            KSM_TRY(row_as_indicator(b, b.lb_row[j], b.lb_aux[j], '<', rhs, ind, val));
            del[count++] = b.lb_row[j];
        }
        if (b.ub_aux[j] >= 0) {
            const double rhs = b.ub[j] >= kBoundInf ? 0.0 : b.ub[j];
            KSM_TRY(row_as_indicator(b, b.ub_row[j], b.ub_aux[j], '<', rhs, ind, val));
            del[count++] = b.ub_row[j];
        }
    }
    // Deleted in one call once each bound row has been read, so the stored positions hold during
    // the loop. These rows lie behind the model rows and the auxiliary equalities, which therefore
    // keep their places.
    if (count > 0) KSM_TRY(KSMdelconstrs(b.c, count, del.data()));
    return KSMupdatemodel(b.c);
}

// Makes exactly one scenario hold at a time. Without it all selectors could be 0, leaving the
// base, or several could be 1 and add up their shifts.
int add_selector_row(CombinedBuild &b) {
    EnvArray<int> ind;
    EnvArray<double> val;
    KSM_TRY(ind.reserve(b.env, b.S));
    KSM_TRY(val.reserve(b.env, b.S));
    for (int32_t s = 0; s < b.S; s++) {
        ind[s] = b.n + b.k + s;
        val[s] = 1.0;
    }
    charge(b.work, 2.0 * b.S);
    int beg = 0;
    char sense = '=';
    double rhs = 1.0;
    KSM_TRY(KSMaddconstrs(b.c, 1, b.S, &beg, ind.data(), val.data(), &sense, &rhs, nullptr));
    return KSMupdatemodel(b.c);
}

int build_steps(CombinedBuild &b) {
    KSM_TRY(reserve_all(b));
    // Turns the copy into an ordinary model before it is read and extended. The scenario changes
    // are read from the user's model throughout, so nothing is lost.
    KSM_TRY(KSMsetintattr(b.c, "NumScenarios", 0));
    KSM_TRY(KSMupdatemodel(b.c));
    KSM_TRY(read_base(b));
    KSM_TRY(compute_stats(b));
    bool replaced = false, replaced_rhs = false;
    replace_common_changes(b, &replaced, &replaced_rhs);
    // Counts and extremes refer to the old base once a value has moved, and a scenario equal to
    // the new base must no longer count as a change.
    if (replaced) KSM_TRY(compute_stats(b));
    KSM_TRY(add_auxiliaries(b));
    KSM_TRY(add_linking_rows(b));
    KSM_TRY(add_selectors(b));
    KSM_TRY(add_objective_terms(b));
    // Moved right-hand sides must reach the copy before make_indicators, which sets some of them
    // to infinity; writing the array afterwards would undo that. Moved bounds need no such step,
    // since widen_bounds writes both bound arrays in full.
    if (replaced_rhs && b.m > 0) {
        KSM_TRY(KSMsetdblattrarray(b.c, "RHS", 0, b.m, b.rhs.data()));
        KSM_TRY(KSMupdatemodel(b.c));
    }
    KSM_TRY(widen_bounds(b));
    KSM_TRY(make_indicators(b));
    KSM_TRY(add_selector_row(b));
    // Recorded last, with the layout complete; is_scenario_selector depends on these two values.
    b.c->data->scen.sel_first = b.n + b.k;
    b.c->data->scen.sel_count = b.S;
    RunSettings run = run_settings_keep();
    run.lp.func_nonlinear = b.user->env->pv.FuncNonlinear;
    run_settings_apply(b.c->env, &run, nullptr);
    return 0;
}

}  // namespace

int build_combined_scenario_model(Model *model, Model **slot, WorkCounter *work) {
    if (model == nullptr || slot == nullptr || model->data == nullptr) return ERR_NULL_ARGUMENT;
    // A slot that already holds a model is kept and nothing is rebuilt, so the caller must start
    // with a null slot and clear it when the scenarios change.
    if (*slot != nullptr) return 0;
    CombinedBuild b;
    b.user = model;
    b.env = model->env;
    b.work = work;
    b.n = model->data->num_vars;
    b.m = model->data->num_constrs;
    b.S = model->data->num_scenarios;
    b.c = nullptr;
    KSM_TRY(copy_model_own_env(model, &b.c));
    const int rc = build_steps(b);
    if (rc != 0) {
        // A half-built copy never reaches the slot, which stays null after a failure.
        model_destroy(&b.c);
        return rc;
    }
    *slot = b.c;
    return 0;
}

int is_scenario_selector(const Model *model, int32_t j) {
    if (model == nullptr || model->data == nullptr) return 0;
    const ScenarioData &sc = model->data->scen;
    // The range is half open: with sel_first 12 and sel_count 3, columns 12, 13 and 14 qualify. A
    // count of 0 means the model has no selectors.
    return sc.sel_count > 0 && j >= sc.sel_first && j < sc.sel_first + sc.sel_count;
}
