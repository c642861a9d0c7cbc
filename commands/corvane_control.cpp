#include "commands/corvane_control.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <corvane/values.h>
#include "commands/families.h"
#include "engine/default_line.h"
#include "engine/encoders.h"
#include "engine/serial_settings.h"
#include "engine/text.h"

namespace corvane {
namespace {

// The alternative of ArgValue that each parameter type takes.
std::size_t AlternativeOf(ParamType type) {
  switch (type) {
    case ParamType::kInteger:
      return 0;
    case ParamType::kEnum:
      return 1;
    case ParamType::kSingle:
      return 2;
    case ParamType::kDouble:
      return 3;
    case ParamType::kCurrency:
      return 4;
    case ParamType::kString:
      return 5;
  }
  return std::variant_npos;
}

std::int64_t IntegerOf(const ArgValue& arg) {
  if (const auto* v = std::get_if<std::int16_t>(&arg)) return *v;
  return std::get<std::int32_t>(arg);
}

[[noreturn]] void ThrowArgument(const CommandSpec& command, const std::string& what) {
  throw CorvaneError(ErrorKind::kTypeMismatch, std::string(command.member) + ": " + what);
}

// The code point of the UTF-8 character that starts `text`, for naming it in a message.
std::uint32_t CodePoint(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  std::uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra && static_cast<std::size_t>(i) < text.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(text[static_cast<std::size_t>(i)]) & 0x3F);
  }
  return cp;
}

// A text goes into the request frame byte for byte: a control character (STX, ETX, ACK...) or
// DEL in it would cut the frame or start another one, so such a text is refused whole. On a line
// with fewer than eight data bits the UART drops bit 7 of every byte, so a character outside
// 0x20-0x7E would reach the printer as another one (0x82 as STX, 0x83 as ETX): refused too. The
// position counts characters from 1, as the text's widths do.
void CheckText(const CommandSpec& command, const ParamSpec& param, std::string_view text,
               int data_bits) {
  std::size_t position = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) {
      // A continuation byte of the character before. On a seven-bit line there is none (that
      // character was refused): a stray byte, a malformed character of its own.
      if (data_bits < 8) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", byte);
        ThrowArgument(command, "argument " + std::string(param.name) + ": byte " + code +
                                   " at position " + std::to_string(position + 1) +
                                   " cannot be sent on a line with " + std::to_string(data_bits) +
                                   " data bits (only 0x20 to 0x7E pass unchanged)");
      }
      continue;
    }
    ++position;
    const std::string where = " at position " + std::to_string(position);
    if (IsControlCharacter(byte)) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02X", byte);
      ThrowArgument(command, "argument " + std::string(param.name) + ": control character " + code +
                                 where + " cannot be sent to the printer");
    }
    if (byte >= 0x80 && data_bits < 8) {
      char code[12];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(CodePoint(text.substr(i))));
      ThrowArgument(command, "argument " + std::string(param.name) + ": character " + code + where +
                                 " cannot be sent on a line with " + std::to_string(data_bits) +
                                 " data bits (only 0x20 to 0x7E pass unchanged)");
    }
  }
}

// The data bits of the line's settings; 8 when they do not read (the line refuses them itself).
int DataBits(const std::string& settings) {
  try {
    return ParseLineSettings(settings).data_bits;
  } catch (const CorvaneError&) {
    return 8;
  }
}

// NaN and the infinities have no digits to send.
void CheckReal(const CommandSpec& command, const ParamSpec& param, double value) {
  if (std::isfinite(value)) return;
  throw CorvaneError(ErrorKind::kOverflow, std::string(command.member) + ": argument " +
                                               std::string(param.name) + ": " +
                                               (std::isnan(value) ? "NaN" : "an infinite value") +
                                               " cannot be sent to the printer");
}

// The probe sent on opening the port: the clock read, which every printer answers at once.
const CommandSpec& ClockRead() {
  for (const CommandSpec& command : ReadCommands()) {
    if (command.member == "opReadDataOra") return command;
  }
  throw std::logic_error("the read commands have no clock read");
}

