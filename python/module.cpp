// corvane._corvane: the extension module under the `corvane` Python package. It wraps the
// installed C++ interface corvane::Control and the receipt layer on it (<corvane/receipt.h>).
// The command methods and register properties are written from the tables
// (control_bindings.inc, by corvane_write_python); this file holds what they share:
//
// - A command method is a plain fast-call method of the class (METH_FASTCALL | METH_KEYWORDS)
//   and a register a getter descriptor, not a pybind11 function: a call through Python should
//   cost little more than the same call from C++, and pybind11's general dispatcher (argument
//   tuples, a copy of the keywords, a type lookup for self) cost more than the binding itself.
//   The arguments bind as a def's would (positional or by name, `check` by name only, the
//   same TypeErrors); the rest of the module uses pybind11.
// - Arguments are converted and checked before the GIL is released and before anything is sent:
//   integers are ints (not bools, not floats) within their parameter's width, amounts are
//   decimal.Decimal or int (never float) exact in the currency's smallest unit, texts are str.
// - While a command waits for the printer the GIL is released, so other Python threads run.
// - A control is used by one thread at a time: a second thread that calls it while a command
//   waits gets corvane.BusyError at once instead of racing the first.
// - A failed command raises the corvane.Error subclass of its result code (check=False returns
//   the code instead); the exceptions are defined in corvane/errors.py.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <corvane/control.h>
#include <corvane/operator_messages.h>
#include <corvane/receipt.h>

namespace py = pybind11;

namespace corvane::python {
namespace {

// The module corvane.errors, imported when the extension is.
py::module_& Errors() {
  static py::module_* errors = nullptr;
  if (errors == nullptr) errors = new py::module_(py::module_::import("corvane.errors"));
  return *errors;
}

[[noreturn]] void Raise(const char* type, const std::string& message) {
  PyErr_SetObject(Errors().attr(type).ptr(), py::str(message).ptr());
  throw py::error_already_set();
}

// decimal.Decimal, imported once.
PyObject* DecimalType() {
  static py::object* decimal = nullptr;
  if (decimal == nullptr) {
    decimal = new py::object(py::module_::import("decimal").attr("Decimal"));
  }
  return decimal->ptr();
}

py::object DecimalOf(std::string_view text) {
  const auto str = py::reinterpret_steal<py::object>(
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!str) throw py::error_already_set();
  auto decimal = py::reinterpret_steal<py::object>(PyObject_CallOneArg(DecimalType(), str.ptr()));
  if (!decimal) throw py::error_already_set();
  return decimal;
}

bool IsDecimal(const py::handle& value) {
  const int is = PyObject_IsInstance(value.ptr(), DecimalType());
  if (is < 0) throw py::error_already_set();
  return is == 1;
}

std::string TypeName(const py::handle& value) {
  return py::str(py::type::of(value).attr("__name__"));
}

// An integer argument within the range of T; bools and floats are refused as the wrong type.
template <typename T>
T ArgInteger(const py::handle& value, std::string_view name) {
  if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr())) {
    Raise("ArgumentTypeError", std::string(name) + ": an int is needed, not " + TypeName(value));
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || !std::in_range<T>(v)) {
    Raise("ArgumentError", std::string(name) + ": " + std::string(py::str(value)) +
                               " is out of the parameter's range");
  }
  return static_cast<T>(v);
}

// A real number: int, float or Decimal, finite.
double ArgReal(const py::handle& value, std::string_view name) {
  if (PyBool_Check(value.ptr()) ||
      !(PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()) || IsDecimal(value))) {
    Raise("ArgumentTypeError",
          std::string(name) + ": a number (int, float, Decimal) is needed, not " + TypeName(value));
  }
  const double v = py::float_(py::reinterpret_borrow<py::object>(value));
  if (!std::isfinite(v)) Raise("ArgumentError", std::string(name) + ": not a finite number");
  return v;
}

// The decimals a Decimal's plain text has after its point, trailing zeros left out.
int SignificantDecimals(const std::string& text) {
  const auto point = text.find('.');
  if (point == std::string::npos) return 0;
  auto end = text.find_last_not_of('0');
  if (end == std::string::npos || end <= point) return 0;
  return static_cast<int>(end - point);
}

// The UTF-8 of a str (made by a call that may have failed); text that cannot be UTF-8 (a lone
// surrogate) is refused as a bad argument named `name`.
std::string Utf8(const py::object& str, std::string_view name) {
  if (!str) throw py::error_already_set();
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
  if (utf8 == nullptr) {
    PyErr_Clear();
    Raise("ArgumentError", std::string(name) + ": not valid Unicode text");
  }
  return {utf8, static_cast<std::size_t>(size)};
}

