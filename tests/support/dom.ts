// A browser-like DOM for view tests under Node (jsdom: its HTML parser follows the standard, as
// WebKit's does, so sanitised HTML comes out as the app shows it). Import it before React or any view.
import { JSDOM } from 'jsdom';
import { after } from 'node:test';
import { act, type ReactElement } from 'react';

const dom = new JSDOM('<!doctype html><html><body></body></html>', { url: 'morvex://app/index.html' });
const win = dom.window;
const g = globalThis as Record<string, unknown>;
for (const key of [
  'window',
  'document',
  'navigator',
  'Node',
  'Element',
  'HTMLElement',
  'Event',
  'MouseEvent',
  'KeyboardEvent',
  'DocumentFragment',
  'Text',
]) {
  Object.defineProperty(g, key, {
    value: key === 'window' ? win : (win as unknown as Record<string, unknown>)[key],
    configurable: true,
    writable: true,
  });
}
g.IS_REACT_ACT_ENVIRONMENT = true;
// jsdom draws nothing: a canvas has no context (as in a browser without one), instead of a "not implemented" report.
win.HTMLCanvasElement.prototype.getContext = (() => null) as never;
// Bundled, React's act() cannot reach Node's timers and queues its tasks through a MessageChannel, whose ports keep
// the test process alive after the last test. A channel that posts through setImmediate does the same job.
class ImmediateChannel {
  port1: { onmessage: ((e: unknown) => void) | null } = { onmessage: null };
  port2 = { postMessage: () => void setImmediate(() => this.port1.onmessage?.({ data: undefined })) };
}
g.MessageChannel = ImmediateChannel;
// The window's timers would keep the test process alive.
after(() => win.close());

/** Renders an element into a fresh container; `unmount` removes it again. */
export async function render(element: ReactElement): Promise<{ container: HTMLElement; unmount: () => Promise<void> }> {
  const { createRoot } = await import('react-dom/client');
  const container = document.createElement('div');
  document.body.appendChild(container);
  const root = createRoot(container);
  await act(async () => root.render(element));
  return {
    container,
    unmount: async () => {
      await act(async () => root.unmount());
      container.remove();
    },
  };
}

/** Clicks an element the way a person does: a bubbling, cancelable click. Answers whether the default went ahead. */
export async function click(el: Element): Promise<boolean> {
  let allowed = true;
  await act(async () => {
    allowed = el.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true }) as unknown as Event);
  });
  return allowed;
}
