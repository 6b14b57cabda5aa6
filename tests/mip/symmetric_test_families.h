// Small symmetric MIPs with known answers: bin packing with identical
// bins, identical-machine scheduling with an integer makespan, colouring
// with interchangeable colours (optima by enumeration) and the pigeonhole
// principle in pairwise-conflict form (infeasible), and the table of cases
// the whole-solve tests of the symmetry handling run.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "mip_run_figures.h"
#include "mip_test_models.h"

// items of the given sizes into bins identical bins of capacity cap,
// fewest bins used: x(i, b) = column i * bins + b, then y(b).
inline TestMip bin_packing(const std::vector<int> &sizes, int bins, int cap) {
    TestMip m;
    const int items = int(sizes.size());
    const int n = items * bins + bins;
    m.obj.assign(n, 0.0);
    m.lb.assign(n, 0.0);
    m.ub.assign(n, 1.0);
    m.types.assign(n, 'B');
    for (int b = 0; b < bins; b++) m.obj[items * bins + b] = 1.0;
    for (int i = 0; i < items; i++) {
        TestRow r{{}, {}, '=', 1.0};
        for (int b = 0; b < bins; b++) {
            r.ind.push_back(i * bins + b);
            r.val.push_back(1.0);
        }
        m.rows.push_back(r);
    }
    for (int b = 0; b < bins; b++) {
        TestRow r{{}, {}, '<', 0.0};
        for (int i = 0; i < items; i++) {
            r.ind.push_back(i * bins + b);
            r.val.push_back(sizes[i]);
        }
        r.ind.push_back(items * bins + b);
        r.val.push_back(-cap);
        m.rows.push_back(r);
    }
    // Items of one size: as many bins as the items need at cap / size a
    // bin; otherwise the optimum by enumeration of the assignments.
    if (std::all_of(sizes.begin(), sizes.end(), [&](int s) { return s == sizes[0]; })) {
        const int per_bin = cap / sizes[0];
        m.expected = (items + per_bin - 1) / per_bin;
        return m;
    }
    int best = bins + 1;
    std::vector<int> at(items, 0);
    while (true) {
        std::vector<int> load(bins, 0);
        for (int i = 0; i < items; i++) load[at[i]] += sizes[i];
        if (std::all_of(load.begin(), load.end(), [&](int l) { return l <= cap; }))
            best = std::min(best, int(std::count_if(load.begin(), load.end(),
                                                    [](int l) { return l > 0; })));
        int i = 0;
        while (i < items && ++at[i] == bins) at[i++] = 0;
        if (i == items) break;
    }
    m.expected = best;
    return m;
}

// jobs of the given durations on identical machines, least makespan C (an
// integer column, last): x(j, k) = column j * machines + k.
inline TestMip machine_scheduling(const std::vector<int> &durations, int machines) {
    TestMip m;
    const int jobs = int(durations.size());
    const int n = jobs * machines + 1;
    int total = 0;
    for (int d : durations) total += d;
    m.obj.assign(n, 0.0);
    m.obj[n - 1] = 1.0;
    m.lb.assign(n, 0.0);
    m.ub.assign(n, 1.0);
    m.ub[n - 1] = total;
    m.types.assign(n, 'B');
    m.types[n - 1] = 'I';
    for (int j = 0; j < jobs; j++) {
        TestRow r{{}, {}, '=', 1.0};
        for (int k = 0; k < machines; k++) {
            r.ind.push_back(j * machines + k);
            r.val.push_back(1.0);
        }
        m.rows.push_back(r);
    }
    for (int k = 0; k < machines; k++) {
        TestRow r{{}, {}, '<', 0.0};
        for (int j = 0; j < jobs; j++) {
            r.ind.push_back(j * machines + k);
            r.val.push_back(durations[j]);
        }
        r.ind.push_back(n - 1);
        r.val.push_back(-1.0);
        m.rows.push_back(r);
    }
    int best = total;
    std::vector<int> at(jobs, 0);
    while (true) {
        std::vector<int> load(machines, 0);
        for (int j = 0; j < jobs; j++) load[at[j]] += durations[j];
        best = std::min(best, *std::max_element(load.begin(), load.end()));
        int j = 0;
        while (j < jobs && ++at[j] == machines) at[j++] = 0;
        if (j == jobs) break;
    }
    m.expected = best;
    return m;
}

