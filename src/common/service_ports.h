#pragma once
// The service port tables, one per server environment (production, test, debug, pre-release).
// The native side turns a port into the address of that service. The GAME row follows no
// pattern of its own: 6666, 7008, 7777, 8888.
#include <cstdint>

namespace tavelo {

enum class enServerPort : std::int32_t {
    NUVA = 90,
    NUVA_PAY = 91,
    NUVA_CARD = 92,
    HH = 93,
    HH_SHARE = 94,
    GM = 95,
    AS = 96,
    BOSS = 97,
    GAME = 6666,
};

enum class enTestServerPort : std::int32_t {
    NUVA_TEST = 8090,
    NUVA_PAY_TEST = 8091,
    NUVA_CARD_TEST = 8092,
    HH_TEST = 8093,
    HH_SHARE_TEST = 8094,
    GM_TEST = 8095,
    AS_TEST = 8096,
    BOSS_TEST = 8097,
    GAME_TEST = 7008,
};

enum class enDebugServerPort : std::int32_t {
    NUVA_DEBUG = 6090,
    NUVA_PAY_DEBUG = 6091,
    NUVA_CARD_DEBUG = 6092,
    HH_DEBUG = 6093,
    HH_SHARE_DEBUG = 6094,
    GM_DEBUG = 6095,
    AS_DEBUG = 6096,
    BOSS_DEBUG = 6097,
    GAME_DEBUG = 7777,
};

enum class enPreServerPort : std::int32_t {
    NUVA_PRE = 7090,
    NUVA_PAY_PRE = 7091,
    NUVA_CARD_PRE = 7092,
    HH_PRE = 7093,
    HH_SHARE_PRE = 7094,
    GM_PRE = 7095,
    AS_PRE = 7096,
    BOSS_PRE = 7097,
    GAME_PRE = 8888,
};

}  // namespace tavelo
