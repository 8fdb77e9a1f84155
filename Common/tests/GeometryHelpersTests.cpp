#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "Common/AppKit/ScreenLookup.h"
#include "Common/Geometry/RectDecomposition.h"
#include "Common/Geometry/RectHelpers.h"
#include "Common/Geometry/SizeHelpers.h"

using namespace platform;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string text(const CGRect& r) {
    return "(" + std::to_string(r.origin.x) + ", " + std::to_string(r.origin.y) + ", " +
           std::to_string(r.size.width) + ", " + std::to_string(r.size.height) + ")";
}

std::string text(const std::vector<CGRect>& rects) {
    std::string out;
    for (const auto& r : rects) out += text(r) + " ";
    return out;
}

// Installs a list of screens as the system's for the test's lifetime.
class ScreensFixture : public testing::Test {
  protected:
    void useScreens(std::vector<NSScreen> screens) {
        NSScreen::setScreensSource([screens] { return screens; });
    }
    ~ScreensFixture() override { NSScreen::setScreensSource(previous_); }

    static NSScreen screen(CGRect frame, CGRect visible, std::int64_t id = 1, std::string name = "Built-in") {
        return NSScreen{frame, visible, {{kScreenNumberKey, id}}, std::move(name), std::nullopt};
    }

  private:
    NSScreen::Source previous_ = NSScreen::setScreensSource({});
};

struct DecompositionCase {
    const char* name;
    std::vector<CGRect> input;
    std::vector<CGRect> strips;
};

TEST(RectDecomposition, CutsOverlapsIntoDisjointStripsLeftToRightBottomToTop) {
    const std::vector<DecompositionCase> cases = {
        {"empty", {}, {}},
        {"zero area only", {CGRectMake(0, 0, 0, 10), CGRectMake(0, 0, 10, 0), CGRectMake(0, 0, kNaN, 5)}, {}},
        {"one", {CGRectMake(1, 2, 3, 4)}, {CGRectMake(1, 2, 3, 4)}},
        {"side by side, right first",
         {CGRectMake(20, 0, 5, 5), CGRectMake(0, 0, 5, 5)},
         {CGRectMake(0, 0, 5, 5), CGRectMake(20, 0, 5, 5)}},
        {"stacked with a gap",
         {CGRectMake(0, 20, 10, 5), CGRectMake(0, 0, 10, 5)},
         {CGRectMake(0, 0, 10, 5), CGRectMake(0, 20, 10, 5)}},
        {"stacked overlapping",
         {CGRectMake(0, 0, 10, 10), CGRectMake(0, 5, 10, 10)},
         {CGRectMake(0, 0, 10, 15)}},
        {"stacked touching",
         {CGRectMake(0, 10, 10, 10), CGRectMake(0, 0, 10, 10)},
         {CGRectMake(0, 0, 10, 20)}},
        {"overlapping squares",
         {CGRectMake(0, 0, 10, 10), CGRectMake(5, 5, 10, 10)},
         {CGRectMake(0, 0, 5, 10), CGRectMake(5, 0, 5, 15), CGRectMake(10, 5, 5, 10)}},
        {"one inside another",
         {CGRectMake(0, 0, 10, 10), CGRectMake(2, 2, 2, 2)},
         {CGRectMake(0, 0, 2, 10), CGRectMake(2, 0, 2, 10), CGRectMake(4, 0, 6, 10)}},
        {"zero area among others dropped",
         {CGRectMake(3, 3, 0, 100), CGRectMake(0, 0, 10, 10)},
         {CGRectMake(0, 0, 10, 10)}},
        {"negative lengths standardised when cut",
         {CGRectMake(10, 10, -10, -10), CGRectMake(5, 20, 10, 5)},
         {CGRectMake(0, 0, 5, 10), CGRectMake(5, 0, 5, 10), CGRectMake(5, 20, 5, 5),
          CGRectMake(10, 20, 5, 5)}},
        {"uncut non-standard kept as given", {CGRectMake(10, 10, -10, -10)}, {CGRectMake(10, 10, -10, -10)}},
        {"not-a-number origin dropped",
         {CGRectMake(kNaN, 0, 10, 10), CGRectMake(0, 0, 1, 1)},
         {CGRectMake(0, 0, 1, 1)}},
        {"infinite edges dropped",
         {CGRectMake(-kInf, 0, kInf, 10), CGRectMake(0, -kInf, 5, 5), CGRectMake(0, 0, 1, 1), CGRectNull},
         {CGRectMake(0, 0, 1, 1)}},
        {"infinite length kept",
         {CGRectMake(0, 0, kInf, 1), CGRectMake(5, 0, 1, 2)},
         {CGRectMake(0, 0, 5, 1), CGRectMake(5, 0, 1, 2), CGRectMake(6, 0, kInf, 1)}},
    };
    for (const auto& c : cases) {
        const auto strips = decomposedOverlappingRects(c.input);
        EXPECT_EQ(strips, c.strips) << c.name << ": got " << text(strips);
    }
}

