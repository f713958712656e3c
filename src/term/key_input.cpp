#include "term/key_input.h"

namespace term {

InputState& input_state() {
  static InputState state;
  return state;
}

std::string read_key() {
  return {};
}
std::string ask_choice() {
  return {};
}
std::string ask_yes_no() {
  return "Y";
}
void press_any_key() {}
void draw_status_bar() {}

}  // namespace term
