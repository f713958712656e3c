// The set-ups of docs/boards.md and examples/: the door started the way each board starts it
// (the board's drop file as it writes it, its kind of line, its command line), on a copy of the
// demo game with the example's link file and vocast.ini, and a visit played to its end. And each
// of the sample drop files of examples/ played the same way.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kExamples = fs::path(VOCAST_SOURCE_DIR) / "examples";

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// PATH with the door's own folder first: the boards' scripts run `vocast` from PATH.
std::string path_with_the_door() {
  const char* path = std::getenv("PATH");
  return "PATH=" + fs::path(VOCAST_BINARY).parent_path().string() + ":" + (path ? path : "");
}

// A copy of the demo game with the castle's screens, as docs/boards.md sets one up: the demo's
// files, its SETUP.CFG as SETUP.1, and an example folder's files beside them.
struct BoardGame {
  e2e::GameFolder game;

  explicit BoardGame(const std::string& example) {
    for (const auto& entry : fs::directory_iterator(kExamples / "demo"))
      fs::copy(entry.path(), game.path() / entry.path().filename());
    fs::create_directories(game.path() / "screens");
    for (const auto& entry : fs::directory_iterator(fs::path(VOCAST_SOURCE_DIR) / "screens"))
      fs::copy(entry.path(), game.path() / "screens" / entry.path().filename());
    fs::copy(game.path() / "SETUP.CFG", game.path() / "SETUP.1");
    for (const auto& entry : fs::directory_iterator(kExamples / example))
      fs::copy(entry.path(), game.path() / entry.path().filename(),
               fs::copy_options::overwrite_existing);
  }

  // Puts the board's drop file where the board writes it (a folder of the board's below the game
  // folder) and points line 1 of LINKTO.1 at it, as a sysop adjusts the example's path.
  void place_drop_file(const std::string& drop_file, const std::string& board_folder) {
    const fs::path at = game.path() / board_folder / drop_file;
    fs::create_directories(at.parent_path());
    fs::rename(game.path() / drop_file, at);
    std::string link = file_bytes(game.path() / "LINKTO.1");
    link.replace(0, link.find("\r\n"), at.string());
    game.write("LINKTO.1", link);
  }

  std::string time_left_minutes() const {
    const std::string text = game.read("TimeLeft.1").value_or("");
    return text.substr(0, text.find("\r\n"));
  }
};

// One visit as a caller plays it: the welcome screen, the castle menu, the character's stats,
// back to the menu and out with G. `send` types; `wait_for` waits for a text the caller is sent
// after everything waited for so far.
template <typename Send, typename WaitFor>
void play_visit(Send send, WaitFor wait_for, const std::string& character) {
  ASSERT_TRUE(wait_for("Press any key to continue")) << "no welcome screen";
  send(" ");
  ASSERT_TRUE(wait_for("The Main Hall of Vorne's Castle")) << "no castle menu";
  ASSERT_TRUE(wait_for("Enter Your Choice:"));
  send("V");
  ASSERT_TRUE(wait_for("Your Stats")) << "no stats screen";
  ASSERT_TRUE(wait_for(character)) << "not the caller's character";
  ASSERT_TRUE(wait_for("Press any key to continue"));
  send(" ");
  ASSERT_TRUE(wait_for("Enter Your Choice:"));
  send("G");
}

// Waits in `received` (as `more` adds to it) for `text` after `mark`, and moves the mark past it.
template <typename More>
bool wait_after(const std::string& received, std::size_t& mark, std::string_view text, More more,
                e2e::Millis deadline = e2e::kDefaultDeadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    const std::size_t at = received.find(text, mark);
    if (at != std::string::npos) {
      mark = at + text.size();
      return true;
    }
    if (Clock::now() >= until || !more()) return false;
  }
}

// A visit played on the caller's socket of the harness (inherited, or standard input/output).
void play_on_caller_socket(e2e::Door& door, const std::string& character) {
  std::size_t mark = 0;
  play_visit([&](std::string_view keys) { door.send(keys); },
             [&](std::string_view text) {
               return wait_after(door.received(), mark, text,
                                 [&] {
                                   door.drain_for(10ms);
                                   return door.running() ||
                                          door.received().find(text, mark) != std::string::npos;
                                 }) ||
                      (ADD_FAILURE() << "last bytes: " << door.received().substr(mark), false);
             },
             character);
}

