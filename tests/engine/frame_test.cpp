#include "engine/frame.h"

#include <gtest/gtest.h>

#include "engine/codepage.h"
#include "support/fake_line.h"

namespace corvane {
namespace {

using testing::ReplyFrame;

struct ChecksumCase {
  std::int16_t counter;
  const char* payload;
  int checksum;
};

TEST(FrameChecksum, WorkedExamples) {
  const ChecksumCase cases[] = {
      {2, "105001", 62},
      {3, "105001", 63},
      {1, "4201", 65},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameChecksum(c.counter, c.payload), c.checksum) << c.counter << " " << c.payload;
  }
}

TEST(BuildRequestFrame, GoldenBytes) {
  EXPECT_EQ(BuildRequestFrame(2, "105001"),
            std::string("\x02\x30\x32\x45\x31\x30\x35\x30\x30\x31\x36\x32\x03"));
  EXPECT_EQ(BuildRequestFrame(1, "4201"),
            std::string("\x02\x30\x31\x45\x34\x32\x30\x31\x36\x35\x03"));
}

TEST(FrameChecksum, AccentedLetterAddsItsCodePageValue) {
  // "È" is 200 in Windows-1252: the checksum moves by 200 mod 100 = 0 against a NUL-free
  // baseline, so compare against the same payload with "E" (69) instead.
  const std::string with_accent = Utf8ToWire("1062CAFFÈ");
  const int plain = FrameChecksum(2, "1062CAFFE");
  EXPECT_EQ(FrameChecksum(2, with_accent), (plain - 69 + 200) % 100);
  EXPECT_EQ(with_accent.size(), 9u);
}

TEST(FrameChecksum, LongPayloadDoesNotOverflow) {
  const std::string payload(1000, '\xFF');  // 255,000 in byte values
  EXPECT_EQ(FrameChecksum(2, payload), (48 + 50 + 69 + 255000) % 100);
}

TEST(ChecksumIsValid, CoversHeaderAndData) {
  const std::string good = ReplyFrame("102701", "ABC");
  EXPECT_TRUE(ChecksumIsValid(good));
  std::string bad_header = good;
  bad_header[1] = 'X';
  EXPECT_FALSE(ChecksumIsValid(bad_header));
}

TEST(ChecksumIsValid, MalformedFramesAreNotValid) {
  const char* cases[] = {"", "\x03", "\x02\x03",
                         "\x02"
                         "01R102701"
                         "6X\x03",
                         "\x02"
                         "01R102701"
                         " 5\x03"};
  for (const char* frame : cases) EXPECT_FALSE(ChecksumIsValid(frame)) << frame;
}

TEST(ReplyData, StripsFourAndThree) {
  EXPECT_EQ(ReplyData(ReplyFrame("102701")), "102701");
  EXPECT_EQ(ReplyData("12345678"), "5");  // 8 characters: one of data
  EXPECT_EQ(ReplyData("1234567"), "");
  EXPECT_EQ(ReplyData(""), "");
}

TEST(ErrorReply, EerrBeforeItsCodeOnly) {
  // "EERR" marks an error reply when it starts at data position 1 or 2, so that the code at frame
  // positions 10-11 follows it; further on it is text of the reply.
  const struct {
    std::string data;
    bool error;
  } cases[] = {
      {"EERR 11", true},
      {"EERR11", true},
      {"xEERR11", true},
      {"5EERR15", true},
      {"EERR", true},
      {"eerr 11", false},
      {"xxEERR11", false},
      // Sale replies echoing a product code or a description that holds "EERR".
      {"1003SKU-EERR-01", false},
      {"100301EERR 22 BIRRA", false},
      {"EER", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsErrorReply(ReplyFrame(c.data)), c.error) << c.data;
  }
  EXPECT_FALSE(IsErrorReply("EERR"));
  EXPECT_FALSE(IsErrorReply(""));

  std::int32_t code = -7;
  EXPECT_EQ(ReplyErrorCode(ReplyFrame("EERR 11"), code), ErrorCodeField::kNumber);
  EXPECT_EQ(code, 11);
  code = -7;
  EXPECT_EQ(ReplyErrorCode(ReplyFrame("EERR XY"), code), ErrorCodeField::kNotANumber);
  EXPECT_EQ(code, -7);
  EXPECT_EQ(ReplyErrorCode("\x02"
                           "01EERR\x03",
                           code),
            ErrorCodeField::kEmpty);
  EXPECT_EQ(code, -7);
}

TEST(ErrorReply, TheCodeIsTheTwoDigitsAfterEerrInEitherPlace) {
  // "EERR" at data position 1 or 2, the code after one separator or right after it. Before the
  // mend the code was read at frame positions 10-11 whatever the place of "EERR", so " EERR 22"
  // gave no code (its positions 10-11 hold " 2") and "EERR11" read a checksum digit.
  const struct {
    std::string data;
    ErrorCodeField field;
    std::int32_t code;
  } cases[] = {
      {"EERR 11", ErrorCodeField::kNumber, 11},
      {" EERR 22", ErrorCodeField::kNumber, 22},
      {"xEERR15", ErrorCodeField::kNumber, 15},
      {"EERR07", ErrorCodeField::kNumber, 7},
      {"EERR011", ErrorCodeField::kNumber, 11},  // one separator, a digit
      {" EERR 22 more text", ErrorCodeField::kNumber, 22},
      {"EERR XY", ErrorCodeField::kNotANumber, -7},
      {" EERR X2", ErrorCodeField::kNotANumber, -7},
      {"EERR 1", ErrorCodeField::kNotANumber, -7},  // one digit, then the checksum
      {"EERR", ErrorCodeField::kEmpty, -7},
      {" EERR", ErrorCodeField::kEmpty, -7},
      {" EERR2", ErrorCodeField::kEmpty, -7},
  };
  for (const auto& c : cases) {
    std::int32_t code = -7;
    ASSERT_TRUE(IsErrorReply(ReplyFrame(c.data))) << c.data;
    EXPECT_EQ(ReplyErrorCode(ReplyFrame(c.data), code), c.field) << c.data;
    EXPECT_EQ(code, c.code) << c.data;
  }
}

TEST(ReplyCounter, HeaderDigitsOfAWholeFrame) {
  EXPECT_EQ(ReplyCounter(ReplyFrame("102701", "03R")), "03");
  EXPECT_EQ(ReplyCounter(ReplyFrame("", "02R")), "02");  // seven characters: header, no data
  EXPECT_EQ(ReplyCounter("\x02"
                         "0R5\x03"),
            "");
  EXPECT_EQ(ReplyCounter(""), "");
}

TEST(TwoDigits, LeadingZeroAndWide) {
  EXPECT_EQ(TwoDigits(1), "01");
  EXPECT_EQ(TwoDigits(30), "30");
  EXPECT_EQ(TwoDigits(123), "123");
}

}  // namespace
}  // namespace corvane
