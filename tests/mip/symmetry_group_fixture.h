// Symmetry records of a MIP search made by hand from known generators,
// for the tests of the routines that read them: cyclic generators as
// lists of cycles and involutions as lists of transpositions; the orbits
// of the whole group are computed here from the generators.  The
// closure of the group on a few columns serves as the reference for the
// stabiliser of a vector.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "mip/symmetry/symmetry_records.h"

struct GroupSpec {
    int32_t columns = 0;
    // Each cyclic generator: its cycles, each column mapped to the next.
    std::vector<std::vector<std::vector<int32_t>>> cyclic;
    // Each involution: its transpositions.
    std::vector<std::vector<std::pair<int32_t, int32_t>>> involutions;
    int32_t whole_set_symmetric = 0;
    int32_t lower_bound_fixing = 0;
};

// Each generator as a permutation of the columns.
inline std::vector<std::vector<int32_t>> group_permutations(const GroupSpec &g) {
    std::vector<std::vector<int32_t>> out;
    for (const auto &cycles : g.cyclic) {
        std::vector<int32_t> p(g.columns);
        for (int32_t j = 0; j < g.columns; j++) p[j] = j;
        for (const auto &c : cycles)
            for (size_t l = 0; l < c.size(); l++) p[c[l]] = c[(l + 1) % c.size()];
        out.push_back(p);
    }
    for (const auto &pairs : g.involutions) {
        std::vector<int32_t> p(g.columns);
        for (int32_t j = 0; j < g.columns; j++) p[j] = j;
        for (const auto &[a, b] : pairs) {
            p[a] = b;
            p[b] = a;
        }
        out.push_back(p);
    }
    return out;
}

// The orbit partition of the whole group as a smallest-member label.
inline std::vector<int32_t> group_orbit_minimum(const GroupSpec &g) {
    std::vector<int32_t> label(g.columns);
    for (int32_t j = 0; j < g.columns; j++) label[j] = j;
    bool moved = true;
    const auto perms = group_permutations(g);
    while (moved) {
        moved = false;
        for (const auto &p : perms)
            for (int32_t j = 0; j < g.columns; j++) {
                const int32_t lo = std::min(label[j], label[p[j]]);
                if (label[j] != lo || label[p[j]] != lo) {
                    label[j] = label[p[j]] = lo;
                    moved = true;
                }
            }
    }
    return label;
}

// A record of the generators: cyclic ones (kind 2) first, then the
// involutions (kind 1), with the whole group's orbits (orbits in the
// order of their smallest column, columns in index order within).
inline MipSymmetry *make_group_record(Env *env, const GroupSpec &g) {
    int32_t members = 0;
    int32_t cycles = 0;
    for (const auto &cs : g.cyclic)
        for (const auto &c : cs) {
            members += int32_t(c.size());
            cycles++;
        }
    for (const auto &pairs : g.involutions) members += 2 * int32_t(pairs.size());
    const int32_t generators = int32_t(g.cyclic.size() + g.involutions.size());
    MipSymmetry *r = mip_symmetry_alloc(env, generators, generators, int32_t(g.cyclic.size()),
                                        members, cycles, g.columns);
    if (r == nullptr) return nullptr;
    int32_t at = 0;
    int32_t cycle = 0;
    int32_t gen = 0;
    for (const auto &cs : g.cyclic) {
        r->generator_kind[gen] = 2;
        r->generator_start[gen] = at;
        r->cycle_of_generator[gen] = cycle;
        for (const auto &c : cs) {
            r->cycle_start[cycle++] = at;
            for (int32_t j : c) r->members[at++] = j;
        }
        gen++;
    }
    r->cycle_of_generator[gen] = cycle;
    r->cycle_start[cycle] = at;
    for (const auto &pairs : g.involutions) {
        r->generator_kind[gen] = 1;
        r->generator_start[gen] = at;
        for (const auto &[a, b] : pairs) {
            r->members[at++] = a;
            r->members[at++] = b;
        }
        gen++;
    }
    r->generator_start[gen] = at;
    const std::vector<int32_t> label = group_orbit_minimum(g);
    std::vector<int32_t> order(g.columns);
    for (int32_t j = 0; j < g.columns; j++) order[j] = j;
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return label[a] < label[b]; });
    for (int32_t p = 0; p < g.columns; p++) {
        r->orbit_order[p] = order[p];
        r->orbit_first[order[p]] = (p > 0 && label[order[p - 1]] == label[order[p]])
                                       ? r->orbit_first[order[p - 1]]
                                       : p;
    }
    r->whole_set_symmetric = g.whole_set_symmetric;
    r->lower_bound_fixing = g.lower_bound_fixing;
    return r;
}

// Every element of the group (closure of the generators; a few columns
// only).
inline std::set<std::vector<int32_t>> group_closure(const GroupSpec &g) {
    std::vector<int32_t> id(g.columns);
    for (int32_t j = 0; j < g.columns; j++) id[j] = j;
    std::set<std::vector<int32_t>> seen{id};
    std::vector<std::vector<int32_t>> todo{id};
    const auto perms = group_permutations(g);
    while (!todo.empty()) {
        const std::vector<int32_t> e = todo.back();
        todo.pop_back();
        for (const auto &p : perms) {
            std::vector<int32_t> q(g.columns);
            for (int32_t j = 0; j < g.columns; j++) q[j] = p[e[j]];
            if (seen.insert(q).second) todo.push_back(q);
        }
    }
    return seen;
}

// The orbits of the elements that keep the vector, as a smallest-member
// label.
inline std::vector<int32_t> stabiliser_orbit_minimum(const GroupSpec &g,
                                                     const std::vector<double> &v) {
    std::vector<int32_t> label(g.columns);
    for (int32_t j = 0; j < g.columns; j++) label[j] = j;
    for (const auto &e : group_closure(g)) {
        bool keeps = true;
        for (int32_t j = 0; j < g.columns && keeps; j++) keeps = v[e[j]] == v[j];
        if (!keeps) continue;
        for (int32_t j = 0; j < g.columns; j++) {
            const int32_t a = label[j];
            const int32_t b = label[e[j]];
            const int32_t lo = std::min(a, b);
            for (int32_t k = 0; k < g.columns; k++)
                if (label[k] == a || label[k] == b) label[k] = lo;
        }
    }
    return label;
}
