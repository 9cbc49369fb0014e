/// The window zoom keys: Control (Command on macOS) with "-", "=", "+" or "0".

const ZOOM_MIN = 0.7;
const ZOOM_MAX = 2;
export const ZOOM_SAVE_FAILED = (error: string) => `Could not save the window zoom: ${error}`;

/** A zoom value kept between 0.7 and 2; anything that is not a number is 1. */
export function clampZoom(z: unknown): number {
  if (typeof z !== 'number' || !Number.isFinite(z)) return 1;
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));
}

/** The zoom after the key, or null when the key is no zoom key. */
export function zoomStep(current: number, key: string): number | null {
  if (key === '0') return 1;
  const step = key === '-' ? -0.1 : key === '=' || key === '+' ? 0.1 : null;
  if (step === null) return null;
  return clampZoom(Math.round((current + step) * 10) / 10);
}
