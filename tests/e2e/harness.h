// End-to-end harness: runs the real vocast binary in a temporary game folder and plays it.
//
// Usage:
//
//   e2e::GameFolder game;                         // a fresh temporary folder, removed at the end
//   e2e::GameSpec spec;                           // a whole game: node 1, John Smith playing
//   Gandalf spec.screens["alku.cns"] = "Welcome\r\n";     // screen files of the test's own
//   e2e::write_game(game, spec);                  // LINKTO.1, DOOR32.SYS, SETUP.1, TimeLeft.1,
//                                                 // NAMELIST.DAT, PLAYERS.DAT, vocast.cfg, screens
//   game.write("EXTRA.TXT", "bytes");             // or any single file (folders are made)
//
//   e2e::Door door(game, {.args = {"N1"}});       // caller on a socketpair, door end inherited
//                                                 // as descriptor spec.caller_fd (DOOR32 line 2)
//   ASSERT_TRUE(door.wait_for("Welcome"));        // polls until the caller has received the text
//   door.send("x");                               // the caller types
//   door.close_caller();                          // the caller hangs up (a lost carrier)
//   EXPECT_EQ(door.wait_exit(), 0);               // exit status; std::nullopt on the deadline
//   e2e::Screen screen = door.caller_screen();    // what the caller's 80x25 terminal shows
//   EXPECT_EQ(screen.row(1), "Welcome");
//
// Launch options: .pty = true runs the door on a pty of 80x25 (the sysop's terminal, for local
// mode; read it with terminal() / terminal_screen(), type with type_sysop()); .caller = false gives
// no caller socket; .caller_on_stdio = true puts the caller's socket on standard input and output;
// .caller_pty = true puts the caller on a pty instead of a socket, as a relay such as socat's
// `pty,setsid,ctty` does: the door's standard input and output are the pty, left in its ordinary
// (cooked) mode, and its controlling terminal in a session of its own; the caller types and reads
// on the other side (send(), received()), and caller_modes() tells the pty's modes;
// .faketime = "+0 x10" runs the door under faketime (an accelerated clock); .env adds variables;
// .file_modes_apply = true makes an unwritable folder unwritable for a door the tests start as
// root. Without a pty, standard input is /dev/null and standard output and error are pipes, read
// with out() and err(). The constructor returns once the door's program is being loaded (its exec
// has happened). Every wait takes a deadline and blocks in poll(); nothing sleeps. The process is
// killed (SIGKILL) when the Door object goes out of scope.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../lock_holder.h"
#include "game_files.h"
#include "gamedata/player_record.h"

// Launch options are written with designated initializers; the members left out keep their
// defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct VTerm;

namespace e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

inline constexpr Millis kDefaultDeadline = 10s;

// Whether the door under test was built with AddressSanitizer (a build tree builds the tests and
// the door with the same flags). Its runtime then holds freed blocks in a quarantine and maps
// shadow and redzones for every allocation, so the door's resident memory grows with what it has
// allocated and freed, not with what it holds: a bound on it measures the runtime.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

// Whether a bound on the door's memory measures the door: not under a sanitizer (above), nor
// under a cross build's emulator, whose process is the door's and holds its translated code.
#ifndef VOCAST_EMULATOR
#define VOCAST_EMULATOR ""
#endif
inline constexpr bool kMemoryIsTheDoors = !kSanitizerBuild && VOCAST_EMULATOR[0] == '\0';

// --- Rendering ---------------------------------------------------------------------------------

struct ScreenCell {
  std::string text;  // UTF-8, " " for an empty cell
  int fg = 7;        // PC colour 0..15 (bold brightens 0..7), -1 for an RGB colour
  int bg = 0;        // PC colour 0..7 (0..15 when the terminal sent a bright one)
  bool bold = false;
};

// An 80x25 terminal (libvterm).
class Screen {
 public:
  Screen(int rows = 25, int cols = 80);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  Screen(Screen&& other) noexcept;

  // Feeds CP437 bytes with ANSI sequences (what the caller receives): bytes of 128 and above are
  // shown as their Unicode characters.
  void feed_cp437(std::string_view bytes);
  // Feeds UTF-8 bytes (what the sysop's terminal receives).
  void feed_utf8(std::string_view bytes);

  // Row 1..rows as UTF-8 with the trailing blanks removed.
  std::string row(int row) const;
  // Every row, trailing blanks removed, joined with "\n"; empty rows at the end dropped.
  std::string text() const;
  bool contains(std::string_view text) const {
    return this->text().find(text) != std::string::npos;
  }
  // Row and column (1-based) where `text` begins; nothing when it is not on the screen.
  std::optional<std::pair<int, int>> find(std::string_view text) const;
  ScreenCell cell(int row, int col) const;
  std::pair<int, int> cursor() const;  // row, col (1-based)

