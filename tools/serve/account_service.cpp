#include "tools/serve/account_service.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "common/service_ports.h"
#include "common/utility.h"
#include "engine/json_text.h"
#include "sdk/nuva_http.h"
#include "sdk/sdk_const_value.h"
#include "sdk/sdk_envelopes.h"
#include "tools/serve/form_fields.h"
#include "tools/serve/hash_pool.h"
#include "tools/serve/rate_limiter.h"

namespace tavelo::tools {
namespace {

using Json = nlohmann::ordered_json;

using namespace std::chrono_literals;

constexpr std::chrono::minutes kCodeLifetime{5};
constexpr int kCodeTries = 3;
// Codes pending at once, all numbers together; each client's share is bounded by its code
// requests (no more than kCodesPerAddress within a code's lifetime).
constexpr std::size_t kMaxPendingCodes = 100'000;

// What one mobile number and one client address may cost over time. A limit reached is
// answered "-40099" (too many errors) until its window has passed.
struct Limit {
    std::size_t count;
    std::chrono::seconds window;
};
// Each code is a text message on a real server: few per number, and few per client.
constexpr Limit kCodesPerNumber{5, 1h};
constexpr Limit kCodesPerAddress{10, 1h};
// Three tries per code would give fresh tries with every code asked for; these bound the
// guesses at a number's codes in all, wherever they come from.
constexpr Limit kWrongCodesPerNumber{10, 1h};
// Wrong codes and wrong passwords of one client. Passwords are not limited per number: that
// would let anyone lock a player out by guessing at the player's number.
constexpr Limit kWrongTriesPerAddress{10, 10min};
// Slow hashes of one client (logins, registrations, password changes, each security answer):
// enough for a player's registration and ten security answers in a minute, and low enough that
// a hundred clients at their limit use less than the hashing pool can do, so that a player's
// login still finds room.
constexpr Limit kHashesPerAddress{20, 1min};
constexpr Limit kVisitorsPerAddress{20, 1h};
// Not a limit: how often a client asked for a hash lately, refused ones included, which orders
// the hashing queue, so that a client that asks again and again waits behind one that asks once.
constexpr Limit kHashRequestsCounted{std::numeric_limits<std::size_t>::max(), 1min};
constexpr std::size_t kMaxSecret = 128;  // a password's or an answer's MD5 hex, and a token
constexpr std::size_t kMaxText = 256;    // a visitor's key, an e-mail address, a question
constexpr std::size_t kMaxQuestions = 10;
// What a login tells the client about the game service: the development server's one server,
// on the service host and the production game port.
constexpr const char* kServerId = "1";

void StartSodium() {
    static const int started = sodium_init();
    if (started < 0) {
        throw std::runtime_error("libsodium cannot start");
    }
}

bool IsDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Json Status(const std::string& code) { return Json{{SDKConstValue::z_rs, code}}; }

std::string Dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A text member of at most `max` bytes; absent, another type, empty or longer is none.
std::optional<std::string> TextOf(const Json& request, const char* key, std::size_t max) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_string()) {
        return std::nullopt;
    }
    const std::string& text = it->get_ref<const std::string&>();
    if (text.empty() || text.size() > max) {
        return std::nullopt;
    }
    return text;
}

// A mobile number: 5 to 20 decimal digits.
std::optional<std::string> MobileOf(const Json& request) {
    std::optional<std::string> mobile = TextOf(request, "mobileNum", 20);
    if (!mobile || mobile->size() < 5 || !IsDigits(*mobile)) {
        return std::nullopt;
    }
    return mobile;
}

// A decimal 32-bit key with an optional sign, as the client writes it.
std::optional<int> KeyOf(std::string_view text) {
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) {
        text.remove_prefix(1);
    }
    int key = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), key);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return key;
}

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

std::string RandomDigits(std::size_t count) {
    std::string digits;
    for (std::size_t i = 0; i < count; ++i) {
        digits.push_back(static_cast<char>('0' + randombytes_uniform(10)));
    }
    return digits;
}

