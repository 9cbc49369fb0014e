/// The two fonts a sketch is drawn in. Text widths are estimates, but a frame drawn before the font is in shows the
/// fallback font for a moment, so the first trusted frame waits for them.
import type { SketchTheme } from '../scene';

/** The font specifications the drawing uses: labels at 13 px, badges at 10 px weight 500. */
const sketchFonts = (theme: SketchTheme): string[] => [`13px ${theme.fontFamily}`, `500 10px ${theme.dataFamily}`];

/** Resolves once the page's font set has loaded the theme's fonts, or could not; never rejects. */
export async function loadSketchFonts(theme: SketchTheme): Promise<void> {
  const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
  if (!fonts) return;
  await Promise.all(sketchFonts(theme).map((f) => fonts.load(f).catch(() => [])));
}
