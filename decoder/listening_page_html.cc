// SPDX-License-Identifier: BSD-3-Clause
// The listening page itself: its markup, styles and script in one file, which asks nothing of
// any host (the Content-Security-Policy says so to the browser too) and plays each output
// through its relative link, so that the page works opened from the disk, served over HTTP,
// and after the folder is copied elsewhere.
#include "decoder/listening_page.h"

namespace {

// Builds the page as one string: markup up to an open JSON script element, the caller's rows, then
// the script that closes that element and reads them. In the browser the script parses and sorts
// the rows, builds a section with a table for each folder, and keeps one object per message that
// ties its data to its table row, waveform cell and player. Filtering, selection and playback all
// work on that sorted list, so its order is settled before the tables are built. Waveforms and
// players are made later, when a row nears the view or a key asks for playback.
const char* const HEAD = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; media-src 'self' file:">
<title>Messages</title>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 0 1em 2em; color: #222; background: #fff; }
header { position: sticky; top: 0; background: #fff; padding: .5em 0; border-bottom: 1px solid #ccc; }
h1 { font-size: 1.3em; margin: .2em 0; }
h2 { font-size: 1.05em; margin: 1.2em 0 .3em; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: .15em .5em; vertical-align: middle; white-space: nowrap; }
th { font-weight: 600; color: #555; border-bottom: 1px solid #ddd; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
td.name { white-space: normal; overflow-wrap: anywhere; min-width: 9em; }
tr.selected { background: #e8f0ff; outline: 2px solid #6a9cff; }
tr.playing td.name a { font-weight: 600; }
canvas { display: block; }
audio { height: 2em; width: 14em; }
.hint { color: #666; font-size: .9em; margin: .2em 0; }
input[type=search] { width: 24em; max-width: 100%; }
input[type=number] { width: 4em; }
</style>
</head>
<body>
<header>
<h1>Messages</h1>
<p id="summary">Loading</p>
<p><input id="filter" type="search" placeholder="Filter by name, date or text" aria-label="Filter by name, date or text">
<label><input id="hide" type="checkbox"> Hide messages with less than <input id="speech" type="number" min="0" step="0.5" value="1" aria-label="Seconds of speech"> s of speech</label></p>
<p class="hint">Up and Down (or k and j) move between messages; Enter or Space plays or pauses.</p>
</header>
<main id="list"><p>This page needs JavaScript to show its messages.</p></main>
<pre id="check" hidden>-</pre>
<script id="rows" type="application/json">)PAGE";

// Rows sort by folder, then newest first, then name. The grouping loop opens a section whenever
// the folder changes, so without the sort one folder could get several. The sort also makes an
// index in `rows` match the order on screen, which `step` relies on as it walks from `selected`
// past hidden rows and sections. With nothing selected (-1), Down starts at row 0, while Up tries
// -2 and does nothing. Each row's time must be one that Date can hold: toISOString throws on
// others, which would stop the script before it lists a message.
const char* const TAIL = R"PAGE(</script>
<script>
"use strict";
const list = document.getElementById("list");
const filter = document.getElementById("filter");
const hide = document.getElementById("hide");
const speech = document.getElementById("speech");
const summary = document.getElementById("summary");
const WAVE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The data: the folders as [name, link], and a row per output: [folder, name, its link or 0
// for the folder's and its name, its time (seconds since 1970), and, where the batch kept its
// figures, seconds, speech, tones and keys, damaged records, bytes passed over, waveform and
// the batch's --min-speech].
const data = JSON.parse(document.getElementById("rows").textContent);
const rows = data.rows.map((r) => {
  const folder = data.folders[r[0]];
  const number = (v) => typeof v === "number" && v >= 0 ? v : undefined;
  const f = r.length > 4 ? { seconds: number(r[4]), speech_seconds: number(r[5]), damaged_records: r[7],
                             skipped_bytes: r[8], peaks: r[9], min_speech: number(r[10]) } : {};
  return { folder: folder[0], name: r[1], href: r[2] || (folder[1] ? folder[1] + "/" : "") + r[1],
           when: new Date(r[3] * 1000).toISOString(), f: f, heard: r.length > 4 ? r[6] : "",
           tr: null, audio: null };
});
rows.sort((a, b) => a.folder < b.folder ? -1 : a.folder > b.folder ? 1 :
                    a.when > b.when ? -1 : a.when < b.when ? 1 : a.name < b.name ? -1 : 1);

function shown(when) {
  return when.replace("T", " ").replace(/\.\d+/, "").replace("Z", " UTC");
}
function seconds(v) {
  return typeof v === "number" ? v.toFixed(1) + " s" : "";
}
function cell(tr, text, kind) {
  const td = document.createElement("td");
  if (kind) td.className = kind;
  td.textContent = text;
  tr.appendChild(td);
  return td;
}
function draw(canvas, peaks) {
  const g = canvas.getContext("2d");
  const w = canvas.width / peaks.length;
  g.fillStyle = "#4a78c2";
  for (let i = 0; i < peaks.length; ++i) {
    const level = Math.max(0, WAVE.indexOf(peaks[i])) / 63;
    const h = Math.max(1, level * canvas.height);
    g.fillRect(i * w, (canvas.height - h) / 2, Math.max(1, w - 0.5), h);
  }
}

let selected = -1;
const groups = [];
let current = null;
for (const row of rows) {
  if (!current || current.folder !== row.folder) {
    const section = document.createElement("section");
    const h2 = document.createElement("h2");
    h2.textContent = row.folder || "(this folder)";
    section.appendChild(h2);
    const table = document.createElement("table");
    const head = table.createTHead().insertRow();
    for (const t of ["Message", "Recorded", "Length", "Speech", "Tones and keys", "Damage", "Waveform", "Play"]) {
      const th = document.createElement("th");
      th.textContent = t;
      head.appendChild(th);
    }
    current = { folder: row.folder, section: section, body: table.createTBody(), rows: [] };
    section.appendChild(table);
    groups.push(current);
  }
  const tr = current.body.insertRow();
  const a = document.createElement("a");
  a.href = row.href;
  a.textContent = row.name;
  cell(tr, "", "name").appendChild(a);
  cell(tr, shown(row.when));
  cell(tr, seconds(row.f.seconds), "num");
  cell(tr, seconds(row.f.speech_seconds), "num");
  cell(tr, row.heard);
  const damaged = Number(row.f.damaged_records) || 0;
  const skipped = Number(row.f.skipped_bytes) || 0;
  cell(tr, [damaged ? damaged + " damaged" : "", skipped ? skipped + " bytes passed over" : ""].filter((x) => x).join(", "));
  row.wave = cell(tr, "");
  row.play = cell(tr, "");
  row.tr = tr;
  row.text = [row.folder, row.name, shown(row.when), row.heard].join(" ").toLowerCase();
  current.rows.push(row);
  tr.addEventListener("click", () => select(rows.indexOf(row)));
}
list.textContent = "";
for (const g of groups) list.appendChild(g.section);

// A row's waveform and player, made when it first comes into view: a page of thousands of
// messages loads as fast as one of a few.
function materialize(row) {
  if (row.audio) return row.audio;
  if (typeof row.f.peaks === "string" && row.f.peaks) {
    const canvas = document.createElement("canvas");
    canvas.width = 96;
    canvas.height = 22;
    canvas.setAttribute("aria-hidden", "true");
    draw(canvas, row.f.peaks);
    row.wave.appendChild(canvas);
  }
  const audio = document.createElement("audio");
  audio.controls = true;
  audio.preload = "none";
  audio.src = row.href;
  audio.addEventListener("play", () => {
    for (const other of rows) if (other.audio && other.audio !== audio && !other.audio.paused) other.audio.pause();
    row.tr.classList.add("playing");
  });
  audio.addEventListener("pause", () => row.tr.classList.remove("playing"));
  row.play.appendChild(audio);
  row.audio = audio;
  return audio;
}
const byRow = new Map(rows.map((r) => [r.tr, r]));
const seen = new IntersectionObserver((entries) => {
  for (const e of entries) {
    if (!e.isIntersecting) continue;
    materialize(byRow.get(e.target));
    seen.unobserve(e.target);
  }
}, { rootMargin: "400px" });
for (const row of rows) seen.observe(row.tr);

// Hang-ups hidden from the start: under the batch's --min-speech where one was used, else
// under 1 s of speech.
let batchMin = -1;
for (const row of rows) {
  if (typeof row.f.min_speech === "number") batchMin = Math.max(batchMin, row.f.min_speech);
}
hide.checked = true;
if (batchMin >= 0) speech.value = String(batchMin);

function apply() {
  const q = filter.value.trim().toLowerCase();
  const least = hide.checked ? Number(speech.value) || 0 : -1;
  let count = 0;
  for (const g of groups) {
    let any = false;
    for (const row of g.rows) {
      const s = row.f.speech_seconds;
      const visible = (!q || row.text.includes(q)) && !(least >= 0 && typeof s === "number" && s < least);
      if (row.tr.hidden === visible) row.tr.hidden = !visible;
      if (visible) { any = true; ++count; }
    }
    if (g.section.hidden === any) g.section.hidden = !any;
  }
  summary.textContent = count + " of " + rows.length + " message" + (rows.length === 1 ? "" : "s") + " shown";
  return count;
}
filter.addEventListener("input", apply);
hide.addEventListener("change", apply);
speech.addEventListener("input", apply);
apply();

function select(i) {
  if (selected >= 0 && rows[selected]) rows[selected].tr.classList.remove("selected");
  selected = i;
  if (i >= 0 && rows[i]) {
    rows[i].tr.classList.add("selected");
    rows[i].tr.scrollIntoView({ block: "nearest" });
  }
}
function step(by) {
  for (let i = selected + by; i >= 0 && i < rows.length; i += by) {
    if (!rows[i].tr.hidden && !rows[i].tr.parentElement.parentElement.parentElement.hidden) { select(i); return; }
  }
}
document.addEventListener("keydown", (e) => {
  if (e.target instanceof HTMLInputElement || e.altKey || e.ctrlKey || e.metaKey) return;
  if (e.key === "ArrowDown" || e.key === "j") { step(1); e.preventDefault(); }
  else if (e.key === "ArrowUp" || e.key === "k") { step(-1); e.preventDefault(); }
  else if ((e.key === "Enter" || e.key === " ") && selected >= 0) {
    const audio = materialize(rows[selected]);
    if (audio.paused) audio.play(); else audio.pause();
    e.preventDefault();
  }
});

// "#check=TEXT": the page checks itself and writes what it found into #check, for the tests.
if (location.hash.startsWith("#check")) {
  (async () => {
    const out = { readyMs: performance.now(), rows: rows.length };
    out.shownAtStart = apply();
    out.hideAtStart = hide.checked;
    out.hiddenAtStart = rows.filter((r) => r.tr.hidden).map((r) => r.name);
    hide.checked = false;
    out.shownAll = apply();
    filter.value = decodeURIComponent(location.hash.slice(7));
    const t0 = performance.now();
    out.shownFiltered = apply();
    out.filterMs = performance.now() - t0;
    out.filtered = rows.filter((r) => !r.tr.hidden).map((r) => r.name);
    filter.value = "";
    apply();
    out.names = rows.map((r) => r.tr.querySelector("td.name").textContent);
    out.recorded = rows.map((r) => r.when);
    out.seconds = rows.map((r) => r.f.seconds);
    out.durations = await Promise.all(rows.slice(0, 50).map((r) => new Promise((done) => {
      const a = materialize(r);
      const end = () => done(Number.isFinite(a.duration) ? a.duration : -1);
      a.addEventListener("loadedmetadata", end, { once: true });
      a.addEventListener("error", () => done(-1), { once: true });
      a.preload = "metadata";
      a.load();
    })));
    // The keyboard: down three times, up once, and Enter plays the message there.
    for (const key of ["j", "ArrowDown", "j", "k", "Enter"]) document.dispatchEvent(new KeyboardEvent("keydown", { key: key }));
    out.selected = selected >= 0 ? rows[selected].name : null;
    await new Promise((done) => setTimeout(done, 300));
    out.playing = rows.filter((r) => r.audio && !r.audio.paused).map((r) => r.name);
    out.waveforms = document.querySelectorAll("canvas").length;
    out.players = document.querySelectorAll("audio").length;
    out.resources = performance.getEntriesByType("resource").map((e) => e.name);
    out.loadMs = performance.now();
    const check = document.getElementById("check");
    check.textContent = JSON.stringify(out);
    check.hidden = false;
  })();
}
</script>
</body>
</html>
)PAGE";

}  // namespace

// The text goes in unchanged, so the caller must have escaped it for a script element: a closing
// script tag inside a name would end the data early and leave JSON.parse with only part of it.
// Empty text makes JSON.parse throw too, so a page without messages still needs its object with
// empty `folders` and `rows`; it then says "0 of 0 messages shown".
std::string listening_page_html(const std::string& rows) {
  // This part holds the elements that the script finds by id, so an id renamed here has to be
  // renamed there as well. The paragraph inside `list` stays on show when scripts are off, since
  // it is the script that clears it. The policy starts from default-src 'none', so an image, font
  // or fetch added later is blocked until a directive allows it.
  std::string page = HEAD;
  // The script expects an object here, with `folders` as [name, link] pairs and `rows` whose first
  // value indexes `folders`. A row of only four values is a message without figures, and its
  // length, speech and waveform cells stay blank. Where a row's link is 0, the folder's link, a
  // slash and the name are joined: `a%20b` and `m.wav` give `a%20b/m.wav`. Nothing is encoded on
  // the way, so a name that needs URL encoding must bring its own link.
  page += rows;
  // The hiding threshold starts at the largest `min_speech` among the rows, or at the field's own
  // 1 when no row has one. After batches at 0.5 and 2 it is 2, and a message with 1.4 s of speech
  // is hidden; one without a speech figure is hidden only by the text filter. Waveform characters
  // become bar heights by their place in the alphabet: `_` is 63 of 63 and fills the 22 pixels,
  // while `A` is 0 and still gets 1 pixel. WaveformSink::points must use the same alphabet.
  page += TAIL;
  // Opened with `#check=TEXT`, the page tests itself: slice(7) drops `#check=` and the rest
  // becomes the filter text. The filter and the hide box are cleared before the keys are sent, so
  // that no row is skipped; with three or more messages the selection then goes 0, 1, 2, 1 and
  // Enter acts on the second.
  return page;
}