// Tokens are kept as digests, so that the file does not hold a session in the clear.
std::string TokenDigest(std::string_view token) {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string SlowHash(std::string_view secret) {
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, secret.data(), secret.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("out of memory for a password hash");
    }
    return hash;
}

bool Verifies(const std::string& hash, std::string_view secret) {
    return crypto_pwhash_str_verify(hash.c_str(), secret.data(), secret.size()) == 0;
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            Fail();
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds the texts to ?1, ?2, ... in order; a null binds SQL NULL.
    Statement& Bind(std::initializer_list<const std::string*> texts) {
        int index = 1;
        for (const std::string* text : texts) {
            const int rc = text == nullptr ? sqlite3_bind_null(stmt_, index)
                                           : sqlite3_bind_text(stmt_, index, text->data(),
                                                               static_cast<int>(text->size()),
                                                               SQLITE_TRANSIENT);
            if (rc != SQLITE_OK) {
                Fail();
            }
            ++index;
        }
        return *this;
    }
    Statement& BindInt(int index, std::int64_t value) {
        if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
            Fail();
        }
        return *this;
    }
    // True while a row is available.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            Fail();
        }
        return false;
    }
    // Runs a statement that returns no rows; false when it broke a UNIQUE constraint.
    bool Run() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) {
            return false;
        }
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
            Fail();
        }
        return true;
    }
    std::optional<std::string> Column(int index) {
        if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) {
            return std::nullopt;
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
    }

private:
    [[noreturn]] void Fail() {
        throw std::runtime_error(std::string("account database: ") + sqlite3_errmsg(db_));
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS accounts (
    uid TEXT PRIMARY KEY,
    mobile TEXT UNIQUE,   -- null for a visitor
    td TEXT UNIQUE,       -- the visitor's key, null for a mobile account
    password TEXT,        -- Argon2id of the client's password digest; null for a visitor
    email TEXT NOT NULL,
    token TEXT,           -- BLAKE2b of the latest token
    created INTEGER       -- Unix seconds of the registration (null in files older than it)
);
CREATE INDEX IF NOT EXISTS accounts_token ON accounts (token);
CREATE TABLE IF NOT EXISTS questions (
    uid TEXT NOT NULL,
    position INTEGER NOT NULL,
    question TEXT NOT NULL,
    answer TEXT NOT NULL, -- Argon2id of the client's answer digest
    PRIMARY KEY (uid, position)
);
)";

struct Account {
    std::string uid;
    std::optional<std::string> password;
    std::string email;
};

struct PendingCode {
    std::string code;
    AccountService::TimePoint expires;
    int wrongTries = 0;
};

RateLimiter Limiter(const Limit& limit) { return RateLimiter(limit.count, limit.window); }

// The database file and its companions, readable by their owner alone; SQLite gives the -wal
// and -shm files it makes the mode of the database file.
void MakePrivate(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(error));
    }
    ::close(fd);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        ::chmod((path + suffix).c_str(), 0600);  // left by an earlier server, if there
    }
}

}  // namespace

struct AccountService::Impl {
    explicit Impl(const Options& given) : pool(given.hashWorkers, given.hashQueue) {}
    ~Impl() { sqlite3_close(db); }

    std::string databasePath;
    engine::Config::Sdk sdk;
    qx::sdk::NUVAHttp cipher{sdk};
    Options options;
    HashPool pool;

    RateLimiter codesPerNumber = Limiter(kCodesPerNumber);
    RateLimiter codesPerAddress = Limiter(kCodesPerAddress);
    RateLimiter wrongCodesPerNumber = Limiter(kWrongCodesPerNumber);
    RateLimiter wrongTriesPerAddress = Limiter(kWrongTriesPerAddress);
    RateLimiter hashesPerAddress = Limiter(kHashesPerAddress);
    RateLimiter hashRequests = Limiter(kHashRequestsCounted);
    RateLimiter visitorsPerAddress = Limiter(kVisitorsPerAddress);

