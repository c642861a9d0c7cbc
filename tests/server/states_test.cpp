// The server's states and kinds: each name table gives every enumerator exactly one name, the
// names read back to the same enumerator, the journal stores exactly those names, and a stored
// name the server does not know (a damaged journal) is an error naming the row, not a crash.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "server/journal.h"
#include "server/service.h"
#include "server/states.h"
#include "support/fake_line.h"
#include "support/temp_dir.h"
#include "wait_job.h"

namespace corvane::server {
namespace {

// Every enumerator from 0 to the table's size has one row, its name is unique and not empty, and
// Parse gives back the enumerator; nothing else parses.
template <typename E, std::size_t N>
void ExpectOneNameEach(const std::array<StateName<E>, N>& table) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < N; ++i) {
    const E value = static_cast<E>(i);
    const std::string_view name = Name(value);
    EXPECT_FALSE(name.empty()) << "enumerator " << i << " has no row";
    EXPECT_TRUE(names.insert(name).second) << "name \"" << name << "\" given twice";
    EXPECT_EQ(Parse<E>(name), value) << name;
    // Names are matched exactly: another case or a padded name is not a name.
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    EXPECT_FALSE(Parse<E>(upper)) << upper;
    EXPECT_FALSE(Parse<E>(std::string(name) + " ")) << name;
  }
  // One past the last enumerator has no row, so the table holds the whole enum and no more.
  EXPECT_TRUE(Name(static_cast<E>(N)).empty());
  EXPECT_FALSE(Parse<E>(""));
  for (const auto& row : table) {
    EXPECT_FALSE(row.label_it.empty()) << row.name;
    EXPECT_FALSE(row.label_en.empty()) << row.name;
  }
}

TEST(StateNames, EachEnumeratorHasOneNameThatReadsBack) {
  ExpectOneNameEach(kJobStateNames);
  ExpectOneNameEach(kJobKindNames);
  ExpectOneNameEach(kPrinterStateNames);
}

TEST(StateNames, EndedAndStoppedStates) {
  for (const auto& row : kJobStateNames) {
    const bool stopped =
        row.name == std::string_view("needs-attention") || row.name == "waiting-for-printer";
    const bool ended = stopped || row.name == std::string_view("done") || row.name == "failed";
    EXPECT_EQ(IsJobStopped(row.value), stopped) << row.name;
    EXPECT_EQ(IsJobEnded(row.value), ended) << row.name;
  }
}

class JournalNamesTest : public ::testing::Test {
 protected:
  std::string Path() const { return (dir_.path() / "journal.sqlite").string(); }
  // Runs `sql` on the journal's file through a connection of its own, as another program (or a
  // damaged disk) would change it.
  void Raw(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  // The text stored in `column` of job `id`.
  std::string Stored(std::int64_t id, const char* column) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = std::string("SELECT ") + column + " FROM jobs WHERE id = ?";
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_int64(stmt, 1, id);
    std::string text;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return text;
  }

  testing::TempDir dir_;
};

TEST_F(JournalNamesTest, StoresTheNamesOfTheTable) {
  Journal journal(Path());
  bool existed = false;
  const Job job = journal.Accept("k", "cassa", JobKind::kKitchenTicket, "{}", existed);
  EXPECT_EQ(Stored(job.id, "kind"), "kitchen-ticket");
  EXPECT_EQ(Stored(job.id, "state"), "accepted");
  journal.SetState(job.id, JobState::kWaitingForPrinter);
  EXPECT_EQ(Stored(job.id, "state"), "waiting-for-printer");
  EXPECT_EQ(journal.Find(job.id)->state, JobState::kWaitingForPrinter);
  EXPECT_EQ(journal.List("cassa", JobState::kWaitingForPrinter, 10).size(), 1u);
  EXPECT_TRUE(journal.List("cassa", JobState::kDone, 10).empty());
  EXPECT_EQ(journal.LogOf(job.id).back(), "state waiting-for-printer");
}

// What the row holds, which of its columns is damaged, and the name found there.
struct Damage {
  const char* name;
  const char* column;
  const char* value;
};

class DamagedRowTest : public JournalNamesTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedRowTest, IsAJournalErrorNamingTheRow) {
  std::int64_t id = 0;
  {
    Journal journal(Path());
    bool existed = false;
    journal.Accept("first", "cassa", JobKind::kReceipt, "{}", existed);
    id = journal.Accept("damaged", "cassa", JobKind::kReceipt, "{}", existed).id;
  }
  Raw(std::string("UPDATE jobs SET ") + GetParam().column + " = '" + GetParam().value +
      "' WHERE id = " + std::to_string(id));
  const std::string expected = "job " + std::to_string(id) + " has an unknown " +
                               GetParam().column + " \"" + GetParam().value + "\"";
  const auto expect_named = [&](const auto& read) {
    try {
      read();
      ADD_FAILURE() << "read a damaged row";
    } catch (const JournalError& e) {
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
  };
  {
    Journal journal(Path());
    expect_named([&] { journal.Find(id); });
    expect_named([&] { journal.FindByRequest("damaged"); });
    expect_named([&] { journal.List("", std::nullopt, 10); });
    // The other rows still read.
    EXPECT_EQ(journal.FindByRequest("first")->kind, JobKind::kReceipt);
  }
  // A server does not take up what it cannot read: it refuses to start, saying which row.
  Service service(Path());
  expect_named([&] { service.Start(); });
}

INSTANTIATE_TEST_SUITE_P(Columns, DamagedRowTest,
                         ::testing::Values(Damage{"UnknownState", "state", "accepted "},
                                           Damage{"UnknownKind", "kind", "fiscal-receipt"},
                                           Damage{"StateInCapitals", "state", "ACCEPTED"}),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           return std::string(info.param.name);
                         });

// A stored progress that does not read: the start, which takes the job up, refuses it naming the
// job, rather than failing inside a run.
TEST_F(JournalNamesTest, AnUnreadableProgressIsAJournalErrorNamingTheJob) {
  for (const char* progress : {"{", "[1]", R"({"phase":"open"})",
                               R"({"phase":9,"next_step":0,)"
                               R"("in_flight":false,"sends":0,)"
                               R"("subtotal":0,"due":0})"}) {
    std::int64_t id = 0;
    {
      Journal journal(Path());
      bool existed = false;
      id = journal.Accept("", "cassa", JobKind::kReceipt, "{}", existed).id;
      journal.SetProgress(id, progress);
    }
    // A printer of that name, on a line nothing is sent to: the start fails before any worker runs.
    testing::FakeClock clock;
    Service service(Path());
    service.AddPrinter({"cassa", "fake", ""}, std::make_unique<testing::FakeLine>(clock), &clock);
    try {
      service.Start();
      ADD_FAILURE() << "took up a progress that does not read: " << progress;
    } catch (const JournalError& e) {
      EXPECT_NE(
          std::string(e.what()).find("job " + std::to_string(id) + " has an unreadable progress"),
          std::string::npos)
          << e.what();
    }
    Raw("DELETE FROM jobs");
  }
}

}  // namespace
}  // namespace corvane::server
