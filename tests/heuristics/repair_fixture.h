// Small models described by hand, a search over each with a root node
// whose relaxation the test sets (status, point, fractional columns), and
// an independent feasibility check of a point against the description.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/root_fixture.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"

// cols and coefs run in parallel, one entry per term. The sense is '<', '>' or '=', and
// hand_violation reads anything other than '>' as having an upper side and anything other than '<'
// as having a lower side, so '=' gets both.
struct HandRow {
    std::vector<int> cols;
    std::vector<double> coefs;
    char sense;
    double rhs;
};

struct HandSos {
    // The number of neighbouring positions that may be non-zero: 1 or 2 in these tests.
    int type;
    // Column indices in set order. Adjacency is judged by position in this list, not by column
    // number.
    std::vector<int> members;
};

// A quadratic constraint: linear part, terms qval * x[qrow] * x[qcol].
struct HandQuad {
    // The linear part, parallel to coefs. The three q vectors are parallel to each other and may
    // differ from it in length.
    std::vector<int> cols;
    std::vector<double> coefs;
    std::vector<int> qrow;
    std::vector<int> qcol;
    std::vector<double> qval;
    char sense;
    double rhs;
};

struct HandModel {
    // One type character per column, 'C' for continuous. Its length is the number of columns, so
    // lb, ub and obj must have as many entries.
    std::string types;
    std::vector<double> lb;
    std::vector<double> ub;
    std::vector<double> obj;
    std::vector<HandRow> rows;
    std::vector<HandSos> sos;
    // The default lets the braced models leave this member out when they have no quadratic
    // constraint.
    std::vector<HandQuad> quads = {};
};

// The activity of a quadratic constraint at x.
inline double hand_quad_activity(const HandQuad &q, const double *x) {
    double act = 0.0;
    for (size_t k = 0; k < q.cols.size(); k++) act += q.coefs[k] * x[q.cols[k]];
    // Each entry counts once, with no doubling for off-diagonal pairs: x0^2 + x1 at (1.6, 0.3)
    // gives 0.3 + 2.56 = 2.86.
    for (size_t k = 0; k < q.qrow.size(); k++) act += q.qval[k] * x[q.qrow[k]] * x[q.qcol[k]];
    return act;
}

inline MipBuilder hand_builder(const HandModel &m) {
    // The description is captured by value, so the builder stays usable after the caller's model
    // is gone. The first non-zero return code ends all the loops and skips the update, and it is
    // what the builder returns.
    return [m](KSMenv *env, const char *name, KSMmodel **out) {
        const int n = static_cast<int>(m.types.size());
        std::vector<double> obj = m.obj, lb = m.lb, ub = m.ub;
        std::vector<char> vtype(m.types.begin(), m.types.end());
        int rc = KSMnewmodel(env, out, name, n, obj.data(), lb.data(), ub.data(), vtype.data(),
                             nullptr);
        for (size_t r = 0; rc == 0 && r < m.rows.size(); r++) {
            std::vector<int> ind = m.rows[r].cols;
            std::vector<double> val = m.rows[r].coefs;
            rc = KSMaddconstr(*out, static_cast<int>(ind.size()), ind.data(), val.data(),
                              m.rows[r].sense, m.rows[r].rhs, nullptr);
        }
        for (size_t s = 0; rc == 0 && s < m.sos.size(); s++) {
            std::vector<int> ind = m.sos[s].members;
            std::vector<double> wt;
            // Weights 1, 2, 3 and so on rise with the position, which keeps the set's order the
            // same as the member order hand_violation checks.
            for (size_t k = 0; k < ind.size(); k++) wt.push_back(k + 1.0);
            const int type = m.sos[s].type, beg = 0;
            rc = KSMaddsos(*out, 1, static_cast<int>(ind.size()), &type, &beg, ind.data(),
                           wt.data());
        }
        for (size_t q = 0; rc == 0 && q < m.quads.size(); q++) {
            HandQuad c = m.quads[q];
            rc = KSMaddqconstr(*out, static_cast<int>(c.cols.size()), c.cols.data(),
                               c.coefs.data(), static_cast<int>(c.qrow.size()), c.qrow.data(),
                               c.qcol.data(), c.qval.data(), c.sense, c.rhs, nullptr);
        }
        if (rc == 0) rc = KSMupdatemodel(*out);
        return rc;
    };
}

