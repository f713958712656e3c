// Escape sequences, read a byte at a time: the one scanner of the door for the sysop's keys, the
// caller's keys, the caller's character set and the console's own ANSI interpreter. Its states
// and transitions are data (kEscapeRows below, first matching row wins), compiled once per set of
// options into a table of every state and byte; a reader names the options that make its
// sequences what they are, and says why beside them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace host {

// What the byte just read is.
enum class EscapeAction : std::uint8_t {
  Text,     // a character; no sequence was under way
  Cancel,   // a character that ends the sequence under way unfinished (its bytes stay as they came)
  Start,    // ESC: a sequence begins (one under way ends unfinished)
  Collect,  // part of the sequence: its introducer ('[' or 'O'), a parameter or an intermediate
  Execute,  // a control that acts inside a sequence and is no part of it; the sequence goes on
  Final,    // the sequence's last byte
};

// Where the scanner stands.
enum class EscapeState : std::uint8_t {
  Ground,    // text
  Escape,    // ESC read
  CsiEntry,  // ESC [ read
  CsiParam,  // ESC [ and parameters or intermediates read
  Ss3,       // ESC O read: one byte more
  LinuxKey,  // ESC [ [ read (the Linux console's F1..F5): one byte more
};
inline constexpr std::size_t kEscapeStates = 6;

// What makes one reader's sequences differ from another's.
struct EscapeOptions {
  // What ends a sequence after ESC [.
  enum class Final : std::uint8_t {
    Standard,      // a final byte, 0x40..0x7E
    Letter,        // an ASCII letter
    NotParameter,  // any byte that is no parameter or intermediate (0x20..0x3F)
  };
  // A byte after ESC [ that is neither a parameter or intermediate nor a final byte.
  enum class Stray : std::uint8_t {
    Collect,  // part of the sequence
    Cancel,   // ends the sequence unfinished and is a character
  };
  // What ESC and a byte other than '[' (or, with `ss3`, 'O') make.
  enum class TwoByte : std::uint8_t {
    None,       // no sequence: ESC stands alone and the byte is a character
    Printable,  // a two-byte sequence when the byte is 0x20..0x7E, else as None
    Any,        // a two-byte sequence, whatever the byte
  };

  // Whether ESC waits for '[' (or 'O') to open its parameters; without, ESC opens them itself
  // and every byte up to the final one is part of the sequence.
  bool introducers = true;
  Final final = Final::Standard;
  Stray stray = Stray::Collect;
  TwoByte two_byte = TwoByte::None;
  // ESC O and one byte (a terminal's arrow and function keys in application mode).
  bool ss3 = false;
  // ESC [ [ and one byte (the Linux console's F1..F5).
  bool linux_keys = false;
  // Whether ESC inside a sequence ends it unfinished and starts the next; without, it is read as
  // any other byte of the state it comes in.
  bool esc_restarts = false;
  // Whether a backspace and a line feed inside a sequence act (Execute) rather than belong to it.
  bool line_controls_act = false;
};

struct EscapeTransition {
  EscapeAction action;
  EscapeState next;
};
// Every state and byte: what the byte is and where the scanner goes.
using EscapeTable = std::array<std::array<EscapeTransition, 256>, kEscapeStates>;

namespace escape_rows {

// Sets of states a row applies to.
inline constexpr std::uint8_t in(EscapeState s) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(s));
}
inline constexpr std::uint8_t kGround = in(EscapeState::Ground);
inline constexpr std::uint8_t kEscape = in(EscapeState::Escape);
inline constexpr std::uint8_t kCsi = in(EscapeState::CsiEntry) | in(EscapeState::CsiParam);
inline constexpr std::uint8_t kCsiEntry = in(EscapeState::CsiEntry);
inline constexpr std::uint8_t kOneMore = in(EscapeState::Ss3) | in(EscapeState::LinuxKey);
inline constexpr std::uint8_t kInSequence = kEscape | kCsi | kOneMore;

// The option a row depends on.
enum class When : std::uint8_t {
  Always,
  NoIntroducers,
  EscRestarts,
  LineControlsAct,
  Ss3,
  LinuxKeys,
  TwoBytePrintable,
  TwoByteAny,
  FinalStandard,
  FinalLetter,
  FinalNotParameter,
  StrayCancel,
};

inline constexpr bool holds(When when, const EscapeOptions& o) {
  using O = EscapeOptions;
  switch (when) {
    case When::Always:
      return true;
    case When::NoIntroducers:
      return !o.introducers;
    case When::EscRestarts:
      return o.esc_restarts;
    case When::LineControlsAct:
      return o.line_controls_act;
    case When::Ss3:
      return o.ss3;
    case When::LinuxKeys:
      return o.linux_keys;
    case When::TwoBytePrintable:
      return o.two_byte == O::TwoByte::Printable;
    case When::TwoByteAny:
      return o.two_byte == O::TwoByte::Any;
    case When::FinalStandard:
      return o.final == O::Final::Standard;
    case When::FinalLetter:
      return o.final == O::Final::Letter;
    case When::FinalNotParameter:
      return o.final == O::Final::NotParameter;
    case When::StrayCancel:
      return o.stray == O::Stray::Cancel;
  }
  return false;
}