// An amount argument as plain decimal text ("1.20", "7", "-0.05"): a Decimal or an int, finite;
// `name` names it in the error.
std::string AmountText(const py::handle& value, const std::string& name) {
  if (PyBool_Check(value.ptr())) {
    Raise("ArgumentTypeError", name + ": an amount is a decimal.Decimal or an int, not bool");
  }
  if (PyLong_Check(value.ptr())) return py::str(value);
  if (!IsDecimal(value)) {
    Raise("ArgumentTypeError", name + ": an amount is a decimal.Decimal or an int, not " +
                                   TypeName(value) +
                                   (PyFloat_Check(value.ptr()) ? " (a float is not exact)" : ""));
  }
  // A Decimal's own text is plain ("1.20", "-7") unless it has an exponent or is not finite;
  // only then is it formatted as fixed-point (and always for a subclass, whose str may differ).
  std::string text;
  if (Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(DecimalType())) {
    text = Utf8(py::reinterpret_steal<py::object>(PyObject_Str(value.ptr())), name);
    if (text.find_first_not_of("-.0123456789") == std::string::npos) return text;
  }
  static py::object* format = nullptr;
  if (format == nullptr) format = new py::object(py::module_::import("builtins").attr("format"));
  text = py::str((*format)(value, "f"));
  // NaN, sNaN and Infinity are the only texts with letters.
  if (text.find_first_of("nNI") != std::string::npos) {
    Raise("ArgumentError", name + ": not a finite amount");
  }
  return text;
}

std::string_view ProbeName(PortProbe probe) {
  switch (probe) {
    case PortProbe::kNotProbed:
      return "not-probed";
    case PortProbe::kAnswered:
      return "answered";
    case PortProbe::kSilent:
      return "silent";
    case PortProbe::kUnreadable:
      return "unreadable";
  }
  return "";
}

// Automation dates are days since 30 December 1899; the printer's dates have no time zone.
py::object DateOut(AutomationDate date) {
  const py::module_ dt = py::module_::import("datetime");
  const py::object epoch = dt.attr("datetime")(1899, 12, 30);
  const long long seconds = std::llround(date * 86400.0);
  return epoch + dt.attr("timedelta")(py::arg("seconds") = seconds);
}

class PyControl;

// Holds a control for one thread's use; the FPError callback, running inside a command on the
// thread that holds it, may read the control.
class Use {
 public:
  Use(std::mutex& busy, std::atomic<std::thread::id>& owner) : busy_(busy), owner_(owner) {
    if (busy_.try_lock()) {
      owner_.store(std::this_thread::get_id());
      locked_ = true;
    } else if (owner_.load() != std::this_thread::get_id()) {
      Raise("BusyError", "the control is in use by another thread, which waits for the printer");
    }
  }
  ~Use() {
    if (locked_) {
      owner_.store(std::thread::id());
      busy_.unlock();
    }
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  std::mutex& busy_;
  std::atomic<std::thread::id>& owner_;
  bool locked_ = false;
};

class PyControl {
 public:
  PyControl() {
    control_.SetFPErrorHandler([this](std::int16_t& level, std::int32_t& code) {
      py::gil_scoped_acquire gil;
      // A callback that replaces itself while it runs stays alive until it returns.
      const py::object callback = on_error;
      if (callback.is_none()) return;
      try {
        callback(level, code);
      } catch (py::error_already_set& e) {
        e.discard_as_unraisable("corvane: the FPError callback");
      }
    });
  }
  ~PyControl() {
    // Closing the port may wait for the line; no Python runs meanwhile.
    py::gil_scoped_release nogil;
    control_.PortClose();
  }
  PyControl(const PyControl&) = delete;
  PyControl& operator=(const PyControl&) = delete;

  // Runs a command without the GIL and turns a failure into its exception.
  template <typename F>
  std::int16_t Command(bool check, F&& call) {
    std::int16_t result = 0;
    std::int32_t eerr = 0;
    {
      Use use(busy_, owner_);
      {
        py::gil_scoped_release nogil;
        result = call(control_);
      }
      if (result == EERR) eerr = control_.LastEERR();
    }
    if (check && result != OP_OK) RaiseResult(result, eerr);
    return result;
  }

  // Anything else that may wait for the line (PortOpen, PrinterAnswers, the receipt layer).
  template <typename F>
  auto Blocking(F&& call) {
    Use use(busy_, owner_);
    py::gil_scoped_release nogil;
    return call(control_);
  }

  // A read of the control's state, refused while another thread's command waits.
  template <typename F>
  auto Read(F&& read) {
    Use use(busy_, owner_);
    return read(static_cast<const Control&>(control_));
  }

  template <typename F>
  auto Write(F&& write) {
    Use use(busy_, owner_);
    return write(control_);
  }

