/*
 * Times GeneratePACFile() under two sets of user rules. main() first points the process at a
 * temporary home and registers the proxy defaults, then hands over to the benchmark library. Both
 * benchmarks go through generate(), which writes the given rules before its timed loop, so only
 * the rebuilding is measured.
 */
#include "platform/UserDefaults.h"
#include "proxy/PACUtils.h"
#include "proxy/ProxyDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

// GeneratePACFile() on the real GFW list of the bundle, in a temporary home. Every run rebuilds
// gfwlist.js and rewrites both ACL files, as the client does after each download.

namespace {

bool writeUserRules(const QByteArray& rules)
{
    // Truncation drops the rules of an earlier benchmark, and the file is closed on return, so the
    // rules are on disk before timing starts.
    QFile file(userRuleFilePath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(rules) == rules.size();
}

void generate(benchmark::State& state, const QByteArray& userRules)
{
    if (!GeneratePACFile() || !writeUserRules(userRules)) {
        state.SkipWithError("cannot set up the rules folder");
        return;
    }
    for (auto _ : state) {
        if (!GeneratePACFile()) {
            // SkipWithError() does not leave the loop by itself, hence the return.
            state.SkipWithError("GeneratePACFile failed");
            return;
        }
    }
}

void BM_GeneratePACFile_SampleUserRules(benchmark::State& state)
{
    QFile sample(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/orvelpath/user-rule.txt"));
    generate(state, sample.open(QIODevice::ReadOnly) ? sample.readAll() : QByteArray());
}

void BM_GeneratePACFile_TwentyUserRules(benchmark::State& state)
{
    // Ten passes add two rules each: the first gives "||proxied-0.example" and
    // "@@||direct-0.example".
    QByteArray rules;
    for (int i = 0; i < 10; ++i)
        rules += "||proxied-" + QByteArray::number(i) + ".example\n@@||direct-" + QByteArray::number(i) + ".example\n";
    generate(state, rules);
}

} // namespace

BENCHMARK(BM_GeneratePACFile_SampleUserRules)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GeneratePACFile_TwentyUserRules)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot make a temporary home\n");
        return 1;
    }
    // The environment is set before the defaults are reset and registered, so neither step works
    // from the real home.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
    UserDefaults::resetStandard(UserDefaults::defaultFolder());
    registerProxyDefaults();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
