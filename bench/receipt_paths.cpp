// A receipt through corvane-server against the same commands through the `corvane` tool, each on
// its own virtual printer process at 9600 baud (corvane-sim --baud 9600): what the server's
// exactly-once machinery (journal, queue, HTTP, the check for a receipt left open) costs on a
// line as slow as a real printer's.
//
// The receipt: LINES sales and one cash payment. Through the server: POST it, then wait for the
// job's end (GET /api/jobs/{id}?wait=60); timed from the POST to the answer that it ended. Through
// the tool: `corvane --device PATH opReparto … -- … -- opContante 1 AMOUNT`, one process a
// receipt (it opens the port, probes the printer, runs the calls, closes); timed from the spawn
// to its exit. The two alternate, so that a neighbour's load weighs on both alike.
//
// With "drawer" the receipt also opens the cash drawer once closed (one command more each way).
//
// Usage: corvane-bench-receipt-paths [RECEIPTS=30] [LINES=10] [drawer]
// (corvane-server, corvane-sim and corvane are taken from this program's folder.)
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "corvane-bench-receipt-paths: %s\n", why.c_str());
  std::exit(1);
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double Mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// Starts a program; `out_fd`, when not -1, becomes its standard output. Its standard error goes
// to /dev/null unless `keep_stderr`.
pid_t Spawn(const std::vector<std::string>& args, int out_fd = -1, bool keep_stderr = false) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (!keep_stderr) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) Die("cannot start " + args[0]);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  WaitExit(pid);
}

// A virtual printer at 9600 baud, reachable at `link`.
pid_t StartSim(const std::string& bin, const std::string& link) {
  const pid_t pid =
      Spawn({bin + "/corvane-sim", "--baud", "9600", "--link", link, "--paper", "/dev/null"});
  for (int i = 0; i < 500 && !fs::is_symlink(link); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!fs::is_symlink(link)) Die("corvane-sim did not make " + link);
  return pid;
}

std::string Price(int line) {
  return std::to_string(1 + line % 5) + ".50";
}

json ServerReceipt(int lines, const std::string& amount, bool drawer) {
  json items = json::array();
  for (int i = 0; i < lines; ++i) {
    items.push_back({{"department", 1 + i % 4},
                     {"description", "ARTICOLO " + std::to_string(i + 1)},
                     {"price", Price(i)}});
  }
  return {{"items", items},
          {"payments", {{{"kind", "cash"}, {"amount", amount}}}},
          {"open_drawer", drawer}};
}

std::vector<std::string> ToolCalls(int lines, const std::string& amount, bool drawer) {
  std::vector<std::string> calls;
  for (int i = 0; i < lines; ++i) {
    // opReparto CodOpr DescProd Prezzo Rep: what the receipt layer sends for a line of quantity 1.
    for (const std::string& a :
         {std::string("opReparto"), std::string("1"), "ARTICOLO " + std::to_string(i + 1), Price(i),
          std::to_string(1 + i % 4), std::string("--")}) {
      calls.push_back(a);
    }
  }
  for (const char* a : {"opContante", "1"}) calls.emplace_back(a);
  calls.push_back(amount);
  if (drawer) {
    for (const char* a : {"--", "opApriCassetto", "1"}) calls.emplace_back(a);
  }
  return calls;
}

struct ServerRun {
  double ms = 0;
  json job;
};

ServerRun ThroughServer(httplib::Client& client, const json& receipt) {
  const auto t0 = Clock::now();
  auto res = client.Post("/api/printers/cassa/receipts", receipt.dump(), "application/json");
  if (!res || res->status != 202) Die("the server did not take the receipt");
  const auto id = json::parse(res->body)["id"].get<std::int64_t>();
  for (;;) {
    res = client.Get("/api/jobs/" + std::to_string(id) + "?wait=60");
    if (!res || res->status != 200) Die("the server did not give the job");
    json job = json::parse(res->body);
    const std::string state = job["state"];
    if (state == "accepted" || state == "running") continue;
    if (state != "done") Die("a receipt through the server ended " + state);
    return {Ms(Clock::now() - t0), std::move(job)};
  }
}

