// The pieces of the tuner on their own: parameter sets and rules, the text
// buffer, the tunable list's draw, candidate clean-up steps and the value
// texts of the log.
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/params.h"
#include "tune_fixture.h"
#include "tuning/tune_internal.h"

namespace {

// Puts together the tuner's internal structures by hand and drives one step at a time, without a
// full tuning run. The first tests cover the tunable list, the parameter sets drawn from it, the
// dependency rules, the growing text buffer and the generation of clean-up candidates. Later ones
// follow a finished optimization into an array of doubles indexed by the MEASURE_ constants, from
// there into a trial record, and on to the step that adapts the list. Structures made through the
// environment's allocator are given back to the same environment within the test.
class TunePartsTest : public QuietEnvTest {
  protected:
    // A list of n int entries named after real parameters, each in [lo, hi].
    TunableList *make_list(const std::vector<const char *> &names, double lo, double hi,
                           double weight = 1) {
        // Zeroed memory is the valid empty list: no entries, no rules and nothing marked as tuned.
        // The first added entry therefore gets index 0, and the entries follow the order of names.
        TunableList *list = static_cast<TunableList *>(env_calloc(env, 1, sizeof(TunableList)));
        for (const char *name : names) {
            const int p = param_index(env, name);
            // ASSERT macros return from the function without a value, so they cannot be used in a
            // function that returns a pointer; a bad name is reported and the list is still
            // returned.
            EXPECT_GE(p, 0) << name;
            EXPECT_EQ(tune_list_add_entry(env, list, 1, p, lo, hi, weight, 0, nullptr, nullptr), 0);
        }
        return list;
    }
};

// The rule ties two entries together: while entry 0 has value 2, entry 1 must be 0. The test
// breaks it with the values 2 and 5, lets the rule be applied, and follows the count of
// non-defaults, which has to stay right through each assignment.
TEST_F(TunePartsTest, RuleForcesTheDependentValue) {
    TunableList *list = make_list({"Cuts", "CutPasses"}, -1, 10);
    // The default is set by hand to make sure that the value forced by the rule, 0, differs from
    // it. Otherwise the count would drop when the rule is applied.
    list->entries[1].def = -1;
    list->rules = static_cast<TuneRule *>(env_calloc(env, 1, sizeof(TuneRule)));
    list->rules[0] = TuneRule{0, 1, 2, 0};
    // The rules are found through this count; the array alone would not be looked at.
    list->num_rules = 1;
    ParamSet *set = nullptr;
    ASSERT_EQ(param_set_new(env, &set, list, 2), 0);
    // A new set holds the defaults, so nothing counts as changed yet.
    EXPECT_EQ(set->nondefaults, 0);
    // A set gets a number only when it is kept; -1 marks one that has none.
    EXPECT_EQ(set->number, -1);
    // 1e101 is the library's value for undefined, so a metric that was never filled cannot be
    // mistaken for a result.
    for (int i = 0; i < 8; i++) EXPECT_EQ(set->metrics[i], 1e101);
    // The default is passed along with the new value so that the count can be adjusted in the same
    // step. Writing into values directly would leave nondefaults wrong.
    param_set_assign(set, 0, 2, list->entries[0].def);
    param_set_assign(set, 1, 5, list->entries[1].def);
    EXPECT_EQ(set->nondefaults, 2);
    EXPECT_EQ(param_set_breaks_rule(set, list), 1);
    // The return value is 1 because the set was changed: entry 1 goes from 5 to 0.
    EXPECT_EQ(param_set_apply_rules(set, list), 1);
    EXPECT_EQ(set->values[1], 0);
    // Entry 1 moved from one non-default, 5, to another, 0, while its default is -1. The count
    // must not be touched by that: entries 0 and 1 still make 2.
    EXPECT_EQ(set->nondefaults, 2);
    EXPECT_EQ(param_set_breaks_rule(set, list), 0);
    // Back to the default and again: the count follows.
    param_set_assign(set, 0, list->entries[0].def, list->entries[0].def);
    // Entry 0 is back at its default, and entry 1, at 0 against a default of -1, is the one that
    // remains.
    EXPECT_EQ(set->nondefaults, 1);
    uint64_t rng = 7;
    // With a single non-default left, the random pick has just one possible answer, so the
    // expected index does not depend on the seed.
    EXPECT_EQ(param_set_random_nondefault(set, list, &rng), 1);
    param_set_free(env, &set);
    tune_list_free(env, &list);
}

TEST_F(TunePartsTest, TextBufferGrowsByAtLeastSixtyPercent) {
    TextBuffer *buffer = nullptr;
    ASSERT_EQ(text_buffer_new(env, &buffer), 0);
    // Longer than the buffer's first block, so the append has to enlarge it in one step.
    const std::string big(5000, 'x');
    ASSERT_EQ(text_buffer_append(buffer, big.c_str()), 0);
    // 6553 is 4096 times 1.6, rounded down. It leaves room for the 5000 characters and their
    // terminating zero.
    EXPECT_EQ(buffer->capacity, 6553);
    EXPECT_EQ(buffer->length, 5000);
    // Needs 5004 bytes with the terminator, which fits into the 6553 already there; the new text
    // has to start at the old length and overwrite the old terminator.
    ASSERT_EQ(text_buffer_append(buffer, "end"), 0);
    EXPECT_EQ(std::string(buffer->data), big + "end");
    text_buffer_free(env, &buffer);
}

// A user range wider than an int draws every value inside it.
TEST_F(TunePartsTest, WideIntegerRangeDrawsInRange) {
    // The range spans 4000000000, more than the 2147483647 an int can hold, so a width computed in
    // int would overflow.
    TunableList *list = make_list({"KEST_PAR_ITEST"}, -2000000000, 2000000000);
    ASSERT_EQ(list->count, 1);
    // The probabilities are normally worked out from the weights. Here they are set directly, and
    // with the whole probability on the one entry the draw has to return index 0.
    list->probabilities[0] = 1;
    list->tuned = 1;
    const TunableEntry &e = list->entries[0];
    // A fixed start value makes the sequence of draws, and so the outcome of the test, the same on
    // each run.
    uint64_t rng = 12345;
    // Both ends of the range are reached: the range is wider than one
    // 31-bit draw.
    bool low = false, high = false;
    // About a quarter of the range lies below -1e9 and a quarter above 1e9, so 2000 even draws
    // miss one of these parts with practically no chance.
    for (int i = 0; i < 2000; i++) {
        int k = -1;
        double v = 0;
        // The state is passed by address and moves on with each draw; that is what makes the draws
        // differ from one another.
        tune_list_draw(list, &rng, &k, &v);
        // The checks in the loop are fatal so that one bad draw does not produce thousands of
        // messages.
        ASSERT_EQ(k, 0);
        ASSERT_GE(v, e.min);
        ASSERT_LE(v, e.max);
        // Values are carried as doubles even for int parameters, so that they are whole numbers
        // has to be checked separately.
        ASSERT_EQ(v, std::floor(v));
        low = low || v < -1e9;
        high = high || v > 1e9;
    }
    EXPECT_TRUE(low);
    EXPECT_TRUE(high);
    tune_list_free(env, &list);
}

TEST_F(TunePartsTest, CandidateValuesAreClippedAndWeighted) {
    TunableList *list = make_list({"MIPFocus"}, 0, 3);
    // The range of the entry is 0 to 3, so 9 lies outside and must be brought down to 3, while 0
    // and 2 stay as they are.
    const double values[3] = {0, 2, 9};
    // Weights that add up to 0 cannot be normalized by dividing by their sum. They have to come
    // out as equal shares, one third for each of the three values.
    const double zeros[3] = {0, 0, 0};
    ASSERT_EQ(tune_entry_set_values(env, &list->entries[0], 3, values, zeros), 0);
    EXPECT_EQ(list->entries[0].values[2], 3);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(list->entries[0].value_weights[i], 1.0 / 3, 1e-12);
    tune_list_free(env, &list);
}

// The clean-up of a base set with d non-defaults walks the 2^d subsets,
// also past 32 non-defaults, and every non-default takes part.
TEST_F(TunePartsTest, CleanupStepsReachEveryNonDefault) {
    std::vector<const char *> names;
    const ParamTable *table = env->shared.param_table;
    // Takes the first 40 int parameters whose range spans at least 2, so each has a value other
    // than its default. The number 40 is chosen above 32 because the step counter's bits stand for
    // the non-defaults.
    for (int p = 0; p < table->count && names.size() < 40; p++)
        if (table->entries[p].type == PARAM_TYPE_INT && table->entries[p].max - table->entries[p].min >= 2)
            names.push_back(table->entries[p].name);
    // Fatal, because the rest of the test indexes 40 entries without checking again.
    ASSERT_EQ(names.size(), 40u);
    // Value initialization clears all counters and pointers; the lines below then set up by hand
    // the state a pass would have after its baseline was judged.
    TuneContext ctx{};
    ctx.list = static_cast<TunableList *>(env_calloc(env, 1, sizeof(TunableList)));
    for (const char *name : names) {
        const int p = param_index(env, name);
        const ParamEntry &entry = table->entries[p];
        ASSERT_EQ(tune_list_add_entry(env, ctx.list, 1, p, entry.min, entry.max, 1, 0, nullptr, nullptr), 0);
    }
    ASSERT_EQ(ctx.list->count, 40);
    // Equal shares that add up to 1, as a draw expects them.
    for (int k = 0; k < 40; k++) ctx.list->probabilities[k] = 1.0 / 40;
    ctx.list->tuned = 40;
    ParamSet *base = nullptr;
    ASSERT_EQ(param_set_new(env, &base, ctx.list, 1), 0);
    for (int k = 0; k < 40; k++) {
        const TunableEntry &e = ctx.list->entries[k];
        // Uses the minimum, or the value above it when the minimum is the default, so each of the
        // 40 entries differs from its default and the count below must be exactly 40.
        param_set_assign(base, k, e.def == e.min ? e.min + 1 : e.min, e.def);
    }
    ASSERT_EQ(base->nondefaults, 40);
    // Computed after the last assignment, because the hash describes the values as a whole.
    base->hash = param_set_hash(base, ctx.list);
    // Four places are enough for the base set and the two candidates made below.
    ctx.sets.kept = static_cast<ParamSet **>(env_calloc(env, 4, sizeof(ParamSet *)));
    ctx.sets.capacity = 4;
    ctx.sets.kept[0] = base;
    // The number of a kept set is its position in the array, and ctx.best.set below refers to the
    // base by that same 0.
    base->number = 0;
    ctx.sets.count = 1;
    ctx.num_models = 1;
    ctx.trials = 1;
    ctx.candidates = 1;
    ctx.best.set = 0;
    ctx.best.bad_runs = 0;
    ctx.best.value = 1;
    ctx.criterion = TUNE_CRIT_GAP;
    // No position in the array of kept sets, so no set is marked as the clean-up base yet.
    ctx.cleanup_base = -1;
    ctx.start_time = 0;
    ctx.runs.pending = static_cast<TuneQueue<TuneRunRequest> *>(env_calloc(env, 1, sizeof(TuneQueue<TuneRunRequest>)));
    ctx.runs.free_requests = static_cast<TuneQueue<TuneRunRequest> *>(env_calloc(env, 1, sizeof(TuneQueue<TuneRunRequest>)));
    ctx.runs.free_records = static_cast<TuneQueue<TuneTrialRecord> *>(env_calloc(env, 1, sizeof(TuneQueue<TuneTrialRecord>)));
    ctx.order = static_cast<int32_t *>(env_calloc(env, 1, sizeof(int32_t)));
    // Generating a candidate needs a free request and a free record, so both stores are filled
    // before the first call.
    ASSERT_EQ(tune_run_requests_grow(env, &ctx), 0);
    // Part of the same preparation: without a free trial record a new candidate would have nowhere
    // to put its runs.
    ASSERT_EQ(tune_trial_records_grow(env, &ctx), 0);
    // Clean-up mode: the target is reached.
    ASSERT_EQ(KSMsetdblparam(env, "TuneTargetMIPGap", 1), 0);
    // The cursor first goes through the base settings and then the default set. One past the
    // number of base settings means that both are done, so the next candidate comes from the
    // clean-up.
    ctx.base_cursor = env->tuning.num_tune_base_envs + 1;
    // Step 0 equals the base (rejected); step 1 resets non-default 0, step 2
    // non-default 1.
    ASSERT_EQ(tune_generate_candidate(env, &ctx), 0);
    ASSERT_EQ(ctx.sets.count, 2);
    const ParamSet *first = ctx.sets.kept[1];
    // One of the 40 values was put back to its default, the others are as in the base.
    EXPECT_EQ(first->nondefaults, 39);
    EXPECT_EQ(first->values[0], ctx.list->entries[0].def);
    // A step with bit 35 set resets non-default 35.
    ctx.cleanup_step = int64_t(1) << 35;
    // The step is set directly to 2 to the power 35, 34359738368, since counting up to it is out
    // of the question. It does not fit into 32 bits, and a shift by 35 in a 32-bit type would be
    // undefined.
    ASSERT_EQ(tune_generate_candidate(env, &ctx), 0);
    ASSERT_EQ(ctx.sets.count, 3);
    const ParamSet *far = ctx.sets.kept[2];
    // Bit 35 must reset entry 35 and not entry 3, which is where a shift count reduced modulo 32
    // would end up.
    EXPECT_EQ(far->values[35], ctx.list->entries[35].def);
    // Bit 0 is not set in this step, so entry 0 has its non-default value again: each step starts
    // from the base and not from the candidate before.
    EXPECT_EQ(far->nondefaults, 39);
    // Runs while ctx is still complete; the queues and the order array, which the test allocated
    // itself, are freed after it.
    tune_pass_reset(env, &ctx);
    env_free(env, ctx.runs.pending);
    env_free(env, ctx.runs.free_requests);
    env_free(env, ctx.runs.free_records);
    env_free(env, ctx.order);
}

// The arguments of tune_format_value in call order, and the expected text: the value, the
// criterion (0 runtime, 1 MIP gap, 2 objective), an error code and a solve status.
struct ValueCase {
    double x;
    int c;
    int error;
    int status;
    const char *text;
};

TEST(TuneValueTextTest, Formats) {
    // A runtime gets two decimals, and status 9 adds a star. Percentages keep three significant
    // digits: 5.00, 50.0, and 99.6 becomes 100. The value 1e100 stands for no value and prints as
    // a dash, with an m behind it when the error is 10001, out of memory. An objective is written
    // in exponent form with its sign.
    const ValueCase cases[] = {
        {12.3456, 0, 0, 9, "12.35s*"}, {1e100, 1, 10001, 2, "-m"},  {5, 1, 0, 2, "5.00%"},
        {50, 1, 0, 2, "50.0%"},        {99.6, 1, 0, 2, "100%"},     {1e100, 1, 0, 2, "-"},
        {-1234.5, 2, 0, 2, "-1.234500e+03"},
    };
    for (const ValueCase &c : cases) {
        // The caller supplies the buffer. It has ample room: the longest text expected here,
        // -1.234500e+03, has 13 characters.
        char out[32];
        tune_format_value(c.x, c.c, c.error, c.status, out);
        EXPECT_STREQ(out, c.text) << c.x;
    }
    char out[TUNE_TEXT];
    // The longer form names the criterion and spells out in words what the short form marks with a
    // single character: status 9 becomes "(limit)" here.
    tune_format_run_value(12.3456, 0, 1, 0, 9, 0, 0, out);
    EXPECT_STREQ(out, "runtime 12.35s (limit)");
    // The error 10001 is written as "(memory)", and the missing value stays a dash without a
    // percent sign.
    tune_format_run_value(1e100, 1, 1, 10001, 2, 0, 0, out);
    EXPECT_STREQ(out, "MIP gap - (memory)");
    // The third argument is -1 here, and the value -1234.5 comes out with its sign turned around.
    tune_format_run_value(-1234.5, 2, -1, 0, 2, 0, 0, out);
    EXPECT_STREQ(out, "obj value 1.234500e+03");
}

TEST(TuneSummaryTextTest, Counters) {
    ParamSet set{};
    set.metrics[0] = 3.5;
    char out[TUNE_TEXT];
    // With 1 and 1 there is a single run, so its value is not called a mean.
    tune_format_set_summary(-1, 1, 1, 0, &set, out);
    EXPECT_STREQ(out, "runtime 3.50s");
    // The counter by kind and the total in bad_runs belong together; a test that sets one has to
    // set the other.
    set.failures[FAIL_LIMIT] = 1;
    set.bad_runs = 1;
    // Now 2 times 2 runs are summed up, one of which hit a limit. The failures come first, then
    // the metric with the word mean, because it stands for several runs.
    tune_format_set_summary(-1, 2, 2, 0, &set, out);
    EXPECT_STREQ(out, "1 limit, mean runtime 3.50s");
    // 2 times 3 are six runs, and all six failed with errors. No run is left to take a mean of, so
    // the text ends after the failure count.
    ParamSet all{};
    all.failures[FAIL_ERRORS] = 6;
    all.bad_runs = 6;
    tune_format_set_summary(-1, 2, 3, 1, &all, out);
    EXPECT_STREQ(out, "6 error(s)");
}

}  // namespace

