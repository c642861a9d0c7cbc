// The day's figures of one printer, from the journal: the receipts printed and voided since the
// last closure (or Z report) the server ran on it, and what they took by kind of payment.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "server/journal.h"

namespace corvane::server {

// {since_job, since_ms, receipts, total, voided_receipts, voided_total, void_lines, void_amount,
// return_lines, return_amount, payments: {cash, cheque, card, ticket, currency}}, amounts as the
// API gives them (the currency's units with exactly its `decimals`). The day starts after the
// newest call of a Z report or fiscal closure that the printer ran; with none, the journal's
// first job starts it.
nlohmann::json DayFigures(Journal& journal, const std::string& printer, int decimals);

}  // namespace corvane::server
