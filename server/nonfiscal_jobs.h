// The non-fiscal jobs: a pre-bill ("prebill"), a kitchen ticket ("kitchen-ticket") and a test
// page ("test-page"), each printed once as the printer's non-fiscal receipt. Their requests in
// JSON, the document each prints, and their outcome as clients see it. None of them books
// anything: they never count in the day's fiscal figures.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include <corvane/nonfiscal_types.h>

namespace corvane::server {

inline constexpr const char* kPrebillJob = "prebill";
inline constexpr const char* kKitchenTicketJob = "kitchen-ticket";
inline constexpr const char* kTestPageJob = "test-page";

bool IsNonFiscalJob(std::string_view kind);

// The document a non-fiscal job's request prints, checked whole: BadRequest names the first
// field at fault (with the reason in Italian). A pre-bill takes the items and adjustments of a
// receipt document (amounts as there) with "table" and "covers"; a kitchen ticket "table",
// "covers", "notes" and "lines" of {quantity, description, note}; a test page nothing but its
// request id.
receipts::NonFiscalDocument ReadNonFiscal(std::string_view kind, const nlohmann::json& body,
                                          int decimals);

// A non-fiscal job's outcome: status "printed", "refused", "incomplete" or "needs-attention",
// message, result, printer_error, lines, lines_printed, action and action_en, and error (the
// operator's texts of the printer's refusal, or null).
nlohmann::json NonFiscalOutcomeJson(const receipts::NonFiscalOutcome& out);

}  // namespace corvane::server
