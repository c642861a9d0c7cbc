// A saved form as the control restores it: any text in the form file must give either the
// restored properties or an error status, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "host/client.h"
#include "host/ini.h"
#include "host/property_bag.h"
#include "host/status.h"

namespace automation = corvane::automation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<automation::IniDocument> doc;
  try {
    doc = std::make_shared<automation::IniDocument>(automation::IniDocument::Parse(text, "fuzz"));
  } catch (const automation::AutomationError&) {
    return 0;  // the reader's own target covers this
  }
  static automation::Ref<automation::Dispatch> control = automation::CreateCorvaneControl();
  auto persist = control.As<automation::PersistPropertyBag>(automation::kIidPersistPropertyBag);
  if (!persist) std::abort();
  const std::string section = doc->sections().empty() ? "x" : doc->sections().front().name;
  auto bag = automation::MakeIniPropertyBag(doc, section);
  automation::ExcepInfo error;
  const automation::HResult loaded = persist->Load(bag.get(), &error);
  if (loaded != automation::status::kOk && error.code != loaded) std::abort();
  // What was restored saves back without failing.
  auto out = automation::MakeIniPropertyBag(std::make_shared<automation::IniDocument>(), "out");
  if (persist->Save(out.get(), true, &error) != automation::status::kOk) std::abort();
  return 0;
}
