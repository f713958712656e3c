// vocast-watch: watches a running node's console from another terminal and types on its keyboard.
//
//   vocast-watch N [--dir=FOLDER] [--socket=PATH] [--ini=PATH]
//
// N is the node number ("3" or "N3"). The socket is found as the door finds it, in the node folder
// (--dir, or the current folder): --socket when given, otherwise watch_socket from vocast.ini
// there (or the --ini file) for that node, otherwise the default path of that node of that folder.
// The default path depends on the door's user and environment, so every place a door of that
// folder's node may listen is tried (sysop::find_watch_sockets): a door started by a board daemon
// is found from a login session, and root finds any user's door. Without --dir, when no door of
// node N runs for the current folder but exactly one door of node N runs for this user in this
// user's default folder, that one is watched. Ctrl-] detaches; the visit goes on.
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/settings.h"
#include "host/dos_path.h"
#include "host/runtime_error.h"
#include "host/terminal_modes.h"
#include "sysop/keyboard.h"
#include "sysop/watch.h"

namespace {

constexpr char kDetachKey = 0x1D;  // Ctrl-]

constexpr const char* kUsage =
    "usage: vocast-watch N [--dir=FOLDER] [--socket=PATH] [--ini=PATH]\n"
    "       vocast-watch --help | --version\n"
    "  Shows node N's console in this terminal and sends your keys to the node's keyboard\n"
    "  (Ctrl-T at a menu prompt starts a chat with the caller). Ctrl-] detaches.\n"
    "  Run it in the node folder, or name that folder with --dir, as the user the door runs as\n"
    "  or as root.\n"
    "  -h, --help      this text\n"
    "  -V, --version   the version\n";

// A signal ends the watch with the terminal put back as it was.
void on_end_signal(int) {
  host::restore_terminals();
  static const char tidy[] = "\x1b[0m\x1b[?7h\r\n";
  (void)!write(STDOUT_FILENO, tidy, sizeof tidy - 1);
  _exit(1);
}

void raw_mode() {
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return;  // not a terminal: keys as they come
  // Every key as it is typed and sent to the door as it is, as the node's own terminal reads it.
  host::set_terminal_modes(STDIN_FILENO, host::raw_key_mode(mode));
}

void say(const std::string& text) {
  const std::string line = "vocast-watch: " + text + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

bool write_all(int fd, std::string_view bytes, int flags) {
  while (!bytes.empty()) {
    const ssize_t n = flags < 0 ? write(fd, bytes.data(), bytes.size())
                                : send(fd, bytes.data(), bytes.size(), flags);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<int> node_number(std::string text) {
  if (!text.empty() && (text[0] == 'N' || text[0] == 'n')) text.erase(0, 1);
  if (text.empty() || text.size() > 4) return std::nullopt;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::stoi(text);
}

// Connects to `path`; -1 with the reason said when that fails.
int connect_to(const std::string& path, int node) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    say("the socket path \"" + path + "\" is empty or too long");
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    say(std::string("socket: ") + std::strerror(errno));
    return -1;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  const int error = errno;
  close(fd);
  const std::string node_text = "node " + std::to_string(node);
  if (error == ENOENT || error == ENOTDIR)
    say(node_text + " has no door running (there is no " + path + ")");
  else if (error == ECONNREFUSED)
    say(node_text + " has no door running (" + path + " was left by an earlier run)");
  else if (error == EACCES || error == EPERM)
    say("permission denied for " + path + ": watch as the door's own user or as root");
  else
    say("cannot connect to " + path + ": " + std::strerror(error));
  return -1;
}

// Whether a door still listens at `path` (after the door closed this watcher's connection).
bool door_listening(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const bool live = result == 0 || errno == EAGAIN;
  close(fd);
  return live;
}

// The one live default socket of node `node` in the default folder, whatever its game folder;
// nothing when there is none or more than one (then it says so).
std::optional<std::string> only_door_of_node(int node) {
  const std::string folder = sysop::default_watch_folder();
  const std::string prefix = "vocast-node" + std::to_string(node) + "-";
  std::vector<std::string> live;
  if (DIR* entries = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(entries)) {
      const std::string name = entry->d_name;
      if (name.starts_with(prefix) && name.ends_with(".sock") &&
          door_listening(folder + "/" + name))
        live.push_back(folder + "/" + name);
    }
    closedir(entries);
  }
  if (live.size() == 1) return live.front();
  if (live.size() > 1)
    say("doors of " + std::to_string(live.size()) + " game folders run on node " +
        std::to_string(node) + ": run vocast-watch in the node folder, or name it with --dir");
  return std::nullopt;
}

// A user as the messages name them: "bbs (uid 1001)", or "the door's own user" when unknown.
std::string user_name(long uid) {
  if (uid < 0) return "the door's own user";
  const passwd* entry = getpwuid(static_cast<uid_t>(uid));
  const std::string number = "uid " + std::to_string(uid);
  return entry ? std::string(entry->pw_name) + " (" + number + ")" : number;
}

// Waits for the door's first bytes (the whole console) before the terminal is made raw, so that a
// refusal is reported on a terminal in its usual modes. False when the door closed at once.
bool first_bytes(int fd, std::string& bytes) {
  bool told = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, told ? -1 : 2000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      say("waiting for the door to answer (Ctrl-C gives up)");
      told = true;
      continue;
    }
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.assign(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

enum class End { Detached, DoorClosed, Failed };

int failure = 0;  // errno of the failure that ended the watch

End failed() {
  failure = errno;
  return End::Failed;
}

End watch(int fd) {
  bool keys_open = true;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {keys_open ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return failed();
    }
    if (fds[0].revents) {
      char buffer[65536];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return End::DoorClosed;
      if (!write_all(STDOUT_FILENO, std::string_view(buffer, static_cast<std::size_t>(n)), -1))
        return failed();
    }
    if (fds[1].revents) {
      char keys[4096];
      const ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        keys_open = false;  // no more keys; go on watching
        continue;
      }
      const std::string_view typed(keys, static_cast<std::size_t>(n));
      const std::size_t detach = typed.find(kDetachKey);
      if (!write_all(fd, typed.substr(0, detach), MSG_NOSIGNAL)) return End::DoorClosed;
      if (detach != std::string_view::npos) return End::Detached;
    }
  }
}

// What the command line asks for.
struct Options {
  std::optional<int> node;
  std::string socket_path;
  std::string ini;
  std::string dir;
};

// Reads the command line into `o`; an exit status when the program ends here (help, version, a
// command line it cannot read).
std::optional<int> read_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "-V" || arg == "--version") {
      std::puts("vocast-watch " VOCAST_VERSION_TEXT);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--socket=")) {
      o.socket_path = arg.substr(9);
    } else if (arg.starts_with("--dir=")) {
      o.dir = arg.substr(6);
    } else if (arg.starts_with("--ini=")) {
      o.ini = arg.substr(6);
    } else if (arg.starts_with("-")) {
      say("unknown option \"" + arg + "\" (vocast-watch --help lists the options)");
      return 2;
    } else if (!o.node && node_number(arg)) {
      o.node = node_number(arg);
    } else {
      say("\"" + arg + "\" is not a node number such as 1 or N1 (vocast-watch --help)");
      return 2;
    }
  }
  if (!o.node) {
    say("which node? name it, as in vocast-watch 1 (vocast-watch --help)");
    return 2;
  }
  return std::nullopt;
}

