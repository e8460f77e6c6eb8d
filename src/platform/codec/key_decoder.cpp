// Key decoding for xterm, tmux, rxvt and the Linux console: CSI and SS3
// sequences with modifiers, Alt as an Esc prefix, UTF-8 letters to code page 437.
#include "platform/codec/key_decoder.h"

#include <array>
#include <vector>

#include "platform/codec/cp437.h"

namespace toetsrap {

namespace {

// A state machine reads terminal input one byte at a time and appends finished PC keys to the
// caller's queue. feed settles overdue input through expire, then hands each byte to byte(), which
// tries the added sequences first and then the handler for state_. The handlers gather parameters
// in params_, and the final byte turns them into a key through csiKey, letterKey or keypadKey.
// Those helpers return an empty string for no key, which emit drops. State survives between feed
// calls, so a sequence may arrive in pieces, but a lone last Esc comes out only once expire runs
// at or after deadlineMs.
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::size_t kMaxParamBytes = 16;  // longer sequences are nobody's keys

enum class Named { Up, Down, Left, Right, Home, End, PageUp, PageDown, Insert, Delete, F1 };

// PC scan codes: plain, with Shift, with Ctrl, with Alt.
struct ScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};
// namedKey indexes this table with the value of Named, so the rows must keep the order of its
// enumerators.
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

// The braces build a string of exactly two characters, NUL first. Its size is 2, so emit does not
// take it for an empty key.
std::string extended(std::uint8_t scanCode) {
  return std::string{'\0', static_cast<char>(scanCode)};
}

// Modifier parameter as terminals send it: 1 plus these bits. Meta counts as
// Alt, which is how the PC keyboard knows it.
constexpr int kShiftBit = 1;
constexpr int kAltBit = 2;
constexpr int kCtrlBit = 4;
constexpr int kMetaBit = 8;
struct Modifiers {
  // csiKey fills these by position as shift, alt, ctrl; another order would silently change the
  // rxvt forms.
  bool shift = false, alt = false, ctrl = false;
};
// Parameter 5 gives bits 4, which is Ctrl; 10 gives bits 9, which is Shift with Meta read as Alt.
// A missing field (-1), 0 and 1 all mean no modifier.
Modifiers modifiersOf(int parameter) {
  const int bits = parameter > 1 ? parameter - 1 : 0;
  return Modifiers{(bits & kShiftBit) != 0, (bits & (kAltBit | kMetaBit)) != 0,
                   (bits & kCtrlBit) != 0};
}

// A PC key has one code per modifier, not per combination, so the first match wins: Ctrl+Shift+Up
// gives 141, the Ctrl code, and adding Alt gives 152.
std::uint8_t pick(const ScanCodes& codes, Modifiers modifiers) {
  if (modifiers.alt) return codes.alt;
  if (modifiers.ctrl) return codes.ctrl;
  if (modifiers.shift) return codes.shift;
  return codes.plain;
}

std::string namedKey(Named key, Modifiers modifiers) {
  return extended(pick(kNamedCodes[static_cast<std::size_t>(key)], modifiers));
}

// F1-F12 (number 1-12).
std::string functionKey(int number, Modifiers modifiers) {
  if (number < 1 || number > 12) return {};
  if (number <= 10) {
    const auto k = static_cast<std::uint8_t>(number - 1);
    // Each modifier has its own run of ten codes: Shift+F5 has k = 4 and gives 84 + 4 = 88.
    return extended(
        pick(ScanCodes{static_cast<std::uint8_t>(59 + k), static_cast<std::uint8_t>(84 + k),
                       static_cast<std::uint8_t>(94 + k), static_cast<std::uint8_t>(104 + k)},
             modifiers));
  }
  // F11 and F12 lie outside the runs of ten and sit in pairs: Ctrl+F12 has k = 1 and gives 137 + 1
  // = 138.
  const auto k = static_cast<std::uint8_t>(number - 11);
  return extended(
      pick(ScanCodes{static_cast<std::uint8_t>(133 + k), static_cast<std::uint8_t>(135 + k),
                     static_cast<std::uint8_t>(137 + k), static_cast<std::uint8_t>(139 + k)},
           modifiers));
}

// "1;5" -> {1, 5}; empty fields are -1.
std::vector<int> numbers(const std::string& params) {
  std::vector<int> out;
  // -1 marks a field without digits, which keeps it apart from a written 0.
  int value = -1;
  for (const char ch : params) {
    if (ch >= '0' && ch <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (ch - '0');
      // Capping after every digit keeps the next multiplication within int, however many digits
      // come.
      if (value > 9999) value = 9999;
    } else if (ch == ';') {
      out.push_back(value);
      value = -1;
    } else {
      return {};  // private markers (<, =, >, ?) and sub-parameters: not keys
    }
  }
  // The last field has no semicolon after it. Empty params thus give {-1}, and an empty vector can
  // only mean that the parameters were refused.
  out.push_back(value);
  return out;
}

// Keys named by a final letter, shared by CSI and SS3: arrows, Home, End, F1-F4.
std::string letterKey(char final, Modifiers modifiers) {
  switch (final) {
    case 'A':
      return namedKey(Named::Up, modifiers);
    case 'B':
      return namedKey(Named::Down, modifiers);
    case 'C':
      return namedKey(Named::Right, modifiers);
    case 'D':
      return namedKey(Named::Left, modifiers);
    case 'H':
      return namedKey(Named::Home, modifiers);
    case 'F':
      return namedKey(Named::End, modifiers);
    case 'P':
      return functionKey(1, modifiers);
    case 'Q':
      return functionKey(2, modifiers);
    case 'R':
      return functionKey(3, modifiers);
    case 'S':
      return functionKey(4, modifiers);
    default:
      return {};
  }
}

// VT220 numbered keys: ESC [ number ~ .
std::string tildeKey(int number, Modifiers modifiers) {
  switch (number) {
    case 1:
    case 7:
      return namedKey(Named::Home, modifiers);
    case 2:
      return namedKey(Named::Insert, modifiers);
    case 3:
      return namedKey(Named::Delete, modifiers);
    case 4:
    case 8:
      return namedKey(Named::End, modifiers);
    case 5:
      return namedKey(Named::PageUp, modifiers);
    case 6:
      return namedKey(Named::PageDown, modifiers);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      // The numbering skips 16 and 22, so the offset grows after each gap: 15 is F5, 17 is F6, 21
      // is F10 and 23 is F11.
      return functionKey(number - 10, modifiers);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return functionKey(number - 11, modifiers);
    case 23:
    case 24:
      return functionKey(number - 12, modifiers);
    default:
      return {};
  }
}

std::string csiKey(const std::string& params, char final) {
  const std::vector<int> fields = numbers(params);
  if (fields.empty()) return {};
  // A bare ESC [ A has one empty field, read as 1 without modifiers. In ESC [ 1;5C the second
  // field makes it Ctrl+Right, code 116.
  const int first = fields[0] < 0 ? 1 : fields[0];
  const Modifiers modifiers = modifiersOf(fields.size() > 1 ? fields[1] : 1);
  switch (final) {
    case '~':
      return tildeKey(first, modifiers);
    case '^':
      return tildeKey(first, Modifiers{false, false, true});  // rxvt Ctrl
    case '@':
      return tildeKey(first, Modifiers{true, false, true});  // rxvt Ctrl+Shift
    case '$':
      return tildeKey(first, Modifiers{true, false, false});  // rxvt Shift
    case 'Z':
      return extended(15);  // Shift+Tab
    default:
      return letterKey(final, modifiers);
  }
}

// Keypad keys in application mode: ESC O j .. y and ESC O M.
std::string keypadKey(char final) {
  if (final == 'M') return "\r";
  if (final == 'X') return "=";
  if (final >= 'j' && final <= 'y') {
    // One character for each final from j to y: j gives the asterisk, p gives 0 and y gives 9. The
    // range test above must match the length of this string.
    static constexpr char kKeypad[] = "*+,-./0123456789";
    return std::string(1, kKeypad[final - 'j']);
  }
  return {};
}

void emit(std::string key, std::deque<std::string>& keys) {
  if (!key.empty()) keys.push_back(std::move(key));
}

}  // namespace

