// Key decoding for xterm, tmux, rxvt and the Linux console: CSI and SS3
// sequences with modifiers, Alt as an Esc prefix, UTF-8 letters to code page 437.
#include "platform/codec/key_decoder.h"

#include <array>
#include <vector>

#include "platform/codec/cp437.h"

namespace toetsrap {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::size_t kMaxParamBytes = 16;  // longer sequences are nobody's keys

enum class Named { Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete, F1 };

// PC scan codes: plain, with Shift, with Ctrl, with Alt.
struct ScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};
constexpr std::array<ScanCodes, 10> kNamedCodes = {{
    {72, 72, 141, 152},  // Up
    {80, 80, 145, 160},  // Down
    {75, 75, 115, 155},  // Left
    {77, 77, 116, 157},  // Right
    {71, 71, 119, 151},  // Home
    {79, 79, 117, 159},  // End
    {73, 73, 132, 153},  // Page Up
    {81, 81, 118, 161},  // Page Down
    {82, 82, 146, 162},  // Insert
    {83, 83, 147, 163},  // Delete
}};

// Alt with a letter: the PC scan code of the letter's key.
constexpr std::array<std::uint8_t, 26> kLetterScanCodes = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                           36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                           31, 20, 22, 47, 17, 45, 21, 44};

std::string extended(std::uint8_t scanCode) {
  return std::string{'\0', static_cast<char>(scanCode)};
}

// Modifier parameter as terminals send it: 1 + Shift 1 + Alt 2 + Ctrl 4 + Meta 8.
struct Modifiers {
  bool shift = false, alt = false, ctrl = false;
};
Modifiers modifiersOf(int parameter) {
  const int bits = parameter > 1 ? parameter - 1 : 0;
  return Modifiers{(bits & 1) != 0, (bits & 10) != 0, (bits & 4) != 0};
}

std::uint8_t pick(const ScanCodes& c, Modifiers m) {
  if (m.alt) return c.alt;
  if (m.ctrl) return c.ctrl;
  if (m.shift) return c.shift;
  return c.plain;
}

std::string namedKey(Named key, Modifiers m) {
  return extended(pick(kNamedCodes[static_cast<std::size_t>(key)], m));
}

// F1-F12 (n 1-12).
std::string functionKey(int n, Modifiers m) {
  if (n < 1 || n > 12) return {};
  if (n <= 10) {
    const auto k = static_cast<std::uint8_t>(n - 1);
    return extended(
        pick(ScanCodes{static_cast<std::uint8_t>(59 + k), static_cast<std::uint8_t>(84 + k),
                       static_cast<std::uint8_t>(94 + k), static_cast<std::uint8_t>(104 + k)},
             m));
  }
  const auto k = static_cast<std::uint8_t>(n - 11);
  return extended(
      pick(ScanCodes{static_cast<std::uint8_t>(133 + k), static_cast<std::uint8_t>(135 + k),
                     static_cast<std::uint8_t>(137 + k), static_cast<std::uint8_t>(139 + k)},
           m));
}

// "1;5" -> {1, 5}; empty fields are -1.
std::vector<int> numbers(const std::string& params) {
  std::vector<int> out;
  int value = -1;
  for (const char ch : params) {
    if (ch >= '0' && ch <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (ch - '0');
      if (value > 9999) value = 9999;
    } else if (ch == ';') {
      out.push_back(value);
      value = -1;
    } else {
      return {};  // private markers (<, =, >, ?) and sub-parameters: not keys
    }
  }
  out.push_back(value);
  return out;
}

// Keys named by a final letter, shared by CSI and SS3: arrows, Home, End, F1-F4.
std::string letterKey(char final, Modifiers m) {
  switch (final) {
    case 'A':
      return namedKey(Named::Up, m);
    case 'B':
      return namedKey(Named::Down, m);
    case 'C':
      return namedKey(Named::Right, m);
    case 'D':
      return namedKey(Named::Left, m);
    case 'H':
      return namedKey(Named::Home, m);
    case 'F':
      return namedKey(Named::End, m);
    case 'P':
      return functionKey(1, m);
    case 'Q':
      return functionKey(2, m);
    case 'R':
      return functionKey(3, m);
    case 'S':
      return functionKey(4, m);
    default:
      return {};
  }
}

