// Level records against the octree's element tables: the incidence, the slot
// table, the position tables and the system-matrix pattern they define.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "solver/LevelRecord.h"
#include "tools/MeshGenerator.h"
#include "tests/ConsoleSink.h"

namespace {

template <class RealT, int PrimalT>
struct Configuration {
    using Real = RealT;
    static constexpr int Primal = PrimalT;
    static constexpr int N = OctreeConfiguration<Primal>::functionsPerElement;
};
using Configurations = ::testing::Types<Configuration<float, 1>, Configuration<double, 0>>;

template <class C>
class LevelRecordTest : public ::testing::Test {
protected:
    using Real = typename C::Real;
    static constexpr int N = C::N;

    void SetUp() override {
        const double center[3] = {0.2, -0.1, 0.3};
        GeneratedMesh<Real> mesh = makeIcosphere<Real>(1.0, center, 6);
        ASSERT_TRUE(octree.buildTree(mesh.vertices, mesh.triangles, 3, 1e-8, false, 2, consoleSink()));
        buildLevelRecords(octree, records, consoleSink());
    }

    MeshOctree<Real, C::Primal> octree;
    std::vector<LevelRecord<Real>> records;
};
TYPED_TEST_SUITE(LevelRecordTest, Configurations);

TYPED_TEST(LevelRecordTest, EverySlotBelongsToTheDofOfItsElementFunction) {
    constexpr int N = TestFixture::N;
    ASSERT_EQ(int(this->records.size()), this->octree.treeDepth - this->octree.depthOffset + 1);
    for (size_t l = 0; l < this->records.size(); l++) {
        const int depth = int(l) + this->octree.depthOffset;
        const auto& record = this->records[l];
        std::vector<int> functions;
        this->octree.collectElementFunctions(depth, functions);
        ASSERT_EQ(record.dofCount(), this->octree.functionCounts[size_t(depth)]);
        ASSERT_EQ(record.elementCount, this->octree.elementCounts[size_t(depth)]);
        ASSERT_EQ(record.slotTable.size(), functions.size());
        std::vector<int> owners(functions.size(), 0);
        for (int d = 0; d < record.dofCount(); d++) {
            EXPECT_LE(record.rowSizes[d], N);
            int previousLocal = N;
            for (int j = 0; j < record.rowSizes[d]; j++) {
                const int slot = record[d][j].column;
                EXPECT_EQ(double(record[d][j].value), 1.0);
                EXPECT_EQ(functions[size_t(slot)], d);
                // Elements come in increasing offset from the dof's cell, which is decreasing local index.
                EXPECT_LT(slot % N, previousLocal);
                previousLocal = slot % N;
                owners[size_t(slot)]++;
            }
        }
        for (size_t s = 0; s < functions.size(); s++) {
            EXPECT_EQ(owners[s], functions[s] >= 0 ? 1 : 0) << "slot " << s;
            EXPECT_EQ(record.slotTable[s].dof, functions[s]);
        }
    }
}

TYPED_TEST(LevelRecordTest, PositionTablesPlaceEveryCouplingOnceWithTheDiagonalLast) {
    constexpr int N = TestFixture::N;
    for (const auto& record : this->records) {
        SparseMatrix<typename TestFixture::Real, int> A;
        record.buildMatrixPattern(A);
        ASSERT_TRUE(A.contiguous);
        ASSERT_EQ(A.rows, record.dofCount());
        for (int d = 0; d < record.dofCount(); d++) {
            std::set<int> neighbours;
            for (int j = 0; j < record.rowSizes[d]; j++) {
                const int e = record[d][j].column / N;
                for (int b = 0; b < N; b++) {
                    const int g = record.slotTable[size_t(e * N + b)].dof;
                    if (g >= 0) neighbours.insert(g);
                }
            }
            ASSERT_EQ(record.fullRowSizes[size_t(d)], int(neighbours.size()));
            ASSERT_EQ(A.rowSizes[d], int(neighbours.size()));
            std::set<int> columns;
            for (int p = 0; p < A.rowSizes[d]; p++) columns.insert(A[d][p].column);
            EXPECT_EQ(columns, neighbours);
            EXPECT_EQ(A[d][A.rowSizes[d] - 1].column, d);
            for (int j = 0; j < record.rowSizes[d]; j++) {
                const int e = record[d][j].column / N, a = record[d][j].column % N;
                for (int b = 0; b < N; b++) {
                    const int g = record.slotTable[size_t(e * N + b)].dof;
                    const int p = record.position(e, a, b);
                    if (g < 0) {
                        EXPECT_EQ(p, -1);
                    } else {
                        ASSERT_GE(p, 0);
                        EXPECT_EQ(A[d][p].column, g);
                    }
                }
            }
        }
    }
}

// A level record of the given element slots: slotsOf[d] lists the slots of degree of freedom d.
template <class Real>
LevelRecord<Real> recordOf(const std::vector<std::vector<int>>& slotsOf) {
    LevelRecord<Real> record;
    std::vector<int> sizes;
    for (const auto& slots : slotsOf) sizes.push_back(int(slots.size()));
    record.resizeContiguous(int(slotsOf.size()), sizes.data());
    for (size_t d = 0; d < slotsOf.size(); d++)
        for (size_t j = 0; j < slotsOf[d].size(); j++)
            record[int(d)][int(j)] = MatrixEntry<Real, int>(slotsOf[d][j], Real(1));
    return record;
}

// Degree of freedom 0 in the middle of a full block of cells: one element with
// it at each local index a, and a degree of freedom on every cell those
// elements cover, so that its row couples with every cell around it.
template <class Real, int N>
std::vector<std::vector<int>> slotsAroundOneDof() {
    using Table = PositionTable<Real>;
    const int centre = Table::neighbourIndex(0, 0);
    std::vector<std::vector<int>> slotsOf(size_t(Table::largestRowSize));
    for (int e = 0; e < N; e++)
        for (int b = 0; b < N; b++) {
            const int cell = Table::neighbourIndex(e, b);
            const int d = cell == centre ? 0 : cell < centre ? cell + 1 : cell;
            slotsOf[size_t(d)].push_back(N * e + b);
        }
    return slotsOf;
}

// Degree of freedom 0 at slot 0 of enough elements that its row couples with
// `rowSize` - 1 others, every other slot holding a degree of freedom of its own.
template <int N>
std::vector<std::vector<int>> slotsWithRowSize(int rowSize) {
    const int elements = (rowSize - 1 + N - 2) / (N - 1);
    std::vector<std::vector<int>> slotsOf(1);
    for (int e = 0; e < elements; e++) {
        slotsOf[0].push_back(N * e);
        for (int b = 1; b < N && int(slotsOf.size()) < rowSize; b++) slotsOf.push_back({N * e + b});
    }
    return slotsOf;
}

TYPED_TEST(LevelRecordTest, ARowAsLongAsAnOctreeGivesGetsItsTablesAndNoOtherIncidenceDoes) {
    using Real = typename TestFixture::Real;
    constexpr int N = TestFixture::N;
    constexpr int largest = PositionTable<Real>::largestRowSize;
    LevelRecord<Real> full = recordOf<Real>(slotsAroundOneDof<Real, N>());
    ASSERT_TRUE(full.buildTables(2, consoleSink()));
    ASSERT_EQ(full.fullRowSizes[0], largest);
    SparseMatrix<Real, int> A;
    full.buildMatrixPattern(A);
    std::set<int> columns;
    for (int p = 0; p < largest; p++) columns.insert(A[0][p].column);
    EXPECT_EQ(int(columns.size()), largest);
    // The diagonal comes last, at the largest position a table holds.
    EXPECT_EQ(A[0][largest - 1].column, 0);
    for (int e = 0; e < N; e++) EXPECT_EQ(full.position(e, e, e), largest - 1);

    const struct {
        const char* name;
        std::vector<std::vector<int>> slotsOf;
        std::string message;
    } refused[] = {
        {"more neighbours than cells around", slotsWithRowSize<N>(largest + 1),
         "[Error] Degree of freedom 0 couples with more than " + std::to_string(largest - 1) +
             " others: not an octree level\n"},
        // Two elements with degree of freedom 0 at the same local index hold different ones beside it.
        {"two neighbours on one cell", slotsWithRowSize<N>(N + 1),
         "[Error] Elements of degree of freedom 0 place different neighbours at one cell: not an octree level\n"},
    };
    for (const auto& c : refused) {
        LevelRecord<Real> record = recordOf<Real>(c.slotsOf);
        mcflow::CollectingSink sink;
        EXPECT_FALSE(record.buildTables(2, sink)) << c.name;
        EXPECT_EQ(sink.errors(), std::vector<std::string>{c.message}) << c.name;
    }
}
}  // namespace
