// The operator's page: its state (the requests of this run), the views read from ROOT, their
// JSON and HTML, the chart, and who may see them.
#include "tools/operator_page.h"

#include <fmt/format.h>
#include <httplib.h>
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "common/content_signature.h"
#include "common/text.h"
#include "engine/escape.h"
#include "engine/json_text.h"
#include "launcher/asset_bundle_info.h"
#include "tavelo/files.h"
#include "tools/operator_page_assets.h"
#include "tools/release_statement.h"

namespace tavelo::tools {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Bounds the list in Record and is also written to the page as data-keep, so the table in the
// browser can hold to the same length.
constexpr std::size_t kRequestsKept = 500;  // the newest requests, in memory and on the page
// Limits the table of reports alone; the total and the chart still count each readable line of the
// file.
constexpr std::size_t kReportsListed = 500;
constexpr std::size_t kAccountsListed = 20;
constexpr std::size_t kPushListed = 50;
// Release files grouped at most: a client that asks for endless made-up names must not fill the
// memory, so beyond this many files new ones are not grouped.
constexpr std::size_t kDownloadsKept = 10000;

// Every answer of the page: no script, style or image but its own, no framing, no caching, and
// no address of it handed on as a referrer.
constexpr std::pair<const char*, const char*> kPageHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

// How a value is written in a cell; the page's script knows the same names.
enum class Format { Text, Time, Bytes, Ms, Status, Files };
// Indexed by the value of Format, so the names must stay in the order of the enum. They end up in
// data-format attributes and as cell classes, which ties the style sheet and the script to them as
// well.
constexpr const char* kFormatNames[] = {"text", "time", "bytes", "ms", "status", "files"};

// `key` is the member looked up in each row and is also written as data-key. `title` goes into the
// page as it stands, without Escaped, so it must be written as valid HTML text.
struct Column {
    const char* key;
    const char* title;
    Format format = Format::Text;
};

// A table of a view: the rows are the view's member `rows`.
struct Table {
    const char* rows;
    const char* empty;  // what the table says while it has no row
    std::vector<Column> columns;
};

// The keys here are the members that Impl::Release puts in its JSON. A key that no row has does
// not fail; its cells show a dash.
const Table kReleaseTable{"releases",
                          "No release under ROOT/release/ yet: `tavelo content build` writes one.",
                          {{"version", "Version"},
                           {"bundles", "Bundles"},
                           {"bytes", "Total size", Format::Bytes},
                           {"signature", "Signature"},
                           {"offered", "Offered by the record"},
                           {"files", "Files", Format::Files}}};
const Table kRequestTable{"requests",
                          "No request yet.",
                          {{"time", "Time (UTC)", Format::Time},
                           {"client", "Client"},
                           {"method", "Method"},
                           {"host", "Host"},
                           {"path", "Path"},
                           {"status", "Status", Format::Status},
                           {"bytes", "Bytes", Format::Bytes},
                           {"ms", "Duration", Format::Ms}}};
const Table kDownloadTable{"downloads",
                           "No release file fetched yet.",
                           {{"release", "Release"},
                            {"file", "File"},
                            {"requests", "Requests"},
                            {"bytes", "Bytes sent", Format::Bytes},
                            {"status", "Last status", Format::Status},
                            {"time", "Last at (UTC)", Format::Time}}};
const Table kReportTable{"reports",
                         "No failure report yet.",
                         {{"time", "Time (UTC)", Format::Time},
                          {"type", "Type"},
                          {"domain", "Domain"},
                          {"data", "Data"},
                          {"code", "Build"},
                          {"channel", "Channel"},
                          {"version", "Content"}}};
// Reads the member "recent", as the push table does, but from another view: the rows come from
// whichever view is passed to TableHtml.
const Table kAccountTable{"recent",
                          "No account yet.",
                          {{"registered", "Registered (UTC)", Format::Time},
                           {"uid", "uid"},
                           {"kind", "Kind"},
                           {"mobile", "Mobile number"}}};
const Table kPushTable{
    "recent", "No push registration yet.", {{"uid", "uid"}, {"clientId", "Client id"}}};
const Table kFaultTable{
    "faults", "No fault is injected.", {{"where", "Where"}, {"kind", "Kind"}, {"value", "Value"}}};

// Faults() indexes this by the number of the fault's kind, so a kind added or moved in
// ServerFault::Kind needs the same change here.
constexpr const char* kFaultKinds[] = {"delay", "status", "reply", "body", "cut", "stall", "extra"};

// Compact JSON in which bytes that are not valid UTF-8 are replaced. The library's default is to
// throw, and request paths and hosts come from clients, so one odd request could otherwise make a
// whole view fail.
std::string Dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Text for HTML, inside elements and quoted attributes alike.
std::string Escaped(std::string_view text) {
    // One pass over the bytes, so the "&" of an entity just written is not escaped again. The
    // bytes of a multi-byte UTF-8 character match none of the cases and pass through unchanged.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// UTC, with the fraction cut off downwards: 1700000000.9 gives "2023-11-14 22:13:20". ChartSvg
// cuts its labels out of this text by position, so the layout must not change without it.
std::string TimeText(double unixSeconds) {
    const auto seconds = static_cast<std::time_t>(std::floor(unixSeconds));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

// Steps of 1024: 1536 gives "1.5 KiB", 1048576 gives "1.0 MiB". The loop stops at the last unit,
// so larger values stay in TiB with a growing number.
std::string BytesText(double bytes) {
    if (bytes < 1024) {
        return fmt::format("{} B", static_cast<std::uint64_t>(bytes));
    }
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    bytes /= 1024;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    return fmt::format("{:.1f} {}", bytes, units[unit]);
}

// The format matters for numbers alone. A text in a time or size column is shown as it is, null
// and empty text become a dash, and arrays or objects fall through to their JSON text. The result
// is not escaped; CellHtml and FieldHtml do that.
std::string CellText(const Json& value, Format format) {
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
        return "\u2014";
    }
    if (value.is_number()) {
        switch (format) {
            case Format::Time:
                return TimeText(value.get<double>());
            case Format::Bytes:
                return BytesText(value.get<double>());
            case Format::Ms:
                return fmt::format("{:.1f} ms", value.get<double>());
            default:
                break;
        }
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "yes" : "no";
    }
    return value.is_string() ? value.get<std::string>() : Dump(value);
}

std::string CellHtml(const Json& value, Format format) {
    // A list of files becomes a folded list in the cell. A value that is no array falls through to
    // the plain cell below, so a Files column can also hold null.
    if (format == Format::Files && value.is_array()) {
        std::string html = fmt::format("<details><summary>{} files</summary><ul>", value.size());
        for (const Json& file : value) {
            html += "<li>" + Escaped(CellText(file.value("name", Json()), Format::Text)) + " (" +
                    Escaped(CellText(file.value("size", Json()), Format::Bytes)) + ")</li>";
        }
        return html + "</ul></details>";
    }
    return Escaped(CellText(value, format));
}

// A cell's opening tag: a class of its format (but text), and "bad" for a failed status.
std::string CellTag(const Json& value, Format format) {
    if (format == Format::Text) {
        return "<td>";
    }
    // The number test comes first because get<int> throws on null or text, and a row may lack its
    // status.
    const bool bad = format == Format::Status && value.is_number() && value.get<int>() >= 400;
    return fmt::format("<td class=\"{}{}\">", kFormatNames[static_cast<int>(format)],
                       bad ? " bad" : "");
}

// `attributes` is added to the tag unescaped and must bring its own leading space. The rows are
// taken from the member named by table.rows, and a view without that member gives an empty table.
std::string TableHtml(const Table& table, const Json& view, std::string_view attributes = "") {
    std::string html = fmt::format("<table data-rows=\"{}\" data-empty=\"{}\"{}><thead><tr>",
                                   table.rows, Escaped(table.empty), attributes);
    for (const Column& column : table.columns) {
        html += fmt::format("<th data-key=\"{}\" data-format=\"{}\">{}</th>", column.key,
                            kFormatNames[static_cast<int>(column.format)], column.title);
    }
    html += "</tr></thead><tbody>";
    const Json& rows = view.value(table.rows, Json::array());
    if (rows.empty()) {
        // One cell across the full width carries the message. The same text is in data-empty on
        // the table, where the script can find it after the row is gone.
        html += fmt::format("<tr class=\"empty\"><td colspan=\"{}\">{}</td></tr>",
                            table.columns.size(), Escaped(table.empty));
    }
    for (const Json& row : rows) {
        html += "<tr>";
        for (const Column& column : table.columns) {
            const Json cell = row.value(column.key, Json());
            html += CellTag(cell, column.format) + CellHtml(cell, column.format) + "</td>";
        }
        html += "</tr>";
    }
    return html + "</tbody></table>";
}

// A span that the page's script fills with the view's member at `path` (dots between names).
std::string FieldHtml(const Json& view, std::string_view path, Format format = Format::Text) {
    // Walks down one name at a time: "record.minor" looks up "record" in the view, then "minor" in
    // that. A missing name, or a step into something that is no object, leads to null and so to a
    // dash, which is how the page shows a root without a version record.
    const Json* value = &view;
    for (std::string_view name : SplitText(path, '.')) {
        const Json* next = nullptr;
        if (value->is_object()) {
            auto it = value->find(std::string(name));
            next = it == value->end() ? nullptr : &*it;
        }
        // Static because `value` keeps pointing at it after this turn of the loop has ended.
        static const Json kNone;
        value = next != nullptr ? next : &kNone;
    }
    return fmt::format("<span data-field=\"{}\" data-format=\"{}\">{}</span>", path,
                       kFormatNames[static_cast<int>(format)], Escaped(CellText(*value, format)));
}

// Takes the text only when the whole of it is a number: "12" passes, while "12a", " 12" and "" do
// not. from_chars also accepts "inf" and "nan", hence the test for a finite value.
std::optional<double> NumberOf(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A time in Unix seconds from outside, within the years that the page can write (to 9999).
std::optional<double> TimeOf(std::string_view text) {
    const std::optional<double> time = NumberOf(text);
    // The upper bound is the first second of the year 10000. Years of four digits keep the fixed
    // layout of TimeText, and the range lets ChartOf turn the time into a 64-bit integer without
    // overflow.
    return time && *time >= 0 && *time < 253402300800.0 ? time : std::nullopt;
}

// Dotted versions in numeric order ("1.14.223" before "1.14.1000"); other parts as text.
bool VersionBefore(const std::string& a, const std::string& b) {
    const std::vector<std::string_view> x = SplitText(a, '.');
    const std::vector<std::string_view> y = SplitText(b, '.');
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
        const std::optional<double> p = NumberOf(x[i]);
        const std::optional<double> q = NumberOf(y[i]);
        // Two parts are compared as numbers when both are numbers, otherwise as text. For
        // "1.14.223" and "1.14.1000" the first two parts are equal and 223 < 1000 decides; as
        // text, "1000" would come first.
        if (p && q ? *p != *q : x[i] != y[i]) {
            return p && q ? *p < *q : x[i] < y[i];
        }
    }
    // All the shared parts are equal here, so the version with fewer parts comes first: "1.14"
    // before "1.14.1".
    return x.size() < y.size();
}

// The lines of a JSON Lines file that are objects, in order; `unreadable` counts the others.
std::vector<Json> JsonLines(const fs::path& file, std::size_t* unreadable) {
    // A missing file reads as empty text and gives no lines, so a root without reports or push
    // registrations is no error. Empty lines are skipped and not counted as unreadable; a caller
    // with no interest in the count passes null.
    std::vector<Json> objects;
    std::istringstream lines(engine::Files::ReadAll(file.string()).value_or(""));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            continue;
        }
        Json value = engine::ParseJson<Json>(line);
        if (value.is_object()) {
            objects.push_back(std::move(value));
        } else if (unreadable != nullptr) {
            ++*unreadable;
        }
    }
    return objects;
}

