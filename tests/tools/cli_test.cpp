#include "tools/cli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sim/pty.h"
#include "tools/json_output.h"

extern char** environ;

namespace corvane::cli {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<Json> lines;  // standard output, one JSON object a line
};

std::vector<Json> ParseLines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

Outcome RunInProcess(std::vector<std::string> args) {
  std::ostringstream out, err;
  Outcome o;
  o.status = Run(args, out, err);
  o.out = out.str();
  o.err = err.str();
  if (o.status != kExitUsage && !o.out.empty() && o.out.front() == '{') {
    o.lines = ParseLines(o.out);
  }
  return o;
}

// Runs the built program with `args`, collecting its standard output and error.
Outcome RunProgram(std::vector<std::string> args) {
  Outcome o;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return o;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> argv_text{CORVANE_TOOL_FILE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, CORVANE_TOOL_FILE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) return o;
  // Read both pipes to their end, whichever fills first.
  auto drain = [](int fd, std::string& into) {
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) into.append(buf, static_cast<std::size_t>(n));
    return n > 0;
  };
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    fd_set set;
    FD_ZERO(&set);
    if (out_open) FD_SET(out_pipe[0], &set);
    if (err_open) FD_SET(err_pipe[0], &set);
    if (::select(std::max(out_pipe[0], err_pipe[0]) + 1, &set, nullptr, nullptr, nullptr) < 0) {
      break;
    }
    if (out_open && FD_ISSET(out_pipe[0], &set)) out_open = drain(out_pipe[0], o.out);
    if (err_open && FD_ISSET(err_pipe[0], &set)) err_open = drain(err_pipe[0], o.err);
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (!o.out.empty() && o.out.front() == '{') o.lines = ParseLines(o.out);
  return o;
}

TEST(CliTest, TheTypicalSaleAgainstTheVirtualPrinter) {
  sim::PtyPrinter printer;
  const Outcome o = RunInProcess({"--device", printer.path(), "opReparto", "1", "MARGHERITA", "7",
                                  "1", "--", "opContante", "1", "10"});
  ASSERT_EQ(o.status, kExitOk) << o.err;
  ASSERT_EQ(o.lines.size(), 2u) << o.out;

  const Json& sale = o.lines[0];
  EXPECT_EQ(sale["call"], "opReparto");
  EXPECT_EQ(sale["result"], 0);
  EXPECT_EQ(sale["events"], Json::array());
  const Json& r1 = sale["registers"];
  EXPECT_EQ(r1.size(), 62u);
  EXPECT_EQ(r1["LastOPCode"], 1003);
  EXPECT_EQ(r1["LastPre"], 700);  // in cents, as the printer reports it
  EXPECT_EQ(r1["LastImp"], 700);
  EXPECT_EQ(r1["LastRep"], 1);
  EXPECT_EQ(r1["LastQta"], 1.0);
  EXPECT_EQ(r1["LastEERR"], -2);
  EXPECT_EQ(r1["LastCodProd"], std::string(40, '0'));

  const Json& pay = o.lines[1];
  EXPECT_EQ(pay["call"], "opContante");
  EXPECT_EQ(pay["result"], 0);
  const Json& r2 = pay["registers"];
  EXPECT_EQ(r2["LastOPCode"], 1172);  // paid in full: change and receipt closure
  EXPECT_EQ(r2["LastImp"], 1000);
  EXPECT_EQ(r2["LastRest"], 300);
  EXPECT_GT(r2["LastNumSF"].get<int>(), 0);
  EXPECT_TRUE(r2["LastDate"].is_string());
  EXPECT_EQ(r2["LastDate"].get<std::string>().size(), 19u);
  EXPECT_EQ(r2["LastImp"], 1000);
  // The register object keeps the interface's order.
  EXPECT_EQ(r2.begin().key(), "LastEERR");
  EXPECT_EQ((--r2.end()).key(), "LastMatrFisc");
}

