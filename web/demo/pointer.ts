/// The take's visible mouse pointer: an arrow drawn over everything that glides to what the take presses.
import { sleep } from '../base/host';

const SIZE = 22;
const ARROW =
  `<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE}" height="${SIZE}" viewBox="0 0 22 22">` +
  '<path d="M3 2 L3 18 L7.5 14 L10.5 20.5 L13 19.4 L10.1 13 L16 13 Z" fill="#fff" stroke="#1d1d1f" stroke-width="1.4" stroke-linejoin="round"/></svg>';

/** How long a glide over `distance` pixels takes. */
const glideMs = (distance: number) => Math.min(900, 300 + distance * 0.5);

/** Cubic ease-in-out over 0..1. */
const ease = (t: number) => (t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) ** 3 / 2);

/** Where the pointer aims on an element: its vertical middle, at most 40 pixels in from its left edge. */
function aimAt(rect: { left: number; top: number; width: number; height: number }): { x: number; y: number } {
  return { x: rect.left + Math.min(40, rect.width / 2), y: rect.top + rect.height / 2 };
}

export class Pointer {
  private readonly el: HTMLDivElement;
  private x: number;
  private y: number;

  constructor() {
    this.el = document.createElement('div');
    this.el.className = 'take-pointer';
    this.el.innerHTML = ARROW;
    Object.assign(this.el.style, {
      position: 'fixed',
      left: '0',
      top: '0',
      width: `${SIZE}px`,
      height: `${SIZE}px`,
      zIndex: '2147483647',
      pointerEvents: 'none',
      filter: 'drop-shadow(0 2px 3px rgba(0, 0, 0, 0.35))',
      transformOrigin: '3px 2px',
      transition: 'scale 120ms ease-out',
    });
    this.x = window.innerWidth / 2;
    this.y = window.innerHeight / 2;
    this.draw();
    document.body.appendChild(this.el);
  }

  private draw(): void {
    this.el.style.transform = `translate(${this.x}px, ${this.y}px)`;
  }

  /** Glides to the point, redrawn every animation frame. */
  async moveTo(x: number, y: number): Promise<void> {
    const from = { x: this.x, y: this.y };
    const ms = glideMs(Math.hypot(x - from.x, y - from.y));
    const began = performance.now();
    await new Promise<void>((done) => {
      const frame = (now: number) => {
        const t = Math.min(1, (now - began) / ms);
        const k = ease(t);
        this.x = from.x + (x - from.x) * k;
        this.y = from.y + (y - from.y) * k;
        this.draw();
        if (t < 1) requestAnimationFrame(frame);
        else done();
      };
      requestAnimationFrame(frame);
    });
  }

  async moveToElement(el: Element): Promise<void> {
    const p = aimAt(el.getBoundingClientRect());
    await this.moveTo(p.x, p.y);
  }

  async down(): Promise<void> {
    this.el.style.transition = 'scale 120ms ease-out';
    this.el.style.scale = '0.82';
    await sleep(120);
  }

  async up(): Promise<void> {
    this.el.style.transition = 'scale 80ms ease-out';
    this.el.style.scale = '1';
    await sleep(80);
  }

  /** Where it is now, for tests that watch it move. */
  get at(): { x: number; y: number } {
    return { x: this.x, y: this.y };
  }
}