// A member of another type counts as missing, so a line with, say, a number for "code" still gives
// a row instead of an exception.
std::string TextMember(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The release panel's warning of a statement that expires within days or has expired, with
// the command that renews it; "" while it holds longer.
std::string ExpiryWarningOf(const Json& record, const fs::path& root) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return RecordExpiryWarning(record, now.count(), root.string()).value_or("");
}

// A report's "uri" is the domain, the failure type and its data, joined by "_".
Json ReportRow(const Json& report) {
    // Split at the first two underscores only, so the data may hold more of them.
    // "cdn1_3_time_out" has them at 4 and 6: domain "cdn1", type "3", data "time_out". Without a
    // second one the type runs to the end of the text; without any, the whole text is the domain.
    const std::string uri = TextMember(report, "uri");
    const std::size_t first = uri.find('_');
    const std::size_t second = first == std::string::npos ? first : uri.find('_', first + 1);
    // The report carries its time as text. One that TimeOf refuses becomes null, which ChartOf
    // counts as undated and the table shows as a dash.
    const std::optional<double> time = TimeOf(TextMember(report, "time"));
    return Json{
        {"time", time ? Json(*time) : Json()},
        {"type", first == std::string::npos ? "" : uri.substr(first + 1, second - first - 1)},
        {"domain", uri.substr(0, first)},
        {"data", second == std::string::npos ? "" : uri.substr(second + 1)},
        {"code", TextMember(report, "code")},
        {"channel", TextMember(report, "channel")},
        {"version", TextMember(report, "version")},
    };
}

