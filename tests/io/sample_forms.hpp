#pragma once

// The bundled sample (examples/events.csv) in each input form the reader takes, for the tests
// that hold every form to the plain CSV: the library's and the tool's.

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mirl/io/read.hpp"

namespace mirl_test {

inline std::string sampleText() {
  std::ifstream in(std::string(MIRL_SOURCE_DIR "/examples/events.csv"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string gzipped(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return {};
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END ? out : std::string();
}

// One form of the sample: its bytes, a file name that fits it, and the epoch its numbers count.
struct SampleForm {
  const char* form;
  std::string bytes;
  std::string name;
  mirl::io::Epoch epoch = mirl::io::Epoch::kUnix;
};

// The sample as CSV through gzip (also under a plain name and as two members), ';', tab,
// CRLF, epoch milliseconds and microseconds, and JSON lines (by name, by its first byte, with
// numbers for dates and other key orders, and gzip-compressed).
inline std::vector<SampleForm> sampleForms() {
  const std::string csv = sampleText();
  // The sample's lines hold no quotes: fields split at commas.
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos;
         start = comma + 1)
      fields.push_back(line.substr(start, comma - start));
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  auto joined = [](const std::vector<std::vector<std::string>>& table, char separator,
                   const char* lineEnd) {
    std::string text;
    for (const auto& row : table) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) text += separator;
        text += row[i];
      }
      text += lineEnd;
    }
    return text;
  };
  // Unix seconds of the header's columns: device, creationDate, batteryLevel.
  auto unixSeconds = [](const std::string& text) {
    return static_cast<std::int64_t>(
        *mirl::io::parseDateText(text, mirl::io::Epoch::kUnix) + 978307200.0);
  };
  auto withDates = [&](std::int64_t scale) {
    auto changed = rows;
    for (std::size_t r = 1; r < changed.size(); ++r)
      changed[r][1] = std::to_string(unixSeconds(changed[r][1]) * scale);
    return joined(changed, ',', "\n");
  };
  std::string ndjson;
  std::string ndjsonNumbers;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::string level = rows[r][2].empty() ? "null" : rows[r][2];
    ndjson += "{\"device\": \"" + rows[r][0] + "\", \"creationDate\": \"" + rows[r][1] +
              "\", \"batteryLevel\": " + level + "}\n";
    ndjsonNumbers += "{\"batteryLevel\": " + level +
                     ", \"creationDate\": " + std::to_string(unixSeconds(rows[r][1]) * 1000) +
                     ", \"extra\": [1, {\"a\": null}], \"device\": \"" + rows[r][0] + "\"}\r\n";
  }
  const std::size_t half = csv.find('\n', csv.size() / 2) + 1;
  using mirl::io::Epoch;
  return {
      {"gzip", gzipped(csv), "events.csv.gz"},
      {"gzip under a plain name", gzipped(csv), "events-gz.csv"},
      {"two gzip members", gzipped(csv.substr(0, half)) + gzipped(csv.substr(half)),
       "events-two.csv.gz"},
      {"semicolons", joined(rows, ';', "\n"), "events-semicolons.csv"},
      {"tabs", joined(rows, '\t', "\n"), "events.tsv"},
      {"CRLF and semicolons", joined(rows, ';', "\r\n"), "events-crlf.csv"},
      {"epoch milliseconds", withDates(1000), "events-ms.csv", Epoch::kUnixMilliseconds},
      {"epoch microseconds", withDates(1000000), "events-us.csv", Epoch::kUnixMicroseconds},
      {"NDJSON", ndjson, "events.ndjson"},
      {"NDJSON by its first byte", ndjson, "events-json.txt"},
      {"JSON lines, numbers for dates", ndjsonNumbers, "events.jsonl", Epoch::kUnixMilliseconds},
      {"gzip NDJSON", gzipped(ndjson), "events.ndjson.gz"},
  };
}

}  // namespace mirl_test
