// The reference model of the randomized model-update test
// (update_random_test.cpp): plain records in reported form, the update as
// the documented semantics describe it, and the comparison of a model's
// data with the reference.
//
// The reference names every variable and constraint by a stable id handed
// out in index order, so that items keep their identity across deletions
// and the two sides can be compared position by position.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "model/excluded_rows.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/pwl_objective.h"
#include "model/scenario_data.h"
#include "runtime/errors.h"
#include "runtime/row_store.h"

namespace update_random {

constexpr double INF_BOUND = 1e30;
constexpr double HUGE_VALUE = 1e20;
constexpr double ZERO_TOL = 1e-13;
constexpr double NO_HINT = 1e101;

using IdPair = std::pair<int, int>;

// ---------------------------------------------------------------------------
// Records.

struct RefVar {
    int id = 0;
    double lb = 0.0, ub = INF_BOUND, obj = 0.0;
    char vtype = 'C';
    std::string name, tag;
    int priority = 0;
    double hint = NO_HINT;
    int hint_pri = 0;
    // Piecewise-linear objective points (y clamped to +-1e30); while a
    // variable has points its stored Obj is the solver's and not compared.
    std::vector<double> pwl_x, pwl_y;
};

struct RefRow {
    int id = 0;
    char sense = '<';
    double rhs = 0.0;
    std::string name, tag;
    int lazy = 0;
    bool excluded = false;
};

struct RefSos {
    int type = 1;
    std::vector<std::pair<int, double>> members;  // variable id, weight
    int iis = -1;
};

struct RefQc {
    char sense = '<';
    double rhs = 0.0;
    std::string name;
    std::map<int, double> lin;      // variable id -> coefficient
    std::map<IdPair, double> quad;  // (smaller id, larger id) -> coefficient
};

struct RefGen {
    int type = GENCONSTR_MAX;
    std::string name;
    int resvar = -1, argvar = -1, binvar = -1, binval = 0;
    std::vector<int> vars;  // operands or indicator terms (ids)
    std::vector<double> coefs;
    double constant = 0.0;
    char sense = '<';
    double rhs = 0.0;

