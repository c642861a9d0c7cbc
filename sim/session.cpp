#include "sim/session.h"

#include "engine/frame.h"
#include "engine/text.h"
#include "engine/types.h"
#include "sim/printer_state.h"

namespace corvane::sim {
namespace {

// A request longer than this is line noise, not a frame.
constexpr std::size_t kMaxFrame = 1024;

int ByteSum(std::string_view s) {
  int sum = 0;
  for (char c : s) sum = (sum + static_cast<unsigned char>(c)) % 100;
  return sum;
}

// The fault of a kind among those aimed at a request, or nullptr.
const Fault* FindFault(const std::vector<Fault>& faults, FaultKind kind) {
  for (const Fault& f : faults) {
    if (f.kind == kind) return &f;
  }
  return nullptr;
}

// The faults that spoil a reply frame itself: a wrong checksum, and an STX that starts the
// frame over half-way through its data.
void SpoilReply(std::string& reply, std::size_t data_size, const std::vector<Fault>& faults) {
  if (FindFault(faults, FaultKind::kBadChecksum) != nullptr) {
    const int wrong =
        ((reply[reply.size() - 3] - '0') * 10 + (reply[reply.size() - 2] - '0') + 1) % 100;
    reply.replace(reply.size() - 3, 2, Digits(wrong, 2));
  }
  if (FindFault(faults, FaultKind::kStxRestart) != nullptr) {
    // The start of the frame up to half of its data, then the whole frame again.
    reply.insert(0, reply.substr(0, 4 + data_size / 2));
  }
}

}  // namespace

std::string Session::FrameReply(std::string_view header, std::string_view data) {
  std::string frame;
  frame += STX;
  frame += header;
  frame += data;
  frame += Digits((ByteSum(header) + ByteSum(data)) % 100, 2);
  frame += ETX;
  return frame;
}

std::string Session::ErrorData(int code) {
  return "EERR " + Digits(code, 2);
}

std::vector<Output> Session::Feed(std::string_view bytes) {
  std::vector<Output> out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const bool seven_bit = SevenBitLine();
    for (char c : bytes) {
      if (!powered_) break;  // no power: the bytes go nowhere
      if (save_failure_) break;
      if (seven_bit)
        c = static_cast<char>(c & 0x7F);  // stopped: nothing is read or answered any more
      if (awaiting_ack_) {
        awaiting_ack_ = false;
        if (c == ACK) {
          ++stats_.acks;
          continue;
        }
        ++stats_.missing_acks;
      }
      if (c == STX) {
        in_frame_ = true;
        frame_.assign(1, c);
        continue;
      }
      if (!in_frame_) continue;
      frame_ += c;
      if (c == ETX) {
        in_frame_ = false;
        for (Output& o : HandleFrame(frame_)) out.push_back(std::move(o));
      } else if (frame_.size() > kMaxFrame) {
        in_frame_ = false;
        ++stats_.ignored;
      }
    }
  }
  cv_.notify_all();
  return out;
}

void Session::SetPowered(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  if (on && !powered_) printer_.PowerUp();
  powered_ = on;
  // What was half received or awaited when the power went is gone.
  in_frame_ = false;
  awaiting_ack_ = false;
  frame_.clear();
}

bool Session::powered() const {
  std::lock_guard<std::mutex> lock(mu_);
  return powered_;
}

bool Session::SevenBitLine() const {
  for (const Fault& f : faults_) {
    if (f.kind == FaultKind::kSevenBit) return true;
  }
  return false;
}

// Where the day field of a dated reply starts (0-based in its data part), by its opcode; -1
// for a reply that carries no date.
int Session::DayFieldAt(std::string_view data) {
  static constexpr struct {
    int opcode;
    int at;
  } kDated[] = {{1047, 6},  {1050, 6},  {2001, 6},  {2003, 6},  {2005, 6},  {2006, 6},
                {2007, 6},  {2009, 6},  {2011, 6},  {2012, 6},  {3005, 6},  {3006, 6},
                {3007, 6},  {3010, 6},  {3011, 6},  {3001, 6},  {3015, 6},  {1028, 24},
                {1172, 24}, {1176, 24}, {1174, 34}, {1180, 26}, {1177, 17}, {4201, 4}};
  if (data.size() < 4) return -1;
  for (const auto& d : kDated) {
    if (data.substr(0, 4) == Digits(d.opcode, 4)) return d.at;
  }
  return -1;
}

std::string Session::SentReply(int back) const {
  std::lock_guard<std::mutex> lock(mu_);
  return EarlierReply(back);
}

std::string Session::EarlierReply(int back) const {
  if (back < 1 || static_cast<std::size_t>(back) > sent_replies_.size()) return {};
  return sent_replies_[sent_replies_.size() - static_cast<std::size_t>(back)];
}

std::vector<Fault> Session::TakeFaults(std::string_view payload) {
  std::vector<Fault> active;
  for (auto it = faults_.begin(); it != faults_.end();) {
    // The seven-bit line is a property of the line, applied as bytes arrive, not to a request.
    if (it->kind == FaultKind::kSevenBit || !it->Targets(payload)) {
      ++it;
      continue;
    }
    if (it->skip > 0) {
      --it->skip;
      ++it;
      continue;
    }
    active.push_back(*it);
    if (it->count != Fault::kAlways && --it->count == 0) {
      it = faults_.erase(it);
    } else {
      ++it;
    }
  }
  return active;
}