// Reports counted in time buckets, one series per type and domain, largest first, those beyond
// kMaxSeries counted together. The bucket is the shortest of these that keeps the chart within
// kMaxBuckets, else as many whole days as it takes.
Json ChartOf(const std::vector<Json>& rows) {
    constexpr int kMaxBuckets = 30;
    constexpr std::size_t kMaxSeries = 8;
    constexpr std::int64_t kBuckets[] = {60, 300, 900, 3600, 6 * 3600, 86400, 7 * 86400};
    // The two start the wrong way round, so `first` stays above `last` exactly when no row has a
    // time. The test below uses that to return the chart with no buckets.
    std::int64_t first = INT64_MAX;
    std::int64_t last = INT64_MIN;
    std::size_t undated = 0;
    for (const Json& row : rows) {
        if (!row["time"].is_number()) {
            ++undated;
            continue;
        }
        const auto time = static_cast<std::int64_t>(row["time"].get<double>());
        first = std::min(first, time);
        last = std::max(last, time);
    }
    Json chart{{"bucketSeconds", 60},
               {"start", Json()},
               {"buckets", 0},
               {"series", Json::array()},
               {"undated", undated}};
    if (first > last) {
        return chart;
    }
    constexpr std::int64_t kDay = 86400;
    // The fallback for spans that no entry of kBuckets fits. For 300 days, 300 / 30 + 1 gives
    // buckets of 11 days, and so about 28 of them.
    std::int64_t size = ((last - first) / kMaxBuckets / kDay + 1) * kDay;
    for (std::int64_t candidate : kBuckets) {
        // Tried from the shortest up. For a span of two hours, 7200 / 60 = 120 is too many, while
        // 7200 / 300 = 24 fits, so the buckets are five minutes long.
        if ((last - first) / candidate < kMaxBuckets) {
            size = candidate;
            break;
        }
    }
    // Rounds down to a multiple of the bucket size counted from the Unix epoch: with 60, 125
    // becomes 120. Bucket borders therefore fall on whole minutes, hours or UTC days and do not
    // shift with the first report. The second modulo keeps the rounding downwards for negative
    // numbers too.
    auto floorTo = [size](std::int64_t t) { return t - ((t % size) + size) % size; };
    const std::int64_t start = floorTo(first);
    // One more than the distance, since the buckets of the first and the last report both count;
    // with a single report this gives 1.
    const auto buckets = static_cast<std::size_t>((floorTo(last) - start) / size + 1);
    std::map<std::pair<std::string, std::string>, std::vector<int>> counts;
    for (const Json& row : rows) {
        if (row["time"].is_number()) {
            auto& series =
                counts[{row["type"].get<std::string>(), row["domain"].get<std::string>()}];
            // Fills a new series with zeros and does nothing on later visits. Each series thus has
            // one count per bucket, which ChartSvg and the summing below depend on when they index
            // by bucket.
            series.resize(buckets);
            // With start 120 and size 60, a report at 250 falls in (250 - 120) / 60 = 2, the third
            // bucket.
            ++series[(static_cast<std::int64_t>(row["time"].get<double>()) - start) / size];
        }
    }
    std::vector<Json> series;
    for (const auto& [key, values] : counts) {
        int total = 0;
        for (int n : values) {
            total += n;
        }
        series.push_back(
            {{"type", key.first}, {"domain", key.second}, {"total", total}, {"counts", values}});
    }
    // Stable, so series with equal totals keep the map's order by type and domain. Colours go by
    // position, and they would otherwise be free to swap between two drawings of the same data.
    std::stable_sort(series.begin(), series.end(), [](const Json& a, const Json& b) {
        return a["total"].get<int>() > b["total"].get<int>();
    });
    // The collected series takes one of the eight places, so seven keep their own. With ten
    // series, those at positions 7 to 9 are added up and named "3 others", which is 10 - 8 + 1.
    if (series.size() > kMaxSeries) {
        Json others{{"type", "any"},
                    {"domain", fmt::format("{} others", series.size() - kMaxSeries + 1)},
                    {"total", 0},
                    {"counts", std::vector<int>(buckets)}};
        for (std::size_t s = kMaxSeries - 1; s < series.size(); ++s) {
            others["total"] = others["total"].get<int>() + series[s]["total"].get<int>();
            for (std::size_t i = 0; i < buckets; ++i) {
                others["counts"][i] =
                    others["counts"][i].get<int>() + series[s]["counts"][i].get<int>();
            }
        }
        // Cut down only after the loop above has read the counts of the series that are dropped
        // here.
        series.resize(kMaxSeries - 1);
        series.push_back(std::move(others));
    }
    chart["bucketSeconds"] = size;
    chart["start"] = start;
    chart["buckets"] = buckets;
    chart["series"] = series;
    return chart;
}

// Text for the chart: control characters, which XML does not allow, written as escapes.
std::string XmlText(std::string_view text) { return Escaped(engine::EscapeControl(text)); }

