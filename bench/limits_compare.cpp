// The machine limits that bench/compare measures our kernels against, in the same run.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <memory>

#include <mirl/mirl.hpp>

#include "compare_task.hpp"
#include "table_compare.hpp"

namespace {

// A plain copy of the input into a newly allocated array: the bytes a streaming kernel reads and
// writes, with the same allocation.
MIRL_COMPARE_TASK("limit.copy", [](const mirl::bench::TaskFiles& files) {
  auto input = std::make_shared<std::vector<double>>(files.readDoubles("x"));
  auto output = std::make_shared<std::vector<double>>();
  return mirl::bench::PreparedTask{
      [input, output] { *output = std::vector<double>(input->begin(), input->end()); },
      [output, &files] { files.writeDoubles("y", *output); }};
});

// One floating-point add per element, in order: no sum whose order is fixed can be faster.
MIRL_COMPARE_TASK("limit.inorder_add", [](const mirl::bench::TaskFiles& files) {
  auto input = std::make_shared<std::vector<double>>(files.readDoubles("x"));
  auto sum = std::make_shared<double>(0.0);
  return mirl::bench::PreparedTask{
      [input, sum] { *sum = std::accumulate(input->begin(), input->end(), 0.0); },
      [sum, &files] {
        files.writeDoubles("sum", {sum.get(), 1});
      }};
});

// A column read without the row logic: one value's bytes per row, found at the same place in
// the same table's memory (through the same row pointers), copied into new memory of the size
// of the column's values. The table is the one the column-read row reads (see table_compare.cpp).
MIRL_COMPARE_TASK("limit.strided_read", [](const mirl::bench::TaskFiles& files) {
  auto table =
      std::make_shared<mirl::Table>(mirl::bench::levelTable(files.readDoubles("x").size()));
  // Where the cell lies within its row; the same for every row of a table built this way.
  const auto at = [](const mirl::Row& row) {
    return reinterpret_cast<const std::byte*>(row.find("batteryLevel")) -
           reinterpret_cast<const std::byte*>(&row);
  };
  const std::ptrdiff_t offset = table->empty() ? 0 : at(*(*table)[0]);
  for (const mirl::RowPointer& row : *table) {
    if (at(*row) != offset) throw std::runtime_error("cells at different places in their rows");
  }
  auto output = std::make_shared<std::unique_ptr<std::byte[]>>();
  return mirl::bench::PreparedTask{
      [table, output, offset] {
        output->reset();
        output->reset(new std::byte[table->size() * sizeof(mirl::Value)]);
        std::byte* to = output->get();
        for (const mirl::RowPointer& row : *table) {
          std::memcpy(to, reinterpret_cast<const std::byte*>(row.get()) + offset,
                      sizeof(mirl::Value));
          to += sizeof(mirl::Value);
        }
      },
      [table, output, &files] {
        // A number's value is its bytes, so the copies read back as the values they were.
        std::vector<double> values(table->size());
        for (std::size_t i = 0; i < values.size(); ++i) {
          mirl::Value value;
          std::memcpy(static_cast<void*>(&value), output->get() + i * sizeof(mirl::Value),
                      sizeof(mirl::Value));
          values[i] = value.doubleValue();
        }
        files.writeDoubles("y", values);
      }};
});

}  // namespace
