// The virtual printer on a real pseudo-terminal: in-process (PtyPrinter) and as the
// corvane-sim program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/frame.h"
#include "pty_client.h"
#include "sim/pty.h"
#include "sim/state_file.h"
#include "sim_test_util.h"
#include "support/temp_dir.h"

// Drives the virtual printer through a real terminal device, first as an object in the test's own
// process, then as a separate program whose standard streams are pipes. In both cases a client
// opens the terminal by path, writes request frames and compares the raw bytes that come back. The
// in-process tests can also look into the session, the paper and the printer's state, while the
// program tests rely on output lines, files and the exit status. Replies, output lines and process
// ends are waited for against deadlines, because the two sides run concurrently. The environment
// declared here is handed on to the spawned program.
extern char** environ;

namespace corvane::sim {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Cat;
using testing::kAck;
using testing::PtyClient;
using testing::SalePayload;

// The expected checksum is the sum of the bytes between STX and the checksum, modulo 100: the
// characters of 02R105501 add up to 480, which gives 80.
TEST(PtyPrinterTest, AnswersOverTheTerminalAndCountsTheAck) {
  PtyPrinter printer;
  PtyClient control(printer.path());
  EXPECT_EQ(control.Transact(2, "105501"), kAck + Cat("\x02", "02R105501", "80\x03"));
  // Transact returns as soon as it has written its ACK, so the session may not have read it yet;
  // the count is waited for, not compared at once.
  EXPECT_TRUE(
      printer.session().WaitFor([](const SessionStats& s) { return s.acks == 1; }, seconds(10)));
  EXPECT_TRUE(printer.WithPrinter([](const Printer& p) { return p.state().keyboard_locked; }));
}

// One receipt spans two openings of the port: the sale goes through the first client and the
// request that ends the receipt through the second. Receipt 0001 on the paper shows that the
// printer kept the open receipt in between.
TEST(PtyPrinterTest, SurvivesTheControlClosingAndReopeningThePort) {
  PtyPrinter printer;
  {
    PtyClient control(printer.path());
    // Nine bytes are compared: the ACK, STX, two counter digits, R and the four-digit opcode. The
    // rest of the reply is left out.
    EXPECT_EQ(control.Transact(2, SalePayload("1003", "PANE", 1000, 250, 1)).substr(0, 9),
              kAck + Cat("\x02", "02R1003"));
  }
  {
    PtyClient control(printer.path());
    const std::string reply = control.Transact(3, "103601000000000");
    EXPECT_EQ(reply.substr(0, 9), kAck + Cat("\x02", "03R1172"));
    // The leading ACK is not part of the frame, so it is cut off before the checksum is verified.
    EXPECT_TRUE(ChecksumIsValid(reply.substr(1)));
  }
  EXPECT_TRUE(printer.paper().WaitFor("SCONTRINO N. 0001", seconds(10)));
}

TEST(PtyPrinterTest, InjectedFaultsReachTheWire) {
  PtyPrinter printer;
  PtyClient control(printer.path());
  std::string why;
  EXPECT_FALSE(printer.InjectFault("slow", &why));
  EXPECT_EQ(why, "unknown fault \"slow\"");
  // These three faults are of different kinds and combine on the next request. Each has a count of
  // one, so that request uses them up and the error fault further down acts alone.
  ASSERT_TRUE(printer.InjectFault("stx-restart"));
  ASSERT_TRUE(printer.InjectFault("noise=2"));
  ASSERT_TRUE(printer.InjectFault("late-reply=20"));
  // In order: two noise bytes, the ACK, a frame broken off after 02R105, then the whole frame from
  // a new STX. The pieces are separate literals because a hex escape takes in every hex digit that
  // follows it.
  EXPECT_EQ(control.Transact(2, "105501"),
            Cat("\x15\x02\x06\x02", "02R105\x02", "02R105501", "80\x03"));
  // The same fault as the text error=13: value 13, one request, no opcode to aim at and nothing to
  // skip.
  printer.InjectFault(Fault{FaultKind::kError, 13, 1, "", 0});
  EXPECT_EQ(control.Transact(3, "105601"), kAck + Cat("\x02", "03REERR 13", "15\x03"));
}

TEST(PtyPrinterTest, PacedAtALineSpeedAndKeepingAStateFile) {
  const corvane::testing::TempDir dir;
  const std::string state = dir.File("printer.state");
  {
    PtyPrinter::Options options;
    options.baud = 115200;
    options.state_file = state;
    PtyPrinter printer(options);
    ASSERT_TRUE(fs::exists(state));  // a fresh printer saves itself at once
    PtyClient control(printer.path());
    // The request is opcode 4005, field 06 and value 2100. The reply repeats the opcode and field
    // without the value, so the value itself is checked in the state file.
    EXPECT_EQ(control.Transact(2, "4005062100"), kAck + Cat("\x02", "02R400506", "83\x03"));
  }
  // Read after the block has destroyed the printer, so this is what a later start would find.
  EXPECT_EQ(LoadStateFile(state)->table(kVatTable).Field(6, 0), "2100");
}

// A change that cannot be saved stops the printer: it answers neither that request nor any later
// one, so that the control never sees a fiscal change confirmed that a restart would forget.
TEST(PtyPrinterTest, AFailedSaveStopsThePrinter) {
  // mkdtemp replaces the X characters in place, so the template must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/corvane-sim-pty-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // The state file lives one level below the temporary directory, so that its own directory can be
  // removed while the printer runs.
  const fs::path dir = fs::path(tmpl) / "gone";
  fs::create_directory(dir);
  PtyPrinter::Options options;
  options.state_file = (dir / "printer.state").string();
  {
    PtyPrinter printer(options);
    PtyClient control(printer.path());
    // A clock read changes nothing and is answered; then the directory goes.
    EXPECT_EQ(control.Transact(1, "4201").substr(0, 9), kAck + Cat("\x02", "01R4201"));
    fs::remove_all(dir);
    control.Write(BuildRequestFrame(2, "4005062100"));  // programs a VAT rate: a change to save
    // Waits until the session has counted the second frame. Without this, the silence checked next
    // could just mean that the request had not arrived yet.
    ASSERT_TRUE(printer.session().WaitFor([](const SessionStats& s) { return s.frames == 2; },
                                          seconds(10)));
    // Not even an ACK comes, so the read runs to its bound and returns nothing.
    EXPECT_EQ(control.ReadReply(milliseconds(500)), "");
    const std::optional<std::string> why = printer.session().save_failure();
    ASSERT_TRUE(why.has_value());
    EXPECT_NE(why->find("printer.state"), std::string::npos) << *why;
    control.Write(BuildRequestFrame(3, "4201"));
    EXPECT_EQ(control.ReadReply(milliseconds(300)), "");
  }
  fs::remove_all(tmpl);
}

TEST(PtyPrinterTest, OnePrinterToAStateFile) {
  char tmpl[] = "/tmp/corvane-sim-pty-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  PtyPrinter::Options options;
  options.state_file = std::string(tmpl) + "/printer.state";
  {
    PtyPrinter first(options);
    // The second printer is refused in its constructor, while the first still holds the lock on
    // the state file.
    EXPECT_THROW(PtyPrinter second(options), StateFileInUse);
    PtyClient control(first.path());  // the first one still serves
    EXPECT_EQ(control.Transact(1, "4201").substr(0, 9), kAck + Cat("\x02", "01R4201"));
  }
  PtyPrinter again(options);  // the lock went with the first printer
  fs::remove_all(tmpl);
}

// The corvane-sim program, started with pipes on its standard streams.
class SimProcess {
 public:
  // Close-on-exec keeps the pipe ends out of spawned programs, except for the copies that dup2
  // places on descriptors 0, 1 and 2. A stray write end inherited by another program would hold
  // back the end of file that Wait looks for.
  explicit SimProcess(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    std::string binary = CORVANE_SIM_BINARY;
    argv.push_back(binary.data());
    // posix_spawn takes pointers to non-const characters, so the arguments are copied into strings
    // that outlive the call.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends are closed in the parent by now. Had the parent kept the write ends of the
    // output pipes, reading them would not reach end of file when the program ends.
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  // Kills and reaps a program that was not waited for, such as when an assertion left the test
  // early. The check on pid_ matters: after Wait it is -1, and kill with -1 addresses every
  // process the caller may signal.
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_}) ::close(fd);
  }

  // The next line of standard output, waiting up to the bound.
  std::string ReadLine(milliseconds bound = seconds(10)) {
    // One deadline covers the whole line, however many reads it takes. On timeout or end of file
    // the result is empty, and a partial line stays in the buffer for the next call.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::size_t nl;
    while ((nl = out_buf_.find('\n')) == std::string::npos) {
      if (!ReadSome(out_, out_buf_, deadline)) return {};
    }
    std::string line = out_buf_.substr(0, nl);
    // One read may bring several lines; what follows the newline is kept for the next call.
    out_buf_.erase(0, nl + 1);
    return line;
  }
  // The caller supplies the newline that ends a command. A short write fails the test and is not
  // continued.
  void Send(const std::string& text) {
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Waits for the program to end (its output pipes close) and returns its wait status.
  int Wait(milliseconds bound = seconds(10)) {
    // Both loops share this deadline. Reading also collects the remaining output, which is how
    // stderr_text gets its content.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (ReadSome(out_, out_buf_, deadline)) {
    }
    while (ReadSome(err_, err_buf_, deadline)) {
    }
    // ReadSome returns false both at end of file and on timeout, so the clock tells them apart.
    // The -1 returned here does not count as a normal exit under WIFEXITED.
    if (std::chrono::steady_clock::now() >= deadline) return -1;  // still running
    // Both pipes are at end of file: the program has ended or is ending.
    int status = -1;
    // Once reaped, the process id may be reused by the system, so it is forgotten and the
    // destructor leaves it alone.
    if (::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }
  // Holds -1 once Wait has reaped the program, so signals must be sent before Wait.
  pid_t pid() const { return pid_; }
  // Empty until Wait has run, since nothing else reads the error pipe.
  const std::string& stderr_text() const { return err_buf_; }

 private:
  // Reads what is there; false at end of file or when the deadline passes.
  static bool ReadSome(int fd, std::string& buf, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without limit, so a passed deadline ends here.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[1024];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A closed pipe wakes poll as well; the read then returns 0, which is the end of file.
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
};

// Gives each test its own directory. A SimProcess is local to the test body, so it is destroyed
// before TearDown removes the files it was using.
class SimProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/corvane-sim-bin-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string File(const char* name) const { return (dir_ / name).string(); }
  // A file that cannot be opened reads as empty text.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(SimProgramTest, ServesOnItsTerminalTakesControlCommandsAndStopsOnSigterm) {
  const std::string link = File("com1");
  SimProcess sim(
      {"--link", link, "--state", File("state"), "--paper", File("paper"), "--control", "-"});
  // The first line of output is the terminal's path. Reading it also waits until the program is
  // up, so the link can be checked next.
  const std::string path = sim.ReadLine();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  EXPECT_EQ(fs::read_symlink(link).string(), path);

  {
    PtyClient control(link);
    const std::string clock = control.Transact(1, "4201");
    // The 22 bytes are the ACK, STX, counter with R (3), data (14: the opcode 4201 and ten more),
    // then two checksum digits and ETX.
    ASSERT_EQ(clock.size(), 1u + 1 + 3 + 14 + 3);
    EXPECT_EQ(clock.substr(0, 9), kAck + Cat("\x02", "01R4201"));
    EXPECT_TRUE(ChecksumIsValid(clock.substr(1)));
    EXPECT_EQ(control.Transact(2, SalePayload("1003", "PANE", 1000, 250, 1)).substr(0, 9),
              kAck + Cat("\x02", "02R1003"));
  }
  PtyClient control(path);  // the port closed and opened again
  EXPECT_EQ(control.Transact(3, "103601000000000").substr(0, 9), kAck + Cat("\x02", "03R1172"));

  sim.Send("fault error=11\n");
  // The answer is read before the next request is sent, so the fault is in place when that request
  // arrives.
  EXPECT_EQ(sim.ReadLine(), "ok fault error=11");
  EXPECT_EQ(control.Transact(2, "200101"), kAck + Cat("\x02", "02REERR 11", "12\x03"));
  sim.Send("fault what\n");
  EXPECT_EQ(sim.ReadLine(), "error unknown fault \"what\"");
  // Four frames were sent by now: the clock read, the sale, the end of the receipt and the request
  // refused with error 11. That refusal counts as a reply and used the fault up, and the unknown
  // fault was not added.
  sim.Send("status\n");
  // The last ACK may still be on its way through the terminal: not compared.
  EXPECT_EQ(
      sim.ReadLine().rfind(
          Cat("ok status receipt=idle paper=ok receipt-number=1 faults=none frames=4 replies=4 ",
              "acks="),
          0),
      0u);

  ASSERT_EQ(::kill(sim.pid(), SIGTERM), 0);
  // The link, paper and state file are looked at after the program has ended, when it has finished
  // with them.
  const int status = sim.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_NE(Read(File("paper")).find("SCONTRINO N. 0001\n"), std::string::npos);
  EXPECT_EQ(LoadStateFile(File("state"))->receipt_number, 1);
}

