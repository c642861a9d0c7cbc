// Reading what clients send: a request body as strict JSON, a receipt document, a member call and
// the small bodies of the other routes. Each value is read with its type and its range; what the
// values must make together (a receipt the printer can print, an argument its field holds) is
// the receipt layer's check (receipts::CheckDocument, receipts/field_limits.h), whose problem is
// answered as a BadRequest naming the field.
#include <algorithm>
#include <cmath>
#include <limits>

#include "commands/families.h"
#include "engine/text.h"
#include "receipts/field_limits.h"
#include "server/documents.h"
#include "server/progress_codec.h"

namespace corvane::server {
namespace {

using nlohmann::json;
using receipts::Item;
using receipts::Payment;
using receipts::SubtotalAdjustment;

// The field at fault and why, in English and in Italian (for the operator's console).
[[noreturn]] void Bad(const std::string& field, const std::string& why, const std::string& why_it) {
  // The field's name goes in front of the English reason only; the Italian one is passed on as it
  // stands.
  throw BadRequest(field + ": " + why, why_it);
}

// A member that is present but null counts as absent, so {"price": null} leaves the default just
// as a missing price does. The pointer leads into obj and is good only while obj lives.
const json* Member(const json& obj, const char* name) {
  const auto it = obj.find(name);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

[[noreturn]] void TooManyDecimals(const std::string& field, int decimals) {
  Bad(field, "has more decimals than the currency (" + std::to_string(decimals) + ")",
      "ha più decimali della valuta (" + std::to_string(decimals) + ")");
}

// The receipt layer's problem with a document or an argument, as clients are told it.
[[noreturn]] void Refuse(const receipts::DocumentProblem& problem) {
  throw BadRequest(problem.Text(), problem.reason_it);
}

// An argument against the payload field its parameter goes out in, when one carries it.
void CheckNumberArgument(double value, const CommandSpec& command, std::size_t param,
                         const std::string& field) {
  // A parameter that no payload field carries has no field limit to meet, so its value passes here
  // as it was read.
  const FieldSpec* f = receipts::ParamField(command, param);
  if (f == nullptr) return;
  if (const auto problem = receipts::CheckNumberField(*f, value, field)) Refuse(*problem);
}

void CheckAmountArgument(const Currency& amount, const CommandSpec& command, std::size_t param,
                         const std::string& field, int decimals) {
  const FieldSpec* f = receipts::ParamField(command, param);
  if (f == nullptr) return;
  if (const auto problem = receipts::CheckAmountField(*f, amount, decimals, field)) {
    Refuse(*problem);
  }
}

// An amount as a decimal string in the currency's units ("2.50" in euro, "1500" in lire) or a
// number. More decimals than the currency has are refused, never rounded. A JSON number arrives
// as a binary double, which holds 1.20 only as the double nearest to it: a number is taken when
// it is exactly that nearest double of an amount with the currency's decimals, and refused
// otherwise (1.005, 0.30000000000000004, 1.00001), so that no amount is rounded on the way in.
Currency ReadAmount(const json& v, const std::string& field, int decimals) {
  // Stays empty when Currency::Parse cannot read the text; the test after the branches turns that
  // into a refusal.
  std::optional<Currency> c;
  if (v.is_string()) {
    const std::string text = v.get<std::string>();
    const auto dot = text.find('.');
    if (dot != std::string::npos) {
      // Trailing zeros do not count as decimals. With two decimals, "2.500" has its last other
      // digit one place after the dot and passes, while "2.505" has it three places after and is
      // refused. In "2.00" the search stops at the dot itself, so there is nothing to count.
      const auto last = text.find_last_not_of('0');
      if (last != std::string::npos && last > dot &&
          last - dot > static_cast<std::size_t>(decimals)) {
        TooManyDecimals(field, decimals);
      }
    }
    c = Currency::Parse(text);
  } else if (v.is_number_integer()) {
    // Unsigned and signed integers are each printed from their own type: a value above the int64
    // maximum read as signed would come out negative instead of reaching Parse as sent.
    c = v.is_number_unsigned() ? Currency::Parse(std::to_string(v.get<std::uint64_t>()))
                               : Currency::Parse(std::to_string(v.get<std::int64_t>()));
  } else if (v.is_number()) {
    const double value = v.get<double>();
    const auto scale = static_cast<double>(PowerOfTen(decimals));
    // Beyond 2^53 smallest units a double no longer holds every whole number.
    constexpr double kExactBound = 9007199254740992.0;
    if (!std::isfinite(value) || std::fabs(value * scale) >= kExactBound) {
      Bad(field, "not an amount, or out of range", "non è un importo, o è fuori limite");
    }
    // The rounding proposes a whole number of smallest units and the division tests it: the
    // quotient is the double nearest to that decimal amount. With two decimals 1.2 gives 120, and
    // 120 / 100 is 1.2 again, so it is taken; 1.005 gives 100, and 100 / 100 is 1.0, so it is
    // refused. Comparing value * scale with units instead would fail on the product's own rounding
    // error.
    const double units = std::nearbyint(value * scale);
    if (units / scale != value) TooManyDecimals(field, decimals);
    c = Currency::FromRaw(static_cast<std::int64_t>(units) * RawPerUnit(decimals));
  } else {
    Bad(field, "must be an amount such as \"2.50\"", "deve essere un importo come \"2.50\"");
  }
  if (!c) Bad(field, "not an amount, or out of range", "non è un importo, o è fuori limite");
  // Whichever branch read the amount, its raw value must be a whole number of the currency's
  // smallest units.
  if (c->raw % RawPerUnit(decimals) != 0) TooManyDecimals(field, decimals);
  return *c;
}

// Both bounds are included. A number written with a fraction is refused even when the fraction is
// zero, since the JSON library holds 2.0 as floating point. Callers pass bounds that fit the
// narrower type they cast the result to.
std::int64_t ReadInteger(const json& v, const std::string& field, std::int64_t lo,
                         std::int64_t hi) {
  if (!v.is_number_integer()) Bad(field, "must be a whole number", "deve essere un numero intero");
  const auto n = v.get<std::int64_t>();
  if (n < lo || n > hi) {
    Bad(field, "must be " + std::to_string(lo) + " to " + std::to_string(hi),
        "deve essere da " + std::to_string(lo) + " a " + std::to_string(hi));
  }
  return n;
}

// Takes whole numbers as well as fractions. It sets no range beyond being finite; limits are the
// caller's or the receipt layer's concern.
double ReadNumber(const json& v, const std::string& field) {
  if (!v.is_number()) Bad(field, "must be a number", "deve essere un numero");
  const double d = v.get<double>();
  if (!std::isfinite(d)) Bad(field, "must be finite", "deve essere un numero finito");
  return d;
}

// Checks the type only: an empty text passes, and a number is refused rather than turned into
// text.
std::string ReadText(const json& v, const std::string& field) {
  if (!v.is_string()) Bad(field, "must be a text", "deve essere un testo");
  return v.get<std::string>();
}

// An absent or null kind gives the fallback, but a kind that is present must match one of the
// names exactly, case included. The refusal lists the names in the order of `kinds`, such as
// "sale, return, void". Bad does not return, so the end of the function needs no value.
template <typename Enum>
Enum ReadKind(const json& obj, const std::string& at,
              std::initializer_list<std::pair<const char*, Enum>> kinds, Enum fallback) {
  const json* k = Member(obj, "kind");
  if (k == nullptr) return fallback;
  const std::string name = ReadText(*k, at + "kind");
  for (const auto& [text, value] : kinds) {
    if (name == text) return value;
  }
  std::string names;
  for (const auto& [text, value] : kinds) names += (names.empty() ? "" : ", ") + std::string(text);
  Bad(at + "kind", "must be one of " + names, "deve essere uno tra " + names);
}

// Refusing unknown names keeps a misspelt optional field from being dropped silently: "qty" in the
// first item is answered as "items[0].qty: unknown field" instead of leaving the quantity at its
// default. A new field must be added to its reader's list before clients can send it.
void OnlyKnownMembers(const json& obj, const std::string& at,
                      std::initializer_list<const char*> known) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool ok = false;
    for (const char* k : known) ok = ok || it.key() == k;
    if (!ok) Bad(at + it.key(), "unknown field", "campo sconosciuto");
  }
}

// The element `i` of the list `name`, which must be an object of only the `known` members;
// sets `at` to its path with a trailing dot ("items[2].").
const json& ElementAt(const json& list, const char* name, std::size_t i,
                      std::initializer_list<const char*> known, std::string& at) {
  // The caller keeps `i` below the list's size; the reference returned leads into `list`. `at` is
  // set before the checks so that their messages can use it, and the type check drops its dot to
  // name the element itself, as in "items[2]".
  const json& o = list[i];
  at = std::string(name) + "[" + std::to_string(i) + "].";
  if (!o.is_object())
    Bad(at.substr(0, at.size() - 1), "must be an object", "deve essere un oggetto");
  OnlyKnownMembers(o, at, known);
  return o;
}

// Only the department is required. An absent member leaves what Item starts with, and members are
// read whatever the kind is; whether they suit each other is left to CheckDocument, once the whole
// receipt is read.
Item ReadItem(const json& items, std::size_t i, int decimals) {
  std::string at;
  const json& o = ElementAt(
      items, "items", i,
      {"kind", "department", "description", "price", "quantity", "code", "percent", "descriptions"},
      at);
  Item it;
  it.kind = ReadKind<Item::Kind>(
      o, at,
      {{"sale", Item::Kind::kSale}, {"return", Item::Kind::kReturn}, {"void", Item::Kind::kVoid}},
      Item::Kind::kSale);
  const json* dep = Member(o, "department");
  if (dep == nullptr) Bad(at + "department", "is required", "è obbligatorio");
  it.department = static_cast<std::int16_t>(ReadInteger(*dep, at + "department", 1, 99));
  if (const json* v = Member(o, "description")) it.description = ReadText(*v, at + "description");
  if (const json* v = Member(o, "price")) it.price = ReadAmount(*v, at + "price", decimals);
  if (const json* v = Member(o, "quantity")) it.quantity = ReadNumber(*v, at + "quantity");
  if (const json* v = Member(o, "code")) it.product_code = ReadText(*v, at + "code");
  if (const json* v = Member(o, "percent")) {
    it.percent = static_cast<float>(ReadNumber(*v, at + "percent"));
  }
  if (const json* v = Member(o, "descriptions")) {
    if (!v->is_array())
      Bad(at + "descriptions", "must be a list of texts", "deve essere un elenco di testi");
    // The elements are read directly, not through Member, so a null among them is refused as not
    // being a text instead of being skipped.
    for (std::size_t d = 0; d < v->size(); ++d) {
      it.descriptions.push_back(ReadText((*v)[d], at + "descriptions[" + std::to_string(d) + "]"));
    }
  }
  return it;
}

// An adjustment without a kind is a discount. Amount and percent are both read if given, whichever
// of them the kind uses.
SubtotalAdjustment ReadAdjustment(const json& adjustments, std::size_t i, int decimals) {
  std::string at;
  const json& o = ElementAt(adjustments, "adjustments", i, {"kind", "amount", "percent"}, at);
  SubtotalAdjustment a;
  a.kind = ReadKind<SubtotalAdjustment::Kind>(
      o, at,
      {{"discount", SubtotalAdjustment::Kind::kDiscount},
       {"percent-surcharge", SubtotalAdjustment::Kind::kPercentSurcharge},
       {"percent-discount", SubtotalAdjustment::Kind::kPercentDiscount}},
      SubtotalAdjustment::Kind::kDiscount);
  if (const json* v = Member(o, "amount")) a.amount = ReadAmount(*v, at + "amount", decimals);
  if (const json* v = Member(o, "percent")) {
    a.percent = static_cast<float>(ReadNumber(*v, at + "percent"));
  }
  return a;
}

// A payment without a kind is cash. Its number may be 0, unlike a department or an operator, which
// start at 1.
Payment ReadPayment(const json& payments, std::size_t i, int decimals) {
  std::string at;
  const json& o = ElementAt(payments, "payments", i, {"kind", "amount", "number"}, at);
  Payment p;
  p.kind = ReadKind<Payment::Kind>(o, at,
                                   {{"cash", Payment::Kind::kCash},
                                    {"cheque", Payment::Kind::kCheque},
                                    {"card", Payment::Kind::kCard},
                                    {"ticket", Payment::Kind::kTicket},
                                    {"currency", Payment::Kind::kCurrency}},
                                   Payment::Kind::kCash);
  if (const json* v = Member(o, "amount")) p.amount = ReadAmount(*v, at + "amount", decimals);
  if (const json* v = Member(o, "number")) {
    p.number = static_cast<std::int16_t>(ReadInteger(*v, at + "number", 0, 99));
  }
  return p;
}

// Whether the drawer opens once the receipt is closed: a JSON true or false, absent meaning no.
bool ReadOpenDrawer(const json& body) {
  // Nothing is converted: 1 or "true" is refused, so the drawer cannot open on a value that merely
  // resembles a yes.
  const json* v = Member(body, "open_drawer");
  if (v == nullptr) return false;
  if (!v->is_boolean()) Bad("open_drawer", "must be true or false", "deve essere true o false");
  return v->get<bool>();
}

}  // namespace

