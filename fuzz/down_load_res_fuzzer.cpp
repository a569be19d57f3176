// Lines of a download-resource table: each reads into a record whose line text reads back into
// the same record.
#include <string>

#include "common/text.h"
#include "fuzz_targets.h"
#include "launcher/down_load_res.h"

namespace tavelo::fuzz {

void DownLoadRes(std::string_view input) {
    for (std::string_view line : SplitLines(input)) {
        tavelo::DownLoadRes record;
        record.SetProperties(std::string(line));
        tavelo::DownLoadRes again;
        again.SetProperties(record.GetLineText());
        Require(again.m_PathFile == record.m_PathFile &&
                    again.m_PrefabName == record.m_PrefabName &&
                    again.m_Version == record.m_Version && again.m_Crc == record.m_Crc &&
                    again.m_Size == record.m_Size,
                "DownLoadRes: the line text does not read back into the same record");
    }
}

}  // namespace tavelo::fuzz
