/*
 * Runs tables of command cases against a control wired to a scripted printer and checks what goes
 * out and what each reply leaves behind. The check functions create a separate Bench for each
 * exchange, script one answer, make the case's call, then compare the result, the payload and the
 * registers. Expected register sets start from Cleared() and are compared whole or one by one
 * through SameValue. ExpectDecoders derives its faulty, foreign and odd replies from the case's
 * single good reply, using the layout's field positions and the command's table row. The script
 * must be set before the call, because the call runs the whole exchange.
 */
#include "bench.h"

#include <cmath>
#include <set>
#include <sstream>

#include <corvane/values.h>
#include "engine/codepage.h"
#include "engine/frame.h"

namespace corvane::testing {

// control_ takes its line and clock from printer_, so printer_ has to stay declared before
// control_ in the class: members are built in declaration order. The line is opened last, after
// the currency mode is set.
Bench::Bench(std::int32_t euro_settings) : control_(printer_.TakeLine(), &printer_.clock()) {
  control_.InitNew();
  control_.SetEuroSettings(euro_settings);
  printer_.line().Open();
}

// The reference state is whatever ClearLastValues leaves, so the checks need no list of cleared
// values of their own.
Registers Cleared() {
  Registers regs;
  regs.ClearLastValues();
  return regs;
}

std::string Show(const RegValue& value) {
  std::ostringstream out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out << "(none)";
        } else if constexpr (std::is_same_v<T, Currency>) {
          out << "Currency " << v.ToString();
        } else if constexpr (std::is_same_v<T, std::string>) {
          out << '"' << v << '"';
        } else {
          // The unary plus promotes narrow integers to int, so an 8-bit value would print as a
          // number and not as a character.
          out << +v;
        }
      },
      value);
  return out.str();
}

::testing::AssertionResult SameValue(const RegValue& actual, const RegValue& expected) {
  // The stored type counts as well as the value: I(1) and L(1) differ. This test also has to come
  // first because std::get on expected throws if it holds another alternative.
  bool same = actual.index() == expected.index();
  if (same) {
    if (const auto* a = std::get_if<float>(&actual)) {
      const float e = std::get<float>(expected);
      // The tolerance is relative with a floor: an expected 200 allows a difference of 0.0002,
      // while 0.5 still allows 0.000001. A NaN on either side compares false and fails.
      same = std::fabs(*a - e) <= 1e-6f * std::max(1.0f, std::fabs(e));
    } else if (const auto* a = std::get_if<double>(&actual)) {
      const double e = std::get<double>(expected);
      same = std::fabs(*a - e) <= 1e-12 * std::max(1.0, std::fabs(e));
    } else {
      same = actual == expected;
    }
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Show(actual) << " instead of " << Show(expected);
}

::testing::AssertionResult IsCleared(const Registers& regs, Reg reg) {
  static const Registers cleared = Cleared();
  auto result = SameValue(regs.Get(reg), cleared.Get(reg));
  // The register name is added only on failure, when the message gets printed.
  if (!result) result << " in " << InfoOf(reg).name << ", which should be cleared";
  return result;
}

Currency Amt(std::string_view text) {
  return *Currency::Parse(text);
}

namespace {

// Going register by register makes a failure name the register concerned, which one comparison of
// whole sets would not do.
void ExpectAllCleared(const Registers& regs) {
  for (const auto& info : RegisterTable()) EXPECT_TRUE(IsCleared(regs, info.reg));
}

}  // namespace

void ExpectRequests(std::span<const RequestCase> cases) {
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.member << " -> " << c.payload);
    {
      Bench bench(c.euro_settings);
      bench.AnswerNothing();
      const auto start = bench.Now();
      EXPECT_EQ(c.call(bench.control()), OP_ERR_TIMEOUT);
      // Both readings come from the clock the control was built on, so they measure the wait as
      // the control sees it. For a time-out of 60 the checks below accept more than 59 and up to
      // 60 seconds.
      const auto elapsed = bench.Now() - start;
      EXPECT_EQ(bench.RequestCount(), 1);
      // On the wire the text is Windows-1252, one byte per character.
      EXPECT_EQ(bench.LastPayload(), Utf8ToWire(c.payload));
      // PendingCommand is compared with the case's own text, without the conversion applied to the
      // wire payload: "È" is two bytes here and one there.
      EXPECT_EQ(bench.control().PendingCommand(), c.payload);
      EXPECT_GT(elapsed, std::chrono::seconds(c.timeout_seconds - 1));
      EXPECT_LE(elapsed, std::chrono::seconds(c.timeout_seconds));
      ExpectAllCleared(bench.control().LastValues());
    }
    {
      Bench bench(c.euro_settings);
      bench.AnswerError(EERR_VALORE_ERRATO);
      EXPECT_EQ(c.call(bench.control()), EERR);
      // Comparing whole sets catches a register filled by mistake next to LastEERR.
      Registers expected = Cleared();
      expected.Set(Reg::LastEERR, std::int16_t{EERR_VALORE_ERRATO});
      EXPECT_EQ(bench.control().LastValues(), expected);
    }
  }
}

