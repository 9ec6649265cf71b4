#include "store/object_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <random>
#include <thread>

#include "event_capture.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "store/store_file.h"
#include "store/store_testing.h"
#include "store/stored_object.h"
#include "test_support.h"

namespace orvex {
namespace {

using testing::EventCapture;
using testing::ReadFile;
using testing::SampleRecord;
using testing::TempDir;
using testing::WriteFile;

// The store's side of an object and nothing else: its state is its record.
class RecordObject : public CatalogObject, public StoredObject {
 public:
  RecordObject(ObjectKind kind, StoredRecord record) : CatalogObject(kind), record_(record) {
    set_name(CommonOf(record).name);
  }
  StoredObject* stored_form() override { return this; }
  void SaveRecord(StoreWriter& out) const override {
    std::lock_guard guard(lock_);
    WriteRecord(out, record_);
    ++encodings_;
  }
  bool LoadRecord(StoreReader& in, double version) override {
    std::lock_guard guard(lock_);
    if (!ReadRecord(in, version, &record_)) return false;
    set_name(CommonOf(record_).name);
    return true;
  }
  StoredRecord record() const {
    std::lock_guard guard(lock_);
    return record_;
  }
  void set_comment(std::string comment) {
    {
      std::lock_guard guard(lock_);
      CommonOf(record_).comment = std::move(comment);
    }
    MarkRecordChanged();
  }
  // How many times SaveRecord has run.
  int encodings() const { return encodings_.load(); }

