#include "line/telnet_filter.h"

namespace line {

namespace {

void append_command(std::string& out, std::uint8_t verb, std::uint8_t option) {
  out += static_cast<char>(TelnetFilter::IAC);
  out += static_cast<char>(verb);
  out += static_cast<char>(option);
}

}  // namespace

std::string TelnetFilter::greeting() {
  std::string out;
  if (!telnet_) return out;
  for (std::uint8_t option : {OPT_ECHO, OPT_SGA, OPT_BINARY}) {
    ours_[option] = Option::WantYes;
    append_command(out, WILL, option);
  }
  return out;
}

void TelnetFilter::negotiate(std::uint8_t verb, std::uint8_t option, std::string& replies) {
  switch (verb) {
    case DO: {  // the caller asks the door to turn an option on
      Option& state = ours_[option];
      if (state == Option::No) {
        const bool offered = option == OPT_ECHO || option == OPT_SGA || option == OPT_BINARY;
        if (offered) state = Option::Yes;
        append_command(replies, offered ? WILL : WONT, option);
      } else {
        state = Option::Yes;  // in force already, or the yes to the door's offer
      }
      break;
    }
    case DONT: {
      Option& state = ours_[option];
      if (state == Option::Yes) append_command(replies, WONT, option);
      state = Option::No;  // a no to the door's offer is not answered
      break;
    }
    case WILL: {  // the caller offers to turn an option on at its side
      Option& state = theirs_[option];
      if (state == Option::Yes) break;
      const bool wanted = option == OPT_SGA || option == OPT_BINARY;
      if (wanted) state = Option::Yes;
      append_command(replies, wanted ? DO : DONT, option);
      break;
    }
    default: {  // WONT
      Option& state = theirs_[option];
      if (state == Option::Yes) append_command(replies, DONT, option);
      state = Option::No;
      break;
    }
  }
}

std::string TelnetFilter::input(std::string_view raw, std::string& replies) {
  std::string out;
  out.reserve(raw.size());
  for (char ch : raw) {
    const auto c = static_cast<std::uint8_t>(ch);
    if (telnet_) {
      switch (state_) {
        case State::Data:
          if (c == IAC) {
            state_ = State::Iac;
            continue;
          }
          break;
        case State::Iac:
          if (c == IAC) {
            state_ = State::Data;
            break;  // an escaped 0xFF is data
          }
          if (c >= WILL && c <= DONT) {
            verb_ = c;
            state_ = State::Option;
          } else if (c == SB) {
            state_ = State::Sub;
          } else {
            state_ = State::Data;  // a two-byte command (NOP, GA, AYT, ...)
          }
          continue;
        case State::Option:
          negotiate(verb_, c, replies);
          state_ = State::Data;
          continue;
        case State::Sub:
          if (c == IAC) state_ = State::SubIac;
          continue;
        case State::SubIac:
          state_ = c == SE ? State::Data : State::Sub;
          continue;
      }
    }
    // A data byte. The LF or NUL after a CR is part of the caller's Enter.
    if (after_cr_ && (c == '\n' || c == 0)) {
      after_cr_ = false;
      continue;
    }
    after_cr_ = c == '\r';
    out += ch;
  }
  return out;
}

void TelnetFilter::append_output(std::string& out, std::string_view bytes) const {
  if (!telnet_ || bytes.find(static_cast<char>(IAC)) == std::string_view::npos) {
    out.append(bytes);
    return;
  }
  out.reserve(out.size() + bytes.size() + 8);
  for (char ch : bytes) {
    out += ch;
    if (static_cast<std::uint8_t>(ch) == IAC) out += ch;
  }
}

}  // namespace line
