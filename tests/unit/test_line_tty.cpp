#include <gtest/gtest.h>
#include <termios.h>

#include "line/tty_line.h"

namespace {

struct FormatCase {
  const char* name;
  line::TtyFormat format;
  speed_t speed;
  tcflag_t cflag;  // CSIZE, PARENB, PARODD, CSTOPB and CRTSCTS as they must come out
  tcflag_t iflag;  // IXON and IXOFF
};

class LineFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LineFormat, MapsTheDropFileSettings) {
  termios mode{};
  cfmakeraw(&mode);
  mode.c_lflag |= ICANON | ECHO | ISIG;
  mode.c_iflag |= ICRNL | ISTRIP | IXON;
  mode.c_oflag |= OPOST;
  mode.c_cflag = (mode.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | CS8 | PARENB | CRTSCTS;
  cfsetospeed(&mode, B2400);
  cfsetispeed(&mode, B2400);

  line::set_line_format(mode, GetParam().format);
  EXPECT_EQ(cfgetospeed(&mode), GetParam().speed);
  EXPECT_EQ(cfgetispeed(&mode), GetParam().speed);
  EXPECT_EQ(mode.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS), GetParam().cflag);
  EXPECT_EQ(mode.c_iflag & (IXON | IXOFF), GetParam().iflag);
  EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG), 0u) << "not raw";
  EXPECT_EQ(mode.c_iflag & (ICRNL | ISTRIP), 0u) << "not raw";
  EXPECT_EQ(mode.c_oflag & OPOST, 0u) << "not raw";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LineFormat,
    ::testing::Values(
        FormatCase{"EightNoneOne", {38400, 8, 0, 1, 0}, B38400, CS8, 0},
        FormatCase{"SevenEvenTwo", {9600, 7, 2, 2, 0}, B9600, CS7 | PARENB | CSTOPB, 0},
        FormatCase{"OddParity", {19200, 8, 1, 1, 0}, B19200, CS8 | PARENB | PARODD, 0},
        FormatCase{"OtherDataBitsAreSeven", {1200, 5, 0, 1, 0}, B1200, CS7, 0},
        FormatCase{"XonXoff", {57600, 8, 0, 1, 1}, B57600, CS8, IXON | IXOFF},
        FormatCase{"CtsRts", {115200, 8, 0, 1, 2}, B115200, CS8 | CRTSCTS, 0},
        FormatCase{"BothFlows", {300, 8, 0, 1, 3}, B300, CS8 | CRTSCTS, IXON | IXOFF},
        FormatCase{"UnknownFlowIsNone", {300, 8, 0, 1, 7}, B300, CS8, 0},
        // Speed 0: the speed and format stay as the board set them; the flow control is set.
        FormatCase{"SpeedZeroKeepsTheFormat", {0, 7, 1, 2, 1}, B2400, CS8 | PARENB, IXON | IXOFF},
        // A connect speed the system cannot set (a modem's 28800) keeps the board's speed.
        FormatCase{"UnknownSpeedKeepsTheSpeed", {28800, 7, 0, 1, 0}, B2400, CS7, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