TEST_F(SimProgramTest, FaultsFromTheCommandLineApplyToTheFirstRequests) {
  // Both counts run from the first request. The two unanswered requests also use up two of the
  // three bad checksums, so the third request takes the last one and the fourth gets a correct
  // reply.
  SimProcess sim({"--fault", "no-ack*2", "--fault", "bad-checksum*3", "--paper", File("paper")});
  PtyClient control(sim.ReadLine());
  control.Write(BuildRequestFrame(1, "4201"));
  control.Write(BuildRequestFrame(2, "4201"));
  // No answer to the first two requests; the third is answered with a wrong checksum.
  EXPECT_EQ(control.Transact(3, "105501"), kAck + Cat("\x02", "03R105501", "82\x03"));
  EXPECT_EQ(control.Transact(2, "105601"), kAck + Cat("\x02", "02R105601", "81\x03"));
  ::kill(sim.pid(), SIGINT);
  const int status = sim.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SimProgramTest, RefusesADamagedStateFile) {
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the program starts.
  std::ofstream(File("state")) << "corvane-sim-state 1\ncurrency euro\n";
  SimProcess sim({"--state", File("state")});
  const int status = sim.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // The exit status tells the failures apart: 2 for a damaged state file, 3 for one in use, 4 for
  // a failed save and 64 for bad options.
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(
      sim.stderr_text(),
      "corvane-sim: the state file " + File("state") +
          Cat(" is damaged: the file is truncated (no checksum line at its end)\n",
              "corvane-sim: refusing to start; move the file away to start a fresh printer\n"));
  EXPECT_EQ(Read(File("state")), "corvane-sim-state 1\ncurrency euro\n");  // left as it was
}

