/*
 * Builds the surroundings of a fleet test from real programs: openssl makes the certificates,
 * mosquitto_passwd the password file, and mosquitto runs as a child process. A TestBroker picks
 * its ports and writes its config once, when constructed; Start, Stop and Restart then work on
 * that same config and data folder, so clients can come back to the same address. pid_ carries the
 * state between them: above zero while there is a child to signal and reap, -1 otherwise. Failures
 * are thrown as std::runtime_error, with the program's own output where there is some.
 */
#include "fleet/test_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace corvane::fleet::testing {

namespace {

using Clock = std::chrono::steady_clock;

// A missing file reads as empty, which lets Log() be called before the broker has written
// anything.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The flush pushes the buffered text out before the check, so a full disk is reported here and
  // not later as a broken config.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port nobody listens on now: the kernel's choice for a socket bound to port 0.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  // Short-circuit order matters: bind needs a valid socket, and getsockname, run after it,
  // replaces the 0 in address with the port the kernel chose.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// A bare TCP connection, closed at once. No MQTT or TLS is spoken, so the same probe serves both
// listeners.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  const sockaddr_in address = Loopback(port);
  const bool accepted =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

// With no descriptors to watch, poll is just a sleep of 10 ms between two looks at the broker.
void Pause() {
  ::poll(nullptr, 0, 10);
}

// mosquitto's path: Debian puts it in /usr/sbin, which a user's PATH may not have.
std::string FindBroker() {
  std::string dirs = "/usr/sbin:/usr/local/sbin";
  if (const char* path = std::getenv("PATH")) {
    // The user's own PATH goes first: "/usr/bin" becomes "/usr/bin:/usr/sbin:/usr/local/sbin", and
    // the first executable mosquitto found wins.
    dirs = std::string(path) + ":" + dirs;
  }
  std::istringstream list(dirs);
  for (std::string dir; std::getline(list, dir, ':');) {
    std::string candidate = dir + "/mosquitto";
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  throw std::runtime_error("mosquitto is not installed (scripts/setup.sh installs it)");
}

std::string UserName() {
  // The entry lies in storage owned by the C library that a later call may overwrite; the return
  // copies the name out of it.
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry == nullptr) {
    throw std::runtime_error("no user name for this process");
  }
  return entry->pw_name;
}

// The extensions of the test certificates, and the request settings openssl wants.
constexpr const char* kOpensslConfig = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = Corvane test CA
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
[client]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = clientAuth
)";

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp writes the name it made over the X's in this very
  // string, which is why pattern is what path_ gets afterwards.
  std::string pattern =
      std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/corvane-fleet-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code does not throw for a file system error, as an exception
  // leaving a destructor would end the process.
  std::filesystem::remove_all(path_, ignored);
}

void RunProgram(const std::vector<std::string>& argv) {
  TempDir dir;
  const std::string output = (dir.path() / "output").string();
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // Unlike posix_spawn, this looks the program up in PATH, so callers can pass plain names such as
  // "openssl".
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The order of the tests matters: after a failed spawn, waitpid must not run, because with pid
  // -1 it would wait for any child, a running broker included.
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " failed: " + ReadFile(output));
  }
}

