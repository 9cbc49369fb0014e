/// The one sentence an edit_sketch proposal is put to the human with. Small and apart from the store, so the
/// proposal's wording is there before the sketch modules load.

import { isObject } from '../base/objects';
import { plural } from '../base/plural';

const NOUNS: Record<string, [string, string]> = { box: ['box', 'boxes'], arrow: ['arrow', 'arrows'], region: ['region', 'regions'] };
const hasKey = (o: Record<string, unknown>, k: string) => Object.hasOwn(o, k);
const labelOnly = (o: Record<string, unknown>, others: readonly string[]) => hasKey(o, 'label') && !others.some((k) => hasKey(o, k));

/** The one sentence an edit_sketch proposal is put to the human with. */
export function describeSketchEdit(title: string, ops: readonly unknown[]): string {
  const counts = new Map<string, { verb: string; noun: string; n: number }>();
  const add = (verb: string, noun: string, n = 1) => {
    const key = `${verb} ${noun}`;
    const c = counts.get(key);
    if (c) c.n += n;
    else counts.set(key, { verb, noun, n });
  };
  let newTitle: string | null = null;
  let arrange: Record<string, unknown> | null = null;
  for (const op of ops) {
    if (!isObject(op)) continue;
    switch (op.op) {
      case 'set_title':
        newTitle = typeof op.title === 'string' ? op.title : String(op.title);
        break;
      case 'arrange':
        arrange = op;
        break;
      case 'add_node':
        add('add', 'box');
        break;
      case 'update_node':
        add(labelOnly(op, ['data', 'color', 'line', 'heads', 'group']) ? 'rename' : 'change', 'box');
        break;
      case 'remove_node':
        add('remove', 'box');
        break;
      case 'add_edge':
        add('add', 'arrow');
        break;
      case 'update_edge':
        add(labelOnly(op, ['data', 'color', 'line', 'heads']) ? 'relabel' : 'change', 'arrow');
        break;
      case 'remove_edge':
        add('remove', 'arrow');
        break;
      case 'add_group':
        add('add', 'region');
        break;
      case 'update_group':
        add(labelOnly(op, ['data', 'color']) ? 'rename' : 'change', 'region');
        break;
      case 'remove_group':
        add('remove', 'region');
        break;
      case 'move':
        add('move', 'box', isObject(op.positions) ? Object.keys(op.positions).length : 0);
        break;
    }
  }
  const phrases: string[] = [];
  let lastNoun = '';
  for (const { verb, noun, n } of counts.values()) {
    if (n <= 0) continue;
    const [one, many] = NOUNS[noun]!;
    phrases.push(noun === lastNoun ? `${verb} ${n}` : `${verb} ${n} ${n === 1 ? one : many}`);
    lastNoun = noun;
  }
  const sentences: string[] = [];
  if (phrases.length) {
    const joined = phrases.length === 1 ? phrases[0]! : `${phrases.slice(0, -1).join(', ')} and ${phrases[phrases.length - 1]}`;
    sentences.push(`${joined.charAt(0).toUpperCase()}${joined.slice(1)} in the ${title} sketch.`);
  }
  if (arrange) {
    const subject = sentences.length ? 'it' : `the ${title} sketch`;
    const direction = arrange.flow === 'top-to-bottom' ? 'top to bottom' : 'left to right';
    const k = Array.isArray(arrange.keep) ? new Set(arrange.keep).size : 0;
    const keeping = k > 0 ? ` and keep ${plural(k, 'box', 'boxes')} where they are` : '';
    sentences.push(`Arrange ${subject} ${direction}${keeping}.`);
  }
  let out = sentences.join(' ');
  if (newTitle !== null) out = out ? `${out} Call it ${newTitle}.` : `Call the ${title} sketch ${newTitle}.`;
  return out || `Change the ${title} sketch.`;
}
