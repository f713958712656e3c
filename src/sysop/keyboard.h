// The sysop's keys. Ordinary keys are one character; extended keys (arrows, function keys,
// Home/End, PgUp/PgDn, Insert/Delete) are character 0 followed by the PC scan code.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace sysop {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // A descriptor that becomes readable when a key may wait; -1 when there is none.
  virtual int fd() const { return -1; }
  // One key without waiting, or the empty text when none waits.
  virtual std::string read_key() = 0;
  // Takes in what the descriptor holds, without waiting (run by the event loop when it is
  // readable, so that a wait that reads no keys is not woken again and again by the same bytes).
  virtual void take_in() {}
};

// The node's keyboard: every attached source feeds it (the sysop's terminal, a watcher).
class Keyboard {
 public:
  void attach(KeySource* source);
  void detach(KeySource* source);
  // The first key waiting at any source, or the empty text.
  std::string read_key();

 private:
  void forget_closed_sources();
  std::vector<KeySource*> sources_;
  std::vector<int> loop_ids_;
};

Keyboard& keyboard();

// Keys a test (or a watcher) puts in.
class QueuedKeys : public KeySource {
 public:
  void push(std::string key) { keys_.push_back(std::move(key)); }
  std::string read_key() override;
  bool empty() const { return keys_.empty(); }

 private:
  std::deque<std::string> keys_;
};

// The sysop's terminal in raw mode, restored on destruction and on every exit, signals included.
// The xterm, vt and Linux console sequences for the cursor and function keys become character 0
// and the PC scan code; the Backspace key's DEL becomes 8, Enter is 13, and UTF-8 text becomes the
// CP437 byte the console shows for it. A sequence split across reads is completed by the next
// read, except that an ESC which ends everything the terminal has delivered is the Escape key.
class TerminalKeys : public KeySource {
 public:
  explicit TerminalKeys(int fd);
  ~TerminalKeys() override;
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;
  // -1 once the terminal has gone (end of file or hung up).
  int fd() const override;
  std::string read_key() override;
  void take_in() override;

 private:
  int fd_;
  std::string pending_;  // bytes read but not yet turned into keys
  bool raw_ = false;     // fd_ is a terminal this source made raw
  bool closed_ = false;
};

// Takes the next key off the front of `bytes`, what a terminal sent (the decoding TerminalKeys
// uses, for any other stream of a terminal's bytes too). The empty text when no whole key is
// there yet; an ESC with nothing after it in `bytes` is the Escape key itself.
std::string take_key(std::string& bytes);

}  // namespace sysop
