'use strict';
// The gateway's status page with node-snap7 clients through the simulator:
// /status.json and /metrics checked against the requests this test made, the
// --allow rule for the page, and the page itself loaded by headless Chromium
// (its DOM checked, a screenshot kept under --out). With --wine the gateway
// is a Windows build run by that loader (its HTTP module then a DLL).
//
//   node status_test.js --sim SIM --gateway GATEWAY --driver DRIVER --snap7 DIR
//                       --out DIR [--wine WINE] [--base 127.0.31]
// Exit 0 passed, 1 failed, 77 skipped.

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const {spawn, spawnSync} = require('child_process');

const {createRun} = require('../support/test_run.js');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const base = args.base || '127.0.31';
const run = createRun('zorv-status-');
const {work, children, check, skip, sleep} = run;
const waitFor = (test, ms) => run.waitFor(test, ms, 100);
const env = {...process.env, ZORV_REGISTRY: path.join(work, 'registry.sqlite')};
const start = (name, command, argv) => run.start(name, command, argv, env);
const gatewayCommand = (extra) =>
  args.wine ? [args.wine, [args.gateway, ...extra]] : [args.gateway, extra];
let snap7;
try {
  snap7 = require(path.join(args.snap7, 'node_modules', 'node-snap7'));
} catch (e) {
  skip('node-snap7 is not installed (scripts/install_node_snap7.sh)');
}

const statusHost = `${base}.3`;
const statusPort = 8102;
function get(urlPath, from) {
  return new Promise((resolve) => {
    const req = http.get({host: statusHost, port: statusPort, path: urlPath, localAddress: from, agent: false},
                         (res) => {
                           let body = '';
                           res.on('data', (d) => (body += d));
                           res.on('end', () => resolve({status: res.statusCode, body}));
                         });
    req.on('error', (e) => resolve({status: 0, body: String(e)}));
  });
}

// Prometheus text: {name{labels}: value}, with label order as written.
function parseMetrics(text) {
  const out = {};
  for (const line of text.split('\n')) {
    if (!line || line.startsWith('#')) continue;
    const m = line.match(/^([a-zA-Z_:][a-zA-Z0-9_:]*(?:\{[^}]*\})?) (\S+)$/);
    if (!m) throw new Error(`not a metrics line: ${line}`);
    out[m[1]] = Number(m[2]);
  }
  return out;
}

