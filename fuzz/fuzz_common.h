// What every fuzz target shares: a fresh door for each input (global state reset, a test clock,
// queued sysop keys, local mode), a private temporary folder as the current folder, and a run of
// the code under test that lets the door's own ends (the run-time error, the end of the program)
// through as the ordinary outcomes they are.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "../tests/door_state.h"
#include "castle/castle_menu.h"
#include "door/ends.h"
#include "door/errors.h"
#include "door/time_limit.h"
#include "door/visit.h"
#include "gamedata/player_record.h"
#include "host/clock.h"
#include "host/dos_path.h"
#include "host/runtime_error.h"
#include "line/serial.h"
#include "sysop/console.h"
#include "sysop/keyboard.h"
#include "term/key_input.h"
#include "term/local_display.h"

namespace fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The temporary folder of this process: on a memory file system when there is one, since every
// input writes files.
inline const std::filesystem::path& temp_folder() {
  static const std::filesystem::path folder =
      (access("/dev/shm", W_OK | X_OK) == 0 ? std::filesystem::path("/dev/shm")
                                            : std::filesystem::temp_directory_path()) /
      ("vocast-fuzz-" + std::to_string(getpid()));
  return folder;
}

// A fresh temporary folder is the current folder while this lives, and is removed with what it
// holds afterwards (the fuzzer ends with _Exit, so nothing may be left for an exit handler; and it
// reads and writes its corpus by paths relative to the folder it was started in).
class InTempFolder {
 public:
  InTempFolder() : back_(std::filesystem::current_path()) {
    std::filesystem::remove_all(temp_folder());
    std::filesystem::create_directories(temp_folder());
    std::filesystem::current_path(temp_folder());
  }
  ~InTempFolder() {
    std::filesystem::current_path(back_);
    std::error_code ignored;
    std::filesystem::remove_all(temp_folder(), ignored);
  }
  InTempFolder(const InTempFolder&) = delete;
  InTempFolder& operator=(const InTempFolder&) = delete;

 private:
  std::filesystem::path back_;
};

// Writes a new file (an old one is removed first rather than truncated, which some file systems
// answer with a flush to the disk on close).
inline void write_file(const std::string& name, std::string_view bytes) {
  std::filesystem::remove(name);
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A door as a test starts it: everything global back to its start, local mode, the test clock
// and a queue of sysop keys attached. The clock and keys are detached again on destruction.
class FreshDoor {
 public:
  FreshDoor() {
    reset_door_state();
    host::set_clock(&clock_);
    sysop::keyboard().attach(&keys_);
  }
  ~FreshDoor() {
    sysop::keyboard().detach(&keys_);
    host::set_clock(nullptr);
  }
  FreshDoor(const FreshDoor&) = delete;
  FreshDoor& operator=(const FreshDoor&) = delete;

  sysop::QueuedKeys& keys() { return keys_; }

 private:
  host::TestClock clock_;
  sysop::QueuedKeys keys_;
};

// Runs `body`; the run-time error and the end of the program are the door's own outcomes for bad
// input. Returns false when one of them ended it.
template <typename Body>
bool run(Body body) {
  try {
    body();
    return true;
  } catch (const host::RuntimeError&) {
  } catch (const door::ProgramEnd&) {
  }
  return false;
}

// Aborts (a finding) when `condition` does not hold.
inline void check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    abort();
  }
}

// The console's cursor and colours are where the console can have them.
inline void check_console() {
  const sysop::Console& con = sysop::console();
  check(con.row() >= 1 && con.row() <= sysop::Console::kRows, "cursor row on the screen");
  check(con.col() >= 1 && con.col() <= sysop::Console::kCols, "cursor column on the screen");
  check(con.fg() >= 0 && con.fg() <= 15, "foreground 0..15");
  check(con.bg() >= 0 && con.bg() <= 7, "background 0..7");
}

}  // namespace fuzz