  // An amount register in the currency's unit, with its decimals: Decimal("7.50").
  py::object AmountOut(Currency amount) const {
    return DecimalOf(amount.ToString(control_.AmountDecimals()));
  }

  // An amount argument: a Decimal or an int, exact in the currency's smallest unit.
  AmountArg Amount(const py::handle& value, std::string_view name) const {
    const std::string text = AmountText(value, std::string(name));
    const int decimals = control_.AmountDecimals();
    if (SignificantDecimals(text) > decimals) {
      Raise("ArgumentError", std::string(name) + ": " + text + " has more decimals than the " +
                                 std::to_string(decimals) + " of the currency");
    }
    const auto amount = Currency::Parse(text);
    if (!amount) Raise("ArgumentError", std::string(name) + ": " + text + " is out of range");
    return *amount;
  }

  [[noreturn]] void RaiseResult(std::int16_t result, std::int32_t eerr) const {
    const std::string text = control_.GetLastErrorDescription(result, result == EERR ? eerr : 0);
    Errors().attr("_raise_result")(result, eerr, text);
    throw std::logic_error("corvane.errors._raise_result returned");
  }

  Control& control() { return control_; }
  // Called as on_error(level, code) on every FPError; None for none.
  py::object on_error = py::none();

 private:
  std::mutex busy_;
  std::atomic<std::thread::id> owner_;
  Control control_;
};

std::int16_t ArgInt16(PyControl&, const py::handle& value, std::string_view name) {
  return ArgInteger<std::int16_t>(value, name);
}
std::int32_t ArgInt32(PyControl&, const py::handle& value, std::string_view name) {
  return ArgInteger<std::int32_t>(value, name);
}
float ArgSingle(PyControl&, const py::handle& value, std::string_view name) {
  const double v = ArgReal(value, name);
  if (std::fabs(v) > 3.4e38) Raise("ArgumentError", std::string(name) + ": out of range");
  return static_cast<float>(v);
}
double ArgDouble(PyControl&, const py::handle& value, std::string_view name) {
  return ArgReal(value, name);
}
AmountArg ArgAmount(PyControl& s, const py::handle& value, std::string_view name) {
  return s.Amount(value, name);
}
std::string ArgText(PyControl&, const py::handle& value, std::string_view name) {
  if (!PyUnicode_Check(value.ptr())) {
    Raise("ArgumentTypeError", std::string(name) + ": a str is needed, not " + TypeName(value));
  }
  return Utf8(py::reinterpret_borrow<py::object>(value), name);
}

using ControlClass = py::class_<PyControl>;

// The current C++ exception as the Python error a pybind11 function would raise: a Python error
// as it is, then this module's translators (corvane.LineError ...), then pybind11's own.
PyObject* RaiseCurrent() noexcept {
  try {
    throw;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const py::builtin_exception& e) {
    e.set_error();
  } catch (...) {
    if (!py::detail::apply_exception_translators(
            py::detail::get_local_internals().registered_exception_translators) &&
        !py::detail::apply_exception_translators(
            py::detail::get_internals().registered_exception_translators)) {
      PyErr_SetString(PyExc_SystemError, "corvane: an exception escaped the translators");
    }
  }
  return nullptr;
}

// The PyControl of a corvane.Control (or of a Python subclass of it); a method descriptor calls
// its function only with an instance of the class.
PyControl& Self(PyObject* self) {
  const auto vh = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
  if (!vh.holder_constructed() || vh.value_ptr() == nullptr) {
    throw py::type_error("corvane.Control: __init__ was not called");
  }
  return *vh.value_ptr<PyControl>();
}

// How a command method takes its arguments: the parameters' names in order (interned, so that a
// keyword usually matches by identity) and the Python value of each optional one's default (none
// for a required one).
struct MethodShape {
  MethodShape() = default;
  MethodShape(const char* method, std::initializer_list<const char*> names,
              std::initializer_list<py::object> defaults)
      : method(method) {
    for (const char* n : names)
      params.push_back(py::reinterpret_steal<py::object>(PyUnicode_InternFromString(n)));
    for (const py::object& d : defaults) this->defaults.push_back(d);
  }
  const char* method = "";
  std::vector<py::object> params;
  std::vector<py::object> defaults;
};

// A parameter's default as a Python value.
py::object PyValue(py::object value) {
  return value;
}
template <typename T>
py::object PyValue(T value) {
  return py::cast(value);
}

[[noreturn]] void ArgumentsError(const MethodShape& shape, const std::string& what) {
  PyErr_Format(PyExc_TypeError, "%s() %s", shape.method, what.c_str());
  throw py::error_already_set();
}

// Binds a fast call's arguments to the parameters' slots (a default where an optional one was not
// given) and reads the keyword-only `check`, refusing what a def would refuse.
void BindArguments(const MethodShape& shape, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, PyObject** slots, bool& check) {
  const std::size_t count = shape.params.size();
  if (static_cast<std::size_t>(nargs) > count) {
    ArgumentsError(shape, "takes at most " + std::to_string(count) + " positional arguments (" +
                              std::to_string(nargs) + " given)");
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  static PyObject* const check_name = PyUnicode_InternFromString("check");
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* const key = PyTuple_GET_ITEM(kwnames, k);
    PyObject* const value = args[nargs + k];
    std::size_t i = 0;
    while (i < count && shape.params[i].ptr() != key) ++i;
    if (i == count) {
      i = 0;
      while (i < count && PyUnicode_Compare(shape.params[i].ptr(), key) != 0) ++i;
    }
    if (i == count) {
      if (key == check_name || PyUnicode_Compare(key, check_name) == 0) {
        const int truth = PyBool_Check(value) ? (value == Py_True) : PyObject_IsTrue(value);
        if (truth < 0) throw py::error_already_set();
        check = truth == 1;
        continue;
      }
      ArgumentsError(shape,
                     "got an unexpected keyword argument '" + std::string(py::str(key)) + "'");
    }
    if (slots[i] != nullptr) {
      ArgumentsError(shape, "got multiple values for argument '" + std::string(py::str(key)) + "'");
    }
    slots[i] = value;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (slots[i] != nullptr) continue;
    if (!shape.defaults[i]) {
      ArgumentsError(shape,
                     "missing required argument '" + std::string(py::str(shape.params[i])) + "'");
    }
    slots[i] = shape.defaults[i].ptr();
  }
}

// A command method: its arguments bound, then `body` converts them and runs the command.
template <std::size_t N, typename F>
PyObject* CallCommand(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      const MethodShape& shape, F&& body) noexcept {
  try {
    PyControl& s = Self(self);
    std::array<PyObject*, N + 1> slots{};
    bool check = true;
    BindArguments(shape, args, nargs, kwnames, slots.data(), check);
    return PyLong_FromLong(body(s, slots.data(), check));
  } catch (...) {
    return RaiseCurrent();
  }
}

// A register's getter: its value as Python reads it, refused while another thread's command
// waits.
template <typename F>
PyObject* ReadRegister(PyObject* self, F&& read) noexcept {
  try {
    PyControl& s = Self(self);
    return s.Read([&](const Control& c) { return read(s, c); }).release().ptr();
  } catch (...) {
    return RaiseCurrent();
  }
}

// A fast-call function as the method table stores it.
PyCFunction FastCall(PyObject* (*function)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)) {
  // The method table's one pointer type stands for every calling convention (METH_FASTCALL |
  // METH_KEYWORDS says which); the cast through a function without arguments is how CPython's
  // own modules write it.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

#include "control_bindings.inc"

void DefineCommands(ControlClass& cls) {
  DescribeCommands();
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  for (PyMethodDef* def = command_methods; def->ml_name != nullptr; ++def) {
    auto method = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, def));
    if (!method) throw py::error_already_set();
    cls.attr(def->ml_name) = method;
  }
  for (PyGetSetDef* get = register_properties; get->name != nullptr; ++get) {
    auto property = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, get));
    if (!property) throw py::error_already_set();
    cls.attr(get->name) = property;
  }
}