// The shape and the member names are checked first, then each value as it is read, and the receipt
// as a whole last, so CheckDocument works on values that already have their types. The first fault
// throws, so a client hears of one at a time. request_id is let through but not used here.
receipts::Receipt ReadReceipt(const json& body, int decimals) {
  if (!body.is_object()) Bad("body", "must be a JSON object", "deve essere un oggetto JSON");
  OnlyKnownMembers(body, "",
                   {"request_id", "operator", "display", "items", "adjustments", "trailer",
                    "payments", "open_drawer"});
  receipts::Receipt r;
  if (const json* v = Member(body, "operator")) {
    r.operator_number = static_cast<std::int16_t>(ReadInteger(*v, "operator", 1, 99));
  }
  if (const json* v = Member(body, "display")) r.display_text = ReadText(*v, "display");
  // The list must be there, but an empty one passes this reader and goes on to CheckDocument; the
  // same holds for payments.
  const json* items = Member(body, "items");
  if (items == nullptr || !items->is_array())
    Bad("items", "must be a list of items", "deve essere un elenco di articoli");
  for (std::size_t i = 0; i < items->size(); ++i) r.items.push_back(ReadItem(*items, i, decimals));
  if (const json* adj = Member(body, "adjustments")) {
    if (!adj->is_array()) Bad("adjustments", "must be a list", "deve essere un elenco");
    for (std::size_t i = 0; i < adj->size(); ++i)
      r.adjustments.push_back(ReadAdjustment(*adj, i, decimals));
  }
  if (const json* t = Member(body, "trailer")) {
    if (!t->is_array()) Bad("trailer", "must be a list of texts", "deve essere un elenco di testi");
    for (std::size_t i = 0; i < t->size(); ++i) {
      r.trailer_lines.push_back(ReadText((*t)[i], "trailer[" + std::to_string(i) + "]"));
    }
  }
  const json* pays = Member(body, "payments");
  if (pays == nullptr || !pays->is_array())
    Bad("payments", "must be a list of payments", "deve essere un elenco di pagamenti");
  for (std::size_t i = 0; i < pays->size(); ++i)
    r.payments.push_back(ReadPayment(*pays, i, decimals));
  r.open_drawer = ReadOpenDrawer(body);
  // What the document says must also make a receipt: the receipt layer checks it, every field
  // against its command's, every number and the payments as the paper will show them, and names
  // the field at fault with the reason in Italian for the console.
  if (const auto problem = receipts::CheckDocument(r, decimals)) Refuse(*problem);
  return r;
}

