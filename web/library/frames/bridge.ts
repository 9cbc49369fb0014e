/// The comment bridge: the script inserted into every page frame. It measures the elements the host's comments are
/// pinned to, reports them as {boxes}, and in comment mode turns a click into {picked} instead of the page's own
/// action. Its state lives in a closure, so nothing lands on the page's globals. Kept as script text: it runs in the
/// frame's own document, never in ours.

export const COMMENT_BRIDGE = String.raw`(function () {
  'use strict';
  var mode = 'use';
  var pins = [];
  var hovered = null;
  var shown = null;
  var queued = false;
  var ring = null;
  var flash = null;
  var cursor = null;
  var flashTimer = 0;
  var root = document.documentElement;

  function make(colour) {
    var d = document.createElement('div');
    d.setAttribute('data-morvex', '');
    d.style.cssText = 'position:fixed;pointer-events:none;z-index:2147483647;box-sizing:border-box;border:2px solid ' + colour +
      ';border-radius:2px;display:none;left:0;top:0;width:0;height:0;';
    root.appendChild(d);
    return d;
  }
  function getRing() { return ring || (ring = make('#1f7fcc')); }
  function getFlash() { return flash || (flash = make('#f5a623')); }

  function place(outline, el) {
    if (!el || !el.isConnected) { outline.style.display = 'none'; return; }
    var r = el.getBoundingClientRect();
    outline.style.left = r.left + 'px';
    outline.style.top = r.top + 'px';
    outline.style.width = r.width + 'px';
    outline.style.height = r.height + 'px';
    outline.style.display = 'block';
  }

  function elementAt(target) {
    if (!target || target.nodeType !== 1) return null;
    return target === root ? document.body : target;
  }

  function dataId(el) {
    var v = el.getAttribute('data-id');
    return v ? v : null;
  }

  function anchorOf(el) {
    var id = dataId(el);
    if (id) return { id: id };
    var steps = [];
    var cur = el;
    // An empty data-id names nothing to start from, so the walk goes on past it to the body or a named element.
    while (cur && cur !== document.body && cur !== root && !dataId(cur)) {
      var n = 1;
      for (var s = cur.previousElementSibling; s; s = s.previousElementSibling) if (s.localName === cur.localName) n++;
      steps.unshift(cur.localName + ':' + n);
      cur = cur.parentElement;
    }
    var out = { path: steps.join('>'), tag: el.localName };
    var under = cur && cur.nodeType === 1 ? dataId(cur) : null;
    if (under) out.under = under;
    return out;
  }

  function byId(id) {
    var all = document.querySelectorAll('[data-id]');
    for (var i = 0; i < all.length; i++) if (all[i].getAttribute('data-id') === id) return all[i];
    return null;
  }

  function find(anchor) {
    if (!anchor || typeof anchor !== 'object') return null;
    if (typeof anchor.id === 'string') return byId(anchor.id);
    var cur = typeof anchor.under === 'string' ? byId(anchor.under) : document.body;
    if (!cur || typeof anchor.path !== 'string') return null;
    var steps = anchor.path === '' ? [] : anchor.path.split('>');
    for (var i = 0; i < steps.length; i++) {
      var at = steps[i].lastIndexOf(':');
      var name = steps[i].slice(0, at);
      var n = Number(steps[i].slice(at + 1));
      var next = null;
      for (var c = cur.firstElementChild; c; c = c.nextElementSibling) {
        if (c.localName === name && --n === 0) { next = c; break; }
      }
      if (!next) return null;
      cur = next;
    }
    return cur.localName === anchor.tag ? cur : null;
  }

  function post(message) { parent.postMessage(message, '*'); }

  function report() {
    queued = false;
    if (mode === 'comment' && hovered) place(getRing(), hovered);
    else if (ring) ring.style.display = 'none';
    if (flash) place(flash, shown);
    if (pins.length === 0) return;
    var boxes = [];
    for (var i = 0; i < pins.length; i++) {
      var el = find(pins[i] && pins[i].anchor);
      var box = null;
      if (el) {
        var r = el.getBoundingClientRect();
        box = { x: r.left, y: r.top, w: r.width, h: r.height };
      }
      boxes.push({ key: String(pins[i] && pins[i].key), box: box });
    }
    post({ boxes: boxes });
  }

  // Pages that draw no frames (a hidden window, a throttled frame) still report through the timer.
  function soon() {
    if (queued) return;
    queued = true;
    requestAnimationFrame(function () { if (queued) report(); });
    setTimeout(function () { if (queued) report(); }, 100);
  }

  function marked(node) { return node && node.nodeType === 1 && node.hasAttribute('data-morvex'); }

  new MutationObserver(function (records) {
    for (var i = 0; i < records.length; i++) {
      if (!marked(records[i].target)) { soon(); return; }
    }
  }).observe(document, { childList: true, attributes: true, characterData: true, subtree: true });
  addEventListener('scroll', soon, true);
  addEventListener('resize', soon);
  addEventListener('transitionend', soon, true);
  addEventListener('animationend', soon, true);

  function swallow(e) {
    if (mode !== 'comment') return;
    e.preventDefault();
    e.stopImmediatePropagation();
  }
  ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'dblclick', 'auxclick', 'contextmenu', 'submit'].forEach(function (type) {
    addEventListener(type, swallow, true);
  });
  addEventListener('click', function (e) {
    if (mode !== 'comment') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    var el = elementAt(e.target);
    if (el) post({ picked: anchorOf(el) });
  }, true);
  addEventListener('pointermove', function (e) {
    if (mode !== 'comment') return;
    hovered = elementAt(e.target);
    place(getRing(), hovered);
  }, true);
  // Past the frame's edge no move arrives: the last element would stay outlined while the human types.
  root.addEventListener('pointerleave', function () {
    if (mode !== 'comment') return;
    hovered = null;
    if (ring) ring.style.display = 'none';
  });

  function setCursor() {
    if (!cursor) {
      cursor = document.createElement('style');
      cursor.setAttribute('data-morvex', '');
      root.appendChild(cursor);
    }
    cursor.textContent = mode === 'comment' ? '*, *::before, *::after { cursor: crosshair !important; }' : '';
  }

  addEventListener('message', function (e) {
    if (e.source !== parent) return;
    var d = e.data;
    if (!d || typeof d !== 'object') return;
    if (d.mode === 'comment' || d.mode === 'use') {
      mode = d.mode;
      if (mode === 'use') hovered = null;
      setCursor();
      soon();
    }
    if (Array.isArray(d.pins)) {
      pins = d.pins;
      soon();
    }
    if (d.show && typeof d.show === 'object') {
      var el = find(d.show);
      if (el) {
        shown = el;
        el.scrollIntoView({ block: 'center', inline: 'nearest' });
        place(getFlash(), el);
        clearTimeout(flashTimer);
        flashTimer = setTimeout(function () {
          if (shown === el) { shown = null; flash.style.display = 'none'; }
        }, 1400);
      }
    }
  });
})();`;