// --- The receipt layer: documents in as mappings, outcomes out as dicts (corvane/receipt.py
// turns them into and out of dataclasses) ---

template <typename T>
T Field(const py::handle& map, const char* key, std::string_view where) {
  const py::object value = map[key];
  const std::string name = std::string(where) + "." + key;
  if constexpr (std::is_same_v<T, std::int16_t>) {
    return ArgInteger<std::int16_t>(value, name);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return ArgInteger<std::int32_t>(value, name);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return ArgInteger<std::int64_t>(value, name);
  } else if constexpr (std::is_same_v<T, double>) {
    return ArgReal(value, name);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!PyBool_Check(value.ptr())) Raise("ArgumentTypeError", name + ": a bool is needed");
    return value.cast<bool>();
  } else {
    if (!PyUnicode_Check(value.ptr())) Raise("ArgumentTypeError", name + ": a str is needed");
    return value.cast<std::string>();
  }
}

// An amount of a document, exact to the four decimals the layer counts; the layer's own check
// (CheckReceipt) holds it to the printer's field.
Currency DocAmount(const py::handle& map, const char* key, std::string_view where) {
  const py::object value = map[key];
  const std::string name = std::string(where) + "." + key;
  const std::string text = AmountText(value, name);
  const auto amount = Currency::Parse(text);
  if (!amount || SignificantDecimals(text) > 4) {
    Raise("ArgumentError", name + ": " + text + " is not an amount of at most four decimals");
  }
  return *amount;
}

