// tavelo serve: the development server on the command line. The first line on stdout is the
// port it listens on, so that a script or a test that asked for port 0 can find it; SIGINT and
// SIGTERM stop it cleanly.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>

#include "app/command.h"
#include "app/config_file.h"
#include "engine/escape.h"
#include "engine/json_text.h"
#include "engine/log.h"
#include "tavelo/config.h"
#include "tavelo/files.h"
#include "tavelo/log.h"
#include "tools/content/release_statement.h"
#include "tools/serve/dev_server.h"
#include "tools/serve/operator_page.h"

namespace tavelo::app {
namespace {

// Filled by the options that AddServeCommand registers and read by Serve once parsing is done. The
// initial values are the defaults, and the help text shows those of --host and --port.
struct ServeOptions {
    std::string root;
    // Empty when --config is not given; LoadConfig is called either way.
    std::string configFile;
    std::string host = "127.0.0.1";
    int port = 0;
    std::vector<std::string> faults;
    std::optional<std::string> fixedCode;
    std::optional<std::string> pageToken;
    bool noPage = false;
};

// Compares the text alone and resolves no name. A host that does not match counts as off loopback,
// so Serve makes a page token for it unless one was given.
bool IsLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// Where a browser on this machine finds the page: a wildcard address stands for every address.
std::string PageAddress(const std::string& host, int port, const std::string& token) {
    std::string shown = host == "0.0.0.0" ? "127.0.0.1" : host == "::" ? "::1" : host;
    // A colon means an IPv6 address, which a URL needs in brackets to keep its colons apart from
    // the one before the port: "::" becomes "::1" and then "[::1]".
    if (shown.find(':') != std::string::npos) {
        shown = "[" + shown + "]";
    }
    // The token goes in without percent-encoding: letters, digits and "-._~" stand for themselves
    // in a URL.
    return "http://" + shown + ":" + std::to_string(port) + "/_tavelo/" +
           (token.empty() ? "" : "?token=" + token);
}

// A statement that expires unseen stops every app but those that play its release: the operator
// hears of it at start, and on the operator's page while the server runs.
std::optional<std::string> ExpiryWarning(const std::string& root) {
    const nlohmann::ordered_json record = engine::ParseJson<nlohmann::ordered_json>(
        engine::Files::ReadAll((std::filesystem::path(root) / "version.json").string())
            .value_or(""));
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return tools::RecordExpiryWarning(record, now, root);
}

void Serve(const ServeOptions& options, CommandContext& context) {
    engine::Config config = CommandConfig(options.configFile);
    std::vector<tools::ServerFault> faults;
    for (const std::string& text : options.faults) {
        try {
            faults.push_back(tools::ServerFault::Parse(text));
        } catch (const std::invalid_argument& e) {
            throw CommandError(kUsageError, std::string("--fault: ") + e.what());
        }
    }
    if (options.pageToken && !tools::OperatorPage::IsToken(*options.pageToken)) {
        throw CommandError(kUsageError,
                           "--page-token: a token is 16 to 128 letters, digits and \"-._~\"");
    }
    // Off loopback anyone who reaches the port could read the page: it then needs a token.
    std::string pageToken =
        options.pageToken.value_or(IsLoopback(options.host) ? "" : tools::OperatorPage::NewToken());
    std::optional<tools::OperatorPage> page;
    if (!options.noPage) {
        page.emplace(options.root, config, faults, pageToken);
    }
    tools::AccountService::Options accounts;
    accounts.fixedCode = options.fixedCode;
    std::optional<tools::DevServer> server;
    try {
        server.emplace(options.root, std::move(config), std::move(faults), tools::ServerLimits{},
                       std::move(accounts));
    } catch (const std::invalid_argument& e) {
        throw CommandError(kUsageError, std::string("--fixed-code: ") + e.what());
    }
    if (page) {
        page->MountOn(*server);
    }

    // Blocked before the server's threads exist, so that they inherit the mask and the signals
    // reach the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    // A client that hangs up mid-answer must not end the server.
    signal(SIGPIPE, SIG_IGN);
    // Room for the connections the server lets wait (ServerLimits::waiting) and its files: a
    // soft limit of 1024 open files, the common default, would be used up first.
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 8192) {
        files.rlim_cur = std::min<rlim_t>(8192, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
    }

    const ScopedLogSink log(StderrLog(context.StderrLevel()));
    int port = 0;
    try {
        port = server->Start(options.host, options.port);
    } catch (const std::system_error& e) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (e.code() == std::errc::address_in_use) {
            throw CommandError(kUsageError, "port " + std::to_string(options.port) + " of " +
                                                options.host +
                                                " is in use by another program: stop it, or "
                                                "pick another with --port (0 picks a free one)");
        }
        throw CommandError(kFailure, e.what());
    }
    context.out << port << std::endl;
    // In one write, so that whoever reads the first line finds the others with it.
    std::string started = "tavelo serve: serving " + options.root + " on http://" + options.host +
                          ":" + std::to_string(port) +
                          "/ (services chosen by the Host header); stop with Ctrl-C\n";
    if (page) {
        started +=
            "tavelo serve: operator page: " + PageAddress(options.host, port, pageToken) + "\n";
    }
    if (const std::optional<std::string> warning = ExpiryWarning(options.root)) {
        started += "tavelo serve: warning: " + engine::EscapeControl(*warning) + "\n";
    }
    context.err << started;