    std::mutex mutex;  // the database and the pending codes
    sqlite3* db = nullptr;
    std::unordered_map<std::string, PendingCode> codes;  // by mobile number
    // The numbers in the order their codes expire (all live as long), to drop expired codes
    // without a scan; a code replaced meanwhile leaves an entry that finds it unexpired.
    std::deque<std::pair<TimePoint, std::string>> expiries;

    std::once_flag dummyOnce;
    std::string dummyHash;

    sqlite3* Db();
    void Exec(const char* sql);

    std::optional<Json> Decipher(std::string_view formBody) const;
    std::string Encipher(const Json& reply) const;
    Json Dispatch(const Json& request, const std::string& address);

    Json Login(const Json& request, const std::string& address);
    Json VisitorLogin(const Json& request, const std::string& address);
    Json Register(const Json& request, const std::string& address);
    Json SendCode(const Json& request, const std::string& address);
    Json CheckCode(const Json& request, const std::string& address);
    Json ChangePassword(const Json& request, const std::string& address);

    bool Hash(const std::string& address, const std::function<void()>& job);
    std::optional<bool> Verify(const std::string& address, const std::optional<std::string>& hash,
                               const std::string& secret);
    void DropExpiredCodes(TimePoint now);
    bool TriesLeft(const std::string& mobile, const std::string& address);
    std::optional<std::string> CodeFailure(const std::string& mobile, const Json& request,
                                           const std::string& address);
    void UseCode(const std::string& mobile, const std::string& code);
    std::optional<Account> AccountBy(const char* column, const std::string& value);
    std::optional<Account> AccountByToken(const Json& request);
    std::optional<std::string> CreateAccount(const std::string* mobile, const std::string* td,
                                             const std::string* password, const std::string& email);
    Json LoggedIn(const Account& account);
};

sqlite3* AccountService::Impl::Db() {
    if (db != nullptr) {
        return db;
    }
    if (databasePath != ":memory:") {
        MakePrivate(databasePath);
    }
    if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        const std::string problem = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        db = nullptr;
        throw std::runtime_error("cannot open " + databasePath + ": " + problem);
    }
    try {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, 5000);
        // NORMAL: in WAL mode a crash of the server loses nothing and a power loss at most the
        // last logins, and a login costs no flush, which a flood of them would wait on.
        Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
        Exec(kSchema);
        if (!Statement(db, "SELECT 1 FROM pragma_table_info('accounts') WHERE name = 'created'")
                 .Step()) {
            Exec("ALTER TABLE accounts ADD COLUMN created INTEGER");
        }
    } catch (...) {
        sqlite3_close(db);
        db = nullptr;
        throw;
    }
    return db;
}

void AccountService::Impl::Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string problem = error != nullptr ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw std::runtime_error("account database: " + problem);
    }
}

std::optional<Json> AccountService::Impl::Decipher(std::string_view formBody) const {
    const std::vector<FormField> fields = FormFields(formBody);
    const std::string* c = FindField(fields, "c");
    const std::string* ekText = FindField(fields, "ek");
    const std::optional<int> ek = ekText ? KeyOf(*ekText) : std::nullopt;
    if (c == nullptr || !ek) {
        return std::nullopt;
    }
    const std::string text = qx::Utf16ToUtf8(cipher.Encrypt(qx::Utf8ToUtf16(*c), *ek));
    Json request = tavelo::engine::ParseJson<Json>(text);
    if (!request.is_object()) {
        return std::nullopt;
    }
    return request;
}

std::string AccountService::Impl::Encipher(const Json& reply) const {
    const auto key = static_cast<std::int32_t>(randombytes_random());
    const std::string c = qx::Utf16ToUtf8(cipher.Encrypt(qx::Utf8ToUtf16(Dump(reply)), key));
    return Dump(Json{{"c", c}, {"ek", std::to_string(key)}});
}

