#include "app/terminal_view.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string_view>
#include <vector>

#include "common/ostrel_debug.h"
#include "embed/launcher_scene.h"
#include "engine/escape.h"

namespace tavelo::app {
namespace {

// The terminal mode to put back when the process ends by a signal: process-wide, since a signal
// handler reaches nothing else. One view at a time owns the terminal.
int g_terminalFd = -1;
// Holds a mode worth restoring only while g_terminalFd is not negative.
termios g_savedMode{};
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Runs parallel to kRestoreSignals: entry i is the action that signal i had before the view.
struct sigaction g_previousActions[std::size(kRestoreSignals)];

// Calls only tcsetattr, sigaction and raise, which POSIX permits in a signal handler. Anything
// that allocates, locks or prints must stay out.
extern "C" void RestoreTerminalAndReraise(int signal) {
    if (g_terminalFd >= 0) {
        tcsetattr(g_terminalFd, TCSANOW, &g_savedMode);
    }
    // Hand the signal on to whatever was in place before: the default ends the process.
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
        if (kRestoreSignals[i] == signal) {
            sigaction(signal, &g_previousActions[i], nullptr);
        }
    }
    // The signal is blocked while its own handler runs, so this one stays pending and is delivered
    // to the restored action when the handler returns.
    raise(signal);
}

void RestoreSignalActions() {
    for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
        sigaction(kRestoreSignals[i], &g_previousActions[i], nullptr);
    }
}

// The box and tip texts may carry text from servers and manifests; the view's own escape
// sequences are the only ones that reach the terminal.
std::string Safe(std::string_view text) { return engine::EscapeControl(text); }

// A text on one line: each line break becomes a space, and other control characters are escaped.
std::string OneLine(std::string_view text) {
    // Breaks are replaced first, and Safe then deals with the other control characters. "\r\n"
    // counts as one break: "a\r\nb" gives "a b", while "a\n\nb" gives two spaces.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += ' ';
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return Safe(out);
}

// Splits at "\n" and drops a "\r" before it. There is always at least one line: an empty text
// gives one empty line, and "a\n" gives "a" and an empty one.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        // At the last line end is npos; the count is then huge, and substr cuts it to what is
        // left.
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
        if (end == std::string_view::npos) {
            return lines;
        }
        start = end + 1;
    }
}

constexpr int kBarWidth = 30;
// How often the rate is measured, and how much each measure moves it.
constexpr std::chrono::milliseconds kRateEvery(500);
// Each measure moves the shown rate by 30 percent of the difference, so a short burst or stall
// does not make the time left jump.
constexpr double kRateWeight = 0.3;
constexpr int kGreyRampStart = 232;  // the 256-colour palette's darkest grey

}  // namespace

std::string TransferLine(std::int64_t received, std::int64_t total, double bytesPerSecond) {
    if (total <= 0) {
        return "";
    }
    constexpr double kMegabyte = 1024.0 * 1024.0;
    char line[96];
    // Even the largest 64-bit counts take fewer than 40 characters here, so size stays below the
    // buffer's 96 and the subtraction further down cannot wrap.
    int size = std::snprintf(line, sizeof line, "%.1f of %.1f MB",
                             static_cast<double>(received) / kMegabyte,
                             static_cast<double>(total) / kMegabyte);
    if (bytesPerSecond > 0 && received < total) {
        // With 20 MB to go at 2.5 MB/s this is 8 seconds. Rounding up keeps the last fraction of a
        // second from showing as "0 s left".
        const double left = static_cast<double>(total - received) / bytesPerSecond;
        std::snprintf(line + size, sizeof line - static_cast<std::size_t>(size),
                      ", %.1f MB/s, %.0f s left", bytesPerSecond / kMegabyte, std::ceil(left));
    }
    return line;
}

TerminalView::TerminalView(engine::Player& player, OpenMovie& movie, TerminalViewOptions options)
    : player_(player), movie_(&movie), options_(options) {
    // Fails when another view owns the terminal or the input is not one; the view then still
    // draws, but leaves mode and signals alone.
    if (options_.terminal && g_terminalFd < 0 && tcgetattr(options_.input, &g_savedMode) == 0) {
        termios keys = g_savedMode;
        // Keys arrive without waiting for Enter and are not echoed into the drawing. ISIG stays as
        // it was, so Ctrl-C can still raise SIGINT.
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // With both at 0, a read returns at once even when no key is waiting.
        keys.c_cc[VMIN] = 0;
        keys.c_cc[VTIME] = 0;
        // Owner and handlers are in place before the mode changes, so a signal right after the
        // change still finds what to restore.
        g_terminalFd = options_.input;
        struct sigaction restore {};
        restore.sa_handler = RestoreTerminalAndReraise;
        sigemptyset(&restore.sa_mask);
        for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
            sigaction(kRestoreSignals[i], &restore, &g_previousActions[i]);
        }
        if (tcsetattr(options_.input, TCSANOW, &keys) == 0) {
            rawMode_ = true;
        } else {
            // The mode was not changed, so the handlers have nothing to do; giving up ownership
            // lets a later view try again.
            RestoreSignalActions();
            g_terminalFd = -1;
        }
    }
    player_.SetDrawHandler([this] { Draw(); });
}

