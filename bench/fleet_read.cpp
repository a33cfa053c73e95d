// mirl_fleet_read FILE JOBS REPEATS [lines]: the machine limit and the library's reader on one
// event CSV, for bench/compare's tool rows. Prints one line of JSON:
//   {"median_s": ..., "min_s": ..., "events": ..., "devices": ...}
// With "lines" it counts the line feeds of the same mapped file instead, on JOBS threads, each
// counting an even share of the bytes: no reader of the file can take less than that pass.

#include <malloc.h>
#include <sys/mman.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <mirl/core/parallel.hpp>
#include <mirl/io/read.hpp>

namespace {

// Line feeds in [p, end): a comparison per byte into 64 byte-wide counters, which the compiler
// vectorises, emptied every 4 KiB before they can overflow.
std::size_t countLineFeeds(const char* p, const char* const end) {
  std::size_t count = 0;
  constexpr std::size_t kBlock = 4096;
  while (static_cast<std::size_t>(end - p) >= kBlock) {
    unsigned char lanes[64] = {};
    for (std::size_t at = 0; at < kBlock; at += 64) {
      for (std::size_t j = 0; j < 64; ++j)
        lanes[j] = static_cast<unsigned char>(lanes[j] + (p[at + j] == '\n' ? 1 : 0));
    }
    for (const unsigned char lane : lanes) count += lane;
    p += kBlock;
  }
  return count + static_cast<std::size_t>(std::count(p, end, '\n'));
}

// Line feeds of the mapped file, on `jobs` threads.
std::size_t countLines(const std::string& path, unsigned jobs) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  struct stat info {};
  ::fstat(fd, &info);
  const auto size = static_cast<std::size_t>(info.st_size);
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) throw std::runtime_error("cannot map " + path);
  const char* const bytes = static_cast<const char*>(mapped);
  const std::size_t pieces = std::size_t{jobs} * 4;
  std::vector<std::size_t> counts(pieces, 0);
  mirl::parallelFor(pieces, jobs, [&](std::size_t i) {
    counts[i] = countLineFeeds(bytes + size * i / pieces, bytes + size * (i + 1) / pieces);
  });
  ::munmap(mapped, size);
  std::size_t total = 0;
  for (const std::size_t count : counts) total += count;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: mirl_fleet_read FILE JOBS REPEATS [lines]\n");
    return 2;
  }
  const std::string path = argv[1];
  const auto jobs = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const auto repeats = std::max(1UL, std::strtoul(argv[3], nullptr, 10));
  const bool lines = argc > 4 && std::string(argv[4]) == "lines";
  // As the tool runs: a fixed threshold keeps glibc from serving the parsed chunks from its heap
  // after the first large free, where freeing them in the join would keep them resident.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  std::vector<double> seconds;
  std::size_t events = 0;
  std::size_t devices = 0;
  try {
    for (unsigned long r = 0; r < repeats; ++r) {
      const auto start = std::chrono::steady_clock::now();
      if (lines) {
        events = countLines(path, jobs);
      } else {
        mirl::io::ReadOptions options;
        options.deviceColumn = "device";
        options.jobs = jobs;
        const mirl::io::ReadResult result = mirl::io::readFile(path, path, options);
        events = result.fleet.eventCount();
        devices = result.fleet.deviceCount();
      }
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "mirl_fleet_read: %s\n", error.what());
    return 1;
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("{\"median_s\": %.6f, \"min_s\": %.6f, \"events\": %zu, \"devices\": %zu}\n",
              seconds[seconds.size() / 2], seconds.front(), events, devices);
  return 0;
}
