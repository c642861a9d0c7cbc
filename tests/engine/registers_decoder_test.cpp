/*
 * Follows a printer reply from its frame into the registers. A layout assigns positions of the
 * data part to registers, ReadReply validates the fields and stores them together, and Registers
 * hands them back by type or combined into a date. Several tests compare the whole Registers
 * object with an expected one, so a store into an unrelated register fails too. The number parsers
 * and the error text lookup are checked at the end.
 */
#include <gtest/gtest.h>

#include <corvane/values.h>
#include "engine/decoder.h"
#include "engine/error_texts.h"
#include "engine/registers.h"
#include "support/fake_line.h"

namespace corvane {
namespace {

using testing::ReplyFrame;

// Clearing is not the same as constructing: LastEERR is 0 in a new object but -2 once cleared, and
// texts go from empty to zeros.
Registers Cleared() {
  Registers r;
  r.ClearLastValues();
  return r;
}

// Order is part of the contract, so the first entry, the one at index 20 and the last are pinned
// by position. Names are looked up with exact case, and an unknown name gives null.
TEST(Registers, TableHasEveryRegisterInInterfaceOrder) {
  const auto& table = RegisterTable();
  EXPECT_EQ(table.front().name, "LastEERR");
  EXPECT_EQ(table[20].name, "LastDate");
  EXPECT_EQ(table.back().name, "LastMatrFisc");
  EXPECT_EQ(FindRegister("LastUMFattura")->string_width, 2);
  EXPECT_EQ(FindRegister("lastumfattura"), nullptr);
}

TEST(Registers, ClearedValues) {
  const Registers r = Cleared();
  EXPECT_EQ(r.Integer(Reg::LastEERR), -2);
  // A cleared text holds one '0' for each character of its register's width, here 40, then 20 and
  // 2 below.
  EXPECT_EQ(r.String(Reg::LastCodProd), std::string(40, '0'));
  EXPECT_EQ(r.String(Reg::LastDescOpr), std::string(20, '0'));
  EXPECT_EQ(r.String(Reg::LastUMFattura), "00");
  EXPECT_EQ(r.String(Reg::LastDescValuta), "00");
  EXPECT_EQ(r.Money(Reg::LastImp), Currency{});
  EXPECT_EQ(r.Long(Reg::LastMatrFisc), 0);
  EXPECT_EQ(r.Double(Reg::LastValoreValuta), 0.0);
  // All zero: 30 November 1999, 00:00.
  EXPECT_EQ(r.BuildLastDate(), MakeAutomationDate(1999, 11, 30, 0, 0, 0));
}

TEST(Registers, RestoredControlStartsWithZerosAndEmptyStrings) {
  const Registers r;
  EXPECT_EQ(r.Integer(Reg::LastEERR), 0);
  EXPECT_EQ(r.String(Reg::LastCodProd), "");
}

TEST(Registers, LastDateFollowsTheFiveRegisters) {
  Registers r = Cleared();
  // The two-digit year turns centuries somewhere between 29 and 45: 29 is read as 2029, 45 as
  // 1945.
  const struct {
    std::int16_t aa;
    int year;
  } years[] = {{3, 2003}, {45, 1945}, {29, 2029}};
  // The registers are not cleared between passes; each pass overwrites all five that make up the
  // date.
  for (const auto& y : years) {
    r.Set(Reg::LastGG, std::int16_t{15});
    r.Set(Reg::LastMM, std::int16_t{7});
    r.Set(Reg::LastAA, y.aa);
    r.Set(Reg::LastHH, std::int16_t{12});
    r.Set(Reg::LastMin, std::int16_t{30});
    EXPECT_EQ(r.BuildLastDate(), MakeAutomationDate(y.year, 7, 15, 12, 30, 0)) << y.aa;
  }
}

TEST(DecodeStatusReply, ExactLengthOnly) {
  Registers r = Cleared();
  // The first four characters, 1027, are the opcode and the last two, 01, go to LastOP.
  DecodeStatusReply(ReplyFrame("102701"), r);
  EXPECT_EQ(r.Integer(Reg::LastOPCode), 1027);
  EXPECT_EQ(r.Integer(Reg::LastOP), 1);

  Registers untouched = Cleared();
  // One character too many, seven instead of six, and not even the opcode is stored.
  DecodeStatusReply(ReplyFrame("1027010"), untouched);
  EXPECT_EQ(untouched, Cleared());
  DecodeStatusReply(
      "\x02"
      "01\x03",
      untouched);  // no data part at all
  EXPECT_EQ(untouched, Cleared());
}

TEST(DecodeDateCountReply, FillsDateAndNonFiscalCount) {
  Registers r = Cleared();
  // The twenty characters split as 2001, 01, 15, 07, 03, 12, 30 and 0042: opcode, LastOP, day,
  // month, year, hour, minute and count.
  DecodeDateCountReply(ReplyFrame("20010115070312300042"), r);
  Registers expected = Cleared();
  expected.Set(Reg::LastOPCode, std::int16_t{2001});
  expected.Set(Reg::LastOP, std::int16_t{1});
  expected.Set(Reg::LastGG, std::int16_t{15});
  expected.Set(Reg::LastMM, std::int16_t{7});
  expected.Set(Reg::LastAA, std::int16_t{3});
  expected.Set(Reg::LastHH, std::int16_t{12});
  expected.Set(Reg::LastMin, std::int16_t{30});
  expected.Set(Reg::LastNumSNF, std::int32_t{42});
  EXPECT_EQ(r, expected);
  EXPECT_EQ(r.BuildLastDate(), MakeAutomationDate(2003, 7, 15, 12, 30, 0));
}

TEST(DecodeClosureReply, FourDigitCountIsTheFiscalReceipt) {
  Registers r = Cleared();
  // The data is the same as in the previous test; the decoder alone decides that 0042 goes to
  // LastNumSF and not to LastNumSNF.
  DecodeClosureReply(ReplyFrame("20010115070312300042"), r);
  EXPECT_EQ(r.Long(Reg::LastNumSF), 42);
  EXPECT_EQ(r.Long(Reg::LastNumSNF), 0);
}

TEST(ReadReply, AMalformedReplyStoresNothingAndNamesTheField) {
  // Every numeric field is checked before any is stored: a reply with a field that is not digits
  // leaves the registers exactly as they were, says which field failed, and never throws.
  // Before, a non-numeric field threw with the fields before it stored, and signs, blanks and
  // points passed as numbers.
  const struct {
    std::string data;
    std::string field;  // a piece of the problem's text
  } cases[] = {
      {"200101  070312300042", "LastGG"},      // blanks
      {"2001013213992599XXXX", "LastNumSNF"},  // letters
      {"200101150703123000-4", "LastNumSNF"},  // a sign
      {"200101150703123000+4", "LastNumSNF"}, {"2001011507031230 042", "LastNumSNF"},
      {"200101150703123004.2", "LastNumSNF"},  // a point
  };
  for (const auto& c : cases) {
    Registers r = Cleared();
    std::string problem;
    EXPECT_NO_THROW(problem = ReadReply(DecodeDateCountReply, ReplyFrame(c.data), r)) << c.data;
    // The second row also has day 32 and month 13, yet the problem named is the count: date fields
    // are tested for digits, not for range.
    EXPECT_NE(problem.find(c.field), std::string::npos) << c.data << ": " << problem;
    EXPECT_NE(problem.find("DecodeDateCountReply"), std::string::npos) << problem;
    EXPECT_EQ(r, Cleared()) << c.data;
  }
}

TEST(ReadReply, DateFieldsAreStoredAsSentAndOtherLengthsStoreNothing) {
  // The registers hold the two-digit fields as the printer sent them; LastDate rolls over.
  const struct {
    std::string data;
    int day, month, hour, minute;
  } dates[] = {
      {"20010132130325610042", 32, 13, 25, 61},
      {"20010131040312300042", 31, 4, 12, 30},  // 31 April: 1 May
      {"20010129020312300042", 29, 2, 12, 30},  // 29 February 2003: 1 March
      {"20010129020412300042", 29, 2, 12, 30},  // 2004 has its 29 February
  };
  for (const auto& d : dates) {
    Registers r = Cleared();
    // Starts at the opposite of the expected result, so the test shows that ReadReply really
    // writes the flag. The second loop does the same with true.
    bool whole = false;
    EXPECT_EQ(ReadReply(DecodeDateCountReply, ReplyFrame(d.data), r, &whole), "") << d.data;
    EXPECT_TRUE(whole);
    EXPECT_EQ(r.Integer(Reg::LastGG), d.day);
    EXPECT_EQ(r.Integer(Reg::LastMM), d.month);
    EXPECT_EQ(r.Integer(Reg::LastHH), d.hour);
    EXPECT_EQ(r.Integer(Reg::LastMin), d.minute);
  }
  Registers r = Cleared();
  EXPECT_EQ(ReadReply(DecodeDateCountReply, ReplyFrame("20010132130325610042"), r), "");
  // Month 13 of 2003 is January 2004, day 32 carries it to 1 February, and 25:61 to 02:01 on the
  // 2nd.
  EXPECT_EQ(r.BuildLastDate(), MakeAutomationDate(2003, 13, 32, 25, 61, 0));
  // Another length stores nothing and is no failure, whatever it holds.
  for (const std::string data : {"-00101150703123000042", "2001011507031230004", "", "7"}) {
    Registers other = Cleared();
    bool whole = true;
    EXPECT_EQ(ReadReply(DecodeDateCountReply, ReplyFrame(data), other, &whole), "") << data;
    EXPECT_FALSE(whole);
    EXPECT_EQ(other, Cleared()) << data;
  }
}

TEST(ReadReply, TheOpcodeNamesTheFormAndItsLayout) {
  // A field gives its position in the data counted from 1, its length, the target register and the
  // conversion. Here 4 + 2 characters make the layout length of 6; the long form has 4 + 4 = 8.
  static constexpr Field kShort[] = {{1, 4, Reg::LastOPCode, Conv::kInteger},
                                     {5, 2, Reg::LastOP, Conv::kInteger}};
  static constexpr Field kLong[] = {{1, 4, Reg::LastOPCode, Conv::kInteger},
                                    {5, 4, Reg::LastNumSF, Conv::kLong}};
  // Decoders refer to layouts by pointer, so these must be static for their addresses to be usable
  // in constexpr objects.
  static constexpr ReplyLayout kShortLayout{"short", 6, kShort};
  static constexpr ReplyLayout kLongLayout{"long", 8, kLong};
  static constexpr OpcodeBranch kForms[] = {{1181, &kShortLayout}, {1051, &kLongLayout}};
  // With no single layout given, the opcode at the start of the reply picks one of the forms.
  static constexpr ReplyDecoder kDecoder{nullptr, kForms};

  // The first argument is the reply's opcode, the second the request's. With several forms any
  // listed opcode is accepted, so 1181 may answer a 1051 request.
  EXPECT_TRUE(kDecoder.Accepts("1181", "1051"));
  EXPECT_TRUE(kDecoder.Accepts("1051", "1051"));
  EXPECT_FALSE(kDecoder.Accepts("1003", "1051"));
  EXPECT_FALSE(kDecoder.Accepts("105", "1051"));
  // One layout: the request's own opcode only.
  EXPECT_TRUE(DecodeStatusReply.Accepts("1027", "1027"));
  EXPECT_FALSE(DecodeStatusReply.Accepts("1028", "1027"));
  // Equal texts are not enough: the opcode has to be a number.
  EXPECT_FALSE(DecodeStatusReply.Accepts("EERR", "EERR"));

  Registers r = Cleared();
  EXPECT_EQ(ReadReply(kDecoder, ReplyFrame("10510042"), r), "");
  EXPECT_EQ(r.Long(Reg::LastNumSF), 42);
  r = Cleared();
  EXPECT_EQ(ReadReply(kDecoder, ReplyFrame("118101"), r), "");
  EXPECT_EQ(r.Integer(Reg::LastOP), 1);
  // A form at another length, and another opcode, store the opcode alone; a short data part
  // that reads as a number is that opcode. No opcode to read cannot be stored.
  for (const auto& [data, opcode] :
       {std::pair<std::string, int>{"10510", 1051}, {"1003010", 1003}, {"7", 7}}) {
    r = Cleared();
    bool whole = true;
    // "10510" names the 1051 form but has five characters instead of eight, so only the opcode is
    // kept. This is no failure, hence the empty problem and the false flag.
    EXPECT_EQ(ReadReply(kDecoder, ReplyFrame(data), r, &whole), "") << data;
    EXPECT_FALSE(whole);
    Registers expected = Cleared();
    expected.Set(Reg::LastOPCode, static_cast<std::int16_t>(opcode));
    EXPECT_EQ(r, expected) << data;
  }
  for (const std::string data : {"", "SUBT01", "10X1"}) {
    r = Cleared();
    // Without a readable number at the start there is not even an opcode to store, and that is
    // reported as a problem.
    EXPECT_NE(ReadReply(kDecoder, ReplyFrame(data), r), "") << data;
    EXPECT_EQ(r, Cleared());
  }
}

TEST(ReadReply, TextFieldsArriveAsUtf8Unchanged) {
  static constexpr Field kFields[] = {{1, 4, Reg::LastOPCode, Conv::kInteger},
                                      {5, 6, Reg::LastDescOpr, Conv::kText}};
  static constexpr ReplyLayout kLayout{"test", 10, kFields};
  Registers r = Cleared();
  // The length of 10 counts bytes on the wire, where È is the single byte C8; in UTF-8 it becomes
  // two. The trailing blank is kept.
  EXPECT_EQ(ReadReply(ReplyDecoder{&kLayout}, ReplyFrame("4203CAFF\xC8 "), r), "");
  EXPECT_EQ(r.String(Reg::LastDescOpr), "CAFFÈ ");
}

TEST(ParseWholeNumber, DigitsBlanksSignAndRange) {
  // Leading blanks and a minus pass here, although ReadReply refuses them in numeric fields.
  EXPECT_EQ(ParseWholeNumber("0042", INT16_MIN, INT16_MAX), 42);
  EXPECT_EQ(ParseWholeNumber(" 7", INT16_MIN, INT16_MAX), 7);
  EXPECT_EQ(ParseWholeNumber("-5", INT16_MIN, INT16_MAX), -5);
  for (const char* bad : {"", "  ", "1A", "-", "+", "1 2"}) {
    try {
      ParseWholeNumber(bad, INT16_MIN, INT16_MAX);
      ADD_FAILURE() << bad;
    } catch (const CorvaneError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::kTypeMismatch) << bad;
    }
  }
  try {
    // The text is a proper number but exceeds 32767, so the error kind is overflow and not type
    // mismatch.
    ParseWholeNumber("40000", INT16_MIN, INT16_MAX);
    ADD_FAILURE();
  } catch (const CorvaneError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kOverflow);
  }
}

