// Callers' clients as boards meet them: a relay that hands the door a pty left in its ordinary
// mode, telnet clients negotiating their options, and the line ends of a client in binary mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "../emulator.h"
#include "harness.h"
#include "test_castle_visit.h"

namespace {

using namespace std::chrono_literals;

// A telnet client's opening words: WILL SGA, DO ECHO. Byte 3 is also the terminal's Ctrl-C.
const std::string kClientOpening = "\xFF\xFB\x03\xFF\xFD\x01";

// A welcome screen with CP437 art, 0xFF (the telnet IAC) among it.
const std::string kWelcomeFile =
    "Welcome to the castle\r\n"
    "\xB0\xB1\xB2 stone \xC9\xCD\xBB \xFF gate\r\n";
const std::string kWelcomeSent = "\x1b[0;37;40m\x1b[2J\x1b[1;1H" + kWelcomeFile;

e2e::GameSpec welcome_game() {
  e2e::GameSpec spec;
  spec.the_date = e2e::today();
  spec.screens["alku.cns"] = kWelcomeFile;
  spec.screens["castle.cns"] = "The castle menu\r\n";
  return spec;
}

bool cooked(const termios& modes) {
  return (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO) && (modes.c_lflag & ISIG) &&
         (modes.c_iflag & ICRNL) && (modes.c_oflag & OPOST);
}

bool no_echo_and_no_signal_keys(const termios& modes) {
  return (modes.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (modes.c_iflag & ICRNL) == 0;
}

// The door on a pty as a relay such as `socat ... EXEC:'vocast N1 --line=stdio',pty,setsid,ctty`
// leaves it: a telnet client's first bytes arrive 1 ms after the door's start, while the pty is
// still cooked unless the door's first act has changed that. What the door cannot shorten is the
// start of its process before that act (about half a millisecond): on a busy machine a start may
// take longer than 1 ms there. Such a start is told by the pty still being cooked just before the
// bytes are written; it is counted, not judged, and another start takes its place. Ten starts
// must be on time within fifteen, and every start on time must neither end nor echo and must show
// the welcome screen. (That nothing is read before the first act is the next test's, untimed.)
TEST(CookedPty, ClientsFirstBytesNeitherEndTheDoorNorComeBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime's own start-up is longer than the window measured here";
#endif
  VOCAST_SKIP_UNDER_EMULATOR("the emulator's own start-up is longer than the window measured here");
  int on_time = 0;
  int late = 0;
  for (int start = 1; start <= 15 && on_time < 10; ++start) {
    e2e::GameFolder game;
    e2e::GameSpec spec = welcome_game();
    e2e::write_game(game, spec);
    e2e::Door door(game, {.args = {"N1", "--line=stdio"}, .caller_pty = true});
    poll(nullptr, 0, 1);
    const std::optional<termios> modes = door.caller_modes();
    ASSERT_TRUE(modes);
    door.send(kClientOpening);
    if (!no_echo_and_no_signal_keys(*modes)) {
      ++late;
      continue;
    }
    ++on_time;
    EXPECT_TRUE(door.wait_for("Press any key")) << "start " << start << ": " << door.received();
    EXPECT_TRUE(door.running()) << "start " << start << " ended: " << door.wait_exit().value_or(0);
    EXPECT_EQ(door.received().find("^C"), std::string::npos) << "start " << start;
    EXPECT_EQ(door.received().compare(0, kWelcomeSent.size(), kWelcomeSent), 0)
        << "start " << start << ": " << door.received();
  }
  EXPECT_EQ(on_time, 10) << late << " starts had not reached the door's first act after 1 ms";
  if (late > 0) std::cout << late << " starts were late (the machine was busy)\n";
}

// The same pinned to the first file the door reads: the door is stopped as soon as it opens
// vocast.ini (a FIFO would hold it there, but the door opens no FIFO), and the pty is raw already
// then; the client's bytes sent while it stands still are neither echoed nor a signal. The stop
// lands a moment after the open, so the door may have gone on a little by then. The whole
// visit then runs on it, and the pty is cooked again after the door leaves.
TEST(CookedPty, TerminalIsTakenBeforeAnyFileIsRead) {
  e2e::GameFolder game;
  e2e::GameSpec spec = welcome_game();
  spec.files["vocast.ini"] = "# read first\n";
  e2e::write_game(game, spec);
  const std::string settings = (game / "vocast.ini").string();
  const int opened = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(opened, settings.c_str(), IN_OPEN), 0);

  e2e::Door door(game, {.args = {"N1", "--line=stdio"}, .caller_pty = true});
  pollfd p{opened, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10'000), 1) << "the door never opened vocast.ini";
  ASSERT_EQ(kill(door.pid(), SIGSTOP), 0);
  close(opened);
  const std::optional<termios> waiting = door.caller_modes();
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(no_echo_and_no_signal_keys(*waiting));
  door.send(kClientOpening);
  door.drain_for(100ms);
  EXPECT_TRUE(door.running());
  // The door may have drawn some of its welcome before the stop landed; the pty must have echoed
  // nothing of the client's bytes.
  EXPECT_EQ(door.received().find("^C"), std::string::npos) << door.received();
  EXPECT_EQ(door.received().find("\xFF\xFB"), std::string::npos)
      << "the pty echoed the client's bytes";
  ASSERT_EQ(kill(door.pid(), SIGCONT), 0);

  ASSERT_TRUE(door.wait_for("Press any key")) << door.received();
  EXPECT_EQ(door.received().compare(0, kWelcomeSent.size(), kWelcomeSent), 0) << door.received();
  // The client's bytes were keys typed ahead: the first took the caller past the welcome screen.
  ASSERT_TRUE(door.wait_for("The castle menu")) << door.received();
  const std::optional<termios> visiting = door.caller_modes();
  ASSERT_TRUE(visiting);
  EXPECT_TRUE(no_echo_and_no_signal_keys(*visiting));
  EXPECT_EQ(visiting->c_oflag & OPOST, 0u) << "the door sends its own line ends";
  door.send("\x03\x1a\x1c");  // Ctrl-C, Ctrl-Z, Ctrl-\ are keys like any other
  door.send("G");
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(door.received().find("^C"), std::string::npos);
  const std::optional<termios> after = door.caller_modes();
  ASSERT_TRUE(after);
  EXPECT_TRUE(cooked(*after));
}

// --- Telnet negotiation ----------------------------------------------------------------------

constexpr char IAC = '\xFF', WILL = '\xFB', WONT = '\xFC', DO = '\xFD', DONT = '\xFE';
constexpr char BINARY = 0, ECHO_ = 1, SGA = 3;

std::string cmd(char verb, char option) {
  return std::string{IAC, verb, option};
}

// The door's bytes as a telnet client takes them apart: the option commands, and the data with
// IAC IAC as one 0xFF.
struct TelnetStream {
  std::vector<std::string> commands;
  std::string data;
};

TelnetStream split_telnet(const std::string& bytes) {
  TelnetStream out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != IAC) {
      out.data += bytes[i];
    } else if (i + 1 < bytes.size() && bytes[i + 1] == IAC) {
      out.data += IAC;
      ++i;
    } else if (i + 2 < bytes.size()) {
      out.commands.push_back(bytes.substr(i, 3));
      i += 2;
    }
  }
  return out;
}