TEST(RectDecomposition, StripsAreDisjointAndCoverTheSameArea) {
    const std::vector<CGRect> input = {CGRectMake(0, 0, 30, 10),  CGRectMake(10, 5, 10, 30),
                                       CGRectMake(25, -5, 10, 8), CGRectMake(12, 12, 3, 3),
                                       CGRectMake(40, 0, 5, 5),   CGRectMake(0, 20, 8, 8)};
    const auto strips = decomposedOverlappingRects(input);
    for (size_t i = 0; i < strips.size(); ++i) {
        for (size_t j = i + 1; j < strips.size(); ++j) {
            EXPECT_EQ(area(CGRectIntersection(strips[i], strips[j])), 0)
                << text(strips[i]) << text(strips[j]);
        }
    }
    // Every whole-unit cell is covered by the input exactly when it is covered by one strip.
    for (double x = -10; x < 50; ++x) {
        for (double y = -10; y < 40; ++y) {
            const CGPoint cell{x + 0.5, y + 0.5};
            bool inInput = false;
            for (const auto& r : input) inInput = inInput || CGRectContainsPoint(r, cell);
            int inStrips = 0;
            for (const auto& r : strips) inStrips += CGRectContainsPoint(r, cell) ? 1 : 0;
            EXPECT_EQ(inStrips, inInput ? 1 : 0) << x << "," << y;
        }
    }
}

struct MoveCase {
    const char* name;
    CGRect rect;
    CGRect expected;
};

