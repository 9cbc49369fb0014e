// `SketchCanvas`: the editor on a canvas element, created when it mounts (fonts loaded first, then a frame) and
// destroyed when it goes. Its owner reaches the editor through the handle.
import { useEffect, useImperativeHandle, useLayoutEffect, useRef, type Ref } from 'react';
import type { SketchDoc } from '../format';
import { SKETCH_THEME } from '../scene';
import { createSketchEditor, type SketchEditor, type SketchHost } from '../canvas/editor';
import { loadSketchFonts } from '../canvas/fonts';

const NOT_ON_SCREEN = 'The sketch is not on screen yet.';

/** The editor's calls, answered by the mounted editor. */
export type SketchCanvasHandle = Pick<
  SketchEditor,
  'fit' | 'zoomBy' | 'receive' | 'redraw' | 'select' | 'show' | 'send' | 'edit' | 'rename' | 'group' | 'remove'
> & {
  /** The editor's document now, when it is mounted. */
  doc(): SketchDoc | null;
};

export function SketchCanvas({ doc, host, handle }: { doc: SketchDoc; host: SketchHost; handle?: Ref<SketchCanvasHandle> }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const editor = useRef<SketchEditor | null>(null);
  const hostNow = useRef(host);
  hostNow.current = host;
  const given = useRef(doc);

  useLayoutEffect(() => {
    const el = canvas.current!;
    const made = createSketchEditor(el, given.current, () => hostNow.current);
    editor.current = made;
    let live = true;
    void loadSketchFonts(hostNow.current.theme ?? SKETCH_THEME).then(() => live && made.requestFrame());
    return () => {
      live = false;
      editor.current = null;
      made.destroy();
    };
  }, []);

  // A new document value from the owner goes to the editor.
  useEffect(() => {
    if (doc === given.current) return;
    given.current = doc;
    editor.current?.receive(doc);
  }, [doc]);

  const refuse = () => Promise.reject(new Error(NOT_ON_SCREEN));
  useImperativeHandle(
    handle,
    (): SketchCanvasHandle => ({
      fit: () => editor.current?.fit(),
      zoomBy: (f) => editor.current?.zoomBy(f),
      receive: (d) => editor.current?.receive(d),
      redraw: () => editor.current?.redraw(),
      select: (t) => editor.current?.select(t),
      show: (t) => editor.current?.show(t),
      send: (op) => editor.current?.send(op) ?? refuse(),
      edit: (b) => editor.current?.edit(b) ?? refuse(),
      rename: (t) => editor.current?.rename(t),
      group: () => editor.current?.group(),
      remove: (t) => editor.current?.remove(t) ?? refuse(),
      doc: () => editor.current?.doc() ?? null,
    }),
    [],
  );

  return <canvas ref={canvas} className="sketch-canvas" />;
}
