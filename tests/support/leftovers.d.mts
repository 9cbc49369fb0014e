// Types of leftovers.mjs for the TypeScript support code.
export interface Named {
  pid: number;
  cmdline: string;
  environ: string;
}
export function processesNaming(path: string): Named[];
export function leftovers(sandbox: string, tmpRoot: string, ms: number): Promise<{ files: { file: string; folders: string[] }[]; processes: Named[] }>;
export function clear(sandbox: string, processes: Named[]): Promise<void>;
export function endProcessesNamingSync(path: string, ms?: number): void;
