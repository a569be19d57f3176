// The operator page's chart: the failure reports counted over time by type and domain, and
// drawn as stacked bars in SVG.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>

#include "engine/escape.h"
#include "tools/serve/operator_page_internal.h"

namespace tavelo::tools::page {

// Reports counted in time buckets, one series per type and domain, largest first, those beyond
// kMaxSeries counted together. The bucket is the shortest of these that keeps the chart within
// kMaxBuckets, else as many whole days as it takes.
Json ChartOf(const std::vector<ChartPoint>& points) {
    constexpr int kMaxBuckets = 30;
    constexpr std::size_t kMaxSeries = 8;
    // These are tried from the shortest up, so their order matters: the first length that goes
    // fewer than 30 whole times into the span wins. A span of 7200 s holds 120 lengths of 60 s,
    // too many, but 24 of 300 s, so 300 is taken.
    constexpr std::int64_t kBuckets[] = {60, 300, 900, 3600, 6 * 3600, 86400, 7 * 86400};
    std::int64_t first = INT64_MAX;
    std::int64_t last = INT64_MIN;
    std::size_t undated = 0;
    for (const ChartPoint& point : points) {
        // A report without a time has no place on the axis: it is counted here and left out of the
        // series and their totals.
        if (!point.time) {
            ++undated;
            continue;
        }
        first = std::min(first, *point.time);
        last = std::max(last, *point.time);
    }
    // An empty chart already has all its members, so ChartSvg can read the same names whether or
    // not there is a dated report.
    Json chart{{"bucketSeconds", 60},
               {"start", Json()},
               {"buckets", 0},
               {"series", Json::array()},
               {"undated", undated}};
    // The limits are still crossed only when no point had a time. Leaving here also keeps last -
    // first below from overflowing.
    if (first > last) {
        return chart;
    }
    constexpr std::int64_t kDay = 86400;
    // This fallback stands when even a week is too short. For a span of 400 days, 400 / 30 gives
    // 13 whole days, plus one makes buckets of 14 days.
    std::int64_t size = ((last - first) / kMaxBuckets / kDay + 1) * kDay;
    for (std::int64_t candidate : kBuckets) {
        if ((last - first) / candidate < kMaxBuckets) {
            size = candidate;
            break;
        }
    }
    // Buckets start at multiples of their size since the epoch, not at the first report, so their
    // edges stay put as reports arrive. The second remainder is for times before 1970: with size
    // 60, -30 goes down to -60, where a plain t % size would give 0.
    auto floorTo = [size](std::int64_t t) { return t - ((t % size) + size) % size; };
    const std::int64_t start = floorTo(first);
    // Both end buckets count, hence the + 1: times 130 to 400 with size 60 start at 120 and end in
    // the bucket at 360, which makes 5.
    const auto buckets = static_cast<std::size_t>((floorTo(last) - start) / size + 1);
    std::map<std::pair<std::string, std::string>, std::vector<int>> counts;
    for (const ChartPoint& point : points) {
        if (point.time) {
            auto& series = counts[{point.type, point.domain}];
            // The first report of a series sets its counts to zeros; later calls change nothing.
            // Each series thus has one count per bucket, and the index below stays inside it
            // because start and buckets come from the earliest and latest times.
            series.resize(buckets);
            ++series[(*point.time - start) / size];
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
    // Series with equal totals keep the map's order, by type and then domain, so that a tie does
    // not swap their colours from one view to the next.
    std::stable_sort(series.begin(), series.end(), [](const Json& a, const Json& b) {
        return a["total"].get<int>() > b["total"].get<int>();
    });
    // The seven largest stay and the rest become the eighth: of 11 series, 11 - 8 + 1 = 4 are
    // summed as "4 others". That entry goes last even when its total is larger than those before
    // it.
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
        series.resize(kMaxSeries - 1);
        series.push_back(std::move(others));
    }
    chart["bucketSeconds"] = size;
    chart["start"] = start;
    chart["buckets"] = buckets;
    chart["series"] = series;
    return chart;
}

namespace {

// Text for the chart: control characters, which XML does not allow, written as escapes.
std::string XmlText(std::string_view text) { return Escaped(engine::EscapeControl(text)); }

}  // namespace

// Stacked bars of the chart, with the times below and a legend of the series.
std::string ChartSvg(const Json& chart) {
    constexpr int kWidth = 760, kPlotLeft = 40, kPlotTop = 12, kPlotHeight = 150;
    constexpr const char* kColours[] = {"#3a6ea5", "#d9822b", "#2e9e6a", "#c23b3b",
                                        "#7a5cc2", "#8f7a3a", "#2a9bb0", "#b8478a"};
    // The chart must have the members that ChartOf writes, because [] on a constant JSON object
    // does not allow for a missing key.
    const auto& series = chart["series"];
    const std::size_t buckets = chart["buckets"].get<std::size_t>();
    // Rounded up to rows of three: 8 series take (8 + 2) / 3 = 3 rows, and the image grows by 18
    // for each.
    const int legendRows = static_cast<int>((series.size() + 2) / 3);
    const int height = kPlotTop + kPlotHeight + 28 + legendRows * 18 + 6;
    std::string svg = fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} "
        "{1}\" font-family=\"sans-serif\" font-size=\"11\"><rect width=\"100%\" height=\"100%\" "
        "fill=\"#fff\"/>",
        kWidth, height);
    if (buckets == 0) {
        return svg + fmt::format(
                         "<text x=\"{}\" y=\"{}\" fill=\"#666\">No dated failure report "
                         "yet.</text></svg>",
                         kPlotLeft, kPlotTop + 20);
    }
    std::vector<int> totals(buckets);
    for (const Json& s : series) {
        for (std::size_t i = 0; i < buckets; ++i) {
            totals[i] += s["counts"][i].get<int>();
        }
    }
    // The tallest stack fills the plot's height, so the scale follows the sum over all series in a
    // bucket, not the largest single count. The floor of 1 keeps the division below from meeting a
    // zero.
    const int most = std::max(1, *std::max_element(totals.begin(), totals.end()));
    const double slot = static_cast<double>(kWidth - kPlotLeft - 10) / static_cast<double>(buckets);
    const double scale = static_cast<double>(kPlotHeight) / most;
    const double bar = std::min(slot * 0.8, 48.0);
    const int base = kPlotTop + kPlotHeight;
    svg += fmt::format("<line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\" stroke=\"#999\"/>",
                       kPlotLeft, base, kWidth - 10);
    svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\">{}</text>", kPlotLeft - 6,
                       kPlotTop + 8, most);
    svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\">0</text>", kPlotLeft - 6, base);
    // How high each bucket's stack already is. Series are drawn one after another, so the largest
    // lies at the bottom.
    std::vector<double> heights(buckets);
    for (std::size_t s = 0; s < series.size(); ++s) {
        for (std::size_t i = 0; i < buckets; ++i) {
            const int n = series[s]["counts"][i].get<int>();
            if (n == 0) {
                continue;
            }
            const double h = n * scale;
            // Added before drawing, because an SVG rectangle hangs from its top edge. At 25 units
            // a report, counts of 2 and then 1 give tops at 162 - 50 = 112 and 162 - 75 = 87, and
            // the second bar ends where the first begins.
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
    // Thins out the labels: 30 buckets get one at each fifth, while fewer than 12 buckets are all
    // labelled.
    const std::size_t every = std::max<std::size_t>(1, buckets / 6);
    for (std::size_t i = 0; i < buckets; i += every) {
        std::string label =
            TimeText(static_cast<double>(start + static_cast<std::int64_t>(i) * size));
        // Cuts TimeText's fixed layout by position: "MM-DD HH:MM" for buckets shorter than a day,
        // else "YYYY-MM-DD". A change to that layout must be followed here.
        label = size < 86400 ? label.substr(5, 11) : label.substr(0, 10);
        svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{}</text>",
                           kPlotLeft + (i + 0.5) * slot, base + 16, label);
    }
    for (std::size_t s = 0; s < series.size(); ++s) {
        const int x = 10 + static_cast<int>(s % 3) * 250;
        const int y = base + 32 + static_cast<int>(s / 3) * 18;
        std::string name = "type " + series[s]["type"].get<std::string>() + " \u00b7 " +
                           series[s]["domain"].get<std::string>();
        // Lengths are in bytes: 37 plus the three dots make 40. If byte 37 continues a UTF-8
        // character, the cut moves back to that character's first byte and drops it whole.
        if (name.size() > 40) {
            std::size_t cut = 37;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
                --cut;  // not inside a character
            }
            name = name.substr(0, cut) + "...";
        }
        svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"10\" height=\"10\" fill=\"{}\"/>", x,
                           y - 9, kColours[s % std::size(kColours)]);
        // The name is escaped only after it was shortened, so the cut cannot split an entity such
        // as &amp;.
        svg += fmt::format("<text x=\"{}\" y=\"{}\">{} ({})</text>", x + 14, y, XmlText(name),
                           series[s]["total"].get<int>());
    }
    return svg + "</svg>";
}

}  // namespace tavelo::tools::page
