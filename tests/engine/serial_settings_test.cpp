/*
 * Checks how serial line settings written as baud rate, parity, data bits and stop bits are parsed
 * and formatted. One table holds accepted strings with the value and the text they must give; the
 * other holds refused strings with a fragment of the error message. Each table feeds one
 * parameterized test, so a new case is just a new row. A separate test ties the
 * default-constructed value to the default text.
 */
#include "engine/serial_settings.h"

#include <gtest/gtest.h>

#include <string>

#include <corvane/values.h>

namespace corvane {
namespace {

// The input and the canonical text may differ in the case of the parity letter: "300,O,6,1" parses
// to 'o' and formats as "300,o,6,1".
struct GoodCase {
  const char* text;
  LineSettings expected;
  const char* canonical;
};

class GoodSettings : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodSettings, ParsesAndFormats) {
  const GoodCase& c = GetParam();
  const LineSettings parsed = ParseLineSettings(c.text);
  EXPECT_EQ(parsed, c.expected) << c.text;
  EXPECT_EQ(FormatLineSettings(parsed), c.canonical);
}

// The rows keep to the pairings that the refused table leaves open: 1.5 stop bits appear only with
// 5 data bits, and 2 only with 7 or 8.
INSTANTIATE_TEST_SUITE_P(
    Table, GoodSettings,
    ::testing::Values(GoodCase{"9600,n,8,1", {9600, 'n', 8, StopBits::kOne}, "9600,n,8,1"},
                      GoodCase{"9600,N,8,1", {9600, 'n', 8, StopBits::kOne}, "9600,n,8,1"},
                      GoodCase{"110,e,7,2", {110, 'e', 7, StopBits::kTwo}, "110,e,7,2"},
                      GoodCase{"300,O,6,1", {300, 'o', 6, StopBits::kOne}, "300,o,6,1"},
                      GoodCase{
                          "1200,m,5,1.5", {1200, 'm', 5, StopBits::kOneAndHalf}, "1200,m,5,1.5"},
                      GoodCase{"2400,S,5,1", {2400, 's', 5, StopBits::kOne}, "2400,s,5,1"},
                      GoodCase{"14400,n,8,1", {14400, 'n', 8, StopBits::kOne}, "14400,n,8,1"},
                      GoodCase{"115200,E,8,2", {115200, 'e', 8, StopBits::kTwo}, "115200,e,8,2"},
                      GoodCase{"600,n,8,1", {600, 'n', 8, StopBits::kOne}, "600,n,8,1"},
                      GoodCase{"4800,n,8,1", {4800, 'n', 8, StopBits::kOne}, "4800,n,8,1"},
                      GoodCase{"19200,n,8,1", {19200, 'n', 8, StopBits::kOne}, "19200,n,8,1"},
                      GoodCase{"38400,n,8,1", {38400, 'n', 8, StopBits::kOne}, "38400,n,8,1"},
                      GoodCase{"57600,n,8,1", {57600, 'n', 8, StopBits::kOne}, "57600,n,8,1"}));

TEST(LineSettingsDefault, IsTheSpecDefault) {
  EXPECT_EQ(FormatLineSettings(LineSettings{}), "9600,n,8,1");
  // Together with the line above this closes the circle, so changing the member defaults without
  // the constant, or the reverse, fails here.
  EXPECT_EQ(ParseLineSettings(kDefaultLineSettings), LineSettings{});
}

struct BadCase {
  const char* text;
  const char* message_part;  // what the message must contain besides the quoted string
};

class BadSettings : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadSettings, RefusedWithAMessageNamingTheBadPart) {
  const BadCase& c = GetParam();
  try {
    ParseLineSettings(c.text);
    // Reached only when nothing was thrown; an exception of another type passes the handler below
    // and fails the test too.
    FAIL() << "accepted \"" << c.text << "\"";
  } catch (const CorvaneError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBadSettings);
    const std::string message = e.what();
    // The input must be quoted unaltered, blanks included.
    EXPECT_NE(message.find("Settings \"" + std::string(c.text) + "\""), std::string::npos)
        << message;
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
  }
}

// Parts are matched as text, not as numbers: "09600", "08" and "1.0" are refused although their
// values would be allowed, and blanks are not trimmed. An empty part still counts, so "9600,n,8,"
// has four parts and fails on its stop bits, while a string without commas counts as one.
INSTANTIATE_TEST_SUITE_P(
    Table, BadSettings,
    ::testing::Values(
        BadCase{"9600,x,8,1", "parity 'x' is not one of n, e, o, m, s"},
        BadCase{"9600,nn,8,1", "parity 'nn'"}, BadCase{"9600,,8,1", "parity ''"},
        BadCase{"9601,n,8,1", "baud rate '9601' is not one of 110, 300"},
        BadCase{"09600,n,8,1", "baud rate '09600'"}, BadCase{"+9600,n,8,1", "baud rate '+9600'"},
        BadCase{"-9600,n,8,1", "baud rate '-9600'"}, BadCase{"abc,n,8,1", "baud rate 'abc'"},
        BadCase{"230400,n,8,1", "baud rate '230400'"},
        BadCase{"99999999999999,n,8,1", "baud rate '99999999999999'"},
        BadCase{",n,8,1", "baud rate ''"},
        BadCase{"9600,n,9,1", "data bits '9' is not one of 5, 6, 7, 8"},
        BadCase{"9600,n,4,1", "data bits '4'"}, BadCase{"9600,n,08,1", "data bits '08'"},
        BadCase{"9600,n,8,3", "stop bits '3' is not one of 1, 1.5, 2"},
        BadCase{"9600,n,8,1.0", "stop bits '1.0'"}, BadCase{"9600,n,8,", "stop bits ''"},
        BadCase{"9600,n,8,1.5", "stop bits '1.5' need 5 data bits"},
        BadCase{"9600,n,5,2", "stop bits '2' cannot be used with 5 data bits"},
        BadCase{" 9600,n,8,1", "baud rate ' 9600'"}, BadCase{"9600, n,8,1", "parity ' n'"},
        BadCase{"9600,n,8,1 ", "stop bits '1 '"}, BadCase{"9600,n,8", "expected four parts"},
        BadCase{"9600,n,8,1,1", "found 5"}, BadCase{"", "found 1"},
        BadCase{"9600;n;8;1", "found 1"}));

}  // namespace
}  // namespace corvane
