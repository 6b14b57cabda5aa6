// Piecewise-linear objective terms: the setter and its pending record, the
// application at update, the checks with their messages and the piece table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/pending.h"
#include "model/pwl_objective.h"
#include "model_edit_fixture.h"
#include "runtime/env.h"

namespace {

// Drives the piecewise-linear objective through the C interface and then compares what the queries
// return with the tables inside model->data. A typical test records bounds and points, which stay
// pending until KSMupdatemodel validates them and builds the pieces, so the helpers that read
// tables make sense only after a successful update. Tables are kept in minimization form, which is
// why changing ModelSense flips signs and can turn a convex term into a non-convex one. The order
// of calls between two updates matters, since later calls replace earlier ones. One test calls the
// walk from points to pieces directly, without a model.
class PwlObjectiveTest : public ModelEditTest {
protected:
    // Sets the points of variable j and updates; returns the update status.
    int set_and_update(int j, std::vector<double> x, std::vector<double> y) {
        // A refusal by the setter is returned before any update runs, so a nonzero result can come
        // from either call; tests that care which one failed call the two functions separately.
        int rc = KSMsetpwlobj(model, j, int(x.size()), x.data(), y.data());
        if (rc != 0) return rc;
        return KSMupdatemodel(model);
    }

    // The bounds are only recorded here and take effect at the next update, together with points
    // set in the same round. A failed ASSERT leaves this helper but does not stop the calling
    // test.
    void set_bounds(int j, double lb, double ub) {
        ASSERT_EQ(KSMsetdblattrelement(model, "LB", j, lb), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "UB", j, ub), 0);
    }

    // Asks for the count first, with null arrays, then fetches the values. The buffers have one
    // spare element so that data() points to real storage even when the variable has no points;
    // the resize removes it again.
    std::vector<double> points(int j, std::vector<double> *y = nullptr) {
        int n = 0;
        EXPECT_EQ(KSMgetpwlobj(model, j, &n, nullptr, nullptr), 0);
        std::vector<double> x(size_t(n) + 1), yy(size_t(n) + 1);
        EXPECT_EQ(KSMgetpwlobj(model, j, &n, x.data(), yy.data()), 0);
        x.resize(size_t(n));
        yy.resize(size_t(n));
        if (y != nullptr) *y = yy;
        return x;
    }

    // The table may not exist at all in a model without terms, so a null array counts as zero
    // pieces.
    int pieces(int j) {
        const ModelData *d = model->data;
        return d->pwl.slope_count != nullptr ? d->pwl.slope_count[j] : 0;
    }

    // As the tests below show, 2 stands for a term that is convex in minimization form, 1 for one
    // that is not, and 0 for no term.
    int kind(int j) {
        const ModelData *d = model->data;
        return d->pwl.seg_aux != nullptr ? d->pwl.seg_aux[j] : 0;
    }

    // Pieces of all variables lie in shared arrays, and slope_beg[j] is where those of variable j
    // start. Nothing is checked here: k must be below pieces(j), so tests assert the piece count
    // before reading slopes, ends or intercepts.
    double slope(int j, int k) {
        return model->data->pwl.slopes[model->data->pwl.slope_beg[j] + k];
    }
    double end(int j, int k) {
        return model->data->pwl.seg_x[model->data->pwl.slope_beg[j] + k];
    }
    // The constant of the line through the piece, y = slope * x + intercept, and not the value at
    // its left end. The piece from (1, 1) to (2, 4) has slope 3 and therefore intercept 1 - 3 * 1
    // = -2.
    double intercept(int j, int k) {
        return model->data->pwl.seg_y[model->data->pwl.slope_beg[j] + k];
    }
};

