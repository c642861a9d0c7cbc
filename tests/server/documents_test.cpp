// The request documents corvane-server reads: bodies it refuses before anything is sent (naming
// the field), members named twice, and amounts in the currency's own units and decimals.
#include "server/documents.h"
#include <gtest/gtest.h>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include "server/service.h"
#include "sim/pty.h"
#include "support/temp_dir.h"

#include "server_rig.h"

namespace corvane::server {
namespace {

using nlohmann::json;

struct BadBody {
  const char* name;
  JobKind kind;
  json body;
  const char* field;  // the message starts with it
};

void PrintTo(const BadBody& b, std::ostream* os) {
  *os << b.name;
}

class RejectedRequestTest : public ServiceTest, public ::testing::WithParamInterface<BadBody> {};

TEST_P(RejectedRequestTest, NamesTheFieldAndSendsNothing) {
  auto s = NewService();
  s->Start();
  bool existed = false;
  try {
    s->Submit("cassa", GetParam().kind, GetParam().body, existed);
    ADD_FAILURE() << "accepted";
  } catch (const BadRequest& e) {
    EXPECT_EQ(std::string(e.what()).rfind(GetParam().field, 0), 0u) << e.what();
  }
  s->Stop();
  EXPECT_TRUE(s->journal().List("", std::nullopt, 10).empty());
  EXPECT_EQ(printer_.stats().frames, 0);  // the port was not even opened
}

json WithItem(json item) {
  json r = PizzaReceipt("");
  r["items"][0] = std::move(item);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RejectedRequestTest,
    ::testing::Values(
        BadBody{"NotAnObject", JobKind::kReceipt, json::array(), "body"},
        BadBody{"NoItems", JobKind::kReceipt, json{{"payments", json::array()}}, "items"},
        BadBody{"BadPrice", JobKind::kReceipt, WithItem({{"department", 1}, {"price", "otto"}}),
                "items[0].price"},
        BadBody{"UnknownField", JobKind::kReceipt, WithItem({{"department", 1}, {"colour", "red"}}),
                "items[0].colour"},
        BadBody{"ControlCharacter", JobKind::kReceipt,
                WithItem({{"department", 1}, {"description", "PIZ\u0002ZA"}}),
                "items[0].description"},
        BadBody{"UnknownMember", JobKind::kCall, json{{"member", "opStampaTutto"}}, "member"},
        BadBody{"TooManyArgs", JobKind::kCall, json{{"member", "opSubTot"}, {"args", {1, 2}}},
                "args"},
        BadBody{"WrongArgType", JobKind::kCall, json{{"member", "opSubTot"}, {"args", {"uno"}}},
                "args[0] (CodOpr)"},
        BadBody{"IntegerOutOfRange", JobKind::kCall,
                json{{"member", "opSubTot"}, {"args", {70000}}}, "args[0] (CodOpr)"}),
    [](const ::testing::TestParamInfo<BadBody>& info) { return std::string(info.param.name); });

// --- Input: amounts and quantities against their fields, duplicate keys, unknown members ---

json WithPayment(json payment) {
  json r = PizzaReceipt("");
  r["payments"][0] = std::move(payment);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Widths, RejectedRequestTest,
    ::testing::Values(
        BadBody{"PriceWiderThanItsField", JobKind::kReceipt,
                WithItem({{"department", 1}, {"price", "99999999.99"}}), "items[0].price"},
        BadBody{"PaymentWiderThanItsField", JobKind::kReceipt,
                WithPayment({{"kind", "cash"}, {"amount", 99999999999}}), "payments[0].amount"},
        BadBody{"PriceWithThreeDecimals", JobKind::kReceipt,
                WithItem({{"department", 1}, {"price", "1.005"}}), "items[0].price"},
        BadBody{"PriceNumberWithThreeDecimals", JobKind::kReceipt,
                WithItem({{"department", 1}, {"price", 1.005}}), "items[0].price"},
        BadBody{"QuantityFinerThanItsField", JobKind::kReceipt,
                WithItem({{"department", 1}, {"price", "1"}, {"quantity", 1.0005}}),
                "items[0].quantity"},
        BadBody{"CallAmountWiderThanItsField", JobKind::kCall,
                json{{"member", "opContante"}, {"args", {1, "99999999999"}}}, "args[1] (Importo)"},
        BadBody{"CallIntegerWiderThanItsField", JobKind::kCall,
                json{{"member", "opSubTot"}, {"args", {100}}}, "args[0] (CodOpr)"}),
    [](const ::testing::TestParamInfo<BadBody>& info) { return std::string(info.param.name); });

TEST(ParseBody, RefusesAMemberNamedTwiceAtAnyDepth) {
  EXPECT_THROW(ParseBody(R"({"price":"1","price":"900"})"), BadRequest);
  EXPECT_THROW(ParseBody(R"({"items":[{"price":"1","price":"900"}]})"), BadRequest);
  EXPECT_THROW(ParseBody("{not json"), BadRequest);
  // The same name in two different objects is no duplicate.
  EXPECT_EQ(ParseBody(R"({"a":{"b":1},"b":2})")["b"], 2);
  EXPECT_EQ(ReadIdOnlyBody("").size(), 0u);
  EXPECT_EQ(ReadIdOnlyBody(R"({"request_id":"z1"})")["request_id"], "z1");
  try {
    ReadIdOnlyBody(R"({"request_id":"z1","args":[2]})");
    ADD_FAILURE() << "accepted";
  } catch (const BadRequest& e) {
    EXPECT_EQ(e.field, "args");
  }
}

// --- One unit for every amount: the currency's, with its decimals ---

struct CurrencyCase {
  const char* name;
  sim::CurrencyMode mode;      // of the virtual printer
  std::int32_t euro_settings;  // of the server's control
  const char* price;           // as a till sends them
  const char* cash;
  const char* total;  // as the server answers them
  const char* change;
  const char* zero;
  const char* too_fine;  // a price with more decimals than the currency has
};

void PrintTo(const CurrencyCase& c, std::ostream* os) {
  *os << c.name;
}

class CurrencyTest : public ::testing::TestWithParam<CurrencyCase> {};

TEST_P(CurrencyTest, AmountsInAndOutAreInTheCurrencysUnits) {
  const CurrencyCase& c = GetParam();
  testing::TempDir dir;
  sim::PtyPrinter::Options options;
  options.currency = c.mode;
  sim::PtyPrinter printer(options);
  Service s((dir.path() / "journal.sqlite").string());
  s.AddPrinter({"cassa", printer.path(), "", c.euro_settings});
  s.Start();
  json receipt = PizzaReceipt("c1");
  receipt["items"][0]["price"] = c.price;
  receipt["payments"][0]["amount"] = c.cash;
  bool existed = false;
  const std::optional<Job> done =
      WaitJob(s, s.Submit("cassa", JobKind::kReceipt, receipt, existed).id, 10000);
  ASSERT_EQ(done->state, JobState::kDone) << done->result;
  const json result = json::parse(done->result);
  EXPECT_EQ(result["total"], c.total);
  EXPECT_EQ(result["change"], c.change);
  EXPECT_EQ(result["progress"]["due"], c.zero);
  // The journal keeps its own form: what a resume reads is unchanged.
  const json stored = json::parse(s.journal().Find(done->id)->progress);
  EXPECT_TRUE(stored["due"].is_number_integer()) << stored;
  // A call's amount registers, in the same unit: the sale of one item books its price.
  const std::optional<Job> called =
      WaitJob(s,
              s.Submit("cassa", JobKind::kCall,
                       json{{"member", "opReparto"}, {"args", {1, "PIZZA", c.price, 1}}}, existed)
                  .id,
              10000);
  ASSERT_EQ(called->state, JobState::kDone) << called->result;
  EXPECT_EQ(json::parse(called->result)["registers"]["LastImp"], c.total) << called->result;
  // Finer than the currency is refused before anything is sent, never rounded.
  receipt["request_id"] = "c2";
  receipt["items"][0]["price"] = c.too_fine;
  try {
    s.Submit("cassa", JobKind::kReceipt, receipt, existed);
    ADD_FAILURE() << "accepted " << c.too_fine;
  } catch (const BadRequest& e) {
    EXPECT_EQ(std::string(e.what()).rfind("items[0].price: has more decimals", 0), 0u) << e.what();
  }
  s.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CurrencyTest,
    ::testing::Values(CurrencyCase{"Euro", sim::CurrencyMode::kEuro, EPS_EUROSETTINGS_EURO, "8",
                                   "10", "8.00", "2.00", "0.00", "8.001"},
                      CurrencyCase{"Lire", sim::CurrencyMode::kLire, EPS_EUROSETTINGS_LIRE, "8000",
                                   "10000", "8000", "2000", "0", "8000.5"}),
    [](const ::testing::TestParamInfo<CurrencyCase>& info) {
      return std::string(info.param.name);
    });

// A price sent as a JSON number is taken when it is exactly an amount of the currency, and refused
// when its binary value is not (never rounded on the way in).
TEST(JsonNumberAmounts, AreTakenExactlyOrRefused) {
  struct Case {
    const char* number;  // the JSON text
    int decimals;
    const char* taken;  // nullptr: refused
  };
  const Case cases[] = {
      {"1.2", 2, "1.20"},      {"8", 2, "8.00"},
      {"0.07", 2, "0.07"},     {"9999999.99", 2, "9999999.99"},
      {"1.005", 2, nullptr},   {"0.30000000000000004", 2, nullptr},
      {"1.00001", 2, nullptr}, {"1e300", 2, nullptr},
      {"8000", 0, "8000"},     {"8000.5", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const json body = json::parse(std::string(R"({"items": [{"department": 1, "price": )") +
                                  c.number + R"(}], "payments": [{"kind": "cash"}]})");
    if (c.taken == nullptr) {
      try {
        ReadReceipt(body, c.decimals);
        ADD_FAILURE() << "taken";
      } catch (const BadRequest& e) {
        EXPECT_EQ(std::string(e.what()).rfind("items[0].price: ", 0), 0u) << e.what();
      }
    } else {
      EXPECT_EQ(AmountText(ReadReceipt(body, c.decimals).items[0].price, c.decimals), c.taken);
    }
  }
}

TEST(AmountText, GivesTheCurrencysDecimals) {
  struct Case {
    std::int64_t units;
    int decimals;
    const char* text;
  };
  for (const Case& c : {Case{750, 2, "7.50"}, Case{5, 2, "0.05"}, Case{-5, 2, "-0.05"},
                        Case{0, 2, "0.00"}, Case{7500, 0, "7500"}, Case{-7500, 0, "-7500"}}) {
    EXPECT_EQ(AmountText(c.units, c.decimals), c.text) << c.units;
  }
  EXPECT_EQ(AmountText(*Currency::Parse("26"), 2), "26.00");
  EXPECT_EQ(AmountText(*Currency::Parse("-0.5"), 2), "-0.50");
  EXPECT_EQ(AmountText(*Currency::Parse("7500"), 0), "7500");
}

}  // namespace
}  // namespace corvane::server
