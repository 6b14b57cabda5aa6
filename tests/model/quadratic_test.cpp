// Quadratic constraints, cones and bilinear constraints: the shared value
// checks, what the adders record in the pending buffers (and refuse), and
// what the model update makes of them: appended and deleted quadratic
// constraints, changed senses, sides and IIS values, appended bilinear rows
// and cones, and the renumbering after variable deletions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/change_attrs.h"
#include "model/change_elements.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/pending.h"
#include "model/quadratic.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr const char *SMALL_WARNING =
    "Warning: zero or small (< 1e-13) coefficients in quadratic constraints, ignored";

// The helpers split into two kinds. add_qc only buffers a constraint, while the readers below copy
// slices out of model->data and so see it only after KSMupdatemodel. The tests treat the fixture's
// model as having variables 0 to 3, index 4 being the first one refused.
class QuadraticTest : public ModelEditTest {
public:
    // Adds x0 + x1 + x0*x1 <= 1 style constraint i (linear term on var i %
    // 4, quadratic term var i % 4 times var (i + 1) % 4) and names it.
    void add_qc(int i, char sense = '<', double rhs = 1.0, const char *name = nullptr) {
        int lind[1] = {i % 4};
        double lval[1] = {double(i + 1)};
        int qrow[1] = {i % 4};
        int qcol[1] = {(i + 1) % 4};
        double qval[1] = {double(10 + i)};
        ASSERT_EQ(KSMaddqconstr(model, 1, lind, lval, 1, qrow, qcol, qval, sense, rhs, name), 0)
            << message();
    }

    // Constraint i occupies the positions from qc_lbeg[i] up to but excluding qc_lbeg[i + 1], so i
    // must be below num_qconstrs. The result is a copy and stays valid when a later update
    // replaces the arrays.
    std::vector<int> qc_lin_ind(int i) {
        ModelData *d = model->data;
        return std::vector<int>(d->quad.qc_lind + d->quad.qc_lbeg[i],
                                d->quad.qc_lind + d->quad.qc_lbeg[i + 1]);
    }
    std::vector<double> qc_lin_val(int i) {
        ModelData *d = model->data;
        return std::vector<double>(d->quad.qc_lval + d->quad.qc_lbeg[i],
                                   d->quad.qc_lval + d->quad.qc_lbeg[i + 1]);
    }
    std::vector<double> qc_quad_val(int i) {
        ModelData *d = model->data;
        return std::vector<double>(d->quad.qc_qval + d->quad.qc_qbeg[i],
                                   d->quad.qc_qval + d->quad.qc_qbeg[i + 1]);
    }
    // Members come back in stored order, so comparisons with this vector also check that cones are
    // not sorted.
    std::vector<int> cone(int i) {
        ModelData *d = model->data;
        return std::vector<int>(d->quad.cone_ind + d->quad.cone_beg[i],
                                d->quad.cone_ind + d->quad.cone_beg[i + 1]);
    }
};

// ---- Value checks ----

