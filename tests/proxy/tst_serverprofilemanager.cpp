/*
 * Checks how a ServerProfileManager loads profiles from the user defaults, works out which one is
 * active, and saves the result back together with the local config file. storedProfile() builds
 * raw dictionaries for the loading tests, validProfile() builds live objects for the saving tests,
 * and readConfig() reads what a save left on disk. This state outlives a single store, so init()
 * sets up a new TestHome before a test and cleanup() drops it afterwards. A store loads while it
 * is constructed, so stored values must be in place before that; writing waits for saveProfiles().
 */
#include "proxy/LaunchAgentUtils.h"
#include "proxy/ProxyDefaults.h"
#include "proxy/ServerProfileManager.h"
#include "platform/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Holds only five keys, yet it loads as it stands. The loading rows break one key at a time to see
// which damage makes an entry unusable. The password contains the id, so it differs between
// entries.
QVariantMap storedProfile(const QString& id, const QString& host = QStringLiteral("example.com"))
{
    return {{ProfileKeys::Id, id},
            {ProfileKeys::ServerHost, host},
            {ProfileKeys::ServerPort, 8388},
            {ProfileKeys::Method, QStringLiteral("chacha20-ietf-poly1305")},
            {ProfileKeys::Password, QStringLiteral("secret-%1").arg(id)}};
}

// Sets just the host and the password and leaves the rest at the defaults of ServerProfile. An
// empty password makes the profile invalid for storing, and the saving tests rely on that.
ServerProfilePtr validProfile(const QString& id, const QString& password = QStringLiteral("pw"))
{
    auto profile = std::make_shared<ServerProfile>(id);
    profile->serverHost = QStringLiteral("example.com");
    profile->password = password;
    return profile;
}

