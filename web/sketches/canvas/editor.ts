/// `createSketchEditor`: the canvas on which the human draws. It keeps the selection and the hover, turns presses,
/// drags and typed names into ops, and hands every change to its host, which applies them, says which gestures are
/// allowed, supplies the badges and hears about selection, refusals and write errors. It decides nothing about files.
import type { Point, SketchDoc } from '../format';
import { createSketchModel, type SketchModel } from '../model';
import {
  arrowEnds,
  boundsOf as rectAround,
  boxSize,
  DIAGRAM_ID,
  LABEL_FONT,
  GROUP_PREFIX,
  REGION_BAND,
  REGION_INSET,
  sceneHas,
  sceneIdOf,
  SKETCH_THEME,
  targetOf,
  type Rect,
  type SceneBox,
  type SceneTarget,
  type SketchScene,
  type SketchTheme,
} from '../scene';
import * as E from '../edits';
import { drawBadges, type Badge } from './badges';
import { createCanvasView, type CanvasView } from './camera';
import { createBaseLayer, drawConnectPreview, drawHandles, drawRings } from './draw';
import { createKeptPicture, drawPicture, dropJob } from './picture';
import { movedBeyondClick, toWorld, type Camera } from './geometry';
import { bandAt, connectTarget, sceneHit, type SceneHit } from './hits';
import { createInlineField, type InlineField } from './inlineField';
import { errorMessage } from '../../base/errors';

/** A check answers nothing or true to allow, or the sentence that refuses. */
type Check<A extends unknown[]> = (...args: A) => string | true | null | undefined | void;

interface SketchWords {
  newBox: string;
  renameBox: string;
  newGroup: string;
  renameGroup: string;
  labelArrow: string;
}

const DEFAULT_WORDS: SketchWords = {
  newBox: 'Name the box',
  renameBox: 'Name the box',
  newGroup: 'Name the group',
  renameGroup: 'Name the group',
  labelArrow: 'Label the arrow',
};

/** What a host gives the editor; read live, so it may change between calls. */
export interface SketchHost {
  apply(ops: unknown[], rev: number): Promise<SketchDoc>;
  badges(doc: SketchDoc, scene: SketchScene): Badge[];
  can?: {
    addBox?: Check<[Point]>;
    rename?: Check<[SceneTarget]>;
    remove?: Check<[SceneTarget[]]>;
    connect?: Check<[string, string]>;
    group?: Check<[string[]]>;
    move?: Check<[string[]]>;
  };
  theme?: SketchTheme;
  words?: Partial<SketchWords>;
  onSelect?(targets: SceneTarget[]): void;
  onDocument?(doc: SketchDoc): void;
  onRefused?(sentence: string): void;
  onWriteError?(sentence: string | null): void;
  onPressBadge?(badge: Badge): void;
  /** A large picture being laid out: the share done from 0 to 1 and its boxes; null once it is drawn. */
  onLayoutProgress?(done: number | null, boxes: number): void;
}

export interface SketchEditor extends CanvasView {
  receive(doc: SketchDoc): void;
  redraw(): void;
  select(target: SceneTarget): void;
  show(target: SceneTarget): void;
  send(op: unknown): Promise<SketchDoc>;
  edit(builder: (doc: SketchDoc) => unknown[] | null | undefined): Promise<SketchDoc | null>;
  rename(target: SceneTarget): void;
  group(): void;
  remove(targets: SceneTarget[]): Promise<SketchDoc | null>;
  /** The model's document now (tests and the view's toolbar). */
  doc(): SketchDoc;
  scene(): SketchScene;
}

const FIT_PADDING = 40;
const REVEAL_PADDING = 48;
/** The smallest box label a fit leaves on screen (CSS px): a larger drawing is panned rather than shrunk below it. */
const READABLE_LABEL = 11;
/** World units around a box or an arrow that a reveal keeps in view. */
const REVEAL_ROOM = 300;

const FIELD_LABELS = {
  box: 'The box’s name',
  group: 'The group’s name',
  arrow: 'The arrow’s label',
  newGroup: 'The new group’s name',
  newBox: 'The new box’s name',
};

