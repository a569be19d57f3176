#pragma once
// SDKConstValue: the account platform's shared table: the key of the status in account-server
// replies, the status codes as decimal texts, this build's platform name, and the settable
// domain suffix of the request kit's base address (kept by the kit).
#include <string>

#include "requestkit/app_config.h"

namespace tavelo {

// The values of SDKConstValue at load, in one place, so that its Reset puts back every one.
struct SDKConstValueDefaults {
    std::string z_rs = "rs";
    std::string z_succ = "20001";
    std::string z_conferred_login = "-99999";
    std::string z_register_over_count = "-99998";
    std::string z_mobile_use_error = "-40001";
    std::string z_message_close = "-40002";
    std::string z_register_faild = "-40006";
    std::string z_login_info_faild = "-40007";
    std::string z_login_with_no_persion = "-40008";
    std::string z_login_with_error_pwd = "-40009";
    std::string z_bind_by_other = "-40010";
    std::string z_bind_faild = "-40011";
    std::string z_visitor_create_faild = "-40012";
    std::string z_visitor_login_faild = "-40013";
    std::string z_visitor_bind_by_other = "-40014";
    std::string z_vaild_open_ui = "-40031";
    std::string z_vaild_come_again = "-40032";
    std::string z_vaild_succ = "-40033";
    std::string z_vaild_faild = "-40034";
    std::string z_vaild_faild_over = "-40035";
    std::string z_weihu = "-10086";
    std::string z_error_over = "-40099";
};

class SDKConstValue {
    static inline SDKConstValueDefaults values_;

public:
    static std::string platformName() { return "android_quiver"; }

    static inline std::string& z_rs = values_.z_rs;
    static inline std::string& z_succ = values_.z_succ;
    static inline std::string& z_conferred_login = values_.z_conferred_login;
    static inline std::string& z_register_over_count = values_.z_register_over_count;
    static inline std::string& z_mobile_use_error = values_.z_mobile_use_error;
    static inline std::string& z_message_close = values_.z_message_close;
    static inline std::string& z_register_faild = values_.z_register_faild;
    static inline std::string& z_login_info_faild = values_.z_login_info_faild;
    static inline std::string& z_login_with_no_persion = values_.z_login_with_no_persion;
    static inline std::string& z_login_with_error_pwd = values_.z_login_with_error_pwd;
    static inline std::string& z_bind_by_other = values_.z_bind_by_other;
    static inline std::string& z_bind_faild = values_.z_bind_faild;
    static inline std::string& z_visitor_create_faild = values_.z_visitor_create_faild;
    static inline std::string& z_visitor_login_faild = values_.z_visitor_login_faild;
    static inline std::string& z_visitor_bind_by_other = values_.z_visitor_bind_by_other;
    static inline std::string& z_vaild_open_ui = values_.z_vaild_open_ui;
    static inline std::string& z_vaild_come_again = values_.z_vaild_come_again;
    static inline std::string& z_vaild_succ = values_.z_vaild_succ;
    static inline std::string& z_vaild_faild = values_.z_vaild_faild;
    static inline std::string& z_vaild_faild_over = values_.z_vaild_faild_over;
    static inline std::string& z_weihu = values_.z_weihu;
    static inline std::string& z_error_over = values_.z_error_over;
    // The request kit's domain suffix: the kit keeps it, below this table, and reads it there.
    static inline std::string& domain = duvosdk::Plexa::AppConfig::domain;

    // Back to the values at load (test fixtures).
    static void Reset() {
        values_ = SDKConstValueDefaults{};
        domain.clear();
    }
};

}  // namespace tavelo
