// The C++ side of the binding tests: runs one library operation through its C++ face (number
// arrays and row tables, not the spans the bindings use) on float64 inputs read from files, and
// writes the float64 results, so pytest can compare the bindings with the C++ bit for bit.
//
// Usage: mirl_python_reference OPERATION OUTPUT INPUT... [NUMBER...]
// Inputs are raw little-endian float64 files; scores are written as doubles (exact: all fit).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "mirl/mirl.hpp"

namespace {

// Takes the whole file as raw bytes and reinterprets them in the machine's own byte order, so NaN
// payloads and signed zeros arrive unchanged. An empty file gives an empty vector.
std::vector<double> readDoubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Integer division keeps whole values only: 20 bytes give 2 doubles, and the 4 left over are not
  // copied.
  std::vector<double> values(bytes.size() / sizeof(double));
  // Copying the bytes avoids reading a char buffer through a double pointer, which alignment and
  // aliasing rules forbid.
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
  return values;
}

// The explicit Number wrapper settles the entry's type; `dates` wraps the same doubles as Date
// instead, and `doubles` later tells the two apart.
mirl::Array numbers(const std::vector<double>& values) {
  mirl::Array array;
  for (const double v : values) array.emplace_back(mirl::Number(v));
  return array;
}

mirl::Array dates(const std::vector<double>& values) {
  mirl::Array array;
  for (const double v : values) array.emplace_back(mirl::Date(v));
  return array;
}

// The braces take an iterator pair, so each double constructs one Date, in order.
std::vector<mirl::Date> dateList(const std::vector<double>& values) {
  return {values.begin(), values.end()};
}

// Flattens a result to plain float64: a date becomes its seconds since the reference date, and any
// other entry is read as a number. The type is lost, so a reader must know which stretch of the
// output holds dates.
std::vector<double> doubles(const mirl::Array& array) {
  std::vector<double> values;
  for (const auto& v : array) {
    values.push_back(v.isDate() ? v.date().secondsSinceReference() : v.number().doubleValue());
  }
  return values;
}

mirl::Table events(const std::vector<double>& when, const std::vector<double>& levels) {
  return MIRLTable::arrayTableWithColumnsFromDictionary(
      {{"creationDate", dates(when)}, {"batteryLevel", numbers(levels)}});
}