// The socket of the node's door, found from the node folder (the current one): the node's
// watch_socket setting, else a live socket of the folder's node, whoever runs the door; nothing
// once it has said why it cannot be had.
std::optional<std::string> find_door_socket(int node, const Options& o) {
  try {
    door::read_host_settings(
        node, "N" + std::to_string(node) + (o.ini.empty() ? std::string() : " --ini=" + o.ini));
  } catch (const host::RuntimeError& error) {
    say(error.what());
    return std::nullopt;
  }
  if (!door::host_settings().watch_socket.empty()) return door::host_settings().watch_socket;
  const std::string folder = host::current_folder();
  const std::vector<sysop::FoundSocket> found = sysop::find_watch_sockets(node, folder);
  for (const sysop::FoundSocket& socket : found)
    if (socket.reachable && door_listening(socket.path)) return socket.path;
  const auto out_of_reach = std::find_if(found.begin(), found.end(),
                                         [](const auto& socket) { return !socket.reachable; });
  if (out_of_reach != found.end()) {
    say("the door on node " + std::to_string(node) + " listens at " + out_of_reach->path +
        ", in a folder that only " + user_name(out_of_reach->owner) +
        (out_of_reach->owner == 0 ? "" : " and root") + " may enter: watch as that user" +
        (out_of_reach->owner == 0 ? "" : " or as root"));
    return std::nullopt;
  }
  // A socket left by an earlier run is named as such.
  std::string socket_path =
      found.empty() ? sysop::default_watch_socket(node, folder) : found.front().path;
  if (o.dir.empty()) {
    if (auto only = only_door_of_node(node)) socket_path = *only;
  }
  return socket_path;
}