struct NegotiationCase {
  const char* name;
  std::string client;                // what the client sends on connect
  std::vector<std::string> answers;  // what the door sends after its own offers
};

class TelnetNegotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(TelnetNegotiation, DoorAnswersOnceAndTheArtArrivesWhole) {
  const NegotiationCase& c = GetParam();
  e2e::GameFolder game;
  e2e::GameSpec spec = welcome_game();
  e2e::write_game(game, spec);
  e2e::Door door(game, {.args = {"N1", "--telnet=on"}});
  door.send(c.client);
  ASSERT_TRUE(door.wait_for("Press any key")) << door.received();
  door.send("x");
  ASSERT_TRUE(door.wait_for("The castle menu")) << door.received();
  door.drain_for(100ms);

  const TelnetStream stream = split_telnet(door.received());
  std::vector<std::string> expected = {cmd(WILL, ECHO_), cmd(WILL, SGA), cmd(WILL, BINARY)};
  expected.insert(expected.end(), c.answers.begin(), c.answers.end());
  EXPECT_EQ(stream.commands, expected);
  EXPECT_EQ(stream.data.compare(0, kWelcomeSent.size(), kWelcomeSent), 0) << stream.data;
  e2e::Screen screen;
  screen.feed_cp437(stream.data.substr(0, kWelcomeSent.size()));
  EXPECT_EQ(screen.row(2), "░▒▓ stone ╔═╗ \u00A0 gate");
  door.close_caller();
  EXPECT_EQ(door.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Clients, TelnetNegotiation,
    ::testing::Values(
        // SyncTERM's opening: its side's SGA and BINARY offered, the door's BINARY asked for.
        NegotiationCase{"SyncTerm",
                        cmd(WILL, SGA) + cmd(WILL, BINARY) + cmd(DO, BINARY),
                        {cmd(DO, SGA), cmd(DO, BINARY)}},
        NegotiationCase{"OffersNothing", "", {}},
        // Takes the door's echo and SGA, refuses its BINARY and will not send binary itself.
        NegotiationCase{"RefusesBinary",
                        cmd(DO, ECHO_) + cmd(DO, SGA) + cmd(DONT, BINARY) + cmd(WONT, BINARY),
                        {}},
        // A client that repeats every request gets each answer once.
        NegotiationCase{"AsksTwice",
                        cmd(WILL, BINARY) + cmd(DO, BINARY) + cmd(WILL, BINARY) + cmd(DO, BINARY) +
                            cmd(DO, SGA) + cmd(DO, SGA),
                        {cmd(DO, BINARY)}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// --- Enter in binary mode ---------------------------------------------------------------------

namespace k = castle_e2e;
using namespace std::string_literals;

// A client in binary mode may end a line with a lone CR, CR LF or CR NUL: each is one Enter, and
// nothing of it is left over as a key for the next prompt. The bank's refusal of a transfer
// beyond the purse is a pause that any key passes, as a key typed after the Enter shows.
TEST(BinaryEnter, EachLineEndIsOneEnterAndNoKeyMore) {
  struct Case {
    const char* name;
    std::string enter;
    bool key_left;  // the pause is passed by what follows the CR
  };
  for (const Case& c : {Case{"lone CR", "\r", false}, Case{"CR LF", "\r\n", false},
                        Case{"CR NUL", "\r\0"s, false}, Case{"CR and a key", "\rx", true}}) {
    e2e::GameSpec spec = k::castle_game(k::caller_with("1000", "5000"));
    spec.files["vocast.ini"] = "[all]\ntelnet = on\n";
    k::Visit visit(spec);
    visit.enter();
    visit.door().send(cmd(WILL, BINARY) + cmd(DO, BINARY));
    ASSERT_TRUE(visit.step("r", k::kBank)) << c.name;
    ASSERT_TRUE(visit.expect(k::kPrompt)) << c.name;
    ASSERT_TRUE(visit.step("t", k::kLineCursor)) << c.name;
    ASSERT_TRUE(visit.step("999999" + c.enter, k::kPause)) << c.name;
    visit.door().drain_for(200ms);
    const bool passed = visit.door().received().find(k::kPrompt, visit.mark()) != std::string::npos;
    EXPECT_EQ(passed, c.key_left) << c.name;
    const TelnetStream stream = split_telnet(visit.door().received());
    EXPECT_EQ(stream.commands, (std::vector<std::string>{cmd(WILL, ECHO_), cmd(WILL, SGA),
                                                         cmd(WILL, BINARY), cmd(DO, BINARY)}))
        << c.name;
  }
}
