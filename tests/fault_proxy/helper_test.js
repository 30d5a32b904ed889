'use strict';
// The node helper of the fault proxy: it starts the proxy, its commands are
// acknowledged once in force (a stall holds a connection's bytes until it
// ends), and a command the proxy refuses rejects.
//
//   node helper_test.js --proxy PROXY [--base 127.0.12]
// Exit 0 passed, 1 failed.

const net = require('net');
const {createRun} = require('../support/test_run.js');
const {startFaultProxy} = require('./fault_proxy.js');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const base = args.base || '127.0.12';
const run = createRun('zorv-fault-proxy-');

run.finish(async () => {
  // The converter's port behind the proxy: it records what it receives.
  let received = '';
  const converter = net.createServer((c) => c.on('data', (d) => (received += d)));
  await new Promise((r) => converter.listen(258, `${base}.2`, r));
  const proxy = await startFaultProxy(run, args.proxy, {listen: `${base}.1`, target: `${base}.2`, control: 9112});
  try {
    run.check((await proxy.command('stall 500')) === 'ok stall 500', 'stall acknowledged');
    const started = Date.now();
    const driver = net.connect(258, `${base}.1`);
    driver.write('request');
    await run.sleep(300);
    run.check(received === '', 'nothing passes while stalled', received);
    run.check(await run.waitFor(() => received === 'request', 3000), 'the bytes pass once it ends', received);
    run.check(Date.now() - started >= 400, 'not before the stall ends', `${Date.now() - started} ms`);
    driver.destroy();
    const refused = await proxy.command('stall soon').then(() => '', (e) => e.message);
    run.check(refused === 'error usage: stall MS', 'a refused command rejects', refused);
  } finally {
    proxy.close();
    converter.close();
  }
});
