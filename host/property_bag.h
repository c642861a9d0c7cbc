// The file-backed property bag: a saved form is one INI-style file with one section per control
// instance on it, named after the instance ("CorvaneControl1"), holding that instance's saved
// properties as text. The demo console and design tools keep their forms this way.
//
//   [CorvaneControl1]
//   EuroSettings=2
//
// A value equal to its default is left out, so a section holds only what differs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/ini.h"
#include "host/interfaces.h"

namespace corvane::automation {

class FormFile {
 public:
  // An empty form that will be saved to `path`.
  explicit FormFile(std::string path);
  // Reads the form at `path`; a missing file gives an empty form. Throws AutomationError
  // (kMalformedFile with the line, kFileAccess) for a file it cannot use.
  static FormFile Open(const std::string& path);

  // The bag of one instance; its section is created by the first write. The bag shares the
  // form's contents and stays valid after the FormFile is gone.
  Ref<PropertyBag> Bag(std::string_view instance);
  bool HasInstance(std::string_view instance) const;

  // Writes the form atomically (mode 0644). Throws AutomationError(kFileAccess).
  void Save() const;

  const std::string& path() const { return path_; }
  const IniDocument& document() const { return *doc_; }

 private:
  std::string path_;
  std::shared_ptr<IniDocument> doc_;
};

// A property bag over one section of an INI document (held in memory).
Ref<PropertyBag> MakeIniPropertyBag(std::shared_ptr<IniDocument> doc, std::string section);

}  // namespace corvane::automation
