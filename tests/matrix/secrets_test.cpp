// A whole run with known secrets: the agent tokens (read off the wire by the forwarder), the invite token and
// a support-code secret. The session joins by invite, loses its connection, has its token expire, answers a
// staff command, and a support code is made, claimed, answered and withdrawn. None of the secrets appears in
// any log line, on standard output or error, or in the settings file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <QSettings>
#include <QTemporaryDir>

#include "app/ui/RemoteCodeClient.h"
#include "e2e/DevServerProcess.h"
#include "matrix/LoopbackProxy.h"
#include "matrix/SessionUnderTest.h"

namespace ondrava::test {
namespace {

using namespace std::chrono_literals;

// Sends this process's standard output and error to a file while it lives.
class CapturedOutput {
public:
    // Flushing first sends anything already buffered to the old streams and not into the file.
    // Both descriptors 1 and 2 point at the file after `dup2`, so the file's own descriptor can be
    // closed.
    explicit CapturedOutput(const std::string& path) : path_(path) {
        std::fflush(stdout);
        std::fflush(stderr);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        savedOut_ = ::dup(1);
        savedErr_ = ::dup(2);
        ::dup2(file, 1);
        ::dup2(file, 2);
        ::close(file);
    }
    // Also restores the streams when an `ASSERT` leaves the test early.
    ~CapturedOutput() { restore(); }

    // Restores the streams and returns what was written meanwhile.
    std::string restore() {
        // Restoring happens only once. A second call, such as the destructor after an explicit
        // `restore()`, just reads the file again.
        if (savedOut_ >= 0) {
            std::fflush(stdout);
            std::fflush(stderr);
            ::dup2(savedOut_, 1);
            ::dup2(savedErr_, 2);
            ::close(savedOut_);
            ::close(savedErr_);
            savedOut_ = savedErr_ = -1;
        }
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string path_;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

// Joins the contents of each regular file, at any depth, with no separator between them. Only a
// search for a whole value makes sense on the result.
std::string everyFileUnder(const std::filesystem::path& root) {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

// A plain substring search, so it finds the first `name=` anywhere in the text. With "GET
// /ws?token=ab&x=1 HTTP/1.1", `token` gives "ab", since the value stops at `&` or a space, or at
// the end of the text if neither comes. It returns "" when the name is absent.
std::string queryValue(const std::string& text, const std::string& name) {
    const auto at = text.find(name + "=");
    if (at == std::string::npos) return "";
    const auto from = at + name.size() + 1;
    return text.substr(from, text.find_first_of("& ", from) - from);
}

// The settings directory is moved into a temporary directory, both through `XDG_CONFIG_HOME` and
// through `QSettings`, so the files the agent writes can be read back whole afterwards.
TEST(Secrets, NoTokenInviteTokenOrCodeSecretLeavesTheProcess) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    setenv("XDG_CONFIG_HOME", home.path().toStdString().c_str(), 1);
    ensureQtApplication();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());

    DevServerProcess server;
    ASSERT_TRUE(server.running());
    LoopbackProxy proxy(server.port());
    const auto created = server.post("/control/sessions");
    ASSERT_EQ(created.status, 200);
    const std::string inviteLink = created.body->string("inviteLink").value_or("");
    const std::string inviteToken = created.body->string("inviteToken").value_or("");
    ASSERT_FALSE(inviteToken.empty());
    const auto invite = Credential::invite(inviteLink);
    ASSERT_TRUE(invite);

    // The code secret is added once it is issued. The agent tokens are added only after the run,
    // from the request lines the forwarder saw.
    std::set<std::string> secrets{inviteToken};
    std::string output;
    std::string logLines;
    {
        // Capture starts before the agent exists. The agent's scope closes before `restore()`, so
        // whatever it prints while being torn down is captured too.
        CapturedOutput captured(home.filePath("output.txt").toStdString());
        {
            SessionUnderTest agent(proxy.apiBase(), *invite);
            agent.start();
            ASSERT_TRUE(agent.connectedTimes(1));
            const auto agentId = [&] {
                const auto agents = server.get("/control/agents").body->array("agents");
                // Takes the first listed agent, or 0 if the list is empty.
                return agents && !agents->empty() ? (*agents)[0].asObject()->integer("agentId").value_or(0) : 0;
            }();
            const std::string base = "/control/agents/" + std::to_string(agentId);
            // The drop forces the second connection. Expiry with `disconnect` forces a third,
            // which must carry a newly issued token.
            ASSERT_EQ(server.post(base + "/drop").status, 200);
            ASSERT_TRUE(agent.connectedTimes(2, 20s));
            ASSERT_EQ(server.post(base + "/expire", R"({"disconnect":true})").status, 200);
            ASSERT_TRUE(agent.connectedTimes(3, 20s));
            ASSERT_EQ(server.post(base + "/send", R"({"message":{"type":"command","commandId":1,"command":"x"}})").status,
                      200);

            const RemoteCodeClient client(AgentConfig(proxy.apiBase()), agent.http, "Linux");
            std::optional<std::variant<RemoteCodeClient::Code, RemoteCodeClient::Failure>> code;
            // Each step waits for its callback's result before the next: create, claim on the
            // server, allow, withdraw, then read the state.
            client.create([&](auto result) { code = std::move(result); });
            ASSERT_TRUE(agent.until([&] { return code.has_value(); }));
            ASSERT_TRUE(std::holds_alternative<RemoteCodeClient::Code>(*code));
            const auto issued = std::get<RemoteCodeClient::Code>(*code);
            secrets.insert(issued.secret);
            ASSERT_EQ(server.post("/control/codes/claim", R"({"code":")" + issued.display + R"("})").status, 200);
            std::optional<std::variant<std::string, RemoteCodeClient::Failure>> answered;
            client.answerAllow(issued, [&](auto result) { answered = std::move(result); });
            ASSERT_TRUE(agent.until([&] { return answered.has_value(); }));
            client.cancel(issued);
            std::optional<std::optional<RemoteCodeClient::State>> state;
            client.state(issued, [&](auto result) { state = std::move(result); });
            ASSERT_TRUE(agent.until([&] { return state.has_value(); }));

            agent.session->end();
            // The log is read before `agent` leaves scope.
            logLines = agent.log.allLines();
        }
        output = captured.restore();
    }
    for (const auto& line : proxy.firstLines()) {
        if (const auto token = queryValue(line, "token"); !token.empty()) secrets.insert(token);
    }
    // Four is the least: the invite token, the code secret and two agent tokens.
    ASSERT_GE(secrets.size(), 4U) << "two agent tokens (a new one after the first expired), the invite token and "
                                     "the code secret";

    const std::string settings = everyFileUnder(home.path().toStdString() + "/Quellin");
    ASSERT_NE(settings.find("deviceInstallationId"), std::string::npos) << "no settings file was written";
    // Without this check, an empty log would pass every search below.
    ASSERT_NE(logLines.find("Mất kết nối"), std::string::npos) << "the run did not log what it should";
    for (const auto& secret : secrets) {
        // Names the failing value in each expectation message.
        SCOPED_TRACE(secret);
        EXPECT_EQ(logLines.find(secret), std::string::npos) << "log";
        EXPECT_EQ(output.find(secret), std::string::npos) << "standard output or error";
        EXPECT_EQ(settings.find(secret), std::string::npos) << "settings";
    }
    std::printf("[matrix] secrets: %zu known values, %zu log bytes, %zu output bytes, %zu settings bytes: 0 hits\n",
                secrets.size(), logLines.size(), output.size(), settings.size());
    // Keeps later tests in this process from inheriting the temporary settings directory.
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace ondrava::test
