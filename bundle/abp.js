// Proxy auto-config for the automatic mode, made by the client from the user's rules followed
// by the GFW list. Written for the ECMAScript 5 engines that evaluate PAC files; no PAC helper
// is used.
//
// The rules use the filter syntax of the GFW list. Matching ignores letter case.
//   ||host/rest           the host is host or one of its subdomains, and rest follows it
//   |scheme://host/rest   the address has this scheme and exactly this host, and rest follows it
//   |text                 the address starts with text
//   .host/rest            like ||, for the subdomains of host only
//   /expression/          a regular expression on the address
//   @@rule                an exception: an address that an exception matches goes direct
//   anything else         a text found anywhere in the address
// In rest and text "*" stands for any run of characters, "^" for a separator (a character other
// than a letter, a digit or one of _ - . %, or the end of the address) and a final "|" for the
// end of the address. In a host "*" stands for any run of host characters, and a host always
// matches whole labels: ||example.com matches www.example.com, not notexample.com or
// example.community.
//
// The rules are compiled once, when the file loads. A rule tied to a host is filed in one hash
// table under that host (for ||, . and |scheme://) or, for a host with "*", under the domain
// every matching host ends in (what follows the first "." after its last "*"). A call walks the
// labels of the host from the right and looks up each domain suffix, so its cost does not grow
// with the list. Only the rules tied to no host (expressions, texts, |text) are tried in turn,
// behind one search for the texts they need.

var proxy = "SOCKS5 127.0.0.1:__SOCKS5PORT__; SOCKS 127.0.0.1:__SOCKS5PORT__; DIRECT";

var rules = __RULES__;

