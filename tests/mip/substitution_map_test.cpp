// The column substitution map of a search: substitutions recorded and read
// back, the refusals (repeats, a second source of a column, cycles, a
// column in terms of itself), the exchange of two binaries, and which
// substitutions count for the restart test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mip/propagation/substitutions.h"
#include "mip/search/mip_search.h"
#include "model/row_matrix.h"
#include "model_search_fixture.h"

namespace {

class SubstitutionMap : public ModelSearchTest {
  protected:
    // Columns of the given types, all in [0, 1]; no rows.
    void columns(const std::string &types) {
        const size_t n = types.size();
        build(std::vector<double>(n, 0.0), std::vector<double>(n, 0.0),
              std::vector<double>(n, 1.0), types, {});
    }
    int record(int32_t column, int32_t target, double factor, double offset) {
        int recorded = -1;
        EXPECT_EQ(record_column_substitution(search(), column, target, factor, offset, &recorded),
                  0);
        return recorded;
    }
    const MipSubstitutions &map() { return search()->substitutions; }
    // The source of column j, -1 without a map or a substitution.
    int32_t source(int32_t j) {
        return map().substitution_col.empty() ? -1 : map().substitution_col[j];
    }
};

TEST_F(SubstitutionMap, ASubstitutionIsReadBackAndARepeatRefused) {
    columns("CCBCCBCB");
    EXPECT_TRUE(map().substitution_col.empty());
    EXPECT_EQ(record(2, 5, 3.0, -1.5), 1);
    ASSERT_FALSE(map().substitution_col.empty());
    for (int32_t j = 0; j < 8; j++) EXPECT_EQ(source(j), j == 5 ? 2 : -1) << j;
    EXPECT_EQ(map().substitution_factor[5], 3.0);
    EXPECT_EQ(map().substitution_offset[5], -1.5);
    EXPECT_EQ(map().substitution_count, 1);
    EXPECT_EQ(record(2, 5, 3.0, -1.5), 0);
    EXPECT_EQ(record(2, 5, 1.0, 0.0), 0);
    EXPECT_EQ(map().substitution_count, 1);
    EXPECT_EQ(map().substitution_factor[5], 3.0);
}

// Column 5 has the source 2; a second source for it is refused unless 5
// is binary, the new column is binary and has no source itself: then the
// new column goes in terms of 5.
TEST_F(SubstitutionMap, ASecondSourceExchangesTwoBinariesOrIsRefused) {
    struct Case {
        const char *name;
        std::string types;
        int32_t column;
        double factor, offset;
        int recorded;
        double read_factor, read_offset;  // of the column, when recorded
    } cases[] = {
        {"both binary, complementary", "CCBCCBCB", 7, -1.0, 1.0, 1, -1.0, 1.0},
        {"both binary, equal", "CCBCCBCB", 7, 1.0, 0.0, 1, 1.0, 0.0},
        {"both binary, inverse taken", "CCBCCBCB", 7, 2.0, 1.0, 1, 0.5, -0.5},
        {"both binary, zero factor", "CCBCCBCB", 7, 0.0, 1.0, 0, 0.0, 0.0},
        {"new column continuous", "CCBCCBCC", 7, 1.0, 0.0, 0, 0.0, 0.0},
        {"substituted column continuous", "CCBCCCCB", 7, 1.0, 0.0, 0, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        columns(c.types);
        ASSERT_EQ(record(2, 5, 1.0, 0.0), 1);
        EXPECT_EQ(record(c.column, 5, c.factor, c.offset), c.recorded);
        EXPECT_EQ(source(5), 2);
        EXPECT_EQ(source(c.column), c.recorded ? 5 : -1);
        if (c.recorded) {
            EXPECT_EQ(map().substitution_factor[c.column], c.read_factor);
            EXPECT_EQ(map().substitution_offset[c.column], c.read_offset);
        }
    }
}

TEST_F(SubstitutionMap, ABinaryWithASourceOfItsOwnIsNotExchanged) {
    columns("BBBBBBBB");
    ASSERT_EQ(record(2, 5, 1.0, 0.0), 1);
    ASSERT_EQ(record(3, 7, 1.0, 0.0), 1);
    EXPECT_EQ(record(7, 5, 1.0, 0.0), 0);
    EXPECT_EQ(source(5), 2);
    EXPECT_EQ(source(7), 3);
}

// Whatever the order of the calls, following the sources from any column
// ends at a column without one.
TEST_F(SubstitutionMap, NoCycleIsRecorded) {
    struct Case {
        const char *name;
        std::vector<std::vector<int32_t>> pairs;  // (column, target), in order
        std::vector<int> recorded;
    } cases[] = {
        {"two columns", {{2, 5}, {5, 2}}, {1, 0}},
        {"three columns", {{1, 0}, {2, 1}, {0, 2}}, {1, 1, 0}},
        {"exchange closing a cycle", {{1, 0}, {2, 1}, {2, 0}}, {1, 1, 0}},
        {"a column in terms of itself", {{3, 3}}, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        columns("BBBBBB");
        for (size_t i = 0; i < c.pairs.size(); i++)
            EXPECT_EQ(record(c.pairs[i][0], c.pairs[i][1], 1.0, 0.0), c.recorded[i]) << i;
        for (int32_t j = 0; j < 6; j++) {
            int32_t steps = 0;
            for (int32_t k = source(j); k >= 0 && steps <= 6; k = source(k)) steps++;
            EXPECT_LE(steps, 6) << j;
        }
    }
}

TEST_F(SubstitutionMap, AColumnOutOfRangeIsAnError) {
    columns("BB");
    int recorded = -1;
    EXPECT_NE(record_column_substitution(search(), 0, 2, 1.0, 0.0, &recorded), 0);
    EXPECT_EQ(recorded, 0);
    EXPECT_NE(record_column_substitution(search(), -1, 1, 1.0, 0.0, &recorded), 0);
    EXPECT_EQ(recorded, 0);
}

// A member of an SOS counts only with offset 0 and in no SOS of type 2;
// every substitution is recorded.  The membership is read from the
// per-column lists of the row-wise index, or from the SOS themselves.
TEST_F(SubstitutionMap, SosMembersCountOnlyWithoutOffsetOutsideTypeTwo) {
    struct Case {
        const char *name;
        int32_t target;
        double offset;
        int counted;
    } cases[] = {
        {"in no SOS", 4, 1.0, 1},
        {"type 1, offset 0", 0, 0.0, 1},
        {"type 1, offset 1", 0, 1.0, 0},
        {"type 2, offset 0", 2, 0.0, 0},
        {"types 1 and 2, offset 0", 1, 0.0, 0},
    };
    for (const bool lists : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (lists ? ", with the per-column lists" : ""));
            columns("CCCCC");
            const int types[] = {1, 2};
            const int beg[] = {0, 2};
            const int ind[] = {0, 1, 1, 2};
            const double weight[] = {1, 2, 1, 2};
            ASSERT_EQ(KSMaddsos(model, 2, 4, types, beg, ind, weight), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
            if (lists) {
                ASSERT_EQ(build_row_matrix(model), 0);
            }
            ASSERT_EQ(model->data->sos.var_beg != nullptr, lists);
            EXPECT_EQ(record(3, c.target, 1.0, c.offset), 1);
            EXPECT_EQ(source(c.target), 3);
            EXPECT_EQ(map().substitution_count, c.counted);
        }
    }
}

}  // namespace
