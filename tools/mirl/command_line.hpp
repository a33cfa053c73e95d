#pragma once

// The options of every subcommand as plain data, and their registration with the command-line
// parser. Only command_line.cpp sees the parser (CLI11): a command's run reads its options
// struct and never the parser, so the commands' files compile without it.

#include <cstddef>
#include <string>

#include "command.hpp"
#include "html_report.hpp"
#include "sample.hpp"

namespace mirl::tool {

/// Parses the command line into the subcommand it names and runs it; answers the exit status.
/// A usage error is written to stderr (status 2); --help and --version are answered here.
/// Throws ToolError for a failed run.
int runCommandLine(int argc, char** argv);

struct BucketOptions {
  InputOptions in;
  ModelCli model;
  bool fill = false;  ///< --fill
};

/// The options of score and sessions: the input, the model and --json.
struct RowsOptions {
  InputOptions in;
  ModelCli model;
  bool json = false;  ///< --json, another way of saying --format json
};

struct ForecastOptions {
  InputOptions in;
  ModelCli model;
  bool all = false;   ///< --all
  bool json = false;  ///< --json
};

struct ReportOptions {
  InputOptions in;
  ModelCli model;
  std::string svg;                                      ///< --svg
  std::string html;                                     ///< --html
  std::size_t htmlDevices = kDefaultHtmlDetailDevices;  ///< --html-devices
};

struct SampleCommandOptions {
  SampleOptions sample;
  std::string output = "-";
  std::string truth;  ///< --truth
  unsigned jobs = 0;
  bool realistic = false;  ///< --realistic
  std::string kinds;       ///< --kinds
};

struct CurvesOptions {
  std::string output = "-";
  std::string svg;  ///< --svg
  std::string format = "csv";
  ModelCli model;
};

/// Registers each subcommand's options with its parser, into `options`.
void addBucketOptions(CLI::App& command, BucketOptions& options);
void addScoreOptions(CLI::App& command, RowsOptions& options);
void addSessionsOptions(CLI::App& command, RowsOptions& options);
void addForecastOptions(CLI::App& command, ForecastOptions& options);
void addReportOptions(CLI::App& command, ReportOptions& options);
void addSampleOptions(CLI::App& command, SampleCommandOptions& options);
void addCurvesOptions(CLI::App& command, CurvesOptions& options);

}  // namespace mirl::tool