TerminalView::TerminalView(Launcher& launcher, TerminalViewOptions options)
    : TerminalView(LauncherAccess::Player(launcher), LauncherAccess::Movie(launcher), options) {}

TerminalView::~TerminalView() {
    // The handler holds a pointer to this view, so it must go before the view does.
    player_.SetDrawHandler(nullptr);
    if (rawMode_) {
        // The mode goes back while the handlers still stand, and ownership is given up last, so a
        // signal in between still leaves the terminal restored.
        tcsetattr(g_terminalFd, TCSANOW, &g_savedMode);
        RestoreSignalActions();
        g_terminalFd = -1;
    }
}

bool TerminalView::StdioIsTerminal() {
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

bool TerminalView::MayAnimate() {
    // An empty NO_COLOR counts as not set, and a missing TERM does not rule animation out.
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return (noColor == nullptr || *noColor == '\0') &&
           (term == nullptr || std::string_view(term) != "dumb");
}

TerminalView::Screen TerminalView::Read() const {
    const LauncherState state = ReadLauncherState(movie_);
    Screen s;
    s.logoLevel = static_cast<int>(std::lround(state.logoAlpha * (kLogoLevels - 1)));
    s.loading = state.barShown;
    if (s.loading) {
        s.bar = static_cast<float>(state.progress) / 100.0f;
        s.percent = std::to_string(state.progress);
        s.tips = state.tip;
        s.received = state.bytesDone;
        s.total = state.bytesTotal;
    }
    if (state.box) {
        s.box = true;
        s.twoButtons = !state.box->cancel.empty();
        s.title = state.box->title;
        s.content = state.box->content;
        s.confirm = state.box->confirm;
        s.cancel = state.box->cancel;
    }
    return s;
}

void TerminalView::Draw() {
    PrintPanelLines();
    if (movie_.IsDestroyed()) {
        return;  // the game has replaced the launcher scene
    }
    if (options_.terminal) {
        ReadKeys();
        if (movie_.IsDestroyed()) {
            return;
        }
    }
    Screen screen = Read();
    if (options_.animate && screen.loading) {
        screen.transfer = Transfer(screen);
    }
    if (!options_.animate) {
        PrintLines(screen);
    } else if (!drawn_ || screen != shown_) {
        DrawInPlace(screen);
    }
    shown_ = std::move(screen);
    drawn_ = true;
}

void TerminalView::PrintPanelLines() {
    const OstrelDebug* panel = OstrelDebug::Instance();
    const engine::UILabel* label = panel != nullptr ? panel->log.get() : nullptr;
    if (label != panelLabel_) {
        panelLabel_ = label;
        panelShown_ = 0;
    }
    if (label == nullptr || label->text.size() == panelShown_) {
        return;
    }
    // Each print adds a line feed and its line; a text set anew is read from its start.
    std::string_view added(label->text);
    added.remove_prefix(label->text.size() > panelShown_ ? panelShown_ : 0);
    panelShown_ = label->text.size();
    if (added.starts_with('\n')) {
        added.remove_prefix(1);
    }
    std::ostream& out = *options_.out;
    if (options_.animate && linesDrawn_ > 0) {
        out << "\x1b[" << linesDrawn_ << "F\x1b[J";  // the lines go where the block was
        linesDrawn_ = 0;
        drawn_ = false;  // which is drawn again below them
    }
    for (const std::string& line : Lines(added)) {
        out << "debug panel: " << Safe(line) << '\n';
    }
    out.flush();
}

void TerminalView::ReadKeys() {
    pollfd ready{options_.input, POLLIN, 0};
    // A timeout of 0 only looks whether input is there, so the frame never waits for a key.
    if (poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) {
        return;
    }
    char buffer[64];
    const ssize_t size = read(options_.input, buffer, sizeof buffer);
    if (size <= 0) {
        return;
    }
    const std::string_view keys(buffer, static_cast<std::size_t>(size));
    OpenMovie& m = *movie_.get();
    // Tested after the read, so keys typed while no box is up are used up and cannot answer a box
    // that appears later.
    if (!m.goMessageBox->activeInHierarchy()) {
        return;  // keys press buttons only while a box is shown
    }
    const bool twoButtons = m.goFull->activeSelf();
    // A lone Esc is the key; Esc among more bytes is the start of an arrow or function key.
    if (keys == "\x1b") {
        if (twoButtons) {
            m.OnClickCancel();
        }
        return;
    }
    if (keys.find('\x1b') != std::string_view::npos) {
        // An arrow key sends "\x1b[A", for example; its bytes must not be taken for letters, so
        // the whole read is dropped.
        return;
    }
    // One press per read: the rest must not answer a box that the press itself brings up.
    for (char key : keys) {
        // Keys without a meaning are skipped. For "xny" a two-button box is cancelled by the n,
        // while a one-button box passes over it and is confirmed by the y.
        if (key == '\r' || key == '\n' || key == 'y' || key == 'Y') {
            m.OnClickConfirm();
            return;
        }
        if ((key == 'n' || key == 'N') && twoButtons) {
            m.OnClickCancel();
            return;
        }
    }
}

std::string TerminalView::Transfer(const Screen& screen) {
    const OpenMovie::DownloadProgress progress{screen.received, screen.total};
    const auto now = std::chrono::steady_clock::now();
    if (rateAt_ == std::chrono::steady_clock::time_point{}) {
        rateAt_ = now;
        rateBytes_ = progress.received;
    } else if (now - rateAt_ >= kRateEvery) {
        const double seconds = std::chrono::duration<double>(now - rateAt_).count();
        const double measured = static_cast<double>(progress.received - rateBytes_) / seconds;
        rate_ = rate_ == 0 ? measured : rate_ + kRateWeight * (measured - rate_);
        rateAt_ = now;
        rateBytes_ = progress.received;
    }
    return TransferLine(progress.received, progress.total, rate_);
}

void TerminalView::DrawInPlace(const Screen& screen) {
    std::vector<std::string> lines;
    lines.push_back("\x1b[38;5;" + std::to_string(kGreyRampStart + screen.logoLevel) +
                    "m   T A V E L O\x1b[0m");
    lines.emplace_back();
    if (screen.loading) {
        // Rounds down, so the bar is full only at 1.0: 0.99 gives 29 of 30. Read keeps the value
        // within 0 and 1; beyond that, one of the two lengths below would turn negative and become
        // a huge size.
        const int filled = static_cast<int>(screen.bar * kBarWidth);
        lines.push_back("  [" + std::string(static_cast<std::size_t>(filled), '#') +
                        std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                        Safe(screen.percent));
        lines.push_back("  " + Safe(screen.tips));
        if (!screen.transfer.empty()) {
            lines.push_back("  " + screen.transfer);
        }
    }
    if (screen.box) {
        lines.emplace_back();
        lines.push_back("  == " + Safe(screen.title) + " ==");
        // Split before escaping, so that the line breaks of the text survive as lines of the
        // block.
        for (const std::string& line : Lines(screen.content)) {
            lines.push_back("  " + Safe(line));
        }
        std::string buttons = "  [Enter] " + Safe(screen.confirm);
        if (screen.twoButtons) {
            buttons += "    [Esc] " + Safe(screen.cancel);
        }
        lines.push_back(buttons);
    }

    std::ostream& out = *options_.out;
    // Skipped on the first draw: terminals take a count of 0 as 1 and would move up into a line
    // that is not the view's.
    if (linesDrawn_ > 0) {
        out << "\x1b[" << linesDrawn_ << "F\x1b[J";  // back to the block's first line, clear
    }
    for (const std::string& line : lines) {
        out << line << '\n';
    }
    out.flush();
    // The next draw moves up by this count, so an entry in lines must not contain a line break of
    // its own.
    linesDrawn_ = static_cast<int>(lines.size());
}

void TerminalView::PrintLines(const Screen& screen) {
    std::ostream& out = *options_.out;
    if (screen.loading &&
        (!shown_.loading || screen.percent != shown_.percent || screen.tips != shown_.tips)) {
        out << OneLine(screen.tips) << ' ' << OneLine(screen.percent) << '\n';
    }
    if (screen.box && options_.terminal) {
        // Printed once; the keys answer it.
        if (!shown_.box || screen.title != shown_.title || screen.content != shown_.content) {
            out << OneLine(screen.title) << '\n'
                << OneLine(screen.content) << '\n'
                << "[Enter] " << OneLine(screen.confirm)
                << (screen.twoButtons ? "    [Esc] " + OneLine(screen.cancel) : "") << '\n';
        }
    } else if (screen.box) {
        // A box still shown here has not been answered: answering hides it, and a box that an
        // answer brings up is answered in the next frame.
        out << OneLine(screen.title) << '\n' << OneLine(screen.content) << '\n';
        // Written out before the click, so that the box is seen ahead of whatever its answer sets
        // off.
        out.flush();
        OpenMovie& m = *movie_.get();
        if (screen.twoButtons && options_.twoButtonAnswer == BoxAnswer::Cancel) {
            if (options_.err != nullptr) {
                *options_.err << "tavelo launch: without a terminal the question \""
                              << OneLine(screen.content)
                              << "\" is answered with cancel; run with --yes to confirm it\n";
            }
            m.OnClickCancel();
        } else {
            // Reached by one-button boxes whatever the policy, and by two-button boxes when the
            // policy is to confirm.
            m.OnClickConfirm();
        }
        return;
    }
    out.flush();
}

}  // namespace tavelo::app
