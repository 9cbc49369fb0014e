/// The one text field the editor lays over the canvas to name a box, a region or an arrow. Its keys bubble to the
/// surface around it, so the view's own keys must look at where a key came from.
import type { Rect } from '../scene';
import type { Camera } from './geometry';

interface InlineFieldOptions {
  text: string;
  placeholder: string;
  /** The accessible name. */
  label: string;
  onCommit(text: string): void;
  onCancel(): void;
  /** Every input: the rectangle follows the text. */
  onInput(): void;
}

export interface InlineField {
  readonly input: HTMLInputElement;
  /** Places the field over a world rectangle at the camera. */
  place(rect: Rect, camera: Camera): void;
  commit(): void;
  cancel(): void;
}

const MIN_W = 140;
const MIN_H = 28;
const FONT = 13;
const FONT_MIN = 12;
const FONT_MAX = 28;

/** The field's screen box for a world rectangle: at least 140 × 28, centred on it, the font following the zoom. */
export function fieldBox(rect: Rect, c: Camera): { x: number; y: number; w: number; h: number; font: number } {
  const w = Math.max(rect.w * c.scale, MIN_W);
  const h = Math.max(rect.h * c.scale, MIN_H);
  const cx = (rect.x + rect.w / 2) * c.scale + c.x;
  const cy = (rect.y + rect.h / 2) * c.scale + c.y;
  return { x: cx - w / 2, y: cy - h / 2, w, h, font: Math.min(FONT_MAX, Math.max(FONT_MIN, FONT * c.scale)) };
}

export function createInlineField(canvas: HTMLCanvasElement, o: InlineFieldOptions): InlineField {
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'sketch__editor';
  input.value = o.text;
  input.placeholder = o.placeholder;
  input.setAttribute('aria-label', o.label);
  input.spellcheck = false;
  input.autocomplete = 'off';
  input.setAttribute('autocapitalize', 'off');
  input.setAttribute('autocorrect', 'off');
  let done = false;

  const finish = (commit: boolean) => {
    if (done) return;
    done = true;
    input.removeEventListener('blur', onBlur);
    const text = input.value;
    // Removing the focused field would leave the keys with the page: they go back to the surface it was laid over,
    // so Ctrl+Z right after naming undoes the name. A field left by a press elsewhere keeps that press's focus.
    const held = document.activeElement === input;
    const parent = input.parentElement;
    input.remove();
    if (held && parent && parent.tabIndex >= 0) parent.focus({ preventScroll: true });
    if (commit) o.onCommit(text);
    else o.onCancel();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.isComposing) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      finish(true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      finish(false);
    }
  };
  const onBlur = () => finish(true);
  input.addEventListener('keydown', onKey);
  input.addEventListener('blur', onBlur);
  input.addEventListener('input', () => o.onInput());
  (canvas.parentElement ?? document.body).appendChild(input);
  input.focus({ preventScroll: true });
  input.select();

  return {
    input,
    place(rect, c) {
      const box = fieldBox(rect, c);
      const s = input.style;
      s.position = 'absolute';
      s.left = `${canvas.offsetLeft + box.x}px`;
      s.top = `${canvas.offsetTop + box.y}px`;
      s.width = `${box.w}px`;
      s.height = `${box.h}px`;
      s.fontSize = `${box.font}px`;
    },
    commit: () => finish(true),
    cancel: () => finish(false),
  };
}
