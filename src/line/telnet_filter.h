// What the caller sends, cleaned before the door sees it, and what the door sends, made fit for
// the line. Line ends are folded on every line: CR LF and CR NUL arrive as one CR, also when the
// second byte comes in a later read, and a lone CR is an Enter too (binary mode sends it so).
// With the telnet filter on, telnet commands are taken out of the input (options and
// subnegotiations, split across reads too), IAC IAC gives one 0xFF, and 0xFF in the output is
// doubled.
//
// Option negotiation keeps each side's state of each option (RFC 1143): a request for the state
// already in force, or the answer to the door's own offer, is not answered, so two sides never
// answer each other forever. The door offers ECHO, SGA and BINARY (its bytes are 8-bit CP437 or
// UTF-8) and agrees to the caller's SGA and BINARY; everything else is refused.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace line {

class TelnetFilter {
 public:
  static constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                                SE = 240;
  static constexpr std::uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3;

  explicit TelnetFilter(bool telnet) : telnet_(telnet) {}

  bool telnet() const { return telnet_; }

  // What the door sends first on a line with the filter on: the door echoes, wants no go-aheads
  // and sends 8-bit bytes, so that the caller's client sends each key at once, does not echo it
  // itself and keeps the eighth bit.
  std::string greeting();

  // The caller's bytes as the door sees them. Answers to the caller's option requests are
  // appended to `replies` (only with the filter on).
  std::string input(std::string_view raw, std::string& replies);

  // Appends the door's bytes to `out` as they go on the line.
  void append_output(std::string& out, std::string_view bytes) const;

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  // An option's state on one side. The door never asks to turn an option off, nor asks the
  // caller to turn one on, so no other waiting state is needed.
  enum class Option : std::uint8_t { No, Yes, WantYes };
  void negotiate(std::uint8_t verb, std::uint8_t option, std::string& replies);

  bool telnet_;
  State state_ = State::Data;
  std::uint8_t verb_ = 0;
  bool after_cr_ = false;
  std::array<Option, 256> ours_{};    // options on the door's side
  std::array<Option, 256> theirs_{};  // options on the caller's side
};

}  // namespace line
