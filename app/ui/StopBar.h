// The small dark bar at the top of the shared display that says who is viewing or controlling and carries
// the "Dừng" button. Main thread only; owned by the screen share coordinator, it owns its panel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <QString>

#include "app/screen/Display.h"
#include "app/windowing/DesktopWindowing.h"

class QPushButton;
class QScreen;
class QWidget;

namespace ondrava {

class ElidingLabel;

class StopBar {
public:
    // The Qt screen that shows a system display id, or null (screenFor in production).
    using ScreenLookup = std::function<QScreen*(std::uint32_t displayId)>;

    StopBar(ScreenLookup screenFor, std::shared_ptr<DesktopWindowing> desktop);
    ~StopBar();
    StopBar(const StopBar&) = delete;
    StopBar& operator=(const StopBar&) = delete;

    // Runs when the customer presses "Dừng"; the bar stays until its owner hides it.
    std::function<void()> onStop;

    // Shows the bar centred 8 points below the top of the display's available area, with the text and then
    // the wording after a dot; a display no screen shows leaves the bar where it was. The text (a name from
    // outside) is cut to fit, the wording (ours) never, so the bar always says what is going on.
    void show(const Display& display, const std::string& text, std::string_view wording = {});
    // Changes the text and the wording only.
    void setText(const std::string& text, std::string_view wording = {});
    void hide();
    void stopPressed();

    // Null until the first show.
    QWidget* panel() const { return panel_.get(); }
    // The label's whole text, before any ellipsis.
    QString text() const;
    QPushButton* button() const { return button_; }

private:
    std::unique_ptr<QWidget> make();

    ScreenLookup screenFor_;
    std::shared_ptr<DesktopWindowing> desktop_;
    std::unique_ptr<QWidget> panel_;
    std::unique_ptr<ElidingLabel> ownedLabel_;  // until the panel exists and takes it as its child
    ElidingLabel* label_;
    QPushButton* button_ = nullptr;  // child of panel_
};

}  // namespace ondrava