Json AccountService::Impl::Dispatch(const Json& request, const std::string& address) {
    namespace envelopes = qx::sdk::envelopes;
    using Handler = Json (Impl::*)(const Json&, const std::string&);
    static const std::map<std::string, Handler> kHandlers = {
        {envelopes::sLogin.fnName, &Impl::Login},
        {envelopes::visitorLogin.fnName, &Impl::VisitorLogin},
        {envelopes::sRregisterByMobileNums.fnName, &Impl::Register},
        {envelopes::sGetVaildNum.fnName, &Impl::SendCode},
        {envelopes::sVaildNum.fnName, &Impl::CheckCode},
        {envelopes::sUpdateMima.fnName, &Impl::ChangePassword},
    };
    const std::optional<std::string> name = TextOf(request, "fnName", kMaxText);
    const auto handler = name ? kHandlers.find(*name) : kHandlers.end();
    if (handler == kHandlers.end()) {
        return Status(SDKConstValue::z_error_over);
    }
    return (this->*handler->second)(request, address);
}

Json AccountService::Impl::Login(const Json& request, const std::string& address) {
    const std::optional<std::string> mobile = MobileOf(request);
    const std::optional<std::string> password = TextOf(request, "password", kMaxSecret);
    if (!mobile || !password) {
        return Status(SDKConstValue::z_login_info_faild);
    }
    // The limits keep their own locks: a refused request never waits for the database.
    if (!wrongTriesPerAddress.Allows(address, options.now())) {
        return Status(SDKConstValue::z_error_over);
    }
    std::optional<Account> account;
    {
        std::lock_guard lock(mutex);
        account = AccountBy("mobile", *mobile);
    }
    // An unknown number costs the hash of a wrong password, so that the time of the answer
    // does not tell which numbers are registered.
    const std::optional<bool> right =
        Verify(address, account ? account->password : std::nullopt, *password);
    if (!right) {
        return Status(SDKConstValue::z_error_over);
    }
    std::lock_guard lock(mutex);
    if (!*right) {
        wrongTriesPerAddress.Take(address, options.now());
        return Status(account ? SDKConstValue::z_login_with_error_pwd
                              : SDKConstValue::z_login_with_no_persion);
    }
    return LoggedIn(*account);
}

// A visitor comes back to the account of its key; without a key (or with an empty one) it is a
// new visitor every time.
Json AccountService::Impl::VisitorLogin(const Json& request, const std::string& address) {
    std::optional<std::string> td;
    if (const auto it = request.find("td"); it != request.end() && *it != "") {
        td = TextOf(request, "td", kMaxText);
        if (!td) {
            return Status(SDKConstValue::z_visitor_login_faild);
        }
    }
    if (!td && !visitorsPerAddress.Allows(address, options.now())) {
        return Status(SDKConstValue::z_error_over);
    }
    std::lock_guard lock(mutex);
    std::optional<Account> account = td ? AccountBy("td", *td) : std::nullopt;
    if (!account) {
        if (!visitorsPerAddress.Take(address, options.now())) {
            return Status(SDKConstValue::z_error_over);
        }
        std::optional<std::string> uid = CreateAccount(nullptr, td ? &*td : nullptr, nullptr, "");
        if (!uid) {
            throw std::runtime_error("account database: the visitor was made meanwhile");
        }
        account = Account{*uid, {}, ""};
    }
    return LoggedIn(*account);
}