// The help's word on units is what a run shows: a price of 7.50 in, LastImp 750 (cents) out.
TEST(CliTest, TheHelpStatesTheUnitsARunShows) {
  const std::string help = RunInProcess({"--help"}).out;
  EXPECT_NE(help.find("in the printer's smallest unit: cents in Euro mode"), std::string::npos);
  EXPECT_NE(help.find("(LastImp 750 after that price)"), std::string::npos);

  sim::PtyPrinter printer;
  const Outcome o =
      RunInProcess({"--device", printer.path(), "opReparto", "1", "MARGHERITA", "7.50", "1"});
  ASSERT_EQ(o.status, kExitOk) << o.err;
  ASSERT_EQ(o.lines.size(), 1u) << o.out;
  EXPECT_EQ(o.lines[0]["registers"]["LastImp"], 750);
  EXPECT_EQ(o.lines[0]["registers"]["LastPre"], 750);
}

TEST(CliTest, PrinterErrorsAreReportedAsEventsAndExitOne) {
  sim::PtyPrinter printer;
  // The fault is aimed at the drawer: an error answering the probe is no clock reply, and the
  // probe would go out again before the drawer (it used to cover the probe and the drawer).
  ASSERT_TRUE(printer.InjectFault("error=12@1050"));
  const Outcome o = RunInProcess({"--device", printer.path(), "GetLastErrorDescription", "-1", "12",
                                  "--", "opApriCassetto", "1"});
  EXPECT_EQ(o.status, kExitNonZeroResult) << o.err;
  ASSERT_EQ(o.lines.size(), 2u);
  // A string result is not a result code: it neither stops the run nor sets the exit status.
  EXPECT_EQ(o.lines[0]["result"], "DATI INESISTENTI");
  EXPECT_EQ(o.lines[1]["result"], -1);
  EXPECT_EQ(o.lines[1]["events"], Json::parse("[[-1,12]]"));
  EXPECT_EQ(o.lines[1]["registers"]["LastEERR"], 12);
}

TEST(CliTest, NamedArgumentsDefaultsAndEnumerationNames) {
  sim::PtyPrinter printer;
  const std::string code = "A\"B\\C è";
  const Outcome o = RunInProcess({"--device", printer.path(), "opReparto", "1", "PIZZA", "Rep=2",
                                  "Prezzo=7.5", "CodProd=" + code, "--", "opContante", "1", "--",
                                  "opAlzoCarta", "1", "EPS_SCONTRINO"});
  ASSERT_EQ(o.lines.size(), 3u) << o.out << o.err;
  EXPECT_EQ(o.lines[0]["result"], 0);
  EXPECT_EQ(o.lines[0]["registers"]["LastRep"], 2);
  EXPECT_EQ(o.lines[0]["registers"]["LastPre"], 750);
  // The product code comes back blank-filled to 40 characters, escaped in JSON and intact.
  const std::string echoed = o.lines[0]["registers"]["LastCodProd"];
  EXPECT_EQ(echoed.substr(0, code.size()), code);
  EXPECT_EQ(echoed.find_first_not_of(' ', code.size()), std::string::npos);
  EXPECT_EQ(o.lines[1]["result"], 0);  // no amount: pays the rest
  EXPECT_EQ(o.lines[1]["registers"]["LastOPCode"], 1172);
  EXPECT_EQ(o.lines[2]["result"], 0);
  EXPECT_EQ(printer.stats().last_payload, "1148011");
}

