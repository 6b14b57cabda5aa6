// A multi-dimensional knapsack whose weights and capacities are integers
// times a large factor: the feasible set is that of its unscaled twin, so
// the search must prove the twin's optimum.  With right-hand sides near
// 1e10 the root relaxation misses the absolute feasibility tolerance by
// the rounding of its right-hand sides and ends sub-optimal; the node
// relaxations solved after such a node once ran on unscaled data, where a
// row dual of the wrong sign within the optimality tolerance put the
// node's objective far above its relaxation's optimum, and the search
// pruned the optimum away and reported a worse point as optimal.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "test_env.h"

namespace {

constexpr int kItems = 60;
constexpr int kRows = 10;
const double kProfit[kItems] = {-668, -589, -659, -348, -964, -233, -400, -990, -315, -43, -336, -192, -325, -812, -868, -593, -915, -944, -311, -252, -343, -104, -558, -627, -593, -827, -611, -95, -251, -226, -21, -828, -250, -412, -75, -275, -565, -889, -73, -747, -77, -23, -651, -11, -298, -769, -812, -368, -506, -481, -884, -880, -158, -104, -514, -797, -815, -336, -79, -522};
const double kCapacity[kRows] = {15145, 17549.5, 15723, 16980.5, 12881, 15105, 15342.5, 14623.5, 14882, 13548};
const double kWeight[kRows][kItems] = {
    {138, 583, 868, 822, 783, 65, 262, 121, 508, 780, 461, 484, 668, 389, 808, 215, 97, 500, 30, 915, 856, 400, 444, 623, 781, 786, 3, 713, 457, 273, 739, 822, 235, 606, 968, 105, 924, 326, 32, 23, 27, 666, 555, 10, 962, 903, 391, 703, 222, 993, 433, 744, 30, 541, 228, 783, 449, 962, 508, 567},
    {239, 354, 237, 694, 225, 780, 471, 976, 297, 949, 23, 427, 858, 939, 570, 945, 658, 103, 191, 645, 742, 881, 304, 124, 761, 341, 918, 739, 997, 729, 513, 959, 991, 433, 520, 850, 933, 687, 195, 311, 291, 602, 997, 904, 512, 867, 964, 518, 403, 604, 874, 36, 492, 249, 762, 817, 414, 425, 681, 178},
    {376, 562, 904, 720, 795, 691, 756, 384, 89, 450, 680, 521, 111, 798, 168, 534, 861, 403, 380, 502, 751, 31, 481, 45, 316, 721, 869, 630, 608, 593, 404, 663, 175, 173, 515, 233, 13, 790, 205, 553, 943, 881, 562, 238, 415, 527, 353, 976, 868, 592, 362, 471, 932, 276, 676, 562, 624, 981, 747, 6},
    {393, 803, 878, 841, 978, 908, 961, 759, 525, 829, 133, 532, 797, 575, 211, 437, 973, 58, 493, 891, 374, 584, 568, 205, 964, 517, 424, 497, 833, 366, 425, 355, 2, 552, 554, 639, 806, 628, 340, 470, 615, 29, 824, 236, 651, 182, 564, 599, 186, 882, 94, 818, 565, 817, 872, 837, 954, 262, 34, 862},
    {967, 690, 73, 86, 889, 18, 464, 15, 773, 774, 288, 256, 276, 113, 817, 640, 190, 353, 298, 72, 172, 164, 262, 541, 975, 173, 673, 280, 664, 729, 302, 466, 720, 330, 509, 486, 117, 25, 320, 396, 352, 432, 816, 193, 265, 112, 260, 922, 748, 523, 215, 989, 621, 443, 837, 999, 22, 231, 19, 407},
    {150, 37, 737, 983, 165, 457, 722, 519, 695, 437, 558, 853, 226, 1000, 646, 817, 712, 529, 462, 229, 537, 665, 32, 405, 692, 590, 823, 329, 676, 647, 437, 61, 756, 306, 129, 992, 218, 897, 49, 314, 73, 880, 79, 318, 940, 962, 306, 762, 163, 427, 579, 259, 134, 9, 575, 900, 871, 39, 605, 840},
    {223, 986, 923, 584, 472, 176, 848, 889, 891, 998, 799, 721, 638, 522, 39, 388, 206, 356, 102, 211, 588, 691, 919, 444, 606, 199, 505, 107, 961, 682, 400, 304, 517, 512, 18, 334, 627, 893, 412, 922, 289, 19, 161, 206, 879, 336, 831, 577, 802, 139, 348, 440, 219, 273, 691, 99, 858, 389, 955, 561},
    {353, 937, 904, 858, 704, 548, 497, 787, 546, 241, 67, 743, 42, 87, 137, 174, 171, 933, 552, 219, 275, 778, 341, 615, 519, 862, 262, 377, 347, 349, 117, 299, 241, 889, 967, 619, 799, 978, 733, 909, 501, 139, 594, 565, 789, 107, 329, 41, 417, 75, 390, 887, 808, 151, 849, 129, 350, 118, 630, 602},
    {801, 949, 388, 79, 585, 564, 230, 580, 84, 976, 274, 374, 913, 303, 578, 548, 948, 118, 469, 919, 284, 111, 806, 47, 848, 303, 13, 629, 687, 15, 94, 424, 118, 846, 907, 809, 41, 193, 246, 805, 601, 432, 166, 119, 462, 172, 698, 248, 163, 762, 866, 106, 446, 933, 988, 388, 826, 994, 556, 932},
    {838, 302, 564, 260, 729, 489, 323, 103, 213, 668, 326, 41, 28, 11, 806, 948, 303, 744, 611, 328, 461, 401, 321, 409, 65, 66, 936, 325, 994, 616, 994, 467, 115, 257, 221, 804, 633, 797, 913, 556, 889, 705, 481, 678, 365, 266, 188, 555, 213, 315, 204, 253, 370, 84, 840, 288, 92, 772, 459, 93},
};
// The optimum of the knapsack at every scale (its unscaled twin, proved
// by an independent solver as well).
constexpr double kOptimum = -21107.0;

void build_knapsack(KSMenv *env, double scale, KSMmodel **out) {
    std::vector<double> lb(kItems, 0.0), ub(kItems, 1.0);
    std::vector<char> types(kItems, 'I');
    ASSERT_EQ(KSMnewmodel(env, out, "scaled_knapsack", kItems, kProfit, lb.data(), ub.data(),
                          types.data(), nullptr),
              0);
    std::vector<int> ind(kItems);
    std::vector<double> val(kItems);
    for (int i = 0; i < kRows; i++) {
        for (int j = 0; j < kItems; j++) {
            ind[j] = j;
            val[j] = kWeight[i][j] * scale;
        }
        ASSERT_EQ(KSMaddconstr(*out, kItems, ind.data(), val.data(), '<',
                               kCapacity[i] * scale, nullptr),
                  0);
    }
    ASSERT_EQ(KSMupdatemodel(*out), 0);
}

class ScaledKnapsackBound : public QuietEnvTest {
protected:
    ScaledKnapsackBound() : QuietEnvTest(1) {}
};

// Every seed reached the wrong optimum before; the twin and the scaled
// model must agree, and two runs with one seed must be the same run.
TEST_F(ScaledKnapsackBound, ScaledWeightsKeepTheTwinsOptimum) {
    for (const double scale : {1.0, 1e6}) {
        for (const int seed : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << " seed " << seed);
            double figures[2][3] = {};
            for (int run = 0; run < 2; run++) {
                KSMmodel *run_model = nullptr;
                ASSERT_NO_FATAL_FAILURE(build_knapsack(env, scale, &run_model));
                KSMenv *menv = KSMgetenv(run_model);
                ASSERT_EQ(KSMsetdblparam(menv, "MIPGap", 0.0), 0);
                ASSERT_EQ(KSMsetdblparam(menv, "Heuristics", 0.0), 0);
                ASSERT_EQ(KSMsetintparam(menv, "Seed", seed), 0);
                ASSERT_EQ(KSMoptimize(run_model), 0);
                ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(run_model, kOptimum));
                ASSERT_EQ(KSMgetdblattr(run_model, "NodeCount", &figures[run][0]), 0);
                ASSERT_EQ(KSMgetdblattr(run_model, "IterCount", &figures[run][1]), 0);
                ASSERT_EQ(KSMgetdblattr(run_model, "Work", &figures[run][2]), 0);
                KSMfreemodel(run_model);
            }
            for (int k = 0; k < 3; k++) EXPECT_EQ(figures[0][k], figures[1][k]);
        }
    }
}

}  // namespace
