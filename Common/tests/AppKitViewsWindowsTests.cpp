// Views, windows, the quit confirmation, appearance and Liquid Glass, the toolbar item and the conditional
// view modifier.
#include <gtest/gtest.h>

#include <variant>

#include "Common/AppKit/Appearance.h"
#include "Common/AppKit/QuitAlert.h"
#include "Common/AppKit/SwiftUIHelpers.h"
#include "Common/AppKit/ViewHelpers.h"
#include "Common/AppKit/WindowHelpers.h"
#include "Platform/appkit/Alert.h"
#include "Platform/appkit/Application.h"
#include "Platform/appkit/Controls.h"
#include "Platform/foundation/notifications/NotificationCenter.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/tests/PlatformTestSupport.h"

using namespace platform;

namespace {

using Attribute = NSLayoutAttribute;

struct Tie {
    const NSView* first;
    Attribute firstAttribute;
    const NSView* second;
    Attribute secondAttribute;
    double constant;
    bool operator==(const Tie&) const = default;
};

Tie tieOf(const NSLayoutConstraint& constraint) {
    return Tie{constraint.firstItem.lock().get(), constraint.firstAttribute,
               constraint.secondItem.lock().get(), constraint.secondAttribute.value_or(Attribute::width),
               constraint.constant};
}

std::vector<Tie> tiesOf(const Constraints& constraints) {
    std::vector<Tie> ties;
    for (const auto& constraint : constraints) ties.push_back(tieOf(*constraint));
    return ties;
}

TEST(ViewHelpers, AddSubviewTiesByModeAndAnswersTheConstraints) {
    const auto view = std::make_shared<NSView>(CGRectMake(0, 0, 200, 100));
    const auto centred = std::make_shared<NSView>();
    const auto filling = std::make_shared<NSView>();
    const auto promised = std::make_shared<NSView>();

    const auto centre = addSubview(*view, centred, ConstraintMode::center);
    EXPECT_EQ(tiesOf(centre),
              (std::vector<Tie>{{centred.get(), Attribute::centerX, view.get(), Attribute::centerX, 0},
                                {centred.get(), Attribute::centerY, view.get(), Attribute::centerY, 0}}));
    const auto fill = addSubview(*view, filling, ConstraintMode::fill);
    EXPECT_EQ(tiesOf(fill),
              (std::vector<Tie>{{filling.get(), Attribute::top, view.get(), Attribute::top, 0},
                                {filling.get(), Attribute::bottom, view.get(), Attribute::bottom, 0},
                                {filling.get(), Attribute::left, view.get(), Attribute::left, 0},
                                {filling.get(), Attribute::right, view.get(), Attribute::right, 0}}));
    EXPECT_TRUE(addSubview(*view, promised, ConstraintMode::promise).empty());

    for (const auto& subview : {centred, filling, promised}) {
        EXPECT_FALSE(subview->translatesAutoresizingMaskIntoConstraints());
        EXPECT_EQ(subview->superview(), view);
    }
    for (const auto& constraint : centre) EXPECT_TRUE(constraint->active);
    EXPECT_EQ(view->constraints().size(), 6u) << "the superview holds the active constraints";
}

TEST(ViewHelpers, AddSubviewAtAPlaceRelativeToAnother) {
    const auto view = std::make_shared<NSView>();
    const auto a = std::make_shared<NSView>(), b = std::make_shared<NSView>(), c = std::make_shared<NSView>(),
               d = std::make_shared<NSView>();
    view->addSubview(a);
    view->addSubview(b);
    addSubview(*view, c, NSWindowOrderingMode::below, b, ConstraintMode::fill);
    addSubview(*view, d, NSWindowOrderingMode::below, nullptr, ConstraintMode::center);
    EXPECT_EQ(view->subviews(), (std::vector<std::shared_ptr<NSView>>{d, a, c, b}));
    EXPECT_EQ(view->constraints().size(), 6u);
    const auto e = std::make_shared<NSView>();
    addSubview(*view, e, NSWindowOrderingMode::above, a, ConstraintMode::promise);
    EXPECT_EQ(view->subviews()[2], e);
}

TEST(ViewHelpers, InsetsUseLeftAndRightAndContainersGrowByThem) {
    const auto view = std::make_shared<NSView>(CGRectMake(10, 20, 100, 50));
    const NSEdgeInsets insets{1, 2, 3, 4};  // top, left, bottom, right
    const auto container = containerizedWithEdgeInsets(view, insets);
    EXPECT_EQ(container->frame(), CGRectMake(10, 20, 106, 54));
    EXPECT_EQ(view->superview(), container);
    EXPECT_FALSE(view->translatesAutoresizingMaskIntoConstraints());
    std::vector<Tie> ties;
    for (const auto& constraint : container->constraints()) ties.push_back(tieOf(*constraint));
    EXPECT_EQ(ties,
              (std::vector<Tie>{{view.get(), Attribute::left, container.get(), Attribute::left, 2},
                                {view.get(), Attribute::top, container.get(), Attribute::top, 1},
                                {view.get(), Attribute::right, container.get(), Attribute::right, -4},
                                {view.get(), Attribute::bottom, container.get(), Attribute::bottom, -3}}));
}

TEST(ViewHelpers, LoadingSubviewCoversTheViewWithACentredSpinner) {
    const auto view = std::make_shared<NSView>(CGRectMake(30, 40, 300, 200));
    view->addSubview(std::make_shared<NSView>());
    const auto loading = addLoadingSubview(*view);
    EXPECT_EQ(view->subviews().back(), loading);
    EXPECT_EQ(loading->frame(), CGRectMake(0, 0, 300, 200));
    EXPECT_EQ(loading->autoresizingMask(), NSViewWidthSizable | NSViewHeightSizable);
    const auto box = std::dynamic_pointer_cast<NSBox>(loading);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->boxType, NSBoxType::custom);
    EXPECT_EQ(box->titlePosition, NSTitlePosition::noTitle);
    EXPECT_EQ(box->borderWidth, 0);
    EXPECT_EQ(box->borderColor, NSColor::clearColor());
    EXPECT_EQ(box->fillColor, NSColor::windowBackgroundColor());
    ASSERT_EQ(box->subviews().size(), 1u);
    const auto spinner = std::dynamic_pointer_cast<NSProgressIndicator>(box->subviews()[0]);
    ASSERT_NE(spinner, nullptr);
    EXPECT_EQ(spinner->style, NSProgressIndicatorStyle::spinning);
    EXPECT_EQ(spinner->controlSize, NSControlSize::regular);
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_EQ(box->constraints().size(), 2u) << "centred";
}

