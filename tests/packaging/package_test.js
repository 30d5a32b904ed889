'use strict';
// The Debian package as a new user gets it: built with cpack from this build,
// lintian without errors, the unit through systemd-analyze verify, the
// conffile and the man pages in place, then unpacked into a scratch root and
// its gateway run from its own configuration (a copy of it with the driver
// it ships) for a node-snap7 client's read; a copy that says read-only = true
// refuses a write.
//
//   node package_test.js --build BUILD --sim SIM --snap7 DIR [--base 127.0.26]
// Exit 0 passed, 1 failed, 77 skipped (a tool or node-snap7 missing).

const fs = require('fs');
const os = require('os');
const path = require('path');
const {spawn, spawnSync} = require('child_process');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].slice(2)] = process.argv[i + 1];
const base = args.base || '127.0.26';
const serverAddress = `${base}.1`;
const simAddress = `${base}.2`;
const gatewayAddress = `${base}.3`;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zorv-package-'));
const children = [];
let failures = 0;
const skipped = [];
let server, db1;
const clients = [];

function check(ok, name, detail) {
  if (!ok) failures++;
  console.log(`${ok ? 'ok' : 'not ok'} - ${name}${!ok && detail ? ': ' + detail : ''}`);
  return ok;
}
const have = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
const run = (command, argv, options = {}) => {
  const r = spawnSync(command, argv, {encoding: 'utf8', timeout: 120000, ...options});
  return {status: r.status, out: `${r.stdout || ''}${r.stderr || ''}`, stderr: r.stderr || ''};
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitFor(test, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (test()) return true;
    await sleep(20);
  }
  return test();
}
function start(name, command, argv, env) {
  const log = path.join(work, `${name}.log`);
  const fd = fs.openSync(log, 'a');
  const child = spawn(command, argv, {stdio: ['ignore', fd, fd], env});
  fs.closeSync(fd);
  children.push(child);
  return {child, text: () => fs.readFileSync(log, 'utf8')};
}

