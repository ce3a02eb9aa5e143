/*
 * Checks small fixed-size matrices against results worked out by hand. Most tests use the 2 x 2
 * size, filled row by row through a helper and compared coefficient by coefficient, with tolerance
 * 0 where the arithmetic is exact. Sizes 3 and 4 follow, to test determinant and inverse beyond 2
 * x 2. Two rules run through the tests: multiplyAssign puts its argument on the left, while
 * operator*= puts it on the right, and a failed inverse returns false and leaves a zero matrix
 * behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "linalg/SquareMatrix.h"

namespace {

using Matrix2 = SquareMatrix<double, 2>;

// Takes the coefficients in reading order: a and b form row 0, c and d row 1.
Matrix2 matrix2(double a, double b, double c, double d)
{
    Matrix2 m;
    m[0][0] = a;
    m[0][1] = b;
    m[1][0] = c;
    m[1][1] = d;
    return m;
}

// Dim is deduced from both arguments, so matrices of different sizes do not compile. A NaN in
// either matrix fails at any tolerance.
template <int Dim>
void expectNear(const SquareMatrix<double, Dim>& actual, const SquareMatrix<double, Dim>& expected, double tolerance)
{
    for (int i = 0; i < Dim; i++)
        for (int j = 0; j < Dim; j++) EXPECT_NEAR(actual[i][j], expected[i][j], tolerance) << i << ", " << j;
}

}  // namespace

TEST(SquareMatrix, HasExactlyTheTwoVirtualOperationsAndRowMajorCoefficients)
{
    static_assert(std::is_polymorphic<Matrix2>::value, "setIdentity and multiplyAssign are virtual");
    static_assert(!std::is_polymorphic<Matrix<double, 2, 2>>::value, "the bases add no virtual operations");
    // Allows for one hidden pointer to the virtual table and nothing else besides the
    // coefficients; with 8-byte pointers that is 8 + 32 = 40 bytes. Another data member would
    // break this.
    EXPECT_EQ(sizeof(Matrix2), sizeof(void*) + 4 * sizeof(double));
    Matrix2 m = matrix2(1, 2, 3, 4);
    EXPECT_EQ(&m.coefficients[0][0] + 1, &m.coefficients[0][1]);
    EXPECT_EQ(&m.coefficients[0][0] + 2, &m.coefficients[1][0]);
    EXPECT_EQ(m(1, 0), 3.0);
}

TEST(SquareMatrix, MultiplyAssignMultipliesFromTheLeft)
{
    Matrix2 a = matrix2(1, 2, 3, 4);
    const Matrix2 b = matrix2(0, 1, -1, 5);
    a.multiplyAssign(b);
    // b * a = [[0*1 + 1*3, 0*2 + 1*4], [-1*1 + 5*3, -1*2 + 5*4]].
    expectNear(a, matrix2(3, 4, 14, 18), 0);

    Matrix2 square = matrix2(1, 2, 3, 4);
    // The argument is the matrix itself, so the product has to be complete before any coefficient
    // is overwritten. The first one is 1 * 1 + 2 * 3 = 7.
    square.multiplyAssign(square);
    expectNear(square, matrix2(7, 10, 15, 22), 0);

    // Dispatch through a reference picks the virtual operation.
    Matrix2 target = matrix2(2, 0, 0, 2);
    Matrix2& reference = target;
    reference.multiplyAssign(b);
    expectNear(target, matrix2(0, 2, -2, 10), 0);
}

TEST(SquareMatrix, IdentityIsNeutralForMultiplyAssign)
{
    const Matrix2 m = matrix2(1.5, -2, 0.25, 7);
    Matrix2 identity;
    identity.setIdentity();
    expectNear(identity, matrix2(1, 0, 0, 1), 0);

    Matrix2 unchanged = m;
    unchanged.multiplyAssign(identity);
    expectNear(unchanged, m, 0);

    // Starting from nines shows that setIdentity overwrites all coefficients, including those off
    // the diagonal.
    Matrix2 becomesM = matrix2(9, 9, 9, 9);
    becomesM.setIdentity();
    becomesM.multiplyAssign(m);
    expectNear(becomesM, m, 0);

    expectNear(Matrix2::identity() * m, m, 0);
    expectNear(m * Matrix2::identity(), m, 0);
}

TEST(SquareMatrix, DeterminantAndInverseMatchClosedForms)
{
    // A metric tensor [[g11, g12], [g12, g22]] of the tangents (1, 0, 0) and (1, 2, 0).
    const Matrix2 metric = matrix2(1, 1, 1, 5);
    // The determinant is 1 * 5 - 1 * 1 = 4, and the inverse is [[5, -1], [-1, 1]] / 4, the values
    // expected below.
    EXPECT_DOUBLE_EQ(metric.determinant(), 4);
    Matrix2 inverse;
    ASSERT_TRUE(metric.inverse(inverse));
    expectNear(inverse, matrix2(1.25, -0.25, -0.25, 0.25), 1e-15);
    expectNear(inverse * metric, Matrix2::identity(), 1e-15);
    expectNear(metric * inverse, Matrix2::identity(), 1e-15);

    // The inverse of a rotation is its transpose, which gives a check that needs no computed
    // numbers. The same output matrix is used again, so its old contents must not matter.
    const Matrix2 rotation = matrix2(std::cos(0.3), -std::sin(0.3), std::sin(0.3), std::cos(0.3));
    EXPECT_NEAR(rotation.determinant(), 1, 1e-15);
    ASSERT_TRUE(rotation.inverse(inverse));
    expectNear(inverse, rotation.transposed(), 1e-15);
    EXPECT_DOUBLE_EQ(metric.trace(), 6);
}

TEST(SquareMatrix, SingularOrNonFiniteMatricesHaveNoInverse)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { const char* name; Matrix2 m; };
    // Rank one gives 1 * 4 - 2 * 2 = 0. In the last case 1e300 * 1e300 overflows to infinity, so
    // the matrix counts as having no inverse although each of its coefficients is finite.
    const Case cases[] = {
        {"rank one", matrix2(1, 2, 2, 4)},
        {"zero", Matrix2()},
        {"NaN coefficient", matrix2(nan, 0, 0, 1)},
        {"infinite determinant", matrix2(1e300, 0, 0, 1e300)},
    };
    for (const Case& c : cases) {
        // Filled with threes so that the zero matrix expected after a failure must have been
        // written by inverse itself.
        Matrix2 inverse = matrix2(3, 3, 3, 3);
        EXPECT_FALSE(c.m.inverse(inverse)) << c.name;
        expectNear(inverse, Matrix2(), 0);
    }
}

TEST(SquareMatrix, LargerSizesInvertAndFactorThroughElimination)
{
    // Upper triangular times lower triangular with known diagonals: det = (2*3*4*5) * (1*1*1*1) * -1 for the row swap.
    SquareMatrix<double, 4> upper, lower, swap;
    const double u[4][4] = {{2, 1, -1, 3}, {0, 3, 2, 1}, {0, 0, 4, -2}, {0, 0, 0, 5}};
    const double l[4][4] = {{1, 0, 0, 0}, {0.5, 1, 0, 0}, {-1, 2, 1, 0}, {3, 0, 0.25, 1}};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            upper[i][j] = u[i][j];
            lower[i][j] = l[i][j];
        }
    // Exchanges rows 0 and 1. Only the four ones are set; the other coefficients rely on a new
    // matrix starting out as zero.
    swap[0][1] = swap[1][0] = swap[2][2] = swap[3][3] = 1;
    // The determinant of a product is the product of the determinants: -1 * 1 * 120 = -120.
    const SquareMatrix<double, 4> m = swap * lower * upper;
    EXPECT_NEAR(m.determinant(), -120, 1e-12);
    SquareMatrix<double, 4> inverse;
    ASSERT_TRUE(m.inverse(inverse));
    expectNear(inverse * m, SquareMatrix<double, 4>::identity(), 1e-13);

    SquareMatrix<double, 3> three;
    const double t[3][3] = {{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) three[i][j] = t[i][j];
    // Expanding along the first row gives 2 * (2 * 2 - 1) - 2 = 4, the divisor of the inverse
    // below.
    EXPECT_DOUBLE_EQ(three.determinant(), 4);
    SquareMatrix<double, 3> threeInverse;
    ASSERT_TRUE(three.inverse(threeInverse));
    // The inverse of the 1D Laplacian of size 3 is [[3, 2, 1], [2, 4, 2], [1, 2, 3]] / 4.
    const double expected[3][3] = {{0.75, 0.5, 0.25}, {0.5, 1, 0.5}, {0.25, 0.5, 0.75}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(threeInverse[i][j], expected[i][j], 1e-15);
}

TEST(SquareMatrix, VectorSpaceOperationsActOnEveryCoefficient)
{
    const Matrix2 a = matrix2(1, 2, 3, 4);
    // The coefficients are sums of powers of two, so the results are exact and can be compared
    // with tolerance 0.
    const Matrix2 b = matrix2(-1, 0.5, 2, 0);
    expectNear(a + b, matrix2(0, 2.5, 5, 4), 0);
    expectNear(a - b, matrix2(2, 1.5, 1, 4), 0);
    expectNear(2.0 * a, matrix2(2, 4, 6, 8), 0);
    expectNear(a / 4.0, matrix2(0.25, 0.5, 0.75, 1), 0);
    expectNear(-a, matrix2(-1, -2, -3, -4), 0);
    EXPECT_DOUBLE_EQ(a.dot(b), -1 + 1 + 6 + 0);
    EXPECT_DOUBLE_EQ(a.squareNorm(), 30);
    EXPECT_DOUBLE_EQ(a.squareDistance(b), 4 + 2.25 + 1 + 16);
    Matrix2 c = a;
    // Multiplies from the right, so c becomes a * b with 1 * -1 + 2 * 2 = 3 in the corner.
    // multiplyAssign(b) would form b * a instead, with 0.5 there, so the two cannot be exchanged.
    c *= b;
    expectNear(c, matrix2(3, 0.5, 5, 1.5), 0);
}