// The fewest of colours interchangeable colours on a graph: x(v, c) =
// column v * colours + c, then w(c).
inline TestMip colouring(int vertices, const std::vector<std::pair<int, int>> &edges, int colours) {
    TestMip m;
    const int n = vertices * colours + colours;
    m.obj.assign(n, 0.0);
    m.lb.assign(n, 0.0);
    m.ub.assign(n, 1.0);
    m.types.assign(n, 'B');
    for (int c = 0; c < colours; c++) m.obj[vertices * colours + c] = 1.0;
    for (int v = 0; v < vertices; v++) {
        TestRow r{{}, {}, '=', 1.0};
        for (int c = 0; c < colours; c++) {
            r.ind.push_back(v * colours + c);
            r.val.push_back(1.0);
        }
        m.rows.push_back(r);
    }
    for (const auto &[u, v] : edges)
        for (int c = 0; c < colours; c++)
            m.rows.push_back(
                {{u * colours + c, v * colours + c, vertices * colours + c}, {1, 1, -1}, '<', 0});
    int best = colours + 1;
    std::vector<int> at(vertices, 0);
    while (true) {
        bool proper = true;
        for (const auto &[u, v] : edges) proper = proper && at[u] != at[v];
        if (proper) {
            std::vector<int> used(at);
            std::sort(used.begin(), used.end());
            best = std::min(best, int(std::unique(used.begin(), used.end()) - used.begin()));
        }
        int v = 0;
        while (v < vertices && ++at[v] == colours) at[v++] = 0;
        if (v == vertices) break;
    }
    m.expected = best;
    return m;
}

// pigeons into holes, at most one a hole, pairwise: infeasible for more
// pigeons than holes.
inline TestMip pigeonhole(int pigeons, int holes) {
    TestMip m;
    const int n = pigeons * holes;
    m.obj.assign(n, 0.0);
    m.lb.assign(n, 0.0);
    m.ub.assign(n, 1.0);
    m.types.assign(n, 'B');
    for (int p = 0; p < pigeons; p++) {
        TestRow r{{}, {}, '=', 1.0};
        for (int h = 0; h < holes; h++) {
            r.ind.push_back(p * holes + h);
            r.val.push_back(1.0);
        }
        m.rows.push_back(r);
    }
    for (int h = 0; h < holes; h++)
        for (int p = 0; p < pigeons; p++)
            for (int q = p + 1; q < pigeons; q++)
                m.rows.push_back({{p * holes + h, q * holes + h}, {1, 1}, '<', 1});
    return m;
}

struct SymmetricCase {
    std::string name;
    TestMip model;
    bool feasible;
};

inline std::vector<SymmetricCase> symmetric_cases() {
    return {
        {"6 items of size 4 in 6 bins of 10", bin_packing({4, 4, 4, 4, 4, 4}, 6, 10), true},
        {"12 items of size 4 in 12 bins of 10", bin_packing(std::vector<int>(12, 4), 12, 10),
         true},
        {"5 mixed items in 4 bins of 10", bin_packing({6, 5, 4, 3, 2}, 4, 10), true},
        {"6 jobs on 3 machines", machine_scheduling({5, 4, 4, 3, 3, 2}, 3), true},
        {"7 jobs on 2 machines", machine_scheduling({7, 5, 4, 4, 3, 2, 2}, 2), true},
        {"a 5-cycle in 4 colours", colouring(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}}, 4),
         true},
        {"a wheel of 5 in 5 colours",
         colouring(6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {5, 0}, {5, 1}, {5, 2}, {5, 3},
                       {5, 4}},
                   5),
         true},
        {"6 pigeons in 5 holes", pigeonhole(6, 5), false},
    };
}

// One solve of case c on env's parameters: the enumerated optimum with the
// point recomputed feasible, or Status 3 for the infeasible cases.
inline void expect_symmetric_case_answer(KSMenv *env, KSMmodel **model, const SymmetricCase &c) {
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, model, c.model, -1, &f));
    if (c.feasible) {
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(*model, c.model, f));
    } else {
        EXPECT_EQ(f.status, KSM_INFEASIBLE);
    }
}

// Two solves of case c on env's parameters give the same figures.
inline void expect_symmetric_case_repeats(KSMenv *env, KSMmodel **model, const SymmetricCase &c) {
    MipRunFigures first, second;
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, model, c.model, -1, &first));
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, model, c.model, -1, &second));
    expect_same_run(first, second);
}