namespace {

// Solves real models and checks the measures read from them. The environment and the model pointer
// come from the base fixture; a test that needs a second model frees the first one itself.
class TuneMeasureTest : public QuietEnvTest {};

TEST_F(TuneMeasureTest, LpAndMipRuns) {
    // One double per slot, whatever the nature of the value: status, counts and flags are stored
    // as doubles too.
    double m[MEASURE_SLOTS];
    model = tune_test::small_lp(env);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(tune_read_run_measures(model, m), 0);
    EXPECT_EQ(m[MEASURE_STATUS], KSM_OPTIMAL);
    EXPECT_NEAR(m[MEASURE_OBJ], 1.4, 1e-9);
    // For a continuous model at its optimum the bound is the objective value itself, so exact
    // equality is expected and no tolerance.
    EXPECT_EQ(m[MEASURE_BOUND], m[MEASURE_OBJ]);
    EXPECT_EQ(m[MEASURE_IS_MIP], 0);
    // Freed here because the pointer is about to be overwritten. The second model stays in the
    // fixture's pointer.
    KSMfreemodel(model);
    model = tune_test::small_mip(env);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(tune_read_run_measures(model, m), 0);
    EXPECT_EQ(m[MEASURE_STATUS], KSM_OPTIMAL);
    EXPECT_NEAR(m[MEASURE_OBJ], 9, 1e-9);  // a and c: 5 + 3 + (b needs 3 more) -> 5 + 4 = 9
    // This model maximizes, so the bound lies above the objective; the small tolerance allows for
    // rounding when both meet.
    EXPECT_GE(m[MEASURE_BOUND], m[MEASURE_OBJ] - 1e-6);
    EXPECT_EQ(m[MEASURE_IS_MIP], 1);
    EXPECT_GE(m[MEASURE_GAP], 1e-4);  // at least the MIPGap parameter
    // An infeasible MIP of a minimization: bound at +infinity, no objective.
    const int ind[1] = {0};
    const double one[1] = {1};
    // A row that asks variable 0 to be at least 2, which makes the model infeasible.
    ASSERT_EQ(KSMaddconstr(model, 1, ind, one, '>', 2, nullptr), 0);
    // Sense 1 is minimization. The side on which the infinite bound lies depends on it: the
    // minimum over no points at all is plus infinity.
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", 1), 0);
    // The added row and the new sense are still pending edits; the optimize call applies them
    // before it starts.
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(tune_read_run_measures(model, m), 0);
    EXPECT_EQ(m[MEASURE_STATUS], KSM_INFEASIBLE);
    // 1e100 is the library's infinity and here stands for an objective that does not exist.
    EXPECT_EQ(m[MEASURE_OBJ], 1e100);
    EXPECT_EQ(m[MEASURE_BOUND], 1e100);
}

// A MIP that needs its search leaves a profile of it.
TEST_F(TuneMeasureTest, SearchProfile) {
    // The file is read in its compressed form; the suffix tells the reader what to do.
    const std::string path = (test_data_folder() / "miplib" / "p0033.mps.gz").string();
    ASSERT_EQ(KSMreadmodel(env, path.c_str(), &model), 0) << path;
    ASSERT_EQ(KSMoptimize(model), 0);
    double m[MEASURE_SLOTS];
    ASSERT_EQ(tune_read_run_measures(model, m), 0);
    EXPECT_EQ(m[MEASURE_STATUS], KSM_OPTIMAL);
    // The tolerance is relative: one millionth of 3089, about 0.003.
    EXPECT_NEAR(m[MEASURE_OBJ], 3089, 3089 * 1e-6);
    EXPECT_EQ(m[MEASURE_IS_MIP], 1);
    // Below 2147483647, the point at which the 32-bit counters of a trial record saturate, so
    // these counts can be stored without loss.
    EXPECT_LT(m[MEASURE_ROOT_ROUNDS], 2e9);
    EXPECT_LT(m[MEASURE_NODES], 2e9);
    EXPECT_GE(m[MEASURE_SOLCOUNT], 1);
    // Three neighbouring slots hold the violations of the solution; each must stay within 1e-6, a
    // usual feasibility tolerance.
    for (int i = 0; i < 3; i++) EXPECT_LE(m[MEASURE_VIOLATIONS + i], 1e-6);
    // The phase shares are percentages of the time of the threads in use:
    // each in [0, 100], together at most 100, and the search spent time in
    // at least one phase.
    double share_sum = 0;
    // Shares that are all 0 would pass the range checks and the sum, so this flag makes sure that
    // something was measured.
    bool any_share = false;
    for (int i = 0; i < MIP_PHASE_TIMERS; i++) {
        const double share = m[MEASURE_PHASES + i];
        EXPECT_GE(share, 0) << "phase " << i;
        EXPECT_LE(share, 100) << "phase " << i;
        share_sum += share;
        any_share = any_share || share > 0;
    }
    // The small allowance is for rounding in the sum of many percentages.
    EXPECT_LE(share_sum, 100 + 1e-6);
    EXPECT_TRUE(any_share);
    // The cut counts are the search's active cuts by type.
    const Model *owner = model->mip_search != nullptr ? model : model->presolve_link.presolved;
    // The search is attached to the model itself or, when the model has none, to its presolved
    // model. Fatal checks are needed because the pointers are followed right below.
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(owner->mip_search, nullptr);
    // Starts at 0 for each type, so types without an active cut are compared as well.
    double expected[MIP_CUT_TYPE_SLOTS] = {};
    // A search without a cut manager has no cuts; the expected counts then stay 0 and the measured
    // ones have to be 0 too.
    if (const CutManager *cuts = owner->mip_search->parts.cut_manager) {
        // Counts again from the live cut list, independently of the code under test, with the type
        // of a cut as the index.
        for (int32_t k = 0; k < cuts->active.list.count; k++)
            expected[cuts->active.list.cuts[k]->type] += 1;
    }
    // Exact comparison of doubles is fine here, as both sides are small whole numbers.
    for (int i = 0; i < MIP_CUT_TYPE_SLOTS; i++)
        EXPECT_EQ(m[MEASURE_CUTS + i], expected[i]) << "cut type " << i;
}

// The adaptation after the baseline reads the symmetry phase share of the
// stored runs: symmetry found offers -1 and 2; otherwise a share above 1
// percent offers 0 alone; otherwise the parameter is not drawn.
TEST_F(TuneMeasureTest, SymmetryRuleReadsPhaseShare) {
    // The measured symmetry value and the phase share in percent go in; the weight and the
    // candidate values expected for the Symmetry parameter come out. An empty list means that no
    // values are checked.
    struct Case {
        double symmetry;
        double share;
        double weight;
        std::vector<double> values;
    };
    // A share of 5.0 is above 1 percent and offers the value 0; 0.5 is not, and weight 0 takes the
    // parameter out of the draw. The last row has the high share of the first but also found
    // symmetry, which shows that the finding takes precedence over the share.
    const Case cases[] = {
        {0, 5.0, 110, {0}},
        {0, 0.5, 0, {}},
        {4, 5.0, 110, {-1, 2}},
    };
    for (const Case &c : cases) {
        // Record and list are made anew for each row, because adapting changes the weights and
        // values in the list and would carry over into the next row.
        TuneTrialRecord *R = nullptr;
        TunableList *list = nullptr;
        ASSERT_EQ(tune_trial_record_new(env, 1, &R), 0);
        ASSERT_EQ(tune_list_build(env, &list), 0);
        double m[MEASURE_SLOTS];
        // Gives all slots a defined content first; the lines below then change just those that the
        // rule needs. In the other order the settings would be lost.
        tune_measure_init(m, 1);
        m[MEASURE_STATUS] = KSM_OPTIMAL;
        m[MEASURE_RUNTIME] = 1;
        // Marks the run as one of the MIP search, in agreement with the class TUNE_CLASS_MILP
        // passed below.
        m[MEASURE_IS_MIP] = 1;
        m[MEASURE_SYMMETRY] = c.symmetry;
        m[MEASURE_PHASES + int(MIP_TIMER_SYMMETRY)] = c.share;
        // Stores the measures as run 0 of the record. The adaptation reads the record and not the
        // array, so this has to come before it.
        tune_trial_record_store_run(R, 0, m, 1, TUNE_CLASS_MILP, 0);
        ASSERT_EQ(tune_list_adapt(env, list, 1, R->results, R->details, 0, TUNE_CLASS_MILP), 0);
        // Looked up by name after the adaptation, since the position in the built list is not
        // fixed. A negative result means that it is not in the list.
        const int k = tune_list_find(list, "Symmetry");
        ASSERT_GE(k, 0);
        const TunableEntry &e = list->entries[k];
        EXPECT_EQ(e.weight, c.weight) << "share " << c.share;
        // A parameter with weight 0 is not drawn, so its values do not matter.
        if (!c.values.empty()) {
            // Fatal, because the loop runs up to e.num_values and would read past the end of
            // c.values if the two lengths differed.
            ASSERT_EQ(e.num_values, int(c.values.size()));
            for (int i = 0; i < e.num_values; i++) EXPECT_EQ(e.values[i], c.values[i]);
        }
        tune_list_free(env, &list);
        tune_trial_record_free(env, &R);
    }
}

}  // namespace

