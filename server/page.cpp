#include "server/page.h"

#include <string>

namespace corvane::server {

namespace {

// The page in four texts (each under the 16 KB a compiler may allow one literal), served as one.
// The markup and its style.
constexpr const char* kMarkup = R"HTML(<!doctype html>
<html lang="it">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Corvane</title>
<style>
:root { --line: #d5d9de; --soft: #f4f6f8; --ink: #1d2329; --mute: #5d6670; --ok: #137333;
        --warn: #a15c00; --bad: #b3261e; --accent: #1a5fb4; }
* { box-sizing: border-box; }
body { font: 14px/1.4 system-ui, sans-serif; margin: 0; color: var(--ink); background: #fff; }
body > header { display: flex; align-items: baseline; gap: 1em; padding: .6em 1.2em;
                background: #22303c; color: #fff; }
body > header h1 { font-size: 20px; margin: 0; }
body > header span { color: #c9d3dc; }
main, #login { padding: .8em 1.2em; }
h2 { font-size: 16px; margin: 1em 0 .4em; }
table { border-collapse: collapse; width: 100%; }
th, td { border-bottom: 1px solid var(--line); padding: 4px 8px; text-align: left; vertical-align: top; }
th { background: var(--soft); font-weight: 600; }
button { font: inherit; padding: .35em .9em; border: 1px solid #9aa5b1; border-radius: 4px;
         background: #fff; cursor: pointer; }
button:hover { background: var(--soft); }
button.primary { background: var(--accent); border-color: var(--accent); color: #fff; }
button.danger { border-color: var(--bad); color: var(--bad); }
#printers tr.state-printing td:nth-child(3) { color: var(--accent); font-weight: 600; }
#printers tr.state-idle td:nth-child(3) { color: var(--ok); font-weight: 600; }
#printers tr.state-offline td:nth-child(3), #printers tr.state-waiting-for-printer td:nth-child(3),
#printers tr.state-other-printer td:nth-child(3),
#printers tr.state-needs-attention td:nth-child(3) { color: var(--bad); font-weight: 600; }
#consoles { display: flex; flex-direction: column; gap: .8em; margin-top: .8em; }
.console { border: 1px solid var(--line); border-radius: 6px; }
.console > header { display: flex; gap: .8em; align-items: baseline; padding: .4em .8em;
                    background: var(--soft); border-bottom: 1px solid var(--line); }
.console > header h3 { margin: 0; font-size: 16px; }
.badge { font-weight: 600; }
.badge.state-idle { color: var(--ok); } .badge.state-printing { color: var(--accent); }
.badge.state-offline, .badge.state-waiting-for-printer, .badge.state-needs-attention,
.badge.state-other-printer { color: var(--bad); }
.console-body { display: grid; grid-template-columns: 1fr 380px; gap: 1em; padding: .8em; }
.attention { border: 2px solid var(--bad); background: #fdf0ef; border-radius: 6px; padding: .8em 1em;
             margin-bottom: .8em; }
.att-title { color: var(--bad); font-weight: 700; font-size: 18px; }
.printer-text { font: 700 30px/1.2 ui-monospace, monospace; margin: .25em 0; letter-spacing: .04em; }
.remedy { font-size: 22px; font-weight: 600; margin: .2em 0 .4em; }
.att-message { color: var(--mute); margin-bottom: .6em; }
.att-buttons button { font-size: 18px; padding: .4em 1.4em; margin-right: .6em; }
.actions { display: flex; flex-wrap: wrap; gap: .5em; }
.action-result { margin-top: .5em; color: var(--mute); min-height: 1.4em; }
.receipt { border: 1px dashed #9aa5b1; border-radius: 4px; padding: .6em .8em; background: #fffef8;
           font-family: ui-monospace, monospace; font-size: 13px; }
.receipt h4 { margin: 0 0 .4em; font: 600 13px system-ui, sans-serif; }
.receipt table td { border: 0; padding: 1px 4px; }
.receipt td.amount { text-align: right; white-space: nowrap; }
.receipt tr.pending td { color: #9aa5b1; }
.receipt tr.sum td { border-top: 1px solid #ccc; font-weight: 600; }
.receipt tr.total td { font-size: 16px; font-weight: 700; }
.receipt .receipt-status { margin-top: .4em; font-family: system-ui, sans-serif; font-weight: 600; }
.receipt .receipt-status.printed { color: var(--ok); }
.receipt .receipt-status.bad { color: var(--bad); }
.receipt .receipt-step { color: var(--mute); font-family: system-ui, sans-serif; }
.columns { display: grid; grid-template-columns: 1fr 1fr; gap: 1.5em; }
#receipt label { display: inline-block; margin: 0 .6em .4em 0; }
#jobs tr.done td:nth-child(4) { color: var(--ok); }
#jobs tr.failed td:nth-child(4), #jobs tr.needs-attention td:nth-child(4),
#jobs tr.waiting-for-printer td:nth-child(4) { color: var(--bad); }
#jobs-box { max-height: 18em; overflow-y: auto; }
#events { font-size: 13px; border: 1px solid var(--line); border-radius: 4px; max-height: 16em;
          overflow-y: auto; }
#events .event { display: grid; grid-template-columns: 6em 7em 1fr; gap: .5em; padding: 2px 8px;
                 border-bottom: 1px solid var(--soft); }
#events .time { color: var(--mute); font-variant-numeric: tabular-nums; }
#events .printer { font-weight: 600; }
#events .event.bad .what { color: var(--bad); }
#events .event.good .what { color: var(--ok); }
dialog { border: 1px solid var(--line); border-radius: 8px; max-width: 32em; padding: 1.2em; }
dialog p { font-size: 16px; margin-top: 0; }
dialog .buttons { display: flex; gap: .8em; justify-content: flex-end; }
</style>
</head>
<body>
<header><h1>Corvane</h1><span data-l="subtitle">Console dell'operatore</span></header>
<form id="login" hidden>
<label><span data-l="token">Token</span> <input id="token" type="password" autocomplete="off" size="40"></label>
<button id="enter" type="submit" data-l="enter">Entra</button>
<span id="login-error"></span>
</form>
<main id="main">
<h2 data-l="printers">Stampanti</h2>
<table id="printers"><thead><tr><th data-l="colName">Nome</th><th data-l="colDevice">Dispositivo</th>
<th data-l="colState">Stato</th><th data-l="colOnline">In linea</th>
<th data-l="colReceiptOpen">Scontrino aperto</th><th data-l="colQueue">Coda</th>
<th data-l="colRunning">Lavoro in corso</th><th data-l="colLastReceipt">Ultimo scontrino</th>
<th data-l="colLastError">Ultimo errore</th></tr></thead><tbody></tbody></table>
<div id="consoles"></div>

<div class="columns">
<section>
<h2 data-l="events">Eventi</h2>
<div id="events"></div>
<h2 data-l="testReceipt">Scontrino di prova</h2>
<form id="receipt">
<label><span data-l="printer">Stampante</span> <select id="printer"></select></label>
<label><span data-l="item">Articolo</span> <input id="description" value="CAFFE" maxlength="20" size="14"></label>
<label><span data-l="price">Prezzo</span> <input id="price" value="1.20" size="7"></label>
<label><span data-l="department">Reparto</span> <input id="department" value="1" size="3"></label>
<label><span data-l="payCash">Contanti</span> <input id="pay-cash" size="7" placeholder="—"></label>
<label><span data-l="payCard">Carta</span> <input id="pay-card" size="7" placeholder="—"></label>
<button id="send" type="submit" data-l="send">Invia</button>
<div id="sent"></div>
</form>
</section>
<section>
<h2 data-l="jobs">Lavori</h2>
<label><span data-l="filterState">Stato</span> <select id="state">
<option value="" data-l="all">tutti</option>
<option value="accepted" data-l="js_accepted">accettato</option>
<option value="running" data-l="js_running">in corso</option>
<option value="done" data-l="js_done">eseguito</option>
<option value="failed" data-l="js_failed">non riuscito</option>
<option value="needs-attention" data-l="js_needs-attention">richiede attenzione</option>
<option value="waiting-for-printer" data-l="js_waiting-for-printer">in attesa della stampante</option>
<option value="abandoning" data-l="js_abandoning">in abbandono</option>
</select></label>
<div id="jobs-box">
<table id="jobs"><thead><tr><th data-l="colJob">Lavoro</th><th data-l="colPrinter">Stampante</th>
<th data-l="colKind">Tipo</th><th data-l="colState">Stato</th><th data-l="colResult">Esito</th>
<th data-l="colTime">Ora</th></tr></thead><tbody></tbody></table>
</div>
</section>
</div>
</main>
<dialog id="confirm">
<p id="confirm-text"></p>
<div class="buttons"><button id="confirm-no" type="button" data-l="confirmNo">Annulla</button>
<button id="confirm-yes" type="button" class="danger" data-l="confirmYes">Conferma</button></div>
</dialog>
)HTML";

// The labels, one table per language, and the choice of language.
constexpr const char* kLabels = R"HTML(<script>
"use strict";
// The page's words, one table per language: Italian, and English for a browser that asks for it.
const LABELS = {
  it: {
    subtitle: "Console dell'operatore", token: "Token", enter: "Entra",
    tokenRejected: "il token non è stato accettato",
    printers: "Stampanti", colName: "Nome", colDevice: "Dispositivo", colState: "Stato",
    colOnline: "In linea", colReceiptOpen: "Scontrino aperto", colQueue: "Coda",
    colRunning: "Lavoro in corso", colLastReceipt: "Ultimo scontrino", colLastError: "Ultimo errore",
    yes: "sì", no: "no",
    "st_idle": "Libera", "st_printing": "In stampa", "st_waiting-for-printer": "In attesa della stampante",
    "st_needs-attention": "Richiede attenzione", "st_offline": "Non in linea",
    "st_other-printer": "Stampante diversa",
    acceptPrinter: "Accetta questa stampante", serialFound: "MATRICOLA {0}",
    otherPrinterRemedy: "Sulla porta c'è una stampante diversa: attesa la matricola {0}, trovata la matricola {1}. Non si stampa nulla: rimettere la stampante giusta, oppure accettare questa.",
    confirmAccept: "Usare d'ora in poi la stampante con matricola {1} come stampante {0}, al posto della matricola {2}? Gli scontrini in coda saranno stampati su di essa.",
    "js_accepted": "accettato", "js_running": "in corso", "js_done": "eseguito",
    "js_failed": "non riuscito", "js_needs-attention": "richiede attenzione",
    "js_waiting-for-printer": "in attesa della stampante", "js_abandoning": "in abbandono",
    "rs_printed": "stampato", "rs_refused": "rifiutato", "rs_voided": "annullato",
    "rs_needs-attention": "richiede attenzione", "rs_waiting-for-printer": "in attesa della stampante",
    "kind_receipt": "scontrino", "kind_call": "comando",
    resume: "Riprendi", abandon: "Abbandona", reprint: "Ristampa", reportX: "Rapporto X",
    reportZ: "Rapporto Z", closure: "Chiusura fiscale",
    confirmClosure: "La chiusura fiscale della stampante {0} è irreversibile. Eseguirla ora?",
    confirmReportZ: "Il rapporto Z della stampante {0} azzera i totali e non si può annullare. Eseguirlo ora?",
    confirmAbandon: "Abbandonare il lavoro {0}? Lo scontrino aperto sulla stampante {1} sarà annullato.",
    confirmYes: "Conferma", confirmNo: "Annulla",
    receiptRunning: "Scontrino in corso — lavoro {0}", receiptLast: "Ultimo scontrino — lavoro {0}",
    receiptPaused: "Scontrino sospeso — lavoro {0}",
    noReceipt: "Nessuno scontrino", subtotal: "Subtotale", due: "Da pagare", total: "Totale",
    change: "Resto", step: "passo {0} di {1}", stepOnly: "passo {0}", receiptNo: "scontrino n. {0}",
    testReceipt: "Scontrino di prova", printer: "Stampante", item: "Articolo", price: "Prezzo",
    department: "Reparto", send: "Invia", payCash: "Contanti", payCard: "Carta",
    jobs: "Lavori", filterState: "Stato", all: "tutti", colJob: "Lavoro", colPrinter: "Stampante",
    colKind: "Tipo", colResult: "Esito", colTime: "Ora", events: "Eventi",
    jobIs: "lavoro {0}: {1}",
    evProgress: "lavoro {0}: {1}", evStatus: "stampante: {0}", evFpError: "errore della stampante: {0} (codice {1})",
    evOther: "evento «{0}»", totalIs: "totale {0}", result: "esito {0}"
  },
  en: {
    subtitle: "Operator's console", token: "Token", enter: "Enter",
    tokenRejected: "the token was not accepted",
    printers: "Printers", colName: "Name", colDevice: "Device", colState: "State",
    colOnline: "Online", colReceiptOpen: "Receipt open", colQueue: "Queue",
    colRunning: "Running job", colLastReceipt: "Last receipt", colLastError: "Last error",
    yes: "yes", no: "no",
    "st_idle": "Idle", "st_printing": "Printing", "st_waiting-for-printer": "Waiting for the printer",
    "st_needs-attention": "Needs attention", "st_offline": "Offline",
    "st_other-printer": "Other printer",
    acceptPrinter: "Accept this printer", serialFound: "SERIAL {0}",
    otherPrinterRemedy: "Another printer is behind the port: serial number {0} expected, {1} found. Nothing is printed: put the right printer back, or accept this one.",
    confirmAccept: "Use the printer with serial number {1} as printer {0} from now on, instead of serial number {2}? The queued receipts will print on it.",
    "js_accepted": "accepted", "js_running": "running", "js_done": "done",
    "js_failed": "failed", "js_needs-attention": "needs attention",
    "js_waiting-for-printer": "waiting for the printer", "js_abandoning": "being abandoned",
    "rs_printed": "printed", "rs_refused": "refused", "rs_voided": "voided",
    "rs_needs-attention": "needs attention", "rs_waiting-for-printer": "waiting for the printer",
    "kind_receipt": "receipt", "kind_call": "command",
    resume: "Resume", abandon: "Abandon", reprint: "Reprint", reportX: "X report",
    reportZ: "Z report", closure: "Fiscal closure",
    confirmClosure: "The fiscal closure of printer {0} cannot be undone. Run it now?",
    confirmReportZ: "The Z report of printer {0} resets the totals and cannot be undone. Run it now?",
    confirmAbandon: "Abandon job {0}? The receipt open on printer {1} will be voided.",
    confirmYes: "Confirm", confirmNo: "Cancel",
    receiptRunning: "Receipt printing — job {0}", receiptLast: "Last receipt — job {0}",
    receiptPaused: "Receipt paused — job {0}",
    noReceipt: "No receipt yet", subtotal: "Subtotal", due: "Due", total: "Total",
    change: "Change", step: "step {0} of {1}", stepOnly: "step {0}", receiptNo: "receipt no. {0}",
    testReceipt: "Test receipt", printer: "Printer", item: "Item", price: "Price",
    department: "Department", send: "Send", payCash: "Cash", payCard: "Card",
    jobs: "Jobs", filterState: "State", all: "all", colJob: "Job", colPrinter: "Printer",
    colKind: "Kind", colResult: "Result", colTime: "Time", events: "Events",
    jobIs: "job {0}: {1}",
    evProgress: "job {0}: {1}", evStatus: "printer: {0}", evFpError: "printer error: {0} (code {1})",
    evOther: "event \"{0}\"", totalIs: "total {0}", result: "result {0}"
  }
};
// The first of the browser's languages that the page has decides; Italian otherwise.
function pickLanguage(list) {
  for (const tag of list) {
    const l = String(tag).toLowerCase();
    if (l.startsWith("en")) return "en";
    if (l.startsWith("it")) return "it";
  }
  return "it";
}
const LANG = pickLanguage(navigator.languages && navigator.languages.length
                         ? navigator.languages : [navigator.language || "it"]);
const L = LABELS[LANG];
document.documentElement.lang = LANG;
function text(v) { return v === null || v === undefined ? "" : String(v); }
// A label with its {0}, {1}… filled in (as plain text: the result only ever goes to textContent).
function t(key, ...args) {
  let s = Object.prototype.hasOwnProperty.call(L, key) ? L[key] : key;
  args.forEach((a, i) => { s = s.split("{" + i + "}").join(text(a)); });
  return s;
}
// Only words the table has: a state the page does not know shows as the server named it.
function word(prefix, value) {
  const key = prefix + value;
  return Object.prototype.hasOwnProperty.call(L, key) ? L[key] : text(value);
}
for (const e of document.querySelectorAll("[data-l]")) e.textContent = t(e.dataset.l);
</script>
)HTML";

// The printers' consoles: status, the held job's remedy, the buttons, the receipt.
constexpr const char* kConsole = R"HTML(<script>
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
async function getJson(path) { return (await api(path)).json(); }
// A POST with a JSON body; the answer is the job, or a problem document (its field and detail).
async function post(path, body) {
  const res = await api(path, { method: "POST", headers: { "Content-Type": "application/json" },
                               body: JSON.stringify(body || {}) });
  let answer = {};
  try { answer = await res.json(); } catch (e) { answer = {}; }
  return { ok: res.ok, status: res.status, answer: answer && typeof answer === "object" ? answer : {} };
}
// The detail in the page's language when the server has it; the field named once.
function problem(r) {
  const a = r.answer;
  const detail = text((LANG === "it" && a.detail_it) || a.detail || a.title || "HTTP " + r.status);
  const field = text(a.field);
  return field && !detail.startsWith(field + ": ") ? field + ": " + detail : detail;
}
// The payments as the printer takes them: cash first, the card last (it pays whatever is due,
// so its amount must be what is then due); neither given: cash for exactly the total.
function paymentsOf(cash, card) {
  const list = [];
  if (cash) list.push({ kind: "cash", amount: cash });
  if (card) list.push({ kind: "card", amount: card, number: 1 });
  return list.length ? list : [{ kind: "cash", amount: "0" }];
}
function requestId() { return "page-" + Date.now() + "-" + Math.random().toString(16).slice(2); }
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

// Elements are made with their text as text nodes: nothing from the server is parsed as markup.
function el(tag, props, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === "class") e.className = v;
    else if (k.startsWith("data-")) e.setAttribute(k, v);
    else e[k] = v;
  }
  for (const c of children) {
    if (c !== null && c !== undefined && c !== false) e.append(c instanceof Node ? c : text(c));
  }
  return e;
}
function row(cells, cls) {
  const tr = el("tr", cls ? { class: cls } : {});
  for (const c of cells) tr.append(el("td", {}, c));
  return tr;
}
function yesNo(v) { return v === true ? t("yes") : v === false ? t("no") : ""; }
// Amounts come as decimal strings ("7.50"); anything else is not shown.
function money(v) {
  if (typeof v !== "string" || !/^-?\d{1,15}(\.\d{1,4})?$/.test(v)) return "";
  let s = v;
  if (/\.\d$/.test(s)) s += "0";
  return LANG === "it" ? s.replace(".", ",") : s;
}
function clock(ms) {
  const d = typeof ms === "number" && isFinite(ms) ? new Date(ms) : new Date();
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map(n => String(n).padStart(2, "0")).join(":");
}
function isId(v) { return Number.isSafeInteger(v) && v > 0; }
const ENDED = ["done", "failed", "needs-attention", "waiting-for-printer"];
const HOLDING = ["needs-attention", "waiting-for-printer"];

// What the page knows: the printers' status, the jobs it fetched, one console per printer.
const printers = new Map();
const jobs = new Map();
const consoles = new Map();
const fetching = new Map();
function fetchJob(id) {
  if (!fetching.has(id)) {
    fetching.set(id, getJson("/api/jobs/" + id).then(j => {
      if (j && j.id === id) jobs.set(id, j);
      return jobs.get(id);
    }).finally(() => fetching.delete(id)));
  }
  return fetching.get(id);
}
function resultOf(job) { return job && job.result && typeof job.result === "object" ? job.result : {}; }
function en(obj, key) { return LANG === "en" && obj[key + "_en"] ? obj[key + "_en"] : obj[key] || obj[key + "_en"]; }

// The printer's state in words: as the server says it, else as its status shows it.
function printerState(p) {
  if (typeof p.state === "string" && p.state) return p.state;
  const held = isId(p.held_by) ? jobs.get(p.held_by) : null;
  if (isId(p.running_job) && !(held && HOLDING.includes(held.state))) return "printing";
  if (isId(p.held_by) && (!held || HOLDING.includes(held.state))) {
    return held && held.state === "waiting-for-printer" ? held.state : "needs-attention";
  }
  return p.online === false ? "offline" : "idle";
}
// A printer held by a job shows what the printer said and the remedy in the page's language.
function lastError(p) {
  const held = isId(p.held_by) ? jobs.get(p.held_by) : null;
  const r = held && HOLDING.includes(held.state) ? resultOf(held) : {};
  return r.printer_text ? [text(r.printer_text), text(en(r, "remedy") || en(r, "action"))].filter(Boolean).join(": ")
                        : p.last_error;
}
function renderPrinters() {
  const list = [...printers.values()];
  document.querySelector("#printers tbody").replaceChildren(...list.map(p => {
    const state = printerState(p);
    // The last error belongs to the job before: while the next one runs it is not shown.
    const busy = state === "printing" || isId(p.running_job);
    const tr = row([p.name, p.device, word("st_", state), yesNo(p.online), yesNo(p.receipt_open),
                    p.queue, isId(p.running_job) ? "#" + p.running_job : "",
                    p.last_receipt_number, busy ? "" : lastError(p)], "state-" + state);
    tr.dataset.printer = text(p.name);
    return tr;
  }));
  const select = document.getElementById("printer");
  if (select.options.length !== list.length) {
    select.replaceChildren(...list.map(p => new Option(text(p.name), text(p.name))));
  }
  for (const p of list) renderConsole(p);
}

function consoleFor(name) {
  if (consoles.has(name)) return consoles.get(name);
  const c = { name, receipt: null };
  const button = (cls, key) => el("button", { type: "button", class: cls, textContent: t(key) });
  c.badge = el("span", { class: "badge" });
  c.attTitle = el("div", { class: "att-title" });
  c.printerText = el("div", { class: "printer-text" });
  c.remedy = el("div", { class: "remedy" });
  c.attMessage = el("div", { class: "att-message" });
  c.resume = button("resume primary", "resume");
  c.abandon = button("abandon danger", "abandon");
  c.accept = button("accept danger", "acceptPrinter");
  c.accept.hidden = true;
  c.attention = el("div", { class: "attention", hidden: true }, c.attTitle, c.printerText, c.remedy,
                   c.attMessage, el("div", { class: "att-buttons" }, c.resume, c.abandon, c.accept));
  c.reprint = button("reprint", "reprint");
  c.reportX = button("report-x", "reportX");
  c.reportZ = button("report-z", "reportZ");
  c.closure = button("closure danger", "closure");
  c.result = el("div", { class: "action-result" });
  c.box = el("div", { class: "receipt" });
  c.root = el("section", { class: "console", "data-printer": name },
              el("header", {}, el("h3", {}, name), c.badge),
              el("div", { class: "console-body" },
                 el("div", {}, c.attention,
                    el("div", { class: "actions" }, c.reprint, c.reportX, c.reportZ, c.closure),
                    c.result),
                 c.box));
  const path = "/api/printers/" + encodeURIComponent(name);
  // `already`: the problem code that says the request was done before (a second click).
  const act = async (url, body, already) => {
    c.result.textContent = "";
    try {
      const r = await post(url, body);
      if (r.ok) c.result.textContent = t("jobIs", r.answer.id, word("js_", r.answer.state));
      else if (!already || r.answer.code !== already) c.result.textContent = problem(r);
    } catch (e) {
      c.result.textContent = text(e.message);
    }
    scheduleRefresh();
  };
  // One resume per click that counts: the button rests while it is sent, and a job the first
  // click already took up again is no error.
  c.resume.addEventListener("click", async () => {
    if (!isId(c.held) || c.resume.disabled) return;
    c.resume.disabled = true;
    try { await act("/api/jobs/" + c.held + "/resume", undefined, "job-not-waiting"); }
    finally { c.resume.disabled = false; }
  });
  c.abandon.addEventListener("click", async () => {
    const id = c.held;
    if (isId(id) && await confirmDialog(t("confirmAbandon", id, name))) act("/api/jobs/" + id + "/abandon");
  });
  // Another printer behind the port is taken as this one only once the operator confirmed it,
  // naming the serial number the page showed.
  c.accept.addEventListener("click", async () => {
    const found = c.otherSerial;
    if (found && await confirmDialog(t("confirmAccept", name, found, c.serial))) act(path + "/accept", { serial: found });
  });
  c.reprint.addEventListener("click", () => act(path + "/reprint", { request_id: requestId() }));
  c.reportX.addEventListener("click", () => act(path + "/reports/x", { request_id: requestId() }));
  // The Z report resets the day's totals: sent only once confirmed, like the closure.
  c.reportZ.addEventListener("click", async () => {
    if (await confirmDialog(t("confirmReportZ", name))) act(path + "/reports/z", { request_id: requestId() });
  });
  // The closure cannot be undone: it is sent only once the operator confirmed it.
  c.closure.addEventListener("click", async () => {
    if (await confirmDialog(t("confirmClosure", name))) act(path + "/closure", { request_id: requestId() });
  });
  document.getElementById("consoles").append(c.root);
  consoles.set(name, c);
  renderReceipt(c);
  return c;
}

function renderConsole(p) {
  const c = consoleFor(text(p.name));
  const state = printerState(p);
  c.badge.className = "badge state-" + state;
  c.badge.textContent = word("st_", state);
  // Another printer behind the port: what was expected and found, and only the accept button.
  const other = state === "other-printer";
  c.accept.hidden = !other;
  c.resume.hidden = c.abandon.hidden = other;
  if (other) {
    c.serial = text(p.serial);
    c.otherSerial = text(p.other_serial);
    c.attention.hidden = false;
    c.attTitle.textContent = word("st_", state);
    c.printerText.textContent = t("serialFound", p.other_serial);
    c.remedy.textContent = t("otherPrinterRemedy", p.serial, p.other_serial);
    c.attMessage.textContent = "";
    return;
  }
  // A held printer shows its job's reason and remedy, with Resume and Abandon.
  c.held = isId(p.held_by) ? p.held_by : null;
  const job = c.held ? jobs.get(c.held) : null;
  // Asked for once: a job the server does not give is not asked for again and again.
  if (c.held && !job && c.asked !== c.held) {
    c.asked = c.held;
    fetchJob(c.held).then(() => renderPrinters()).catch(() => {});
  }
  const holding = !!job && HOLDING.includes(job.state);
  c.attention.hidden = !holding;
  if (!holding) return;
  const r = resultOf(job);
  c.attTitle.textContent = t("jobIs", job.id, word("js_", job.state));
  c.printerText.textContent = text(r.printer_text);
  const error = r.error && typeof r.error === "object" ? r.error : {};
  c.remedy.textContent = text(en(r, "remedy") || en(r, "action") || en(error, "remedy"));
  c.attMessage.textContent = text(en(p, "held_reason") || en(error, "message") || en(r, "message"));
}

// The receipt on a printer's console: the lines of its request, marked as their steps go out,
// with the amounts, subtotal and due the progress events give, and the total once it ended.
function receiptFrom(job) {
  const items = job && job.request && Array.isArray(job.request.items) ? job.request.items : [];
  return { job: job.id, state: job.state, result: ENDED.includes(job.state) ? resultOf(job) : null,
           items: items.map(i => ({ description: text(i && i.description), quantity: i && i.quantity,
                                   price: i && i.price, amount: "", booked: false })),
           extras: new Map(), step: null, steps: null, subtotal: "", due: "" };
}
function showReceipt(printer, job) {
  const c = consoleFor(printer);
  if (!job || job.kind !== "receipt") return null;
  if (c.receipt && c.receipt.job > job.id) return null;
  if (!c.receipt || c.receipt.job !== job.id) c.receipt = receiptFrom(job);
  return c.receipt;
}
// The console's receipt for a job, fetching the job when it is newer than the one shown.
async function receiptFor(printer, id) {
  const c = consoleFor(printer);
  if (c.receipt && c.receipt.job === id) return c.receipt;
  if (c.receipt && c.receipt.job > id) return null;
  const job = jobs.get(id) || await fetchJob(id);
  return showReceipt(printer, job);
}
function renderReceipt(c) {
  const rc = c.receipt;
  if (!rc) { c.box.replaceChildren(el("h4", {}, t("noReceipt"))); return; }
  const r = rc.result;
  const lines = rc.items.map(i => row([
    (i.quantity && i.quantity !== 1 && i.quantity !== "1" ? text(i.quantity) + " x " : "") + i.description,
    money(i.amount) || money(i.price)], i.booked || (r && r.status === "printed") ? "line" : "line pending"));
  for (const [, x] of [...rc.extras].sort((a, b) => a[0] - b[0])) lines.push(row([x.text, money(x.amount)], "line"));
  const sums = [];
  const printed = r && r.status === "printed" && money(r.total);
  if (!printed && money(rc.subtotal)) sums.push(row([t("subtotal"), money(rc.subtotal)], "sum"));
  if (!r && money(rc.due)) sums.push(row([t("due"), money(rc.due)], "sum"));
  if (printed) sums.push(row([t("total"), money(r.total)], "sum total"));
  if (r && money(r.change) && r.change !== "0" && !/^0\.0*$/.test(r.change)) sums.push(row([t("change"), money(r.change)], "sum"));
  for (const tr of [...lines, ...sums]) tr.lastChild.className = "amount";
  const paused = r && HOLDING.includes(r.status || rc.state);
  const title = paused ? "receiptPaused" : r ? "receiptLast" : "receiptRunning";
  const parts = [el("h4", {}, t(title, rc.job)), el("table", {}, el("tbody", {}, ...lines, ...sums))];
  if (r) {
    const status = word("rs_", r.status || rc.state) + (isId(r.receipt_number) ? " — " + t("receiptNo", r.receipt_number) : "");
    parts.push(el("div", { class: "receipt-status " + (r.status === "printed" ? "printed" : "bad") }, status));
  } else if (rc.step !== null) {
    parts.push(el("div", { class: "receipt-step" }, rc.steps ? t("step", rc.step + 1, rc.steps) : t("stepOnly", rc.step + 1)));
  }
  c.box.replaceChildren(...parts);
}

// A confirmation in a modal dialog; the safe answer has the focus, and Esc is "no".
function confirmDialog(message) {
  const d = document.getElementById("confirm");
  const yes = document.getElementById("confirm-yes");
  const no = document.getElementById("confirm-no");
  document.getElementById("confirm-text").textContent = message;
  return new Promise(resolve => {
    const done = (v) => { yes.onclick = no.onclick = d.oncancel = null; if (d.open) d.close(); resolve(v); };
    yes.onclick = () => done(true);
    no.onclick = () => done(false);
    d.oncancel = (e) => { e.preventDefault(); done(false); };
    d.showModal();
    no.focus();
  });
}
</script>
)HTML";

// The job log, the test receipt and the event stream.
constexpr const char* kFeed = R"HTML(<script>
"use strict";
async function loadPrinters() {
  const list = await getJson("/api/printers");
  printers.clear();
  for (const p of Array.isArray(list) ? list : []) if (p && typeof p === "object") printers.set(text(p.name), p);
  renderPrinters();
}
function summary(job) {
  const r = resultOf(job);
  if (r.status) {
    const parts = [word("rs_", r.status)];
    if (isId(r.receipt_number)) parts.push(t("receiptNo", r.receipt_number));
    if (r.status === "printed" && money(r.total)) parts.push(t("totalIs", money(r.total)));
    // A receipt the printer lost says what to do (ring it again) rather than what happened.
    const why = r.status === "waiting-for-printer" ? r.printer_text
              : r.status === "voided" && r.action ? en(r, "action") : en(r, "message");
    if (r.status !== "printed" && why) parts.push(text(why));
    return parts.join(" — ");
  }
  if (!job.result) return text(en(job, "waiting_reason"));
  const error = r.error && typeof r.error === "object" ? r.error : {};
  return [text(r.member), Number.isInteger(r.result) ? t("result", r.result) : "",
          text(en(error, "message") || en(r, "message"))].filter(Boolean).join(" — ");
}
async function loadJobs() {
  const state = document.getElementById("state").value;
  const list = await getJson("/api/jobs" + (state ? "?state=" + encodeURIComponent(state) : ""));
  const rows = [];
  for (const j of Array.isArray(list) ? list : []) {
    if (!j || !isId(j.id)) continue;
    jobs.set(j.id, j);
    const tr = row([j.id, j.printer, word("kind_", j.kind), word("js_", j.state), summary(j), clock(j.updated_ms)],
                   text(j.state));
    tr.dataset.job = String(j.id);
    rows.push(tr);
  }
  document.querySelector("#jobs tbody").replaceChildren(...rows);
  renderPrinters();
}
// On start, each console shows its printer's latest receipt.
async function loadLastReceipts() {
  for (const name of [...printers.keys()]) {
    const list = await getJson("/api/jobs?printer=" + encodeURIComponent(name));
    const last = (Array.isArray(list) ? list : []).find(j => j && j.kind === "receipt" && isId(j.id));
    if (last) { jobs.set(last.id, last); showReceipt(name, last); renderReceipt(consoleFor(name)); }
  }
}
let refreshTimer = null;
function scheduleRefresh() {
  if (refreshTimer !== null) return;
  refreshTimer = setTimeout(() => {
    refreshTimer = null;
    loadPrinters().catch(() => {});
    loadJobs().catch(() => {});
  }, 250);
}
document.getElementById("state").addEventListener("change", () => loadJobs().catch(() => {}));
document.getElementById("receipt").addEventListener("submit", async (e) => {
  e.preventDefault();
  const printer = document.getElementById("printer").value;
  const doc = {
    request_id: requestId(),
    items: [{ department: Number(document.getElementById("department").value),
              description: document.getElementById("description").value,
              price: document.getElementById("price").value }],
    payments: paymentsOf(document.getElementById("pay-cash").value.trim(),
                         document.getElementById("pay-card").value.trim())
  };
  const r = await post("/api/printers/" + encodeURIComponent(printer) + "/receipts", doc);
  // An error is a problem document: its field and what is wrong.
  document.getElementById("sent").textContent = r.ok ? t("jobIs", r.answer.id, word("js_", r.answer.state))
                                                       : problem(r);
  scheduleRefresh();
});

// The console's receipt follows its job's events in their order, one printer at a time.
function onReceipt(printer, id, update) {
  const c = consoleFor(printer);
  c.chain = (c.chain || Promise.resolve()).then(async () => {
    const rc = await receiptFor(printer, id);
    if (rc) { await update(rc); renderReceipt(c); }
  }).catch(() => {});
}
// `what` is the event's line in the log: a job's end told without its result gets it there.
function applyJob(ev, what) {
  const job = jobs.get(ev.id);
  const result = ev.result && typeof ev.result === "object" ? ev.result : null;
  if (job) { job.state = ev.state; if (result) job.result = result; }
  const p = printers.get(text(ev.printer));
  if (p && ev.state === "running") {
    // The printer is at work again: what it said about the job before is not shown meanwhile.
    p.running_job = ev.id;
    if (typeof p.state === "string") p.state = "printing";
  }
  if (p) renderPrinters();
  if (ev.state === "running") {
    onReceipt(text(ev.printer), ev.id, rc => { rc.state = "running"; rc.result = null; });
  } else if (ENDED.includes(ev.state)) {
    onReceipt(text(ev.printer), ev.id, async rc => {
      rc.state = ev.state;
      rc.result = result || resultOf(await fetchJob(ev.id));
      if (what && !result && rc.result.status) what.textContent = t("jobIs", ev.id, summary(rc));
      if (Number.isInteger(rc.result.lines_booked)) {
        rc.items.forEach((i, n) => { if (n < rc.result.lines_booked) i.booked = true; });
      }
    });
  }
}
// The step's line ({command, text, item}), nested or (from an older server) in the event itself.
function lineOf(ev) { return ev.line && typeof ev.line === "object" ? ev.line : ev; }
function applyProgress(ev) {
  onReceipt(text(ev.printer), ev.id, rc => {
    if (Number.isInteger(ev.step)) rc.step = ev.step;
    if (isId(ev.steps)) rc.steps = ev.steps;
    const line = lineOf(ev);
    const item = Number.isInteger(line.item) && line.item >= 0 ? rc.items[line.item] : null;
    if (item) {
      // A step goes out, then is booked: the line counts as printed once booked.
      if (ev.booked !== false) item.booked = true;
      if (money(ev.amount)) item.amount = ev.amount;
    } else if (line.text && Number.isInteger(ev.step)) {
      rc.extras.set(ev.step, { text: text(line.text), amount: ev.amount });
    }
    if (typeof ev.subtotal === "string") rc.subtotal = ev.subtotal;
    if (typeof ev.due === "string") rc.due = ev.due;
  });
}
function stepWords(ev) {
  if (!Number.isInteger(ev.step)) return "";
  return isId(ev.steps) ? t("step", ev.step + 1, ev.steps) : t("stepOnly", ev.step + 1);
}
// One event as a line of the log: its time, its printer and what happened, in words.
function describe(ev, before) {
  switch (ev.type) {
    case "job": {
      const r = ev.result && typeof ev.result === "object" ? ev.result : null;
      const what = (r && summary({ result: r })) || word("js_", ev.state);
      const cls = ev.state === "done" ? "good" : ["failed", ...HOLDING].includes(ev.state) ? "bad" : "";
      return { what: t("jobIs", ev.id, what), cls };
    }
    case "progress":
      // One line a step: as it is booked (or as it goes out, from a server that says only that).
      if (ev.booked === false) return null;
      return { what: t("evProgress", ev.id, [stepWords(ev), text(lineOf(ev).text), money(ev.amount)].filter(Boolean).join(" — ")) };
    case "status": {
      // Only a change of the printer's state is worth a line.
      const now = word("st_", printerState(ev));
      if (before && word("st_", printerState(before)) === now) return null;
      return { what: t("evStatus", now), cls: HOLDING.includes(printerState(ev)) ? "bad" : "" };
    }
    case "fperror":
      return { what: t("evFpError", en(ev, "message") || ev.text, ev.code), cls: "bad" };
    default:
      return { what: t("evOther", ev.type) };
  }
}
function handle(ev) {
  if (!ev || typeof ev !== "object" || typeof ev.type !== "string") return;
  const status = ev.type === "status" && ev.name !== undefined;
  const line = describe(ev, status ? printers.get(text(ev.name)) : null);
  let what = null;
  if (line) {
    const box = document.getElementById("events");
    what = el("span", { class: "what" }, line.what);
    const d = el("div", { class: "event " + (line.cls || ""), "data-type": ev.type },
                 el("span", { class: "time" }, clock(ev.time_ms)),
                 el("span", { class: "printer" }, text(ev.printer !== undefined ? ev.printer : ev.name)),
                 what);
    if (typeof ev.state === "string") d.dataset.state = ev.state;
    box.prepend(d);
    while (box.childElementCount > 300) box.lastElementChild.remove();
  }
  if (status) {
    const p = Object.assign({}, ev);
    delete p.type;
    printers.set(text(ev.name), p);
    renderPrinters();
  } else if (ev.type === "job" && isId(ev.id)) {
    applyJob(ev, what);
  } else if (ev.type === "progress" && isId(ev.id)) {
    applyProgress(ev);
  }
  if (ev.type !== "progress") scheduleRefresh();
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
          if (!data) continue;
          let ev = null;
          try { ev = JSON.parse(data); } catch (e) { ev = null; }
          handle(ev);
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
    if (token) askToken(t("tokenRejected"));
    return;
  }
  document.getElementById("login").hidden = true;
  document.getElementById("main").hidden = false;
  await loadJobs().catch(() => {});
  await loadLastReceipts().catch(() => {});
  // The stream opens once the page has loaded, so that loading it never waits on the stream.
  if (!following) {
    following = true;
    if (document.readyState === "complete") setTimeout(follow, 0);
    else window.addEventListener("load", () => setTimeout(follow, 0), { once: true });
  }
}
start();
</script>
</body>
</html>
)HTML";

}  // namespace

const std::string& PageHtml() {
  static const std::string html = std::string(kMarkup) + kLabels + kConsole + kFeed;
  return html;
}

}  // namespace corvane::server
