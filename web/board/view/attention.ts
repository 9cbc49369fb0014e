/// The attention records the board draws from, per project: card id -> reason. The attention pass fills them.
import { store, type Store } from '../../base/store';

const byProject = new Map<string, Store<Record<string, string>>>();

export function attentionOf(project: string): Store<Record<string, string>> {
  let s = byProject.get(project);
  if (!s) byProject.set(project, (s = store<Record<string, string>>({})));
  return s;
}
