// The reader's fast kernels: the structural scan of a fleet export against the newline count
// that bounds any reader, and the fixed-position date reader against the general date parser.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "io/internal/iso_date.hpp"
#include "io/internal/structural_scan.hpp"
#include "io/internal/date_text.hpp"

namespace {

constexpr std::size_t kEvents = 20'000'000;
constexpr std::size_t kDevices = 20'000;
constexpr std::size_t kWindow = 64 << 10;  // the bytes a tokenizer scans at a time

enum DateStyle : std::int64_t { kIso = 0, kLibraryText = 1 };

const char* styleName(std::int64_t style) { return style == kIso ? "iso" : "library_text"; }

// The date text of `unixSeconds`, in either style.
std::string dateText(std::int64_t unixSeconds, std::int64_t style) {
  const std::int64_t days = unixSeconds / 86400;
  const std::int64_t ofDay = unixSeconds % 86400;
  // Civil date from days since 1970-01-01 (the inverse of the usual days-from-civil).
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[40];
  const int length = std::snprintf(
      text, sizeof text,
      style == kIso ? "%04d-%02d-%02dT%02d:%02d:%02dZ" : "%04d-%02d-%02d %02d:%02d:%02d +0000",
      static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
      static_cast<int>(ofDay / 3600), static_cast<int>(ofDay / 60 % 60),
      static_cast<int>(ofDay % 60));
  return std::string(text, static_cast<std::size_t>(length));
}

// A fleet export of 20 million events, "device,creationDate,batteryLevel", each device's events
// some minutes apart from 2026-03-01 on, the devices interleaved as exports interleave them.
const std::string& fleetExport(std::int64_t style) {
  static std::string texts[2];
  std::string& text = texts[style];
  if (!text.empty()) return text;
  std::mt19937_64 random(20260301);
  text.reserve(kEvents * 36);
  text += "device,creationDate,batteryLevel\n";
  std::int64_t date = 1772323281;  // 2026-03-01 00:01:21 UTC
  for (std::size_t i = 0; i < kEvents; ++i) {
    char device[16];
    const int length =
        std::snprintf(device, sizeof device, "d%06u,", static_cast<unsigned>(random() % kDevices));
    text.append(device, static_cast<std::size_t>(length));
    date += static_cast<std::int64_t>(random() % 3);
    text += dateText(date, style);
    text += ',';
    text += std::to_string(random() % 101);
    text += '\n';
  }
  return text;
}

// A million distinct dates of the export's kind, one after the other in one buffer as they lie
// in a file, for the per-date readers.
struct DateList {
  std::string bytes;
  std::vector<std::string_view> texts;
};

const DateList& dates(std::int64_t style) {
  static DateList lists[2];
  DateList& list = lists[style];
  if (!list.texts.empty()) return list;
  std::mt19937_64 random(7);
  std::int64_t date = 1772323281;
  std::vector<std::size_t> ends;
  for (int i = 0; i < 1'000'000; ++i) {
    date += static_cast<std::int64_t>(1 + random() % 400);
    list.bytes += dateText(date, style);
    ends.push_back(list.bytes.size());
  }
  std::size_t start = 0;
  for (const std::size_t end : ends) {
    list.texts.push_back(std::string_view(list.bytes).substr(start, end - start));
    start = end;
  }
  return list;
}

void BM_StructuralScan(benchmark::State& state) {
  const std::string& text = fleetExport(state.range(0));
  std::vector<std::uint32_t> positions(mirl::io::detail::scanCapacity(kWindow));
  for (auto _ : state) {
    bool inside = false;
    std::size_t found = 0;
    for (std::size_t at = 0; at < text.size(); at += kWindow) {
      const auto end = mirl::io::detail::scanStructure(std::string_view(text).substr(at, kWindow),
                                                       ',', inside, positions);
      inside = end.insideQuotes;
      found += end.count;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetLabel(styleName(state.range(0)));
}
BENCHMARK(BM_StructuralScan)->Arg(kIso)->Arg(kLibraryText)->Unit(benchmark::kMillisecond);

void BM_StructuralScanScalar(benchmark::State& state) {
  const std::string& text = fleetExport(state.range(0));
  std::vector<std::uint32_t> positions(mirl::io::detail::scanCapacity(kWindow));
  for (auto _ : state) {
    bool inside = false;
    std::size_t found = 0;
    for (std::size_t at = 0; at < text.size(); at += kWindow) {
      const auto end = mirl::io::detail::scanStructureScalar(
          std::string_view(text).substr(at, kWindow), ',', inside, positions);
      inside = end.insideQuotes;
      found += end.count;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetLabel(styleName(state.range(0)));
}
BENCHMARK(BM_StructuralScanScalar)->Arg(kIso)->Unit(benchmark::kMillisecond);

// The limit: counting line feeds by memchr, which is what `wc -l` does.
void BM_NewlineCountMemchr(benchmark::State& state) {
  const std::string& text = fleetExport(state.range(0));
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
      const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (found == nullptr) break;
      ++lines;
      p = static_cast<const char*>(found) + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetLabel(styleName(state.range(0)));
}
BENCHMARK(BM_NewlineCountMemchr)->Arg(kIso)->Arg(kLibraryText)->Unit(benchmark::kMillisecond);

// The same count in one pass with no call per line, which the compiler vectorises.
void BM_NewlineCountWhole(benchmark::State& state) {
  const std::string& text = fleetExport(state.range(0));
  for (auto _ : state) {
    const auto lines = std::count(text.begin(), text.end(), '\n');
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetLabel(styleName(state.range(0)));
}
BENCHMARK(BM_NewlineCountWhole)->Arg(kIso)->Unit(benchmark::kMillisecond);

void BM_IsoDateFastPath(benchmark::State& state) {
  const std::vector<std::string_view>& list = dates(state.range(0)).texts;
  for (auto _ : state) {
    double sum = 0.0;
    for (const std::string_view text : list) sum += mirl::io::detail::readIsoDate(text).seconds;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
  state.SetLabel(styleName(state.range(0)));
}
BENCHMARK(BM_IsoDateFastPath)->Arg(kIso)->Arg(kLibraryText)->Unit(benchmark::kMillisecond);

// The same with the last day remembered, as a column of many rows is read.
void BM_IsoDateReader(benchmark::State& state) {
  const std::vector<std::string_view>& list = dates(state.range(0)).texts;
  for (auto _ : state) {
    mirl::io::detail::IsoDateReader reader;
    double sum = 0.0;
    for (const std::string_view text : list) sum += reader.read(text).seconds;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
  state.SetLabel(styleName(state.range(0)));
}
BENCHMARK(BM_IsoDateReader)->Arg(kIso)->Arg(kLibraryText)->Unit(benchmark::kMillisecond);

void BM_GeneralDateParser(benchmark::State& state) {
  const std::vector<std::string_view>& list = dates(state.range(0)).texts;
  for (auto _ : state) {
    double sum = 0.0;
    for (const std::string_view text : list)
      sum += mirl::io::parseDateText(text, mirl::io::Epoch::kUnix).value_or(0.0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
  state.SetLabel(styleName(state.range(0)));
}
BENCHMARK(BM_GeneralDateParser)->Arg(kIso)->Arg(kLibraryText)->Unit(benchmark::kMillisecond);

// The reader's present date path, which remembers the last day and reads the library's text by
// positions of its own.
void BM_DayRememberingDateReader(benchmark::State& state) {
  const std::vector<std::string_view>& list = dates(state.range(0)).texts;
  for (auto _ : state) {
    mirl::io::DateReader reader(mirl::io::Epoch::kUnix);
    double sum = 0.0;
    for (const std::string_view text : list) sum += reader.read(text).value_or(0.0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
  state.SetLabel(styleName(state.range(0)));
}
BENCHMARK(BM_DayRememberingDateReader)->Arg(kIso)->Arg(kLibraryText)->Unit(benchmark::kMillisecond);

}  // namespace