// The code is checked before anything is said of the number, so that registering tells no
// stranger whether a number has an account.
Json AccountService::Impl::Register(const Json& request, const std::string& address) {
    const std::optional<std::string> mobile = MobileOf(request);
    const std::optional<std::string> password = TextOf(request, "password", kMaxSecret);
    std::string email;
    if (const auto it = request.find("email"); it != request.end() && *it != "") {
        std::optional<std::string> text = TextOf(request, "email", kMaxText);
        if (!text) {
            return Status(SDKConstValue::z_register_faild);
        }
        email = *text;
    }
    if (!mobile || !password) {
        return Status(SDKConstValue::z_register_faild);
    }
    if (!TriesLeft(*mobile, address)) {
        return Status(SDKConstValue::z_error_over);
    }
    {
        std::lock_guard lock(mutex);
        if (std::optional<std::string> failure = CodeFailure(*mobile, request, address)) {
            return Status(*failure);
        }
        if (AccountBy("mobile", *mobile)) {
            return Status(SDKConstValue::z_mobile_use_error);
        }
    }
    std::string hash;
    if (!Hash(address, [&] { hash = SlowHash(*password); })) {
        return Status(SDKConstValue::z_error_over);
    }
    std::lock_guard lock(mutex);
    const std::optional<std::string> uid = CreateAccount(&*mobile, nullptr, &hash, email);
    if (!uid) {  // another registration of the number was quicker
        return Status(SDKConstValue::z_mobile_use_error);
    }
    UseCode(*mobile, *TextOf(request, "vnum", 6));
    return LoggedIn(Account{*uid, hash, email});
}

Json AccountService::Impl::SendCode(const Json& request, const std::string& address) {
    const std::optional<std::string> mobile = MobileOf(request);
    if (!mobile) {
        return Status(SDKConstValue::z_mobile_use_error);
    }
    const TimePoint now = options.now();
    // The client first, so that a client over its limit spends none of the number's.
    if (!codesPerAddress.Take(address, now) || !codesPerNumber.Take(*mobile, now)) {
        return Status(SDKConstValue::z_error_over);
    }
    std::lock_guard lock(mutex);
    DropExpiredCodes(now);
    const auto pending = codes.find(*mobile);
    if (pending == codes.end() && codes.size() >= kMaxPendingCodes) {
        return Status(SDKConstValue::z_error_over);
    }
    // A new code replaces the number's pending one and keeps its wrong tries, so that asking
    // again gives no fresh guesses.
    const int tries = pending != codes.end() ? pending->second.wrongTries : 0;
    const std::string code = options.fixedCode.value_or(RandomDigits(6));
    codes[*mobile] = PendingCode{code, now + kCodeLifetime, tries};
    expiries.emplace_back(now + kCodeLifetime, *mobile);
    options.announce("tavelo serve: verification code for " + *mobile + ": " + code);
    return Status(SDKConstValue::z_succ);
}

// Checks the code and leaves it pending, so that the client may check it before it registers or
// changes the password with it.
Json AccountService::Impl::CheckCode(const Json& request, const std::string& address) {
    const std::optional<std::string> mobile = MobileOf(request);
    if (!mobile) {
        return Status(SDKConstValue::z_vaild_faild);
    }
    if (!TriesLeft(*mobile, address)) {
        return Status(SDKConstValue::z_error_over);
    }
    std::lock_guard lock(mutex);
    const std::optional<std::string> failure = CodeFailure(*mobile, request, address);
    return Status(failure.value_or(SDKConstValue::z_succ));
}

// A new password ends every session of the account: whoever held its token before holds
// nothing now.
Json AccountService::Impl::ChangePassword(const Json& request, const std::string& address) {
    const std::optional<std::string> mobile = MobileOf(request);
    const std::optional<std::string> password = TextOf(request, "password", kMaxSecret);
    if (!mobile || !password) {
        return Status(SDKConstValue::z_login_info_faild);
    }
    if (!TriesLeft(*mobile, address)) {
        return Status(SDKConstValue::z_error_over);
    }
    std::optional<Account> account;
    {
        std::lock_guard lock(mutex);
        if (std::optional<std::string> failure = CodeFailure(*mobile, request, address)) {
            return Status(*failure);
        }
        account = AccountBy("mobile", *mobile);
        if (!account) {
            return Status(SDKConstValue::z_login_with_no_persion);
        }
    }
    std::string hash;
    if (!Hash(address, [&] { hash = SlowHash(*password); })) {
        return Status(SDKConstValue::z_error_over);
    }
    std::lock_guard lock(mutex);
    Statement(Db(), "UPDATE accounts SET password = ?1, token = NULL WHERE uid = ?2")
        .Bind({&hash, &account->uid})
        .Run();
    UseCode(*mobile, *TextOf(request, "vnum", 6));
    return Status(SDKConstValue::z_succ);
}

