// The web page corvane-server serves at "/": printers with their status and queue, the job log
// with a filter by state, a form that sends a test receipt, and the events as they come.
#pragma once

#include <string>

namespace corvane::server {

const std::string& PageHtml();

}  // namespace corvane::server
