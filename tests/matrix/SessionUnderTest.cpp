/*
 * Builds one SupportSession over the Beast HTTP client and socket factory, with a fake screen,
 * fake prompts and fake texts. Each status and ending the session reports is recorded, statuses
 * with a timestamp. ensureQtApplication runs as qtReady_'s initializer, so a QCoreApplication
 * exists before the constructor body builds anything. The destructor ends the session if needed,
 * drops its own holds and waits for the network to be released. Query helpers read the recorded
 * statuses and the fake screen's handled frames.
 */
#include "matrix/SessionUnderTest.h"

#include <algorithm>

#include <QCoreApplication>

#include "support/WaitFor.h"

namespace ondrava::test {
bool ensureQtApplication() {
    // argc and argv are static because QCoreApplication keeps references to them for its whole
    // life; only the first call creates the instance.
    static int argc = 1;
    static char name[] = "matrix_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    return true;
}

SessionUnderTest::SessionUnderTest(const std::string& apiBase, Credential credential, Limits limits)
    : qtReady_(ensureQtApplication()) {
    auto fake = std::make_unique<FakeScreenSharePort>();
    // screen keeps a raw pointer to the fake before ownership moves into services, so tests can
    // inspect it through the session's copy.
    screen = fake.get();
    SupportSession::Services services;
    services.queue = queue;
    http = std::make_shared<BeastHttpClient>(network, queue, limits.http);
    services.http = http;
    services.makeSocket = makeBeastAgentSocketFactory(network, queue, limits.socket);
    services.screen = std::move(fake);
    services.prompts = std::make_shared<FakePromptAsker>();
    services.log = &log;
    services.texts = std::make_shared<FakePlatformTexts>();
    session = SupportSession::create(AgentConfig(apiBase), std::move(credential), std::move(services));
    session->onStatus = [this](Status status, const std::string& text) {
        statuses.push_back({status, text, Clock::now()});
    };
    session->onEnded = [this](const std::string& text) { endings.push_back(text); };
}

SessionUnderTest::~SessionUnderTest() {
    // end() is called only on a session that has not already ended.
    if (!session->ended()) session->end();
    session.reset();
    http.reset();
    // The sockets and the HTTP client hold the network thread until their connections have closed.
    until([&] { return network.use_count() == 1; }, std::chrono::seconds(15));
}

bool SessionUnderTest::until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
    return waitForQt(condition, timeout);
}

int SessionUnderTest::count(Status status) const {
    return static_cast<int>(
        std::count_if(statuses.begin(), statuses.end(), [status](const Reported& r) { return r.status == status; }));
}

std::vector<std::pair<SessionUnderTest::Status, std::string>> SessionUnderTest::statusTexts() const {
    std::vector<std::pair<Status, std::string>> out;
    for (const auto& r : statuses) out.emplace_back(r.status, r.text);
    return out;
}

std::vector<std::string> SessionUnderTest::handledTypes() const {
    std::vector<std::string> out;
    for (const auto& frame : screen->handled) out.push_back(frame.type);
    return out;
}

}  // namespace ondrava::test
