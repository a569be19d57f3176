// The operator page's style sheet and script, as the binary serves them.
#include "tools/serve/operator_page_assets.h"

namespace tavelo::tools {

// Styles, marks and keeps current the operator's page, with each asset held as a raw string
// literal so that the backslashes in the style sheet's and the script's own escapes reach the
// browser unchanged. The style sheet hangs on class names that the server's HTML and the script
// write between them: a cell's format name, "bad", "empty", "new" for rows that just arrived and
// "on" for the live line. In the script, poll() runs refresh() on each section with a data-view,
// which fills the marked fields and hands the tables to redraw() or prepend(). What it must
// remember between polls sits in data attributes of the page.
const std::string_view kOperatorPageCss = R"css(
:root { color-scheme: light; --line: #d8dde3; --muted: #5b6470; --bad: #b42318; }
* { box-sizing: border-box; }
body { margin: 0; font: 14px/1.45 system-ui, sans-serif; color: #1d232b; background: #f4f6f8; }
header { background: #1f3a56; color: #fff; padding: 12px 24px; }
header h1 { margin: 0; font-size: 20px; }
header p { margin: 4px 0; color: #d5e1ee; }
header code { color: #fff; }
nav a { color: #fff; margin-right: 14px; }
main { padding: 12px 24px 40px; max-width: 1400px; }
section { background: #fff; border: 1px solid var(--line); border-radius: 6px; padding: 8px 16px 14px;
          margin: 14px 0; overflow-x: auto; }
h2 { font-size: 17px; margin: 8px 0; }
h3 { font-size: 15px; margin: 14px 0 6px; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 3px 8px; border-bottom: 1px solid var(--line); vertical-align: top;
         overflow-wrap: anywhere; }
th { background: #eef1f4; font-weight: 600; white-space: nowrap; }
tbody tr:nth-child(even) { background: #fafbfc; }
tr.empty td { color: var(--muted); font-style: italic; }
td.bad { color: var(--bad); font-weight: 600; }
td.time, td.bytes, td.ms, td.status, td.percent, #releases td:first-child { white-space: nowrap; }
td.bytes, td.ms { text-align: right; }
tr.new { animation: arrive 1.5s ease-out; }
@keyframes arrive { from { background: #fff3bf; } to { background: transparent; } }
dl.record { display: grid; grid-template-columns: max-content 1fr; gap: 2px 16px; margin: 4px 0 12px; }
dl.record dt { color: var(--muted); }
dl.record dd { margin: 0; }
details ul { margin: 4px 0; padding-left: 18px; max-height: 240px; overflow-y: auto; }
#chart { display: block; max-width: 100%; margin: 6px 0 12px; }
#live.on::before { content: "\25CF "; color: #5fd38d; }
)css";

// The drawing stands on its own, so it must carry the xmlns attribute: without it a browser takes
// the answer for plain XML and shows no picture. The three bars share one floor, since y grows
// downwards and each y plus height comes to 13, as in 8 + 5, 5 + 8 and 3 + 10; a bar made taller
// needs its y lowered by the same amount. The backdrop is the colour of the page's header.
const std::string_view kOperatorPageIcon =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect width="16" height="16" rx="3" fill="#1f3a56"/><rect x="3" y="8" width="2.5" height="5" fill="#5fd38d"/><rect x="6.75" y="5" width="2.5" height="8" fill="#d9822b"/><rect x="10.5" y="3" width="2.5" height="10" fill="#3a6ea5"/></svg>)svg";

// redraw() compares the rows' JSON with what it last drew, so an unchanged table keeps its nodes
// and an opened file list stays open. prepend() takes rows newest first and walks them backwards:
// 12, 11, 10 go in as 10, 11, 12, which leaves 12 on top and its number for the next ?after=. The
// chart gets a new address only when the total changes. The next poll is timed once this one has
// succeeded or failed, so polling goes on after an error. cellText(), bytesText() and cell()
// repeat the server's CellText, BytesText and CellTag and must change with them.
const std::string_view kOperatorPageJs = R"js("use strict";
// Keeps the operator's page current: every second it reads each view's JSON under /_tavelo/api/
// and redraws the view's fields and tables in place. Values become text nodes only, never markup,
// so nothing that came from outside can turn into an element.

const POLL_MS = 1000;

function timeText(seconds) {
  return new Date(Math.floor(seconds) * 1000).toISOString().slice(0, 19).replace("T", " ");
}

function bytesText(bytes) {
  if (bytes < 1024) return Math.floor(bytes) + " B";
  const units = ["KiB", "MiB", "GiB", "TiB"];
  let unit = 0;
  bytes /= 1024;
  while (bytes >= 1024 && unit + 1 < units.length) { bytes /= 1024; unit++; }
  return bytes.toFixed(1) + " " + units[unit];
}

// The same text as the server writes for the format.
function cellText(value, format) {
  if (value === null || value === undefined || value === "") return "\u2014";
  if (typeof value === "number") {
    if (format === "time") return timeText(value);
    if (format === "bytes") return bytesText(value);
    if (format === "ms") return value.toFixed(1) + " ms";
    if (format === "percent") return value + " %";
  }
  if (typeof value === "boolean") return value ? "yes" : "no";
  return typeof value === "string" ? value : JSON.stringify(value);
}

function element(name, text) {
  const node = document.createElement(name);
  if (text !== undefined) node.textContent = text;
  return node;
}

function cell(value, format) {
  const td = element("td");
  if (format === "files" && Array.isArray(value)) {
    const details = element("details");
    details.append(element("summary", value.length + " files"));
    const list = element("ul");
    for (const file of value) list.append(element("li", cellText(file.name, "text") + " (" + cellText(file.size, "bytes") + ")"));
    details.append(list);
    td.append(details);
  } else {
    td.textContent = cellText(value, format);
  }
  // The same classes as the server gives: the format's (but text), and "bad" for a failed status
  // or a raised alarm.
  const bad = (format === "status" && typeof value === "number" && value >= 400) || (format === "alarm" && value === true);
  if (format !== "text") td.className = format + (bad ? " bad" : "");
  return td;
}

function row(table, record) {
  const tr = element("tr");
  for (const th of table.tHead.rows[0].cells) tr.append(cell(record[th.dataset.key], th.dataset.format));
  return tr;
}

function emptyRow(table) {
  const tr = element("tr");
  tr.className = "empty";
  const td = element("td", table.dataset.empty);
  td.colSpan = table.tHead.rows[0].cells.length;
  tr.append(td);
  return tr;
}

function member(view, path) {
  return path.split(".").reduce((value, name) => (value && typeof value === "object" ? value[name] : undefined), view);
}

// A table whose rows come and go as a whole: redrawn when they changed.
function redraw(table, rows) {
  const text = JSON.stringify(rows);
  if (table.dataset.shown === text) return;
  table.dataset.shown = text;
  const body = element("tbody");
  body.append(...(rows.length ? rows.map((r) => row(table, r)) : [emptyRow(table)]));
  table.tBodies[0].replaceWith(body);
}

// A table of new rows first (the requests): the new ones go on top, the oldest beyond the limit go.
function prepend(table, rows) {
  if (!rows.length) return;
  const body = table.tBodies[0];
  for (const old of body.querySelectorAll("tr.empty")) old.remove();
  for (const r of rows.slice().reverse()) {
    const tr = row(table, r);
    tr.className = "new";
    body.prepend(tr);
  }
  table.dataset.after = rows[0][table.dataset.append];
  while (body.rows.length > Number(table.dataset.keep)) body.lastElementChild.remove();
}

async function refresh(section) {
  const view = section.dataset.view;
  const appending = section.querySelector("table[data-append]");
  const query = appending ? "?after=" + (appending.dataset.after || 0) : "";
  const answer = await fetch("/_tavelo/api/" + view + query, { credentials: "same-origin", cache: "no-store" });
  if (!answer.ok) throw new Error(view + ": " + answer.status);
  const data = await answer.json();
  for (const field of section.querySelectorAll("[data-field]")) field.textContent = cellText(member(data, field.dataset.field), field.dataset.format);
  for (const table of section.querySelectorAll("table[data-rows]")) {
    const rows = data[table.dataset.rows] || [];
    if (table.dataset.append) prepend(table, rows); else redraw(table, rows);
  }
  if (view === "reports") {
    const chart = document.getElementById("chart");
    const stamp = String(data.total);
    if (chart.dataset.total !== stamp) {
      chart.dataset.total = stamp;
      chart.src = "/_tavelo/chart.svg?reports=" + stamp;
    }
  }
}

async function poll() {
  const live = document.getElementById("live");
  try {
    await Promise.all([...document.querySelectorAll("section[data-view]")].map(refresh));
    live.className = "on";
    live.textContent = "Live: updated " + timeText(Date.now() / 1000) + " UTC.";
  } catch (error) {
    live.className = "";
    live.textContent = "Cannot reach the server (" + error.message + "); retrying.";
  }
  setTimeout(poll, POLL_MS);
}

// A deferred script: the page is whole by now.
poll();
)js";

}  // namespace tavelo::tools