void KeyDecoder::addSequence(std::string bytes, std::string key) {
  // A single byte is refused because a lone Esc is told by time, not by content. The upper limit
  // is 18 bytes, in step with the bound on raw_ in byte().
  if (bytes.size() < 2 || bytes[0] != kEsc || bytes.size() > kMaxParamBytes + 2 || key.empty())
    return;
  ownSequences_.emplace_back(std::move(bytes), std::move(key));
}

// Only a complete match counts, and the sequence added first wins among equal ones. Since byte()
// asks after each byte, a short sequence hides a longer one that begins with it.
const std::string* KeyDecoder::ownKey() const {
  for (const auto& [bytes, key] : ownSequences_)
    if (bytes == raw_) return &key;
  return nullptr;
}

void KeyDecoder::feed(std::string_view bytes, std::int64_t nowMs, std::deque<std::string>& keys) {
  if (bytes.empty()) return;
  // This must precede the new bytes, or an old Esc would become their prefix. With Esc at 100 ms,
  // a bracket at 124 opens a CSI sequence; at 125 the Esc key comes out and the bracket is a plain
  // character.
  expire(nowMs, keys);
  for (const char ch : bytes) byte(static_cast<std::uint8_t>(ch), keys);
  lastByteMs_ = nowMs;
}