void append(std::vector<double>& out, const std::vector<double>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// Each branch fixes both the order of its arguments and the layout of its output. The output
// carries no lengths or separators, so a change to either must be matched by whatever calls the
// program and reads its file.
std::vector<double> run(const std::string& op, const std::vector<std::string>& args) {
  // Index 0 is the first argument after OUTPUT. A missing argument makes `at` throw, which `main`
  // reports with exit code 1.
  const auto in = [&](std::size_t i) { return readDoubles(args.at(i)); };
  const auto number = [&](std::size_t i) { return std::strtod(args.at(i).c_str(), nullptr); };
  std::vector<double> out;
  if (op == "bucket" || op == "bucket_for_dates") {
    // The period follows the input files, so it is argument 2 for "bucket" but argument 3 for
    // "bucket_for_dates", whose third file holds the bucket dates.
    const mirl::Table table =
        op == "bucket" ? MIRLBucketer::bucketBatteryLevelWithPeriod(events(in(0), in(1)), number(2))
                       : MIRLBucketer::bucketBatteryLevelForDatesWithPeriod(
                             events(in(0), in(1)), dateList(in(2)), number(3));
    // All dates come first, then all levels: three buckets give d0 d1 d2 l0 l1 l2.
    append(out, doubles(MIRLTable::getTableColumn(table, "creationDate")));
    append(out, doubles(MIRLTable::getTableColumn(table, "batteryLevel")));
  } else if (op == "forward_fill") {
    out = doubles(MIRLApprox::approximateMissingValuesInVector(numbers(in(0))));
  } else if (op == "diff") {
    out = doubles(MIRLDiff::diffDoubles(numbers(in(0))));
  } else if (op == "zero_avoid") {
    out = doubles(MIRLZeroAvoid::initWithDecayRatePerEntryMinimumLevelMaximumLevel(
                      number(1), number(2), number(3))
                      ->zeroAvoid(numbers(in(0))));
  } else if (op == "predict_all") {
    const auto model = MIRLVectorModel::modelWithFilter(numbers(in(1)));
    out = doubles(model->predictAll(numbers(in(0))));
    // The single prediction goes last, after everything `predictAll` returned.
    out.push_back(model->predictSingle(numbers(in(0))));
  } else if (op == "statistics") {
    const mirl::Array x = numbers(in(0));
    const mirl::Array y = numbers(in(1));
    // Seven scalars in this fixed order fill positions 0 to 6; the products start at position 7.
    out = {MIRLVectorSumSquare::sum(x),
           MIRLVectorSumSquare::mean(x),
           MIRLVectorSumSquare::sumSquare(x),
           MIRLVectorSumSquare::sumSquareOfXAndY(x, y),
           MIRLVectorSumSquare::covarianceOfXAndY(x, y),
           MIRLVectorSumSquare::corellationOfXAndY(x, y),
           MIRLVectorSumSquare::rSquareOfResponseAndRegression(x, y)};
    append(out, doubles(MIRLVectorSumSquare::productOfXAndY(x, y)));
  } else if (op == "curves") {
    const auto levels = in(0);
    const auto predicted = in(1);
    const auto direct = MIRLBONDirect::bonDirect();
    const auto prediction = MIRLBONPrediction::bonPredict();
    const auto adjust = MIRLBONPostAdjust::bonPostAdjust();
    const auto drain =
        MIRLBONDrain::bonDrainWithDomainMinDomainMaxRangeMinRangeMax(-20.0f, -1.0f, 1.0f, 101.0f);
    // Every level adds four doubles, so the results for entry i start at position 4 × i. The loop
    // is bounded by `levels`, so `predicted` must hold at least as many entries.
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const auto level = static_cast<float>(levels[i]);
      out.push_back(direct->lookupForBatteryLevel(level));
      out.push_back(
          prediction->lookupForPredictedAndBatteryLevel(static_cast<float>(predicted[i]), level));
      out.push_back(static_cast<double>(adjust->adjustBONForLevel(50, level)));
      // The second input does double duty: a prediction above, a drain rate here.
      out.push_back(drain->lookupForDrainRate(static_cast<float>(predicted[i])));
    }
  } else if (op == "gradient") {
    // Levels come before dates here, the reverse of the bucket operations.
    const auto levels = in(0);
    const auto when = in(1);
    const auto rates = in(2);
    // Each gradient writes four values and then one per rate, the curved one first. With 3 rates
    // that is 7 doubles each, so the second gradient starts at position 7 of 14.
    for (const auto& gradient : {MIRLGradient::initWithCurveAndMinDecayAndMaxDecay(-1.0f, -21.0f),
                                 MIRLGradient::initWithMinDecayAndMaxDecay(-1.0f, -21.0f)}) {
      const mirl::Table table = events(when, levels);
      out.push_back(gradient->calculateHourlyDecayRate(numbers(levels)));
      out.push_back(static_cast<double>(gradient->calculateBON(numbers(levels))));
      out.push_back(gradient->calculateHourlyDecayRateFromTable(table));
      out.push_back(static_cast<double>(gradient->calculateBONfromTable(table)));
      for (const double rate : rates) {
        out.push_back(
            static_cast<double>(gradient->calculateBONfromDrainRate(static_cast<float>(rate))));
      }
    }
  } else {
    throw std::runtime_error("unknown operation " + op);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: mirl_python_reference OPERATION OUTPUT INPUT... [NUMBER...]\n";
    return 2;
  }
  try {
    // The operation finishes before the output file is opened, so one that throws leaves an
    // existing output file untouched.
    const std::vector<double> out = run(argv[1], std::vector<std::string>(argv + 3, argv + argc));
    std::ofstream file(argv[2], std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()),
               static_cast<std::streamsize>(out.size() * sizeof(double)));
    return file ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "mirl_python_reference: " << error.what() << '\n';
    return 1;
  }
}
