// The cut settings a restart leaves for the nested search: which rule of
// the restart applies (the quadratic switch, the linearized objective, a
// restart asked by the sub-model test, a first tree restart by Cuts, a tree
// past the restart limit), which classes each rule changes, that classes
// the user set are never touched, and the inherit flag it answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mip/search/mip_search.h"
#include "mip/search/restart_cut_settings.h"
#include "model_search_fixture.h"
#include "runtime/env.h"
#include "search_builder.h"

namespace {

using Level = int32_t MipCutSettings::*;

// Ties a pointer to member to a printable name, so a loop can reach a field through `s.*l.level`
// and a failed comparison can say which field differed.
struct NamedLevel {
    const char *name;
    Level level;
};

// Every field of the cut settings, for the comparison.
const NamedLevel kLevels[] = {
    {"cover", &MipCutSettings::cover_cuts},
    {"clique", &MipCutSettings::clique_cuts},
    {"implied", &MipCutSettings::implied_cuts},
    {"proj_implied", &MipCutSettings::proj_implied_cuts},
    {"mir", &MipCutSettings::mir_cuts},
    {"flow_cover", &MipCutSettings::flow_cover_cuts},
    {"flow_path", &MipCutSettings::flow_path_cuts},
    {"gub_cover", &MipCutSettings::gub_cover_cuts},
    {"mipsep", &MipCutSettings::mipsep_cuts},
    {"gomory_passes", &MipCutSettings::gomory_passes},
    {"cut_agg_passes", &MipCutSettings::cut_agg_passes},
    {"mixing", &MipCutSettings::mixing_cuts},
    {"master_knapsack", &MipCutSettings::master_knapsack_cuts},
    {"ksmcut1", &MipCutSettings::ksmcut1_cuts},
    {"submip", &MipCutSettings::submip_cuts},
    {"rel_submip", &MipCutSettings::rel_submip_cuts},
    {"zero_half", &MipCutSettings::zero_half_cuts},
    {"mod_k", &MipCutSettings::mod_k_cuts},
    {"network", &MipCutSettings::network_cuts},
    {"symm", &MipCutSettings::symm_cuts},
    {"weak_symm", &MipCutSettings::weak_symm_cuts},
    {"pair_var", &MipCutSettings::pair_var_cuts},
    {"wide_split", &MipCutSettings::wide_split_cuts},
    {"cut_lift", &MipCutSettings::cut_lift},
    {"inf_proof", &MipCutSettings::inf_proof_cuts},
    {"strong_cg", &MipCutSettings::strong_cg_cuts},
    {"rlt", &MipCutSettings::rlt_cuts},
    {"relax_lift", &MipCutSettings::relax_lift_cuts},
    {"bqp", &MipCutSettings::bqp_cuts},
    {"psd", &MipCutSettings::psd_cuts},
    {"oa", &MipCutSettings::oa_cuts},
    {"dual_implied", &MipCutSettings::dual_implied_cuts},
    {"lift_project", &MipCutSettings::lift_project_cuts},
    {"cut_passes", &MipCutSettings::cut_passes},
};

// The settings every case starts from: each class at the root-only level
// and the passes automatic, so that a rule's change shows.
MipCutSettings baseline() {
    // The braces zero the whole struct first, so a field missing from kLevels would start at 0
    // rather than hold garbage.
    MipCutSettings s{};
    // This writes 1 to every listed field, the pass counts among them, so the two -1 assignments
    // have to come after it. cut_passes, cut_lift and oa_cuts keep the 1.
    for (const NamedLevel &l : kLevels) s.*l.level = 1;
    s.gomory_passes = -1;
    s.cut_agg_passes = -1;
    return s;
}

// The classes that go off when a rule switches the automatic ones off.
const Level kClassLevels[] = {
    &MipCutSettings::cover_cuts,       &MipCutSettings::clique_cuts,
    &MipCutSettings::implied_cuts,     &MipCutSettings::proj_implied_cuts,
    &MipCutSettings::mir_cuts,         &MipCutSettings::flow_cover_cuts,
    &MipCutSettings::flow_path_cuts,   &MipCutSettings::gub_cover_cuts,
    &MipCutSettings::mipsep_cuts,      &MipCutSettings::mixing_cuts,
    &MipCutSettings::master_knapsack_cuts, &MipCutSettings::ksmcut1_cuts,
    &MipCutSettings::submip_cuts,      &MipCutSettings::rel_submip_cuts,
    &MipCutSettings::zero_half_cuts,   &MipCutSettings::mod_k_cuts,
    &MipCutSettings::network_cuts,     &MipCutSettings::symm_cuts,
    &MipCutSettings::weak_symm_cuts,   &MipCutSettings::pair_var_cuts,
    &MipCutSettings::wide_split_cuts,  &MipCutSettings::inf_proof_cuts,
    &MipCutSettings::strong_cg_cuts,   &MipCutSettings::rlt_cuts,
    &MipCutSettings::relax_lift_cuts,  &MipCutSettings::bqp_cuts,
    &MipCutSettings::psd_cuts,         &MipCutSettings::dual_implied_cuts,
    &MipCutSettings::lift_project_cuts,
};

// Expected changes when the automatic classes go off: every entry of kClassLevels and
// gomory_passes at 0. cut_agg_passes, cut_passes, cut_lift and oa_cuts are not in the list, so a
// case using it also demands that those four keep their baseline values.
std::vector<std::pair<Level, int32_t>> all_off() {
    std::vector<std::pair<Level, int32_t>> off;
    for (Level l : kClassLevels) off.push_back({l, 0});
    off.push_back({&MipCutSettings::gomory_passes, 0});
    return off;
}

// Joins two lists of expected changes. The first is taken by value, so shared lists such as `paid`
// are not altered by the call. Entries of b land last, and because the test applies a list in
// order, b would win if both named the same field.
std::vector<std::pair<Level, int32_t>> with(std::vector<std::pair<Level, int32_t>> a,
                                            const std::vector<std::pair<Level, int32_t>> &b) {
    for (const auto &p : b) a.push_back(p);
    return a;
}

// The restart's state and the user's parameters a case sets.
struct RestartState {
    int32_t tree_restarts = 0;
    int32_t restart_with_cuts = 0;
    int32_t test_count = 0;
    int32_t quick_dive = 0;
    int cuts = -1;
    int mip_focus = 0;
    // Each pair is written into the environment's parameters before the call. A value here marks
    // the class as the user's; it is not the level expected afterwards, which stays at whatever
    // baseline() put in the search.
    std::vector<std::pair<int ParamValues::*, int>> user;  // parameters the user set
    RestartCutFigures figures;
};

// One row of the table. Cases fill the first members by position in braces, so reordering them
// would break the initializers; the members with defaults stay last and are assigned by name where
// needed.
struct CutCase {
    const char *name;
    bool wide;  // 12 binaries and one row, else 3 general integers and one row
    RestartState state;
    // The value restart_choose_cut_settings must return for this case.
    int inherit;
    std::vector<std::pair<Level, int32_t>> changed;  // every other level stays
    int var_branch = -100;     // expected var_branch, -100: unchanged
    int tree_restarts_after = -1;  // expected, -1: unchanged
};

// Builds the figures from the three or four numbers a case varies; the remaining members keep the
// defaults of RestartCutFigures.
RestartCutFigures figures(double g, double o, double r, double fractional = 0.0) {
    RestartCutFigures f;
    f.root_gain = g;
    f.bound_gain = o;
    f.lp_growth = r;
    f.fractional = fractional;
    return f;
}

class RestartCutSettings : public ModelSearchTest {
  protected:
    // Builds one of two small models. The wide one has twelve binaries whose sum is at most 6; the
    // other has three integers from 0 to 5 whose sum is at most 7. The size matters to the rules:
    // the same figures lead to different cut settings on the wide model.
    void build_model(bool wide) {
        if (wide) {
            std::vector<int> ind;
            std::vector<double> val;
            for (int j = 0; j < 12; j++) {
                ind.push_back(j);
                val.push_back(1.0);
            }
            build(std::vector<double>(12, 1.0), std::vector<double>(12, 0.0),
                  std::vector<double>(12, 1.0), std::string(12, 'B'),
                  {{ind, val, '<', 6.0}});
        } else {
            build({1, 1, 1}, {0, 0, 0}, {5, 5, 5}, "III", {{{0, 1, 2}, {1, 1, 1}, '<', 7.0}});
        }
    }
};

TEST_F(RestartCutSettings, EachRuleChangesOnlyTheAutomaticClassesItNames) {
    // Shared start of the "first tree restart" cases: one tree restart done and a sub-model test
    // count of 0. Each case copies it and then adds its own figures or parameters.
    RestartState tree1;
    tree1.tree_restarts = 1;
    const auto aggressive = std::vector<std::pair<Level, int32_t>>{
        {&MipCutSettings::cut_agg_passes, 5}, {&MipCutSettings::mir_cuts, 2},
        {&MipCutSettings::strong_cg_cuts, 2}, {&MipCutSettings::flow_cover_cuts, 2},
        {&MipCutSettings::mixing_cuts, 2},    {&MipCutSettings::flow_path_cuts, 2},
        {&MipCutSettings::symm_cuts, 2}};
    // The two classes at 1 already hold 1 in the baseline, so of these three entries only
    // gomory_passes moves, from -1 to -3.
    const auto paid = std::vector<std::pair<Level, int32_t>>{
        {&MipCutSettings::gomory_passes, -3},
        {&MipCutSettings::proj_implied_cuts, 1},
        {&MipCutSettings::dual_implied_cuts, 1}};

    std::vector<CutCase> cases;
    {
        CutCase c{"quadratic switch", false, {}, 0, {{&MipCutSettings::implied_cuts, 0}}};
        c.state.figures.qcp_switched = 1;
        // The search starts with var_branch 7, so this shows the rule replacing it with 2.
        c.var_branch = 2;
        cases.push_back(c);
    }
    {
        CutCase c{"quadratic switch, classes the user set", false, {}, 0, {}};
        c.state.figures.qcp_switched = 1;
        // Setting the parameters is enough to block the rule, even with VarBranch at 0:
        // implied_cuts must stay at 1 and var_branch at 7.
        c.state.user = {{&ParamValues::ImpliedCuts, 1}, {&ParamValues::VarBranch, 0}};
        cases.push_back(c);
    }
    {
        CutCase c{"linearized objective", false, {}, 0, {}};
        c.state.figures.linearized = 1;
        c.state.tree_restarts = 3;
        // This rule leaves every cut level alone and shows only in the restart counter, which
        // drops from 3 to 0.
        c.tree_restarts_after = 0;
        cases.push_back(c);
    }
    {
        CutCase c{"asked by the sub-model test", false, {}, 1,
                  {{&MipCutSettings::gomory_passes, -3},
                   {&MipCutSettings::cut_agg_passes, 5},
                   {&MipCutSettings::submip_cuts, 1},
                   {&MipCutSettings::rel_submip_cuts, 1},
                   {&MipCutSettings::proj_implied_cuts, 1},
                   {&MipCutSettings::dual_implied_cuts, 1}}};
        c.state.restart_with_cuts = 1;
        c.state.tree_restarts = 4;
        cases.push_back(c);
    }
    {
        // Many postponed nodes override the sub-model's request: the
        // automatic classes go off, the one the user set stays.
        auto off = all_off();
        std::vector<std::pair<Level, int32_t>> kept;
        // Starts from the full list and drops MIR, so mir_cuts is expected at its baseline 1
        // although the parameter is 2.
        for (const auto &p : off)
            if (p.first != &MipCutSettings::mir_cuts) kept.push_back(p);
        CutCase c{"asked by the sub-model test, many nodes postponed", false, {}, 0, kept};
        c.state.restart_with_cuts = 1;
        c.state.tree_restarts = 4;
        c.state.figures.postponed = 1;
        c.state.user = {{&ParamValues::MIRCuts, 2}};
        cases.push_back(c);
    }
    {
        // Here the expected list is the unfiltered all_off(), so mir_cuts must go from 1 to 0 in
        // spite of the user's parameter. This is the one case in the table where a class the user
        // set changes.
        CutCase c{"first tree restart, MIPFocus 4", false, tree1, 1, all_off()};
        c.state.mip_focus = 4;
        // Every class, the ones the user set too.
        c.state.user = {{&ParamValues::MIRCuts, 2}};
        cases.push_back(c);
    }
    {
        CutCase c{"first tree restart, Cuts 2", false, tree1, 1, {}};
        c.state.cuts = 2;
        c.state.user = {{&ParamValues::MIRCuts, 0}};
        // Cuts 2 raises cover, implied and inf_proof to 2 and leaves the other classes at 1. MIR
        // is skipped because the user set it.
        for (Level l : kClassLevels) {
            if (l == &MipCutSettings::mir_cuts) continue;
            const bool strong = l == &MipCutSettings::cover_cuts ||
                                l == &MipCutSettings::implied_cuts ||
                                l == &MipCutSettings::inf_proof_cuts;
            c.changed.push_back({l, strong ? 2 : 1});
        }
        c.changed.push_back({&MipCutSettings::gomory_passes, -3});
        c.changed.push_back({&MipCutSettings::cut_agg_passes, 5});
        cases.push_back(c);
    }
    {
        CutCase c{"first tree restart, Cuts 3", false, tree1, 1,
                  {{&MipCutSettings::cut_agg_passes, 5}}};
        // With Cuts 3 the one expected change is cut_agg_passes, from -1 to 5.
        c.state.cuts = 3;
        cases.push_back(c);
    }
    {
        CutCase c{"first tree restart, Cuts 1", false, tree1, 1, {}};
        c.state.cuts = 1;
        cases.push_back(c);
    }
    {
        CutCase c{"first tree restart, quick dive", false, tree1, 1, {}};
        c.state.quick_dive = 1;
        // The same figures change gomory_passes on the wide model in the next case; with quick
        // dive on and the small model nothing may change.
        c.state.figures = figures(0.1, 1.0, 0.9);
        cases.push_back(c);
    }
    {
        CutCase c{"first tree restart, the tree moved the bound, many binaries", true, tree1, 1,
                  {{&MipCutSettings::gomory_passes, 5}}};
        // Root gain 0.1 against a bound gain of 1.0 means the tree did most of the work. On twelve
        // binaries that gives gomory_passes 5 and the classes stay on, where the small model
        // switches them off.
        c.state.figures = figures(0.1, 1.0, 0.9);
        cases.push_back(c);
    }
    {
        CutCase c{"first tree restart, the tree moved the bound, small LP growth", false, tree1,
                  1, all_off()};
        // This case and the next differ only in LP growth. Both switch the classes off, but 0.3
        // still answers 1 while 0.8 answers 0, so the pair brackets the point where the inherit
        // flag flips.
        c.state.figures = figures(0.1, 1.0, 0.3);
        cases.push_back(c);
    }
    {
        CutCase c{"first tree restart, the tree moved the bound, large LP growth", false, tree1,
                  0, all_off()};
        c.state.figures = figures(0.1, 1.0, 0.8);
        cases.push_back(c);
    }
    {
        CutCase c{"first tree restart, root cuts paid, small LP growth", false, tree1, 1,
                  with(paid, aggressive)};
        // Root gain equals bound gain, so the root cuts get the credit, and with growth at 0.01
        // the aggressive levels are expected on top of the paid ones.
        c.state.figures = figures(1.0, 1.0, 0.01);
        cases.push_back(c);
    }
    {
        // The user's MIR level stays while the other aggressive ones move.
        std::vector<std::pair<Level, int32_t>> moved;
        for (const auto &p : with(paid, aggressive))
            if (p.first != &MipCutSettings::mir_cuts) moved.push_back(p);
        CutCase c{"first tree restart, root cuts paid, MIR set by the user", false, tree1, 1,
                  moved};
        c.state.figures = figures(1.0, 1.0, 0.01);
        c.state.user = {{&ParamValues::MIRCuts, 1}};
        cases.push_back(c);
    }
    {
        CutCase c{"first tree restart, root cuts paid, many fractional columns", false, tree1, 1,
                  with(paid, {{&MipCutSettings::flow_cover_cuts, 2},
                              {&MipCutSettings::cut_agg_passes, 5}})};
        // The gains match the two cases above, but with growth 0.5 and fractional 3.0 only
        // flow_cover_cuts and cut_agg_passes are raised; MIR, strong CG, mixing, flow path and
        // symmetry stay at 1.
        c.state.figures = figures(1.0, 1.0, 0.5, 3.0);
        cases.push_back(c);
    }
    {
        CutCase c{"tree past the restart limit", false, {}, 1,
                  with(with(paid, {{&MipCutSettings::submip_cuts, 1}}), aggressive)};
        c.state.tree_restarts = 2;
        c.state.test_count = 5;
        // This flag is all that separates the case from the next one, which has the same counters
        // and expects no change at all.
        c.state.figures.tree_limit_reached = 1;
        cases.push_back(c);
    }
    {
        CutCase c{"later tree restart", false, {}, 1, {}};
        c.state.tree_restarts = 2;
        c.state.test_count = 5;
        cases.push_back(c);
    }

    for (const CutCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fatal failure inside a helper only returns from the helper; this wrapper ends the test
        // too, so the lines below never use a model that failed to build.
        ASSERT_NO_FATAL_FAILURE(build_model(c.wide));
        Env *e = model->env;
        // Cuts and MIPFocus are written for every case, defaults included, so a value from an
        // earlier case cannot carry over.
        e->pv.Cuts = c.state.cuts;
        e->pv.MIPFocus = c.state.mip_focus;
        for (const auto &[param, value] : c.state.user) e->pv.*param = value;
        MipSearch *s = search();
        // Overwrites whatever levels the search was created with, so the comparison depends only
        // on the baseline and the rule, not on how the parameters were first turned into settings.
        s->settings.cuts = baseline();
        // An arbitrary marker that no case expects a rule to write, so any write to var_branch
        // shows.
        s->settings.strategy.var_branch = 7;
        s->restarts.tree_restarts = c.state.tree_restarts;
        s->restarts.restart_with_cuts = c.state.restart_with_cuts;
        s->restarts.submodel.test_count = c.state.test_count;
        s->heuristics.quick_dive = c.state.quick_dive;

        // The call edits the search in place, so its answer is checked first and the settings,
        // var_branch and restart counter are read afterwards.
        EXPECT_EQ(restart_choose_cut_settings(e, s, &c.state.figures), c.inherit);

        // The expectation starts from the same baseline and takes only the listed changes, so a
        // rule that touches an unlisted field fails under that field's name.
        MipCutSettings want = baseline();
        for (const auto &[level, value] : c.changed) want.*level = value;
        for (const NamedLevel &l : kLevels)
            EXPECT_EQ(s->settings.cuts.*l.level, want.*l.level) << l.name;
        EXPECT_EQ(s->settings.strategy.var_branch, c.var_branch == -100 ? 7 : c.var_branch);
        EXPECT_EQ(s->restarts.tree_restarts,
                  c.tree_restarts_after == -1 ? c.state.tree_restarts : c.tree_restarts_after);
    }
}

// The copy takes the passes and the listed classes and leaves the others.
TEST_F(RestartCutSettings, CopyTakesThePassesAndTheListedClasses) {
    ASSERT_NO_FATAL_FAILURE(build_model(false));
    // A second search on the same environment, so that source and destination are separate
    // objects.
    SearchBuilder other(model->env);
    MipSearch *from = other.get();
    MipSearch *to = search();
    // Source and destination differ in every field, so afterwards a 2 means copied and a 0 means
    // left alone.
    for (const NamedLevel &l : kLevels) {
        from->settings.cuts.*l.level = 2;
        to->settings.cuts.*l.level = 0;
    }
    copy_cut_settings(to, from);
    // cut_passes is not among these, so of the pass counts only gomory_passes and cut_agg_passes
    // are expected to be copied.
    const Level copied[] = {
        &MipCutSettings::gomory_passes,   &MipCutSettings::cut_agg_passes,
        &MipCutSettings::proj_implied_cuts, &MipCutSettings::dual_implied_cuts,
        &MipCutSettings::mir_cuts,        &MipCutSettings::flow_cover_cuts,
        &MipCutSettings::flow_path_cuts,  &MipCutSettings::gub_cover_cuts,
        &MipCutSettings::mipsep_cuts,     &MipCutSettings::mixing_cuts,
        &MipCutSettings::strong_cg_cuts,  &MipCutSettings::rlt_cuts,
        &MipCutSettings::symm_cuts,       &MipCutSettings::submip_cuts};
    for (const NamedLevel &l : kLevels) {
        bool listed = false;
        // Pointers to members can be compared for equality but have no ordering, hence the plain
        // scan instead of a sorted lookup.
        for (Level c : copied) listed = listed || c == l.level;
        EXPECT_EQ(to->settings.cuts.*l.level, listed ? 2 : 0) << l.name;
    }
}

}  // namespace
