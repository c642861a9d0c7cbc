// A minimal host of CorvaneControl: creates the control (by ProgID when the library is
// registered, else through the linked library's class factory), restores it from a saved form
// or starts it fresh, listens to FPError, makes a call and saves the form again.
//
//   example_host [FORM_FILE]
#include <corvane/host/client.h>
#include <corvane/host/corvane_library.h>
#include <corvane/host/loader.h>
#include <corvane/host/property_bag.h>

#include <iostream>
#include <string>

namespace automation = corvane::automation;

int main(int argc, char** argv) {
  const std::string form_path = argc > 1 ? argv[1] : "example.form";
  try {
    automation::Ref<automation::Dispatch> dispatch;
    try {
      automation::Ref<automation::Unknown> object = automation::CreateObject(
          automation::kProgIdCorvaneControl, automation::kIidCorvaneControl);
      dispatch = automation::Ref<automation::Dispatch>::Share(
          static_cast<automation::Dispatch*>(static_cast<void*>(object.get())));
      std::cout << "created by ProgID\n";
    } catch (const automation::AutomationError&) {
      dispatch = automation::CreateCorvaneControl();
      std::cout << "created through the linked library\n";
    }
    automation::AutomationObject control(dispatch);

    // Restore the saved properties of this form's instance, or start fresh.
    automation::FormFile form = automation::FormFile::Open(form_path);
    auto persist =
        control.ref().As<automation::PersistPropertyBag>(automation::kIidPersistPropertyBag);
    if (form.HasInstance("CorvaneControl1")) {
      automation::ExcepInfo error;
      if (automation::Failed(persist->Load(form.Bag("CorvaneControl1").get(), &error))) {
        std::cerr << "cannot restore the control: " << error.description << '\n';
        return 1;
      }
    } else {
      persist->InitNew();
      control.Put("EuroSettings", automation::Variant(std::int32_t{2}));
    }

    // FPError: show the error's text, as the host would.
    auto sink = automation::MakeFPErrorSink([&](std::int16_t& level, std::int32_t& code) {
      const automation::Variant text = control.Call(
          "GetLastErrorDescription", {automation::Variant(level), automation::Variant(code)});
      std::cout << "FPError " << level << " " << code << ": " << text.GetString() << '\n';
    });
    automation::EventConnection events(control.get(), automation::kIidCorvaneControlEvents,
                                       sink.get());

    std::cout << "Versione : " << control.Get("Major").ToLong() << "."
              << control.Get("Minor").ToLong() << "." << control.Get("Revision").ToLong() << '\n';
    // The port is not opened here, so the command fails locally and raises FPError(2, 0).
    const automation::Variant result =
        control.Call("opApriCassetto", {automation::Variant(std::int16_t{1})});
    std::cout << "opApriCassetto returned " << result.ToLong() << '\n';

    persist->Save(form.Bag("CorvaneControl1").get(), true, nullptr);
    form.Save();
    return result.ToLong() == 2 ? 0 : 1;
  } catch (const automation::AutomationError& e) {
    std::cerr << "error " << automation::StatusHex(e.code()) << ": " << e.what() << '\n';
    return 1;
  }
}
