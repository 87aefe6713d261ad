#!/usr/bin/env bash
# Writes the storage device's web interface used by the demo, the browser
# end-to-end test and the benchmarks into DIR:
#
#   index.html         the device's start page; it pulls the 30 objects below
#                      with ordinary <link>, <script> and <img> tags, asks for
#                      api/status.json from script, and checks afterwards that
#                      every object and the JSON arrived intact (size and
#                      SHA-256 against the manifest embedded in the page); its
#                      verdict goes into the element with id "verdict"
#   css/*.css          8 style sheets
#   js/*.js            8 scripts; each records itself in window.HX_LOADED
#   img/*.svg          14 images
#   api/status.json    the device's status, fetched by the page's script
#   api/events         a slow event stream: the server sends it at 1 KiB/s, so
#                      it stays open about 60 s (see website.sh)
#   media/recording.bin  a 16 MiB recording, read with HTTP range requests
#   manifest.json      path, size and SHA-256 of the 30 objects and the JSON
#
# Usage: make-site.sh DIR [MEDIA_MIB]
# Everything but the recording is the same on every run.
set -euo pipefail
dir=${1:?usage: make-site.sh DIR [MEDIA_MIB]}
media_mib=${2:-16}
mkdir -p "$dir"/{css,js,img,api,media}
cd "$dir"

# filler COUNT TEMPLATE: COUNT lines of TEMPLATE with %d replaced by the line
# number (1-based); gives each object its size without randomness.
filler() { awk -v n="$1" -v t="$2" 'BEGIN { for (i = 1; i <= n; i++) { s = t; gsub(/%d/, i, s); print s } }'; }

