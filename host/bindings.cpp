/*
 * Joins the automation interface's members to the C++ control by name. Templates turn each control
 * method into a plain function over Variants and derive its argument and result types from its
 * signature, while properties use small handwritten getters and setters. The first request for the
 * bindings walks the interface's members, looks each up among methods, properties and then result
 * registers, and keeps the finished table for the rest of the program. Callers convert values to
 * the recorded types before calling through a binding, since the wrappers do no conversion of
 * their own.
 */
#include "host/bindings.h"

#include <array>
#include <string>
#include <type_traits>
#include <utility>

#include "host/corvane_library.h"

namespace corvane::automation {
namespace {

// How a C++ parameter type is taken out of a converted argument.
template <typename T>
struct Arg;
// In each specialization kType and Get must agree: callers convert to kType, and Get then reads
// that same form. A parameter type without a specialization fails to compile.
template <>
struct Arg<std::int16_t> {
  static constexpr VarType kType = VarType::kInteger;
  static std::int16_t Get(const Variant& v) { return v.GetInteger(); }
};
template <>
struct Arg<std::int32_t> {
  static constexpr VarType kType = VarType::kLong;
  static std::int32_t Get(const Variant& v) { return v.GetLong(); }
};
template <>
struct Arg<float> {
  static constexpr VarType kType = VarType::kSingle;
  static float Get(const Variant& v) { return v.GetSingle(); }
};
template <>
struct Arg<double> {
  static constexpr VarType kType = VarType::kDouble;
  static double Get(const Variant& v) { return v.GetDouble(); }
};
template <>
struct Arg<Currency> {
  static constexpr VarType kType = VarType::kCurrency;
  static Currency Get(const Variant& v) { return v.GetCurrency(); }
};
template <>
struct Arg<std::string> {
  static constexpr VarType kType = VarType::kString;
  // Returns a reference, so a method taking const std::string& reads the argument in place; it
  // holds only while the Variant lives.
  static const std::string& Get(const Variant& v) { return v.GetString(); }
};

// bool is handled here because it has no Arg specialization: methods may return it, but not take
// it. References and const are stripped, so const std::string& counts as a string.
template <typename R>
constexpr std::optional<VarType> ResultType() {
  if constexpr (std::is_void_v<R>) {
    return std::nullopt;
  } else if constexpr (std::is_same_v<R, bool>) {
    return VarType::kBoolean;
  } else {
    return Arg<std::remove_cvref_t<R>>::kType;
  }
}

template <typename F>
struct MethodTraits;
// Parameters lose const and reference, so const std::string& and std::string both find
// Arg<std::string>.
template <typename C, typename R, typename... A>
struct MethodTraits<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
  static constexpr std::size_t kArity = sizeof...(A);
};
// A const member function has a different type and would not match above; it borrows the non-const
// traits.
template <typename C, typename R, typename... A>
struct MethodTraits<R (C::*)(A...) const> : MethodTraits<R (C::*)(A...)> {};

// The method pointer is a template argument, so each method gets its own static Call, whose
// address fits an ordinary function pointer in the table.
template <auto M>
struct Method {
  using Traits = MethodTraits<decltype(M)>;
  using Result = typename Traits::Result;