template <typename E>
E KindOf(const py::handle& map, std::string_view where,
         std::initializer_list<std::pair<std::string_view, E>> kinds) {
  const std::string kind = Field<std::string>(map, "kind", where);
  for (const auto& [name, value] : kinds) {
    if (name == kind) return value;
  }
  Raise("ArgumentError", std::string(where) + ".kind: unknown kind \"" + kind + "\"");
}

std::vector<std::string> Texts(const py::handle& map, const char* key, std::string_view where) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (const py::handle line : map[key]) {
    const std::string name = std::string(where) + "." + key + "[" + std::to_string(i++) + "]";
    if (!PyUnicode_Check(line.ptr())) Raise("ArgumentTypeError", name + ": a str is needed");
    out.push_back(line.cast<std::string>());
  }
  return out;
}

receipts::Receipt ReceiptFrom(const py::handle& doc) {
  using namespace receipts;
  Receipt r;
  r.operator_number = Field<std::int16_t>(doc, "operator_number", "receipt");
  r.display_text = Field<std::string>(doc, "display_text", "receipt");
  r.open_drawer = Field<bool>(doc, "open_drawer", "receipt");
  r.trailer_lines = Texts(doc, "trailer_lines", "receipt");
  std::size_t i = 0;
  for (const py::handle it : doc["items"]) {
    const std::string where = "items[" + std::to_string(i++) + "]";
    Item item;
    item.kind = KindOf<Item::Kind>(it, where,
                                   {{"sale", Item::Kind::kSale},
                                    {"return", Item::Kind::kReturn},
                                    {"void", Item::Kind::kVoid}});
    item.department = Field<std::int16_t>(it, "department", where);
    item.description = Field<std::string>(it, "description", where);
    item.price = DocAmount(it, "price", where);
    item.quantity = Field<double>(it, "quantity", where);
    item.product_code = Field<std::string>(it, "product_code", where);
    item.percent = static_cast<float>(Field<double>(it, "percent", where));
    item.descriptions = Texts(it, "descriptions", where);
    r.items.push_back(std::move(item));
  }
  i = 0;
  for (const py::handle a : doc["adjustments"]) {
    const std::string where = "adjustments[" + std::to_string(i++) + "]";
    SubtotalAdjustment adj;
    adj.kind = KindOf<SubtotalAdjustment::Kind>(
        a, where,
        {{"discount", SubtotalAdjustment::Kind::kDiscount},
         {"percent-surcharge", SubtotalAdjustment::Kind::kPercentSurcharge},
         {"percent-discount", SubtotalAdjustment::Kind::kPercentDiscount}});
    adj.amount = DocAmount(a, "amount", where);
    adj.percent = static_cast<float>(Field<double>(a, "percent", where));
    r.adjustments.push_back(adj);
  }
  i = 0;
  for (const py::handle p : doc["payments"]) {
    const std::string where = "payments[" + std::to_string(i++) + "]";
    Payment pay;
    pay.kind = KindOf<Payment::Kind>(p, where,
                                     {{"cash", Payment::Kind::kCash},
                                      {"cheque", Payment::Kind::kCheque},
                                      {"card", Payment::Kind::kCard},
                                      {"ticket", Payment::Kind::kTicket},
                                      {"currency", Payment::Kind::kCurrency}});
    pay.amount = DocAmount(p, "amount", where);
    pay.number = Field<std::int16_t>(p, "number", where);
    r.payments.push_back(pay);
  }
  return r;
}

constexpr std::pair<std::string_view, receipts::Progress::Phase> kPhases[] = {
    {"not-started", receipts::Progress::Phase::kNotStarted},
    {"open", receipts::Progress::Phase::kOpen},
    {"paying", receipts::Progress::Phase::kPaying},
    {"closed", receipts::Progress::Phase::kClosed},
    {"voided", receipts::Progress::Phase::kVoided},
};

receipts::Progress ProgressFrom(const py::handle& map) {
  receipts::Progress p;
  const std::string phase = Field<std::string>(map, "phase", "progress");
  bool known = false;
  for (const auto& [name, value] : kPhases) {
    if (name == phase) p.phase = value, known = true;
  }
  if (!known) Raise("ArgumentError", "progress.phase: unknown phase \"" + phase + "\"");
  const auto step = Field<std::int64_t>(map, "next_step", "progress");
  if (step < 0) Raise("ArgumentError", "progress.next_step: below 0");
  p.next_step = static_cast<std::size_t>(step);
  p.in_flight = Field<bool>(map, "in_flight", "progress");
  p.sends = Field<std::int32_t>(map, "sends", "progress");
  p.subtotal = Field<std::int64_t>(map, "subtotal", "progress");
  p.due = Field<std::int64_t>(map, "due", "progress");
  p.last_sale = Field<std::int64_t>(map, "last_sale", "progress");
  p.total = Field<std::int64_t>(map, "total", "progress");
  p.waiting_on = Field<std::int32_t>(map, "waiting_on", "progress");
  return p;
}

