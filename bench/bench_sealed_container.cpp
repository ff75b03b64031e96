// Sealing and opening a stored auth record of about 2 KB, as every keychain save and load does.
// Both are dominated by the two key derivations of 10000 PBKDF2 rounds each.

#include "service/Models.h"
#include "service/SealedContainer.h"

#include <benchmark/benchmark.h>

namespace {

const QString kPassword = QStringLiteral("BenchPassword00000000000");

// Appends connections until the encoded record reaches 2048 bytes, so the result overshoots by
// less than one connection. The JSON is encoded again for every check, which costs nothing in the
// results because callers build the record outside their timed loops.
Auth authOfAbout2KB()
{
    Auth auth;
    auth.token = QString(300, u't');
    auth.token_expires = 1700003600;
    auth.refresh_expires = 1702592000;
    auth.user.username = QStringLiteral("ann@orvelpath.example");
    auth.user.public_id = QStringLiteral("u-4711");
    auth.user.referral_link = QStringLiteral("/r/ann");
    auth.user.subscribe_link = QStringLiteral("/s/ann");
    while (auth.toJson().size() < 2048) {
        Connection connection;
        // The number comes from the current list size plus one: the first connection is "Tokyo 1"
        // on jp1, the second "Tokyo 2" on jp2.
        connection.name = QStringLiteral("Tokyo %1").arg(auth.user.connections.size() + 1);
        connection.server = QStringLiteral("jp%1.orvelpath.example").arg(auth.user.connections.size() + 1);
        connection.country = QStringLiteral("Japan");
        connection.city = QStringLiteral("Tokyo");
        connection.method = QStringLiteral("aes-256-cfb");
        connection.ss_protocol = QStringLiteral("auth_aes128_md5");
        connection.obfs = QStringLiteral("tls1.2_ticket_auth");
        connection.port = 8388;
        connection.password = QStringLiteral("server-password");
        connection.node_type = QStringLiteral("vip");
        auth.user.connections.append(connection);
    }
    return auth;
}

void sealAndOpenAuth(benchmark::State& state)
{
    const Auth auth = authOfAbout2KB();
    for (auto _ : state) {
        // toJson() is called inside the loop, so encoding the record counts towards the time, as
        // decoding it does below.
        const Result<QByteArray, ContainerError> sealed = sealContainer(auth.toJson(), kPassword);
        const Result<QByteArray, ContainerError> opened = openContainer(sealed.value(), kPassword);
        const Result<Auth, ModelError> decoded = Auth::fromJson(opened.value());
        // Uses the outcome, so that the compiler cannot drop the work as having no effect.
        benchmark::DoNotOptimize(decoded.ok());
    }
    state.counters["json_bytes"] = double(auth.toJson().size());
}

void sealAuth(benchmark::State& state)
{
    // Encoded once before the loop, which leaves sealing alone in the measurement.
    const QByteArray json = authOfAbout2KB().toJson();
    for (auto _ : state)
        benchmark::DoNotOptimize(sealContainer(json, kPassword).ok());
}

void openAuth(benchmark::State& state)
{
    // One container is sealed beforehand and opened again in every iteration, so sealing stays out
    // of the time.
    const QByteArray sealed = sealContainer(authOfAbout2KB().toJson(), kPassword).value();
    for (auto _ : state)
        benchmark::DoNotOptimize(openContainer(sealed, kPassword).ok());
}

} // namespace

// Nine repetitions give a spread as well as an average; only the aggregates are printed.
BENCHMARK(sealAndOpenAuth)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(sealAuth)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(openAuth)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
