// The C++ side of the Python call benchmark (bench/python_call.py): the same printer commands
// through corvane::Control on a virtual printer, one time per call on standard output.
//
// Usage: corvane-bench-python-call DEVICE CALLS
// Prints one line a round: "<clock read ns> <department read ns> <sale ns> <void ns>", each the
// time of one call of corvane::Control, with its result checked and a register read after it.
// Two rounds run first and are not printed, as the Python side warms up its control too.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <corvane/control.h>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "corvane-bench-python-call: %s\n", why.c_str());
  std::exit(1);
}

template <typename F>
long long Time(F&& call) {
  const auto start = Clock::now();
  if (call() != corvane::OP_OK) Die("a command failed");
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Die("usage: corvane-bench-python-call DEVICE CALLS");
  const int calls = std::atoi(argv[2]);
  corvane::Control fp;
  fp.SetDevicePath(argv[1]);
  fp.SetEuroSettings(corvane::EPS_EUROSETTINGS_EURO);
  fp.PortOpen();
  const auto price = *corvane::Currency::Parse("1.20");
  constexpr int kWarmUp = 2;
  for (int i = -kWarmUp; i < calls; ++i) {
    const long long clock = Time([&] {
      const auto r = fp.opReadDataOra();
      return fp.LastGG() > 0 ? r : -9;
    });
    const long long dept = Time([&] {
      const auto r = fp.opReadReparto(1);
      return fp.LastPrezzo1().raw >= 0 ? r : -9;
    });
    const long long sale = Time([&] {
      const auto r = fp.opReparto(1, "CAFFE", price, 1);
      return fp.LastImp() == price ? r : -9;
    });
    const long long voided = Time([&] { return fp.opVoidTot(1); });
    if (i >= 0) std::printf("%lld %lld %lld %lld\n", clock, dept, sale, voided);
  }
  fp.PortClose();
  return 0;
}
