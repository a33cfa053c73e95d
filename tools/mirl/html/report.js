// The mirl fleet page: reads the data embedded beside it, draws the overview, the device table
// and one device's chart. Every name and cell goes in as text (textContent), never as markup.
(function () {
  'use strict';

  var SVG = 'http://www.w3.org/2000/svg';
  var REFERENCE_EPOCH = 978307200; // 2001-01-01 00:00:00 UTC in Unix seconds
  var ROWS_PER_CHUNK = 200;

  var data = JSON.parse(document.getElementById('mirl-data').textContent);
  var deviceCount = data.devices.length;

  function element(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function svgElement(tag, attributes) {
    var node = document.createElementNS(SVG, tag);
    for (var name in attributes) node.setAttribute(name, attributes[name]);
    return node;
  }

  function svgText(x, y, text, anchor) {
    var node = svgElement('text', { x: x, y: y, 'text-anchor': anchor || 'middle' });
    node.textContent = text;
    return node;
  }

  function dateText(seconds) {
    if (seconds === null || !isFinite(seconds)) return 'NA';
    var date = new Date((seconds + REFERENCE_EPOCH) * 1000);
    return date.toISOString().slice(0, 16).replace('T', ' ');
  }

  function numberText(value) {
    return value === null || value === undefined ? 'NA' : String(value);
  }

  function fixed(value, digits) {
    return value === null || value === undefined || !isFinite(value) ? 'NA' : value.toFixed(digits);
  }

  // A rate or a number of hours as the tool's summary writes it: three significant digits and
  // never more than two decimals (4.12, 41.6, 215, 0.37). The table keeps the full value in the
  // cell's title.
  function readable(value) {
    if (value === null || value === undefined || !isFinite(value)) return 'NA';
    function decimalsFor(x) {
      var size = x === 0 ? 0 : Math.floor(Math.log10(Math.abs(x)));
      return Math.max(0, Math.min(2, 2 - size));
    }
    var decimals = decimalsFor(value);
    var text = value.toFixed(decimals);
    // 9.996 rounds to 10.00: a digit more before the point takes one after it.
    var shown = decimalsFor(Number(text));
    if (shown < decimals) text = value.toFixed(shown);
    return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
  }

  // A number cell as the page shows it: rates and hours rounded for reading, the rest as written.
  var ROUNDED = { rate: true, hours: true };
  function cellText(column, value) {
    return ROUNDED[column.cell] ? readable(value) : numberText(value);
  }

  function columnNamed(name) {
    for (var c = 0; c < data.columns.length; ++c) {
      if (data.columns[c].name === name) return data.columns[c];
    }
    return null;
  }

  var detailOf = new Map();
  data.details.forEach(function (detail) { detailOf.set(detail.device, detail); });

  // --- the fleet at a glance --------------------------------------------------------------

  // The median of a column's finite cells, and how many there were.
  function median(column) {
    var values = column ? column.cells.filter(function (v) { return v !== null && isFinite(v); }) : [];
    if (values.length === 0) return { value: NaN, count: 0 };
    values.sort(function (a, b) { return a - b; });
    var mid = values.length >> 1;
    return {
      value: values.length % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2,
      count: values.length
    };
  }

  // What the devices do at their newest reading, as the state column's words count them.
  var STATES = ['discharging', 'charging', 'full', 'unknown'];
  function stateCounts() {
    var counts = { discharging: 0, charging: 0, full: 0, unknown: 0 };
    var column = columnNamed(data.stateColumn);
    if (!column) return null;
    column.cells.forEach(function (word) {
      counts[word in counts ? word : 'unknown'] += 1;
    });
    return counts;
  }
  var states = stateCounts();

  function drawCards() {
    var cards = document.getElementById('cards');
    var days = isFinite(data.firstDate) && isFinite(data.lastDate)
      ? (data.lastDate - data.firstDate) / 86400 : NaN;
    // Each median over the devices it applies to, and says how many those are: a time to empty
    // is only had while discharging, a time to full only while charging.
    var rate = median(columnNamed(data.rateColumn));
    var empty = median(columnNamed(data.hoursToEmptyColumn));
    var full = median(columnNamed(data.hoursToFullColumn));
    var health = median(columnNamed(data.healthColumn));
    function of(part, whole, what) { return part + ' of ' + whole + ' ' + what; }
    var list = [
      [String(deviceCount), 'devices'],
      [String(data.events), 'events'],
      [isFinite(days) ? days.toFixed(1) + ' d' : 'NA', 'span'],
      [isFinite(rate.value) ? readable(rate.value) + ' %/h' : 'NA', 'median discharge rate',
        of(rate.count, deviceCount, 'devices')],
      [isFinite(empty.value) ? readable(empty.value) + ' h' : 'NA', 'median time to empty',
        states ? of(empty.count, states.discharging, 'discharging') : '']
    ];
    if (states && states.charging > 0) {
      list.push([isFinite(full.value) ? readable(full.value) + ' h' : 'NA', 'median time to full',
        of(full.count, states.charging, 'charging')]);
    }
    if (health.count > 0) {
      list.push([health.value.toFixed(0) + ' %', 'median battery health',
        of(health.count, deviceCount, 'with capacities')]);
    }
    if (states) {
      // One card: the counts side by side, the unknown only where there are any.
      var shown = STATES.filter(function (word) { return word !== 'unknown' || states.unknown > 0; });
      list.push([shown.map(function (word) { return String(states[word]); }).join(' \u00b7 '),
        'devices now', shown.join(' \u00b7 ')]);
    }
    list.push([String(data.details.length), 'devices charted', 'the worst ones']);
    list.forEach(function (card) {
      var node = element('div', 'card');
      node.appendChild(element('div', 'value', card[0]));
      node.appendChild(element('div', 'label', card[1]));
      if (card[2]) node.appendChild(element('div', 'label', card[2]));
      cards.appendChild(node);
    });
    document.getElementById('span').textContent =
      dateText(data.firstDate) + ' to ' + dateText(data.lastDate) + ' (UTC)';
  }

  // A histogram of the finite values of one column, as SVG bars with a count axis.
  // With `log`, the bins are even in log10 of the value (for spans of hours from one to years),
  // and only positive values count.
  // `note(count)`, when given, says which devices the bars hold.
  function drawHistogram(target, column, unit, bins, log, note) {
    var values = [];
    if (column) {
      column.cells.forEach(function (v) {
        if (v !== null && isFinite(v) && (!log || v > 0)) values.push(log ? Math.log10(v) : v);
      });
    }
    function label(v) { return (log ? Math.pow(10, v) : v).toPrecision(3); }
    if (values.length === 0) {
      target.appendChild(element('p', 'note', 'no device has a value'));
      return;
    }
    // The bins span the 2nd to the 98th percentile; the few beyond go in the end bins, so one
    // far value does not squeeze the others into a single bar.
    var ordered = values.slice().sort(function (a, b) { return a - b; });
    var lo = ordered[Math.floor((ordered.length - 1) * 0.02)];
    var hi = ordered[Math.ceil((ordered.length - 1) * 0.98)];
    var clippedLow = ordered[0] < lo, clippedHigh = ordered[ordered.length - 1] > hi;
    if (hi === lo) { lo -= 0.5; hi += 0.5; }
    var counts = new Array(bins).fill(0);
    values.forEach(function (v) {
      counts[Math.max(0, Math.min(bins - 1, Math.floor((v - lo) / (hi - lo) * bins)))] += 1;
    });
    var most = Math.max.apply(null, counts);
    var width = 420, height = 170, left = 36, bottom = 24, top = 8;
    var svg = svgElement('svg', { viewBox: '0 0 ' + width + ' ' + height, role: 'img' });
    var plotWidth = width - left - 8, plotHeight = height - top - bottom;
    var barWidth = plotWidth / bins;
    counts.forEach(function (count, i) {
      var h = count / most * plotHeight;
      var bar = svgElement('rect', {
        class: 'bar', x: left + i * barWidth + 1, y: top + plotHeight - h,
        width: Math.max(1, barWidth - 2), height: h
      });
      var tip = svgElement('title', {});
      tip.textContent = count + ' devices, ' + label(lo + i * (hi - lo) / bins) +
        ' to ' + label(lo + (i + 1) * (hi - lo) / bins) + ' ' + unit;
      bar.appendChild(tip);
      svg.appendChild(bar);
    });
    svg.appendChild(svgElement('line', {
      class: 'axis', x1: left, y1: top + plotHeight, x2: width - 8, y2: top + plotHeight
    }));
    svg.appendChild(svgText(left, height - 8, (clippedLow ? '\u2264 ' : '') + label(lo), 'start'));
    svg.appendChild(svgText(width - 8, height - 8,
      (clippedHigh ? '\u2265 ' : '') + label(hi) + ' ' + unit, 'end'));
    for (var q = 1; q < 4; ++q) {
      var at = lo + (hi - lo) * q / 4;
      svg.appendChild(svgElement('line', {
        class: 'axis', x1: left + plotWidth * q / 4, y1: top + plotHeight,
        x2: left + plotWidth * q / 4, y2: top + plotHeight + 4
      }));
      svg.appendChild(svgText(left + plotWidth * q / 4, height - 8, label(at)));
    }
    svg.appendChild(svgText(left - 4, top + 10, String(most), 'end'));
    svg.appendChild(svgText(left - 4, top + plotHeight, '0', 'end'));
    target.appendChild(svg);
    target.appendChild(element('p', 'note', note ? note(values.length) :
      values.length + ' of ' + deviceCount + ' devices' +
      (values.length < deviceCount ? '; ' + (deviceCount - values.length) + ' with ' +
        (log ? 'no value above zero' : 'no value') + ' (see the flags) left out' : '')));
  }

  // --- the device table -------------------------------------------------------------------

  var state = { keys: data.worstFirst.slice(), flag: '', search: '', order: [], shown: 0 };
  var tbody = document.querySelector('#devices tbody');
  var headers = [];

  function compareBy(keys) {
    var resolved = keys.map(function (key) {
      return { column: columnNamed(key.column), sign: key.ascending ? 1 : -1 };
    }).filter(function (key) { return key.column !== null; });
    return function (a, b) {
      for (var k = 0; k < resolved.length; ++k) {
        var cells = resolved[k].column.cells;
        var x = cells[a], y = cells[b];
        var xMissing = x === null || x === '', yMissing = y === null || y === '';
        if (xMissing || yMissing) {
          if (xMissing !== yMissing) return xMissing ? 1 : -1; // nothing to say goes last
          continue;
        }
        if (x < y) return -resolved[k].sign;
        if (x > y) return resolved[k].sign;
      }
      return a - b;
    };
  }

  var sorted = [];
  function sortDevices() {
    sorted = [];
    for (var d = 0; d < deviceCount; ++d) sorted.push(d);
    sorted.sort(compareBy(state.keys));
  }

  function matches(d) {
    if (state.flag === '(none)' && data.flags[d].length > 0) return false;
    if (state.flag && state.flag !== '(none)' && data.flags[d].indexOf(state.flag) < 0) return false;
    if (state.search && data.devices[d].toLowerCase().indexOf(state.search) < 0) return false;
    return true;
  }

  function rowFor(d) {
    var row = document.createElement('tr');
    row.dataset.device = String(d);
    if (detailOf.has(d)) row.className = 'detailed';
    if (d === selected) row.classList.add('selected');
    data.columns.forEach(function (column) {
      var value = column.cells[d];
      var cell;
      if (column.kind === 'number') {
        cell = element('td', value === null ? 'number na' : 'number', cellText(column, value));
        if (ROUNDED[column.cell] && value !== null) cell.title = String(value);
      } else {
        cell = element('td', null, value);
      }
      row.appendChild(cell);
    });
    return row;
  }

  function appendRows(count) {
    var fragment = document.createDocumentFragment();
    var end = Math.min(state.order.length, state.shown + count);
    for (var i = state.shown; i < end; ++i) fragment.appendChild(rowFor(state.order[i]));
    state.shown = end;
    tbody.appendChild(fragment);
    document.getElementById('more').hidden = state.shown >= state.order.length;
  }

  function drawRows() {
    state.order = sorted.filter(matches);
    state.shown = 0;
    tbody.textContent = '';
    appendRows(ROWS_PER_CHUNK);
    document.getElementById('row-count').textContent =
      state.order.length + ' of ' + deviceCount + ' devices';
    headers.forEach(function (th, c) {
      var key = state.keys[0];
      if (key && key.column === data.columns[c].name) {
        th.setAttribute('aria-sort', key.ascending ? 'ascending' : 'descending');
      } else {
        th.removeAttribute('aria-sort');
      }
    });
  }

  function sortBy(name) {
    var first = state.keys[0];
    var ascending = first && first.column === name ? !first.ascending : true;
    state.keys = [{ column: name, ascending: ascending }];
    sortDevices();
    drawRows();
  }

  function drawTable() {
    var row = document.createElement('tr');
    data.columns.forEach(function (column) {
      var th = element('th', column.kind === 'number' ? 'number' : null);
      // The name may break where its words meet (dischargeRate|Per|Hour), so that nineteen
      // columns fit a screen; its text stays the name.
      column.name.split(/(?<=[a-z0-9])(?=[A-Z])/).forEach(function (part, i) {
        if (i > 0) th.appendChild(document.createElement('wbr'));
        th.appendChild(document.createTextNode(part));
      });
      th.title = 'sort by ' + column.name;
      th.tabIndex = 0;
      th.addEventListener('click', function () { sortBy(column.name); });
      th.addEventListener('keydown', function (event) {
        if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); sortBy(column.name); }
      });
      headers.push(th);
      row.appendChild(th);
    });
    document.querySelector('#devices thead').appendChild(row);
    tbody.addEventListener('click', function (event) {
      var tr = event.target.closest('tr');
      if (tr && tr.dataset.device !== undefined) showDevice(Number(tr.dataset.device));
    });
    document.getElementById('search').addEventListener('input', function (event) {
      state.search = event.target.value.toLowerCase();
      drawRows();
    });
    document.getElementById('flag-filter').addEventListener('change', function (event) {
      setFlagFilter(event.target.value);
    });
    document.getElementById('show-all').addEventListener('click', function () {
      appendRows(state.order.length);
    });
    // More rows as the end of the table scrolls into view.
    if ('IntersectionObserver' in window) {
      new IntersectionObserver(function (entries) {
        if (entries[0].isIntersecting && state.shown < state.order.length) appendRows(ROWS_PER_CHUNK);
      }, { root: document.getElementById('device-table') }).observe(document.getElementById('more'));
    }
    sortDevices();
    drawRows();
  }

  // --- flags --------------------------------------------------------------------------------

  var flagButtons = [];
  function setFlagFilter(flag) {
    state.flag = flag;
    document.getElementById('flag-filter').value = flag;
    flagButtons.forEach(function (button) {
      button.classList.toggle('active', button.dataset.flag === flag);
    });
    drawRows();
  }

  function drawFlags() {
    var counts = new Map();
    var none = 0;
    data.flags.forEach(function (flags) {
      if (flags.length === 0) none += 1;
      flags.forEach(function (flag) { counts.set(flag, (counts.get(flag) || 0) + 1); });
    });
    // Every flag the tool knows, in its table order, so a zero count reads as "none", not as
    // a flag that is missing from the page; then any word the list lacks.
    var names = data.flagNames.slice();
    Array.from(counts.keys()).sort().forEach(function (name) {
      if (names.indexOf(name) < 0) names.push(name);
    });
    var select = document.getElementById('flag-filter');
    var target = document.getElementById('flag-counts');
    var choices = [['', 'any', deviceCount]].concat(
      names.map(function (name) { return [name, name, counts.get(name) || 0]; }),
      [['(none)', 'no flag', none]]);
    choices.forEach(function (choice) {
      var option = element('option', null, choice[1] + ' (' + choice[2] + ')');
      option.value = choice[0];
      select.appendChild(option);
      var button = element('button', 'flag-button');
      button.type = 'button';
      button.dataset.flag = choice[0];
      button.appendChild(element('span', null, choice[1]));
      button.appendChild(element('strong', null, String(choice[2])));
      button.addEventListener('click', function () { setFlagFilter(choice[0]); });
      if (choice[0] === '') button.classList.add('active');
      flagButtons.push(button);
      target.appendChild(button);
    });
  }

  // --- one device ---------------------------------------------------------------------------

  var selected = -1;
  var chartState = { detail: null, view: null, session: -1 };
  var DAY = 86400;

  // The cell of column `name` for device d, or null where the page has none.
  function cellOf(name, d) {
    var column = columnNamed(name);
    var value = column ? column.cells[d] : null;
    return value === undefined || value === '' || (typeof value === 'number' && !isFinite(value))
      ? null : value;
  }

  // What the device does now, as the tool's summary says it: a time to empty only while
  // discharging, a time to full while charging.
  function stateText(word, d) {
    if (word === 'discharging') {
      var empty = cellOf(data.hoursToEmptyColumn, d);
      return empty === null ? 'discharging' : 'about ' + readable(empty) + ' h to empty';
    }
    if (word === 'charging') {
      var full = cellOf(data.hoursToFullColumn, d);
      return full === null ? 'charging' : 'charging: about ' + readable(full) + ' h to full';
    }
    return word === 'full' ? 'full' : 'state unknown';
  }

  // What a fleet owner asks first, from the columns that say it (any the schema lacks is left
  // out): how fast it discharges, what it does now and for how long, how it ranks and ages.
  var LEAD = [
    ['dischargeRatePerHour', function (v) { return 'discharges ' + readable(v) + ' %/h'; }],
    ['recentDischargeRatePerHour', function (v) { return 'recently ' + readable(v) + ' %/h'; }],
    [data.stateColumn, stateText],
    ['lastLevel', function (v) { return 'last level ' + v.toFixed(0) + ' %'; }],
    ['fleetPercentile', function (v) { return 'fleet percentile ' + v.toFixed(0) + ' (fastest 100)'; }],
    ['wearPer30Days', function (v) {
      var text = readable(v);
      return 'wear ' + (text.charAt(0) === '-' ? '' : '+') + text + ' %/h per 30 d';
    }],
    ['cycles', function (v) { return v.toFixed(1) + ' cycles'; }],
    [data.healthColumn, function (v) { return 'battery health ' + v.toFixed(0) + ' % of design'; }]
  ];

  function showDevice(d) {
    selected = d;
    tbody.querySelectorAll('tr.selected').forEach(function (tr) { tr.classList.remove('selected'); });
    var row = tbody.querySelector('tr[data-device="' + d + '"]');
    if (row) row.classList.add('selected');
    var section = document.getElementById('device');
    section.hidden = false;
    document.getElementById('device-name').textContent = data.devices[d] === '' ? '(one device)' : data.devices[d];
    var lead = [];
    LEAD.forEach(function (entry) {
      var value = cellOf(entry[0], d);
      if (value !== null) lead.push(entry[1](value, d));
    });
    lead.push('flags: ' + (data.flags[d].length ? data.flags[d].join(' ') : 'none'));
    document.getElementById('device-lead').textContent = lead.join(' \u00b7 ');
    var parts = [];
    data.columns.forEach(function (column) {
      if (column.kind === 'number') parts.push(column.name + ' ' + cellText(column, column.cells[d]));
    });
    document.getElementById('device-summary').textContent = parts.join(' \u00b7 ');
    var detail = detailOf.get(d);
    chartState.detail = detail || null;
    chartState.session = -1;
    if (!detail) {
      var chart = document.getElementById('device-chart');
      chart.textContent = '';
      document.getElementById('chart-views').textContent = '';
      chart.appendChild(element('p', 'note', 'Only the ' + data.details.length +
        ' worst devices carry their history in this page; run the report with a larger ' +
        '--html-devices to chart this one.'));
      drawSessions(null);
      return;
    }
    var span = extentOf(detail);
    drawSessions(detail);
    // A month of events hides the level under its dots: a week shows both, and "all" is a click.
    setChartView(span[1] - span[0] > 8 * DAY ? 'week' : 'all');
    section.scrollIntoView({ block: 'nearest' });
  }

  function eventDatesOf(detail) {
    // Event dates travel as steps from the one before, the first from the series' start.
    if (!detail.eventDates) {
      var dates = [], date = detail.base;
      detail.events[0].forEach(function (step) { date += step; dates.push(date); });
      detail.eventDates = dates;
    }
    return detail.eventDates;
  }

  // The first and last date the device's chart can show: its events, buckets and forecast.
  function extentOf(detail) {
    var x0 = detail.base, x1 = detail.base + detail.levels.length * detail.period;
    eventDatesOf(detail).forEach(function (t) { x0 = Math.min(x0, t); x1 = Math.max(x1, t); });
    detail.forecast[0].forEach(function (t) { x1 = Math.max(x1, t); });
    if (x1 <= x0) x1 = x0 + detail.period;
    return [x0, x1];
  }

  // `view` is 'all', 'week', 'day' (the newest one, or seven, up to the forecast) or a
  // [from, to] pair of dates.
  function setChartView(view) {
    var detail = chartState.detail;
    if (!detail) return;
    var span = extentOf(detail);
    var range = view;
    if (view === 'all') range = span;
    if (view === 'week') range = [Math.max(span[0], span[1] - 7 * DAY), span[1]];
    if (view === 'day') range = [Math.max(span[0], span[1] - DAY), span[1]];
    chartState.view = view;
    var views = document.getElementById('chart-views');
    views.textContent = '';
    var days = (span[1] - span[0]) / DAY;
    var choices = [['day', 'last day'], ['week', 'last 7 days'], ['all', 'all ' + days.toFixed(1) + ' days']];
    choices.forEach(function (choice) {
      if (choice[0] === 'week' && days <= 7) return;
      var button = element('button', 'view-button', choice[1]);
      button.type = 'button';
      button.dataset.view = choice[0];
      if (choice[0] === view) button.classList.add('active');
      button.addEventListener('click', function () { chartState.session = -1; setChartView(choice[0]); highlightSession(); });
      views.appendChild(button);
    });
    if (typeof view !== 'string') {
      views.appendChild(element('span', 'note', 'one session: ' + dateText(range[0]) + ' to ' + dateText(range[1])));
    }
    var chart = document.getElementById('device-chart');
    chart.textContent = '';
    chart.appendChild(drawChart(detail, range[0], range[1]));
    if (typeof view === 'string') revealSessionsFrom(range[0]);
  }

  // Scrolls the sessions table to the first session the chart shows.
  function revealSessionsFrom(date) {
    var sessions = chartState.detail.sessions;
    var table = document.getElementById('sessions');
    for (var k = 0; k < sessions.length; ++k) {
      if (sessions[k].end < date) continue;
      var row = table.querySelector('tbody tr[data-session="' + k + '"]');
      if (row) table.parentNode.scrollTop = row.offsetTop - table.tHead.offsetHeight;
      return;
    }
  }

  function drawChart(detail, x0, x1) {
    var width = 1000, height = 340, left = 58, right = 16, top = 30, bottom = 28;
    var base = detail.base, period = detail.period;
    var eventDates = eventDatesOf(detail), eventLevels = detail.events[1];
    var buckets = detail.levels.length;
    var y0 = 0, y1 = 100;
    eventLevels.forEach(function (v) { if (v !== null) { y0 = Math.min(y0, v); y1 = Math.max(y1, v); } });
    var plotWidth = width - left - right, plotHeight = height - top - bottom;
    function x(t) { return left + (Math.min(x1, Math.max(x0, t)) - x0) / (x1 - x0) * plotWidth; }
    function y(v) { return top + (y1 - v) / (y1 - y0) * plotHeight; }
    function inView(from, to) { return to >= x0 && from <= x1; }
    // The buckets that meet the view.
    var firstBucket = Math.max(0, Math.floor((x0 - base) / period));
    var lastBucket = Math.min(buckets, Math.ceil((x1 - base) / period));

    var svg = svgElement('svg', { viewBox: '0 0 ' + width + ' ' + height, role: 'img' });
    // Carried-forward stretches, shaded apart from the measured buckets: those of an hour or
    // more, since a bucket or two between readings is how often the device reports, and a
    // stripe for each would cover the chart.
    var carried = svgElement('g', {});
    var shortest = Math.max(2, Math.ceil(3600 / period));
    for (var i = firstBucket; i < lastBucket;) {
      if (detail.measured.charAt(i) === '1') { ++i; continue; }
      var start = i;
      while (i < lastBucket && detail.measured.charAt(i) !== '1') ++i;
      if (i - start < shortest) continue;
      carried.appendChild(svgElement('rect', {
        class: 'carried', x: x(base + start * period), y: top,
        width: Math.max(0.5, x(base + i * period) - x(base + start * period)), height: plotHeight
      }));
    }
    svg.appendChild(carried);
    for (var tick = 0; tick <= 4; ++tick) {
      var level = y0 + (y1 - y0) * tick / 4;
      svg.appendChild(svgElement('line', { class: 'grid', x1: left, x2: width - right, y1: y(level), y2: y(level) }));
      svg.appendChild(svgText(left - 6, y(level) + 4, level.toFixed(0), 'end'));
    }
    // The shortest step of whole hours or days whose labels keep 90 px apart.
    var steps = [1 / 24, 2 / 24, 3 / 24, 6 / 24, 0.5, 1, 2, 7, 14, 28];
    var step = steps[steps.length - 1];
    for (var c = 0; c < steps.length; ++c) {
      if (steps[c] * DAY / (x1 - x0) * plotWidth >= 90) { step = steps[c]; break; }
    }
    // Ticks at whole days (or parts of days), none so near the right edge that its label is cut.
    for (var t = Math.ceil(x0 / (step * DAY)) * step * DAY; t <= x1 && x(t) <= width - right - 30; t += step * DAY) {
      svg.appendChild(svgElement('line', { class: 'grid', x1: x(t), x2: x(t), y1: top, y2: top + plotHeight }));
      svg.appendChild(svgText(x(t), height - 8, dateText(t).slice(step < 1 ? 5 : 0, step < 1 ? 16 : 10)));
    }
    // Sessions, as a strip above the plot: discharge and charge apart, the ones left out of the
    // figures (too short or too shallow) paler.
    svg.appendChild(svgText(left - 6, 20, 'sessions', 'end'));
    detail.sessions.forEach(function (session, k) {
      if (!inView(session.start, session.end)) return;
      var kind = session.kind === 'charge' ? 'session-charge' : 'session-discharge';
      var band = svgElement('rect', {
        class: kind + (session.counted || session.kind === 'charge' ? '' : ' left-out') +
          (session.offline ? ' offline' : '') +
          (k === chartState.session ? ' picked' : ''),
        x: x(session.start), y: 8, width: Math.max(1, x(session.end) - x(session.start)), height: 16
      });
      band.dataset.session = String(k);
      var tip = svgElement('title', {});
      tip.textContent = session.kind + ' ' + dateText(session.start) + ' to ' + dateText(session.end) +
        ': ' + fixed(session.startLevel, 0) + ' to ' + fixed(session.endLevel, 0) + ' % in ' +
        readable(session.hours) + ' h, ' + readable(session.ratePerHour) + ' %/h';
      band.appendChild(tip);
      band.addEventListener('click', function () { pickSession(k); });
      svg.appendChild(band);
    });
    // The events, as faint dots under the level (one path: thousands of circles would slow
    // the page).
    var dots = [];
    for (var e = 0; e < eventDates.length; ++e) {
      if (eventLevels[e] === null || eventDates[e] < x0 || eventDates[e] > x1) continue;
      var ex = x(eventDates[e]), ey = y(eventLevels[e]);
      dots.push('M' + (ex - 1.5).toFixed(1) + ' ' + ey.toFixed(1) + 'a1.5 1.5 0 1 0 3 0a1.5 1.5 0 1 0 -3 0');
    }
    svg.appendChild(svgElement('path', { class: 'event', d: dots.join('') }));
    // The bucketed level, as steps, over the dots.
    var path = [];
    for (var b = firstBucket; b < lastBucket; ++b) {
      var value = detail.levels[b];
      if (value === null) continue;
      path.push((path.length ? 'L' : 'M') + x(base + b * period).toFixed(1) + ' ' + y(value).toFixed(1));
      path.push('L' + x(base + (b + 1) * period).toFixed(1) + ' ' + y(value).toFixed(1));
    }
    svg.appendChild(svgElement('path', { class: 'level', d: path.join('') }));
    // The forecast, from the newest event.
    var forecastDates = detail.forecast[0], forecastLevels = detail.forecast[1];
    var newest = -1;
    for (var n = eventDates.length - 1; n >= 0; --n) { if (eventLevels[n] !== null) { newest = n; break; } }
    if (forecastDates.length > 0 && newest >= 0 && inView(eventDates[newest], forecastDates[forecastDates.length - 1])) {
      var from = 'M' + x(eventDates[newest]).toFixed(1) + ' ' + y(eventLevels[newest]).toFixed(1);
      var line = forecastDates.map(function (fd, k) {
        return forecastLevels[k] === null ? '' : 'L' + x(fd).toFixed(1) + ' ' + y(forecastLevels[k]).toFixed(1);
      });
      svg.appendChild(svgElement('path', { class: 'forecast', d: from + line.join('') }));
      forecastDates.forEach(function (fd, k) {
        if (forecastLevels[k] === null) return;
        var point = svgElement('circle', { class: 'forecast-point', cx: x(fd), cy: y(forecastLevels[k]), r: 3.5 });
        var tip = svgElement('title', {});
        tip.textContent = 'forecast ' + dateText(fd) + ': ' + fixed(forecastLevels[k], 1) + ' %';
        point.appendChild(tip);
        svg.appendChild(point);
      });
    }
    svg.appendChild(svgElement('line', { class: 'axis', x1: left, x2: left, y1: top, y2: top + plotHeight }));
    svg.appendChild(svgElement('line', { class: 'axis', x1: left, x2: width - right, y1: top + plotHeight, y2: top + plotHeight }));
    var yTitle = svgText(0, 0, 'level %');
    yTitle.setAttribute('transform', 'translate(12 ' + (top + plotHeight / 2) + ') rotate(-90)');
    svg.appendChild(yTitle);
    return svg;
  }

  function drawLegend() {
    var legend = document.getElementById('device-legend');
    [['#8a93a6', 'events'], ['var(--accent)', 'bucketed level'],
      ['var(--carried)', 'no event for an hour or more (level carried forward)'],
      ['var(--discharge)', 'discharge session'], ['var(--discharge-pale)', 'discharge left out (too short or shallow)'],
      ['var(--charge)', 'charge session'], ['var(--charge-pale)', 'charge made offline (while silent)'],
      ['var(--forecast)', 'forecast']].forEach(function (entry) {
      var item = element('span');
      var swatch = element('span', 'swatch');
      swatch.style.background = entry[0];
      item.appendChild(swatch);
      item.appendChild(document.createTextNode(entry[1]));
      legend.appendChild(item);
    });
  }

  // Zooms the chart onto one session (with a little of what came before and after).
  function pickSession(k) {
    var detail = chartState.detail;
    var session = detail && detail.sessions[k];
    if (!session) return;
    var pad = Math.max(detail.period, (session.end - session.start) * 0.15);
    chartState.session = k;
    setChartView([session.start - pad, session.end + pad]);
    highlightSession();
  }

  function highlightSession() {
    document.querySelectorAll('#sessions tbody tr').forEach(function (tr) {
      tr.classList.toggle('selected', Number(tr.dataset.session) === chartState.session);
    });
  }

  // The columns of `mirl sessions` as the page embeds them from the library's schema: each
  // shown by what its cells hold.
  var CELL_TEXT = {
    date: function (v) { return dateText(v); },
    number: function (v) { return fixed(v, 1); },
    hours: readable,
    rate: readable,
    count: function (v) { return numberText(v); },
    score: function (v) { return numberText(v); },
    flag: function (v) { return v ? 'yes' : 'no'; }
  };
  var SESSION_COLUMNS = data.sessionColumns.map(function (column) {
    var text = CELL_TEXT[column.cell] || function (v) { return String(v); };
    var align = CELL_TEXT[column.cell] && column.cell !== 'date' && column.cell !== 'flag' ? 'number' : null;
    return [column.name, align, function (s) { return text(s[column.name]); }, column.meaning];
  });

  function drawSessions(detail) {
    var table = document.getElementById('sessions');
    var head = table.querySelector('thead');
    var body = table.querySelector('tbody');
    head.textContent = '';
    body.textContent = '';
    var row = document.createElement('tr');
    SESSION_COLUMNS.forEach(function (column) {
      var th = element('th', column[1], column[0]);
      th.title = column[3];
      row.appendChild(th);
    });
    head.appendChild(row);
    var sessions = detail ? detail.sessions : [];
    var caption = document.getElementById('sessions-caption');
    if (sessions.length === 0) {
      caption.textContent = 'Sessions';
      var empty = document.createElement('tr');
      var cell = element('td', 'note', detail ? 'no discharge or charge session in this history'
        : 'not carried in this page');
      cell.colSpan = SESSION_COLUMNS.length;
      empty.appendChild(cell);
      body.appendChild(empty);
      return;
    }
    var discharges = sessions.filter(function (s) { return s.kind !== 'charge'; }).length;
    caption.textContent = 'Sessions: ' + discharges + ' discharge, ' + (sessions.length - discharges) + ' charge';
    sessions.forEach(function (session, k) {
      var tr = document.createElement('tr');
      tr.dataset.session = String(k);
      tr.className = session.kind === 'charge' ? 'charge' : 'discharge';
      SESSION_COLUMNS.forEach(function (column) {
        tr.appendChild(element('td', column[1], column[2](session)));
      });
      tr.addEventListener('click', function () { pickSession(k); });
      body.appendChild(tr);
    });
  }

  document.getElementById('title').textContent = data.title;
  var rateCaption = document.getElementById('rate-caption');
  var emptyCaption = document.getElementById('empty-caption');
  rateCaption.textContent = 'Discharge rate: level points lost per hour discharging (' +
    data.rateColumn + ')';
  emptyCaption.textContent = 'Time to empty of the discharging devices, at the recent ' +
    'discharge rate (' + data.hoursToEmptyColumn + ', log scale)';
  drawCards();
  drawHistogram(document.getElementById('rate-histogram'), columnNamed(data.rateColumn), '%/h', 24);
  drawHistogram(document.getElementById('empty-histogram'), columnNamed(data.hoursToEmptyColumn), 'h', 24, true,
    states && function (count) {
      var others = deviceCount - states.discharging;
      return count + ' of the ' + states.discharging + ' discharging devices' +
        (count < states.discharging ? ', ' + (states.discharging - count) +
          ' of them with no time above zero (see the flags)' : '') +
        (others > 0 ? '; the ' + others + ' charging, full or of unknown state have none' : '');
    });
  drawFlags();
  drawLegend();
  drawTable();
  // For the tests and the benchmark: the page is drawn.
  window.mirlReport = {
    data: data, sortBy: sortBy, showDevice: showDevice, setFlagFilter: setFlagFilter,
    setChartView: setChartView, pickSession: pickSession
  };
  document.body.dataset.ready = '1';
}());