TEST(ParseImplied, Examples) {
  // The last three digits are the decimals: 0001500 is read as 1.500.
  EXPECT_FLOAT_EQ(ParseImpliedR4("0001500", 3), 1.5f);
  EXPECT_FLOAT_EQ(ParseImpliedR4("0550", 2), 5.5f);
  EXPECT_DOUBLE_EQ(ParseImpliedR8("001936270000000", 9), 1936.27);
  // A text no longer than its number of decimals gives zero: "25" with two decimals is 0, not
  // 0.25. Zero or negative decimals leave the number unscaled.
  EXPECT_FLOAT_EQ(ParseImpliedR4("25", 2), 0.0f);
  EXPECT_FLOAT_EQ(ParseImpliedR4("5", 2), 0.0f);
  EXPECT_FLOAT_EQ(ParseImpliedR4("123", 0), 123.0f);
  EXPECT_FLOAT_EQ(ParseImpliedR4("123", -1), 123.0f);
  EXPECT_THROW(ParseImpliedR4("12AB", 2), CorvaneError);
}

struct TextCase {
  std::int16_t level;
  std::int32_t code;
  const char* text;
};

// Level -1 picks the printer's text by code; the positive levels shown have texts of the control's
// own. So code 30 reads differently at levels 4 and -1, and unknown codes give an empty text.
TEST(ErrorText, ControlAndPrinterTexts) {
  const TextCase cases[] = {
      {0, 0, ""},
      {6, 0, ""},
      {-1, 12, "DATI INESISTENTI"},
      {-1, 31, "DATI INESISTENTI PC"},
      {-1, 0, ""},
      {-1, 32, ""},
      {-1, -3, ""},
      {4, 30, "Checksum errato"},
      {-1, 30, "CHECKSUM ERRATO"},
      {3, 0, "Timeout in attesa risposta"},
      {5, 0, "Modalità Euro/Lire non impostata"},
      {-1, 15, "GIA' ESISTENTE"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorText(c.level, c.code), c.text) << c.level << "," << c.code;
}

}  // namespace
}  // namespace corvane
