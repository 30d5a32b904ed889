'use strict';
// The peer of the bench: node-snap7's S7Client reading a data block straight
// from an S7Server, timed per read.
//
//   node peer_read.js --address 127.0.6.62 --port 1102 --db 1 --size 16 --iterations 200
//
// Prints one line "rt <ms> <ms> ..." with the time of every read and one
// "peak <kB>" with the process's peak resident memory, or "error <text>". Refuses addresses outside 127.0.0.0/8.

const snap7 = require('node-snap7');

const options = {address: '127.0.0.1', port: 102, db: 1, size: 16, iterations: 200};
const args = process.argv.slice(2);
for (let i = 0; i + 1 < args.length; i += 2) {
  const key = args[i].replace(/^--/, '');
  if (!(key in options)) {
    process.stdout.write(`error unknown argument ${args[i]}\n`);
    process.exit(2);
  }
  options[key] = key === 'address' ? args[i + 1] : Number(args[i + 1]);
}
if (!/^127\.\d+\.\d+\.\d+$/.test(options.address)) {
  process.stdout.write(`error not a loopback address: ${options.address}\n`);
  process.exit(2);
}

const client = new snap7.S7Client();
client.SetParam(client.RemotePort, options.port);
if (!client.ConnectTo(options.address, 0, 2)) {
  process.stdout.write(`error ${client.ErrorText(client.LastError())}\n`);
  process.exit(1);
}
const times = [];
for (let i = 0; i < options.iterations; i++) {
  const t0 = process.hrtime.bigint();
  const data = client.DBRead(options.db, 0, options.size);
  const t1 = process.hrtime.bigint();
  if (!data || data.length !== options.size) {
    process.stdout.write(`error read ${i}: ${client.ErrorText(client.LastError())}\n`);
    process.exit(1);
  }
  times.push(Number(t1 - t0) / 1e6);
}
client.Disconnect();
const fs = require('fs');
const hwm = /VmHWM:\s*(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'));
process.stdout.write(`rt ${times.map((t) => t.toFixed(4)).join(' ')}\n`);
process.stdout.write(`peak ${hwm ? hwm[1] : -1}\n`);
