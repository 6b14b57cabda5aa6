// The settings under which the differential tests search generated MIPs,
// and the check of one run against the reference of its model (status,
// objective, bound, solution count, the point in the model as generated,
// the pool of PoolSearchMode 2, repeated runs).
#pragma once

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "differential_mip.h"
#include "differential_reference.h"

// ---- The settings and the check of one run ----

struct DiffParam {
    const char *name;
    const char *value;
};

// A Cutoff drawn from the known optimum: one that every solution as good
// as the optimum passes, or one past the optimum that cuts off all.
enum class DiffCutoff { None, KeepsOptimum, CutsAll };

struct DiffSetting {
    const char *name;
    std::vector<DiffParam> params;  // over Threads 1 unless they name Threads
    DiffCutoff cutoff = DiffCutoff::None;
    bool repeat = false;  // run again (fresh, and after KSMreset(model, 0)) on a subset
};

// Every run has MIPGap 0 and limits far past what these models need, so
// that a search that would not end fails instead of hanging.
inline const std::vector<DiffParam> &diff_common_params() {
    static const std::vector<DiffParam> p = {
        {"MIPGap", "0"}, {"NodeLimit", "100000"}, {"WorkLimit", "60"}};
    return p;
}

inline const std::vector<DiffSetting> &diff_settings() {
    static const std::vector<DiffSetting> s = {
        {"Threads 1", {}, DiffCutoff::None, true},
        {"Threads 4", {{"Threads", "4"}}, DiffCutoff::None, true},
        {"Threads 8", {{"Threads", "8"}}, DiffCutoff::None, true},
        {"Threads 0", {{"Threads", "0"}}, DiffCutoff::None, true},
        {"Seed 7 Threads 4", {{"Seed", "7"}, {"Threads", "4"}}, DiffCutoff::None, true},
        {"Presolve 0", {{"Presolve", "0"}}},
        {"Presolve 1", {{"Presolve", "1"}}},
        {"Presolve 2", {{"Presolve", "2"}}},
        {"Presolve 0 Threads 4", {{"Presolve", "0"}, {"Threads", "4"}}},
        {"Cuts 0", {{"Cuts", "0"}}},
        {"Heuristics 0", {{"Heuristics", "0"}}},
        {"MIPFocus 1", {{"MIPFocus", "1"}}},
        {"MIPFocus 2", {{"MIPFocus", "2"}}},
        {"MIPFocus 3", {{"MIPFocus", "3"}}},
        {"NodeMethod 0", {{"NodeMethod", "0"}}},
        {"NodeMethod 1", {{"NodeMethod", "1"}}},
        {"NodeMethod 2", {{"NodeMethod", "2"}}},
        {"KEST_PAR_ROOTREPRE 1", {{"KEST_PAR_ROOTREPRE", "1"}}},
        {"KEST_PAR_ROOTPROBE 0", {{"KEST_PAR_ROOTPROBE", "0"}}},
        {"KEST_PAR_ROOTHELPER 0 Threads 4", {{"KEST_PAR_ROOTHELPER", "0"}, {"Threads", "4"}}},
        {"KEST_PAR_RCFIX 0", {{"KEST_PAR_RCFIX", "0"}}},
        {"Cutoff keeping the optimum", {}, DiffCutoff::KeepsOptimum},
        {"Cutoff past the optimum", {}, DiffCutoff::CutsAll},
        {"PoolSearchMode 2", {{"PoolSearchMode", "2"}}},
    };
    return s;
}

// The figures of one run and what it reported.
struct DiffRun {
    int rc = 0, status = 0, sols = 0;
    double obj = std::nan(""), bound = std::nan("");
    double nodes = 0, iters = 0, work = 0;
    std::vector<double> x;
};

inline std::string diff_run_text(const DiffRun &r) {
    std::ostringstream out;
    out.precision(12);
    if (r.rc != 0) {
        out << "error " << r.rc;
        return out.str();
    }
    out << "status " << r.status << ", SolCount " << r.sols;
    if (r.sols > 0) out << ", ObjVal " << r.obj;
    out << ", ObjBound " << r.bound;
    return out.str();
}

inline std::string diff_reference_text(const DiffReference &ref, DiffCutoff cutoff) {
    std::ostringstream out;
    out.precision(12);
    if (ref.kind == DiffKind::Optimal && cutoff == DiffCutoff::CutsAll)
        out << "status 6 (every solution cut off; optimum " << ref.optimum << ")";
    else if (ref.kind == DiffKind::Optimal)
        out << "status 2 with " << ref.optimum;
    else if (ref.kind == DiffKind::Infeasible)
        out << "status 3 (or 4)";
    else if (ref.kind == DiffKind::Unbounded)
        out << "status 5 (or 4)";
    else
        out << "unknown";
    out << ", by " << ref.how;
    return out.str();
}

// The Cutoff of a setting for a model with the known optimum z: past z
// by 1/2 plus 5% on the side that keeps it, or short of it by as much.
inline double diff_cutoff_value(int sense, double z, DiffCutoff c) {
    const double d = 0.5 + 0.05 * std::fabs(z);
    return c == DiffCutoff::KeepsOptimum ? z + sense * d : z - sense * d;
}

