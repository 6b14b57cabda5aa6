// Hand-made infeasible models for the deletion passes of the MIP-based
// IIS: the working state of one computation over a loaded model, its
// current set started as every element that may take part, and the checks
// of a result by the subset test itself.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/iis_result.h"
#include "model/model.h"
#include "optimize/iis/iis_work.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

constexpr double IIS_INF = 1e100;

// Columns with their types and bounds, and dense rows.
struct HandModel {
    std::vector<char> vtype;
    std::vector<double> lb, ub;
    std::vector<std::vector<double>> a;  // [row][column]
    std::string sense;
    std::vector<double> rhs;
};

inline void load_hand_model(KSMenv *env, const HandModel &h, KSMmodel **model) {
    const int n = int(h.vtype.size()), m = int(h.a.size());
    std::vector<int> beg(static_cast<size_t>(n)), len(static_cast<size_t>(n)), ind;
    std::vector<double> val, obj(size_t(n) + 1, 0.0);
    for (int j = 0; j < n; j++) {
        beg[size_t(j)] = int(ind.size());
        for (int i = 0; i < m; i++) {
            const double v = h.a[size_t(i)][size_t(j)];
            if (v == 0.0) continue;
            ind.push_back(i);
            val.push_back(v);
        }
        len[size_t(j)] = int(ind.size()) - beg[size_t(j)];
    }
    ind.push_back(0);
    val.push_back(0.0);
    std::string sense = h.sense;
    std::vector<char> vtype = h.vtype;
    std::vector<double> lb = h.lb, ub = h.ub, rhs = h.rhs;
    ASSERT_EQ(KSMloadmodel(env, model, "iis", n, m, 1, 0.0, obj.data(), sense.data(), rhs.data(),
                           beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(),
                           vtype.data(), nullptr, nullptr),
              0)
        << KSMgeterrormsg(env);
}

// One row over n columns: coefficients at the given columns.
inline std::vector<double> hand_row(int n, std::initializer_list<std::pair<int, double>> terms) {
    std::vector<double> row(size_t(n), 0.0);
    for (const auto &t : terms) row[size_t(t.first)] = t.second;
    return row;
}

// The bit of a bound element: a binary's bounds 0 and 1 belong to its
// type, every other finite bound may take part.
inline int32_t candidate_bits(char type, double lb, double ub, double ft) {
    int32_t bits = 0;
    if (lb > ft || (type != 'B' && lb > -1e30)) bits |= 1;
    if (ub < 1.0 - ft || (type != 'B' && ub < 1e30)) bits |= 2;
    return bits;
}

class IisPassesFixture : public QuietEnvTest {
protected:
    explicit IisPassesFixture(int threads) : QuietEnvTest(threads) {}

    void TearDown() override {
        work.reset();
        QuietEnvTest::TearDown();
    }

    // Loads h and makes the working state as the driver hands it to the
    // passes: the random stream restarted from Seed, a new counter, every
    // candidate element in the set and nothing confirmed.
    void start(const HandModel &h) {
        work.reset();
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(load_hand_model(env, h, &model));
        model_set_seed(model, 233, nullptr);
        work_counter_init(&counter, 1);
        work = std::make_unique<IisWork>();
        ASSERT_EQ(iis_work_make(model, &counter, work.get()), 0);
        const IisElementCounts c = work->counts;
        ASSERT_EQ(iis_result_make(model->env, c.total, &model->iis_result), 0);
        const double ft = model->env->pv.FeasibilityTol;
        for (int64_t j = 0; j < c.n; j++)
            set()[j] = candidate_bits(h.vtype[size_t(j)], h.lb[size_t(j)], h.ub[size_t(j)], ft);
        for (int64_t p = c.n; p < c.total; p++) set()[p] = 1;
    }

    int32_t *set() { return model->iis_result->membership; }
    int32_t *confirmed() { return work->arrays.confirmed.data(); }
    int64_t n() const { return work->counts.n; }

    std::vector<int32_t> members() {
        return std::vector<int32_t>(set(), set() + work->counts.total);
    }