std::string ProbePayload() {
  return std::string(ClockRead().opcode);
}

}  // namespace

CorvaneControl::CorvaneControl()
    : ControlCore(MakeSystemSerialLine(), ProbePayload(), nullptr, nullptr, ClockRead().decoder) {}

CorvaneControl::CorvaneControl(std::unique_ptr<SerialLine> line, Clock* clock, EventPump* pump)
    : ControlCore(std::move(line), ProbePayload(), clock, pump, ClockRead().decoder) {}

std::int16_t CorvaneControl::Execute(const CommandSpec& command, std::span<const ArgValue> args) {
  StartCommand();
  if (args.size() > command.params.size()) ThrowArgument(command, "too many arguments");
  std::vector<ArgValue> filled;
  if (args.size() < command.params.size()) {
    filled.assign(args.begin(), args.end());
    for (std::size_t i = args.size(); i < command.params.size(); ++i) {
      if (!command.params[i].optional) {
        ThrowArgument(command, "argument not optional: " + std::string(command.params[i].name));
      }
      filled.push_back(DefaultArgument(command.params[i]));
    }
    args = filled;
  }
  const int data_bits = DataBits(Settings());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].index() != AlternativeOf(command.params[i].type)) {
      ThrowArgument(command, "type mismatch in argument " + std::string(command.params[i].name));
    }
    if (const auto* text = std::get_if<std::string>(&args[i])) {
      CheckText(command, command.params[i], *text, data_bits);
    } else if (const auto* single = std::get_if<float>(&args[i])) {
      CheckReal(command, command.params[i], *single);
    } else if (const auto* real = std::get_if<double>(&args[i])) {
      CheckReal(command, command.params[i], *real);
    }
  }

  std::string payload(command.opcode);
  for (const FieldSpec& field : command.fields) {
    std::string encoded = EncodeField(field, args);
    // Zero in an amount field has a meaning of its own (the department's preset price, what is
    // due, the ticket's face value): an amount that is not zero must never be sent as one.
    if (field.enc == Enc::kAmount) {
      const Currency amount = std::get<Currency>(args[static_cast<std::size_t>(field.param)]);
      if (amount.raw != 0 && !encoded.empty() &&
          encoded.find_first_not_of("-0") == std::string::npos) {
        throw CorvaneError(
            ErrorKind::kOverflow,
            std::string(command.member) + ": argument " +
                std::string(command.params[static_cast<std::size_t>(field.param)].name) + ": " +
                amount.ToString() + " is not zero but rounds to zero " +
                (EuroSettings() == EPS_EUROSETTINGS_LIRE ? "lire" : "cents") +
                ", which the printer would read as no amount at all");
      }
    }
    payload += encoded;
  }
  return RunCommand(payload, command.timeout, command.decoder);
}

std::string CorvaneControl::EncodeField(const FieldSpec& field,
                                        std::span<const ArgValue> args) const {
  if (field.enc == Enc::kLiteral) return std::string(field.text);
  const ArgValue& arg = args[static_cast<std::size_t>(field.param)];
  switch (field.enc) {
    case Enc::kInt:
      return FormatIntField(IntegerOf(arg), field.width);
    case Enc::kDecimal:
      return std::to_string(IntegerOf(arg));
    case Enc::kText:
      return PadField(std::get<std::string>(arg), field.width);
    case Enc::kAmount:
      return Amount(std::get<Currency>(arg), field.width);
    case Enc::kReal4:
      return FormatR4Field(std::get<float>(arg), field.text, field.width);
    case Enc::kReal8:
      return FormatR8Field(std::get<double>(arg), field.text, field.width);
    case Enc::kNumberText:
      return FormatNumberText(std::get<std::string>(arg), field.width);
    case Enc::kLiteral:
      break;
  }
  return std::string(field.text);
}

}  // namespace corvane