// Sets the parameters of setting s (and the common ones) on the model's
// environment, with the cutoff for the optimum z.
inline int diff_apply(KSMmodel *model, const DiffSetting &s, int sense, double z) {
    KSMenv *env = KSMgetenv(model);
    int rc = 0;
    bool threads = false;
    for (const DiffParam &p : s.params) threads = threads || std::string(p.name) == "Threads";
    if (!threads) rc = KSMsetintparam(env, "Threads", 1);
    for (const DiffParam &p : diff_common_params())
        if (rc == 0) rc = KSMsetparam(env, p.name, p.value);
    for (const DiffParam &p : s.params)
        if (rc == 0) rc = KSMsetparam(env, p.name, p.value);
    if (rc == 0 && s.cutoff != DiffCutoff::None)
        rc = KSMsetdblparam(env, "Cutoff", diff_cutoff_value(sense, z, s.cutoff));
    return rc;
}

inline int diff_read_run(KSMmodel *model, int n, DiffRun *r) {
    int rc = KSMgetintattr(model, "Status", &r->status);
    if (rc == 0) rc = KSMgetintattr(model, "SolCount", &r->sols);
    if (rc == 0) rc = KSMgetdblattr(model, "ObjBound", &r->bound);
    if (rc == 0) rc = KSMgetdblattr(model, "NodeCount", &r->nodes);
    if (rc == 0) rc = KSMgetdblattr(model, "IterCount", &r->iters);
    if (rc == 0) rc = KSMgetdblattr(model, "Work", &r->work);
    if (rc == 0 && r->sols > 0) {
        rc = KSMgetdblattr(model, "ObjVal", &r->obj);
        r->x.assign(n, 0.0);
        if (rc == 0 && n > 0) rc = KSMgetdblattrarray(model, "X", 0, n, r->x.data());
    }
    return rc;
}

// Optimizes *model (built from m) under s; the figures of the run.
inline void diff_optimize(KSMmodel *model, const DiffMip &m, const DiffSetting &s,
                          const DiffReference &ref, DiffRun *run) {
    *run = DiffRun{};
    run->rc = diff_apply(model, s, m.sense, ref.optimum);
    if (run->rc == 0) run->rc = KSMoptimize(model);
    if (run->rc == 0) run->rc = diff_read_run(model, m.cols(), run);
}

inline bool diff_near(double a, double b) {
    return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b));
}

// What is wrong with run of m under s against ref; empty when nothing.
inline std::string diff_run_faults(const DiffMip &m, const DiffSetting &s,
                                   const DiffReference &ref, const DiffRun &run) {
    std::ostringstream out;
    out.precision(12);
    if (run.rc != 0) return "the optimize failed with " + std::to_string(run.rc);
    const int sense = m.sense;
    const bool cut_all = s.cutoff == DiffCutoff::CutsAll && ref.kind == DiffKind::Optimal;
    if (ref.kind == DiffKind::Optimal && !cut_all) {
        if (run.status != KSM_OPTIMAL) out << "status " << run.status << " for an optimum; ";
    } else if (cut_all) {
        if (run.status != KSM_CUTOFF)
            out << "status " << run.status << " for a cutoff past the optimum; ";
    } else if (ref.kind == DiffKind::Infeasible) {
        if (run.status != KSM_INFEASIBLE && run.status != KSM_INF_OR_UNBD)
            out << "status " << run.status << " for an infeasible model; ";
    } else if (ref.kind == DiffKind::Unbounded) {
        if (run.status != KSM_UNBOUNDED && run.status != KSM_INF_OR_UNBD)
            out << "status " << run.status << " for an unbounded model; ";
    }
    const double scale = std::max(1.0, std::fabs(ref.optimum));
    if (run.status == KSM_OPTIMAL) {
        if (run.sols < 1) out << "optimal without a solution; ";
        if (run.sols >= 1 && ref.kind == DiffKind::Optimal && !diff_near(run.obj, ref.optimum))
            out << "ObjVal " << run.obj << " against the optimum " << ref.optimum << "; ";
        // With MIPGap 0 the bound meets the objective, or lies within less
        // than a step of the objective values from it.
        const double step = diff_objective_step(m);
        if (run.sols >= 1 && !diff_near(run.bound, run.obj) &&
            !(step > 0.0 && std::fabs(run.bound - run.obj) < step * (1.0 - 1e-9)))
            out << "ObjBound " << run.bound << " is not ObjVal " << run.obj
                << " with MIPGap 0; ";
    }
    if (ref.kind == DiffKind::Optimal && (run.status == KSM_OPTIMAL || run.status == KSM_CUTOFF) &&
        sense * (run.bound - ref.optimum) > 1e-6 * scale)
        out << "ObjBound " << run.bound << " past the optimum " << ref.optimum << "; ";
    if (run.status == KSM_CUTOFF) {
        if (run.sols != 0) out << "a solution with status 6; ";
        const double c = diff_cutoff_value(sense, ref.optimum, s.cutoff);
        if (s.cutoff != DiffCutoff::None &&
            sense * (run.bound - c) < -1e-6 * std::max(1.0, std::fabs(c)))
            out << "ObjBound " << run.bound << " short of the cutoff " << c << "; ";
    }
    if ((run.status == KSM_INFEASIBLE || run.status == KSM_INF_OR_UNBD) && run.sols != 0)
        out << "a solution with status " << run.status << "; ";
    if (run.sols > 0) {
        const std::string p = diff_point_faults(m, run.x);
        if (!p.empty()) out << "the point: " << p;
        if (!diff_near(diff_objective(m, run.x), run.obj))
            out << "the point's objective " << diff_objective(m, run.x) << " is not ObjVal "
                << run.obj << "; ";
    }
    return out.str();
}

