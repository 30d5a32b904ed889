'use strict';
// Converter faults in real time through the whole chain (see chaos_world.js):
// raw S7 clients whose every answer is checked against its job, the gateway,
// the fault proxy and the simulator. Each scenario is a run of its own, at
// most about a minute:
//   mismatch  a slow link, answers in two pieces 40 ms apart, one length
//             byte corrupted: no answer reaches a client unless it is its
//             job's, one line names both references, the link is made again
//   reboot    the simulator killed and started again 5 s later: the status
//             page follows it, existing readers read again about as soon as
//             a new client, a write is never sent twice
//   refuse    every connection reset, new ones refused for 10 s: the reason
//             is the converter, never a missing station
//   stall     a slow link (50 ms a chunk), then all traffic held 8 s and
//             every connection reset
//   sigstop   the simulator stopped for 6 s
//   spare     a spare's first client connects right across the watchdog's
//             time-out answer to the spare's idle channel
// With --soak SECONDS a seeded random fault every 20 to 40 s (--seed N)
// instead, and the figures at the end.
//
//   node chaos_test.js --scenario NAME --sim SIM --gateway GATEWAY --driver DRIVER
//                      --proxy PROXY --base 127.0.60 [--wine WINE]
//   node chaos_test.js --soak 600 --seed 7 --sim ... --base 127.0.67
// Exit 0 passed, 1 failed, 77 skipped.

const {spawnSync} = require('child_process');
const {createRun} = require('../support/test_run.js');
const {startWorld} = require('./chaos_world.js');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
args.base = args.base || '127.0.60';
const run = createRun('zorv-chaos-');
const {check, sleep, waitFor} = run;

// What every scenario holds to: each request ended once, with its own answer.
function checkTally(w, what) {
  const t = w.tally;
  console.log(`# ${what}: ${t.requests} requests, ${t.ok} ok, ${t.failed} failed, ${t.wrong} wrong, ` +
              `${t.doubled} doubled, ${t.notEnded} not ended, longest ${t.longestMs} ms`);
  check(t.requests > 0 && t.wrong === 0 && t.doubled === 0 && t.notEnded === 0,
        `${what}: every request ended once, never with another job's answer`, t.notes.join(' | '));
}

// Waits until every client has had a good answer after from; the moment
// the last of them had its first one, or null.
async function readAgain(clients, from, ms) {
  if (!(await waitFor(() => clients.every((c) => c.goodAt.some((t) => t > from)), ms))) return null;
  return Math.max(...clients.map((c) => c.goodAt.find((t) => t > from)));
}

const endLines = (w) => w.lines.filter((l) => /: (closed|failed): /.test(l.text)).map((l) => l.text);
const firstGood = (clients, from) =>
  Math.min(...clients.map((c) => c.goodAt.find((t) => t >= from) || Infinity));
const seconds = (ms) => (ms / 1000).toFixed(1);

// The page shows the outage within 3 s of the first request that met it
// (downFrom), and the return within 3 s of the first good answer after it
// (upFrom).
function checkPage(w, what, downFrom, upFrom) {
  const t0 = w.page.length ? w.page[0].at : 0;
  const changes = w.page.map((p) => `${seconds(p.at - t0)} ${p.answers ? 'up' : `down (${p.problem})`}`);
  const good = upFrom === undefined ? '' : `, good answer at ${seconds(upFrom - t0)}`;
  console.log(`# ${what}: the page ${changes.join(', ')}; outage from ${seconds(downFrom - t0)}${good}`);
  const down = w.pageShows(false, downFrom);
  check(down !== null && down - downFrom <= 3000, `${what}: the status page shows the outage within 3 s`,
        down === null ? 'never' : `${seconds(down - downFrom)} s`);
  if (down !== null) console.log(`# ${what}: outage on the page after ${seconds(down - downFrom)} s`);
  if (upFrom === undefined) return;
  const up = w.pageShows(true, upFrom);
  check(up !== null && up - upFrom <= 3000, `${what}: the status page shows the return within 3 s of the ` +
        'first good answer', up === null ? 'never' : `${seconds(up - upFrom)} s`);
  if (up !== null) console.log(`# ${what}: return on the page after ${seconds(up - upFrom)} s`);
}