double ThroughTool(const std::string& bin, const std::string& device,
                   const std::vector<std::string>& calls) {
  std::vector<std::string> args = {bin + "/corvane", "--device", device};
  args.insert(args.end(), calls.begin(), calls.end());
  const auto t0 = Clock::now();
  const int status = WaitExit(Spawn(args));
  const double ms = Ms(Clock::now() - t0);
  if (status != 0) Die("corvane exited with " + std::to_string(status));
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int receipts = argc > 1 ? std::atoi(argv[1]) : 30;
  const int lines = argc > 2 ? std::atoi(argv[2]) : 10;
  const bool drawer = argc > 3 && std::string(argv[3]) == "drawer";
  const std::string bin = fs::canonical("/proc/self/exe").parent_path().string();
  if (receipts < 1 || lines < 1 || lines > 50 || (argc > 3 && !drawer)) {
    Die("usage: [RECEIPTS>0] [LINES 1-50] [drawer]");
  }
  const fs::path dir = fs::temp_directory_path() / ("corvane-paths-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string server_device = (dir / "server-printer").string();
  const std::string tool_device = (dir / "tool-printer").string();
  const pid_t server_sim = StartSim(bin, server_device);
  const pid_t tool_sim = StartSim(bin, tool_device);

  // The server, as a till runs it; no presence reads, so that none delays a receipt.
  int out[2];
  if (pipe(out) != 0) Die("pipe");
  const pid_t server =
      Spawn({bin + "/corvane-server", "--printer", "cassa=" + server_device, "--port", "0",
             "--journal", (dir / "journal.sqlite").string(), "--presence-interval", "0"},
            out[1], true);
  close(out[1]);
  std::string first;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') first += c;
  const auto colon = first.rfind(':');
  const int port = colon == std::string::npos ? 0 : std::atoi(first.c_str() + colon + 1);
  if (first.rfind("corvane-server: http://", 0) != 0 || port <= 0) Die("server said: " + first);

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(90, 0);

  // Each amount pays the receipt's total exactly, so that both paths send the same commands.
  double total = 0;
  for (int i = 0; i < lines; ++i) total += std::atof(Price(i).c_str());
  char amount[32];
  std::snprintf(amount, sizeof amount, "%.2f", total);
  const json receipt = ServerReceipt(lines, amount, drawer);
  const std::vector<std::string> calls = ToolCalls(lines, amount, drawer);

  // Warm-up: the server opens its port, and its first receipt checks that none is open.
  const ServerRun warm = ThroughServer(client, receipt);
  ThroughTool(bin, tool_device, calls);

  std::vector<double> server_ms, tool_ms;
  json last_job;
  for (int i = 0; i < receipts; ++i) {
    ServerRun run = ThroughServer(client, receipt);
    server_ms.push_back(run.ms);
    last_job = std::move(run.job);
    tool_ms.push_back(ThroughTool(bin, tool_device, calls));
  }

  // The commands a receipt sent, from the job's log: one line each, with what came back.
  auto commands = [](const json& job) {
    int n = 0;
    for (const auto& line : job["log"])
      n += line.get<std::string>().find(" -> ") != std::string::npos;
    return n;
  };
  std::printf(
      "%d receipts of %d lines and one cash payment%s, each path on its own corvane-sim "
      "--baud 9600\n",
      receipts, lines, drawer ? " and the drawer" : "");
  std::printf(
      "  commands a receipt: server %d (first receipt after start %d), tool %d calls "
      "+ the probe of opening the port\n",
      commands(last_job), commands(warm.job), lines + 1 + (drawer ? 1 : 0));
  std::printf("  %-24s %9s %9s %9s\n", "", "p50 ms", "p90 ms", "mean ms");
  std::printf("  %-24s %9.1f %9.1f %9.1f\n", "through corvane-server", Percentile(server_ms, 0.5),
              Percentile(server_ms, 0.9), Mean(server_ms));
  std::printf("  %-24s %9.1f %9.1f %9.1f\n", "through corvane (tool)", Percentile(tool_ms, 0.5),
              Percentile(tool_ms, 0.9), Mean(tool_ms));
  std::printf("  ratio server / tool: p50 %.3f, mean %.3f (goal <= 1.01)\n",
              Percentile(server_ms, 0.5) / Percentile(tool_ms, 0.5),
              Mean(server_ms) / Mean(tool_ms));

  Stop(server);
  close(out[0]);
  Stop(server_sim);
  Stop(tool_sim);
  fs::remove_all(dir);
  return 0;
}