    // Deleting the result, argument or indicator variable invalidates the
    // constraint; deleted operands and indicator terms drop out of it.
    bool refers_to(const std::set<int> &ids) const {
        return ids.count(resvar) || ids.count(argvar) || ids.count(binvar);
    }
    void drop(const std::set<int> &ids) {
        size_t kept = 0;
        for (size_t k = 0; k < vars.size(); k++) {
            if (ids.count(vars[k])) continue;
            vars[kept] = vars[k];
            if (k < coefs.size()) coefs[kept] = coefs[k];
            kept++;
        }
        vars.resize(kept);
        if (coefs.size() > kept) coefs.resize(kept);
    }
};

// One scenario: its name and its changed values per store (SCEN_LB,
// SCEN_UB, SCEN_OBJ by variable id, SCEN_RHS by row id).
struct RefScenario {
    std::string name;
    std::map<int, double> values[SCEN_NUM_STORES];
};

// Pending changes of one scenario: values at 1e101 take a change back.
struct RefScenarioChange {
    bool named = false;
    std::string name;
    std::map<int, double> values[SCEN_NUM_STORES];
};

// Pending scenario changes.  Like the SOS IIS-force settings they survive a
// failing edit call, and an update with nothing else pending leaves them
// waiting.  Once any scenario call made the record, the count after the
// update; the changes by scenario index.
struct RefScenarioPending {
    bool record = false;
    int count = 0;
    std::map<int, RefScenarioChange> changes;
};

// A nonlinear constraint sin(x) (one variable) or x * y (two), or the
// nonlinear objective term of the same shapes.
struct RefNl {
    std::vector<int> vars;  // ids
    char sense = '<';
    double rhs = 0.0;
    std::string name;
};

struct RefModel {
    std::string name;
    int sense = 1;
    double objcon = 0.0;
    std::vector<RefVar> vars;
    std::vector<RefRow> rows;
    std::map<IdPair, double> coef;  // (row id, variable id) -> coefficient
    std::map<IdPair, double> q;     // (smaller id, larger id) -> coefficient
    std::vector<RefSos> sos;
    std::vector<RefQc> qcs;
    std::vector<RefGen> gens;
    std::vector<RefScenario> scens;
    std::vector<RefNl> nls;
    bool nl_obj = false;
    std::vector<int> nl_obj_vars;
};

struct RefAddRow {
    RefRow row;
    std::map<int, double> coefs;  // variable id -> coefficient
    bool range = false;
    double lower = 0.0, upper = 0.0;
};

// What the reference holds between two updates.
struct RefPending {
    bool valid = false;
    int mode = 1;               // UpdateMode when the record became valid
    std::vector<int> vis_vars;  // ids addressable by index
    std::vector<int> vis_rows;
    std::vector<RefVar> vars;
    std::vector<std::map<int, double>> var_cols;  // row id -> coefficient
    std::vector<RefAddRow> rows;
    std::map<int, double> lb, ub, obj, hint, rhs;
    std::map<int, char> vtype, sense;
    std::map<int, std::string> vname, vtag, cname, ctag;
    std::map<int, int> priority, hint_pri, lazy;
    std::map<int, bool> excluded;  // row id -> enters (true) or leaves the set
    std::map<IdPair, double> coef;
    bool has_name = false;
    std::string name;
    int model_sense = 0;
    bool has_objcon = false;
    double objcon = 0.0;
    bool delete_q = false;
    std::vector<std::tuple<int, int, double>> q_terms;
    std::set<int> del_vars, del_rows, del_sos, del_gens, del_qcs;
    std::vector<RefSos> sos;
    std::vector<RefGen> gens;
    std::vector<RefQc> qcs;
    std::map<int, double> qc_rhs;
    std::map<int, char> qc_sense;
    std::map<int, std::string> qc_name;
    // Piecewise-linear points by variable id (a later Obj change drops them).
    std::map<int, std::pair<std::vector<double>, std::vector<double>>> pwl;
    // Nonlinear constraints added and deleted (by index), and the objective
    // term: 0 untouched, 1 set to nl_obj_vars, -1 deleted.
    std::vector<RefNl> nls;
    std::set<int> del_nls;
    int nl_obj = 0;
    std::vector<int> nl_obj_vars;
};

template <typename T>
std::map<int, int> positions_of(const std::vector<T> &items) {
    std::map<int, int> pos;
    for (size_t k = 0; k < items.size(); k++) pos[items[k].id] = int(k);
    return pos;
}

template <typename T>
std::vector<int> ids_of(const std::vector<T> &items) {
    std::vector<int> ids;
    for (const T &item : items) ids.push_back(item.id);
    return ids;
}

inline IdPair ordered(int a, int b) {
    return {std::min(a, b), std::max(a, b)};
}

inline char sense_of(char c) {
    switch (c) {
    case '<':
    case 'L':
    case 'l': return '<';
    case '=':
    case 'E':
    case 'e': return '=';
    case '>':
    case 'G':
    case 'g': return '>';
    default: return 0;
    }
}

inline char upper_case(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

inline double clamp100(double v) {
    return v > 1e100 ? 1e100 : (v < -1e100 ? -1e100 : v);
}

// Bounds and type of an added variable, as the adders store them: infinite
// bounds at 1e30, integer kinds rounded inward, binaries within [0, 1].
inline void added_bounds(RefVar &v, double lb, double ub, char type) {
    double l = lb <= -HUGE_VALUE ? -INF_BOUND : lb;
    double u = ub >= HUGE_VALUE ? INF_BOUND : ub;
    char t = upper_case(type);
    if (t != 'C' && t != 'S' && l != u) {
        l = std::ceil(l - 1e-5);
        u = std::floor(u + 1e-5);
        if (t == 'B') {
            l = std::max(l, 0.0);
            u = std::min(u, 1.0);
        }
    }
    v.lb = l;
    v.ub = u;
    v.vtype = t;
}

template <typename K>
void drop_zeros(std::map<K, double> &terms) {
    for (auto it = terms.begin(); it != terms.end();)
        it = it->second == 0.0 ? terms.erase(it) : ++it;
}

// ---------------------------------------------------------------------------
// The update.

// Appends the pending variables, then the pending rows, then one range
// variable per added range row (ids from *next_var_id).
inline void ref_apply_additions(RefModel &r, const RefPending &p, int *next_var_id) {
    for (size_t k = 0; k < p.vars.size(); k++) {
        r.vars.push_back(p.vars[k]);
        for (const auto &[row, v] : p.var_cols[k]) r.coef[{row, p.vars[k].id}] = v;
    }
    for (const RefAddRow &a : p.rows) {
        r.rows.push_back(a.row);
        for (const auto &[var, v] : a.coefs) r.coef[{a.row.id, var}] = v;
    }
    for (const RefAddRow &a : p.rows) {
        if (!a.range) continue;
        RefVar rv;
        rv.id = (*next_var_id)++;
        rv.ub = a.upper - a.lower >= HUGE_VALUE ? INF_BOUND : a.upper - a.lower;
        rv.name = "Rg" + a.row.name;
        r.vars.push_back(rv);
        r.coef[{a.row.id, rv.id}] = 1.0;
    }
}

// The per-element changes.  A row entering the excluded set drops the Lazy
// values of all rows, the pending ones included.
inline void ref_apply_changes(RefModel &r, const RefPending &p) {
    std::map<int, int> vpos = positions_of(r.vars), rpos = positions_of(r.rows);
    auto var = [&](int id) -> RefVar & { return r.vars[size_t(vpos.at(id))]; };
    auto row = [&](int id) -> RefRow & { return r.rows[size_t(rpos.at(id))]; };
    for (const auto &[id, v] : p.lb) var(id).lb = v;
    for (const auto &[id, v] : p.ub) var(id).ub = v;
    for (const auto &[id, v] : p.obj) {
        var(id).obj = v;
        var(id).pwl_x.clear();  // a linear coefficient set after the points drops them
        var(id).pwl_y.clear();
    }
    for (const auto &[id, points] : p.pwl) {
        var(id).pwl_x = points.first;
        var(id).pwl_y = points.second;
    }
    for (const auto &[id, v] : p.vtype) var(id).vtype = v;
    for (const auto &[id, v] : p.vname) var(id).name = v;
    for (const auto &[id, v] : p.vtag) var(id).tag = v;
    for (const auto &[id, v] : p.priority) var(id).priority = v;
    for (const auto &[id, v] : p.hint) var(id).hint = v;
    for (const auto &[id, v] : p.hint_pri) var(id).hint_pri = v;
    for (const auto &[id, v] : p.rhs) row(id).rhs = v;
    for (const auto &[id, v] : p.sense) row(id).sense = v;
    for (const auto &[id, v] : p.cname) row(id).name = v;
    for (const auto &[id, v] : p.ctag) row(id).tag = v;
    for (const auto &[id, v] : p.lazy) row(id).lazy = v;
    bool entering = false;
    for (const auto &mark : p.excluded) entering = entering || mark.second;
    if (entering)
        for (RefRow &x : r.rows) x.lazy = 0;
    // Of several changes of one coefficient the last counts; values below
    // KEST_PAR_ZERO remove it.
    for (const auto &[key, v] : p.coef) {
        if (std::fabs(v) < ZERO_TOL)
            r.coef.erase(key);
        else
            r.coef[key] = v;
    }
    if (p.has_name) r.name = p.name;
    if (p.model_sense != 0) r.sense = p.model_sense;
    if (p.has_objcon && p.objcon < 1e100) r.objcon = p.objcon;  // 1e100 and more: no change
    if (p.delete_q) r.q.clear();
    for (const auto &[a, b, v] : p.q_terms) r.q[ordered(a, b)] += v;
    drop_zeros(r.q);
}

// SOS, general and quadratic constraints: changes of existing ones and
// deletions by their current index, then the additions.  IISSOSForce
// values apply only when no SOS is deleted, and deleting any SOS drops the
// values of all.
inline void ref_apply_constraint_lists(RefModel &r, const RefPending &p,
                                       const std::map<int, int> &sos_iis) {
    std::vector<RefSos> sos;
    for (size_t s = 0; s < r.sos.size(); s++) {
        RefSos x = r.sos[s];
        if (sos_iis.count(int(s))) x.iis = sos_iis.at(int(s));
        if (!p.del_sos.count(int(s))) sos.push_back(x);
    }
    for (const RefSos &s : p.sos) sos.push_back(s);
    if (!p.del_sos.empty())
        for (RefSos &s : sos) s.iis = -1;
    r.sos = sos;
    std::vector<RefGen> gens;
    for (size_t g = 0; g < r.gens.size(); g++)
        if (!p.del_gens.count(int(g))) gens.push_back(r.gens[g]);
    for (const RefGen &g : p.gens) gens.push_back(g);
    r.gens = gens;
    std::vector<RefQc> qcs;
    for (size_t i = 0; i < r.qcs.size(); i++) {
        RefQc q = r.qcs[i];
        const int k = int(i);
        if (p.qc_rhs.count(k)) q.rhs = p.qc_rhs.at(k);
        if (p.qc_sense.count(k)) q.sense = p.qc_sense.at(k);
        if (p.qc_name.count(k)) q.name = p.qc_name.at(k);
        if (!p.del_qcs.count(k)) qcs.push_back(q);
    }
    for (const RefQc &q : p.qcs) qcs.push_back(q);
    r.qcs = qcs;
    std::vector<RefNl> nls;
    for (size_t i = 0; i < r.nls.size(); i++)
        if (!p.del_nls.count(int(i))) nls.push_back(r.nls[i]);
    for (const RefNl &x : p.nls) nls.push_back(x);
    r.nls = nls;
    if (p.nl_obj != 0) r.nl_obj = p.nl_obj > 0;
    if (p.nl_obj > 0) r.nl_obj_vars = p.nl_obj_vars;
}

// Scenarios: the count takes effect (scenarios past it go, new ones keep
// every base value), then the changes of the scenarios that remain.
inline void ref_apply_scenarios(RefModel &r, const RefScenarioPending &p) {
    if (!p.record) return;
    r.scens.resize(size_t(p.count));
    for (const auto &[s, change] : p.changes) {
        if (s >= p.count) continue;
        RefScenario &x = r.scens[size_t(s)];
        if (change.named) x.name = change.name;
        for (int k = 0; k < SCEN_NUM_STORES; k++)
            for (const auto &[id, v] : change.values[k]) {
                if (v == SCENARIO_BASE_VALUE)
                    x.values[k].erase(id);
                else
                    x.values[k][id] = v;
            }
    }
}

// The first check a variable's points fail against its bounds and the
// model's sense, as the update words it; empty when they pass.
inline std::string ref_pwl_defect(const RefVar &v, int sense, const std::string &name) {
    const std::vector<double> &x = v.pwl_x, &y = v.pwl_y;
    const size_t n = x.size();
    const std::string of = " for PWL objective of variable " + name;
    if (x[n - 1] - x[0] < 1e-6) return "all x values" + of + " differ less than 1E-6";
    for (size_t k = 1; k < n; k++)
        if (x[k] < x[k - 1] - 1e-10) return "x values" + of + " aren't sorted";
    if (x[1] - x[0] < 1e-6 && v.lb < x[0] - 1e-6)
        return "length of the first piece of PWL obj. of variable " + name +
               " < 1e-6, cannot be extended to lb";
    if (x[n - 1] - x[n - 2] < 1e-6 && v.ub > x[n - 1] + 1e-6)
        return "length of the last piece of PWL obj. of variable " + name +
               " < 1e-6, cannot be extended to ub";
    for (size_t k = 0; k < n; k++)
        if (y[k] * sense <= -1e20)
            return std::string("PWL obj. value ") + (sense < 0 ? "> 1e+20" : "< -1e+20") +
                   " for variable " + name;
    return "";
}

// Deleted rows and variables go with every term that refers to them; the
// surviving rows then enter or leave the excluded set.
inline void ref_apply_deletions(RefModel &r, const RefPending &p) {
    const std::set<int> &dv = p.del_vars, &dr = p.del_rows;
    auto deleted_row = [&](const RefRow &x) { return dr.count(x.id) != 0; };
    auto deleted_var = [&](const RefVar &x) { return dv.count(x.id) != 0; };
    r.rows.erase(std::remove_if(r.rows.begin(), r.rows.end(), deleted_row), r.rows.end());
    r.vars.erase(std::remove_if(r.vars.begin(), r.vars.end(), deleted_var), r.vars.end());
    auto gone = [&](const IdPair &k) { return dv.count(k.first) || dv.count(k.second); };
    for (auto it = r.coef.begin(); it != r.coef.end();)
        it = dr.count(it->first.first) || dv.count(it->first.second) ? r.coef.erase(it) : ++it;
    for (auto it = r.q.begin(); it != r.q.end();) it = gone(it->first) ? r.q.erase(it) : ++it;
    for (RefQc &q : r.qcs) {
        for (auto it = q.lin.begin(); it != q.lin.end();)
            it = dv.count(it->first) ? q.lin.erase(it) : ++it;
        for (auto it = q.quad.begin(); it != q.quad.end();)
            it = gone(it->first) ? q.quad.erase(it) : ++it;
    }
    for (RefSos &s : r.sos) {
        auto deleted = [&](const std::pair<int, double> &m) { return dv.count(m.first) != 0; };
        s.members.erase(std::remove_if(s.members.begin(), s.members.end(), deleted),
                        s.members.end());
    }
    for (RefGen &g : r.gens) g.drop(dv);
    for (RefRow &x : r.rows)
        if (p.excluded.count(x.id)) x.excluded = p.excluded.at(x.id);
    for (RefScenario &x : r.scens) {
        for (int k = 0; k < SCEN_NUM_STORES; k++)
            for (auto it = x.values[k].begin(); it != x.values[k].end();)
                it = (k == SCEN_RHS ? dr : dv).count(it->first) ? x.values[k].erase(it) : ++it;
    }
}

inline bool uses_any(const std::vector<int> &vars, const std::set<int> &ids) {
    for (int v : vars)
        if (ids.count(v)) return true;
    return false;
}

// The whole update: on success the result replaces *ref and 0 is returned;
// on failure *ref stays as it is and the code and message are returned.
inline int ref_update(RefModel *ref, const RefPending &p, const std::map<int, int> &sos_iis,
                      const RefScenarioPending &scen, int *next_var_id, std::string *message) {
    RefModel r = *ref;
    ref_apply_additions(r, p, next_var_id);
    // The point checks name a variable as the update found it, with at most
    // 254 characters of its name.
    std::vector<std::string> names;
    for (const RefVar &v : r.vars) names.push_back(v.name.substr(0, 254));
    ref_apply_changes(r, p);
    for (size_t j = 0; j < r.vars.size(); j++) {
        if (r.vars[j].pwl_x.empty()) continue;
        *message = ref_pwl_defect(r.vars[j], r.sense, names[j]);
        if (!message->empty()) return ERR_INVALID_PIECEWISE_OBJ;
    }
    ref_apply_constraint_lists(r, p, sos_iis);
    ref_apply_scenarios(r, scen);
    for (size_t g = 0; g < r.gens.size(); g++) {
        if (!r.gens[g].refers_to(p.del_vars)) continue;
        *message =
            "General constraint " + std::to_string(g) + " became invalid after removal of variable";
        return ERR_MODEL_MODIFICATION;
    }
    if (r.nl_obj && uses_any(r.nl_obj_vars, p.del_vars)) {
        *message = "Nonlinear objective became invalid after removal of variable";
        return ERR_MODEL_MODIFICATION;
    }
    for (const RefNl &x : r.nls) {
        if (!uses_any(x.vars, p.del_vars)) continue;
        *message = "Nonlinear constraint " + x.name + " became invalid after removal of variable";
        return ERR_MODEL_MODIFICATION;
    }
    ref_apply_deletions(r, p);
    auto unique_tags = [](const auto &items) {
        std::set<std::string> seen;
        for (const auto &x : items)
            if (!x.tag.empty() && !seen.insert(x.tag).second) return false;
        return true;
    };
    if (!unique_tags(r.rows)) {
        *message = "Linear constraint tags need to be unique.";
        return ERR_INVALID_ARGUMENT;
    }
    if (!unique_tags(r.vars)) {
        *message = "Variable tags need to be unique.";
        return ERR_INVALID_ARGUMENT;
    }
    *ref = r;
    return 0;
}

// ---------------------------------------------------------------------------
// Reading the model data back in reported form: objective times
// ModelSense, rows of sense '>' negated, reflected columns negated.

inline bool reflected(const ModelData *d, int j) {
    return d->cols_flipped != 0 && d->lin.inf_flags != nullptr &&
           d->lin.inf_flags[j] == INF_FLAG_LOWER;
}

// Scaled columns hold finite bounds divided by the column's factor.
inline double unscaled_bound(const ModelData *d, int j, double v) {
    return d->scaling.col_scale != nullptr && v < INF_BOUND && v > -INF_BOUND
               ? v * d->scaling.col_scale[j]
               : v;
}

inline double reported_lb(const ModelData *d, int j) {
    return unscaled_bound(d, j, reflected(d, j) ? -d->lin.ub[j] : d->lin.lb[j]);
}

inline double reported_ub(const ModelData *d, int j) {
    return unscaled_bound(d, j, reflected(d, j) ? -d->lin.lb[j] : d->lin.ub[j]);
}

// Scale factors, when present, are all 1: nothing else is undone here.
inline bool identity_scaling(const ModelData *d) {
    if (d->scaling.col_scale == nullptr) return true;
    for (int j = 0; j < d->num_vars; j++)
        if (d->scaling.col_scale[j] != 1.0) return false;
    for (int i = 0; d->scaling.row_scale != nullptr && i < d->num_constrs; i++)
        if (d->scaling.row_scale[i] != 1.0) return false;
    return d->scaling.obj_scale == 1.0;
}

inline double reported_obj(const ModelData *d, int j) {
    double c = d->lin.obj[j] * d->model_sense;
    return reflected(d, j) ? -c : c;
}

inline bool row_negated(const ModelData *d, int i) {
    return d->rows_negated != 0 && d->lin.sense[i] == '>';
}

inline double reported_rhs(const ModelData *d, int i) {
    return row_negated(d, i) ? -d->lin.rhs[i] : d->lin.rhs[i];
}

inline double reported_coef(const ModelData *d, int i, int j, double stored) {
    double v = row_negated(d, i) ? -stored : stored;
    return reflected(d, j) ? -v : v;
}

inline std::string text_of(char *const *array, int k) {
    return array != nullptr && array[k] != nullptr ? std::string(array[k]) : std::string();
}

template <typename T>
T element_or(const T *array, int k, T unset) {
    return array != nullptr ? array[k] : unset;
}

inline std::string key_text(const IdPair &k) {
    return std::to_string(k.first) + ", " + std::to_string(k.second);
}

inline std::string key_text(int k) {
    return std::to_string(k);
}

template <typename K>
std::string map_difference(const std::map<K, double> &got, const std::map<K, double> &want) {
    std::ostringstream s;
    s << got.size() << " entries in the model, " << want.size() << " in the reference";
    for (const auto &[key, v] : want) {
        auto it = got.find(key);
        if (it == got.end() || it->second != v) {
            s << "; (" << key_text(key) << ") model "
              << (it == got.end() ? std::string("absent") : std::to_string(it->second))
              << ", reference " << v;
            return s.str();
        }
    }
    for (const auto &[key, v] : got)
        if (!want.count(key)) return s.str() + "; (" + key_text(key) + ") only in the model";
    return s.str();
}

// The first difference between the model and the reference.
struct Diff {
    std::string text;

    // `what` names the value, `index` its element (none when negative).
    template <typename A, typename B>
    bool eq(const A &got, const B &want, const char *what, int index = -1) {
        if (!text.empty()) return false;
        if (got == want) return true;
        std::ostringstream s;
        s.precision(17);
        s << what;
        if (index >= 0) s << " " << index;
        s << ": model " << got << ", reference " << want;
        text = s.str();
        return false;
    }

    template <typename K>
    bool maps(const std::map<K, double> &got, const std::map<K, double> &want, const char *what,
              int index = -1) {
        if (!text.empty()) return false;
        if (got == want) return true;
        text = std::string(what) + (index >= 0 ? " " + std::to_string(index) : "") + ": " +
               map_difference(got, want);
        return false;
    }

    bool ok() const { return text.empty(); }
};

// ---------------------------------------------------------------------------
// The comparison.

inline void compare_variables(const Model *model, const RefModel &ref, Diff &df) {
    const ModelData *d = model->data;
    int ints = 0, bins = 0, with_points = 0;
    for (int j = 0; j < d->num_vars && df.ok(); j++) {
        const RefVar &v = ref.vars[size_t(j)];
        df.eq(reported_lb(d, j), v.lb, "LB of variable", j);
        df.eq(reported_ub(d, j), v.ub, "UB of variable", j);
        if (v.pwl_x.empty()) df.eq(reported_obj(d, j), v.obj, "Obj of variable", j);
        const int points = d->pwl.npts != nullptr ? d->pwl.npts[j] : 0;
        if (df.eq(points, int(v.pwl_x.size()), "PWL points of variable", j) && points > 0) {
            const double *x = d->pwl.x + d->pwl.beg[j], *y = d->pwl.y + d->pwl.beg[j];
            df.eq(std::vector<double>(x, x + points) == v.pwl_x, true, "PWL x of variable", j);
            df.eq(std::vector<double>(y, y + points) == v.pwl_y, true, "PWL y of variable", j);
        }
        with_points += !v.pwl_x.empty();
        df.eq(d->lin.vtype[j], v.vtype, "VType of variable", j);
        df.eq(text_of(d->names.var_name, j), v.name, "VarName of variable", j);
        df.eq(text_of(d->names.vtag, j), v.tag, "VTag of variable", j);
        int flags =
            (v.lb <= -INF_BOUND ? INF_FLAG_LOWER : 0) | (v.ub >= INF_BOUND ? INF_FLAG_UPPER : 0);
        df.eq(int(d->lin.inf_flags[j]), flags, "infinite-bound flags of variable", j);
        df.eq(element_or(model->elem_attrs.branch_priority, j, 0), v.priority, "BranchPriority of variable",
              j);
        df.eq(element_or(model->elem_attrs.var_hint_val, j, NO_HINT), v.hint, "VarHintVal of variable", j);
        df.eq(element_or(model->elem_attrs.var_hint_pri, j, 0), v.hint_pri, "VarHintPri of variable", j);
        ints += v.vtype != 'C';
        bins += v.vtype == 'B';
    }
    df.eq(d->num_int_vars, ints, "NumIntVars");
    df.eq(d->num_bin_vars, bins, "NumBinVars");
    df.eq(d->num_pwl_obj_vars, with_points, "NumPWLObjVars");
}

inline void compare_constraints(const Model *model, const RefModel &ref, Diff &df) {
    const ModelData *d = model->data;
    int excluded = 0;
    for (int i = 0; i < d->num_constrs && df.ok(); i++) {
        const RefRow &r = ref.rows[size_t(i)];
        df.eq(d->lin.sense[i], r.sense, "Sense of constraint", i);
        df.eq(reported_rhs(d, i), r.rhs, "RHS of constraint", i);
        df.eq(text_of(d->names.constr_name, i), r.name, "ConstrName of constraint", i);
        df.eq(text_of(d->names.ctag, i), r.tag, "CTag of constraint", i);
        df.eq(element_or(model->elem_attrs.lazy, i, 0), r.lazy, "Lazy of constraint", i);
        df.eq(excluded_rows_contains(d, i) != 0, r.excluded,
              "excluded set membership of constraint", i);
        excluded += r.excluded;
    }
    df.eq(d->excluded_rows != nullptr ? d->excluded_rows->count : 0, excluded, "excluded rows");
}

// The matrix as a set of (row, column, value), and the quadratic objective.
inline void compare_matrix(const Model *model, const RefModel &ref, const std::map<int, int> &vpos,
                           Diff &df) {
    const ModelData *d = model->data;
    const int n = d->num_vars, m = d->num_constrs;
    std::map<int, int> rpos = positions_of(ref.rows);
    using Entry = std::tuple<int, int, double>;  // row, column, value
    std::vector<Entry> got, want;
    for (int j = 0; j < n && df.ok(); j++) {
        df.eq(
            d->matrix.col_beg[j] >= 0 && d->matrix.col_beg[j] + d->matrix.col_len[j] <= d->cap.nzs,
            true, "column inside the nonzero capacity", j);
        for (int64_t e = d->matrix.col_beg[j];
             df.ok() && e < d->matrix.col_beg[j] + d->matrix.col_len[j]; e++) {
            const int i = d->matrix.row_ind[e];
            if (df.eq(i >= 0 && i < m, true, "row index in column", j))
                got.emplace_back(i, j, reported_coef(d, i, j, d->matrix.coef[e]));
        }
    }
    df.eq(d->num_nzs, int64_t(got.size()), "NumNZs");
    std::sort(got.begin(), got.end());
    for (size_t k = 1; k < got.size() && df.ok(); k++)
        df.eq(std::get<0>(got[k]) == std::get<0>(got[k - 1]) &&
                  std::get<1>(got[k]) == std::get<1>(got[k - 1]),
              false, "repeated entry in column", std::get<1>(got[k]));
    // Ids grow with positions, so the reference's entries come sorted.
    for (const auto &[key, v] : ref.coef)
        want.emplace_back(rpos.at(key.first), vpos.at(key.second), v);
    for (size_t k = 0; k < std::max(got.size(), want.size()) && df.ok(); k++) {
        if (k < got.size() && k < want.size() && got[k] == want[k]) continue;
        std::ostringstream s;
        s << "matrix: " << got.size() << " entries in the model, " << want.size()
          << " in the reference; first difference: ";
        if (k < got.size())
            s << "model (" << std::get<0>(got[k]) << ", " << std::get<1>(got[k]) << ") "
              << std::get<2>(got[k]) << " ";
        if (k < want.size())
            s << "reference (" << std::get<0>(want[k]) << ", " << std::get<1>(want[k]) << ") "
              << std::get<2>(want[k]);
        df.text = s.str();
    }

    std::map<IdPair, double> qgot, qwant;
    for (int t = 0; t < d->num_qnzs && df.ok(); t++) {
        IdPair key = ordered(d->quad.q_row[t], d->quad.q_col[t]);
        df.eq(qgot.count(key), size_t(0), "repeated quadratic objective term", t);
        qgot[key] = d->quad.q_val[t] / (2.0 * d->model_sense);
    }
    for (const auto &[key, v] : ref.q) qwant[ordered(vpos.at(key.first), vpos.at(key.second))] = v;
    df.maps(qgot, qwant, "quadratic objective");
}

inline void compare_constraint_lists(const Model *model, const RefModel &ref,
                                     const std::map<int, int> &vpos, Diff &df) {
    const ModelData *d = model->data;
    auto pos = [&](int id) { return id < 0 ? -1 : vpos.at(id); };
    // SOS members are compared as sets: the update orders them by weight.
    df.eq(d->num_sos, int(ref.sos.size()), "NumSOS");
    for (int s = 0; s < d->num_sos && df.ok(); s++) {
        const RefSos &r = ref.sos[size_t(s)];
        std::vector<std::pair<int, double>> got, want;
        for (int k = d->sos.beg[s]; k < d->sos.beg[s + 1]; k++)
            got.emplace_back(d->sos.ind[k], d->sos.wt[k]);
        for (const auto &[id, w] : r.members) want.emplace_back(pos(id), w);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        df.eq(d->sos.type[s], r.type, "type of SOS", s);
        df.eq(got == want, true, "members of SOS", s);
        df.eq(element_or(model->elem_attrs.iis_sos_force, s, -1), r.iis, "IISSOSForce of SOS", s);
    }
    df.eq(d->num_qconstrs, int(ref.qcs.size()), "NumQConstrs");
    for (int i = 0; i < d->num_qconstrs && df.ok(); i++) {
        const RefQc &r = ref.qcs[size_t(i)];
        df.eq(d->quad.qc_sense[i], r.sense, "QCSense of quadratic constraint", i);
        df.eq(d->quad.qc_rhs[i], r.rhs, "QCRHS of quadratic constraint", i);
        df.eq(text_of(d->names.qc_name, i), r.name, "QCName of quadratic constraint", i);
        std::map<int, double> lin, lwant;
        for (int k = d->quad.qc_lbeg[i]; k < d->quad.qc_lbeg[i + 1]; k++)
            lin[d->quad.qc_lind[k]] += d->quad.qc_lval[k];
        for (const auto &[id, v] : r.lin) lwant[pos(id)] = v;
        df.maps(lin, lwant, "linear part of quadratic constraint", i);
        std::map<IdPair, double> quad, qwant;
        for (int k = d->quad.qc_qbeg[i]; k < d->quad.qc_qbeg[i + 1]; k++)
            quad[ordered(d->quad.qc_qrow[k], d->quad.qc_qcol[k])] += d->quad.qc_qval[k];
        for (const auto &[key, v] : r.quad) qwant[ordered(pos(key.first), pos(key.second))] = v;
        df.maps(quad, qwant, "quadratic part of quadratic constraint", i);
    }
    df.eq(d->num_gen_constrs, int(ref.gens.size()), "NumGenConstrs");
    for (int i = 0; i < d->num_gen_constrs && df.ok(); i++) {
        const GenConstr *g = d->nl.gen_constrs[i];
        const RefGen &r = ref.gens[size_t(i)];
        if (!df.eq(g->type, r.type, "type of general constraint", i)) break;
        df.eq(std::string(g->name != nullptr ? g->name : ""), r.name, "name of general constraint",
              i);
        std::vector<int> vars(g->vars, g->vars + g->nvars), want;
        for (int id : r.vars) want.push_back(pos(id));
        df.eq(vars == want, true, "variables of general constraint", i);
        df.eq(g->resvar, pos(r.resvar), "result variable of general constraint", i);
        df.eq(g->argvar, pos(r.argvar), "argument of general constraint", i);
        df.eq(g->binvar, pos(r.binvar), "indicator variable of general constraint", i);
        if (r.type == GENCONSTR_INDICATOR) {
            df.eq(g->binval, r.binval, "indicator value of general constraint", i);
            df.eq(std::vector<double>(g->coefs, g->coefs + g->nvars) == r.coefs, true,
                  "coefficients of general constraint", i);
            df.eq(g->sense, r.sense, "sense of general constraint", i);
            df.eq(g->rhs, r.rhs, "rhs of general constraint", i);
        }
        if (r.type == GENCONSTR_MAX || r.type == GENCONSTR_MIN)
            df.eq(g->constant, r.constant, "constant of general constraint", i);
    }
}

// Scenarios, and the nonlinear constraints and objective term.
inline void compare_scenarios_and_nonlinear(const Model *model, const RefModel &ref,
                                            const std::map<int, int> &vpos, Diff &df) {
    const ModelData *d = model->data;
    std::map<int, int> rpos = positions_of(ref.rows);
    df.eq(d->num_scenarios, int(ref.scens.size()), "NumScenarios");
    RowStore *stores[SCEN_NUM_STORES] = {d->scen.lb, d->scen.ub, d->scen.obj, d->scen.rhs};
    for (int s = 0; s < d->num_scenarios && df.ok(); s++) {
        const RefScenario &r = ref.scens[size_t(s)];
        df.eq(text_of(d->scen.name, s), r.name, "ScenNName of scenario", s);
        for (int k = 0; k < SCEN_NUM_STORES && df.ok(); k++) {
            int32_t len = 0, *idx = nullptr;
            double *val = nullptr;
            df.eq(row_store_get_row(model->env, stores[k], s, &len, &idx, &val), 0,
                  "reading scenario", s);
            std::map<int, double> got, want;
            for (int e = 0; e < len; e++) got[idx[e]] = val[e];
            for (const auto &[id, v] : r.values[k]) want[(k == SCEN_RHS ? rpos : vpos).at(id)] = v;
            df.maps(got, want, "values of scenario", s * SCEN_NUM_STORES + k);
        }
    }
    // The variables of an expression, in node order.
    auto vars_of = [](const NLExpr *e) {
        std::vector<int> out;
        for (int32_t n = 0; e != nullptr && n < e->node_count; n++)
            if (e->opcode[n] == NL_OP_VARIABLE) out.push_back(int(e->data[n]));
        return out;
    };
    auto positions = [&](const std::vector<int> &ids) {
        std::vector<int> out;
        for (int id : ids) out.push_back(vpos.at(id));
        return out;
    };
    const NLStore *nl = d->nl.store;
    df.eq(d->num_nl_constrs, int(ref.nls.size()), "NumNLConstrs");
    for (int i = 0; i < d->num_nl_constrs && df.ok(); i++) {
        const RefNl &r = ref.nls[size_t(i)];
        df.eq(vars_of(nl->constrs[i]) == positions(r.vars), true,
              "variables of nonlinear constraint", i);
        df.eq(nl->senses[i], r.sense, "sense of nonlinear constraint", i);
        df.eq(nl->rhs[i], r.rhs, "rhs of nonlinear constraint", i);
        df.eq(text_of(nl->names, i), r.name, "name of nonlinear constraint", i);
    }
    const NLExpr *objective = nl != nullptr ? nl->objective : nullptr;
    df.eq(objective != nullptr, ref.nl_obj, "nonlinear objective term");
    if (objective != nullptr && ref.nl_obj)
        df.eq(vars_of(objective) == positions(ref.nl_obj_vars), true,
              "variables of the nonlinear objective term");
}

// "" when the model data reads exactly as the reference, else the first
// difference.
inline std::string compare_model(const Model *model, const RefModel &ref) {
    const ModelData *d = model->data;
    Diff df;
    df.eq(identity_scaling(d), true, "scale factors of 1");
    df.eq(std::string(d->model_name != nullptr ? d->model_name : ""), ref.name, "ModelName");
    df.eq(d->num_vars, int(ref.vars.size()), "NumVars");
    df.eq(d->num_constrs, int(ref.rows.size()), "NumConstrs");
    df.eq(d->model_sense, ref.sense, "ModelSense");
    // obj_con holds pwl.obj_con, the intercepts of the variables whose
    // points reduce to one piece, which need not be exact: taking it out
    // again may leave a rounding error of their size.
    const double objcon = (d->lin.obj_con - d->pwl.obj_con) * d->model_sense;
    const double slack = 1e-12 * (std::fabs(d->lin.obj_con) + std::fabs(d->pwl.obj_con));
    df.eq(std::fabs(objcon - ref.objcon) <= slack ? ref.objcon : objcon, ref.objcon, "ObjCon");
    if (!df.ok()) return df.text;
    compare_variables(model, ref, df);
    compare_constraints(model, ref, df);
    if (!df.ok()) return df.text;
    std::map<int, int> vpos = positions_of(ref.vars);
    compare_matrix(model, ref, vpos, df);
    if (df.ok()) compare_constraint_lists(model, ref, vpos, df);
    if (df.ok()) compare_scenarios_and_nonlinear(model, ref, vpos, df);
    return df.text;
}

}  // namespace update_random
