#pragma once
// The account server of `tavelo serve`: accounts by mobile number and visitor accounts, one-time
// verification codes, security questions, and the in-process SDK's enciphered entry. DevServer
// routes the hosts to it; every operation takes the request's body and gives the reply's JSON
// text, with the status under "rs" as one of SDKConstValue's decimal texts.
//
// Accounts live in one SQLite file, made with its schema on first use. Passwords (the client's
// MD5 hex of them) and security answers are kept only as Argon2id hashes (libsodium's
// crypto_pwhash_str at its interactive limits, plenty for a development server), tokens only as
// BLAKE2b digests; uid, token and verification codes come from libsodium's random source.
// Verification codes are kept in memory (a restart forgets them) and announced as one line, the
// code being the only secret ever printed. One request is served at a time, so two
// registrations of one number cannot race and no more than one slow hash runs at once.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/config.h"

namespace tavelo::tools {

class AccountService {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Options {
        // Six digits that every verification code is, for demos and tests; unset: random codes.
        std::optional<std::string> fixedCode;
        // Where a new code is announced, as one line; by default the standard error.
        std::function<void(std::string_view line)> announce;
        // The clock of the codes' five minutes; by default the steady clock.
        std::function<TimePoint()> now;
        std::size_t hashWorkers = 2;
        std::size_t hashQueue = 8;
    };

    // `databasePath` is opened on the first request that needs it. Throws std::invalid_argument
    // when a fixed code is not six digits, and std::runtime_error when libsodium cannot start.
    AccountService(std::string databasePath, const engine::Config::Sdk& sdk, Options options);
    ~AccountService();
    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    // The in-process entry: a form body "c" (the request's JSON text enciphered) and "ek" (its
    // key). The reply is {"c", "ek"} under a fresh key; a body that does not decipher to a JSON
    // object, or names no known "fnName", gets "rs" "-40099" and changes nothing.
    std::string Platform(std::string_view formBody);
    // {"rs": "20001", "ip": `clientAddress`}.
    std::string GetIp(std::string_view clientAddress);
    // Body {"token", "questions": [{"question", "answer"}, ...]}: replaces the account's
    // questions.
    std::string SetQuestions(std::string_view body);
    // Body {"token", "password"}: the account's question texts in order, as
    // {"rs", "answers": [{"question"}, ...]}; the answers themselves are not kept to be given.
    std::string GetAnswer(std::string_view body);

    // A storage failure (the database cannot be opened or written) is thrown as
    // std::runtime_error by every operation; the request then changes nothing.

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavelo::tools