  template <std::size_t... I>
  static Variant CallWith(CorvaneControl& c, std::span<const Variant> args,
                          std::index_sequence<I...>) {
    using Args = typename Traits::Args;
    if constexpr (std::is_void_v<Result>) {
      (c.*M)(Arg<std::tuple_element_t<I, Args>>::Get(args[I])...);
      // A void method still answers with a value, an empty Variant, so that one function signature
      // serves the whole table.
      return Variant();
    } else {
      return Variant((c.*M)(Arg<std::tuple_element_t<I, Args>>::Get(args[I])...));
    }
  }
  static Variant Call(CorvaneControl& c, std::span<const Variant> args) {
    return CallWith(c, args, std::make_index_sequence<Traits::kArity>{});
  }
  template <std::size_t... I>
  static std::vector<VarType> TypesOf(std::index_sequence<I...>) {
    using Args = typename Traits::Args;
    return {Arg<std::tuple_element_t<I, Args>>::kType...};
  }
  static std::vector<VarType> ArgTypes() {
    return TypesOf(std::make_index_sequence<Traits::kArity>{});
  }
};

struct MethodEntry {
  std::string_view name;
  Variant (*call)(CorvaneControl&, std::span<const Variant>);
  // A function rather than a list: the types are built when BuildBindings finds a matching member.
  std::vector<VarType> (*arg_types)();
  std::optional<VarType> result_type;
};

template <auto M>
constexpr MethodEntry Bind(std::string_view name) {
  return {name, &Method<M>::Call, &Method<M>::ArgTypes, ResultType<typename Method<M>::Result>()};
}

// The C++ method's name is also the lookup key, so it must be spelled exactly as in the interface.
// An overloaded method cannot be bound this way, as its address would be ambiguous.
#define CORVANE_BIND(name) Bind<&CorvaneControl::name>(#name)

// Every method of the interface, by name. The order does not matter: the interface's table
// decides it.
const MethodEntry kMethods[] = {
    CORVANE_BIND(GetLastErrorDescription),
    CORVANE_BIND(opApriCassetto),
    CORVANE_BIND(opAlzoCarta),
    CORVANE_BIND(opAssegno),
    CORVANE_BIND(opAttivazioneEuro),
    CORVANE_BIND(opBloccoTastiera),
    CORVANE_BIND(opContante),
    CORVANE_BIND(opContanteVal),
    CORVANE_BIND(opCorr),
    CORVANE_BIND(opCredCC),
    CORVANE_BIND(opDatiSNoFisc),
    CORVANE_BIND(opDescAgg),
    CORVANE_BIND(opEndSNoFisc),
    CORVANE_BIND(opIniSNoFisc),
    CORVANE_BIND(opMsgVisoreCortesia),
    CORVANE_BIND(opProgConf),
    CORVANE_BIND(opProgCredCC),
    CORVANE_BIND(opProgDataOra),
    CORVANE_BIND(opProgFlag),
    CORVANE_BIND(opProgOpr),
    CORVANE_BIND(opProgReparto),
    CORVANE_BIND(opProgRigaInt),
    CORVANE_BIND(opProgTassa),
    CORVANE_BIND(opProgTicket),
    CORVANE_BIND(opProgValuta),
    CORVANE_BIND(opProgTipoRigaInt),
    CORVANE_BIND(opReadConf),
    CORVANE_BIND(opReadCredCC),
    CORVANE_BIND(opReadDataOra),
    CORVANE_BIND(opReadFlag),
    CORVANE_BIND(opReadMatrFisc),
    CORVANE_BIND(opReadOpr),
    CORVANE_BIND(opReadReparto),
    CORVANE_BIND(opReadTassa),
    CORVANE_BIND(opReadTicket),
    CORVANE_BIND(opReadValuta),
    CORVANE_BIND(opReadTipoRigaInt),
    CORVANE_BIND(opReparto),
    CORVANE_BIND(opRepartoPercPlus),
    CORVANE_BIND(opRepartoPercMinus),
    CORVANE_BIND(opRepartoQInt),
    CORVANE_BIND(opRepartoQDec),
    CORVANE_BIND(opRepartoStorno),
    CORVANE_BIND(opRepartoStornoQDec),
    CORVANE_BIND(opRepartoStornoQInt),
    CORVANE_BIND(opRepartoReso),
    CORVANE_BIND(opRepartoResoQInt),
    CORVANE_BIND(opRepartoResoQDec),
    CORVANE_BIND(opRiavvioStampaDaFineCarta),
    CORVANE_BIND(opRigheAgg),
    CORVANE_BIND(opRistampaScontr),
    CORVANE_BIND(opSBloccoTastiera),
    CORVANE_BIND(opSubTot),
    CORVANE_BIND(opSubTotAbbuono),
    CORVANE_BIND(opSubTotPercPlus),
    CORVANE_BIND(opSubTotPercMinus),
    CORVANE_BIND(opTicket),
    CORVANE_BIND(opVoidTot),
    CORVANE_BIND(opXTotFinGior),
    CORVANE_BIND(opXTotFinPer),
    CORVANE_BIND(opXTotOprGior),
    CORVANE_BIND(opXTotOprPer),
    CORVANE_BIND(opXTotOreGior),
    CORVANE_BIND(opXTotOrePer),
    CORVANE_BIND(opXTotRepGior),
    CORVANE_BIND(opXTotRepPer),
    CORVANE_BIND(opZChiusuraFisc),
    CORVANE_BIND(opZTotFinGior),
    CORVANE_BIND(opZTotOreGior),
    CORVANE_BIND(opZTotOprGior),
    CORVANE_BIND(opZTotFinPer),
    CORVANE_BIND(opZTotOrePer),
    CORVANE_BIND(opZTotOprPer),
    CORVANE_BIND(opZFiscMem),
    CORVANE_BIND(PortOpen),
    CORVANE_BIND(PortClose),
    CORVANE_BIND(PortIsOpen),
};
#undef CORVANE_BIND

// Properties that are not result registers: their getters and setters.
Variant GetSettings(CorvaneControl& c, std::span<const Variant>) {
  return Variant(c.Settings());
}
void PutSettings(CorvaneControl& c, const Variant& v) {
  // Relies on the value having been converted to a string, the type kProperties gives for
  // Settings; the other setters rely on their entries likewise.
  c.SetSettings(v.GetString());
}
Variant GetCOMPort(CorvaneControl& c, std::span<const Variant>) {
  return Variant(c.COMPort());
}
void PutCOMPort(CorvaneControl& c, const Variant& v) {
  c.SetCOMPort(v.GetInteger());
}
Variant GetEuroSettings(CorvaneControl& c, std::span<const Variant>) {
  return Variant(c.EuroSettings());
}
void PutEuroSettings(CorvaneControl& c, const Variant& v) {
  c.SetEuroSettings(v.GetLong());
}
Variant GetLastDate(CorvaneControl& c, std::span<const Variant>) {
  // Wrapped in DateValue to make the Variant a date, matching the kDate entry in kProperties.
  return Variant(DateValue{c.LastDate()});
}
// The library's own version record, set once in the build.
Variant GetMajor(CorvaneControl&, std::span<const Variant>) {
  // The cast selects the 16-bit form that the property is listed with, kInteger.
  return Variant(static_cast<std::int16_t>(CORVANE_VERSION_MAJOR));
}
Variant GetMinor(CorvaneControl&, std::span<const Variant>) {
  return Variant(static_cast<std::int16_t>(CORVANE_VERSION_MINOR));
}
Variant GetRevision(CorvaneControl&, std::span<const Variant>) {
  return Variant(static_cast<std::int16_t>(CORVANE_VERSION_REVISION));
}

// A null `put` marks a property that can only be read; it is copied into the binding as it is.
struct PropertyEntry {
  std::string_view name;
  Variant (*get)(CorvaneControl&, std::span<const Variant>);
  void (*put)(CorvaneControl&, const Variant&);
  VarType type;
};

// Each `type` is written by hand and must match both what the getter returns and what the setter
// reads, since the compiler does not compare them.
const PropertyEntry kProperties[] = {
    {"Settings", &GetSettings, &PutSettings, VarType::kString},
    {"COMPort", &GetCOMPort, &PutCOMPort, VarType::kInteger},
    {"EuroSettings", &GetEuroSettings, &PutEuroSettings, VarType::kLong},
    {"LastDate", &GetLastDate, nullptr, VarType::kDate},
    {"Major", &GetMajor, nullptr, VarType::kInteger},
    {"Minor", &GetMinor, nullptr, VarType::kInteger},
    {"Revision", &GetRevision, nullptr, VarType::kInteger},
};

VarType RegisterVarType(RegType type) {
  // Without a default case, compilers that warn about unhandled enumerators can point out a new
  // RegType here.
  switch (type) {
    case RegType::kInteger:
      return VarType::kInteger;
    case RegType::kLong:
      return VarType::kLong;
    case RegType::kSingle:
      return VarType::kSingle;
    case RegType::kDouble:
      return VarType::kDouble;
    case RegType::kCurrency:
      return VarType::kCurrency;
    case RegType::kString:
      return VarType::kString;
    case RegType::kDate:
      return VarType::kDate;
  }
  return VarType::kEmpty;
}

// Follows the interface's member order, whatever the order of the tables above. Comparing every
// name costs little, as ControlBindings runs this once.
std::vector<MemberBinding> BuildBindings() {
  std::vector<MemberBinding> out;
  for (const MemberInfo& m : CorvaneControlInterface().members) {
    MemberBinding b;
    // Points into the interface's own member list, which must stay in place as long as the
    // bindings are used.
    b.member = &m;
    for (const MethodEntry& e : kMethods) {
      if (e.name == m.name) {
        b.call = e.call;
        b.arg_types = e.arg_types();
        b.result_type = e.result_type;
      }
    }
    // Runs after the methods, so a name found in both tables would end up with the property's call
    // and result type.
    for (const PropertyEntry& p : kProperties) {
      if (p.name == m.name) {
        b.call = p.get;
        b.put = p.put;
        b.result_type = p.type;
      }
    }
    // Registers come last, only for names still without a call. LastDate already has its getter by
    // now and so gets no `reg`.
    if (b.call == nullptr) {
      if (const RegisterInfo* info = FindRegister(m.name)) {
        b.reg = info->reg;
        b.result_type = RegisterVarType(info->type);
      }
    }
    // Added even when nothing was found, which keeps one binding per member, in step with the
    // interface.
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace

std::span<const MemberBinding> ControlBindings() {
  // Built on the first call, and by one thread only if several arrive together. The vector is not
  // changed afterwards, so spans and pointers into it stay valid until the program's static
  // objects are destroyed.
  static const std::vector<MemberBinding> bindings = BuildBindings();
  return bindings;
}

// Returns null for an unknown id. A non-null result may still have neither `call` nor `reg`, so
// callers must check before using it.
const MemberBinding* FindBinding(DispId dispid) {
  for (const MemberBinding& b : ControlBindings()) {
    if (b.member->dispid == dispid) return &b;
  }
  return nullptr;
}

Variant RegisterValue(const CorvaneControl& control, Reg reg) {
  // The date is taken from the control's own getter, not from LastValues, as the LastDate property
  // does, so both routes give the same value.
  if (reg == Reg::LastDate) return Variant(DateValue{control.LastDate()});
  return std::visit(
      [](const auto& v) -> Variant {
        using T = std::decay_t<decltype(v)>;
        // A register holding no value comes back as an empty Variant, not as zero or an empty
        // string. For the rest, the stored C++ type selects the Variant's type.
        if constexpr (std::is_same_v<T, std::monostate>) {
          return Variant();
        } else {
          return Variant(v);
        }
      },
      control.LastValues().Get(reg));
}

}  // namespace corvane::automation
