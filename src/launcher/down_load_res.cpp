/*
 * Converts a record to and from its line of text; reading cuts the whole line at spaces first,
 * then assigns by position, so a piece's place alone decides its field.
 */
#include "launcher/down_load_res.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/log.h"

namespace tavelo {
namespace {

// Gives at least one piece, even for an empty line, so the caller can take the first unchecked;
// adjacent spaces yield an empty piece: "a  b" gives "a", "" and "b".
std::vector<std::string> SplitAtSpaces(const std::string& line) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at = line.find(' '); at != std::string::npos; at = line.find(' ', start)) {
        pieces.push_back(line.substr(start, at - start));
        start = at + 1;
    }
    pieces.push_back(line.substr(start));
    return pieces;
}

}  // namespace

void DownLoadRes::SetProperties(const std::string& TextLine) {
    const std::vector<std::string> pieces = SplitAtSpaces(TextLine);
    m_PathFile = pieces[0];
    if (pieces.size() > 1) {
        m_PrefabName = pieces[1];
    }
    try {
        if (pieces.size() > 2) {
            m_Version = static_cast<std::int32_t>(
                ParseInteger(pieces[2], std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max()));
        }
        if (pieces.size() > 3) {
            m_Crc = pieces[3];
        }
        if (pieces.size() < 4) {
            engine::Log::Error("Load Data Error!");
            return;
        }
        // Six or more pieces leave the size as it was, without a log line.
        if (pieces.size() == 5) {
            m_Size = ParseInteger(pieces[4], std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max());
        }
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("Load Data Error! ") + e.what());
    }
}

// Nothing is escaped: a path "a b" would read back as path "a" and name "b".
std::string DownLoadRes::GetLineText() const {
    return m_PathFile + " " + m_PrefabName + " " + std::to_string(m_Version) + " " + m_Crc + " " +
           std::to_string(m_Size);
}

}  // namespace tavelo
