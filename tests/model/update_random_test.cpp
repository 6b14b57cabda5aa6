// A randomized test of the model update.
//
// Long random sequences of adds, changes and deletes, some of them failing
// on purpose, go both to a model and to a plain reference copy
// (update_random_reference.h).  The reference applies the documented
// semantics: edits are invisible until the update, a failing edit call
// empties the whole pending record (SOS IIS-force settings and scenario
// changes excepted), a failing update changes nothing, whichever kind
// fails it, and discards what was pending, deletions renumber and keep the
// per-element values of the survivors.  After every update (and at random
// points in between) the model data, read back in reported form, must
// agree with the reference element by element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kestrum_c.h"
#include "model/change_attrs.h"
#include "model/change_elements.h"
#include "model/excluded_rows.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/pending.h"
#include "model/scenario_data.h"
#include "model/update_random_reference.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

using namespace update_random;

// Both values are legal in some calls and a defect in others: an infinite bound or right-hand side
// is accepted, while an infinite coefficient or ObjCon is refused. The operations below therefore
// use Inf in expected successes as well as in expected failures, and NaN in failures.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// The elements of one per-element setter call: an index list, a run from
// a start (no list), or every element of the model data (count -1).
struct Elements {
    // Holds the touched positions in every form of the call, also for a run or for all elements,
    // where the library gets no list. The reference side walks this vector to record the change,
    // so it must agree with what start and count tell the library.
    std::vector<int> ind;
    int start = 0;
    bool run = false;
    bool all = false;
    // -1 is what the setter receives for "all"; the number of values supplied is still ind.size(),
    // so code that fills or reads the value arrays must use that size and not this result.
    int count() const { return all ? -1 : int(ind.size()); }
    // A run and "all" both pass a null list; the setter tells them apart by the count, which is
    // positive for a run and -1 for all.
    const int *list() const { return run || all ? nullptr : ind.data(); }
};

// ---------------------------------------------------------------------------
// The randomized driver.

struct RunConfig {
    // Seeds the one generator behind each random decision, so a seed repeats a run exactly with
    // the same standard library. Another library may turn the same generator output into different
    // draws, since the standard leaves the distribution algorithms open.
    uint32_t seed;
    int update_mode;  // UpdateMode at the start
    int ops;
    bool pool_pressure;  // dead name and tag counts kept near compaction
    // The data held scaled (identity factors) with reflected columns, as a
    // primal simplex leaves it, and only the changes that keep it so:
    // bounds, senses, ModelSense, ObjCon, names, tags and per-element
    // values.  The bound changes reflect and unreflect columns.
    bool reflected = false;
};

// Invalid arguments of an editing call: a NaN or infinite value, an index
// out of range, an index repeated where it must be unique, an invalid
// character (sense, type), a name of 256 characters, a NaN side of a
// constraint, and a value outside its range.
enum Defect {
    NONE, NAN_VALUE, INF_VALUE, BAD_INDEX, DUP_INDEX, BAD_CHAR, LONG_NAME, NAN_SIDE, BAD_VALUE
};

// The code each defect gives.
int defect_code(Defect d) {
    // Indexed by the enumerator's position, so the order here must follow enum Defect: DUP_INDEX
    // is 4 and gives 10018, BAD_VALUE is 8 and gives 10008. A new defect needs its code at the
    // same position.
    static const int codes[] = {0, 10003, 10003, 10006, 10018, 10003, 10003, 10003, 10008};
    return codes[d];
}

// Keeps two sides in step: model_ is edited through the library, and pend_ records the same edit
// in the reference's terms. Each operation draws its arguments, calls the library, logs, checks
// the return code through expect_failure or expect_success, and after a success records the edit.
// do_update then applies pend_ to ref_ and compares. Elements are recorded by ids that survive
// renumbering, while the library is given indices; vis_vars and vis_rows translate between the
// two.
class UpdateFuzzer {
public:
    explicit UpdateFuzzer(const RunConfig &config) : cfg_(config), rng_(config.seed) {}

    // The model goes before the environment it was created from. Either pointer is still null when
    // load() stopped early, and the destructor also runs after a fatal failure cut the run short,
    // so nothing else has to clean up.
    ~UpdateFuzzer() {
        if (model_ != nullptr) KSMfreemodel(model_);
        if (env_ != nullptr) KSMfreeenv(env_);
    }

    // A failing ASSERT leaves just the function it stands in, so each call that may assert is
    // wrapped. Without the wrapper the loop would go on with a model and a reference that already
    // disagree, and bury the first difference under later ones.
    void run() {
        ASSERT_NO_FATAL_FAILURE(load());
        for (op_ = 0; op_ < cfg_.ops; op_++) {
            ASSERT_NO_FATAL_FAILURE(step());
            // Pending edits are invisible: the data still reads as the
            // reference's applied state.
            if (op_ % 11 == 0) {
                // Runs at op 0, 11, 22 and so on, whatever is pending at that moment. ref_ changes
                // solely in do_update, so an edit that leaks into the model data before its update
                // shows up here.
                ASSERT_NO_FATAL_FAILURE(expect_matches("after " + last_op()));
            }
        }
        // Applies what the last steps left pending, so that those edits are compared as well. op_
        // equals cfg_.ops by now, which is the number this update carries in the log.
        ASSERT_NO_FATAL_FAILURE(do_update());
    }

