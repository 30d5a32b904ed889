'use strict';
// Upstream S7 server for the converter simulator tests: an S7Server bound to
// a loopback address, holding data blocks given on the command line.
//
//   node server.js --address 127.0.0.5 --port 1102 --db 1:600:A5 [--db 2:16]
//                  [--record-writes]
//
// --record-writes: the blocks live in this process, which answers every read
// and carries out every write itself (snap7's resourceless mode) and prints
// one line per write as it carries it out, before the client gets its answer:
//   wrote DB N OFF HEX at UNIX_MS
// A station whose memory outlives the converter in front of it, and whose
// log says which writes really happened and in which order.
//
// Prints "ready" once listening. Line commands on stdin, one answer line each:
//   read N          -> "db N <hex of the whole block>"
//   set N OFF HEX   -> "ok" (writes bytes at offset OFF)
//   stop            -> "bye", then exits
// Refuses addresses outside 127.0.0.0/8: tests never talk to the outside.

const readline = require('readline');
const snap7 = require('node-snap7');

function fail(message) {
  process.stdout.write(`error ${message}\n`);
  process.exit(2);
}

let address = '127.0.0.1';
let port = 102;
let recordWrites = false;
const blocks = new Map();

const args = process.argv.slice(2);
for (let i = 0; i < args.length; i++) {
  const arg = args[i];
  const value = args[i + 1];
  if (arg === '--address') {
    address = value;
    i++;
  } else if (arg === '--port') {
    port = Number(value);
    i++;
  } else if (arg === '--record-writes') {
    recordWrites = true;
  } else if (arg === '--db') {
    const [num, size, fill] = value.split(':');
    const buffer = Buffer.alloc(Number(size));
    if (fill) {
      const pattern = Buffer.from(fill, 'hex');
      if (pattern.length === 0) fail(`bad fill ${fill}`);
      for (let k = 0; k < buffer.length; k++) buffer[k] = pattern[k % pattern.length];
    }
    blocks.set(Number(num), buffer);
    i++;
  } else {
    fail(`unknown argument ${arg}`);
  }
}

if (!/^127\.\d+\.\d+\.\d+$/.test(address)) fail(`not a loopback address: ${address}`);
if (!(port > 0 && port < 65536)) fail(`bad port ${port}`);

const server = new snap7.S7Server();
server.SetParam(server.LocalPort, port);
// The block as it stands now, and setting bytes of it, in either mode.
let blockNow = (num) => Buffer.from(server.GetArea(server.srvAreaDB, num));
let setBytes = (num, offset, bytes) => {
  const copy = blockNow(num);
  bytes.copy(copy, offset);
  server.SetArea(server.srvAreaDB, num, copy);
};
if (recordWrites) {
  blockNow = (num) => blocks.get(num);
  setBytes = (num, offset, bytes) => bytes.copy(blocks.get(num), offset);
  server.SetResourceless(true);
  // The worker thread of the client's connection waits for the callback: a
  // write is in memory and in the log before its answer leaves.
  server.on('readWrite', (sender, operation, tag, buffer, callback) => {
    // The tag names the area by its S7 code (0x84: a data block).
    const block = tag.Area === 0x84 ? blocks.get(tag.DBNumber) : undefined;
    const start = tag.Start;
    const fits = block !== undefined && start + buffer.length <= block.length;
    if (operation === server.operationRead) {
      if (fits) block.copy(buffer, 0, start, start + buffer.length);
      return callback(buffer);
    }
    if (fits) {
      buffer.copy(block, start);
      process.stdout.write(`wrote DB ${tag.DBNumber} ${start} ${buffer.toString('hex')} at ${Date.now()}\n`);
    } else {
      process.stdout.write(`refused write area ${tag.Area} DB ${tag.DBNumber} ${start} +${buffer.length}\n`);
    }
    return callback();
  });
} else {
  for (const [num, buffer] of blocks) {
    if (!server.RegisterArea(server.srvAreaDB, num, buffer)) fail(`cannot register DB${num}`);
  }
}
if (server.StartTo(address) === false) fail(`cannot listen on ${address}:${port}`);
process.stdout.write('ready\n');

const lines = readline.createInterface({input: process.stdin});
lines.on('line', (line) => {
  const words = line.trim().split(/\s+/);
  if (words[0] === 'read') {
    const num = Number(words[1]);
    if (!blocks.has(num)) {
      process.stdout.write(`error no DB${num}\n`);
      return;
    }
    process.stdout.write(`db ${num} ${blockNow(num).toString('hex')}\n`);
  } else if (words[0] === 'set') {
    const num = Number(words[1]);
    const offset = Number(words[2]);
    const bytes = Buffer.from(words[3] || '', 'hex');
    const data = blocks.get(num);
    if (!data || offset + bytes.length > data.length) {
      process.stdout.write('error out of range\n');
      return;
    }
    setBytes(num, offset, bytes);
    process.stdout.write('ok\n');
  } else if (words[0] === 'stop') {
    server.Stop();
    process.stdout.write('bye\n');
    process.exit(0);
  } else if (words[0] !== '') {
    process.stdout.write(`error unknown command ${words[0]}\n`);
  }
});
lines.on('close', () => {
  server.Stop();
  process.exit(0);
});
