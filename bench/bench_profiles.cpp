#include "app/constants.h"
#include "bench_main.h"
#include "profiles/store/credential_store.h"
#include "profiles/store/saved_profiles.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>

#include <memory>
#include <vector>

// Loading and saving 1000 server profiles against the Secret Service of the test services
// (run it as scripts/with-services build/bench/bench/bench_profiles): a load reads every
// password, and a save of one changed profile asks the store about that one only. The counter
// "requests" is the store requests of one load or save.

namespace {

// The platform's store, counting the requests that reach it.
class CountingStore final : public CredentialStore
{
public:
    explicit CountingStore(int *requests)
        : store_(make_platform_credential_store(QString::fromUtf8(APP_NAME))), requests_(requests)
    { }

protected:
    Result read_entry(const QString &key, QDeadlineTimer deadline) override
    {
        ++*requests_;
        return store_->read(key, deadline);
    }
    Result write_entry(const QString &key, const QString &password,
                       QDeadlineTimer deadline) override
    {
        ++*requests_;
        return store_->write(key, password, deadline);
    }
    Result remove_entry(const QString &key, QDeadlineTimer deadline) override
    {
        ++*requests_;
        return store_->remove(key, deadline);
    }

private:
    std::unique_ptr<CredentialStore> store_;
    int *requests_;
};

// 1000 PostgreSQL profiles, each on a server of its own, with passwords of this run.
std::vector<ConnectionProfile> server_list(const QString &run)
{
    std::vector<ConnectionProfile> list;
    for (int i = 0; i < 1000; ++i) {
        ConnectionProfile profile;
        profile.set_text("type", QStringLiteral("PostgreSQL"));
        profile.set_text("name", QStringLiteral("Server %1").arg(i));
        profile.set_text("host", QStringLiteral("db-%1.%2.test").arg(i).arg(run));
        profile.set_integer("port", 5432);
        profile.set_text("database", QStringLiteral("shop"));
        profile.set_text("username", QStringLiteral("app"));
        profile.set_text("password", QStringLiteral("secret-%1-%2").arg(run).arg(i));
        list.push_back(profile);
    }
    return list;
}

// A home with the 1000 profiles saved. Their entries stay: the keyring is the run's own.
class SavedHome
{
public:
    SavedHome() : run_(QUuid::createUuid().toString(QUuid::Id128).left(8))
    {
        int ignored = 0;
        SavedProfiles seeding(std::make_unique<CountingStore>(&ignored), dir_.path());
        std::vector<ConnectionProfile> list;
        seeding.save(list, ProfileChange::add(server_list(run_)));
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QString run_;
};

bool keyring_ready(benchmark::State &state)
{
    if (!qEnvironmentVariableIsEmpty("QUARNVEIL_TEST_KEYRING"))
        return true;
    state.SkipWithError("no throwaway keyring: run it under scripts/with-services");
    return false;
}

} // namespace

static void BM_load_1000_server_profiles(benchmark::State &state)
{
    if (!keyring_ready(state))
        return;
    SavedHome home;
    int requests = 0;
    for (auto _ : state) {
        requests = 0;
        SavedProfiles saved(std::make_unique<CountingStore>(&requests), home.path());
        auto list = saved.load();
        benchmark::DoNotOptimize(list);
    }
    state.counters["requests"] = requests;
}
BENCHMARK(BM_load_1000_server_profiles)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_save_one_changed_of_1000(benchmark::State &state)
{
    if (!keyring_ready(state))
        return;
    SavedHome home;
    int requests = 0;
    SavedProfiles saved(std::make_unique<CountingStore>(&requests), home.path());
    auto list = saved.load();
    int n = 0;
    for (auto _ : state) {
        ConnectionProfile edited = list[500];
        edited.set_text("password", QStringLiteral("changed-%1").arg(++n));
        requests = 0;
        saved.save(list, ProfileChange::replace(list, 500, edited));
    }
    state.counters["requests"] = requests;
}
BENCHMARK(BM_save_one_changed_of_1000)->Unit(benchmark::kMillisecond)->Iterations(10);

QUARNVEIL_BENCHMARK_MAIN()