// A word with "=" names a parameter only when what comes before "=" is one of the member's
// parameters; otherwise it is a positional text. "prezzo=99" meant as a description once booked a
// line at 99,00: a positional argument after a named one is now a usage error.
TEST(CliTest, TextsContainingEqualsAndNamedArguments) {
  sim::PtyPrinter printer;
  const std::string nothing_sold(40, '0');
  const struct {
    std::vector<std::string> call;
    std::string description;  // as sent, blank-filled to 20
    std::string price;        // as sent, nine digits
  } cases[] = {
      {{"opReparto", "1", "DescProd=prezzo=99", "Prezzo=7", "Rep=1"}, "prezzo=99", "000000700"},
      {{"opReparto", "1", "a=b", "7", "1"}, "a=b", "000000700"},
      {{"opReparto", "1", "DESCPROD=x=1=2", "rep=1", "prezzo=2.5"}, "x=1=2", "000000250"},
      {{"opReparto", "1", "=99", "3", "1"}, "=99", "000000300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::vector<std::string> args = {"--device", printer.path()};
    args.insert(args.end(), c.call.begin(), c.call.end());
    const Outcome o = RunInProcess(args);
    ASSERT_EQ(o.status, kExitOk) << o.err;
    const std::string payload = printer.stats().last_payload;
    ASSERT_EQ(payload.size(), 85u);
    EXPECT_EQ(payload.substr(46, 20), c.description + std::string(20 - c.description.size(), ' '));
    EXPECT_EQ(payload.substr(74, 9), c.price);
  }
  RunInProcess({"--device", printer.path(), "opContante", "1"});

  // What the issue reported: the text taken for the price. Refused before anything runs.
  const int frames = printer.stats().frames;
  const Outcome o =
      RunInProcess({"--device", printer.path(), "opReparto", "1", "prezzo=99", "1", "1"});
  EXPECT_EQ(o.status, kExitUsage);
  EXPECT_TRUE(o.out.empty());
  EXPECT_NE(o.err.find("opReparto: positional argument \"1\" after the named argument "
                       "\"prezzo=99\"; name every argument that follows a named one, and write a "
                       "text that contains \"=\" by its parameter's name (DescProd=prezzo=99)"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(printer.stats().frames, frames);
}

TEST(CliTest, PropertiesAreReadAndWritten) {
  const Outcome o = RunInProcess({"--no-open",  "--currency",
                                  "lire",       "--port",
                                  "4",          "--settings",
                                  "4800,e,7,1", "EuroSettings",
                                  "--",         "EuroSettings=EPS_EUROSETTINGS_EURO",
                                  "--",         "euroSETTINGS",
                                  "--",         "COMPort",
                                  "--",         "Settings",
                                  "--",         "PortIsOpen",
                                  "--",         "LastDate"});
  ASSERT_EQ(o.status, kExitOk) << o.err;
  ASSERT_EQ(o.lines.size(), 7u);
  EXPECT_EQ(o.lines[0]["result"], 1);
  EXPECT_EQ(o.lines[1]["call"], "EuroSettings");
  EXPECT_EQ(o.lines[1]["result"], nullptr);
  EXPECT_EQ(o.lines[2]["result"], 2);
  EXPECT_EQ(o.lines[3]["result"], 4);
  EXPECT_EQ(o.lines[4]["result"], "4800,e,7,1");
  EXPECT_EQ(o.lines[5]["result"], false);
  EXPECT_EQ(o.lines[6]["result"], "1999-11-30T00:00:00");
}

TEST(CliTest, WithKeepGoingAutomationErrorsAreReportedAndLaterCallsStillRun) {
  const Outcome o = RunInProcess(
      {"--no-open", "--keep-going", "Settings=fast please", "--", "opApriCassetto", "1"});
  EXPECT_EQ(o.status, kExitAutomationError);
  ASSERT_EQ(o.lines.size(), 2u);
  EXPECT_FALSE(o.lines[0].contains("result"));
  EXPECT_EQ(o.lines[0]["error"]["code"], "0x80040A02");
  // The port is closed: the second call runs, fails locally and raises FPError(2, 0).
  EXPECT_EQ(o.lines[1]["result"], 2);
  EXPECT_EQ(o.lines[1]["events"], Json::parse("[[2,0]]"));
}

// A text that wraps a request frame in STX/ETX (as a barcode scanner may) never reaches the
// printer: the fiscal closure in the description, or the receipt void in the product code, would
// otherwise run as commands of their own.
TEST(CliTest, TextsCarryingFramesAreRefusedAndNothingReachesThePrinter) {
  const struct {
    std::vector<std::string> call;
    std::string param;
  } cases[] = {
      {{"opReparto", "1",
        "\x02"
        "02E30010160\x03",
        "2.5", "1"},
       "DescProd"},
      {{"opReparto", "1", "BIRRA", "4", "1", "1",
        "\x02"
        "02E10280167\x03"},
       "CodProd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    sim::PtyPrinter printer;
    std::vector<std::string> args = {"--device", printer.path()};
    args.insert(args.end(), c.call.begin(), c.call.end());
    const Outcome o = RunInProcess(args);
    EXPECT_EQ(o.status, kExitAutomationError) << o.err;
    ASSERT_EQ(o.lines.size(), 1u) << o.out;
    EXPECT_FALSE(o.lines[0].contains("result"));
    EXPECT_EQ(o.lines[0]["error"]["code"], "0x80020005");
    const std::string message = o.lines[0]["error"]["message"];
    EXPECT_NE(message.find(c.param), std::string::npos) << message;
    EXPECT_NE(message.find("0x02 at position 1"), std::string::npos) << message;
    EXPECT_EQ(o.lines[0]["events"], Json::array());
    // Only the probe that opening the port sends reached the printer.
    EXPECT_EQ(printer.stats().frames, 1);
    EXPECT_EQ(printer.stats().last_payload, "4201");
    EXPECT_EQ(printer.paper().Text().find("CHIUSURA"), std::string::npos);
    printer.WithPrinter([](const sim::Printer& p) { EXPECT_EQ(p.phase(), sim::Phase::kIdle); });
  }
}

// The run stops at the first call that fails, so that nothing reaches the printer on the strength
// of a step that did not happen: a currency setting that was refused must not let a sale go out
// in the other currency.
// With seven data bits the UART drops bit 7: "‚" (0x82) arrived as STX and a product code
// turned into a discount. A character outside 0x20-0x7E is refused; ASCII texts go out.
TEST(CliTest, OnASevenBitLineTextsOutsideAsciiAreRefused) {
  sim::PtyPrinter printer;
  ASSERT_TRUE(printer.InjectFault("seven-bit"));
  const Outcome o = RunInProcess({"--settings",
                                  "9600,e,7,1",
                                  "--device",
                                  printer.path(),
                                  "--keep-going",
                                  "opReparto",
                                  "1",
                                  "CAFFE",
                                  "1",
                                  "1",
                                  "1",
                                  "A\xE2\x80\x9A"
                                  "5",
                                  "--",
                                  "opReparto",
                                  "1",
                                  "TORTA",
                                  "2",
                                  "1",
                                  "--",
                                  "opContante",
                                  "1"});
  EXPECT_EQ(o.status, kExitAutomationError) << o.err;
  ASSERT_EQ(o.lines.size(), 3u) << o.out;
  const std::string message = o.lines[0]["error"]["message"];
  EXPECT_NE(message.find("CodProd: character U+201A at position 2"), std::string::npos) << message;
  EXPECT_EQ(o.lines[1]["result"], 0);
  EXPECT_EQ(o.lines[2]["result"], 0);
  EXPECT_EQ(o.lines[2]["registers"]["LastImp"], 200);  // the cake alone: nothing else booked
  const std::string paper = printer.paper().Text();
  EXPECT_EQ(paper.find("CAFFE"), std::string::npos) << paper;
  EXPECT_NE(paper.find("TORTA"), std::string::npos) << paper;
}

TEST(CliTest, TheRunStopsAtTheFirstFailedCall) {
  const struct {
    std::string name;
    std::vector<std::string> calls;  // after --device PATH
    std::string fault;               // injected before the run (the probe is the first frame)
    int status;
    std::size_t lines;  // calls that ran
    int frames;         // request frames the printer saw, the probe included
    bool stopped;       // calls were left out, and standard error says so
  } cases[] = {
      {"value that does not convert: nothing runs",
       {"--no-open", "EuroSettings=lira", "--", "PortOpen", "--", "opReparto", "1", "CAFFE", "1500",
        "1"},
       "",
       kExitUsage,
       0,
       0,
       false},
      {"refused property write",
       {"--no-open", "Settings=fast please", "--", "PortOpen", "--", "opReparto", "1", "CAFFE",
        "1500", "1"},
       "",
       kExitAutomationError,
       1,
       0,
       true},
      {"printer error",
       {"opReparto", "1", "CAFFE", "1", "9", "--", "opContante", "1"},
       "error=22@1003",
       kExitNonZeroResult,
       1,
       2,
       true},
      {"currency mode unset",
       {"--currency", "unset", "opApriCassetto", "1", "--", "opApriCassetto", "1"},
       "",
       kExitNonZeroResult,
       1,
       0,
       true},
      {"property reads never stop the run",
       {"LastEERR", "--", "EuroSettings", "--", "opApriCassetto", "1", "--", "Major"},
       "",
       kExitOk,
       4,
       2,
       false},
      {"GetLastErrorDescription is a text, not a result code",
       {"GetLastErrorDescription", "3", "0", "--", "opApriCassetto", "1"},
       "",
       kExitOk,
       2,
       2,
       false},
      {"the last call may fail",
       {"opApriCassetto", "1", "--", "opReparto", "1", "CAFFE", "1", "9"},
       "",
       kExitNonZeroResult,
       2,
       3,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::PtyPrinter printer;
    if (!c.fault.empty()) {
      ASSERT_TRUE(printer.InjectFault(c.fault));
    }
    std::vector<std::string> args = {"--device", printer.path()};
    args.insert(args.end(), c.calls.begin(), c.calls.end());
    const Outcome o = RunInProcess(args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.lines.size(), c.lines) << o.out;
    EXPECT_EQ(printer.stats().frames, c.frames);
    EXPECT_EQ(o.err.find("not run") != std::string::npos, c.stopped) << o.err;
  }
}

TEST(CliTest, KeepGoingRunsTheCallsAfterAFailedOne) {
  sim::PtyPrinter printer;
  const Outcome o =
      RunInProcess({"--device", printer.path(), "--keep-going", "opReparto", "1", "CAFFE", "1", "9",
                    "--", "opReparto", "1", "CAFFE", "1", "1", "--", "opContante", "1"});
  EXPECT_EQ(o.status, kExitNonZeroResult) << o.err;
  ASSERT_EQ(o.lines.size(), 3u) << o.out;
  EXPECT_EQ(o.lines[0]["result"], -1);  // department 9 is not programmed
  EXPECT_EQ(o.lines[1]["result"], 0);
  EXPECT_EQ(o.lines[2]["result"], 0);
  EXPECT_TRUE(o.err.empty()) << o.err;
}

TEST(CliTest, APortThatCannotBeOpenedRunsNothing) {
  const Outcome o = RunInProcess({"--device", "/nonexistent/tty", "opApriCassetto", "1"});
  EXPECT_EQ(o.status, kExitAutomationError);
  EXPECT_TRUE(o.out.empty());
  EXPECT_NE(o.err.find("cannot open the port"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("/nonexistent/tty"), std::string::npos) << o.err;
}

TEST(CliTest, CurrencyModeUnsetRefusesCommandsWithoutSendingAnything) {
  sim::PtyPrinter printer;
  const Outcome o =
      RunInProcess({"--device", printer.path(), "--currency", "unset", "opApriCassetto", "1"});
  EXPECT_EQ(o.status, kExitNonZeroResult) << o.err;
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0]["result"], 5);
  EXPECT_EQ(o.lines[0]["events"], Json::parse("[[5,0]]"));
  EXPECT_EQ(printer.stats().frames, 0);  // not even the probe went out
}

TEST(CliTest, CommandLinesThatCannotRunAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--no-open"},
      {"--bogus", "Major"},
      {"--port", "0", "Major"},
      {"--port"},
      {"--currency", "dollars", "Major"},
      {"--settings", "9600,x,8,1", "--no-open", "Major"},
      {"--no-open", "opNothing"},
      {"--no-open", "opApriCassetto"},                // required parameter missing
      {"--no-open", "opApriCassetto", "1", "2"},      // one too many
      {"--no-open", "opContante", "1", "CodOpr=2"},   // given twice
      {"--no-open", "opContante", "CodOpr=1", "10"},  // positional after named
      {"--no-open", "LastEERR=3"},                    // read-only
      {"--no-open", "Major", "1"},                    // a property read takes nothing
      {"--no-open", "Major", "--"},
      {"--no-open", "Major", "--", "--", "Minor"},
      {"--no-open", "opApriCassetto", "abc"},                 // not a number
      {"--no-open", "opApriCassetto", "70000"},               // out of an Integer's range
      {"--no-open", "opReparto", "1", "CAFFE", "7,50", "1"},  // "," is not the decimal point
      {"--no-open", "EuroSettings=lira"},                     // no such enumeration member
      {"--no-open", "COMPort=x"},
      {"--list", "--bogus"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    const Outcome o = RunInProcess(args);
    EXPECT_EQ(o.status, kExitUsage) << shown;
    EXPECT_TRUE(o.out.empty()) << shown;
    EXPECT_NE(o.err.find("corvane: "), std::string::npos) << shown;
  }
}

// Mistakes of the command line are told in words a user acts on.
TEST(CliTest, UsageErrorsSayWhatToDo) {
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--no-open", "opRepart", "1"},
       "no member named \"opRepart\"; did you mean opReparto? ('corvane --list' names them all)"},
      {{"--no-open", "opapricasseto", "1"}, "did you mean opApriCassetto?"},
      {{"--no-open", "PortOpn"}, "did you mean PortOpen?"},
      {{"--no-open", "xyzzy"}, "no member named \"xyzzy\" ('corvane --list' names them all)"},
      {{"--no-open", "opApriCassetto", "1", "2"},
       "opApriCassetto takes 1 argument; \"2\" is one too many"},
      {{"--no-open", "PortClose", "2"}, "PortClose takes no arguments; \"2\" is one too many"},
      {{"--no-open", "opReparto", "1", "CAFFE", "7,50", "1"},
       "opReparto: parameter Prezzo: \"7,50\" is not a value of type Currency (amounts take "
       "\".\" as the decimal point)"},
      {{"--no-open", "opApriCassetto", "70000"},
       "opApriCassetto: parameter CodOpr: \"70000\" is out of the range of Integer"},
      {{"--no-open", "EuroSettings=lira"},
       "EuroSettings: \"lira\" is not a value of type enumEPS_EUROSETTINGS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const Outcome o = RunInProcess(c.args);
    EXPECT_EQ(o.status, kExitUsage);
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_TRUE(o.out.empty());
  }
  // An unknown member is not an excuse to suggest any name at all.
  EXPECT_EQ(RunInProcess({"--no-open", "xyzzy"}).err.find("did you mean"), std::string::npos);
}

TEST(CliTest, ListNamesEveryMemberWithItsParameters) {
  const Outcome o = RunInProcess({"--list"});
  ASSERT_EQ(o.status, kExitOk) << o.err;
  std::istringstream in(o.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), 145u);
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("opReparto CodOpr DescProd Prezzo Rep [TipoPrezzo] [CodProd]"));
  EXPECT_TRUE(has("EuroSettings  (property)"));
  EXPECT_TRUE(has("LastImp  (read-only property)"));
  EXPECT_TRUE(has("PortOpen"));
  // The help points at it.
  EXPECT_NE(RunInProcess({"--help"}).out.find("--list"), std::string::npos);
}

// --compact prints the registers the call set, and nothing of the ones still cleared.
TEST(CliTest, CompactPrintsOnlyTheRegistersTheCallSet) {
  sim::PtyPrinter printer;
  const Outcome o = RunInProcess({"--device", printer.path(), "--compact", "opReparto", "1",
                                  "MARGHERITA", "7", "1", "--", "opApriCassetto", "1"});
  ASSERT_EQ(o.status, kExitOk) << o.err;
  ASSERT_EQ(o.lines.size(), 2u);
  const Json& sale = o.lines[0]["registers"];
  EXPECT_EQ(sale["LastImp"], 700);
  EXPECT_EQ(sale["LastRep"], 1);
  EXPECT_FALSE(sale.contains("LastRest"));
  EXPECT_FALSE(sale.contains("LastEERR"));
  EXPECT_LT(sale.size(), 12u);
  // The drawer's reply sets its opcode, operator and the printer's clock; the sale's registers
  // were cleared before it ran.
  const Json& drawer = o.lines[1]["registers"];
  EXPECT_EQ(drawer["LastOPCode"], 1050);
  EXPECT_FALSE(drawer.contains("LastImp"));
  EXPECT_FALSE(drawer.contains("LastRep"));
  EXPECT_LT(drawer.size(), 12u);
  // Without --compact every register is printed.
  const Outcome full = RunInProcess({"--device", printer.path(), "opApriCassetto", "1"});
  ASSERT_EQ(full.lines.size(), 1u);
  EXPECT_GT(full.lines[0]["registers"].size(), 60u);
}

// With --device the message names the option and the device, not the variable the tool uses.
TEST(CliTest, DeviceErrorsNameTheOption) {
  const Outcome o = RunInProcess({"--device", "/nonexistent/tty", "opApriCassetto", "1"});
  EXPECT_EQ(o.status, kExitAutomationError);
  EXPECT_NE(o.err.find("--device /nonexistent/tty: cannot open the port: no such device"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("CORVANE_COM"), std::string::npos) << o.err;
}

TEST(CliTest, TypeLibraryAsJson) {
  const Outcome o = RunInProcess({"--typelib"});
  ASSERT_EQ(o.status, kExitOk);
  ASSERT_EQ(o.lines.size(), 1u);
  const Json& lib = o.lines[0];
  EXPECT_EQ(lib["library"]["name"], "Corvane");
  EXPECT_EQ(lib["library"]["version"], "1.3");
  const Json& control = lib["interfaces"][0];
  EXPECT_EQ(control["name"], "_CorvaneControl");
  EXPECT_EQ(control["members"].size(), 145u);
  const Json& reparto = control["members"][37];
  EXPECT_EQ(reparto["name"], "opReparto");
  EXPECT_EQ(reparto["dispidHex"], "0x60030088");
  EXPECT_EQ(reparto["params"][4]["default"], 1);
  EXPECT_EQ(reparto["params"][5]["default"], std::string(40, '0'));
  EXPECT_EQ(reparto["params"][2]["type"], "Currency");
  EXPECT_EQ(lib["enums"].size(), 5u);
  EXPECT_EQ(lib["enums"][4]["members"].size(), 31u);
  EXPECT_EQ(lib["classes"][0]["progid"], "Corvane.CorvaneControl");
  EXPECT_EQ(lib["interfaces"][2]["members"][0]["name"], "FPError");
}

TEST(ProgramTest, ExitStatusHelpAndTrace) {
  const Outcome help = RunProgram({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_NE(help.out.find("Usage: corvane"), std::string::npos);
  EXPECT_EQ(RunProgram({"--no-open", "opNothing"}).status, kExitUsage);

  sim::PtyPrinter printer;
  const Outcome traced = RunProgram({"--trace", "--device", printer.path(), "opApriCassetto", "1"});
  EXPECT_EQ(traced.status, kExitOk) << traced.err;
  ASSERT_EQ(traced.lines.size(), 1u);
  EXPECT_EQ(traced.lines[0]["result"], 0);
  // The probe frame and the command frame, in hex, on standard error.
  EXPECT_NE(traced.err.find("02 30 31 45 34 32 30 31 36 35 03"), std::string::npos) << traced.err;
  EXPECT_NE(traced.err.find("31 30 35 30 30 31"), std::string::npos) << traced.err;
  // Standard output holds nothing but the JSON line.
  EXPECT_EQ(traced.out.find("02 30"), std::string::npos);
}

}  // namespace
}  // namespace corvane::cli
