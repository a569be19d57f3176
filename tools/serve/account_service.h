#pragma once
// The account server of `tavelo serve`: accounts by mobile number and visitor accounts, one-time
// verification codes, security questions, and the in-process SDK's enciphered entry. DevServer
// routes the hosts to it; every operation takes the request's body and gives the reply's JSON
// text, with the status under "rs" as one of SDKConstValue's decimal texts.
//
// Accounts live in one SQLite file, made with its schema on first use and readable by its owner
// alone. Passwords (the client's MD5 hex of them) and security answers are kept only as
// Argon2id hashes (libsodium's crypto_pwhash_str at its interactive limits, plenty for a
// development server), tokens only as BLAKE2b digests; uid, token and verification codes come
// from libsodium's random source. Verification codes are kept in memory (a restart forgets them)
// and announced as one line, the code being the only secret ever printed.
//
// Threads: every operation may be called from any number of threads at once. The database and
// the pending codes are touched under one lock; the slow hashes run outside it, on a pool of
// their own with a bounded queue, so that a flood of account requests holds no more connection
// threads than that queue has places. Each client address and each mobile number is held to
// limits over time (code requests, wrong tries, hashes, new visitors: see account_service.cpp),
// answered with "rs" "-40099" (too many errors) once reached.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavelo/config.h"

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
        // Threads that hash, and how many hashes may wait for one. Argon2id takes 64 MiB a
        // hash, so four workers keep the service's hashing memory at 256 MiB. No workers:
        // every request that needs a hash is answered Busy (for tests).
        std::size_t hashWorkers = 4;
        std::size_t hashQueue = 16;
    };

    // Thrown by an operation that needs a slow hash when the hashing queue is full: nothing
    // was changed, and the client should try again in a moment.
    struct Busy : std::exception {
        const char* what() const noexcept override { return "the account service is busy"; }
    };

    // `databasePath` is opened on the first request that needs it. Throws std::invalid_argument
    // when a fixed code is not six digits, and std::runtime_error when libsodium cannot start.
    AccountService(std::string databasePath, const engine::Config::Sdk& sdk, Options options);
    ~AccountService();
    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    // `clientAddress` is the address of the client that sent the request, by which it is held
    // to its limits.
    //
    // The in-process entry: a form body "c" (the request's JSON text enciphered) and "ek" (its
    // key). The reply is {"c", "ek"} under a fresh key; a body that does not decipher to a JSON
    // object, or names no known "fnName", gets "rs" "-40099" and changes nothing.
    std::string Platform(std::string_view formBody, const std::string& clientAddress);
    // {"rs": "20001", "ip": `clientAddress`}.
    std::string GetIp(std::string_view clientAddress);
    // Body {"token", "questions": [{"question", "answer"}, ...]}: replaces the account's
    // questions.
    std::string SetQuestions(std::string_view body, const std::string& clientAddress);
    // Body {"token", "password"}: the account's question texts in order, as
    // {"rs", "answers": [{"question"}, ...]}; the answers themselves are not kept to be given.
    std::string GetAnswer(std::string_view body, const std::string& clientAddress);

    // A storage failure (the database cannot be opened or written) is thrown as
    // std::runtime_error by every operation; the request then changes nothing. "databasePath"
    // ":memory:" keeps the accounts in memory.

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavelo::tools
