// The frame's pure rules: the shortcut's display form, zoom steps, the picker's placement and type-ahead, the feedback
// mail, legal links and the notice list.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { feedbackBody, feedbackUrl, legalLink } from '../../../web/frame/frame';
import { squareBox } from '../../../web/ui/icons';
import { dismissAll, notices, notify, NOTICES_KEPT, resetNotices } from '../../../web/ui/notices';
import { NO_SEARCH, placeMenu, typeAhead } from '../../../web/ui/picker';
import { shortcutDisplay, shortcutDisplayFor } from '../../../web/ui/shortcut';
import { clampZoom, zoomStep } from '../../../web/frame/zoom';
import { tabTitle } from '../../../web/frame/AppFrame';

test("shortcut display form: the desktop's words on Linux, the symbols on a Mac", () => {
  const cases: [string, string, string][] = [
    ['CommandOrControl+Alt+Shift+N', 'Ctrl+Alt+Shift+N', '⌥⇧⌘N'],
    ['control+shift+k', 'Ctrl+Shift+K', '⌃⇧K'],
    ['Super+Space', 'Super+Space', '⌘Space'],
    ['Shift + Ctrl + a', 'Ctrl+Shift+A', '⌃⇧A'],
    ['CmdOrCtrl++N', 'Ctrl+N', '⌘N'],
    ['AltGr+Option+F5', 'Alt+F5', '⌥F5'],
    ['meta+command+x', 'Super+X', '⌘X'],
    ['CommandOrControl+Enter', 'Ctrl+Enter', '⌘⏎'],
    ['Escape', 'Esc', 'Esc'],
  ];
  for (const [text, linux, mac] of cases) {
    assert.equal(shortcutDisplayFor(text, false), linux, text);
    assert.equal(shortcutDisplayFor(text, true), mac, text);
  }
  // The page runs on Linux here: the one display form is the desktop's.
  assert.equal(shortcutDisplay('CommandOrControl+Alt+Shift+N'), 'Ctrl+Alt+Shift+N');
});

test('zoom steps stay between 0.7 and 2, rounded to one decimal', () => {
  const cases: [number, string, number | null][] = [
    [1.95, '=', 2],
    [0.75, '-', 0.7],
    [1.3, '0', 1],
    [1, '+', 1.1],
    [1.1, '-', 1],
    [2, '=', 2],
    [0.7, '-', 0.7],
    [1, 'a', null],
  ];
  for (const [from, key, to] of cases) assert.equal(zoomStep(from, key), to, `${from} ${key}`);
  assert.deepEqual([clampZoom(5), clampZoom(0.1), clampZoom('big'), clampZoom(1.4)], [2, 0.7, 1, 1.4]);
});

test('picker menus open below when there is room, else above; they end at the button when they would overflow', () => {
  const at = (left: number, top: number, width = 100, height = 24) => ({ left, top, right: left + width, bottom: top + height, width });
  // Near the top: below, 4 px under the button, at most 300 high.
  assert.deepEqual(placeMenu(at(10, 10), 1000, 800), { left: 10, width: 170, top: 38, maxHeight: 300, above: false });
  // Near the bottom with more room above: upwards.
  const up = placeMenu(at(10, 700), 1000, 800);
  assert.equal(up.above, true);
  assert.equal(up.bottom, 800 - 700 + 4);
  assert.equal(up.maxHeight, 300);
  // Little room either way: the larger side, as high as it allows.
  const tight = placeMenu(at(10, 150, 100, 24), 1000, 400);
  assert.deepEqual([tight.above, tight.maxHeight], [false, 400 - 174 - 12]);
  // At the right edge: the menu ends at the button's right edge; a wide button widens it.
  assert.equal(placeMenu(at(900, 10), 1000, 800).left, 1000 - 170);
  assert.equal(placeMenu(at(10, 10, 240), 1000, 800, 230).width, 240);
});

test('picker type-ahead: a repeated letter cycles, a longer text searches, a pause starts over', () => {
  const labels = ['alpha', 'apple', 'beta'];
  let s = typeAhead(labels, 2, NO_SEARCH, 'a', 1000);
  assert.equal(s.active, 0);
  s = typeAhead(labels, s.active, s.search, 'a', 1500);
  assert.equal(s.active, 1);
  const ap1 = typeAhead(labels, 2, NO_SEARCH, 'a', 0);
  const ap = typeAhead(labels, ap1.active, ap1.search, 'P', 300);
  assert.equal(ap.active, 1);
  // After more than 900 ms the search starts over: "b" finds beta.
  assert.equal(typeAhead(labels, 1, ap.search, 'b', 300 + 901).active, 2);
  // Nothing matches: the active row stays.
  assert.equal(typeAhead(labels, 1, NO_SEARCH, 'z', 0).active, 1);
});

test('icons are centred in a square of the larger of their width and 512', () => {
  assert.equal(squareBox(320, 512), '-96 0 512 512');
  assert.equal(squareBox(576, 512), '0 -32 576 576');
});

test('the feedback mail: CRLF body, unknown facts, percent-encoded', () => {
  const os = { name: 'Debian GNU/Linux', version: '12', arch: 'x86_64' };
  assert.equal(feedbackBody('0.31.0', os, 'deb'), 'What happened?\r\n\r\nVersion: 0.31.0\r\nSystem: Debian GNU/Linux 12 (x86_64)\r\nInstall: deb');
  assert.equal(feedbackBody('0.31.0', null, null), 'What happened?\r\n\r\nVersion: 0.31.0\r\nSystem: unknown\r\nInstall: unbundled');
  assert.equal(feedbackBody('unknown', os, undefined).split('\r\n')[4], 'Install: unknown');
  assert.equal(feedbackUrl('help@example.com', 'a b\r\n'), 'mailto:help@example.com?subject=Morvex%20feedback&body=a%20b%0D%0A');
});

test('legal links: web and mail addresses open outside, known pages switch tabs, the rest stays in the frame', () => {
  assert.deepEqual(legalLink('privacy.html'), { page: 'privacy' });
  assert.deepEqual(legalLink('morvex://app/legal/notices.html#x'), { page: 'notices' });
  assert.deepEqual(legalLink('https://example.com/x'), { open: 'https://example.com/x' });
  assert.deepEqual(legalLink('mailto:a@b'), { open: 'mailto:a@b' });
  assert.equal(legalLink('versions.html'), null);
  assert.equal(legalLink('#top'), null);
});

test('tab titles carry the switch key for the first nine and the waiting count', () => {
  assert.equal(tabTitle('shop', 0, 0), 'shop — Ctrl+1');
  assert.equal(tabTitle('shop', 8, 0), 'shop — Ctrl+9');
  assert.equal(tabTitle('shop', 9, 0), 'shop');
  assert.equal(tabTitle('shop', 1, 1), 'shop — Ctrl+2 · 1 card waiting on you');
  assert.equal(tabTitle('shop', 1, 3), 'shop — Ctrl+2 · 3 cards waiting on you');
});

test('notices keep the six newest and never the same text twice for a card', () => {
  resetNotices();
  for (let i = 0; i < 8; i++) notify(`n${i}`);
  assert.equal(notices.get().length, NOTICES_KEPT);
  assert.equal(notices.get()[0]!.text, 'n2');
  dismissAll();
  notify('same', { task: 'c1' });
  notify('same', { task: 'c1' });
  notify('same', { task: 'c2' });
  assert.equal(notices.get().length, 2);
});
