/*
 * Answers the run's collective questions through MPI_COMM_WORLD, or for one process alone in a
 * build without MPI. world() reads rank and size once, and a size of 1 keeps the collectives from
 * calling MPI, which may not be running.
 */
#include "distributed/Communicator.h"

#ifdef MCFLOW_WITH_MPI
#include <mpi.h>

#include <vector>

namespace {

bool mpiRunning()
{
    int started = 0, finished = 0;
    MPI_Initialized(&started);
    MPI_Finalized(&finished);
    return started && !finished;
}

}  // namespace

Communicator Communicator::world()
{
    if (!mpiRunning()) return Communicator();
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    return Communicator(rank, size);
}

int Communicator::lowestFailingRank(bool failed) const
{
    if (size_ == 1) return failed ? 0 : -1;
    // A succeeding process offers the size, above every rank.
    int offered = failed ? rank_ : size_, lowest = size_;
    // With 4 processes where ranks 1 and 3 fail, the offers are 4, 1, 4, 3 and the minimum is 1;
    // without a failure it is 4, which becomes -1.
    MPI_Allreduce(&offered, &lowest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    return lowest < size_ ? lowest : -1;
}

void Communicator::broadcast(std::string& text, int root) const
{
    if (size_ == 1) return;
    unsigned long long length = text.size();
    MPI_Bcast(&length, 1, MPI_UNSIGNED_LONG_LONG, root, MPI_COMM_WORLD);
    std::vector<char> bytes(text.begin(), text.end());
    // The length came first because only the root knows it: elsewhere this makes room for the
    // text, while on the root it changes nothing.
    bytes.resize(size_t(length));
    // MPI counts are int: long texts go in pieces.
    const unsigned long long piece = 1ull << 30;
    for (unsigned long long at = 0; at < length; at += piece) {
        const int count = int(length - at < piece ? length - at : piece);
        MPI_Bcast(bytes.data() + at, count, MPI_CHAR, root, MPI_COMM_WORLD);
    }
    text.assign(bytes.begin(), bytes.end());
}

void Communicator::barrier() const
{
    if (size_ > 1) MPI_Barrier(MPI_COMM_WORLD);
}

#else

Communicator Communicator::world() { return Communicator(); }

int Communicator::lowestFailingRank(bool failed) const { return failed ? 0 : -1; }

void Communicator::broadcast(std::string&, int) const {}

void Communicator::barrier() const {}

#endif
