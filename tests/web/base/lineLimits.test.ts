import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { LINE_KEYS, LINE_LIMITS, lineOverLimit } from '../../../web/base/lineLimits';

const repo = process.env.MORVEX_SOURCE!;

test('the limits and capped keys are the ones the MCP server refuses by', () => {
  const header = readFileSync(join(repo, 'src', 'mcp', 'limits.h'), 'utf8');
  const native = Object.fromEntries([...header.matchAll(/constexpr std::size_t k(\w+) = (\d+);/g)].map(([, k, n]) => [k!.toLowerCase(), Number(n)]));
  // The header holds other bounds too (a request line, an answer, a sketch's boxes): the card line's kinds are these.
  assert.deepEqual(Object.fromEntries(Object.keys(LINE_LIMITS).map((k) => [k, native[k]])), { ...LINE_LIMITS });
  const ctx = readFileSync(join(repo, 'src', 'mcp', 'ctx.cc'), 'utf8');
  const keys = Object.fromEntries([...ctx.matchAll(/\{"(\w+)", k(Title|Name|Value|Text)\}/g)].map(([, k, kind]) => [k, kind!.toLowerCase()]));
  assert.deepEqual(keys, LINE_KEYS);
});

test('values are counted in characters as people count them, at and over each limit', () => {
  const emoji = (n: number) => '🙂'.repeat(n);
  const cases: [Record<string, unknown>, string | null][] = [
    [{ feature: emoji(LINE_LIMITS.name) }, null],
    [{ feature: emoji(LINE_LIMITS.name + 1) }, 'its feature is longer than 256 characters'],
    [{ title: 'é'.repeat(LINE_LIMITS.title) }, null],
    [{ title: 't'.repeat(LINE_LIMITS.title + 1) }, 'its title is longer than 1000 characters'],
    [{ command: 'c'.repeat(LINE_LIMITS.value + 1) }, 'its command is longer than 10000 characters'],
    [{ because: 'b'.repeat(LINE_LIMITS.text + 1) }, 'its because is longer than 100000 characters'],
    [{ values: [{ field: 'f'.repeat(LINE_LIMITS.name + 1), value: '' }] }, 'its field name is longer than 256 characters'],
    [{ links: [{ kind: 'k'.repeat(LINE_LIMITS.name + 1), name: 'x' }] }, 'its link kind is longer than 256 characters'],
    // Values of other shapes are the handlers' to refuse.
    [{ feature: 7, values: 'x', links: [null] }, null],
  ];
  for (const [line, why] of cases) assert.equal(lineOverLimit(line), why, JSON.stringify(line).slice(0, 80));
});
