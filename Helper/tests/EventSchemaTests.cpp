// The web-to-hybrid event table: membership by exact bytes, the records found by name, and the
// agreement of the two lookups over the whole table.
#include <gtest/gtest.h>

#include "Helper/common/event_schema.h"

namespace {

using namespace quolt::event_schema;

TEST(EventSchema, KnowsExactlyTheTableNames) {
  for (const char* name : {"", "camera.overlay.attach", "Camera.overlay", "Camera.overlay.attach ",
                           "windowShare.reconnectX", "Camera.Overlay.attach", "zzz", "\xff"}) {
    EXPECT_FALSE(IsKnownW2HEvent(name)) << name;
    EXPECT_EQ(FindSchema(name), nullptr) << name;
  }
  EXPECT_TRUE(IsKnownW2HEvent("Camera.overlay.attach"));
  EXPECT_TRUE(IsKnownW2HEvent("windowShare.reconnect"));
  EXPECT_EQ(kKnownW2HEvents.size(), 41u);
}

TEST(EventSchema, EveryKnownNameHasItsOwnRecord) {
  for (std::size_t i = 0; i < kKnownW2HEvents.size(); ++i) {
    EXPECT_TRUE(IsKnownW2HEvent(kKnownW2HEvents[i]));
    EXPECT_EQ(FindSchema(kKnownW2HEvents[i]), &kEventSchemas[i]);
  }
}

TEST(EventSchema, RecordsListTheirKeysInOrder) {
  const EventSchema* stop = FindSchema("stopFollowPosition");
  ASSERT_NE(stop, nullptr);
  EXPECT_TRUE(stop->required.empty());
  EXPECT_EQ(stop->required.data(), nullptr);
  EXPECT_TRUE(stop->optional.empty());

  const EventSchema* media = FindSchema("getScreenshareMedia");
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(media->required.size(), 3u);
  EXPECT_EQ(media->optional.size(), 8u);

  const EventSchema* start = FindSchema("cursorTracking.start");
  ASSERT_NE(start, nullptr);
  ASSERT_EQ(start->required.size(), 2u);
  EXPECT_EQ(start->required[0], "chromeMediaSourceID");
  EXPECT_EQ(start->required[1], "recordingId");

  std::size_t withoutKeys = 0;
  for (const auto& schema : kEventSchemas)
    withoutKeys += schema.required.empty() && schema.optional.empty();
  EXPECT_EQ(withoutKeys, 14u);
}

}  // namespace