 private:
  mutable std::mutex lock_;
  StoredRecord record_;
  mutable std::atomic<int> encodings_{0};
};

std::shared_ptr<CatalogObject> NewRecordObject(ObjectKind kind) {
  return std::make_shared<RecordObject>(kind, NewStoredRecord(kind));
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class ObjectStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<ObjectStore> NewStore(Catalogue& catalogue, ObjectStoreOptions options = {}) {
    return std::make_unique<ObjectStore>(path_, catalogue, NewRecordObject, options);
  }
  // A published object of `kind` holding the sample record of `seed`.
  std::shared_ptr<RecordObject> Publish(Catalogue& catalogue, ObjectKind kind, int seed) {
    auto object = std::make_shared<RecordObject>(kind, SampleRecord(kind, seed));
    catalogue.Publish(object);
    return object;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  const std::string path_ = dir_.File("OrvexSvc.Dat");
  EventCapture reports_;
};

TEST_F(ObjectStoreTest, EveryKindSurvivesARestartAndIdsContinueAboveTheHighest) {
  Catalogue before;
  auto store = NewStore(before);
  store->SaveLoadData(StoreAction::kLoad);
  std::vector<std::shared_ptr<RecordObject>> saved;
  for (ObjectKind kind : kAllObjectKinds) {
    for (int seed = 1; seed <= 3; ++seed) saved.push_back(Publish(before, kind, seed));
  }
  before.Remove(ObjectKind::kJob, 3);  // the job counter stays at 3; the highest stored is 2
  store->SaveLoadData(StoreAction::kSave);
  EXPECT_EQ(store->writes(), 1);
  EXPECT_EQ(store->pending(), 0);
  EXPECT_EQ(ModeOf(path_), 0600u);
  EXPECT_EQ(Files(), std::vector<std::string>{"OrvexSvc.Dat"});

  const StoreContents file = DecodeStore(ReadFile(path_));
  ASSERT_FALSE(file.damage);
  EXPECT_EQ(file.sections[2].entries.size(), 2u);  // jobs: 1 and 2, in ID order
  EXPECT_EQ(file.sections[2].entries[1].id, 2);

  Catalogue after;
  NewStore(after)->SaveLoadData(StoreAction::kLoad);
  for (const auto& object : saved) {
    auto loaded = std::dynamic_pointer_cast<RecordObject>(after.Find(object->kind(), object->id()));
    if (object->kind() == ObjectKind::kJob && object->id() == 3) {
      EXPECT_EQ(loaded, nullptr);
      continue;
    }
    ASSERT_NE(loaded, nullptr) << KindCode(object->kind()) << " " << object->id();
    EXPECT_TRUE(loaded->record() == object->record());
    EXPECT_EQ(loaded->name(), object->name());
  }
  EXPECT_EQ(after.Publish(NewRecordObject(ObjectKind::kJob)), 3);
  EXPECT_EQ(after.Publish(NewRecordObject(ObjectKind::kEvent)), 4);
}

// A save encodes a record only when its object was marked changed, a new object was filed, or
// any object left the catalogue since the record was encoded; whatever it reuses, the file is
// the one a save that encodes everything would write.
TEST_F(ObjectStoreTest, ASaveEncodesOnlyTheRecordsThatMayHaveChanged) {
  Catalogue catalogue;
  auto store = NewStore(catalogue);
  store->SaveLoadData(StoreAction::kLoad);
  std::vector<std::shared_ptr<RecordObject>> objects;
  for (ObjectKind kind : kAllObjectKinds) {
    for (int seed = 1; seed <= 2; ++seed) objects.push_back(Publish(catalogue, kind, seed));
  }
  // The saves' own encodings: those of the fresh encoding that checks each file are taken off.
  std::vector<int> checks(objects.size() + 1, 0);
  const auto save = [&] {
    store->SaveLoadData(StoreAction::kForcedSave);
    std::vector<int> counts;
    for (size_t i = 0; i < objects.size(); ++i)
      counts.push_back(objects[i]->encodings() - checks[i]);
    EXPECT_EQ(ReadFile(path_), store->TEST_EncodeFresh());
    for (size_t i = 0; i < objects.size(); ++i) checks[i] = objects[i]->encodings() - counts[i];
    return counts;
  };
  const std::vector<int> all(objects.size(), 1);
  EXPECT_EQ(save(), all) << "the first save encodes every record";
  EXPECT_EQ(save(), all) << "nothing changed";

  objects[3]->set_comment("changed");
  std::vector<int> expected = all;
  expected[3] = 2;
  EXPECT_EQ(save(), expected) << "one object marked changed";

  objects.push_back(Publish(catalogue, ObjectKind::kJob, 3));
  expected.push_back(1);
  EXPECT_EQ(save(), expected) << "one object filed";

  catalogue.Remove(ObjectKind::kEvent, objects[0]->id());
  for (int& count : expected) ++count;
  expected[0] = 1;  // no longer saved
  EXPECT_EQ(save(), expected) << "an object left the catalogue";
  EXPECT_EQ(DecodeStore(ReadFile(path_)).sections[1].entries.size(), 1u);
}

TEST_F(ObjectStoreTest, AMissingStoreIsReportedAndTheFirstSaveCreatesIt) {
  Catalogue catalogue;
  auto store = NewStore(catalogue);
  store->SaveLoadData(StoreAction::kLoad);
  EXPECT_EQ(catalogue.Count(ObjectKind::kEvent), 0u);
  const auto records = reports_.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, EventType::kWarning);
  EXPECT_TRUE(reports_.Contains(
      "SaveLoadData : Unable to find Object Store.  Error description: SaveLoadData : The file "
      "could not be located."));
  Publish(catalogue, ObjectKind::kEvent, 1);
  store->SaveLoadData(StoreAction::kSave);
  EXPECT_EQ(DecodeStore(ReadFile(path_)).sections[1].entries.size(), 1u);
}

TEST_F(ObjectStoreTest, AnOldStoreWithLooserModeIsReplacedByAPrivateOne) {
  Catalogue catalogue;
  ASSERT_TRUE(WriteFile(path_, std::string(10, '\0')));
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  ASSERT_TRUE(WriteFile(path_ + ".new", "left by a crash"));
  ASSERT_EQ(::chmod((path_ + ".new").c_str(), 0666), 0);
  auto store = NewStore(catalogue);
  store->SaveLoadData(StoreAction::kLoad);
  EXPECT_EQ(Files(), std::vector<std::string>{"OrvexSvc.Dat"});  // the leftover is gone
  store->SaveLoadData(StoreAction::kSave);
  EXPECT_EQ(ModeOf(path_), 0600u);
}

TEST_F(ObjectStoreTest, SavesBeforeTheLoadWriteNothing) {
  Catalogue catalogue;
  ASSERT_TRUE(WriteFile(path_, "precious"));
  auto store = NewStore(catalogue);
  store->SaveLoadData(StoreAction::kSave);
  store->SaveLoadData(StoreAction::kForcedSave);
  EXPECT_EQ(store->writes(), 0);
  EXPECT_EQ(ReadFile(path_), "precious");
}

TEST_F(ObjectStoreTest, ADamagedStoreKeepsWhatCameBeforeAndIsKeptAside) {
  // Three events with IDs 1 to 3; the second one's record starts at `second`.
  Catalogue source;
  for (int seed = 1; seed <= 3; ++seed) Publish(source, ObjectKind::kEvent, seed);
  {
    auto writer = NewStore(source);
    writer->SaveLoadData(StoreAction::kLoad);
    writer->SaveLoadData(StoreAction::kSave);
  }
  const std::string valid = ReadFile(path_);
  const size_t third = valid.find(testing::FileBytes().I32(3).F64(1.04).str());
  ASSERT_NE(third, std::string::npos);
  const std::string cut = valid.substr(0, valid.size() - 20);
  const StoreDamage cut_damage = DecodeStore(cut).damage.value();

  struct Case {
    const char* what;
    std::string bytes;
    ObjectStore::Factory factory;
    size_t loaded;
    uint64_t offset;
    std::string reason;
  };
  std::string duplicate = valid;
  duplicate.replace(third, 4, std::string("\x02\0\0\0", 4));
  std::string zero = valid;
  zero.replace(third, 4, std::string(4, '\0'));
  const Case cases[] = {
      {"cut inside the third event", cut, NewRecordObject, 2, cut_damage.offset, cut_damage.reason},
      {"two events with one ID", duplicate, NewRecordObject, 2, third,
       "a second event has the ID 2 (in event entry 3 of 3, ID 2)"},
      {"ID 0", zero, NewRecordObject, 2, third,
       "the ID 0 is not a valid ID (in event entry 3 of 3, ID 0)"},
      {"a kind this server cannot create", valid,
       [](ObjectKind kind) { return kind == ObjectKind::kEvent ? nullptr : NewRecordObject(kind); },
       0, 4, "this server has no class for events (in event entry 1 of 3, ID 1)"},
      {"bytes after the last section", valid + "??", NewRecordObject, 3, valid.size(),
       "2 bytes follow the last section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : Files()) std::filesystem::remove(dir_.File(name));
    ASSERT_TRUE(WriteFile(path_, c.bytes));
    EventCapture reports;
    Catalogue catalogue;
    ObjectStore store(path_, catalogue, c.factory);
    store.SaveLoadData(StoreAction::kLoad);
    EXPECT_EQ(catalogue.Count(ObjectKind::kEvent), c.loaded);

    const auto files = Files();
    ASSERT_EQ(files.size(), 2u);
    const std::string aside = dir_.File(files[1]);
    EXPECT_EQ(files[1].rfind("OrvexSvc.Dat.damaged-", 0), 0u) << files[1];
    EXPECT_EQ(ReadFile(aside), c.bytes);
    EXPECT_EQ(ModeOf(aside), 0600u);
    const auto records = reports.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, EventType::kError);
    EXPECT_TRUE(reports.Contains("SaveLoadData : The Object Store '" + path_ +
                                 "' is damaged at byte " + std::to_string(c.offset) + ": " +
                                 c.reason + ".  " + std::to_string(c.loaded) +
                                 " objects read before the damage were loaded.  The damaged "
                                 "file was kept as '" +
                                 aside + "'."))
        << records[0].insertion;

    // The next save writes what was loaded; the copy stays as it was.
    store.SaveLoadData(StoreAction::kSave);
    const StoreContents saved = DecodeStore(ReadFile(path_));
    EXPECT_FALSE(saved.damage);
    EXPECT_EQ(saved.sections[1].entries.size(), c.loaded);
    EXPECT_EQ(ReadFile(aside), c.bytes);
  }
}

TEST_F(ObjectStoreTest, ADamagedStoreThatCannotBeKeptIsNeverSavedOver) {
  // Every name the copy could take is taken already.
  const TimePoint now =
      *OleDate::FromLocal(
           {.year = 2024, .month = 6, .day = 11, .hour = 9, .minute = 30, .second = 5})
           .ToTimePoint();
  TEST_SetProcessClock(std::make_shared<ManualClock>(now));
  const std::string base = path_ + ".damaged-20240611093005";
  ASSERT_TRUE(WriteFile(base, ""));
  for (int i = 2; i <= 100; ++i) ASSERT_TRUE(WriteFile(base + "-" + std::to_string(i), ""));
  const std::string damaged(3, '\x01');
  ASSERT_TRUE(WriteFile(path_, damaged));
  Catalogue catalogue;
  auto store = NewStore(catalogue);
  store->SaveLoadData(StoreAction::kLoad);
  TEST_SetProcessClock(nullptr);
  ASSERT_EQ(reports_.texts().size(), 1u);
  EXPECT_TRUE(reports_.Contains(
      "SaveLoadData : The Object Store '" + path_ +
      "' is damaged at byte 0: the count of resources is 257, more than the rest of "
      "the file can hold.  0 objects read before the damage were loaded.  The damaged file could "
      "not be kept aside (SaveLoadData : The file could not be accessed.), so the Object Store "
      "will not be saved until the service restarts."))
      << reports_.texts()[0];
  store->SaveLoadData(StoreAction::kSave);
  store->SaveLoadData(StoreAction::kForcedSave);
  EXPECT_EQ(store->writes(), 0);
  EXPECT_EQ(ReadFile(path_), damaged);
  EXPECT_TRUE(reports_.Contains(
      "Unable to create OrvexSvc Object Store.  Error description: SaveLoadData : the damaged "
      "Object Store could not be kept aside, so it is not replaced."));
}

TEST_F(ObjectStoreTest, AFailedSaveIsReportedAndTheNextSaveTriesAgain) {
  Catalogue catalogue;
  ObjectStore store(dir_.File("gone/OrvexSvc.Dat"), catalogue, NewRecordObject);
  store.SaveLoadData(StoreAction::kLoad);
  store.SaveLoadData(StoreAction::kSave);
  EXPECT_EQ(store.writes(), 0);
  EXPECT_EQ(store.pending(), 1);
  EXPECT_TRUE(reports_.Contains(
      "Unable to create OrvexSvc Object Store.  Error description: SaveLoadData : The file could "
      "not be located."));
  std::filesystem::create_directory(dir_.File("gone"));
  store.SaveLoadData(StoreAction::kSave);
  EXPECT_EQ(store.writes(), 1);
  EXPECT_EQ(store.pending(), 0);
}

TEST_F(ObjectStoreTest, AStoreTheNextStartCouldNotLoadIsNeverWritten) {
  Catalogue catalogue;
  ObjectStoreOptions options;
  options.max_load_size = 8 * 1024;
  options.change_room = 1024;
  auto store = NewStore(catalogue, options);
  store->SaveLoadData(StoreAction::kLoad);
  auto first = Publish(catalogue, ObjectKind::kEvent, 1);
  Publish(catalogue, ObjectKind::kJob, 2);
  store->SaveLoadData(StoreAction::kSave);
  ASSERT_EQ(store->writes(), 1);
  const std::string good = ReadFile(path_);
  EXPECT_EQ(store->size(), good.size());
  EXPECT_TRUE(store->HasRoomFor(0));
  EXPECT_TRUE(store->HasRoomFor(options.max_load_size - good.size() - options.change_room));
  EXPECT_FALSE(store->HasRoomFor(options.max_load_size - good.size() - options.change_room + 1));

  // A change that takes the store past what a load reads: the save writes nothing, says so once,
  // and keeps its count for a later save.
  first->set_comment(std::string(8 * 1024, 'c'));
  store->SaveLoadData(StoreAction::kSave);
  store->SaveLoadData(StoreAction::kForcedSave);
  EXPECT_EQ(store->writes(), 1);
  EXPECT_EQ(ReadFile(path_), good);
  EXPECT_EQ(reports_.records().size(), 2u) << "the missing store, then the refused save";
  bool said = false;
  for (const std::string& text : reports_.texts()) {
    said = said || text.find(
                       "more than the 8192 bytes a start can load, so it is not "
                       "written") != std::string::npos;
  }
  EXPECT_TRUE(said) << ::testing::PrintToString(reports_.texts());

  // Once it fits again, the next save writes, and what it wrote loads whole.
  first->set_comment("short again");
  store->SaveLoadData(StoreAction::kSave);
  EXPECT_EQ(store->writes(), 2);
  Catalogue after;
  NewStore(after, options)->SaveLoadData(StoreAction::kLoad);
  EXPECT_EQ(after.Count(ObjectKind::kEvent) + after.Count(ObjectKind::kJob), 2u);
  EXPECT_EQ(reports_.records().size(), 2u) << "a whole store loads without a report";
}

// Saves that run while a save is stopped in its write.
class ConcurrentSaveTest : public ObjectStoreTest {
 protected:
  void SetUp() override { Init({}); }
  void Init(ObjectStoreOptions options) {
    store_ = NewStore(catalogue_, options);
    store_->SaveLoadData(StoreAction::kLoad);
    object_ = Publish(catalogue_, ObjectKind::kEvent, 1);
  }
  // Starts a save that stops in its write until Release(); returns once it is stopped there.
  void StartHeldSave() {
    store_->TEST_SetBeforeWrite([this] {
      std::unique_lock guard(hold_lock_);
      if (held_) return;  // only the first save stops
      held_ = true;
      changed_.notify_all();
      changed_.wait(guard, [this] { return released_; });
    });
    held_save_ = std::thread([this] { store_->SaveLoadData(StoreAction::kSave); });
    std::unique_lock guard(hold_lock_);
    changed_.wait(guard, [this] { return held_; });
  }
  void Release() {
    {
      std::lock_guard guard(hold_lock_);
      released_ = true;
    }
    changed_.notify_all();
    held_save_.join();
  }
  // Starts a save on a thread of its own and returns once it has counted itself.
  std::thread StartSave() {
    const int32_t pending = store_->pending();
    std::thread save([this] { store_->SaveLoadData(StoreAction::kSave); });
    EXPECT_TRUE(testing::WaitFor([&] { return store_->pending() != pending; }));
    return save;
  }

