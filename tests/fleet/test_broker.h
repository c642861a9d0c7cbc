// A mosquitto of the test's own: started on a free loopback port with a config file in a
// temporary folder (persistence on, in that folder), stopped with SIGTERM, restarted on the same
// port with what it had persisted. Optionally a second listener with mutual TLS (certificates
// from TestCertificates), and an ACL and password file. The broker runs as a child of the test
// process and dies with it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::fleet::testing {

// A temporary folder, removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a program and waits for it; throws std::runtime_error when it does not exit with 0,
// saying what it printed.
void RunProgram(const std::vector<std::string>& argv);

// Certificates made with openssl: a CA, the broker's certificate for 127.0.0.1 and localhost,
// and one client certificate per name given (its common name is the name). EC keys, made fast.
class TestCertificates {
 public:
  explicit TestCertificates(const std::vector<std::string>& clients);
  std::filesystem::path ca() const { return dir_.path() / "ca.crt"; }
  std::filesystem::path server_cert() const { return dir_.path() / "server.crt"; }
  std::filesystem::path server_key() const { return dir_.path() / "server.key"; }
  std::filesystem::path ClientCert(const std::string& name) const;
  std::filesystem::path ClientKey(const std::string& name) const;

 private:
  void Sign(const std::string& name, const std::string& subject, const std::string& extensions,
            int serial);
  TempDir dir_;
};

struct BrokerOptions {
  // Mutual TLS on a second listener: the broker's certificate and key and the CA that signs
  // clients; a client without a certificate from that CA is refused. The certificate's common
  // name is the client's user name.
  const TestCertificates* tls = nullptr;
  // An ACL file's text (mosquitto's acl_file syntax); empty: every client may use every topic.
  std::string acl;
  // User names and passwords for the plain listener (a password file made by mosquitto_passwd);
  // empty: anonymous clients are let in.
  std::vector<std::pair<std::string, std::string>> users;
};

class TestBroker {
 public:
  explicit TestBroker(BrokerOptions options = {});
  ~TestBroker();
  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;

  // Starts the broker and returns once it accepts connections on every listener (throws when it
  // exits first or does not within 20 s).
  void Start();
  // SIGTERM, then waits for it to exit (it writes its persistence file on the way out).
  void Stop();
  // Stops and starts it on the same ports, with what it persisted.
  void Restart();
  bool running() const { return pid_ > 0; }

  std::string url() const;      // tcp://127.0.0.1:PORT
  std::string tls_url() const;  // ssl://127.0.0.1:PORT
  // What the broker wrote to its log, for a failing test's message.
  std::string Log() const;

 private:
  void WriteConfig();
  void WaitAccepting(int port);

  BrokerOptions options_;
  TempDir dir_;
  int port_ = 0;
  int tls_port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace corvane::fleet::testing
