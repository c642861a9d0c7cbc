// The Corvane type library: the control's dispatch interface `_CorvaneControl` (every member
// with its fixed dispatch identifier), its event interface `__CorvaneControl`, the property
// page's interface, both classes, the aliases of earlier interface versions and the five
// enumerations, with the identifiers hosts depend on. The identifiers were generated once and
// never change.
#pragma once

#include <string_view>

#include "host/guid.h"
#include "host/type_library.h"

namespace corvane::automation {

inline constexpr Guid kLibIdCorvane = Guid::Literal("2771308F-9432-4042-972D-4C2766E70988");
inline constexpr Guid kClsidCorvaneControl = Guid::Literal("C105A275-91E1-44C0-861C-279E55E41D82");
inline constexpr Guid kClsidCorvaneControlPropertyPage =
    Guid::Literal("F66310D5-5502-49AC-AEE3-C2D7A700D426");
// _CorvaneControl, current identifier.
inline constexpr Guid kIidCorvaneControl = Guid::Literal("43C0729E-649C-44B3-96B7-125ACCDBA557");
// __CorvaneControl, current identifier.
inline constexpr Guid kIidCorvaneControlEvents =
    Guid::Literal("ABEA5093-0BEE-48EC-9BF0-563253AAC695");
inline constexpr Guid kIidCorvaneControlPropertyPage =
    Guid::Literal("13A9C4A5-ED50-4387-9FF9-AEF625E247DD");

inline constexpr std::string_view kProgIdCorvaneControl = "Corvane.CorvaneControl";
inline constexpr std::string_view kProgIdCorvaneControlPropertyPage =
    "Corvane.CorvaneControlPropertyPage";

// The event FPError(ErrorLevel, ErrorCode) of __CorvaneControl.
inline constexpr DispId kDispIdFPError = 1;

// The toolbox picture's resource number; registration names it as the control's picture.
inline constexpr int kToolboxBitmapId = 30000;

// The unit of the amount registers (Currency) at this interface, said once in each one's help:
// the reply's digits read as a whole number, without scaling by the currency mode.
inline constexpr std::string_view kAmountRegisterUnit =
    "in the printer's smallest unit: cents in Euro mode, lire in Lire mode";

const TypeLibrary& CorvaneTypeLibrary();
const InterfaceInfo& CorvaneControlInterface();
const InterfaceInfo& CorvaneControlEventInterface();
const InterfaceInfo& CorvaneControlPropertyPageInterface();

}  // namespace corvane::automation
