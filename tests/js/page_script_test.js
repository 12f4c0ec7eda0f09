// The app.js the build put together from ui/app: every module in it, no name declared twice, and
// a script the page can parse. Run as: node page_script_test.js <build>/ui/app.js
'use strict';
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const vm = require('node:vm');

const assembledPath = process.argv[2];
const moduleDir = path.join(__dirname, '..', '..', 'ui', 'app');
const modules = fs.readdirSync(moduleDir).filter((f) => f.endsWith('.js')).sort();

test('the assembled page script', async (t) => {
  assert.ok(assembledPath, 'give the path of the built app.js');
  const assembled = fs.readFileSync(assembledPath, 'utf8');

  await t.test('parses as one strict script', () => {
    assert.match(assembled, /^'use strict';\n/);
    // Throws a SyntaxError on a broken module or a const or let declared in two modules.
    new vm.Script(assembled, { filename: assembledPath });
  });

  await t.test('holds every module of ui/app', () => {
    assert.ok(modules.length > 0);
    for (const m of modules) {
      assert.ok(assembled.includes(fs.readFileSync(path.join(moduleDir, m), 'utf8')),
        `${m} is not in app.js: list it with the page modules in CMakeLists.txt`);
    }
  });

  // Two function declarations of one name share the scope without an error; the later one wins.
  await t.test('declares each top-level function once', () => {
    const seen = new Map();
    for (const m of modules) {
      const text = fs.readFileSync(path.join(moduleDir, m), 'utf8');
      for (const [, name] of text.matchAll(/^(?:async\s+)?function\s*\*?\s*([\w$]+)/gm)) {
        assert.ok(!seen.has(name), `${name} is declared in ${seen.get(name)} and ${m}`);
        seen.set(name, m);
      }
    }
  });
});