// Stacked bars of the chart, with the times below and a legend of the series.
std::string ChartSvg(const Json& chart) {
    constexpr int kWidth = 760, kPlotLeft = 40, kPlotTop = 12, kPlotHeight = 150;
    // As many colours as ChartOf gives series at most, so no two share one. Bars and legend pick
    // by the same index; with more series than colours the modulo would start over.
    constexpr const char* kColours[] = {"#3a6ea5", "#d9822b", "#2e9e6a", "#c23b3b",
                                        "#7a5cc2", "#8f7a3a", "#2a9bb0", "#b8478a"};
    const auto& series = chart["series"];
    const std::size_t buckets = chart["buckets"].get<std::size_t>();
    // Three legend entries to a row, rounded up: eight series take three rows, and the picture is
    // then 12 + 150 + 28 + 54 + 6 = 250 high.
    const int legendRows = static_cast<int>((series.size() + 2) / 3);
    const int height = kPlotTop + kPlotHeight + 28 + legendRows * 18 + 6;
    std::string svg = fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} "
        "{1}\" font-family=\"sans-serif\" font-size=\"11\"><rect width=\"100%\" height=\"100%\" "
        "fill=\"#fff\"/>",
        kWidth, height);
    // Returns before the arithmetic below, which divides by the number of buckets and takes the
    // largest of the totals; neither works with none.
    if (buckets == 0) {
        return svg + fmt::format(
                         "<text x=\"{}\" y=\"{}\" fill=\"#666\">No dated failure report "
                         "yet.</text></svg>",
                         kPlotLeft, kPlotTop + 20);
    }
    // The height of a whole stack per bucket. The scale comes from the highest stack and not from
    // the highest single series, or the stacked bars would grow out of the plot.
    std::vector<int> totals(buckets);
    for (const Json& s : series) {
        for (std::size_t i = 0; i < buckets; ++i) {
            totals[i] += s["counts"][i].get<int>();
        }
    }
    const int most = std::max(1, *std::max_element(totals.begin(), totals.end()));
    // Each bucket gets an equal part of the 710 units between the axis and the right margin.
    // Thirty buckets give about 23.7 each and bars of 18.9; a single bucket would give a huge bar,
    // hence the limit of 48.
    const double slot = static_cast<double>(kWidth - kPlotLeft - 10) / static_cast<double>(buckets);
    const double scale = static_cast<double>(kPlotHeight) / most;
    const double bar = std::min(slot * 0.8, 48.0);
    const int base = kPlotTop + kPlotHeight;
    svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\" stroke=\"#999\"/>",
                       kPlotLeft, base, kWidth - 10);
    svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\">{}</text>", kPlotLeft - 6,
                       kPlotTop + 8, most);
    svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\">0</text>", kPlotLeft - 6, base);
    // How high each bucket's stack is so far. SVG counts y downwards, so a bar starts at the base
    // less the new height. With a top value of 10 the scale is 15: a count of 4 is drawn from 102
    // down to 162, and a count of 6 on top of it from 12 to 102.
    std::vector<double> heights(buckets);
    for (std::size_t s = 0; s < series.size(); ++s) {
        for (std::size_t i = 0; i < buckets; ++i) {
            const int n = series[s]["counts"][i].get<int>();
            if (n == 0) {
                continue;
            }
            const double h = n * scale;
            heights[i] += h;
            svg += fmt::format(
                "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
                "fill=\"{}\"><title>{}</title></rect>",
                kPlotLeft + (i + 0.5) * slot - bar / 2, base - heights[i], bar, h,
                kColours[s % std::size(kColours)],
                XmlText(fmt::format("{} report(s) of type {} from {}", n,
                                    series[s]["type"].get<std::string>(),
                                    series[s]["domain"].get<std::string>())));
        }
    }
    const auto start = chart["start"].get<std::int64_t>();
    const auto size = chart["bucketSeconds"].get<std::int64_t>();
    // About six labels under a long chart: 30 buckets give one at each fifth. Below six buckets
    // the division gives 0, and without the lower limit of 1 the loop would not advance.
    const std::size_t every = std::max<std::size_t>(1, buckets / 6);
    for (std::size_t i = 0; i < buckets; i += every) {
        std::string label =
            TimeText(static_cast<double>(start + static_cast<std::int64_t>(i) * size));
        // Cut by position from "2023-11-14 22:13:20": buckets shorter than a day show "11-14
        // 22:13", the others "2023-11-14".
        label = size < 86400 ? label.substr(5, 11) : label.substr(0, 10);
        svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{}</text>",
                           kPlotLeft + (i + 0.5) * slot, base + 16, label);
    }
    for (std::size_t s = 0; s < series.size(); ++s) {
        // Three columns 250 apart, with a new row 18 lower after each third entry. The fifth
        // series (4) has column 1 and row 1, so x is 260 and y is 212.
        const int x = 10 + static_cast<int>(s % 3) * 250;
        const int y = base + 32 + static_cast<int>(s / 3) * 18;
        std::string name = "type " + series[s]["type"].get<std::string>() + " \u00b7 " +
                           series[s]["domain"].get<std::string>();
        if (name.size() > 40) {
            // Lengths are in bytes: 37 and the three dots make 40. When byte 37 continues a UTF-8
            // character, the cut moves back to where that character starts, since half a character
            // would make the SVG invalid.
            std::size_t cut = 37;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
                --cut;  // not inside a character
            }
            name = name.substr(0, cut) + "...";
        }
        svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"10\" height=\"10\" fill=\"{}\"/>", x,
                           y - 9, kColours[s % std::size(kColours)]);
        svg += fmt::format("<text x=\"{}\" y=\"{}\">{} ({})</text>", x + 14, y, XmlText(name),
                           series[s]["total"].get<int>());
    }
    return svg + "</svg>";
}

// An account database opened for reading only, or none when there is no file yet.
class ReadOnlyDatabase {
public:
    explicit ReadOnlyDatabase(const fs::path& file) {
        // Leaves the handle null, which exists() reports. Rows needs an open database, so callers
        // ask exists() first.
        if (!engine::Files::IsRegularFile(file.string())) {
            return;
        }
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            // SQLite usually hands out a handle even when opening fails. The message belongs to
            // that handle, so it is copied before the handle is closed, and closing is still
            // needed because the destructor does not run when a constructor throws.
            const std::string problem = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw std::runtime_error("cannot read " + file.string() + ": " + problem);
        }
        // Waits up to two seconds for a lock held by another connection before a query fails as
        // busy.
        sqlite3_busy_timeout(db_, 2000);
    }
    ~ReadOnlyDatabase() { sqlite3_close(db_); }
    // A copy would hold the same handle, and it would be closed twice.
    ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
    ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;

    bool exists() const { return db_ != nullptr; }

    // The rows of `sql`, each column as text or null.
    std::vector<std::vector<std::optional<std::string>>> Rows(const char* sql) const {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("account database: ") + sqlite3_errmsg(db_));
        }
        std::vector<std::vector<std::optional<std::string>>> rows;
        int rc = 0;
        // The loop ends on SQLITE_DONE or on an error, and which one is tested only after the
        // statement has been finalized, so that it is released before the throw.
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            auto& row = rows.emplace_back();
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                // SQLite's text is valid only until the next step or the finalize, so it is
                // copied. NULL stays apart from empty text: Accounts() tells visitors from mobile
                // accounts by it.
                row.push_back(text == nullptr ? std::nullopt
                                              : std::optional<std::string>(
                                                    reinterpret_cast<const char*>(text)));
            }
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) {
            throw std::runtime_error(std::string("account database: ") + sqlite3_errmsg(db_));
        }
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
};

// `requests` and `bytes` add up over the run, while `status` and `time` are those of the latest
// request for the file.
struct Download {
    std::uint64_t requests = 0;
    std::uint64_t bytes = 0;
    int status = 0;
    double time = 0;
};