    int received = 0;
    sigwait(&stopSignals, &received);
    server->Stop();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void AddServeCommand(CLI::App& app, CommandContext& context) {
    auto options = std::make_shared<ServeOptions>();
    CLI::App* serve = app.add_subcommand(
        "serve",
        "Serve content and the launcher's services from one folder, for development and tests");
    serve
        ->add_option(
            "--root", options->root,
            "The folder served: version.json (the version record in the clear) and "
            "release/ (the content), as tavelo content build writes them, domain/*.text (the "
            "domain lists in the clear), each answered from its served form in public/, brought "
            "up to date as it is asked for; accepted reports go to reports.jsonl, push "
            "registrations to push.jsonl, accounts to accounts.sqlite3")
        ->required()
        ->type_name("DIR")
        ->check(CLI::ExistingDirectory);
    serve
        ->add_option("--config", options->configFile,
                     "The configuration file (TOML): the domains, hosts and keys to serve with")
        ->type_name("FILE");
    serve
        ->add_option("--host", options->host,
                     "The address to listen on (0.0.0.0 makes the server reachable from elsewhere)")
        ->capture_default_str();
    serve
        ->add_option("--port", options->port,
                     "The port; 0 picks a free one. The port is the first line on stdout")
        ->capture_default_str()
        ->check(WholeNumber(0, 65535));
    serve
        ->add_option("--fixed-code", options->fixedCode,
                     "Make every verification code of the account service these six digits "
                     "(for demos and tests); by default each is random and printed on stderr")
        ->type_name("DIGITS");
    serve
        ->add_option("--fault", options->faults,
                     "Inject a fault: WHERE=delay:SECONDS, status:CODE, reply:CODE, body:TEXT, "
                     "cut:BYTES, stall:BYTES or extra:BYTES; WHERE is a path or HOST/PATH, a "
                     "final * matches a prefix (repeatable)")
        ->type_name("WHERE=KIND:VALUE");
    serve
        ->add_option("--page-token", options->pageToken,
                     "Require this token for the operator's page at /_tavelo/ (16 to 128 letters, "
                     "digits and -._~). Off loopback the page always needs one: without this "
                     "option a random token is made and printed with the page's address")
        ->type_name("TOKEN");
    serve->add_flag("--no-page", options->noPage, "Serve no operator's page")
        ->excludes("--page-token");
    serve->footer("Example:\n  tavelo serve --root ROOT --config client.toml --port 8080");
    serve->callback([options, &context] { Serve(*options, context); });
}

}  // namespace tavelo::app