// Turns a member name and its list of arguments into a command and typed values. Arguments are
// matched to parameters by position, and each is stored as the exact type its ParamType stands
// for, which the std::get calls below rely on. Trailing optional arguments may be left out, so the
// result can hold fewer values than the command has parameters.
Call ReadCall(const json& body, int decimals) {
  if (!body.is_object()) Bad("body", "must be a JSON object", "deve essere un oggetto JSON");
  OnlyKnownMembers(body, "", {"request_id", "member", "args"});
  const json* m = Member(body, "member");
  if (m == nullptr) Bad("member", "is required", "è obbligatorio");
  Call call;
  const std::string member = ReadText(*m, "member");
  call.command = FindCommand(member);
  if (call.command == nullptr)
    Bad("member", "no printer command is called " + member,
        "nessun comando della stampante si chiama " + member);
  // Stands in for an absent or null args, so that the checks below see an empty list. It is static
  // because args keeps a pointer to it.
  static const json kNoArgs = json::array();
  const json* args = Member(body, "args");
  if (args == nullptr) args = &kNoArgs;
  if (!args->is_array()) Bad("args", "must be a list", "deve essere un elenco");
  const auto& params = call.command->params;
  // The loop below runs over the parameters, so without this check surplus arguments would be
  // ignored without a word.
  if (args->size() > params.size()) {
    Bad("args",
        member + " takes at most " + std::to_string(params.size()) + " argument" +
            (params.size() == 1 ? "" : "s"),
        member + " prende al massimo " + std::to_string(params.size()) +
            (params.size() == 1 ? " argomento" : " argomenti"));
  }
  // Running over the parameters rather than the arguments is what finds a required one that was
  // left out.
  for (std::size_t i = 0; i < params.size(); ++i) {
    const ParamSpec& p = params[i];
    const std::string field = "args[" + std::to_string(i) + "] (" + std::string(p.name) + ")";
    if (i >= args->size()) {
      if (!p.optional) Bad(field, "is required", "è obbligatorio");
      // The first omitted optional parameter ends the reading, which counts on optional parameters
      // standing last in params.
      break;
    }
    // A null in the list is not an omission: it goes to the reader of its type and is refused
    // there.
    const json& v = (*args)[i];
    switch (p.type) {
      case ParamType::kInteger:
        call.args.emplace_back(static_cast<std::int16_t>(
            ReadInteger(v, field, std::numeric_limits<std::int16_t>::min(),
                        std::numeric_limits<std::int16_t>::max())));
        CheckNumberArgument(std::get<std::int16_t>(call.args.back()), *call.command, i, field);
        break;
      case ParamType::kEnum:
        // An enum value is held only to the 32-bit range here; no payload field is consulted for
        // it.
        call.args.emplace_back(static_cast<std::int32_t>(
            ReadInteger(v, field, std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max())));
        break;
      case ParamType::kSingle: {
        const double d = ReadNumber(v, field);
        // The range is tested before the cast, because converting a double beyond float's range is
        // undefined: 1e39 is refused here. The field check then sees the number as sent, before
        // float rounds it.
        if (std::fabs(d) > std::numeric_limits<float>::max())
          Bad(field, "out of range", "fuori limite");
        CheckNumberArgument(d, *call.command, i, field);
        call.args.emplace_back(static_cast<float>(d));
        break;
      }
      case ParamType::kDouble:
        call.args.emplace_back(ReadNumber(v, field));
        CheckNumberArgument(std::get<double>(call.args.back()), *call.command, i, field);
        break;
      case ParamType::kCurrency:
        call.args.emplace_back(ReadAmount(v, field, decimals));
        CheckAmountArgument(std::get<Currency>(call.args.back()), *call.command, i, field,
                            decimals);
        break;
      case ParamType::kString: {
        std::string text = ReadText(v, field);
        // Such a text is refused whole, not stripped, so what is passed on is exactly what the
        // client wrote.
        if (HasControlCharacter(text)) {
          Bad(field, "holds a control character", "contiene un carattere di controllo");
        }
        call.args.emplace_back(std::move(text));
        break;
      }
    }
  }
  return call;
}