TEST(ViewHelpers, FirstSubviewOfClassSearchesLevelByLevelThenSubtreeBySubtree) {
    auto tree = [](std::initializer_list<std::shared_ptr<NSView>> children) {
        auto view = std::make_shared<NSView>();
        for (const auto& child : children) view->addSubview(child);
        return view;
    };
    const auto deepButton = std::make_shared<NSButton>("deep");
    const auto shallowButton = std::make_shared<NSButton>("shallow");
    // A direct subview wins over a deeper one under an earlier subview.
    const auto first = tree({tree({deepButton}), shallowButton});
    EXPECT_EQ(firstSubviewOfClass(*first, "NSButton"), shallowButton);
    // The first subview's subtree is searched completely before the second's.
    const auto deepField = std::make_shared<NSTextField>();
    const auto shallowerField = std::make_shared<NSTextField>();
    const auto second = tree({tree({tree({deepField})}), tree({shallowerField})});
    EXPECT_EQ(firstSubviewOfClass(*second, "NSTextField"), deepField);
    // The class name must match exactly, and the view itself is not a candidate.
    EXPECT_EQ(firstSubviewOfClass(*second, "NSText"), nullptr);
    EXPECT_EQ(firstSubviewOfClass(*deepField, "NSTextField"), nullptr);
}