std::optional<std::string> Session::ReplyData(std::string_view frame, std::string_view payload,
                                              const std::vector<Fault>& faults) {
  const std::size_t n = frame.size();
  const bool checksum_ok =
      IsDigit(frame[n - 3]) && IsDigit(frame[n - 2]) &&
      ByteSum(frame.substr(1, n - 4)) == (frame[n - 3] - '0') * 10 + (frame[n - 2] - '0');
  if (!checksum_ok) {
    ++stats_.bad_checksums;
    return ErrorData(EERR_CHECKSUM_ERRATO);
  }
  if (const Fault* error = FindFault(faults, FaultKind::kError)) return ErrorData(error->value);
  if (FindFault(faults, FaultKind::kPaperOut) != nullptr) printer_.SetPaperOut(true);
  const Reply reply = printer_.Execute(payload);
  std::string data = reply.error != 0 ? ErrorData(reply.error) : reply.data;
  if (const Fault* other = FindFault(faults, FaultKind::kOtherForm); other && reply.error == 0) {
    const int day = DayFieldAt(data);  // read before the data is handed over
    data = OtherForm(std::move(data), other->value, day);
  }
  if (printer_.TakeChanged() && save_) {
    try {
      save_(printer_.state());
    } catch (const std::exception& e) {
      // A change that is not saved would be lost at the next start: the printer stops
      // answering at once, this request included, rather than confirm it.
      save_failure_ = e.what();
      return std::nullopt;
    }
  }
  return data;
}

std::vector<Output> Session::HandleFrame(const std::string& frame) {
  // STX, two counter digits, "E", payload, two checksum digits, ETX.
  const std::size_t n = frame.size();
  if (n < 7 || !IsDigit(frame[1]) || !IsDigit(frame[2]) || frame[3] != 'E') {
    ++stats_.ignored;
    return {};
  }
  ++stats_.frames;
  const std::string_view payload = std::string_view(frame).substr(4, n - 7);
  const std::vector<Fault> faults = TakeFaults(payload);
  auto find = [&faults](FaultKind kind) { return FindFault(faults, kind); };
  if (find(FaultKind::kNoAck) != nullptr) return {};

  stats_.last_payload = std::string(payload);
  const std::optional<std::string> data = ReplyData(frame, payload, faults);
  if (!data) return {};

  const Fault* no_echo = find(FaultKind::kNoEcho);
  const std::string header =
      (no_echo != nullptr ? Digits(no_echo->value, 2) : frame.substr(1, 2)) + "R";
  std::string reply = FrameReply(header, *data);
  // Looked up before this reply joins the history, so that N counts replies before this one.
  const Fault* stale = find(FaultKind::kStaleReply);
  const std::string stale_frame = stale != nullptr ? EarlierReply(stale->value) : std::string();
  std::string foreign_frame;
  if (const Fault* foreign = find(FaultKind::kForeignReply)) {
    const std::string earlier = EarlierReply(foreign->value);
    // The earlier reply's data, under this reply's header.
    if (earlier.size() >= 7) {
      foreign_frame = FrameReply(header, std::string_view(earlier).substr(4, earlier.size() - 7));
    }
  }
  sent_replies_.push_back(reply);
  if (sent_replies_.size() > static_cast<std::size_t>(kReplyHistory)) sent_replies_.pop_front();
  SpoilReply(reply, data->size(), faults);

  std::vector<Output> out;
  Output ack;
  if (const Fault* late = find(FaultKind::kLateAck))
    ack.delay = std::chrono::milliseconds(late->value);
  if (const Fault* noise = find(FaultKind::kNoise)) ack.bytes = NoiseBytes(noise->value);
  ack.bytes.insert(0, stale_frame);
  ack.bytes += ACK;
  out.push_back(std::move(ack));
  if (find(FaultKind::kDropReply) != nullptr) return out;
  Output answer;
  if (const Fault* late = find(FaultKind::kLateReply)) {
    answer.delay = std::chrono::milliseconds(late->value);
  }
  answer.bytes = foreign_frame + reply;
  out.push_back(std::move(answer));
  ++stats_.replies;
  awaiting_ack_ = true;
  return out;
}

void Session::InjectFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mu_);
  // Paper that runs out now; aimed at a request, it waits in the list for it.
  if (fault.kind == FaultKind::kPaperOut && fault.opcode.empty() && fault.skip == 0) {
    printer_.SetPaperOut(true);
    return;
  }
  faults_.push_back(fault);
}

void Session::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

std::vector<Fault> Session::faults() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {faults_.begin(), faults_.end()};
}

std::optional<std::string> Session::save_failure() const {
  std::lock_guard<std::mutex> lock(mu_);
  return save_failure_;
}

SessionStats Session::stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stats_;
}

bool Session::WaitFor(const std::function<bool(const SessionStats&)>& done,
                      std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, bound, [&] { return done(stats_); });
}

}  // namespace corvane::sim