TestCertificates::TestCertificates(const std::vector<std::string>& clients) {
  const auto dir = dir_.path();
  WriteFile(dir / "openssl.cnf", kOpensslConfig);
  // The CA comes before all else, as Sign needs its key and certificate. -nodes leaves the key
  // without a passphrase, so no later step stops to ask for one.
  RunProgram({"openssl", "req", "-x509", "-new", "-config", (dir / "openssl.cnf").string(),
              "-extensions", "ca", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", (dir / "ca.key").string(), "-out", ca().string(), "-days", "2"});
  Sign("server", "/CN=localhost", "server", 1);
  // Serial numbers have to differ within one CA: the server has 1, so two clients get 2 and 3.
  int serial = 2;
  for (const auto& client : clients) {
    Sign("client-" + client, "/CN=" + client, "client", serial++);
  }
}

// Two steps: a new key with a request for `subject`, then the CA's signature on that request.
// `extensions` names a section of openssl.cnf, "server" or "client", and is given when signing
// because that is where the certificate's extensions are set.
void TestCertificates::Sign(const std::string& name, const std::string& subject,
                            const std::string& extensions, int serial) {
  const auto dir = dir_.path();
  const std::string config = (dir / "openssl.cnf").string();
  const std::string request = (dir / (name + ".csr")).string();
  RunProgram({"openssl", "req", "-new", "-config", config, "-newkey", "ec", "-pkeyopt",
              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", (dir / (name + ".key")).string(),
              "-out", request, "-subj", subject});
  RunProgram({"openssl", "x509", "-req", "-in", request, "-CA", ca().string(), "-CAkey",
              (dir / "ca.key").string(), "-set_serial", std::to_string(serial), "-days", "2",
              "-extfile", config, "-extensions", extensions, "-out",
              (dir / (name + ".crt")).string()});
}

// The prefix is the one the constructor gives to Sign; it keeps a client named "server" from
// overwriting the broker's own files. The path is only composed, with no check that such a client
// was made.
std::filesystem::path TestCertificates::ClientCert(const std::string& name) const {
  return dir_.path() / ("client-" + name + ".crt");
}

std::filesystem::path TestCertificates::ClientKey(const std::string& name) const {
  return dir_.path() / ("client-" + name + ".key");
}

TestBroker::TestBroker(BrokerOptions options) : options_(std::move(options)) {
  port_ = FreePort();
  // tls_port_ stays 0 without TLS, and Start reads that as no second listener to wait for. The
  // certificates are not owned: mosquitto reads their files when it starts, so they must outlive
  // the broker's use.
  if (options_.tls != nullptr) {
    tls_port_ = FreePort();
  }
  // mosquitto keeps its persistence file in this folder and does not create the folder itself.
  std::filesystem::create_directory(dir_.path() / "data");
  WriteConfig();
}

TestBroker::~TestBroker() {
  try {
    Stop();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the broker is gone either way
  }
}

void TestBroker::WriteConfig() {
  const auto dir = dir_.path();
  std::ostringstream config;
  // When started as root, mosquitto switches to the user named here, so it has to be the one that
  // owns the temporary folder. per_listener_settings makes the login and ACL lines belong to the
  // listener above them, so passwords and client certificates can be used side by side.
  config << "user " << UserName() << "\nper_listener_settings true\npersistence true\n"
         << "persistence_location " << (dir / "data").string() << "/\n"
         << "log_dest file " << (dir / "mosquitto.log").string() << "\n"
         << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
  if (!options_.acl.empty()) {
    WriteFile(dir / "acl", options_.acl);
  }
  config << "\nlistener " << port_ << " 127.0.0.1\n";
  if (options_.users.empty()) {
    config << "allow_anonymous true\n";
  } else {
    const std::string passwords = (dir / "passwords").string();
    bool first = true;
    for (const auto& [user, password] : options_.users) {
      std::vector<std::string> argv{"mosquitto_passwd", "-b"};
      // -c creates the file and would wipe an existing one, so only the first user gets it; the
      // others are added.
      if (first) {
        argv.emplace_back("-c");
      }
      argv.insert(argv.end(), {passwords, user, password});
      RunProgram(argv);
      first = false;
    }
    config << "allow_anonymous false\npassword_file " << passwords << "\n";
  }
  if (!options_.acl.empty()) {
    config << "acl_file " << (dir / "acl").string() << "\n";
  }
  if (const TestCertificates* tls = options_.tls) {
    config << "\nlistener " << tls_port_ << " 127.0.0.1\n"
           << "cafile " << tls->ca().string() << "\ncertfile " << tls->server_cert().string()
           << "\nkeyfile " << tls->server_key().string() << "\n"
           << "require_certificate true\nuse_identity_as_username true\nallow_anonymous false\n";
    // Written again because the acl_file line above belongs to the plain listener only.
    if (!options_.acl.empty()) {
      config << "acl_file " << (dir / "acl").string() << "\n";
    }
  }
  WriteFile(dir / "mosquitto.conf", config.str());
}

void TestBroker::Start() {
  if (running()) {
    return;
  }
  const std::string program = FindBroker();
  const std::string config = (dir_.path() / "mosquitto.conf").string();
  const std::string output = (dir_.path() / "output.log").string();
  // Close-on-exec applies to this descriptor alone: the copies the child makes at 1 and 2 stay
  // open in mosquitto.
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) {
    throw std::runtime_error("cannot open " + output);
  }
  // The paths and the log are prepared before the fork, so the child only makes system calls until
  // exec. The death signal is tied to the thread that forks: Start has to be called on a thread
  // that lives as long as the broker is needed. A failed exec ends the child with 127, which
  // WaitAccepting then notices.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The broker goes when the test process goes, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execl(program.c_str(), "mosquitto", "-c", config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out);
  if (pid < 0) {
    throw std::runtime_error("cannot start mosquitto");
  }
  // Must be set before the waits, which use it to see an early exit and to stop a broker that
  // never accepts.
  pid_ = pid;
  WaitAccepting(port_);
  if (tls_port_ != 0) {
    WaitAccepting(tls_port_);
  }
}

void TestBroker::WaitAccepting(int port) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!Accepts(port)) {
    int status = 0;
    // WNOHANG gives 0 while the child runs. Its pid means it has ended and is now reaped, so pid_
    // is cleared and a later Stop does nothing.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mosquitto exited at start: " + Log());
    }
    if (Clock::now() > deadline) {
      // Stopping first leaves no process behind, and the log put in the message then has the
      // broker's last lines too.
      Stop();
      throw std::runtime_error("mosquitto does not accept connections: " + Log());
    }
    Pause();
  }
}

void TestBroker::Stop() {
  if (!running()) {
    return;
  }
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  int status = 0;
  // Polls for up to 20 seconds, then kills the broker; the second waitpid may block, since SIGKILL
  // cannot be ignored.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    Pause();
  }
  pid_ = -1;
}

void TestBroker::Restart() {
  Stop();
  Start();
}

std::string TestBroker::url() const {
  return "tcp://127.0.0.1:" + std::to_string(port_);
}

std::string TestBroker::tls_url() const {
  return "ssl://127.0.0.1:" + std::to_string(tls_port_);
}

std::string TestBroker::Log() const {
  // The captured stdout and stderr come first: they hold what mosquitto says before its own log
  // file is open, such as a config error.
  return ReadFile(dir_.path() / "output.log") + ReadFile(dir_.path() / "mosquitto.log");
}

}  // namespace corvane::fleet::testing
