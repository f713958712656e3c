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
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../file_bytes.h"
#include "harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const fs::path kExamples = fs::path(VOCAST_SOURCE_DIR) / "examples";

// The demo game's files in `game`, with the castle's screens in its folder "screens".
void copy_demo_game(const e2e::GameFolder& game) {
  for (const auto& entry : fs::directory_iterator(kExamples / "demo"))
    fs::copy(entry.path(), game.path() / entry.path().filename());
  fs::create_directories(game.path() / "screens");
  for (const auto& entry : fs::directory_iterator(fs::path(VOCAST_SOURCE_DIR) / "screens"))
    fs::copy(entry.path(), game.path() / "screens" / entry.path().filename());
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
    copy_demo_game(game);
    fs::copy(game.path() / "SETUP.CFG", game.path() / "SETUP.1");
    for (const auto& entry : fs::directory_iterator(kExamples / example))
      fs::copy(entry.path(), game.path() / entry.path().filename(),
               fs::copy_options::overwrite_existing);
    // The examples' scripts name the game folder and the door as installed; a sysop who puts
    // the game elsewhere changes them, as here.
    for (const char* script : {"castle.sh", "castle-listen.sh"}) {
      std::optional<std::string> text = game.read(script);
      if (!text) continue;
      for (const auto& [from, to] :
           {std::pair<std::string, std::string>{"/usr/bin/vocast", VOCAST_BINARY},
            {"/srv/castle", game.path().string()}})
        for (std::size_t at; (at = text->find(from)) != std::string::npos;)
          text->replace(at, from.size(), to);
      game.write(script, *text);
      fs::permissions(game.path() / script, fs::perms::owner_all, fs::perm_options::add);
    }
  }

  // Puts the board's drop file where the board writes it (a folder of the board's below the game
  // folder) and points line 1 of LINKTO.1 at it, as a sysop adjusts the example's path.
  void place_drop_file(const std::string& drop_file, const std::string& board_folder,
                       const std::vector<std::string>& beside = {}) {
    const fs::path at = game.path() / board_folder / drop_file;
    fs::create_directories(at.parent_path());
    fs::rename(game.path() / drop_file, at);
    for (const std::string& other : beside)
      fs::rename(game.path() / other, at.parent_path() / other);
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

// Synchronet: DOOR32.SYS in the node's folder (LF line ends, the socket descriptor on line 2),
// the caller's socket inherited as that descriptor, `vocast N1` in the start-up folder, no line
// setting: the door's auto line finds the socket.
TEST(Boards, Synchronet) {
  BoardGame board("synchronet");
  board.place_drop_file("DOOR32.SYS", "sbbs/node1");
  e2e::Door door(board.game, {.args = {"N1"}, .caller_fd = 5});
  play_on_caller_socket(door, "Old Tobin");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(board.time_left_minutes(), " 42 ") << "the time is door32.sys line 9's";
}

// ENiGMA, io: stdio: the door on a pty in its ordinary mode, as its session leader (as node-pty
// spawns it), args N{node}, cwd the game folder, line = stdio in vocast.ini.
TEST(Boards, EnigmaStdio) {
  BoardGame board("enigma");
  board.place_drop_file("door32.sys", "enigma-bbs/drop/node1");
  e2e::Door door(board.game, {.args = {"N1"}, .caller = false, .pty = true});
  play_on_pty(door, "Brannoc");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(board.time_left_minutes(), " 546 ") << "ENiGMA gives every caller 546 minutes";
}

// ENiGMA, io: socket: the door still on such a pty, the caller on a TCP server of the board's
// that the door connects to, args N{node} --tcp={srvPort}.
TEST(Boards, EnigmaSocket) {
  BoardGame board("enigma");
  board.place_drop_file("door32.sys", "enigma-bbs/drop/node1");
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
  EXPECT_EQ(board.time_left_minutes(), " 546 ");
}

// Mystic and WWIV: the board runs castle.sh with the node number, the caller on standard input
// and output: a pty for one, plain sockets (no terminal) for the other, and WWIV on a pty too.
struct ScriptCase {
  const char* board;
  const char* drop_file;    // the one the link file names
  const char* beside;       // another the board writes beside it, or ""
  const char* drop_folder;  // where the board writes them, below the game folder
  bool pty;
  const char* character;
  const char* minutes;
};

class BoardScripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(BoardScripts, StartTheDoorWithTheCallerOnStandardInputAndOutput) {
  const ScriptCase& c = GetParam();
  BoardGame board(c.board);
  board.place_drop_file(
      c.drop_file, c.drop_folder,
      *c.beside ? std::vector<std::string>{c.beside} : std::vector<std::string>{});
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
    ::testing::Values(
        ScriptCase{"mystic", "door32.sys", "", "mystic/temp1", true, "Ysolde", " 25 "},
        // WWIV's door32.sys holds seconds on line 9 (15180); door.sys line 19, which
        // the link file names, the minutes.
        ScriptCase{"wwiv", "door.sys", "door32.sys", "wwiv/e/1/temp", false, "Old Tobin", " 253 "},
        ScriptCase{"wwiv", "door.sys", "door32.sys", "wwiv/e/1/temp", true, "Old Tobin", " 253 "}),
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

constexpr const char* kSocatLines[] = {",pty,rawer,echo=0", ",pty,setsid,ctty,rawer,echo=0", ""};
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

// --- vocast setup ------------------------------------------------------------------------------

struct SetupRun {
  std::optional<int> status;
  std::string out;
  std::string err;
};

// `vocast setup ARGS...` in the game folder.
SetupRun run_setup(const e2e::GameFolder& game, std::vector<std::string> args) {
  args.insert(args.begin(), "setup");
  e2e::Door door(game, {.args = args, .caller = false});
  SetupRun run;
  run.status = door.wait_exit();
  run.out = door.out();
  run.err = door.err();
  return run;
}

// The text after `key` up to the line's end in `text` (empty when it is not there).
std::string after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return text.substr(start, text.find('\n', start) - start);
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
    const std::size_t end = text.find(' ', at);
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// A board's drop file for `node`: the example's bytes, every line as the board writes it, with
// the node's number on the line where the board puts it (line `node_line`, from 1).
std::string drop_file_for_node(const std::string& example, int node_line, int node) {
  std::string bytes = file_bytes(kExamples / example);
  std::size_t start = 0;
  for (int line = 1; line < node_line; ++line) start = bytes.find('\n', start) + 1;
  const std::size_t end = bytes.find_first_of("\r\n", start);
  return bytes.replace(start, end - start, std::to_string(node));
}

// Each board as `vocast setup` sets it up: the setup for two nodes, the board's own drop file put
// where each node's link file says the board writes it, `vocast check` passing on every node, and
// a visit on node 2 started the way the board starts it, from the command the setup printed.
struct SetupCase {
  const char* board;
  const char* drop_example;  // below examples/
  int node_line;             // the drop file's line with the node number
  const char* character;     // the caller's character on node 2
  const char* minutes;       // the TimeLeft file after the visit
};

class BoardSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(BoardSetup, SetsUpEveryNodeAndTheBoardsCommandPlays) {
  const SetupCase& c = GetParam();
  const std::string board = c.board;
  e2e::GameFolder game;
  copy_demo_game(game);
  const std::string folder = game.path().string();

  // The board's scripts start the door as the tests do (under a cross build's emulator, through
  // the script in emulated/).
  const std::string door = "--door=" + std::string(VOCAST_BINARY);
  std::vector<std::string> args = {board, "2", "--board-dir=" + folder + "/board", door};
  int port = 0;
  if (board == "socat") {
    const int probe = listen_on_loopback(port);  // node 2's port
    ASSERT_GE(probe, 0);
    close(probe);
    args = {board,
            "2",
            "--caller=Bran Cooper",
            "--caller=Tobias Miller",
            "--utf8=2",
            "--port=" + std::to_string(port - 1),
            door};
  }
  const SetupRun setup = run_setup(game, args);
  ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
  for (const char* file : {"LINKTO.1", "LINKTO.2", "SETUP.1", "SETUP.2", "vocast.ini"})
    EXPECT_TRUE(fs::exists(game.path() / file)) << file << " not written:\n" << setup.out;
  EXPECT_EQ(game.read("SETUP.2"), game.read("SETUP.CFG"));
  EXPECT_NE(setup.out.find("chown -R "), std::string::npos) << setup.out;

  // Every node: the drop file where its link file names it, then the check.
  for (int node = 1; node <= 2; ++node) {
    const std::string link = game.read("LINKTO." + std::to_string(node)).value_or("");
    fs::path drop = link.substr(0, link.find("\r\n"));
    if (drop.is_relative()) drop = game.path() / drop;
    fs::create_directories(drop.parent_path());
    const std::string bytes =
        board == "socat" ? "2\r\n0\r\n38400\r\nCastle listener\r\n1\r\n" +
                               std::string(node == 1 ? "Bran Cooper" : "Tobias Miller") + "\r\n" +
                               std::string(node == 1 ? "Bran Cooper" : "Tobias Miller") +
                               "\r\n10\r\n60\r\n1\r\n" + std::to_string(node) + "\r\n"
                         : drop_file_for_node(c.drop_example, c.node_line, node);
    std::ofstream(drop, std::ios::binary) << bytes;
    if (board == "wwiv")  // WWIV writes its door32.sys beside door.sys, with seconds on line 9
      std::ofstream(drop.parent_path() / "door32.sys", std::ios::binary)
          << drop_file_for_node("wwiv/door32.sys", 11, node);
    e2e::Door check(game, {.args = {"check", "N" + std::to_string(node)}, .caller = false});
    EXPECT_EQ(check.wait_exit(), 0) << check.out();
    EXPECT_NE(check.out().find("a visit would start"), std::string::npos) << check.out();
  }

  // The visit on node 2, as the board starts the door.
  if (board == "synchronet") {
    EXPECT_NE(setup.out.find("\tsettings=0x4001\n"), std::string::npos) << setup.out;
    EXPECT_NE(setup.out.find("\ttype=12\n"), std::string::npos);
    EXPECT_EQ(after(setup.out, "\tstartup_dir="), folder);
    std::vector<std::string> cmd = words_of(replaced(after(setup.out, "\tcmd="), "%#", "2"));
    ASSERT_EQ(cmd.size(), 2u) << setup.out;
    e2e::Launch launch{.args = {cmd[1]}, .caller_fd = 5};
    launch.program = cmd[0];
    e2e::Door door(game, launch);
    play_on_caller_socket(door, "Old Tobin");
    EXPECT_EQ(door.wait_exit(), 0);
  } else if (board == "enigma") {
    EXPECT_NE(setup.out.find("value: { command: \"CASTLE\" }\n"
                             "                    action: @menu:doorCastle"),
              std::string::npos)
        << setup.out;
    EXPECT_NE(setup.out.find("args: [ \"N{node}\" ]"), std::string::npos);
    EXPECT_NE(setup.out.find("io: stdio"), std::string::npos);
    EXPECT_EQ(after(setup.out, "cwd: "), folder);
    EXPECT_NE(setup.out.find("maxConnections: 2"), std::string::npos);
    e2e::Launch launch{.args = {"N2"}, .caller = false, .pty = true};
    launch.program = after(setup.out, "cmd: ");
    e2e::Door door(game, launch);
    play_on_pty(door, c.character);
    EXPECT_EQ(door.wait_exit(), 0);
  } else if (board == "wwiv") {
    EXPECT_NE(setup.out.find("Multi user   : Yes"), std::string::npos) << setup.out;
    EXPECT_NE(setup.out.find("Exec Mode    : STDIO"), std::string::npos);
    const std::string filename = after(setup.out, "B) Filename     : ");
    std::vector<std::string> cmd =
        words_of(replaced(filename.substr(0, filename.find("   (")), "%N", "2"));
    ASSERT_EQ(cmd.size(), 2u) << setup.out;
    e2e::Launch launch{.args = {cmd[1]}, .caller = false, .pty = true};
    launch.program = cmd[0];
    e2e::Door door(game, launch);
    play_on_pty(door, "Old Tobin");
    EXPECT_EQ(door.wait_exit(), 0);
  } else {
    EXPECT_EQ(game.read("vocast.ini").value_or("").find("[node 1]"), std::string::npos);
    std::string line = after(setup.out, "    socat TCP-LISTEN:" + std::to_string(port));
    ASSERT_FALSE(line.empty()) << setup.out;
    EXPECT_NE(line.find("max-children=1"), std::string::npos);
    EXPECT_NE(line.find("# for UTF-8 terminals"), std::string::npos) << "node 2 is the UTF-8 node";
    line = "exec socat -d -d TCP-LISTEN:" + std::to_string(port) + line;
    line = replaced(line, ",reuseaddr", ",bind=127.0.0.1,reuseaddr");
    e2e::Launch launch{.args = {"-c", line}, .caller = false};
    launch.program = "/bin/sh";
    e2e::Door socat(game, launch);
    ASSERT_TRUE(socat.wait_for_err("listening on")) << socat.err();
    const int connection = connect_to_port(port);
    ASSERT_GE(connection, 0);
    TcpCaller caller(connection);
    caller.send("\xff\xfb\x03");
    play_on_tcp(caller, socat, "Old Tobin");
    EXPECT_NE(caller.received().find("\xe2\x94"), std::string::npos)
        << "node 2 draws its boxes in UTF-8";
    close(connection);
    kill(socat.pid(), SIGTERM);
    socat.wait_exit();
    EXPECT_EQ(game.read("door32-2.sys"),
              "2\r\n0\r\n38400\r\nCastle listener\r\n1\r\nTobias Miller\r\nTobias Miller\r\n"
              "10\r\n60\r\n1\r\n2\r\n")
        << "the drop file castle-listen.sh writes";
  }
  const std::string time = game.read("TimeLeft.2").value_or("");
  EXPECT_EQ(time.substr(0, time.find("\r\n")), c.minutes);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BoardSetup,
    ::testing::Values(SetupCase{"synchronet", "synchronet/DOOR32.SYS", 11, "Old Tobin", " 42 "},
                      SetupCase{"enigma", "enigma/door32.sys", 11, "Brannoc", " 546 "},
                      SetupCase{"wwiv", "wwiv/door.sys", 4, "Old Tobin", " 253 "},
                      SetupCase{"socat", "", 0, "Old Tobin", " 60 "}),
    [](const auto& info) { return std::string(info.param.board); });

// The door's own file, which `vocast setup` names in the scripts it writes: under a cross build's
// emulator, the program that the script of the same name in emulated/ starts.
std::string door_file() {
  if (*VOCAST_EMULATOR == '\0') return VOCAST_BINARY;
  return (fs::path(VOCAST_BINARY).parent_path().parent_path() / "vocast").string();
}

// The examples' link files, vocast.ini and scripts are what `vocast setup` writes for the board's
// default folders (with the game in /srv/castle and the door in /usr/bin/vocast).
TEST(BoardSetupFiles, TheExamplesAreWhatSetupWrites) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"synchronet", "1"}, {"synchronet/LINKTO.1", "synchronet/vocast.ini"}},
      {{"enigma", "1", "--user=enigma"}, {"enigma/LINKTO.1", "enigma/vocast.ini"}},
      {{"wwiv", "1"}, {"wwiv/LINKTO.1", "wwiv/vocast.ini", "wwiv/castle.sh"}},
      {{"socat", "2", "--caller=Tobias Miller", "--caller=Bran Cooper", "--utf8=2"},
       {"socat/LINKTO.1", "socat/LINKTO.2", "socat/vocast.ini", "socat/castle-listen.sh"}},
  };
  for (const auto& [args, examples] : cases) {
    e2e::GameFolder game;
    fs::copy(kExamples / "demo" / "SETUP.CFG", game.path() / "SETUP.CFG");
    const SetupRun setup = run_setup(game, args);
    ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
    for (const std::string& example : examples) {
      const std::string written =
          game.read(fs::path(example).filename().string()).value_or("(not written)");
      EXPECT_EQ(replaced(replaced(written, game.path().string(), "/srv/castle"), door_file(),
                         "/usr/bin/vocast"),
                file_bytes(kExamples / example))
          << example;
    }
  }
}

