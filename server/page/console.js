"use strict";
/* global LABELS, STATE_LABELS */
// The operator's console: the printers' status and consoles, the receipt each prints, the job
// log, the test receipt and the non-fiscal documents, and the event stream. The words are those of
// labels.js and of the server's state tables (STATE_LABELS), in the browser's language.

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
// The hand-written words and the words of the server's states, in the page's language.
const L = Object.assign({}, LABELS[LANG], STATE_LABELS[LANG]);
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

// The printers' consoles: status, the held job's remedy, the buttons, the receipt.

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
  let answer;
  try { answer = await res.json(); } catch { answer = {}; }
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
    } catch {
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

// The receipt box of a console, the day's figures, the clock and the confirmation dialog.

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

// The non-fiscal documents of the item in the receipt form: a pre-bill, a kitchen ticket, and
// the test page, none of which counts in the day's fiscal figures.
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

// The job log, the test receipt and the event stream.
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
          try { ev = JSON.parse(data); } catch { ev = null; }
          handle(ev);
        }
      }
    } catch {
      if (!token && document.getElementById("login").hidden === false) return;
    }
    await new Promise(r => setTimeout(r, 2000));
  }
}
let following = false;
async function start() {
  try {
    await loadPrinters();
  } catch {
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