    // The status of the subset test of subset less one excluded element.
    int subset_status(const int32_t *subset, int64_t exclude) {
        IisSubsetTest t{subset, exclude, 0, 0, 1e100, 0, nullptr};
        IisSubsetOutcome o;
        EXPECT_EQ(iis_check_subset(model, &t, &o, nullptr), 0) << KSMgetmerrormsg(model);
        return o.status;
    }

    // The current set is infeasible, and feasible without any one of its
    // elements.
    void expect_irreducible() {
        const std::vector<int32_t> s = members();
        EXPECT_EQ(subset_status(s.data(), -1), KSM_INFEASIBLE);
        for (int64_t j = 0; j < n(); j++) {
            if (s[size_t(j)] & 1) {
                EXPECT_EQ(subset_status(s.data(), iis_leave_out_lower(j)), KSM_OPTIMAL)
                    << "lower bound " << j;
            }
            if (s[size_t(j)] & 2) {
                EXPECT_EQ(subset_status(s.data(), iis_leave_out_upper(n(), j)), KSM_OPTIMAL)
                    << "upper bound " << j;
            }
        }
        for (int64_t p = n(); p < int64_t(s.size()); p++) {
            if (s[size_t(p)] != 0) {
                EXPECT_EQ(subset_status(s.data(), iis_leave_out_constraint(n(), p)), KSM_OPTIMAL)
                    << "constraint " << p - n();
            }
        }
    }

    std::unique_ptr<IisWork> work;
    WorkCounter counter{};
};

// The element array of a known IIS: bound bits per column, then the member
// rows.
inline std::vector<int32_t> known_iis(const std::vector<int32_t> &bounds,
                                      const std::vector<int> &rows, int m) {
    std::vector<int32_t> s = bounds;
    s.resize(bounds.size() + size_t(m), 0);
    for (int r : rows) s[bounds.size() + size_t(r)] = 1;
    return s;
}

// ---- The models ----

// b1 + b2 <= 0 and b1 + b2 + b3 >= 2 over binaries: both rows, no bounds.
inline HandModel two_binary_rows() {
    return {{'B', 'B', 'B'},
            {0, 0, 0},
            {1, 1, 1},
            {{1, 1, 0}, {1, 1, 1}},
            "<>",
            {0, 2}};
}

// b_i + b_{i+1} = 1 around an odd cycle of binaries: feasible as a linear
// program, not in integers, and every row is needed.
inline HandModel odd_cycle(int length) {
    HandModel h;
    h.vtype.assign(size_t(length), 'B');
    h.lb.assign(size_t(length), 0.0);
    h.ub.assign(size_t(length), 1.0);
    for (int i = 0; i < length; i++) {
        h.a.push_back(hand_row(length, {{i, 1.0}, {(i + 1) % length, 1.0}}));
        h.sense += '=';
        h.rhs.push_back(1.0);
    }
    return h;
}

// n columns of type vtype in [0, 10], but x0 and x1 in [0, ub01], and the
// one row x0 + x1 >= rhs.
inline HandModel pair_row_among_columns(int n, char vtype, double ub01, double rhs) {
    HandModel h;
    h.vtype.assign(size_t(n), vtype);
    h.lb.assign(size_t(n), 0.0);
    h.ub.assign(size_t(n), 10.0);
    h.ub[0] = h.ub[1] = ub01;
    h.a.push_back(hand_row(n, {{0, 1.0}, {1, 1.0}}));
    h.sense += '>';
    h.rhs.push_back(rhs);
    return h;
}

// Integers z0, z1 in [0, 4] with z0 + z1 >= 9 (the row and both upper
// bounds), and `extra` integers x_k in [0, 10] each in a row x_k + z0 <= 30
// that nothing needs.
inline HandModel capacity_with_slack_rows(int extra) {
    const int n = 2 + extra;
    HandModel h = pair_row_among_columns(n, 'I', 4.0, 9.0);
    for (int k = 0; k < extra; k++) {
        h.a.push_back(hand_row(n, {{2 + k, 1.0}, {0, 1.0}}));
        h.sense += '<';
        h.rhs.push_back(30.0);
    }
    return h;
}
