/*
 * Keeps control properties as text in the sections of one INI document held in memory. A form
 * reads the file once on opening and hands out bags, each tied to a section name, that share its
 * document through a shared pointer. What a bag writes is therefore visible at once to the form
 * and its other bags, but reaches the disk only when Save is called.
 */
#include "host/property_bag.h"

#include "host/module.h"

namespace corvane::automation {
namespace {

class IniBag final : public PropertyBag, public RefCounted<IniBag> {
 public:
  IniBag(std::shared_ptr<IniDocument> doc, std::string section)
      : doc_(std::move(doc)), section_(std::move(section)) {}

  HResult QueryInterface(const Guid& iid, void** object) override {
    if (object == nullptr) return status::kPointer;
    *object = nullptr;
    if (iid != kIidUnknown && iid != kIidPropertyBag) return status::kNoInterface;
    AddRef();
    *object = static_cast<PropertyBag*>(this);
    return status::kOk;
  }
  std::uint32_t AddRef() override { return DoAddRef(); }
  std::uint32_t Release() override { return DoRelease(); }

  HResult Read(std::string_view name, Variant* value, const Variant& default_value) override {
    if (value == nullptr) return status::kPointer;
    // Looked up afresh on each call, because the section may not exist until the first write. A
    // missing section and a missing name both give the default.
    const IniSection* section = doc_->FindSection(section_);
    const std::string* text = section != nullptr ? section->Find(name) : nullptr;
    // The text as it is saved; the control converts it to the property's type.
    *value = text != nullptr ? Variant(*text) : default_value;
    return status::kOk;
  }

  HResult Write(std::string_view name, const Variant& value,
                const Variant& default_value) override {
    if (!IsValidIniName(name, true)) return status::kInvalidArg;
    try {
      const std::string text = value.ToString();
      bool is_default = false;
      // With an empty or missing default there is nothing to compare with, so the value is stored
      // whatever it is.
      if (!default_value.IsEmpty() && !default_value.IsMissing()) {
        is_default = default_value.ToString() == text;
      }
      if (is_default) {
        // Erasing matters when an older value was saved: with "2" stored and a default of 0,
        // writing 0 must remove the 2, or Read would still return it. FindSection is used so that
        // a default value does not create a section.
        if (IniSection* section = doc_->FindSection(section_)) section->Erase(name);
      } else {
        doc_->Section(section_).Set(name, text);
      }
      return status::kOk;
    } catch (const AutomationError& e) {
      return e.code();
    } catch (const std::bad_alloc&) {
      return status::kOutOfMemory;
    }
  }

 private:
  std::shared_ptr<IniDocument> doc_;
  std::string section_;
};

}  // namespace

Ref<PropertyBag> MakeIniPropertyBag(std::shared_ptr<IniDocument> doc, std::string section) {
  if (!IsValidIniName(section, false)) {
    throw AutomationError(status::kInvalidArg, "\"" + section + "\" cannot name a form section");
  }
  // A new bag starts with one reference, which Adopt takes over without adding another.
  return Ref<PropertyBag>::Adopt(new IniBag(std::move(doc), std::move(section)));
}

FormFile::FormFile(std::string path)
    : path_(std::move(path)), doc_(std::make_shared<IniDocument>()) {}

FormFile FormFile::Open(const std::string& path) {
  FormFile form(path);
  // The parsed result is assigned into the existing document, so the shared pointer stays the
  // same. Without a file, the empty document from the constructor remains.
  if (const auto text = ReadTextFile(path)) {
    *form.doc_ = IniDocument::Parse(*text, path);
  }
  return form;
}

Ref<PropertyBag> FormFile::Bag(std::string_view instance) {
  return MakeIniPropertyBag(doc_, std::string(instance));
}

bool FormFile::HasInstance(std::string_view instance) const {
  return doc_->FindSection(instance) != nullptr;
}

void FormFile::Save() const {
  WriteTextFileAtomically(path_, doc_->Serialize(), 0644, false);
}

}  // namespace corvane::automation