TEST(WindowHelpers, HiddenAndFullScreen) {
    NSWindow window(CGRectMake(0, 0, 100, 100),
                    NSScreen{CGRectMake(0, 0, 800, 600), CGRectMake(0, 0, 800, 575), {}, "", {}});
    EXPECT_TRUE(isHidden(window));
    setHidden(window, false);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isKeyWindow());
    EXPECT_FALSE(isHidden(window));
    window.miniaturize();
    EXPECT_FALSE(isHidden(window)) << "miniaturised is not hidden";
    setHidden(window, true);
    EXPECT_TRUE(isHidden(window) || window.isMiniaturized());
    window.deminiaturize();
    setHidden(window, true);
    EXPECT_TRUE(isHidden(window));

    EXPECT_FALSE(isFullScreen(window));
    setFullScreen(window, false);
    EXPECT_EQ(window.toggleFullScreenCount(), 0);
    setFullScreen(window, true);
    EXPECT_TRUE(isFullScreen(window));
    EXPECT_EQ(window.frame(), CGRectMake(0, 0, 800, 600));
    setFullScreen(window, true);
    EXPECT_EQ(window.toggleFullScreenCount(), 1) << "already full screen: no toggle";
    setFullScreen(window, false);
    EXPECT_FALSE(isFullScreen(window));
    EXPECT_EQ(window.frame(), CGRectMake(0, 0, 100, 100));
}

class SystemFacts : public testing::Test {
  protected:
    ~SystemFacts() override {
        ProcessInfoSystem::setOperatingSystemVersion(version_);
        setClassExists("NSGlassEffectView", false);
        NSWindow::setThemeValues({});
    }
    testsupport::PlatformSandbox sandbox;

  private:
    NSOperatingSystemVersion version_ = ProcessInfoSystem::operatingSystemVersion();
};

TEST_F(SystemFacts, LiquidGlassNeedsMacOS26AndTheClass) {
    const struct {
        NSOperatingSystemVersion version;
        bool glassClass;
        bool available;
    } cases[] = {
        {{25, 9, 9}, true, false}, {{26, 0, 0}, false, false}, {{26, 0, 0}, true, true},
        {{27, 1, 0}, true, true},  {{13, 0, 0}, true, false},
    };
    for (const auto& c : cases) {
        ProcessInfoSystem::setOperatingSystemVersion(c.version);
        setClassExists("NSGlassEffectView", c.glassClass);
        EXPECT_EQ(isLiquidGlassAvailable(), c.available)
            << c.version.majorVersion << "." << c.version.minorVersion;
    }
}

TEST_F(SystemFacts, CornerRadiusFromTheFrameViewElseByLiquidGlass) {
    const struct {
        std::map<std::string, double> theme;
        bool glass;
        double radius;
    } cases[] = {
        {{}, false, 10},
        {{}, true, 16},
        {{{"roundedCornerRadius", 12}}, true, 12},
        {{{"_cornerRadius", 9}}, false, 9},
        {{{"roundedCornerRadius", 0}, {"_cornerRadius", 9}}, false, 9},
        {{{"roundedCornerRadius", 14}, {"_cornerRadius", 9}}, false, 14},
        {{{"roundedCornerRadius", -3}}, false, 10},
    };
    for (const auto& c : cases) {
        NSWindow::setThemeValues(c.theme);
        ProcessInfoSystem::setOperatingSystemVersion(c.glass ? NSOperatingSystemVersion{26, 0, 0}
                                                             : NSOperatingSystemVersion{15, 0, 0});
        setClassExists("NSGlassEffectView", c.glass);
        EXPECT_EQ(computeSystemCornerRadius(), c.radius);
    }
    EXPECT_EQ(systemCornerRadius(), systemCornerRadius()) << "worked out once";
}

TEST_F(SystemFacts, SystemAppearanceFollowsTheUserDefault) {
    EXPECT_EQ(systemAppearance(), NSAppearance{kAppearanceNameAqua});
    UserDefaults::standard().set(kAppleInterfaceStyleKey, PlistValue(std::string("Dark")));
    EXPECT_EQ(systemAppearance(), NSAppearance{kAppearanceNameDarkAqua});
}

