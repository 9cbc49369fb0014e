// Each writable repo's local branches, read once per project for the form's suggestions and base checks.
import { useEffect, useState } from 'react';
import type { ProjectRecord } from '../../project/project';
import { recentBranches } from '../../sessions/repoChecks';

export function useBranches(project: ProjectRecord): Record<string, string[]> | undefined {
  const [branches, setBranches] = useState<Record<string, string[]>>();
  useEffect(() => {
    let live = true;
    void Promise.all(project.repos.map(async (r) => [r.name, await recentBranches(r.path).catch(() => null)] as const)).then((all) => {
      if (!live) return;
      // A repo git could not read has no list, so nothing is said about its base.
      setBranches(Object.fromEntries(all.filter((e): e is readonly [string, string[]] => e[1] !== null && e[1].length > 0)));
    });
    return () => {
      live = false;
    };
  }, [project.id, project.repos.map((r) => r.path).join('\n')]);
  return branches;
}
