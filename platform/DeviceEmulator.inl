// Grid runner of the emulated device: kernel arguments out of the argument
// block, then every thread of every block.

namespace emu {
namespace detail {

// Offsets of the arguments, followed by the end of the last one.
template <class... Args>
constexpr std::array<size_t, sizeof...(Args) + 1> argumentOffsets() {
    std::array<size_t, sizeof...(Args) + 1> offsets{};
    const size_t sizes[] = {sizeof(Args)..., 0};
    const size_t alignments[] = {alignof(Args)..., 1};
    size_t offset = 0;
    for (size_t i = 0; i < sizeof...(Args); ++i) {
        offset = (offset + alignments[i] - 1) / alignments[i] * alignments[i];
        offsets[i] = offset;
        offset += sizes[i];
    }
    offsets[sizeof...(Args)] = offset;
    return offsets;
}

template <class... Args, size_t... I>
std::tuple<Args...> unpackArguments(const unsigned char* block, std::index_sequence<I...>) {
    constexpr auto offsets = argumentOffsets<Args...>();
    static_assert(offsets[sizeof...(Args)] <= argumentBlockBytes, "kernel arguments exceed the argument block");
    std::tuple<Args...> values;
    (std::memcpy(&std::get<I>(values), block + offsets[I], sizeof(Args)), ...);
    return values;
}

template <auto Kernel, class... Args, size_t... I>
void runGrid(void (*)(Args...), Dim3 grid, Dim3 block, const unsigned char* arguments, int workers,
             std::index_sequence<I...> indices) {
    const std::tuple<Args...> values = unpackArguments<Args...>(arguments, indices);
    const long blockCount = long(grid.x) * long(grid.y) * long(grid.z);
#pragma omp parallel for schedule(static) num_threads(workers)
    for (long b = 0; b < blockCount; ++b) {
        gridDim = grid;
        blockDim = block;
        blockIdx = Dim3{unsigned(b % grid.x), unsigned(b / grid.x % grid.y), unsigned(b / (long(grid.x) * grid.y))};
        for (unsigned z = 0; z < block.z; ++z)
            for (unsigned y = 0; y < block.y; ++y)
                for (unsigned x = 0; x < block.x; ++x) {
                    threadIdx = Dim3{x, y, z};
                    Kernel(std::get<I>(values)...);
                }
    }
}

template <class... Args>
constexpr std::index_sequence_for<Args...> argumentIndices(void (*)(Args...)) {
    return {};
}

}  // namespace detail

template <auto Kernel>
void gridLauncher(Dim3 grid, Dim3 block, const unsigned char* arguments, int workers) {
    detail::runGrid<Kernel>(Kernel, grid, block, arguments, workers, detail::argumentIndices(Kernel));
}

}  // namespace emu
