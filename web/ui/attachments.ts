/// Images pasted into a text field become files in the card's scratch folder that its agent can read.
import { host } from '../base/host';
import { joinPath } from '../base/paths';
import { store, type Store } from '../base/store';
import { writeBytes } from '../shell/fs';

interface Attachment {
  path: string;
  name: string;
  /** An address the page can show the image from while it lives. */
  preview: string;
}

interface AttachmentState {
  items: Attachment[];
  note: string | null;
}

/** Accepted clipboard image kinds and the extension each is saved with. */
const IMAGE_KINDS: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/gif': 'gif',
  'image/webp': 'webp',
};

export const NOT_HANDED_OVER = 'The clipboard did not hand over the image.';
export const notAnImage = (type: string) => `${type || 'That file'} cannot be attached. Images only: PNG, JPEG, GIF, WebP.`;
const saveFailed = (error: string) => `The image could not be saved: ${error}`;
const REFERENCE = 'Pasted image: ';

/** What a paste handler reads of a paste event. */
export interface PasteLike {
  clipboardData: {
    types: readonly string[];
    items: ArrayLike<{ kind: string; type: string; getAsFile(): (Blob & { type: string }) | null }>;
  } | null;
  preventDefault(): void;
}

/** What the store does on disk; the app binds the shell, tests bind files of their own. */
export interface AttachmentIo {
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
  fileExists(path: string): Promise<boolean>;
  removeFile(path: string): Promise<void>;
  previewOf(blob: Blob): string;
  forget(preview: string): void;
  now(): Date;
}

const shellIo = (): AttachmentIo => ({
  writeBytes: (path, bytes) => writeBytes(path, bytes),
  fileExists: (path) => host().fileExists(path),
  removeFile: (path) => host().removeFile(path),
  previewOf: (blob) => URL.createObjectURL(blob),
  forget: (preview) => URL.revokeObjectURL(preview),
  now: () => new Date(host().now()),
});

const two = (n: number) => String(n).padStart(2, '0');

/** "pasted-<yyyymmdd>-<hhmmss>" in local time. */
export function pastedStem(d: Date): string {
  return `pasted-${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
}

/** One reference line per attachment, then the body; the parts that are not empty joined by an empty line. */
function withReferences(items: readonly Attachment[], body: string): string {
  return [...items.map((a) => REFERENCE + a.path), body].filter((p) => p !== '').join('\n\n');
}

/** A body as people read it: leading reference lines (and the blank lines after them) left out. */
export function displayBody(body: string): string {
  const lines = body.split('\n');
  let i = 0;
  while (i < lines.length && lines[i]!.startsWith(REFERENCE)) {
    i++;
    while (i < lines.length && lines[i]!.trim() === '') i++;
  }
  return lines.slice(i).join('\n');
}

export interface AttachmentStore {
  readonly state: Store<AttachmentState>;
  items(): Attachment[];
  note(): string | null;
  /** Handles a paste into a field: images are taken, other files refused, text left to the field. */
  paste(e: PasteLike): Promise<void>;
  drop(a: Attachment): Promise<void>;
  discard(): Promise<void>;
  sent(): void;
  message(body: string): string;
  /** Another card: the list is forgotten as after `sent`. */
  setKey(key: string): void;
  /** Resolves once every save issued so far has settled (tests). */
  settled(): Promise<void>;
}

export function attachmentStore(folder: () => Promise<string>, key: string, io: AttachmentIo = shellIo()): AttachmentStore {
  const state = store<AttachmentState>({ items: [], note: null });
  let current = key;
  // One save at a time: two quick pastes must not pick the same free name.
  let saving: Promise<void> = Promise.resolve();
  const forgetAll = () => {
    for (const a of state.get().items) io.forget(a.preview);
    state.set({ items: [], note: null });
  };

  async function save(file: Blob, ext: string, forKey: string, at: Date): Promise<void> {
    try {
      const dir = await folder();
      const stem = pastedStem(at);
      let name = `${stem}.${ext}`;
      for (let n = 2; await io.fileExists(joinPath(dir, name)); n++) name = `${stem}-${n}.${ext}`;
      const path = joinPath(dir, name);
      await io.writeBytes(path, new Uint8Array(await file.arrayBuffer()));
      if (forKey !== current) return;
      const a: Attachment = { path, name, preview: io.previewOf(file) };
      state.set((s) => ({ ...s, items: [...s.items, a] }));
    } catch (e) {
      if (forKey === current) state.set((s) => ({ ...s, note: saveFailed(typeof e === 'string' ? e : String(e)) }));
    }
  }

  return {
    state,
    items: () => state.get().items,
    note: () => state.get().note,
    async paste(e) {
      const data = e.clipboardData;
      if (!data) return;
      const files = Array.from(data.items).filter((i) => i.kind === 'file');
      const image = files.find((i) => i.type in IMAGE_KINDS);
      if (!image && (files.length === 0 || data.types.some((t) => t.startsWith('text/')))) return;
      e.preventDefault();
      if (!image) {
        state.set((s) => ({ ...s, note: notAnImage(files[0]!.type) }));
        return;
      }
      const file = image.getAsFile();
      if (!file) {
        state.set((s) => ({ ...s, note: NOT_HANDED_OVER }));
        return;
      }
      state.set((s) => ({ ...s, note: null }));
      const forKey = current;
      // Named by when it was pasted, not when its turn to be written came.
      const at = io.now();
      const run = saving.then(() => save(file, IMAGE_KINDS[image.type]!, forKey, at));
      saving = run;
      await run;
    },
    async drop(a) {
      state.set((s) => ({ items: s.items.filter((x) => x !== a), note: null }));
      io.forget(a.preview);
      if (await io.fileExists(a.path)) await io.removeFile(a.path);
    },
    async discard() {
      const gone = state.get().items;
      forgetAll();
      for (const a of gone) if (await io.fileExists(a.path)) await io.removeFile(a.path);
    },
    sent: forgetAll,
    message: (body) => withReferences(state.get().items, body),
    setKey(next) {
      if (next === current) return;
      current = next;
      forgetAll();
    },
    settled: () => saving,
  };
}
