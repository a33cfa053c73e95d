#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "mirl/modelling/device_model.hpp"
#include "mirl/core/fleet.hpp"
#include "mirl/modelling/sessions.hpp"

namespace mirl::tool {

/// How a column of the device table is shown and sorted.
enum class HtmlColumnKind {
  kNumber,  ///< `numbers`, NaN for none ("NA"); sorted numerically, NA last
  kText,    ///< `texts`; sorted as text
  kFlags,   ///< `texts`, space-separated words; sorted as text
};

/// One column of the device table: a name and one cell per device, in device order.
struct HtmlColumn {
  std::string name;
  HtmlColumnKind kind = HtmlColumnKind::kNumber;
  std::vector<double> numbers;     ///< for kNumber
  std::vector<std::string> texts;  ///< for kText and kFlags
  /// What the cells hold, by the schema's cell names ("rate", "hours", …): the page shows rates
  /// and hours rounded for reading and keeps the full value beside them. Empty: shown as is.
  std::string cell;
};

/// One key of the table's default order: a column (by name) and its direction.
struct HtmlSortKey {
  std::string column;
  bool ascending = true;
};

/// What the page draws for one device when it is opened. Dates are seconds since 2001-01-01
/// 00:00:00 UTC.
struct HtmlDeviceDetail {
  std::size_t device = 0;  ///< index into `HtmlReport::devices`
  std::vector<double> eventDates;
  std::vector<double> eventLevels;
  double seriesFrom = 0.0;  ///< the bucketed series: bucket i starts at from + i × period
  double seriesPeriod = mirl::optionDefault(mirl::OptionId::kPeriod);
  std::vector<double> seriesLevels;   ///< filled level per bucket
  std::vector<bool> seriesMeasured;   ///< per bucket: measured (true) or carried forward
  std::vector<Session> sessions;      ///< in date order, as `mirl sessions` writes them
  std::vector<double> forecastDates;
  std::vector<double> forecastLevels;
};

/// Everything the fleet page shows.
struct HtmlReport {
  std::string title;
  std::size_t events = 0;
  double firstDate = std::numeric_limits<double>::quiet_NaN();
  double lastDate = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::string> devices;             ///< names, in device order
  std::vector<std::vector<std::string>> flags;  ///< per device, its flags (may be empty)
  std::vector<std::string> flagNames;  ///< every flag there is, counted even when none has it
  std::vector<HtmlColumn> columns;              ///< the device table, left to right
  std::vector<HtmlSortKey> worstFirst;          ///< the table's default order, first key first
  std::string rateColumn;                       ///< the column the rate histogram is drawn from
  std::string hoursToEmptyColumn;         ///< the column the time-to-empty histogram is drawn from
  std::string hoursToFullColumn;  ///< the column the median time to full is taken from
  std::string stateColumn;        ///< the column whose words the page counts (discharging, …)
  std::string healthColumn;       ///< the column the median battery health is taken from
  std::vector<HtmlDeviceDetail> details;  ///< for the devices a person is likely to open
};

/// The worst devices that get a detail when the tool is not told otherwise.
inline constexpr std::size_t kDefaultHtmlDetailDevices = 50;

/// The page: one self-contained HTML file (script, styles and data inline; nothing fetched).
/// The data travels as JSON inside a script element, escaped so that no text can close the
/// element; bytes that are not UTF-8 are replaced by U+FFFD. Every name and cell is put into
/// the page as text, never as markup.
std::string renderHtmlReport(const HtmlReport& report);

/// The devices of `report` in its `worstFirst` order (ties in device order), as the page sorts
/// them by default.
std::vector<std::size_t> worstOrder(const HtmlReport& report);

/// The report of a modelled fleet: the columns `mirl score` writes (`mirl::scoreColumns()`,
/// each cell the value of its CSV cell), each device's flags, and the detail of the
/// `detailDevices` worst ones, the fastest discharge first (remodelled here with their
/// sessions, so that only their series are kept). `fleet` must hold its events ordered, as
/// `modelFleet` leaves them.
HtmlReport htmlReportFor(const Fleet& fleet, const std::vector<DeviceResult>& results,
                         const DeviceModel& model, const std::string& title,
                         std::size_t detailDevices = kDefaultHtmlDetailDevices);

}  // namespace mirl::tool
