#pragma once
// DownLoadRes: one line of a download-resource table, offered to the game logic: path, name,
// version, checksum and size, separated by single spaces.
#include <cstdint>
#include <string>

#include "launcher/base_property.h"

namespace tavelo {

class DownLoadRes : public BaseProperty {
public:
    DownLoadRes() = default;
    DownLoadRes(std::string _path, std::string _name, std::int32_t _ver, std::string _crc,
                std::int64_t _size)
        : m_PathFile(std::move(_path)),
          m_PrefabName(std::move(_name)),
          m_Version(_ver),
          m_Crc(std::move(_crc)),
          m_Size(_size) {}

    // Reads the fields in order; a fault is logged ("Load Data Error!") and ends the reading,
    // and the fields read before it keep their new values. The size is read only from a line
    // of exactly five fields.
    void SetProperties(const std::string& TextLine) override;

    // The five fields joined by single spaces, the form SetProperties reads.
    std::string GetLineText() const;
    std::string GetResDir() const { return m_PathFile; }

    std::string m_PathFile;
    std::string m_PrefabName;
    std::int32_t m_Version = 0;
    std::string m_Crc;  // stored as read
    std::int64_t m_Size = 0;
};

}  // namespace tavelo