// The release and file of a request for a release file: ".../release/VERSION/android/FILE".
std::optional<std::pair<std::string, std::string>> ReleaseFileOf(std::string_view path) {
    const std::size_t at = path.find("/release/");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // 9 is the length of "/release/". What follows must be exactly three pieces:
    // "1.14.225/android/a.bundle" gives release "1.14.225" and file "a.bundle", while a deeper
    // path or a folder address ending in "/" gives nothing and is not grouped.
    const std::vector<std::string_view> parts = SplitText(path.substr(at + 9), '/');
    if (parts.size() != 3 || parts[1] != "android" || parts[2].empty()) {
        return std::nullopt;
    }
    return std::pair{std::string(parts[0]), std::string(parts[2])};
}

std::string HexOf(const unsigned char* bytes, std::size_t size) {
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        hex += fmt::format("{:02x}", bytes[i]);
    }
    return hex;
}

}  // namespace

// The members above the mutex are set in the constructor and only read afterwards, so the views
// use them without a lock. Those below it change while requests are answered and need it.
struct OperatorPage::Impl {
    fs::path root;
    engine::Config config;
    std::vector<ServerFault> faults;
    std::string token;
    std::string cookie;  // the cookie's name: one per token, since cookies do not tell ports apart
    double started = 0;

    mutable std::mutex mutex;  // what follows
    // Newest first: Record adds at the front and drops at the back, and Requests stops at the
    // first entry that is too old.
    std::deque<Json> requests;
    // Counts the requests of this run and doubles as the sequence number of the latest one, so it
    // keeps growing after old entries are dropped.
    std::uint64_t total = 0;
    std::map<std::pair<std::string, std::string>, Download> downloads;
    // Holds the very texts the answer was made from. They are compared with the files' present
    // contents, so a rebuilt manifest or a signature that appears or goes away leads to a new
    // answer.
    struct CachedRelease {
        std::string manifest;
        std::optional<std::string> sig;
        Json release;
    };
    // Mutable, like the mutex, because the views are const and still fill it.
    mutable std::map<std::string, CachedRelease> releaseCache;  // by version

    bool Allowed(const httplib::Request& req) const;
    Json Release(const std::string& version, const std::string& manifest,
                 const std::optional<std::string>& sig) const;
    Json Releases() const;
    Json Requests(std::uint64_t after) const;
    Json Reports() const;
    Json Accounts() const;
    Json Push() const;
    Json Faults() const;
    std::string Page() const;
};

OperatorPage::OperatorPage(fs::path root, engine::Config config, std::vector<ServerFault> faults,
                           std::string token)
    : impl_(std::make_unique<Impl>()) {
    // Must come before the other libsodium calls. It returns 1 when the library was started
    // already, so only a negative result is a failure.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot start");
    }
    impl_->root = std::move(root);
    impl_->config = std::move(config);
    impl_->faults = std::move(faults);
    impl_->token = std::move(token);
    unsigned char digest[16];
    // The cookie's name is made from a hash, so it tells tokens apart without containing the
    // token. Four bytes, eight hex digits, go into the name; the digest has 16 because libsodium
    // makes none shorter.
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char*>(impl_->token.data()),
                       impl_->token.size(), nullptr, 0);
    impl_->cookie = "tavelo_page_" + HexOf(digest, 4);
    impl_->started =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

OperatorPage::~OperatorPage() = default;

std::string OperatorPage::NewToken() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot start");
    }
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    // 16 random bytes give 32 hex digits, which lies within the lengths and characters that
    // IsToken accepts.
    return HexOf(bytes, sizeof bytes);
}

bool OperatorPage::IsToken(std::string_view token) {
    // Letters, digits and these four marks need no escaping in a URL's query and cannot end a
    // cookie's value. An empty text fails here, while Allowed takes an empty token to mean that
    // the page asks for none.
    return token.size() >= 16 && token.size() <= 128 &&
           std::all_of(token.begin(), token.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) ||
                      std::string_view("-._~").find(c) != std::string_view::npos;
           });
}

std::string OperatorPage::Masked(std::string_view text) {
    // At most a quarter of the text is shown at each end, and no more than three and two
    // characters. "12345678901" has 11, so two and two: "12*******01". Below four characters both
    // ends are 0 and the whole text becomes stars, with its length kept.
    const std::size_t head = std::min<std::size_t>(3, text.size() / 4);
    const std::size_t tail = std::min<std::size_t>(2, text.size() / 4);
    return std::string(text.substr(0, head)) + std::string(text.size() - head - tail, '*') +
           std::string(text.substr(text.size() - tail));
}

void OperatorPage::Record(const Exchange& exchange) {
    const double time = std::chrono::duration<double>(exchange.time.time_since_epoch()).count();
    // The lock covers the list, the counter and the downloads together, so Requests never sees a
    // request listed that the total does not include yet.
    std::lock_guard lock(impl_->mutex);
    // The first request gets number 1, so asking for those after 0 returns the whole list. Times
    // are kept to the millisecond and durations to a tenth of one: 0.01234 s becomes 12.3 ms.
    impl_->requests.push_front({{"seq", ++impl_->total},
                                {"time", std::round(time * 1000) / 1000},
                                {"client", exchange.client},
                                {"method", exchange.method},
                                {"host", exchange.host},
                                {"path", exchange.path},
                                {"status", exchange.status},
                                {"bytes", exchange.bytes},
                                {"ms", std::round(exchange.seconds * 10000) / 10}});
    // One entry was added, so dropping one is enough to stay within the limit.
    if (impl_->requests.size() > kRequestsKept) {
        impl_->requests.pop_back();
    }
    // A file that is already grouped goes on being counted when the map is full; the limit holds
    // back new names only.
    if (auto file = ReleaseFileOf(exchange.path);
        file && (impl_->downloads.size() < kDownloadsKept || impl_->downloads.contains(*file))) {
        Download& download = impl_->downloads[*file];
        ++download.requests;
        download.bytes += exchange.bytes;
        download.status = exchange.status;
        download.time = time;
    }
}