TEST_F(QuadraticTest, ValueChecksWriteOnlyAnEmptyMessage) {
    Env *menv = model->env;
    const double ok[3] = {1, -1e300, 0};
    // Static, because the lambdas in the table convert to plain function pointers and therefore
    // cannot capture a local array.
    static const double bad[3] = {1, NaN, Inf};
    EXPECT_EQ(check_double_array_finite(nullptr, 3, ok), 10003);
    EXPECT_EQ(check_double_nan(nullptr, 1.0), 10003);
    EXPECT_EQ(check_double_finite(nullptr, 1.0), 10003);
    // A null array passes even with a length of 3; only a null environment is refused.
    EXPECT_EQ(check_double_array_finite(menv, 3, nullptr), 0);
    EXPECT_EQ(check_double_array_finite(menv, 3, ok), 0);
    // The NaN check lets infinity through, which is what allows an infinite right-hand side on a
    // quadratic constraint.
    EXPECT_EQ(check_double_nan(menv, Inf), 0);
    EXPECT_EQ(check_double_finite(menv, -2.5), 0);
    EXPECT_STREQ(message(), "");

    struct Case {
        const char *what;
        int (*check)(Env *);
        const char *text;
    };
    // The array check names the first offending position: NaN at 1 is reported before Inf at 2.
    // The index counts from the pointer passed in, so bad + 2 with length 1 reports element 0.
    const Case cases[] = {
        {"array", [](Env *e) { return check_double_array_finite(e, 3, bad); },
         "Element 1 of a double array is Nan or Inf."},
        {"array inf first", [](Env *e) { return check_double_array_finite(e, 1, bad + 2); },
         "Element 0 of a double array is Nan or Inf."},
        {"nan", [](Env *e) { return check_double_nan(e, NaN); }, "Double value is Nan."},
        {"finite", [](Env *e) { return check_double_finite(e, -Inf); },
         "Double value is Nan or Inf."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A message already present is kept, so without this reset the text of the previous case
        // would still be there and the comparison would fail.
        clear_error(menv);
        EXPECT_EQ(c.check(menv), 10003);
        EXPECT_STREQ(message(), c.text);
        EXPECT_EQ(menv->context.error_code, 0);  // the caller reports the code
        // A message already present stays; so does a frozen buffer's.
        EXPECT_EQ(c.check(menv), 10003);
        EXPECT_STREQ(message(), c.text);
        clear_error(menv);
        // Freezing suppresses the text but not the return code: the check still yields 10003 while
        // the message remains empty. The flag is reset afterwards so that the next case can write
        // its message.
        menv->context.error_frozen = 1;
        EXPECT_EQ(c.check(menv), 10003);
        menv->context.error_frozen = 0;
        EXPECT_STREQ(message(), "");
    }
}

// ---- KSMaddqconstr ----

TEST_F(QuadraticTest, ConstraintTermsAreMergedAndSensesNormalized) {
    // No linear part with null arrays is valid.
    int qrow[3] = {3, 1, 2};
    int qcol[3] = {1, 3, 2};
    double qval[3] = {2.0, 1.0, 1e-14};
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 3, qrow, qcol, qval, 'l', Inf, nullptr), 0)
        << message();
    PendingQConstrs *qc = pending()->qconstrs;
    ASSERT_NE(qc, nullptr);
    ASSERT_EQ(qc->count, 1);
    // The lower-case letter 'l' is stored as the symbol '<', and 'G' below as '>', so code reading
    // the pending record meets one spelling per sense.
    EXPECT_EQ(qc->sense[0], '<');
    EXPECT_EQ(qc->rhs[0], Inf);
    ASSERT_EQ(qc->quad_nz, 1);
    EXPECT_EQ(qc->quad_row[0], 1);
    EXPECT_EQ(qc->quad_col[0], 3);
    EXPECT_EQ(qc->quad_val[0], 3.0);
    EXPECT_EQ(count(SMALL_WARNING), 1u);

    // Linear terms of one variable are summed; a second tiny term in the
    // same buffer writes no second warning.
    int lind[3] = {2, 0, 2};
    double lval[3] = {1.5, 1e-15, 2.5};
    int q1[1] = {0};
    double tiny[1] = {1e-15};
    // Variable 2 ends up with 1.5 + 2.5 = 4.0 and the 1e-15 entry on variable 0 disappears.
    // Constraint 0 had no linear part, so lin_beg reads 0, 0, 1. The single quadratic term is
    // dropped as well, so quad_beg[2] stays at 1 and the constraint is still accepted without one.
    ASSERT_EQ(KSMaddqconstr(model, 3, lind, lval, 1, q1, q1, tiny, 'G', -4.0, nullptr), 0);
    ASSERT_EQ(qc->count, 2);
    EXPECT_EQ(qc->sense[1], '>');
    EXPECT_EQ(qc->rhs[1], -4.0);
    EXPECT_EQ(qc->lin_beg[1], 0);
    EXPECT_EQ(qc->lin_beg[2], 1);
    EXPECT_EQ(qc->lin_ind[0], 2);
    EXPECT_EQ(qc->lin_val[0], 4.0);
    EXPECT_EQ(qc->quad_beg[2], 1);
    EXPECT_EQ(count(SMALL_WARNING), 1u);
    // Adding only fills the pending record; the model data keeps its count until the update.
    EXPECT_EQ(model->data->num_qconstrs, 0);
}