  Catalogue catalogue_;
  std::unique_ptr<ObjectStore> store_;
  std::shared_ptr<RecordObject> object_;
  std::mutex hold_lock_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::thread held_save_;
};

TEST_F(ConcurrentSaveTest, ASaveRequestedDuringAWriteWritesAgainAfterIt) {
  StartHeldSave();
  object_->set_comment("changed while the first save writes");
  std::thread second = StartSave();
  Release();
  second.join();
  EXPECT_EQ(store_->writes(), 2);
  EXPECT_EQ(store_->pending(), 0);
  const StoreContents file = DecodeStore(ReadFile(path_));
  EXPECT_EQ(CommonOf(file.sections[1].entries.at(0).record).comment,
            "changed while the first save writes");
}

TEST_F(ConcurrentSaveTest, ABurstDuringAWriteCostsOneMoreWrite) {
  StartHeldSave();
  std::vector<std::thread> burst;
  for (int i = 0; i < 20; ++i) {
    object_->set_comment("change " + std::to_string(i));
    burst.push_back(StartSave());
  }
  Release();
  for (auto& save : burst) save.join();
  EXPECT_EQ(store_->writes(), 2);
  EXPECT_EQ(store_->pending(), 0);
  EXPECT_EQ(CommonOf(DecodeStore(ReadFile(path_)).sections[1].entries.at(0).record).comment,
            "change 19");
}

TEST_F(ConcurrentSaveTest, ASaveThatCannotGetTheLockLeavesItsChangeToTheNextSave) {
  store_.reset();
  catalogue_.Clear();
  Init({.lock_wait = std::chrono::milliseconds(1)});
  StartHeldSave();
  object_->set_comment("given up");
  std::thread gives_up([this] { store_->SaveLoadData(StoreAction::kSave); });
  gives_up.join();
  Release();
  EXPECT_EQ(store_->writes(), 1);
  EXPECT_EQ(store_->pending(), 1);  // still owed
  store_->SaveLoadData(StoreAction::kSave);
  EXPECT_EQ(store_->writes(), 2);
  EXPECT_EQ(store_->pending(), 0);
}

TEST_F(ConcurrentSaveTest, AForcedSaveWritesUnconditionallyAndClearsTheCount) {
  store_->SaveLoadData(StoreAction::kForcedSave);
  store_->SaveLoadData(StoreAction::kForcedSave);
  EXPECT_EQ(store_->writes(), 2);
  EXPECT_EQ(store_->pending(), 0);
}

// A child process saves over and over, each save a new generation: every object's comment names
// the generation, and the number of objects follows from it. Once it has saved, the child is
// killed at random moments, every other round soon after a save has begun to write; whatever
// survives must be one complete save.
TEST_F(ObjectStoreTest, AKilledSaverLeavesACompleteStore) {
  constexpr int kRounds = 25;
  const auto objects_of = [](int generation) { return 1 + generation % 7; };
  std::mt19937 random(20240611);
  int last_generation = -1;
  int interrupted = 0;  // rounds whose kill cut a save short
  for (int round = 0; round < kRounds; ++round) {
    // The child writes a byte here after its first save: a slow start (a loaded machine, a
    // sanitizer) must not leave the kills to land before the saving has begun.
    int saving[2];
    ASSERT_EQ(::pipe(saving), 0);
    Result<ChildProcess> child = ForkFunction([&]() -> int {
      ::close(saving[0]);
      Catalogue catalogue;
      ObjectStore store(path_, catalogue, NewRecordObject);
      store.SaveLoadData(StoreAction::kLoad);
      int generation = 0;
      for (const auto& object : catalogue.Objects(ObjectKind::kJob)) {
        const StoredRecord record = static_cast<RecordObject&>(*object).record();
        generation = std::max(generation, std::atoi(CommonOf(record).comment.c_str()));
      }
      for (;;) {
        ++generation;
        for (const auto& object : catalogue.Clear()) (void)object;
        for (int i = 0; i < objects_of(generation); ++i) {
          StoredRecord record = SampleRecord(ObjectKind::kJob, i);
          CommonOf(record).comment = std::to_string(generation);
          // Large enough records that a write takes a while.
          std::get<StoredJob>(record).job.environment_block = std::string(20000, 'e');
          catalogue.Publish(std::make_shared<RecordObject>(ObjectKind::kJob, record));
        }
        store.SaveLoadData(StoreAction::kSave);
        if (saving[1] >= 0) {
          (void)!::write(saving[1], "s", 1);
          ::close(saving[1]);
          saving[1] = -1;
        }
      }
    });
    ::close(saving[1]);
    ASSERT_TRUE(child.ok()) << child.status().message();
    char byte = 0;
    const ssize_t n = ::read(saving[0], &byte, 1);
    ::close(saving[0]);
    int most_us = 30000;  // the kill lands at a random moment of the saving
    if (round % 2 == 1) {
      // Aimed at the moments that touch the files: once the next store is being written, the
      // kill lands within a fraction of a millisecond, during the write, the syncs or the
      // rename (a save of these records takes about a millisecond; under a sanitizer on a busy
      // machine a longer aim missed it every time).
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!std::filesystem::exists(path_ + ".new") &&
             std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      most_us = 300;
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, most_us)(random)));
    ASSERT_TRUE(child->Signal(SIGKILL).ok());
    ASSERT_EQ(n, 1) << "round " << round << ": the saver ended before its first save";
    // A saver that died on its own (a crash, a failed check) would make every round pass.
    ASSERT_EQ(child->Wait(std::chrono::milliseconds(-1))->signal, SIGKILL)
        << "round " << round << ": the saver ended before the kill";

    // Each round's first save removed what an earlier round left, so this one is this round's.
    if (std::filesystem::exists(path_ + ".new")) ++interrupted;
    const std::string bytes = ReadFile(path_);
    const StoreContents contents = DecodeStore(bytes);
    ASSERT_FALSE(contents.damage) << "round " << round << ": " << contents.damage->reason;
    const auto& jobs = contents.sections[2].entries;
    ASSERT_FALSE(jobs.empty());
    const int generation = std::atoi(CommonOf(jobs[0].record).comment.c_str());
    EXPECT_EQ(static_cast<int>(jobs.size()), objects_of(generation)) << "round " << round;
    for (const StoreEntry& entry : jobs) {
      EXPECT_EQ(CommonOf(entry.record).comment, std::to_string(generation)) << "round " << round;
    }
    EXPECT_GE(generation, last_generation);  // never an older save than the one before
    last_generation = generation;
  }
  EXPECT_GT(last_generation, 0);
  EXPECT_GT(interrupted, 0) << "no kill landed while a save was being written";
  std::printf("%d of %d kills cut a save short\n", interrupted, kRounds);
}

}  // namespace
}  // namespace orvex
