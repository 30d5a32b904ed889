'use strict';
// Gateway benchmark, in one run, every figure beside the same figure taken
// straight to the S7 server (the floor) and as a ratio to it:
//  1. per request: node-snap7 reads of 16 and 400 bytes and a raw-socket
//     client's 16-byte read (no client library's own polling), direct and
//     through client -> gateway -> driver -> converter simulator -> the same
//     S7Server, interleaved; median and p99;
//  2. connect + Setup Communication with a raw client: the first client, a
//     burst of 8 at once, and after the gateway sat idle (--idle-seconds);
//  3. many clients at once: reads/s against the same clients straight to the
//     server, and the memory of the gateway's worker processes (spares
//     included) per connected client.
// Run it inside a private network namespace:
//   unshare -n sh -c 'ip link set lo up && node bench/gateway_bench.js \
//     --sim SIM --gateway GATEWAY --driver ZORV_MPI.so --snap7 tools/snap7_peer'
// Options: --reads N (per size, default 1000), --clients 1,8,32 (default),
// --spare-workers N (the gateway's; default its own), --idle-seconds S
// (default 0: not measured), --wine WINE64 (the gateway is then the Windows
// build under Wine), --relay RELAY (zorv_bench_relay: the raw reads and the
// clients at once also go through two byte relays in a row to the same
// server, the floor for any two processes on the path on this machine).

const fs = require('fs');
const os = require('os');
const path = require('path');
const {spawn} = require('child_process');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const snap7 = require(path.resolve(args.snap7, 'node_modules', 'node-snap7'));
const reads = Number(args.reads || 1000);
const clientCounts = (args.clients || '1,8,32').split(',').map(Number);
const base = '127.0.12';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-gateway-bench-'));
const children = [];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function start(name, cmd, argv, env) {
  const fd = fs.openSync(path.join(work, `${name}.log`), 'a');
  const child = spawn(cmd, argv, {stdio: ['ignore', fd, fd], env: {...process.env, ...env}});
  fs.closeSync(fd);
  children.push(child);
  return child;
}

async function waitForFile(file, pattern) {
  for (let i = 0; i < 600; i++) {
    if (fs.existsSync(file) && pattern.test(fs.readFileSync(file, 'utf8'))) return;
    await sleep(25);
  }
  throw new Error(`not ready: ${file}`);
}

const net = require('net');

function stats(times) {
  const s = [...times].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(s.length * q))];
  return {median: at(0.5), p99: at(0.99), mean: s.reduce((a, b) => a + b, 0) / s.length, n: s.length};
}
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;
const f3 = (x) => x.toFixed(3);
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;

// A raw ISO-on-TCP client: connection request, then one S7 PDU at a time.
const cr = Buffer.from([3, 0, 0, 22, 17, 0xe0, 0, 0, 0, 1, 0, 0xc0, 1, 0x0a, 0xc1, 2, 1, 0, 0xc2, 2, 1, 2]);
const setupComm = Buffer.from('32010000000100080000f0000001000101e0', 'hex');
const read16 = Buffer.from('320100000002000e00000401120a10020010000184000000', 'hex');
function rawClient(host, port) {
  return new Promise((resolve, reject) => {
    const c = {data: Buffer.alloc(0), waiter: null};
    c.sock = net.connect({host, port}, () => c.sock.write(cr));
    c.sock.setNoDelay(true);
    const settle = () => {
      if (!c.waiter || c.data.length < 4) return;
      const n = c.data.readUInt16BE(2);
      if (c.data.length < n) return;
      const frame = c.data.subarray(0, n);
      c.data = c.data.subarray(n);
      const w = c.waiter;
      c.waiter = null;
      w(frame);
    };
    c.next = () => new Promise((r) => {
      c.waiter = r;
      settle();
    });
    c.sock.on('data', (d) => {
      c.data = Buffer.concat([c.data, d]);
      settle();
    });
    c.sock.on('error', reject);
    c.sock.on('close', () => reject(new Error('closed')));
    c.exchange = async (pdu) => {
      const f = Buffer.concat([Buffer.from([3, 0, 0, 0, 2, 0xf0, 0x80]), pdu]);
      f.writeUInt16BE(f.length, 2);
      c.sock.write(f);
      const a = await c.next();
      if (a[7] !== 0x32 || a[8] !== 3) throw new Error(`no ack-data: ${a.toString('hex')}`);
      return a;
    };
    c.close = () => {
      c.sock.removeAllListeners('close');
      c.sock.destroy();
    };
    c.next().then((cc) => (cc[5] === 0xd0 ? resolve(c) : reject(new Error('no connect confirm'))));
  });
}
// Connect + Setup Communication, in ms.
async function connectTime(host, port) {
  const t0 = process.hrtime.bigint();
  const c = await rawClient(host, port);
  await c.exchange(setupComm);
  const t = ms(t0);
  c.close();
  return t;
}