    // The two counters let the test check afterwards that enough updates went through; do_update
    // raises exactly one of them on each call that passes its checks of the return code.
    int updates_ok() const { return updates_ok_; }
    int updates_failed() const { return updates_failed_; }

private:
    // ---- Random values ----

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    // Takes its draw from the shared generator whatever p is. Adding, removing or reordering such
    // calls shifts all later draws, so a seed then stands for a different sequence of operations.
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }

    // A multiple of 0.25 in [-10, 10], never 0: sums of these are exact.
    double nice() { return (chance(0.5) ? -0.25 : 0.25) * uniform(1, 40); }

    // Five of twelve draws are infinite or huge, the others multiples of 0.5 from -10 to 10.
    // Callers draw lower and upper bounds independently, so a lower bound above the upper one, or
    // a lower bound of plus infinity, can reach both the library and the reference.
    double bound_value() {
        switch (uniform(0, 11)) {
        case 0: return -Inf;
        case 1: return Inf;
        case 2: return -1e25;
        case 3: return 1e25;
        case 4: return INF_BOUND;
        default: return 0.5 * uniform(-20, 20);
        }
    }

    // One repeated letter. The callers rely on two lengths: 255 characters are the longest
    // accepted name and 256 the shortest refused one.
    std::string long_name(size_t length) { return std::string(length, char('a' + uniform(0, 25))); }

    // k distinct picks from 0 .. n-1.
    std::vector<int> distinct(int n, int k) {
        // Shuffles all n positions and keeps the first k, with k cut to the range 0 to n. Asking
        // for 4 picks out of 2 gives both, and n = 0 gives an empty list, so callers may ask for
        // more than there is but must not count on getting k.
        std::vector<int> all;
        for (int i = 0; i < n; i++) all.push_back(i);
        std::shuffle(all.begin(), all.end(), rng_);
        all.resize(size_t(std::max(0, std::min(k, n))));
        return all;
    }

    // Returns NONE with probability 1 - p, otherwise one of the given kinds with equal chance. The
    // caller still has to build the defect into its arguments, and may first replace a kind that
    // the present model cannot show, such as a duplicate index when there is nothing to index.
    Defect defect(double p, std::initializer_list<Defect> kinds) {
        if (!chance(p)) return NONE;
        std::vector<Defect> list(kinds);
        return list[size_t(uniform(0, int(list.size()) - 1))];
    }

    // A name argument: usually one of its own, sometimes none or empty
    // (the default name), sometimes exactly 255 characters.
    std::string name_arg(const std::string &base, bool *null_name) {
        // Of ten draws, 0 gives a null pointer, 1 an empty string, 2 the longest legal name and
        // the rest the base name. Null and empty both return "", so the reference sees them alike;
        // null_name exists so that the caller can hand the library a real null pointer.
        int k = uniform(0, 9);
        *null_name = k == 0;
        if (k <= 1) return "";
        return k == 2 ? long_name(255) : base;
    }

    // Needs n of at least 1, since uniform(1, 0) would be an invalid range; op_change returns
    // before this on an empty model. With n = 5 and k = 3 a run starts at 0, 1 or 2 and so stays
    // inside. A list may name an element twice; the later value then wins, because the reference
    // records the values in order.
    Elements pick_elements(int n) {
        Elements e;
        int k = uniform(1, std::min(3, n));
        e.run = chance(0.3);
        e.start = e.run ? uniform(0, n - k) : 0;
        for (int i = 0; i < k; i++) e.ind.push_back(e.run ? e.start + i : uniform(0, n - 1));
        return e;
    }

    // ---- Bookkeeping ----

    void log(const std::string &text) {
        // Keeps the last 40 entries, enough to see what led to a failure without printing the
        // whole run. Operations log after the library call and before checking its result, so the
        // failing call itself is in the output.
        history_.push_back(std::to_string(op_) + ": " + text);
        if (history_.size() > 40) history_.pop_front();
    }

    std::string last_op() const { return history_.empty() ? "" : history_.back(); }

    // Attached to the assertions so that a failure can be replayed: seed and start mode select the
    // run, op_ the step in it.
    std::string context() const {
        std::string out = "seed " + std::to_string(cfg_.seed) + ", start mode " +
                          std::to_string(cfg_.update_mode) + ", op " + std::to_string(op_) +
                          "\nrecent operations:\n";
        for (const std::string &line : history_) out += "  " + line + "\n";
        return out;
    }

    // Position j of the result is the variable the library knows as index j at this moment. The
    // list is a copy, and operations take it before their library call, because the bookkeeping
    // after the call may extend pend_.vis_vars or throw pend_ away. Elements marked for deletion
    // stay in it until the update.
    std::vector<int> vis_vars() const { return pend_.valid ? pend_.vis_vars : ids_of(ref_.vars); }
    std::vector<int> vis_rows() const { return pend_.valid ? pend_.vis_rows : ids_of(ref_.rows); }

    // The pending record becomes valid (first edit after an update or a
    // failed edit): it addresses what the model data holds.
    void ref_ensure() {
        // Does nothing when the record is already valid, so the mode and the index lists are those
        // of the first edit. Storing the mode matters: UpdateMode may be toggled while edits are
        // pending, and mode_refused() compares the two values.
        if (pend_.valid) return;
        pend_.valid = true;
        pend_.mode = mode_;
        pend_.vis_vars = ids_of(ref_.vars);
        pend_.vis_rows = ids_of(ref_.rows);
    }

    // Under UpdateMode 1 an adder makes every pending item of its kind
    // addressable (also those added while UpdateMode was 0).
    void ref_after_add(bool rows) {
        // Nothing becomes addressable unless the record was opened under mode 1 and the mode is
        // still 1. The list is rebuilt from scratch, applied elements first and pending ones after
        // them in order of addition: with 3 applied variables and 1 pending, index 3 is the
        // pending one.
        if (mode_ != 1 || pend_.mode != 1) return;
        if (rows) {
            pend_.vis_rows = ids_of(ref_.rows);
            for (const RefAddRow &r : pend_.rows) pend_.vis_rows.push_back(r.row.id);
        } else {
            pend_.vis_vars = ids_of(ref_.vars);
            for (const RefVar &v : pend_.vars) pend_.vis_vars.push_back(v.id);
        }
    }

    // UpdateMode raised from 0 to 1 since the record became valid: the next
    // adder fails with 10027, after it gave out its default names.
    bool mode_refused() const { return pend_.valid && mode_ == 1 && pend_.mode == 0; }

    // A failing edit: the expected code, and every pending edit is gone.
    void expect_failure(int rc, int code, const std::string &what) {
        // The code is checked first, since a call that unexpectedly succeeded would make the
        // checks below misleading. Operations return this call directly; a fatal failure in it is
        // still noticed by the wrapper around step() in run().
        ASSERT_EQ(rc, code) << what << "\n" << context();
        // Drops the reference's pending edits together with its mode and index lists, so the next
        // operation addresses the applied model again. sos_iis_ and scen_ are separate members
        // precisely so that this line leaves them alone.
        pend_ = RefPending{};
        // Looks at the library's own record as well: it may be gone or merely lack its valid flag.
        // Without this check a record that wrongly survived would first show at some later update,
        // far from the call at fault.
        const PendingUpdate *p = model_->pending;
        ASSERT_TRUE(p == nullptr || (p->flags & PENDING_VALID) == 0)
            << what << ": the pending record survived a failing call\n"
            << context();
        ASSERT_NO_FATAL_FAILURE(expect_matches("after failing " + what));
    }

    void expect_success(int rc, const std::string &what) {
        // Every operation that expects success passes through here before it writes to pend_, so
        // that the record already carries its mode and its index snapshot when the edits go in.
        ASSERT_EQ(rc, 0) << what << ": " << KSMgetmerrormsg(model_) << "\n" << context();
        ref_ensure();
    }

    // ---- Loading ----

    void load() {
        ASSERT_EQ(KSMemptyenv(&env_), 0);
        ASSERT_EQ(KSMsetintparam(env_, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env_), 0);
        // Six to twelve variables and five to ten constraints, small enough for the full
        // comparison that follows many steps, and large enough that index lists, deletions and
        // renumbering have something to work on.
        const int n = uniform(6, 12), m = uniform(5, 10);
        std::vector<double> obj, lb, ub, rhs, val;
        std::vector<char> vtype, sense;
        std::vector<int> beg, len, ind;
        std::vector<std::string> names;
        ref_.sense = chance(0.5) ? 1 : -1;
        ref_.objcon = nice();
        ref_.name = "random";
        for (int i = 0; i < m; i++) {
            RefRow r;
            // Ids come from a counter that only grows and are not given out again after a
            // deletion. That is what lets an edit recorded against an element find it after the
            // indices have shifted.
            r.id = next_row_id_++;
            r.sense = "<=>"[uniform(0, 2)];
            r.rhs = nice();
            r.name = "c" + std::to_string(i);
            sense.push_back(r.sense);
            rhs.push_back(r.rhs);
            ref_.rows.push_back(r);
        }
        for (int j = 0; j < n; j++) {
            RefVar v;
            v.id = next_var_id_++;
            v.vtype = "CCCIB"[uniform(0, 4)];
            // Binaries get 0 and 1. Other types get a lower bound from -5 to 0 or none and an
            // upper bound from 1 to 9 or none, so the loaded bounds are never crossed; crossed
            // ones first arise from later operations.
            v.lb = v.vtype == 'B' ? 0.0 : chance(0.2) ? -INF_BOUND : double(uniform(-5, 0));
            v.ub = v.vtype == 'B' ? 1.0 : chance(0.2) ? INF_BOUND : double(uniform(1, 9));
            if (cfg_.reflected && v.lb <= -INF_BOUND) v.ub = INF_BOUND;  // nothing reflected yet
            v.obj = nice();
            v.name = "x" + std::to_string(j);
            obj.push_back(v.obj);
            lb.push_back(v.lb);
            ub.push_back(v.ub);
            vtype.push_back(v.vtype);
            // The matrix goes to the loader by columns: the entries of column j are the len[j]
            // ones starting at beg[j]. distinct() keeps a row from appearing twice in a column,
            // which would be a duplicate index.
            beg.push_back(int(ind.size()));
            for (int i : distinct(m, uniform(0, 3))) {
                ind.push_back(i);
                val.push_back(nice());
                // The library gets the row's position i, the reference the pair of row id and
                // variable id. Just now the two coincide; after the first deletion they no longer
                // do.
                ref_.coef[{ref_.rows[size_t(i)].id, v.id}] = val.back();
            }
            len.push_back(int(ind.size()) - beg.back());
            ref_.vars.push_back(v);
        }
        for (const RefVar &v : ref_.vars) names.push_back(v.name);
        for (const RefRow &r : ref_.rows) names.push_back(r.name);
        std::vector<char *> ptrs;
        // The pointers are taken once names has its full size. Growing the vector afterwards could
        // move the strings and leave the earlier pointers dangling. Variables come first and
        // constraints follow, hence ptrs.data() + n for the second list below.
        for (std::string &s : names) ptrs.push_back(s.data());
        ASSERT_EQ(
            KSMloadmodel(env_, &model_, "random", n, m, ref_.sense, ref_.objcon, obj.data(),
                         sense.data(), rhs.data(), beg.data(), len.data(), ind.data(), val.data(),
                         lb.data(), ub.data(), vtype.data(), ptrs.data(), ptrs.data() + n),
            0)
            << KSMgeterrormsg(env_);
        // The default-name counters start at the loaded sizes, whatever the loaded names are:
        // after loading 8 variables the first unnamed addition is expected to be called C8.
        var_names_ = n;
        constr_names_ = m;
        mode_ = cfg_.update_mode;
        // Set on the environment obtained from the model and not on env_. The later changes of
        // UpdateMode, Method and ScenarioNumber take the same route.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model_), "UpdateMode", mode_), 0);
        if (cfg_.pool_pressure) press_pools();
        if (cfg_.reflected) {
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model_), "Method", 1), 0);
            ModelData *d = model_->data;
            // One block holds the factors of both columns and rows: col_scale points to its start
            // and row_scale to offset n within it. The block therefore has a single owner, and
            // row_scale must not be freed on its own. With n = 8 and m = 5 the row factors are
            // entries 8 to 12.
            d->scaling.col_scale =
                static_cast<double *>(env_malloc(model_->env, size_t(n + m) * sizeof(double)));
            ASSERT_NE(d->scaling.col_scale, nullptr);
            std::fill(d->scaling.col_scale, d->scaling.col_scale + n + m, 1.0);
            d->scaling.row_scale = d->scaling.col_scale + n;
            d->scaling.obj_scale = 1.0;
            // The scaled state is set up by hand, without converting any stored number. That
            // agrees with the data because the factors are all 1.0 and because the loop above left
            // no column with an infinite lower and a finite upper bound. The comparison that
            // follows confirms that the data still reads the same.
            d->cols_flipped = 1;
        }
        ASSERT_NO_FATAL_FAILURE(expect_matches("after loading"));
    }

    // Dead strings just below the compaction limits, so that the next
    // updates compact the name and tag pools.
    void press_pools() {
        // Only the counters are raised; no string is touched. A draw of 5 gives 99995 dead names,
        // so a handful of renamings or deletions is enough to reach a limit that a run of 800
        // operations would not otherwise come near.
        model_->updates.dead_names = 100000 - uniform(0, 8);
        model_->updates.dead_tags = 1024 - uniform(0, 8);
    }

    // ---- One random step ----

    void step() {
        // The reflected run draws from its own table: 10 percent updates, 40 bounds, 38 element
        // changes, 8 model attributes and 4 mode toggles. An operation outside this set could make
        // the library give up the scaled form, and the rest of the run would then no longer
        // exercise it.
        if (cfg_.reflected) {
            int pick = uniform(0, 99);
            if (pick < 10) return do_update();
            if (pick < 50) return op_bounds();
            if (pick < 88) return op_change(true);
            if (pick < 96) return op_model_attrs();
            return op_toggle_mode();
        }
        // Keep the model within a size that a comparison handles quickly.
        const int nv = int(vis_vars().size()), nr = int(vis_rows().size());
        // Above 40 variables or 35 constraints, three steps in ten delete an eighth: 48 variables
        // give a deletion of 6. Variables go first when both are over. Pending deletions are still
        // counted here, so the sizes drop only after an update.
        if ((nv > 40 || nr > 35) && chance(0.3))
            return nv > 40 ? op_del_vars(nv / 8) : op_del_constrs(nr / 8);
        // The thresholds are cumulative, so an operation's share is the gap to the previous one:
        // op_change takes 32 to 46, which is 15 percent and the largest share. A new operation has
        // to take its share from a neighbour, and moving a threshold changes what every seed runs.
        int pick = uniform(0, 99);
        if (pick < 8) return do_update();
        if (pick < 14) return op_add_vars();
        if (pick < 20) return op_add_constrs();
        if (pick < 23) return op_add_range();
        if (pick < 28) return op_chgcoeffs();
        if (pick < 32) return op_bounds();
        if (pick < 47) return op_change();
        if (pick < 50) return op_model_attrs();
        if (pick < 53) return op_q_terms();
        if (pick < 55) return op_setobjective();
        if (pick < 59) return op_sos();
        if (pick < 64) return op_qconstrs();
        if (pick < 70) return op_genconstrs();
        if (pick < 71) return op_toggle_mode();
        if (pick < 72) return op_bulk();
        if (pick < 74) return op_excluded();
        if (pick < 78) return op_pwl();
        if (pick < 82) return op_nl();
        if (pick < 86) return op_scenario();
        return pick < 93 ? op_del_vars() : op_del_constrs();
    }

    // ---- Adding and deleting variables and constraints ----

    // Adds a defect to the index and value lists of one item whose entries
    // start at `first`; n is the number of addressable indices.
    void index_defect(Defect bad, size_t first, int n, std::vector<int> &ind,
                      std::vector<double> &val) {
        // Must be called after the item's own entries were appended and before the next item
        // starts, because the defect has to land inside that item. The kinds not handled here
        // concern other arguments and are set by the caller.
        switch (bad) {
        case NAN_VALUE:
        // Index 0 may itself be out of range when there is nothing to address. The expected code
        // is still that of the bad value, which is why this case depends on the order of the
        // checks.
        case INF_VALUE:  // values are checked before indices
            ind.push_back(0);
            val.push_back(bad == NAN_VALUE ? NaN : -Inf);
            break;
        case BAD_INDEX:
            // Just past the end or just before the start, so an off-by-one error in the range
            // check would be caught.
            ind.push_back(chance(0.5) ? n : -1);
            val.push_back(1.0);
            break;
        case DUP_INDEX:
            // An item without entries first gets a valid one to repeat. Index 0 is valid because
            // callers turn DUP_INDEX into BAD_INDEX when there is nothing to address. The repeat
            // copies ind[first] and not ind[0], since the same index in two different items is no
            // duplicate.
            if (ind.size() == first) {
                ind.push_back(0);
                val.push_back(1.0);
            }
            ind.push_back(ind[first]);
            val.push_back(3.0);
            break;
        default: break;
        }
    }

    // Coefficients on k distinct items of `ids`: the host's index and value
    // lists and the reference's terms (tiny values left out).
    void terms(const std::vector<int> &ids, int k, std::vector<int> &ind, std::vector<double> &val,
               std::map<int, double> &out) {
        // Picks distinct positions, so no duplicate index arises by accident. The position t goes
        // to the library and the id to the reference; a value of 1e-14 goes to the library alone,
        // which is then expected to drop it.
        for (int t : distinct(int(ids.size()), k)) {
            double c = chance(0.05) ? 1e-14 : nice();
            ind.push_back(t);
            val.push_back(c);
            if (std::fabs(c) >= ZERO_TOL) out[ids[size_t(t)]] = c;
        }
    }

    std::vector<size_t> size_t_starts(const std::vector<int> &beg) {
        // The KSMX calls take their starts and the number of entries as size_t, the plain calls as
        // int; the lists are built once as int and converted here.
        return std::vector<size_t>(beg.begin(), beg.end());
    }

    // k = 0 means an ordinary step: one to three variables, possibly with a defect. A positive k
    // comes from op_bulk and gives a call without defects in which every variable is left without
    // a name, so that long stretches of default names are produced.
    void op_add_vars(int k = 0) {
        bool bulk = k > 0;
        if (!bulk) k = uniform(1, 3);
        const std::vector<int> rows = vis_rows();
        Defect bad =
            bulk ? NONE
                 : defect(0.15, {NAN_VALUE, INF_VALUE, BAD_INDEX, DUP_INDEX, BAD_CHAR, LONG_NAME});
        if (rows.empty() && bad == DUP_INDEX) bad = BAD_INDEX;
        int bad_item = uniform(0, k - 1);
        std::vector<int> beg, ind;
        std::vector<double> val, obj, lb, ub;
        std::vector<char> type;
        // Sized up front and not resized later, so the data() pointers collected in the loop stay
        // valid until the library call.
        std::vector<std::string> names(static_cast<size_t>(k));
        std::vector<char *> name_ptrs;
        std::vector<std::map<int, double>> cols(static_cast<size_t>(k));
        for (int i = 0; i < k; i++) {
            beg.push_back(int(ind.size()));
            terms(rows, uniform(0, bulk ? 2 : 4), ind, val, cols[size_t(i)]);
            obj.push_back(chance(0.05) ? 1e120 : nice());
            // Three bounds in ten come from bound_value(), the others are small numbers with the
            // lower one at or below 0 and the upper one at or above 0. The types include
            // lower-case letters, which the library is expected to accept.
            lb.push_back(chance(0.3) ? bound_value() : double(uniform(-4, 0)));
            ub.push_back(chance(0.3) ? bound_value() : double(uniform(0, 6)) + 0.5 * uniform(0, 1));
            type.push_back("CCCBIISNcbi"[uniform(0, 10)]);
            bool null_name = bulk;
            if (!bulk)
                names[size_t(i)] = name_arg("v" + std::to_string(next_var_id_ + i), &null_name);
            // The NaN goes into the objective or the lower bound, and index_defect is skipped for
            // it below, so these arguments get tested too. An infinite bound is legal, so
            // INF_VALUE is left to index_defect, which puts it among the coefficients.
            if (i == bad_item && bad == NAN_VALUE) (chance(0.5) ? obj.back() : lb.back()) = NaN;
            if (i == bad_item && bad == BAD_CHAR) type.back() = 'X';
            if (i == bad_item && bad == LONG_NAME) {
                names[size_t(i)] = long_name(256);
                null_name = false;
            }
            if (i == bad_item && bad != NAN_VALUE)
                index_defect(bad, size_t(beg.back()), int(rows.size()), ind, val);
            name_ptrs.push_back(null_name ? nullptr : names[size_t(i)].data());
        }
        // Three entry points are expected to behave alike, so what follows does not depend on
        // which was used. The single-variable call needs k = 1; with more variables a draw of 0
        // falls through to KSMaddvars.
        int rc, how = uniform(0, 2);
        if (k == 1 && how == 0) {
            rc = KSMaddvar(model_, int(ind.size()), ind.data(), val.data(), obj[0], lb[0], ub[0],
                           type[0], name_ptrs[0]);
        } else if (how == 1) {
            std::vector<size_t> sbeg = size_t_starts(beg);
            rc = KSMXaddvars(model_, k, ind.size(), sbeg.data(), ind.data(), val.data(), obj.data(),
                             lb.data(), ub.data(), type.data(), name_ptrs.data());
        } else {
            rc = KSMaddvars(model_, k, int(ind.size()), beg.data(), ind.data(), val.data(),
                            obj.data(), lb.data(), ub.data(), type.data(), name_ptrs.data());
        }
        log("add " + std::to_string(k) + " vars, defect " + std::to_string(bad));
        if (bad != NONE) return expect_failure(rc, defect_code(bad), "adding variables");
        // Default names continue from the larger of the counter and the number of applied
        // variables. With a counter of 9 and 12 applied variables the next two positions are C12
        // and C13 and the counter becomes 14; with a counter of 12 and 9 variables left after
        // deletions it stays with C12.
        int first = std::max(var_names_, int(ref_.vars.size()));
        // Advanced after the defect check and before the mode check: a call refused for its
        // arguments uses up no names, one refused for the changed UpdateMode does. Swapping these
        // lines would shift every default name expected later in the run.
        var_names_ = first + k;
        if (mode_refused()) return expect_failure(rc, ERR_UPDATEMODE_CHANGE, "adding variables");
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "adding variables"));
        for (int i = 0; i < k; i++) {
            RefVar v;
            v.id = next_var_id_++;
            // The type goes in with the bounds, and nothing else here sets it on v. The objective
            // passes through clamp100, which matters for the occasional 1e120 drawn above.
            added_bounds(v, lb[size_t(i)], ub[size_t(i)], type[size_t(i)]);
            v.obj = clamp100(obj[size_t(i)]);
            // The number belongs to the position in the call, not to the count of unnamed
            // variables: if the first of two has its own name and first is 12, the second is
            // called C13.
            v.name = names[size_t(i)].empty() ? "C" + std::to_string(first + i) : names[size_t(i)];
            pend_.vars.push_back(v);
            // var_cols runs parallel to vars, so the two must be extended together. The
            // coefficients are keyed by row id, because rows may be renumbered in the same update
            // that adds the column.
            pend_.var_cols.push_back(cols[size_t(i)]);
        }
        // Must follow the additions above, since it builds the addressable list from pend_.vars.
        ref_after_add(false);
    }

    // The row counterpart of op_add_vars, with two differences: bulk rows draw names and up to
    // four terms just as ordinary ones do, and an infinite right-hand side is legal, so the
    // infinite-value defect is not among the kinds.
    void op_add_constrs(int k = 0) {
        const bool bulk = k > 0;
        if (!bulk) k = uniform(1, 3);
        const std::vector<int> vars = vis_vars();
        Defect bad =
            bulk ? NONE
                 : defect(0.15, {NAN_VALUE, BAD_INDEX, DUP_INDEX, BAD_CHAR, LONG_NAME, NAN_SIDE});
        if (vars.empty() && bad == DUP_INDEX) bad = BAD_INDEX;
        int bad_item = uniform(0, k - 1);
        std::vector<int> beg, ind;
        std::vector<double> val, rhs;
        std::vector<char> sense;
        std::vector<std::string> names(static_cast<size_t>(k));
        std::vector<char *> name_ptrs;
        std::vector<std::map<int, double>> rows(static_cast<size_t>(k));
        for (int i = 0; i < k; i++) {
            beg.push_back(int(ind.size()));
            terms(vars, uniform(0, 4), ind, val, rows[size_t(i)]);
            // Senses are drawn as symbols and as upper-case and lower-case letters. sense_of()
            // brings them to one form for the reference, so the comparison also checks that the
            // library converts them.
            sense.push_back("<=>LEGleg"[uniform(0, 8)]);
            rhs.push_back(chance(0.05) ? (chance(0.5) ? Inf : -1e150) : nice());
            bool null_name = false;
            names[size_t(i)] = name_arg("r" + std::to_string(next_row_id_ + i), &null_name);
            if (i == bad_item) {
                if (bad == BAD_CHAR) sense.back() = '!';
                if (bad == NAN_SIDE) rhs.back() = NaN;
                if (bad == LONG_NAME) {
                    names[size_t(i)] = long_name(256);
                    null_name = false;
                }
                // Called for any defect; for a bad character, name or right-hand side it changes
                // nothing, since those were set just above.
                index_defect(bad, size_t(beg.back()), int(vars.size()), ind, val);
            }
            name_ptrs.push_back(null_name ? nullptr : names[size_t(i)].data());
        }
        int rc, how = uniform(0, 2);
        if (k == 1 && how == 0) {
            rc = KSMaddconstr(model_, int(ind.size()), ind.data(), val.data(), sense[0], rhs[0],
                              name_ptrs[0]);
        } else if (how == 1) {
            std::vector<size_t> sbeg = size_t_starts(beg);
            rc = KSMXaddconstrs(model_, k, ind.size(), sbeg.data(), ind.data(), val.data(),
                                sense.data(), rhs.data(), name_ptrs.data());
        } else {
            rc = KSMaddconstrs(model_, k, int(ind.size()), beg.data(), ind.data(), val.data(),
                               sense.data(), rhs.data(), name_ptrs.data());
        }
        log("add " + std::to_string(k) + " constrs, defect " + std::to_string(bad));
        if (bad != NONE) return expect_failure(rc, defect_code(bad), "adding constraints");
        // Shares constr_names_ with op_add_range, so unnamed rows from both adders continue a
        // single sequence R<number>. As for variables, the counter moves before the mode check.
        int first = std::max(constr_names_, int(ref_.rows.size()));
        constr_names_ = first + k;
        if (mode_refused()) return expect_failure(rc, ERR_UPDATEMODE_CHANGE, "adding constraints");
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "adding constraints"));
        for (int i = 0; i < k; i++) {
            RefAddRow a;
            a.row.id = next_row_id_++;
            a.row.sense = sense_of(sense[size_t(i)]);
            a.row.rhs = clamp100(rhs[size_t(i)]);
            a.row.name =
                names[size_t(i)].empty() ? "R" + std::to_string(first + i) : names[size_t(i)];
            a.coefs = rows[size_t(i)];
            pend_.rows.push_back(a);
        }
        ref_after_add(true);
    }

    // A range constraint: '<' without a finite lower side, '>' without a
    // finite upper side, else '=' with a range variable added at the update.
    void op_add_range() {
        const std::vector<int> vars = vis_vars();
        Defect bad = defect(0.15, {NAN_VALUE, BAD_INDEX, DUP_INDEX, LONG_NAME, NAN_SIDE});
        if (vars.empty() && bad == DUP_INDEX) bad = BAD_INDEX;
        std::vector<int> ind;
        std::vector<double> val;
        std::map<int, double> row;
        terms(vars, uniform(0, 4), ind, val, row);
        // The sides lie 0 to 6 apart in steps of 0.5, so equal sides occur and crossed ones do
        // not. Shapes 0 and 1 then open one side each, and the other four shapes keep both.
        double lower = double(uniform(-8, 2)), upper = lower + 0.5 * uniform(0, 12);
        int shape = uniform(0, 5);
        if (shape == 0) lower = -INF_BOUND;
        if (shape == 1) upper = Inf;
        bool null_name = false;
        std::string name = name_arg("g" + std::to_string(next_row_id_), &null_name);
        if (bad == LONG_NAME) {
            name = long_name(256);
            null_name = false;
        }
        if (bad == NAN_SIDE) lower = NaN;
        // A range call holds a single row, so its entries start at 0.
        index_defect(bad, 0, int(vars.size()), ind, val);
        int rc = KSMaddrangeconstr(model_, int(ind.size()), ind.data(), val.data(), lower, upper,
                                   null_name ? nullptr : name.c_str());
        log("add range constr, defect " + std::to_string(bad));
        if (bad != NONE) return expect_failure(rc, defect_code(bad), "adding a range constraint");
        int first = std::max(constr_names_, int(ref_.rows.size()));
        constr_names_ = first + 1;
        if (mode_refused()) return expect_failure(rc, ERR_UPDATEMODE_CHANGE, "adding a range");
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "adding a range constraint"));
        RefAddRow a;
        a.row.id = next_row_id_++;
        a.row.name = name.empty() ? "R" + std::to_string(first) : name;
        a.coefs = row;
        // The kind of row follows from the sides: from -3 to 1.5 gives '=' with right-hand side
        // 1.5 and the range stored beside it; no lower side gives '<' with the upper side; an
        // infinite upper side gives '>' with the lower side. The lower side is tested first, so a
        // row open on both sides would become '<'.
        double u = clamp100(upper);
        if (lower <= -HUGE_VALUE) {
            a.row.sense = '<';
            a.row.rhs = u;
        } else if (u >= HUGE_VALUE) {
            a.row.sense = '>';
            a.row.rhs = clamp100(lower);
        } else {
            a.row.sense = '=';
            a.row.rhs = u;
            // Marks the row so that ref_update adds the range variable. It gets no id here,
            // because it does not exist, and cannot be addressed, before the update.
            a.range = true;
            a.lower = lower;
            a.upper = u;
        }
        pend_.rows.push_back(a);
        ref_after_add(true);
    }

    // Whether a general or nonlinear constraint or the nonlinear objective
    // term, applied or pending, uses the variable.
    bool used_by_constraint(int id) const {
        // A constraint already marked for deletion still counts as a user, so the answer errs
        // towards "used". SOS members and quadratic terms are not considered. The result merely
        // steers which variables op_del_vars picks; what a deletion leads to is decided by
        // ref_update.
        for (const RefGen &g : ref_.gens)
            if (g.refers_to({id})) return true;
        for (const RefGen &g : pend_.gens)
            if (g.refers_to({id})) return true;
        for (const std::vector<RefNl> *list : {&ref_.nls, &pend_.nls})
            for (const RefNl &x : *list)
                if (uses_any(x.vars, {id})) return true;
        return uses_any(ref_.nl_obj_vars, {id}) || uses_any(pend_.nl_obj_vars, {id});
    }

    // Deletes `count` variables, mostly ones no general or nonlinear
    // constraint uses, so that most deletions go through.
    void op_del_vars(int count = 0) {
        const std::vector<int> vars = vis_vars();
        if (vars.empty()) return;
        if (count == 0) count = uniform(1, 3);
        std::vector<int> ind;
        // Walks a random order of all variables and takes unused ones until count is reached; a
        // used one gets in with a chance of one in ten, so that updates facing such a deletion
        // occur as well. The result can be shorter than count.
        for (int j : distinct(int(vars.size()), int(vars.size())))
            if (int(ind.size()) < count && (!used_by_constraint(vars[size_t(j)]) || chance(0.1)))
                ind.push_back(j);
        // When every candidate was passed over, variable 0 is deleted even if it is in use,
        // because the call should not go out empty.
        if (ind.empty()) ind.push_back(0);
        if (chance(0.2)) ind.push_back(ind[0]);  // marked twice
        bool bad = chance(0.08);
        if (bad) ind.push_back(chance(0.5) ? int(vars.size()) : -3);
        int rc = KSMdelvars(model_, int(ind.size()), ind.data());
        log("delete " + std::to_string(ind.size()) + " vars" + (bad ? " (bad index)" : ""));
        if (bad) return expect_failure(rc, ERR_INDEX_OUT_OF_RANGE, "deleting variables");
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "deleting variables"));
        // The set absorbs an index given twice. The variables stay in the visible list, so later
        // operations may still change, or delete again, something already marked.
        for (int j : ind) pend_.del_vars.insert(vars[size_t(j)]);
    }

    void op_del_constrs(int count = 0) {
        const std::vector<int> rows = vis_rows();
        if (rows.empty()) return;
        // A count above the number of rows is cut by distinct(). Unlike for variables, rows are
        // picked without regard to what uses them.
        std::vector<int> ind = distinct(int(rows.size()), count > 0 ? count : uniform(1, 3));
        if (chance(0.2)) ind.push_back(ind[0]);
        bool bad = chance(0.08);
        if (bad) ind.push_back(chance(0.5) ? int(rows.size()) : -1);
        int rc = KSMdelconstrs(model_, int(ind.size()), ind.data());
        log("delete " + std::to_string(ind.size()) + " constrs" + (bad ? " (bad index)" : ""));
        if (bad) return expect_failure(rc, ERR_INDEX_OUT_OF_RANGE, "deleting constraints");
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "deleting constraints"));
        for (int i : ind) pend_.del_rows.insert(rows[size_t(i)]);
    }

    // Rarely, many items at once: capacity growth, empty models.
    void op_bulk() {
        // Half of the draws add 15 to 40 items, or 150 to 300 in one case out of ten; the other
        // half delete half of the visible items or, three times in ten, all of them.
        int kind = uniform(0, 3), k = chance(0.1) ? uniform(150, 300) : uniform(15, 40);
        if (kind == 0) return op_add_vars(k);
        if (kind == 1) return op_add_constrs(k);
        int n = int((kind == 2 ? vis_vars() : vis_rows()).size());
        int count = chance(0.3) ? n : n / 2;
        // Must return here: a count of 0 tells the deleting operations to draw their own number,
        // so a model with one variable, for which n / 2 is 0, would lose it by a different route.
        if (count == 0) return;
        return kind == 2 ? op_del_vars(count) : op_del_constrs(count);
    }

    void op_toggle_mode() {
        // The setting is no edit, so a valid record stays and keeps the mode it was opened with.
        // Going from 0 to 1 in that state makes the next variable, constraint or range adder fail;
        // going from 1 to 0 does not, but what is added then is not addressable yet.
        mode_ = 1 - mode_;
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model_), "UpdateMode", mode_), 0);
        log("UpdateMode " + std::to_string(mode_));
    }

    // Rows of the model data enter or leave the excluded set at the update.
    // An index outside the model data gives 10006; the rows before it keep
    // their marks and the pending record stays.
    void op_excluded() {
        // Works on the applied rows and not on vis_rows(), since pending rows cannot be marked.
        // The two directions use different calls: excluded_rows_add to enter, excluded_rows_mark
        // with the marks given explicitly to leave.
        const int m = int(ref_.rows.size());
        if (m == 0) return;
        std::vector<int> rows = distinct(m, uniform(1, 3));
        bool bad = chance(0.1), enter = chance(0.6);
        if (bad) rows.push_back(chance(0.5) ? m : -1);
        int rc = enter ? excluded_rows_add(model_, int(rows.size()), rows.data())
                       : excluded_rows_mark(model_, int(rows.size()), rows.data(),
                                            ROW_MARK_EXCLUDE_ENTER, ROW_MARK_EXCLUDE_LEAVE);
        log(std::string(enter ? "exclude " : "include ") + std::to_string(rows.size()) + " rows" +
            (bad ? " (bad index)" : ""));
        // Does not go through expect_failure, which would demand that the pending record is gone.
        // The bad index stands last, so at least one row was marked before it and the record is
        // valid in either case.
        ASSERT_EQ(rc, bad ? ERR_INDEX_OUT_OF_RANGE : 0) << context();
        ref_ensure();
        // Leaves out the last entry after a bad index: for rows 4, 1 and m, rows 4 and 1 are
        // recorded. A later call on the same row overwrites the direction, so the last one before
        // the update counts.
        for (size_t k = 0; k + (bad ? 1 : 0) < rows.size(); k++)
            pend_.excluded[ref_.rows[size_t(rows[k])].id] = enter;
    }

    // ---- Changes of existing elements ----

    void op_chgcoeffs() {
        const std::vector<int> vars = vis_vars(), rows = vis_rows();
        if (vars.empty() || rows.empty()) return;
        int k = uniform(1, 4);
        std::vector<int> cind, vind;
        std::vector<double> val;
        for (int t = 0; t < k; t++) {
            // Positions are drawn with repetition, so one call can set the same coefficient twice.
            // The map assignment at the end makes the later value win.
            cind.push_back(uniform(0, int(rows.size()) - 1));
            vind.push_back(uniform(0, int(vars.size()) - 1));
            int kind = uniform(0, 9);
            // 0.0 and 1e-14 are recorded as given, unlike in terms(), which leaves tiny values out
            // at once. Here they must stay in the record, because they replace a coefficient that
            // may exist.
            val.push_back(kind == 0 ? 0.0 : kind == 1 ? 1e-14 : nice());
        }
        Defect bad = defect(0.08, {NAN_VALUE, INF_VALUE, BAD_INDEX});
        size_t at = size_t(uniform(0, k - 1));
        if (bad == NAN_VALUE || bad == INF_VALUE) val[at] = bad == NAN_VALUE ? NaN : -Inf;
        // Spoils either the row or the column index of one entry, so both range checks are
        // reached.
        if (bad == BAD_INDEX) (chance(0.5) ? cind : vind)[at] = chance(0.5) ? -1 : 100000;
        int rc = chance(0.5)
                     ? KSMchgcoeffs(model_, k, cind.data(), vind.data(), val.data())
                     : KSMXchgcoeffs(model_, size_t(k), cind.data(), vind.data(), val.data());
        log("chgcoeffs " + std::to_string(k) + ", defect " + std::to_string(bad));
        if (bad != NONE) return expect_failure(rc, defect_code(bad), "changing coefficients");
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "changing coefficients"));
        for (int t = 0; t < k; t++)
            pend_.coef[{rows[size_t(cind[size_t(t)])], vars[size_t(vind[size_t(t)])]}] =
                val[size_t(t)];
    }

    // LB and UB: kind 0 or '>' the lower bound, 1 or '<' the upper bound,
    // anything else both; values at or beyond 1e20 become +-1e30.
    void op_bounds() {
        // No defects are drawn, so each call must succeed. In the reflected run this is the most
        // frequent operation, since moving a bound between finite and infinite is what changes how
        // a column is stored.
        const std::vector<int> vars = vis_vars();
        if (vars.empty()) return;
        int k = uniform(1, 4);
        std::vector<int> ind;
        std::vector<double> values;
        std::vector<char> kinds;
        for (int t = 0; t < k; t++) {
            ind.push_back(uniform(0, int(vars.size()) - 1));
            values.push_back(chance(0.3) ? bound_value() : 0.5 * uniform(-10, 10));
            // Indexes a literal with an embedded zero byte: the six choices are '<', '>', '=', 0,
            // 1 and 'B'. It has to stay an array lookup; a std::string made from it would end
            // before the fourth.
            kinds.push_back("<>=\0\1B"[uniform(0, 5)]);
        }
        int rc = pending_bounds_change(model_, k, ind.data(), values.data(), kinds.data());
        log("bounds " + std::to_string(k));
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "changing bounds"));
        for (int t = 0; t < k; t++) {
            int id = vars[size_t(ind[size_t(t)])];
            double v = values[size_t(t)];
            char kind = kinds[size_t(t)];
            // Written as exclusions, so '=' and 'B' set both bounds. With 'B' and 1e25 both become
            // INF_BOUND and with 'B' and -1e25 both -INF_BOUND. With '>' alone, 1e25 is recorded
            // unchanged, because a lower bound is otherwise replaced only at the negative end.
            bool lower = kind != 1 && kind != '<', upper = kind != 0 && kind != '>';
            // Fixing a variable at an infinite value fixes both bounds there.
            double low = v <= -HUGE_VALUE ? -INF_BOUND : v, up = v >= HUGE_VALUE ? INF_BOUND : v;
            if (lower) pend_.lb[id] = upper && v >= HUGE_VALUE ? INF_BOUND : low;
            if (upper) pend_.ub[id] = lower && v <= -HUGE_VALUE ? -INF_BOUND : up;
        }
    }

    // One per-element setter: Obj, RHS, Sense, VType, names, tags,
    // BranchPriority, VarHintVal, VarHintPri or Lazy, with an occasional
    // invalid value where the setter checks one.  With keep_scaled only the
    // kinds that leave scaled data scaled.
    void op_change(bool keep_scaled = false) {
        // The order carries meaning: the scaled run draws from VNAME to LAZY, the kinds with
        // checked characters or strings are the span SENSE to CTAG, and the general draw runs from
        // 0 to 11. A new kind must be placed with these three ranges in mind.
        enum Kind { OBJ, RHS, SENSE, VTYPE, VNAME, CNAME, VTAG, CTAG,
                    PRIORITY, HINT, HINT_PRI, LAZY };
        const Kind kind =
            keep_scaled ? (chance(0.2) ? SENSE : Kind(uniform(VNAME, LAZY))) : Kind(uniform(0, 11));
        const bool rows =
            kind == RHS || kind == SENSE || kind == CNAME || kind == CTAG || kind == LAZY;
        const std::vector<int> ids = rows ? vis_rows() : vis_vars();
        if (ids.empty()) return;
        Elements e = pick_elements(int(ids.size()));
        // A negative count: every element of the model data, none pending.
        if ((kind == OBJ || kind == RHS || kind == PRIORITY) && chance(0.1)) {
            // The library gets count -1, while ind lists the applied positions for the reference.
            // Those positions are valid in ids too, because the visible list starts with the
            // applied elements in the same order. If everything visible is still pending there is
            // nothing to set, and the step ends.
            e = Elements{};
            e.all = true;
            for (size_t i = 0; i < (rows ? ref_.rows.size() : ref_.vars.size()); i++)
                e.ind.push_back(int(i));
            if (e.ind.empty()) return;
        }
        // The number of values, which differs from e.count() in the all-elements form. The arrays
        // are filled to this size, and strs is not resized after pointers into it were taken.
        const size_t n = e.ind.size();
        std::vector<double> dbl;
        std::vector<int> ints;
        std::vector<char> chars;
        std::vector<std::string> strs(n);
        std::vector<const char *> ptrs(n, nullptr);
        for (size_t t = 0; t < n; t++) {
            // One value in twenty is beyond the clamping limit, 1e300 for RHS and -1e300
            // otherwise. Hints are excluded, because the reference stores them without clamp100.
            dbl.push_back(kind == HINT || !chance(0.05) ? nice() : kind == RHS ? 1e300 : -1e300);
            ints.push_back(uniform(-3, 9));
            chars.push_back(kind == VTYPE ? "CBISNcbisn"[uniform(0, 9)]
                                          : "<=>LEGleg"[uniform(0, 8)]);
            bool null_str = false;
            if (kind == VNAME || kind == CNAME)
                strs[t] = name_arg("n" + std::to_string(uniform(0, 99)), &null_str);
            // Null and empty both stand for no tag, unlike names, where they ask for the default.
            // Only 15 different tags are drawn, so elements often share one.
            if (kind == VTAG || kind == CTAG) {
                int k = uniform(0, 9);
                null_str = k == 0;
                strs[t] = k <= 2 ? "" : "tag" + std::to_string(uniform(0, 14));
            }
            ptrs[t] = null_str ? nullptr : strs[t].c_str();
        }
        bool bad =
            (kind >= SENSE && kind <= CTAG && chance(0.08)) || (kind == OBJ && chance(0.04));
        // One element is made invalid somewhere in the call, so valid ones may come before it. All
        // of them must be dropped with the rest. Characters and strings are spoiled together,
        // since just the array belonging to the kind is passed.
        if (bad) {
            size_t t = size_t(uniform(0, int(n) - 1));
            if (kind == OBJ) dbl[t] = chance(0.5) ? Inf : -Inf;
            chars[t] = kind == VTYPE ? 'Z' : 'x';
            // A tag fails for a forbidden character or for its length of 10241, while a name fails
            // at 256 characters. The pointer is taken anew below, because the assignment may move
            // the string's buffer and the old pointer may have been null.
            strs[t] = kind == VTAG || kind == CTAG
                          ? (chance(0.5) ? "bad\ttag" : std::string(10241, 't'))
                          : long_name(256);
            ptrs[t] = strs[t].c_str();
        }
        const int s = e.start, c = e.count();
        const int *l = e.list();
        int rc = 0;
        // The setters share one form: start, count, list, values. The two integer attributes go
        // through a common function that is told which one by its column mark.
        switch (kind) {
        case OBJ: rc = pending_obj_change(model_, s, c, l, dbl.data()); break;
        case RHS: rc = pending_rhs_change(model_, s, c, l, dbl.data()); break;
        case SENSE: rc = pending_sense_change(model_, s, c, l, chars.data()); break;
        case VTYPE: rc = var_type_set(model_, s, c, l, chars.data()); break;
        case VNAME: rc = var_name_set(model_, s, c, l, ptrs.data()); break;
        case CNAME: rc = pending_constr_name_change(model_, s, c, l, ptrs.data()); break;
        case VTAG: rc = pending_vtag_change(model_, s, c, l, ptrs.data()); break;
        case CTAG: rc = pending_ctag_change(model_, s, c, l, ptrs.data()); break;
        case PRIORITY:
            rc = var_int_attr_set(model_, COL_MARK_BRANCH_PRIORITY, s, c, l, ints.data());
            break;
        case HINT: rc = var_hint_val_set(model_, s, c, l, dbl.data()); break;
        case HINT_PRI:
            rc = var_int_attr_set(model_, COL_MARK_HINT_PRI, s, c, l, ints.data());
            break;
        case LAZY: rc = constr_lazy_set(model_, s, c, l, ints.data()); break;
        }
        log("change kind " + std::to_string(kind) + " of " + std::to_string(c) +
            (bad ? " (bad)" : ""));
        if (bad) return expect_failure(rc, ERR_INVALID_ARGUMENT, "changing elements");
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "changing elements"));
        for (size_t t = 0; t < n; t++) {
            const int id = ids[size_t(e.ind[t])];
            // A null or empty name stands for the default name of the index.
            const std::string name =
                strs[t].empty() ? (rows ? "R" : "C") + std::to_string(e.ind[t]) : strs[t];
            // Each kind has its own map from id to value, so changes of different attributes to
            // one element do not disturb each other and a repeated change overwrites the earlier
            // one.
            switch (kind) {
            case OBJ:
                pend_.obj[id] = clamp100(dbl[t]);
                pend_.pwl.erase(id);  // the points give way to the coefficient
                break;
            case RHS: pend_.rhs[id] = clamp100(dbl[t]); break;
            case SENSE: pend_.sense[id] = sense_of(chars[t]); break;
            case VTYPE: pend_.vtype[id] = upper_case(chars[t]); break;
            case VNAME: pend_.vname[id] = name; break;
            case CNAME: pend_.cname[id] = name; break;
            case VTAG: pend_.vtag[id] = strs[t]; break;
            case CTAG: pend_.ctag[id] = strs[t]; break;
            case PRIORITY: pend_.priority[id] = ints[t]; break;
            case HINT: pend_.hint[id] = dbl[t]; break;
            case HINT_PRI: pend_.hint_pri[id] = ints[t]; break;
            case LAZY: pend_.lazy[id] = ints[t]; break;
            }
        }
    }

    // ModelSense, ObjCon and ModelName.  A NaN or infinite ObjCon and a
    // name that is too long are refused without touching the pending record.
    void op_model_attrs() {
        // One call in five sets the name. It is too long in a fifth of those; the others are null,
        // empty or derived from the step number, which makes each new name differ from earlier
        // ones.
        if (chance(0.2)) {
            bool too_long = chance(0.2), null_name = !too_long && chance(0.1);
            std::string name = too_long                   ? long_name(256)
                               : null_name || chance(0.2) ? ""
                                                          : "model" + std::to_string(op_);
            int rc = pending_set_model_name(model_, null_name ? nullptr : name.c_str());
            log("model name" + std::string(too_long ? " (too long)" : ""));
            if (too_long) {
                // Checks the code and returns without expect_failure, so pend_ stays as it is. If
                // the library dropped its record after all, the next update would disagree with
                // the reference.
                ASSERT_EQ(rc, ERR_INVALID_ARGUMENT) << context();
                return;
            }
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "setting ModelName"));
            pend_.has_name = true;
            pend_.name = name;  // a null name is the empty one
            return;
        }
        if (chance(0.4)) {
            int value = uniform(-2, 2);
            int rc = pending_set_model_sense(model_, value);
            log("model sense " + std::to_string(value));
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "setting ModelSense"));
            // Any positive value is recorded as 1 and the others, 0 included, as -1: of the five
            // values drawn, 1 and 2 give 1.
            pend_.model_sense = value > 0 ? 1 : -1;
            return;
        }
        int kind = uniform(0, 11);
        double value = kind == 0 ? NaN : kind == 1 ? -Inf : kind == 2 ? 1e100 : nice();
        int rc = pending_objcon_set(model_, value);
        log("objcon kind " + std::to_string(kind));
        if (kind <= 1) {
            // Refused without touching the pending record.
            ASSERT_EQ(rc, ERR_INVALID_ARGUMENT) << context();
            return;
        }
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "setting ObjCon"));
        pend_.has_objcon = true;
        pend_.objcon = value;  // 1e100 and more change nothing
    }

    void op_q_terms() {
        const std::vector<int> vars = vis_vars();
        if (vars.empty()) return;
        if (chance(0.15)) {
            int rc = KSMdelq(model_);
            log("delq");
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "deleting the quadratic objective"));
            // delete_q stays set when terms are added afterwards, so the update first removes the
            // applied quadratic part and then adds the terms that came after the deletion.
            pend_.delete_q = true;
            pend_.q_terms.clear();  // terms added before are dropped
            return;
        }
        int k = uniform(1, 3);
        std::vector<int> qr, qc;
        std::vector<double> qv;
        for (int t = 0; t < k; t++) {
            // Row and column may be equal, may come in either order, and pairs may repeat. The
            // terms are recorded as drawn and in order; combining them is left to ref_update.
            qr.push_back(uniform(0, int(vars.size()) - 1));
            qc.push_back(uniform(0, int(vars.size()) - 1));
            qv.push_back(nice());
        }
        Defect bad = defect(0.08, {NAN_VALUE, BAD_INDEX});
        if (bad == NAN_VALUE) qv[0] = NaN;
        if (bad == BAD_INDEX) qc[size_t(k - 1)] = int(vars.size());
        int rc = KSMaddqpterms(model_, k, qr.data(), qc.data(), qv.data());
        log("q terms " + std::to_string(k) + ", defect " + std::to_string(bad));
        if (bad != NONE) return expect_failure(rc, defect_code(bad), "adding Q terms");
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "adding Q terms"));
        for (int t = 0; t < k; t++)
            pend_.q_terms.emplace_back(vars[size_t(qr[size_t(t)])], vars[size_t(qc[size_t(t)])],
                                       qv[size_t(t)]);
    }

    void op_setobjective() {
        const std::vector<int> vars = vis_vars();
        if (vars.empty()) return;
        // 0 is a legal argument that leaves ModelSense as it is, which is why the value is
        // recorded below only when it differs from 0. The bad value 2 is the first one above the
        // legal range.
        int sense = uniform(-1, 1);
        double constant = nice();
        std::vector<int> lind, qr, qc;
        std::vector<double> lval, qv;
        for (int t = uniform(0, 4); t > 0; t--) {
            lind.push_back(uniform(0, int(vars.size()) - 1));
            lval.push_back(nice());
        }
        for (int t = uniform(0, 2); t > 0; t--) {
            qr.push_back(uniform(0, int(vars.size()) - 1));
            qc.push_back(uniform(0, int(vars.size()) - 1));
            qv.push_back(nice());
        }
        // A bad sense, a NaN constant, an infinite coefficient, or a linear
        // or quadratic term out of range.
        Defect bad = defect(0.12, {BAD_CHAR, BAD_INDEX, NAN_VALUE, INF_VALUE});
        if (bad == BAD_CHAR) sense = 2;
        if (bad == NAN_VALUE) constant = NaN;
        if (bad == INF_VALUE) {
            lind.push_back(0);
            lval.push_back(Inf);
        }
        // The bad index goes into one list alone, so its partner lists are padded to equal length
        // afterwards. That leaves the index as the one thing wrong with the call.
        if (bad == BAD_INDEX) {
            (chance(0.5) ? lind : qc).push_back(chance(0.5) ? int(vars.size()) : -1);
            if (lind.size() > lval.size()) lval.push_back(1.0);
            if (qc.size() > qr.size()) {
                qr.push_back(0);
                qv.push_back(1.0);
            }
        }
        int rc = KSMsetobjective(model_, sense, constant, int(lind.size()), lind.data(),
                                 lval.data(), int(qr.size()), qr.data(), qc.data(), qv.data());
        log("setobjective, defect " + std::to_string(bad));
        if (bad != NONE) return expect_failure(rc, defect_code(bad), "setting the objective");
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "setting the objective"));
        if (sense != 0) pend_.model_sense = sense;
        // The whole linear part is replaced; repeated variables add up.
        std::vector<double> dense(vars.size(), 0.0);
        // Every visible variable gets an entry, so a coefficient not named in the call becomes 0.
        // Terms 1.5 and -0.5 on the same variable give 1.0, and since the values are multiples of
        // 0.25 the sums are exact. Pending variables that are not addressable keep their own
        // coefficients.
        for (size_t t = 0; t < lind.size(); t++) dense[size_t(lind[t])] += lval[t];
        for (size_t j = 0; j < vars.size(); j++) {
            pend_.obj[vars[j]] = dense[j];
            pend_.pwl.erase(vars[j]);
        }
        pend_.has_objcon = true;
        pend_.objcon = constant;
        // The quadratic part is replaced as well: the applied terms are deleted and the pending
        // ones cleared before the new ones are recorded. Recording first and clearing afterwards
        // would lose them.
        pend_.delete_q = true;
        pend_.q_terms.clear();
        for (size_t t = 0; t < qr.size(); t++)
            pend_.q_terms.emplace_back(vars[size_t(qr[t])], vars[size_t(qc[t])], qv[t]);
    }

    // ---- SOS, quadratic and general constraints ----

    void op_sos() {
        const std::vector<int> vars = vis_vars();
        const int existing = int(ref_.sos.size());
        int kind = uniform(0, 9);
        // Force values and deletions address the applied SOS by index; pending ones cannot be
        // reached. Without applied SOS these draws fall through to adding one.
        if (kind <= 1 && existing > 0) {
            int index = uniform(0, existing - 1), value = uniform(-1, 1);
            int rc = sos_iis_force_set(model_, 0, 1, &index, &value);
            log("IISSOSForce of sos " + std::to_string(index));
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "setting IISSOSForce"));
            // Kept in its own map and not in pend_, whose contents expect_failure throws away. The
            // call still makes the pending record valid, so the next update applies the value
            // unless a failing edit comes in between.
            sos_iis_[index] = value;
            return;
        }
        if (kind <= 4 && existing > 0) {
            bool bad = chance(0.1);
            int index = bad ? existing : uniform(0, existing - 1);
            int rc = KSMdelsos(model_, 1, &index);
            log("delete sos " + std::to_string(index));
            if (bad) return expect_failure(rc, ERR_INDEX_OUT_OF_RANGE, "deleting an SOS");
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "deleting an SOS"));
            pend_.del_sos.insert(index);
            return;
        }
        if (vars.size() < 2) return;
        int numsos = uniform(1, 2);
        std::vector<int> types, beg, ind;
        std::vector<double> wt;
        std::vector<RefSos> added;
        for (int s = 0; s < numsos; s++) {
            RefSos sos;
            sos.type = uniform(1, 2);
            types.push_back(sos.type);
            beg.push_back(int(ind.size()));
            std::vector<int> members = distinct(int(vars.size()), uniform(1, 4));
            // Weights are distinct numbers from 1 to 20 within a set, and the members are distinct
            // too, so the valid part of the call holds no defect of its own.
            std::vector<int> weights = distinct(20, int(members.size()));
            for (size_t k = 0; k < members.size(); k++) {
                ind.push_back(members[k]);
                wt.push_back(1.0 + weights[k]);
                sos.members.emplace_back(vars[size_t(members[k])], 1.0 + weights[k]);
            }
            added.push_back(sos);
        }
        Defect bad = defect(0.1, {BAD_INDEX, DUP_INDEX, NAN_VALUE});
        if (bad == BAD_INDEX) ind.back() = int(vars.size());
        if (bad == DUP_INDEX) {
            // The repeated member lands in the last set of the call. Its weight of 99 lies outside
            // the drawn range of 1 to 20, so the index is the sole repetition.
            ind.push_back(ind.back());
            wt.push_back(99.0);
        }
        if (bad == NAN_VALUE) wt.back() = NaN;
        int rc = KSMaddsos(model_, numsos, int(ind.size()), types.data(), beg.data(), ind.data(),
                           wt.data());
        log("add " + std::to_string(numsos) + " sos, defect " + std::to_string(bad));
        if (bad != NONE) return expect_failure(rc, defect_code(bad), "adding SOS");
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "adding SOS"));
        for (const RefSos &s : added) pend_.sos.push_back(s);
    }

    // Changes of existing quadratic constraints (deletion, QCRHS, QCSense,
    // QCName), or a new one.
    void op_qconstr_change(int kind, int nq) {
        // The caller passes kinds 5 to 9: deletion, right-hand side, sense, and name for the last
        // two. The changes are recorded by index and not by id, which works because the applied
        // quadratic constraints are not renumbered before the update. The bad draw has no effect
        // on the right-hand side.
        int index = uniform(0, nq - 1), rc = 0;
        bool bad = chance(0.1);
        if (kind == 5) {
            if (bad) index = nq;
            rc = KSMdelqconstrs(model_, 1, &index);
            log("delete qconstr " + std::to_string(index));
            if (bad) return expect_failure(rc, ERR_INDEX_OUT_OF_RANGE, "deleting a qconstr");
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "deleting a qconstr"));
            pend_.del_qcs.insert(index);
        } else if (kind == 6) {
            double v = nice();
            rc = pending_qc_rhs_change(model_, 0, 1, &index, &v);
            log("qc rhs " + std::to_string(index));
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "changing QCRHS"));
            pend_.qc_rhs[index] = v;
        } else if (kind == 7) {
            char s = bad ? '?' : "<=>lg"[uniform(0, 4)];
            rc = pending_qc_sense_change(model_, 0, 1, &index, &s);
            log("qc sense " + std::to_string(index));
            if (bad) return expect_failure(rc, ERR_INVALID_ARGUMENT, "changing QCSense");
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "changing QCSense"));
            pend_.qc_sense[index] = sense_of(s);
        } else {
            bool null_name = false;
            std::string name =
                bad ? long_name(256) : name_arg("q" + std::to_string(uniform(0, 99)), &null_name);
            const char *ptr = null_name && !bad ? nullptr : name.c_str();
            rc = pending_qc_name_change(model_, 0, 1, &index, &ptr);
            log("qc name " + std::to_string(index));
            if (bad) return expect_failure(rc, ERR_INVALID_ARGUMENT, "changing QCName");
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "changing QCName"));
            // The default name carries the constraint's present index, so a null name for index 2
            // is recorded as QC2.
            pend_.qc_name[index] = name.empty() ? "QC" + std::to_string(index) : name;
        }
    }

    void op_qconstrs() {
        const std::vector<int> vars = vis_vars();
        int kind = uniform(0, 9), nq = int(ref_.qcs.size());
        // Half of the draws change an existing constraint if there is one; the rest, and all draws
        // while there is none, add a new one.
        if (kind >= 5 && nq > 0) return op_qconstr_change(kind, nq);
        if (vars.empty()) return;
        std::vector<int> lind, qr, qc;
        std::vector<double> lval, qv;
        for (int t = uniform(0, 3); t > 0; t--) {
            lind.push_back(uniform(0, int(vars.size()) - 1));
            lval.push_back(nice());
        }
        for (int t = uniform(1, 3); t > 0; t--) {
            qr.push_back(uniform(0, int(vars.size()) - 1));
            qc.push_back(uniform(0, int(vars.size()) - 1));
            qv.push_back(nice());
        }
        if (chance(0.2)) {  // an exact cancellation: the term vanishes
            // Repeats the first term with its factors swapped and its sign reversed. If it was the
            // only term drawn, the quadratic part ends up empty, which both sides must cope with.
            qr.push_back(qc[0]);
            qc.push_back(qr[0]);
            qv.push_back(-qv[0]);
        }
        char sense = "<=>L"[uniform(0, 3)];
        double rhs = nice();
        bool null_name = false;
        std::string name = name_arg("qc" + std::to_string(uniform(0, 999)), &null_name);
        Defect bad = defect(0.12, {NAN_VALUE, BAD_INDEX, BAD_CHAR, LONG_NAME, NAN_SIDE});
        if (bad == NAN_VALUE) {
            lind.push_back(0);
            lval.push_back(NaN);
        }
        if (bad == BAD_INDEX) qr.back() = int(vars.size());
        if (bad == BAD_CHAR) sense = 'q';
        if (bad == LONG_NAME) {
            name = long_name(256);
            null_name = false;
        }
        if (bad == NAN_SIDE) rhs = NaN;
        int rc = KSMaddqconstr(model_, int(lind.size()), lind.data(), lval.data(), int(qr.size()),
                               qr.data(), qc.data(), qv.data(), sense, rhs,
                               null_name ? nullptr : name.c_str());
        log("add qconstr, defect " + std::to_string(bad));
        if (bad != NONE) return expect_failure(rc, defect_code(bad), "adding a qconstr");
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "adding a qconstr"));
        RefQc q;
        q.sense = sense_of(sense);
        q.rhs = rhs;
        q.name = name;  // none when not given
        // Repeated variables add up. ordered() maps both orders of a pair to one key, so 1.5 on
        // (2, 5) and -1.5 on (5, 2) meet, give exactly 0 and are removed by drop_zeros.
        for (size_t t = 0; t < lind.size(); t++) q.lin[vars[size_t(lind[t])]] += lval[t];
        for (size_t t = 0; t < qr.size(); t++)
            q.quad[ordered(vars[size_t(qr[t])], vars[size_t(qc[t])])] += qv[t];
        drop_zeros(q.lin);
        drop_zeros(q.quad);
        // There is no mode_refused() check here, nor for SOS and general constraints: these adders
        // are expected to succeed even after UpdateMode was raised under a valid record.
        pend_.qcs.push_back(q);
    }

    void op_genconstrs() {
        const std::vector<int> vars = vis_vars();
        const int ng = int(ref_.gens.size()), nv = int(vars.size());
        if (chance(0.25) && ng > 0) {
            bool bad = chance(0.1);
            int index = bad ? ng + uniform(0, 2) : uniform(0, ng - 1);
            int rc = KSMdelgenconstrs(model_, 1, &index);
            log("delete genconstr " + std::to_string(index));
            if (bad) return expect_failure(rc, ERR_INDEX_OUT_OF_RANGE, "deleting a genconstr");
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "deleting a genconstr"));
            pend_.del_gens.insert(index);
            return;
        }
        // Three variables are needed for three distinct picks. At most six constraints, applied
        // and pending together, are kept, since each of them ties down variables that op_del_vars
        // then mostly has to avoid. Those marked for deletion still count.
        if (nv < 3 || ng + int(pend_.gens.size()) >= 6) return;
        static const int types[] = {GENCONSTR_MAX, GENCONSTR_MIN, GENCONSTR_ABS,
                                    GENCONSTR_AND, GENCONSTR_OR,  GENCONSTR_INDICATOR};
        RefGen g;
        g.type = types[uniform(0, 5)];
        const bool indicator = g.type == GENCONSTR_INDICATOR;
        std::vector<int> picks = distinct(nv, 3);
        int res = picks[0];
        std::vector<int> operands = {picks[1], picks[2]};
        std::vector<double> coefs = {nice(), nice()};
        // The huge constants have the sign that leaves the maximum or minimum unaffected: -1e25
        // for MAX and 1e25 for the other types. Types without a constant ignore the value.
        double constant = chance(0.3) ? (g.type == GENCONSTR_MAX ? -1e25 : 1e25) : nice();
        int binval = uniform(0, 1);
        char sense = "<=>"[uniform(0, 2)];
        double rhs = nice();
        bool null_name = chance(0.3);
        std::string name = "gc" + std::to_string(uniform(0, 999));
        // Indicators also refuse repeated terms (10018), an indicator value
        // other than 0 and 1 (10008) and a bad sense; MAX, MIN and
        // indicators refuse NaN values.
        Defect bad =
            defect(0.12, {BAD_INDEX, NAN_VALUE, LONG_NAME, BAD_CHAR, DUP_INDEX, BAD_VALUE});
        if ((!indicator && (bad == BAD_CHAR || bad == DUP_INDEX || bad == BAD_VALUE)) ||
            (bad == NAN_VALUE && !indicator && g.type != GENCONSTR_MAX && g.type != GENCONSTR_MIN))
            bad = NONE;
        // Spoils operand 1 and not operand 0, because ABS takes operand 1 as its argument and does
        // not use operand 0. A bad operand 0 would make the ABS call succeed where a failure is
        // expected.
        if (bad == BAD_INDEX) (chance(0.5) ? res : operands[1]) = chance(0.5) ? nv : -1;
        if (bad == LONG_NAME) {
            name = long_name(256);
            null_name = false;
        }
        if (bad == NAN_VALUE) (indicator ? rhs : constant) = NaN;
        if (bad == BAD_CHAR) sense = '#';
        if (bad == DUP_INDEX) operands[1] = operands[0];
        if (bad == BAD_VALUE) binval = 2;
        const char *nm = null_name ? nullptr : name.c_str();
        int rc = 0;
        switch (g.type) {
        case GENCONSTR_MAX:
            rc = KSMaddgenconstrMax(model_, nm, res, 2, operands.data(), constant);
            break;
        case GENCONSTR_MIN:
            rc = KSMaddgenconstrMin(model_, nm, res, 2, operands.data(), constant);
            break;
        case GENCONSTR_ABS: rc = KSMaddgenconstrAbs(model_, nm, res, operands[1]); break;
        case GENCONSTR_AND: rc = KSMaddgenconstrAnd(model_, nm, res, 2, operands.data()); break;
        case GENCONSTR_OR: rc = KSMaddgenconstrOr(model_, nm, res, 2, operands.data()); break;
        default:
            rc = KSMaddgenconstrIndicator(model_, nm, res, binval, 2, operands.data(), coefs.data(),
                                          sense, rhs);
            break;
        }
        log("add genconstr type " + std::to_string(g.type) + ", defect " + std::to_string(bad));
        if (bad != NONE) return expect_failure(rc, defect_code(bad), "adding a genconstr");
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "adding a genconstr"));
        // The default name counts the applied and the pending general constraints before this one
        // is added: with 2 applied and 1 pending it is GC3. The count must be read before the push
        // below.
        g.name = null_name ? "GC" + std::to_string(ng + int(pend_.gens.size())) : name;
        // Translated after the failure check, since a bad index would read outside vars.
        const int r = vars[size_t(res)], a = vars[size_t(operands[0])],
                  b = vars[size_t(operands[1])];
        if (g.type == GENCONSTR_ABS) {
            g.resvar = r;
            g.argvar = b;
        } else if (indicator) {
            g.binvar = r;
            g.binval = binval;
            g.vars = {a, b};
            g.coefs = coefs;
            g.sense = sense;
            g.rhs = rhs;
        } else {
            g.resvar = r;
            g.vars = {a, b};
            // A constant of -1e25 is recorded as -INF_BOUND for MAX, and 1e25 as INF_BOUND for
            // MIN. AND and OR leave g.constant at its initial value.
            if (g.type == GENCONSTR_MAX)
                g.constant = constant <= -HUGE_VALUE ? -INF_BOUND : constant;
            if (g.type == GENCONSTR_MIN) g.constant = constant >= HUGE_VALUE ? INF_BOUND : constant;
        }
        pend_.gens.push_back(g);
    }

    // ---- Piecewise-linear objectives, nonlinear constraints, scenarios ----

    // Points of one variable: two to four, x ascending in steps of at least
    // 0.5, and sometimes points the update refuses (x not ascending, one x
    // only) or refuses depending on the bounds (a short first or last
    // piece) or on ModelSense (a y beyond 1e30, stored as +-1e30: a
    // forbidden stretch in one sense, refused in the other).  A NaN fails
    // the setter.
    void op_pwl() {
        const std::vector<int> vars = vis_vars();
        if (vars.empty()) return;
        const int j = uniform(0, int(vars.size()) - 1), n = uniform(2, 4);
        std::vector<double> x, y;
        // Starts between -6 and 2 and advances by 0.5 to 2 for each point, so the points are in
        // order until one of the shapes below disturbs them.
        for (double at = 0.5 * uniform(-12, 4); int(x.size()) < n; at += 0.5 * uniform(1, 4)) {
            x.push_back(at);
            y.push_back(nice());
        }
        const int shape = uniform(0, 19);
        // Five of the twenty shapes alter the points and the others leave them regular. The setter
        // is expected to accept all of these; it is the update that may fail, and ref_update has
        // to predict this together with the message. With two points, shapes 2 and 3 both shorten
        // the single piece.
        if (shape == 0) std::swap(x[0], x[1]);
        if (shape == 1) x.assign(x.size(), x[0]);
        if (shape == 2) x[1] = x[0] + 1e-8;
        if (shape == 3) x[size_t(n - 2)] = x[size_t(n - 1)] - 1e-8;
        if (shape == 4) y[size_t(uniform(0, n - 1))] = chance(0.5) ? 1e35 : -1e35;
        const bool bad = chance(0.04);
        if (bad) y[0] = NaN;
        int rc = KSMsetpwlobj(model_, j, n, x.data(), y.data());
        log("pwl points of var " + std::to_string(j) + ", shape " + std::to_string(shape) +
            (bad ? " (NaN)" : ""));
        if (bad) return expect_failure(rc, ERR_INVALID_ARGUMENT, "setting PWL points");
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "setting PWL points"));
        for (double &v : y) v = std::max(-1e30, std::min(1e30, v));
        // Replaces earlier pending points of the variable and removes its pending coefficient.
        // op_change and op_setobjective do the reverse, so whichever call came last decides the
        // objective of the variable.
        pend_.pwl[vars[size_t(j)]] = {x, y};
        pend_.obj.erase(vars[size_t(j)]);
    }

    // sin(x_a), or x_a * x_b, as three node arrays.
    struct NlArrays {
        std::vector<int> op, parent;
        std::vector<double> data;
    };
    // Node 0 is the operator, with parent -1 and data -1; every column adds a variable node below
    // it. Columns 4 and 7 give the parents -1, 0, 0 and the data -1, 4, 7. The column list must
    // not be empty.
    static NlArrays nl_arrays(const std::vector<int> &columns) {
        NlArrays e;
        e.op = {columns.size() == 1 ? NL_OP_SIN : NL_OP_MULTIPLY};
        e.parent = {-1};
        e.data = {-1};
        for (int c : columns) {
            e.op.push_back(NL_OP_VARIABLE);
            e.parent.push_back(0);
            e.data.push_back(c);
        }
        return e;
    }

    // Adds or deletes a nonlinear constraint, or sets or deletes the
    // nonlinear objective term.  An index out of range or a bad sense fails
    // the call.
    void op_nl() {
        // Kinds 0 and 1 delete a constraint, 2 deletes the objective term, 3 sets it and the rest
        // add a constraint, as do 0 and 1 when no constraint has been applied yet.
        const std::vector<int> vars = vis_vars();
        const int nv = int(vars.size()), existing = int(ref_.nls.size());
        const int kind = uniform(0, 9);
        if (kind <= 1 && existing > 0) {
            const bool bad = chance(0.1);
            int index = bad ? existing : uniform(0, existing - 1);
            int rc = KSMdelnlconstrs(model_, 1, &index);
            log("delete nl constr " + std::to_string(index));
            if (bad) return expect_failure(rc, ERR_INDEX_OUT_OF_RANGE, "deleting an NL constr");
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "deleting an NL constr"));
            pend_.del_nls.insert(index);
            return;
        }
        if (kind == 2) {
            int rc = KSMdelnlobj(model_);
            log("delete nl objective");
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "deleting the NL objective"));
            // Records a deletion as -1 and a new term as 1, each replacing what was pending
            // before, so the last call decides. The variables are emptied too, or
            // used_by_constraint() would go on treating them as used.
            pend_.nl_obj = -1;
            pend_.nl_obj_vars.clear();
            return;
        }
        if (nv == 0) return;
        std::vector<int> columns = distinct(nv, uniform(1, 2));
        if (kind == 3) {
            NlArrays e = nl_arrays(columns);
            int rc = KSMsetnlobj(model_, int(e.op.size()), e.op.data(), e.data.data(),
                                 e.parent.data());
            log("nl objective");
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "setting the NL objective"));
            pend_.nl_obj = 1;
            pend_.nl_obj_vars.clear();
            for (int c : columns) pend_.nl_obj_vars.push_back(vars[size_t(c)]);
            return;
        }
        Defect bad = defect(0.1, {BAD_INDEX, BAD_CHAR});
        // The defect is put into a copy, so columns keeps the valid positions that are translated
        // to ids after a success.
        std::vector<int> given = columns;
        if (bad == BAD_INDEX) given.back() = nv;
        NlArrays e = nl_arrays(given);
        RefNl x;
        x.sense = bad == BAD_CHAR ? '#' : "<=>"[uniform(0, 2)];
        x.rhs = nice();
        const bool null_name = chance(0.3);
        x.name = null_name ? "NLC" + std::to_string(existing + int(pend_.nls.size()))
                           : "nl" + std::to_string(uniform(0, 999));
        int rc = KSMaddnlconstr(model_, int(e.op.size()), e.op.data(), e.data.data(),
                                e.parent.data(), x.sense, x.rhs,
                                null_name ? nullptr : x.name.c_str());
        log("add nl constr, defect " + std::to_string(bad));
        if (bad != NONE) return expect_failure(rc, defect_code(bad), "adding an NL constr");
        // Adding a nonlinear constraint is refused after a raised UpdateMode, like adding
        // variables and linear rows. Its default name comes from the current counts and not from a
        // running counter, so a refused call uses up no number.
        if (mode_refused()) return expect_failure(rc, ERR_UPDATEMODE_CHANGE, "adding an NL constr");
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "adding an NL constr"));
        for (int c : columns) x.vars.push_back(vars[size_t(c)]);
        pend_.nls.push_back(x);
    }

    // A value of a ScenN attribute as the setter stores it.
    static double scenario_value(int store, double v) {
        // Tested first, because the base value is a marker and must come back unchanged instead of
        // being treated as a large number. Of the other draws, -1e150 becomes -INF_BOUND as a
        // bound, while as an objective or right-hand side value it goes through clamp100.
        if (v == SCENARIO_BASE_VALUE) return v;
        if (store == SCEN_LB || store == SCEN_UB)
            return v >= 1e20 ? INF_BOUND : v <= -1e20 ? -INF_BOUND : v;
        return clamp100(v);
    }

    // NumScenarios, or values or the name of one scenario.  Values go to
    // variables and constraints of the model data only: the indices of a
    // scenario change outlive a failing edit call, pending additions do not.
    void op_scenario() {
        // A pending change of the count is already in force for later scenario calls, so scenario
        // numbers are drawn from it; without one the applied scenarios count.
        const int count = scen_.record ? scen_.count : int(ref_.scens.size());
        if (count == 0 || chance(0.2)) {
            const int n = uniform(0, 3);
            int rc = KSMsetintattr(model_, "NumScenarios", n);
            log("NumScenarios " + std::to_string(n));
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "setting NumScenarios"));
            scen_.record = true;
            scen_.count = n;
            // Pending changes of the scenarios past the count are dropped.
            scen_.changes.erase(scen_.changes.lower_bound(n), scen_.changes.end());
            return;
        }
        const int s = uniform(0, count - 1);
        // The ScenN attributes act on the scenario selected by this parameter, so it has to be set
        // before any of them. It stays selected until a later step changes it.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model_), "ScenarioNumber", s), 0);
        if (!scen_.record) {
            scen_.record = true;
            scen_.count = count;
        }
        if (chance(0.2)) {
            const std::string name = chance(0.2) ? "" : "s" + std::to_string(uniform(0, 99));
            int rc = KSMsetstrattr(model_, "ScenNName", name.c_str());
            log("ScenNName of scenario " + std::to_string(s));
            ASSERT_NO_FATAL_FAILURE(expect_success(rc, "setting ScenNName"));
            scen_.changes[s].named = true;
            scen_.changes[s].name = name;
            return;
        }
        static const char *const attrs[SCEN_NUM_STORES] = {"ScenNLB", "ScenNUB", "ScenNObj",
                                                           "ScenNRHS"};
        const int store = uniform(0, SCEN_NUM_STORES - 1);
        // Uses the applied elements and not vis_vars() or vis_rows(), so the recorded ids exist
        // whatever happens to the pending additions.
        const std::vector<int> ids = store == SCEN_RHS ? ids_of(ref_.rows) : ids_of(ref_.vars);
        if (ids.empty()) return;
        std::vector<int> ind = distinct(int(ids.size()), uniform(1, 3));
        std::vector<double> values;
        for (size_t k = 0; k < ind.size(); k++) {
            int v = uniform(0, 9);
            values.push_back(v == 0   ? SCENARIO_BASE_VALUE
                             : v == 1 ? 1e25
                             : v == 2 ? -1e150
                                      : nice());
        }
        int rc =
            KSMsetdblattrlist(model_, attrs[store], int(ind.size()), ind.data(), values.data());
        log(std::string(attrs[store]) + " of scenario " + std::to_string(s));
        ASSERT_NO_FATAL_FAILURE(expect_success(rc, "setting scenario values"));
        for (size_t k = 0; k < ind.size(); k++)
            scen_.changes[s].values[store][ids[size_t(ind[k])]] =
                scenario_value(store, values[k]);
    }

    // ---- The update ----

    void do_update() {
        std::string message;
        // With nothing pending the update applies nothing, so the SOS
        // IIS-force values and scenario changes that survived a failing edit
        // wait for the next.
        const bool valid = pend_.valid;
        // The record is reset so that nothing left from before can reach the next one. scen_ and
        // sos_iis_ are not part of it and keep their contents.
        if (!valid) pend_ = RefPending{};
        // The reference runs first and yields the code and the message the library must give. The
        // id counter is passed by address, so that a variable that first appears at the update can
        // take an id from the same sequence as the others. With no valid record the library must
        // return 0.
        int expected =
            valid ? ref_update(&ref_, pend_, sos_iis_, scen_, &next_var_id_, &message) : 0;
        int rc = KSMupdatemodel(model_);
        log("update (expected " + std::to_string(expected) + ")");
        pend_ = RefPending{};
        // A failing update discards these two as well, so the condition is whether there was a
        // record and not whether the update succeeded. Clearing them without a record would lose
        // values that the library still holds.
        if (valid) {
            sos_iis_.clear();
            scen_ = RefScenarioPending{};
        }
        if (expected == 0) {
            ASSERT_EQ(rc, 0) << KSMgetmerrormsg(model_) << "\n" << context();
            EXPECT_STREQ(KSMgetmerrormsg(model_), "");
            updates_ok_++;
        } else {
            ASSERT_EQ(rc, expected) << KSMgetmerrormsg(model_) << "\n" << context();
            // The text has to match exactly, which also shows that the library stopped at the same
            // cause as the reference when several were pending. After a failure the pending
            // pointer must be null, a stricter demand than after a failing edit, where a record
            // without its valid flag is enough.
            ASSERT_EQ(KSMgetmerrormsg(model_), message) << context();
            ASSERT_EQ(model_->pending, nullptr) << context();
            ASSERT_EQ(model_->status, 0);
            updates_failed_++;
        }
        ASSERT_NO_FATAL_FAILURE(expect_matches("after the update"));
        if (expected != 0) {
            // Nothing is left to apply.
            ASSERT_EQ(KSMupdatemodel(model_), 0) << context();
            ASSERT_NO_FATAL_FAILURE(expect_matches("after the update following a failure"));
        }
        // Right after an update no record is valid, so this change of mode cannot cause a refusal
        // and whole stretches of edits run under the new mode. The toggles drawn in step() can
        // fall in the middle of a record.
        if (chance(0.1)) {
            ASSERT_NO_FATAL_FAILURE(op_toggle_mode());
        }
        // Raises the counters again from time to time, so that limits reached early in the run are
        // approached more than once.
        if (cfg_.pool_pressure && chance(0.1)) press_pools();
    }

    // ---- Comparing the model data with the reference ----

    void expect_matches(const std::string &when) {
        // An empty string means agreement, otherwise it describes a difference. Comparing it with
        // "" makes that description part of the failure output.
        std::string diff = compare_model(model_, ref_);
        ASSERT_EQ(diff, "") << when << "\n" << context();
    }

    RunConfig cfg_;
    // The single source of randomness of the run, shared by all helpers.
    std::mt19937 rng_;
    KSMenv *env_ = nullptr;
    KSMmodel *model_ = nullptr;
    int op_ = 0;
    // Follows the UpdateMode parameter of the model; load() overwrites the initial value. It may
    // differ from pend_.mode, the value at the time the record was opened.
    int mode_ = 1;
    // The next free ids. They are unrelated to the current sizes and to the default-name counters
    // below, which may run ahead of them or fall behind.
    int next_var_id_ = 0, next_row_id_ = 0;
    int var_names_ = 0, constr_names_ = 0;  // default-name counters of the adders
    int updates_ok_ = 0, updates_failed_ = 0;
    // The applied state, what the model data must read as at any moment. It is filled by load()
    // and afterwards changed only through ref_update.
    RefModel ref_;
    // The edits since the last update or failing edit. While its valid flag is off, the visible
    // elements are taken from ref_.
    RefPending pend_;
    // Pending IISSOSForce values by SOS index: unlike every other pending
    // edit they survive a failing edit call.
    std::map<int, int> sos_iis_;
    // Pending scenario changes, which survive a failing edit call too.
    RefScenarioPending scen_;
    std::deque<std::string> history_;
};