// Both callbacks keep `this`, so the page must live as long as the server can still call them.
void OperatorPage::MountOn(DevServer& server) {
    server.OnExchange([this](const Exchange& exchange) { Record(exchange); });
    server.Mount(std::string(kPrefix),
                 [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
}

bool OperatorPage::Impl::Allowed(const httplib::Request& req) const {
    // An empty token switches the check off, and every request is let in.
    if (token.empty()) {
        return true;
    }
    // The lengths are compared first because sodium_memcmp reads the same number of bytes from
    // both sides. It takes the same time wherever the first difference is, unlike ==, whose
    // duration can tell how much of a guess was right.
    auto matches = [this](std::string_view given) {
        return given.size() == token.size() &&
               sodium_memcmp(given.data(), token.data(), token.size()) == 0;
    };
    // Query, Authorization header and cookie are tried in turn, and a wrong value in one does not
    // end the search: an old ?token= in a bookmark still works for a browser with the right
    // cookie.
    if (req.has_param("token") && matches(req.get_param_value("token"))) {
        return true;
    }
    const std::string authorization = req.get_header_value("Authorization");
    if (authorization.starts_with("Bearer ") &&
        matches(std::string_view(authorization).substr(7))) {
        return true;
    }
    const std::string cookies = req.get_header_value("Cookie");
    // Cookies arrive as "a=1; b=2", so each pair but the first starts with a space. The name is
    // compared together with its "=", so a longer name that merely begins with this one does not
    // match.
    for (std::string_view pair : SplitText(cookies, ';')) {
        while (pair.starts_with(' ')) {
            pair.remove_prefix(1);
        }
        if (pair.starts_with(cookie + "=") && matches(pair.substr(cookie.size() + 1))) {
            return true;
        }
    }
    return false;
}

void OperatorPage::Handle(const httplib::Request& req, httplib::Response& res) const {
    const Impl& impl = *impl_;
    // Set before the token is checked, so that refusals, redirects and errors carry these headers
    // as well.
    for (const auto& [name, value] : kPageHeaders) {
        res.set_header(name, value);
    }
    // The server calls this for paths below kPrefix, so the prefix can be cut off by its length.
    // What is left is "" for the bare prefix, and otherwise starts with "/".
    const std::string path = req.path.substr(kPrefix.size());
    const bool api = path.starts_with("/api/");
    if (!impl.Allowed(req)) {
        res.status = 401;
        const std::string text =
            "This page needs the token that tavelo serve printed when it started: open the "
            "address it printed, which ends in ?token=";
        if (api) {
            res.set_content(Dump(Json{{"error", text}}), "application/json");
        } else {
            res.set_content(
                "<!doctype html><meta charset=\"utf-8\"><title>tavelo serve</title>"
                "<p>" +
                    text + "</p>\n",
                "text/html; charset=utf-8");
        }
        return;
    }
    // Comes after the check, so the cookie is set only for a request that was let in. It gets the
    // page's own token and not the query's, which may be wrong when an earlier cookie opened the
    // door.
    if (path == "/" && req.has_param("token")) {
        // Kept in a cookie instead, so that the address bar and the history do not show it.
        res.set_header("Set-Cookie", impl.cookie + "=" + impl.token +
                                         "; Path=/_tavelo; HttpOnly; SameSite=Strict");
        // The target has no query, so the next request does not come through here again.
        res.set_redirect(std::string(kPrefix) + "/", 303);
        return;
    }
    // What each address of the page answers.
    using Answer = std::string (*)(const Impl&, const httplib::Request&);
    // The lambdas capture nothing, so they are plain function pointers and one static table serves
    // every instance and request; the state comes in as arguments. Paths must match in full. A new
    // view needs a row here and its member function in Impl.
    static const struct {
        std::string_view path;
        const char* type;
        Answer answer;
    } kRoutes[] = {
        {"/", "text/html; charset=utf-8", [](const Impl& i, auto&) { return i.Page(); }},
        {"/page.css", "text/css; charset=utf-8",
         [](const Impl&, auto&) { return std::string(kOperatorPageCss); }},
        {"/page.js", "text/javascript; charset=utf-8",
         [](const Impl&, auto&) { return std::string(kOperatorPageJs); }},
        // Its own icon, or the browser asks the services for "/favicon.ico".
        {"/icon.svg", "image/svg+xml",
         [](const Impl&, auto&) { return std::string(kOperatorPageIcon); }},
        {"/chart.svg", "image/svg+xml",
         [](const Impl& i, auto&) { return ChartSvg(i.Reports()["chart"]); }},
        {"/api/releases", "application/json",
         [](const Impl& i, auto&) { return Dump(i.Releases()); }},
        {"/api/requests", "application/json",
         [](const Impl& i, const httplib::Request& r) {
             // A missing or malformed "after" leaves 0, which asks for everything that is kept.
             std::uint64_t after = 0;
             const std::string text = r.get_param_value("after");
             std::from_chars(text.data(), text.data() + text.size(), after);
             return Dump(i.Requests(after));
         }},
        {"/api/reports", "application/json",
         [](const Impl& i, auto&) { return Dump(i.Reports()); }},
        {"/api/accounts", "application/json",
         [](const Impl& i, auto&) { return Dump(i.Accounts()); }},
        {"/api/push", "application/json", [](const Impl& i, auto&) { return Dump(i.Push()); }},
        {"/api/faults", "application/json", [](const Impl& i, auto&) { return Dump(i.Faults()); }},
    };
    try {
        if (path.empty()) {
            res.set_redirect(std::string(kPrefix) + "/", 301);
            return;
        }
        for (const auto& route : kRoutes) {
            if (route.path == path) {
                // The answer is complete before it is set as content, so an exception on the way
                // leaves no half page and is answered with status 500 below.
                res.set_content(route.answer(impl, req), route.type);
                return;
            }
        }
        res.status = 404;
        res.set_content(api ? Dump(Json{{"error", "no such view"}}) : "no such page\n",
                        api ? "application/json" : "text/plain");
    } catch (const std::exception& e) {
        // Reached, for example, when the account database cannot be read. The answer is JSON for
        // the HTML addresses too.
        res.status = 500;
        res.set_content(Dump(Json{{"error", e.what()}}), "application/json");
    }
}

Json OperatorPage::Impl::Release(const std::string& version, const std::string& manifest,
                                 const std::optional<std::string>& sig) const {
    // The page asks every second: a manifest is read again only when it changed, so that one
    // with bad lines does not repeat their error lines in the log.
    {
        // Held for the lookup only. Parsing and verifying run without it, so that Record is not
        // kept waiting by a large manifest; two threads may then work out the same release, and
        // the later one simply stores it again.
        std::lock_guard lock(mutex);
        auto it = releaseCache.find(version);
        if (it != releaseCache.end() && it->second.manifest == manifest && it->second.sig == sig) {
            return it->second.release;
        }
    }
    Json files = Json::array();
    std::uint64_t bytes = 0;
    for (const qx::AssetBundleInfo& bundle : qx::ParseManifestText(manifest)) {
        files.push_back({{"name", bundle.name + ".bundle"}, {"size", bundle.size}});
        bytes += static_cast<std::uint64_t>(bundle.size);
    }
    std::string signature = "unsigned";
    if (sig) {
        const std::vector<std::string>& keys = config.content.public_key;
        // A key handed over in the version record is not among the configured ones.
        const bool verifies = std::any_of(keys.begin(), keys.end(), [&](const std::string& key) {
            return ContentSignature::Verify(manifest, *sig, key);
        });
        signature = keys.empty() ? "signed (no content.public_key to check it)"
                    : verifies   ? "signed, verifies"
                                 : "signed, not by a configured key";
    }
    // Stored with "offered" false, since that depends on the version record and not on the
    // release's files. Releases() sets it on its own copy, so the cached entry stays right when
    // the record moves on.
    Json release{{"version", version},     {"bundles", files.size()}, {"bytes", bytes},
                 {"signature", signature}, {"offered", false},        {"files", files}};
    std::lock_guard lock(mutex);
    releaseCache[version] = {manifest, sig, release};
    return release;
}

Json OperatorPage::Impl::Releases() const {
    // The members are all present from the start, so the page gets the same shape whether the
    // record is missing, unreadable or fine.
    Json view{{"record", Json()},
              {"recordProblem", ""},
              {"expiryWarning", ""},
              {"releases", Json::array()}};
    const fs::path recordFile = root / "version.json";
    if (std::optional<std::string> text = engine::Files::ReadAll(recordFile.string())) {
        Json record = engine::ParseJson<Json>(*text);
        if (record.is_object()) {
            view["expiryWarning"] = ExpiryWarningOf(record, root);
            view["record"] = record;
        } else {
            view["recordProblem"] = recordFile.string() + " does not hold one JSON object";
        }
    } else {
        view["recordProblem"] = "no version record: " + recordFile.string() + " is missing";
    }
    // Stays "" when there is no usable record, and no release folder has an empty name, so none is
    // marked as offered.
    const std::string offered = view["record"].is_object() && view["record"].contains("minor") &&
                                        view["record"]["minor"].is_string()
                                    ? view["record"]["minor"].get<std::string>()
                                    : "";
    std::vector<Json> releases;
    std::error_code ec;
    // With the error code given, a missing release folder yields no entries instead of an
    // exception, and the table shows its empty message.
    for (const auto& entry : fs::directory_iterator(root / "release", ec)) {
        const fs::path folder = entry.path() / "android";
        std::optional<std::string> manifest =
            engine::Files::ReadAll((folder / "assetinfo.bundle").string());
        // A folder without a manifest is no release that an app could load, so it is left out;
        // this also passes over stray files.
        if (!manifest) {
            continue;
        }
        const std::optional<std::string> sig =
            engine::Files::ReadAll((folder / "assetinfo.bundle.sig").string());
        Json release = Release(entry.path().filename().string(), *manifest, sig);
        release["offered"] = release["version"] == offered;
        releases.push_back(std::move(release));
    }
    std::sort(releases.begin(), releases.end(), [](const Json& a, const Json& b) {
        // The arguments are swapped, which puts the newest version first.
        return VersionBefore(b["version"].get<std::string>(), a["version"].get<std::string>());
    });
    view["releases"] = releases;
    return view;
}

Json OperatorPage::Impl::Requests(std::uint64_t after) const {
    std::lock_guard lock(mutex);
    Json list = Json::array();
    for (const Json& request : requests) {
        // The list runs from the newest down, so the first number that is not above `after` ends
        // the search. With 812 requests so far and `after` 810, this returns 812 and 811. A caller
        // that fell far behind gets what is still kept.
        if (request["seq"].get<std::uint64_t>() <= after) {
            break;
        }
        list.push_back(request);
    }
    Json files = Json::array();
    // Sent whole each time, not just what is new, since the counts of existing rows change with
    // each request.
    for (const auto& [key, download] : downloads) {
        files.push_back({{"release", key.first},
                         {"file", key.second},
                         {"requests", download.requests},
                         {"bytes", download.bytes},
                         {"status", download.status},
                         {"time", download.time}});
    }
    // The total is read under the same lock as the list, so a client can send it back as the next
    // "after" without missing or repeating a request.
    return {{"total", total}, {"requests", list}, {"downloads", files}};
}

Json OperatorPage::Impl::Reports() const {
    std::size_t unreadable = 0;
    std::vector<Json> rows;
    // The file is read anew on each call, so reports written meanwhile show up without any signal
    // between writer and page.
    for (const Json& report : JsonLines(root / "reports.jsonl", &unreadable)) {
        rows.push_back(ReportRow(report));
    }
    Json listed = Json::array();
    // Lines are appended to the file, so walking from the end lists the latest written first,
    // whatever times the reports claim.
    for (auto it = rows.rbegin(); it != rows.rend() && listed.size() < kReportsListed; ++it) {
        listed.push_back(*it);
    }
    // "total" counts the readable reports; the lines that held no object are counted in
    // "unreadable" alone.
    return {{"total", rows.size()},
            {"unreadable", unreadable},
            {"reports", listed},
            {"chart", ChartOf(rows)}};
}

Json OperatorPage::Impl::Accounts() const {
    Json view{{"accounts", 0}, {"byMobile", 0}, {"visitors", 0}, {"recent", Json::array()}};
    ReadOnlyDatabase db(root / "accounts.sqlite3");
    // The file can exist before its table does, and the queries below would then fail. Asking the
    // schema first gives the zeros above instead.
    if (!db.exists() || db.Rows("SELECT name FROM sqlite_master WHERE name = 'accounts'").empty()) {
        return view;
    }
    // count(mobile) leaves out NULL, so it counts the accounts that have a number. With 10
    // accounts and 7 numbers, the remaining 3 are visitors.
    const auto counts = db.Rows("SELECT count(*), count(mobile) FROM accounts");
    const int accounts = std::stoi(counts[0][0].value_or("0"));
    const int byMobile = std::stoi(counts[0][1].value_or("0"));
    view["accounts"] = accounts;
    view["byMobile"] = byMobile;
    view["visitors"] = accounts - byMobile;
    // Only these columns are read: never the password's hash, the token's digest, the visitor
    // key or the e-mail address.
    const bool dated = !db.Rows(
                              "SELECT 1 FROM pragma_table_info('accounts') "
                              "WHERE name = 'created'")
                            .empty();
    // A table without the "created" column gets NULL in its place, so the row keeps three columns
    // and the code below reads row[2] either way. The time is then shown as a dash. The text is
    // built from constants only.
    const std::string sql = std::string("SELECT uid, mobile, ") + (dated ? "created" : "NULL") +
                            " FROM accounts ORDER BY rowid DESC LIMIT " +
                            std::to_string(kAccountsListed);
    for (const auto& row : db.Rows(sql.c_str())) {
        const std::optional<double> created = TimeOf(row[2].value_or(""));
        view["recent"].push_back({{"registered", created ? Json(*created) : Json()},
                                  {"uid", row[0].value_or("")},
                                  {"kind", row[1] ? "mobile" : "visitor"},
                                  {"mobile", row[1] ? Masked(*row[1]) : ""}});
    }
    return view;
}

Json OperatorPage::Impl::Push() const {
    std::vector<Json> lines = JsonLines(root / "push.jsonl", nullptr);
    Json recent = Json::array();
    for (auto it = lines.rbegin(); it != lines.rend() && recent.size() < kPushListed; ++it) {
        // The client id is masked before it goes into the view, so neither the JSON nor the HTML
        // holds it in full.
        recent.push_back(
            {{"uid", TextMember(*it, "uid")}, {"clientId", Masked(TextMember(*it, "clientId"))}});
    }
    return {{"registrations", lines.size()}, {"recent", recent}};
}

Json OperatorPage::Impl::Faults() const {
    Json list = Json::array();
    for (const ServerFault& fault : faults) {
        std::string value;
        // Each kind uses a different member of the fault, so the one that applies is shown. Kinds
        // without a case of their own are shown by their byte count; a new kind with another
        // measure needs its own case.
        switch (fault.kind) {
            case ServerFault::Kind::Delay:
                value = fmt::format("{} s", fault.seconds);
                break;
            case ServerFault::Kind::Status:
            case ServerFault::Kind::Reply:
                value = std::to_string(fault.status);
                break;
            case ServerFault::Kind::Body:
                value = fault.body;
                break;
            default:
                value = std::to_string(fault.bytes) + " bytes";
                break;
        }
        // The star stands for a fault that applies to every path beginning with this one.
        list.push_back({{"where", fault.host + fault.path + (fault.prefix ? "*" : "")},
                        {"kind", kFaultKinds[static_cast<int>(fault.kind)]},
                        {"value", value}});
    }
    return {{"faults", list}};
}

// Builds the full page on the server, so it can be read without the script. The views take the
// mutex themselves, and it is not recursive, so this must not hold it while calling them. They are
// read one after another and may lie a request apart.
std::string OperatorPage::Impl::Page() const {
    const Json releases = Releases();
    const Json requestsView = Requests(0);
    const Json reports = Reports();
    const Json accounts = Accounts();
    const Json push = Push();
    const Json faultsView = Faults();
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // {0} is used twice, in the title and in the text, and the root is escaped once for both. The
    // "live" span says how old the page is for as long as no script replaces it.
    std::string html = fmt::format(
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width\">"
        "<title>tavelo serve: {0}</title><link rel=\"stylesheet\" href=\"/_tavelo/page.css\">"
        "<link rel=\"icon\" href=\"/_tavelo/icon.svg\">"
        "<script src=\"/_tavelo/page.js\" defer></script></head><body>"
        "<header><h1>tavelo serve</h1><p>Serving <code>{0}</code> since {1} UTC. "
        "<span id=\"live\">As of {2} UTC; reload for news.</span></p><nav>"
        "<a href=\"#releases\">Releases</a> <a href=\"#requests\">Requests</a> "
        "<a href=\"#reports\">Failure reports</a> <a href=\"#accounts\">Accounts</a> "
        "<a href=\"#push\">Push</a> <a href=\"#faults\">Faults</a></nav></header><main>",
        Escaped(root.string()), TimeText(started), TimeText(now));

    // Each section's data-view is the name of its view below /api/, and the paths given to
    // FieldHtml are member names in that view's JSON. Renaming either means changing the route,
    // the view and this text together.
    html +=
        "<section id=\"releases\" data-view=\"releases\"><h2>Releases</h2>"
        "<dl class=\"record\"><dt>Content offered</dt><dd>" +
        FieldHtml(releases, "record.minor") + "</dd><dt>To app builds from</dt><dd>" +
        FieldHtml(releases, "record.major") + "</dd><dt>Builds below are sent to</dt><dd>" +
        FieldHtml(releases, "record.download") + "</dd><dt>Domain list switch, time</dt><dd>" +
        FieldHtml(releases, "record.updateDomainSwitch") + ", " +
        FieldHtml(releases, "record.updateTime") + "</dd><dt>Record problem</dt><dd>" +
        FieldHtml(releases, "recordProblem") + "</dd><dt>Release statement</dt><dd>" +
        FieldHtml(releases, "expiryWarning") + "</dd></dl>" + TableHtml(kReleaseTable, releases) +
        "</section>";

    // Total and rows come from the same call of Requests, so data-after fits the rows listed; a
    // second call here could skip a request that arrived in between.
    html +=
        "<section id=\"requests\" data-view=\"requests\"><h2>Requests of this run</h2><p>" +
        FieldHtml(requestsView, "total") + " requests so far; the newest are listed first.</p>" +
        TableHtml(kRequestTable, requestsView,
                  // The script asks for the requests newer than those listed here.
                  fmt::format(" data-append=\"seq\" data-keep=\"{}\" data-after=\"{}\"",
                              kRequestsKept, requestsView["total"].get<std::uint64_t>())) +
        "<h3>Release files fetched</h3>" + TableHtml(kDownloadTable, requestsView) + "</section>";

    // The chart is an image with an address of its own, for which Handle reads the reports again,
    // so it can be newer than the table beside it.
    html += "<section id=\"reports\" data-view=\"reports\"><h2>Failure reports</h2><p>" +
            FieldHtml(reports, "total") + " reports in ROOT/reports.jsonl (" +
            FieldHtml(reports, "unreadable") +
            " unreadable lines); times are the app's.</p>"
            "<img id=\"chart\" src=\"/_tavelo/chart.svg\" alt=\"Failure reports over time by "
            "type and domain\">" +
            TableHtml(kReportTable, reports) + "</section>";

    html += "<section id=\"accounts\" data-view=\"accounts\"><h2>Accounts</h2><p>" +
            FieldHtml(accounts, "accounts") + " in all: " + FieldHtml(accounts, "byMobile") +
            " by mobile number, " + FieldHtml(accounts, "visitors") + " visitors. The latest:</p>" +
            TableHtml(kAccountTable, accounts) + "</section>";

    html += "<section id=\"push\" data-view=\"push\"><h2>Push registrations</h2><p>" +
            FieldHtml(push, "registrations") +
            " registrations in ROOT/push.jsonl. The latest:</p>" + TableHtml(kPushTable, push) +
            "</section>";

    html += "<section id=\"faults\" data-view=\"faults\"><h2>Faults in force</h2>" +
            TableHtml(kFaultTable, faultsView) + "</section>";
    return html + "</main></body></html>\n";
}

}  // namespace tavelo::tools
