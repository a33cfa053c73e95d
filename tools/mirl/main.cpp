// mirl: battery-event CSV in; bucketed series, drain rate, scores, forecasts and charts out.

#include <malloc.h>

#include <iostream>
#include <new>

#include "command_line.hpp"
#include "errors.hpp"
#include "process.hpp"

int main(int argc, char** argv) {
  mirl::tool::prepareProcess();
  // A fixed threshold keeps glibc from raising it after the first large free, which would put
  // the parsed chunks (freed as they are joined) on the heap, where freeing keeps them resident.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  try {
    return mirl::tool::runCommandLine(argc, argv);
  } catch (const mirl::tool::ToolError& error) {
    std::cerr << "mirl: " << error.what() << '\n';
    return static_cast<int>(error.status());
  } catch (const std::bad_alloc&) {
    std::cerr << "mirl: out of memory\n";
    return static_cast<int>(mirl::tool::ExitStatus::kBadInput);
  } catch (const std::exception& error) {
    std::cerr << "mirl: " << error.what() << '\n';
    return static_cast<int>(mirl::tool::ExitStatus::kBadInput);
  }
}