namespace {

// Checks how the doubles of a run are turned into the integer fields of a stored record. No model
// is solved; the array of measures is filled by hand.
class TuneTrialRecordTest : public QuietEnvTest {};

// A worker's measures arrive as doubles of any size: the 32-bit counters of
// a run take them saturated, and a value that is no number counts as 0.
TEST_F(TuneTrialRecordTest, OutOfRangeMeasuresSaturate) {
    TuneTrialRecord *R = nullptr;
    ASSERT_EQ(tune_trial_record_new(env, 1, &R), 0);
    double m[MEASURE_SLOTS];
    tune_measure_init(m, 1);
    // Converting a double that is NaN or out of range to an int is undefined in C++, so the store
    // has to sort out such values before it converts. A status of NaN must come out as 0.
    m[MEASURE_STATUS] = std::nan("");
    m[MEASURE_OPEN_PASSES] = -1e300;
    // 1e12 is larger than 2147483647 and has to end at that limit, while the 1e300 below is far
    // beyond any integer type and must end there too.
    m[MEASURE_NODES] = 1e12;
    m[MEASURE_SOLCOUNT] = 1e300;
    m[MEASURE_ROOT_ROUNDS] = std::nan("");
    // -5e9 lies below -2147483648, so the lower limit is tested on a value of moderate size as
    // well as on -1e300.
    m[MEASURE_THREADS_SQRT] = -5e9;
    m[MEASURE_IS_MIP] = 1;
    // Alternates values above the limit with small ones, so the test shows that a saturated count
    // leaves its neighbour alone: slot 0 gets 4e9 and slot 1 gets 7. The value 4e9 would still fit
    // into an unsigned 32-bit integer, so it also shows that the signed limit applies.
    for (int i = 0; i < 38; i++) m[MEASURE_CUTS + i] = i % 2 == 0 ? 4e9 : 7;
    tune_trial_record_store_run(R, 0, m, 1, TUNE_CLASS_MILP, 0);
    // A reference into the record's own memory, so all checks through it have to come before the
    // record is freed.
    const TuneRunDetail &d = R->details[0];
    EXPECT_EQ(R->results[0].status, 0);
    EXPECT_EQ(R->results[0].open_passes, INT32_MIN);
    EXPECT_EQ(d.nodes, INT32_MAX);
    EXPECT_EQ(d.sol_count, INT32_MAX);
    EXPECT_EQ(d.root_rounds, 0);
    EXPECT_EQ(d.threads_sqrt, INT32_MIN);
    // An ordinary value among the extreme ones, which has to arrive unchanged.
    EXPECT_EQ(d.measured_mip, 1);
    EXPECT_EQ(d.cut_counts[0], INT32_MAX);
    EXPECT_EQ(d.cut_counts[1], 7);
    tune_trial_record_free(env, &R);
}

}  // namespace
