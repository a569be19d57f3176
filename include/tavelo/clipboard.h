#pragma once
/// @file
/// The system clipboard as the engine offers it to the app: one text, read and written on the
/// main thread.
#include <string>
#include <utility>

#include "tavelo/export.h"

namespace tavelo::engine {

/// The clipboard service, which an engine implements over the system's.
class TAVELO_API Clipboard {
public:
    virtual ~Clipboard() = default;
    /// The text it holds, "" when it holds none.
    virtual std::string Text() const = 0;
    /// Puts `text` in place of what it holds.
    virtual void SetText(std::string text) = 0;
};

/// A clipboard held in memory: the clipboard of a desktop host, which has no phone's, and of
/// tests.
class TAVELO_API MemoryClipboard final : public Clipboard {
public:
    std::string Text() const override { return text_; }
    void SetText(std::string text) override { text_ = std::move(text); }

private:
    std::string text_;
};

}  // namespace tavelo::engine

/// The same names in the front door's one namespace.
namespace tavelo {
using engine::Clipboard;
using engine::MemoryClipboard;
}  // namespace tavelo