class ResizeTo : public testing::Test {
  protected:
    ResizeTo() {
        observation_ = NotificationCenter::defaultCenter().addObserver(
            kWillResizeToNotification, env.main(), [this](const Notification& notification) {
                EXPECT_EQ(notification.object, &window);
                const auto* frame = notification.userInfo.at(kNewFrameKey).asDictionary();
                ASSERT_NE(frame, nullptr);
                auto number = [frame](const char* key) { return frame->at(key).asNumber().value_or(-1); };
                posted.push_back(CGRectMake(number("x"), number("y"), number("width"), number("height")));
                frameWhenPosted.push_back(window.frame());
            });
    }

    rt::TaskEnvironment env;
    NSScreen screen{CGRectMake(0, 0, 1440, 900), CGRectMake(0, 0, 1440, 875), {}, "", {}};
    NSWindow window{CGRectMake(100, 300, 400, 300), screen};
    std::vector<CGRect> posted;
    std::vector<CGRect> frameWhenPosted;

  private:
    Cancellable observation_;
};

TEST_F(ResizeTo, SameFrameDoesNothing) {
    resizeTo(window, CGSize{400, 300}, false, true, false);
    EXPECT_TRUE(posted.empty());
    EXPECT_FALSE(window.lastFrameChange());
}

TEST_F(ResizeTo, GrowingKeepsTheTopEdgeAndAnnouncesTheFrameFirst) {
    resizeTo(window, CGSize{400, 350}, false, true, true);
    const CGRect expected = CGRectMake(100, 250, 400, 350);
    EXPECT_EQ(posted, std::vector<CGRect>{expected}) << "posted synchronously, before the frame changed";
    EXPECT_EQ(frameWhenPosted, std::vector<CGRect>{CGRectMake(100, 300, 400, 300)});
    ASSERT_TRUE(window.lastFrameChange());
    EXPECT_EQ(window.lastFrameChange()->frame, expected);
    EXPECT_TRUE(window.lastFrameChange()->display);
    EXPECT_TRUE(window.lastFrameChange()->animate);
    EXPECT_EQ(CGRectGetMaxY(window.frame()), 600);
}

TEST_F(ResizeTo, ContentSizesGainTheTitleBarAndFramesMoveOntoTheScreen) {
    window.setStyleMask(NSWindowStyleMaskTitled);
    // Content 400×272 is the current 300-point frame. The early stops compare content sizes with the frame,
    // so the unchanged frame is still announced and set.
    resizeTo(window, CGSize{400, 272}, true, false, false);
    EXPECT_EQ(posted, std::vector<CGRect>{CGRectMake(100, 300, 400, 300)});
    EXPECT_EQ(window.frame(), CGRectMake(100, 300, 400, 300));
    resizeTo(window, CGSize{500, 372}, true, false, false);
    EXPECT_EQ(window.frame(), CGRectMake(100, 200, 500, 400));
    // Taller than the visible frame: moved and shrunk onto it.
    resizeTo(window, CGSize{500, 2000}, false, false, false);
    EXPECT_EQ(window.frame(), CGRectMake(100, 0, 500, 875));
    // A zero width takes the screen's visible width, from x = 0.
    resizeTo(window, CGSize{0, 875}, false, false, false);
    EXPECT_EQ(window.frame(), CGRectMake(0, 0, 1440, 875));
    EXPECT_EQ(posted.size(), 4u);
}

class QuitAlert : public testing::Test {
  protected:
    QuitAlert() {
        previous_ = NSAlert::setPresenter([this](const NSAlert& alert) {
            shown.push_back(alert.messageText);
            lastButtons.clear();
            lastButtons = alert.buttons();
            return answer(alert);
        });
        NSApplication::shared().setTerminationHandler([this] { ++terminated; });
    }
    ~QuitAlert() override {
        NSAlert::setPresenter(previous_);
        NSApplication::shared().setTerminationHandler({});
    }

    std::function<NSModalResponse(const NSAlert&)> answer;
    std::vector<std::string> shown;
    std::vector<std::shared_ptr<NSButton>> lastButtons;
    int terminated = 0;

