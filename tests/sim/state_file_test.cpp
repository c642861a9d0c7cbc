// The state file: round trip, restart continuing the counters, damaged files refused.
#include "sim/state_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/printer.h"
#include "sim/session.h"
#include "sim_test_util.h"

namespace corvane::sim {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::FixedOptions;
using testing::Pad;
using testing::SalePayload;

// Each test works in its own temporary folder, which TearDown removes with whatever is left in it.
// States come from Busy or DefaultState, pass through SerializeState or SaveStateFile, and are
// read back with ParseState or LoadStateFile. Busy runs on the fixed clock, so two calls give the
// same text and a saved file can be compared with a second run. The damage cases edit that text,
// which ties them to the exact lines Busy leads to.
class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char tmpl[] = "/tmp/corvane-sim-state-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "printer.state").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const std::string& path) {
    // Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The names in the test's folder, sorted.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // The directory iterator promises no order, so sorting is what makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  static void Write(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next read.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // A printer with some history: programmed tables, a closed day, an open day, a last receipt.
  static FiscalState Busy() {
    Printer p(FixedOptions());
    // The order counts: 300101 closes the day holding the first receipt, and the sale after it
    // belongs to a new day. That yields the "z-counter 1" and "receipt-number 1" lines the damage
    // cases look for. The card name has blanks, a percent sign and a byte above 127 to exercise
    // the escapes.
    for (const std::string& payload :
         {std::string("400703") + Pad("CARTA 100%  \xE8", 20), std::string("4005062100"),
          SalePayload("1003", "PANE", 1500, 300, 1), std::string("103601000000000"),
          std::string("300101"), SalePayload("1003", "VINO", 1000, 900, 2),
          std::string("104401000001000"), std::string("105501"), std::string("40011607031015")}) {
      EXPECT_NE(Answer(p, payload).substr(0, 4), "EERR") << payload;
    }
    return p.state();
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(StateFileTest, RoundTripGivesBackTheSameState) {
  const FiscalState st = Busy();
  // Without a closed day and a last receipt the comparison below would pass without covering those
  // parts.
  ASSERT_EQ(st.fiscal_memory.size(), 1u);
  ASSERT_FALSE(st.last_receipt.empty());
  const std::string text = SerializeState(st);
  EXPECT_EQ(text.substr(0, 20), "corvane-sim-state 1\n");
  // Blanks separate the fields of a line, so those inside a text are written as %20, and the
  // percent sign itself as %25.
  EXPECT_NE(text.find("\nentry card 3 CARTA%20100%25%20%20%E8%20"), std::string::npos);
  EXPECT_NE(text.find("\nkeyboard-locked 1\n"), std::string::npos);
  EXPECT_TRUE(ParseState(text) == st);
  EXPECT_TRUE(ParseState(SerializeState(DefaultState(CurrencyMode::kLire))) ==
              DefaultState(CurrencyMode::kLire));
}

TEST_F(StateFileTest, RestartContinuesReceiptNumberingAndKeepsTheFiscalMemory) {
  {
    Printer printer(FixedOptions());
    Session session(printer);
    session.OnStateChange([this](const FiscalState& st) { SaveStateFile(path_, st); });
    // No acknowledgement is fed between the requests; the session serves the next one all the
    // same.
    session.Feed(BuildRequestFrame(2, SalePayload("1003", "PANE", 1000, 250, 1)));
    session.Feed(BuildRequestFrame(3, "103601000000000"));
    session.Feed(BuildRequestFrame(2, "300101"));
    session.Feed(BuildRequestFrame(3, SalePayload("1003", "PANE", 1000, 250, 1)));
    session.Feed(BuildRequestFrame(2, "103601000000000"));
  }
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"printer.state"});  // no temporary left
  std::optional<FiscalState> restored = LoadStateFile(path_);
  ASSERT_TRUE(restored.has_value());
  Printer printer(FixedOptions(), std::move(*restored));
  EXPECT_EQ(printer.state().fiscal_memory.size(), 1u);
  EXPECT_EQ(printer.state().z_counter, 1);
  ASSERT_EQ(Answer(printer, SalePayload("1003", "PANE", 1000, 250, 1)).substr(0, 4), "1003");
  // Second receipt of the day after the restart.
  EXPECT_EQ(Answer(printer, "103601000000000").substr(34), "0002");
  // Three sales of 250: one in the closed day, one before the restart and one after it.
  EXPECT_EQ(printer.state().grand_total, 750);
}