void ExpectCoversFamily(std::span<const CommandSpec> family, std::span<const RequestCase> cases) {
  // Sets fold repeated cases: several calls of one member count as one covered member. Checking
  // both directions finds a misspelt member as well as a forgotten one.
  std::set<std::string_view> members;
  for (const CommandSpec& command : family) members.insert(command.member);
  std::set<std::string_view> covered;
  for (const RequestCase& c : cases) {
    EXPECT_TRUE(members.contains(c.member)) << c.member << " is not in this family";
    covered.insert(c.member);
  }
  for (std::string_view m : members) EXPECT_TRUE(covered.contains(m)) << m << " has no case";
}

namespace {

// The row of the command whose opcode a request carries.
const CommandSpec* RowOf(std::string_view opcode) {
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& row : family) {
      if (row.opcode == opcode) return &row;
    }
  }
  return nullptr;
}

}  // namespace

// A failed ASSERT returns from the function, so the cases after it are not run; a failed EXPECT
// lets the rest go on.
void ExpectDecoders(std::span<const DecoderCase> cases) {
  for (const DecoderCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " <- " << c.data);
    const ReplyLayout& layout = *c.layout;
    // The steps below index into c.data by field position, so the length must be right before they
    // start.
    ASSERT_EQ(static_cast<int>(c.data.size()), layout.length) << layout.name;
    // Every field of the layout has its expected value, in layout order.
    ASSERT_EQ(c.expect.size(), layout.fields.size()) << layout.name;
    for (std::size_t i = 0; i < c.expect.size(); ++i) {
      ASSERT_EQ(c.expect[i].reg, layout.fields[i].reg) << layout.name << " field " << i;
    }
    auto filled_by = [&](Reg reg) {
      for (const Field& f : layout.fields) {
        if (f.reg == reg) return true;
      }
      return false;
    };

    // The reply as the printer sends it.
    {
      Bench bench;
      bench.Answer(c.data);
      EXPECT_EQ(c.call(bench.control()), OP_OK);
      const Registers& regs = bench.control().LastValues();
      for (const Expect& e : c.expect) {
        EXPECT_TRUE(SameValue(regs.Get(e.reg), e.value)) << InfoOf(e.reg).name;
      }
      // Looking at the registers outside the layout catches a value stored in the wrong one, such
      // as the other receipt counter.
      for (const auto& info : RegisterTable()) {
        if (!filled_by(info.reg)) {
          EXPECT_TRUE(IsCleared(regs, info.reg));
        }
      }
      if (c.date) {
        EXPECT_DOUBLE_EQ(bench.control().LastDate(), *c.date);
      }
    }

    // The request the reply answers, and its row.
    std::string request;
    {
      // A second exchange captures the payload that this call sends. Its result is ignored because
      // the block above has already checked it.
      Bench bench;
      bench.Answer(c.data);
      c.call(bench.control());
      request = bench.LastPayload();
    }
    const CommandSpec* row = RowOf(request.substr(0, 4));
    ASSERT_NE(row, nullptr) << request;
    const ReplyDecoder& decoder = row->decoder;
    // A reply whose form its opcode names stores that opcode before any length test.
    const bool by_opcode = decoder.layout == nullptr && !decoder.forms.empty();

    // A numeric field with a letter, a blank, a sign or a point in it cannot be read.
    std::vector<std::pair<std::string, std::string>> malformed;
    for (const Field& field : layout.fields) {
      if (field.conv == Conv::kText || field.reg == Reg::LastOPCode) continue;
      for (char bad : {'X', ' ', '-', '+', '.'}) {
        std::string data = c.data;
        // Positions count from 1, so this is the field's last character. A two-character field at
        // position 5 gives index 5, and "01" becomes "0X".
        data[field.position - 1 + field.width - 1] = bad;
        malformed.emplace_back(data, std::string(InfoOf(field.reg).name) + " with '" + bad + "'");
      }
    }
    // An empty reply is an error only where the opcode selects the form; for a single layout it
    // joins the other lengths further down.
    if (by_opcode) malformed.emplace_back("", "an empty data part: no opcode to read");
    for (const auto& [data, what] : malformed) {
      Bench bench;
      std::vector<std::pair<std::int16_t, std::int32_t>> events;
      bench.control().SetFPErrorHandler(
          [&](std::int16_t& level, std::int32_t& code) { events.emplace_back(level, code); });
      bench.Answer(data);
      // Starting from OP_OK makes a call that throws fail the next check too.
      std::int16_t result = OP_OK;
      EXPECT_NO_THROW(result = c.call(bench.control())) << what;
      EXPECT_EQ(result, OP_ERR_CHKS) << what;
      EXPECT_EQ(events, (std::vector<std::pair<std::int16_t, std::int32_t>>{{OP_ERR_CHKS, 0}}))
          << what;
      // Fields standing before the bad one must not survive: a reply is stored as a whole or not
      // at all.
      EXPECT_EQ(bench.control().LastValues(), Cleared()) << what;
      EXPECT_EQ(bench.line().writes.back(), std::string(1, ACK)) << what << ": acknowledged";
    }

    // The forms the printer may send that the layout does not read: another length, another
    // opcode with another length, an empty data part, one character, a long one. Each is the
    // request's reply: OP_OK with nothing stored, or only the opcode where it names the form.
    struct OtherForm {
      std::string data;
      std::string what;
    };
    // For a 20-character layout these replies are 21, 19, 22, 1 and 500 characters long.
    std::vector<OtherForm> others = {
        {c.data + "0", "one character long"},
        {c.data.substr(0, c.data.size() - 1), "one character short"},
        {"9999" + c.data.substr(4) + "00", "an unknown opcode and another length"},
        {"7", "a data part of one digit"},
        {c.data.substr(0, 4) + std::string(496, '0'), "500 characters"},
    };
    if (!by_opcode) others.push_back({"", "an empty data part"});
    for (const OtherForm& other : others) {
      SCOPED_TRACE(other.what);
      Bench bench;
      int events = 0;
      bench.control().SetFPErrorHandler([&](std::int16_t&, std::int32_t&) { ++events; });
      bench.Answer(other.data);
      EXPECT_EQ(c.call(bench.control()), OP_OK);
      EXPECT_EQ(events, 0);
      // The result is OP_OK as for a decoded reply, so this flag is what tells the caller that the
      // layout was not applied.
      EXPECT_FALSE(bench.control().LastReplyReadWhole());
      Registers expected = Cleared();
      if (by_opcode) {
        // The reply "7" gives opcode 7. An empty string would make std::stoi throw, which is why
        // it is added only when by_opcode is false.
        expected.Set(Reg::LastOPCode,
                     static_cast<std::int16_t>(std::stoi(other.data.substr(0, 4))));
      }
      EXPECT_EQ(bench.control().LastValues(), expected);
      EXPECT_EQ(bench.line().writes.back(), std::string(1, ACK));
    }

    // The layout's reply under an opcode none of the command's forms carries: a single layout
    // reads it all the same and stores the opcode as received; a reply whose opcode names its
    // form stores the opcode alone.
    {
      Bench bench;
      std::string data = c.data;
      data.replace(0, 4, "9999");
      bench.Answer(data);
      EXPECT_EQ(c.call(bench.control()), OP_OK);
      const Registers& regs = bench.control().LastValues();
      EXPECT_EQ(regs.Integer(Reg::LastOPCode), 9999);
      EXPECT_EQ(bench.control().LastReplyReadWhole(), !by_opcode);
      if (by_opcode) {
        Registers expected = Cleared();
        expected.Set(Reg::LastOPCode, std::int16_t{9999});
        EXPECT_EQ(regs, expected);
      }
    }

    // Date and time fields are stored as sent, whatever day or hour they name.
    if (filled_by(Reg::LastGG)) {
      // A layout with LastGG is expected to carry month, hour and minute too, since all four are
      // checked below. The closure reply 30010115070312300042 becomes 30010132130325610042, with
      // the year left alone.
      std::string data = c.data;
      for (const Field& field : layout.fields) {
        const char* odd = field.reg == Reg::LastGG    ? "32"
                          : field.reg == Reg::LastMM  ? "13"
                          : field.reg == Reg::LastHH  ? "25"
                          : field.reg == Reg::LastMin ? "61"
                                                      : nullptr;
        if (odd != nullptr) data.replace(field.position - 1, 2, odd);
      }
      Bench bench;
      bench.Answer(data);
      EXPECT_EQ(c.call(bench.control()), OP_OK);
      const Registers& regs = bench.control().LastValues();
      EXPECT_EQ(regs.Integer(Reg::LastGG), 32);
      EXPECT_EQ(regs.Integer(Reg::LastMM), 13);
      EXPECT_EQ(regs.Integer(Reg::LastHH), 25);
      EXPECT_EQ(regs.Integer(Reg::LastMin), 61);
      EXPECT_TRUE(bench.control().LastReplyReadWhole());
    }

    // A field that repeats the request holding another value answers another request:
    // acknowledged, set aside, and the wait ends in OP_ERR_TIMEOUT. A request that left the
    // figure to the printer (0) takes any.
    for (const Field& field : layout.fields) {
      // echoes is the 1-based position of the repeated value in the request, 0 for none. It is
      // applied only to a request of the length the decoder states.
      if (field.echoes == 0 || static_cast<int>(request.size()) != decoder.request_length) {
        continue;
      }
      SCOPED_TRACE(std::string("echoed field ") + std::string(InfoOf(field.reg).name));
      std::string data = c.data;
      char& digit = data[field.position - 1 + field.width - 1];
      // The new digit differs from the old one and is still a digit, so the reply stays readable
      // and only the mismatch is tested: "01" becomes "02", "09" becomes "08".
      digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
      const std::string sent = request.substr(field.echoes - 1, field.width);
      const bool asked =
          field.zero_asks_printer && sent.find_first_not_of('0') == std::string::npos;
      Bench bench;
      bench.Answer(data);
      // The request sent only zeros in a field that allows it, so the changed figure is accepted
      // as the printer's choice.
      if (asked) {
        EXPECT_EQ(c.call(bench.control()), OP_OK);
        continue;
      }
      EXPECT_EQ(c.call(bench.control()), OP_ERR_TIMEOUT);
      EXPECT_EQ(bench.control().LastValues(), Cleared());
      EXPECT_EQ(bench.line().writes.back(), std::string(1, ACK)) << "set aside, acknowledged";
      // Exactly one note on the line goes with the one reply set aside.
      EXPECT_EQ(bench.line().notes.size(), 1u);
    }

    // A printer error the command cannot receive answers another request; any other is its own.
    for (const std::int16_t code : decoder.foreign_errors) {
      Bench bench;
      bench.AnswerError(code);
      EXPECT_EQ(c.call(bench.control()), OP_ERR_TIMEOUT) << "error " << code;
      EXPECT_EQ(bench.line().writes.back(), std::string(1, ACK));
    }
    {
      Bench bench;
      // This code must not be among a command's foreign_errors, for which the loop above expects a
      // time-out.
      bench.AnswerError(EERR_CARTA_SCONTRINO);
      EXPECT_EQ(c.call(bench.control()), EERR);
      EXPECT_EQ(bench.control().LastValues().Integer(Reg::LastEERR), EERR_CARTA_SCONTRINO);
    }
  }
}

std::vector<Expect> WithClock(std::vector<Expect> first) {
  // The order matters, because ExpectDecoders compares the list with the layout field by field. In
  // the reply data these values read 1507031230.
  for (const Expect& e :
       {Expect{Reg::LastGG, I(15)}, Expect{Reg::LastMM, I(7)}, Expect{Reg::LastAA, I(3)},
        Expect{Reg::LastHH, I(12)}, Expect{Reg::LastMin, I(30)}}) {
    first.push_back(e);
  }
  return first;
}

std::vector<Expect> WithClockAndCounter(std::vector<Expect> first, Reg counter) {
  std::vector<Expect> all = WithClock(std::move(first));
  // The counter is a 32-bit value; I(42) would fail on its type.
  all.push_back({counter, L(42)});
  return all;
}

AutomationDate ClockDate() {
  // The reply carries no seconds, so they are zero, and its year 03 stands for 2003.
  return MakeAutomationDate(2003, 7, 15, 12, 30, 0);
}

}  // namespace corvane::testing