// Runs `job`, one slow hash, on the hashing pool, behind the jobs of clients that asked for
// fewer hashes lately. False when the client has used up its hashes for now; throws Busy when
// the pool has no place for it. Only a hash that ran counts against the client's hashes.
bool AccountService::Impl::Hash(const std::string& address, const std::function<void()>& job) {
    const TimePoint now = options.now();
    if (!hashesPerAddress.Allows(address, now)) {
        return false;
    }
    const std::size_t asked = hashRequests.Used(address, now);
    hashRequests.Take(address, now);
    if (!pool.Run(job, asked)) {
        throw Busy();
    }
    hashesPerAddress.Take(address, now);
    return true;
}

// Whether `secret` matches `hash`; with no hash (no such account, or one without a password)
// it is checked against a hash of something else, at the same cost, and does not match. None
// when the client has used up its hashes; throws Busy as Hash does.
std::optional<bool> AccountService::Impl::Verify(const std::string& address,
                                                 const std::optional<std::string>& hash,
                                                 const std::string& secret) {
    bool right = false;
    if (!Hash(address, [&] {
            std::call_once(dummyOnce, [this] { dummyHash = SlowHash(RandomHex(16)); });
            right = Verifies(hash.value_or(dummyHash), secret) && hash.has_value();
        })) {
        return std::nullopt;
    }
    return right;
}

// Codes expire in the order they were made, so the oldest entries are the only ones to look at.
void AccountService::Impl::DropExpiredCodes(TimePoint now) {
    while (!expiries.empty() && expiries.front().first <= now) {
        const auto pending = codes.find(expiries.front().second);
        if (pending != codes.end() && pending->second.expires <= now) {
            codes.erase(pending);
        }
        expiries.pop_front();
    }
}

// Why the request's "vnum" does not confirm the number's pending code, or none when it does.
// An expired code is gone; the third wrong try ends the code as well, and a new one must be
// asked for. A number or a client over its wrong tries is not checked at all.
std::optional<std::string> AccountService::Impl::CodeFailure(const std::string& mobile,
                                                             const Json& request,
                                                             const std::string& address) {
    const TimePoint now = options.now();
    if (!TriesLeft(mobile, address)) {
        return SDKConstValue::z_error_over;
    }
    DropExpiredCodes(now);
    const auto pending = codes.find(mobile);
    if (pending == codes.end() || pending->second.expires <= now) {
        return SDKConstValue::z_vaild_faild;
    }
    const std::optional<std::string> vnum = TextOf(request, "vnum", 6);
    const std::string& code = pending->second.code;
    if (vnum && vnum->size() == code.size() &&
        sodium_memcmp(vnum->data(), code.data(), code.size()) == 0) {
        return std::nullopt;
    }
    wrongTriesPerAddress.Take(address, now);
    wrongCodesPerNumber.Take(mobile, now);
    if (++pending->second.wrongTries >= kCodeTries) {
        codes.erase(pending);
        return SDKConstValue::z_vaild_faild_over;
    }
    return SDKConstValue::z_vaild_faild;
}

// Whether the number and the client may still try a code; also asked before the lock is taken,
// so that a refused guess never waits for the database.
bool AccountService::Impl::TriesLeft(const std::string& mobile, const std::string& address) {
    const TimePoint now = options.now();
    return wrongTriesPerAddress.Allows(address, now) && wrongCodesPerNumber.Allows(mobile, now);
}

// Ends the number's pending code once it has served, unless a newer one replaced it meanwhile.
void AccountService::Impl::UseCode(const std::string& mobile, const std::string& code) {
    const auto pending = codes.find(mobile);
    if (pending != codes.end() && pending->second.code == code) {
        codes.erase(pending);
    }
}

