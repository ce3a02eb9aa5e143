#pragma once
// The processes of one run and the few collective operations the program
// needs of them. In a build with MPI, once MPI is started (ProcessStart.h),
// the world communicator holds every process the launcher started; without
// MPI, or before it is started, it is one process alone, whose collectives
// return at once. Code that uses it is the same in both builds.
//
// Every collective must be called by every process of the communicator, in
// the same order; a process that skips one leaves the others waiting.

#include <string>

class Communicator {
public:
    // One process alone: the stand-in where MPI is not built or not started.
    Communicator() = default;
    // All processes of the run: MPI's world when MPI is started, else one process.
    static Communicator world();

    int rank() const { return rank_; }
    int size() const { return size_; }
    // The process that speaks for the run (its console, its files).
    bool isRoot() const { return rank_ == 0; }

    // Collective: the lowest rank among the processes that pass `failed`
    // true, or -1 when none does.
    int lowestFailingRank(bool failed) const;
    // Collective: `text` of process `root` becomes every process's `text`.
    void broadcast(std::string& text, int root) const;
    // Collective: returns once every process has called it.
    void barrier() const;

private:
    Communicator(int rank, int size) : rank_(rank), size_(size) {}

    int rank_ = 0;
    int size_ = 1;
};
