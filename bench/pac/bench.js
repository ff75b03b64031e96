#!/usr/bin/env node
'use strict';
// FindProxyForURL of the automatic-mode PAC file over 10,000 distinct host names, in ns per call
// (median of several passes), beside a straightforward linear matcher over the same rules.
//
//   node bench/pac/bench.js [gfwlist.js]
//
// Without an argument it builds the PAC file from bundle/abp.js and bundle/gfwlist.txt the way
// the client does; with one it measures that file (e.g. ~/.Orvelpath/gfwlist.js).

const fs = require('fs');
const os = require('os');
const path = require('path');
const {loadPAC, buildAutomaticPAC} = require('./pac-file');
const {makeCases} = require('./hosts');
const {makeLinearMatcher} = require('./linear-matcher');

const HOSTS = 10000;
const PASSES = 7;
const bundleDir = path.join(__dirname, '..', '..', 'bundle');

function pacFile() {
    if (process.argv[2])
        return process.argv[2];
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvelpath-pac-bench-'));
    const file = path.join(folder, 'gfwlist.js');
    fs.writeFileSync(file, buildAutomaticPAC(bundleDir, 1086));
    process.on('exit', () => fs.rmSync(folder, {recursive: true, force: true}));
    return file;
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

// ns per call, median of the passes, after two passes to warm up; each pass goes over every
// host `rounds` times.
function measure(find, cases, passes, rounds) {
    let sink = 0;
    const perCall = [];
    for (let pass = -2; pass < passes; pass++) {
        const start = process.hrtime.bigint();
        for (let round = 0; round < rounds; round++) {
            for (let i = 0; i < cases.length; i++)
                sink += find(cases[i].url, cases[i].host).length;
        }
        const elapsed = Number(process.hrtime.bigint() - start);
        if (pass >= 0)
            perCall.push(elapsed / (cases.length * rounds));
    }
    if (sink === 0)
        throw new Error('no answers');
    return median(perCall);
}

const file = pacFile();
const pac = loadPAC(file);
const linear = makeLinearMatcher(pac.rules, pac.proxy);
const cases = makeCases(pac.rules, path.join(bundleDir, 'whitelist.pac'), HOSTS);

let proxied = 0;
let disagreements = 0;
for (const {url, host} of cases) {
    const answer = pac.FindProxyForURL(url, host);
    if (answer !== 'DIRECT')
        proxied++;
    if (answer !== linear(url, host))
        disagreements++;
}
if (disagreements > 0) {
    console.error(`the two matchers disagree on ${disagreements} of ${cases.length} hosts`);
    process.exit(1);
}

const ours = measure(pac.FindProxyForURL, cases, PASSES, 10);
const straightforward = measure(linear, cases, PASSES, 1);
console.log(`PAC file: ${file} (${pac.rules.length} rules); ${cases.length} distinct hosts, ${proxied} proxied`);
console.log(`template:        ${ours.toFixed(0).padStart(8)} ns per call (median of ${PASSES} passes)`);
console.log(`linear matcher:  ${straightforward.toFixed(0).padStart(8)} ns per call (median of ${PASSES} passes)`);
console.log(`ratio:           ${(straightforward / ours).toFixed(0).padStart(8)} x`);
