// Cost of logging and redaction. A log call at a disabled level must cost
// about one integer comparison: compare it with the empty loop beside it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "diagnostics/log.h"
#include "diagnostics/redact.h"

namespace {

void BM_EmptyLoop(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(++i);
  }
}
BENCHMARK(BM_EmptyLoop);

void BM_LogMacroDisabledLevel(benchmark::State& state) {
  zv::zv_log_configure(nullptr, zv::kLogInfo);
  int i = 0;
  for (auto _ : state) {
    ZV_LOG(zv::kLogTrace, "transport", "chunk %d", ++i);
    benchmark::DoNotOptimize(i);
  }
  zv::zv_log_configure(nullptr, zv::kLogOff);
}
BENCHMARK(BM_LogMacroDisabledLevel);

void BM_LogFunctionDisabledLevel(benchmark::State& state) {
  zv::zv_log_configure(nullptr, zv::kLogInfo);
  int i = 0;
  for (auto _ : state) {
    zv::zv_log_write(zv::kLogTrace, "transport", "chunk %d", ++i);
    benchmark::DoNotOptimize(i);
  }
  zv::zv_log_configure(nullptr, zv::kLogOff);
}
BENCHMARK(BM_LogFunctionDisabledLevel);

void BM_LogEnabledLineToFile(benchmark::State& state) {
  const std::string path = "/tmp/zv_bench_engine.log";
  std::remove(path.c_str());
  zv::zv_log_configure(path.c_str(), zv::kLogInfo);
  int i = 0;
  for (auto _ : state) {
    zv::zv_log_write(zv::kLogInfo, "api", "AdbcStatementExecuteQuery(stmt=%p, sql.len=%zu)",
                     static_cast<void*>(&i), static_cast<size_t>(++i));
  }
  zv::zv_log_configure(nullptr, zv::kLogOff);
  std::remove(path.c_str());
  for (int n = 1; n <= 5; ++n) std::remove((path + "." + std::to_string(n)).c_str());
}
BENCHMARK(BM_LogEnabledLineToFile);

// 1 MiB of SQL, JSON and connection-string text with a secret every few
// hundred bytes.
std::string MixedText() {
  static const char* kPieces[] = {
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one piece on two lines
      "SELECT table_name, column_name FROM information_schema.columns WHERE table_schema = "
      "'public' ORDER BY ordinal_position;\n",
      "{\"username\":\"alice\",\"password\":\"p@ss\\\"word\",\"grant_type\":\"password\"}\n",
      "Server=cp.example;Uid=alice;Pwd=hunter2;Encrypt=yes;\n",
      "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.payload.sig, Accept: */*\n",
      "plain diagnostic text without anything secret in it at all, just words and numbers 123\n",
  };
  std::mt19937 rng(42);
  std::string text;
  while (text.size() < (1u << 20)) text += kPieces[rng() % 5];
  text.resize(1u << 20);
  return text;
}

void BM_Redact1MiBMixedText(benchmark::State& state) {
  const std::string text = MixedText();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zv::zv_redact(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Redact1MiBMixedText)->Unit(benchmark::kMillisecond);

void BM_Memcpy1MiB(benchmark::State& state) {
  const std::string text = MixedText();
  for (auto _ : state) {
    std::string copy(text);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Memcpy1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