// The door's first bytes, the screen as it stands; nothing once it has said why the door refused.
std::optional<std::string> welcome_of(int fd, int node) {
  std::string screen;
  if (!first_bytes(fd, screen)) {
    say("the door on node " + std::to_string(node) +
        " refused this watcher (it accepts only its own user and root)");
    return std::nullopt;
  }
  if (screen.starts_with(sysop::kRefusal)) {
    // The door refused this watcher with a line that says why.
    const std::string line = screen.substr(0, screen.find_first_of("\r\n"));
    say("the door on node " + std::to_string(node) +
        " refused this watcher: " + line.substr(sysop::kRefusal.size()));
    return std::nullopt;
  }
  return screen;
}

// Says how the watch ended; the exit status.
int say_how_it_ended(End end, int node, const std::string& socket_path) {
  const std::string node_text = "node " + std::to_string(node);
  switch (end) {
    case End::Detached:
      say("detached from " + node_text + "; the visit goes on");
      return 0;
    case End::DoorClosed:
      if (door_listening(socket_path)) {
        say(node_text + " dropped this watcher (it fell behind); run vocast-watch again");
        return 1;
      }
      say("the door on " + node_text + " has ended");
      return 0;
    case End::Failed:
      say("this terminal failed: " + std::string(std::strerror(failure)));
      return 1;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const std::optional<int> status = read_options(argc, argv, o)) return *status;
  const int node = *o.node;
  if (!o.dir.empty() && chdir(o.dir.c_str()) != 0) {
    say("cannot go to the node folder " + o.dir + ": " + std::strerror(errno));
    return 1;
  }
  if (o.socket_path.empty()) {
    const std::optional<std::string> found = find_door_socket(node, o);
    if (!found) return 1;
    o.socket_path = *found;
  }

  const int fd = connect_to(o.socket_path, node);
  if (fd < 0) return 1;
  const std::optional<std::string> screen = welcome_of(fd, node);
  if (!screen) {
    close(fd);
    return 1;
  }

  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
      (size.ws_col < 80 || size.ws_row < 25))
    say("this terminal is " + std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row) +
        "; the node's console needs 80x25");

  signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_end_signal;
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(sig, &action, nullptr);
  raw_mode();

  End end = write_all(STDOUT_FILENO, *screen, -1) ? watch(fd) : failed();
  close(fd);
  host::restore_terminals();
  // Plain colours, auto-wrap back on, and the shell's prompt below the node's 25 rows.
  const std::string tidy = "\x1b[0m\x1b[?7h\x1b[25;1H\r\n";
  (void)!write(STDOUT_FILENO, tidy.data(), tidy.size());
  return say_how_it_ended(end, node, o.socket_path);
}
