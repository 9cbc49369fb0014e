/// The events between the main window and the file-a-task panel, and what they carry.
import type { RepoRecord } from '../project/project';

export const PANEL_READY = 'morvex://panel-ready';
export const PANEL_OPEN = 'morvex://panel-open';
export const PANEL_AGAIN = 'morvex://panel-again';
export const PANEL_PROJECT = 'morvex://panel-project';
export const PANEL_SIZED = 'morvex://panel-sized';
export const PANEL_FILE = 'morvex://panel-file';
export const PANEL_WROTE = 'morvex://panel-wrote';
export const PANEL_GONE = 'morvex://panel-gone';
export const PANEL_BOARD = 'morvex://panel-board';

export interface Size {
  width: number;
  height: number;
}

/** An agent as the panel's picker shows it, worked out by the main window (the panel page loads no adapters). */
export interface PanelAgent {
  id: string;
  label: string;
  modelPlaceholder: string;
  models: string[];
  /** The model the agent uses when none is picked, when known. */
  defaultModel: string | null;
}

export type PanelOpening =
  | { mode: 'notice'; size: Size | null }
  | {
      mode: 'panel';
      size: Size | null;
      taskId: string;
      project: string;
      projectId: string;
      projects: { id: string; name: string }[];
      repos: RepoRecord[];
      branchesByRepo: Record<string, string[]>;
      tickets: { ticketBranch?: string; ticketBranches?: Record<string, string> };
      slotsFree: boolean;
      agent: string;
      agents: PanelAgent[];
    };

/** The card as the panel's form built it. */
interface PanelFields {
  title: string;
  ticket?: string;
  feature?: string;
  agent: string;
  model: string;
  body: string;
  repos: string[];
  baseByRepo: Record<string, string>;
  startsAfter: string[];
  branch?: string;
  targetByRepo?: Record<string, string>;
}

export interface PanelFiling {
  taskId: string;
  projectId: string;
  fields: PanelFields;
  start: boolean;
}

export type PanelWrote = Record<string, never> | { error: string };

/** Two sizes count as one when neither side differs by more than 2 pixels. */
const sameSize = (a: Size, b: Size) => Math.abs(a.width - b.width) <= 2 && Math.abs(a.height - b.height) <= 2;

/** The panel's size follower: the size last seen or asked for, and whether the person took over by dragging. */
export class PanelSizeTracker {
  seen: Size;
  taken: boolean;
  constructor(seen: Size, taken: boolean) {
    this.seen = seen;
    this.taken = taken;
  }

  /** The content's height; answers the height to ask the window for, or null. */
  content(height: number): number | null {
    const h = Math.ceil(height);
    if (this.taken || h === this.seen.height) return null;
    this.seen = { ...this.seen, height: h };
    return h;
  }

  /** The window was resized; answers whether the person has taken the size. */
  resized(size: Size): boolean {
    if (!sameSize(size, this.seen)) this.taken = true;
    this.seen = size;
    return this.taken;
  }
}

/** A card's body from the panel: the trimmed title, and the trimmed details after an empty line when not blank. */
export function panelBody(title: string, details: string): string {
  const t = title.trim();
  const d = details.trim();
  return d ? `${t}\n\n${d}` : t;
}