const scenarios = {
  async mismatch() {
    const pieces = ['--fault', '2:split=100', '--fault', '2:gap=40'];
    const w = await startWorld(run, args, {verbose: true, simArgs: pieces});
    await w.proxy.command('delay 30 600000');
    const c = w.client(0);
    check(await c.connect(), 'mismatch: the client is connected');
    // Offsets count from the next chunk the converter sends: its 7-byte
    // acknowledgement of the job, then the answer's first piece.
    const corruptions = [
      ['the acknowledgement lengthened over the answer', 'corrupt 3 185'],
      ['the answer shortened', 'corrupt 10 64'],
      ['the acknowledgement lengthened past the answer', 'corrupt 3 255'],
    ];
    for (const [name, command] of corruptions) {
      const before = w.tally.ok;
      const from = w.lines.length;
      await w.proxy.command(command);
      for (let i = 0; i < 5; i++) {
        if (!c.open) await c.connect();
        await c.read(1 + (i % 9), 3 * i, 160);
      }
      await sleep(200);
      const lines = w.lines.slice(from).map((l) => l.text);
      const said = lines.filter((l) => / answered with /.test(l));
      for (const l of said) console.log(`# ${l.replace(/^.*station 2: /, '')}`);
      check(said.every((l) => /job ref \d+ answered with (ref \d+|no S7 PDU)/.test(l)),
            `mismatch, ${name}: a line names the job's reference and what came instead`, said.join(' / '));
      check(!lines.some((l) => /no answer from the station/.test(l)),
            `mismatch, ${name}: no line says the station did not answer`);
      check(w.tally.ok - before >= 3, `mismatch, ${name}: the reads after it get their own answers`,
            `${w.tally.ok - before} of 5`);
    }
    await w.stop();
    checkTally(w, 'mismatch');
  },

  async reboot() {
    const w = await startWorld(run, args);
    const readers = w.readers(2, {pauseMs: 20});
    const writer = w.readers(1, {writeEvery: 1, pauseMs: 20, first: 5});
    await sleep(2500);
    const killAt = Date.now();
    w.sim.child.kill('SIGKILL');
    await sleep(5000);
    await w.startSim();
    const backAt = w.sim.at;
    const fresh = w.client(9, 'new');
    const freshOk = (await fresh.connect()) && (await fresh.read(1, 0, 16)).result === 'ok';
    const freshAt = Date.now();
    fresh.goodAt = freshOk ? [freshAt] : [];
    check(freshOk, 'reboot: a new client is served after the return');
    const readersBack = await readAgain(readers.clients, backAt, 15000);
    check(readersBack !== null, 'reboot: the existing readers read again');
    console.log(`# reboot: a new client read ${seconds(freshAt - backAt)} s after the return, the existing ` +
                `readers ${seconds(readersBack - backAt)} s after it`);
    check(readersBack - backAt <= 4500, 'reboot: the existing readers read again within one connect ' +
          'attempt of the driver (4.5 s) of the return', `${seconds(readersBack - backAt)} s`);
    await readAgain(writer.clients, backAt, 20000);
    await readers.stop();
    await writer.stop();
    await sleep(300);
    await w.stop();
    const everyone = [...readers.clients, ...writer.clients];
    checkPage(w, 'reboot', w.firstMeeting(everyone, killAt), firstGood([...everyone, fresh], backAt));
    const writes = new Map();
    for (const j of w.jobsReceived().filter((j) => j.write)) writes.set(j.ref, (writes.get(j.ref) || 0) + 1);
    check(writes.size > 0 && [...writes.values()].every((n) => n === 1), 'reboot: no write reached the ' +
          'converter twice', [...writes].filter(([, n]) => n > 1).join(' '));
    checkTally(w, 'reboot');
  },

  async refuse() {
    const w = await startWorld(run, args);
    const readers = w.readers(4, {pauseMs: 100});
    await sleep(1500);
    const resetAt = Date.now();
    await w.proxy.command('refuse 10000');
    await w.proxy.command('reset');
    await sleep(10000);
    check((await readAgain(readers.clients, Date.now(), 20000)) !== null,
          'refuse: every reader reads again after the refusal');
    await readers.stop();
    await w.stop();
    const ends = endLines(w).filter((l) => /failed: /.test(l));
    check(ends.some((l) => /failed: converter unreachable/.test(l)), 'refuse: clients end with the ' +
          'converter unreachable', ends.join(' / '));
    check(!ends.some((l) => /no such station|does not answer behind/.test(l)),
          'refuse: no end blames the station', ends.filter((l) => /station \d+ (is|does) not/.test(l)).join(' / '));
    checkPage(w, 'refuse', w.firstMeeting(readers.clients, resetAt));
    checkTally(w, 'refuse');
  },

  async stall() {
    const w = await startWorld(run, args);
    const readers = w.readers(3, {writeEvery: 5, pauseMs: 20});
    await sleep(1500);
    const slowAt = Date.now();
    await w.proxy.command('delay 50 6000');
    const slowFrom = w.lines.length;
    await sleep(6500);
    const slow = w.lines.slice(slowFrom).filter((l) => /no answer within|answered with/.test(l.text));
    check(slow.length === 0, 'stall: a slow link (50 ms a chunk) is no fault', slow.map((l) => l.text).join(' / '));
    check(w.pageShows(true, slowAt) === slowAt && w.pageShows(false, slowAt) === null,
          'stall: the page says the converter answers on the slow link');
    const stallAt = Date.now();
    await w.proxy.command('stall 8000');
    await sleep(8000);
    await w.proxy.command('reset');
    const resetAt = Date.now();
    check((await readAgain(readers.clients, resetAt, 20000)) !== null,
          'stall: every client reads again after the stall and the reset');
    await readers.stop();
    await w.stop();
    checkPage(w, 'stall', w.firstMeeting(readers.clients, stallAt), firstGood(readers.clients, resetAt));
    checkTally(w, 'stall');
  },

  async sigstop() {
    const w = await startWorld(run, args);
    const readers = w.readers(2, {pauseMs: 20});
    await sleep(1500);
    const stopAt = Date.now();
    w.sim.child.kill('SIGSTOP');
    await sleep(6000);
    w.sim.child.kill('SIGCONT');
    const contAt = Date.now();
    const back = await readAgain(readers.clients, contAt, 15000);
    check(back !== null && back - contAt <= 4500, 'sigstop: the readers read again within 4.5 s of the ' +
          'simulator going on', back === null ? 'never' : `${seconds(back - contAt)} s`);
    await readers.stop();
    await w.stop();
    checkPage(w, 'sigstop', w.firstMeeting(readers.clients, stopAt), firstGood(readers.clients, contAt));
    checkTally(w, 'sigstop');
  },

  async spare() {
    // The confirm takes 3 s: a connect spans the moment the driver's
    // watchdog answers the spare's idle channel, 13 to 14 s after its open.
    const w = await startWorld(run, args, {verbose: true, simArgs: ['--fault', '2:delay-cc=3000']});
    const opened = (l) => / spare: driver handle \d+ channel \d+ open/.test(l.text);
    const openAt = (await waitFor(() => w.lines.some(opened), 20000)) ? w.lines.find(opened).at : Date.now();
    await sleep(Math.max(0, openAt + 11500 - Date.now()));
    const c = w.client(0);
    const connected = await c.connect(30000);
    const read = connected && (await c.read(2, 10, 50)).result === 'ok';
    c.close();
    // The end line counts the watchdog's answers that the connect passed over.
    const ended = (l) => l.text.includes(`client ${args.base}.50:`) && / closed: /.test(l.text);
    await waitFor(() => w.lines.some(ended), 5000);
    await w.stop();
    const mine = w.lines.filter((l) => l.text.includes(`client ${args.base}.50:`)).map((l) => l.text);
    const end = mine.find((l) => / closed: /.test(l)) || 'no end line';
    console.log(`# ${end}`);
    check(connected && read, 'spare: its first client is connected and reads', mine.join(' / '));
    check(/ [1-9]\d* time-out answers? while idle/.test(end),
          'spare: the watchdog answered the idle channel during the connect, and the connect passed over it', end);
    checkTally(w, 'spare');
  },
};

