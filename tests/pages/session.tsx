// Test page: the session views of card c1. The fragment picks them:
// #panel&path=<transcript>  the session panel following that Claude Code transcript, with a composer;
// #area&window=<name>        the terminal area of session morvex-c1 showing that window ("Back to the
//                            agent" leaves it for the agent's own terminal).
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../web/styles/app.css';
import { setHost } from '../../web/base/host';
import { TRANSCRIPTS } from '../../web/agents/transcript/index';
import { shellHost } from '../../web/shell/host';
import { SessionPanel } from '../../web/pane/view/SessionPanel';
import { TerminalArea } from '../../web/pane/view/TerminalArea';

setHost(shellHost);
const params = new URLSearchParams(location.hash.slice(1));
const claude = { id: 'claude', label: 'Claude Code', trustDialog: true, transcript: TRANSCRIPTS.claude };

function Problems({ list }: { list: string[] }) {
  return (
    <ul id="problems">
      {list.map((p, i) => (
        <li key={i}>{p}</li>
      ))}
    </ul>
  );
}

function Panel() {
  const [folded, setFolded] = useState(false);
  const [height, setHeight] = useState<number | null>(null);
  const [problems, setProblems] = useState<string[]>([]);
  const [said, setSaid] = useState<string[]>([]);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
      <div style={{ flex: 1 }}>
        <Problems list={problems} />
        <p id="said">{said.join(' | ')}</p>
        <p id="height">{height ?? ''}</p>
      </div>
      <SessionPanel
        card="c1"
        transcriptPath={params.get('path')}
        run={null}
        repoPath="/work/c1/api"
        repoName="api"
        trusted={['/work/c1/api']}
        agent={claude}
        sub="working"
        running={true}
        development={true}
        folded={folded}
        bar={false}
        height={height}
        onHeight={setHeight}
        onFold={setFolded}
        onTerminal={() => {}}
        onResume={() => {}}
        onProblem={(p) => setProblems((l) => [...l, p])}
        onSaid={setSaid}
        composer={<textarea id="composer" rows={2} />}
      />
    </div>
  );
}

function Area() {
  const [window, setWindow] = useState<string | null>(params.get('window'));
  const [problems, setProblems] = useState<string[]>([]);
  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
      <Problems list={problems} />
      <div style={{ flex: 1, minHeight: 0 }}>
        <TerminalArea
          id="c1"
          session="morvex-c1"
          cwd={null}
          agentLabel="Claude Code"
          window={window}
          onProblem={(p) => setProblems((l) => [...l, p])}
          onLeave={() => setWindow(null)}
        />
      </div>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(params.has('panel') ? <Panel /> : <Area />);
