'use strict';
// Realistic, distinct host names for the PAC benchmark and the agreement test, drawn the same
// way on every run: listed domains and their subdomains, domains in China, other unlisted
// domains, IP literals and plain names.

const fs = require('fs');
const vm = require('vm');

// A small deterministic generator, so every run sees the same hosts.
function generator(seed) {
    let state = seed >>> 0;
    return function next(limit) {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        return Math.floor((state / 4294967296) * limit);
    };
}

const SUBDOMAINS = ['www', 'm', 'api', 'cdn', 'img', 'static', 'mail', 'blog', 'news', 'video', 'app', 'login',
                    'shop', 'docs', 'dl', 'media', 'assets', 'edge', 'beta', 'support'];
const WORDS = ['alpha', 'river', 'stone', 'maple', 'cloud', 'pixel', 'north', 'lumen', 'delta', 'harbor', 'cedar',
               'orbit', 'vista', 'ember', 'quartz', 'meadow', 'summit', 'falcon', 'garden', 'signal', 'copper', 'tide'];
const TLDS = ['com', 'net', 'org', 'io', 'de', 'fr', 'co.uk', 'com.au', 'ca', 'nl', 'se', 'info', 'dev', 'app'];
const UNLISTED = ['microsoft.com', 'apple.com', 'amazon.com', 'python.org', 'stackoverflow.com', 'readthedocs.io',
                  'mozilla.org', 'debian.org', 'cloudflare.com', 'office.com', 'live.com', 'bing.com', 'ebay.com',
                  'adobe.com', 'zoom.us', 'salesforce.com', 'oracle.com', 'ibm.com', 'intel.com', 'nvidia.com',
                  'notgoogle.com', 'google.example', 'twitter.community', 'facebook.com.example'];
const PLAIN = ['localhost', 'intranet', 'printer', 'nas', 'router', 'wiki', 'jenkins', 'gitlab', 'fileserver', 'proxy'];

// Host names of the "||" rules that name a host outright.
function listedDomains(rules) {
    const domains = [];
    for (const rule of rules) {
        const m = /^\|\|([a-z0-9.\-]+)$/.exec(rule);
        if (m && m[1].includes('.'))
            domains.push(m[1]);
    }
    return domains;
}

function chinaDomains(whitelistPath) {
    const context = {};
    vm.runInNewContext(fs.readFileSync(whitelistPath, 'utf8'), context);
    return context.directDomains.filter((d) => d.includes('.'));
}

// [{url, host}] for count distinct hosts.
function makeCases(rules, whitelistPath, count) {
    const next = generator(20240611);
    const listed = listedDomains(rules);
    const china = chinaDomains(whitelistPath);
    const pick = (list) => list[next(list.length)];
    const word = () => pick(WORDS) + (next(3) === 0 ? String(next(100)) : '');
    const makers = [
        // listed domains, bare or with a subdomain: 30 %
        [30, () => (next(3) === 0 ? '' : pick(SUBDOMAINS) + (next(4) === 0 ? next(20) : '') + '.') + pick(listed)],
        // domains in China: 25 %
        [25, () => (next(2) === 0 ? pick(SUBDOMAINS) + '.' : '') + pick(china)],
        [5, () => word() + '.' + pick(['com.cn', 'cn', 'gov.cn', 'edu.cn'])],
        // other unlisted domains: 22 %
        [10, () => pick(SUBDOMAINS) + (next(4) === 0 ? next(20) : '') + '.' + pick(UNLISTED)],
        [12, () => (next(2) === 0 ? pick(SUBDOMAINS) + '.' : '') + word() + '-' + word() + '.' + pick(TLDS)],
        // IP literals: 12 %
        [10, () => [1 + next(223), next(256), next(256), 1 + next(254)].join('.')],
        [2, () => '2001:db8:' + next(65536).toString(16) + '::' + (1 + next(65535)).toString(16)],
        // plain names: 6 %
        [6, () => pick(PLAIN) + (next(2) === 0 ? '-' + next(1000) : '')],
    ];
    const total = makers.reduce((sum, [weight]) => sum + weight, 0);
    const seen = new Set();
    const cases = [];
    while (cases.length < count) {
        let roll = next(total);
        let index = 0;
        while (roll >= makers[index][0]) {
            roll -= makers[index][0];
            index++;
        }
        const host = makers[index][1]();
        if (seen.has(host))
            continue;
        seen.add(host);
        const shown = host.includes(':') ? '[' + host + ']' : host;
        const url = next(4) === 0 ? 'http://' + shown + '/' + word() + '/' + next(1000) + '.html?q=' + word()
                                  : 'https://' + shown + '/';
        cases.push({url, host});
    }
    return cases;
}

module.exports = {makeCases};
