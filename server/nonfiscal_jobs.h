// The non-fiscal jobs: a pre-bill, a kitchen ticket and a test page (the non-fiscal JobKinds),
// each printed once as the printer's non-fiscal receipt. Their requests in JSON, the document
// each prints, and their outcome as clients see it. None of them books anything: they never
// count in the day's fiscal figures.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "server/states.h"

#include <corvane/nonfiscal_types.h>

namespace corvane::server {

// The document a non-fiscal job's request prints, checked whole: BadRequest names the first
// field at fault (with the reason in Italian). A pre-bill takes the items and adjustments of a
// receipt document (amounts as there) with "table" and "covers"; a kitchen ticket "table",
// "covers", "notes" and "lines" of {quantity, description, note}; a test page nothing but its
// request id.
receipts::NonFiscalDocument ReadNonFiscal(JobKind kind, const nlohmann::json& body, int decimals);

// A non-fiscal job's outcome: status "printed", "refused", "incomplete" or "needs-attention",
// message, result, printer_error, lines, lines_printed, action and action_en, and error (the
// operator's texts of the printer's refusal, or null).
nlohmann::json NonFiscalOutcomeJson(const receipts::NonFiscalOutcome& out);

}  // namespace corvane::server
