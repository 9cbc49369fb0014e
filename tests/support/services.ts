// The services every feature reaches the others through, back to their defaults between tests.
import { appWindow } from '../../web/board/services/appWindow';
import { assistant } from '../../web/board/services/assistant';
import { merging } from '../../web/board/services/merging';
import { runner } from '../../web/board/services/runner';
import { slots } from '../../web/board/services/slots';

export function resetServices(): void {
  for (const s of [appWindow, assistant, merging, runner, slots]) s.reset();
}