// The pool of a run under PoolSearchMode 2 on a model whose feasible
// points were all enumerated: as many solutions as PoolSolutions (10)
// allows of them, the best objective values in order, each point
// feasible with its objective.
inline std::string diff_pool_faults(KSMmodel *model, const DiffMip &m, const DiffReference &ref,
                                    const DiffRun &run) {
    std::ostringstream out;
    out.precision(12);
    if (!ref.pure_integer || ref.kind != DiffKind::Optimal || run.status != KSM_OPTIMAL)
        return "";
    const long want = std::min<long>(static_cast<long>(kDiffTop), ref.points);
    if (run.sols != want) out << "SolCount " << run.sols << " of " << want << " in the pool; ";
    KSMenv *env = KSMgetenv(model);
    for (int k = 0; k < std::min<int>(run.sols, static_cast<int>(ref.top.size())); k++) {
        double v = 0.0;
        std::vector<double> x(m.cols(), 0.0);
        if (KSMsetintparam(env, "SolutionNumber", k) != 0 ||
            KSMgetdblattr(model, "PoolNObjVal", &v) != 0 ||
            (m.cols() > 0 && KSMgetdblattrarray(model, "Xn", 0, m.cols(), x.data()) != 0)) {
            out << "pool solution " << k << " cannot be read; ";
            break;
        }
        if (!diff_near(v, ref.top[k]))
            out << "pool solution " << k << " has " << v << " against " << ref.top[k] << "; ";
        const std::string p = diff_point_faults(m, x);
        if (!p.empty()) out << "pool point " << k << ": " << p;
        if (!diff_near(diff_objective(m, x), v))
            out << "pool point " << k << " has the objective " << diff_objective(m, x)
                << ", not " << v << "; ";
    }
    KSMsetintparam(env, "SolutionNumber", 0);
    return out.str();
}

// What differs between two runs that must repeat each other.
inline std::string diff_repeat_faults(const DiffRun &a, const DiffRun &b, const char *what) {
    std::ostringstream out;
    out.precision(17);
    const bool same_obj = (std::isnan(a.obj) && std::isnan(b.obj)) || a.obj == b.obj;
    if (a.rc != b.rc || a.status != b.status || !same_obj || a.nodes != b.nodes ||
        a.iters != b.iters || a.work != b.work)
        out << what << ": status " << a.status << " then " << b.status << ", ObjVal " << a.obj
            << " then " << b.obj << ", NodeCount " << a.nodes << " then " << b.nodes
            << ", IterCount " << a.iters << " then " << b.iters << ", Work " << a.work
            << " then " << b.work << "; ";
    return out.str();
}

// Everything wrong with m under s against ref: the run on a fresh model,
// its pool under PoolSearchMode 2, and when `repeat` (and the setting
// asks for it) a second run on a fresh model and a run after
// KSMreset(model, 0), both of which must repeat the first.  *first gets
// the figures of the first run.  Empty when nothing is wrong.
inline std::string diff_setting_faults(KSMenv *env, const DiffMip &m, const DiffReference &ref,
                                       const DiffSetting &s, bool repeat, DiffRun *first) {
    KSMmodel *model = nullptr;
    int rc = diff_build(env, m, &model);
    if (rc != 0) {
        KSMfreemodel(model);
        return "the model cannot be built: " + std::to_string(rc) + "; ";
    }
    diff_optimize(model, m, s, ref, first);
    std::string faults = diff_run_faults(m, s, ref, *first);
    if (std::string(s.name) == "PoolSearchMode 2")
        faults += diff_pool_faults(model, m, ref, *first);
    KSMfreemodel(model);
    if (repeat && s.repeat) {
        KSMmodel *again = nullptr;
        DiffRun second, reset;
        second.rc = diff_build(env, m, &again);
        if (second.rc == 0) diff_optimize(again, m, s, ref, &second);
        faults += diff_repeat_faults(*first, second, "a second run");
        if (second.rc == 0) {
            reset.rc = KSMreset(again, 0);
            if (reset.rc == 0) diff_optimize(again, m, s, ref, &reset);
            faults += diff_repeat_faults(*first, reset, "a run after KSMreset(model, 0)");
        }
        KSMfreemodel(again);
    }
    return faults;
}