TEST_F(StateFileTest, MissingFileIsAFreshStart) {
  // The folder exists but nothing was written to it; absence gives an empty result, not a
  // StateFileError.
  EXPECT_FALSE(LoadStateFile(path_).has_value());
}

TEST_F(StateFileTest, DamagedFilesAreRefusedWithAReason) {
  const std::string good = SerializeState(Busy());
  const std::size_t checksum_at = good.rfind("checksum ");
  const std::string body = good.substr(0, checksum_at);
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    // Changes the first match only. If the text to find is absent, replace throws
    // std::out_of_range, so a case that no longer fits Busy fails loudly.
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* what;
    std::string text;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"empty", "", "the file is empty"},
      {"cut in the middle of a line", good.substr(0, good.size() / 2),
       "the file is truncated (no final line end)"},
      {"last lines lost", body, "the file is truncated (no checksum line at its end)"},
      {"one byte changed", replace(good, "z-counter 1", "z-counter 0"),
       "the checksum does not match the contents (damaged or edited)"},
      {"not a state file", SealState("hello 1\n"), "line 1: not a corvane-sim state file"},
      {"newer version", SealState(replace(body, "corvane-sim-state 1", "corvane-sim-state 2")),
       "line 1: version 2 is not supported (this is version 1)"},
      {"unknown key", SealState(body + "colour blue\n"), "line 359: unknown key \"colour\""},
      {"bad currency", SealState(replace(body, "currency euro", "currency dollars")),
       "line 2: currency must be euro or lire"},
      {"counter out of range", SealState(replace(body, "receipt-number 1", "receipt-number 10000")),
       "line 6: 10000 is out of range"},
      {"scalar missing", SealState(replace(body, "z-counter 1\n", "")), "\"z-counter\" is missing"},
      {"scalar twice", SealState(body + "serial 123456\n"), "line 359: \"serial\" appears twice"},
      {"entry of the wrong width", SealState(replace(body, "entry vat 6 2100", "entry vat 6 210")),
       "line 277: vat rate must be 4 characters"},
      {"double blank", SealState(replace(body, "grand-total ", "grand-total  ")),
       "line 9: empty field"},
      {"bad escape", SealState(replace(body, "%E8", "%G8")),
       "line 112: bad escape in \"CARTA%20100%25%20%20%G8%20%20%20%20%20%20%20\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(path_, c.text);
    try {
      LoadStateFile(path_);
      // Reached only when the load did not throw. An exception of another type leaves the handler
      // and fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const StateFileError& e) {
      // Compares the characters; EXPECT_EQ on two C strings would compare pointers.
      EXPECT_STREQ(e.what(), c.reason);
    }
  }
}

TEST_F(StateFileTest, SaveReplacesTheFileWhole) {
  SaveStateFile(path_, DefaultState(CurrencyMode::kEuro));
  const std::string first = Read(path_);
  SaveStateFile(path_, Busy());
  const std::string second = Read(path_);
  EXPECT_NE(first, second);
  // Equality with the full text shows that nothing of the first, different file remains.
  EXPECT_EQ(second, SerializeState(Busy()));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"printer.state"});  // no temporary left
  // A folder that does not exist is reported as a system error, not as a StateFileError.
  EXPECT_THROW(SaveStateFile((dir_ / "missing" / "x.state").string(), Busy()), std::system_error);
}

}  // namespace
}  // namespace corvane::sim
