// The grid writer's build of a grid from its description (parse, stack,
// link, write the ".grid" bytes) paired with the game's own read of the
// bytes it wrote (bench/PairedRun.h): the read is linear in the cells, so
// a build that grows with the cells keeps its ratio to it across sizes.
// Sizes are square grids of two floors (stacked cells and steps, about 1.5
// cells a map position), 500², 1000² and 2000² positions; project_ns and
// baseline_ns are per map position.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "PairedRun.h"
#include "control/Y3ModelGrid.h"
#include "foundation/DataStream.h"
#include "grid/GridWriter.h"

namespace {

const std::string& description(std::int32_t size) {
    static std::map<std::int32_t, std::string> made;
    std::string& text = made[size];
    if (text.empty()) {
        grid_tools::GridShape shape;
        shape.width = shape.height = size;
        shape.blockedPercent = 10;
        shape.floors = 2;
        shape.seed = std::uint32_t(7 + size);
        text = grid_tools::sampleGridText(shape);
    }
    return text;
}

std::int64_t cellCount(const Y3GridData& grid) {
    std::int64_t count = 0;
    for (const GridRow& row : grid.rows) count += std::int64_t(row.cells.size());
    return count;
}

void BM_GridWrite(benchmark::State& state) {
    bench_pairs::fixAllocator();
    const std::int32_t size = std::int32_t(state.range(0));
    const std::string& text = description(size);
    std::string bytes;
    std::int64_t written = 0, read = 0;
    const auto build = [&] {
        Y3GridData grid;
        std::string error;
        if (!grid_tools::parseGridDescription(text, grid, error)) {
            std::fprintf(stderr, "grid: %s\n", error.c_str());
            std::abort();
        }
        bytes = grid_tools::gridFileBytes(grid);
        written = cellCount(grid);
        benchmark::DoNotOptimize(bytes.data());
    };
    const auto readBack = [&] {
        std::string copy = bytes;
        MemoryStream in(copy.data(), static_cast<std::int32_t>(copy.size()));
        std::unique_ptr<Y3Model> model;
        const auto* grid = Y3Model::readFromStream(in, model, "bench") == in.size()
                               ? dynamic_cast<const Y3ModelGrid*>(model.get())
                               : nullptr;
        read = grid ? cellCount(grid->grid) : -1;
    };
    build();
    bench_pairs::runPaired(state, build, readBack, double(size) * double(size));
    // Same work: the read gives back every cell the build wrote.
    if (read != written) state.SkipWithError("the grid read back differs from the one written");
    state.counters["cells"] = double(written);
}

}  // namespace

BENCHMARK(BM_GridWrite)->Arg(500)->Arg(1000)->Arg(2000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
