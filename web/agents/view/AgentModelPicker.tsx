// The chooser of an agent and its model: one group per agent, "Default" first, then the agent's listed models.
import { useEffect, useState } from 'react';
import { ChoicePicker } from '../../ui/ChoicePicker';
import type { ChoiceGroup } from '../../ui/picker';
import { agentList, adapterOf } from '../registry';

export interface AgentModelPickerProps {
  agent: string;
  model: string;
  onPick(agent: string, model: string): void;
  title?: string;
  disabled?: boolean;
  /** Only the agents that offer this; every agent can run a turn, only some can be the assistant. */
  capability?: 'assistant' | 'turn';
}

const MENU_WIDTH = 230;

export function AgentModelPicker({ agent, model, onPick, title, disabled, capability }: AgentModelPickerProps) {
  const agents = agentList().filter((a) => capability !== 'assistant' || a.assistant);
  const [defaults, setDefaults] = useState<Record<string, string | null>>({});
  const [models, setModels] = useState<Record<string, string[]>>({});
  const fetchOne = async (id: string) => {
    const a = adapterOf(id);
    const [fallback, list] = await Promise.all([a.fallbackModel().catch(() => null), a.models().catch(() => [])]);
    setDefaults((d) => ({ ...d, [id]: fallback }));
    setModels((m) => ({ ...m, [id]: list }));
  };
  useEffect(() => {
    void fetchOne(agent).catch(() => {});
  }, [agent]);
  const groups: ChoiceGroup[] = agents.map((a) => ({
    label: a.label,
    choices: [
      { value: `${a.id}:`, label: 'Default', meta: defaults[a.id] ?? undefined },
      ...(models[a.id] ?? []).map((m) => ({ value: `${a.id}:${m}`, label: m })),
      ...(a.id === agent && model && !(models[a.id] ?? []).includes(model) ? [{ value: `${a.id}:${model}`, label: model }] : []),
    ],
  }));
  const chosen = agents.find((a) => a.id === agent);
  const face = (
    <span className="agent-chip">
      <span className="agent-dot" aria-hidden="true" />
      {chosen?.label ?? agent} <span className={model ? 'named' : 'inherited'}>{model || defaults[agent] || 'default'}</span>
    </span>
  );
  return (
    <ChoicePicker
      value={`${agent}:${model}`}
      choices={groups}
      face={face}
      title={title}
      label="Agent and model"
      disabled={disabled}
      minWidth={MENU_WIDTH}
      className="agent-model-picker"
      onOpen={() => {
        for (const a of agents) void fetchOne(a.id).catch(() => {});
      }}
      onPick={(v) => {
        const at = v.indexOf(':');
        onPick(v.slice(0, at), v.slice(at + 1));
      }}
    />
  );
}
