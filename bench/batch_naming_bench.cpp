// Naming a long list whose photos share one file name, as `--files-from` gives from a camera
// archive (every folder holds its own IMG_0001.JPG). Each photo must get its number in constant
// time: 20,000 such paths are named well under 2 s, with or without the output folder check.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <string>
#include <vector>

#include "batch/batch_runner.h"

namespace {

std::vector<std::string> same_name_paths(int count, const std::string& root) {
    std::vector<std::string> paths;
    paths.reserve(count);
    for (int i = 0; i < count; ++i) paths.push_back(root + "/folder" + std::to_string(i) + "/IMG_0001.JPG");
    return paths;
}

// range(0): paths; range(1): 1 with the output folder check (a stat per input and per name).
void BM_OutputNamesOfSameNamePaths(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const std::vector<std::string> paths = same_name_paths(int(state.range(0)), root);
    const std::string output_dir = state.range(1) ? root + "/out" : std::string();
    for (auto _ : state) {
        const std::vector<std::string> names = gizlova::batch_output_names(paths, output_dir);
        benchmark::DoNotOptimize(names.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OutputNamesOfSameNamePaths)
    ->ArgsProduct({{10'000, 20'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
