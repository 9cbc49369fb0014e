// What the window hands the dashboard, kept apart from the views so the sheets and the dashboard share it.
import type { ReactNode } from 'react';
import type { PickerAgent } from '../ui/AgentModelPicker';
import type { TileComment } from '../review/review';

/** What the window hands the dashboard: the project's actions and the calls that reach past the Library. */
export interface DashboardServices {
  /** The names of the actions a tile may press. */
  actions: readonly string[];
  pressFrom(action: string, params: Record<string, string>, tile: string): void;
  /** The form of an action pressed from the tile, shown under `at`. */
  pressShown(tile: string, at: () => HTMLElement | null): ReactNode;
  openUrl(url: string): Promise<void>;
  showCard(id: string): void;
  cardForComment(c: TileComment): Promise<{ title: string; column: string; refused: string | null } | null>;
  sendTileComment(c: TileComment): Promise<unknown>;
  grantTools(names: readonly string[]): Promise<unknown>;
  askAssistantForReply(text: string): Promise<{ reply: string } | { error: string }>;
  notes(name: string): { load(): Promise<string>; save(text: string): Promise<void> };
  agents: readonly PickerAgent[];
  /** Whether the agent's turns read the project's allowed tools. */
  readsAllow(agent: string): boolean;
  report(text: string): void;
}
