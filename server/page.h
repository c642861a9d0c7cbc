// The web page corvane-server serves at "/", the operator's console: each printer's state, the
// receipt it prints line by line, the remedy and Resume/Abandon for a receipt waiting on it,
// reprint, X and Z reports and the fiscal closure (confirmed first); the job log with a filter
// by state, a form that sends a test receipt, and the events in words. Italian, or English for a
// browser that asks for it.
#pragma once

#include <string>

namespace corvane::server {

const std::string& PageHtml();

}  // namespace corvane::server
