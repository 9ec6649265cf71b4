/*
 * Tests the catalogue's per-kind ID numbering, removal, loading of stored IDs, case-insensitive
 * name checks, and a concurrent mix of publishing, removing and walking. Make builds a bare
 * CatalogObject with a kind and a name, and each test works on its own Catalogue.
 */
#include "store/catalogue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvex {
namespace {

std::shared_ptr<CatalogObject> Make(ObjectKind kind, const std::string& name) {
  auto object = std::make_shared<CatalogObject>(kind);
  object->set_name(name);
  return object;
}

TEST(CatalogueTest, PublishAssignsIdsPerKindFromOne) {
  Catalogue c;
  const auto job1 = Make(ObjectKind::kJob, "a");
  const auto job2 = Make(ObjectKind::kJob, "b");
  const auto event1 = Make(ObjectKind::kEvent, "a");
  EXPECT_EQ(c.Publish(job1), 1);
  EXPECT_EQ(c.Publish(job2), 2);
  EXPECT_EQ(c.Publish(event1), 1);  // IDs are per kind; names too
  EXPECT_EQ(c.Publish(job1), 1);    // publishing again keeps the ID
  EXPECT_EQ(c.Count(ObjectKind::kJob), 2u);
  EXPECT_EQ(c.Find(ObjectKind::kJob, 2), job2);
  EXPECT_EQ(c.Find(ObjectKind::kEvent, 2), nullptr);
}

TEST(CatalogueTest, IdsAreNeverReusedAfterDelete) {
  Catalogue c;
  c.Publish(Make(ObjectKind::kAlert, "a"));
  const auto b = Make(ObjectKind::kAlert, "b");
  c.Publish(b);
  EXPECT_EQ(c.Remove(ObjectKind::kAlert, 2), b);
  EXPECT_EQ(c.Remove(ObjectKind::kAlert, 2), nullptr);
  // The counter stayed at 2 after the removal, so this publish gets 3 rather than reusing 2.
  EXPECT_EQ(c.Publish(Make(ObjectKind::kAlert, "c")), 3);
}

TEST(CatalogueTest, LoadedIdsRaiseTheCounter) {
  Catalogue c;
  EXPECT_TRUE(c.InsertLoaded(Make(ObjectKind::kJob, "x"), 41));
  EXPECT_TRUE(c.InsertLoaded(Make(ObjectKind::kJob, "y"), 7));
  EXPECT_FALSE(c.InsertLoaded(Make(ObjectKind::kJob, "z"), 7));  // taken
  // Zero and negative IDs are refused before the table is touched.
  EXPECT_FALSE(c.InsertLoaded(Make(ObjectKind::kJob, "z"), 0));
  EXPECT_FALSE(c.InsertLoaded(Make(ObjectKind::kJob, "z"), -3));
  // The counter is the highest loaded ID, not the last one: 41 is loaded first, then 7, and it
  // stays at 41.
  EXPECT_EQ(c.LastId(ObjectKind::kJob), 41);
  EXPECT_EQ(c.Publish(Make(ObjectKind::kJob, "next")), 42);
}

TEST(CatalogueTest, NameUniqueness) {
  Catalogue c;
  const auto job = Make(ObjectKind::kJob, "Backup");
  c.Publish(job);
  c.Publish(Make(ObjectKind::kEvent, "Backup"));
  struct Case {
    const char* name;
    int32_t kind;
    int32_t own_id;
    bool unique;
  } cases[] = {
      {"backup", 8, 0, false},   // any case
      {"BACKUP", 8, 0, false},
      {"BACKUP", 8, 1, true},    // renaming itself with other capitals
      {" Backup", 8, 0, true},   // no trimming
      {"Restore", 8, 0, true},
      {"Backup", 16, 0, true},   // another kind
      {"", 8, 0, false},         // empty
      {"Other", 3, 0, false},    // not one kind code
      {"Other", 0, 0, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c.IsNameUnique(k.name, k.kind, k.own_id), k.unique)
        << "'" << k.name << "' kind " << k.kind << " own " << k.own_id;
  }
}

TEST(CatalogueTest, FindByNameIgnoresCaseButNotBlanks) {
  Catalogue c;
  const auto q = Make(ObjectKind::kJobQueue, "Nightly");
  c.Publish(q);
  EXPECT_EQ(c.FindByName(ObjectKind::kJobQueue, "NIGHTLY"), q);
  EXPECT_EQ(c.FindByName(ObjectKind::kJobQueue, "  Nightly"), nullptr);
  EXPECT_EQ(c.FindByName(ObjectKind::kJob, "Nightly"), nullptr);
}

TEST(CatalogueTest, NonAsciiNamesCompareIgnoringCase) {
  // A UTF-8 locale lets Ü and ü compare equal. The unaccented spelling still counts as a different
  // name.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  Catalogue c;
  c.Publish(Make(ObjectKind::kJob, "Überweisung"));
  EXPECT_FALSE(c.IsNameUnique("überweisung", 8, 0));
  EXPECT_TRUE(c.IsNameUnique("Uberweisung", 8, 0));
}

TEST(CatalogueTest, ClearEmptiesEveryTableAndReturnsTheObjects) {
  Catalogue c;
  for (ObjectKind k : kAllObjectKinds) c.Publish(Make(k, "x"));
  // One object per kind over five kinds, so Clear returns five objects.
  EXPECT_EQ(c.Clear().size(), 5u);
  for (ObjectKind k : kAllObjectKinds) EXPECT_EQ(c.Count(k), 0u);
}

// Walks stay valid while other threads publish and delete; every publish gets a distinct ID.
TEST(CatalogueTest, ConcurrentPublishDeleteAndWalk) {
  Catalogue c;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::atomic<bool> done{false};
  std::thread walker([&] {
    while (!done) {
      // Every object in a snapshot has a positive ID, even one that a writer has removed since the
      // snapshot was taken.
      for (const auto& o : c.Objects(ObjectKind::kJob)) ASSERT_GT(o->id(), 0);
      c.IsNameUnique("job", 8, 0);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Names repeat across threads here on purpose, since Publish itself checks no names. Every
        // even-numbered publish is removed right away.
        const int32_t id = c.Publish(Make(ObjectKind::kJob, "job" + std::to_string(t)));
        if (i % 2 == 0) c.Remove(ObjectKind::kJob, id);
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  walker.join();
  // 4 × 2000 = 8000 publishes took the distinct IDs 1 to 8000, so the counter ends at 8000 and
  // half of the objects, 4000, remain.
  EXPECT_EQ(c.LastId(ObjectKind::kJob), kThreads * kPerThread);
  EXPECT_EQ(c.Count(ObjectKind::kJob), static_cast<size_t>(kThreads * kPerThread / 2));
}

}  // namespace
}  // namespace orvex