// One transition: in these states, for the bytes first..last, when the option holds. An Execute
// row keeps the state it is read in; a Cancel row ends the sequence and the byte is read as in
// Ground (so an ESC that cancels starts the next sequence).
struct Row {
  std::uint8_t states;
  std::uint8_t first;
  std::uint8_t last;
  EscapeAction action;
  EscapeState next;
  When when;
};

using A = EscapeAction;
using S = EscapeState;
inline constexpr Row kEscapeRows[] = {
    // Inside any sequence, before its own rows.
    {kInSequence, '\b', '\b', A::Execute, S::Ground, When::LineControlsAct},
    {kInSequence, '\n', '\n', A::Execute, S::Ground, When::LineControlsAct},
    {kInSequence, 0x1B, 0x1B, A::Cancel, S::Ground, When::EscRestarts},
    // Text.
    {kGround, 0x1B, 0x1B, A::Start, S::CsiParam, When::NoIntroducers},
    {kGround, 0x1B, 0x1B, A::Start, S::Escape, When::Always},
    {kGround, 0x00, 0xFF, A::Text, S::Ground, When::Always},
    // The byte after ESC.
    {kEscape, '[', '[', A::Collect, S::CsiEntry, When::Always},
    {kEscape, 'O', 'O', A::Collect, S::Ss3, When::Ss3},
    {kEscape, 0x20, 0x7E, A::Final, S::Ground, When::TwoBytePrintable},
    {kEscape, 0x00, 0xFF, A::Final, S::Ground, When::TwoByteAny},
    {kEscape, 0x00, 0xFF, A::Cancel, S::Ground, When::Always},
    // After ESC [: parameters and intermediates, then the final byte.
    {kCsiEntry, '[', '[', A::Collect, S::LinuxKey, When::LinuxKeys},
    {kCsi, 0x20, 0x3F, A::Collect, S::CsiParam, When::Always},
    {kCsi, 0x40, 0x7E, A::Final, S::Ground, When::FinalStandard},
    {kCsi, 'A', 'Z', A::Final, S::Ground, When::FinalLetter},
    {kCsi, 'a', 'z', A::Final, S::Ground, When::FinalLetter},
    {kCsi, 0x00, 0xFF, A::Final, S::Ground, When::FinalNotParameter},
    {kCsi, 0x00, 0xFF, A::Cancel, S::Ground, When::StrayCancel},
    {kCsi, 0x00, 0xFF, A::Collect, S::CsiParam, When::Always},
    // ESC O and ESC [ [: the next byte ends them, whatever it is.
    {kOneMore, 0x00, 0xFF, A::Final, S::Ground, When::Always},
};

inline constexpr EscapeTransition first_match(const EscapeOptions& options, EscapeState state,
                                              unsigned byte) {
  for (const Row& row : kEscapeRows) {
    if ((row.states & in(state)) != 0 && byte >= row.first && byte <= row.last &&
        holds(row.when, options))
      return {row.action, row.next};
  }
  return {A::Text, S::Ground};  // not reached: the last row of every state takes every byte
}

}  // namespace escape_rows

// The table of `options`; a reader makes it once, as a constant.
constexpr EscapeTable escape_table(const EscapeOptions& options) {
  using namespace escape_rows;
  EscapeTable table{};
  for (std::size_t s = 0; s < kEscapeStates; ++s) {
    const auto state = static_cast<EscapeState>(s);
    for (unsigned byte = 0; byte < 256; ++byte) {
      EscapeTransition t = first_match(options, state, byte);
      if (t.action == A::Execute) t.next = state;
      if (t.action == A::Cancel) {
        t = first_match(options, S::Ground, byte);
        if (t.action == A::Text) t.action = A::Cancel;
      }
      table[s][byte] = t;
    }
  }
  return table;
}

// Reads bytes through a table, a byte at a time. It keeps no bytes: a reader that needs the
// sequence's parameters reads them where its text holds them.
class EscapeScanner {
 public:
  explicit EscapeScanner(const EscapeTable& table) : table_(&table) {}

  EscapeAction feed(char c) {
    // Text, the most of what is read, without a look at the table: in Ground every byte but ESC
    // is text, whatever the options (escape_table builds it so), and the next byte no longer waits
    // for the table's answer.
    if (state_ == EscapeState::Ground && c != 0x1B) return EscapeAction::Text;
    const EscapeTransition t =
        (*table_)[static_cast<std::size_t>(state_)][static_cast<std::uint8_t>(c)];
    state_ = t.next;
    return t.action;
  }
  // Where the next byte is read (before a final byte: which kind of sequence it ends).
  EscapeState state() const { return state_; }
  bool in_sequence() const { return state_ != EscapeState::Ground; }
  void reset() { state_ = EscapeState::Ground; }

 private:
  const EscapeTable* table_;
  EscapeState state_ = EscapeState::Ground;
};

}  // namespace host
