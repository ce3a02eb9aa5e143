#pragma once

#include <stdexcept>
#include <string>

namespace mcflow {

// A flow could not be built or stepped; what() holds the messages the
// program prints for the same cause, one per line.
class FlowError : public std::runtime_error
{
public:
    explicit FlowError(const std::string& message) : std::runtime_error(message) {}
};

// A step whose solution was not finite: the shape before it is kept, and
// later steps of the same size would fail alike.
class NonFiniteStepError : public FlowError
{
public:
    explicit NonFiniteStepError(const std::string& message) : FlowError(message) {}
};

}  // namespace mcflow