// A missing or unreadable file gives an empty object, so a lookup yields an empty string and the
// comparison in the test fails with a clear message.
QJsonObject readConfig()
{
    QFile file(LaunchAgents::ssLocalConfigPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

// Apart from the identity check, the tests construct their own stores, so a list or id set in one
// of them is not carried into the next through shared().
class TestServerProfileManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so rows do not
    // see each other's stored values.
    void init()
    {
        m_home = std::make_unique<TestHome>();
        registerProxyDefaults();
    }
    void cleanup() { m_home.reset(); }

    void theSharedStoreIsOneInstance() { QCOMPARE(&ServerProfileManager::shared(), &ServerProfileManager::shared()); }

    // An invalid QVariant stands for "nothing stored" in the two input columns and for "no active
    // id" in the last one. A stored id is replaced only when profiles were loaded and none of them
    // has it: with A and B loaded, "Z" becomes "A", while "gone" survives when there is no list.
    void loadingResolvesTheActiveId_data()
    {
        QTest::addColumn<QVariant>("storedList");
        QTest::addColumn<QVariant>("storedId");
        QTest::addColumn<QStringList>("loadedUuids");
        QTest::addColumn<QVariant>("activeId");

        const QVariantList two{storedProfile(QStringLiteral("A")), storedProfile(QStringLiteral("B"))};
        QTest::newRow("no list keeps the stored id")
            << QVariant() << QVariant(QStringLiteral("gone")) << QStringList() << QVariant(QStringLiteral("gone"));
        QTest::newRow("no list, no id") << QVariant() << QVariant() << QStringList() << QVariant();
        QTest::newRow("id names the second") << QVariant(two) << QVariant(QStringLiteral("B"))
                                             << QStringList{QStringLiteral("A"), QStringLiteral("B")}
                                             << QVariant(QStringLiteral("B"));
        QTest::newRow("id names none") << QVariant(two) << QVariant(QStringLiteral("Z"))
                                       << QStringList{QStringLiteral("A"), QStringLiteral("B")}
                                       << QVariant(QStringLiteral("A"));
        QTest::newRow("no id stored") << QVariant(two) << QVariant()
                                      << QStringList{QStringLiteral("A"), QStringLiteral("B")}
                                      << QVariant(QStringLiteral("A"));
        QTest::newRow("list is not a list") << QVariant(QStringLiteral("oops")) << QVariant(QStringLiteral("A"))
                                            << QStringList() << QVariant(QStringLiteral("A"));
        // Entries that are not dictionaries, or lack a required key, are left out; the rest load.
        QVariantMap noPassword = storedProfile(QStringLiteral("C"));
        noPassword.remove(ProfileKeys::Password);
        QVariantMap textPort = storedProfile(QStringLiteral("D"));
        textPort.insert(ProfileKeys::ServerPort, QStringLiteral("8388"));
        // Of the seven entries only B and E load: C lacks its password and D has its port as text.
        // The stored id "C" names a skipped entry, so the first loaded profile, B, becomes active.
        QTest::newRow("damaged entries are skipped")
            << QVariant(QVariantList{QStringLiteral("text"), 42, noPassword, storedProfile(QStringLiteral("B")),
                                     textPort, QVariantList{}, storedProfile(QStringLiteral("E"))})
            << QVariant(QStringLiteral("C")) << QStringList{QStringLiteral("B"), QStringLiteral("E")}
            << QVariant(QStringLiteral("B"));
        // A wrong type in the id does not cost the entry, unlike one in the port. The new uuid
        // cannot be known beforehand, so "*" tells the test to check its form instead.
        QVariantMap numberId = storedProfile(QStringLiteral("F"));
        numberId.insert(ProfileKeys::Id, 7);
        QTest::newRow("an id that is no text gives a new uuid")
            << QVariant(QVariantList{numberId}) << QVariant() << QStringList{QStringLiteral("*")}
            << QVariant(QStringLiteral("*"));
    }

    void loadingResolvesTheActiveId()
    {
        QFETCH(QVariant, storedList);
        QFETCH(QVariant, storedId);
        QFETCH(QStringList, loadedUuids);
        QFETCH(QVariant, activeId);
        UserDefaults::standard().setObject(storedList, ProxyKeys::ServerProfiles);
        UserDefaults::standard().setObject(storedId, ProxyKeys::ActiveServerProfileId);

        // The constructor reads the defaults, so both values must have been set by now.
        const ServerProfileManager store;
        QStringList uuids;
        for (const ServerProfilePtr& profile : store.profiles)
            uuids << profile->uuid;
        if (loadedUuids == QStringList{QStringLiteral("*")}) {
            QCOMPARE(uuids.size(), 1);
            // 36 is the length of a uuid without braces: 32 hex digits and 4 hyphens.
            QCOMPARE(uuids.first().size(), 36);
            QCOMPARE(store.activeProfileId, uuids.first());
            return;
        }
        QCOMPARE(uuids, loadedUuids);
        // A failed QCOMPARE leaves the function, so the optional is dereferenced below only when
        // it holds an id.
        QCOMPARE(store.activeProfileId.has_value(), activeId.isValid());
        if (activeId.isValid())
            QCOMPARE(*store.activeProfileId, activeId.toString());
        // Loading changes the id in memory only.
        QCOMPARE(UserDefaults::standard().objectForKey(ProxyKeys::ActiveServerProfileId), storedId);
    }

    void activeProfileFollowsTheEffectiveId()
    {
        ServerProfileManager store;
        QVERIFY(!store.activeProfile());
        QCOMPARE(store.effectiveActiveProfileId(), QString());

        // Two profiles with one uuid: the first in list order is the active one.
        const ServerProfilePtr first = validProfile(QStringLiteral("SAME"));
        const ServerProfilePtr second = validProfile(QStringLiteral("SAME"));
        const ServerProfilePtr other = validProfile(QStringLiteral("OTHER"));
        // The unrelated profile goes first so that a match by uuid and the fallback to the head of
        // the list give different results.
        store.profiles = {other, first, second};
        store.activeProfileId = QStringLiteral("SAME");
        QCOMPARE(store.activeProfile(), first);

        // An id that matches nothing and no id at all both fall back to the first profile.
        store.activeProfileId = QStringLiteral("NOBODY");
        QCOMPARE(store.activeProfile(), other);
        store.activeProfileId.reset();
        QCOMPARE(store.activeProfile(), other);
    }

    // Saving an empty list stores an empty list rather than removing the key, but it does remove
    // the active id and the config file. In memory the id becomes an empty string, not an unset
    // optional.
    void savingWithNoProfiles()
    {
        UserDefaults::standard().setString(QStringLiteral("OLD"), ProxyKeys::ActiveServerProfileId);
        ServerProfileManager store;
        // Puts a config file in place first; without it the later check that the file is gone
        // would prove nothing.
        QVERIFY(saveSSLocalConfig(QVariantMap{{QStringLiteral("server"), QStringLiteral("left over")}}));
        QVERIFY(QFile::exists(LaunchAgents::ssLocalConfigPath()));

        store.saveProfiles();
        QCOMPARE(UserDefaults::standard().arrayForKey(ProxyKeys::ServerProfiles), QVariantList());
        QVERIFY(!UserDefaults::standard().hasUserValue(ProxyKeys::ActiveServerProfileId));
        QVERIFY(!QFile::exists(LaunchAgents::ssLocalConfigPath()));
        QCOMPARE(store.activeProfileId, QString());
    }

    // Validity decides what is stored, not what is active: the active profile is resolved against
    // the list in memory.
    void anInvalidProfileIsNotStoredYetStaysActive()
    {
        ServerProfileManager store;
        store.profiles = {validProfile(QStringLiteral("EMPTY-PW"), QString())};
        store.saveProfiles();
        QCOMPARE(UserDefaults::standard().arrayForKey(ProxyKeys::ServerProfiles), QVariantList());
        QCOMPARE(UserDefaults::standard().stringForKey(ProxyKeys::ActiveServerProfileId), QStringLiteral("EMPTY-PW"));
        // The config file is written from the active profile even though the stored list came out
        // empty.
        QCOMPARE(readConfig().value(QStringLiteral("server")).toString(), QStringLiteral("example.com"));
        QCOMPARE(store.profiles.size(), 1);
    }

    void replacingTheListStoresTheNewProfile()
    {
        ServerProfileManager store;
        store.activeProfileId = QStringLiteral("OLD");
        const ServerProfilePtr replacement = validProfile(QStringLiteral("NEW"), QStringLiteral("new-pw"));
        store.profiles = {replacement};
        store.saveProfiles();
        QCOMPARE(UserDefaults::standard().stringForKey(ProxyKeys::ActiveServerProfileId), QStringLiteral("NEW"));
        // activeProfile() found one, so the stale id in memory is left as it was.
        QCOMPARE(store.activeProfileId, QStringLiteral("OLD"));
        QCOMPARE(readConfig().value(QStringLiteral("password")).toString(), QStringLiteral("new-pw"));

        // A second store reads back what the first one saved, so this covers the whole way through
        // the defaults. Comparing the dictionaries takes in the fields the test did not set.
        const ServerProfileManager reloaded;
        QCOMPARE(reloaded.profiles.size(), 1);
        QCOMPARE(reloaded.profiles.first()->dictionaryRepresentation(), replacement->dictionaryRepresentation());
        QCOMPARE(reloaded.activeProfileId, QStringLiteral("NEW"));
    }

    void onlyValidProfilesAreStoredInOrder()
    {
        ServerProfileManager store;
        store.profiles = {validProfile(QStringLiteral("1")), validProfile(QStringLiteral("2"), QString()),
                          validProfile(QStringLiteral("3"))};
        store.activeProfileId = QStringLiteral("3");
        store.saveProfiles();
        const std::optional<QVariantList> stored = UserDefaults::standard().arrayForKey(ProxyKeys::ServerProfiles);
        QVERIFY(stored);
        // Profile "2" has an empty password and drops out; "1" and "3" close up and keep their
        // order.
        QCOMPARE(stored->size(), 2);
        QCOMPARE(stored->at(0).toMap().value(ProfileKeys::Id).toString(), QStringLiteral("1"));
        QCOMPARE(stored->at(1).toMap().value(ProfileKeys::Id).toString(), QStringLiteral("3"));
        // The test set only the id, host and password, so 11 keys show that fields left at their
        // defaults are written too.
        QCOMPARE(stored->at(1).toMap().size(), 11);
        QCOMPARE(UserDefaults::standard().stringForKey(ProxyKeys::ActiveServerProfileId), QStringLiteral("3"));
    }

private:
    std::unique_ptr<TestHome> m_home;
};

QTEST_GUILESS_MAIN(TestServerProfileManager)
#include "tst_serverprofilemanager.moc"