std::optional<Account> AccountService::Impl::AccountBy(const char* column,
                                                       const std::string& value) {
    // The column is one of ours, never the client's.
    const std::string sql =
        std::string("SELECT uid, password, email FROM accounts WHERE ") + column + " = ?1";
    Statement select(Db(), sql.c_str());
    select.Bind({&value});
    if (!select.Step()) {
        return std::nullopt;
    }
    return Account{*select.Column(0), select.Column(1), select.Column(2).value_or("")};
}

std::optional<Account> AccountService::Impl::AccountByToken(const Json& request) {
    const std::optional<std::string> token = TextOf(request, "token", kMaxSecret);
    if (!token) {
        return std::nullopt;
    }
    return AccountBy("token", TokenDigest(*token));
}

// The new account's uid; none when an account of the number or the visitor key exists.
std::optional<std::string> AccountService::Impl::CreateAccount(const std::string* mobile,
                                                               const std::string* td,
                                                               const std::string* password,
                                                               const std::string& email) {
    // Nine digits, not starting with 0; a clash with an existing uid draws again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string uid = std::to_string(100'000'000 + randombytes_uniform(900'000'000));
        if (Statement(Db(),
                      "INSERT INTO accounts (uid, mobile, td, password, email, created) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, CAST(strftime('%s', 'now') AS INTEGER))")
                .Bind({&uid, mobile, td, password, &email})
                .Run()) {
            return uid;
        }
        if ((mobile && AccountBy("mobile", *mobile)) || (td && AccountBy("td", *td))) {
            return std::nullopt;
        }
    }
    throw std::runtime_error("account database: no free uid");
}

// Every login hands out a fresh token, which replaces the account's previous one.
Json AccountService::Impl::LoggedIn(const Account& account) {
    const std::string token = RandomHex(16);
    const std::string digest = TokenDigest(token);
    Statement(Db(), "UPDATE accounts SET token = ?1 WHERE uid = ?2")
        .Bind({&digest, &account.uid})
        .Run();
    return Json{{SDKConstValue::z_rs, SDKConstValue::z_succ},
                {"uid", account.uid},
                {"token", token},
                {"sid", kServerId},
                {"ip", sdk.service_system},
                {"port", std::to_string(static_cast<int>(enServerPort::GAME))},
                {"email", account.email}};
}

AccountService::AccountService(std::string databasePath, const engine::Config::Sdk& sdk,
                               Options options)
    : impl_((StartSodium(), std::make_unique<Impl>(options))) {
    if (options.fixedCode && (options.fixedCode->size() != 6 || !IsDigits(*options.fixedCode))) {
        throw std::invalid_argument("a fixed verification code is six digits, not \"" +
                                    *options.fixedCode + "\"");
    }
    if (!options.announce) {
        // One write of the whole line, under the stream's lock that the log's lines take too,
        // so that neither cuts into the other.
        options.announce = [](std::string_view line) {
            const std::string text = std::string(line) + "\n";
            std::fwrite(text.data(), 1, text.size(), stderr);
        };
    }
    if (!options.now) {
        options.now = [] { return std::chrono::steady_clock::now(); };
    }
    impl_->databasePath = std::move(databasePath);
    impl_->sdk = sdk;
    impl_->options = std::move(options);
}

AccountService::~AccountService() = default;

std::string AccountService::Platform(std::string_view formBody, const std::string& clientAddress) {
    const std::optional<Json> request = impl_->Decipher(formBody);
    return impl_->Encipher(request ? impl_->Dispatch(*request, clientAddress)
                                   : Status(SDKConstValue::z_error_over));
}

std::string AccountService::GetIp(std::string_view clientAddress) {
    return Dump(Json{{SDKConstValue::z_rs, SDKConstValue::z_succ}, {"ip", clientAddress}});
}

