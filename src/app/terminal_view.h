#pragma once
// The terminal view of the launcher scene: draws the logo fading in, the loading bar with its
// percentage and tip line, and the message box with its buttons, from the scene's widgets, once
// per frame and only when something changed. The lines printed on the debug panel (the game
// logic's Utility.Print) are printed as they come, "debug panel: " before each, also once the
// game has replaced the launcher's scene.
//
// On a terminal it reads keys: Enter or y presses confirm, Esc or n presses cancel. It draws in
// place with colour when asked to animate, else it prints plain lines: the tip line with its
// percentage as they change, and each box's title, text and buttons once. Without a terminal it
// answers every box itself: a one-button box is confirmed, a two-button box gets the answer of
// the caller's policy, and a cancelled question says on the error stream how to confirm it.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "engine/player.h"
#include "engine/scene_object.h"
#include "engine/ui.h"
#include "launcher/open_movie.h"
#include "tavelo/launcher.h"

namespace tavelo::app {

enum class BoxAnswer { Confirm, Cancel };

// The line under the tip line while content downloads: "12.3 of 30.0 MB, 2.1 MB/s, 9 s left".
// `bytesPerSecond` 0 (not yet known) leaves out the rate and the time left; "" when nothing is
// to be transferred.
std::string TransferLine(std::int64_t received, std::int64_t total, double bytesPerSecond);

struct TerminalViewOptions {
    std::ostream* out = nullptr;                    // where the view draws; required
    std::ostream* err = nullptr;                    // where a cancelled question is explained
    bool terminal = false;                          // read keys from `input`
    bool animate = false;                           // draw in place, with colour
    int input = 0;                                  // file descriptor of the keyboard
    BoxAnswer twoButtonAnswer = BoxAnswer::Cancel;  // without a terminal
};

class TerminalView {
public:
    // Draws from the player's draw step while it lives. On a terminal, `input` goes into
    // non-canonical mode without echo, and is put back when the view ends, also when the
    // process ends by SIGINT, SIGTERM or SIGHUP.
    TerminalView(engine::Player& player, OpenMovie& movie, TerminalViewOptions options);
    // The same on a Launcher's scene.
    TerminalView(Launcher& launcher, TerminalViewOptions options);
    ~TerminalView();
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    // Whether standard input and output are both a terminal.
    static bool StdioIsTerminal();
    // Whether the terminal may be drawn on in place and in colour: not when NO_COLOR is set or
    // TERM is "dumb" (nor, for the caller to add, when stdio is no terminal).
    static bool MayAnimate();

private:
    // What the view shows, read from the widgets.
    struct Screen {
        int logoLevel = 0;  // brightness step of the logo, 0 (dark) to kLogoLevels - 1
        bool loading = false;
        float bar = 0;
        std::string percent;
        std::string tips;
        std::int64_t received = 0;  // the download's bytes
        std::int64_t total = 0;
        std::string transfer;  // TransferLine, when drawing in place
        bool box = false;
        bool twoButtons = false;
        std::string title;
        std::string content;
        std::string confirm;
        std::string cancel;
        friend bool operator==(const Screen&, const Screen&) = default;
    };
    static constexpr int kLogoLevels = 24;  // the terminal's grey ramp

    void Draw();
    void PrintPanelLines();
    Screen Read() const;
    void ReadKeys();
    void DrawInPlace(const Screen& screen);
    void PrintLines(const Screen& screen);
    // The transfer line of the download under way, with its rate measured over the frames.
    std::string Transfer(const Screen& screen);

    engine::Player& player_;
    engine::ComponentRef<OpenMovie> movie_;
    TerminalViewOptions options_;
    Screen shown_;
    bool drawn_ = false;
    int linesDrawn_ = 0;
    bool rawMode_ = false;
    std::chrono::steady_clock::time_point rateAt_{};
    std::int64_t rateBytes_ = 0;
    double rate_ = 0;                              // bytes a second, smoothed
    const engine::UILabel* panelLabel_ = nullptr;  // the debug panel's label last read
    std::size_t panelShown_ = 0;                   // how much of its text has been printed
};

}  // namespace tavelo::app
