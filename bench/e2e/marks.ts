// What the real-app benches share: the median of their times, and the page's mark of the moment something shows.

export const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m]! : (s[m - 1]! + s[m]!) / 2;
};

/** Marks in the page the first moment `css` matches an element whose text holds `text`. */
export const SEEN = `
  const [key, css, text] = arguments;
  const look = () => [...document.querySelectorAll(css)].some((e) => e.textContent.includes(text));
  if (look()) { window[key] = Date.now(); return; }
  const o = new MutationObserver(() => { if (look()) { window[key] = Date.now(); o.disconnect(); } });
  o.observe(document.body, { subtree: true, childList: true, characterData: true });`;