std::string AccountService::SetQuestions(std::string_view body, const std::string& clientAddress) {
    const Json request = tavelo::engine::ParseJson<Json>(body);
    if (!request.is_object()) {
        return Dump(Status(SDKConstValue::z_error_over));
    }
    std::optional<Account> account;
    {
        std::lock_guard lock(impl_->mutex);
        account = impl_->AccountByToken(request);
    }
    if (!account) {
        return Dump(Status(SDKConstValue::z_login_info_faild));
    }
    const auto list = request.find("questions");
    if (list == request.end() || !list->is_array() || list->size() > kMaxQuestions) {
        return Dump(Status(SDKConstValue::z_error_over));
    }
    std::vector<std::pair<std::string, std::string>> questions;
    for (const Json& item : *list) {
        std::optional<std::string> question =
            item.is_object() ? TextOf(item, "question", kMaxText) : std::nullopt;
        std::optional<std::string> answer =
            item.is_object() ? TextOf(item, "answer", kMaxSecret) : std::nullopt;
        if (!question || !answer) {
            return Dump(Status(SDKConstValue::z_error_over));
        }
        questions.emplace_back(std::move(*question), std::move(*answer));
    }
    // One hash at a time, so that a long list holds a worker no longer than a login does.
    if (!impl_->hashesPerAddress.Allows(clientAddress, impl_->options.now(), questions.size())) {
        return Dump(Status(SDKConstValue::z_error_over));
    }
    for (auto& entry : questions) {
        // Not a structured binding: clang before 16 cannot capture one in a lambda.
        std::string& answer = entry.second;
        if (!impl_->Hash(clientAddress, [&] { answer = SlowHash(answer); })) {
            return Dump(Status(SDKConstValue::z_error_over));
        }
    }

    std::lock_guard lock(impl_->mutex);
    // The token may have ended while the answers were hashed.
    const std::optional<Account> still = impl_->AccountByToken(request);
    if (!still || still->uid != account->uid) {
        return Dump(Status(SDKConstValue::z_login_info_faild));
    }
    impl_->Db();
    impl_->Exec("BEGIN IMMEDIATE");
    try {
        Statement(impl_->db, "DELETE FROM questions WHERE uid = ?1").Bind({&account->uid}).Run();
        for (std::size_t i = 0; i < questions.size(); ++i) {
            Statement(impl_->db,
                      "INSERT INTO questions (uid, question, answer, position) "
                      "VALUES (?1, ?2, ?3, ?4)")
                .Bind({&account->uid, &questions[i].first, &questions[i].second})
                .BindInt(4, static_cast<std::int64_t>(i))
                .Run();
        }
        impl_->Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(impl_->db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return Dump(Status(SDKConstValue::z_succ));
}

std::string AccountService::GetAnswer(std::string_view body, const std::string& clientAddress) {
    const Json request = tavelo::engine::ParseJson<Json>(body);
    if (!request.is_object()) {
        return Dump(Status(SDKConstValue::z_error_over));
    }
    if (!impl_->wrongTriesPerAddress.Allows(clientAddress, impl_->options.now())) {
        return Dump(Status(SDKConstValue::z_error_over));
    }
    std::optional<Account> account;
    {
        std::lock_guard lock(impl_->mutex);
        account = impl_->AccountByToken(request);
    }
    if (!account) {
        return Dump(Status(SDKConstValue::z_login_info_faild));
    }
    const std::optional<std::string> password = TextOf(request, "password", kMaxSecret);
    const std::optional<bool> right =
        password ? impl_->Verify(clientAddress, account->password, *password) : false;
    if (!right) {
        return Dump(Status(SDKConstValue::z_error_over));
    }
    if (!*right) {
        impl_->wrongTriesPerAddress.Take(clientAddress, impl_->options.now());
        return Dump(Status(SDKConstValue::z_login_with_error_pwd));
    }
    std::lock_guard lock(impl_->mutex);
    Json answers = Json::array();
    Statement select(impl_->Db(),
                     "SELECT question FROM questions WHERE uid = ?1 ORDER BY position");
    select.Bind({&account->uid});
    while (select.Step()) {
        answers.push_back(Json{{"question", *select.Column(0)}});
    }
    return Dump(Json{{SDKConstValue::z_rs, SDKConstValue::z_succ}, {"answers", answers}});
}

}  // namespace tavelo::tools