// VT220 numbered keys: ESC [ n ~ .
std::string tildeKey(int n, Modifiers m) {
  switch (n) {
    case 1:
    case 7:
      return namedKey(Named::Home, m);
    case 2:
      return namedKey(Named::Insert, m);
    case 3:
      return namedKey(Named::Delete, m);
    case 4:
    case 8:
      return namedKey(Named::End, m);
    case 5:
      return namedKey(Named::PageUp, m);
    case 6:
      return namedKey(Named::PageDown, m);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return functionKey(n - 10, m);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return functionKey(n - 11, m);
    case 23:
    case 24:
      return functionKey(n - 12, m);
    default:
      return {};
  }
}

std::string csiKey(const std::string& params, char final) {
  const std::vector<int> n = numbers(params);
  if (n.empty()) return {};
  const int first = n[0] < 0 ? 1 : n[0];
  const Modifiers m = modifiersOf(n.size() > 1 ? n[1] : 1);
  switch (final) {
    case '~':
      return tildeKey(first, m);
    case '^':
      return tildeKey(first, Modifiers{false, false, true});  // rxvt Ctrl
    case '@':
      return tildeKey(first, Modifiers{true, false, true});  // rxvt Ctrl+Shift
    case '$':
      return tildeKey(first, Modifiers{true, false, false});  // rxvt Shift
    case 'Z':
      return extended(15);  // Shift+Tab
    default:
      return letterKey(final, m);
  }
}

// Keypad keys in application mode: ESC O j .. y and ESC O M.
std::string keypadKey(char final) {
  if (final == 'M') return "\r";
  if (final == 'X') return "=";
  if (final >= 'j' && final <= 'y') {
    static constexpr char kKeypad[] = "*+,-./0123456789";
    return std::string(1, kKeypad[final - 'j']);
  }
  return {};
}

void emit(std::string key, std::deque<std::string>& keys) {
  if (!key.empty()) keys.push_back(std::move(key));
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes, std::int64_t nowMs, std::deque<std::string>& keys) {
  if (bytes.empty()) return;
  expire(nowMs, keys);
  for (const char ch : bytes) byte(static_cast<std::uint8_t>(ch), keys);
  lastByteMs_ = nowMs;
}

void KeyDecoder::expire(std::int64_t nowMs, std::deque<std::string>& keys) {
  const std::int64_t deadline = deadlineMs();
  if (deadline < 0 || nowMs < deadline) return;
  if (state_ == State::Escape) emit("\x1b", keys);
  if (state_ == State::Ss3 && params_.empty()) emit(extended(kLetterScanCodes['o' - 'a']), keys);
  // ESC O alone was Alt+O; any other sequence cut short, or half a UTF-8
  // letter, is dropped.
  state_ = State::Ground;
}

std::int64_t KeyDecoder::deadlineMs() const {
  return state_ == State::Ground ? -1 : lastByteMs_ + kEscapeTimeoutMs;
}

void KeyDecoder::startSequence(State s) {
  state_ = s;
  params_.clear();
  spoiled_ = false;
}

void KeyDecoder::byte(std::uint8_t b, std::deque<std::string>& keys) {
  switch (state_) {
    case State::Ground:
      ground(b, keys);
      break;
    case State::Escape:
      escape(b, keys);
      break;
    case State::Csi:
      csi(b, keys);
      break;
    case State::Ss3:
      ss3(b, keys);
      break;
    case State::Utf8:
      utf8(b, keys);
      break;
    case State::LinuxFunction:
      // The Linux console's F1-F5: ESC [ [ A .. E.
      state_ = State::Ground;
      if (b >= 'A' && b <= 'E')
        emit(functionKey(b - 'A' + 1, {}), keys);
      else if (b == kEsc)
        startSequence(State::Escape);
      break;
  }
}

void KeyDecoder::ground(std::uint8_t b, std::deque<std::string>& keys) {
  if (b == kEsc) {
    startSequence(State::Escape);
  } else if (b == '\r' || b == '\n') {
    emit("\r", keys);
  } else if (b == 0x7F || b == 0x08) {
    emit("\b", keys);
  } else if (b == 0) {
    emit(extended(3), keys);  // Ctrl+@ (Ctrl+2 on the PC)
  } else if (b < 0x80) {
    emit(std::string(1, static_cast<char>(b)), keys);
  } else if (encoding_ == Encoding::Latin1) {
    const int pc = b >= 0xA0 ? unicodeToCp437(b) : -1;  // 0x80-0x9F: C1 controls
    if (pc >= 0) emit(std::string(1, static_cast<char>(pc)), keys);
  } else if (b >= 0xC2 && b <= 0xF4) {
    state_ = State::Utf8;
    continuationBytes_ = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    codePoint_ = b & (b < 0xE0 ? 0x1F : b < 0xF0 ? 0x0F : 0x07);
    minimumCodePoint_ = b < 0xE0 ? 0x80 : b < 0xF0 ? 0x800 : 0x10000;
  }
  // Stray continuation bytes and invalid lead bytes are dropped.
}

