// The window without a project: pick a repository (or a folder to become one) for the first project.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../ui/notices';
import { checkRepo, folderName, gitErrorText, initRepo, NO_COMMITS, NOT_A_REPO, type RepoCheck } from '../sessions/repoChecks';
import { createFirstProject, NEW_PROJECT_TITLE } from './projects';

const START_TEXT = 'Choose an existing repository or new folder to create your first project.';
const NOT_A_REPO_YET = 'Not a git repository yet. Morvex will set it up for git.';
const NO_COMMITS_YET = 'No commits yet. Morvex will add an empty first commit.';
const CHECK_DELAY_MS = 300;

function verdict(c: RepoCheck): { text: string; usable: boolean; good: boolean } {
  if (c.ok) return { text: `${c.repo} · branches from ${c.base}`, usable: true, good: true };
  if (c.problem === NOT_A_REPO) return { text: NOT_A_REPO_YET, usable: true, good: false };
  if (c.problem === NO_COMMITS) return { text: NO_COMMITS_YET, usable: true, good: false };
  return { text: c.problem, usable: false, good: false };
}

export function StartScreen({ browse }: { browse: (title: string) => Promise<string | null> }) {
  const [path, setPath] = useState('');
  const [check, setCheck] = useState<{ path: string; result: RepoCheck } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const asked = useRef(0);

  useEffect(() => {
    setCheck(null);
    setError(null);
    if (path.trim() === '') return;
    const n = ++asked.current;
    const timer = setTimeout(() => {
      checkRepo(path).then(
        (result) => n === asked.current && setCheck({ path, result }),
        (e) => n === asked.current && setError(errorText(e)),
      );
    }, CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [path]);

  const shown = check && check.path === path ? verdict(check.result) : null;

  const use = async () => {
    if (!check || !shown?.usable) return;
    setBusy(true);
    setError(null);
    try {
      let result = check.result;
      if (!result.ok) {
        try {
          await initRepo(path);
        } catch (e) {
          setError(gitErrorText(e));
          return;
        }
        result = await checkRepo(path);
        if (!result.ok) {
          setCheck({ path, result });
          return;
        }
      }
      await createFirstProject({ name: folderName(result.repo), path: result.repo, defaultBranch: result.base });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <main className="start-screen" data-testid="start-screen">
      <img className="boot-logo" src="/morvex-logo.svg" alt="" width={56} height={56} />
      <h1 className="start-title">Morvex</h1>
      <p className="start-text">{START_TEXT}</p>
      <label className="start-field">
        <span className="start-label">Repository</span>
        <span className="start-row">
          <input
            className="start-path"
            type="text"
            placeholder="~/code/some-repo"
            value={path}
            spellCheck={false}
            autoFocus
            onChange={(e) => setPath(e.target.value)}
            onKeyDown={(e) => e.key === 'Enter' && void use()}
          />
          <button
            type="button"
            className="btn start-browse"
            onClick={() =>
              void browse(NEW_PROJECT_TITLE).then(
                (p) => p && setPath(p),
                (e) => setError(errorText(e)),
              )
            }
          >
            Browse…
          </button>
        </span>
      </label>
      <p className={`start-check${shown?.good ? ' good' : ''}`} data-testid="start-check">
        {error ?? shown?.text ?? ''}
      </p>
      <button type="button" className="btn primary start-use" disabled={!shown?.usable || busy} onClick={() => void use()}>
        Use repository
      </button>
    </main>
  );
}