async function main() {
  for (const tool of ['cpack', 'dpkg-deb']) {
    if (!have(tool)) {
      console.log(`skipped: ${tool} is not installed`);
      process.exit(77);
    }
  }
  let snap7;
  try {
    snap7 = require(path.join(args.snap7, 'node_modules', 'node-snap7'));
  } catch (e) {
    console.log('skipped: node-snap7 is not installed (scripts/install_node_snap7.sh)');
    process.exit(77);
  }

  const made = run('cpack', ['-G', 'DEB', '--config', path.join(args.build, 'CPackConfig.cmake'),
                             '-B', path.join(work, 'out')]);
  const debs = fs.existsSync(path.join(work, 'out'))
                   ? fs.readdirSync(path.join(work, 'out')).filter((f) => f.endsWith('.deb')) : [];
  if (!check(made.status === 0 && debs.length === 1, 'cpack -G DEB makes one package', made.out))
    return;
  const deb = path.join(work, 'out', debs[0]);
  console.log(`# ${debs[0]}`);

  if (have('lintian')) {
    const l = run('lintian', ['--fail-on', 'error', deb]);
    console.log(l.out.split('\n').filter((x) => x).map((x) => `# lintian: ${x}`).join('\n'));
    check(l.status === 0 && !/^E: /m.test(l.out), 'lintian finds no errors', l.out);
  } else {
    skipped.push('lintian is not installed');
  }

  const root = path.join(work, 'root');
  const control = path.join(work, 'control');
  check(run('dpkg-deb', ['-x', deb, root]).status === 0 && run('dpkg-deb', ['-e', deb, control]).status === 0,
        'the package unpacks');
  const conffiles = fs.existsSync(path.join(control, 'conffiles'))
                        ? fs.readFileSync(path.join(control, 'conffiles'), 'utf8').split('\n') : [];
  check(conffiles.includes('/etc/zorv/gateway.conf') && fs.existsSync(path.join(root, 'etc/zorv/gateway.conf')),
        'the default configuration is a conffile (kept on upgrade)', conffiles.join(','));
  const programs = ['zorv_gateway', 'zorv_station_scan', 'zorv_settings'];
  for (const p of programs) {
    const page = path.join(root, 'usr/share/man/man1', `${p}.1.gz`);
    check(fs.existsSync(path.join(root, 'usr/bin', p)) && fs.existsSync(page) &&
          require('zlib').gunzipSync(fs.readFileSync(page)).toString().includes('.SH DESCRIPTION'),
          `${p} in /usr/bin with its man page`);
  }

  // The unit against the unpacked files: systemd-analyze looks up ExecStart
  // and the targets under --root, so the host's own units go in beside it.
  if (have('systemd-analyze')) {
    const units = path.join(root, 'lib/systemd/system');
    const unit = fs.readFileSync(path.join(units, 'zorv-gateway.service'), 'utf8');
    for (const line of ['DynamicUser=yes', 'AmbientCapabilities=CAP_NET_BIND_SERVICE', 'StateDirectory=zorv',
                        'Restart=on-failure', 'ExecStart=/usr/bin/zorv_gateway --config /etc/zorv/gateway.conf'])
      check(unit.split('\n').includes(line), `the unit has ${line}`);
    if (fs.existsSync('/lib/systemd/system/sysinit.target'))
      run('cp', ['-an', '/lib/systemd/system/.', units]);
    const v = run('systemd-analyze', ['verify', '--man=no', `--root=${root}`,
                                      '/lib/systemd/system/zorv-gateway.service']);
    console.log(v.out.split('\n').filter((x) => x).map((x) => `# verify: ${x}`).join('\n'));
    check(v.status === 0 && !/zorv-gateway\.service/.test(v.stderr),
          'systemd-analyze verify passes the unit without a word', v.out);
  } else {
    skipped.push('systemd-analyze is not installed');
  }

  // The installed gateway, its installed driver (next to it) and its
  // installed configuration; the command line points it at loopback.
  // Held until the process exits: node-snap7's native objects must not be
  // collected while their threads may still touch them.
  server = new snap7.S7Server();
  server.SetParam(server.LocalPort, 1102);
  db1 = Buffer.from(Array.from({length: 64}, (_, i) => (i * 7 + 3) & 0xff));
  server.RegisterArea(server.srvAreaDB, 1, db1);
  if (server.StartTo(serverAddress) === false) throw new Error('S7Server did not start');
  const ready = path.join(work, 'sim.ready');
  const sim = start('sim', args.sim, ['--address', simAddress, '--upstream', `${serverAddress}:1102`,
                                     '--stations', '2', '--ready-file', ready], process.env);
  if (!(await waitFor(() => fs.existsSync(ready), 10000))) throw new Error(sim.text());
  const env = {...process.env, ZORV_REGISTRY: path.join(work, 'registry.sqlite')};
  const gateway = path.join(root, 'usr/bin/zorv_gateway');
  const installedConf = path.join(root, 'etc/zorv/gateway.conf');
  const readOnlyConf = path.join(work, 'read-only.conf');
  const text = fs.readFileSync(installedConf, 'utf8');
  fs.writeFileSync(readOnlyConf, text.replace(/^read-only = false$/m, 'read-only = true'));
  check(fs.readFileSync(readOnlyConf, 'utf8') !== text, 'the installed configuration has a read-only line');

  for (const [name, conf, readOnly] of [['installed', installedConf, false], ['read-only', readOnlyConf, true]]) {
    const g = start(name, gateway, ['--config', conf, '--listen', gatewayAddress, '--converter', simAddress], env);
    if (!check(await waitFor(() => /^ready$/m.test(g.text()), 30000), `${name}: the unpacked gateway starts`,
               g.text()))
      continue;
    const c = new snap7.S7Client();
    clients.push(c);
    c.SetParam(c.RecvTimeout, 10000);
    if (check(c.ConnectTo(gatewayAddress, 0, 2), `${name}: a snap7 client connects`, c.ErrorText(c.LastError()))) {
      const got = c.DBRead(1, 8, 16);
      check(got && got.equals(db1.subarray(8, 24)), `${name}: a DBRead of 16 bytes is the server's`,
            got ? got.toString('hex') : c.ErrorText(c.LastError()));
      const wrote = c.DBWrite(1, 0, 4, Buffer.from([1, 2, 3, 4]));
      check(readOnly ? wrote === false && /protection level/.test(c.ErrorText(c.LastError())) : wrote === true,
            `${name}: a DBWrite is ${readOnly ? 'refused' : 'carried'}`, c.ErrorText(c.LastError()));
      c.Disconnect();
    }
    g.child.kill('SIGTERM');
    await waitFor(() => g.child.exitCode !== null || g.child.signalCode !== null, 5000);
  }
  sim.child.kill('SIGTERM');
  await waitFor(() => sim.child.exitCode !== null || sim.child.signalCode !== null, 5000);
  server.Stop();
}

main()
  .catch((e) => check(false, 'the test ran to its end', e.stack))
  .finally(() => {
    for (const c of children) c.kill('SIGKILL');
    if (failures) {
      for (const f of fs.readdirSync(work).filter((x) => x.endsWith('.log')))
        console.log(`# ---- ${f}\n` + fs.readFileSync(path.join(work, f), 'utf8').slice(-4000));
    } else {
      fs.rmSync(work, {recursive: true, force: true});
    }
    for (const s of skipped) console.log(`skipped part: ${s}`);
    console.log(failures ? `FAILED: ${failures}` : 'PASSED');
    process.exit(failures ? 1 : skipped.length ? 77 : 0);
  });
