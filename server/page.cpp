#include "server/page.h"

namespace corvane::server {

namespace {

// The page, as one text: its markup, style and script.
constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="it">
<head>
<meta charset="utf-8">
<title>Corvane</title>
<style>
body { font: 14px system-ui, sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin-bottom: 1.5em; }
th, td { border: 1px solid #ccc; padding: 4px 8px; text-align: left; }
th { background: #f3f3f3; }
#events { font: 12px monospace; background: #fafafa; border: 1px solid #ddd; height: 14em;
          overflow-y: auto; padding: 4px; white-space: pre-wrap; }
.done { color: #070; } .failed, .needs-attention, .waiting-for-printer { color: #b00; }
</style>
</head>
<body>
<h1>Corvane</h1>
<form id="login" hidden>
<label>Token <input id="token" type="password" autocomplete="off" size="40"></label>
<button id="enter" type="submit">Enter</button>
<span id="login-error"></span>
</form>
<div id="main">
<h2>Printers</h2>
<table id="printers"><thead><tr><th>Name</th><th>Device</th><th>Online</th>
<th>Receipt open</th><th>Last receipt</th><th>Queue</th><th>Last error</th></tr></thead>
<tbody></tbody></table>

<h2>Test receipt</h2>
<form id="receipt">
<label>Printer <select id="printer"></select></label>
<label>Item <input id="description" value="CAFFE" maxlength="20"></label>
<label>Price <input id="price" value="1.20" size="8"></label>
<label>Department <input id="department" value="1" size="3"></label>
<button id="send" type="submit">Send</button>
<span id="sent"></span>
</form>

<h2>Jobs</h2>
<label>State <select id="state">
<option value="">all</option><option>accepted</option><option>running</option>
<option>done</option><option>failed</option><option>needs-attention</option><option>waiting-for-printer</option>
</select></label>
<table id="jobs"><thead><tr><th>Job</th><th>Printer</th><th>Kind</th><th>State</th>
<th>Result</th></tr></thead><tbody></tbody></table>

<h2>Events</h2>
<div id="events"></div>
</div>

<script>
"use strict";
// With --token-file the API wants "Authorization: Bearer <token>": the token is asked for
// once and kept in this page's memory only (never stored, never in a URL); the events come
// through fetch as well, so that they carry it too.
let token = "";
function headers(extra) {
  const h = Object.assign({}, extra || {});
  if (token) h["Authorization"] = "Bearer " + token;
  return h;
}
async function api(path, options) {
  const o = Object.assign({}, options || {});
  o.headers = headers(o.headers);
  const res = await fetch(path, o);
  if (res.status === 401) { askToken(); throw new Error("token required"); }
  return res;
}
function askToken(message) {
  document.getElementById("main").hidden = true;
  document.getElementById("login").hidden = false;
  document.getElementById("login-error").textContent = message || "";
}
document.getElementById("login").addEventListener("submit", (e) => {
  e.preventDefault();
  token = document.getElementById("token").value;
  document.getElementById("token").value = "";
  start();
});
function text(v) { return v === null || v === undefined ? "" : String(v); }
function row(cells, cls) {
  const tr = document.createElement("tr");
  for (const c of cells) {
    const td = document.createElement("td");
    td.textContent = text(c);
    tr.appendChild(td);
  }
  if (cls) tr.className = cls;
  return tr;
}
async function loadPrinters() {
  const list = await (await api("/api/printers")).json();
  const body = document.querySelector("#printers tbody");
  body.replaceChildren(...list.map(p => row([p.name, p.device, p.online ? "yes" : "no",
      p.receipt_open ? "yes" : "no", p.last_receipt_number, p.queue, p.last_error])));
  const select = document.getElementById("printer");
  if (select.options.length !== list.length) {
    select.replaceChildren(...list.map(p => new Option(p.name, p.name)));
  }
}
function summary(job) {
  const r = job.result;
  if (!r) return "";
  if (r.status) return r.status + (r.receipt_number ? " #" + r.receipt_number : "") +
      (r.message ? " — " + r.message : "");
  return "result " + text(r.result) + (r.message ? " — " + r.message : "");
}
async function loadJobs() {
  const state = document.getElementById("state").value;
  const list = await (await api("/api/jobs" + (state ? "?state=" + encodeURIComponent(state) : ""))).json();
  document.querySelector("#jobs tbody").replaceChildren(
      ...list.map(j => row([j.id, j.printer, j.kind, j.state, summary(j)], j.state)));
}
function refresh() { loadPrinters().catch(() => {}); loadJobs().catch(() => {}); }
document.getElementById("state").addEventListener("change", loadJobs);
document.getElementById("receipt").addEventListener("submit", async (e) => {
  e.preventDefault();
  const printer = document.getElementById("printer").value;
  const price = document.getElementById("price").value;
  const doc = {
    request_id: "page-" + Date.now() + "-" + Math.random().toString(16).slice(2),
    items: [{ department: Number(document.getElementById("department").value),
              description: document.getElementById("description").value, price: price }],
    payments: [{ kind: "cash", amount: "0" }]
  };
  const res = await api("/api/printers/" + encodeURIComponent(printer) + "/receipts", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(doc) });
  const answer = await res.json();
  // An error is a problem document: its field and what is wrong.
  document.getElementById("sent").textContent = res.ok ? "job " + answer.id + " " + answer.state
      : (answer.field ? answer.field + ": " : "") + answer.detail;
  refresh();
});
function showEvent(data) {
  const box = document.getElementById("events");
  const line = document.createElement("div");
  line.textContent = data;
  box.appendChild(line);
  box.scrollTop = box.scrollHeight;
  refresh();
}
// Server-Sent Events read through fetch, with the token; after a break it goes on from the
// last event seen (Last-Event-ID).
let lastEventId = "";
async function follow() {
  for (;;) {
    try {
      const h = lastEventId ? { "Last-Event-ID": lastEventId } : {};
      // The first time, the events kept so far too: the page shows the recent past.
      const res = await api(lastEventId ? "/api/events" : "/api/events?since=0", { headers: h });
      const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
      let buffer = "";
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += value;
        let end;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          let data = "";
          for (const line of block.split("\n")) {
            if (line.startsWith("id: ")) lastEventId = line.slice(4);
            if (line.startsWith("data: ")) data += line.slice(6);
          }
          if (data) showEvent(data);
        }
      }
    } catch (e) {
      if (!token && document.getElementById("login").hidden === false) return;
    }
    await new Promise(r => setTimeout(r, 2000));
  }
}
let following = false;
async function start() {
  try {
    await loadPrinters();
  } catch (e) {
    if (token) askToken("the token was not accepted");
    return;
  }
  document.getElementById("login").hidden = true;
  document.getElementById("main").hidden = false;
  loadJobs();
  if (!following) { following = true; follow(); }
}
start();
</script>
</body>
</html>
)HTML";

}  // namespace

const std::string& PageHtml() {
  static const std::string html = kPage;
  return html;
}

}  // namespace corvane::server
