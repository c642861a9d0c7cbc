// The web page corvane-server serves at "/", the operator's console: each printer's state, the
// receipt it prints line by line, the remedy and Resume/Abandon for a receipt waiting on it,
// reprint, X and Z reports and the fiscal closure (confirmed first); the job log with a filter
// by state, a form that sends a test receipt, and the events in words. Italian, or English for a
// browser that asks for it.
//
// The page is made of files: server/page/index.html, its style console.css and its scripts
// labels.js (the page's words) and console.js; the words of the server's job states, job kinds
// and printer states, and the job log's filter options, are written from the name tables of
// server/states.h (server/gen/write_page_labels.cpp). The build splices them into one page and
// embeds its bytes (cmake/embed_page.cmake, into the build tree's server/generated/page/): the
// server reads no file to serve it.
#pragma once

#include <string>

namespace corvane::server {

const std::string& PageHtml();

}  // namespace corvane::server
