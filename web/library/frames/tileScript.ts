/// What every tile frame gets besides its own HTML: the tile stylesheet (the dashboard's colours as variables and a
/// few classes) and the tile script, which hands the tile its data through `window.morvex` and turns the click
/// attributes into requests to the dashboard. Kept as text: both live in the frame's document, never in ours.

export const TILE_STYLES = `:root {
  --bg: #0f2438;
  --line: #16304a;
  --line-card: #1f4068;
  --text: #eaf2fa;
  --text-2: #d6e4f0;
  --label: #8aa9c8;
  --dim: #6e9bc7;
  --accent: #1f7fcc;
  --accent-light: #84b5e6;
  --ok: #7ab891;
  --warn: #e5a13c;
  --bad: #e07474;
  --ui: "Space Grotesk", -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif;
  --mono: "JetBrains Mono", ui-monospace, Menlo, monospace;
  color-scheme: dark;
}
* { box-sizing: border-box; }
html, body { margin: 0; background: var(--bg); color: var(--text-2); font: 12px/1.45 var(--ui); }
body > :not(table):not(ul):not(ol):not(:has(table, ul, ol)) { padding-left: 9px; padding-right: 9px; }
table { width: 100%; border-collapse: collapse; }
th, td { padding: 4px 9px; text-align: left; white-space: nowrap; }
th { font-size: 12px; font-weight: 500; letter-spacing: .06em; text-transform: uppercase; color: var(--label); border-bottom: 1px solid var(--line); }
tr + tr td { border-top: 1px solid var(--line); }
ul, ol { margin: 0; padding: 0; list-style: none; }
li { padding: 4px 10px; }
li + li { border-top: 1px solid var(--line); }
button { font: inherit; color: inherit; background: none; border: none; cursor: pointer; }
.num { font-family: var(--mono); font-size: 12px; text-align: right; color: var(--text-2); }
.stat { font-family: var(--mono); font-size: 30px; font-weight: 500; padding: 6px 10px 0; color: var(--text); }
.badge { font-family: var(--mono); font-size: 12px; color: var(--accent-light); border: 1px solid var(--line-card); border-radius: 2px; padding: 0 4px; }
.dim { color: var(--dim); }
.ok { color: var(--ok); }
.warn { color: var(--warn); }
.bad { color: var(--bad); }
[data-open], [data-card] { cursor: pointer; }
[data-open]:hover, [data-card]:hover { background: rgba(31, 64, 104, .45); }
`;

export const TILE_SCRIPT = String.raw`(function () {
  'use strict';
  var listeners = [];
  function post(message) { parent.postMessage(message, '*'); }
  var given = function (v) { return v !== undefined && v !== null && v !== ''; };
  var morvex = {
    data: undefined,
    at: undefined,
    onData: function (fn) {
      if (typeof fn !== 'function') return;
      listeners.push(fn);
      if (morvex.at !== undefined) fn(morvex.data, morvex.at);
    },
    open: function (url) { post({ open: String(url) }); },
    card: function (id) { post({ card: String(id) }); },
    action: function (name, params) {
      var out = {};
      if (params && typeof params === 'object') {
        Object.keys(params).forEach(function (k) { out[k] = String(params[k]); });
      }
      post({ action: { name: String(name), params: out } });
    },
    comment: function (card, c) {
      c = c || {};
      var out = { card: String(card), body: c.body === undefined || c.body === null ? '' : String(c.body) };
      if (given(c.repo)) out.repo = String(c.repo);
      if (given(c.file)) out.file = String(c.file);
      if (given(c.line)) out.line = Number(c.line);
      post({ comment: out });
    }
  };
  window.morvex = morvex;
  var latest = 0;
  function hand(data, at) {
    morvex.data = data;
    morvex.at = at;
    listeners.slice().forEach(function (fn) { fn(data, at); });
  }

  addEventListener('click', function (e) {
    var el = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
    el = el && el.closest('[data-open],[data-card],[data-action],[data-comment]');
    if (!el) return;
    if (el.hasAttribute('data-open')) return morvex.open(el.getAttribute('data-open'));
    if (el.hasAttribute('data-card')) return morvex.card(el.getAttribute('data-card'));
    if (el.hasAttribute('data-comment')) {
      return morvex.comment(el.getAttribute('data-comment'), {
        repo: el.getAttribute('data-repo'),
        file: el.getAttribute('data-file'),
        line: el.getAttribute('data-line'),
        body: el.getAttribute('data-body')
      });
    }
    var params = {};
    for (var i = 0; i < el.attributes.length; i++) {
      var a = el.attributes[i];
      if (a.name.indexOf('data-param-') === 0) params[a.name.slice(11)] = a.value;
    }
    morvex.action(el.getAttribute('data-action'), params);
  });

  addEventListener('message', function (e) {
    if (e.source !== parent) return;
    var d = e.data;
    if (!d || typeof d !== 'object' || typeof d.at !== 'string') return;
    var at = d.at;
    var mine = ++latest;
    if (d.blob instanceof Blob) {
      // A shared blob is read in turn; a newer message wins over a read that ends late.
      d.blob.text().then(function (text) {
        if (mine !== latest) return;
        var data;
        try { data = JSON.parse(text); } catch (err) { return; }
        hand(data, at);
      });
    } else if ('data' in d) hand(d.data, at);
  });
})();`;
