'use strict';
// The chain a chaos test drives in real time: checked raw S7 clients ->
// zorv_gateway -> its workers with the driver -> the fault proxy ->
// zorv_converter_sim (built-in responder, nine data blocks each filled with a
// pattern of its own). Addresses inside one loopback block BASE:
//   BASE.1  the gateway (port 102) and its status page (port 8102)
//   BASE.2  the simulator        BASE.3  the fault proxy (control port 9160)
//   BASE.49 the status page's reader; BASE.50 and up: the clients
//
//   const world = await startWorld(run, args, {verbose: true});
//   const readers = world.readers(3);          // read in a loop until stopped
//   await world.proxy.command('stall 5000');
//   await readers.stop();
//   world.stop();

const fs = require('fs');
const path = require('path');

const {startFaultProxy} = require('../fault_proxy/fault_proxy.js');
const {CheckedClient, newTally} = require('./checked_client.js');
const {statusJson} = require('./status_json.js');

const kBlocks = 9;
const kBlockSize = 1024;
// DB n repeats a pattern of 7 + 2n bytes: no two blocks, and no two nearby
// offsets within one, read alike.
function blockPattern(n) {
  return Buffer.from(Array.from({length: 7 + 2 * n}, (_, i) => (n * 37 + i * 11 + ((i * i) % 7)) & 0xff));
}

// The S7 jobs the simulator received, from its frame log: [{ref, write}].
function jobsReceived(logText) {
  const jobs = [];
  for (const line of logText.split('\n')) {
    const m = line.match(/ in DATA .* ([0-9A-F]+)$/);
    if (!m) continue;
    const pdu = Buffer.from(m[1], 'hex').subarray(7);
    if (pdu.length >= 11 && pdu[0] === 0x32 && pdu[1] === 1)
      jobs.push({ref: pdu.readUInt16BE(4), write: pdu[10] === 0x05});
  }
  return jobs;
}

