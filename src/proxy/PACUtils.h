#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Rule lists, the PAC file of the automatic mode and the ACL files of ss-local, kept in the
// rules folder ~/.Orvelpath/. Every function here runs on the main thread; the download
// completions arrive there too.

// The rules folder, with a trailing "/".
QString rulesFolderPath();

// The files of the rules folder.
QString gfwlistTextPath(); // "gfwlist.txt": base64 of the GFW list
QString userRuleFilePath(); // "user-rule.txt": the user's own rules
QString gfwlistJSPath(); // "gfwlist.js": the generated PAC file of the automatic mode
QString whitelistPACPath(); // "whitelist.pac": the PAC file of the white-list mode
QString chnACLPath(); // "chn.acl"
QString gfwlistACLPath(); // "gfwlist.acl"
QString backchnACLPath(); // "backchn.acl"

// The result of one rule download: a failure (no answer from the host, or an answer whose status
// is not a success), or a success with the body as text, which may be absent.
struct RuleDownloadReply {
    bool succeeded = false;
    std::optional<QString> text;
};
using RuleDownloadCompletion = std::function<void(const RuleDownloadReply& reply, const QString& address)>;

// Each starts its download(s) and returns at once; the completions regenerate the PAC file.
void UpdatePACFromGFWList();
void UpdatePACFromWhiteList();
void DownloadACLFiles();

// GETs the address held by the settings key; the completion gets the reply and the address.
void DownloadRuleFile(const QString& settingsKey, RuleDownloadCompletion completion);

// Writes a downloaded ACL text to the given file and regenerates the PAC file; anything else
// (a failure, no text, a failed write) ends quietly.
void SaveDownloadedACL(const RuleDownloadReply& reply, const QString& path);

// How many rule downloads have not completed yet.
int RuleDownloadsInFlight();

// Builds "gfwlist.js" from the GFW list and the user rules, copying the bundle defaults of missing
// rule files first, and adds the user rules to the ACL files. True when "gfwlist.js" was written.
bool GeneratePACFile();

// Rebuilds "gfwlist.js" when the SOCKS5 port changed since the last build, or the rules folder
// or both ACL defaults are missing.
void RegeneratePACIfNeeded();

// Adds the "@@" user rules to chn.acl and the "||" user rules to gfwlist.acl, each once.
void MergeUserRulesIntoACL(const QStringList& userRules);

// Converts one user rule to an ACL line and appends it to the matching text when that text does
// not hold it yet: "@@" rules go to chnACL, "||" rules to gfwlistACL, the rest nowhere.
void AppendUserRuleToACL(const QString& rule, QString& chnACL, QString& gfwlistACL);