TEST_F(PwlObjectiveTest, PointsReachModelDataAtUpdateAndQueryReturnsThem) {
    set_bounds(0, 0, 2);
    // Both vectors are temporaries that die at the end of this statement, so the later update can
    // work only from values the setter has recorded.
    ASSERT_EQ(KSMsetpwlobj(model, 0, 3, std::vector<double>{0, 1, 2}.data(),
                           std::vector<double>{0, 1, 4}.data()),
              0);
    // Before the update the model data has nothing.
    EXPECT_TRUE(points(0).empty());
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    std::vector<double> y;
    EXPECT_EQ(points(0, &y), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(y, (std::vector<double>{0, 1, 4}));
    int num = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumPWLObjVars", &num), 0);
    EXPECT_EQ(num, 1);
    ASSERT_EQ(pieces(0), 2);
    EXPECT_DOUBLE_EQ(slope(0, 0), 1);
    EXPECT_DOUBLE_EQ(slope(0, 1), 3);
    EXPECT_DOUBLE_EQ(intercept(0, 1), -2);
    EXPECT_EQ(kind(0), 2);
    EXPECT_EQ(model->data->lin.obj[0], 0.0);
    // Once applied, the record must be gone, or the next update would apply the same points again.
    EXPECT_EQ(model->pending == nullptr || model->pending->pwl == nullptr, true);
}

// The bounds cut the points' range [0, 2] down to [0.5, 1.5]. The break at 1 lies inside and stays
// the end of the first piece, while the second now ends at the upper bound 1.5 instead of 2.
TEST_F(PwlObjectiveTest, PiecesAreRestrictedToTheBounds) {
    set_bounds(1, 0.5, 1.5);
    ASSERT_EQ(set_and_update(1, {0, 1, 2}, {0, 1, 4}), 0) << message();
    ASSERT_EQ(pieces(1), 2);
    EXPECT_DOUBLE_EQ(end(1, 0), 1);
    EXPECT_DOUBLE_EQ(end(1, 1), 1.5);
}

// With lb equal to ub only one piece can matter, so the term leaves the piece table and becomes an
// ordinary coefficient plus a constant.
TEST_F(PwlObjectiveTest, FixedVariableBecomesLinearAtItsValue) {
    set_bounds(2, 1.5, 1.5);
    ASSERT_EQ(set_and_update(2, {0, 1, 2}, {0, 1, 4}), 0) << message();
    EXPECT_EQ(pieces(2), 0);
    double obj = 0, con = 0;
    ASSERT_EQ(KSMgetdblattrelement(model, "Obj", 2, &obj), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjCon", &con), 0);
    // The piece at 1.5 is y = 3x - 2: the linear term gives 2.5 there.
    EXPECT_DOUBLE_EQ(obj, 3.0);
    EXPECT_DOUBLE_EQ(model->data->pwl.obj_con, -2.0);
    EXPECT_DOUBLE_EQ(obj * 1.5 + model->data->pwl.obj_con, 2.5);
    EXPECT_DOUBLE_EQ(con, 0.0);  // the user's constant is untouched
}

// Turning the model around keeps the user's constant apart from the
// constant of the term that became linear, whether or not ObjCon changes
// in the same update.
TEST_F(PwlObjectiveTest, ModelSenseChangeKeepsObjCon) {
    for (bool set_objcon : {false, true}) {
        SCOPED_TRACE(set_objcon);
        // Each pass needs a model without the changes of the previous one, so the fixture is
        // rebuilt by hand. The framework's own TearDown then disposes of the last model.
        TearDown();
        SetUp();
        set_bounds(2, 1.5, 1.5);
        ASSERT_EQ(KSMsetdblattr(model, "ObjCon", 4.0), 0);
        ASSERT_EQ(set_and_update(2, {0, 1, 2}, {0, 1, 4}), 0) << message();
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        if (set_objcon) {
            ASSERT_EQ(KSMsetdblattr(model, "ObjCon", 4.0), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0) << message();
        double con = 0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjCon", &con), 0);
        EXPECT_DOUBLE_EQ(con, 4.0);
        // In minimization form the term is -(3x - 2) at 1.5.
        EXPECT_DOUBLE_EQ(model->data->pwl.obj_con, 2.0);
        // The total constant holds both parts in minimization form: the user's 4 negated to -4,
        // plus 2 from the term that became linear. Reading ObjCon has to separate them again to
        // return 4.
        EXPECT_DOUBLE_EQ(model->data->lin.obj_con, -4.0 + 2.0);
    }
}

TEST_F(PwlObjectiveTest, LastCallForAVariableWins) {
    set_bounds(0, 0, 4);
    // The two lists differ in x as well as y, so a mix of both calls could not pass for the second
    // one.
    std::vector<double> x1{0, 1, 2}, y1{5, 5, 5}, x2{0, 2, 4}, y2{0, 2, 1};
    ASSERT_EQ(KSMsetpwlobj(model, 0, 3, x1.data(), y1.data()), 0);
    ASSERT_EQ(KSMsetpwlobj(model, 0, 3, x2.data(), y2.data()), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    std::vector<double> y;
    EXPECT_EQ(points(0, &y), x2);
    EXPECT_EQ(y, y2);
    EXPECT_EQ(kind(0), 1);  // slope 1 then -0.5: not convex

    // A linear coefficient set afterwards removes the term at the update.
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 0, 7.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_TRUE(points(0).empty());
    int num = -1;
    ASSERT_EQ(KSMgetintattr(model, "NumPWLObjVars", &num), 0);
    EXPECT_EQ(num, 0);
    double obj = 0;
    ASSERT_EQ(KSMgetdblattrelement(model, "Obj", 0, &obj), 0);
    EXPECT_EQ(obj, 7.0);

    // Points set after the coefficient bring the term back with Obj 0.
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 0, 9.0), 0);
    ASSERT_EQ(KSMsetpwlobj(model, 0, 3, x2.data(), y2.data()), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(points(0), x2);
    ASSERT_EQ(KSMgetdblattrelement(model, "Obj", 0, &obj), 0);
    EXPECT_EQ(obj, 0.0);
}

// The slopes 2 and 1 decrease, but negating them for minimization gives -2 and -1, which increase,
// so the term is convex. After the switch back to minimization the same points are non-convex,
// although only the sense was changed: the update must classify existing terms again.
TEST_F(PwlObjectiveTest, MaximizingConcavePointsIsConvex) {
    set_bounds(0, 0, 2);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    ASSERT_EQ(set_and_update(0, {0, 1, 2}, {0, 2, 3}), 0) << message();
    EXPECT_EQ(kind(0), 2);
    EXPECT_EQ(model->data->pwl.active, 0);

    ASSERT_EQ(KSMsetintattr(model, "ModelSense", 1), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(kind(0), 1);
    EXPECT_EQ(model->data->pwl.active, 1);
}

TEST_F(PwlObjectiveTest, YValuesAreClampedAndHugeValuesForbidAStretch) {
    set_bounds(0, 0, 3);
    ASSERT_EQ(set_and_update(0, {0, 1, 2, 3}, {1e40, 1e40, 0, 1}), 0) << message();
    std::vector<double> y;
    points(0, &y);
    EXPECT_EQ(y[0], 1e30);
    ASSERT_GE(pieces(0), 2);
    // The first two values are equal after clamping, so a plain difference quotient would give
    // slope 0 and make the stretch look free. The infinite slope is what marks it as forbidden.
    EXPECT_GE(slope(0, 0), PWL_INFINITE);

    // -1e40 becomes -1e30 and fails the value check of a minimization model.
    ASSERT_EQ(KSMsetpwlobj(model, 1, 2, std::vector<double>{0, 1}.data(),
                           std::vector<double>{-1e40, 0}.data()),
              0);
    EXPECT_EQ(KSMupdatemodel(model), ERR_INVALID_PIECEWISE_OBJ);
    EXPECT_NE(log.find("PWL obj. value < -1e+20 for variable x1"), std::string::npos) << log;
}

// The checks of the update, one table row per message.
struct BadPoints {
    const char *label;
    double lb, ub;
    std::vector<double> x, y;
    // Looked for behind "Error: " in the log and without that prefix in the error message, so it
    // must be an exact part of both.
    const char *text;
};

TEST_F(PwlObjectiveTest, InvalidPointsFailTheUpdateWithTheirMessage) {
    // In the last two rows the bounds reach beyond the points, so the end pieces would have to be
    // extended. A piece of length 1e-8 is too short to give a reliable slope for that.
    const BadPoints cases[] = {
        {"single point", 0, 1, {1}, {1}, "all x values for PWL objective of variable x0 differ less than 1E-6"},
        {"unsorted", 0, 5, {0, 2, 1}, {0, 1, 2}, "x values for PWL objective of variable x0 aren't sorted"},
        {"short first piece", -5, 5, {0, 1e-8, 2}, {0, 1, 2},
         "length of the first piece of PWL obj. of variable x0 < 1e-6, cannot be extended to lb"},
        {"short last piece", -5, 5, {0, 2, 2 + 1e-8}, {0, 1, 2},
         "length of the last piece of PWL obj. of variable x0 < 1e-6, cannot be extended to ub"},
    };
    for (const BadPoints &c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, text logged by an earlier row could satisfy the search of a later one.
        log.clear();
        set_bounds(0, c.lb, c.ub);
        EXPECT_EQ(set_and_update(0, c.x, c.y), ERR_INVALID_PIECEWISE_OBJ);
        EXPECT_NE(log.find(std::string("Error: ") + c.text), std::string::npos) << log;
        EXPECT_NE(std::string(message()).find(c.text), std::string::npos) << message();
    }
}

// The value check works on the minimization form: a maximization model
// refuses values above 1e20 (their negation lies below -1e20) and names
// that side in its message; the other side passes.
TEST_F(PwlObjectiveTest, ValueCheckNamesTheSideOfTheModelSense) {
    struct Case {
        int sense;
        double y;
        const char *text;  // null: the update succeeds
    };
    const Case cases[] = {
        {1, -1e21, "PWL obj. value < -1e+20 for variable x0"},
        {-1, 1e21, "PWL obj. value > 1e+20 for variable x0"},
        {1, 1e21, nullptr},
        {-1, -1e21, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sense " << c.sense << " y " << c.y);
        log.clear();
        set_bounds(0, 0, 2);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", c.sense), 0);
        const int rc = set_and_update(0, {0, 1, 2}, {0, c.y, 0});
        if (c.text == nullptr) {
            EXPECT_EQ(rc, 0) << message();
            continue;
        }
        EXPECT_EQ(rc, ERR_INVALID_PIECEWISE_OBJ);
        EXPECT_NE(log.find(std::string("Error: ") + c.text), std::string::npos) << log;
        EXPECT_NE(std::string(message()).find(c.text), std::string::npos) << message();
        // The model stays usable: valid points update again.
        EXPECT_EQ(set_and_update(0, {0, 1, 2}, {0, 1, 0}), 0) << message();
    }
}

// The third x lies 5e-11 below the second, which is tolerated as rounding, whereas a step back
// from 2 to 1 is refused as unsorted.
TEST_F(PwlObjectiveTest, SlightlyDecreasingXIsAccepted) {
    set_bounds(0, 0, 2);
    EXPECT_EQ(set_and_update(0, {0, 1, 1 - 5e-11, 2}, {0, 1, 1, 2}), 0) << message();
}

TEST_F(PwlObjectiveTest, ManyPointsAtOneXWarnOnlyInsideTheList) {
    set_bounds(0, 0, 3);
    ASSERT_EQ(set_and_update(0, {0, 1, 1, 1, 1, 3}, {0, 1, 2, 3, 4, 5}), 0) << message();
    const char *warning = "Warning: more than three points for PWL objective have (almost) the same x values";
    EXPECT_EQ(count(warning), 1u) << log;

    log.clear();
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 0, 0.0), 0);  // drops the first term
    set_bounds(1, 0, 1);
    // Again four points share x = 1, but now they end the list and no point follows them, so no
    // warning is expected.
    ASSERT_EQ(set_and_update(1, {0, 1, 1, 1, 1}, {0, 1, 2, 3, 4}), 0) << message();
    EXPECT_EQ(count(warning), 0u) << log;
}

TEST_F(PwlObjectiveTest, SetterRefusesBadArgumentsAndDropsPendingChanges) {
    std::vector<double> x{0, 1}, y{0, 1}, nan{0, std::nan("")};
    // Zero points: nothing recorded.
    EXPECT_EQ(KSMsetpwlobj(model, 0, 0, nullptr, nullptr), 0);
    struct Case {
        const char *label;
        int var;
        const double *x, *y;
        int code;
    } cases[] = {
        {"null x", 0, nullptr, y.data(), KSM_ERROR_NULL_ARGUMENT},
        {"null y", 0, x.data(), nullptr, KSM_ERROR_NULL_ARGUMENT},
        {"NaN y", 0, x.data(), nan.data(), KSM_ERROR_INVALID_ARGUMENT},
        {"index too large", 4, x.data(), y.data(), KSM_ERROR_INDEX_OUT_OF_RANGE},
        {"negative index", -1, x.data(), y.data(), KSM_ERROR_INDEX_OUT_OF_RANGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A valid change is recorded first so that the refused call has something to discard. Were
        // it kept, the update below would set the coefficient to 5.
        ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 1, 5.0), 0);
        EXPECT_EQ(KSMsetpwlobj(model, c.var, 2, c.x, c.y), c.code);
        EXPECT_STRNE(message(), "");
        ASSERT_EQ(KSMupdatemodel(model), 0);
        double obj = -1;
        ASSERT_EQ(KSMgetdblattrelement(model, "Obj", 1, &obj), 0);
        EXPECT_EQ(obj, 0.0);  // the pending coefficient was discarded
    }
}

// Twelve calls of 600 points each go into one record before any update, 7200 points in all. The
// points follow k * k, whose slopes 1, 3, 5 and so on all differ, so no neighbouring pieces can
// merge and 600 points give 599 pieces.
TEST_F(PwlObjectiveTest, PendingRecordGrowsAcrossManyCalls) {
    std::vector<double> x(600), y(600);
    for (int k = 0; k < 600; k++) {
        x[size_t(k)] = k;
        y[size_t(k)] = double(k) * k;
    }
    for (int j = 0; j < 4; j++) set_bounds(j, 0, 599);
    for (int round = 0; round < 3; round++)
        for (int j = 0; j < 4; j++) ASSERT_EQ(KSMsetpwlobj(model, j, 600, x.data(), y.data()), 0);
    EXPECT_GE(model->pending->pwl->capacity, model->pending->pwl->total);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    for (int j = 0; j < 4; j++) EXPECT_EQ(points(j), x);
    EXPECT_EQ(pieces(3), 599);
}

TEST_F(PwlObjectiveTest, AddingVariablesKeepsTheTermsOfOthers) {
    set_bounds(0, 0, 2);
    ASSERT_EQ(set_and_update(0, {0, 1, 2}, {0, 1, 4}), 0);
    // The fixture starts with four variables, so these forty take the indices 4 to 43 and the next
    // one added becomes 44.
    for (int k = 0; k < 40; k++) ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 1, 0, 1, 'C', nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(points(0), (std::vector<double>{0, 1, 2}));
    EXPECT_TRUE(points(43).empty());
    ASSERT_EQ(set_and_update(43, {0, 0.5, 1}, {1, 0, 1}), 0) << message();
    EXPECT_EQ(pieces(43), 2);
    EXPECT_EQ(points(0), (std::vector<double>{0, 1, 2}));

    // A variable added in the same round of changes takes its term along.
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 4, 0, 1, 'C', "fresh"), 0);
    // Variable 44 is still pending when its points are set, so the setter has to accept indices of
    // variables not yet in the model. Its linear coefficient 4 gives way to the points and reads 0
    // afterwards.
    ASSERT_EQ(set_and_update(44, {0, 0.5, 1}, {1, 0, 1}), 0) << message();
    EXPECT_EQ(pieces(44), 2);
    double obj = -1;
    ASSERT_EQ(KSMgetdblattrelement(model, "Obj", 44, &obj), 0);
    EXPECT_EQ(obj, 0.0);
}

