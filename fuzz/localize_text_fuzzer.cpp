// Lines of a localisation table, each read into a fresh record as the launcher reads them.
#include <string>

#include "common/text.h"
#include "fuzz_targets.h"
#include "launcher/localize_text_property.h"

namespace tavelo::fuzz {

void LocalizeText(std::string_view input) {
    for (std::string_view line : SplitLines(input)) {
        LocalizeTextProperty record;
        record.SetProperties(std::string(line));
    }
}

}  // namespace tavelo::fuzz
