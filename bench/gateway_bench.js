'use strict';
// Gateway benchmark, in one run:
//  1. the same node-snap7 client read of 16 and 400 bytes, straight to a
//     node-snap7 S7Server and through the chain client -> gateway -> driver ->
//     converter simulator -> the same S7Server; per-request times and their
//     ratio;
//  2. many clients at once through the gateway: throughput, and the memory
//     and CPU of the worker processes, for how many clients a machine holds.
// Run it inside a private network namespace:
//   unshare -n sh -c 'ip link set lo up && node bench/gateway_bench.js \
//     --sim SIM --gateway GATEWAY --driver ZORV_MPI.so --snap7 tools/snap7_peer'
// Options: --reads N (per size, default 300), --clients 1,8,32 (default).

const fs = require('fs');
const os = require('os');
const path = require('path');
const {spawn} = require('child_process');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const snap7 = require(path.resolve(args.snap7, 'node_modules', 'node-snap7'));
const reads = Number(args.reads || 300);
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

function stats(times) {
  const s = [...times].sort((a, b) => a - b);
  const mean = s.reduce((a, b) => a + b, 0) / s.length;
  return {mean, median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)]};
}

function timeReads(client, size) {
  const times = [];
  for (let i = 0; i < 10; i++) client.DBRead(1, 0, size);  // warm up
  for (let i = 0; i < reads; i++) {
    const t0 = process.hrtime.bigint();
    const data = client.DBRead(1, (i * 13) % 200, size);
    const t1 = process.hrtime.bigint();
    if (!data || data.length !== size) throw new Error(`read failed: ${client.ErrorText(client.LastError())}`);
    times.push(Number(t1 - t0) / 1e6);
  }
  return stats(times);
}

// Worker processes of the gateway and their memory, from /proc.
function workers(gatewayPid) {
  const list = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid !== gatewayPid) continue;
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const rss = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      list.push({pid: Number(pid), rssKb: rss, cpuTicks: Number(fields[11]) + Number(fields[12])});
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
  const gateway = start('gateway', args.gateway, ['--listen', `${base}.3`, '--port', '102', '--driver', args.driver,
                                                  '--converter', `${base}.2`, '--max-clients', '64'],
                        {ZORV_REGISTRY: path.join(work, 'registry.sqlite')});
  await waitForFile(path.join(work, 'gateway.log'), /^ready$/m);

  const direct = new snap7.S7Client();
  direct.SetConnectionParams(`${base}.1`, 0x0100, 0x0102);
  direct.SetParam(direct.RemotePort, 1102);
  if (!direct.Connect()) throw new Error('direct connect failed');
  const chain = new snap7.S7Client();
  chain.SetParam(chain.RecvTimeout, 10000);
  if (!chain.ConnectTo(`${base}.3`, 0, 2)) throw new Error('chain connect failed');

  console.log(`Per request, ${reads} reads each (ms); PDU size direct ${direct.PDULength()}, chain ${chain.PDULength()}`);
  console.log('size  path     mean    median  p95     overhead ratio (chain/direct mean)');
  for (const size of [16, 400]) {
    const d = timeReads(direct, size);
    const c = timeReads(chain, size);
    const row = (name, s) => `${String(size).padEnd(5)} ${name.padEnd(8)} ${s.mean.toFixed(3).padEnd(7)} ` +
                              `${s.median.toFixed(3).padEnd(7)} ${s.p95.toFixed(3).padEnd(7)}`;
    console.log(row('direct', d));
    console.log(`${row('chain', c)} ${(c.mean / d.mean).toFixed(1)}x (+${(c.mean - d.mean).toFixed(3)} ms)`);
  }
  direct.Disconnect();
  chain.Disconnect();
  await sleep(500);

  console.log('\nClients at once through the gateway (reads of 16 bytes, asynchronous clients)');
  console.log('clients  reads/s  mean ms  worker RSS KiB (each)  worker CPU ms per read');
  const hz = 100;  // clock ticks per second of /proc stat on Linux
  const idleCpu = [];
  for (const n of clientCounts) {
    const clients = [];
    for (let i = 0; i < n; i++) {
      const c = new snap7.S7Client();
      c.SetParam(c.RecvTimeout, 20000);
      if (!c.ConnectTo(`${base}.3`, 0, 2)) throw new Error(`client ${i} of ${n} could not connect`);
      clients.push(c);
    }
    // Connected but quiet: what each worker costs while its client waits.
    const idle0 = workers(gateway.pid);
    await sleep(3000);
    const idle1 = workers(gateway.pid);
    const idleTicks = idle1.reduce((a, w) => a + w.cpuTicks, 0) - idle0.reduce((a, w) => a + w.cpuTicks, 0);
    idleCpu.push(`${n} idle clients: ${((idleTicks / hz / 3) * 100 / n).toFixed(1)}% of a core per worker`);
    const before = workers(gateway.pid);
    const perClient = Math.max(20, Math.floor(400 / n));
    const t0 = Date.now();
    const latencies = [];
    await Promise.all(clients.map((c) => new Promise((resolve, reject) => {
      let left = perClient;
      const next = () => {
        const s = process.hrtime.bigint();
        c.DBRead(1, 0, 16, (err) => {
          if (err) return reject(new Error(`read: ${err}`));
          latencies.push(Number(process.hrtime.bigint() - s) / 1e6);
          if (--left === 0) resolve();
          else next();
        });
      };
      next();
    })));
    const seconds = (Date.now() - t0) / 1000;
    const after = workers(gateway.pid);
    const rss = after.map((w) => w.rssKb);
    const cpu = after.reduce((a, w) => a + w.cpuTicks, 0) - before.reduce((a, w) => a + w.cpuTicks, 0);
    const total = perClient * n;
    console.log(`${String(n).padEnd(8)} ${(total / seconds).toFixed(0).padEnd(8)} ` +
                `${stats(latencies).mean.toFixed(2).padEnd(8)} ${Math.min(...rss)}..${Math.max(...rss)} (${after.length} workers)`.padEnd(45) +
                ` ${((cpu * 1000) / hz / total).toFixed(3)}`);
    clients.forEach((c) => c.Disconnect());
    await sleep(1500);
  }
  console.log(idleCpu.join('\n'));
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
