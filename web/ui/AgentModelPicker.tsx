// The chooser of an agent and its model: one group per agent ("Default", its listed models, a field for any other
// model), shown as a chip with the agent's label and the model.
import { useEffect, useState } from 'react';
import { ChoicePicker } from './ChoicePicker';
import type { ChoiceGroup } from './picker';

/** What the chooser reads of an agent (the registry's adapters fit). */
export interface PickerAgent {
  id: string;
  label: string;
  modelPlaceholder: string;
  models(): Promise<string[]>;
  fallbackModel(): Promise<string | null>;
  assistant?: unknown;
  turn?: unknown;
}

interface AgentModelPickerProps {
  agents: readonly PickerAgent[];
  agent: string;
  /** Empty for the agent's default. */
  model: string;
  onPick(agent: string, model: string): void;
  title?: string;
  disabled?: boolean;
  /** Only agents offering it. */
  need?: 'assistant' | 'turn';
  className?: string;
}

export const AGENT_AND_MODEL = 'Agent and model';
const MIN_WIDTH = 230;

/** Splits a row's value at its first ":" into agent and model. */
function splitChoice(value: string): [string, string] {
  const at = value.indexOf(':');
  return at < 0 ? [value, ''] : [value.slice(0, at), value.slice(at + 1)];
}

const quietly = <T,>(p: Promise<T>, fallback: T) => p.catch(() => fallback);

export function AgentModelPicker(props: AgentModelPickerProps) {
  const { agent, model, onPick, title, disabled, need, className } = props;
  const agents = need ? props.agents.filter((a) => Boolean(a[need])) : props.agents;
  const [defaults, setDefaults] = useState<Record<string, string | null>>({});
  const [lists, setLists] = useState<Record<string, string[]>>({});
  const [typed, setTyped] = useState<Record<string, string>>({});
  const chosen = agents.find((a) => a.id === agent) ?? props.agents.find((a) => a.id === agent);

  useEffect(() => {
    if (!chosen) return;
    let live = true;
    void quietly(chosen.fallbackModel(), null).then((m) => live && setDefaults((d) => ({ ...d, [chosen.id]: m })));
    return () => {
      live = false;
    };
  }, [chosen]);

  const load = () => {
    for (const a of agents) {
      void quietly(a.models(), []).then((m) => setLists((l) => ({ ...l, [a.id]: m })));
      void quietly(a.fallbackModel(), null).then((m) => setDefaults((d) => ({ ...d, [a.id]: m })));
    }
  };

  const groups: ChoiceGroup[] = agents.map((a) => {
    const listed = lists[a.id] ?? [];
    const field = a.id === agent && model !== '' && !listed.includes(model) ? model : (typed[a.id] ?? '');
    const ticked = a.id === agent && model !== '' && field === model;
    return {
      label: a.label,
      choices: [
        { value: `${a.id}:`, label: 'Default', ...(defaults[a.id] ? { meta: defaults[a.id]! } : {}) },
        ...listed.map((m) => ({ value: `${a.id}:${m}`, label: m })),
      ],
      extra: (
        <label className="agent-model-field">
          <span className="picker-tick">{ticked ? '✓' : null}</span>
          <input
            type="text"
            aria-label={`${a.label} model`}
            placeholder={a.modelPlaceholder}
            value={field}
            onKeyDown={(e) => e.stopPropagation()}
            onChange={(e) => {
              const m = e.target.value;
              setTyped((t) => ({ ...t, [a.id]: m }));
              onPick(a.id, m.trim());
            }}
          />
        </label>
      ),
    };
  });

  const face = (
    <span className="agent-chip">
      <span className="agent-dot" aria-hidden="true" />
      <span className="agent-label">{chosen?.label ?? agent}</span>{' '}
      {model !== '' ? <span className="named">{model}</span> : <span className="inherited">{defaults[agent] ?? 'default'}</span>}
    </span>
  );

  return (
    <ChoicePicker
      className={`agent-model-picker ${className ?? ''}`}
      value={`${agent}:${model}`}
      choices={groups}
      onPick={(v) => {
        const [a, m] = splitChoice(v);
        onPick(a, m);
      }}
      face={face}
      title={title}
      label={AGENT_AND_MODEL}
      disabled={disabled}
      minWidth={MIN_WIDTH}
      onOpen={load}
    />
  );
}