class UpdateRandomTest : public ::testing::TestWithParam<RunConfig> {};

TEST_P(UpdateRandomTest, ModelAgreesWithReference) {
    // A fatal failure ends run() but not this body, so the check of the counters still follows;
    // the fuzzer frees the model and environment when it goes out of scope.
    UpdateFuzzer fuzzer(GetParam());
    fuzzer.run();
    // A run in which most updates failed would test little.
    EXPECT_GT(fuzzer.updates_ok(), 2 * fuzzer.updates_failed());
}

// Both start modes appear with and without pool pressure. The reflected run exists for mode 1
// alone, though its toggles also bring it to mode 0. Pool pressure stays off there, since that
// flag is the fourth value and reflection the fifth.
INSTANTIATE_TEST_SUITE_P(Seeds, UpdateRandomTest,
                         ::testing::Values(RunConfig{1, 1, 800, false}, RunConfig{2, 0, 800, false},
                                           RunConfig{314159, 1, 800, true},
                                           RunConfig{2718281, 0, 800, true},
                                           RunConfig{99991, 1, 800, false},
                                           RunConfig{4242, 0, 800, false},
                                           RunConfig{777, 1, 800, false, true}),
                         [](const ::testing::TestParamInfo<RunConfig> &info) {
                             // Test names must be unique and may hold letters, digits and
                             // underscores. Pool pressure is not shown, so two configurations that
                             // differ in that flag alone would clash; different seeds avoid this.
                             return "seed" + std::to_string(info.param.seed) + "_mode" +
                                    std::to_string(info.param.update_mode) +
                                    (info.param.reflected ? "_reflected" : "");
                         });

}  // namespace
