/// The attention records the board draws from, per project: card id -> reason. The attention pass fills them.
import { store, type Store } from '../base/store';
import { attentionOf as recordsOf, onAttention, type Records } from '../board/attention';

const reasons = (records: Records) => Object.fromEntries(Object.entries(records).map(([id, r]) => [id, r.reason]));
const byProject = new Map<string, Store<Record<string, string>>>();

export function attentionOf(project: string): Store<Record<string, string>> {
  let s = byProject.get(project);
  if (!s) byProject.set(project, (s = store<Record<string, string>>(reasons(recordsOf(project)))));
  return s;
}

onAttention((project, records) => attentionOf(project).set(reasons(records)));