async function startWorld(run, args, {verbose = false, simArgs = [], gatewayArgs = []} = {}) {
  const base = args.base;
  const env = {...process.env, ZORV_REGISTRY: path.join(run.work, 'registry.sqlite'), WINEDEBUG: '-all'};
  const patterns = {};
  const simCommon = ['--address', `${base}.2`, '--stations', '2', '--pdu-size', '240', ...simArgs];
  for (let n = 1; n <= kBlocks; n++) {
    patterns[n] = blockPattern(n);
    simCommon.push('--db', `${n}:${kBlockSize}:${patterns[n].toString('hex')}`);
  }
  const world = {base, patterns, tally: newTally(), run, simLogs: []};
  // The simulator, started again after a kill with a log of its own.
  world.startSim = async () => {
    const n = world.simLogs.length + 1;
    const ready = path.join(run.work, `sim${n}.ready`);
    const log = path.join(run.work, `sim${n}.frames`);
    world.simLogs.push(log);
    world.sim = run.start(`sim${n}`, args.sim, [...simCommon, '--log', log, '--ready-file', ready], env);
    if (!(await run.waitFor(() => fs.existsSync(ready), 10000, 5))) throw new Error('no simulator');
    world.sim.at = Date.now();
    return world.sim;
  };
  // Every job the simulators received so far.
  world.jobsReceived = () =>
    world.simLogs.flatMap((f) => (fs.existsSync(f) ? jobsReceived(fs.readFileSync(f, 'utf8')) : []));
  await world.startSim();
  world.proxy = await startFaultProxy(run, args.proxy, {listen: `${base}.3`, target: `${base}.2`, control: 9160});

  const command = args.wine ? [args.wine, [args.gateway]] : [args.gateway, []];
  world.gateway = run.start('gateway', command[0], [
    ...command[1], '--listen', `${base}.1`, '--port', '102', '--driver', args.driver, '--converter',
    `${base}.3`, '--status', `${base}.1:8102`, '--allow', `${base}.0/24`, '--max-clients', '32',
    '--max-clients-per-address', '32', ...(verbose ? ['--verbose'] : []), ...gatewayArgs], env);
  if (!(await run.waitFor(() => /^ready$/m.test(world.gateway.text()), 60000)))
    throw new Error(`gateway: ${world.gateway.text()}`);

  world.status = () => statusJson({host: `${base}.1`, localAddress: `${base}.49`});
  // The gateway's log lines, each with the moment it was first seen.
  world.lines = [];
  let seen = 0;
  const takeLines = () => {
    const text = world.gateway.text();
    const lines = text.slice(seen).split('\n');
    seen = text.length - lines.pop().length;
    for (const line of lines) world.lines.push({at: Date.now(), text: line});
  };
  // The converter as the status page shows it: each change with its moment.
  world.page = [];
  let polling = true;
  const pollPage = async () => {
    while (polling) {
      const s = await world.status();
      const answers = s ? s.converter.answers : null;
      const last = world.page[world.page.length - 1];
      if (answers !== null && (!last || last.answers !== answers))
        world.page.push({at: Date.now(), answers, problem: s.converter.problem});
      await run.sleep(100);
    }
  };
  const timer = setInterval(takeLines, 50);
  const pagePoll = pollPage();
  // Ends the watch once the page shows the converter answering again, or
  // after 4 s: the last change may still be on its way.
  world.stop = async () => {
    await run.waitFor(() => world.page.length && world.page[world.page.length - 1].answers, 4000, 100);
    clearInterval(timer);
    takeLines();
    polling = false;
    await pagePoll;
  };
  // The first moment after from when the page showed answers as given.
  world.pageShows = (answers, from) => {
    const change = world.page.find((p) => p.at >= from && p.answers === answers);
    const before = world.page.filter((p) => p.at < from).pop();
    return before && before.answers === answers ? from : change ? change.at : null;
  };

  // When the first of the clients' jobs met a fault that began at from: from
  // itself for a job under way then, or the start of the first job after it.
  world.firstMeeting = (clients, from) => {
    const jobs = clients.flatMap((c) => c.jobs);
    if (jobs.some((j) => j.start <= from && j.end > from)) return from;
    return Math.min(...jobs.filter((j) => j.start > from).map((j) => j.start));
  };

  world.client = (i, name = `client${i}`) =>
    new CheckedClient({host: `${base}.1`, localAddress: `${base}.${50 + i}`, tally: world.tally, patterns,
                       name});

  // n clients, each connecting again whenever its connection ends, reading
  // (and every writeEvery-th job writing) at random until stop(). Each job's
  // start and end, and the moment of each good answer, are kept per client.
  world.readers = (n, {writeEvery = 0, pauseMs = 0, first = 0, length = 200} = {}) => {
    let stopping = false;
    const clients = [];
    const loops = [];
    for (let i = 0; i < n; i++) {
      const c = world.client(first + i);
      c.goodAt = [];
      c.jobs = [];
      clients.push(c);
      loops.push((async () => {
        for (let jobs = 1; !stopping; jobs++) {
          if (!c.open && !(await c.connect())) {
            await run.sleep(200);
            continue;
          }
          const db = 1 + Math.floor(Math.random() * kBlocks);
          const size = 1 + Math.floor(Math.random() * length);
          const offset = Math.floor(Math.random() * (kBlockSize - size));
          const write = writeEvery > 0 && jobs % writeEvery === 0;
          const start = Date.now();
          const r = await (write ? c.write(db, offset, Math.min(size, 100)) : c.read(db, offset, size));
          c.jobs.push({start, end: Date.now()});
          if (r.result === 'ok') c.goodAt.push(Date.now());
          if (pauseMs) await run.sleep(pauseMs);
        }
        c.close();
      })());
    }
    return {clients, stop: async () => {
      stopping = true;
      await Promise.all(loops);
    }};
  };

  return world;
}

module.exports = {startWorld, blockPattern};
