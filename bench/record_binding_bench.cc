// Binding speed on large replies whose bulk is a member the record does not
// know, beside simdjson's DOM parser reading the same bytes as a yardstick.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>

#include "querycore/record_binding.h"

namespace {

struct Reply {
  // cppcheck-suppress unusedStructMember ; bound through the key table
  std::string Name;
  std::int64_t Restarts = 0;
};
constexpr querycore::FieldSpec kFields[] = {
    querycore::Bind<&Reply::Name>("name"),
    querycore::Bind<&Reply::Restarts>("restarts"),
};
constexpr querycore::RecordSchema kSchema{kFields};

enum class Bulk { Strings, Numbers, Nested };

std::string MakeBody(Bulk bulk, std::size_t size) {
  std::string body = R"({"name":"box1","restarts":3,"bulk":[)";
  body.reserve(size + 65536);
  std::size_t n = 0;
  while (body.size() < size) {
    if (n++ > 0) body += ',';
    switch (bulk) {
      case Bulk::Strings:
        body += "\"log line " + std::to_string(n) +
                ": container started, listening on port 8080, "
                "health check passed \\\"ok\\\" in 12ms\"";
        break;
      case Bulk::Numbers:
        body += std::to_string(n * 7919) + ",-" + std::to_string(n) +
                ".25e-3," + std::to_string(n % 1000);
        break;
      case Bulk::Nested:
        // Nesting 500 deep, repeated: deep but well within the limit.
        body += std::string(500, '[') + "{\"k\":1}" + std::string(500, ']');
        break;
    }
  }
  body += "]}";
  return body;
}

std::int64_t Bytes(benchmark::State& state, const std::string& body) {
  return static_cast<std::int64_t>(state.iterations()) *
         static_cast<std::int64_t>(body.size());
}

void BM_Bind(benchmark::State& state, Bulk bulk) {
  const std::string body =
      MakeBody(bulk, static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    Reply reply;
    std::string error;
    if (!querycore::BindJson(body, kSchema, reply, &error) ||
        reply.Restarts != 3) {
      state.SkipWithError("bind failed");
    }
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(Bytes(state, body));
}

void BM_SimdjsonDom(benchmark::State& state, Bulk bulk) {
  const std::string body =
      MakeBody(bulk, static_cast<std::size_t>(state.range(0)) << 20);
  const simdjson::padded_string padded(body);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson failed");
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(Bytes(state, body));
}

}  // namespace

#define VESSEL_BENCH_PAIR(name, bulk)           \
  BENCHMARK_CAPTURE(BM_Bind, name, bulk)        \
      ->Arg(1)                                  \
      ->Arg(64)                                 \
      ->Unit(benchmark::kMillisecond);          \
  BENCHMARK_CAPTURE(BM_SimdjsonDom, name, bulk) \
      ->Arg(1)                                  \
      ->Arg(64)                                 \
      ->Unit(benchmark::kMillisecond)

VESSEL_BENCH_PAIR(strings, Bulk::Strings);
VESSEL_BENCH_PAIR(numbers, Bulk::Numbers);
VESSEL_BENCH_PAIR(nested, Bulk::Nested);
