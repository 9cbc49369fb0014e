// JSON.parse as steps gives what JSON.parse gives, at any batch size: the value (key order, repeated keys, `__proto__`,
// numbers, escapes, lone surrogates) or the same error, on texts broken anywhere; a long text takes many steps.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { BATCH_CHARS, parseJsonSteps } from '../../../web/base/jsonSteps';
import { runSteps } from '../../../web/base/steps';

type Outcome = { value: unknown; shape: string } | { error: string };

function outcome(parse: () => unknown): Outcome {
  try {
    const value = parse();
    // JSON.stringify keeps key order and own `__proto__` keys, which deepEqual does not compare.
    return { value, shape: JSON.stringify(value) };
  } catch (e) {
    return { error: `${(e as Error).name}: ${(e as Error).message}` };
  }
}

/** Batch sizes that put a cut after every element, after some, and nowhere. */
const BATCHES = [1, 3, 40, BATCH_CHARS];

function same(text: string, what: string): void {
  const want = outcome(() => JSON.parse(text));
  for (const batch of BATCHES)
    assert.deepStrictEqual(
      outcome(() => runSteps(parseJsonSteps(text, batch))),
      want,
      `${what} (batches of ${batch})`,
    );
}

const VALID: [string, string][] = [
  [
    'brackets, braces, commas, colons and quotes inside strings',
    String.raw`{"nodes":[{"id":"a","label":"x], {y}: \"q\" , ]"},{"id":"b\\","label":"\\\""},"[",",","{\"\\\\"],"t":"}"}`,
  ],
  [
    'escapes and characters of two and four bytes',
    String.raw`{"e":["\u00fc\n\t\/\b\f\r","ü","日本","😀","\ud83d\ude00","a😀b"],"k😀":{"ü":"😀","\u0041":1}}`,
  ],
  ['lone surrogates, escaped and raw', `{"s":["\\ud800","x\\udc00y","\ud800","\udfff"],"\\ud800":{"\udc00":1}}`],
  ['repeated keys: the last value in the first place', `{"a":1,"p":{"x":1,"y":2,"x":3,"z":4,"y":5},"b":2,"a":[3],"p":{"q":1,"q":2}}`],
  ['`__proto__` as a key at every level', `{"__proto__":{"__proto__":1},"o":{"a":1,"__proto__":[2],"b":3},"l":[{"__proto__":null}]}`],
  ['keys that are indexes come first', `{"b":1,"2":2,"1":3,"o":{"z":1,"10":2,"9":3,"a":4}}`],
  ['numbers', `{"n":[-0,0,1e400,-1e400,0.1,1E-7,12345678901234567890,-2.5e+3,1.7976931348623157e308,5e-324],"m":-0}`],
  ['empty and nested containers', `{"a":[],"b":{},"c":[[],{},[[1,[2]],{"x":[{}]}]],"d":{"e":{"f":[]}}}`],
  ['plain values as members', `{"t":true,"f":false,"z":null,"s":"","n":-12.5e1}`],
  ['an empty object', `{}`],
  ['a list at the top', '[1,{"a":[2]}]'],
  ['a string at the top', '"x"'],
  ['null at the top', ' null '],
  ['white space everywhere', ` \r\n\t{ "a" :\n[ 1 ,\t2\r,{ "b" : [ ] } ] ,"c":{ "d" : 1 , "e" :"f" } , "g" : 1 }\n \t`],
  [
    'a sketch as files hold it',
    JSON.stringify(
      {
        version: 1,
        name: 's',
        title: 'S "quoted" [x]',
        rev: 3,
        nodes: [
          { id: 'a', label: 'A, {b}', data: { deep: [1, { k: 'v' }] } },
          { id: 'b', label: 'ü\\' },
        ],
        edges: [{ from: 'a', to: 'b', label: '→' }],
        groups: [],
        positions: { a: { x: 1.5, y: -2 }, b: { x: 0, y: 1e21 } },
      },
      null,
      2,
    ) + '\n',
  ],
];

