// CorvaneControl: one public method per printer command, on top of the protocol core.
//
// Every command method builds its payload from its row of a family table (commands/families.h),
// stores it in PendingCommand, clears the result registers, runs one transaction with the
// command's time-out, decodes the reply on OP_OK, keeps the printer's error code in LastEERR on
// EERR, and returns the transaction's result code unchanged (enumEPS_OP_RETVALUE). No method
// checks the range of its arguments: integers wider than their field are written whole, negative
// ones with a leading minus, and the printer decides what to make of them. Two kinds of value are
// refused before anything is written, because they cannot be sent as what they are: a text with
// a control character (it would act on the frame) and a NaN or infinite Single or Double. Texts
// are UTF-8; they go on the wire in Windows-1252 and their widths count characters.
//
// A reply after the request's ACK is the request's own unless it provably answers another
// request (engine/transaction.h): it is then decoded as its row says, whatever its opcode and
// length - another length stores nothing (or the opcode alone, for the replies whose opcode names
// their form) and the method still returns OP_OK; LastReplyReadWhole() tells. A numeric field
// that is not digits gives OP_ERR_CHKS with every register cleared, as a corrupt reply does.
// Nothing the printer sends throws out of a method.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>

#include "commands/command_table.h"
#include "commands/families.h"
#include "engine/control_core.h"

namespace corvane {

class CorvaneControl : public ControlCore {
 public:
  // A control on the system's serial line (MakeSystemSerialLine: termios on POSIX, the
  // communications API on Windows).
  CorvaneControl();
  // A control on the given line (a pseudo-terminal or a scripted fake in tests).
  explicit CorvaneControl(std::unique_ptr<SerialLine> line, Clock* clock = nullptr,
                          EventPump* pump = nullptr);

  // Runs the command of a table row with the given arguments, one per parameter in order; an
  // optional parameter left out at the end takes its default. Throws CorvaneError(kTypeMismatch)
  // when an argument's type is not its parameter's, a required one is missing, there are too
  // many, or a text holds a control character (below 0x20, or 0x7F); CorvaneError(kOverflow)
  // for a Single or Double that is NaN or infinite. Nothing is written and the registers keep
  // their values when it throws. This is what every method below does; a dispatcher calls it
  // with rows it looked up.
  std::int16_t Execute(const CommandSpec& command, std::span<const ArgValue> args);
  std::int16_t Execute(const CommandSpec& command, std::initializer_list<ArgValue> args) {
    return Execute(command, std::span<const ArgValue>(args.begin(), args.size()));
  }

  // One typed method per row of the family tables, with the row's parameters, types and
  // defaults; each hands its arguments to Execute. corvane_write_methods writes them from the
  // tables at build time (commands/gen/write_methods.cpp).
#include "commands/command_methods.inc"

 private:
  std::string EncodeField(const FieldSpec& field, std::span<const ArgValue> args) const;
};

}  // namespace corvane
