// mirl curves: the four shipped curves as CSV, or a chart.

#include "command.hpp"
#include "output.hpp"
#include "svg_chart.hpp"
#include "table_writer.hpp"

namespace mirl::tool {
namespace {

class Curves final : public Command {
 public:
  void addOptions(CLI::App& command) override {
    command.add_option("-o,--output", output_, "write the CSV here instead of stdout");
    command.add_option("--svg", svg_, "draw the curves (SVG) into this file instead of CSV")
        ->check(notEmpty(" names no file"));
    // The model's own options, with help that speaks of the curves alone.
    addTableOption(command, mirl::OptionId::kMinDecay, model_.minDecay)
        ->description("the drain curve's slow end")
        ->capture_default_str();
    addTableOption(command, mirl::OptionId::kMaxDecay, model_.maxDecay)
        ->description("the drain curve's fast end")
        ->capture_default_str();
    addFormatOption(command, format_);
  }

  int run() override {
    // Without -o the CSV is not written when a chart is asked for.
    requireDistinctOutputs({{"-o", svg_.empty() || output_ != "-" ? output_ : ""}, {"--svg", svg_}});
    const auto model = loadModel(modelOptions(model_));
    const auto columns = mirl::curveColumns();
    const TableWriter writer(outputFormat(format_), schemaColumns(columns, true));
    std::string rows;
    std::vector<CurveLine> lines;
    for (const auto& point : model->curvePoints()) {
      TableWriter::Row row(writer, rows);
      row.cells(columns, point);
      row.end();
      if (lines.empty() || lines.back().name != point.curve) lines.push_back({point.curve, {}});
      lines.back().points.emplace_back(point.x, point.value);
    }
    if (!svg_.empty()) writeOutput(svg_, renderCurvesSvg(lines));
    if (svg_.empty() || output_ != "-") {
      writer.writeTable(output_, rows);
    }
    return 0;
  }

 private:
  std::string output_ = "-";
  std::string svg_;
  std::string format_ = "csv";
  ModelCli model_;
};

}  // namespace

std::unique_ptr<Command> makeCurvesCommand() { return std::make_unique<Curves>(); }

}  // namespace mirl::tool