TEST_F(SimProgramTest, ASecondPrinterOnTheSameStateFileRefusesToStart) {
  SimProcess first({"--state", File("state"), "--paper", File("paper")});
  // Waiting for the path makes sure that the first program is up and holds the state file before
  // the second one starts.
  const std::string path = first.ReadLine();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  SimProcess second({"--state", File("state"), "--paper", File("paper2")});
  const int status = second.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(second.stderr_text(),
            "corvane-sim: the state file " + File("state") +
                " is in use by another corvane-sim (it holds " + File("state") + ".lock)\n" +
                "corvane-sim: refusing to start; two printers on one fiscal state would "
                "overwrite each other\n");
  // The first one is untouched and serves on.
  PtyClient control(path);
  EXPECT_EQ(control.Transact(2, SalePayload("1003", "PANE", 1000, 250, 1)).substr(0, 9),
            kAck + Cat("\x02", "02R1003"));
  ::kill(first.pid(), SIGTERM);
  // The raw wait status is 0 just when the program exited normally with code 0, so this one
  // comparison covers both.
  EXPECT_EQ(first.Wait(), 0);
}

TEST_F(SimProgramTest, AFailedSaveIsFatal) {
  const fs::path sub = dir_ / "sub";
  fs::create_directory(sub);
  const std::string state = (sub / "state").string();
  SimProcess sim({"--state", state, "--paper", File("paper")});
  PtyClient control(sim.ReadLine());
  EXPECT_EQ(control.Transact(1, "4201").substr(0, 9), kAck + Cat("\x02", "01R4201"));
  fs::remove_all(sub);
  control.Write(BuildRequestFrame(2, "4005062100"));  // programs a VAT rate: a change to save
  const int status = sim.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 4);
  // Compared as a prefix, because the system's reason for the failure follows.
  EXPECT_EQ(sim.stderr_text().rfind("corvane-sim: cannot save the state to " + state + ": ", 0), 0u)
      << sim.stderr_text();
  EXPECT_NE(sim.stderr_text().find("stopped without answering that request"), std::string::npos)
      << sim.stderr_text();
  // The program has ended, so reads on the terminal bring nothing; ReadReply passes over them
  // until its bound.
  EXPECT_EQ(control.ReadReply(milliseconds(200)), "");  // no ACK, no reply
}

TEST_F(SimProgramTest, RefusesBadOptions) {
  SimProcess sim({"--fault", "late-ack"});
  const int status = sim.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 64);
  // The reason is the fault parser's own text, with the program and option names in front.
  EXPECT_EQ(
      sim.stderr_text(),
      "corvane-sim: --fault: late-ack needs a value (late-ack=N)\nTry 'corvane-sim --help'.\n");
}

}  // namespace
}  // namespace corvane::sim
