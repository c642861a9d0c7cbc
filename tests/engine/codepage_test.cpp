/*
 * Checks conversion between UTF-8 and the one-byte-per-character wire code page in both
 * directions, and the helpers that measure and cut UTF-8 by character.
 */
#include "engine/codepage.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(CodePage, RoundTripOfItalianText) {
  const std::string text = "CAFFÈ àèéìòù €";
  const std::string wire = Utf8ToWire(text);
  EXPECT_EQ(wire.size(), Utf8Length(text));
  EXPECT_EQ(static_cast<unsigned char>(wire[4]), 200);       // È
  EXPECT_EQ(static_cast<unsigned char>(wire.back()), 0x80);  // €
  EXPECT_EQ(WireToUtf8(wire), text);
}

TEST(CodePage, UnmappableAndMalformedBecomeOneQuestionMark) {
  // The literal is split because b is a hex digit and would otherwise extend the \xAD escape.
  EXPECT_EQ(Utf8ToWire("a\xE4\xB8\xAD"
                       "b"),
            "a?b");  // a CJK ideograph
  EXPECT_EQ(Utf8ToWire("a\xF0\x9F\x98\x80"
                       "b"),
            "a?b");                         // an emoji
  EXPECT_EQ(Utf8ToWire("a\xC3"), "a?");     // truncated sequence
  // C0 never begins valid UTF-8 and AF is then a stray continuation byte, so each gets its own
  // mark.
  EXPECT_EQ(Utf8ToWire("\xC0\xAF"), "??");  // overlong encoding
}

TEST(CodePage, EveryWireByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToWire(WireToUtf8(all)), all);
}

TEST(CodePage, LengthAndPrefixCountCharacters) {
  EXPECT_EQ(Utf8Length("CAFFÈ"), 5u);
  // È takes two bytes, so cutting at five bytes would split it.
  EXPECT_EQ(Utf8Prefix("CAFFÈ LATTE", 5), "CAFFÈ");
  EXPECT_EQ(Utf8Prefix("È", 0), "");
  EXPECT_EQ(Utf8Prefix("ab", 9), "ab");
}

}  // namespace
}  // namespace corvane
