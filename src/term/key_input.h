// Key input, the sysop chat and the status bar.
#pragma once

#include <string>

#include "host/clock.h"

namespace term {

// Where the sysop's Ctrl-T stands: it starts a chat only while ask_choice waits for the caller,
// and ends one in progress.
enum class Chat {
  NoPrompt,       // no menu prompt is waiting
  PromptWaiting,  // ask_choice waits for the caller's choice
  InProgress,     // the sysop and the caller are chatting
};

struct InputState {
  Chat ChatState = Chat::NoPrompt;
};

InputState& input_state();

// More than this many seconds without a key end the door.
inline constexpr int kIdleSeconds = 120;

std::string read_key();
std::string ask_choice();
std::string ask_yes_no();
void press_any_key();
void draw_status_bar();

// The wait of the input loops when nothing is there: runs the tick if one is due, then blocks
// until a key source, the caller's line or a signal wakes it, the next tick falls due or the
// monotonic `deadline` passes.
void wait_for_input(host::Millis deadline);

}  // namespace term