TEST_F(PwlObjectiveTest, DeletingAVariableMovesTheOtherPoints) {
    set_bounds(0, 0, 2);
    set_bounds(2, 0, 2);
    ASSERT_EQ(KSMsetpwlobj(model, 0, 2, std::vector<double>{0, 2}.data(),
                           std::vector<double>{0, 2}.data()),
              0);
    ASSERT_EQ(set_and_update(2, {0, 1, 2}, {3, 1, 3}), 0);
    // Removing variable 0 shifts variable 2 to index 1. Its points and pieces must move with it,
    // and index 2 must not keep the old entries.
    int del = 0;
    ASSERT_EQ(KSMdelvars(model, 1, &del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    std::vector<double> y;
    EXPECT_EQ(points(1, &y), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(y, (std::vector<double>{3, 1, 3}));
    // The piece table follows the surviving columns too: the moved
    // variable keeps its two pieces (slopes -2 and 2).
    ASSERT_EQ(pieces(1), 2);
    EXPECT_DOUBLE_EQ(slope(1, 0), -2.0);
    EXPECT_DOUBLE_EQ(slope(1, 1), 2.0);
    EXPECT_EQ(pieces(2), 0);
}

// The walk over one variable's points, without a model.
TEST(PwlPointsToPieces, ExtendsEndsAndCountsZeroLengthPieces) {
    struct Case {
        const char *label;
        std::vector<double> x, y;
        double lb, ub;
        std::vector<double> slopes, ends;
        bool jump;
    } cases[] = {
        {"inside", {0, 1, 2}, {0, 1, 4}, -10, 10, {1, 3}, {1, 10}, false},
        {"points beyond both bounds", {-5, 0, 5, 10}, {5, 0, 5, 20}, -1, 6, {-1, 1, 3}, {0, 5, 6}, false},
        {"all points below lb", {0, 1}, {0, 2}, 5, 9, {2}, {1}, false},
        {"jump at a point", {0, 1, 1, 2}, {0, 1, 3, 4}, 0, 2, {1, 1}, {1, 2}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        int n = int(c.x.size()), jump = 0;
        // The first call has capacity 0 and null arrays and only returns the count and the jump
        // flag; the second fills arrays of exactly that size and must return the same count.
        int count = pwl_points_to_pieces(n, c.x.data(), c.y.data(), c.lb, c.ub, 0, nullptr, nullptr,
                                         nullptr, &jump);
        ASSERT_EQ(count, int(c.slopes.size()));
        EXPECT_EQ(jump != 0, c.jump);
        std::vector<double> s(static_cast<size_t>(count)), t(static_cast<size_t>(count)),
            e(static_cast<size_t>(count));
        EXPECT_EQ(pwl_points_to_pieces(n, c.x.data(), c.y.data(), c.lb, c.ub, count, s.data(),
                                       t.data(), e.data(), nullptr),
                  count);
        for (int k = 0; k < count; k++) {
            EXPECT_DOUBLE_EQ(s[size_t(k)], c.slopes[size_t(k)]) << k;
            // The end of the last piece is not compared, so the final entry in each row's list of
            // ends has no effect.
            if (k + 1 < count) {
                EXPECT_DOUBLE_EQ(e[size_t(k)], c.ends[size_t(k)]) << k;
            }
        }
    }
}

TEST_F(PwlObjectiveTest, SegmentsRebuildPointListsFromPieces) {
    set_bounds(0, 0, 2);
    ASSERT_EQ(set_and_update(0, {0, 1, 2}, {0, 1, 4}), 0);
    // Point lists are recomputed from the lines y = x up to 1 and y = 3x - 2 up to 2, which give
    // back 0, 1 and 4. The round trip is exact here because the bounds coincide with the first and
    // last point.
    ASSERT_EQ(pwl_build_segments(model), 0);
    std::vector<double> y;
    EXPECT_EQ(points(0, &y), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(y, (std::vector<double>{0, 1, 4}));
}

}  // namespace
