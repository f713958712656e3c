#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <vterm.h>

#include <memory>
#include <thread>

#include "sysop/console_view.h"

namespace {

// The ANSI colour index that shows each PC colour 0..7 (PC blue is ANSI 4, PC red ANSI 1...).
constexpr int kAnsiIndex[8] = {0, 4, 2, 6, 1, 5, 3, 7};
int ansi_index(int pc) {
  return kAnsiIndex[pc & 7] + (pc >= 8 ? 8 : 0);
}

char32_t decode_utf8(const std::string& s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 1) return b(0);
  if (s.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

// An 80x25 terminal emulator standing in for the sysop's terminal.
class Terminal {
 public:
  Terminal() : vt_(vterm_new(25, 80)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.sb_pushline = [](int, const VTermScreenCell*, void* user) {
      ++static_cast<Terminal*>(user)->scrolled;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Terminal() { vterm_free(vt_); }
  void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  VTermScreenCell at(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    return cell;
  }
  std::pair<int, int> cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row + 1, pos.col + 1};
  }
  int scrolled = 0;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
};

class ConsoleViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(fds_), 0);
    view_ = std::make_unique<sysop::TerminalView>(fds_[1]);
  }
  void TearDown() override {
    view_.reset();
    close(fds_[0]);
    close(fds_[1]);
  }
  // Presents the console and feeds what the view wrote to the terminal; returns those bytes.
  std::string present() {
    view_->present(con_);
    return take();
  }
  std::string take() {
    std::string out;
    char buf[65536];
    pollfd p{fds_[0], POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = read(fds_[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    term_.feed(out);
    return out;
  }
  // The terminal shows every cell of the console with its glyph and colours, and its cursor.
  void expect_terminal_shows_console() {
    for (int row = 1; row <= 25; ++row) {
      for (int col = 1; col <= 80; ++col) {
        const sysop::Cell& want = con_.cell(row, col);
        const VTermScreenCell got = term_.at(row, col);
        ASSERT_EQ(got.chars[0], decode_utf8(host::cp437_to_utf8(want.ch)))
            << "byte " << int(want.ch) << " at " << row << "," << col;
        ASSERT_EQ(got.width, 1) << row << "," << col;
        ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&got.fg) && VTERM_COLOR_IS_INDEXED(&got.bg));
        ASSERT_EQ(got.fg.indexed.idx, ansi_index(want.fg)) << row << "," << col;
        ASSERT_EQ(got.bg.indexed.idx, ansi_index(want.bg)) << row << "," << col;
      }
    }
    EXPECT_EQ(term_.cursor(), std::make_pair(con_.row(), con_.col()));
  }
  void number_rows() {
    for (int row = 1; row <= 25; ++row) {
      con_.set_cursor(row, 1);
      con_.write_text("row" + std::to_string(row));
    }
  }

  int fds_[2];
  sysop::Console con_;
  Terminal term_;
  std::unique_ptr<sysop::TerminalView> view_;
};

TEST(Cp437ToUtf8, ShowsThePcGlyphs) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, " "},   {1, "☺"},   {2, "☻"},   {3, "♥"},   {7, "•"},   {13, "♪"},
      {27, "←"},  {31, "▼"},  {32, " "},  {65, "A"},  {126, "~"}, {127, "⌂"},
      {128, "Ç"}, {154, "Ü"}, {176, "░"}, {179, "│"}, {196, "─"}, {201, "╔"},
      {219, "█"}, {222, "▐"}, {224, "α"}, {227, "π"}, {254, "■"}, {255, "\u00A0"},
  };
  for (const auto& [byte, glyph] : cases)
    EXPECT_EQ(host::cp437_to_utf8(static_cast<std::uint8_t>(byte)), glyph) << byte;
}

TEST_F(ConsoleViewTest, DrawsEveryGlyphAndColour) {
  for (int byte = 0; byte < 256; ++byte) {
    if (byte == '\r') continue;  // a return is a new line, never a cell
    con_.set_colours(byte % 16, (byte / 16) % 8);
    con_.write_char(static_cast<std::uint8_t>(byte));
  }
  con_.set_cursor(25, 1);
  con_.set_colours(15, 4);
  con_.write_text("status");
  con_.set_cursor(12, 34);
  present();
  expect_terminal_shows_console();
}

