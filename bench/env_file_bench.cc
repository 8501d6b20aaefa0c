// Throughput of the environment-file parser on large generated files, to
// show that its cost grows linearly with the input.
#include <benchmark/benchmark.h>

#include <string>

#include "querycore/env_file.h"

namespace {

enum class Shape { ManyLines, HashPieces, References };

std::string MakeFile(Shape shape, std::size_t size) {
  std::string file;
  file.reserve(size + 4096);
  std::size_t n = 0;
  while (file.size() < size) {
    const std::string name = "NAME_" + std::to_string(n % 5000);
    switch (shape) {
      case Shape::ManyLines:
        file += "export " + name + " = \"value number " + std::to_string(n) +
                "\\n\" # comment\n";
        break;
      case Shape::HashPieces: {
        // Lines close to the limit, cut by "#" into pieces, with lone quotes
        // that keep reopening the comment.
        std::string line = name + "=\"a";
        while (line.size() < 60000) line += " # it's # x\" # y # 'z # w";
        file += line + "\"\n";
        break;
      }
      case Shape::References:
        // Names given once up front, so values keep a steady size.
        if (n < 100) file += "BASE_" + std::to_string(n) + "=base value\n";
        file += name + "=${BASE_" + std::to_string(n % 100) +
                "}$BASE_1\\$BASE_2$(BASE_3)$lower${ $UNSET\n";
        break;
    }
    ++n;
  }
  return file;
}

void BM_ParseEnvText(benchmark::State& state, Shape shape) {
  const std::string file =
      MakeFile(shape, static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    querycore::EnvSettings settings;
    std::string err;
    if (!querycore::ParseEnvText(file, &settings, &err)) {
      state.SkipWithError("parse failed");
    }
    benchmark::DoNotOptimize(settings);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(file.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_ParseEnvText, many_lines, Shape::ManyLines)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseEnvText, hash_pieces, Shape::HashPieces)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseEnvText, references, Shape::References)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);
