'use strict';
// The Windows gateway as a service under Wine: installed with its options,
// started and queried with sc, one node-snap7 read through it, stopped (its
// worker, its spare and the client's connection end with it), removed.
//
//   node service_test.js --sim SIM --gateway GATEWAY --driver DRIVER --snap7 DIR
//                        --wine WINE [--base 127.0.41]
// Exit 0 passed, 1 failed, 77 skipped.

const fs = require('fs');
const os = require('os');
const path = require('path');
const {spawn, spawnSync} = require('child_process');

const {createRun} = require('../support/test_run.js');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const base = args.base || '127.0.41';
const run = createRun('zorv-service-');
const {work, children, check, skip, sleep} = run;
const waitFor = (test, ms) => run.waitFor(test, ms, 200);
const env = {...process.env, WINEDEBUG: '-all'};
let snap7;
try {
  snap7 = require(path.join(args.snap7, 'node_modules', 'node-snap7'));
} catch (e) {
  skip('node-snap7 is not installed (scripts/install_node_snap7.sh)');
}
const wine = (argv) => {
  const r = spawnSync(args.wine, argv, {env, timeout: 60000, encoding: 'utf8'});
  return {status: r.status, out: (r.stdout || '') + (r.stderr || '')};
};
const sc = (...argv) => wine(['sc', ...argv]);
// sc query's STATE line: "STATE : 4 RUNNING".
const state = () => {
  const m = sc('query', 'zorv_gateway').out.match(/STATE\s*:\s*\d+\s+(\w+)/);
  return m ? m[1] : 'none';
};

async function main() {
  if (wine([args.gateway, '--help']).status !== 0) skip('the gateway does not run under Wine here');
  // A service left by an earlier run would make the install fail.
  wine([args.gateway, '--uninstall-service']);
  fs.rmSync(path.join(path.dirname(args.gateway), 'zorv_gateway.log'), {force: true});

  const db1 = Buffer.alloc(32, 0xa7);
  const server = new snap7.S7Server();
  server.SetParam(server.LocalPort, 1102);
  server.RegisterArea(server.srvAreaDB, 1, db1);
  if (server.StartTo(`${base}.4`) === false) throw new Error('S7Server did not start');
  const ready = path.join(work, 'sim.ready');
  const log = fs.openSync(path.join(work, 'sim.log'), 'a');
  children.push(spawn(args.sim, ['--address', `${base}.2`, '--upstream', `${base}.4:1102`, '--stations', '2',
                                 '--ready-file', ready], {stdio: ['ignore', log, log]}));
  if (!(await waitFor(() => fs.existsSync(ready), 10000))) throw new Error('no simulator');

  const install = wine([args.gateway, '--install-service', '--listen', `${base}.3`, '--port', '102',
                        '--driver', args.driver, '--converter', `${base}.2`]);
  check(install.status === 0 && /service zorv_gateway installed/.test(install.out),
        'the gateway installs itself as a service', install.out);
  // Wine's sc has no qc: the service's key says the same.
  const config = wine(['reg', 'query', 'HKLM\\System\\CurrentControlSet\\Services\\zorv_gateway']).out;
  check(/ImagePath\s+REG_\w+\s+.*zorv_gateway\.exe"? --run-service --listen 127\.\d+\.\d+\.3 --port 102 --driver /.test(config) &&
        /Start\s+REG_DWORD\s+0x2\b/.test(config), 'the service starts at boot with the options given', config);
  check(state() === 'STOPPED', 'installed, it is stopped', state());

  const started = sc('start', 'zorv_gateway');
  check(await waitFor(() => state() === 'RUNNING', 20000), 'sc start: sc query shows RUNNING', started.out);

  const c = new snap7.S7Client();
  c.SetParam(c.RecvTimeout, 15000);
  let connected = false;
  // The service listens a moment after it says it runs.
  await waitFor(() => (connected = c.ConnectTo(`${base}.3`, 0, 2)), 20000);
  check(connected, 'a client connects through the running service', c.ErrorText(c.LastError()));
  const got = connected ? c.DBRead(1, 0, 32) : null;
  check(got && got.equals(db1), 'the client reads DB1 through it', got ? got.toString('hex') : c.ErrorText(c.LastError()));

  // A second client that leaves while the service runs: its worker's end
  // line goes to the service's log too.
  const logFile = path.join(path.dirname(args.gateway), 'zorv_gateway.log');
  const logText = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8').replace(/\r/g, '') : '');
  const d = new snap7.S7Client();
  d.SetParam(d.RecvTimeout, 15000);
  const second = d.ConnectTo(`${base}.3`, 0, 2) && d.DBRead(1, 0, 8);
  d.Disconnect();
  check(second && await waitFor(() => /client [\d.:]+ station 2: closed: .*\(2 requests\)/.test(logText()), 10000),
        'a second client reads and leaves; its worker\'s end line is in zorv_gateway.log', logText().slice(-800));

  // Wine's processes show their command lines to Linux: a worker's has
  // --serve-socket, a spare's (also once it serves a client) --spare-socket,
  // and this gateway's are those listening where it does.
  const workers = () => fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      const line = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').replace(/\0/g, ' ');
      return line.includes(`--listen ${base}.3 `) && /--(serve|spare)-socket /.test(line);
    } catch (e) {
      return false;
    }
  }).length;
  check(await waitFor(() => workers() === 2, 10000), 'the service runs the client\'s worker and a spare', workers());
  sc('stop', 'zorv_gateway');
  check(await waitFor(() => state() === 'STOPPED', 20000), 'sc stop: sc query shows STOPPED', state());
  // The worker ended with the service: the client's next request fails.
  const after = connected ? c.DBRead(1, 0, 4) : null;
  check(connected && !after, 'the client\'s connection ended with the service', after && after.toString('hex'));
  check(await waitFor(() => workers() === 0, 5000), 'no worker and no spare is left after the stop', workers());

  check(/listening on 127\.\d+\.\d+\.3:102/.test(logText()) && /service stopped/.test(logText()),
        'the service logs its start and its stop to zorv_gateway.log', logText().slice(-800));
  const removed = wine([args.gateway, '--uninstall-service']);
  check(removed.status === 0 && /service zorv_gateway removed/.test(removed.out), 'the gateway removes the service',
        removed.out);
  check(state() === 'none', 'sc query no longer knows the service', sc('query', 'zorv_gateway').out);
  server.Stop();
}

run.finish(main, {logTail: 2000, cleanup: () => wine([args.gateway, '--uninstall-service'])});