TEST_F(QuadraticTest, RefusedConstraintsEmptyThePendingRecord) {
    int ind[1] = {1};
    double val[1] = {1.0};
    int four[1] = {4};
    double inf_val[1] = {Inf};
    struct Case {
        const char *what;
        // std::function is needed here because these calls capture the model and the local arrays
        // by reference.
        std::function<int()> call;
        int code;
        const char *text;
    };
    const Case cases[] = {
        {"null linear values",
         [&] {
             return KSMaddqconstr(model, 1, ind, nullptr, 0, nullptr, nullptr, nullptr, '<', 0,
                                  nullptr);
         },
         10002, "Problem adding quadratic constraint"},
        {"null column variables",
         [&] {
             return KSMaddqconstr(model, 0, nullptr, nullptr, 1, ind, nullptr, val, '<', 0,
                                  nullptr);
         },
         10002, "Problem adding quadratic constraint"},
        {"infinite quadratic value",
         [&] {
             return KSMaddqconstr(model, 0, nullptr, nullptr, 1, ind, ind, inf_val, '<', 0,
                                  nullptr);
         },
         10003, "Element 0 of a double array is Nan or Inf."},
        {"NaN right-hand side",
         [&] {
             return KSMaddqconstr(model, 1, ind, val, 0, nullptr, nullptr, nullptr, '<', NaN,
                                  nullptr);
         },
         10003, "Double value is Nan."},
        {"linear index = NumVars",
         [&] {
             return KSMaddqconstr(model, 1, four, val, 0, nullptr, nullptr, nullptr, '<', 0,
                                  nullptr);
         },
         10006, "Variable index '4' out of range in cone"},
        {"column index = NumVars",
         [&] {
             return KSMaddqconstr(model, 0, nullptr, nullptr, 1, ind, four, val, '<', 0, nullptr);
         },
         10006, "Variable index '4' out of range in cone"},
        {"bad sense",
         [&] {
             return KSMaddqconstr(model, 1, ind, val, 0, nullptr, nullptr, nullptr, 'x', 0,
                                  nullptr);
         },
         10003, "Invalid constraint sense: 'x'"},
        {"name too long",
         [&] {
             // 256 characters is one over the limit. The temporary string lives until the end of
             // the full call expression, so the pointer is valid while the name is checked.
             return KSMaddqconstr(model, 1, ind, val, 0, nullptr, nullptr, nullptr, '<', 0,
                                  std::string(256, 'q').c_str());
         },
         10003, "Name too long (maximum name length is 255 characters)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with a valid quadratic and a valid linear constraint pending. Refusing
        // the next call must discard these too, not just the bad constraint, which is why the
        // whole record is checked for emptiness.
        add_qc(0);
        ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '<', 1.0, nullptr), 0);
        EXPECT_EQ(c.call(), c.code);
        EXPECT_STREQ(message(), c.text);
        EXPECT_TRUE(pending_empty());
        // The buffer object itself survives with a count of zero, and the next case adds to it
        // again.
        EXPECT_EQ(pending()->qconstrs->count, 0);
    }
    EXPECT_EQ(model->data->num_qconstrs, 0);
}

// ---- KSMaddcone ----

