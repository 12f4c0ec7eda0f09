// Loads one of the page's pure modules from ui/app the way the page runs it (strict, no page and no
// bridge around it), and checks tables of cases against its functions.
'use strict';
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

// The module's own global scope: a function that reached for document or window would throw here.
function loadPageModule(name) {
  const file = path.join(__dirname, '..', '..', 'ui', 'app', `${name}.js`);
  const scope = vm.createContext({});
  vm.runInContext(`'use strict'; ${fs.readFileSync(file, 'utf8')}`, scope, { filename: file });
  return scope;
}

function show(v) {
  if (typeof v === 'number' || v === undefined) return Object.is(v, -0) ? '-0' : String(v);
  if (v instanceof Error) return `Error(${JSON.stringify(v.message)})`;
  return JSON.stringify(v);
}

// Arrays made inside the module's scope are copied out so they compare with the table's.
function plain(v) {
  return Array.isArray(v) ? Array.from(v) : v;
}

// cases: [[arg, ...], expected] rows; each row is its own subtest so every failing row is listed.
async function checkTable(t, fnName, fn, cases) {
  assert.strictEqual(typeof fn, 'function', `${fnName} is not defined by the module`);
  for (const [args, want] of cases) {
    const label = `${fnName}(${args.map(show).join(', ')})`;
    await t.test(label, () => assert.deepStrictEqual(plain(fn(...args)), want, label));
  }
}

module.exports = { loadPageModule, checkTable };
