'use strict';
// The straightforward matcher: every rule becomes one test, and every call tries them all in
// turn. Host rules compare the host of the address by plain string operations; the rest become
// one regular expression on the whole address. It gives the same answers as the template (the
// tests hold the two side by side) and is what the benchmark compares the template with.

const ANY_SCHEME = '^[a-z][a-z0-9+.\\-]*://(?:[^/?#@]*@)?';
const HOST_END = '(?=[:/?#]|$)';
const HOST_CHARS = /^[a-z0-9.\-_*]*/;
const SCHEME = /^[a-z][a-z0-9+.\-]*:\/\//;
const ADDRESS = /^[a-z][a-z0-9+.\-]*:\/\/(?:[^/?#@]*@)?(\[[^\]/?#]*\]|[^/?#:]*)(.*)$/;

function escape(text) {
    return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

function patternSource(pattern) {
    const anchoredEnd = pattern.endsWith('|');
    const body = anchoredEnd ? pattern.slice(0, -1) : pattern;
    let source = '';
    for (const c of body)
        source += c === '*' ? '.*' : c === '^' ? '(?:[^a-z0-9_.%\\-]|$)' : escape(c);
    return anchoredEnd ? source + '$' : source;
}

function splitHost(pattern) {
    const host = HOST_CHARS.exec(pattern)[0];
    return [host, pattern.slice(host.length)];
}

function tailTest(rest) {
    if (rest === '')
        return () => true;
    const expression = new RegExp('^' + patternSource(rest));
    return (tail) => expression.test(tail);
}

function hostSource(host) {
    return host.split('*').map(escape).join('[^/?#:@]*');
}

// A test of (address, host, tail), all in lower case.
function ruleTest(rule) {
    if (rule.startsWith('||')) {
        const [host, rest] = splitHost(rule.slice(2));
        if (host !== '' && !host.includes('*')) {
            const dotted = '.' + host;
            const tail = tailTest(rest);
            return (a, h, t) => (h === host || h.endsWith(dotted)) && tail(t);
        }
        const expression = new RegExp(ANY_SCHEME + '(?:[^/?#:@]*\\.)?' + hostSource(host) + HOST_END
                                      + patternSource(rest));
        return (a) => expression.test(a);
    }
    if (rule.startsWith('|')) {
        const scheme = SCHEME.exec(rule.slice(1));
        if (!scheme) {
            const expression = new RegExp('^' + patternSource(rule.slice(1)));
            return (a) => expression.test(a);
        }
        const [host, rest] = splitHost(rule.slice(1 + scheme[0].length));
        if (host !== '' && !host.includes('*')) {
            const tail = tailTest(rest);
            return (a, h, t) => h === host && a.startsWith(scheme[0]) && tail(t);
        }
        const expression = new RegExp('^' + escape(scheme[0]) + '(?:[^/?#@]*@)?' + hostSource(host) + HOST_END
                                      + patternSource(rest));
        return (a) => expression.test(a);
    }
    if (rule.startsWith('.')) {
        const [host, rest] = splitHost(rule.slice(1));
        if (host !== '' && !host.includes('*')) {
            const dotted = '.' + host;
            const tail = tailTest(rest);
            return (a, h, t) => h.endsWith(dotted) && tail(t);
        }
    }
    const expression = new RegExp(patternSource(rule));
    return (a) => expression.test(a);
}

function compile(rules) {
    const compiled = [];
    for (const text of rules) {
        const exception = text.startsWith('@@');
        const rule = exception ? text.slice(2) : text;
        try {
            if (rule.length > 2 && rule.startsWith('/') && rule.endsWith('/')) {
                const expression = new RegExp(rule.slice(1, -1), 'i');
                compiled.push({exception, test: (a) => expression.test(a)});
            } else if (!['', '|', '||'].includes(rule)) {
                compiled.push({exception, test: ruleTest(rule.toLowerCase())});
            }
        } catch (e) {
            // skipped, as the template does
        }
    }
    return compiled;
}

// A FindProxyForURL(url, host) over the rules.
function makeLinearMatcher(rules, proxy) {
    const compiled = compile(rules);
    return function FindProxyForURL(url, host) {
        const address = url.toLowerCase();
        const parts = ADDRESS.exec(address);
        const name = host.toLowerCase();
        const tail = parts ? parts[2] : '';
        let blocked = false;
        for (const {exception, test} of compiled) {
            if (test(address, name, tail)) {
                if (exception)
                    return 'DIRECT';
                blocked = true;
            }
        }
        return blocked ? proxy : 'DIRECT';
    };
}

module.exports = {makeLinearMatcher};
