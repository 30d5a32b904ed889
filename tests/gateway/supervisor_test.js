'use strict';
// The gateway's supervisor with raw ISO-on-TCP clients from chosen loopback
// addresses: slots freed as soon as a client's connection ends, the limit
// per address, --allow, --read-only-from, the refusal to listen beyond
// loopback unguarded, and the one log line of a worker that was killed.
//
//   node supervisor_test.js --sim SIM --gateway GATEWAY --driver DRIVER
//                           [--wine WINE] [--base 127.0.21]
// Exit 0 passed, 1 failed, 77 skipped.

const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const {spawn, spawnSync} = require('child_process');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const base = args.base || '127.0.21';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-supervisor-'));
const env = {...process.env, ZORV_REGISTRY: path.join(work, 'registry.sqlite'), WINEDEBUG: '-all'};
const children = [];
let failures = 0;

function check(ok, name, detail) {
  if (!ok) failures++;
  console.log(`${ok ? 'ok' : 'not ok'} - ${name}${!ok && detail ? ': ' + detail : ''}`);
  return ok;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(test, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (test()) return true;
    await sleep(20);
  }
  return test();
}

function start(name, command, argv) {
  const log = path.join(work, `${name}.log`);
  const fd = fs.openSync(log, 'a');
  const child = spawn(command, argv, {stdio: ['ignore', fd, fd], env});
  fs.closeSync(fd);
  children.push(child);
  return {child, text: () => fs.readFileSync(log, 'utf8').replace(/\r/g, '')};
}

const gatewayCommand = (extra) =>
  args.wine ? [args.wine, [args.gateway, ...extra]] : [args.gateway, extra];

async function gateway(name, address, extra) {
  const g = start(name, ...gatewayCommand([
    '--listen', address, '--port', '102', '--driver', args.driver, '--converter', `${base}.2`,
    '--verbose', ...extra]));
  if (!(await waitFor(() => /^ready$/m.test(g.text()), 60000))) throw new Error(`${name}: ${g.text()}`);
  return g;
}

// The end lines of one client (a worker's own or the supervisor's).
const endLines = (g, from, port) =>
  g.text().split('\n').filter((l) => l.includes(`client ${from}:${port}`) && /: (closed|failed): /.test(l));

const cr = Buffer.from([3, 0, 0, 22, 17, 0xe0, 0, 0, 0, 1, 0, 0xc0, 1, 0x0a, 0xc1, 2, 1, 0, 0xc2, 2, 1, 2]);

// A raw client from a given loopback address; open() resolves once the
// gateway confirmed its connection request or closed it.
function client(to, from) {
  const c = {data: Buffer.alloc(0), closed: false, connected: false};
  c.sock = net.connect({host: to, port: 102, localAddress: from});
  c.sock.on('connect', () => {
    c.connected = true;
    c.port = c.sock.localPort;
  });
  c.sock.on('data', (d) => (c.data = Buffer.concat([c.data, d])));
  c.sock.on('close', () => (c.closed = true));
  c.sock.on('error', () => (c.closed = true));
  c.open = async () => {
    await waitFor(() => c.connected || c.closed, 10000);
    if (c.connected) c.sock.write(cr);
    await waitFor(() => c.data.length >= 22 || c.closed, 30000);
    return c.data.length >= 22 && c.data[5] === 0xd0;
  };
  return c;
}

const quoted = (text) => text.replace(/\./g, '\\.');
// The worker's id from its own trace (it names the station once it has one)
// or from the supervisor's line that started it.
function workerOf(g, from, port) {
  const m = g.text().match(new RegExp(`zorv_gateway\\[(\\d+)\\] client ${quoted(from)}:${port} station`));
  return m ? Number(m[1]) : 0;
}
function startLine(g, from, port) {
  const m = g.text().match(new RegExp(`client ${quoted(from)}:${port}: worker (\\d+) started(.*)`));
  return m ? {pid: Number(m[1]), readOnly: m[2] === ', read-only'} : null;
}

