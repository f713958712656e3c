// The node's watch endpoint: a Unix domain socket through which the sysop, from another terminal,
// sees the node's console and types on the node's keyboard (vocast-watch).
//
// Every accepted watcher is sent the whole console at once, drawn as the sysop's terminal would
// draw it, and then every change. A watcher that cannot take an update at once (its socket is
// full) is dropped on the spot: the door never waits for a watcher. The first watcher to attach
// types on the node's keyboard; any later one watches only (its bytes are read and ignored) until
// the typing watcher leaves, when the longest-attached remaining watcher takes the keys over.
//
// Only a peer running as the door's own user, or as root, is accepted; the socket is made with
// mode 0600 in a folder of mode 0700.
//
// At most kMaxWatchers watch at once, and a watcher is taken only while the door keeps
// kDescriptorsKept descriptors free for its own files (the caller's visit must never run short of
// them). A watcher beyond either is sent one line that begins with kRefusal and says why, then
// closed. A descriptor held in reserve lets even a door out of descriptors accept and refuse a
// watcher, so a connection never stays waiting (which would wake the event loop without end).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sysop/keyboard.h"

namespace sysop {

// The folder of the default watch sockets: $XDG_RUNTIME_DIR/vocast when XDG_RUNTIME_DIR names an
// absolute folder, otherwise /tmp/vocast-<uid>.
std::string default_watch_folder();

// Where node `node` of the game in `node_folder` (the folder the door runs in) listens unless a
// setting names the socket: <default folder>/vocast-node<N>-<id>.sock, where <id> is 16 hex
// digits that stand for the node folder's full path, so that two games on one machine, each with
// its own node 1, get a socket each.
std::string default_watch_socket(int node, const std::string& node_folder);

// A watch socket found for a node (find_watch_sockets).
struct FoundSocket {
  std::string path;
  bool reachable = true;  // false: it lies in a folder this process may not enter
  long owner = -1;        // the uid its folder belongs to, -1 when that cannot be seen
};

// The sockets at which node `node` of the game in `node_folder` may listen by default, wherever
// its door put them: the door's default folder depends on the door's user and environment
// (another user's, a board daemon's without XDG_RUNTIME_DIR, a login session's with it), not on
// the watcher's. In this order: this process's own default socket; the sockets of that name the
// system lists as listening (/proc/net/unix); the same name in $XDG_RUNTIME_DIR/vocast,
// /run/user/<uid>/vocast and /tmp/vocast-<uid> for this process's user and the node folder's
// owner. Each at most once, and only a socket whose folder belongs to the socket's owner and lets
// no one else write there (as the door makes it); one in a folder closed to this process is given
// as not reachable.
std::vector<FoundSocket> find_watch_sockets(int node, const std::string& node_folder);

inline constexpr std::size_t kMaxWatchers = 8;
inline constexpr int kDescriptorsKept = 16;
// The start of the line that refuses a watcher; vocast-watch shows that line and ends.
inline constexpr std::string_view kRefusal = "vocast refuses this watcher: ";

class WatchEndpoint {
 public:
  WatchEndpoint();
  ~WatchEndpoint();
  WatchEndpoint(const WatchEndpoint&) = delete;
  WatchEndpoint& operator=(const WatchEndpoint&) = delete;

  // Listens at `path` (its folder is made, mode 0700, when missing). A socket file left by a run
  // that ended without removing it is replaced; a live door already listening there is left
  // alone. False, with problem() saying why, when the node has no endpoint.
  bool open(const std::string& path);
  // Drops every watcher and removes the socket file (only the one this endpoint made).
  void close();

  bool listening() const { return listen_fd_ >= 0; }
  const std::string& problem() const { return problem_; }
  // Watchers attached now.
  std::size_t watchers() const { return watchers_.size(); }

 private:
  struct Watcher;
  class Keys;

  void accept_watchers();
  // Accepts the connection waiting with the reserve descriptor, refuses it and takes the reserve
  // back; false when even that failed.
  bool refuse_with_reserve(const std::string& why);
  void on_watcher_input(Watcher* watcher, short revents);
  void drop(Watcher* watcher);
  // Drops the watchers whose view gave up in the last present.
  void drop_broken();

  int listen_fd_ = -1;
  int reserve_fd_ = -1;  // /dev/null, given up for a moment to accept a watcher to refuse
  int listen_id_ = 0;
  std::string path_;
  dev_t dev_ = 0;  // the socket file this endpoint made, to remove that file and no other
  ino_t ino_ = 0;
  std::string problem_;
  std::vector<std::unique_ptr<Watcher>> watchers_;
  std::unique_ptr<Keys> keys_;
};

}  // namespace sysop