async function main() {
  const db1 = Buffer.alloc(64, 0x5a);
  const server = new snap7.S7Server();
  server.SetParam(server.LocalPort, 1102);
  server.RegisterArea(server.srvAreaDB, 1, db1);
  if (server.StartTo(`${base}.4`) === false) throw new Error('S7Server did not start');

  const ready = path.join(work, 'sim.ready');
  start('sim', args.sim, ['--address', `${base}.2`, '--upstream', `${base}.4:1102`, '--stations', '2,5',
                          '--ready-file', ready]);
  if (!(await waitFor(() => fs.existsSync(ready), 10000))) throw new Error('no simulator');

  const g = start('gateway', ...gatewayCommand([
    '--listen', statusHost, '--port', '102', '--driver', args.driver, '--converter', `${base}.2`,
    '--status', `${statusHost}:${statusPort}`, '--allow', '127.0.0.1', '--allow', `${base}.50`]));
  // A gateway that refuses --status ends at once.
  await waitFor(() => /^ready$/m.test(g.text()) || g.child.exitCode !== null, 60000);
  if (!/^ready$/m.test(g.text())) throw new Error(g.text());

  // One client: Setup Communication, two good reads and one of a block the
  // server does not have; it stays connected while the page is looked at.
  const c = new snap7.S7Client();
  c.SetParam(c.RecvTimeout, 10000);
  if (!check(c.ConnectTo(statusHost, 0, 2), 'a client connects to station 2', c.ErrorText(c.LastError())))
    throw new Error('no point going on');
  const good = [c.DBRead(1, 0, 16), c.DBRead(1, 8, 32)];
  const missing = c.DBRead(9, 0, 4);
  check(good.every((b) => b && b.equals(db1.subarray(0, b.length))) && !missing,
        'two reads answer, the read of DB9 fails');

  let s;
  const fresh = async () => {
    const r = await get('/status.json', '127.0.0.1');
    if (r.status !== 200) return false;
    s = JSON.parse(r.body);
    return s.converter.probed && s.clients.length === 1 && s.clients[0].requests === 4;
  };
  check(await waitFor(fresh, 20000), 'status.json: the probe has run and the client is there',
        JSON.stringify(s));
  const client = s.clients[0] || {};
  check(s.converter.answers === true && s.converter.busMode === 'MPI' &&
        s.converter.address === `${base}.2`, 'status.json: the converter answers, in MPI mode',
        JSON.stringify(s.converter));
  const own = s.converter.ownAddress;
  const states = s.bus.map((x, a) => [a, x]).filter(([, x]) => x);
  // The simulator's table does not mark the interface's own address.
  check(s.bus.length === 127 && own === -1 && JSON.stringify(states) === JSON.stringify([[2, 'client'], [5, 'live']]),
        'status.json: the bus map: station 2 served, 5 live, the rest silent', JSON.stringify(states));
  check(client.station === 2 && client.requests === 4 && s.clientsTotal === 1 &&
        client.lastError === 'read answered with an error' && Math.abs(client.since - Date.now() / 1000) < 60,
        'status.json: the client with its station, requests, since and last error', JSON.stringify(client));
  // Request bytes: Setup Communication 18, a one-item DB read 24 each.
  check(client.bytesIn === 18 + 3 * 24 && client.bytesOut > 3 * 16,
        'status.json: the client\'s bytes', `${client.bytesIn} in, ${client.bytesOut} out`);

  const m = parseMetrics((await get('/metrics', '127.0.0.1')).body);
  const expected = {
    'zorv_gateway_clients': 1,
    'zorv_gateway_clients_total': 1,
    'zorv_gateway_requests_total{kind="setup"}': 1,
    'zorv_gateway_requests_total{kind="read"}': 3,
    'zorv_gateway_answers_total{kind="setup",result="ok"}': 1,
    'zorv_gateway_answers_total{kind="read",result="ok"}': 2,
    'zorv_gateway_answers_total{kind="read",result="error"}': 1,
    'zorv_gateway_round_trip_seconds_bucket{le="+Inf"}': 4,
    'zorv_gateway_round_trip_seconds_count': 4,
    'zorv_gateway_converter_up': 1,
    'zorv_gateway_bus_stations': 2,
    'zorv_gateway_worker_failures_total': 0,
  };
  for (const [k, v] of Object.entries(expected)) check(m[k] === v, `metrics: ${k} is ${v}`, m[k]);
  const buckets = Object.keys(m).filter((k) => k.startsWith('zorv_gateway_round_trip_seconds_bucket'))
                      .map((k) => m[k]);
  check(buckets.every((v, i) => i === 0 || v >= buckets[i - 1]) && m['zorv_gateway_round_trip_seconds_sum'] > 0,
        'metrics: the round-trip histogram is cumulative with a positive sum', buckets.join(','));

  // The page follows --allow as the clients do.
  check((await get('/metrics', `${base}.50`)).status === 200, 'an allowed address gets the page');
  const refused = await get('/', `${base}.60`);
  check(refused.status === 403 || refused.status === 0, 'an address --allow does not name is refused',
        refused.status);

  // The page in a browser, while the client is connected.
  const chromium = ['chromium', 'chromium-browser'].find((b) => spawnSync(b, ['--version']).status === 0);
  if (!chromium) {
    console.log('# chromium is missing: the browser part is skipped');
  } else {
    const flags = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                   '--disable-background-networking', '--disable-component-update', '--disable-sync',
                   `--user-data-dir=${fs.mkdtempSync(path.join(work, 'chromium-'))}`];
    const url = `http://${statusHost}:${statusPort}/`;
    const dom = spawnSync(chromium, [...flags, '--dump-dom', url], {timeout: 60000, encoding: 'utf8'});
    const text = dom.stdout || '';
    check(/Converter <b>[\d.]+<\/b>: <span class="good">answers<\/span>, bus mode MPI/.test(text) &&
          text.includes(`<td class="client" title="client">2</td>`) &&
          /<tr><td>127\.0\.0\.1:\d+<\/td><td>2<\/td><td>[^<]+<\/td><td>4<\/td>/.test(text),
          'chromium renders the page with the converter, the bus map and the client', text.slice(0, 400) + dom.stderr);
    fs.mkdirSync(args.out, {recursive: true});
    const png = path.join(args.out, 'status_page.png');
    fs.rmSync(png, {force: true});
    spawnSync(chromium, [...flags, '--window-size=1100,1300', `--screenshot=${png}`, url],
              {timeout: 60000, cwd: work});
    const shot = fs.existsSync(png) ? fs.readFileSync(png) : Buffer.alloc(0);
    check(shot.length > 10000 && shot.subarray(1, 4).toString() === 'PNG',
          `chromium takes a screenshot (${png})`, shot.length);
  }

  // Once the client has left: no client now, and its end line in the log.
  c.Disconnect();
  const gone = async () => {
    const r = await get('/status.json', '127.0.0.1');
    s = JSON.parse(r.body);
    return s.clients.length === 0 && s.log.some((l) => / closed: .*\(4 requests\)$/.test(l));
  };
  check(await waitFor(gone, 15000), 'after the client left: no client, its end line in the log',
        JSON.stringify(s.log));
  const after = parseMetrics((await get('/metrics', '127.0.0.1')).body);
  check(after['zorv_gateway_clients'] === 0 && after['zorv_gateway_clients_total'] === 1,
        'metrics: no client now, one in all');
  server.Stop();
}

run.finish(main, {logTail: 4000});