# --- style sheets ------------------------------------------------------------
cat > css/base.css <<'CSS'
* { box-sizing: border-box; }
body { margin: 0; font: 14px/1.45 "DejaVu Sans", "Liberation Sans", sans-serif; color: #1d2a35; background: #eef2f6; }
h1, h2, h3 { font-weight: 600; margin: 0 0 .5em; }
h2 { font-size: 16px; color: #2b4c66; }
a { color: #1f6fb2; text-decoration: none; }
CSS
filler 40 '.mt-%d { margin-top: %dpx; } .pad-%d { padding: %dpx; }' >> css/base.css

cat > css/layout.css <<'CSS'
header.top { display: flex; align-items: center; gap: 14px; padding: 10px 22px; background: #17324a; color: #fff; }
header.top img.logo { height: 34px; }
header.top .device { margin-left: auto; font-size: 13px; opacity: .85; }
.page { display: flex; }
main { flex: 1; padding: 18px 22px; display: grid; grid-template-columns: 1fr 1fr; gap: 16px; }
.card { background: #fff; border-radius: 6px; padding: 14px 16px; box-shadow: 0 1px 3px rgba(0,0,0,.12); }
.card.wide { grid-column: 1 / span 2; }
CSS
filler 120 '.col-%d { flex: 0 0 calc(%d * 0.8%%); }' >> css/layout.css

cat > css/nav.css <<'CSS'
nav.side { width: 168px; background: #21425f; min-height: 640px; padding-top: 10px; }
nav.side a { display: flex; align-items: center; gap: 10px; color: #dbe7f1; padding: 8px 16px; }
nav.side a.active { background: #2f5a80; color: #fff; }
nav.side img { width: 20px; height: 20px; }
CSS
filler 160 'nav.side a.item-%d:hover { background: rgba(255,255,255,.0%d); }' >> css/nav.css

cat > css/forms.css <<'CSS'
button, .btn { border: 1px solid #9fb3c5; background: #f7fafc; border-radius: 4px; padding: 4px 10px; font: inherit; }
input[type=text] { border: 1px solid #9fb3c5; border-radius: 4px; padding: 4px 6px; }
CSS
filler 220 '.field-%d label { width: %dpx; display: inline-block; }' >> css/forms.css

cat > css/tables.css <<'CSS'
table { border-collapse: collapse; width: 100%; }
td, th { text-align: left; padding: 4px 6px; border-bottom: 1px solid #e3e9ef; font-size: 13px; }
th { color: #55687a; font-weight: 600; }
CSS
filler 300 'table.t%d td:nth-child(%d) { min-width: 4em; }' >> css/tables.css

cat > css/widgets.css <<'CSS'
.disks { display: flex; gap: 10px; flex-wrap: wrap; }
.disk { text-align: center; font-size: 12px; }
.disk img { width: 64px; height: 64px; display: block; margin: 0 auto 4px; }
td .bar { width: 140px; }
.bar { height: 10px; background: #dfe7ee; border-radius: 5px; overflow: hidden; }
.bar > span { display: block; height: 100%; background: #3a8fd6; }
.thumbs { display: flex; gap: 8px; flex-wrap: wrap; }
.thumbs img { width: 96px; height: 64px; border-radius: 4px; }
#verdict { font-size: 18px; font-weight: 700; padding: 8px 12px; border-radius: 4px; background: #f3f3f3; }
#verdict[data-state=pass] { background: #dff3e1; color: #1f6b2b; }
#verdict[data-state=fail] { background: #fbe1e1; color: #8a1f1f; }
#checks { font-size: 12px; color: #55687a; max-height: 90px; overflow: auto; }
CSS
filler 420 '.spinner-%d { animation-delay: -0.%ds; }' >> css/widgets.css

cat > css/icons.css <<'CSS'
.icon { display: inline-block; width: 16px; height: 16px; vertical-align: middle; }
CSS
filler 520 '.icon-%d { background-position: -%dpx 0; }' >> css/icons.css

cat > css/theme.css <<'CSS'
.ok { color: #1f6b2b; } .warn { color: #9a6a00; } .muted { color: #75879a; }
footer { padding: 8px 22px; font-size: 12px; color: #75879a; }
CSS
filler 700 '.theme-dark .tone-%d { color: rgb(%d, 120, 160); }' >> css/theme.css

# --- scripts -----------------------------------------------------------------
# Each script records that it ran, then carries some data of its own.
script() {  # script NAME LINES: js/NAME.js
  { printf 'window.HX_LOADED = window.HX_LOADED || [];\nwindow.HX_LOADED.push("js/%s.js");\n' "$1"
    printf 'window.HX_%s = [\n' "${1//-/_}"
    filler "$2" '  { id: %d, label: "entry %d", flags: [%d, 1, 0] },'
    printf '];\n'; } > "js/$1.js"
}
script vendor-core 900
script vendor-ui 600
script i18n 400
script api 120
script disks 80
script shares 160
script users 60
script app 40

# --- images ------------------------------------------------------------------
cat > img/logo.svg <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" width="210" height="34" viewBox="0 0 210 34">
<rect x="1" y="3" width="28" height="28" rx="6" fill="#3a8fd6"/>
<rect x="7" y="10" width="16" height="4" rx="2" fill="#fff"/><rect x="7" y="17" width="16" height="4" rx="2" fill="#fff"/>
<rect x="7" y="24" width="10" height="3" rx="1.5" fill="#fff"/>
<text x="38" y="24" font-family="DejaVu Sans, sans-serif" font-size="19" fill="#fff">pellum storage</text>
</svg>
SVG

icon() {  # icon NAME COLOUR SHAPE: img/NAME.svg, 20x20
  printf '<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20">%s</svg>\n' \
    "${3//#C/$2}" > "img/$1.svg"
}
icon nav-overview '#9fd0ff' '<rect x="2" y="2" width="7" height="7" fill="#C"/><rect x="11" y="2" width="7" height="7" fill="#C"/><rect x="2" y="11" width="7" height="7" fill="#C"/><rect x="11" y="11" width="7" height="7" fill="#C"/>'
icon nav-volumes '#ffd27a' '<ellipse cx="10" cy="5" rx="7" ry="3" fill="#C"/><rect x="3" y="5" width="14" height="10" fill="#C"/><ellipse cx="10" cy="15" rx="7" ry="3" fill="#C"/>'
icon nav-shares '#9be29b' '<path d="M2 6h6l2 2h8v9H2z" fill="#C"/>'
icon nav-users '#f4a6c6' '<circle cx="10" cy="6" r="4" fill="#C"/><path d="M2 18c1-5 15-5 16 0z" fill="#C"/>'
icon nav-media '#c3a6f4' '<rect x="2" y="4" width="16" height="12" rx="2" fill="#C"/><path d="M8 7l5 3-5 3z" fill="#17324a"/>'
icon nav-settings '#d0d6dc' '<circle cx="10" cy="10" r="7" fill="none" stroke="#C" stroke-width="3" stroke-dasharray="3 2"/><circle cx="10" cy="10" r="3" fill="#C"/>'

disk() {  # disk N PERCENT: img/disk-N.svg, a usage ring
  local n=$1 pct=$2 len
  len=$(( pct * 176 / 100 ))
  { printf '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">\n'
    printf '<circle cx="32" cy="32" r="28" fill="none" stroke="#dfe7ee" stroke-width="7"/>\n'
    printf '<circle cx="32" cy="32" r="28" fill="none" stroke="#3a8fd6" stroke-width="7" stroke-dasharray="%d 176" transform="rotate(-90 32 32)"/>\n' "$len"
    printf '<text x="32" y="37" text-anchor="middle" font-family="DejaVu Sans, sans-serif" font-size="13" fill="#17324a">%d%%</text>\n' "$pct"
    # The drive's S.M.A.R.T. history as hidden samples: gives the picture its size.
    printf '<g visibility="hidden">\n'
    filler $(( 300 * n )) '<rect x="%d" y="1" width="1" height="1"/>'
    printf '</g></svg>\n'; } > "img/disk-$n.svg"
}
disk 1 71; disk 2 38; disk 3 92; disk 4 15

thumb() {  # thumb N HUE: img/thumb-N.svg, a landscape "photo"
  local n=$1 hue=$2
  { printf '<svg xmlns="http://www.w3.org/2000/svg" width="96" height="64" viewBox="0 0 96 64">\n'
    printf '<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="hsl(%d,70%%,75%%)"/><stop offset="1" stop-color="hsl(%d,60%%,45%%)"/></linearGradient></defs>\n' "$hue" "$((hue + 30))"
    printf '<rect width="96" height="64" fill="url(#g)"/>\n'
    printf '<circle cx="%d" cy="18" r="8" fill="#fff6c8"/>\n' $(( 20 + n * 7 ))
    printf '<path d="M0 64 L%d 30 L%d 48 L%d 26 L96 64 Z" fill="hsl(%d,35%%,30%%)"/>\n' $(( 10 + n * 3 )) $(( 40 + n )) $(( 70 - n * 2 )) "$((hue + 90))"
    printf '<g visibility="hidden">\n'
    filler $(( 250 + 180 * n )) '<circle cx="%d" cy="2" r="1"/>'
    printf '</g></svg>\n'; } > "img/thumb-$n.svg"
}
thumb 1 200; thumb 2 30; thumb 3 120

# --- the JSON the page asks for --------------------------------------------------
{
  printf '{\n  "model": "pellum NS-4",\n  "hostname": "pellum-demo",\n  "firmware": "4.2.1",\n'
  printf '  "uptimeSeconds": 1234567,\n'
  printf '  "disks": [\n'
  printf '    {"slot": 1, "model": "HX4000", "sizeGB": 4000, "usedPercent": 71, "state": "healthy"},\n'
  printf '    {"slot": 2, "model": "HX4000", "sizeGB": 4000, "usedPercent": 38, "state": "healthy"},\n'
  printf '    {"slot": 3, "model": "HX8000", "sizeGB": 8000, "usedPercent": 92, "state": "warning"},\n'
  printf '    {"slot": 4, "model": "HX2000", "sizeGB": 2000, "usedPercent": 15, "state": "healthy"}\n  ],\n'
  printf '  "shares": ["Public", "Photos", "Backups", "Media"],\n'
  printf '  "log": [\n'
  filler 200 '    {"seq": %d, "text": "volume check %d passed"},'
  printf '    {"seq": 0, "text": "started"}\n  ]\n}\n'
} > api/status.json

# The event stream: one event a line; the server paces it (website.sh).
filler 1800 'data: {"seq": %d, "kind": "heartbeat", "pad": "0123456789abcdef"}' |
  { head -c 69632; cat > /dev/null; } > api/events

# The recording: incompressible, so a range read checks real bytes.
[[ -s media/recording.bin && $(stat -c %s media/recording.bin) == $((media_mib << 20)) ]] ||
  head -c $((media_mib << 20)) /dev/urandom > media/recording.bin

# --- manifest ----------------------------------------------------------------
objects=(css/base.css css/layout.css css/nav.css css/forms.css css/tables.css css/widgets.css css/icons.css css/theme.css
         js/vendor-core.js js/vendor-ui.js js/i18n.js js/api.js js/disks.js js/shares.js js/users.js js/app.js
         img/logo.svg img/nav-overview.svg img/nav-volumes.svg img/nav-shares.svg img/nav-users.svg img/nav-media.svg
         img/nav-settings.svg img/disk-1.svg img/disk-2.svg img/disk-3.svg img/disk-4.svg
         img/thumb-1.svg img/thumb-2.svg img/thumb-3.svg)
entry() { printf '{"path": "%s", "size": %d, "sha256": "%s"}' "$1" "$(stat -c %s "$1")" "$(sha256sum < "$1" | cut -d' ' -f1)"; }
{
  printf '{"objects": [\n'
  for i in "${!objects[@]}"; do
    printf '  %s%s\n' "$(entry "${objects[$i]}")" "$([[ $i -lt $((${#objects[@]} - 1)) ]] && echo ,)"
  done
  printf '],\n"json": %s}\n' "$(entry api/status.json)"
} > manifest.json

# --- the start page ----------------------------------------------------------
{
cat <<'HTML'
<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<title>pellum storage - overview</title>
<script>
"use strict";
// The long-lived request, asked for first: the device's event stream stays
// open for about a minute while everything else loads.
window.HX_EVENTS = { open: false, bytes: 0 };
(async () => {
  const events = window.HX_EVENTS;
  const show = (text) => { const e = document.getElementById("events"); if (e) e.textContent = text; };
  try {
    const r = await fetch("api/events", { cache: "no-store" });
    const reader = r.body.getReader();
    events.open = true;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      events.bytes += value.byteLength;
      show("open, " + events.bytes + " bytes so far");
    }
    events.open = false;
    show("closed after " + events.bytes + " bytes");
  } catch (e) {
    events.open = false;
    show("failed: " + e);
  }
})();
</script>
HTML
for f in "${objects[@]}"; do [[ $f == css/* ]] && printf '<link rel="stylesheet" href="%s">\n' "$f"; done
cat <<'HTML'
<script type="application/json" id="manifest">
HTML
cat manifest.json
cat <<'HTML'
</script>
</head><body>
<header class="top"><img class="logo" src="img/logo.svg" alt="pellum storage">
<span class="device" id="device">pellum NS-4</span></header>
<div class="page">
<nav class="side">
<a class="active" href="#"><img src="img/nav-overview.svg" alt="">Overview</a>
<a href="#"><img src="img/nav-volumes.svg" alt="">Volumes</a>
<a href="#"><img src="img/nav-shares.svg" alt="">Shares</a>
<a href="#"><img src="img/nav-users.svg" alt="">Users</a>
<a href="#"><img src="img/nav-media.svg" alt="">Media</a>
<a href="#"><img src="img/nav-settings.svg" alt="">Settings</a>
</nav>
<main>
<section class="card wide"><h2>Page check</h2>
<p id="verdict" data-state="pending">checking ...</p>
<div id="checks"></div>
<p class="muted">Event stream: <span id="events">not started</span></p>
</section>
<section class="card"><h2>Disks</h2>
<div class="disks">
<div class="disk"><img src="img/disk-1.svg" alt="">Disk 1</div>
<div class="disk"><img src="img/disk-2.svg" alt="">Disk 2</div>
<div class="disk"><img src="img/disk-3.svg" alt="">Disk 3</div>
<div class="disk"><img src="img/disk-4.svg" alt="">Disk 4</div>
</div></section>
<section class="card"><h2>Status</h2><table id="status"><tr><td class="muted">loading ...</td></tr></table></section>
<section class="card wide"><h2>Media</h2>
<div class="thumbs">
<img src="img/thumb-1.svg" alt=""><img src="img/thumb-2.svg" alt=""><img src="img/thumb-3.svg" alt="">
</div>
<p><a href="media/recording.bin">recording.bin</a> <span class="muted">(16 MiB, seekable)</span></p>
</section>
</main></div>
<footer>Served by the device, carried to this browser through the tunnel.</footer>
HTML
for f in "${objects[@]}"; do [[ $f == js/* ]] && printf '<script src="%s"></script>\n' "$f"; done
cat <<'HTML'
<script>
"use strict";
(function () {
  const events = window.HX_EVENTS;
  const manifest = JSON.parse(document.getElementById("manifest").textContent);
  const $ = (id) => document.getElementById(id);
  const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, "0")).join("");

  // SHA-256 in script, where crypto.subtle is missing: the page opened by
  // plain http from a LAN address is no secure context. "?jsdigest" forces it.
  function sha256Hex(buf) {
    const k = [], h = [];
    for (let n = 2, found = 0; found < 64; n++) {
      let prime = true;
      for (let d = 2; d * d <= n; d++) if (n % d === 0) { prime = false; break; }
      if (!prime) continue;
      if (found < 8) h[found] = (Math.pow(n, 1 / 2) * 4294967296) | 0;
      k[found++] = (Math.pow(n, 1 / 3) * 4294967296) | 0;
    }
    const len = buf.byteLength;
    const padded = new Uint8Array(((len + 9 + 63) >> 6) << 6);
    padded.set(new Uint8Array(buf));
    padded[len] = 0x80;
    const dv = new DataView(padded.buffer);
    dv.setUint32(padded.length - 8, Math.floor(len / 0x20000000));
    dv.setUint32(padded.length - 4, (len << 3) >>> 0);
    const w = new Int32Array(64);
    const rot = (x, n) => (x >>> n) | (x << (32 - n));
    for (let off = 0; off < padded.length; off += 64) {
      for (let i = 0; i < 16; i++) w[i] = dv.getInt32(off + i * 4);
      for (let i = 16; i < 64; i++) {
        const x = w[i - 15], y = w[i - 2];
        w[i] = (w[i - 16] + (rot(x, 7) ^ rot(x, 18) ^ (x >>> 3)) + w[i - 7] + (rot(y, 17) ^ rot(y, 19) ^ (y >>> 10))) | 0;
      }
      let [a, b, c, d, e, f, g, hh] = h;
      for (let i = 0; i < 64; i++) {
        const t1 = (hh + (rot(e, 6) ^ rot(e, 11) ^ rot(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i]) | 0;
        const t2 = ((rot(a, 2) ^ rot(a, 13) ^ rot(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) | 0;
        hh = g; g = f; f = e; e = (d + t1) | 0; d = c; c = b; b = a; a = (t1 + t2) | 0;
      }
      [a, b, c, d, e, f, g, hh].forEach((v, i) => { h[i] = (h[i] + v) | 0; });
    }
    return h.map((v) => (v >>> 0).toString(16).padStart(8, "0")).join("");
  }
  const subtle = window.crypto && crypto.subtle && !new URLSearchParams(location.search).has("jsdigest");
  const digestBy = subtle ? "crypto.subtle" : "script";

  async function intact(entry, buf) {
    if (buf.byteLength !== entry.size) return entry.path + ": " + buf.byteLength + " bytes, expected " + entry.size;
    const got = subtle ? hex(await crypto.subtle.digest("SHA-256", buf)) : sha256Hex(buf);
    return got === entry.sha256 ? "" : entry.path + ": sha256 " + got.slice(0, 12) + " differs";
  }

  // The one JSON request the page makes from script.
  const status = fetch("api/status.json", { cache: "no-store" }).then((r) => r.arrayBuffer());
  status.then((buf) => {
    const s = JSON.parse(new TextDecoder().decode(buf));
    $("device").textContent = s.model + " \u00b7 " + s.hostname + " \u00b7 firmware " + s.firmware;
    $("status").innerHTML = "";
    for (const d of s.disks) {
      const row = $("status").insertRow();
      row.insertCell().textContent = "Disk " + d.slot;
      row.insertCell().textContent = d.model + ", " + d.sizeGB + " GB";
      const bar = row.insertCell();
      bar.innerHTML = '<div class="bar"><span style="width:' + d.usedPercent + '%"></span></div>';
      row.insertCell().textContent = d.state;
      row.cells[3].className = d.state === "healthy" ? "ok" : "warn";
    }
  }).catch(() => {});

  // Whether the browser really used the object: a style sheet it applied, a
  // script that ran, a picture it decoded.
  function used(path) {
    if (path.startsWith("css/"))
      return Array.from(document.styleSheets).some((s) => s.href && new URL(s.href).pathname.endsWith("/" + path));
    if (path.startsWith("js/")) return (window.HX_LOADED || []).includes(path);
    return Array.from(document.images).some((i) => i.getAttribute("src") === path && i.complete && i.naturalWidth > 0);
  }

  async function check() {
    const nav = performance.getEntriesByType("navigation")[0];
    const loadMs = nav ? Math.round(nav.loadEventStart) : -1;
    const eventsOpenDuringLoad = events.open;
    const problems = [];
    const results = await Promise.all(manifest.objects.map(async (o) => {
      if (!used(o.path)) return o.path + ": not loaded";
      // The bytes the browser received: from its cache, or once more
      // through the tunnel where it kept none.
      try {
        const r = await fetch(o.path, { cache: "force-cache" });
        return await intact(o, await r.arrayBuffer());
      } catch (e) { return o.path + ": " + e; }
    }));
    try { results.push(await intact(manifest.json, await status)); }
    catch (e) { results.push("api/status.json: " + e); }
    for (const r of results) if (r) problems.push(r);
    const total = results.length, good = total - problems.length;
    const v = $("verdict");
    v.dataset.loadMs = loadMs;
    v.dataset.eventsOpen = eventsOpenDuringLoad ? "1" : "0";
    v.dataset.state = problems.length ? "fail" : "pass";
    v.textContent = (problems.length ? "FAIL " : "PASS ") + good + "/" + total;
    $("checks").textContent = problems.length ? problems.join("; ")
      : total + " objects intact (size and SHA-256 by " + digestBy + "); page loaded in " + loadMs + " ms; event stream "
        + (eventsOpenDuringLoad ? "open meanwhile" : "not open");
    // Tell the device the outcome once it is on screen (its log shows it).
    requestAnimationFrame(() => requestAnimationFrame(() => {
      fetch("report?verdict=" + encodeURIComponent(v.textContent.replace(" ", "-")) + "&loadMs=" + loadMs,
            { cache: "no-store" }).catch(() => {});
    }));
  }
  if (document.readyState === "complete") check();
  else window.addEventListener("load", () => check());
})();
</script>
</body></html>
HTML
} > index.html
echo "site written to $dir: ${#objects[@]} objects, api/status.json, api/events, media/recording.bin"
