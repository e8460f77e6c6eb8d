// The bytes that bring a terminal from what it shows to the screen the
// program presented: only the cells that changed, each cursor move the
// shortest the terminal offers, colours and line drawing switched only where
// they change. Pure: capabilities and screens in, bytes out; the caller
// writes them. Our own diff rather than curses windows, which reset the
// attributes after every refresh and so cost some 35 bytes a letter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal/output/terminal_capabilities.h"
#include "platform/terminal/output/terminal_render.h"
#include "shell/screen.h"

namespace toetsrap {

// The notice shown instead of the screen while the terminal is too small.
inline constexpr const char* kTooSmallNotice = "Venster te klein";

// The notice's lines for a window of that size, top first, shown centred in
// the window: in full (a blank line parts the sizes from what to do) where
// it fits, else the shortest form that fits whole, so that the window's own
// size can always be read.
std::vector<std::string> tooSmallNoticeLines(int windowColumns, int windowRows);

class ScreenWriter {
 public:
  // widthOne tells whether a glyph occupies one column on this terminal.
  ScreenWriter(TerminalCapabilities capabilities, bool (*widthOne)(char32_t));
  // The kept strings point into the capabilities: never copied.
  ScreenWriter(const ScreenWriter&) = delete;
  ScreenWriter& operator=(const ScreenWriter&) = delete;

  const TerminalCapabilities& capabilities() const { return caps_; }

  // The program's modes (alternate screen, line drawing enabled, attributes
  // off); they go out with the next screen, which is drawn whole.
  void enter();
  // The terminal's content is unknown (resized, back in the foreground).
  void redrawAll() { fullRedraw_ = true; }
  void bell() { out_ += caps_.bel; }
  // Kept until the next show: what is drawn between two shows reaches the
  // terminal as one piece of the differences.
  void present(const Screen& screen);
  // The differences between the screen last presented and what the terminal
  // of this size shows; the notice instead while it is too small.
  void show(int terminalRows, int terminalColumns);

  // The bytes made so far; the caller writes them and clears this.
  std::string& bytes() { return out_; }

 private:
  // A capability with its parameters. The last few are kept: the clock writes
  // the same few moves every second, and the terminal library parses the
  // capability afresh on every call. Valid until that many more are made.
  const std::string& param(const std::string& cap, int first, int second = 0);
  void moveTo(int row, int column);  // 0-based
  void setLook(const CellColours& look, bool lineDrawing);
  void putCell(int row, int column, const Cell& cell);
  void drawNotice();

  TerminalCapabilities caps_;
  bool (*widthOne_)(char32_t);
  int terminalRows_ = 0, terminalColumns_ = 0;

  struct ParamMemo {
    const std::string* cap = nullptr;
    int first = 0, second = 0;
    std::string text;
  };
  std::array<ParamMemo, 8> paramMemos_;
  std::size_t nextParamMemo_ = 0;

  std::string out_;
  int wireRow_ = -1, wireColumn_ = -1;  // the terminal's cursor; -1 unknown
  CellColours wireLook_;
  bool wireLookKnown_ = false;
  bool wireLineDrawing_ = false;

  Screen latest_;  // the screen last presented, when latestValid_
  bool latestValid_ = false;
  std::uint32_t rowsSinceShown_ = 0;  // rows presented since the last show, row 1 in bit 0
  Screen shown_;                      // what the terminal shows, when shownValid_
  bool shownValid_ = false;
  bool fullRedraw_ = true;  // the terminal's content is unknown
  bool noticeShown_ = false;
  int cursorMode_ = -1;  // the cursor visibility last set
};

}  // namespace toetsrap