json ParseBody(const std::string& text) {
  // One set of member names per object being read, innermost last.
  std::vector<std::vector<std::string>> open;
  const json::parser_callback_t check = [&open](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        // Dropping the set at the closing brace lets sibling objects use the same names, as the
        // items of a receipt do, and brings the enclosing object's names back to the top.
        open.pop_back();
        break;
      case json::parse_event_t::key: {
        const std::string key = parsed.get<std::string>();
        // A name occurs only inside an object, so object_start has already put a set there.
        auto& names = open.back();
        if (std::find(names.begin(), names.end(), key) != names.end()) {
          Bad("body", "the member \"" + key + "\" appears twice in one object",
              "il membro \"" + key + "\" compare due volte nello stesso oggetto");
        }
        names.push_back(key);
        break;
      }
      default:
        break;
    }
    // Keeps the value; false would make the library discard it from the result.
    return true;
  };
  try {
    // The whole text must be one JSON value: an empty text, anything but whitespace after the
    // value, or invalid UTF-8 ends in the refusal below.
    return json::parse(text, check);
  } catch (const json::exception&) {
    Bad("body", "not valid JSON", "non è JSON valido");
  }
}

// Exactly six ASCII digits, leading zeros included: "000042" passes, "42" and "97004a" do not.
bool IsSerial(const std::string& text) {
  return text.size() == 6 && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string SerialText(std::int64_t number) {
  std::string text = std::to_string(number);
  // 42 becomes "000042", with four zeros put in front. The test keeps 6 - size from wrapping round
  // on a longer number; 1234567 stays seven digits and would not pass IsSerial.
  if (text.size() < 6) text.insert(0, 6 - text.size(), '0');
  return text;
}

std::string ReadSerialBody(const std::string& text) {
  const json body = ParseBody(text);
  if (!body.is_object()) Bad("body", "must be a JSON object", "deve essere un oggetto JSON");
  OnlyKnownMembers(body, "", {"serial"});
  // The order matters: body is const, and operator[] on a const object needs the member to exist,
  // so contains comes first. The serial must be a text, as a JSON number cannot carry leading
  // zeros.
  if (!body.contains("serial") || !body["serial"].is_string() ||
      !IsSerial(body["serial"].get<std::string>())) {
    Bad("serial", "must be the printer's fiscal serial number, six digits such as \"970042\"",
        "deve essere la matricola fiscale della stampante, sei cifre come \"970042\"");
  }
  return body["serial"].get<std::string>();
}

json ReadIdOnlyBody(const std::string& text) {
  // A blank body counts as an empty object, so a client with no request_id may send nothing;
  // ParseBody would refuse it.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
  json body = ParseBody(text);
  if (!body.is_object()) Bad("body", "must be a JSON object", "deve essere un oggetto JSON");
  OnlyKnownMembers(body, "", {"request_id"});
  return body;
}

}  // namespace corvane::server