var FindProxyForURL = (function (rules, proxy) {
    var HOST_RUN = /^[a-z0-9.\-_*]*/;
    var SCHEME = /^[a-z][a-z0-9+.\-]*:\/\//;
    var ANY_SCHEME = "^[a-z][a-z0-9+.\\-]*:\\/\\/(?:[^\\/?#@]*@)?";
    var ANY_SUBDOMAIN = "(?:[^\\/?#:@]*\\.)?";
    var HOST_END = "(?=[:\\/?#]|$)";

    // How a filed rule relates to the host suffix it is filed under.
    var DOMAIN = 0; // the suffix at any label boundary, the whole host included
    var SUBDOMAIN = 1; // a suffix shorter than the host
    var EXACT = 2; // the whole host, and the scheme must match

    // Filed rules, grouped by their host text, before the table is built.
    var groupOf = Object.create(null);
    var groupKeys = [];
    var groupRules = [];
    // The rules tried in turn.
    var scannedBlocks = [];
    var scannedExceptions = [];

    // A hash of a host text, built from its last character to its first, so that a call hashes
    // every suffix of its host in one pass over it.
    function hostHash(text) {
        var hash = 0;
        for (var i = text.length - 1; i >= 0; i--)
            hash = ((hash << 5) - hash + text.charCodeAt(i)) | 0;
        return hash;
    }

    function escapeRegExp(text) {
        return text.replace(/[.*+?^${}()|[\]\\\/]/g, "\\$&");
    }

    // An address pattern ("*", "^", a final "|") as the source of a regular expression.
    function patternSource(pattern) {
        var source = "";
        var end = pattern.length;
        var anchoredEnd = end > 0 && pattern.charAt(end - 1) === "|";
        if (anchoredEnd)
            end--;
        for (var i = 0; i < end; i++) {
            var c = pattern.charAt(i);
            if (c === "*")
                source += ".*";
            else if (c === "^")
                source += "(?:[^a-z0-9_.%\\-]|$)";
            else
                source += escapeRegExp(c);
        }
        return anchoredEnd ? source + "$" : source;
    }

    function isLiteral(pattern) {
        return pattern.indexOf("*") < 0 && pattern.indexOf("^") < 0 && pattern.indexOf("|") < 0;
    }

    function isPlainHost(host) {
        return host !== "" && host.indexOf("*") < 0;
    }

    // The longest run of letters and digits that every match of a pattern contains: a text
    // search for it rules out most addresses before the expression runs. "" when none is sure.
    function requiredText(pattern) {
        var best = "";
        var runs = pattern.split(/[^a-z0-9]+/);
        for (var i = 0; i < runs.length; i++) {
            if (runs[i].length > best.length)
                best = runs[i];
        }
        return best;
    }

    // The same for a regular expression, read conservatively: runs at the top level of an
    // expression without alternatives, less a last character that a quantifier governs.
    function requiredExpressionText(source) {
        if (source.indexOf("|") >= 0)
            return "";
        var best = "";
        var run = "";
        var depth = 0;
        var inClass = false;
        for (var i = 0; i <= source.length; i++) {
            var c = i < source.length ? source.charAt(i) : "";
            if (inClass) {
                if (c === "\\")
                    i++;
                else if (c === "]")
                    inClass = false;
                continue;
            }
            if (depth === 0 && /^[a-z0-9]$/.test(c)) {
                run += c;
                continue;
            }
            if (c === "?" || c === "*" || c === "+" || c === "{")
                run = run.substring(0, run.length - 1);
            if (run.length > best.length)
                best = run;
            run = "";
            if (c === "\\")
                i++;
            else if (c === "[")
                inClass = true;
            else if (c === "(")
                depth++;
            else if (c === ")")
                depth--;
        }
        return best;
    }

    // What must follow the host: nothing (null), a plain prefix (a text) or an expression.
    function tailMatcher(rest) {
        if (rest === "")
            return null;
        if (isLiteral(rest))
            return rest;
        return new RegExp("^" + patternSource(rest));
    }

    function tailMatches(matcher, tail) {
        if (matcher === null)
            return true;
        if (typeof matcher === "string")
            return tail.lastIndexOf(matcher, 0) === 0;
        return matcher.test(tail);
    }

    // Every filed rule has the same shape, which keeps the lookups in a call fast.
    function filedRule(key, exception, kind, scheme, tail, expression) {
        return {key: key, exception: exception, kind: kind, scheme: scheme, tail: tail, expression: expression};
    }

    function file(entry) {
        var group = groupOf[entry.key];
        if (group === undefined) {
            group = groupOf[entry.key] = groupKeys.length;
            groupKeys.push(entry.key);
            groupRules.push([]);
        }
        groupRules[group].push(entry);
    }

    // A rule tried in turn: a prefix of the address, or a text in it that an expression, when
    // there is one, must confirm.
    function scan(exception, prefix, text, expression) {
        (exception ? scannedExceptions : scannedBlocks).push({prefix: prefix, text: text, expression: expression});
    }

    // A host with "*" becomes an expression on the whole address. It is filed under the domain
    // that follows the first "." after its last "*", since every host it matches ends in that
    // domain; a host without one is tried in turn.
    function addWildcardHost(exception, prefix, host, rest) {
        var expression = new RegExp(prefix + escapeRegExp(host).replace(/\\\*/g, "[^\\/?#:@]*") + HOST_END
                                    + patternSource(rest));
        var after = host.substring(host.lastIndexOf("*") + 1);
        var dot = after.indexOf(".");
        if (dot >= 0 && dot + 1 < after.length)
            file(filedRule(after.substring(dot + 1), exception, SUBDOMAIN, "", null, expression));
        else
            scan(exception, null, requiredText(host + rest), expression);
    }

    // pattern: what follows "||", or the "." of a subdomain rule.
    function addDomainRule(exception, pattern, kind) {
        var host = HOST_RUN.exec(pattern)[0];
        var rest = pattern.substring(host.length);
        if (isPlainHost(host))
            file(filedRule(host, exception, kind, "", tailMatcher(rest), null));
        else
            addWildcardHost(exception, ANY_SCHEME + ANY_SUBDOMAIN, host, rest);
    }

    // pattern: what follows "|".
    function addStartRule(exception, pattern) {
        var scheme = SCHEME.exec(pattern);
        if (scheme === null) {
            if (isLiteral(pattern))
                scan(exception, pattern, "", null);
            else
                scan(exception, null, requiredText(pattern), new RegExp("^" + patternSource(pattern)));
            return;
        }
        var afterScheme = pattern.substring(scheme[0].length);
        var host = HOST_RUN.exec(afterScheme)[0];
        var rest = afterScheme.substring(host.length);
        if (isPlainHost(host))
            file(filedRule(host, exception, EXACT, scheme[0], tailMatcher(rest), null));
        else
            addWildcardHost(exception, "^" + escapeRegExp(scheme[0]) + "(?:[^\\/?#@]*@)?", host, rest);
    }

    function addRule(text) {
        var rule = text;
        var exception = rule.lastIndexOf("@@", 0) === 0;
        if (exception)
            rule = rule.substring(2);
        if (rule.length > 2 && rule.charAt(0) === "/" && rule.charAt(rule.length - 1) === "/") {
            var source = rule.substring(1, rule.length - 1);
            scan(exception, null, requiredExpressionText(source.toLowerCase()), new RegExp(source, "i"));
            return;
        }
        rule = rule.toLowerCase();
        if (rule.lastIndexOf("||", 0) === 0) {
            if (rule.length > 2)
                addDomainRule(exception, rule.substring(2), DOMAIN);
        } else if (rule.charAt(0) === "|") {
            if (rule.length > 1)
                addStartRule(exception, rule.substring(1));
        } else if (rule.charAt(0) === "." && isPlainHost(HOST_RUN.exec(rule.substring(1))[0])) {
            addDomainRule(exception, rule.substring(1), SUBDOMAIN);
        } else if (isLiteral(rule)) {
            if (rule !== "")
                scan(exception, null, rule, null);
        } else {
            scan(exception, null, requiredText(rule), new RegExp(patternSource(rule)));
        }
    }

    for (var i = 0; i < rules.length; i++) {
        // A rule the engine cannot compile (a broken expression) is left out, not fatal.
        try {
            addRule(rules[i]);
        } catch (e) {
        }
    }

    // The hash table: buckets of a power-of-two count hold the first group of their chain, and
    // each group its hash and the next group of the chain (-1 ends a chain).
    var mask = 15;
    while (mask < groupKeys.length * 2)
        mask = mask * 2 + 1;
    var buckets = [];
    for (i = 0; i <= mask; i++)
        buckets.push(-1);
    var groupHashes = [];
    var groupNext = [];
    for (i = 0; i < groupKeys.length; i++) {
        var hash = hostHash(groupKeys[i]);
        groupHashes.push(hash);
        groupNext.push(buckets[hash & mask]);
        buckets[hash & mask] = i;
    }

    // One expression that finds, in any letter case, a text that one of the scanned rules needs:
    // when an address holds none, none of them can match. None when some rule needs no text.
    function prefilter(list) {
        var needed = [];
        for (var i = 0; i < list.length; i++) {
            var text = list[i].prefix !== null ? list[i].prefix : list[i].text;
            if (text === "")
                return null;
            needed.push(escapeRegExp(text));
        }
        return needed.length === 0 ? /[^\s\S]/ : new RegExp(needed.join("|"), "i");
    }
    var blockPrefilter = prefilter(scannedBlocks);
    var exceptionPrefilter = prefilter(scannedExceptions);

    // The address after its host: the port, the path and the query.
    function addressTail(address, host) {
        var start = address.indexOf("://");
        if (start < 0)
            return "";
        start += 3;
        var end = start;
        var length = address.length;
        while (end < length) {
            var c = address.charCodeAt(end);
            if (c === 47 || c === 63 || c === 35) // "/", "?", "#"
                break;
            end++;
        }
        var at = address.indexOf("@", start);
        if (at >= 0 && at < end)
            start = address.lastIndexOf("@", end - 1) + 1;
        if (address.lastIndexOf(host, start) === start)
            return address.substring(start + host.length);
        // The host is written differently in the address (an IPv6 address in brackets).
        var close = address.charAt(start) === "[" ? address.indexOf("]", start) : -1;
        if (close >= 0 && close < end)
            return address.substring(close + 1);
        var colon = address.indexOf(":", start);
        return address.substring(colon >= 0 && colon < end ? colon : end);
    }

    function scannedMatch(list, address) {
        for (var i = 0; i < list.length; i++) {
            var entry = list[i];
            if (entry.prefix !== null) {
                if (address.lastIndexOf(entry.prefix, 0) === 0)
                    return true;
            } else if (address.indexOf(entry.text) >= 0
                       && (entry.expression === null || entry.expression.test(address))) {
                return true;
            }
        }
        return false;
    }

    // Checks the rules of one group against an address whose host ends in the group's host
    // text at start: 0 none matches, 1 a block matches, 2 an exception matches.
    function groupVerdict(rules, start, url, name) {
        var verdict = 0;
        var address = null;
        var tail = null;
        for (var j = 0; j < rules.length; j++) {
            var entry = rules[j];
            if (entry.kind === SUBDOMAIN ? start === 0 : entry.kind === EXACT && start !== 0)
                continue;
            if (address === null && (entry.kind === EXACT || entry.expression !== null || entry.tail !== null))
                address = url.toLowerCase();
            if (entry.kind === EXACT && address.lastIndexOf(entry.scheme, 0) !== 0)
                continue;
            if (entry.expression !== null) {
                if (!entry.expression.test(address))
                    continue;
            } else if (entry.tail !== null) {
                if (tail === null)
                    tail = addressTail(address, name);
                if (!tailMatches(entry.tail, tail))
                    continue;
            }
            if (entry.exception)
                return 2;
            verdict = 1;
        }
        return verdict;
    }

    return function (url, host) {
        var name = null;
        var blocked = false;

        // Every suffix of the host at a label boundary, from the shortest: c, b.c, a.b.c. The
        // hash folds letter case; the host is lowered only when a bucket holds a candidate.
        var hash = 0;
        for (var i = host.length - 1; i >= -1; i--) {
            var code = i >= 0 ? host.charCodeAt(i) : 46;
            if (code === 46) {
                for (var group = buckets[hash & mask]; group !== -1; group = groupNext[group]) {
                    if (groupHashes[group] !== hash)
                        continue;
                    if (name === null)
                        name = host.toLowerCase();
                    var key = groupKeys[group];
                    var start = i + 1;
                    if (key.length !== name.length - start || name.lastIndexOf(key) !== start)
                        continue;
                    var verdict = groupVerdict(groupRules[group], start, url, name);
                    if (verdict === 2)
                        return "DIRECT";
                    if (verdict === 1)
                        blocked = true;
                }
            } else if (code >= 65 && code <= 90) {
                code += 32;
            }
            hash = ((hash << 5) - hash + code) | 0;
        }

        var address = null;
        if (!blocked) {
            if (blockPrefilter !== null && !blockPrefilter.test(url))
                return "DIRECT";
            address = url.toLowerCase();
            if (!scannedMatch(scannedBlocks, address))
                return "DIRECT";
        }
        // Exceptions win over every block.
        if (exceptionPrefilter !== null && !exceptionPrefilter.test(url))
            return proxy;
        if (address === null)
            address = url.toLowerCase();
        return scannedMatch(scannedExceptions, address) ? "DIRECT" : proxy;
    };
})(rules, proxy);
