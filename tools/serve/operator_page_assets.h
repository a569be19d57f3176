#pragma once
// The operator page's style sheet and script, served by the binary itself so that the page
// needs nothing from elsewhere.
#include <string_view>

namespace tavelo::tools {

extern const std::string_view kOperatorPageCss;
extern const std::string_view kOperatorPageIcon;
// Polls the page's JSON views and redraws them in place (see operator_page.h).
extern const std::string_view kOperatorPageJs;

}  // namespace tavelo::tools