TEST_F(QuadraticTest, ConesAreBufferedAndCheckedForRepeats) {
    // A cone without members succeeds even with a null array and records nothing: num_cones is 2
    // after the two real cones below. With one member, the null array is an error.
    EXPECT_EQ(KSMaddcone(model, 0, nullptr), 0);
    EXPECT_EQ(KSMaddcone(model, 1, nullptr), 10002);

    int first[3] = {2, 0, 1};
    int second[2] = {3, 2};
    ASSERT_EQ(KSMaddcone(model, 3, first), 0) << message();
    ASSERT_EQ(KSMaddcone(model, 2, second), 0) << message();
    PendingCones *c = pending()->cones;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->num_cones, 2);
    // Cone 0 takes positions 0 to 2 of ind and cone 1 positions 3 and 4, each in the order given.
    // Variable 2 belongs to both, so repeats are refused only within one cone.
    EXPECT_EQ(std::vector<int>(c->beg.data(), c->beg.data() + 3), (std::vector<int>{0, 3, 5}));
    EXPECT_EQ(std::vector<int>(c->ind.data(), c->ind.data() + 5), (std::vector<int>{2, 0, 1, 3, 2}));
    // The scratch array is clean again.
    for (int j = 0; j < 4; j++) EXPECT_EQ(pending()->col_scratch[j], 0);

    // Variable 1 appears twice, which fails the call and also drops the two valid cones buffered
    // before it. The scratch array is released at the same time, so its pointer must be read
    // afresh from the pending record afterwards.
    int repeated[3] = {1, 2, 1};
    EXPECT_EQ(KSMaddcone(model, 3, repeated), 10018);
    EXPECT_TRUE(pending_empty());
    EXPECT_EQ(pending()->cones->num_cones, 0);
    EXPECT_EQ(pending()->col_scratch, nullptr);

    int outside[2] = {0, 4};
    EXPECT_EQ(KSMaddcone(model, 2, outside), 10006);
    EXPECT_STREQ(message(), "Problem adding cone");
}

// ---- pending_bilinear_add ----

