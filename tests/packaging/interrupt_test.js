'use strict';
// The package test stopped half-way leaves nothing behind: it is sent
// SIGTERM once the package is installed and the gateway serves under the
// private systemd, and then this machine has no zorv-mpi, none of its paths
// and no process of the private views left.
//
//   node interrupt_test.js PACKAGE_TEST_ARGS...
// Exit 0 passed, 1 failed, 77 skipped (the package test skipped its
// systemd part).

const fs = require('fs');
const path = require('path');
const {spawn, spawnSync} = require('child_process');

const mark = /^ok - systemd: both start once their configurations name the converter$/m;
const child = spawn('node', [path.join(__dirname, 'package_test.js'), ...process.argv.slice(2)],
                    {stdio: ['ignore', 'pipe', 'pipe']});
let out = '';
let stopped = false;
const take = (d) => {
  out += d;
  if (!stopped && mark.test(out)) {
    stopped = true;
    child.kill('SIGTERM');
  }
};
child.stdout.on('data', take);
child.stderr.on('data', take);
const limit = setTimeout(() => child.kill('SIGKILL'), 280000);

child.on('exit', (code) => {
  clearTimeout(limit);
  if (!stopped) {
    console.log(out.split('\n').filter((x) => /^(skipped|not ok)/.test(x)).join('\n'));
    console.log(code === 77 ? 'skipped: the package test did not reach the private systemd' :
                'FAILED: the package test ended before its gateway served');
    process.exit(code === 77 ? 77 : 1);
  }
  // The private views' processes go with their parents; give them a moment.
  const deadline = Date.now() + 10000;
  let left;
  do {
    left = spawnSync('pgrep', ['-f', 'boot_systemd\\.sh|--unit=zorv-boot\\.target'], {encoding: 'utf8'}).stdout.trim();
    if (!left) break;
    spawnSync('sleep', ['0.2']);
  } while (Date.now() < deadline);
  const installed = spawnSync('dpkg-query', ['-W', 'zorv-mpi'], {encoding: 'utf8'}).status === 0;
  const paths = ['/etc/zorv', '/var/lib/zorv', '/var/lib/zorv-gateway', '/usr/bin/zorv_gateway',
                 '/lib/systemd/system/zorv-gateway.service',
                 '/etc/systemd/system/multi-user.target.wants/zorv-gateway.service'].filter((p) => {
    try {
      fs.lstatSync(p);
      return true;
    } catch (e) {
      return false;
    }
  });
  let failures = 0;
  const check = (ok, name, detail) => {
    if (!ok) failures++;
    console.log(`${ok ? 'ok' : 'not ok'} - ${name}${!ok && detail ? ': ' + detail : ''}`);
  };
  check(code !== 0, 'the interrupted package test does not pass', `exit ${code}`);
  check(!installed && paths.length === 0, 'this machine has no zorv-mpi and none of its paths', paths.join(', '));
  check(!left, 'no process of the private views is left', left);
  console.log(failures ? `FAILED: ${failures}` : 'PASSED');
  process.exit(failures ? 1 : 0);
});
