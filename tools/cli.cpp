/*
 * Runs automation calls given on the command line against one control and prints a JSON line for
 * each call run. Run parses the words into options and CALLs, answers the options that need no
 * control, then creates the control and checks the CALLs against its interface before it is
 * initialised or its port opened. RunCalls then runs them in order, and the port is closed at the
 * end. A pointer to the current event list is shared between RunCall, which sets it around an
 * invocation, and the event sink, which appends to it. Mistakes in parsing and checking travel as
 * UsageError, failures of the control as AutomationError, and both end as exit statuses.
 */
#include "tools/cli.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "host/client.h"
#include "host/corvane_library.h"
#include "host/interfaces.h"
#include "tools/json_output.h"

namespace corvane::cli {
namespace {

using automation::AutomationError;
using automation::AutomationObject;
using automation::DispId;
using automation::MemberInfo;
using automation::MemberKind;
using automation::NamedArg;
using automation::Ref;
using automation::Variant;
namespace status = automation::status;

// Thrown by the parsing and checking functions and caught in Run, which adds the "corvane: "
// prefix and the pointer to --help; messages are therefore written without them.
struct UsageError {
  std::string message;
};

// An empty `device` or `settings` means the option was not given, and then nothing is set for it.
// An empty string in `settings` is a value like others and is passed on to the control.
struct Options {
  std::optional<std::string> device;
  std::int16_t port = 1;
  std::optional<std::string> settings;
  std::int32_t currency = EPS_EUROSETTINGS_EURO;
  bool open = true;
  bool trace = false;
  bool typelib = false;
  bool help = false;
  bool keep_going = false;
  bool list = false;
  bool compact = false;
};

// One CALL of the command line, checked against the interface before anything runs.
struct Call {
  // Points into the interface description, which has to outlive the Call.
  const MemberInfo* member = nullptr;
  bool put = false;
  std::vector<Variant> args;  // by position; Missing for an optional parameter not given
};

// substr stops at the end of `s`, so a text shorter than the prefix compares unequal and nothing
// is read past the end.
bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Accepts a whole text of decimal digits with an optional sign; spaces, a bare sign or a trailing
// letter give an empty result, not a partial number.
std::optional<long long> ParseInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') negative = text[i++] == '-';
  // At most 12 digits, leading zeros included, keep the value below 10^12, so the multiplication
  // below cannot overflow a long long.
  if (i == text.size() || text.size() - i > 12) return std::nullopt;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return negative ? -v : v;
}

// Splits the command line into options and CALLs (groups of words separated by "--").
std::vector<std::vector<std::string>> ParseCommandLine(std::span<const std::string> args,
                                                       Options& o) {
  // Shared by value_of and both loops. For "--port 3" value_of steps on to the second word, so the
  // loop's own increment then skips it; for "--port=3" it stays where it is.
  std::size_t i = 0;
  auto value_of = [&](std::string_view option, const std::string& word) -> std::string {
    const std::size_t eq = word.find('=');
    if (eq != std::string::npos) return word.substr(eq + 1);
    if (i + 1 >= args.size()) throw UsageError{std::string(option) + " needs a value"};
    return args[++i];
  };
  for (; i < args.size(); ++i) {
    const std::string& w = args[i];
    // Ends the options and is itself dropped, so the first CALL may follow it. A word that does
    // not begin with "--" ends them too, but is kept as the first word of a CALL; from there on,
    // option names are ordinary words.
    if (w == "--") {
      ++i;
      break;
    }
    if (!StartsWith(w, "--")) break;
    // Without "=" find gives npos and substr returns the whole word, so both spellings of an
    // option reach the same comparison.
    const std::string name = w.substr(0, w.find('='));
    if (name == "--help") {
      o.help = true;
    } else if (name == "--typelib") {
      o.typelib = true;
    } else if (name == "--no-open") {
      o.open = false;
    } else if (name == "--trace") {
      o.trace = true;
    } else if (name == "--keep-going") {
      o.keep_going = true;
    } else if (name == "--list") {
      o.list = true;
    } else if (name == "--compact") {
      o.compact = true;
    } else if (name == "--device") {
      o.device = value_of(name, w);
      if (o.device->empty()) throw UsageError{"--device needs a path"};
    } else if (name == "--port") {
      const auto port = ParseInteger(value_of(name, w));
      // The upper limit is the largest 16-bit signed value, so the cast below keeps the number
      // unchanged.
      if (!port || *port < 1 || *port > 32767) {
        throw UsageError{"--port takes a port number from 1 to 32767"};
      }
      o.port = static_cast<std::int16_t>(*port);
    } else if (name == "--settings") {
      o.settings = value_of(name, w);
    } else if (name == "--currency") {
      const std::string v = value_of(name, w);
      if (v == "euro") {
        o.currency = EPS_EUROSETTINGS_EURO;
      } else if (v == "lire") {
        o.currency = EPS_EUROSETTINGS_LIRE;
      } else if (v == "unset") {
        // ParseInteger lets through up to 12 digits, so the range is tested before narrowing:
        // 3000000000 parses but is refused here.
        o.currency = EPS_EUROSETTINGS_UNKNOWN;
      } else if (const auto n = ParseInteger(v); n && *n >= INT32_MIN && *n <= INT32_MAX) {
        o.currency = static_cast<std::int32_t>(*n);
      } else {
        throw UsageError{"--currency takes euro, lire, unset or a number, not \"" + v + "\""};
      }
    } else {
      throw UsageError{"unknown option " + name};
    }
  }
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> current;
  for (; i < args.size(); ++i) {
    if (args[i] == "--") {
      if (current.empty()) throw UsageError{"an empty CALL between two \"--\""};
      calls.push_back(std::move(current));
      // A moved-from vector has no guaranteed content; clearing it makes the next CALL start
      // empty.
      current.clear();
    } else {
      current.push_back(args[i]);
    }
  }
  if (!current.empty()) {
    calls.push_back(std::move(current));
  } else if (!calls.empty()) {
    // Words left over form the last CALL, which needs no separator after it, so "A --" ends up
    // here. With no words at all the result is empty and AnswerWithoutControl decides what that
    // means.
    throw UsageError{"the command line ends with \"--\" and no CALL"};
  }
  return calls;
}

// An argument's value: the text itself, or the number of an enumeration member named by it.
Variant ArgumentValue(const automation::TypeDesc& type, const std::string& text) {
  // A name that is no member of the enumeration falls through as text, so that a number such as
  // "1" can still be converted later and anything else is refused by CheckConverts.
  if (type.kind == automation::TypeKind::kEnum) {
    if (const auto* e = automation::CorvaneTypeLibrary().FindEnum(type.enum_name)) {
      if (const auto* m = e->FindMember(text)) return Variant(m->value);
    }
  }
  return Variant(text);
}

// Edit distance between two names, ignoring case.
std::size_t Distance(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // One row of the usual table is enough: after step i, row[j] is the distance between the first i
  // characters of `a` and the first j of `b`. It starts as the distances from an empty text, which
  // are j insertions.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // row[j] still holds the previous row's value and is about to be overwritten; it is saved as
      // the diagonal for the next column.
      const std::size_t above = row[j];
      // The three choices are dropping a character of `a`, adding one of `b`, or replacing, which
      // is free when they match. For "ab" and "B", row[1] goes from 1 to min(2, 2, 1) = 1 and then
      // to min(2, 3, 1) = 1, so the distance is 1.
      row[j] = std::min(
          {row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "no member named X", with the nearest member's name when one is close enough to be a typo.
UsageError UnknownMember(const automation::InterfaceInfo& iface, const std::string& name) {
  const MemberInfo* nearest = nullptr;
  // With the strict comparison below, up to max(2, length / 3) edits count as a typo: 2 for a name
  // of 5 characters, 4 for one of 12. On a tie the member listed first stays.
  std::size_t best = std::max<std::size_t>(2, name.size() / 3) + 1;
  for (const MemberInfo& m : iface.members) {
    const std::size_t d = Distance(name, m.name);
    if (d < best) {
      best = d;
      nearest = &m;
    }
  }
  std::string message = "no member named \"" + name + "\"";
  if (nearest != nullptr) message += "; did you mean " + std::string(nearest->name) + "?";
  return UsageError{message + " ('corvane --list' names them all)"};
}

std::string Count(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// A value given on the command line, converted to the type it is for before anything runs, so
// that "7,50" for a price is a mistake of the command line like a missing argument.
void CheckConverts(const std::string& what, const automation::TypeDesc& type, const Variant& value,
                   const std::string& text) {
  // This type asks for no conversion, so there is nothing to test.
  if (type.ValueType() == automation::VarType::kEmpty) return;
  // The converted value is dropped. The conversion is a trial, and the call later receives the
  // value as it was given.
  try {
    automation::ChangeType(value, type.ValueType());
  } catch (const AutomationError& e) {
    // A number of the right form but too large gets its own wording, so the user can tell it from
    // a text that is no number.
    const bool overflow = e.code() == status::kOverflow;
    throw UsageError{
        what + ": \"" + text + "\" " +
        (overflow ? "is out of the range of " : "is not a value of type ") + type.Name() +
        (type.kind == automation::TypeKind::kCurrency ? " (amounts take \".\" as the decimal point)"
                                                      : "")};
  }
}

// Name=VALUE writes a read-write property.
Call CheckPropertyWrite(const automation::InterfaceInfo& iface,
                        const std::vector<std::string>& words, std::size_t eq) {
  // `eq` is the first "=" of the word, so the value may contain more of them, or be empty.
  const std::string& head = words[0];
  Call call;
  const std::string name = head.substr(0, eq);
  call.member = iface.FindMember(std::string_view(name));
  if (call.member == nullptr) throw UnknownMember(iface, name);
  if (!call.member->IsWritable()) {
    throw UsageError{std::string(call.member->name) + " cannot be written"};
  }
  if (words.size() > 1) {
    throw UsageError{"writing " + std::string(call.member->name) + " takes no arguments"};
  }
  call.put = true;
  const std::string text = head.substr(eq + 1);
  // The type a property is read as is also the type its new value is checked against.
  call.args.push_back(ArgumentValue(call.member->result, text));
  CheckConverts(std::string(call.member->name), call.member->result, call.args.back(), text);
  return call;
}

// As in Python: once an argument is named, which parameter a positional one is for is no
// longer plain ("1 prezzo=99 1 1" would book 99 with "1" as the description). The parameter a
// positional argument would have filled in the first named one's place says how to write a text
// with "=" in it.
UsageError PositionalAfterNamed(const MemberInfo& m, const std::string& word,
                                const std::string& first_named, std::size_t named_in_place_of) {
  std::string message = std::string(m.name) + ": positional argument \"" + word +
                        "\" after the named argument \"" + first_named +
                        "\"; name every argument that follows a named one";
  // The hint is given only where a text was possible. For "1 prezzo=99 1" the first named word
  // stands where parameter 1 would be filled; if that is the string DescProd, the message suggests
  // "DescProd=prezzo=99".
  if (named_in_place_of < m.params.size() &&
      m.params[named_in_place_of].type.kind == automation::TypeKind::kString) {
    message += ", and write a text that contains \"=\" by its parameter's name (";
    message += m.params[named_in_place_of].name;
    message += "=" + first_named + ")";
  }
  return UsageError{message};
}

UsageError OneTooMany(const MemberInfo& m, const std::string& word) {
  std::string message(m.name);
  message += m.params.empty()
                 ? " takes no arguments; \""
                 : " takes " + Count(m.params.size(), "argument", "arguments") + "; \"";
  message += word;
  message += "\" is one too many";
  return UsageError{message};
}

// The arguments of a method call put in the slots of the parameters they are for, by position
// or by name; a slot left empty is a parameter not given.
std::vector<std::optional<Variant>> FillSlots(const MemberInfo& m,
                                              const std::vector<std::string>& words) {
  const std::string name(m.name);
  // One slot per parameter, so the result can be read by parameter index whatever order the words
  // came in.
  std::vector<std::optional<Variant>> slots(m.params.size());
  std::size_t next = 0;
  // The first named argument, and the parameter a positional one would have filled in its place.
  std::optional<std::string> first_named;
  std::size_t named_in_place_of = 0;
  // Word 0 is the member's name.
  for (std::size_t w = 1; w < words.size(); ++w) {
    const std::string& word = words[w];
    // Name=VALUE names a parameter only when Name is one of this member's parameters; any other
    // word with "=" in it is a positional value ("a=b" as a description).
    const std::size_t weq = word.find('=');
    const int named = weq != std::string::npos ? m.FindParam(word.substr(0, weq)) : -1;
    if (named >= 0) {
      if (slots[named]) {
        throw UsageError{name + ": parameter " + std::string(m.params[named].name) +
                         " is given twice"};
      }
      // Worked out before the named value is stored below. Afterwards its own slot would count as
      // filled, and the parameter found could be a later one.
      if (!first_named) {
        first_named = word;
        named_in_place_of = next;
        while (named_in_place_of < slots.size() && slots[named_in_place_of]) ++named_in_place_of;
      }
      slots[named] = ArgumentValue(m.params[named].type, word.substr(weq + 1));
      continue;
    }
    // Checked before a slot is looked for, so a positional word cannot fill a gap left behind a
    // named one.
    if (first_named) throw PositionalAfterNamed(m, word, *first_named, named_in_place_of);
    while (next < slots.size() && slots[next]) ++next;
    // Reached when the parameters are used up: a third positional word for a method of two
    // parameters is reported by OneTooMany.
    if (next >= slots.size()) throw OneTooMany(m, word);
    slots[next] = ArgumentValue(m.params[next].type, word);
    ++next;
  }
  return slots;
}

// An "=" in the first word makes the CALL a property write, before any lookup of a method.
// Otherwise the member found decides: a property is read and takes no further words, and a method
// has its words sorted into slots. Names are looked up in the interface given, and the Call
// returned refers to it.
Call CheckCall(const automation::InterfaceInfo& iface, const std::vector<std::string>& words) {
  const std::string& head = words[0];
  if (const std::size_t eq = head.find('='); eq != std::string::npos) {
    return CheckPropertyWrite(iface, words, eq);
  }
  Call call;
  call.member = iface.FindMember(std::string_view(head));
  if (call.member == nullptr) throw UnknownMember(iface, head);
  const MemberInfo& m = *call.member;
  const std::string name(m.name);
  if (m.IsProperty()) {
    // A read goes on with `put` false and no arguments, which RunCall turns into a property get.
    if (words.size() > 1) throw UsageError{name + " is a property: reading it takes no arguments"};
    return call;
  }
  const std::vector<std::optional<Variant>> slots = FillSlots(m, words);
  // Going through the slots in parameter order gives one argument per parameter. With the second
  // of three optional and left out, the list is value, Missing, value, so the third keeps its
  // place.
  for (std::size_t p = 0; p < slots.size(); ++p) {
    if (slots[p]) {
      CheckConverts(name + ": parameter " + std::string(m.params[p].name), m.params[p].type,
                    *slots[p], slots[p]->ToString());
      call.args.push_back(*slots[p]);
    } else if (m.params[p].optional) {
      call.args.push_back(Variant::Missing());
    } else {
      throw UsageError{name + ": parameter " + std::string(m.params[p].name) + " is required"};
    }
  }
  return call;
}

// Whether a call's result is a command's result code, which decides the exit status.
bool ReturnsResultCode(const MemberInfo& m) {
  // Properties are excluded because their numbers are values, not outcomes. The method excluded by
  // name returns something other than a result code, although its declared type would let it pass.
  return m.kind == MemberKind::kMethod &&
         (m.result.kind == automation::TypeKind::kInteger ||
          m.result.kind == automation::TypeKind::kVariant) &&
         m.name != "GetLastErrorDescription";
}

Json ErrorJson(const AutomationError& e) {
  Json j;
  j["code"] = automation::StatusHex(e.code());
  j["message"] = e.what();
  return j;
}

Json Registers(const AutomationObject& control) {
  Json regs = Json::object();
  for (const MemberInfo& m : control.TypeInfo().members) {
    if (!StartsWith(m.name, "Last")) continue;
    // Caught for one register at a time: one that cannot be read becomes null, its key stays in
    // the object, and the others are still reported.
    try {
      regs[std::string(m.name)] =
          ToJson(control.Invoke(m.dispid, automation::kInvokePropertyGet, {}));
    } catch (const AutomationError&) {
      regs[std::string(m.name)] = nullptr;
    }
  }
  return regs;
}

// The registers whose value is not the cleared one: what the call set.
Json SetRegisters(const Json& regs, const Json& cleared) {
  Json set = Json::object();
  for (const auto& [name, value] : regs.items()) {
    // With a cleared value of 0, a register at 750 is kept and one at 0 is left out. A name that
    // `cleared` does not have is kept as well.
    if (!cleared.contains(name) || cleared[name] != value) set[name] = value;
  }
  return set;
}

// One line per member: its name and parameters, optional ones in brackets; properties marked.
std::string MemberList(const automation::InterfaceInfo& iface) {
  std::string out;
  for (const MemberInfo& m : iface.members) {
    std::string line(m.name);
    if (m.IsProperty()) {
      line += m.IsWritable() ? "  (property)" : "  (read-only property)";
    } else {
      for (const auto& p : m.params) {
        line += p.optional ? " [" + std::string(p.name) + "]" : " " + std::string(p.name);
      }
    }
    out += line + "\n";
  }
  return out;
}

// The reason a port could not be opened, told in the terms of the command line: with --device
// the device came from the option, not from the environment variable the tool sets for it.
std::string OpenFailure(const Options& o, const std::string& message) {
  if (!o.device) return "cannot open the port: " + message;
  std::string why = message;
  // Must match the wording of the library's message exactly. When it is not found, the message is
  // left as it is.
  const std::string named_by = " (named by CORVANE_COM" + std::to_string(o.port) + ")";
  if (const std::size_t at = why.find(named_by); at != std::string::npos) {
    why.erase(at, named_by.size());
  }
  const std::string com = "COM" + std::to_string(o.port) + " (" + *o.device + "): ";
  // Drops everything up to and including the port and device, which the returned text names in its
  // own way. The variable's name is removed first, since it could otherwise stand in the middle of
  // the text searched for here.
  if (const std::size_t at = why.find(com); at != std::string::npos) why.erase(0, at + com.size());
  return "--device " + *o.device + ": cannot open the port: " + why;
}

void SetEnvironment(const Options& o) {
  // The last argument of setenv replaces a value inherited from the shell, so the option wins over
  // the environment.
  if (o.trace) ::setenv("CORVANE_TRACE", "/dev/stderr", 1);
  if (o.device) {
    // The name depends on the port, so this has to run after the whole option list is parsed:
    // --port 3 sets CORVANE_COM3, wherever it stood relative to --device.
    const std::string name = "CORVANE_COM" + std::to_string(o.port);
    ::setenv(name.c_str(), o.device->c_str(), 1);
  }
}

}  // namespace

// The raw string is printed as it stands, line breaks included. An option added to
// ParseCommandLine needs its entry here too.
std::string UsageText() {
  return R"(Usage: corvane [OPTIONS] CALL [-- CALL]...      CALL := MEMBER [ARG...]

Drives one CorvaneControl through its automation interface, as a host does.

MEMBER is any member of _CorvaneControl (case-insensitive; 'corvane --list'
names them all with their parameters): a method is called, a property read;
Name=VALUE as MEMBER writes a read-write property. Each ARG is
positional, in parameter order, or ParamName=VALUE; optional parameters left
out take their defaults. ParamName=VALUE names a parameter only when
ParamName is one of the member's parameters (case-insensitive); any other ARG
is a positional value, "=" and all. Positional ARGs come first: one after a
named ARG is a usage error. A text that begins with a parameter's name and
"=" is given by name: opReparto 1 DescProd=prezzo=99 Prezzo=7 Rep=1 sells
"prezzo=99" at 7. Values are converted to the declared types ("." is
the decimal point); an enumeration parameter also takes a member name such as
EPS_SCONTRINO. The CALLs run in order on one control; unless --no-open, the
port is opened (and the printer probed) before the first, and closed after
the last.

Every CALL is checked before the first runs: an unknown member, a missing
or extra argument and a value that does not convert to its parameter's type
("7,50" for a price) are usage errors, and nothing runs.

The run stops at the first CALL that fails: one that ends in an automation
error (a property write that is refused, a text with a control character, a
serial line that fails) or a printer command that returns a result code other
than 0. The CALLs after it do not run, so that nothing goes to the printer on
the strength of a step that did not happen. A property read gives a value,
not a result code, and never stops the run. --keep-going runs every CALL
whatever the ones before it gave.

Options:
  --device PATH        serial device for the control's port (instead of the
                       port number's device)
  --port N             COMPort (default 1)
  --settings S         line settings (default "9600,n,8,1")
  --currency MODE      EuroSettings: euro (default), lire, unset or a number
  --no-open            do not open the port
  --keep-going         run the CALLs after a failed one as well
  --compact            print only the registers the call set (those not at
                       their cleared value)
  --list               name every member with its parameters ([optional])
                       and exit
  --trace              write every byte exchanged with the printer to standard
                       error (the library does the same into the file named
                       by CORVANE_TRACE)
  --typelib            print the type library as JSON and exit
  --help               print this text and exit

Units: amount arguments are in the currency's own unit (prezzo=7.50 is seven
euros fifty in Euro mode). Amount registers come back as the automation
interface gives them, in the printer's smallest unit: cents in Euro mode
(LastImp 750 after that price), lire in Lire mode.

Output: one JSON object per CALL and line:
  {"call":NAME,"result":VALUE,"events":[[ErrorLevel,ErrorCode],...],
   "registers":{"LastEERR":...,...}}
A call that ends in an automation error has "error":{"code":"0x...",
"message":...} instead of "result". When the run stops early, standard error
names the CALL it stopped at and how many were not run. When the port cannot
be opened, no CALL runs and the reason goes to standard error.

Exit status: 0 when every command returned 0 (or nothing), 1 when a command
returned another result code, 2 for a usage error, 3 when a call ended in an
automation error (3 wins over 1 with --keep-going).
)";
}

namespace {

// The options that answer without a control: --help, --list, --typelib; and a command line
// with nothing to call. Empty when there are CALLs to run.
std::optional<int> AnswerWithoutControl(const Options& options, bool no_calls, std::ostream& out,
                                        std::ostream& err) {
  // The order of the tests is the precedence: help before the list, the list before the type
  // library. CALLs given along with one of them are not run. The test for no CALL comes last, so
  // that these options may stand alone.
  if (options.help) {
    out << UsageText();
    return kExitOk;
  }
  if (options.list) {
    out << MemberList(automation::CorvaneControlInterface());
    return kExitOk;
  }
  if (options.typelib) {
    out << Dump(TypeLibraryJson(automation::CorvaneTypeLibrary())) << '\n';
    return kExitOk;
  }
  if (no_calls) {
    err << "corvane: no CALL given\nTry 'corvane --help'.\n";
    return kExitUsage;
  }
  return std::nullopt;
}

// The host's side of the control's life: a new instance, then the settings asked for. Empty
// when the control is ready; otherwise the exit status.
std::optional<int> InitialiseControl(AutomationObject& control, const Options& options,
                                     std::ostream& err) {
  Ref<automation::PersistPropertyBag> persist =
      control.ref().As<automation::PersistPropertyBag>(automation::kIidPersistPropertyBag);
  // InitNew puts the new object into its initial state, so it comes before the properties are
  // written. A control without this interface is refused the same way as one whose InitNew fails.
  if (!persist || automation::Failed(persist->InitNew())) {
    err << "corvane: the control cannot be initialised\n";
    return kExitAutomationError;
  }
  try {
    control.Put("COMPort", Variant(options.port));
    if (options.settings) {
      // Has its own handler because a refused line setting is a mistake of the command line and
      // ends with the usage status, while a refusal of the other two properties counts as an
      // automation error.
      try {
        control.Put("Settings", Variant(*options.settings));
      } catch (const AutomationError& e) {
        err << "corvane: --settings: " << e.what() << '\n';
        return kExitUsage;
      }
    }
    control.Put("EuroSettings", Variant(options.currency));
  } catch (const AutomationError& e) {
    err << "corvane: " << e.what() << '\n';
    return kExitAutomationError;
  }
  return std::nullopt;
}

// The events the control raised, as (level, code) pairs, in the order raised.
using RaisedEvents = std::vector<std::pair<int, int>>;

// One CALL run: the line written for it, and the exit status it asks for (0, or a non-zero
// result code, or an automation error).
struct Outcome {
  // Filled in by RunCall and printed by RunCalls, also when the CALL failed.
  Json line;
  int exit_code = kExitOk;
};

Outcome RunCall(AutomationObject& control, const Call& call, RaisedEvents*& events,
                const Options& options, const Json& cleared) {
  Outcome outcome;
  RaisedEvents raised;
  // From here the sink appends to this CALL's own list. The list is local, so the pointer must be
  // taken back before the function returns.
  events = &raised;
  Json& line = outcome.line;
  line["call"] = call.member->name;
  try {
    const unsigned flags = call.put                    ? automation::kInvokePropertyPut
                           : call.member->IsProperty() ? automation::kInvokePropertyGet
                                                       : automation::kInvokeMethod;
    const Variant result = control.Invoke(call.member->dispid, flags, call.args);
    line["result"] = ToJson(result);
    if (!call.put && ReturnsResultCode(*call.member)) {
      // A method that returns nothing counts as successful, and the empty test comes first so that
      // no number is asked of an empty value.
      const bool zero = result.IsEmpty() || result.ToLong() == 0;
      if (!zero) outcome.exit_code = kExitNonZeroResult;
    }
  } catch (const AutomationError& e) {
    line["error"] = ErrorJson(e);
    outcome.exit_code = kExitAutomationError;
  }
  // Reached after an automation error too, since that is caught above. Events raised while the
  // registers are read below are no longer recorded.
  events = nullptr;
  Json ev = Json::array();
  for (const auto& [level, code] : raised) ev.push_back(Json::array({level, code}));
  line["events"] = std::move(ev);
  // Read after the invocation, so the line shows the state the CALL left behind, even when it
  // ended in an error.
  line["registers"] =
      options.compact ? SetRegisters(Registers(control), cleared) : Registers(control);
  return outcome;
}

// Runs the CALLs in order, one JSON line each, stopping after the first that fails unless
// --keep-going. An automation error decides the exit status over a non-zero result.
int RunCalls(AutomationObject& control, const std::vector<Call>& calls, RaisedEvents*& events,
             const Options& options, const Json& cleared, std::ostream& out, std::ostream& err) {
  int exit_code = kExitOk;
  for (std::size_t index = 0; index < calls.size(); ++index) {
    const Call& call = calls[index];
    const Outcome outcome = RunCall(control, call, events, options, cleared);
    // An automation error overwrites whatever was there, and a non-zero result is stored only over
    // kExitOk. With --keep-going, a non-zero result, an error and another non-zero result give
    // kExitAutomationError.
    if (outcome.exit_code == kExitAutomationError) exit_code = kExitAutomationError;
    if (outcome.exit_code == kExitNonZeroResult && exit_code == kExitOk) {
      exit_code = kExitNonZeroResult;
    }
    // Flushed line by line, so a program reading the output gets a CALL's result before the next
    // one starts.
    out << Dump(outcome.line) << '\n' << std::flush;
    const bool failed = outcome.exit_code != kExitOk;
    // Nothing is said when the last CALL fails, as none is left out. Of five CALLs, a failure at
    // index 1 is reported as CALL 2 with 5 - 1 - 1 = 3 not run.
    if (failed && !options.keep_going && index + 1 < calls.size()) {
      const std::size_t left = calls.size() - index - 1;
      err << "corvane: stopped at CALL " << index + 1 << " (" << call.member->name << "); " << left
          << (left == 1 ? " CALL" : " CALLs") << " after it not run (--keep-going runs them)\n";
      break;
    }
  }
  return exit_code;
}

}  // namespace

int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  Options options;
  std::vector<std::vector<std::string>> words;
  try {
    words = ParseCommandLine(args, options);
  } catch (const UsageError& e) {
    err << "corvane: " << e.message << "\nTry 'corvane --help'.\n";
    return kExitUsage;
  }
  // Comes before the environment is changed and the control created, so these answers work without
  // either.
  if (const auto answered = AnswerWithoutControl(options, words.empty(), out, err)) {
    return *answered;
  }

  // Done before the control exists, so the variables are in place for whatever it reads on
  // creation or on opening the port.
  SetEnvironment(options);
  AutomationObject control;
  std::vector<Call> calls;
  try {
    control = AutomationObject(automation::CreateCorvaneControl());
    const automation::InterfaceInfo& iface = control.TypeInfo();
    // All CALLs are checked before the first one runs, so a mistake in the last leaves the printer
    // untouched. The Calls point into this interface description.
    for (const auto& w : words) calls.push_back(CheckCall(iface, w));
  } catch (const UsageError& e) {
    err << "corvane: " << e.message << "\nTry 'corvane --help'.\n";
    return kExitUsage;
  } catch (const AutomationError& e) {
    err << "corvane: cannot create the control: " << e.what() << '\n';
    return kExitAutomationError;
  }
  if (const auto failed = InitialiseControl(control, options, err)) return *failed;
  // A new control's registers hold their cleared values: what --compact leaves out.
  const Json cleared = options.compact ? Registers(control) : Json();

  // The sink's function holds a reference to this variable, not a copy, so it sees the list that
  // RunCall sets. While it is null, as during PortOpen and PortClose, events are dropped.
  RaisedEvents* events = nullptr;
  Ref<automation::Dispatch> sink =
      automation::MakeFPErrorSink([&events](std::int16_t& level, std::int32_t& code) {
        if (events != nullptr) events->emplace_back(level, code);
      });
  // Declared outside the try block so that the subscription lasts through the CALLs and the
  // closing. Coming after the control, the sink and `events`, it is destroyed before them.
  automation::EventConnection connection;
  try {
    connection = automation::EventConnection(control.get(), automation::kIidCorvaneControlEvents,
                                             sink.get());
    if (options.open) control.Call("PortOpen");
  } catch (const AutomationError& e) {
    err << "corvane: " << OpenFailure(options, e.what()) << '\n';
    return kExitAutomationError;
  }

  int exit_code = RunCalls(control, calls, events, options, cleared, out, err);
  try {
    // Runs after a stopped sequence as well. The state is asked for first because --no-open or one
    // of the CALLs may have left the port closed. A failure here replaces the status of the CALLs.
    if (control.Call("PortIsOpen").ToBoolean()) control.Call("PortClose");
  } catch (const AutomationError& e) {
    err << "corvane: closing the port: " << e.what() << '\n';
    exit_code = kExitAutomationError;
  }
  return exit_code;
}

}  // namespace corvane::cli