TEST_F(ConsoleViewTest, Row25Column80NeverScrollsTheTerminal) {
  number_rows();
  con_.set_cursor(25, 1);
  con_.write_text(std::string(80, '='));
  present();
  EXPECT_EQ(term_.scrolled, 0);
  expect_terminal_shows_console();
  con_.set_cursor(24, 80);  // and the last column of the text area
  con_.write_char('#');
  present();
  EXPECT_EQ(term_.scrolled, 0);
}

TEST_F(ConsoleViewTest, SendsOnlyWhatChanged) {
  number_rows();
  present();
  con_.set_cursor(10, 40);
  con_.set_colours(14, 1);
  con_.write_char('Z');
  const std::string second = present();
  EXPECT_LT(second.size(), 40u) << second;
  expect_terminal_shows_console();
  EXPECT_EQ(present(), "");  // nothing changed, nothing sent
  con_.set_cursor(3, 3);
  const std::string moved = present();
  EXPECT_LT(moved.size(), 20u);
  expect_terminal_shows_console();
  con_.clear_text_area();
  present();
  expect_terminal_shows_console();
}

struct EndCase {
  std::string name;
  int last_text_row;  // 0: nothing drawn
  int cursor_row, cursor_col;
  int prompt_row;  // where the terminal's cursor is left
  int scrolled;
};

TEST(ConsoleViewEnd, LeavesTheCursorBelowWhatWasDrawn) {
  const std::vector<EndCase> cases = {
      {"usage text and two empty lines", 4, 7, 1, 7, 0},
      {"cursor inside the last text row", 4, 4, 12, 5, 0},
      {"cursor above the last text", 10, 2, 5, 11, 0},
      {"empty screen", 0, 1, 1, 1, 0},
      {"status bar drawn", 25, 3, 3, 25, 1},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    sysop::Console con;
    for (int row = 1; row <= c.last_text_row; ++row) {
      con.set_cursor(row, 1);
      con.write_text("line");
    }
    con.set_cursor(c.cursor_row, c.cursor_col);
    con.set_colours(14, 1);
    {
      sysop::TerminalView view(fds[1]);
      view.present(con);
    }
    close(fds[1]);
    std::string bytes;
    char buf[65536];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) bytes.append(buf, n);
    close(fds[0]);
    Terminal term;
    term.feed(bytes);
    EXPECT_EQ(term.cursor(), std::make_pair(c.prompt_row, 1)) << c.name;
    EXPECT_EQ(term.scrolled, c.scrolled) << c.name;
    term.feed("$");  // the shell's prompt comes out in the terminal's own colours
    const VTermScreenCell prompt = term.at(c.prompt_row, 1);
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&prompt.fg)) << c.name;
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&prompt.bg)) << c.name;
    if (c.last_text_row > 0 && c.last_text_row < 25) {
      EXPECT_EQ(term.at(c.last_text_row, 1).chars[0], U'l') << c.name;
    }
  }
}

TEST_F(ConsoleViewTest, WaitsOutAFullTerminal) {
  // A small non-blocking pipe that the reader drains only while the view writes: present()
  // meets EAGAIN and short writes and must still deliver every byte.
  ASSERT_GT(fcntl(fds_[1], F_SETPIPE_SZ, 4096), 0);
  ASSERT_EQ(fcntl(fds_[1], F_SETFL, O_NONBLOCK), 0);
  for (int i = 0; i < 24 * 80; ++i) {
    con_.set_colours(i % 16, (i / 7) % 8);
    con_.write_char(static_cast<std::uint8_t>(176 + i % 48));
  }
  std::string received;
  std::thread reader([&] {
    char buf[512];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) received.append(buf, n);
  });
  view_->present(con_);
  view_.reset();  // its goodbye goes out too
  close(fds_[1]);
  fds_[1] = open("/dev/null", O_WRONLY);
  reader.join();
  EXPECT_GT(received.size(), 4096u);
  term_.feed(received);
  for (int row = 1; row <= 24; ++row)
    for (int col = 1; col <= 80; ++col)
      ASSERT_EQ(term_.at(row, col).chars[0],
                decode_utf8(host::cp437_to_utf8(con_.cell(row, col).ch)));
}

TEST_F(ConsoleViewTest, AGoneTerminalIsLeftAlone) {
  signal(SIGPIPE, SIG_IGN);
  close(fds_[0]);
  fds_[0] = open("/dev/null", O_RDONLY);
  number_rows();
  view_->present(con_);  // EPIPE: no throw, no hang
  con_.write_text("more");
  view_->present(con_);
}

}  // namespace