void KeyDecoder::expire(std::int64_t nowMs, std::deque<std::string>& keys) {
  const std::int64_t deadline = deadlineMs();
  if (deadline < 0 || nowMs < deadline) return;
  if (state_ == State::Escape) emit("\x1b", keys);
  // The state and params_ are read before the reset below. Once a parameter has followed ESC O, it
  // is no longer Alt+O and nothing comes out.
  if (state_ == State::Ss3 && params_.empty()) emit(extended(kLetterScanCodes['o' - 'a']), keys);
  // ESC O alone was Alt+O; any other sequence cut short, or half a UTF-8
  // letter, is dropped.
  state_ = State::Ground;
}

std::int64_t KeyDecoder::deadlineMs() const {
  // The wait counts from the latest feed that brought bytes, so each piece of a slow sequence
  // extends it.
  return state_ == State::Ground ? -1 : lastByteMs_ + kEscapeTimeoutMs;
}

// raw_ restarts only at an Esc. Moving on to Csi or Ss3 keeps it, so that ownKey sees the sequence
// from its first byte, while the parameters start empty.
void KeyDecoder::startSequence(State next) {
  if (next == State::Escape) raw_.assign(1, static_cast<char>(kEsc));
  state_ = next;
  params_.clear();
  spoiled_ = false;
}

void KeyDecoder::byte(std::uint8_t input, std::deque<std::string>& keys) {
  // Esc is left out because it abandons the sequence being read, and Utf8 because raw_ does not
  // belong to a letter. The size bound lets raw_ reach 19 bytes, longer than any added sequence,
  // and then stops its growth.
  if (!ownSequences_.empty() && input != kEsc && state_ != State::Ground && state_ != State::Utf8 &&
      raw_.size() <= kMaxParamBytes + 2) {
    raw_ += static_cast<char>(input);
    if (const std::string* key = ownKey()) {
      // The built-in handlers never see this last byte, so the state must be ended here.
      state_ = State::Ground;
      emit(*key, keys);
      return;
    }
  }
  switch (state_) {
    case State::Ground:
      ground(input, keys);
      break;
    case State::Escape:
      escape(input, keys);
      break;
    case State::Csi:
      csi(input, keys);
      break;
    case State::Ss3:
      ss3(input, keys);
      break;
    case State::Utf8:
      utf8(input, keys);
      break;
    case State::LinuxFunction:
      // The Linux console's F1-F5: ESC [ [ A .. E.
      state_ = State::Ground;
      if (input >= 'A' && input <= 'E')
        emit(functionKey(input - 'A' + 1, {}), keys);
      else if (input == kEsc)
        startSequence(State::Escape);
      break;
  }
}

void KeyDecoder::ground(std::uint8_t input, std::deque<std::string>& keys) {
  if (input == kEsc) {
    startSequence(State::Escape);
  } else if (input == '\r' || input == '\n') {
    emit("\r", keys);
  } else if (input == 0x7F || input == 0x08) {
    emit("\b", keys);
  } else if (input == 0) {
    emit(extended(3), keys);  // Ctrl+@ (Ctrl+2 on the PC)
  } else if (input < 0x80) {
    emit(std::string(1, static_cast<char>(input)), keys);
  } else if (encoding_ == Encoding::Latin1) {
    // ISO 8859-1 bytes equal their Unicode code points, so the byte goes to the lookup unchanged.
    const int pc = input >= 0xA0 ? unicodeToCp437(input) : -1;  // 0x80-0x9F: C1 controls
    if (pc >= 0) emit(std::string(1, static_cast<char>(pc)), keys);
  } else if (input >= 0xC2 && input <= 0xF4) {
    state_ = State::Utf8;
    // The lead byte tells the length, its payload bits and the smallest code point that needs that
    // length. 0xC3 leaves one byte to come, payload 3 and minimum 0x80.
    continuationBytes_ = input < 0xE0 ? 1 : input < 0xF0 ? 2 : 3;
    codePoint_ = input & (input < 0xE0 ? 0x1F : input < 0xF0 ? 0x0F : 0x07);
    minimumCodePoint_ = input < 0xE0 ? 0x80 : input < 0xF0 ? 0x800 : 0x10000;
  }
  // Stray continuation bytes and invalid lead bytes are dropped.
}

