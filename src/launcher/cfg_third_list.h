#pragma once
// CFG_ThirdList: a configuration record offered to the game logic as plain fields; it has no
// line parser of its own.
#include <cstdint>
#include <string>

namespace tavelo {

struct CFG_ThirdList {
    std::string strID;
    std::string strName;
    std::string strPrice;
    std::string strDiamond;
    std::int32_t iBonus = 0;
    std::int32_t iWays = 0;
    std::int32_t ItemID = 0;
    bool bPersonal = false;
    bool bClub = false;
    std::int32_t iUstdBonus = 0;
};

}  // namespace tavelo