// A visit played on the pty the door runs on (its standard input and output).
void play_on_pty(e2e::Door& door, const std::string& character) {
  std::size_t mark = 0;
  play_visit([&](std::string_view keys) { door.type_sysop(keys); },
             [&](std::string_view text) {
               return wait_after(door.terminal(), mark, text,
                                 [&] {
                                   door.drain_for(10ms);
                                   return door.running() ||
                                          door.terminal().find(text, mark) != std::string::npos;
                                 }) ||
                      (ADD_FAILURE() << "last bytes: " << door.terminal().substr(mark), false);
             },
             character);
}

// --- A TCP caller ------------------------------------------------------------------------------

// A listening socket on 127.0.0.1 with a port of the system's choice.
int listen_on_loopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
    return -1;
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

// The caller's end of a TCP connection. Telnet commands in what it receives are dropped.
class TcpCaller {
 public:
  explicit TcpCaller(int fd) : fd_(fd) {}
  ~TcpCaller() {
    if (fd_ >= 0) close(fd_);
  }
  TcpCaller(const TcpCaller&) = delete;
  TcpCaller& operator=(const TcpCaller&) = delete;

  void send(std::string_view bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // Reads for up to `time`, pumping `door` (whose pty or pipes must not fill) meanwhile; false
  // when the connection has ended.
  bool read_for(e2e::Door& door, e2e::Millis time) {
    door.drain_for(1ms);
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(time.count())) <= 0) return true;
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) take(static_cast<unsigned char>(buffer[i]));
    return true;
  }
  const std::string& received() const { return text_; }

 private:
  // IAC, then a command; WILL/WONT/DO/DONT take one more byte, SB runs to IAC SE.
  void take(unsigned char c) {
    switch (state_) {
      case State::Data:
        if (c == 255)
          state_ = State::Iac;
        else
          text_ += static_cast<char>(c);
        return;
      case State::Iac:
        if (c == 255) {
          text_ += static_cast<char>(c);
          state_ = State::Data;
        } else if (c >= 251 && c <= 254) {
          state_ = State::Option;
        } else if (c == 250) {
          state_ = State::Sub;
        } else {
          state_ = State::Data;
        }
        return;
      case State::Option:
        state_ = State::Data;
        return;
      case State::Sub:
        if (c == 255) state_ = State::SubIac;
        return;
      case State::SubIac:
        state_ = c == 240 ? State::Data : State::Sub;
        return;
    }
  }
  enum class State { Data, Iac, Option, Sub, SubIac } state_ = State::Data;
  int fd_;
  std::string text_;
};

void play_on_tcp(TcpCaller& caller, e2e::Door& door, const std::string& character) {
  std::size_t mark = 0;
  bool open = true;
  play_visit([&](std::string_view keys) { caller.send(keys); },
             [&](std::string_view text) {
               return wait_after(caller.received(), mark, text,
                                 [&] {
                                   open = open && caller.read_for(door, 10ms);
                                   return open;
                                 }) ||
                      (ADD_FAILURE() << "last bytes: " << caller.received().substr(mark), false);
             },
             character);
}

// Waits for a connection on `listener`, pumping `door` meanwhile; -1 when none comes.
int accept_caller(int listener, e2e::Door& door, e2e::Millis deadline = e2e::kDefaultDeadline) {
  const auto until = Clock::now() + deadline;
  while (Clock::now() < until) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 10) == 1) return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    door.drain_for(1ms);
  }
  return -1;
}