TEST(MovedInsideBounds, MovesAndShrinksOntoTheVisibleFrame) {
    const NSScreen screen{CGRectMake(0, 0, 1000, 850), CGRectMake(0, 0, 1000, 800), {}, "", std::nullopt};
    const std::vector<MoveCase> cases = {
        {"already inside", CGRectMake(100, 100, 200, 200), CGRectMake(100, 100, 200, 200)},
        {"wider, at the left edge", CGRectMake(0, 100, 1200, 300), CGRectMake(0, 100, 1000, 300)},
        {"50 out on the right with room", CGRectMake(900, 100, 150, 100), CGRectMake(850, 100, 150, 100)},
        {"out at the top with room", CGRectMake(100, 750, 100, 100), CGRectMake(100, 700, 100, 100)},
        {"starts left of the frame", CGRectMake(-100, 100, 200, 100), CGRectMake(0, 100, 200, 100)},
        {"starts right of the frame", CGRectMake(1500, 100, 200, 100), CGRectMake(0, 100, 200, 100)},
        {"starts below and right", CGRectMake(1500, -300, 200, 100), CGRectMake(0, 0, 200, 100)},
        {"starts in the last point", CGRectMake(999.5, 100, 10, 10), CGRectMake(990, 100, 10, 10)},
        {"starts on the far corner", CGRectMake(1000, 900, 100, 100), CGRectMake(900, 700, 100, 100)},
        {"larger than the frame", CGRectMake(-50, -50, 2000, 2000), CGRectMake(0, 0, 1000, 800)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(movedInsideBounds(c.rect, screen), c.expected)
            << c.name << ": got " << text(movedInsideBounds(c.rect, screen));
    }
}

TEST(MovedInsideBounds, MovesOntoASecondScreenAwayFromTheOrigin) {
    const NSScreen screen{CGRectMake(1000, 0, 800, 600), CGRectMake(1000, 0, 800, 575), {}, "", std::nullopt};
    EXPECT_EQ(movedInsideBounds(CGRectMake(1200, -300, 100, 100), screen), CGRectMake(1200, 0, 100, 100));
    EXPECT_EQ(movedInsideBounds(CGRectMake(100, 100, 100, 100), screen), CGRectMake(1000, 100, 100, 100));
}

TEST(MovedInsideBounds, EndsForInputTheMovesCannotSettle) {
    // Each of these returns at all; the sound ones also end on the frame.
    const CGRect frame = CGRectMake(0, 0, 1000, 800);
    const auto nan = movedInsideVisibleFrame(CGRectMake(kNaN, 5, 10, 10), frame);
    EXPECT_TRUE(std::isnan(nan.origin.x));
    EXPECT_EQ(nan.size, (CGSize{10, 10}));
    EXPECT_EQ(movedInsideVisibleFrame(CGRectMake(0, 0, 10, 10), CGRectMake(0, 0, kNaN, 5)),
              CGRectMake(0, 0, 10, 10));

    // A non-standard rectangle is read standardised: minX −100, width 1200.
    EXPECT_EQ(movedInsideVisibleFrame(CGRectMake(1100, 100, -1200, 100), frame),
              CGRectMake(0, 100, 1000, 100));
    // Stored origin far off the frame while the standardised one lies on it.
    EXPECT_EQ(movedInsideVisibleFrame(CGRectMake(2000, 100, -1900, 50), frame), CGRectMake(0, 100, 1000, 50));
    EXPECT_EQ(movedInsideVisibleFrame(CGRectMake(500, 300, -200, -100), frame),
              CGRectMake(300, 200, 200, 100));

    // A visible frame of one point.
    EXPECT_EQ(movedInsideVisibleFrame(CGRectMake(0, 0, 10, 10), CGRectMake(500, 500, 1, 1)),
              CGRectMake(500, 500, 1, 1));
    EXPECT_EQ(movedInsideVisibleFrame(CGRectMake(900, 900, 0.5, 0.5), CGRectMake(500, 500, 1, 1)),
              CGRectMake(500, 500, 0.5, 0.5));

    // Far-apart coordinates where a move can fall short of the edge by a rounding step.
    for (double start : {0.1, 0.3, -0.7, 1e-300, -1e300, 123456.789}) {
        for (double lower : {1e16 + 2, 0.3, 1.0 / 3, 7e15 + 0.5, -1e15 - 0.125}) {
            const CGRect onePoint = CGRectMake(lower, lower, 1, 1);
            const auto moved = movedInsideVisibleFrame(CGRectMake(start, start, 0.25, 0.25), onePoint);
            EXPECT_TRUE(CGRectContainsPoint(onePoint, moved.origin))
                << start << " onto " << lower << ": " << text(moved);
        }
    }
    EXPECT_EQ(movedInsideVisibleFrame(CGRectMake(0, 0, kInf, 10), frame), CGRectMake(0, 0, 1000, 10));
    const auto null = movedInsideVisibleFrame(CGRectNull, frame);
    EXPECT_TRUE(CGRectIsNull(null));
}

using WindowGeometry = ScreensFixture;

TEST_F(WindowGeometry, UsesTheWindowsScreenOrLeavesTheRectangle) {
    const auto display = screen(CGRectMake(0, 0, 1440, 900), CGRectMake(0, 0, 1440, 875));
    const NSWindow onScreen(CGRectMake(0, 0, 100, 100), display);
    const NSWindow offScreen(CGRectMake(0, 0, 100, 100));

    EXPECT_EQ(movedInsideScreenBounds(CGRectMake(1400, 10, 100, 100), onScreen),
              CGRectMake(1340, 10, 100, 100));
    EXPECT_EQ(movedInsideScreenBounds(CGRectMake(1400, 10, 100, 100), offScreen),
              CGRectMake(1400, 10, 100, 100));

    EXPECT_EQ(zeroSizeLengthsReplacedWithScreenBoundsMax(CGRectMake(5, 6, 7, 8), onScreen),
              CGRectMake(5, 6, 7, 8));
    EXPECT_EQ(zeroSizeLengthsReplacedWithScreenBoundsMax(CGRectMake(5, 6, 0, 8), onScreen),
              CGRectMake(0, 6, 1440, 8));
    EXPECT_EQ(zeroSizeLengthsReplacedWithScreenBoundsMax(CGRectMake(5, 6, 7, 0), onScreen),
              CGRectMake(5, 0, 7, 875));
    EXPECT_EQ(zeroSizeLengthsReplacedWithScreenBoundsMax(CGRectMake(5, 6, 0, 0), offScreen),
              CGRectMake(0, 0, 0, 0));
    EXPECT_EQ(zeroLengthsReplacedWithScreenBoundsMax(CGSize{0, 30}, onScreen), (CGSize{1440, 30}));
    EXPECT_EQ(zeroLengthsReplacedWithScreenBoundsMax(CGSize{0, 30}, offScreen), (CGSize{0, 30}));
}

TEST_F(WindowGeometry, FlipsAgainstThePrimaryScreenAndBack) {
    EXPECT_EQ(asAppKitFlippedBounds(CGRectMake(10, 0, 100, 50)), std::nullopt);
    useScreens({screen(CGRectMake(0, 0, 1600, 1000), CGRectMake(0, 0, 1600, 975)),
                screen(CGRectMake(1600, 0, 800, 2000), CGRectMake(1600, 0, 800, 2000), 2)});
    EXPECT_EQ(asAppKitFlippedBounds(CGRectMake(10, 0, 100, 50)), CGRectMake(10, 950, 100, 50));
    EXPECT_EQ(asAppKitFlippedBounds(CGRectMake(10, 950, 100, 50)), CGRectMake(10, 0, 100, 50));
    EXPECT_EQ(asAppKitFlippedBounds(CGRectMake(-5, 300, 10, 20)), CGRectMake(-5, 680, 10, 20));
}

TEST(SizeHelpers, ComparesPerDimensionWithoutOrdering) {
    const CGSize tall{10, 20};
    const CGSize wide{20, 10};
    EXPECT_TRUE(tall < wide);
    EXPECT_TRUE(wide < tall);
    EXPECT_TRUE(wide > tall);
    EXPECT_FALSE(tall <= wide);
    EXPECT_FALSE(tall >= wide);
    EXPECT_TRUE((CGSize{5, 5}) <= (CGSize{5, 5}));
    EXPECT_TRUE((CGSize{5, 5}) == (CGSize{5, 5}));
    EXPECT_FALSE((CGSize{5, 5}) < (CGSize{5, 5}));
    static_assert(!std::is_invocable_v<std::less<CGSize>, const CGSize&, const CGSize&>,
                  "sizes must not be sorted by their comparison");
}

TEST(SizeHelpers, ScalesToFitKeepingTheAspectRatio) {
    EXPECT_EQ(scaled({200, 100}, {100, 100}, false), (CGSize{100, 50}));
    EXPECT_EQ(scaled({100, 200}, {100, 100}, false), (CGSize{50, 100}));
    EXPECT_EQ(scaled({3, 2}, {1, 1}, true), (CGSize{1, 1}));
    EXPECT_EQ(scaled({5, 2}, {1, 1}, true), (CGSize{1, 0}));  // 0.4 rounds down
    EXPECT_EQ(scaled({4, 2}, {5, 5}, true), (CGSize{5, 3}));  // 2.5 rounds away from zero
    EXPECT_EQ(scaled({10, 10}, {50, 20}, false), (CGSize{20, 20}));
    EXPECT_EQ(scaled({0, 0}, {10, 10}, true), (CGSize{0, 0}));
    EXPECT_EQ(scaled({1.5, -2}, {10, 10}, true), (CGSize{1.5, -2}));
}

TEST(PlatformGeometry, ReadsRectanglesStandardised) {
    const CGRect flipped = CGRectMake(10, 10, -4, -6);
    EXPECT_EQ(CGRectGetMinX(flipped), 6);
    EXPECT_EQ(CGRectGetMaxY(flipped), 10);
    EXPECT_EQ(CGRectGetWidth(flipped), 4);
    EXPECT_TRUE(CGRectContainsPoint(CGRectMake(0, 0, 10, 10), {0, 0}));
    EXPECT_FALSE(CGRectContainsPoint(CGRectMake(0, 0, 10, 10), {10, 5}));
    EXPECT_TRUE(CGRectIsNull(CGRectIntersection(CGRectMake(0, 0, 10, 10), CGRectMake(11, 0, 1, 1))));
    EXPECT_EQ(CGRectIntersection(CGRectMake(0, 0, 10, 10), CGRectMake(10, 2, 5, 5)), CGRectMake(10, 2, 0, 5));
    EXPECT_EQ(CGRectUnion(CGRectNull, flipped), CGRectMake(6, 4, 4, 6));
    EXPECT_TRUE(CGRectEqualToRect(flipped, CGRectMake(6, 4, 4, 6)));
}

}  // namespace