async function main() {
  const help = spawnSync(...gatewayCommand(['--help']), {env, timeout: 60000});
  if (help.status !== 0) {
    console.log('skipped: the gateway does not run here');
    process.exit(77);
  }
  const ready = path.join(work, 'sim.ready');
  start('sim', args.sim, ['--address', `${base}.2`, '--stations', '2', '--ready-file', ready]);
  if (!(await waitFor(() => fs.existsSync(ready), 10000))) throw new Error('no simulator');

  // Listening beyond loopback without saying who may connect.
  {
    const r = spawnSync(...gatewayCommand(['--listen', '0.0.0.0', '--port', '102', '--driver', args.driver]),
                        {env, timeout: 60000});
    const err = String(r.stderr);
    check(r.status === 2 && /refusing to listen on 0\.0\.0\.0 without --allow CIDR \(or --allow-any\)/.test(err),
          'listening on 0.0.0.0 without --allow refuses to start and says why', `exit ${r.status}: ${err}`);
  }

  // Slots: a burst of connects closing at once, with every slot taken; the
  // next client is served at once.
  {
    const g = await gateway('slots', `${base}.3`, ['--max-clients', '4', '--max-clients-per-address', '4']);
    const from = `${base}.50`;
    const held = [client(`${base}.3`, from), client(`${base}.3`, from), client(`${base}.3`, from),
                  client(`${base}.3`, from)];
    const opened = await Promise.all(held.map((c) => c.open()));
    check(opened.every((x) => x), 'four clients take the four slots');
    const burst = Array.from({length: 40}, () => client(`${base}.3`, from));
    await waitFor(() => burst.every((c) => c.connected || c.closed), 10000);
    [...held, ...burst].forEach((c) => c.sock.destroy());
    const good = client(`${base}.3`, from);
    const served = await good.open();
    check(served && !good.closed, 'right after a burst of clients closed, the next client is served',
          endLines(g, from, good.port).join(' / '));
    const everyone = [...held, ...burst].filter((c) => c.port);
    check(await waitFor(() => everyone.every((c) => endLines(g, from, c.port).length === 1), 30000),
          `each of the ${everyone.length} clients that closed ends in exactly one line`,
          everyone.filter((c) => endLines(g, from, c.port).length !== 1).map((c) => c.port).join(','));
    good.sock.destroy();

    // A worker killed by a signal: the supervisor writes its client's line.
    // (Not SIGSEGV: under AddressSanitizer that ends in a report and exit 1.)
    if (!args.wine) {
      for (const [signal, number] of [['SIGKILL', 9], ['SIGABRT', 6]]) {
        const victim = client(`${base}.3`, `${base}.51`);
        await victim.open();
        const pid = workerOf(g, `${base}.51`, victim.port);
        if (!check(pid > 0, `${signal}: the worker's id is in the verbose log`)) continue;
        process.kill(pid, signal);
        const reason = `failed: worker killed by signal ${number} (${signal})`;
        check(await waitFor(() => victim.closed, 3000), `${signal}: the client sees its connection end`);
        check(await waitFor(() => endLines(g, `${base}.51`, victim.port).length === 1, 5000) &&
              endLines(g, `${base}.51`, victim.port)[0].endsWith(reason),
              `${signal}: one line names the signal`, endLines(g, `${base}.51`, victim.port).join(' / '));
      }
    }
    g.child.kill('SIGTERM');
  }

  // One address cannot take every slot; idle clients keep theirs.
  {
    const g = await gateway('per-address', `${base}.4`, ['--max-clients', '8']);
    const from = `${base}.60`;
    const first = [client(`${base}.4`, from), client(`${base}.4`, from)];
    const opened = await Promise.all(first.map((c) => c.open()));
    const third = client(`${base}.4`, from);
    const thirdServed = await third.open();
    check(opened.every((x) => x) && !thirdServed && third.closed,
          'a third client from one address is refused (default: a quarter of --max-clients)');
    check(await waitFor(() => endLines(g, from, third.port).length === 1, 5000) &&
          /failed: refused, 2 clients from this address served already \(--max-clients-per-address\)$/.test(
              endLines(g, from, third.port)[0]), 'the refusal is one line', g.text().slice(-600));
    const other = client(`${base}.4`, `${base}.61`);
    check(await other.open(), 'a client from another address is served meanwhile');
    await sleep(1500);
    check(first.every((c) => !c.closed) && !other.closed, 'idle clients stay connected');
    [...first, other].forEach((c) => c.sock.destroy());
    g.child.kill('SIGTERM');
  }

  // --allow names who is served; --read-only-from whose worker is read-only.
  {
    const g = await gateway('allow', `${base}.5`, ['--allow', `${base}.70/31`, '--read-only-from', `${base}.71`]);
    const cases = [[`${base}.70`, true, false], [`${base}.71`, true, true], [`${base}.72`, false, false]];
    for (const [from, allowed, readOnly] of cases) {
      const c = client(`${base}.5`, from);
      const served = await c.open();
      if (!allowed) {
        check(!served && c.closed && !c.data.length, `${from}: not allowed, closed at once`);
        check(await waitFor(() => endLines(g, from, c.port).length === 1, 5000) &&
              /failed: refused, address not allowed \(--allow\)$/.test(endLines(g, from, c.port)[0]) &&
              !startLine(g, from, c.port), `${from}: one line, no worker`, g.text().slice(-600));
        continue;
      }
      const started = startLine(g, from, c.port);
      check(served && started, `${from}: allowed and served`);
      let given = started && started.readOnly;
      if (started && !args.wine)
        given = given && fs.readFileSync(`/proc/${started.pid}/cmdline`, 'utf8').split('\0').includes('--read-only');
      check(given === readOnly, `${from}: the worker is ${readOnly ? '' : 'not '}read-only`);
      c.sock.destroy();
    }
    g.child.kill('SIGTERM');
  }
}

main()
  .catch((e) => {
    failures++;
    console.log(`not ok - ${e.stack || e}`);
  })
  .finally(() => {
    for (const c of children) {
      try {
        c.kill('SIGTERM');
      } catch (e) {}
    }
    if (failures) {
      for (const f of fs.readdirSync(work)) {
        if (f.endsWith('.log')) console.log(`# ---- ${f}\n` + fs.readFileSync(path.join(work, f), 'utf8').slice(-4000));
      }
    }
    console.log(failures ? `FAILED: ${failures}` : 'PASSED');
    process.exit(failures ? 1 : 0);
  });
