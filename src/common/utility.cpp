// QX.Utility: the colour, number and engine helpers.
#include "common/utility.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/ostrel_debug.h"
#include "engine/location_service.h"
#include "engine/ui.h"

namespace qx {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA"; nothing for any other text.
std::optional<Color> ParseHtmlColor(std::string_view html) {
    if (html.empty() || html[0] != '#') {
        return std::nullopt;
    }
    std::string_view digits = html.substr(1);
    if (digits.size() != 3 && digits.size() != 4 && digits.size() != 6 && digits.size() != 8) {
        return std::nullopt;
    }
    bool shortForm = digits.size() <= 4;
    std::size_t width = shortForm ? 1 : 2;
    // Alpha keeps this 1 when only three channels are given, as in "#RGB" and "#RRGGBB".
    std::array<float, 4> channels = {1, 1, 1, 1};
    // Each pass reads one channel of width digits: "#RRGGBB" has 6 digits at width 2, so i runs
    // from 0 to 2.
    for (std::size_t i = 0; i * width < digits.size(); ++i) {
        int value = 0;
        for (std::size_t k = 0; k < width; ++k) {
            int d = HexDigit(digits[i * width + k]);
            if (d < 0) {
                return std::nullopt;
            }
            value = value * 16 + d;
        }
        // A short digit stands for itself doubled, which is a product with 17: "8" means 0x88, or
        // 8 * 17 = 136, and "f" gives 255.
        channels[i] = static_cast<float>(shortForm ? value * 17 : value) / 255.0f;
    }
    return Color{channels[0], channels[1], channels[2], channels[3]};
}

}  // namespace

// Text that is not a colour code gives opaque white, the colour the parse starts from.
Color Utility::HtmlToColor(const std::string& html) {
    // The leading "#" is optional for callers. Empty text becomes "#", which has no digits and so
    // ends as white.
    std::string code = html.starts_with('#') ? html : "#" + html;
    return ParseHtmlColor(code).value_or(Color{});
}

// Values are not clamped: 255 gives 1.0, and 510 gives 2.0.
Color Utility::RGBToColor(int r, int g, int b) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
            static_cast<float>(b) / 255.0f, 1.0f};
}

Color Utility::RGBAToColor(int r, int g, int b, int a) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
            static_cast<float>(b) / 255.0f, static_cast<float>(a) / 255.0f};
}

// Monday to Saturday keep 1 to 6; Sunday and any value outside the enumeration give 0.
int Utility::ConvertDayOfWeek(DayOfWeek dw) {
    int day = static_cast<int>(dw);
    return day >= 1 && day <= 6 ? day : 0;
}

float Utility::Round(float value, int digits) {
    // Scales, rounds and scales back: 1.256 with 2 digits becomes about 125.6, then 126, then
    // 1.26. Negative digits round to the left of the point, so 25 with -1 gives about 30.
    float f = static_cast<float>(std::pow(10.0, digits));
    double p = static_cast<double>(f * value);
    auto whole = static_cast<std::int64_t>(std::round(p));  // halves away from zero
    return static_cast<float>(whole) / f;
}

// The cast drops the fraction, so a width of 99.9 gives 99.
int Utility::CalculateWidth(const tavelo::engine::SceneObject& trans) {
    return static_cast<int>(tavelo::engine::RelativeWidgetBounds(trans).width);
}

int Utility::CalculateHeight(const tavelo::engine::SceneObject& trans) {
    return static_cast<int>(tavelo::engine::RelativeWidgetBounds(trans).height);
}

void Utility::DrawCycle(tavelo::engine::Vector3 origin, float radius, int iSection) {
    // Fewer than three sections make no polygon, and returning here also keeps zero out of the
    // division below.
    if (iSection < 3) {
        return;
    }
    const float step = 6.2831855f / static_cast<float>(iSection);
    std::vector<tavelo::engine::Vector3> points;
    points.reserve(static_cast<std::size_t>(iSection));
    for (int i = 0; i < iSection; ++i) {
        float angle = step * static_cast<float>(i);
        // The outline lies flat at the origin's height, since only x and z vary. Four sections put
        // points at 0, 90, 180 and 270 degrees.
        points.push_back(
            {origin.x + std::cos(angle) * radius, origin.y, origin.z + std::sin(angle) * radius});
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The remainder joins the last point back to the first and closes the outline.
        tavelo::engine::DrawDebugLine(points[i], points[(i + 1) % points.size()]);
    }
}

void Utility::StartLocation() { tavelo::engine::LocationService::Start(10.0f, 10.0f); }

void Utility::StopLocation() { tavelo::engine::LocationService::Stop(); }

void Utility::PrintLine(const std::string& line) {
    // Only a missing panel drops the line silently; a panel without its label makes this throw
    // std::logic_error.
    if (tavelo::OstrelDebug* panel = tavelo::OstrelDebug::Instance()) {
        panel->Print(line);
    }
}

}  // namespace qx
