// The column-wise form of a row-wise matrix: the starts, the rows of each
// column in increasing order, and entries outside the columns left out.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/sparse_transpose_rows.h"

namespace {

TEST(SparseTransposeRows, ColumnsListTheirRowsInOrder) {
    // Rows: {2: 1, 0: 2}, {}, {0: 3, 3: 4, 7: 9 (outside)}.
    const std::vector<int32_t> start{0, 2, 2, 5};
    const std::vector<int32_t> col{2, 0, 0, 3, 7};
    const std::vector<double> val{1, 2, 3, 4, 9};
    std::vector<int32_t> cs(5), cr(5, -1);
    std::vector<double> cv(5, 0.0);
    sparse_transpose_rows(4, 3, start.data(), col.data(), val.data(), cs.data(), cr.data(),
                          cv.data(), nullptr);
    EXPECT_EQ((std::vector<int32_t>{0, 2, 2, 3, 4}), cs);
    EXPECT_EQ((std::vector<int32_t>{0, 2, 0, 2}), std::vector<int32_t>(cr.begin(), cr.begin() + 4));
    EXPECT_EQ((std::vector<double>{2, 3, 1, 4}), std::vector<double>(cv.begin(), cv.begin() + 4));
}

}  // namespace
