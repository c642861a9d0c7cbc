// A document job's progress as the journal keeps it: the receipt layer's Progress in JSON
// (amounts as counts of the currency's smallest unit), with what the server adds to it. Read
// from the journal here and nowhere else, so that a damaged progress is one JournalError naming
// its job, never a parse error thrown from the middle of a run.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server/journal.h"

#include <corvane/receipt_types.h>

namespace corvane::server {

// Progress as JSON, read back by ReadProgress; ProgressView (server/documents.h) is the same for
// clients, with amounts as decimal strings.
nlohmann::json ProgressJson(const receipts::Progress& p);
// Throws nlohmann::json exceptions on a form that does not read; ReadStoredProgress checks.
receipts::Progress ReadProgress(const nlohmann::json& j);

// A job's stored progress: the receipt layer's, whether it was stored right before step
// next_step went out (`writing`: a restart then knows the step may have reached the printer
// just before the server stopped), and the last fiscal receipt number the printer gave before
// the receipt began (`number_before`, when known; `has_number_before`: the progress names one,
// even unreadable).
struct StoredProgress {
  receipts::Progress progress;
  bool writing = false;
  bool has_number_before = false;
  std::optional<std::int32_t> number_before;
};

// The progress stored with `job`; nullopt when none is. Throws JournalError naming the job for
// a progress that does not read (a damaged journal).
std::optional<StoredProgress> ReadStoredProgress(const Job& job);
// The text to store for `progress`.
std::string StoredProgressText(const receipts::Progress& progress,
                               std::optional<std::int32_t> number_before = std::nullopt,
                               bool writing = false);

}  // namespace corvane::server
