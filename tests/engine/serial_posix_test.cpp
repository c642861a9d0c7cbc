// The termios line adapter on real pseudo-terminals: the test holds the master side (the
// "printer") and a descriptor of its own on the slave side, through which it reads the slave's
// termios while the adapter has the line.
#include "engine/serial_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <corvane/values.h>
#include "support/temp_dir.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;
using corvane::testing::ScopedEnv;
using corvane::testing::TempDir;

// A pseudo-terminal pair. The slave descriptor kept here keeps the slave's termios alive and lets
// the test look at it.
class Pty {
 public:
  // A failure is only recorded, because gtest's ASSERT macros cannot be used in a constructor. The
  // object then keeps an empty path or a slave descriptor of -1, and the destructor copes with
  // both.
  Pty() {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      ADD_FAILURE() << "cannot create a pseudo-terminal: " << std::strerror(errno);
      return;
    }
    // ptsname returns a shared static buffer, so the name is copied before another Pty can
    // overwrite it.
    path_ = ptsname(master_);
    // With a non-blocking master, Write and Read wait in poll for a bounded time instead of
    // hanging inside the call.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) ADD_FAILURE() << "cannot open " << path_ << ": " << std::strerror(errno);
  }
  ~Pty() {
    CloseMaster();
    if (slave_ >= 0) close(slave_);
  }
  // A copy would close the same descriptors a second time.
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& path() const { return path_; }

  termios SlaveTermios() const {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0) << std::strerror(errno);
    return t;
  }

  // One write may take only part of the bytes, so the loop continues from where it stopped. When
  // the buffer is full it waits up to 100 ms for room and tries again; other errors end it with a
  // test failure.
  void Write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        ADD_FAILURE() << "master write: " << std::strerror(errno);
        return;
      } else {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
  }

  // Reads from the master until `count` bytes came or `bound` passed.
  std::string Read(std::size_t count, milliseconds bound = milliseconds(5000)) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      // Short waits of 50 ms let the loop look at the deadline regularly even when nothing
      // arrives.
      if (poll(&p, 1, 50) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
    }
    // On timeout this is shorter than asked, possibly empty, and no failure is recorded; the
    // caller compares the text.
    return got;
  }

  void CloseMaster() {
    if (master_ >= 0) close(master_);
    // Resetting to -1 makes a second call harmless, which the destructor relies on after a test
    // has closed the master itself.
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

EnvironmentLookup FakeEnv(std::map<std::string, std::string> vars) {
  // The map is moved into the lambda, so the lookup stays usable after the argument is gone. A
  // missing name gives nullopt, while a name set to "" gives an empty string, and the tests need
  // both.
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Members are compared one by one because a memcmp of the whole structure would include padding
// bytes. The speeds are read through their accessors, as where they are stored depends on the
// system.
bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Waits until the line reports `count` received bytes (the pty hands bytes over asynchronously).
bool WaitForCount(PosixSerialLine& line, int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (line.InBufferCount() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    line.WaitReadable(milliseconds(50));
    // WaitReadable returns at once when some but not all bytes are there; the sleep keeps the loop
    // from spinning meanwhile.
    std::this_thread::sleep_for(milliseconds(5));
  }
  // More bytes than expected also count as a failure.
  return line.InBufferCount() == count;
}

template <typename F>
SerialLineError CatchSerialError(F&& f) {
  try {
    f();
  } catch (const SerialLineError& e) {
    return e;
  }
  // When nothing is thrown the failure is recorded and an error with code 0 is returned, so the
  // caller's own checks still run.
  ADD_FAILURE() << "no SerialLineError";
  return SerialLineError("", 0);
}

// ---- Port naming ----

TEST(PortTable, FindsTheLineOfThePort) {
  const std::string table =
      "# Corvane ports\n"
      "\n"
      "COM1=/dev/ttyUSB0\n"
      "  com2 = /dev/ttyACM0  \r\n"
      "COM3\n"                // no '=': ignored
      "=/dev/nothing\n"       // no key: ignored
      "COM=/dev/nothing\n"    // no number: ignored
      "COMX=/dev/nothing\n"   // not a number: ignored
      "PORT4=/dev/nothing\n"  // not COM: ignored
      "COM4=\n"               // no path: ignored
      "COM4=/dev/ttyUSB4\n"
      "COM4=/dev/second\n"  // the first line wins
      "#COM5=/dev/commented\n"
      "COM05=/dev/ttyUSB5\n"
      "COM99999999999=/dev/huge\n"
      "\x01\xff garbage \x7f\n"
      "COM6=/dev/with spaces/tty";
  // Blanks around key and path and a carriage return at the end are dropped, the key's case does
  // not matter, and blanks inside a path stay.
  EXPECT_EQ(LookUpPortTable(table, 1), "/dev/ttyUSB0");
  EXPECT_EQ(LookUpPortTable(table, 2), "/dev/ttyACM0");
  EXPECT_EQ(LookUpPortTable(table, 3), std::nullopt);
  // The line with an empty path does not count as the first for COM4; the next one does, and the
  // later duplicate is ignored.
  EXPECT_EQ(LookUpPortTable(table, 4), "/dev/ttyUSB4");
  // The port is compared as a number, so COM05 is port 5, and the commented line before it plays
  // no part.
  EXPECT_EQ(LookUpPortTable(table, 5), "/dev/ttyUSB5");
  EXPECT_EQ(LookUpPortTable(table, 6), "/dev/with spaces/tty");
  EXPECT_EQ(LookUpPortTable(table, 7), std::nullopt);
  EXPECT_EQ(LookUpPortTable("", 1), std::nullopt);
  EXPECT_EQ(LookUpPortTable("\n\n\n", 1), std::nullopt);
}

TEST(PortTable, PathFollowsXdgThenHome) {
  EXPECT_EQ(PortTablePath(FakeEnv({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/home/u"}})),
            "/x/cfg/corvane/ports");
  // A relative or empty XDG_CONFIG_HOME does not count (XDG base directory rules).
  EXPECT_EQ(PortTablePath(FakeEnv({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/u"}})),
            "/home/u/.config/corvane/ports");
  EXPECT_EQ(PortTablePath(FakeEnv({{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}})),
            "/home/u/.config/corvane/ports");
  EXPECT_EQ(PortTablePath(FakeEnv({{"HOME", "/home/u"}})), "/home/u/.config/corvane/ports");
  // With neither variable set there is no place to look, and the path is empty.
  EXPECT_EQ(PortTablePath(FakeEnv({})), "");
}

TEST(ResolveSerialDevice, EnvironmentBeatsPortTableBeatsDefault) {
  TempDir dir;
  dir.WriteFile("corvane/ports", "COM3=/dev/from-table3\nCOM4=/dev/from-table4\n");
  const std::string xdg = dir.path().string();

  auto env =
      FakeEnv({{"XDG_CONFIG_HOME", xdg}, {"CORVANE_COM3", "/dev/from-env3"}, {"CORVANE_COM5", ""}});
  // COM3 is in both the environment and the table, which shows which of them wins.
  const ResolvedDevice three = ResolveSerialDevice(3, env);
  EXPECT_EQ(three.path, "/dev/from-env3");
  EXPECT_EQ(three.source, DeviceSource::kEnvironment);

  const ResolvedDevice four = ResolveSerialDevice(4, env);
  EXPECT_EQ(four.path, "/dev/from-table4");
  EXPECT_EQ(four.source, DeviceSource::kPortTable);
  EXPECT_EQ(four.port_table, xdg + "/corvane/ports");

  // An empty variable counts as unset.
  const ResolvedDevice five = ResolveSerialDevice(5, env);
  // The default counts from zero while ports count from one: port 5 becomes ttyS4.
  EXPECT_EQ(five.path, "/dev/ttyS4");
  EXPECT_EQ(five.source, DeviceSource::kDefault);

  EXPECT_EQ(ResolveSerialDevice(1, env).path, "/dev/ttyS0");
  // No table at all: the default.
  EXPECT_EQ(ResolveSerialDevice(4, FakeEnv({})).path, "/dev/ttyS3");
  // A table that is a directory reads as empty.
  dir.WriteFile("other/corvane/ports/x", "");
  EXPECT_EQ(
      ResolveSerialDevice(4, FakeEnv({{"XDG_CONFIG_HOME", (dir.path() / "other").string()}})).path,
      "/dev/ttyS3");
}

TEST(ResolveSerialDevice, RefusesPortNumbersBelowOne) {
  // Port 0 would otherwise lead to a device numbered -1.
  EXPECT_THROW(ResolveSerialDevice(0, FakeEnv({})), SerialLineError);
  EXPECT_THROW(ResolveSerialDevice(-3, FakeEnv({})), SerialLineError);
}

TEST(PosixSerialLine, MapsPortsThroughTheProcessEnvironment) {
  TempDir dir;
  dir.WriteFile("corvane/ports", "# test table\nCOM7=/dev/table7\nCOM8=/dev/table8\n");
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  ScopedEnv com7("CORVANE_COM7", "/dev/env7");
  // Passing nullopt keeps a variable set on the machine running the test from beating the table.
  ScopedEnv com8("CORVANE_COM8", std::nullopt);
  ScopedEnv com9("CORVANE_COM9", std::nullopt);

  // Built without a lookup, the line reads the real process environment, hence the scoped
  // variables above.
  PosixSerialLine line;
  EXPECT_EQ(line.CommPort(), 1);
  line.SetCommPort(7);
  EXPECT_EQ(line.ResolveDevicePath(), "/dev/env7");
  line.SetCommPort(8);
  EXPECT_EQ(line.ResolveDevicePath(), "/dev/table8");
  line.SetCommPort(9);
  EXPECT_EQ(line.ResolveDevicePath(), "/dev/ttyS8");

  line.SetDevicePath("/dev/explicit");
  EXPECT_EQ(line.ResolveDevicePath(), "/dev/explicit");
  // An explicit path outranks the port number and survives a change of port; setting an empty path
  // brings the port mapping back.
  line.SetCommPort(7);
  EXPECT_EQ(line.ResolveDevicePath(), "/dev/explicit");
  line.SetDevicePath("");
  EXPECT_EQ(line.ResolveDevicePath(), "/dev/env7");
}

TEST(PosixSerialLine, FallsBackToHomeConfig) {
  TempDir dir;
  dir.WriteFile(".config/corvane/ports", "COM2=/dev/home2\n");
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", dir.path().string());
  // Without this, a COM2 variable inherited from the machine would be used before the file in the
  // home folder.
  ScopedEnv com2("CORVANE_COM2", std::nullopt);
  PosixSerialLine line;
  line.SetCommPort(2);
  EXPECT_EQ(line.ResolveDevicePath(), "/dev/home2");
}

// ---- State without an open port ----

TEST(PosixSerialLine, DefaultsAndClosedPort) {
  PosixSerialLine line(FakeEnv({}));
  EXPECT_EQ(line.CommPort(), 1);
  EXPECT_EQ(line.Settings(), "9600,n,8,1");
  EXPECT_FALSE(line.IsOpen());
  EXPECT_FALSE(line.CTSHolding());
  line.Close();  // closing a closed port does nothing
  EXPECT_FALSE(line.IsOpen());

  // These four calls need an open line and throw without one, whereas CTSHolding answers false and
  // Close does nothing.
  for (const auto& e :
       {CatchSerialError([&] { line.Received(); }), CatchSerialError([&] { line.InBufferCount(); }),
        CatchSerialError([&] { line.Output("x"); }),
        CatchSerialError([&] { line.WaitReadable(milliseconds(0)); })}) {
    EXPECT_NE(std::string(e.what()).find("port not open"), std::string::npos) << e.what();
    EXPECT_EQ(e.kind(), ErrorKind::kSerialLine);
  }
}

TEST(PosixSerialLine, RefusesPortNumbersBelowOne) {
  PosixSerialLine line(FakeEnv({}));
  EXPECT_THROW(line.SetCommPort(0), SerialLineError);
  EXPECT_THROW(line.SetCommPort(-1), SerialLineError);
  // A refused number leaves the port at its previous value, here the initial 1.
  EXPECT_EQ(line.CommPort(), 1);
}

TEST(PosixSerialLine, BadSettingsAreRefusedAndTheOldOnesKept) {
  PosixSerialLine line(FakeEnv({}));
  line.SetSettings("19200,E,7,2");
  // The parity letter is stored in lower case.
  EXPECT_EQ(line.Settings(), "19200,e,7,2");
  try {
    line.SetSettings("9600,x,8,1");
    FAIL() << "accepted";
  } catch (const CorvaneError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBadSettings);
    EXPECT_NE(std::string(e.what()).find("parity 'x'"), std::string::npos) << e.what();
  }
  EXPECT_EQ(line.Settings(), "19200,e,7,2");
}

TEST(PosixSerialLine, Baud14400DependsOnTheSystem) {
  // 14400 is not among the speeds POSIX requires, so the expected result is chosen by whether the
  // system headers define B14400.
  PosixSerialLine line(FakeEnv({}));
#ifdef B14400
  line.SetSettings("14400,n,8,1");
  EXPECT_EQ(line.Settings(), "14400,n,8,1");
#else
  try {
    line.SetSettings("14400,n,8,1");
    FAIL() << "accepted";
  } catch (const CorvaneError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kBadSettings);
    EXPECT_NE(std::string(e.what()).find("14400"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("not supported"), std::string::npos) << e.what();
  }
  EXPECT_EQ(line.Settings(), "9600,n,8,1");
#endif
}

// ---- Opening ----

TEST(PosixSerialLine, OpenSetsRawModeAndCloseRestoresTheTermios) {
  Pty pty;
  const termios before = pty.SlaveTermios();
  ASSERT_TRUE(before.c_lflag & ICANON);  // a fresh pty is cooked: raw mode must show

  PosixSerialLine line(FakeEnv({{"CORVANE_COM1", pty.path()}}));
  line.Open();
  ASSERT_TRUE(line.IsOpen());

  // Terminal settings belong to the device and not to a descriptor, so the test's own slave
  // descriptor sees what the adapter has set.
  const termios open = pty.SlaveTermios();
  EXPECT_FALSE(open.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(open.c_oflag & OPOST);
  EXPECT_FALSE(open.c_iflag & (IXON | IXOFF | ICRNL));
  EXPECT_FALSE(open.c_cflag & CRTSCTS);
  // CLOCAL makes the terminal ignore carrier detect, so a cable without that signal neither blocks
  // the open nor hangs up the line.
  EXPECT_TRUE(open.c_cflag & CLOCAL);
  EXPECT_TRUE(open.c_cflag & CREAD);
  EXPECT_EQ(open.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(open.c_cflag & (PARENB | CSTOPB));
  EXPECT_EQ(cfgetospeed(&open), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&open), static_cast<speed_t>(B9600));

  line.Open();  // opening an open port does nothing
  EXPECT_TRUE(line.IsOpen());

  line.Close();
  EXPECT_FALSE(line.IsOpen());
  EXPECT_TRUE(SameTermios(before, pty.SlaveTermios()));
}

TEST(PosixSerialLine, DestructorRestoresTheTermios) {
  Pty pty;
  const termios before = pty.SlaveTermios();
  {
    // The inner block ends with the line still open, so restoring is left to the destructor alone.
    PosixSerialLine line(FakeEnv({}));
    line.SetDevicePath(pty.path());
    line.Open();
    ASSERT_TRUE(line.IsOpen());
    EXPECT_FALSE(SameTermios(before, pty.SlaveTermios()));
  }
  EXPECT_TRUE(SameTermios(before, pty.SlaveTermios()));
}

TEST(PosixSerialLine, SettingsChangeAppliesToTheOpenLine) {
  Pty pty;
  PosixSerialLine line(FakeEnv({}));
  line.SetDevicePath(pty.path());
  line.SetSettings("4800,n,8,1");
  line.Open();
  termios t = pty.SlaveTermios();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));

  // No reopening is needed: the new speed and stop bits are on the device as soon as the call
  // returns.
  line.SetSettings("19200,n,8,2");
  t = pty.SlaveTermios();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_EQ(line.Settings(), "19200,n,8,2");

  // A bad string changes nothing, on the line or in Settings.
  EXPECT_THROW(line.SetSettings("19200,n,8,7"), CorvaneError);
  t = pty.SlaveTermios();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(line.Settings(), "19200,n,8,2");

  // A pseudo-terminal keeps 8 data bits and no parity whatever is asked; that is accepted.
  line.SetSettings("1200,e,7,1");
  EXPECT_EQ(line.Settings(), "1200,e,7,1");
  t = pty.SlaveTermios();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
  // The terminal drops the parity bit itself, but the input parity check flag stays and shows that
  // the request reached the device.
  EXPECT_TRUE(t.c_iflag & INPCK);
  line.SetSettings("9600,m,8,1");
  EXPECT_EQ(line.Settings(), "9600,m,8,1");
}

TEST(PosixSerialLine, PortChangeWhileOpenTakesEffectAtTheNextOpen) {
  Pty first;
  Pty second;
  PosixSerialLine line(FakeEnv({{"CORVANE_COM1", first.path()}, {"CORVANE_COM2", second.path()}}));
  line.Open();
  // CommPort reports the new port at once, but output still goes to the device opened before, as
  // the first read shows.
  line.SetCommPort(2);
  EXPECT_EQ(line.CommPort(), 2);
  line.Output("A");
  EXPECT_EQ(first.Read(1), "A");
  line.Close();
  line.Open();
  line.Output("B");
  EXPECT_EQ(second.Read(1), "B");
  // Silence is expected here, so the wait is cut to 100 ms from the default of five seconds.
  EXPECT_EQ(first.Read(1, milliseconds(100)), "");
}

TEST(PosixSerialLine, SecondOpenOfTheSameDeviceIsBusy) {
  Pty pty;
  PosixSerialLine first(FakeEnv({}));
  first.SetDevicePath(pty.path());
  first.Open();

  // The second line reaches the same device by way of a port variable instead of an explicit path,
  // so the clash is found on the device and not in how it was named.
  PosixSerialLine second(FakeEnv({{"CORVANE_COM4", pty.path()}}));
  second.SetCommPort(4);
  const SerialLineError e = CatchSerialError([&] { second.Open(); });
  EXPECT_EQ(e.os_error(), EBUSY);
  EXPECT_NE(std::string(e.what()).find("busy"), std::string::npos) << e.what();
  EXPECT_NE(std::string(e.what()).find(pty.path()), std::string::npos) << e.what();
  EXPECT_FALSE(second.IsOpen());

  // The refused open left the first line's settings alone, and the device is free after close.
  EXPECT_FALSE(pty.SlaveTermios().c_lflag & ICANON);
  first.Close();
  second.Open();
  EXPECT_TRUE(second.IsOpen());
}

TEST(PosixSerialLine, MissingDeviceNamesTheDevice) {
  TempDir dir;
  const std::string missing = (dir.path() / "no-such-tty").string();
  {
    PosixSerialLine line(FakeEnv({}));
    line.SetDevicePath(missing);
    const SerialLineError e = CatchSerialError([&] { line.Open(); });
    EXPECT_EQ(e.os_error(), ENOENT);
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("no such device"), std::string::npos) << e.what();
    EXPECT_FALSE(line.IsOpen());
  }
  {
    PosixSerialLine line(FakeEnv({{"CORVANE_COM3", missing}}));
    line.SetCommPort(3);
    const SerialLineError e = CatchSerialError([&] { line.Open(); });
    // When the device came from a port number, the message names the port and the path, and the
    // next check wants the variable that supplied it.
    EXPECT_NE(std::string(e.what()).find("COM3 (" + missing + ")"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("CORVANE_COM3"), std::string::npos) << e.what();
  }
  {
    // The default name: the message tells how to name the device instead.
    PosixSerialLine line(FakeEnv({{"XDG_CONFIG_HOME", dir.path().string()}}));
    // Port 999 maps to ttyS998, a device a machine is unlikely to have. The message must offer
    // both the variable and the port table as ways to name another.
    line.SetCommPort(999);
    const SerialLineError e = CatchSerialError([&] { line.Open(); });
    const std::string message = e.what();
    EXPECT_NE(message.find("/dev/ttyS998"), std::string::npos) << message;
    EXPECT_NE(message.find("CORVANE_COM999"), std::string::npos) << message;
    EXPECT_NE(message.find(dir.path().string() + "/corvane/ports"), std::string::npos) << message;
  }
}

TEST(PosixSerialLine, NonTerminalIsRefused) {
  PosixSerialLine line(FakeEnv({}));
  // Opening this device works, but it is not a terminal, so the refusal comes from the terminal
  // check and carries ENOTTY.
  line.SetDevicePath("/dev/null");
  const SerialLineError e = CatchSerialError([&] { line.Open(); });
  EXPECT_EQ(e.os_error(), ENOTTY);
  EXPECT_NE(std::string(e.what()).find("/dev/null"), std::string::npos) << e.what();
  EXPECT_FALSE(line.IsOpen());
}

// What opening `device` throws, as an unprivileged user. Root opens any device, and CI runs as
// root, so there a child process that has become "nobody" makes the attempt and sends back what
// it was told.
struct OpenFailure {
  int os_error = 0;
  std::string what;
};

OpenFailure OpenFails(const std::string& device) {
  // One lambda serves both paths: called directly when the test is unprivileged, or in the child
  // after it has given up root.
  const auto attempt = [&device] {
    PosixSerialLine line(FakeEnv({}));
    line.SetDevicePath(device);
    try {
      line.Open();
    } catch (const SerialLineError& e) {
      return OpenFailure{e.os_error(), e.what()};
    }
    // An os_error of 0 means that the open succeeded.
    return OpenFailure{};
  };
  if (geteuid() != 0) return attempt();

  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) {
    ADD_FAILURE() << "no user nobody to open the device as";
    return {};
  }
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    // The order matters: groups first and user last, because after setuid the process may no
    // longer change its groups. Any failure ends the child, so the attempt never runs with root's
    // rights.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    const OpenFailure failure = attempt();
    // The message goes through the pipe as the error number, a newline and the text; the parent
    // splits at the first newline, so later ones stay in the text.
    const std::string message = std::to_string(failure.os_error) + "\n" + failure.what;
    const bool sent =
        write(pipe_fds[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
    // _exit leaves without running exit handlers or flushing stdio buffers copied from the parent,
    // which could otherwise print test output twice.
    _exit(sent ? 0 : 3);
  }
  // The parent must close its copy of the write end, or the read loop would never see the end of
  // the data.
  close(pipe_fds[1]);
  std::string message;
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) message.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  // The pipe is read to its end before waiting, so the child cannot be stuck writing while the
  // parent waits for it.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  const std::size_t newline = message.find('\n');
  // No newline means the child ended before it reported; the exit status check above has then
  // already failed the test.
  if (newline == std::string::npos) return {};
  return OpenFailure{std::atoi(message.substr(0, newline).c_str()), message.substr(newline + 1)};
}

TEST(PosixSerialLine, PermissionDenied) {
  TempDir dir;
  // The unprivileged user must reach the device to be refused by it, not by its folder.
  chmod(dir.path().c_str(), 0755);
  const fs::path device = dir.path() / "locked-tty";
  dir.WriteFile("locked-tty", "");
  chmod(device.c_str(), 0);
  const OpenFailure e = OpenFails(device.string());
  EXPECT_EQ(e.os_error, EACCES);
  EXPECT_NE(e.what.find("permission denied"), std::string::npos) << e.what;
  // Mode 0: not even the owner may; joining a group is not the way.
  EXPECT_NE(e.what.find("mode 0000"), std::string::npos) << e.what;
  // A mode of 0 gives the group no rights, so advice to join it would be of no use.
  EXPECT_EQ(e.what.find("usermod"), std::string::npos) << e.what;
}

// The advice fits who may open the device: joining the group helps only when the group may read
// and write it (and is not root's).
TEST(PermissionAdvice, FitsTheDevicesOwnerGroupAndMode) {
  struct Case {
    DeviceAccess access;
    std::vector<std::string> says;
    std::vector<std::string> never;
  };
  // Each row lists owner, group and mode, then texts that must appear and texts that must not; an
  // omitted last list forbids nothing. With mode 0640 the group may read but not write, so joining
  // it is not advised. With 0666 the mode already admits everyone, so the refusal must have
  // another cause.
  const std::vector<Case> cases = {
      {{"root", "dialout", 0660},
       {"permission denied", "owner root:dialout, mode 0660", "sudo usermod -aG dialout $USER"},
       {"udev"}},
      {{"root", "uucp", 0664}, {"add the user to the group uucp"}, {"dialout"}},
      {{"root", "root", 0600},
       {"owner root:root, mode 0600", "only root may open it", "joining its group does not help",
        "MODE=\"0660\"", "run as root"},
       {"usermod"}},
      {{"root", "root", 0660}, {"only root may open it"}, {"usermod"}},
      {{"root", "dialout", 0640}, {"only root may open it", "GROUP=\"dialout\""}, {"usermod"}},
      {{"lp", "lp", 0666}, {"mode 0666", "access-control list or a security module"}, {"usermod"}},
  };
  for (const Case& c : cases) {
    const std::string advice = PermissionAdvice(c.access);
    // Adds the full advice to a failure inside the loops, where only the missing piece would be
    // printed otherwise.
    SCOPED_TRACE(advice);
    EXPECT_EQ(advice.rfind("permission denied", 0), 0u);
    for (const std::string& part : c.says) EXPECT_NE(advice.find(part), std::string::npos) << part;
    for (const std::string& part : c.never) EXPECT_EQ(advice.find(part), std::string::npos) << part;
  }
}

// ---- Data ----

class OpenPty : public ::testing::Test {
 protected:
  void SetUp() override {
    line_.SetDevicePath(pty_.path());
    line_.Open();
    ASSERT_TRUE(line_.IsOpen());
  }
  // Declared before the line so that it is destroyed after it: the adapter can then restore the
  // settings while the pseudo-terminal still exists.
  Pty pty_;
  PosixSerialLine line_{FakeEnv({})};
};

TEST_F(OpenPty, CtsCountsAsHeldOnAPseudoTerminal) {
  // A pseudo-terminal has no CTS signal to read, and this counts as held, not as an error or a
  // refusal.
  EXPECT_TRUE(line_.CTSHolding());
}

TEST_F(OpenPty, ReceivedBytesStayUntilConsumed) {
  EXPECT_EQ(line_.InBufferCount(), 0);
  EXPECT_EQ(line_.Received(), "");
  const std::string sent("A\x02\x06", 3);
  pty_.Write(sent);
  ASSERT_TRUE(WaitForCount(line_, 3));
  std::string got;
  while (got.size() < sent.size()) {
    const std::string_view in = line_.Received();
    ASSERT_FALSE(in.empty());
    EXPECT_EQ(line_.Received(), in) << "looking takes nothing";
    // The byte is copied out before Consume, since the view may no longer be valid once the
    // adapter's buffer changes.
    got += in[0];
    line_.Consume(1);
    EXPECT_EQ(line_.InBufferCount(), static_cast<int>(sent.size() - got.size()));
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(line_.Received(), "");
}

TEST_F(OpenPty, ReadableHandleIsTheDescriptorWhileOpen) {
  const WaitHandle handle = line_.ReadableHandle();
  ASSERT_NE(handle, kNoWaitHandle);
  // The handle is the descriptor itself, so a caller can put it into its own poll alongside
  // others. With no input, the zero timeout returns 0.
  pollfd p{static_cast<int>(handle), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  pty_.Write("Q");
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
  line_.Close();
  EXPECT_EQ(line_.ReadableHandle(), kNoWaitHandle);
}

TEST_F(OpenPty, LongInputArrivesWholeAndInOrder) {
  std::string sent;
  // All 256 byte values come round, including NUL, carriage return and the flow control
  // characters, which a terminal not in raw mode would change or swallow.
  for (int i = 0; i < 3000; ++i) sent += static_cast<char>(i % 256);
  pty_.Write(sent);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    if (!line_.WaitReadable(milliseconds(100))) continue;
    const int before = line_.InBufferCount();
    ASSERT_GT(before, 0);
    const std::string_view in = line_.Received();
    ASSERT_FALSE(in.empty());
    ASSERT_LE(in.size(), static_cast<std::size_t>(before));
    got += in;
    // Received may hand over fewer bytes than InBufferCount reported, so exactly the size of the
    // view is consumed and the rest is left for the next round.
    line_.Consume(in.size());
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(line_.InBufferCount(), 0);
}

TEST_F(OpenPty, OutputReachesTheMaster) {
  const std::string frame =
      "\x02"
      "01E4201"
      "12\x03";
  line_.Output(frame);
  EXPECT_EQ(pty_.Read(frame.size()), frame);
  // Empty output sends nothing: the next byte the master reads is the one written after it.
  line_.Output("");
  line_.Output("\x06");
  EXPECT_EQ(pty_.Read(1), "\x06");
}

TEST_F(OpenPty, LongOutputWaitsForTheReader) {
  std::string sent;
  for (int i = 0; i < 200000; ++i) sent += static_cast<char>('a' + i % 26);
  std::string got;
  // The reader has to run at the same time, because 200,000 bytes do not fit the terminal's
  // buffers and Output waits for room.
  std::thread reader([&] { got = pty_.Read(sent.size(), milliseconds(20000)); });
  line_.Output(sent);
  // The join comes before got is examined, so the two threads need no lock.
  reader.join();
  EXPECT_EQ(got.size(), sent.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing both long strings.
  EXPECT_TRUE(got == sent);
}

TEST_F(OpenPty, OutputToADeviceThatTakesNothingTimesOut) {
  // The shortened bound limits the test to a brief wait; nobody reads the master, so the 4 MiB can
  // never be taken whole.
  line_.SetWriteStallBound(milliseconds(200));
  const std::string lots(4 << 20, 'x');  // far more than the pty buffers
  const SerialLineError e = CatchSerialError([&] { line_.Output(lots); });
  EXPECT_EQ(e.os_error(), ETIMEDOUT);
  EXPECT_NE(std::string(e.what()).find(pty_.path()), std::string::npos) << e.what();
}

TEST_F(OpenPty, WaitReadableOutcomes) {
  EXPECT_FALSE(line_.WaitReadable(milliseconds(50)));
  EXPECT_FALSE(line_.WaitReadable(milliseconds(0)));
  // A negative time means no wait, unlike poll, where it means waiting without limit.
  EXPECT_FALSE(line_.WaitReadable(milliseconds(-5)));

  std::thread writer([&] {
    std::this_thread::sleep_for(milliseconds(100));
    pty_.Write("Z");
  });
  // The byte arrives after about 100 ms, well within the 20 seconds, so a true result means the
  // wait was ended by the data.
  const bool readable = line_.WaitReadable(milliseconds(20000));
  writer.join();
  EXPECT_TRUE(readable);
  EXPECT_EQ(line_.Received(), "Z");
  line_.Consume(1);

  // A byte already in the adapter's buffer counts at once.
  pty_.Write("XY");
  ASSERT_TRUE(WaitForCount(line_, 2));
  EXPECT_EQ(line_.Received().substr(0, 1), "X");
  line_.Consume(1);
  // Both bytes may have left the kernel by now, so a wait that asked only the descriptor could
  // miss the Y.
  EXPECT_TRUE(line_.WaitReadable(milliseconds(0)));
  EXPECT_EQ(line_.Received(), "Y");
}

TEST_F(OpenPty, HangUpThrowsInsteadOfHanging) {
  // Closing the master hangs up the slave side. Each of the four calls must then fail with the
  // device's name, including the wait, which would otherwise have 20 seconds to run.
  pty_.CloseMaster();
  for (const auto& e : {CatchSerialError([&] { line_.WaitReadable(milliseconds(20000)); }),
                        CatchSerialError([&] { line_.Received(); }),
                        CatchSerialError([&] { line_.InBufferCount(); }),
                        CatchSerialError([&] { line_.Output("x"); })}) {
    EXPECT_NE(std::string(e.what()).find(pty_.path()), std::string::npos) << e.what();
    EXPECT_EQ(e.kind(), ErrorKind::kSerialLine);
  }
  // The errors do not close the line; the caller still has to do so.
  EXPECT_TRUE(line_.IsOpen());
  line_.Close();  // closing a hung-up line succeeds
  EXPECT_FALSE(line_.IsOpen());
}

}  // namespace
}  // namespace corvane
