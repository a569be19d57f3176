#pragma once
// SDKConstValue: the account platform's shared table: the key of the status in account-server
// replies, the status codes as decimal texts, this build's platform name, and the settable
// domain suffix of the request kit's base address.
#include <string>

namespace tavelo {

class SDKConstValue {
public:
    static std::string platformName() { return "android_quiver"; }

    static inline std::string z_rs = "rs";
    static inline std::string z_succ = "20001";
    static inline std::string z_conferred_login = "-99999";
    static inline std::string z_register_over_count = "-99998";
    static inline std::string z_mobile_use_error = "-40001";
    static inline std::string z_message_close = "-40002";
    static inline std::string z_register_faild = "-40006";
    static inline std::string z_login_info_faild = "-40007";
    static inline std::string z_login_with_no_persion = "-40008";
    static inline std::string z_login_with_error_pwd = "-40009";
    static inline std::string z_bind_by_other = "-40010";
    static inline std::string z_bind_faild = "-40011";
    static inline std::string z_visitor_create_faild = "-40012";
    static inline std::string z_visitor_login_faild = "-40013";
    static inline std::string z_visitor_bind_by_other = "-40014";
    static inline std::string z_vaild_open_ui = "-40031";
    static inline std::string z_vaild_come_again = "-40032";
    static inline std::string z_vaild_succ = "-40033";
    static inline std::string z_vaild_faild = "-40034";
    static inline std::string z_vaild_faild_over = "-40035";
    static inline std::string z_weihu = "-10086";
    static inline std::string z_error_over = "-40099";
    // Empty until the game logic sets it.
    static inline std::string domain;

    // Back to the values at load (test fixtures).
    static void Reset() { domain.clear(); }
};

}  // namespace tavelo