  private:
    NSAlert::Presenter previous_;
};

TEST_F(QuitAlert, ShowsTheWarningWithQuitAndCancel) {
    NSAlertStyle style{};
    answer = [&style](const NSAlert& alert) {
        style = alert.alertStyle;
        return NSAlertSecondButtonReturn;
    };
    showQuitAlert();
    ASSERT_EQ(shown, std::vector<std::string>{"Are you sure you want to quit?"});
    EXPECT_EQ(style, NSAlertStyle::warning);
    ASSERT_EQ(lastButtons.size(), 2u);
    EXPECT_EQ(lastButtons[0]->title(), "Quit");
    EXPECT_EQ(lastButtons[0]->keyEquivalent(), "q");
    EXPECT_EQ(lastButtons[0]->keyEquivalentModifierMask(), NSEventModifierFlagCommand);
    EXPECT_TRUE(lastButtons[0]->hasDestructiveAction());
    EXPECT_EQ(lastButtons[1]->title(), "Cancel");
    EXPECT_EQ(lastButtons[1]->keyEquivalent(), "\x1b");
    EXPECT_FALSE(lastButtons[1]->hasDestructiveAction());
    EXPECT_EQ(terminated, 0) << "Cancel leaves the application running";
}

TEST_F(QuitAlert, KeysChooseTheButtonsAndOnlyQuitTerminates) {
    const struct {
        const char* name;
        NSEvent key;
        int terminations;
    } cases[] = {
        {"Command-Q", NSEvent::keyDown(12, NSEventModifierFlagCommand), 1},
        {"Command-Q with Caps Lock",
         NSEvent::keyDown(12, NSEventModifierFlagCommand | NSEventModifierFlagCapsLock), 1},
        {"Escape", NSEvent::keyDown(53), 0},
        {"Q alone", NSEvent::keyDown(12), 0},
        {"Return (no longer the default)", NSEvent::keyDown(36), 0},
    };
    for (const auto& c : cases) {
        terminated = 0;
        answer = [&c](const NSAlert& alert) {
            return alert.responseForKeyEvent(c.key).value_or(NSModalResponseAbort);
        };
        showQuitAlert();
        EXPECT_EQ(terminated, c.terminations) << c.name;
    }
}

TEST(QuitAlertWithoutPresenter, NobodyToAnswerMeansCancel) {
    const auto previous = NSAlert::setPresenter({});
    int terminated = 0;
    NSApplication::shared().setTerminationHandler([&terminated] { ++terminated; });
    showQuitAlert();
    NSApplication::shared().setTerminationHandler({});
    NSAlert::setPresenter(previous);
    EXPECT_EQ(terminated, 0);
}

struct Badge {
    std::string text;
    CGSize idealSize() const { return {120, 30}; }
};

TEST(SwiftUIHelpers, ToolbarItemHostsTheContentAtItsFittingSize) {
    const auto item = toolbarItem(Badge{"Live"}, "status");
    EXPECT_EQ(item.itemIdentifier, "status");
    ASSERT_NE(item.view, nullptr);
    EXPECT_EQ(item.view->className(), "NSHostingView");
    EXPECT_EQ(item.view->frame(), CGRectMake(0, 0, 120, 30));
    EXPECT_EQ(std::dynamic_pointer_cast<swiftui::NSHostingView<Badge>>(item.view)->rootView().text, "Live");
}

TEST(SwiftUIHelpers, ConditionalModifierKeepsTheBranchesApart) {
    const auto shout = [](Badge badge) {
        badge.text += "!";
        return badge;
    };
    const auto applied = ifModifier(Badge{"on"}, true, shout);
    ASSERT_EQ(applied.index(), 0u);
    EXPECT_EQ(std::get<0>(applied).text, "on!");
    const auto skipped = ifModifier(Badge{"off"}, false, shout);
    ASSERT_EQ(skipped.index(), 1u) << "same type, other branch";
    EXPECT_EQ(std::get<1>(skipped).text, "off");
}

}  // namespace