void KeyDecoder::utf8(std::uint8_t input, std::deque<std::string>& keys) {
  if ((input & 0xC0) != 0x80) {
    // The broken letter is dropped but this byte is not: it may be a key or an Esc. Ground is set
    // before the call, because ground() may itself move state_ on.
    state_ = State::Ground;
    ground(input, keys);
    return;
  }
  // Each continuation byte adds six bits: 0xC3 0xA9 gives 3 * 64 + 0x29 = 0xE9, the letter é.
  codePoint_ = (codePoint_ << 6) | (input & 0x3F);
  if (--continuationBytes_ > 0) return;
  state_ = State::Ground;
  if (codePoint_ < minimumCodePoint_) return;  // overlong
  const int pc = unicodeToCp437(codePoint_);
  // The test refuses -1 and also glyphs whose byte lies below 0x80, which would otherwise pass for
  // ASCII or control keys.
  if (pc >= 0x80) emit(std::string(1, static_cast<char>(pc)), keys);
}

void KeyDecoder::escape(std::uint8_t input, std::deque<std::string>& keys) {
  if (input == '[') {
    startSequence(State::Csi);
  } else if (input == 'O') {
    startSequence(State::Ss3);
  } else if (input == kEsc) {
    // The state stays Escape and raw_ still holds a single Esc, so nothing needs restarting.
    emit("\x1b", keys);  // two Esc keys typed ahead; the second may start a sequence
  } else if (input >= 'a' && input <= 'z') {
    state_ = State::Ground;
    emit(extended(kLetterScanCodes[input - 'a']), keys);
  } else if (input >= 'A' && input <= 'Z') {
    state_ = State::Ground;
    emit(extended(kLetterScanCodes[input - 'A']), keys);
  } else if (input >= '0' && input <= '9') {
    state_ = State::Ground;
    // The codes follow the keyboard row, where 0 comes after 9: Alt+1 is 120, Alt+9 is 128 and
    // Alt+0 is 129.
    emit(extended(static_cast<std::uint8_t>(input == '0' ? 129 : 119 + (input - '0'))), keys);
  } else if (input >= 0x80) {
    state_ = State::Ground;  // Alt with a non-ASCII letter: the letter alone
    ground(input, keys);
  } else {
    state_ = State::Ground;  // Alt with anything else: no PC key, dropped
  }
}

void KeyDecoder::csi(std::uint8_t input, std::deque<std::string>& keys) {
  if (input == kEsc) {
    startSequence(State::Escape);
  } else if (input == '[' && params_.empty() && !spoiled_) {
    state_ = State::LinuxFunction;
  } else if (input >= 0x30 && input <= 0x3F) {
    // A 17th parameter byte spoils the sequence without ending it; the rest is still consumed up
    // to the final byte instead of appearing as typed text.
    if (params_.size() < kMaxParamBytes)
      params_ += static_cast<char>(input);
    else
      spoiled_ = true;
  } else if (input == '$' && !params_.empty()) {
    // This branch must stand before the one for intermediate bytes, whose range includes the
    // dollar sign.
    state_ = State::Ground;  // rxvt's Shift form ends in '$'
    if (!spoiled_) emit(csiKey(params_, '$'), keys);
  } else if (input >= 0x20 && input <= 0x2F) {
    spoiled_ = true;  // intermediate bytes: not a key we know
  } else if (input >= 0x40 && input <= 0x7E) {
    state_ = State::Ground;
    if (!spoiled_) emit(csiKey(params_, static_cast<char>(input)), keys);
  } else if (input >= 0x80) {
    state_ = State::Ground;
    ground(input, keys);
  }
  // Other control bytes inside a sequence are ignored.
}

void KeyDecoder::ss3(std::uint8_t input, std::deque<std::string>& keys) {
  if (input == kEsc) {
    startSequence(State::Escape);
  } else if ((input >= '0' && input <= '9') || input == ';') {
    if (params_.size() < kMaxParamBytes)
      params_ += static_cast<char>(input);
    else
      spoiled_ = true;
  } else if (input >= 0x40 && input <= 0x7E) {
    state_ = State::Ground;
    if (spoiled_) return;
    const std::vector<int> fields = numbers(params_);
    // The last field is the modifier, so both ESC O 5 A and ESC O 1;5 A are Ctrl+Up.
    const int modifier = fields.empty() ? 1 : fields.back();
    std::string key = letterKey(static_cast<char>(input), modifiersOf(modifier));
    // Keypad finals count only without parameters, and only after letterKey has found nothing.
    if (key.empty() && params_.empty()) key = keypadKey(static_cast<char>(input));
    emit(std::move(key), keys);
  } else {
    state_ = State::Ground;
    // A high byte may begin a letter and is read afresh; other bytes that do not fit end the
    // sequence and are lost.
    if (input >= 0x80) ground(input, keys);
  }
}

}  // namespace toetsrap
