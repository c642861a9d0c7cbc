#include "server/page.h"

#include <string>

namespace corvane::server {

namespace {

// The page in five texts (each under the 16 KB a compiler may allow one literal), served as one.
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
.day, .clock { margin-top: .6em; color: var(--mute); }
.day table td { border: 0; padding: 1px 8px 1px 0; }
.day td.amount { text-align: right; font-variant-numeric: tabular-nums; }
.clock .time { font-weight: 600; color: var(--ink); margin: 0 .6em; }
.receipt tr.sum td { border-top: 1px solid #ccc; font-weight: 600; }
.receipt tr.total td { font-size: 16px; font-weight: 700; }
.receipt .receipt-status { margin-top: .4em; font-family: system-ui, sans-serif; font-weight: 600; }
.receipt .receipt-status.printed { color: var(--ok); }
.receipt .receipt-status.bad { color: var(--bad); }
.receipt .receipt-step { color: var(--mute); font-family: system-ui, sans-serif; }
.columns { display: grid; grid-template-columns: 1fr 1fr; gap: 1.5em; }
#receipt label, #documents label { display: inline-block; margin: 0 .6em .4em 0; }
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
<h2 data-l="documents">Documenti non fiscali</h2>
<form id="documents">
<label><span data-l="table">Tavolo</span> <input id="doc-table" value="1" maxlength="33" size="5"></label>
<label><span data-l="covers">Coperti</span> <input id="doc-covers" value="2" size="3"></label>
<label><span data-l="note">Nota</span> <input id="doc-note" maxlength="38" size="16"></label>
<button id="prebill" type="button" data-l="prebill">Preconto</button>
<button id="kitchen-ticket" type="button" data-l="kitchenTicket">Comanda</button>
<button id="test-page" type="button" data-l="testPage">Scontrino di prova</button>
<div id="documents-sent"></div>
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
    "kind_receipt": "scontrino", "kind_call": "comando", "kind_prebill": "preconto",
    "kind_kitchen-ticket": "comanda", "kind_test-page": "pagina di prova", "rs_incomplete": "incompleto",
    documents: "Documenti non fiscali", table: "Tavolo", covers: "Coperti", note: "Nota",
    prebill: "Preconto", kitchenTicket: "Comanda", testPage: "Scontrino di prova (non fiscale)",
    prebillTip: "Stampa il preconto dell'articolo dello scontrino qui sopra: documento non fiscale",
    kitchenTip: "Stampa la comanda per la cucina dell'articolo qui sopra, senza prezzi",
    testPageTip: "Stampa una pagina di prova non fiscale: non conta nei totali del giorno",
    sendTip: "Stampa uno scontrino fiscale: conta nei totali del giorno",
    resume: "Riprendi", abandon: "Abbandona", reprint: "Ristampa", reportX: "Rapporto X",
    reportZ: "Rapporto Z", closure: "Chiusura fiscale",
    confirmClosure: "La chiusura fiscale della stampante {0} è irreversibile. Eseguirla ora?",
    confirmReportZ: "Il rapporto Z della stampante {0} azzera i totali e non si può annullare. Eseguirlo ora?",
    confirmAbandon: "Abbandonare il lavoro {0}? Lo scontrino aperto sulla stampante {1} sarà annullato.",
    confirmAbandonDocument: "Abbandonare il lavoro {0}? Il documento non fiscale aperto sulla stampante {1} sarà chiuso.",
    confirmAbandonNone: "Abbandonare il lavoro {0}? Sulla stampante {1} lo scontrino non risultava aperto: non c'è nulla da annullare.",
    confirmYes: "Conferma", confirmNo: "Annulla",
    receiptRunning: "Scontrino in corso — lavoro {0}", receiptLast: "Ultimo scontrino — lavoro {0}",
    receiptPaused: "Scontrino sospeso — lavoro {0}",
    noReceipt: "Nessuno scontrino", subtotal: "Subtotale", due: "Da pagare", total: "Totale",
    change: "Resto", step: "passo {0} di {1}", stepOnly: "passo {0}", receiptNo: "scontrino n. {0}",
    testReceipt: "Scontrino fiscale", printer: "Stampante", item: "Articolo", price: "Prezzo",
    department: "Reparto", send: "Invia", payCash: "Contanti", payCard: "Carta",
    jobs: "Lavori", filterState: "Stato", all: "tutti", colJob: "Lavoro", colPrinter: "Stampante",
    colKind: "Tipo", colResult: "Esito", colTime: "Ora", events: "Eventi",
    jobIs: "lavoro {0}: {1}",
    evProgress: "lavoro {0}: {1}", evStatus: "stampante: {0}", evFpError: "errore della stampante: {0} (codice {1})",
    evOther: "evento «{0}»", totalIs: "totale {0}", result: "esito {0}",
    evFpErrorCode: "errore della stampante (codice {0})", lastErrorOf: "il lavoro {0} non è riuscito",
    failedRequest: "richiesta non riuscita", tokenRequired: "serve il token",
    changeIs: "resto {0}", stepOut: "in invio",
    day: "Giornata", dayReceipts: "Scontrini", dayTotal: "Totale", dayVoided: "Annullati",
    dayVoids: "Storni", dayReturns: "Resi", daySince: "dal rapporto Z del lavoro {0}", dayAll: "da inizio registro",
    pay_cash: "Contanti", pay_card: "Carta", pay_cheque: "Assegni", pay_ticket: "Ticket", pay_currency: "Valuta",
    clock: "Orologio", clockRead: "Leggi l'ora", clockSet: "Imposta l'ora", clockUnknown: "non letto",
    confirmClock: "Impostare l'orologio della stampante {0} a {1}?",
    lineSurcharge: "Maggiorazione {0}%", lineDiscount: "Sconto {0}%", subDiscount: "Abbuono",
    subPercentDiscount: "Sconto subtotale {0}%", subPercentSurcharge: "Maggiorazione subtotale {0}%",
    "pc_invalid-request": "richiesta non valida", "pc_no-such-printer": "stampante sconosciuta",
    "pc_no-such-job": "lavoro sconosciuto",
    "pc_job-not-waiting": "solo uno scontrino sospeso o che richiede attenzione si può riprendere o abbandonare",
    "pc_request-id-reused": "identificativo di richiesta già usato per un'altra richiesta",
    "pc_journal-unavailable": "il registro non si può scrivere (disco pieno?)",
    "pc_unsupported-media-type": "la richiesta deve essere in JSON", "pc_body-too-large": "richiesta troppo grande",
    "pc_not-found": "risorsa inesistente", "pc_method-not-allowed": "metodo non ammesso",
    "pc_host-not-allowed": "host non ammesso", "pc_origin-not-allowed": "origine non ammessa",
    "pc_too-many-connections": "troppe connessioni: riprovare", "pc_internal-error": "errore interno del server",
    pc_other: "errore {0}"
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
    "kind_receipt": "receipt", "kind_call": "command", "kind_prebill": "pre-bill",
    "kind_kitchen-ticket": "kitchen ticket", "kind_test-page": "test page", "rs_incomplete": "incomplete",
    documents: "Non-fiscal documents", table: "Table", covers: "Covers", note: "Note",
    prebill: "Pre-bill", kitchenTicket: "Kitchen ticket", testPage: "Test page (non-fiscal)",
    prebillTip: "Prints the pre-bill of the receipt's item above: a non-fiscal document",
    kitchenTip: "Prints the kitchen ticket of the item above, without prices",
    testPageTip: "Prints a non-fiscal test page: it does not count in the day's totals",
    sendTip: "Prints a fiscal receipt: it counts in the day's totals",
    resume: "Resume", abandon: "Abandon", reprint: "Reprint", reportX: "X report",
    reportZ: "Z report", closure: "Fiscal closure",
    confirmClosure: "The fiscal closure of printer {0} cannot be undone. Run it now?",
    confirmReportZ: "The Z report of printer {0} resets the totals and cannot be undone. Run it now?",
    confirmAbandon: "Abandon job {0}? The receipt open on printer {1} will be voided.",
    confirmAbandonDocument: "Abandon job {0}? The non-fiscal document open on printer {1} will be closed.",
    confirmAbandonNone: "Abandon job {0}? Printer {1} showed the receipt no longer open: there is nothing to void.",
    confirmYes: "Confirm", confirmNo: "Cancel",
    receiptRunning: "Receipt printing — job {0}", receiptLast: "Last receipt — job {0}",
    receiptPaused: "Receipt paused — job {0}",
    noReceipt: "No receipt yet", subtotal: "Subtotal", due: "Due", total: "Total",
    change: "Change", step: "step {0} of {1}", stepOnly: "step {0}", receiptNo: "receipt no. {0}",
    testReceipt: "Fiscal receipt", printer: "Printer", item: "Item", price: "Price",
    department: "Department", send: "Send", payCash: "Cash", payCard: "Card",
    jobs: "Jobs", filterState: "State", all: "all", colJob: "Job", colPrinter: "Printer",
    colKind: "Kind", colResult: "Result", colTime: "Time", events: "Events",
    jobIs: "job {0}: {1}",
    evProgress: "job {0}: {1}", evStatus: "printer: {0}", evFpError: "printer error: {0} (code {1})",
    evOther: "event \"{0}\"", totalIs: "total {0}", result: "result {0}",
    evFpErrorCode: "printer error (code {0})", lastErrorOf: "job {0} failed",
    failedRequest: "the request failed", tokenRequired: "a token is required",
    changeIs: "change {0}", stepOut: "sending",
    day: "Day", dayReceipts: "Receipts", dayTotal: "Total", dayVoided: "Voided",
    dayVoids: "Voids", dayReturns: "Returns", daySince: "since the Z report of job {0}", dayAll: "since the journal began",
    pay_cash: "Cash", pay_card: "Card", pay_cheque: "Cheques", pay_ticket: "Tickets", pay_currency: "Currency",
    clock: "Clock", clockRead: "Read the time", clockSet: "Set the time", clockUnknown: "not read",
    confirmClock: "Set the clock of printer {0} to {1}?",
    lineSurcharge: "Surcharge {0}%", lineDiscount: "Discount {0}%", subDiscount: "Discount",
    subPercentDiscount: "Subtotal discount {0}%", subPercentSurcharge: "Subtotal surcharge {0}%",
    pc_other: "error {0}"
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
  if (res.status === 401) { askToken(); throw new Error(t("tokenRequired")); }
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
// The detail in the page's language: in Italian the server's Italian detail, else what the
// problem's code means; the field named once.
function problem(r) {
  const a = r.answer;
  const code = "pc_" + text(a.code);
  const italian = text(a.detail_it) ||
                  (Object.prototype.hasOwnProperty.call(L, code) ? L[code] : t("pc_other", r.status));
  const detail = LANG === "it" ? italian : text(a.detail || a.title || "HTTP " + r.status);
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
// An amount of a request as it was sent: a decimal string as it is, a JSON number (which the
// server took only when exact) with the currency's decimals.
function amountText(v, decimals) {
  if (typeof v === "number" && isFinite(v)) return v.toFixed(Number.isInteger(decimals) ? decimals : 2);
  return typeof v === "string" ? v : "";
}
// The same amount taking money off: "3.50" becomes "-3.50".
function negative(v) { return !v ? "" : v.startsWith("-") ? v.slice(1) : "-" + v; }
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
// A text the server gives in Italian (`key`) and in English (`key_en`), in the page's language.
function en(obj, key) { return LANG === "en" ? obj[key + "_en"] || obj[key] : obj[key]; }
// A text the server gives in English only: shown to an English browser alone.
function enOnly(obj, key) { return LANG === "en" ? obj[key] : ""; }
// Why a job ended as it did, in the page's language: the printer's words and the operator's
// texts in Italian, the server's message in English.
function reasonOf(r) {
  const error = r.error && typeof r.error === "object" ? r.error : {};
  if (LANG === "en") return text(r.message || error.message_en);
  return text(error.message || r.action);
}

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
  if (r.printer_text) return [text(r.printer_text), text(en(r, "remedy") || en(r, "action"))].filter(Boolean).join(": ");
  if (!p.last_error || LANG === "en") return p.last_error;
  // The server's last error is in English: the job it belongs to says it in Italian.
  const job = isId(p.last_error_job) ? jobs.get(p.last_error_job) : null;
  return (job && reasonOf(resultOf(job))) || (isId(p.last_error_job) ? t("lastErrorOf", p.last_error_job) : t("failedRequest"));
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
  c.day = el("div", { class: "day" });
  c.clockText = el("span", { class: "time" }, t("clockUnknown"));
  c.clockRead = button("clock-read", "clockRead");
  c.clockSet = button("clock-set", "clockSet");
  c.clock = el("div", { class: "clock" }, t("clock"), c.clockText, c.clockRead, " ", c.clockSet);
  c.root = el("section", { class: "console", "data-printer": name },
              el("header", {}, el("h3", {}, name), c.badge),
              el("div", { class: "console-body" },
                 el("div", {}, c.attention,
                    el("div", { class: "actions" }, c.reprint, c.reportX, c.reportZ, c.closure),
                    c.result, c.clock, c.day),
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
      c.result.textContent = t("failedRequest");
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
    // A non-fiscal document is closed, not voided; a receipt the printer showed no longer open
    // (closed, or dropped) is not voided either: none is said.
    const held = jobs.get(id);
    const none = resultOf(held).no_receipt_open === true;
    const ask = held && held.kind !== "receipt" ? "confirmAbandonDocument"
      : none ? "confirmAbandonNone" : "confirmAbandon";
    if (isId(id) && await confirmDialog(t(ask, id, name))) act("/api/jobs/" + id + "/abandon");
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
  // A command of the printer run as a job of its queue; its end, once it ended.
  const call = async (member, args) => {
    const r = await post(path + "/calls", { request_id: requestId(), member, args });
    if (!r.ok) throw new Error(problem(r));
    return getJson("/api/jobs/" + r.answer.id + "?wait=30");
  };
  const readClock = async () => {
    c.result.textContent = "";
    try {
      const job = await call("opReadDataOra", []);
      const regs = job.state === "done" && resultOf(job).registers;
      if (regs && typeof regs === "object") c.clockText.textContent = clockOf(regs);
      else c.result.textContent = t("jobIs", job.id, summary(job) || word("js_", job.state));
    } catch (e) {
      c.result.textContent = e.message || t("failedRequest");
    }
  };
  c.clockRead.addEventListener("click", readClock);
  // The printer's clock takes this computer's time, once the operator confirmed it.
  c.clockSet.addEventListener("click", async () => {
    const now = new Date();
    const two = (n) => String(n).padStart(2, "0");
    const shown = two(now.getDate()) + "/" + two(now.getMonth() + 1) + "/" + now.getFullYear() + " " +
                  two(now.getHours()) + ":" + two(now.getMinutes());
    if (!await confirmDialog(t("confirmClock", name, shown))) return;
    c.result.textContent = "";
    try {
      const job = await call("opProgDataOra", [now.getDate(), now.getMonth() + 1, now.getFullYear() % 100,
                                               now.getHours(), now.getMinutes()]);
      if (job.state === "done") await readClock();
      else c.result.textContent = t("jobIs", job.id, summary(job) || word("js_", job.state));
    } catch (e) {
      c.result.textContent = e.message || t("failedRequest");
    }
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
  c.attMessage.textContent = text(en(p, "held_reason") || en(error, "message") || enOnly(r, "message"));
}

</script>
)HTML";

// The receipt box of a console, the day's figures, the clock and the confirmation dialog.
constexpr const char* kReceipt = R"HTML(<script>
"use strict";
// The receipt on a printer's console: the lines of its request as the paper will show them
// (what takes money off as negative), marked as their steps go out, with the amounts, subtotal,
// due and change the progress events give, and the total once it ended.
function percentText(v) { return String(Math.abs(v)).replace(".", LANG === "it" ? "," : "."); }
const PAYMENT_KINDS = ["cash", "cheque", "card", "ticket", "currency"];
function receiptFrom(job) {
  const request = job && job.request && typeof job.request === "object" ? job.request : {};
  const list = (v) => Array.isArray(v) ? v.filter(x => x && typeof x === "object") : [];
  const p = printers.get(text(job.printer));
  const decimals = p && Number.isInteger(p.currency_decimals) ? p.currency_decimals : 2;
  const items = list(request.items).map(i => {
    const off = i.kind === "void" || i.kind === "return";
    const price = amountText(i.price, decimals);
    const percent = typeof i.percent === "number" && i.percent !== 0 ? i.percent : 0;
    return { description: text(i.description), quantity: i.quantity, price: off ? negative(price) : price,
             amount: "", booked: false,
             percent: percent ? { text: t(percent > 0 ? "lineSurcharge" : "lineDiscount", percentText(percent)),
                                  amount: "", booked: false } : null };
  });
  const adjustments = list(request.adjustments).map(a => {
    const kind = a.kind || "discount";
    const words = kind === "percent-surcharge" ? t("subPercentSurcharge", percentText(Number(a.percent)))
                : kind === "percent-discount" ? t("subPercentDiscount", percentText(Number(a.percent)))
                : t("subDiscount");
    return { text: words, amount: kind === "discount" ? negative(amountText(a.amount, decimals)) : "", booked: false };
  });
  const payments = list(request.payments).map(x => {
    const kind = PAYMENT_KINDS.includes(x.kind) ? x.kind : "cash";
    const amount = amountText(x.amount, decimals);
    // A card or cash without an amount pays what is due: the event tells how much.
    return { text: t("pay_" + kind), amount: kind === "currency" || /^0?(\.0*)?$/.test(amount) ? "" : amount,
             booked: false };
  });
  return { job: job.id, state: job.state, result: ENDED.includes(job.state) ? resultOf(job) : null,
           items, adjustments, payments, step: null, steps: null, subtotal: "", due: "", change: "" };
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
  const done = r && r.status === "printed";
  const cls = (booked, kind) => (booked || done ? "line " : "line pending ") + kind;
  const lines = [];
  for (const i of rc.items) {
    lines.push(row([(i.quantity && i.quantity !== 1 && i.quantity !== "1" ? text(i.quantity) + " x " : "") + i.description,
                    money(i.amount) || money(i.price)], cls(i.booked, "item")));
    if (i.percent) lines.push(row([i.percent.text, money(i.percent.amount)], cls(i.percent.booked, "adjustment")));
  }
  for (const a of rc.adjustments) lines.push(row([a.text, money(a.amount)], cls(a.booked, "adjustment")));
  const sums = [];
  const printed = done && money(r.total);
  if (!printed && money(rc.subtotal)) sums.push(row([t("subtotal"), money(rc.subtotal)], "sum"));
  if (printed) sums.push(row([t("total"), money(r.total)], "sum total"));
  for (const x of rc.payments) sums.push(row([x.text, money(x.amount)], cls(x.booked, "payment")));
  if (!r && money(rc.due) && rc.payments.some(x => x.booked)) sums.push(row([t("due"), money(rc.due)], "sum due"));
  const change = r ? r.change : rc.change;
  if (money(change) && !/^-?0*(\.0*)?$/.test(change)) sums.push(row([t("change"), money(change)], "sum change"));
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

// The clock as the printer's registers give it: "18/12/2026 06:45".
function clockOf(regs) {
  const two = (n) => String(Number.isInteger(n) ? n : 0).padStart(2, "0");
  return two(regs.LastGG) + "/" + two(regs.LastMM) + "/20" + two(regs.LastAA) + " " + two(regs.LastHH) + ":" + two(regs.LastMin);
}
// The day's figures from the journal: receipts, voids and what each kind of payment took.
function renderDay(c, d) {
  if (!d || typeof d !== "object") { c.day.replaceChildren(); return; }
  const rows = [
    row([t("dayReceipts"), text(d.receipts), money(d.total)]),
    row([t("dayVoided"), text(d.voided_receipts), money(d.voided_total)]),
    row([t("dayVoids"), text(d.void_lines), money(d.void_amount)]),
  ];
  if (d.return_lines) rows.push(row([t("dayReturns"), text(d.return_lines), money(d.return_amount)]));
  const pays = d.payments && typeof d.payments === "object" ? d.payments : {};
  for (const kind of PAYMENT_KINDS) {
    if (kind in pays && (kind === "cash" || kind === "card" || !/^0*(\.0*)?$/.test(text(pays[kind])))) {
      rows.push(row([t("pay_" + kind), "", money(pays[kind])]));
    }
  }
  for (const tr of rows) tr.lastChild.className = "amount";
  const since = isId(d.since_job) ? t("daySince", d.since_job) : t("dayAll");
  c.day.replaceChildren(el("strong", {}, t("day")), " ", since, el("table", {}, el("tbody", {}, ...rows)));
}
async function loadDays() {
  for (const name of [...printers.keys()]) {
    const d = await getJson("/api/printers/" + encodeURIComponent(name) + "/day");
    renderDay(consoleFor(name), d);
  }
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
// The non-fiscal documents of the item in the receipt form: a pre-bill, a kitchen ticket, and
// the test page, none of which counts in the day's fiscal figures.
constexpr const char* kDocuments = R"HTML(<script>
"use strict";
for (const [id, tip] of [["send", "sendTip"], ["prebill", "prebillTip"], ["kitchen-ticket", "kitchenTip"],
                         ["test-page", "testPageTip"]]) {
  document.getElementById(id).title = t(tip);
}
function documentItem() {
  return { department: Number(document.getElementById("department").value),
           description: document.getElementById("description").value,
           price: document.getElementById("price").value };
}
// The table as typed: digits go as a number, anything else as text; empty: no table.
function documentTable() {
  const v = document.getElementById("doc-table").value.trim();
  return /^\d{1,6}$/.test(v) ? Number(v) : v || undefined;
}
function documentCovers() {
  const v = document.getElementById("doc-covers").value.trim();
  return v === "" ? undefined : Number(v);
}
async function printDocument(path, body) {
  const printer = document.getElementById("printer").value;
  const out = document.getElementById("documents-sent");
  out.textContent = "";
  try {
    const r = await post("/api/printers/" + encodeURIComponent(printer) + path,
                         Object.assign({ request_id: requestId() }, body));
    out.textContent = r.ok ? t("jobIs", r.answer.id, word("js_", r.answer.state)) : problem(r);
  } catch (e) {
    out.textContent = text(e.message);
  }
  scheduleRefresh();
}
document.getElementById("prebill").addEventListener("click", () =>
  printDocument("/prebills", { table: documentTable(), covers: documentCovers(), items: [documentItem()] }));
document.getElementById("kitchen-ticket").addEventListener("click", () => {
  const item = documentItem();
  const note = document.getElementById("doc-note").value.trim();
  printDocument("/kitchen-tickets", { table: documentTable(), covers: documentCovers(),
                                      lines: [Object.assign({ quantity: 1, description: item.description },
                                                            note ? { note } : {})] });
});
document.getElementById("test-page").addEventListener("click", () => printDocument("/test-page", {}));
</script>
)HTML";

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
              : r.status === "voided" && r.action ? en(r, "action") : reasonOf(r);
    if (r.status !== "printed" && why) parts.push(text(why));
    return parts.join(" — ");
  }
  if (!job.result) return text(en(job, "waiting_reason"));
  const error = r.error && typeof r.error === "object" ? r.error : {};
  return [text(r.member), Number.isInteger(r.result) ? t("result", r.result) : "",
          text(en(error, "message") || enOnly(r, "message"))].filter(Boolean).join(" — ");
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
    loadPrinters().then(loadDays).catch(() => {});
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
// The commands that book an item line: a sale, a return or a void, of any quantity.
const ITEM_LINE = /^opReparto(Reso|Storno)?(QInt|QDec)?$/;
// The step's line ({command, text, item}), nested or (from an older server) in the event itself.
function lineOf(ev) { return ev.line && typeof ev.line === "object" ? ev.line : ev; }
function applyProgress(ev) {
  onReceipt(text(ev.printer), ev.id, rc => {
    if (Number.isInteger(ev.step)) rc.step = ev.step;
    if (isId(ev.steps)) rc.steps = ev.steps;
    const line = lineOf(ev);
    const command = text(line.command);
    const at = (list, n) => Number.isInteger(n) && n >= 0 && n < list.length ? list[n] : null;
    const item = at(rc.items, line.item);
    // The receipt's line the step books: the item itself, the percentage on it, a subtotal
    // adjustment or a payment. A step goes out, then is booked: it counts as printed once booked.
    const target = item && ITEM_LINE.test(command) ? item
                 : item && command.startsWith("opRepartoPerc") ? item.percent
                 : at(rc.adjustments, line.adjustment) || at(rc.payments, line.payment);
    if (target) {
      if (ev.booked !== false) target.booked = true;
      if (money(ev.amount)) target.amount = ev.amount;
    }
    if (typeof ev.subtotal === "string") rc.subtotal = ev.subtotal;
    if (typeof ev.due === "string") rc.due = ev.due;
    if (typeof ev.change === "string") rc.change = ev.change;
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
      if (!en(ev, "message") && !enOnly(ev, "text")) return { what: t("evFpErrorCode", ev.code), cls: "bad" };
      return { what: t("evFpError", en(ev, "message") || enOnly(ev, "text"), ev.code), cls: "bad" };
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
  await loadDays().catch(() => {});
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
  static const std::string html =
      std::string(kMarkup) + kLabels + kConsole + kReceipt + kDocuments + kFeed;
  return html;
}

}  // namespace corvane::server
