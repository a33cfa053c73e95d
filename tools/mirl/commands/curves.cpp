// mirl curves: the four shipped curves as CSV, or a chart.

#include "command.hpp"
#include "command_line.hpp"
#include "output.hpp"
#include "svg_chart.hpp"
#include "table_writer.hpp"

namespace mirl::tool {
namespace {

// Walks the model's curve points once and feeds two outputs from that walk, the encoded table rows
// and the chart's lines. The chart, if asked for, is written before the table.
class Curves final : public Command {
 public:
  explicit Curves(CLI::App& command) { addCurvesOptions(command, options_); }

  int run() override {
    // Without -o the CSV is not written when a chart is asked for.
    requireDistinctOutputs(
        {{"-o", options_.svg.empty() || options_.output != "-" ? options_.output : ""},
         {"--svg", options_.svg}});
    const auto model = loadModel(modelOptions(options_.model));
    const auto columns = mirl::curveColumns();
    const TableWriter writer(outputFormat(options_.format), schemaColumns(columns, true));
    std::string rows;
    std::vector<CurveLine> lines;
    for (const auto& point : model->curvePoints()) {
      TableWriter::Row row(writer, rows);
      row.cells(columns, point);
      row.end();
      // A new line starts when the curve's name differs from the last line's, so the points must
      // come grouped by curve: names a, a, b, a would give three lines, two of them called a. The
      // empty test comes first because back() needs an element.
      if (lines.empty() || lines.back().name != point.curve) lines.push_back({point.curve, {}});
      lines.back().points.emplace_back(point.x, point.value);
    }
    if (!options_.svg.empty()) writeOutput(options_.svg, renderCurvesSvg(lines));
    if (options_.svg.empty() || options_.output != "-") {
      writer.writeTable(options_.output, rows);
    }
    return 0;
  }

 private:
  CurvesOptions options_;
};

}  // namespace

std::unique_ptr<Command> makeCurvesCommand(CLI::App& command) {
  return std::make_unique<Curves>(command);
}

}  // namespace mirl::tool
