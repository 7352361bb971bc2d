// Control through the portals' permissions: a desktop without the RemoteDesktop portal answers at once that
// control is not possible here and says so once; where the portal is there, the customer is told what is
// coming before its dialog opens, and only then.
#include <QDBusConnection>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/base/QtMainQueue.h"
#include "platform/portal/PortalPermissions.h"
#include "portal/FakePortalBus.h"
#include "support/WaitFor.h"

namespace ondrava {
namespace {

using test::FakePortalBus;
using test::waitForQt;

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(PortalPermissionsTest, WithoutTheRemoteDesktopPortalControlIsUnavailableAndSaidOnce) {
    // A bus nobody answers on: no portal of any kind.
    const QDBusConnection nowhere =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/ondrava-bus"), QStringLiteral("nowhere"));
    AgentLog log;
    int dialogs = 0;
    auto permissions = PortalPermissions::create(std::make_shared<QtMainQueue>(), nowhere, {}, &log);
    permissions->setControl({std::make_shared<PortalSessionInput>(), [](auto) {}, [&dialogs] { ++dialogs; }});
    for (int i = 0; i < 2; ++i) {
        std::optional<ControlRights> rights;
        permissions->requestControl([&rights](ControlRights r) { rights = r; });
        EXPECT_EQ(rights, ControlRights::unavailable) << "answered within the call";
    }
    EXPECT_EQ(count(log.allLines(), "[điều khiển] Hệ thống không có dịch vụ điều khiển từ xa (xdg-desktop-portal) — "
                                    "nhân viên không điều khiển được máy này."),
              1);
    EXPECT_EQ(dialogs, 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

TEST(PortalPermissionsTest, TheCustomerIsToldBeforeEachDialogAndACancelDeclines) {
    auto& portal = FakePortalBus::shared();
    portal.setStartAnswer(QStringLiteral("cancel"));
    AgentLog log;
    int dialogs = 0;
    auto permissions = PortalPermissions::create(std::make_shared<QtMainQueue>(), portal.connection(), {}, &log);
    permissions->setControl({std::make_shared<PortalSessionInput>(), [](auto) {}, [&dialogs] { ++dialogs; }});
    for (int i = 1; i <= 2; ++i) {
        std::optional<ControlRights> rights;
        permissions->requestControl([&rights](ControlRights r) { rights = r; });
        EXPECT_EQ(dialogs, i) << "told before the dialog opens";
        ASSERT_TRUE(waitForQt([&rights] { return rights.has_value(); })) << "no answer";
        EXPECT_EQ(*rights, ControlRights::declined);
    }
    EXPECT_EQ(log.allLines(), "") << "the customer's own Cancel needs no words from the system";
    portal.setStartAnswer(QStringLiteral("share"));
}

}  // namespace
}  // namespace ondrava