py::dict ProgressOut(const receipts::Progress& p) {
  py::dict d;
  for (const auto& [name, value] : kPhases) {
    if (value == p.phase) d["phase"] = std::string(name);
  }
  d["next_step"] = p.next_step;
  d["in_flight"] = p.in_flight;
  d["sends"] = p.sends;
  d["subtotal"] = p.subtotal;
  d["due"] = p.due;
  d["last_sale"] = p.last_sale;
  d["total"] = p.total;
  d["waiting_on"] = p.waiting_on;
  return d;
}

std::string_view StatusName(receipts::ReceiptOutcome::Status status) {
  using S = receipts::ReceiptOutcome::Status;
  switch (status) {
    case S::kPrinted:
      return "printed";
    case S::kRefused:
      return "refused";
    case S::kVoided:
      return "voided";
    case S::kNeedsAttention:
      return "needs-attention";
    case S::kWaitingForPrinter:
      return "waiting-for-printer";
  }
  return "";
}

py::dict OutcomeOut(const PyControl& s, const receipts::ReceiptOutcome& o) {
  py::dict d;
  d["status"] = std::string(StatusName(o.status));
  d["message"] = o.message;
  d["result"] = o.result;
  d["printer_error"] = o.printer_error;
  d["receipt_number"] = o.receipt_number ? py::cast(*o.receipt_number) : py::none();
  d["total"] = s.AmountOut(o.total);
  d["change"] = s.AmountOut(o.change);
  d["voided_leftover"] = o.voided_leftover;
  d["line_failed"] = o.line_failed;
  d["drawer_opened"] = o.drawer_opened;
  d["drawer_problem"] = o.drawer_problem;
  py::list recs;
  for (const auto& r : o.reconciliations) {
    py::dict rd;
    rd["step"] = r.step;
    rd["command"] = r.command;
    rd["cause"] = r.cause;
    rd["finding"] = r.finding;
    rd["action"] = r.action;
    recs.append(rd);
  }
  d["reconciliations"] = recs;
  d["progress"] = ProgressOut(o.progress);
  d["printer_text"] = o.printer_text;
  d["remedy"] = o.remedy;
  d["remedy_en"] = o.remedy_en;
  d["lines_booked"] = o.lines_booked;
  d["action"] = o.action;
  d["action_en"] = o.action_en;
  return d;
}

// Runs, resumes or abandons a receipt without the GIL; the callbacks take it back while they run.
py::dict RunReceipt(PyControl& s, const py::handle& doc, const py::object& progress,
                    const std::string& mode, const py::object& on_progress,
                    const py::object& on_command, bool printer_known_idle) {
  const receipts::Receipt receipt = ReceiptFrom(doc);
  std::optional<receipts::Progress> from;
  if (!progress.is_none()) from = ProgressFrom(progress);
  if (mode != "run" && !from) Raise("ArgumentError", mode + " needs the run's progress");
  if (mode != "run" && mode != "resume" && mode != "abandon") {
    Raise("ArgumentError", "unknown mode \"" + mode + "\"");
  }
  receipts::RunOptions options;
  options.printer_known_idle = printer_known_idle;
  // A callback's exception cannot cross the layer: it is reported as unraisable, the run goes on.
  if (!on_progress.is_none()) {
    options.on_progress = [&on_progress](const receipts::Progress& p) {
      py::gil_scoped_acquire gil;
      try {
        on_progress(ProgressOut(p));
      } catch (py::error_already_set& e) {
        e.discard_as_unraisable("corvane: the receipt's on_progress callback");
      }
    };
  }
  if (!on_command.is_none()) {
    options.on_command = [&on_command](const std::string& line) {
      py::gil_scoped_acquire gil;
      try {
        on_command(line);
      } catch (py::error_already_set& e) {
        e.discard_as_unraisable("corvane: the receipt's on_command callback");
      }
    };
  }
  const receipts::ReceiptOutcome outcome = s.Blocking([&](Control& c) {
    if (mode == "resume") return receipts::ResumeReceipt(c, receipt, *from, options);
    if (mode == "abandon") return receipts::AbandonReceipt(c, receipt, *from, options);
    return receipts::RunReceipt(c, receipt, options);
  });
  return OutcomeOut(s, outcome);
}