 private:
  ::VTerm* vt_ = nullptr;
  int rows_;
  int cols_;
};

// --- Hosts ---------------------------------------------------------------------------------------

// A board host: the network and mount namespaces of a process that lives in them (a host of the
// cluster test); by default this machine's own, where the test runs.
struct Host {
  pid_t anchor = 0;  // 0: the test's own namespaces
};
// Moves the calling process into `host`'s namespaces. Only for a fresh child after fork (a mount
// namespace is entered by a single thread); false when it cannot.
bool enter_host(const Host& host);

// A process on `host` that holds the lock on record `number` (from 1, of `record_length` bytes) of
// the file at `path`, as another node or the main game does while it rewrites the record, until
// it is released or killed (at the latest when this object goes). holding() is false when it
// could not take the lock within 10 s; abandon() leaves a holder on a lost host to the cluster's
// teardown, which reaps it.
class RecordLockHolder : public LockHolder {
 public:
  RecordLockHolder(const std::string& path, int number, int record_length = 240,
                   const Host& host = {});
};

// The main game rewriting fields of record `number` (from 1, of `record_length` bytes) of the
// file at `path`, as it does on another node: a process of its own takes the lock on the record's
// bytes, reads it, puts each text at its position (counted from 1 within the record), writes the
// record back and lets go. Returns once that process is done; false when it failed.
bool main_game_writes(const std::string& path, int number,
                      const std::vector<std::pair<int, std::string>>& fields,
                      int record_length = 240);

// --- The running door --------------------------------------------------------------------------

struct Launch {
  std::vector<std::string> args;  // the command-line tail, e.g. {"N1"}
  bool caller = true;             // the caller on a socketpair
  int caller_fd = 5;              // the descriptor number of the door's end
  bool caller_on_stdio = false;   // the caller's socket is standard input and output
  bool caller_pty = false;        // the caller on a cooked pty that is the door's terminal
  bool pty = false;               // the sysop's terminal: a pty on stdin/stdout/stderr
  int pty_rows = 25;              // its size
  int pty_cols = 80;
  std::string faketime;           // e.g. "+0 x10": run under faketime -f
  std::vector<std::string> env;   // extra "NAME=value"
  bool file_modes_apply = false;  // a door started as root keeps to file modes as others must
  std::string program;            // started in place of VOCAST_BINARY (a board's wrapper script,
                                  // socat), looked up on PATH when it has no slash
  Host host;                      // where the door runs
};

class Door {
 public:
  // Starts VOCAST_BINARY (or launch.program) in `folder`.
  Door(const GameFolder& folder, Launch launch);
  ~Door();
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // The caller types (blocks until written).
  void send(std::string_view bytes);
  // The sysop types on the pty.
  void type_sysop(std::string_view bytes);
  // The caller hangs up.
  void close_caller();
  // The modes of the caller's pty as they are now (.caller_pty); nothing once it is closed.
  std::optional<termios> caller_modes() const;

  // Waits until the caller has received `text` (anywhere in everything received so far).
  bool wait_for(std::string_view text, Millis deadline = kDefaultDeadline);
  // The same for `text` received from byte `from` on.
  bool wait_for_from(std::string_view text, std::size_t from, Millis deadline = kDefaultDeadline);
  // The same for the sysop's pty, standard output and standard error.
  bool wait_for_terminal(std::string_view text, Millis deadline = kDefaultDeadline);
  bool wait_for_out(std::string_view text, Millis deadline = kDefaultDeadline);
  bool wait_for_err(std::string_view text, Millis deadline = kDefaultDeadline);
  // Reads whatever arrives for `time` (for checking that nothing more comes).
  void drain_for(Millis time);

  // Waits for the process's end: its exit status, or -signal when a signal ended it; nothing when
  // the deadline passed first.
  std::optional<int> wait_exit(Millis deadline = kDefaultDeadline);
  bool running() const { return !status_; }
  pid_t pid() const { return pid_; }

  const std::string& received() const { return received_; }  // the caller's bytes so far
  const std::string& terminal() const { return terminal_; }  // the pty's bytes so far
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  Screen caller_screen() const;
  Screen terminal_screen() const;

 private:
  // Reads what is ready on every descriptor, waiting at most until `until`; false when nothing
  // can arrive any more.
  bool pump(std::chrono::steady_clock::time_point until);
  template <typename Done>
  bool wait(Done done, Millis deadline);
  void reap(int wait_flags);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int caller_ = -1;
  int pty_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> status_;
  bool caller_eof_ = false;
  std::string received_;
  std::string terminal_;
  std::string out_;
  std::string err_;
};

}  // namespace e2e
