// corvane-server joined to a fleet, as a process of its own: its fleet options, and the Last Will
// when it is killed with no chance to disconnect.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fleet/mqtt_connection.h"
#include "fleet/test_broker.h"

extern char** environ;

namespace corvane::fleet {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::TestBroker;

// An upper bound for each single wait, not a pause: a wait returns as soon as its condition holds,
// so only a failing test spends the 30 seconds.
constexpr auto kDeadline = std::chrono::seconds(30);
// "_server" stands at the level where a printer's name stands in kPrinterState, so StateWatch's
// one filter with '+' at that level receives both topics.
const std::string kServerState = "corvane/v1/acme/shop-a/_server/state";
const std::string kPrinterState = "corvane/v1/acme/shop-a/cassa/state";

// corvane-server started with `args`, its output in `log`; killed when the test ends.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> argv{CORVANE_SERVER_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // raw points into the strings of argv, so argv must not grow or be changed from here until the
    // spawn has used it.
    for (auto& arg : argv) {
      raw.push_back(arg.data());
    }
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_APPEND lets the servers of one test share a log: a second start adds to the first one's
    // output instead of erasing it.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The actions run in the order they were added: descriptor 1 has to be the log already when 2
    // is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawn returns an error number, and the content of pid_ is unspecified after a failure;
    // -1 makes started() false and leaves the destructor nothing to kill.
    if (::posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void Signal(int signal) { ::kill(pid_, signal); }
  // Waits for the process to end and returns its wait status.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The process has been reaped and the system may give its number to another one, so it is
    // forgotten here; the destructor then sends no signal.
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// The exit code of corvane-server run with `args` to its end.
int ExitCode(const std::vector<std::string>& args, const std::string& log) {
  ServerProcess server(args, log);
  const int status = server.Wait();
  // A server ended by a signal has no exit code; -1 cannot be mistaken for one, as those run from
  // 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty string, so this can be streamed into a failure
// message at any point.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Head office watching the site's states: the latest payload of each topic.
class StateWatch {
 public:
  // Connect and Subscribe answer through callbacks; a promise turns each answer into a wait, so a
  // test that has its StateWatch is already subscribed. The checks are EXPECT because the ASSERT
  // macros return from the function, which a constructor does not allow.
  explicit StateWatch(const TestBroker& broker) : link_(Options(broker)) {
    std::promise<MqttOutcome> connected;
    link_.Connect([&connected](const MqttOutcome& o) { connected.set_value(o); });
    auto future = connected.get_future();
    EXPECT_EQ(future.wait_for(kDeadline), std::future_status::ready);
    std::promise<MqttOutcome> subscribed;
    link_.Subscribe(
        "corvane/v1/acme/shop-a/+/state",
        [this](const MqttMessage& m) {
          {
            // The lock ends before notify_all, so that the woken waiter does not run straight into
            // a mutex still held here.
            const std::lock_guard lock(mutex_);
            // With exceptions off, a payload that is not JSON is stored as a discarded value
            // instead of throwing inside the callback.
            latest_[m.topic] = json::parse(m.payload, nullptr, false);
          }
          changed_.notify_all();
          return true;
        },
        [&subscribed](const MqttOutcome& o) { subscribed.set_value(o); });
    auto done = subscribed.get_future();
    EXPECT_EQ(done.wait_for(kDeadline), std::future_status::ready);
  }
  // Whether the latest state on `topic` comes to be `expected` before the deadline.
  ::testing::AssertionResult WaitState(const std::string& topic, const json& expected) {
    std::unique_lock lock(mutex_);
    // A topic not heard of yet is inserted as null, which differs from any expected object, so the
    // wait goes on. Only the latest payload is compared: a state replaced before this thread wakes
    // is not seen.
    if (changed_.wait_for(lock, kDeadline, [&] { return latest_[topic] == expected; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << topic << " is " << latest_[topic].dump();
  }
  json Latest(const std::string& topic) {
    const std::lock_guard lock(mutex_);
    return latest_[topic];
  }

 private:
  static MqttOptions Options(const TestBroker& broker) {
    MqttOptions options;
    options.url = broker.url();
    options.client_id = "acme-office";
    return options;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, json> latest_;
  // Declared last, so it is built after and destroyed before the mutex, the condition and the map
  // that its message callback uses.
  MqttConnection link_;
};

// The inner braces make an array of one name: ServerState("online", 1) is
// {"server":"online","birth":1,"printers":["cassa"]}. WaitState compares whole objects, so an
// extra or absent key fails the test.
json ServerState(const char* server, int birth) {
  return {{"server", server}, {"birth", birth}, {"printers", {"cassa"}}};
}

class ServerProcessTest : public ::testing::Test {
 protected:
  std::vector<std::string> Args(const std::string& site = "acme/shop-a") const {
    return {"--printer", "cassa=sim", "--port", "0",      "--presence-interval",
            "0",         "--journal", journal_, "--mqtt", broker_.url(),
            "--site",    site};
  }

  TestBroker broker_;
  TempDir dir_;
  // This and log_ are built from dir_, which must stay declared above them. Both starts in the
  // Last Will test get this same journal.
  std::string journal_ = (dir_.path() / "journal.sqlite").string();
  std::string log_ = (dir_.path() / "server.log").string();
};

TEST_F(ServerProcessTest, LastWillMarksAKilledServerLostAndTheNextStartIsANewBirth) {
  broker_.Start();
  // The office subscribes before the first server exists, so it is there for each state the server
  // goes through.
  StateWatch office(broker_);
  {
    ServerProcess server(Args(), log_);
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(office.WaitState(kServerState, ServerState("online", 1))) << ReadFile(log_);
    server.Signal(SIGKILL);  // no DISCONNECT: the broker sees the connection drop
    server.Wait();
    // The lost state carries birth 1, that of the start that was killed; the next start must then
    // show 2.
    EXPECT_TRUE(office.WaitState(kServerState, ServerState("lost", 1)));
  }
  ServerProcess server(Args(), log_);
  ASSERT_TRUE(office.WaitState(kServerState, ServerState("online", 2))) << ReadFile(log_);
  // SIGTERM stops it cleanly: offline, not lost.
  server.Signal(SIGTERM);
  const int status = server.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(log_);
  EXPECT_TRUE(office.WaitState(kServerState, ServerState("offline", 2)));
  // Latest does not wait: the printer's offline state must have arrived by the time the server's
  // has.
  const json printer = office.Latest(kPrinterState);
  EXPECT_EQ(printer["name"], "cassa");
  EXPECT_EQ(printer["birth"], 2);
  EXPECT_EQ(printer["server"], "offline");
}

TEST_F(ServerProcessTest, RefusesFleetOptionsThatDoNotHoldTogether) {
  // The broker is never started in this test. Its port is chosen at construction, so the URL is
  // well formed, and exit code 2 has to come from the options alone.
  const std::string url = broker_.url();
  const std::vector<std::string> base{"--printer", "cassa=sim", "--port",
                                      "0",         "--journal", journal_};
  const std::vector<std::vector<std::string>> refused{
      {"--mqtt", url},                                             // no site
      {"--site", "acme/shop-a"},                                   // no broker
      {"--mqtt", url, "--site", "acme"},                           // not CHAIN/SHOP
      {"--mqtt", url, "--site", "acme/+"},                         // a wildcard
      {"--mqtt", url, "--site", "acme/shop-a", "--mqtt-ca", "x"},  // TLS with tcp://
      {"--mqtt-ca", "x"},                                          // TLS with no broker
  };
  for (const auto& extra : refused) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(ExitCode(args, log_), 2) << extra.back() << ": " << ReadFile(log_);
  }
  // A printer whose name is the server's own level.
  EXPECT_EQ(ExitCode({"--printer", "_server=sim", "--port", "0", "--journal", journal_, "--mqtt",
                      url, "--site", "acme/shop-a"},
                     log_),
            2);
  EXPECT_NE(ReadFile(log_).find("the printer's name \"_server\" is the server's own level"),
            std::string::npos)
      << ReadFile(log_);
}

}  // namespace
}  // namespace corvane::fleet
