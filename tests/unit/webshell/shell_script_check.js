// Runs the page's bridge script in a bare context with a minimal document and checks how it
// sends calls and settles callbacks. Usage: node shell_script_check.js <path of shell.js>
'use strict';
const fs = require('fs');
const vm = require('vm');
const assert = require('assert');

const source = fs.readFileSync(process.argv[2], 'utf8');

function makePage({ withBridge = true, readyState = 'loading' } = {}) {
  const listeners = {};
  const dispatched = [];
  const sent = [];
  const errors = [];
  const timers = [];
  const document = {
    readyState,
    createEvent() {
      return { initEvent(type) { this.type = type; } };
    },
    addEventListener(type, fn) { (listeners[type] = listeners[type] || []).push(fn); },
    dispatchEvent(event) {
      dispatched.push(event);
      (listeners[event.type] || []).forEach((fn) => fn(event));
    },
  };
  const window = {
    document,
    console: { error: (...args) => errors.push(args.join(' ')) },
    setTimeout: (fn) => timers.push(fn),
  };
  if (withBridge) window.__shellBridge = (text) => sent.push(JSON.parse(text));
  window.window = window;
  const context = vm.createContext(window);
  vm.runInContext(source, context);
  return {
    shell: window.shell, window, sent, errors, dispatched, listeners,
    runTimers() { while (timers.length) timers.shift()(); },
  };
}

const checks = [];
function check(name, fn) { checks.push([name, fn]); }

check('a call with callbacks gets an id of service and counter', () => {
  const page = makePage();
  const first = page.shell.exec(() => {}, null, 'Svc', 'echo', ['a', { k: 1 }, null]);
  const second = page.shell.exec(null, () => {}, 'Svc', 'echo', []);
  assert.deepStrictEqual(page.sent[0], [first, 'Svc', 'echo', ['a', { k: 1 }, null]]);
  assert.match(first, /^Svc\d+$/);
  assert.notStrictEqual(first, second);
  assert.deepStrictEqual(page.sent[1][0], second);
});

check('a call without callbacks is INVALID and keeps nothing', () => {
  const page = makePage();
  assert.strictEqual(page.shell.exec(null, undefined, 'Svc', 'show', [3]), 'INVALID');
  assert.deepStrictEqual(page.sent[0], ['INVALID', 'Svc', 'show', [3]]);
  assert.deepStrictEqual(Array.from(page.shell.pendingCallbackIds()), []);
});

check('missing arguments are sent as an empty array', () => {
  const page = makePage();
  page.shell.exec(null, null, 'Svc', 'ready');
  assert.deepStrictEqual(page.sent[0][3], []);
});

check('success and error callbacks settle once unless kept', () => {
  const page = makePage();
  const got = [];
  const id = page.shell.exec((m) => got.push(['ok', m]), (m) => got.push(['fail', m]), 'S', 'a');
  page.shell.callbackSuccess(id, { status: 1, message: 'one', keepCallback: true });
  page.shell.callbackSuccess(id, { status: 1, message: 'two', keepCallback: false });
  page.shell.callbackSuccess(id, { status: 1, message: 'three', keepCallback: false });
  const id2 = page.shell.exec((m) => got.push(['ok', m]), (m) => got.push(['fail', m]), 'S', 'a');
  page.shell.callbackError(id2, { status: 1, message: 'StringReceived:x', keepCallback: false });
  page.shell.callbackError(id2, { status: 1, message: 'again', keepCallback: false });
  assert.deepStrictEqual(got, [['ok', 'one'], ['ok', 'two'], ['fail', 'StringReceived:x']]);
  assert.deepStrictEqual(Array.from(page.shell.pendingCallbackIds()), []);
});

check('a result without message arrives as null; no-result calls nothing but keeps', () => {
  const page = makePage();
  const got = [];
  const id = page.shell.exec((m) => got.push(m), null, 'S', 'a');
  page.shell.callbackSuccess(id, { status: 0, message: null, keepCallback: true });
  assert.deepStrictEqual(got, []);
  page.shell.callbackSuccess(id, { status: 1, message: null, keepCallback: false });
  assert.deepStrictEqual(got, [null]);
});

check('a throwing callback is reported and does not break the next answer', () => {
  const page = makePage();
  const got = [];
  const bad = page.shell.exec(() => { throw new Error('page bug'); }, null, 'S', 'a');
  const good = page.shell.exec((m) => got.push(m), null, 'S', 'a');
  page.shell.callbackSuccess(bad, { status: 1, message: 1 });
  page.shell.callbackSuccess(good, { status: 1, message: 2 });
  assert.deepStrictEqual(got, [2]);
  assert.strictEqual(page.errors.length, 1);
});

check('without the bridge the call fails at once and logs', () => {
  const page = makePage({ withBridge: false });
  const failures = [];
  page.shell.exec(() => {}, (m) => failures.push(m), 'S', 'a', []);
  assert.strictEqual(failures.length, 1);
  assert.strictEqual(page.errors.length, 1);
  assert.deepStrictEqual(Array.from(page.shell.pendingCallbackIds()), []);
});

check('document events carry the data as properties', () => {
  const page = makePage();
  page.shell.fireDocumentEvent('receivedLocalNotification', { active: false, notificationId: '7' });
  const event = page.dispatched.find((e) => e.type === 'receivedLocalNotification');
  assert.ok(event);
  assert.strictEqual(event.active, false);
  assert.strictEqual(event.notificationId, '7');
});

check('deviceready fires once when the page has loaded', () => {
  const page = makePage({ readyState: 'loading' });
  let ready = 0;
  page.shell.onDeviceReady(() => ready++);
  assert.strictEqual(page.shell.isDeviceReady(), false);
  page.listeners.DOMContentLoaded.forEach((fn) => fn());
  page.listeners.DOMContentLoaded.forEach((fn) => fn());
  assert.strictEqual(page.dispatched.filter((e) => e.type === 'deviceready').length, 1);
  assert.strictEqual(ready, 1);
  page.shell.onDeviceReady(() => ready++);
  page.runTimers();
  assert.strictEqual(ready, 2);
});

check('deviceready fires for a script loaded after the document', () => {
  const page = makePage({ readyState: 'complete' });
  page.runTimers();
  assert.strictEqual(page.dispatched.filter((e) => e.type === 'deviceready').length, 1);
});

let failed = 0;
for (const [name, fn] of checks) {
  try {
    fn();
  } catch (error) {
    failed++;
    console.log('FAILED: ' + name + '\n  ' + error.message);
  }
}
console.log(`${checks.length - failed}/${checks.length} checks passed`);
process.exit(failed ? 1 : 0);