// The operator's texts of a result code (and of the printer's error code for EERR).
py::dict ErrorTexts(std::int16_t result, std::int32_t code) {
  const OperatorMessage* m = result == EERR ? PrinterErrorMessage(code) : ResultCodeMessage(result);
  py::dict d;
  d["message"] = m ? std::string(m->text) : std::string();
  d["remedy"] = m ? std::string(m->remedy) : std::string();
  d["message_en"] = m ? std::string(m->text_en) : std::string();
  d["remedy_en"] = m ? std::string(m->remedy_en) : std::string();
  return d;
}

}  // namespace
}  // namespace corvane::python

PYBIND11_MODULE(_corvane, m) {
  using namespace corvane;
  using namespace corvane::python;
  py::options options;
  options.disable_function_signatures();
  m.doc() = "The extension module of the corvane package: corvane.Control and the receipt layer.";

  Errors();  // the exceptions must be there before the first call
  // pybind11 takes a translator of this very signature, by value.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const SerialLineError& e) {
      const py::object err = Errors().attr("LineError")(e.what());
      err.attr("os_error") = e.os_error();
      PyErr_SetObject(Errors().attr("LineError").ptr(), err.ptr());
    } catch (const CorvaneError& e) {
      const char* type = "Error";
      switch (e.kind()) {
        case ErrorKind::kTypeMismatch:
        case ErrorKind::kOverflow:
        case ErrorKind::kBadSettings:
          type = "ArgumentError";
          break;
        case ErrorKind::kSerialLine:
          type = "LineError";
          break;
        case ErrorKind::kBusy:
          type = "BusyError";
          break;
      }
      PyErr_SetObject(Errors().attr(type).ptr(), py::str(e.what()).ptr());
    }
  });

  m.attr("EPS_EUROSETTINGS_UNKNOWN") = static_cast<int>(EPS_EUROSETTINGS_UNKNOWN);
  m.attr("EPS_EUROSETTINGS_LIRE") = static_cast<int>(EPS_EUROSETTINGS_LIRE);
  m.attr("EPS_EUROSETTINGS_EURO") = static_cast<int>(EPS_EUROSETTINGS_EURO);

  ControlClass cls(m, "Control",
                   "A fiscal printer on a serial line: one method per printer command, one "
                   "read-only property per result register (see help(corvane.Control)).");
  cls.def(
      py::init([](const py::object& device, const py::object& settings, const py::object& com_port,
                  const py::object& euro_settings, const py::object& on_error) {
        auto c = std::make_unique<PyControl>();
        if (!device.is_none()) c->control().SetDevicePath(ArgText(*c, device, "device"));
        if (!settings.is_none()) c->control().SetSettings(ArgText(*c, settings, "settings"));
        if (!com_port.is_none()) c->control().SetCOMPort(ArgInt16(*c, com_port, "com_port"));
        c->control().SetEuroSettings(ArgInt32(*c, euro_settings, "euro_settings"));
        c->on_error = on_error;
        return c;
      }),
      py::arg("device") = py::none(), py::kw_only(), py::arg("settings") = py::none(),
      py::arg("com_port") = py::none(), py::arg("euro_settings") = 0,
      py::arg("on_error") = py::none(),
      "Control(device=None, *, settings=None, com_port=None, euro_settings=0, "
      "on_error=None)\n\nA control on `device` (or on port number `com_port`), line "
      "`settings` such as \"9600,n,8,1\", the currency EPS_EUROSETTINGS_EURO or "
      "EPS_EUROSETTINGS_LIRE (every command is refused until it is set), and on_error(level, "
      "code) called on every FPError. The port opens with PortOpen() or `with`.");
  cls.def_property(
      "DevicePath",
      [](PyControl& s) { return s.Read([](const Control& c) { return c.DevicePath(); }); },
      [](PyControl& s, const py::object& v) {
        const std::string path = ArgText(s, v, "DevicePath");
        s.Write([&](Control& c) { c.SetDevicePath(path); });
      },
      "The device to open, e.g. \"/dev/ttyUSB0\"; it takes the place of COMPort.");
  cls.def_property(
      "COMPort", [](PyControl& s) { return s.Read([](const Control& c) { return c.COMPort(); }); },
      [](PyControl& s, const py::object& v) {
        const auto port = ArgInt16(s, v, "COMPort");
        s.Write([&](Control& c) { c.SetCOMPort(port); });
      },
      "The serial port number used when no DevicePath is set.");
  cls.def_property(
      "Settings",
      [](PyControl& s) { return s.Read([](const Control& c) { return c.Settings(); }); },
      [](PyControl& s, const py::object& v) {
        const std::string settings = ArgText(s, v, "Settings");
        s.Write([&](Control& c) { c.SetSettings(settings); });
      },
      "The line settings, \"baud,parity,data bits,stop bits\".");
  cls.def_property(
      "EuroSettings",
      [](PyControl& s) { return s.Read([](const Control& c) { return c.EuroSettings(); }); },
      [](PyControl& s, const py::object& v) {
        const auto mode = ArgInt32(s, v, "EuroSettings");
        s.Write([&](Control& c) { c.SetEuroSettings(mode); });
      },
      "The printer's currency: EPS_EUROSETTINGS_EURO (2) or EPS_EUROSETTINGS_LIRE (1).");
  cls.def_property(
      "on_error", [](PyControl& s) { return s.on_error; },
      [](PyControl& s, const py::object& v) { s.on_error = v; },
      "Called as on_error(level, code) on every FPError, inside the failing command.");
  cls.def_property_readonly(
      "PortIsOpen",
      [](PyControl& s) { return s.Read([](const Control& c) { return c.PortIsOpen(); }); },
      "Whether the port is open.");
  cls.def_property_readonly(
      "LastPortProbe",
      [](PyControl& s) {
        return std::string(ProbeName(s.Read([](const Control& c) { return c.LastPortProbe(); })));
      },
      "What the last PortOpen's probe found: \"answered\", \"silent\", \"unreadable\" or "
      "\"not-probed\".");
  cls.def_property_readonly(
      "AmountDecimals",
      [](PyControl& s) { return s.Read([](const Control& c) { return c.AmountDecimals(); }); },
      "The decimals of the currency: 2 in Euro mode, 0 in Lire mode.");
  cls.def_property_readonly(
      "PendingCommand",
      [](PyControl& s) { return s.Read([](const Control& c) { return c.PendingCommand(); }); },
      "The payload of the last request, opcode and fields, as written to the printer.");
  cls.def(
      "PortOpen", [](PyControl& s) { s.Blocking([](Control& c) { c.PortOpen(); }); },
      "PortOpen() -> None\n\nOpens the device and sends a probe; raises corvane.LineError, naming "
      "the device, when it cannot be opened.");
  cls.def(
      "PortClose", [](PyControl& s) { s.Blocking([](Control& c) { c.PortClose(); }); },
      "PortClose() -> None\n\nCloses the port.");
  cls.def(
      "PrinterAnswers",
      [](PyControl& s) { return s.Blocking([](Control& c) { return c.PrinterAnswers(); }); },
      "PrinterAnswers() -> bool\n\nSends the probe again and tells whether the printer answered.");
  cls.def(
      "FormatAmount",
      [](PyControl& s, const py::object& amount) {
        const AmountArg a = s.Amount(amount, "amount");
        return s.Read([&](const Control& c) { return c.FormatAmount(a.value()); });
      },
      py::arg("amount"),
      "FormatAmount(amount: Amount) -> str\n\nThe amount with the currency's decimals: "
      "\"7.50\".");
  cls.def(
      "GetLastErrorDescription",
      [](PyControl& s, const py::object& level, const py::object& code) {
        const auto l = ArgInt16(s, level, "error_level");
        const auto e = ArgInt32(s, code, "error_code");
        return s.Read([&](const Control& c) { return c.GetLastErrorDescription(l, e); });
      },
      py::arg("error_level"), py::arg("error_code"),
      "GetLastErrorDescription(error_level: int, error_code: int) -> str\n\nThe Italian text of "
      "an FPError's level and code.");
  DefineCommands(cls);

  m.def("run_receipt", &RunReceipt, py::arg("control"), py::arg("document"), py::arg("progress"),
        py::arg("mode"), py::arg("on_progress"), py::arg("on_command"),
        py::arg("printer_known_idle"),
        "The receipt layer on a control; corvane.Control.run_receipt is the way to call it.");
  m.def(
      "check_receipt",
      [](const py::handle& doc) { return receipts::CheckReceipt(ReceiptFrom(doc)); },
      py::arg("document"), "The first problem of a document, or \"\".");
  m.def(
      "summarize_steps",
      [](const py::handle& doc) {
        py::list out;
        for (const auto& step : receipts::SummarizeSteps(ReceiptFrom(doc))) {
          py::dict d;
          d["command"] = step.command;
          d["text"] = step.text;
          d["item"] = step.item ? py::cast(*step.item) : py::none();
          d["amount"] = DecimalOf(step.amount.ToString());
          out.append(d);
        }
        return out;
      },
      py::arg("document"), "The steps a run of the document sends, in order.");
  m.def("error_texts", &ErrorTexts, py::arg("result"), py::arg("code"),
        "The operator's texts of a result code, and of the printer's error code for -1.");
}