// The issue's faults at random, seeded; each waits for the last one's end.
async function soak(total, seed) {
  let state = seed >>> 0 || 1;
  const draw = (n) => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) % n;
  };
  const w = await startWorld(run, args);
  const readers = w.readers(4, {writeEvery: 10});
  const slow = w.readers(2, {pauseMs: 200, first: 10});
  const faults = {
    kill: async () => {
      w.sim.child.kill('SIGKILL');
      await sleep(5000);
      await w.startSim();
    },
    stall: () => w.proxy.command('stall 20000').then(() => sleep(20000)),
    stallReset: async () => {
      await w.proxy.command('stall 20000');
      await sleep(20000);
      await w.proxy.command('reset');
    },
    refuse: async () => {
      await w.proxy.command('refuse 30000');
      await w.proxy.command('reset');
      await sleep(30000);
    },
    delay: () => w.proxy.command('delay 50 60000').then(() => sleep(60000)),
    // One byte of the converter's acknowledgement, of the answer's frame or
    // S7 header or of its item's header: what the chain can check. Given
    // first, while the converter's chunks are whole writes that start with a
    // frame. A data byte changed on the way is beyond any check (the frames
    // carry no checksum; on a cable TCP's own sees to it).
    corrupt: async () => {
      await w.proxy.command(`corrupt ${draw(32)}`);
      await w.proxy.command('delay 30 10000');
      await w.proxy.command('split 5000');
      await sleep(10000);
    },
    sigstop: async () => {
      w.sim.child.kill('SIGSTOP');
      await sleep(15000);
      w.sim.child.kill('SIGCONT');
    },
  };
  const names = Object.keys(faults);
  const end = Date.now() + total * 1000;
  const applied = [];
  while (Date.now() < end) {
    await sleep(20000 + draw(20001));
    if (Date.now() >= end) break;
    const name = names[draw(names.length)];
    applied.push(name);
    console.log(`# ${seconds(Date.now() - (end - total * 1000))} s: ${name}`);
    await faults[name]();
  }
  await w.proxy.command('clear');
  await sleep(20000);
  await readers.stop();
  await slow.stop();
  await w.stop();
  check(w.gateway.child.exitCode === null, 'soak: the gateway still runs');
  console.log(`# soak of ${total} s, seed ${seed}: ${applied.length} faults (${applied.join(' ')})`);
  checkTally(w, 'soak');
}

run.finish(async () => {
  const help = spawnSync(...(args.wine ? [args.wine, [args.gateway, '--help']] : [args.gateway, ['--help']]),
                         {timeout: 60000});
  if (help.status !== 0) run.skip('the gateway does not run here');
  if (args.soak) return soak(Number(args.soak), Number(args.seed || 1));
  const scenario = scenarios[args.scenario];
  if (!scenario) throw new Error(`no scenario ${args.scenario}: ${Object.keys(scenarios).join(', ')}`);
  await scenario();
}, {logTail: 6000});