// A file already there with other contents is named and left as it is, and nothing is written,
// unless --force; a node's own SETUP file is the main game's and is never replaced; a second run
// keeps what the first wrote.
TEST(BoardSetupFiles, ChangesNoFileWithoutForce) {
  e2e::GameFolder game;
  fs::copy(kExamples / "demo" / "SETUP.CFG", game.path() / "SETUP.CFG");
  game.write("LINKTO.2", "/somewhere/else/DOOR32.SYS\r\n");
  game.write("SETUP.1", "the main game's own");

  SetupRun run = run_setup(game, {"synchronet", "2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("LINKTO.2 is there with other contents"), std::string::npos) << run.out;
  EXPECT_EQ(game.read("LINKTO.2"), "/somewhere/else/DOOR32.SYS\r\n");
  EXPECT_FALSE(fs::exists(game.path() / "LINKTO.1")) << "nothing is written";
  EXPECT_FALSE(fs::exists(game.path() / "vocast.ini"));

  run = run_setup(game, {"synchronet", "2", "--force"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("replaced LINKTO.2"), std::string::npos) << run.out;
  EXPECT_EQ(game.read("LINKTO.2").value_or("").substr(0, 24), "/sbbs/node2/DOOR32.SYS\r\n");
  EXPECT_EQ(game.read("SETUP.1"), "the main game's own");
  EXPECT_EQ(game.read("SETUP.2"), game.read("SETUP.CFG"));

  run = run_setup(game, {"synchronet", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("kept  LINKTO.2"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("wrote"), std::string::npos) << run.out;
}

TEST(BoardSetupFiles, RefusesWhatItCannotSetUp) {
  e2e::GameFolder game;
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"mystery", "2"},
      {"wwiv", "0"},
      {"wwiv", "2", "3"},
      {"socat", "2", "--caller=Tobias Miller"},  // a name for each node
      {"synchronet", "2", "--utf8=2"},           // a UTF-8 node needs a port of its own
      {"socat", "1", "--caller=Tobias Miller", "--utf8=2"},
      {"enigma", "2", "--user"},
  };
  for (const auto& args : bad) {
    const SetupRun run = run_setup(game, args);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(args) << run.out;
    EXPECT_NE(run.err.find("usage: vocast setup"), std::string::npos) << run.err;
  }
  // Not a game folder: no SETUP.CFG to give the nodes.
  const SetupRun run = run_setup(game, {"synchronet", "2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("no SETUP.CFG"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_empty(game.path()));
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
  copy_demo_game(game);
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