type Gesture =
  | { pointerId: number; fromX: number; fromY: number; moved: boolean; kind: 'connect'; from: string }
  | { pointerId: number; fromX: number; fromY: number; moved: boolean; kind: 'drag'; boxes: string[]; taken: string[] };

interface OpenField {
  field: InlineField;
  rect(): Rect | null;
  /** The box a new box is drawn from. */
  from?: string;
}

const grow = (r: Rect, by: number): Rect => ({ x: r.x - by, y: r.y - by, w: r.w + 2 * by, h: r.h + 2 * by });
const around = (a: Rect, b: Rect): Rect => {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
};
const centredOn = (x: number, y: number, s: { w: number; h: number }): Rect => ({ x: x - s.w / 2, y: y - s.h / 2, w: s.w, h: s.h });

/** The band a region would have around the boxes. */
function bandAround(boxes: readonly SceneBox[]): Rect | null {
  if (!boxes.length) return null;
  const x0 = Math.min(...boxes.map((b) => b.x));
  const y0 = Math.min(...boxes.map((b) => b.y));
  const x1 = Math.max(...boxes.map((b) => b.x + b.w));
  return { x: x0 - REGION_INSET, y: y0 - REGION_INSET - REGION_BAND, w: x1 - x0 + 2 * REGION_INSET, h: REGION_BAND };
}