void KeyDecoder::utf8(std::uint8_t b, std::deque<std::string>& keys) {
  if ((b & 0xC0) != 0x80) {
    state_ = State::Ground;
    ground(b, keys);
    return;
  }
  codePoint_ = (codePoint_ << 6) | (b & 0x3F);
  if (--continuationBytes_ > 0) return;
  state_ = State::Ground;
  if (codePoint_ < minimumCodePoint_) return;  // overlong
  const int pc = unicodeToCp437(codePoint_);
  if (pc >= 0x80) emit(std::string(1, static_cast<char>(pc)), keys);
}

void KeyDecoder::escape(std::uint8_t b, std::deque<std::string>& keys) {
  if (b == '[') {
    startSequence(State::Csi);
  } else if (b == 'O') {
    startSequence(State::Ss3);
  } else if (b == kEsc) {
    emit("\x1b", keys);  // two Esc keys typed ahead; the second may start a sequence
  } else if (b >= 'a' && b <= 'z') {
    state_ = State::Ground;
    emit(extended(kLetterScanCodes[b - 'a']), keys);
  } else if (b >= 'A' && b <= 'Z') {
    state_ = State::Ground;
    emit(extended(kLetterScanCodes[b - 'A']), keys);
  } else if (b >= '0' && b <= '9') {
    state_ = State::Ground;
    emit(extended(static_cast<std::uint8_t>(b == '0' ? 129 : 119 + (b - '0'))), keys);
  } else if (b >= 0x80) {
    state_ = State::Ground;  // Alt with a non-ASCII letter: the letter alone
    ground(b, keys);
  } else {
    state_ = State::Ground;  // Alt with anything else: no PC key, dropped
  }
}

void KeyDecoder::csi(std::uint8_t b, std::deque<std::string>& keys) {
  if (b == kEsc) {
    startSequence(State::Escape);
  } else if (b == '[' && params_.empty() && !spoiled_) {
    state_ = State::LinuxFunction;
  } else if (b >= 0x30 && b <= 0x3F) {
    if (params_.size() < kMaxParamBytes)
      params_ += static_cast<char>(b);
    else
      spoiled_ = true;
  } else if (b == '$' && !params_.empty()) {
    state_ = State::Ground;  // rxvt's Shift form ends in '$'
    if (!spoiled_) emit(csiKey(params_, '$'), keys);
  } else if (b >= 0x20 && b <= 0x2F) {
    spoiled_ = true;  // intermediate bytes: not a key we know
  } else if (b >= 0x40 && b <= 0x7E) {
    state_ = State::Ground;
    if (!spoiled_) emit(csiKey(params_, static_cast<char>(b)), keys);
  } else if (b >= 0x80) {
    state_ = State::Ground;
    ground(b, keys);
  }
  // Other control bytes inside a sequence are ignored.
}

void KeyDecoder::ss3(std::uint8_t b, std::deque<std::string>& keys) {
  if (b == kEsc) {
    startSequence(State::Escape);
  } else if ((b >= '0' && b <= '9') || b == ';') {
    if (params_.size() < kMaxParamBytes)
      params_ += static_cast<char>(b);
    else
      spoiled_ = true;
  } else if (b >= 0x40 && b <= 0x7E) {
    state_ = State::Ground;
    if (spoiled_) return;
    const std::vector<int> n = numbers(params_);
    const int modifier = n.empty() ? 1 : n.back();
    std::string key = letterKey(static_cast<char>(b), modifiersOf(modifier));
    if (key.empty() && params_.empty()) key = keypadKey(static_cast<char>(b));
    emit(std::move(key), keys);
  } else {
    state_ = State::Ground;
    if (b >= 0x80) ground(b, keys);
  }
}

}  // namespace toetsrap
