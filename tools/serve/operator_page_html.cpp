// The operator page as HTML: every view in tables and fields, readable without script, marked
// so that the page's script can redraw them from the JSON views.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <ctime>

#include "common/text.h"
#include "tools/serve/operator_page_internal.h"

namespace tavelo::tools {
using page::Dump;
using page::Escaped;
using page::Json;
using page::TimeText;

// Turns the JSON views into one HTML page that reads well without script and carries the marks the
// script needs to redraw it. Page() reads the views, then builds a section for each from
// FieldHtml, for single values, and TableHtml, for rows. Both put a value into words with CellText
// and pass the result through Escaped, which works on single bytes and so leaves UTF-8 characters
// whole. The table descriptions drive the cells and also go out as data attributes, from which the
// script builds the same cells again.
std::string page::Escaped(std::string_view text) {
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

// Rounds down rather than towards zero, as the page's script does, so -0.5 falls in the second
// before the epoch. gmtime_r fills the caller's own struct, so calls from several threads do not
// share a buffer.
std::string page::TimeText(double unixSeconds) {
    const auto seconds = static_cast<std::time_t>(std::floor(unixSeconds));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

namespace {

// How a value is written in a cell; the page's script knows the same names.
enum class Format { Text, Time, Bytes, Ms, Status, Files, Percent, Alarm };
// Indexed by the Format value, so the order must match the enum: Format::Ms is 3 and gives "ms".
// The names go out as data-format and as cell classes, so a new one also needs its case in the
// script.
constexpr const char* kFormatNames[] = {"text",   "time",  "bytes",   "ms",
                                        "status", "files", "percent", "alarm"};

// The key picks the member out of a row here and, sent as data-key, in the script too. Key and
// title are written into the HTML without escaping, so they must stay free of markup characters.
struct Column {
    const char* key;
    const char* title;
    Format format = Format::Text;
};

// A table of a view: the rows are the view's member `rows`.
struct Table {
    const char* rows;
    // Shown in the empty row and repeated in data-empty, from which the script rebuilds that row
    // when a table runs out of rows.
    const char* empty;  // what the table says while it has no row
    std::vector<Column> columns;
};

// Columns appear in this order. A key that a row lacks raises no error but shows as a dash, so a
// misspelt key is easy to miss.
const Table kReleaseTable{"releases",
                          "No release under ROOT/release/ yet: `tavelo content build` writes one.",
                          {{"version", "Version"},
                           {"share", "Share", Format::Percent},
                           {"installed", "Installed"},
                           {"confirmed", "Confirmed"},
                           {"failedTrial", "Failed a trial"},
                           {"rolledBack", "Rolled back"},
                           {"marked", "Too many rollbacks", Format::Alarm},
                           {"bundles", "Bundles"},
                           {"bytes", "Total size", Format::Bytes},
                           {"signature", "Signature"},
                           {"offered", "Offered by the record"},
                           {"files", "Files", Format::Files}}};
// The script also needs a "seq" member in these rows; it has no column, as it serves only to ask
// for newer requests.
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
// Sits in the same section as the requests but has no data-append, so the script replaces its rows
// as a whole when they change.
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
const Table kAccountTable{"recent",
                          "No account yet.",
                          {{"registered", "Registered (UTC)", Format::Time},
                           {"uid", "uid"},
                           {"kind", "Kind"},
                           {"mobile", "Mobile number"}}};
// The member "recent" is also the account table's; the two do not clash, since each table is
// looked up in its own section's view.
const Table kPushTable{
    "recent", "No push registration yet.", {{"uid", "uid"}, {"clientId", "Client id"}}};
const Table kFaultTable{
    "faults", "No fault is injected.", {{"where", "Where"}, {"kind", "Kind"}, {"value", "Value"}}};

// Takes a double so that the divisions keep their fraction: 1536 becomes "1.5 KiB". Sizes beyond
// the last unit stay in TiB with a larger number.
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

// Null and the empty string become a dash, but 0 and false do not, as they are real values. The
// format matters for numbers only: a string in a time column is shown as it is, and a number with
// no case here is written as JSON. The result is plain text, which the caller must escape.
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
            case Format::Percent:
                return fmt::format("{} %", value.get<std::int64_t>());
            default:
                break;
        }
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "yes" : "no";
    }
    return value.is_string() ? value.get<std::string>() : Dump(value);
}

// A list of files folds into a details element, and its entries must be objects, since value()
// throws on anything else. If the member is no array, for instance null, it falls through to the
// plain text.
std::string CellHtml(const Json& value, Format format) {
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

// A cell's opening tag: a class of its format (but text), and "bad" for a failed status or a
// raised alarm.
std::string CellTag(const Json& value, Format format) {
    if (format == Format::Text) {
        return "<td>";
    }
    // The number check comes first because get<int>() throws on null or a string. An alarm is
    // raised by the boolean true alone, not by a text or a number.
    const bool bad = (format == Format::Status && value.is_number() && value.get<int>() >= 400) ||
                     (format == Format::Alarm && value == true);
    return fmt::format("<td class=\"{}{}\">", kFormatNames[static_cast<int>(format)],
                       bad ? " bad" : "");
}

// The attributes go into the table's tag as they stand, so they must begin with a space and
// already be fit for HTML.
std::string TableHtml(const Table& table, const Json& view, std::string_view attributes = "") {
    std::string html = fmt::format("<table data-rows=\"{}\" data-empty=\"{}\"{}><thead><tr>",
                                   table.rows, Escaped(table.empty), attributes);
    for (const Column& column : table.columns) {
        html += fmt::format("<th data-key=\"{}\" data-format=\"{}\">{}</th>", column.key,
                            kFormatNames[static_cast<int>(column.format)], column.title);
    }
    html += "</tr></thead><tbody>";
    // value() returns a copy, which the reference keeps alive to the end of the function. A view
    // without this member gives an empty array and so the empty row.
    const Json& rows = view.value(table.rows, Json::array());
    if (rows.empty()) {
        html += fmt::format("<tr class=\"empty\"><td colspan=\"{}\">{}</td></tr>",
                            table.columns.size(), Escaped(table.empty));
    }
    for (const Json& row : rows) {
        html += "<tr>";
        for (const Column& column : table.columns) {
            // A missing member becomes null, so the row still gets a cell for the column and the
            // later ones do not shift.
            const Json cell = row.value(column.key, Json());
            html += CellTag(cell, column.format) + CellHtml(cell, column.format) + "</td>";
        }
        html += "</tr>";
    }
    return html + "</tbody></table>";
}

// A span that the page's script fills with the view's member at `path` (dots between names).
std::string FieldHtml(const Json& view, std::string_view path, Format format = Format::Text) {
    // Walks the view by pointer, copying nothing: "record.minor" steps to record, then to minor.
    // The script's member() follows the same path.
    const Json* value = &view;
    for (std::string_view name : SplitText(path, '.')) {
        const Json* next = nullptr;
        if (value->is_object()) {
            auto it = value->find(std::string(name));
            next = it == value->end() ? nullptr : &*it;
        }
        static const Json kNone;
        // Once a name is missing, the walk stands on a null, which is no object, so the remaining
        // names leave it there and the field shows a dash. That null is static because the pointer
        // outlives the loop's turn.
        value = next != nullptr ? next : &kNone;
    }
    return fmt::format("<span data-field=\"{}\" data-format=\"{}\">{}</span>", path,
                       kFormatNames[static_cast<int>(format)], Escaped(CellText(*value, format)));
}

}  // namespace

std::string OperatorPage::Impl::Page() const {
    // Each view is read once, before any HTML is written, so the fields and tables of a section
    // come from the same reading.
    const Json releases = Releases();
    const Json requestsView = Requests(0);
    const Json reports = Reports();
    const Json accounts = Accounts();
    const Json push = Push();
    const Json faultsView = Faults();
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The links in the nav must match the section ids below. The "As of" text stays when no script
    // runs; otherwise the script overwrites it after its first poll. The root path is escaped
    // because it lands in both the title and the text.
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

    // data-view is the name the script appends to /_tavelo/api/, so it must name the view whose
    // members the fields and the table here use.
    html +=
        "<section id=\"releases\" data-view=\"releases\"><h2>Releases</h2>"
        "<dl class=\"record\"><dt>Content offered</dt><dd>" +
        FieldHtml(releases, "record.minor") + "</dd><dt>To app builds from</dt><dd>" +
        FieldHtml(releases, "record.major") + "</dd><dt>Builds below are sent to</dt><dd>" +
        FieldHtml(releases, "record.download") + "</dd><dt>Domain list switch, time</dt><dd>" +
        FieldHtml(releases, "record.updateDomainSwitch") + ", " +
        FieldHtml(releases, "record.updateTime") + "</dd><dt>Record problem</dt><dd>" +
        FieldHtml(releases, "recordProblem") + "</dd><dt>Release statement</dt><dd>" +
        FieldHtml(releases, "expiryWarning") + "</dd><dt>Rollout</dt><dd>" +
        FieldHtml(releases, "offer") + "</dd><dt>Release health</dt><dd>" +
        FieldHtml(releases, "healthWarning") + "</dd></dl>" + TableHtml(kReleaseTable, releases) +
        "</section>";

    // data-after starts as the view's total and later becomes the newest row's seq, so both must
    // count on the same scale. Only one table in a section can append, because the script takes
    // the first it finds for its query. Rows beyond data-keep are dropped from the bottom.
    html +=
        "<section id=\"requests\" data-view=\"requests\"><h2>Requests of this run</h2><p>" +
        FieldHtml(requestsView, "total") + " requests so far; the newest are listed first.</p>" +
        TableHtml(kRequestTable, requestsView,
                  // The script asks for the requests newer than those listed here.
                  fmt::format(" data-append=\"seq\" data-keep=\"{}\" data-after=\"{}\"",
                              page::kRequestsKept, requestsView["total"].get<std::uint64_t>())) +
        "<h3>Release files fetched</h3>" + TableHtml(kDownloadTable, requestsView) + "</section>";

    // The image loads without script. The script finds it by its id and, on its first poll and
    // when the total changes, gives it an address with that total.
    html += "<section id=\"reports\" data-view=\"reports\"><h2>Failure reports</h2><p>" +
            FieldHtml(reports, "total") + " reports in ROOT/reports.jsonl (" +
            FieldHtml(reports, "unreadable") +
            " unreadable lines); times are the app's.</p>"
            "<img id=\"chart\" src=\"/_tavelo/chart.svg\" alt=\"Failure reports over time by "
            "type and domain\">" +
            TableHtml(kReportTable, reports) + "</section>";

    // The counts are members of the view itself, apart from the rows, so they need not match the
    // number of accounts listed.
    html += "<section id=\"accounts\" data-view=\"accounts\"><h2>Accounts</h2><p>" +
            FieldHtml(accounts, "accounts") + " in all: " + FieldHtml(accounts, "byMobile") +
            " by mobile number, " + FieldHtml(accounts, "visitors") + " visitors. The latest:</p>" +
            TableHtml(kAccountTable, accounts) + "</section>";

    html += "<section id=\"push\" data-view=\"push\"><h2>Push registrations</h2><p>" +
            FieldHtml(push, "registrations") +
            " registrations in ROOT/push.jsonl. The latest:</p>" + TableHtml(kPushTable, push) +
            "</section>";

    // No single fields here: with no fault in force, the table's own empty row says so.
    html += "<section id=\"faults\" data-view=\"faults\"><h2>Faults in force</h2>" +
            TableHtml(kFaultTable, faultsView) + "</section>";
    return html + "</main></body></html>\n";
}

}  // namespace tavelo::tools
