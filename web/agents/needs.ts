/// What the prerequisite check needs of each agent, in registry order: its label, the version it needs and how to get
/// it, how to tell it is logged in, and which runs it can take. Light on purpose: the check starts at boot, before the
/// adapters themselves (./registry.ts) have loaded; each adapter takes its own entry from here.
import type { Fix, Found, PrereqAgent, Prerequisite } from '../base/prereq';

const installPage = (link: string, label: string): { other: Fix } => ({ other: { link, label } });
const upgradeCommand = (command: string): { other: Fix } => ({ other: { command } });

/** What the last probe found of the agent's login. */
const loggedInOf = (id: string) => (found: Found) => found.agents[id]?.loggedIn ?? null;

const need = (id: string, label: string, prerequisite: Prerequisite, assistant = false): PrereqAgent => ({
  id,
  label,
  prerequisite,
  loggedIn: loggedInOf(id),
  turn: true,
  ...(assistant ? { assistant: true } : {}),
});

export const AGENT_NEEDS: readonly PrereqAgent[] = [
  need(
    'claude',
    'Claude Code',
    {
      tool: 'claude',
      needs: '2.1.250',
      install: installPage('https://docs.anthropic.com/en/docs/claude-code/setup', "Anthropic's install page"),
      upgrade: upgradeCommand('claude update'),
      login: 'Open a terminal, run claude, then /login.',
    },
    true,
  ),
  need(
    'codex',
    'Codex',
    {
      tool: 'codex',
      needs: '0.151.0',
      install: installPage('https://developers.openai.com/codex/cli', "OpenAI's install page"),
      upgrade: installPage('https://developers.openai.com/codex/cli', "OpenAI's install page"),
      login: 'Run codex login in a terminal.',
      loginFix: { command: 'codex login' },
    },
    true,
  ),
  need('grok', 'Grok Build', {
    tool: 'grok',
    needs: '1.0.44',
    install: installPage('https://x.ai/cli', "xAI's install page"),
    upgrade: upgradeCommand('grok update'),
    login: 'Run grok login in a terminal.',
    loginFix: { command: 'grok login' },
  }),
  need('agy', 'Antigravity', {
    tool: 'agy',
    needs: '1.2.14',
    install: installPage('https://antigravity.google/download', "Google's install page"),
    upgrade: upgradeCommand('agy update'),
    login: 'Open a terminal, run agy, and sign in.',
  }),
  need('opencode', 'OpenCode', {
    tool: 'opencode',
    needs: '1.18.33',
    install: installPage('https://opencode.ai/docs/', "OpenCode's install page"),
    upgrade: upgradeCommand('opencode upgrade'),
    login: "Run opencode auth login in a terminal, or set a provider's API key.",
    loginFix: { command: 'opencode auth login' },
  }),
];

/** The agent's entry: label, prerequisite and login test, as its adapter carries them. */
export function needsOf(id: string): Pick<PrereqAgent, 'label' | 'prerequisite' | 'loggedIn'> {
  const { label, prerequisite, loggedIn } = AGENT_NEEDS.find((a) => a.id === id)!;
  return { label, prerequisite, loggedIn };
}