// The first violation of x against the description (bounds, integrality,
// rows, SOS) with tolerance tol; empty when x satisfies it.
inline std::string hand_violation(const HandModel &m, const double *x, double tol = 1e-6) {
    std::ostringstream why;
    const int n = static_cast<int>(m.types.size());
    for (int j = 0; j < n; j++) {
        // The tolerance is absolute here and in every later check, not scaled by the size of the
        // bound or right-hand side.
        if (x[j] < m.lb[j] - tol || x[j] > m.ub[j] + tol) {
            why << "x" << j << " = " << x[j] << " outside its bounds";
            return why.str();
        }
        if (m.types[j] != 'C' && std::fabs(x[j] - std::round(x[j])) > tol) {
            why << "x" << j << " = " << x[j] << " not integral";
            return why.str();
        }
    }
    for (size_t r = 0; r < m.rows.size(); r++) {
        double act = 0.0;
        for (size_t k = 0; k < m.rows[r].cols.size(); k++)
            act += m.rows[r].coefs[k] * x[m.rows[r].cols[k]];
        const char s = m.rows[r].sense;
        const double rhs = m.rows[r].rhs;
        // An equality fails on either side. With '<' and 1.2, activity 2 at (1, 1) fails the first
        // half, while a low activity never matters.
        if ((s != '>' && act > rhs + tol) || (s != '<' && act < rhs - tol)) {
            why << "row " << r << " activity " << act << " " << s << " " << rhs;
            return why.str();
        }
    }
    for (size_t q = 0; q < m.quads.size(); q++) {
        const double act = hand_quad_activity(m.quads[q], x);
        const char s = m.quads[q].sense;
        const double rhs = m.quads[q].rhs;
        if ((s != '>' && act > rhs + tol) || (s != '<' && act < rhs - tol)) {
            why << "quadratic constraint " << q << " activity " << act << " " << s << " " << rhs;
            return why.str();
        }
    }
    for (size_t s = 0; s < m.sos.size(); s++) {
        // Positions of the outermost non-zero members; both stay -1 when all members are zero,
        // which satisfies any set.
        int first = -1, last = -1;
        const std::vector<int> &mem = m.sos[s].members;
        for (int p = 0; p < static_cast<int>(mem.size()); p++) {
            if (std::fabs(x[mem[p]]) <= tol) continue;
            if (first < 0) first = p;
            last = p;
        }
        // The span must stay below the type. For type 2, (1, 0, 1, 0) gives 2 - 0 >= 2 and fails,
        // while (1, 1, 0, 0) gives 1 and passes.
        if (first >= 0 && last - first >= m.sos[s].type) {
            why << "SOS " << s << " non-zero at " << first << " and " << last;
            return why.str();
        }
    }
    return "";
}

// The description's objective at x.
inline double hand_objective(const HandModel &m, const double *x) {
    double z = 0.0;
    for (size_t j = 0; j < m.obj.size(); j++) z += m.obj[j] * x[j];
    return z;
}

// A search over the described model whose root relaxation the test sets.
class RepairSearch {
  public:
    RepairSearch(KSMenv *env, const HandModel &m) : model_(m), rs_(env, hand_builder(m)) {}

    // The root's relaxation: status and point (one value per column; the
    // row slacks are computed).  Its fractional columns are those the
    // search's types make integer (the search may type a continuous column
    // integer when the rows imply it), in column order.
    void relax(int32_t status, const std::vector<double> &x, double objective) {
        std::vector<int> fractional;
        // The search's own types are used rather than the description's, because the two can
        // differ.
        const char *types = mip_working_types(search());
        for (size_t j = 0; j < x.size(); j++)
            if (types[j] != 'C' && std::fabs(x[j] - std::round(x[j])) > 1e-5)
                fractional.push_back(static_cast<int>(j));
        MipNodeRecord *rec = rs_.node()->record;
        NodeLpData *lp = rec->lp_data;
        values_ = x;
        for (size_t r = 0; !x.empty() && r < model_.rows.size(); r++) {
            const HandRow &row = model_.rows[r];
            double act = 0.0;
            for (size_t k = 0; k < row.cols.size(); k++) act += row.coefs[k] * x[row.cols[k]];
            // The slack is rhs minus activity for every sense, so a satisfied '>' row has a slack
            // of zero or less. For the row x0 + x1 <= 1.2 at (0.6, 0.4) it is 0.2.
            values_.push_back(row.rhs - act);
        }
        lp->status = status;
        // These pointers lead into values_ and are taken only after the last push_back, since
        // growth could move the storage. An empty x leaves both null, which is how a test sets a
        // node without a point.
        lp->x = x.empty() ? nullptr : values_.data();
        lp->slack = x.empty() ? nullptr : values_.data() + x.size();
        // The extra entry keeps the request above zero when no column is fractional.
        ASSERT_EQ(lp->candidates.reserve(rs_.search_env(), fractional.size() + 1), 0);
        for (size_t k = 0; k < fractional.size(); k++)
            lp->candidates[k] = fractional[k];
        lp->fractional_count = static_cast<int32_t>(fractional.size());
        rec->lp_objective = objective;
        rec->lower_bound = objective;
        // Set whatever the status or point, even when the point is integral and the fractional
        // count is 0.
        rec->state = NODE_FRACTIONAL;
    }

    // The SOS constraints the relaxation lists as violated.
    void list_violated_sos(const std::vector<int> &sets) {
        NodeLpData *lp = rs_.node()->record->lp_data;
        // With an empty list this still reserves one entry and sets the count to 0, which the
        // tests treat as a list naming no set, unlike not calling this method at all.
        ASSERT_EQ(lp->violated_sos.reserve(rs_.search_env(), sets.size() + 1), 0);
        for (size_t k = 0; k < sets.size(); k++) lp->violated_sos[k] = sets[k];
        lp->violated_sos_count = static_cast<int32_t>(sets.size());
    }

    MipSearch *search() { return rs_.search(); }
    MipNode *node() { return rs_.node(); }
    WorkCounter *work() { return rs_.work(); }
    const HandModel &model() const { return model_; }

    // The incumbent, empty when the search has none.
    std::vector<double> incumbent() {
        const double *x = mip_incumbent_x(search());
        // A pointer alone is not taken as an incumbent: the pool's best objective must also be
        // below 1e100. The values are copied out, so the result outlives the search.
        if (x == nullptr || !(mip_pool_best_obj(search()) < 1e100)) return {};
        return std::vector<double>(x, x + model_.types.size());
    }

  private:
    HandModel model_;
    RootSearch rs_;
    // Backs the relaxation's x and slack, the point first and then one slack per linear row. It
    // must stay unchanged while a heuristic reads the node; another relax call refills it and sets
    // the pointers again.
    std::vector<double> values_;
};