TEST_F(QuadraticTest, BilinearRowsAreStoredNegatedOnlyWhenAsked) {
    Env *menv = model->env;
    int lind[3] = {0, 2, 3};
    double lval[3] = {1.0, 1e-14, -2.0};
    // The final argument 1 asks for negation: '>' 5 becomes '<' -5, the product coefficient 4
    // becomes -4, and the values 1 and -2 become -1 and 2. The same row with 0 keeps its signs.
    // Either way the factors are ordered, 3 and 1 being stored as 1 and 3.
    ASSERT_EQ(pending_bilinear_add(menv, model, 3, lind, lval, 3, 1, 4.0, '>', 5.0, "b0", 1), 0);
    ASSERT_EQ(pending_bilinear_add(menv, model, 3, lind, lval, 0, 2, 4.0, '>', 5.0, nullptr, 0), 0);
    PendingBilinear *b = pending()->bilinear;
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->count, 2);
    EXPECT_EQ(b->sense[0], '<');
    EXPECT_EQ(b->rhs[0], -5.0);
    EXPECT_EQ(b->coef[0], -4.0);
    EXPECT_EQ(b->factor1[0], 1);
    EXPECT_EQ(b->factor2[0], 3);
    EXPECT_STREQ(b->name[0], "b0");
    // The 1e-14 entry on variable 2 is dropped from both rows, so each holds two entries instead
    // of three.
    EXPECT_EQ(std::vector<int>(b->beg.data(), b->beg.data() + 3), (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(std::vector<double>(b->val.data(), b->val.data() + 4), (std::vector<double>{-1, 2, 1, -2}));
    EXPECT_EQ(b->sense[1], '>');
    EXPECT_EQ(b->rhs[1], 5.0);
    EXPECT_EQ(b->name[1], nullptr);

    // Unlike a refused KSMaddqconstr, this refusal leaves the rows already buffered in place.
    EXPECT_EQ(pending_bilinear_add(menv, model, 0, nullptr, nullptr, 0, 1, 1.0, '<', 0,
                                   std::string(300, 'n').c_str(), 0),
              10003);
    EXPECT_EQ(b->count, 2);
}

// ---- At update ----

TEST_F(QuadraticTest, UpdateAppendsChangesAndDeletesConstraints) {
    add_qc(0, '<', 1.0, "q0");
    add_qc(1, '>', 2.0, "q1");
    add_qc(2, '=', 3.0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = model->data;
    ASSERT_EQ(d->num_qconstrs, 3);
    // Linear and quadratic entries count together: three constraints with one of each give 6.
    EXPECT_EQ(d->num_qcnzs, 6);
    EXPECT_EQ(std::string(d->quad.qc_sense, 3), "<>=");
    EXPECT_EQ(d->quad.qc_rhs[1], 2.0);  // not negated for '>'
    EXPECT_STREQ(d->names.qc_name[0], "q0");
    EXPECT_EQ(d->names.qc_name[2], nullptr);
    EXPECT_EQ(qc_lin_ind(2), (std::vector<int>{2}));
    EXPECT_EQ(d->quad.qc_qrow[d->quad.qc_qbeg[2]], 2);
    EXPECT_EQ(d->quad.qc_qcol[d->quad.qc_qbeg[2]], 3);
    // The update releases the pending buffer, so a pointer taken from pending() before it must not
    // be used afterwards.
    EXPECT_EQ(pending()->qconstrs, nullptr);

    // Sense and right-hand side of constraint 2, then deleting constraint 1
    // renumbers 2 to 1 with its parts.
    char sense[1] = {'<'};
    double rhs[1] = {7.0};
    int two[1] = {2};
    // Index 2 in both changes refers to the numbering before the deletion, even though constraint
    // 2 becomes constraint 1 in the same update.
    ASSERT_EQ(pending_qc_sense_change(model, 0, 1, two, sense), 0);
    ASSERT_EQ(pending_qc_rhs_change(model, 0, 1, two, rhs), 0);
    int one[1] = {1};
    // The survivors 0 and 2 close up to 0 and 1, then the new constraint is appended at 2.
    // Position 1 must therefore show the old constraint 2 with linear value 3, quadratic value 12,
    // sense '<' and side 7.
    ASSERT_EQ(KSMdelqconstrs(model, 1, one), 0);
    add_qc(3, '<', 4.0, "q3");
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(d->num_qconstrs, 3);
    EXPECT_EQ(std::string(d->quad.qc_sense, 3), "<<<");
    EXPECT_EQ(d->quad.qc_rhs[1], 7.0);
    EXPECT_EQ(qc_lin_val(1), (std::vector<double>{3.0}));
    EXPECT_EQ(qc_quad_val(1), (std::vector<double>{12.0}));
    EXPECT_EQ(qc_lin_ind(2), (std::vector<int>{3}));
    EXPECT_EQ(qc_quad_val(2), (std::vector<double>{13.0}));
    EXPECT_EQ(d->names.qc_name[1], nullptr);
    EXPECT_STREQ(d->names.qc_name[2], "q3");
    EXPECT_EQ(d->num_qcnzs, 6);
    // Only "q1" was given up by the deletion; the constraint that moved into its place has no
    // name.
    EXPECT_EQ(model->updates.dead_names, 1);
}

TEST_F(QuadraticTest, IisValuesOfQuadraticConstraints) {
    add_qc(0);
    add_qc(1);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    int one = 1, value = 1;
    // Only constraint 1 gets a value. The update creates the array for the whole model and fills
    // the untouched entry with -1.
    ASSERT_EQ(qconstr_iis_force_set(model, 0, 1, &one, &value), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_NE(model->elem_attrs.iis_qconstr_force, nullptr);
    EXPECT_EQ(model->elem_attrs.iis_qconstr_force[0], -1);
    EXPECT_EQ(model->elem_attrs.iis_qconstr_force[1], 1);

    // Appending a constraint extends the array: the value already set is kept and the new entry
    // starts at -1.
    add_qc(2);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(model->elem_attrs.iis_qconstr_force[1], 1);
    EXPECT_EQ(model->elem_attrs.iis_qconstr_force[2], -1);

    int zero[1] = {0};
    ASSERT_EQ(KSMdelqconstrs(model, 1, zero), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(model->data->num_qconstrs, 2);
    // Deletion discards the whole array rather than renumbering it, so the value of the surviving
    // constraint is lost too. Readers have to expect a null pointer here.
    EXPECT_EQ(model->elem_attrs.iis_qconstr_force, nullptr);
}

TEST_F(QuadraticTest, UpdateAppendsBilinearRowsAndCones) {
    Env *menv = model->env;
    int lind[2] = {0, 3};
    double lval[2] = {1.0, 2.0};
    ASSERT_EQ(pending_bilinear_add(menv, model, 2, lind, lval, 2, 1, 3.0, '=', 4.0, "b", 0), 0);
    int members[3] = {3, 0, 2};
    ASSERT_EQ(KSMaddcone(model, 3, members), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = model->data;
    ASSERT_EQ(d->num_bilinear, 1);
    // The factors of row r lie at 2*r and 2*r + 1, smaller index first, so the pair passed as 2, 1
    // is read back as 1, 2.
    EXPECT_EQ(d->quad.bl_factor[0], 1);
    EXPECT_EQ(d->quad.bl_factor[1], 2);
    EXPECT_EQ(d->quad.bl_coef[0], 3.0);
    EXPECT_EQ(d->quad.bl_sense[0], '=');
    EXPECT_STREQ(d->quad.bl_name[0], "b");
    EXPECT_EQ(std::vector<int>(d->quad.bl_ind, d->quad.bl_ind + 2), (std::vector<int>{0, 3}));
    ASSERT_EQ(d->num_cones, 1);
    EXPECT_EQ(cone(0), (std::vector<int>{3, 0, 2}));

    // A second update must append behind existing data. This row uses only the first linear entry,
    // so the starts go from 0, 2 to 0, 2, 3.
    ASSERT_EQ(pending_bilinear_add(menv, model, 1, lind, lval, 0, 3, 1.0, '<', 0, nullptr, 0), 0);
    int more[2] = {1, 0};
    ASSERT_EQ(KSMaddcone(model, 2, more), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(d->num_bilinear, 2);
    EXPECT_EQ(std::vector<int>(d->quad.bl_beg, d->quad.bl_beg + 3), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(d->quad.bl_name[1], nullptr);
    ASSERT_EQ(d->num_cones, 2);
    EXPECT_EQ(cone(1), (std::vector<int>{1, 0}));
}

TEST_F(QuadraticTest, DeletedVariablesLeaveConstraintsAndCones) {
    Env *menv = model->env;
    int lind[3] = {0, 1, 3};
    double lval[3] = {1, 2, 3};
    int qrow[2] = {1, 0};
    int qcol[2] = {2, 3};
    double qval[2] = {4, 5};
    // The constraint is x0 + 2*x1 + 3*x3 + 4*x1*x2 + 5*x0*x3 <= 1. Variable 1 occurs in one linear
    // and one quadratic term, and also in the cone and the linear part of the bilinear row, but
    // not in that row's product.
    ASSERT_EQ(KSMaddqconstr(model, 3, lind, lval, 2, qrow, qcol, qval, '<', 1, nullptr), 0);
    ASSERT_EQ(pending_bilinear_add(menv, model, 3, lind, lval, 0, 3, 1.0, '<', 0, nullptr, 0), 0);
    int members[4] = {3, 1, 0, 2};
    ASSERT_EQ(KSMaddcone(model, 4, members), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();

    // Removing variable 1 keeps 0 and maps 2 to 1 and 3 to 2. The quadratic constraint loses 2*x1
    // and 4*x1*x2, leaving three entries, and 5*x0*x3 becomes 5*x0*x2. The cone 3, 1, 0, 2 becomes
    // 2, 0, 1 with its order preserved.
    int del = 1;
    ASSERT_EQ(KSMdelvars(model, 1, &del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ModelData *d = model->data;
    ASSERT_EQ(d->num_vars, 3);
    EXPECT_EQ(qc_lin_ind(0), (std::vector<int>{0, 2}));
    EXPECT_EQ(qc_lin_val(0), (std::vector<double>{1, 3}));
    EXPECT_EQ(qc_quad_val(0), (std::vector<double>{5}));
    EXPECT_EQ(d->quad.qc_qcol[0], 2);
    EXPECT_EQ(d->num_qcnzs, 3);
    EXPECT_EQ(std::vector<int>(d->quad.bl_ind, d->quad.bl_ind + d->quad.bl_beg[1]),
              (std::vector<int>{0, 2}));
    EXPECT_EQ(d->quad.bl_factor[1], 2);
    EXPECT_EQ(cone(0), (std::vector<int>{2, 0, 1}));

    // A product variable cannot be deleted: the update fails and nothing
    // changes.
    int product = 2;
    ASSERT_EQ(KSMdelvars(model, 1, &product), 0);
    // A valid addition is pending next to the refused deletion, to show that the update applies
    // neither. Index 1 is chosen because its term x1*x2 still exists with three variables.
    add_qc(1);
    EXPECT_EQ(KSMupdatemodel(model), 10029);
    EXPECT_EQ(d->num_vars, 3);
    EXPECT_EQ(d->num_qconstrs, 1);
    EXPECT_EQ(cone(0), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(d->quad.bl_factor[1], 2);
}

// ---- Out of memory at any allocation of an update ----

// Host allocation hooks that fail every allocation from the armed count on.
struct FailingHeap {
    long countdown = -1;  // allocations left before the failures; -1: never fail
};
// The hooks ignore their user pointer, so the countdown has to live at namespace scope.
FailingHeap heap;
// With a countdown of 2, two allocations are granted and the third is refused. The count then
// stays at 0, so later ones are refused too until the test resets it to -1.
bool heap_refuses() {
    if (heap.countdown < 0) return false;
    if (heap.countdown == 0) return true;
    heap.countdown--;
    return false;
}
void *heap_malloc(size_t n, void *) {
    return heap_refuses() ? nullptr : std::malloc(n);
}
void *heap_calloc(size_t c, size_t n, void *) {
    return heap_refuses() ? nullptr : std::calloc(c, n);
}
// A refusal returns null without touching p, as std::realloc does on failure, so the caller still
// owns the old block.
void *heap_realloc(void *p, size_t n, void *) {
    return heap_refuses() ? nullptr : std::realloc(p, n);
}
void heap_free(void *p, void *) {
    std::free(p);
}

// Everything of the model data that the quadratic, cone, bilinear and SOS
// appliers write, as one comparable text.
std::string constraint_snapshot(const ModelData *d) {
    std::string out;
    // A null array prints just its tag, and the tags and line ends keep neighbouring arrays from
    // running together in the comparison.
    auto ints = [&](const char *tag, const int32_t *a, int64_t n) {
        out += tag;
        for (int64_t i = 0; a != nullptr && i < n; i++) out += " " + std::to_string(a[i]);
        out += "\n";
    };
    auto dbls = [&](const char *tag, const double *a, int64_t n) {
        out += tag;
        // std::to_string prints six decimals, which is enough for the small whole numbers used in
        // this test; finer differences would not show.
        for (int64_t i = 0; a != nullptr && i < n; i++) out += " " + std::to_string(a[i]);
        out += "\n";
    };
    ints("vars", &d->num_vars, 1);
    ints("q_row", d->quad.q_row, d->num_qnzs);
    ints("q_col", d->quad.q_col, d->num_qnzs);
    dbls("q_val", d->quad.q_val, d->num_qnzs);
    int32_t m = d->num_qconstrs;
    // Start arrays have one entry more than there are constraints, and the last one gives the
    // length of the index and value arrays. With m = 0 they are not read at all, since the pointer
    // may be null.
    ints("qc_lbeg", d->quad.qc_lbeg, m > 0 ? m + 1 : 0);
    ints("qc_lind", d->quad.qc_lind, m > 0 ? d->quad.qc_lbeg[m] : 0);
    dbls("qc_lval", d->quad.qc_lval, m > 0 ? d->quad.qc_lbeg[m] : 0);
    ints("qc_qbeg", d->quad.qc_qbeg, m > 0 ? m + 1 : 0);
    ints("qc_qrow", d->quad.qc_qrow, m > 0 ? d->quad.qc_qbeg[m] : 0);
    dbls("qc_rhs", d->quad.qc_rhs, m);
    out +=
        std::string("qc_sense ") + (m > 0 ? std::string(d->quad.qc_sense, size_t(m)) : "") + "\n";
    int32_t b = d->num_bilinear;
    ints("bl_beg", d->quad.bl_beg, b > 0 ? b + 1 : 0);
    ints("bl_factor", d->quad.bl_factor, 2 * int64_t(b));
    ints("bl_ind", d->quad.bl_ind, b > 0 ? d->quad.bl_beg[b] : 0);
    int32_t c = d->num_cones;
    ints("cone_beg", d->quad.cone_beg, c > 0 ? c + 1 : 0);
    ints("cone_ind", d->quad.cone_ind, c > 0 ? d->quad.cone_beg[c] : 0);
    int32_t s = d->num_sos;
    ints("sos_beg", d->sos.beg, s > 0 ? s + 1 : 0);
    ints("sos_ind", d->sos.ind, s > 0 ? d->sos.beg[s] : 0);
    dbls("sos_wt", d->sos.wt, s > 0 ? d->sos.beg[s] : 0);
    return out;
}

// A plain TEST, since the environment has to be created with the failing hooks rather than taken
// from the fixture.
TEST(QuadraticUpdateMemoryTest, FailedUpdateLeavesTheConstraintsAsBefore) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenvadvinternal(&env, 0, KSM_VERSION_MAJOR, KSM_VERSION_MINOR,
                                     KSM_VERSION_TECHNICAL, heap_malloc, heap_calloc, heap_realloc,
                                     heap_free, nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "oom", 5, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    // Some of everything in the model data, then more of everything pending.
    auto edit = [&](int round) {
        int lind[2] = {0, 4};
        double lval[2] = {1, 2};
        int qrow[2] = {1, 2};
        int qcol[2] = {3, 2};
        double qval[2] = {1, 1};
        ASSERT_EQ(KSMaddqconstr(model, 2, lind, lval, 2, qrow, qcol, qval, '<', round, nullptr), 0);
        int members[3] = {4, 0, 2};
        ASSERT_EQ(KSMaddcone(model, 3, members), 0);
        ASSERT_EQ(
            pending_bilinear_add(model->env, model, 2, lind, lval, 1, 2, 1.0, '=', 0, nullptr, 0),
            0);
        int type = 1, beg = 0;
        int sos[3] = {3, 1, 0};
        double wt[3] = {1, 3, 1};
        ASSERT_EQ(KSMaddsos(model, 1, 3, &type, &beg, sos, wt), 0);
        ASSERT_EQ(KSMaddqpterms(model, 2, qrow, qcol, qval), 0);
        if (round > 0) {
            int one = 0;
            ASSERT_EQ(KSMdelqconstrs(model, 1, &one), 0);
            ASSERT_EQ(KSMdelsos(model, 1, &one), 0);
            // Variable 3 occurs in a quadratic term and in the SOS, so the update has to shrink
            // and renumber data. It is not a factor of the bilinear product x1*x2, which would
            // make the update fail for a reason other than memory.
            int var = 3;
            ASSERT_EQ(KSMdelvars(model, 1, &var), 0);
        }
    };
    edit(0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << KSMgetmerrormsg(model);
    const std::string before = constraint_snapshot(model->data);

    int failures = 0;
    // Pass k grants k allocations and refuses the rest, so successive passes move the first
    // failure through the update one allocation at a time. The loop ends when k covers what the
    // update needs; the upper bound only stops a run that never succeeds.
    for (long k = 0; k < 100000; k++) {
        edit(1);
        if (HasFatalFailure()) break;
        // The hooks are armed for the update alone. Buffering the edits beforehand and taking the
        // snapshot afterwards run with allocations granted.
        heap.countdown = k;
        int rc = KSMupdatemodel(model);
        heap.countdown = -1;
        if (rc == 0) break;
        failures++;
        ASSERT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY) << "allocation " << k;
        // The data must match after every failure, because it is also the starting point of the
        // next pass.
        ASSERT_EQ(constraint_snapshot(model->data), before) << "allocation " << k;
    }
    // Guards against a loop that succeeds almost at once and so tests hardly any failure point.
    EXPECT_GT(failures, 5);
    // The successful update applied everything.
    ModelData *d = model->data;
    // The counts fit exactly one round of edits on top of round 0: 5 - 1 variables, 1 - 1 + 1
    // quadratic constraints and SOS, 1 + 1 cones and bilinear rows. Edits left pending by the
    // failed updates would have made the cones and rows more numerous.
    EXPECT_EQ(d->num_vars, 4);
    EXPECT_EQ(d->num_qconstrs, 1);
    EXPECT_EQ(d->num_cones, 2);
    EXPECT_EQ(d->num_bilinear, 2);
    EXPECT_EQ(d->num_sos, 1);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