const MALFORMED: [string, string][] = [
  ['nothing', ''],
  ['only white space', ' \n '],
  ['a byte order mark', '\ufeff{}'],
  ['trailing garbage', '{"a":1} x'],
  ['a second close', '{"a":1}}'],
  ['a trailing comma at the top', '{"a":1,}'],
  ['a trailing comma in a list', '{"n":[1,2,]}'],
  ['a trailing comma in an object', '{"n":{"a":1,}}'],
  ['an empty element', '{"n":[1,,2]}'],
  ['a missing comma between elements', '{"n":[{"a":1} {"b":2}]}'],
  ['a missing comma between numbers', '{"n":[1 2]}'],
  ['a missing comma between members', '{"n":{"a":1 "b":2}}'],
  ['a bad token inside an element', '{"n":[{"a":tru}]}'],
  ['a leading zero', '{"n":[{"a":01}]}'],
  ['a bad escape', String.raw`{"n":["\x"]}`],
  ['a raw line break in a string', '{"n":["a\nb"]}'],
  ['brackets that do not match', '{"n":[{"a":[1}]]}'],
  ['a list closed twice', '{"n":[1]]}'],
  ['a key without quotes', '{"n":{a:1}}'],
  ['a missing colon', '{"a" 1}'],
  ['a single-quoted string', `{"a":'x'}`],
  ['an unterminated string', '{"a":["x]}'],
  ['an escaped closing quote', String.raw`{"a":["x\"]}`],
];

test('valid texts give the value JSON.parse gives', () => {
  for (const [what, text] of VALID) {
    assert.ok(!('error' in outcome(() => JSON.parse(text))), `${what} is valid JSON`);
    same(text, what);
  }
  // A raw lone surrogate is kept as it is, not mended.
  assert.equal((runSteps(parseJsonSteps(VALID[2]![1], 1)) as { s: string[] }).s[2], '\ud800');
  assert.equal(Object.getPrototypeOf(runSteps(parseJsonSteps(VALID[4]![1], 1))), Object.prototype);
});

test('malformed texts fail with the error JSON.parse gives', () => {
  for (const [what, text] of MALFORMED) {
    assert.ok('error' in outcome(() => JSON.parse(text)), `${what} is not valid JSON`);
    same(text, what);
  }
});

test('every valid text cut short, or with a character taken out or put in anywhere, fares as with JSON.parse', () => {
  for (const [what, text] of VALID) {
    for (let i = 0; i < text.length; i++) {
      same(text.slice(0, i), `${what}, cut at ${i}`);
      same(text.slice(0, i) + text.slice(i + 1), `${what}, without character ${i}`);
      for (const c of [',', ']', '}', '[', '{', '"', ':', '\\', 'x', ' '])
        same(text.slice(0, i) + c + text.slice(i), `${what}, ${JSON.stringify(c)} put at ${i}`);
    }
  }
});

test('a long text is parsed in many steps with rising shares, and a fault at its end still fails as JSON.parse does', () => {
  const n = 20000;
  const doc = {
    version: 1,
    nodes: Array.from({ length: n }, (_, i) => ({ id: `n${i}`, label: `Box ${i}, "{[ü]}"` })),
    positions: Object.fromEntries(Array.from({ length: n }, (_, i) => [`n${i}`, { x: i, y: -i }])),
  };
  const text = JSON.stringify(doc, null, 2);
  const steps = parseJsonSteps(text);
  const shares: number[] = [];
  let s = steps.next();
  for (; !s.done; s = steps.next()) shares.push(s.value);
  assert.deepStrictEqual(s.value, JSON.parse(text));
  assert.ok(shares.length >= text.length / BATCH_CHARS / 2, `${shares.length} steps for ${text.length} characters`);
  assert.ok(
    shares.every((x, i) => x > 0 && x <= 1 && (i === 0 || x >= shares[i - 1]!)),
    'shares rise',
  );

  for (const broken of [text.slice(0, -2), text.replace(/\}\s*$/, ']'), text.replace(/"x": 19999/, '"x": 19999 1')]) {
    assert.notEqual(broken, text);
    assert.deepStrictEqual(
      outcome(() => runSteps(parseJsonSteps(broken))),
      outcome(() => JSON.parse(broken)),
    );
  }
});