// Connects to 127.0.0.1:`port`.
int connect_to_port(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// --- The boards --------------------------------------------------------------------------------

// Synchronet: door32.sys in the node's folder (LF line ends, the socket descriptor on line 2),
// the caller's socket inherited as that descriptor, `vocast N1` in the start-up folder, no line
// setting: the door's auto line finds the socket.
TEST(Boards, Synchronet) {
  BoardGame board("synchronet");
  board.place_drop_file("door32.sys", "sbbs/node1");
  e2e::Door door(board.game, {.args = {"N1"}, .caller_fd = 5});
  play_on_caller_socket(door, "Old Tobin");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(board.time_left_minutes(), " 42 ") << "the time is door32.sys line 9's";
}

// ENiGMA, io: stdio: the door on a pty in its ordinary mode, as its session leader (as node-pty
// spawns it), args N{node} --line=stdio, cwd the game folder.
TEST(Boards, EnigmaStdio) {
  BoardGame board("enigma");
  board.place_drop_file("DOOR32.SYS", "enigma-bbs/drop/node1");
  e2e::Door door(board.game, {.args = {"N1", "--line=stdio"}, .caller = false, .pty = true});
  play_on_pty(door, "Brannoc");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(board.time_left_minutes(), " 37 ");
}

// ENiGMA, io: socket: the door still on such a pty, the caller on a TCP server of the board's
// that the door connects to, args N{node} --tcp={srvPort}.
TEST(Boards, EnigmaSocket) {
  BoardGame board("enigma");
  board.place_drop_file("DOOR32.SYS", "enigma-bbs/drop/node1");
  int port = 0;
  const int listener = listen_on_loopback(port);
  ASSERT_GE(listener, 0);
  e2e::Door door(board.game,
                 {.args = {"N1", "--tcp=" + std::to_string(port)}, .caller = false, .pty = true});
  const int connection = accept_caller(listener, door);
  close(listener);
  ASSERT_GE(connection, 0) << "the door never connected; its terminal: " << door.terminal();
  TcpCaller caller(connection);
  play_on_tcp(caller, door, "Brannoc");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(board.time_left_minutes(), " 37 ");
}

// Mystic and WWIV: the board runs castle.sh with the node number, the caller on standard input
// and output: a pty for one, plain sockets (no terminal) for the other, and WWIV on a pty too.
struct ScriptCase {
  const char* board;
  const char* drop_folder;  // where the board writes door32.sys, below the game folder
  bool pty;
  const char* character;
  const char* minutes;
};

class BoardScripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(BoardScripts, StartTheDoorWithTheCallerOnStandardInputAndOutput) {
  const ScriptCase& c = GetParam();
  BoardGame board(c.board);
  board.place_drop_file("door32.sys", c.drop_folder);
  e2e::Launch launch{.args = {"1"},
                     .caller = false,
                     .caller_on_stdio = !c.pty,
                     .pty = c.pty,
                     .env = {path_with_the_door()}};
  launch.program = (board.game.path() / "castle.sh").string();
  e2e::Door door(board.game, launch);
  if (c.pty)
    play_on_pty(door, c.character);
  else
    play_on_caller_socket(door, c.character);
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(board.time_left_minutes(), c.minutes);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardScripts,
    ::testing::Values(ScriptCase{"mystic", "mystic/temp1", true, "Ysolde", " 25 "},
                      ScriptCase{"wwiv", "wwiv/e/1/temp", false, "Old Tobin", " 33 "},
                      ScriptCase{"wwiv", "wwiv/e/1/temp", true, "Old Tobin", " 33 "}),
    [](const auto& info) {
      return std::string(info.param.board) + (info.param.pty ? "OnAPty" : "OnPipes");
    });

// A plain listener: socat itself, as docs/boards.md runs it, with the door on a raw pty (also as
// the pty's session leader, where a cooked pty would turn 03 into SIGINT for it) or on plain
// pipes, and a caller whose client sends IAC WILL SGA (FF FB 03) the moment it connects, before
// the door has set its line up.
class SocatListener : public ::testing::TestWithParam<const char*> {};

TEST_P(SocatListener, TakesATelnetClientFromItsFirstByte) {
  BoardGame board("socat");
  const std::string script = (board.game.path() / "castle-listen.sh").string();
  // Port 0: socat takes a free port itself and names it, so no other program can take the port
  // between its choice and socat's listen (as it could with a port found free beforehand).
  e2e::Launch launch{.args = {"-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1",
                              "EXEC:" + script + " 1 Tobias Miller" + GetParam()},
                     .caller = false,
                     .env = {path_with_the_door()}};
  launch.program = "socat";
  e2e::Door socat(board.game, launch);
  ASSERT_TRUE(socat.wait_for_err("listening on")) << socat.err();
  // "... N listening on AF=2 127.0.0.1:PORT", up to the end of its line.
  const std::string address = "listening on AF=2 127.0.0.1:";
  const auto until = std::chrono::steady_clock::now() + e2e::kDefaultDeadline;
  std::size_t at = std::string::npos;
  while ((at = socat.err().find(address)) == std::string::npos ||
         socat.err().find('\n', at) == std::string::npos) {
    ASSERT_TRUE(socat.running() && std::chrono::steady_clock::now() < until) << socat.err();
    socat.drain_for(10ms);
  }
  const int port = std::atoi(socat.err().c_str() + at + address.size());
  ASSERT_GT(port, 0) << socat.err();
  const int connection = connect_to_port(port);
  ASSERT_GE(connection, 0);
  TcpCaller caller(connection);
  caller.send("\xff\xfb\x03");
  play_on_tcp(caller, socat, "Old Tobin");
  EXPECT_EQ(socat.wait_exit(), 0) << socat.err();
  EXPECT_EQ(board.time_left_minutes(), " 60 ") << "castle-listen.sh gives 60 minutes";
}

constexpr const char* kSocatLines[] = {",pty,raw,echo=0", ",pty,setsid,ctty,raw,echo=0", ""};
constexpr const char* kSocatLineNames[] = {"OnARawPty", "OnARawPtyAsSessionLeader", "OnPlainPipes"};

INSTANTIATE_TEST_SUITE_P(Boards, SocatListener, ::testing::ValuesIn(kSocatLines),
                         [](const auto& info) { return std::string(kSocatLineNames[info.index]); });

// The same script as inetd starts it: the caller's connection itself as standard input and output.
TEST(Boards, InetdListener) {
  BoardGame board("socat");
  e2e::Launch launch{.args = {"1", "Tobias", "Miller"},
                     .caller = false,
                     .caller_on_stdio = true,
                     .env = {path_with_the_door()}};
  launch.program = (board.game.path() / "castle-listen.sh").string();
  e2e::Door door(board.game, launch);
  play_on_caller_socket(door, "Old Tobin");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(board.time_left_minutes(), " 60 ");
}

// --- The sample drop files ---------------------------------------------------------------------

// Each sample drop file of examples/, with its link file, on a copy of the demo game (node 0):
// its caller has a character there and plays a visit. The serial ports they name are ptys here
// (a tty setting per port), the DOOR32.SYS handle the caller's inherited socket.
struct SampleCase {
  const char* folder;
  int port;  // 0: the DOOR32.SYS socket handle
  const char* character;
};

class SampleDropFiles : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleDropFiles, EachCallerHasACharacterInTheDemoGame) {
  const SampleCase& c = GetParam();
  e2e::GameFolder game;
  for (const auto& entry : fs::directory_iterator(kExamples / "demo"))
    fs::copy(entry.path(), game.path() / entry.path().filename());
  fs::create_directories(game.path() / "screens");
  for (const auto& entry : fs::directory_iterator(fs::path(VOCAST_SOURCE_DIR) / "screens"))
    fs::copy(entry.path(), game.path() / "screens" / entry.path().filename());
  for (const auto& entry : fs::directory_iterator(kExamples / c.folder))
    fs::copy(entry.path(), game.path() / entry.path().filename(),
             fs::copy_options::overwrite_existing);

