// The transaction fed arbitrary byte streams by a scripted line and a clock that only moves when
// the line waits. Every outcome must be a documented result code, never a crash, an exception or
// a hang; no call may return OP_OK on a frame that provably belongs elsewhere (before its ACK,
// under the other counter on a printer that echoes, contradicting the request) or that cannot be
// read; and a request whose own reply comes, in whatever form, right after its ACK gets it.
//
// Half of the inputs are raw bytes; the other half are read as a list of pieces: ACKs, this
// request's reply well-formed (from its layout), the same with one field spoilt, replies of
// other commands' opcodes, error replies, corrupt frames, raw bytes, each under a header counter
// of the input's choice, so that late replies to earlier requests, foreign and malformed ones,
// interleaved with this request's own ACK and reply, reach the code that tells them apart: a
// mutation cannot easily make a valid checksum by itself. The request is a real command row,
// with its reply's opcodes and layouts; the control may owe replies to earlier rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <corvane/values.h>
#include "commands/families.h"
#include "engine/frame.h"
#include "engine/transaction.h"
#include "engine/types.h"
#include "support/fake_line.h"

using corvane::testing::FakeClock;
using corvane::testing::FakeLine;

namespace {

std::vector<const corvane::CommandSpec*> Rows() {
  std::vector<const corvane::CommandSpec*> rows;
  for (const auto& family : corvane::CommandFamilies()) {
    for (const auto& row : family) rows.push_back(&row);
  }
  return rows;
}

// A well-formed data part of `layout` under `opcode`: digits that make a valid date and time.
std::string WellFormed(const corvane::ReplyLayout& layout, std::string_view opcode,
                       std::string_view fill) {
  std::string data(static_cast<std::size_t>(layout.length), '0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = fill.empty() ? '1' : fill[i % fill.size()];
    data[i] = c >= '0' && c <= '9' ? c : '1';
  }
  for (const corvane::Field& f : layout.fields) {
    std::string value;
    switch (f.reg) {
      case corvane::Reg::LastGG:
        value = "15";
        break;
      case corvane::Reg::LastMM:
        value = "07";
        break;
      case corvane::Reg::LastHH:
        value = "12";
        break;
      case corvane::Reg::LastMin:
        value = "30";
        break;
      default:
        if (f.conv == corvane::Conv::kText) value.assign(static_cast<std::size_t>(f.width), 'A');
        break;
    }
    if (!value.empty()) data.replace(static_cast<std::size_t>(f.position - 1), value.size(), value);
  }
  data.replace(0, 4, opcode);
  return data;
}

// The reply's form for an opcode: the row's one layout, or the form the opcode names.
const corvane::ReplyLayout* Form(const corvane::CommandSpec& row, std::size_t pick,
                                 std::string& opcode) {
  const auto& forms = row.decoder.forms;
  if (!forms.empty()) {
    const auto& form = forms[pick % forms.size()];
    opcode = corvane::TwoDigits(form.opcode / 100) + corvane::TwoDigits(form.opcode % 100);
    return form.layout;
  }
  opcode = std::string(row.opcode);
  return row.decoder.layout;
}

// Pieces: a kind byte, then for most kinds a length byte and that many bytes.
//   kind % 8 == 0: ACK
//   kind % 8 == 1: this request's reply, well-formed, header counter by kind / 8 % 4
//   kind % 8 == 2: the same with one numeric field spoilt (a letter, blank, sign or point)
//   kind % 8 == 3: another row's well-formed reply (its own opcode)
//   kind % 8 == 4: an error reply "EERR nn" or " EERR nn"
//   kind % 8 == 5: a frame of the bytes as data
//   kind % 8 == 6: the same frame with its checksum broken
//   kind % 8 == 7: raw bytes
// `parts`, when given, receives each piece's bytes in order.
std::string Pieces(std::string_view in, const corvane::CommandSpec& own, std::string_view request,
                   const std::vector<const corvane::CommandSpec*>& rows,
                   std::vector<std::string>* parts = nullptr) {
  std::string out;
  std::size_t at = 0;
  while (at < in.size()) {
    const auto kind = static_cast<unsigned char>(in[at++]);
    if (kind % 8 == 0) {
      out += corvane::ACK;
      if (parts != nullptr) parts->emplace_back(1, corvane::ACK);
      continue;
    }
    const std::size_t len = at < in.size() ? static_cast<unsigned char>(in[at++]) % 48 : 0;
    const std::string_view bytes = in.substr(std::min(at, in.size()), len);
    at += len;
    const std::string header = "0" + std::to_string(kind / 8 % 4) + "R";
    std::string data(bytes);
    switch (kind % 8) {
      case 1:
      case 2:
      case 3: {
        const corvane::CommandSpec& row = kind % 8 == 3 ? *rows[(len + kind) % rows.size()] : own;
        std::string opcode;
        const corvane::ReplyLayout* layout = Form(row, len, opcode);
        if (layout == nullptr) {
          data = opcode + data;
          break;
        }
        data = WellFormed(*layout, opcode, bytes);
        if (&row == &own && static_cast<int>(request.size()) == own.decoder.request_length) {
          // This request's reply repeats what the request says where its layout does.
          for (const corvane::Field& f : layout->fields) {
            if (f.echoes == 0) continue;
            data.replace(static_cast<std::size_t>(f.position - 1),
                         static_cast<std::size_t>(f.width),
                         request.substr(static_cast<std::size_t>(f.echoes - 1),
                                        static_cast<std::size_t>(f.width)));
          }
        }
        if (kind % 8 == 2 && layout->fields.size() > 1) {
          const corvane::Field& f = layout->fields[1 + len % (layout->fields.size() - 1)];
          if (f.conv != corvane::Conv::kText) {
            static constexpr char kSpoil[] = {'X', ' ', '-', '+', '.'};
            data[static_cast<std::size_t>(f.position - 1)] = kSpoil[len % 5];
          } else {
            data.pop_back();  // a text field cannot be spoilt: shorten the reply instead
          }
        }
        break;
      }
      case 4:
        data = (len % 2 == 0 ? "EERR " : " EERR ") + corvane::TwoDigits(static_cast<int>(len));
        break;
      case 7:
        out += data;
        if (parts != nullptr) parts->push_back(data);
        continue;
      default:
        break;
    }
    std::string frame = corvane::testing::ReplyFrame(data, header);
    if (kind % 8 == 6) {
      frame[frame.size() - 2] = frame[frame.size() - 2] == '9' ? '0' : '9';
      frame[frame.size() - 3] = 'X';
    }
    out += frame;
    if (parts != nullptr) parts->push_back(frame);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<const corvane::CommandSpec*> rows = Rows();
  if (size < 5) return 0;
  // Bytes: options; time-out; what the control knows of the printer's reply headers and which
  // replies it owes; the command; then what the printer sends, in slices whose delays come from
  // the high bits of a control byte every 16 bytes.
  const std::uint8_t options = data[0];
  const auto timeout = static_cast<std::int16_t>(2 + data[1] % 119);
  const std::uint8_t headers = data[2];
  const corvane::CommandSpec& own = *rows[data[3] % rows.size()];
  FakeClock clock;
  FakeLine line(clock);
  line.Open();
  line.cts = (options & 1) == 0 || (options & 2) != 0;
  const bool forced = (options & 4) != 0;
  const bool pieces = (options & 8) != 0;
  const bool at_once = (options & 16) != 0;  // the whole script at the write, no delays

  corvane::FrameState state;
  state.FrameCounter = static_cast<std::int16_t>(options >> 6);
  // The request at the length its reply's repeated fields are placed for, digits from the input.
  state.PendingCommand = std::string(own.opcode) + "01";
  for (int i = static_cast<int>(state.PendingCommand.size()); i < own.decoder.request_length; ++i) {
    state.PendingCommand += static_cast<char>('0' + data[static_cast<std::size_t>(i) % size] % 10);
  }
  state.counter_echo = static_cast<corvane::CounterEcho>(headers % 4);
  // Replies still owed by earlier requests (other rows, or this one's), acknowledged or not.
  for (int i = 0; i < 3; ++i) {
    if ((headers & (4 << i)) == 0) continue;
    const corvane::CommandSpec& row = *rows[(data[3] + i * 7 + (headers >> 5)) % rows.size()];
    state.replies_owed.push_back(corvane::OwedReply{
        i == 1 ? "03" : "02", std::string(row.opcode), row.decoder, (headers & 0x20) != 0, false,
        clock.Now() + std::chrono::milliseconds{60000}});
  }
  const corvane::CounterEcho echo_before = state.counter_echo;
  const std::size_t state_owed_before = state.replies_owed.size();
  const std::string own_counter = corvane::TwoDigits(state.FrameCounter);

  std::string script(reinterpret_cast<const char*>(data + 4), size - 4);
  std::vector<std::string> parts;
  if (pieces) script = Pieces(script, own, state.PendingCommand, rows, &parts);
  line.on_write = [&script, at_once](FakeLine& l, const std::string& w) {
    if (w.empty() || w[0] != corvane::STX) return;
    if (at_once) {
      l.Deliver(script);
      return;
    }
    std::chrono::milliseconds at{0};
    for (std::size_t i = 0; i < script.size(); i += 16) {
      at += std::chrono::milliseconds{static_cast<unsigned char>(script[i]) * 40};
      l.Deliver(script.substr(i, 16), at);
    }
  };
  corvane::NullEventPump pump;
  int events = 0;
  corvane::FPErrorHandler on_error = [&events](std::int16_t&, std::int32_t&) { ++events; };
  corvane::TransactionResult outcome;
  try {
    outcome = corvane::SendCommand(
        {line, clock, pump, on_error}, state, corvane::EPS_EUROSETTINGS_EURO, timeout,
        forced ? corvane::CounterMode::kProbe : corvane::CounterMode::kAlternating, &own.decoder);
  } catch (...) {
    std::abort();  // nothing the printer sends may throw out of a transaction
  }
  const std::int16_t result = outcome.code;
  const std::string& reply = outcome.reply;
  const bool documented = result >= corvane::EERR && result <= corvane::OP_ERR_EUROLOCK;
  if (!documented) std::abort();
  if (forced && (result != corvane::OP_ERR_TIMEOUT && result != corvane::OP_ERR_NOCOLL))
    std::abort();
  if (state.FrameCounter != 2 && state.FrameCounter != 3 && state.FrameCounter != (options >> 6))
    std::abort();
  const bool accepted = result == corvane::OP_OK || result == corvane::EERR;
  if (accepted && !corvane::ChecksumIsValid(reply)) std::abort();
  if (accepted != !reply.empty()) std::abort();

  // OP_OK and EERR only on a frame that can be its own: nothing in it contradicts the request,
  // an OP_OK reply reads by the row (whatever its opcode and length), and with a printer that
  // echoes it carries the request's counter (below).
  if (accepted && !corvane::Contradiction(own.decoder, reply, state.PendingCommand).empty()) {
    std::abort();
  }
  if (result == corvane::OP_OK) {
    if (corvane::IsErrorReply(reply)) std::abort();
    corvane::Registers regs;
    regs.ClearLastValues();
    if (!corvane::ReadReply(own.decoder, reply, regs).empty()) std::abort();
  }
  // The request's own reply, in any form, right after its ACK with nothing owed and nothing
  // before it: it is taken. A frame that reads and contradicts nothing gives OP_OK, an error
  // reply EERR.
  if (pieces && at_once && !forced && line.cts && echo_before != corvane::CounterEcho::kEchoed &&
      state_owed_before == 0 && parts.size() >= 2 && parts[0] == std::string(1, corvane::ACK)) {
    const std::string& frame = parts[1];
    corvane::Registers regs;
    const bool whole_frame = frame.size() >= 2 && frame.front() == corvane::STX &&
                             frame.back() == corvane::ETX &&
                             frame.find(corvane::STX, 1) == std::string::npos &&
                             frame.find(corvane::ETX) == frame.size() - 1;
    if (whole_frame && corvane::ChecksumIsValid(frame) &&
        corvane::Contradiction(own.decoder, frame, state.PendingCommand).empty()) {
      const bool error = corvane::IsErrorReply(frame);
      const bool reads = error || corvane::ReadReply(own.decoder, frame, regs).empty();
      const std::int16_t expected = error   ? corvane::EERR
                                    : reads ? corvane::OP_OK
                                            : corvane::OP_ERR_CHKS;
      if (result != expected) std::abort();
      if (reads && reply != frame) std::abort();
    }
  }
  if (!forced && accepted && echo_before == corvane::CounterEcho::kEchoed &&
      corvane::ReplyCounter(reply) != own_counter)
    std::abort();
  // Every frame set aside, and every own reply that could not be read, was acknowledged and
  // noted: the ACKs written are those and the accepted reply's.
  if (!forced && !line.writes.empty()) {
    const auto acks = static_cast<std::size_t>(
        std::count(line.writes.begin(), line.writes.end(), std::string(1, corvane::ACK)));
    if (acks != line.notes.size() + (accepted ? 1 : 0)) std::abort();
  }
  // A failure of the control raises exactly one FPError; success none.
  if (!forced && result == corvane::OP_OK && events != 0) std::abort();
  if (!forced && result > 0 && events != 1) std::abort();
  if (state.replies_owed.size() > 4) std::abort();
  return 0;
}