// Worker processes of the gateway and their memory, from /proc: natively its
// children; under Wine the processes of its program with a worker's
// command line (Wine keeps it readable there), listening where it does.
function workers(gatewayPid) {
  const list = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
      if (args.wine) {
        if (!cmdline.includes(`--listen ${base}.3 `) || !/--(spare|serve)-socket /.test(cmdline)) continue;
      } else if (Number(fields[1]) !== gatewayPid) {
        continue;
      }
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const rss = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
      // PSS shares the pages of the libraries among the processes that map
      // them; RSS counts them in full in every worker.
      const pss = Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
      list.push({pid: Number(pid), rssKb: rss, pssKb: pss, cpuTicks: Number(fields[11]) + Number(fields[12]),
                 spare: cmdline.includes('--spare-socket')});
    } catch (e) {}
  }
  return list;
}

async function main() {
  const db = Buffer.alloc(1024);
  for (let i = 0; i < db.length; i++) db[i] = i & 0xff;
  const server = new snap7.S7Server();
  server.SetParam(server.LocalPort, 1102);
  server.RegisterArea(server.srvAreaDB, 1, db);
  if (server.StartTo(`${base}.1`) === false) throw new Error('S7Server did not start');
  start('sim', args.sim, ['--address', `${base}.2`, '--stations', '2', '--upstream', `${base}.1:1102`,
                          '--ready-file', path.join(work, 'sim.ready')]);
  await waitForFile(path.join(work, 'sim.ready'), /ready/);
  if (args.relay) {
    start('relay-b', args.relay, [`${base}.5:1102`, `${base}.1:1102`]);
    start('relay-a', args.relay, [`${base}.4:1102`, `${base}.5:1102`]);
    await waitForFile(path.join(work, 'relay-a.log'), /ready/);
    await waitForFile(path.join(work, 'relay-b.log'), /ready/);
  }
  const spareArgs = args['spare-workers'] !== undefined ? ['--spare-workers', args['spare-workers']] : [];
  const gwArgs = ['--listen', `${base}.3`, '--port', '102', '--driver', args.driver, '--converter', `${base}.2`,
                  '--max-clients', '64', '--max-clients-per-address', '64', ...spareArgs];
  const gateway = args.wine
    ? start('gateway', args.wine, [args.gateway, ...gwArgs], {ZORV_REGISTRY: path.join(work, 'registry.sqlite'), WINEDEBUG: '-all'})
    : start('gateway', args.gateway, gwArgs, {ZORV_REGISTRY: path.join(work, 'registry.sqlite')});
  await waitForFile(path.join(work, 'gateway.log'), /^ready$/m);
  // Spares are seen from /proc (no --verbose: its trace would be in every
  // figure); one first seen 800 ms ago (2.5 s under Wine, whose process start
  // and driver open take longer) has had the time to open the driver. Used
  // spares keep their command line, so all of them must be that old.
  const spareCount = Number(args['spare-workers'] !== undefined ? args['spare-workers'] : 1);
  const spareAgeMs = args.wine ? 2500 : 800;
  const seen = new Map();
  const waitSpares = async () => {
    for (let i = 0; i < 400; i++) {
      const spares = workers(gateway.pid).filter((w) => w.spare);
      for (const w of spares) if (!seen.has(w.pid)) seen.set(w.pid, Date.now());
      if (spares.length >= spareCount && spares.every((w) => Date.now() - seen.get(w.pid) >= spareAgeMs)) return;
      await sleep(25);
    }
  };
  console.log(`gateway: ${args.wine ? 'Windows build under Wine' : 'native'}, ${spareCount} spare workers`);

  // 2. Connect + Setup Communication (first, so that the first client is a first one).
  await waitSpares();
  const connectRows = [];
  const first = {d: [], c: []};
  for (let i = 0; i < 5; i++) {
    first.d.push(await connectTime(`${base}.1`, 1102));
    await waitSpares();
    first.c.push(await connectTime(`${base}.3`, 102));
  }
  connectRows.push(['one client at a time (5)', stats(first.d), stats(first.c)]);
  const burst = {d: [], c: []};
  for (let round = 0; round < 2; round++) {
    await waitSpares();
    await sleep(300);
    burst.d.push(...(await Promise.all(Array.from({length: 8}, () => connectTime(`${base}.1`, 1102)))));
    burst.c.push(...(await Promise.all(Array.from({length: 8}, () => connectTime(`${base}.3`, 102)))));
    await sleep(1500);
  }
  connectRows.push(['a burst of 8 (2 rounds)', stats(burst.d), stats(burst.c)]);
  const idleSeconds = Number(args['idle-seconds'] || 0);
  if (idleSeconds > 0) {
    await waitSpares();
    await sleep(idleSeconds * 1000);
    const d = await connectTime(`${base}.1`, 1102);
    const c = await connectTime(`${base}.3`, 102);
    connectRows.push([`after ${idleSeconds} s idle`, stats([d]), stats([c])]);
  }
  console.log('\nConnect + Setup Communication, raw client (ms)');
  console.log('case                        direct median/p99   chain median/p99    ratio (median, p99)');
  for (const [name, d, c] of connectRows)
    console.log(`${name.padEnd(27)} ${(f3(d.median) + ' / ' + f3(d.p99)).padEnd(19)} ` +
                `${(f3(c.median) + ' / ' + f3(c.p99)).padEnd(19)} ${ratio(c.median, d.median)}, ${ratio(c.p99, d.p99)}`);

  // 1. Per request, interleaved.
  await waitSpares();
  const direct = new snap7.S7Client();
  direct.SetConnectionParams(`${base}.1`, 0x0100, 0x0102);
  direct.SetParam(direct.RemotePort, 1102);
  if (!direct.Connect()) throw new Error('direct connect failed');
  const chain = new snap7.S7Client();
  chain.SetParam(chain.RecvTimeout, 10000);
  if (!chain.ConnectTo(`${base}.3`, 0, 2)) throw new Error('chain connect failed');
  console.log(`\nPer request, ${reads} interleaved reads each (ms); PDU size direct ${direct.PDULength()}, ` +
              `chain ${chain.PDULength()}`);
  console.log('client      size  direct median/p99   chain median/p99    ratio (median, p99)  extra median');
  const row = (name, size, d, c) =>
    console.log(`${name.padEnd(11)} ${String(size).padEnd(5)} ${(f3(d.median) + ' / ' + f3(d.p99)).padEnd(19)} ` +
                `${(f3(c.median) + ' / ' + f3(c.p99)).padEnd(19)} ` +
                `${(ratio(c.median, d.median) + ', ' + ratio(c.p99, d.p99)).padEnd(20)} ` +
                `${c.median >= d.median ? '+' : ''}${f3(c.median - d.median)}`);
  for (const size of [16, 400]) {
    const dt = [];
    const ct = [];
    for (let i = 0; i < 10; i++) direct.DBRead(1, 0, size), chain.DBRead(1, 0, size);
    for (let i = 0; i < reads; i++) {
      for (const [client, times] of [[direct, dt], [chain, ct]]) {
        const t0 = process.hrtime.bigint();
        const data = client.DBRead(1, (i * 13) % 200, size);
        times.push(ms(t0));
        if (!data || data.length !== size) throw new Error(`read failed: ${client.ErrorText(client.LastError())}`);
      }
    }
    row('node-snap7', size, stats(dt), stats(ct));
  }
  direct.Disconnect();
  chain.Disconnect();
  {
    await waitSpares();
    const rd = await rawClient(`${base}.1`, 1102);
    const rc = await rawClient(`${base}.3`, 102);
    const rf = args.relay ? await rawClient(`${base}.4`, 1102) : null;
    await rd.exchange(setupComm);
    await rc.exchange(setupComm);
    if (rf) await rf.exchange(setupComm);
    const dt = [];
    const ct = [];
    const ft = [];
    const legs = [[rd, dt], [rc, ct], ...(rf ? [[rf, ft]] : [])];
    for (let i = 0; i < reads + 10; i++) {
      for (const [c, times] of legs) {
        const t0 = process.hrtime.bigint();
        await c.exchange(read16);
        if (i >= 10) times.push(ms(t0));
      }
    }
    row('raw socket', 16, stats(dt), stats(ct));
    if (rf) {
      row('2 relays', 16, stats(dt), stats(ft));
      console.log(`the chain's extra beyond the two relays' (the floor): ` +
                  `+${f3(stats(ct).median - stats(ft).median)} ms`);
    }
    for (const c of [rd, rc, rf]) if (c) c.close();
  }
  await sleep(500);

  // 3. Many clients at once.
  console.log('\nClients at once, asynchronous node-snap7 reads of 16 bytes');
  console.log('clients  direct reads/s  chain reads/s  ratio  chain mean ms  workers (spares incl.)  RSS / PSS KiB per client' +
              (args.relay ? '  2 relays reads/s  ratio' : ''));
  const throughput = async (host, port, n) => {
    const clients = [];
    for (let i = 0; i < n; i++) {
      const c = new snap7.S7Client();
      c.SetParam(c.RecvTimeout, 20000);
      c.SetConnectionParams(host, 0x0100, 0x0102);
      c.SetParam(c.RemotePort, port);
      if (!c.Connect()) throw new Error(`client ${i} of ${n} could not connect to ${host}`);
      clients.push(c);
    }
    const perClient = Math.max(50, Math.floor(2000 / n));
    const latencies = [];
    const t0 = Date.now();
    await Promise.all(clients.map((c) => new Promise((resolve, reject) => {
      let left = perClient;
      const next = () => {
        const s = process.hrtime.bigint();
        c.DBRead(1, 0, 16, (err) => {
          if (err) return reject(new Error(`read: ${err}`));
          latencies.push(ms(s));
          if (--left === 0) resolve();
          else next();
        });
      };
      next();
    })));
    const rate = (perClient * n) / ((Date.now() - t0) / 1000);
    const procs = workers(gateway.pid);
    clients.forEach((c) => c.Disconnect());
    return {rate, mean: stats(latencies).mean, procs};
  };
  for (const n of clientCounts) {
    await waitSpares();
    const d = await throughput(`${base}.1`, 1102, n);
    const c = await throughput(`${base}.3`, 102, n);
    const f = args.relay ? await throughput(`${base}.4`, 1102, n) : null;
    const rss = c.procs.reduce((a, w) => a + w.rssKb, 0);
    const pss = c.procs.reduce((a, w) => a + w.pssKb, 0);
    console.log(`${String(n).padEnd(8)} ${d.rate.toFixed(0).padEnd(15)} ${c.rate.toFixed(0).padEnd(14)} ` +
                `${ratio(c.rate, d.rate).padEnd(6)} ${c.mean.toFixed(2).padEnd(14)} ${String(c.procs.length).padEnd(22)} ` +
                `${((rss / n).toFixed(0) + ' / ' + (pss / n).toFixed(0)).padEnd(24)}` +
                (f ? `  ${f.rate.toFixed(0).padEnd(16)}  ${ratio(f.rate, d.rate)}` : ''));
    await sleep(1500);
  }
  server.Stop();
}

main()
  .catch((e) => {
    console.log(`bench failed: ${e.stack || e}`);
    for (const f of fs.readdirSync(work)) console.log(`--- ${f}\n${fs.readFileSync(path.join(work, f), 'utf8').slice(-3000)}`);
    process.exitCode = 1;
  })
  .finally(() => {
    children.forEach((c) => c.kill('SIGTERM'));
    setTimeout(() => process.exit(), 200);
  });
