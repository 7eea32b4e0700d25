// The behind-live badge's words: which unit a distance is told in and how it rounds.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(new URL('../../web/js/common/behind_live.js', import.meta.url), 'utf8');
const context = vm.createContext({ Math, Number });
vm.runInContext(`${source}\nthis.BrenvikBehindLive = BrenvikBehindLive;`, context);
const { words } = context.BrenvikBehindLive;

test('a distance is told in its largest whole unit, rounded down', () => {
  const S = 1000;
  const MIN = 60 * S;
  const H = 60 * MIN;
  const D = 24 * H;
  const cases = [
    [0, '0 s'],
    [999, '0 s'],
    [45 * S, '45 s'],
    [MIN - 1, '59 s'],
    [MIN, '1 min'],
    [12 * MIN + 59 * S, '12 min'],
    [H - 1, '59 min'],
    [H, '1 h'],
    [3 * H + 59 * MIN, '3 h'],
    [D - 1, '23 h'],
    [D, '1 d'],
    [2 * D + 23 * H, '2 d'],
    [400 * D, '400 d'],
    // Not a distance: nothing to claim.
    [-5 * S, '0 s'],
    [NaN, '0 s'],
  ];
  assert.ok(cases.length > 0);
  for (const [ms, expected] of cases) assert.equal(words(ms), expected, `${ms} ms`);
});
