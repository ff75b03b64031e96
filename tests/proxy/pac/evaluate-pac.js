'use strict';
// Runs PAC files for the tests, the way a PAC engine does (on their own, no PAC helpers).
//   node evaluate-pac.js answer <pac>          stdin: [[url, host], ...]  stdout: [answer, ...]
//   node evaluate-pac.js agree <pac> <whitelist.pac> <count>
//        stdout: {"hosts": n, "proxied": n, "disagreements": [[url, host, template, linear], ...]}
// "agree" sets FindProxyForURL of the PAC file beside the straightforward linear matcher over
// the same rules, on the benchmark's host names.

const fs = require('fs');
const path = require('path');
const {loadPAC} = require(path.join(__dirname, '..', '..', '..', 'bench', 'pac', 'pac-file'));

const [mode, pacPath, ...rest] = process.argv.slice(2);
const pac = loadPAC(pacPath);

if (mode === 'answer') {
    const cases = JSON.parse(fs.readFileSync(0, 'utf8'));
    process.stdout.write(JSON.stringify(cases.map(([url, host]) => pac.FindProxyForURL(url, host))));
} else if (mode === 'agree') {
    const bench = path.join(__dirname, '..', '..', '..', 'bench', 'pac');
    const {makeCases} = require(path.join(bench, 'hosts'));
    const {makeLinearMatcher} = require(path.join(bench, 'linear-matcher'));
    const linear = makeLinearMatcher(pac.rules, pac.proxy);
    const cases = makeCases(pac.rules, rest[0], Number(rest[1]));
    const disagreements = [];
    let proxied = 0;
    for (const {url, host} of cases) {
        const ours = pac.FindProxyForURL(url, host);
        const theirs = linear(url, host);
        if (ours !== 'DIRECT')
            proxied++;
        if (ours !== theirs)
            disagreements.push([url, host, ours, theirs]);
    }
    process.stdout.write(JSON.stringify({hosts: cases.length, proxied, disagreements: disagreements.slice(0, 20)}));
} else {
    console.error('usage: evaluate-pac.js answer <pac> | agree <pac> <whitelist.pac> <count>');
    process.exit(2);
}
