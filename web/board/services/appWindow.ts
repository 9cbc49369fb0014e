/// The window as the board and the features call it: bringing a card forward and opening the settings sheet.
/// Bound by the window's start (`bindWindow` in frame/).
import { service } from '../../base/service';

export interface AppWindow {
  /** Brings the window forward on a project's card (the project tab opened when needed); throws why it could not. */
  showCard(project: string, card: string): Promise<void>;
  /** Opens the settings sheet on the project's allowed tools, with the patterns added to them. */
  editAllowedTools(project: string, patterns: readonly string[]): Promise<void>;
}

export const appWindow = service<AppWindow>('appWindow');
