// The journal's form of a document job's progress, both ways: the one place where the server
// reads a stored progress.
#include "server/progress_codec.h"

#include <exception>

namespace corvane::server {

using nlohmann::json;

// The phase is stored as its enumerator's number and the keys are matched by name in ReadProgress,
// so renumbering Phase or renaming a key changes how progress already in the journal reads back.
json ProgressJson(const receipts::Progress& p) {
  return {{"phase", static_cast<int>(p.phase)},
          {"next_step", p.next_step},
          {"in_flight", p.in_flight},
          {"sends", p.sends},
          {"subtotal", p.subtotal},
          {"due", p.due},
          {"last_sale", p.last_sale},
          {"total", p.total},
          {"waiting_on", p.waiting_on}};
}

// A missing or mistyped required key throws from at() or get(). The phase is cast without a range
// check; ReadStoredProgress makes that check afterwards.
receipts::Progress ReadProgress(const json& j) {
  receipts::Progress p;
  p.phase = static_cast<receipts::Progress::Phase>(j.at("phase").get<int>());
  p.next_step = j.at("next_step").get<std::size_t>();
  p.in_flight = j.at("in_flight").get<bool>();
  p.sends = j.at("sends").get<int>();
  p.subtotal = j.at("subtotal").get<std::int64_t>();
  p.due = j.at("due").get<std::int64_t>();
  // Progress journaled before these were kept has neither: they read as unknown (0).
  p.last_sale = j.value("last_sale", std::int64_t{0});
  p.total = j.value("total", std::int64_t{0});
  // Kept so that a resume after a restart first restarts printing after paper ran out.
  p.waiting_on = j.value("waiting_on", std::int32_t{0});
  return p;
}

namespace {

// An absent, non-integer or out-of-range number reads as unknown and does not make the progress
// damaged. The range is tested in 64 bits before narrowing: 4294967297 is rejected here, where a
// cast first would give 1.
std::optional<std::int32_t> NumberBefore(const json& progress) {
  const auto it = progress.find("receipt_number_before");
  if (it == progress.end() || !it->is_number_integer()) return std::nullopt;
  const std::int64_t n = it->get<std::int64_t>();
  if (n < 0 || n > 9999) return std::nullopt;
  return static_cast<std::int32_t>(n);
}

[[noreturn]] void Damaged(const Job& job, const std::string& why) {
  throw JournalError("journal: job " + std::to_string(job.id) + " has an unreadable progress (" +
                     why + ")");
}

}  // namespace

std::optional<StoredProgress> ReadStoredProgress(const Job& job) {
  if (job.progress.empty()) return std::nullopt;
  // With exceptions off, text that does not parse yields a discarded value, which is no object and
  // so ends in Damaged below.
  const json j = json::parse(job.progress, nullptr, false);
  if (!j.is_object()) Damaged(job, "not a JSON object");
  StoredProgress stored;
  try {
    stored.progress = ReadProgress(j);
    stored.writing = j.value("writing", false);
  } catch (const std::exception& e) {
    Damaged(job, e.what());
  }
  using Phase = receipts::Progress::Phase;
  const int phase = static_cast<int>(stored.progress.phase);
  // Relies on kNotStarted being the lowest enumerator and kVoided the highest.
  if (phase < static_cast<int>(Phase::kNotStarted) || phase > static_cast<int>(Phase::kVoided)) {
    Damaged(job, "phase " + std::to_string(phase));
  }
  // Kept apart from the value: a stored 12000 gives true with no number, and RunReceiptJob then
  // takes the number as unknown instead of using the printer's latest.
  stored.has_number_before = j.contains("receipt_number_before");
  stored.number_before = NumberBefore(j);
  return stored;
}

std::string StoredProgressText(const receipts::Progress& progress,
                               std::optional<std::int32_t> number_before, bool writing) {
  json j = ProgressJson(progress);
  // Left out when false, which ReadStoredProgress reads back as false.
  if (writing) j["writing"] = true;
  if (number_before) j["receipt_number_before"] = *number_before;
  return j.dump();
}

}  // namespace corvane::server
