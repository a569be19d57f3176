#pragma once
// IPush: what receives the device's push identity.
#include <string>

namespace duvosdk::Plexa {

class IPush {
public:
    virtual ~IPush() = default;
    virtual void ReciveUid(const std::string& uid) = 0;
    virtual void RecuveClientId(const std::string& clientId) = 0;
};

}  // namespace duvosdk::Plexa