  if (c.port == 0) {
    e2e::Door door(game, {.args = {"N0"}, .caller_fd = 5});
    play_on_caller_socket(door, c.character);
    EXPECT_EQ(door.wait_exit(), 0);
    return;
  }
  // The serial port: the door opens the pty's far end as the device of that port.
  int board_end = -1, device = -1;
  ASSERT_EQ(openpty(&board_end, &device, nullptr, nullptr, nullptr), 0);
  const std::string device_name = ttyname(device);
  e2e::Door door(game, {.args = {"N0", "--tty" + std::to_string(c.port) + "=" + device_name},
                        .caller = false});
  // The test keeps its own end of the device open, so that reads on the board's end never see a
  // hang-up before the door has opened the device.
  std::string received;
  std::size_t mark = 0;
  const auto read_some = [&] {
    door.drain_for(1ms);
    pollfd p{board_end, POLLIN, 0};
    if (poll(&p, 1, 10) == 1) {
      char buffer[65536];
      const ssize_t n = read(board_end, buffer, sizeof buffer);
      if (n <= 0) return false;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  };
  play_visit(
      [&](std::string_view keys) {
        ASSERT_EQ(write(board_end, keys.data(), keys.size()), ssize_t(keys.size()));
      },
      [&](std::string_view text) {
        return wait_after(received, mark, text, read_some) ||
               (ADD_FAILURE() << "last bytes: " << received.substr(mark) << door.err(), false);
      },
      c.character);
  EXPECT_EQ(door.wait_exit(), 0);
  close(device);
  close(board_end);
}

INSTANTIATE_TEST_SUITE_P(Examples, SampleDropFiles,
                         ::testing::Values(SampleCase{"door32", 0, "Brannoc"},
                                           SampleCase{"doorsys", 1, "Brannoc"},
                                           SampleCase{"dorinfo", 2, "Ysolde"},
                                           SampleCase{"chaintxt", 3, "Old Tobin"}),
                         [](const auto& info) { return std::string(info.param.folder); });

}  // namespace
