'use strict';
// Loads a PAC file the way a PAC engine does: evaluated on its own, without PAC helpers.

const fs = require('fs');
const path = require('path');
const vm = require('vm');

function loadPAC(file) {
    const context = {};
    vm.runInNewContext(fs.readFileSync(file, 'utf8'), context, {filename: path.basename(file)});
    return context;
}

// The PAC file of the automatic mode made from the bundle's template and GFW list, with the same
// steps as the client, for runs that are not handed one the client made.
function buildAutomaticPAC(bundleDir, port) {
    const encoded = fs.readFileSync(path.join(bundleDir, 'gfwlist.txt'), 'utf8').replace(/[^A-Za-z0-9+/=]/g, '');
    const text = Buffer.from(encoded, 'base64').toString('utf8');
    const rules = text.split(/[\n\v\f\r\u0085\u2028\u2029]/).filter((l) => l !== '' && l[0] !== '!' && l[0] !== '[');
    const template = fs.readFileSync(path.join(bundleDir, 'abp.js'), 'utf8');
    return template.split('__RULES__').join(JSON.stringify(rules, null, 4)).split('__SOCKS5PORT__').join(String(port));
}

module.exports = {loadPAC, buildAutomaticPAC};
