// A tile's settings: the recipe editor, when it runs, its notes, and deleting it. Saving approves the recipe.
import { useEffect, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { AgentModelPicker } from '../../ui/AgentModelPicker';
import {
  DEFAULT_AGENT,
  effectiveOnOpen,
  parseInterval,
  PRESETS,
  turnsPerWorkDay,
  type OnOpen,
  type TileEntry,
  type TileRecipe,
} from '../../library/tiles/rules';
import { approveRecipe, deleteTile, saveTileEntry, type ListedTile } from '../../library/tiles/store';
import { forgetTileRuns } from '../../library/tiles/runs';
import type { DashboardServices } from '../services';
import { errorMessage } from '../../base/errors';
import { SAVE_FAILED } from './useRecipeReview';

type Kind = 'command' | 'prompt' | 'board';
const KINDS: [Kind, string][] = [
  ['command', 'Command'],
  ['prompt', 'Prompt'],
  ['board', 'Board'],
];
const ON_OPEN_LABELS: [OnOpen, string][] = [
  ['refresh', 'Refresh'],
  ['stale', 'Only when stale'],
  ['never', 'Never'],
];
const DELETE_FAILED = 'Could not delete the tile: ';
const turnCostText = (every: string) => `Each refresh is an agent turn. Every ${every} is about ${turnsPerWorkDay(every)} turns in a work day.`;

function SegmentedControl<T extends string>({
  options,
  value,
  pick,
  label,
}: {
  options: readonly (readonly [T, string])[];
  value: T | null;
  pick: (v: T) => void;
  label: string;
}) {
  return (
    <span className="seg" role="radiogroup" aria-label={label}>
      {options.map(([v, l]) => (
        <button key={v} type="button" role="radio" aria-checked={v === value} className={v === value ? 'on' : ''} onClick={() => pick(v)}>
          {l}
        </button>
      ))}
    </span>
  );
}

/** The recipe the fields make, or none while the chosen kind has nothing to run. */
function editedRecipe(f: { kind: Kind; command: string; repo: string; prompt: string; agent: string; model: string }): TileRecipe | undefined {
  if (f.kind === 'board') return { kind: 'board' };
  if (f.kind === 'command') {
    const command = f.command.trim();
    return command ? { kind: 'command', command, ...(f.repo ? { repo: f.repo } : {}) } : undefined;
  }
  const prompt = f.prompt.trim();
  return prompt
    ? { kind: 'prompt', prompt, ...(f.agent !== DEFAULT_AGENT ? { agent: f.agent } : {}), ...(f.model ? { model: f.model } : {}) }
    : undefined;
}

export function TileSettingsSheet({
  project,
  tile,
  services,
  onClose,
  onSaved,
}: {
  project: ProjectRecord;
  tile: ListedTile;
  services: DashboardServices;
  onClose(): void;
  onSaved(): void;
}) {
  const r = tile.recipe;
  const [kind, setKind] = useState<Kind>(r?.kind ?? 'command');
  const [command, setCommand] = useState(r?.kind === 'command' ? r.command : '');
  const [repo, setRepo] = useState(r?.kind === 'command' ? (r.repo ?? '') : '');
  const [prompt, setPrompt] = useState(r?.kind === 'prompt' ? r.prompt : '');
  const [agent, setAgent] = useState(r?.kind === 'prompt' ? (r.agent ?? DEFAULT_AGENT) : DEFAULT_AGENT);
  const [model, setModel] = useState(r?.kind === 'prompt' ? (r.model ?? '') : '');
  const [onOpen, setOnOpen] = useState<OnOpen | undefined>(tile.onOpen);
  const [every, setEvery] = useState(tile.every ?? '');
  const [custom, setCustom] = useState(Boolean(tile.every) && !(PRESETS as readonly string[]).includes(tile.every ?? ''));
  const [staleAfter, setStaleAfter] = useState(tile.staleAfter ?? '');
  const [deleting, setDeleting] = useState(false);
  const [notes, setNotes] = useState('');
  const notesStore = services.notes(tile.name);
  useEffect(() => {
    let live = true;
    notesStore.load().then(
      (t) => live && setNotes(t),
      () => {},
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tile.name]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const recipe = editedRecipe({ kind, command, repo, prompt, agent, model });
  const everyBad = every !== '' && parseInterval(every) === null;
  const staleBad = staleAfter !== '' && parseInterval(staleAfter) === null;
  const canSave = !everyBad && !staleBad && (kind === 'board' || recipe !== undefined);
  const shownOnOpen = effectiveOnOpen({ name: tile.name, ...(recipe ? { recipe } : {}), ...(onOpen ? { onOpen } : {}) });
  const firstRepo = project.repos[0]?.name;
  const agentRecord = services.agents.find((a) => a.id === agent);

  const save = async () => {
    const entry: TileEntry = { name: tile.name };
    if (tile.width) entry.width = tile.width;
    if (tile.height) entry.height = tile.height;
    if (recipe) entry.recipe = recipe;
    if (kind !== 'board') {
      if (onOpen) entry.onOpen = onOpen;
      if (every) entry.every = every;
      if (staleAfter) entry.staleAfter = staleAfter;
    }
    try {
      if (recipe?.kind === 'prompt') await notesStore.save(notes);
      await saveTileEntry(project.id, entry);
      if (recipe) await approveRecipe(project.id, tile.name, recipe);
      onSaved();
    } catch (e) {
      services.report(SAVE_FAILED + errorMessage(e));
    }
  };
  const remove = async () => {
    try {
      await deleteTile(project.id, tile.name);
      forgetTileRuns(project.id, tile.name);
      onSaved();
    } catch (e) {
      services.report(DELETE_FAILED + errorMessage(e));
    }
  };

  return (
    <div className="sheet-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="sheet tile-sheet" role="dialog" aria-label={`Tile · ${tile.title}`}>
        <header className="sheet-head">
          <h3>Tile · {tile.title}</h3>
          <code className="dim">dashboard/{tile.name}.html</code>
          <span className="dash-spacer" />
          <button type="button" className="sheet-close" title="Close" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="tile-field">
          <span className="tile-label">Recipe</span>
          <SegmentedControl label="Recipe" options={KINDS} value={kind} pick={(v: Kind) => setKind(v)} />
        </div>
        {kind === 'command' ? (
          <>
            <label className="tile-field">
              <span className="tile-label">Command</span>
              <input className="mono" name="command" value={command} placeholder="scripts/open-prs.sh" onChange={(e) => setCommand(e.target.value)} />
              <span className="hint">It prints JSON to stdout.</span>
            </label>
            <label className="tile-field">
              <span className="tile-label">Runs in</span>
              <select name="repo" value={repo} onChange={(e) => setRepo(e.target.value)}>
                <option value="">{firstRepo ? `${firstRepo} · project worktree` : 'the first repo'}</option>
                {project.repos.slice(1).map((x) => (
                  <option key={x.name} value={x.name}>
                    {x.name} · project worktree
                  </option>
                ))}
              </select>
            </label>
          </>
        ) : kind === 'prompt' ? (
          <>
            <label className="tile-field">
              <span className="tile-label">Prompt</span>
              <textarea
                name="prompt"
                rows={4}
                value={prompt}
                placeholder="Count this sprint's tickets by status. Return { todo, doing, done }."
                onChange={(e) => setPrompt(e.target.value)}
              />
              <span className="hint">An agent turn with the project's allowed tools. Its reply is the JSON.</span>
            </label>
            <div className="tile-field">
              <span className="tile-label">Agent and model</span>
              <AgentModelPicker
                agents={services.agents}
                agent={agent}
                model={model}
                need="turn"
                title="Choose the agent and model. Default uses your CLI settings."
                onPick={(a, m) => {
                  setAgent(a);
                  setModel(m);
                }}
              />
              {agentRecord && !services.readsAllow(agent) ? (
                <span className="hint">{agentRecord.label} does not read the project's allowed tools. It runs commands without asking.</span>
              ) : null}
            </div>
            <label className="tile-field">
              <span className="tile-label">Notes</span>
              <textarea
                name="notes"
                rows={3}
                value={notes}
                placeholder="None yet. A refresh saves facts here, such as user ids, and the next one starts with them."
                onChange={(e) => setNotes(e.target.value)}
              />
              <span className="hint">Kept between refreshes. Never a secret. Empty clears them.</span>
            </label>
          </>
        ) : (
          <p className="hint">The app hands the tile the board, and again on every change. Nothing runs.</p>
        )}
        {kind !== 'board' ? (
          <>
            <div className="tile-field">
              <span className="tile-label">On open</span>
              <SegmentedControl label="On open" options={ON_OPEN_LABELS} value={shownOnOpen} pick={(v: OnOpen) => setOnOpen(v)} />
            </div>
            <div className="tile-field">
              <span className="tile-label">Auto refresh</span>
              <SegmentedControl
                label="Auto refresh"
                options={[['off', 'Off'], ...PRESETS.map((p): [string, string] => [p, p]), ['custom', 'Custom…']]}
                value={custom ? 'custom' : every || 'off'}
                pick={(v) => {
                  if (v === 'custom') return setCustom(true);
                  setCustom(false);
                  setEvery(v === 'off' ? '' : v);
                }}
              />
              {custom ? (
                <input
                  className={`mono short${everyBad ? ' bad' : ''}`}
                  name="every"
                  value={every}
                  placeholder="30m"
                  onChange={(e) => setEvery(e.target.value.trim())}
                />
              ) : null}
              <span className="hint">Runs only while the dashboard is open.</span>
              {kind === 'prompt' && every && !everyBad ? <p className="sheet-warning">{turnCostText(every)}</p> : null}
            </div>
            <label className="tile-field">
              <span className="tile-label">Stale after</span>
              <input
                className={`mono short${staleBad ? ' bad' : ''}`}
                name="staleAfter"
                value={staleAfter}
                placeholder="10m"
                onChange={(e) => setStaleAfter(e.target.value.trim())}
              />
              <span className="hint">Whole minutes or hours, such as 10m or 2h. The age turns amber past it.</span>
            </label>
          </>
        ) : null}
        <footer className="sheet-foot">
          {deleting ? (
            <>
              <span className="tile-delete-note">The tile, its data, its notes and its settings go.</span>
              <span className="dash-spacer" />
              <button type="button" onClick={() => setDeleting(false)}>
                Keep it
              </button>
              <button type="button" className="danger" onClick={() => void remove()}>
                Delete tile
              </button>
            </>
          ) : (
            <>
              <button type="button" className="danger" onClick={() => setDeleting(true)}>
                Delete tile…
              </button>
              <span className="dash-spacer" />
              <button type="button" onClick={onClose}>
                Cancel
              </button>
              <button type="button" className="primary" disabled={!canSave} onClick={() => void save()}>
                Save
              </button>
            </>
          )}
        </footer>
      </div>
    </div>
  );
}
