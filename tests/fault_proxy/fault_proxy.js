'use strict';
// The fault proxy from a node test: started as a child of a run of
// tests/support/test_run.js, ready once it listens, and driven through its
// loopback control port, one reply line per command.
//
//   const proxy = await startFaultProxy(run, exe, {listen: '127.0.12.1', target: '127.0.12.2'});
//   await proxy.command('stall 15000');   // resolves with "ok stall 15000"
//   ...
//   proxy.close();

const net = require('net');

async function startFaultProxy(run, exe, {listen, target, stations = [2], control = 9100, name = 'fault-proxy'}) {
  const child = run.start(name, exe, [
    '--listen', listen, '--target', target, '--stations', stations.join(','),
    '--control', String(control), '--verbose',
  ]);
  if (!(await run.waitFor(() => /^ready$/m.test(child.text()), 10000)))
    throw new Error(`${name} did not get ready:\n${child.text()}`);

  const socket = net.connect(control, listen);
  await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
  socket.setEncoding('utf8');
  // Replies come in the order of the commands.
  const waiting = [];
  let pending = '';
  socket.on('data', (text) => {
    pending += text;
    for (let nl; (nl = pending.indexOf('\n')) >= 0;) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      const w = waiting.shift();
      if (w) (line.startsWith('ok') ? w.resolve : w.reject)(line.startsWith('ok') ? line : new Error(line));
    }
  });

  // Resolves with the "ok ..." line once the fault is in force; rejects
  // with the proxy's "error ..." line.
  const command = (line) =>
    new Promise((resolve, reject) => {
      waiting.push({resolve, reject});
      socket.write(line + '\n');
    });
  return {...child, command, close: () => socket.end()};
}

module.exports = {startFaultProxy};