export function createSketchEditor(canvas: HTMLCanvasElement, first: SketchDoc, hostOf: () => SketchHost): SketchEditor {
  const host = hostOf;
  const theme = () => host().theme ?? SKETCH_THEME;
  const words = (): SketchWords => ({ ...DEFAULT_WORDS, ...host().words });
  const cw = () => theme().characterWidth;

  let selection: string[] = [];
  let hover: string | null = null;
  let gesture: Gesture | null = null;
  let preview: { from: string; to: Point; target: string | null } | null = null;
  let dropTarget: string | null = null;
  let open: OpenField | null = null;
  let badgeCache: Badge[] | null = null;
  let hadBoxes = first.nodes.length > 0;
  // The boxes of the last picture, to tell the boxes a new picture adds.
  let pictured = new Set<string>();
  let picturedDoc: SketchDoc | null = null;
  // A large sketch's picture comes after its document (the layout runs in slices): the fit waits for it.
  let fitWhenPictured = false;
  let lastHit: SceneHit | null = null;
  let shiftAtPress = false;
  // Where the last press began and whether it travelled: the double-click that can follow a drag or a pan (the
  // browser counts its press as a second click) opens nothing.
  let pressAt: { x: number; y: number } | null = null;
  let pressMoved = false;
  let destroyed = false;

  const refuse = (sentence: string) => host().onRefused?.(sentence);
  /** The host's check: its sentence when it refuses, else null. */
  function check<K extends keyof NonNullable<SketchHost['can']>>(
    name: K,
    ...args: Parameters<NonNullable<NonNullable<SketchHost['can']>[K]>>
  ): string | null {
    const fn = host().can?.[name] as ((...a: unknown[]) => unknown) | undefined;
    if (!fn) return null;
    const r = fn(...args);
    return typeof r === 'string' ? r : null;
  }

  // The camera view comes after the model, whose callbacks it serves.
  let view!: CanvasView;
  const model: SketchModel = createSketchModel(first, {
    write: (ops, rev) => host().apply(ops, rev),
    onPicture: () => {
      badgeCache = null;
      const before = pictured;
      // A drag redraws the picture of the same document many times a second: its boxes are the ones known.
      const same = model.doc() === picturedDoc && model.scene().nodes.length === before.size;
      if (!same) {
        pictured = new Set(model.scene().nodes.map((n) => n.id));
        picturedDoc = model.doc();
      }
      if (fitWhenPictured && view && model.scene().nodes.length) {
        fitWhenPictured = false;
        view.fit();
      } else if (view && before.size && !same) {
        // Boxes drawn elsewhere (an agent's, an undone removal) are brought into view rather than left off screen.
        const arrived = model.scene().nodes.filter((n) => !before.has(n.id));
        const rect = rectAround(arrived);
        if (rect) view.bringIntoView(rect);
      }
      view?.requestFrame();
    },
    onDocument: documentChanged,
    onWriteError: (m) => host().onWriteError?.(m),
    onProgress: (d, boxes) => host().onLayoutProgress?.(d, boxes),
    theme: theme(),
  });

  const scene = () => model.scene();
  const badges = () => (badgeCache ??= host().badges(model.doc(), scene()));
  const focusNow = () => view.setFocus({ selectedId: selection.length === 1 ? selection[0]! : null, hoveredId: hover });

  function setSelection(next: string[]): void {
    if (next.length === selection.length && next.every((id, i) => id === selection[i])) return;
    selection = next;
    host().onSelect?.(next.map(targetOf));
    focusNow();
  }

  // The boxes that show connect handles: none while naming or once a drag has moved.
  function handleBoxes(): SceneBox[] {
    if (open || (gesture?.kind === 'drag' && gesture.moved)) return [];
    const ids = new Set(selection);
    if (hover) ids.add(hover);
    if (gesture?.kind === 'connect') ids.add(gesture.from);
    return [...ids].flatMap((id) => scene().byId.get(id) ?? []);
  }

  const hitAt = (p: Point, c: Camera) => sceneHit(scene(), badges(), handleBoxes(), c, p, theme());

  function boundsOf(id: string | null): Rect | null {
    const s = scene();
    if (id === null || id === DIAGRAM_ID) return s.bounds;
    const t = targetOf(id);
    if (t.kind === 'group') return s.regions.find((r) => r.id === id) ?? null;
    if (t.kind === 'edge') {
      const { from, to } = E.endsOf(id);
      const a = s.byId.get(from);
      const b = s.byId.get(to);
      return a && b ? grow(around(a, b), REVEAL_ROOM) : null;
    }
    const box = s.byId.get(id);
    return box ? grow(box, REVEAL_ROOM) : null;
  }

  function documentChanged(doc: SketchDoc): void {
    badgeCache = null;
    if (hover && !sceneHas(scene(), hover)) hover = null;
    setSelection(selection.filter((id) => sceneHas(scene(), id)));
    const has = doc.nodes.length > 0;
    if (!hadBoxes && has) {
      if (scene().nodes.length) view?.fit();
      else fitWhenPictured = true;
    }
    hadBoxes = has;
    host().onDocument?.(doc);
  }

  const layer = createBaseLayer();
  const kept = createKeptPicture();
  // A huge picture is drawn on the window's turns; the frame after it is whole shows it.
  kept.onWhole = () => view.requestFrame();
  function draw(
    ctx: CanvasRenderingContext2D,
    c: Camera,
    size: { width: number; height: number },
    dpr: number,
    focus: { selectedId: string | null; hoveredId: string | null },
  ): void {
    const s = scene();
    const t = theme();
    drawPicture(ctx, s, c, size, { theme: t, dpr, selectedId: focus.selectedId, hoveredId: focus.hoveredId, layer, kept });
    drawBadges(ctx, badges(), c, t);
    if (selection.length > 1)
      drawRings(
        ctx,
        selection.flatMap((id) => {
          const b = s.byId.get(id);
          return b ? [{ rect: b, radius: t.corner }] : [];
        }),
        c,
        t,
        'selection',
      );
    const drop = dropTarget ? s.regions.find((r) => r.id === dropTarget) : undefined;
    if (drop) drawRings(ctx, [{ rect: drop, radius: t.regionCorner }], c, t, 'hover');
    if (gesture?.kind === 'connect' && preview) {
      const source = s.byId.get(preview.from);
      const target = preview.target ? s.byId.get(preview.target) : undefined;
      if (target) drawRings(ctx, [{ rect: target, radius: t.corner }], c, t, 'hover');
      if (source) {
        const [a, b] = arrowEnds(source, target ?? { x: preview.to.x, y: preview.to.y, w: 0, h: 0 });
        drawConnectPreview(ctx, a, b, c, t);
      }
    }
    drawHandles(ctx, handleBoxes(), c, t);
    if (open) {
      const rect = open.rect();
      if (!rect) {
        open.field.cancel();
        return;
      }
      open.field.place(rect, c);
      const source = open.from ? s.byId.get(open.from) : undefined;
      if (source) {
        const [a, b] = arrowEnds(source, rect);
        drawConnectPreview(ctx, a, b, c, t);
      }
    }
  }

  view = createCanvasView(
    canvas,
    {
      draw,
      boundsOf,
      hitTest(p, c) {
        if (gesture?.kind === 'connect' && gesture.moved) return null;
        lastHit = hitAt(p, c);
        return lastHit?.id ?? null;
      },
      claimDrag: (p, c) => hitAt(p, c)?.grabs === true,
      open(id) {
        if (pressMoved) return true;
        const t = targetOf(id);
        if (t.kind !== 'node' && t.kind !== 'group' && t.kind !== 'edge') return false;
        openRename(t);
        return true;
      },
      openBackground: (p, c) => {
        if (!pressMoved) startNewBox(toWorld(c, p));
      },
    },
    {
      fitPadding: FIT_PADDING,
      revealPadding: REVEAL_PADDING,
      fitMinScale: READABLE_LABEL / LABEL_FONT,
      onHover(id) {
        if (id === hover) return;
        hover = id;
        focusNow();
      },
      onSelect: clicked,
    },
  );
  fitWhenPictured = hadBoxes && !scene().nodes.length;
  pictured = new Set(scene().nodes.map((n) => n.id));
  picturedDoc = model.doc();

  function clicked(id: string | null): void {
    const hit = lastHit;
    if (!shiftAtPress) {
      const press = host().onPressBadge;
      if (hit?.kind === 'badge' && hit.id === id && press) return press(hit.badge);
      return setSelection(id ? [id] : []);
    }
    if (id === null) return;
    if (targetOf(id).kind !== 'node') return setSelection([id]);
    const boxes = selection.filter((s) => targetOf(s).kind === 'node');
    setSelection(boxes.includes(id) ? boxes.filter((s) => s !== id) : [...boxes, id]);
  }

  /** Edits through the model; a failure is reported cleaned and passed on. */
  async function edit(builder: (doc: SketchDoc) => unknown[] | null | undefined): Promise<SketchDoc | null> {
    try {
      return await model.edit(builder);
    } catch (e) {
      refuse(E.cleanMessage(errorMessage(e)));
      throw e;
    }
  }
  // The editor's own gestures report a failure and go no further.
  const quietly = (builder: (doc: SketchDoc) => unknown[] | null | undefined) => edit(builder).catch(() => null);

  // ---- Naming ----

  function openField(o: {
    text: string;
    placeholder: string;
    label: string;
    rect: (typed: string) => Rect | null;
    from?: string;
    commit: (text: string) => void;
  }): void {
    open?.field.commit();
    let field: InlineField;
    const mine: OpenField = {
      field: null as unknown as InlineField,
      rect: () => o.rect(field.input.value),
      ...(o.from ? { from: o.from } : {}),
    };
    field = createInlineField(canvas, {
      text: o.text,
      placeholder: o.placeholder,
      label: o.label,
      onInput: () => view.requestFrame(),
      onCommit: (text) => {
        if (open === mine) open = null;
        view.requestFrame();
        o.commit(text);
      },
      onCancel: () => {
        if (open === mine) open = null;
        view.requestFrame();
      },
    });
    mine.field = field;
    open = mine;
    const rect = mine.rect();
    if (rect) field.place(rect, view.camera());
    view.requestFrame();
  }

  function openRename(t: SceneTarget): void {
    const refused = check('rename', t);
    if (refused !== null) return refuse(refused);
    const w = words();
    const doc = model.doc();
    if (t.kind === 'node') {
      const node = doc.nodes.find((n) => n.id === t.id);
      if (!node) return;
      openField({
        text: node.label,
        placeholder: w.renameBox,
        label: FIELD_LABELS.box,
        rect: (typed) => {
          const b = scene().byId.get(t.id);
          if (!b) return null;
          const size = boxSize(typed, cw());
          return centredOn(b.x + b.w / 2, b.y + b.h / 2, { w: Math.max(size.w, b.w), h: size.h });
        },
        commit: (text) => void quietly((d) => E.renameBox(d, t.id, text)?.ops),
      });
    } else if (t.kind === 'group') {
      const g = doc.groups.find((x) => x.id === t.id);
      if (!g) return;
      openField({
        text: g.label,
        placeholder: w.renameGroup,
        label: FIELD_LABELS.group,
        rect: () => {
          const r = scene().regions.find((x) => x.id === GROUP_PREFIX + t.id);
          return r ? { x: r.x, y: r.y, w: r.w, h: r.band } : null;
        },
        commit: (text) => void quietly((d) => E.renameGroup(d, t.id, text)?.ops),
      });
    } else if (t.kind === 'edge') {
      const { from, to } = E.endsOf(t.id);
      const e = doc.edges.find((x) => x.from === from && x.to === to);
      if (!e) return;
      openField({
        text: e.label ?? '',
        placeholder: w.labelArrow,
        label: FIELD_LABELS.arrow,
        rect: (typed) => {
          const arrow = scene().edges.find((x) => x.id === t.id);
          if (!arrow) return null;
          const [a, b] = arrow.points;
          return centredOn((a.x + b.x) / 2, (a.y + b.y) / 2, boxSize(typed, cw()));
        },
        commit: (text) => void quietly((d) => E.labelArrow(d, t.id, text)?.ops),
      });
    }
  }

  function startNewBox(at: Point, from?: string): void {
    const refused = check('addBox', at);
    if (refused !== null) return refuse(refused);
    const w = words();
    openField({
      text: '',
      placeholder: w.newBox,
      label: FIELD_LABELS.newBox,
      ...(from ? { from } : {}),
      rect: (typed) => centredOn(at.x, at.y, boxSize(typed || w.newBox, cw())),
      commit: (text) => {
        if (!text.trim()) return;
        if (from) {
          const id = E.addBox(model.doc(), scene(), text, at, cw())?.id;
          const no = id ? check('connect', from, id) : null;
          if (no !== null) return refuse(no);
        }
        // The first box drawn by hand keeps the view where it is.
        hadBoxes = true;
        let made: string | undefined;
        void quietly((d) => {
          const built = from ? E.addConnectedBox(d, scene(), from, text, at, cw()) : E.addBox(d, scene(), text, at, cw());
          made = built?.id;
          return built?.ops;
        }).then((doc) => {
          if (doc && made) setSelection([made]);
        });
      },
    });
  }

  function startGroup(): void {
    const boxes = selection.filter((id) => targetOf(id).kind === 'node' && scene().byId.has(id));
    if (!boxes.length) return;
    const refused = check('group', boxes);
    if (refused !== null) return refuse(refused);
    openField({
      text: '',
      placeholder: words().newGroup,
      label: FIELD_LABELS.newGroup,
      rect: () => bandAround(boxes.flatMap((id) => scene().byId.get(id) ?? [])),
      commit: (text) => {
        let made: string | undefined;
        void quietly((d) => {
          const built = E.group(d, boxes, text);
          made = built?.id;
          return built?.ops;
        }).then((doc) => {
          if (doc && made) setSelection([GROUP_PREFIX + made]);
        });
      },
    });
  }

  // ---- Pointer gestures ----

  const pointOf = (e: PointerEvent): Point => {
    const r = canvas.getBoundingClientRect();
    return { x: e.clientX - r.left - canvas.clientLeft, y: e.clientY - r.top - canvas.clientTop };
  };

  function onDown(e: PointerEvent): void {
    shiftAtPress = e.shiftKey;
    pressAt = { x: e.clientX, y: e.clientY };
    pressMoved = false;
    open?.field.commit();
    if (e.button !== 0 || gesture) return;
    const hit = hitAt(pointOf(e), view.camera());
    if (!hit?.grabs) return;
    const at = { pointerId: e.pointerId, fromX: e.clientX, fromY: e.clientY, moved: false };
    if (hit.kind === 'handle') gesture = { ...at, kind: 'connect', from: hit.id };
    else {
      const ids = selection.length > 1 && selection.includes(hit.id) ? [...selection] : [hit.id];
      if (!model.grab(ids)) return;
      const taken = ids.flatMap((id) => (targetOf(id).kind === 'group' ? (scene().regions.find((r) => r.id === id)?.members ?? []) : [id]));
      gesture = { ...at, kind: 'drag', boxes: ids.filter((id) => targetOf(id).kind === 'node'), taken };
    }
    canvas.setPointerCapture?.(e.pointerId);
  }

  function cursorFor(hit: SceneHit | null): string {
    if (!hit) return '';
    if (hit.kind === 'handle') return 'crosshair';
    if (hit.grabs) return 'move';
    return 'pointer';
  }

  function onMove(e: PointerEvent): void {
    const g = gesture;
    if (!g || g.pointerId !== e.pointerId) {
      canvas.style.cursor = cursorFor(hitAt(pointOf(e), view.camera()));
      return;
    }
    const dx = e.clientX - g.fromX;
    const dy = e.clientY - g.fromY;
    if (!g.moved && !movedBeyondClick(dx, dy)) return;
    if (!g.moved && g.kind === 'drag') {
      const refused = check('move', g.taken);
      if (refused !== null) {
        refuse(refused);
        endGesture(null);
        return;
      }
    }
    g.moved = true;
    const c = view.camera();
    const p = pointOf(e);
    if (g.kind === 'connect') {
      preview = { from: g.from, to: toWorld(c, p), target: connectTarget(scene(), g.from, c, p)?.id ?? null };
      view.requestFrame();
      return;
    }
    model.dragBy(dx / c.scale, dy / c.scale);
    const band = bandAt(scene(), c, p);
    const members = band ? new Set(band.members) : null;
    dropTarget = band && !g.boxes.every((id) => members!.has(id)) ? band.id : null;
  }

  function endGesture(p: Point | null, pointerId?: number): void {
    const g = gesture;
    if (!g) return;
    gesture = null;
    if (canvas.hasPointerCapture?.(pointerId ?? g.pointerId)) canvas.releasePointerCapture(pointerId ?? g.pointerId);
    if (g.kind === 'connect') {
      preview = null;
      view.requestFrame();
      if (!g.moved || !p) return;
      const c = view.camera();
      const target = connectTarget(scene(), g.from, c, p);
      if (target) {
        const refused = check('connect', g.from, target.id);
        if (refused !== null) return refuse(refused);
        void quietly((d) => E.connect(d, g.from, target.id)?.ops);
      } else if (!hitAt(p, c)) startNewBox(toWorld(c, p), g.from);
      return;
    }
    const drop = g.moved ? dropTarget : null;
    dropTarget = null;
    void model.release();
    if (!drop) return;
    const refused = check('group', g.boxes);
    if (refused !== null) return refuse(refused);
    const groupId = targetOf(drop).id;
    void quietly((d) => E.joinGroup(d, g.boxes, groupId)?.ops);
  }

  const onUp = (e: PointerEvent) => {
    if (pressAt && movedBeyondClick(e.clientX - pressAt.x, e.clientY - pressAt.y)) pressMoved = true;
    if (gesture?.pointerId === e.pointerId) endGesture(pointOf(e), e.pointerId);
  };
  const onCancel = (e: PointerEvent) => gesture?.pointerId === e.pointerId && endGesture(null, e.pointerId);
  canvas.addEventListener('pointerdown', onDown);
  canvas.addEventListener('pointermove', onMove);
  canvas.addEventListener('pointerup', onUp);
  canvas.addEventListener('pointercancel', onCancel);

  return {
    ...view,
    receive: (doc) => model.receive(doc),
    redraw() {
      badgeCache = null;
      view.requestFrame();
    },
    select(t) {
      const id = sceneIdOf(t);
      setSelection(sceneHas(scene(), id) ? [id] : []);
    },
    show(t) {
      const id = sceneIdOf(t);
      setSelection(sceneHas(scene(), id) ? [id] : []);
      view.revealNode(id);
    },
    send: (op) => model.send(op),
    edit,
    rename: openRename,
    group: startGroup,
    async remove(targets) {
      const refused = check('remove', targets);
      if (refused !== null) {
        refuse(refused);
        throw new Error(refused);
      }
      return edit((d) => E.remove(d, targets)?.ops);
    },
    doc: () => model.doc(),
    scene,
    destroy() {
      if (destroyed) return;
      destroyed = true;
      model.dispose();
      gesture = null;
      open?.field.cancel();
      open = null;
      canvas.removeEventListener('pointerdown', onDown);
      canvas.removeEventListener('pointermove', onMove);
      canvas.removeEventListener('pointerup', onUp);
      canvas.removeEventListener('pointercancel', onCancel);
      canvas.style.cursor = '';
      view.destroy();
      dropJob(kept);
      kept.shown = null;
      kept.spare = null;
    },
  };
}
